// The Bezier curve (G08) sampled in chords with its own path-speed ramp and hold, and the
// quarter circle run as two linear pulse ramps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "motion/card_hold.h"
#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/curve_path.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/paused_pace.h"
#include "core/segment_pipeline.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/bspline_span.h"
#include "motion/curve_moves.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "panel/operate_panel.h"
#include "program/store.h"
#include "runner/runner.h"
#include "runner/words.h"

namespace {

using arc::Trunc;

constexpr double kTicks = 50000000.0;
constexpr int kConsumed = -5000;
constexpr double kResidueLimit = 0.51;

CardSegment XYSegment(int periodX, int countX, int periodY, int countY) {
    CardSegment s = MakeIdleSegment(g_outputWord.load());
    s.axis[kAxisX] = {periodX, countX, 0};
    s.axis[kAxisY] = {periodY, countY, 0};
    return s;
}

void SendHoldSegment() { SendSegment(MakeStillSegment(100)); }

int EscAbort() {
    StopOnEsc();
    SwitchOffProcessOutputs();
    g_runAbortLatch = 1;
    g_moveFinished = 1;
    return 1;
}

int StopAbort() {
    SwitchOffProcessOutputs();
    g_runAbortLatch = 1;
    return 1;
}

void PauseInputTest() {
    if (g_pauseInputCount.load() <= 2) return;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    if (g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
}

// Whole pulses of a step with the move's own carry.
int CarryPulses(double exact, double& residue) {
    int n = Trunc(exact);
    residue += exact - n;
    if (residue > kResidueLimit) {
        n += 1;
        residue -= 1.0;
    } else if (residue < -kResidueLimit) {
        n -= 1;
        residue += 1.0;
    }
    return n;
}

enum class HoldEnd { kResumeInPlace, kContinue, kStopped };

// The Bezier's hold: laser and gas off, wait for the start input, continue or a stop. A back
// request does not end it.
HoldEnd BezierHold(ui::Dc* dc, double startRate, int card) {
    g_stepRate = startRate;
    g_manualOpsAllowed = 1;
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) {
        g_savedOutputWord = OutputWordAtPause();
        if (g_outputWord.load() & 0x0004) g_outputWord.fetch_xor(0x0040);
    }
    M08LaserOff();
    M10GasOff();
    NoOpOutputOn();
    SendHoldSegment();
    for (auto& c : g_stepCount) c = 0;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;

    ScanCardInputs();
    bool linkLossSeen = false;
    // A lost card holds the curve here until it answers: nothing may move before.
    bool cardLost = LinkLostHoldsPause(linkLossSeen);
    bool resume = !cardLost && g_startInputCount.load() > 5;
    // The curve has no way back: F10 and Back leave the pause as it is, and say so.
    const PauseWithoutBack noBack;
    while (!resume) {
        PacePausedPass();
        g_holdKey = PollJogKeys(dc);
        if (g_holdKey == 10) g_operatePanel.OnBefore();
        if (g_holdKey == 11) g_operatePanel.OnContinue();
        if (g_stopEvent.Wait(1)) {
            StopAbort();
            return HoldEnd::kStopped;
        }
        if (!cardLost && g_continueEvent.Wait(1)) break;
        // The inputs come with the card's replies: without an exchange the start input
        // pressed now would never be seen.
        SendHoldSegment();
        ScanCardInputs();
        cardLost = LinkLostHoldsPause(linkLossSeen);
        resume = !cardLost && g_startInputCount.load() > 5;
    }
    // The curve goes on by its parameter from where its steps were counted: the steps the card
    // never ran after the loss go first, straight, so the card gets there too.
    int unsent[kCardAxes];
    const bool lossSteps = TakeLinkLossSteps(linkLossSeen, unsent);
    if (resume) {
        // Goes on where it stopped; laser and gas stay off.
        g_pauseInputCount = kConsumed;
        g_startInputCount = 0;
        if (lossSteps) SendStepsStraight(unsent);
        return HoldEnd::kResumeInPlace;
    }
    g_runStartLine = g_currentLine.load();
    g_manualOpsAllowed = 0;
    g_continueEvent.Reset();
    g_markerSkip = 0;
    // Dark to where the laser went off, whatever the operator jogged meanwhile.
    ReturnToPausePoint(dc, card);
    g_outputWord = g_savedOutputWord.load();
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
    for (int k = 0; k < 20; ++k) SendHoldSegment();
    RecutPauseRamp(dc);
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
    if (lossSteps) SendStepsStraight(unsent);
    g_machineReady = 0;
    g_stepRate = startRate;
    g_motionBusy = 1;
    return HoldEnd::kContinue;
}

double RaiseSpeed(double speed, double step, double feed) { return speed < feed ? speed + step : feed; }

}  // namespace

int ExecBezierMove(ui::Dc* dc, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                   double y3, int continues, double feed, int type, int spare, int card) {
    (void)spare;
    // A curve without a feed has no step time; refused before anything moves.
    if (!(feed > 0.0) || !std::isfinite(feed)) {
        const int row = g_currentLine.load();
        char msg[160];
        std::snprintf(msg, sizeof msg, linear::Text("速度为0, 不能运行: %s", "The feed is 0, the line cannot run: %s"),
                      row >= 0 && row < kMaxProgramLines ? g_programLines[row].text : "");
        linear::g_moveMessageBox(msg);
        return 1;
    }
    StartStagePower();
    g_manualOpsAllowed = 0;
    const bool back = g_runDirection.load() == -1 || g_moveInterruptState.load() == 7 || g_continuePrev.load() == 1;
    g_moveEntryDirection = back ? -1 : 1;
    g_splineLastX = x0;
    g_splineLastY = y0;
    double rX = 0, rY = 0;
    double speed = g_pathSpeed.load();
    const double startSpeed = g_startSpeed.load();
    if (speed < startSpeed) speed = startSpeed;
    if (speed > feed) speed = feed;
    g_pathSpeed = static_cast<float>(speed);
    const float eqX = g_stepEqX.load(), eqY = g_stepEqY.load();
    g_moveStepEq = std::fabs(y1 - y0) > std::fabs(x1 - x0) ? eqY : eqX;
    const double vs = g_startRateXY[0];
    g_stepRate = vs;
    g_markerSkip = 0;
    for (auto* c : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount}) *c = 0;
    g_arcPulsesSentX = 0;
    g_arcPulsesSentY = 0;
    g_primitiveDone = 1;
    g_splineSpeedStep = g_accelStepX.load() * 0.15;
    const double speedStep = g_splineSpeedStep;

    const curvepath::Bezier curve{{x0, x1, x2, x3}, {y0, y1, y2, y3}};
    const int n = curve.Chords(feed);
    const int rampDownFrom = Trunc(n - (feed - startSpeed) / speedStep);
    curvepath::PulseTally tallyX, tallyY;
    if (g_currentSpeed <= vs) g_currentSpeed = vs;
    if (g_pathControl == 64 || g_pathControl == 60) g_stepRate = g_currentSpeed;

    const double mmX = g_mmPerPulseX.load(), mmY = g_mmPerPulseY.load();
    // The slow steps' sub-segments turn the path speed into a pulse rate in the feed's unit.
    const double k = g_speedUnitMmPerSec.load() == 1 ? 1000.0 : 50.0 / 3.0;
    double cx = 0, cy = 0;
    int pX = 10, pY = 10;
    for (int i = 0; i < n; ++i) {
        g_stepCounter = g_stepCounter.load() + 1;
        if (arc::EscPressed()) return EscAbort();
        const double effective = arc::WithOverride(g_stepRate);
        ScanCardInputs();
        PauseInputTest();
        if (i % 6 == 0) arc::FeedAndMarker(dc, effective, true, false);
        // The pause key every step: a step sent after it runs lit when the card's queue is shallow.
        {
            if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
            // A poll, not a wait: the card's reply paces the loop.
            if (g_stopEvent.Wait(0)) return StopAbort();
            if (g_pauseEvent.Wait(0)) {
                if (BezierHold(dc, vs, card) == HoldEnd::kStopped) return 1;
            }
        }

        // The sample and the chord from the previous one.
        double px = 0, py = 0;
        curve.At(i + 1, n, px, py);
        const double dx = px - g_splineLastX, dy = py - g_splineLastY;
        const double ux = dx / mmX, uy = dy / mmY;
        const double chord = std::sqrt(dx * dx + dy * dy);
        const double ms = chord * 60000.0 / g_pathSpeed.load();
        if (chord > 0.00001) {
            cx = std::fabs(dx / chord);
            cy = std::fabs(dy / chord);
        }
        g_splineLastX = px;
        g_splineLastY = py;
        if (ux > 0) SetDirX(1, card);
        if (ux < 0) SetDirX(-1, card);
        if (uy > 0) SetDirY(1, card);
        if (uy < 0) SetDirY(-1, card);
        g_moveStartReversal =
            (g_prevDirX.load() * g_lastDirX.load() < 0 || g_prevDirY.load() * g_lastDirY.load() < 0) ? 1 : 0;
        g_prevDirX = g_lastDirX.load();
        g_prevDirY = g_lastDirY.load();
        const int nx = tallyX.Take(ux, CarryPulses(ux, rX), i == n - 1);
        const int ny = tallyY.Take(uy, CarryPulses(uy, rY), i == n - 1);
        if (CheckAxisLimits(dc, ux, uy, 0, 0, 0, 0) == 1) return 1;

        g_stepPulsesFirst = static_cast<uint16_t>(std::abs(nx));
        g_stepPulsesSecond = static_cast<uint16_t>(std::abs(ny));
        // X keeps its last mark while its pulses drive the C output: the first step after a
        // reversal then carries the backlash.
        const int bx = (nx * g_lastDirX.load() < 0 && eqX > 0) ? Trunc(g_backlashX.load() / eqX) : 0;
        const int by = (ny * g_lastDirY.load() < 0 && eqY > 0) ? Trunc(g_backlashY.load() / eqY) : 0;
        if (nx != 0) SetDirX(nx > 0 ? 1 : -1, card);
        if (ny != 0) SetDirY(ny > 0 ? 1 : -1, card);
        g_prevDirX = g_lastDirX.load();
        g_prevDirY = g_lastDirY.load();

        // Periods: the axis with the longer travel sets the time, the other finishes with it.
        const int wX = std::abs(nx) + bx, wY = std::abs(ny) + by;
        pX = wX >= 1 ? Trunc(ms * 50000.0 / (wX + 0.5)) : 10;
        pY = wY >= 1 ? Trunc(ms * 50000.0 / (wY + 0.5)) : 10;
        if (wY * eqY >= wX * eqX) {
            if (wX > 0) pX = static_cast<int>(static_cast<long long>(wY) * pY / wX);
        } else {
            if (wY > 0) pY = static_cast<int>(static_cast<long long>(wX) * pX / wY);
        }
        if (wX >= 1 || wY >= 1) {
            if (ms <= 100.0) {
                SendSegment(XYSegment(pX, wX, pY, wY));
            } else {
                // A slow step in eleven segments, so that the speed keeps ramping inside it.
                const int tX = Trunc(wX * 0.1), tY = Trunc(wY * 0.1);
                const int eX = wX - 10 * tX, eY = wY - 10 * tY;
                if (eX > 0 || eY > 0) {
                    if (eX > eY && eY > 0) pY = static_cast<int>(static_cast<long long>(eX) * pX / eY);
                    else if (eX > 0) pX = static_cast<int>(static_cast<long long>(eY) * pY / eX);
                    SendSegment(XYSegment(pX, eX, pY, eY));
                }
                for (int part = 0; part < 10; ++part) {
                    g_stepRate = g_pathSpeed.load() * k / g_moveStepEq.load();
                    const double aX = std::max(cx * g_stepRate, 20.0), aY = std::max(cy * g_stepRate, 20.0);
                    g_segmentHistoryRates[kAxisX] = aX;
                    g_segmentHistoryRates[kAxisY] = aY;
                    if (cx >= cy) {
                        pX = Trunc(kTicks / aX);
                        pY = tY > 0 ? static_cast<int>(static_cast<long long>(tX) * pX / tY) : 1000;
                    } else {
                        pY = Trunc(kTicks / aY);
                        pX = tX > 0 ? static_cast<int>(static_cast<long long>(tY) * pY / tX) : 1000;
                    }
                    SendSegment(XYSegment(pX, tX, pY, tY));
                    g_pathSpeed = static_cast<float>(RaiseSpeed(g_pathSpeed.load(), speedStep, feed));
                }
            }
        }
        // The step routines run for every step, also one without pulses.
        if (g_axisDirX.load() == 1) {
            StepXPlus(dc, std::abs(nx), type);
            g_splinePulsesX += std::abs(nx);
        } else if (g_axisDirX.load() == -1) {
            StepXMinus(dc, std::abs(nx), type);
            g_splinePulsesX -= std::abs(nx);
        }
        if (g_axisDirY.load() == 1) {
            StepYPlus(dc, std::abs(ny), type);
            g_splinePulsesY += std::abs(ny);
        } else if (g_axisDirY.load() == -1) {
            StepYMinus(dc, std::abs(ny), type);
            g_splinePulsesY -= std::abs(ny);
        }
        arc::DrawTrace(dc);

        double next = g_pathSpeed.load();
        if ((continues & 0xFF) == 0 && i >= rampDownFrom) {
            next -= speedStep;
            if (next < startSpeed) next = startSpeed;
        } else {
            next = RaiseSpeed(next, speedStep, feed);
        }
        g_pathSpeed = static_cast<float>(next);
    }
    if (g_stepPulsesFirst < g_stepPulsesSecond) {
        if (pY > 20) g_currentSpeed = static_cast<double>(50000000 / pY);
    } else if (pX > 20) {
        g_currentSpeed = static_cast<double>(50000000 / pX);
    }
    g_continuePrev = 0;
    g_runDirection = 1;
    return 0;
}

int ExecCircleMoveRamped(ui::Dc* dc, double dX, double dY, double cX, double cY, double feed, int type, int spare,
                         int card) {
    (void)spare;
    StartStagePower();
    g_moveRampState = 1;
    g_limitXPlusCount = 0;
    g_limitYPlusCount = 0;
    g_arcPulsesSentX = 0;
    g_arcPulsesSentY = 0;
    g_primitiveDone = 1;
    const double R = std::sqrt(cX * cX + cY * cY);
    // Refused before the totals take their carries: nothing of this move may count.
    if (R <= 0.0001) {
        arc::g_arcMessageBox("圆半径为零");
        return 1;
    }
    g_moveTotalPulsesX = arc::TotalPulses(dX, g_mmPerPulseX.load(), &g_residueX);
    g_moveTotalPulsesY = arc::TotalPulses(dY, g_mmPerPulseY.load(), &g_residueY);
    if (g_stepEqX.load() < 0.0001f) g_stepEqX = 0.0001f;
    if (g_stepEqY.load() < 0.0001f) g_stepEqY = 0.0001f;
    g_moveStepEq = std::max(g_stepEqX.load(), g_stepEqY.load());
    const double eq = g_moveStepEq.load();

    const double vf = arc::RateOf(feed, eq);
    if (g_accelStepX.load() == 0) g_accelStepX = 1;
    g_stepRate = std::min(static_cast<double>(g_startRateXY[0]), vf);
    if (g_currentSpeed <= g_stepRate) g_currentSpeed = g_stepRate;
    if (g_pathControl == 64 || g_pathControl == 60) g_stepRate = g_currentSpeed;
    // A rate of 0 (no feed) would give the ramp no time at all.
    const double V = std::max(g_stepRate, 1.0);

    // The leading axis: which moves more in the first 2 ms from the start point.
    const double a = std::min(2.0 * eq * V / (R * 1000000.0), 0.17);
    const double ca = std::cos(a), sa = std::sin(a);
    const int qX = Trunc((cX * ca - cY * sa - cX) / g_mmPerPulseX.load());
    const int qY = Trunc((cX * sa + cY * ca - cY) / g_mmPerPulseY.load());
    const bool xLeads = std::abs(qX) > std::abs(qY);

    SetDirX(g_moveTotalPulsesX > 0 ? 1 : -1, card);
    SetDirY(g_moveTotalPulsesY > 0 ? 1 : -1, card);

    int AX = std::abs(g_moveTotalPulsesX), AY = std::abs(g_moveTotalPulsesY);
    const int n = Trunc((std::sqrt(8.0 * AX + 1.0) - 1.0) * 0.5);
    const int Tn = Trunc(n * (n + 1.0) * 0.5);
    // Segment time in ms; below half a ramp step the rate alone sets it, never less than 1 ms.
    const double den = std::max(V - g_accelStepX.load() * 0.5, V * 0.5);
    const double S = std::max(n * 1000.0 / den, 1.0);

    auto steps = [&](int cxCount, int cyCount) {
        if (g_axisDirX.load() == 1) StepXPlus(dc, cxCount, type);
        else StepXMinus(dc, cxCount, type);
        if (g_axisDirY.load() == 1) StepYPlus(dc, cyCount, type);
        else StepYMinus(dc, cyCount, type);
    };

    // The first segment carries what the ramp leaves over on the leading axis.
    const int E = AX - Tn;
    const int vPeriod = Trunc(kTicks / V);
    int firstX = 0, firstY = 0, fpX = 100, fpY = 100;
    if (xLeads) {
        if (E >= 1) fpX = vPeriod, firstX = E;
    } else {
        if (E >= 1) fpY = vPeriod, firstY = E;
    }
    steps(firstX, firstY);
    SendSegment(XYSegment(fpX, firstX, fpY, firstY));
    AX -= firstX;
    AY -= firstY;

    const bool xFalls = firstX > firstY;
    int fall = n + 1, rise = 0;
    int prevX = 0, prevY = 0;
    int periodX = 100, periodY = 100, countX = 0, countY = 0;
    auto escAbort = [&]() {
        g_stepCounter = g_stepCounter.load() + 1;
        return arc::EscPressed();
    };
    if (escAbort()) return EscAbort();
    for (int k = 0;; ++k) {
        fall = std::max(fall - 1, 0);
        rise = std::max(rise + 1, 0);
        countX = xFalls ? fall : rise;
        countY = xFalls ? rise : fall;
        periodX = countX >= 1 ? Trunc(S * 50000.0 / countX + 0.5) : 100;
        periodY = countY >= 1 ? Trunc(S * 50000.0 / countY + 0.5) : 100;
        if (R < 10.02) {
            // On a small circle the falling axis must slow from segment to segment.
            if (xFalls && periodX <= prevX) {
                periodX = prevX + 1;
                if (countY >= 1) periodY = static_cast<int>(static_cast<long long>(periodX) * countX / countY);
            } else if (!xFalls && periodY <= prevY) {
                periodY = prevY + 1;
                if (countX >= 1) periodX = static_cast<int>(static_cast<long long>(periodY) * countY / countX);
            }
            prevX = periodX;
            prevY = periodY;
        }
        steps(countX, countY);
        SendSegment(XYSegment(periodX, countX, periodY, countY));
        AX -= countX;
        AY -= countY;
        if (AX <= 1 || AY <= 1) break;
        if (k % 20 == 0) {
            arc::FeedAndMarker(dc, 0, false, false);
            arc::DrawTrace(dc);
        }
        if (escAbort()) return EscAbort();
    }
    if (AX > 0 || AY > 0) {
        int lastX = countX, lastY = countY;
        if (AX <= 1) {
            lastX = AX == 1 ? 1 : 0;
            lastY = std::max(AY, 0);
        }
        if (AY <= 1) {
            lastY = AY == 1 ? 1 : 0;
            lastX = std::max(AX, 0);
        }
        SendSegment(XYSegment(periodX, lastX, periodY, lastY));
        steps(lastX, lastY);
    }
    if (g_pathControl == 60) g_pathControl = 0;
    g_continuePrev = 0;
    g_runDirection = 1;
    return 0;
}
