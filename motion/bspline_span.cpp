// Cubic B-spline spans: de Boor evaluation and chords with their own speed ramp.
#include "motion/card_hold.h"
#include "motion/run_input_poll.h"
#include "motion/bspline_span.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/curve_path.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/paused_pace.h"
#include "core/segment_pipeline.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "motion/tangential.h"
#include "panel/operate_panel.h"
#include "platform/ui/keys.h"
#include "program/store.h"
#include "runner/runner.h"

// The knots of the current span. BSplinePoint evaluates straight from them, and ExecBSplineSpan
// copies them when it starts, so they must be set before either is called.
double g_splineKnots[6];
// The end of the last chord, in the program's X and Y. Every chord is measured from here, also the
// first of a span, so ExecBSplineSpan relies on whoever starts the curve to set it, as
// ExecBezierMove does with its own start point.
double g_splineLastX;
double g_splineLastY;
// Signed pulse totals of the curve. Backlash pulses are not counted in them.
int g_splinePulsesX;
int g_splinePulsesY;
// Speed gained or lost per chord. Both curve moves write it on entry, each with its own share of
// g_accelStepX, so its value belongs to the move now running.
double g_splineSpeedStep;

namespace {

// Ticks per second: a pulse period is kTicks divided by the pulse rate, and a millisecond is 50000
// ticks.
constexpr double kTicks = 50000000.0;
constexpr double kHalfPi = 1.57079632679485;
constexpr double kThreeHalfPi = 4.712388980384549;
constexpr double kPi = 3.1415926535897;
// Written into an input counter to discard what it has counted. It lies far below the limits
// tested here, so an old press cannot pass them.
constexpr int kConsumed = -5000;
constexpr int kMaxCount = 65535;

// Casting a NaN or an out-of-range double to int is undefined, so NaN becomes 0 and large values
// stop at the int limits. The cut is towards zero: -2.7 gives -2.
int Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

void SendIdle() { SendSegment(MakeStillSegment(100)); }

bool EscPressed() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x800F) != 0; }

// The result 1 is passed on as the span's own result. On Esc, StopOnEsc has to be called before
// this.
int Abort() {
    SwitchOffProcessOutputs();
    g_runAbortLatch = 1;
    g_moveFinished = 1;
    return 1;
}

// Starts from a still segment, so the axes other than X and Y keep its values.
void SendXY(int periodX, int countX, int periodY, int countY) {
    CardSegment s = MakeStillSegment(100);
    s.axis[kAxisX] = {periodX, std::min(countX, kMaxCount), 0};
    s.axis[kAxisY] = {periodY, std::min(countY, kMaxCount), 0};
    SendSegment(s);
}

// Pulses per second from a path speed, with eq in thousandths of a millimetre per pulse. With eq
// 5, a speed of 100 mm/s gives 100 * 1000 / 5 = 20000, and 6000 mm/min gives 6000 * 50 / 15 =
// 20000 as well. An eq of 0 gives 0, which the caller raises to its lowest rate.
double RateOf(double speed, float eq) {
    if (!(eq > 0.0f)) return 0.0;
    return g_speedUnitMmPerSec.load() == 1 ? speed * 1000.0 / eq : speed * 50.0 / (3.0 * eq);
}

// The hold of a paused span. -1 to go on, else the span's result.
int HoldSpan(ui::Dc* dc, int card) {
    g_manualOpsAllowed = 1;
    // The outputs are noted before anything below switches them off, because going on restores the
    // laser from this word.
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) g_pausedOutputWord = OutputWordAtPause();
    g_moveRate = g_startRateXY[0];
    M08LaserOff();
    const int type = g_machineType.load();
    if (type == kMachinePlasma) {
        NoOpPlasmaStop();
        g_outputWord.fetch_and(~0x0040);
    }
    if (type != kMachineOxy) M10GasOff();
    NoOpOutputOn();
    if (type == kMachineJet) g_outputWord.fetch_and(~0x2000);
    SendIdle();
    for (auto& c : g_stepCount) c = 0;
    // Start presses from before the pause are dropped; a count above 5 would end the hold at once.
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;

    bool linkLossSeen = false;
    // A named object, so that it lives until the hold returns; a temporary would be gone before
    // the loop began.
    const PauseWithoutBack noBack;
    for (int pass = 1;; ++pass) {
        PacePausedPass(5);  // stop and continue are looked at every 40th pass only
        // The input states arrive with the card's replies, so something has to be sent in each
        // pass even though nothing moves.
        SendIdle();
        // A lost card holds the span here until it answers: nothing may move before.
        const bool cardLost = LinkLostHoldsPause(linkLossSeen);
        if (g_holdAfterStop.load() == 1 && !cardLost) {
            for (auto* c : {&g_limitXMinusCount, &g_limitXPlusCount, &g_limitYMinusCount, &g_limitYPlusCount}) *c = 0;
            if (g_startInputCount.load() > 0) {
                // A start held long enough continues; a short press lets the limit inputs jog.
                int held = 0;
                // Letting go of the start input ends this early, so held reaches 20 only if the
                // input stayed on through all the scans.
                for (; held < 20 && g_startInputCount.load() > 0; ++held) {
                    SendIdle();
                    ScanCardInputs();
                }
                if (held == 20 && g_startInputCount.load() >= 16 && type > 0) break;
                // Each limit input jogs its axis the opposite way. The counts were cleared above,
                // so only inputs seen during this press act.
                if (g_limitXMinusCount.load() > 0) HoldJogXPlus(2, dc);
                if (g_limitXPlusCount.load() > 0) HoldJogXMinus(2, dc);
                if (g_limitYMinusCount.load() > 0) HoldJogYPlus(2, dc);
                if (g_limitYPlusCount.load() > 0) HoldJogYMinus(2, dc);
            }
        }
        ScanCardInputs();
        // It takes six counts, so a brief flicker is ignored, and a lost card blocks it. Unlike
        // the Bezier's hold, this start takes the same way out as the continue key, including the
        // return to the pause point.
        if (!cardLost && g_startInputCount.load() > 5) {
            g_pauseInputCount = kConsumed;
            g_startInputCount = 0;
            g_outputWord = g_pausedOutputWord.load();
            if (g_outputWord.load() & 0x0004) g_laserOn = 1;
            break;
        }
        // The curve has no way back: F10 and Back leave the pause as it is, and say so.
        const int key = PollJogKeys(dc);
        if (key == 10) g_operatePanel.OnBefore();
        if (key == 11) g_operatePanel.OnContinue();
        if (pass % 40 == 0) {
            if (g_stopEvent.Wait(0)) return Abort();
            if (!cardLost && g_continueEvent.Wait(0)) break;
        }
        // Ends the span with result 1, but without the latch and the output switching that Abort
        // does.
        if (g_waitAbortRequest.load() == 1) {
            g_waitAbortRequest = 0;
            return 1;
        }
    }
    int unsent[kCardAxes];
    // Fetched here but sent last: these are relative steps, so they fit only once the jogged way
    // has been undone.
    const bool lossSteps = TakeLinkLossSteps(linkLossSeen, unsent);
    // Continue: whatever was jogged in the pause is undone first.
    g_runStartLine = g_currentLine.load();
    g_manualOpsAllowed = 0;
    ReturnToPausePoint(dc, card);
    // Tells the chord loop in ExecBSplineSpan to set the motion state and the rate anew before its
    // next chord.
    g_moveFlags[5] = 1;
    g_markerSkip = 0;
    // Decided by the word noted at the pause, so a span paused with the laser off does not get it
    // switched on here.
    if (g_pausedOutputWord.load() & 0x0004) {
        g_outputWord.fetch_or(0x0004);
        g_laserOn = 1;
    }
    if (type == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
    SendIdle();
    // The direction marks are set again from the output word, one bit per axis, where a set bit
    // means plus. A word with 0x0500 gives X and Z plus, Y and C minus.
    if (g_runDirection.load() == 1) {
        const int word = g_outputWord.load();
        SetDirX(word & 0x0100 ? 1 : -1, card);
        SetDirY(word & 0x0200 ? 1 : -1, card);
        SetDirZ(word & 0x0400 ? 1 : -1, card);
        SetDirC(word & 0x0800 ? 1 : -1, card);
    }
    g_continuePrev = 0;
    g_moveInterruptState = 3;
    g_plotColor = 0x00FF0000;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    RecutPauseRamp(dc);
    // The span goes on by its parameter from where its steps were counted: the steps the card
    // never ran after the loss go first, straight, so the card gets there too.
    if (lossSteps) SendStepsStraight(unsent);
    return -1;
}

}  // namespace

// Reads the shared knots at the moment of the call, while a running span works on its own copy.
void BSplinePoint(const double px[4], const double py[4], double t, double* x, double* y) {
    curvepath::DeBoor(px, py, g_splineKnots, t, *x, *y);
}

// Runs one span as chords and returns 0 when done, 1 when refused or stopped. Path speed, pulse
// residues and the last point carry over from span to span, so consecutive spans join without a
// stop or a lost fraction. A rampOn of 0 slows down from the first chord; otherwise the speed
// rises to the feed until a laser-off row comes near.
int ExecBSplineSpan(ui::Dc* dc, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                    double y3, int reserved, int rampOn, double feed, int type, const char* text, int card) {
    (void)reserved;
    (void)text;
    StartStagePower();
    const int row = g_currentLine.load();
    g_manualOpsAllowed = 0;
    g_moveSign = (g_runDirection.load() == -1 || g_moveInterruptState.load() == 7 || g_continuePrev.load() == 1) ? -1 : 1;
    g_moveFlags[5] = 0;
    // A span without a feed would divide by it and never end.
    if (!(feed > 0.0) || !std::isfinite(feed)) {
        // The negated comparison above also catches a NaN feed.
        char msg[160];
        std::snprintf(msg, sizeof msg, linear::Text("速度为0, 不能运行: %s", "The feed is 0, the line cannot run: %s"),
                      row >= 0 && row < kMaxProgramLines ? g_programLines[row].text : "");
        linear::g_moveMessageBox(msg);
        return 1;
    }
    // Raised to the start speed first and cut to the feed last, so the feed wins: start speed 300
    // with feed 200 gives 200.
    g_pathSpeed = static_cast<float>(std::min(std::max(static_cast<double>(g_pathSpeed.load()),
                                                       static_cast<double>(g_startSpeed.load())), feed));
    // The axis that travels more between the two middle control points supplies the pulse size for
    // the rates inside long chords.
    const float eq = std::fabs(y2 - y1) > std::fabs(x2 - x1) ? g_stepEqY.load() : g_stepEqX.load();
    // Heading of the middle control leg, clockwise from +Y: (1, 0) gives a quarter turn, (1, 1) an
    // eighth, (-1, 0) three quarters. The near-vertical case is split off because dY / dX would
    // blow up there.
    if (g_modalMotion.load() != 100 && g_runDirection.load() == 1) {
        const double dX = x2 - x1, dY = y2 - y1;
        if (dX >= 0.001) g_prevSegAngle = kHalfPi - std::atan(dY / dX);
        else if (dX <= -0.001) g_prevSegAngle = kThreeHalfPi - std::atan(dY / dX);
        else g_prevSegAngle = dY > 0 ? 0.0 : kPi;
    }
    g_splineSpeedStep = 0.1 * g_accelStepX.load();
    // Only the division below needs this floor; the speed itself changes by the unfloored step.
    const double step = std::max(g_splineSpeedStep, 1e-9);
    // Chords needed from the entry speed to the feed, used as the length of the slowdown too. From
    // 1000 to 3000 in steps of 50 it is 40.
    const int rampLength = std::max(1, Trunc((feed - g_pathSpeed.load()) / step));
    g_moveRate = g_startRateXY[0];
    g_tracePixelX = Trunc((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) * g_viewScale.load());
    g_tracePixelY = Trunc((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());
    g_markerAnchorX = g_tracePixelX.load() + 30;
    g_markerAnchorY = g_tracePixelY.load();
    for (auto* c : {&g_limitXMinusCount, &g_limitXPlusCount, &g_limitYMinusCount, &g_limitYPlusCount}) *c = 0;
    g_primitiveDone = 1;

    // A last period of 2500 ticks leaves a speed of 20000 pulses per second for the next move; 20
    // or less, such as the 0 of a span that sent nothing, leaves the old one.
    auto finish = [&](int lastPeriod) {
        if (lastPeriod > 20) g_currentSpeed = kTicks / lastPeriod;
        ShowAllCoordinates();
        g_continuePrev = 0;
        g_runDirection = 1;
        return 0;
    };
    if (g_turningLayout.load() == 3) return finish(0);
    curvepath::SplineSpan span{{x0, x1, x2, x3}, {y0, y1, y2, y3}, {}};
    std::copy(std::begin(g_splineKnots), std::end(g_splineKnots), span.knots);
    const int N = span.Chords(g_splineLastX, g_splineLastY, feed);
    // The last point stays where it was, so the next span's first chord also covers this gap.
    if (N == 0) return 0;
    g_currentSpeed = std::max(g_currentSpeed, g_moveRate);
    if (g_pathControl == 64 || g_pathControl == 60) g_moveRate = g_currentSpeed;

    const double mmX = g_mmPerPulseX.load(), mmY = g_mmPerPulseY.load();
    int lastPeriod = 0;
    bool rampingDown = rampOn == 0;
    bool downStarted = false;
    // Taken from the axis marks before the first chord changes them, so a reversal at the joint
    // with the previous move gets its backlash too.
    int prevDir[2] = {g_axisDirX.load(), g_axisDirY.load()};
    for (int i = 0; i < N; ++i) {
        if (EscPressed()) {
            StopOnEsc();
            return Abort();
        }
        ScanCardInputs();
        PauseOnInput(kConsumed, false);
        // The pause key every step: a step sent after it runs lit when the card's queue is shallow.
        {
            if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
            if (g_stopEvent.Wait(0)) return Abort();
            if (g_pauseEvent.Wait(0)) {
                // The hold comes before this chord is computed or counted, so going on continues
                // with the same i and skips nothing.
                const int r = HoldSpan(dc, card);
                if (r >= 0) return r;
            }
        }
        // The exchange clears the flag, so this runs once per hold.
        if (g_moveFlags[5].exchange(0) == 1) {
            g_machineReady = 0;
            g_motionBusy = 1;
            g_moveRate = g_startRateXY[0] + g_accelStepX.load();
        }
        double x, y;
        span.At(i, N, x, y);
        const double dx = x - g_splineLastX, dy = y - g_splineLastY;
        const double c = std::hypot(dx, dy);
        // Only the first chord may be this short, as the span can begin where the last one ended.
        // A later one ends the span as done.
        if (c < curvepath::kSplineChordMin && i > 0) return 0;
        // Chord time from a speed per minute: 0.1 mm at 3000 mm/min takes 2 ms.
        const double ms = c * 60000.0 / std::max(static_cast<double>(g_pathSpeed.load()), 1e-9);
        const double cosX = c > 0.00001 ? std::fabs(dx) / c : 0.0, cosY = c > 0.00001 ? std::fabs(dy) / c : 0.0;
        g_splineLastX = x;
        g_splineLastY = y;
        const int dir[2] = {dx >= 0 ? 1 : -1, dy >= 0 ? 1 : -1};
        SetDirX(dir[0], card);
        SetDirY(dir[1], card);

        const double exact[2] = {dx / mmX, dy / mmY};
        int count[2];
        for (int a = 0; a < 2; ++a) {
            int p = Trunc(exact[a]);
            // The fraction is carried over instead of lost. With 10.4 pulses per chord, the first
            // sends 10 and keeps 0.4; the second reaches 0.8, sends 11 and keeps -0.2.
            g_stepResidue[a] += exact[a] - p;
            if (g_stepResidue[a] > 0.51) {
                ++p;
                g_stepResidue[a] -= 1.0;
            } else if (g_stepResidue[a] < -0.51) {
                --p;
                g_stepResidue[a] += 1.0;
            }
            count[a] = std::abs(p);
        }
        if (CheckAxisLimits(dc, dx, dy, 0, 0, 0, 0) == 1) return 1;
        // Set aside before backlash is added: the card gets the extra pulses, but the position
        // counters must not, since they only take up play.
        const int pulses[2] = {count[0], count[1]};
        const float backlash[2] = {g_backlashX.load(), g_backlashY.load()};
        const float eqs[2] = {g_stepEqX.load(), g_stepEqY.load()};
        // A product of -1 is a true reversal; a mark of 0 adds nothing. A backlash of 20 with an
        // eq of 5 adds 4 pulses.
        for (int a = 0; a < 2; ++a)
            if (prevDir[a] * dir[a] == -1 && eqs[a] > 0.0f) count[a] += Trunc(backlash[a] / eqs[a]);
        prevDir[0] = dir[0];
        prevDir[1] = dir[1];
        const double ticks = ms * 50000.0;
        int period[2];
        // Each axis spreads its pulses over the whole chord time, so both end together: in 100000
        // ticks, 20 pulses get 5000 each and 10 get 10000. Without pulses there is nothing to
        // divide by, and the fixed period stands in.
        for (int a = 0; a < 2; ++a)
            period[a] = (std::fabs(exact[a]) <= 0.8 || count[a] == 0) ? 30000 : Trunc(ticks / count[a] + 0.5);
        (dir[0] > 0 ? StepXPlus : StepXMinus)(dc, pulses[0], type);
        (dir[1] > 0 ? StepYPlus : StepYMinus)(dc, pulses[1], type);
        g_splinePulsesX += dir[0] * pulses[0];
        g_splinePulsesY += dir[1] * pulses[1];
        PlotTraceLine(dc, g_tracePixelX.load() - g_simPixelX.load(), g_simPixelY.load() - g_tracePixelY.load());
        g_simPixelX = g_tracePixelX.load();
        g_simPixelY = g_tracePixelY.load();

        if (ms <= 100.0) {
            SendXY(period[0], count[0], period[1], count[1]);
        } else {
            // A long chord: the rest after ten equal parts first, then the ten parts at the
            // current speed, which grows between them.
            const int part[2] = {count[0] / 10, count[1] / 10};
            const int rest[2] = {count[0] - 10 * part[0], count[1] - 10 * part[1]};
            SendXY(period[0], rest[0], period[1], rest[1]);
            for (int k = 0; k < 10; ++k) {
                const double rate = RateOf(g_pathSpeed.load(), eq);
                // The floor of 20 pulses per second keeps the division below away from zero and
                // limits a period to 2500000 ticks, or 50 ms.
                const double r[2] = {std::max(rate * cosX, 20.0), std::max(rate * cosY, 20.0)};
                const int major = cosX >= cosY ? 0 : 1, minor = 1 - major;
                int p[2];
                p[major] = Trunc(kTicks / r[major]);
                // The minor axis is stretched to the major one's time: 100 pulses of 2500 ticks
                // last as long as 50 of 5000.
                p[minor] = part[minor] > 0 ? Trunc(static_cast<double>(p[major]) * part[major] / part[minor]) : 30000;
                // With no major pulses the line above would give a period of 0, so the minor axis
                // runs at its own rate.
                if (part[major] == 0) p[minor] = Trunc(kTicks / r[minor]);
                SendXY(p[0], part[0], p[1], part[1]);
                g_pathSpeed = static_cast<float>(std::min(static_cast<double>(g_pathSpeed.load()) + g_splineSpeedStep, feed));
            }
        }
        // The axis with more pulses represents the path; finish turns its period into the closing
        // speed.
        lastPeriod = count[0] >= count[1] ? period[0] : period[1];

        if (i % 6 == 0) {
            const int mx = g_tracePixelX.load() + 30, my = g_tracePixelY.load();
            // The head marker is redrawn only after moving more than 8 pixels, both axes added,
            // first at its old place and then at the new.
            if (std::abs(mx - g_markerAnchorX.load()) + std::abs(my - g_markerAnchorY.load()) > 8) {
                if (g_headMarkerDrawer) {
                    g_headMarkerDrawer(dc, 8, g_toolMarkX.load(), g_toolMarkY.load());
                    g_headMarkerDrawer(dc, 7, mx, my);
                }
                g_markerAnchorX = mx;
                g_markerAnchorY = my;
                g_toolMarkX = mx;
                g_toolMarkY = my;
            }
        }
        const bool offAhead = linear::RowHolds(row + 1, "M08") || linear::RowHolds(row + 2, "M08") ||
                              linear::RowHolds(row + 3, "M08");
        // Once begun, the slowdown holds to the end of the span through rampingDown. With 100
        // chords and a ramp of 40 it starts at chord 60, if one of the next three rows holds M08.
        if ((i == N - rampLength && offAhead) || rampingDown) {
            // downStarted makes this happen once, at the first slowing chord.
            if (!downStarted && g_machineType.load() == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
            downStarted = true;
            g_pathSpeed = static_cast<float>(std::max(static_cast<double>(g_pathSpeed.load()) - g_splineSpeedStep,
                                                      static_cast<double>(g_startSpeed.load())));
            rampingDown = true;
        } else {
            g_pathSpeed = static_cast<float>(std::min(static_cast<double>(g_pathSpeed.load()) + g_splineSpeedStep, feed));
        }
    }
    return finish(lastPeriod);
}
