// The executors as the words call them, behind the runner's move hook, and the stand-ins for
// the executors that have not landed yet (six-axis feeds, tangential line, extra axes, arcs).
#include <cmath>

#include "motion/linear_move.h"
#include "runner/run_moves.h"
#include "runner/words.h"

namespace runner {

namespace {

const MoveHook& Hook() { return CurrentMoveHook(); }

const char* Text(int text) { return text ? "1" : nullptr; }

// Stand-in for ExecLinearMoveSixAxis until it lands: the six-value executor at the feed of the
// slowest moving axis, so no axis runs faster than its own feed.
int SixAxisStandIn(ui::Dc* dc, const double d[6], const double f[6], int type, const char* text, int card) {
    double feed = 0;
    for (int k = 0; k < 6; ++k)
        if (std::fabs(d[k]) >= 0.0001 && f[k] > 0 && (feed == 0 || f[k] < feed)) feed = f[k];
    return ExecLinearMoveMultiAxis(dc, d[0], d[1], d[2], d[4], d[5], d[3], 0.0, 0.0, feed, type, text, card);
}

// Stand-in for ExecLinearMoveTangential until it lands: the X-Y line without the following axis.
int TangentialStandIn(ui::Dc* dc, double dX, double dY, double feed, int type, const char* text, int card) {
    return ExecLinearMove(dc, dX, dY, 0, 0, feed, type, text, card);
}

// Stand-in for ExecLinearMoveExtraAxes until it lands: the second card's axes do not move.
int ExtraAxesStandIn(ui::Dc*, double, double, double, double, double, int, const char*) { return 0; }

}  // namespace

int WordLinearMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int text,
                   int card) {
    if (Hook()) {
        RunnerMove m{RunnerMove::kLinear, {dX, dY, dZ, dC, 0, 0}, feed, type, card};
        m.text = text;
        return Hook()(m);
    }
    return ExecLinearMove(dc, dX, dY, dZ, dC, feed, type, Text(text), card);
}

int WordMultiAxisMove(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB, double dC, double feed,
                      int type, int text, int card) {
    if (Hook()) {
        RunnerMove m{RunnerMove::kMultiAxis, {dX, dY, dZ, dC, dA, dB}, feed, type, card};
        m.text = text;
        return Hook()(m);
    }
    return ExecLinearMoveMultiAxis(dc, dX, dY, dZ, dA, dB, dC, 0.0, 0.0, feed, type, Text(text), card);
}

int WordSixAxisMove(ui::Dc* dc, const double d[6], const double f[6], int type, int text, int card) {
    if (Hook()) {
        RunnerMove m{RunnerMove::kSixAxis, {d[0], d[1], d[2], d[3], d[4], d[5]}, 0, type, card};
        for (int k = 0; k < 6; ++k) m.feeds[k] = f[k];
        m.text = text;
        return Hook()(m);
    }
    return SixAxisStandIn(dc, d, f, type, Text(text), card);
}

int WordTangentialMove(ui::Dc* dc, double dX, double dY, double feed, int type, int text, int card) {
    if (Hook()) {
        RunnerMove m{RunnerMove::kTangential, {dX, dY, 0, 0, 0, 0}, feed, type, card};
        m.text = text;
        return Hook()(m);
    }
    return TangentialStandIn(dc, dX, dY, feed, type, Text(text), card);
}

int WordExtraAxesMove(ui::Dc* dc, double dU, double dV, double dW, double dH, double speed, int type, int text) {
    if (Hook()) {
        RunnerMove m{RunnerMove::kExtraAxes, {dU, dV, dW, dH, 0, 0}, speed, type, 0};
        m.text = text;
        return Hook()(m);
    }
    return ExtraAxesStandIn(dc, dU, dV, dW, dH, speed, type, Text(text));
}

}  // namespace runner
