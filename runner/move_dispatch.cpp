// The rest of the word chain after the set-up words: the move, F, arc, M and later words
// (runner/words.h).
#include "runner/run_internal.h"
#include "runner/words.h"

namespace runner {

RunExit DispatchMoveWords(RunContext& c, bool& nextPass) { return DispatchWords(c, nextPass); }

}  // namespace runner
