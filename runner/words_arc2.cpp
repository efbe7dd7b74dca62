// The arc words' calls of the helical and tangential-axis arcs.
#include "runner/words_arc2.h"

#include "motion/helical_arc.h"
#include "motion/tangential_arc.h"
#include "runner/run_moves.h"

namespace runner {

// Direction lies in the twin chosen, so Arc retraces a helix by flipping clockwise and negating
// further and c.
int WordHelicalArc(ui::Dc* dc, bool clockwise, double x, double y, double i, double j, double further, double c,
                   double feed, int type, int card) {
    // A set hook replaces the executor, and its result goes back to Arc, where 1 ends the run.
    if (const MoveHook& hook = CurrentMoveHook())
        return hook(RunnerMove{clockwise ? RunnerMove::kHelicalCW : RunnerMove::kHelicalCCW, {x, y, i, j, further, c},
                               feed, type, card});
    return clockwise ? ExecHelicalArcCW(dc, x, y, i, j, further, c, feed, type, 1, card)
                     : ExecHelicalArcCCW(dc, x, y, i, j, further, c, feed, type, 1, card);
}

int WordArcTangential(ui::Dc* dc, double x, double y, double i, double j, double feed, int type, int dir, int card) {
    if (const MoveHook& hook = CurrentMoveHook()) {
        RunnerMove m{RunnerMove::kArcTangential, {x, y, i, j, 0, 0}, feed, type, card};
        // The kind doesn't tell the direction, so dir rides in feeds[0]; WordArcMove puts its own
        // in feeds[2].
        m.feeds[0] = dir;
        return hook(m);
    }
    return ExecArcMoveTangential(dc, x, y, i, j, feed, type, 1, dir, card);
}

}  // namespace runner
