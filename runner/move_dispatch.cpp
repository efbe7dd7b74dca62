// The rest of the word chain after the set-up words: the move, F, arc, M and later words.
#include "motion/tokenizer.h"
#include "runner/run_internal.h"

namespace runner {

RunExit DispatchMoveWords(RunContext& c, bool& nextPass) {
    (void)c;
    // A word no handler takes is passed over.
    g_wordIndex = g_wordIndex.load() + 1;
    nextPass = true;
    return RunExit::kGoOn;
}

}  // namespace runner
