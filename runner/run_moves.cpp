// The runner's own moves and the recorder seam in front of them.
#include "runner/run_moves.h"

#include "motion/linear_move.h"
#include "motion/relative_move.h"

namespace runner {

namespace {
// Built on the first call, so a hook set from another file's static initialiser already finds its
// holder.
MoveHook& Hook() {
    static MoveHook hook;
    return hook;
}
LineHook& Lines() {
    static LineHook hook;
    return hook;
}
}  // namespace

// An empty hook puts the executors back in charge of the moves.
void SetMoveHook(MoveHook hook) { Hook() = std::move(hook); }
const MoveHook& CurrentMoveHook() { return Hook(); }
void SetLineHook(LineHook hook) { Lines() = std::move(hook); }
void NoteLineStart(int line) {
    if (Lines()) Lines()(line);
}

// A set hook takes the place of the executor: the move is not carried out here, dc is not passed
// on, and the hook's result goes back to the caller as the move's own.
int LinearMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int card) {
    if (Hook()) return Hook()(RunnerMove{RunnerMove::kLinear, {dX, dY, dZ, dC, 0, 0}, feed, type, card});
    return ExecLinearMove(dc, dX, dY, dZ, dC, feed, type, nullptr, card);
}

// The parameters run X Y Z A B C but the hook's array runs X Y Z C A B, which keeps C in slot 3 as
// in the four-axis moves; filled in parameter order, a C turn would land in B's slot.
int LinearMoveMultiAxis(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB, double dC,
                        double feed, int type, int card) {
    if (Hook()) return Hook()(RunnerMove{RunnerMove::kMultiAxis, {dX, dY, dZ, dC, dA, dB}, feed, type, card});
    return ExecLinearMoveMultiAxis(dc, dX, dY, dZ, dA, dB, dC, 0.0, 0.0, feed, type, nullptr, card);
}

// Fills the same slots as LinearMove, so only the kind tells a hook the two apart.
int RelativeMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int card) {
    if (Hook()) return Hook()(RunnerMove{RunnerMove::kRelative, {dX, dY, dZ, dC, 0, 0}, feed, type, card});
    return MoveRelativeXYZC(dc, dX, dY, dZ, dC, feed, type, card);
}

}  // namespace runner
