// The arc words' place in the word chain and the plane arc executor's entry. Both stand in
// until the arc words and their executors land: an arc line moves nothing, but it sets the
// modal motion, so the lines that continue it do not run as straight moves.
#include "runner/run_moves.h"
#include "runner/words.h"

namespace runner {

int WordArcMove(ui::Dc*, double a1, double a2, double a3, double a4, double feed, int type, int p1, int p2, int p3,
                int card) {
    if (const MoveHook& hook = CurrentMoveHook()) {
        RunnerMove m{RunnerMove::kArc, {a1, a2, a3, a4, 0, 0}, feed, type, card};
        m.feeds[0] = p1;
        m.feeds[1] = p2;
        m.feeds[2] = p3;
        return hook(m);
    }
    return 0;
}

RunExit ArcWords(RunContext& c, bool& nextPass, bool& taken) {
    const char* w = WordHere();
    const bool cw = WordIs(w, "G02") || WordIs(w, "G2");
    const bool ccw = WordIs(w, "G03") || WordIs(w, "G3");
    taken = cw || ccw;
    if (!taken) return RunExit::kGoOn;
    g_modalMotion = cw ? 2 : 3;
    c.st.motionSeen = 1;
    return ToNextLine(nextPass);
}

}  // namespace runner
