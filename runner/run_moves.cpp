// The runner's own moves and the recorder seam in front of them.
#include "runner/run_moves.h"

#include "motion/relative_move.h"

namespace runner {

namespace {
MoveHook& Hook() {
    static MoveHook hook;
    return hook;
}
}  // namespace

void SetMoveHook(MoveHook hook) { Hook() = std::move(hook); }

namespace {
// A move below 0.0001 mm on every axis sends nothing, as the executors have it.
bool NoTravel(std::initializer_list<double> d) {
    for (double v : d)
        if (v >= 0.0001 || v <= -0.0001) return false;
    return true;
}
}  // namespace

int LinearMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int card) {
    if (Hook()) return Hook()(RunnerMove{RunnerMove::kLinear, {dX, dY, dZ, dC, 0, 0}, feed, type, card});
    if (NoTravel({dX, dY, dZ, dC})) return 0;
    return MoveRelativeXYZC(dc, dX, dY, dZ, dC, feed, type, card);
}

int LinearMoveMultiAxis(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB, double dC,
                        double feed, int type, int card) {
    if (Hook()) return Hook()(RunnerMove{RunnerMove::kMultiAxis, {dX, dY, dZ, dC, dA, dB}, feed, type, card});
    (void)dA;
    (void)dB;
    if (NoTravel({dX, dY, dZ, dC})) return 0;
    return MoveRelativeXYZC(dc, dX, dY, dZ, dC, feed, type, card);
}

int RelativeMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int card) {
    if (Hook()) return Hook()(RunnerMove{RunnerMove::kRelative, {dX, dY, dZ, dC, 0, 0}, feed, type, card});
    return MoveRelativeXYZC(dc, dX, dY, dZ, dC, feed, type, card);
}

}  // namespace runner
