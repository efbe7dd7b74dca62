// The executors as the words call them, behind the runner's move hook.
#include "motion/extra_axes_move.h"
#include "motion/linear_move.h"
#include "motion/six_axis_move.h"
#include "motion/tangential_line.h"
#include "runner/run_moves.h"
#include "runner/words.h"

namespace runner {

namespace {

const MoveHook& Hook() { return CurrentMoveHook(); }

const char* Text(int text) { return text ? "1" : nullptr; }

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
    return ExecLinearMoveSixAxis(dc, d[0], f[0], d[1], f[1], d[2], f[2], d[3], f[3], d[4], f[4], d[5], f[5], type,
                                 card);
}

int WordTangentialMove(ui::Dc* dc, double dX, double dY, double feed, int type, int text, int card) {
    if (Hook()) {
        RunnerMove m{RunnerMove::kTangential, {dX, dY, 0, 0, 0, 0}, feed, type, card};
        m.text = text;
        return Hook()(m);
    }
    return ExecLinearMoveTangential(dc, dX, dY, feed, type, card);
}

int WordExtraAxesMove(ui::Dc* dc, double dU, double dV, double dW, double dH, double speed, int type, int text) {
    if (Hook()) {
        RunnerMove m{RunnerMove::kExtraAxes, {dU, dV, dW, dH, 0, 0}, speed, type, 0};
        m.text = text;
        return Hook()(m);
    }
    return ExecLinearMoveExtraAxes(dc, dU, dV, dW, dH, speed, type, text);
}

}  // namespace runner
