// The straight move of the second card's axes U, V, W and D: a reduced form of the linear
// executor that sends every segment to the second card.
#include "motion/run_input_poll.h"
#include "motion/extra_axes_move.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/card_hold.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/app.h"
#include "platform/ui/dc.h"
#include "platform/ui/keys.h"
#include "program/store.h"
#include "runner/runner.h"

// Turns one straight move of four axes into a train of pulse packets, planned in the pulse rate of
// one reference axis. The plan fixes start, top and end rates and the distance at which braking
// begins; the loop then reads keys and inputs, cuts the next segment from the pulses left, sends
// it, steps the position counters and picks the next rate. Corner severity and path control are
// read from shared state, so they must be set before the call. These four residues outlive the
// call: each keeps the signed part of a pulse its axis still owes, so rounding does not add up
// over many moves.
double g_residueU;
double g_residueV;
double g_residueW;
double g_residueD;

namespace {

constexpr int kAxes = 4;  // U, V, W, D
// Card clock ticks per second; a pulse period is this over the pulse rate, so 10000 pulses/s gives
// 5000 ticks.
constexpr double kTicks = 50000000.0;
constexpr int kConsumed = -5000;
constexpr uint32_t kPenBlue = 0x00FF0000;

// Written twice per move: first with the length alone, before the early returns, then with the
// finished plan. After a refused or too short move only L belongs to that move.
ExtraAxesPlan g_lastPlan;

// Saturates instead of overflowing, since casting an out-of-range double to int is undefined. NaN
// has to be caught first: it fails both range tests and would reach the cast.
int Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

// Gives pulses per second from a feed in mm/s (unit 1) or mm/min, with eq in micrometres per
// pulse: 3000 mm/min at 5 gives 3000 * 50 / 15 = 10000. A zero, negative or NaN equivalent gives 0
// rather than a division by it.
double RateOf(double feed, float eq) {
    if (!(eq > 0.0f)) return 0.0;
    return g_speedUnitMmPerSec.load() == 1 ? feed * 1000.0 / eq : feed * 50.0 / (3.0 * eq);
}

// The direction bits travel in the low 16 bits of the output word, so g_outputWord2 must be up to
// date before a packet is built. Axes A and B are filled in with a count of 0 and do not move.
CardSegment Card2Packet(const int period[kAxes], const int count[kAxes]) {
    CardSegment s{};
    for (int a = 0; a < kAxes; ++a) s.axis[a] = {period[a], count[a], 0};
    s.axis[kAxisA] = {2, 0, 0};
    s.axis[kAxisB] = {100, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = g_outputWord2.load() & 0xFFFF;
    s.timed = 0;
    return s;
}

void SendCard2Idle() {
    const int period[kAxes] = {100, 100, 100, 100};
    const int none[kAxes] = {0, 0, 0, 0};
    SendSegmentPacketCard2(Card2Packet(period, none));  // its answer is not looked at
}

bool EscPressed() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x800F) != 0; }

}  // namespace

const ExtraAxesPlan& LastExtraAxesPlan() { return g_lastPlan; }

// Returns 0 when the pulses are used up or the path is under 0.0001 mm, and 1 for a feed without a
// rate, Esc, emergency, a stop, a wait abort or a second card that does not answer. It blocks
// until then, a pause included.
int ExecLinearMoveExtraAxes(ui::Dc* dc, double dU, double dV, double dW, double dD, double feed, int type,
                            int spare) {
    (void)spare;
    const double d[kAxes] = {dU, dV, dW, dD};
    const float stepEq[kAxes] = {g_stepEqU.load(), g_stepEqV.load(), g_stepEqW.load(), g_stepEqD.load()};
    double* residue[kAxes] = {&g_residueU, &g_residueV, &g_residueW, &g_residueD};

    // --- move start ---
    g_manualOpsAllowed = 0;
    g_moveSign = (g_runDirection.load() == -1 || g_moveInterruptState.load() == 7 || g_continuePrev.load() == 1) ? -1 : 1;
    g_moveFlags[5] = 0;
    for (int a = 0; a < kAxes; ++a) g_axisRateFactors[a] = 0.0;
    g_markerSkip = 0;
    // In a run a stop asked between two moves is the next move's to see.
    if (g_runLatch.load() == 0) g_stopEvent.Reset();
    // The rate left by the previous move is dropped here; the clamp to Vs and V further down works
    // on the start rate.
    g_currentSpeed = g_startRateXY[0];
    g_primitiveDone = 1;
    // Nominal segment time for the distance formulas only; the loop picks the real time of each
    // segment itself.
    const double t = feed < 100 ? 0.02 : 0.01;
    const double L = std::sqrt(dU * dU + dV * dV + dW * dW + dD * dD);
    ExtraAxesPlan plan;
    plan.L = L;
    g_lastPlan = plan;
    if (L < 0.0001) return 0;
    // A feed that gives no rate would never end the move.
    if (!(feed > 0.0) || !std::isfinite(feed)) {
        char text[120];
        const int row = g_currentLine.load();
        std::snprintf(text, sizeof text, linear::Text("速度为0, 不能运行: %s", "The feed is 0, the line cannot run: %s"),
                      row >= 0 && row < kMaxProgramLines ? g_programLines[row].text : "");
        linear::g_moveMessageBox(text);
        return 1;
    }
    // A is a divisor in the ramp formulas and the gain per segment, so a step of 0 would divide by
    // zero and never accelerate.
    if (g_accelStepX.load() < 1) g_accelStepX = 1;
    double A = 2.0 * g_accelStepX.load();

    // The reference equivalent: D's when D moves alone, W's when the others move under 0.01 mm,
    // otherwise that of the longer of U and V. It cancels out of the axis rates, because RateOf
    // divides by it and the factors below multiply by it.
    float eq;
    if (dU == 0 && dV == 0 && dW == 0) eq = std::fabs(dD) > 0.0001 ? stepEq[3] : stepEq[0];
    else if (std::fabs(dU) < 0.01 && std::fabs(dV) < 0.01 && std::fabs(dD) < 0.01 && dW != 0)
        eq = stepEq[2] != 0.0f ? stepEq[2] : stepEq[0];
    else eq = std::fabs(dV) > std::fabs(dU) ? stepEq[1] : stepEq[0];
    g_moveStepEq = eq;

    // Share of the reference rate each axis runs at. With equal equivalents, dU 30 and dV 40 give
    // L 50 and factors 0.6 and 0.8, so a reference rate of 10000 becomes 6000 and 8000 pulses/s.
    double f[kAxes] = {0, 0, 0, 0};
    if (L >= 0.000001)
        for (int a = 0; a < kAxes; ++a)
            if (stepEq[a] > 0.0f) f[a] = g_axisRateFactors[a] = std::fabs(eq * d[a] / (stepEq[a] * L));

    const double S = g_startRateXY[0];
    const double V = RateOf(feed, eq);
    const double Vc = Trunc(RateOf(g_cornerSpeed.load(), eq));
    // Floor of the end rate, which braking in the loop does not go below either: the corner rate
    // or 0.8 of the start rate, whichever is higher.
    const double Ve0 = std::max(Vc, 0.8 * S);
    double Vs = V <= S ? V : S;
    double Ve = std::max(std::min(Ve0, Vs), 0.05 * Vs);
    const int pathControl = g_pathControl;
    const bool blended = pathControl == 64 || pathControl == 60;
    // A blended corner is left faster the milder it is: an end rate of 800 at severity 0.2 becomes
    // 4000. At 0.001 or less the division would explode, so V is taken directly. The next line
    // keeps the result between Ve0 and V.
    if (blended) Ve = g_cornerSeverity > 0.001 ? Ve / g_cornerSeverity : V;
    Ve = std::min(std::max(Ve, Ve0), V);
    if (type == 1) {
        Vs = S;
        Ve = 0.8 * S;
        g_cornerSeverity = 1.0;
    }
    g_endRate = Ve;
    // Number of rate steps from V down to Ve, and from it the ramp length in mm as mean rate times
    // time. V 10000, Ve 800, A 200, equivalent 5 and t 0.01 give n 46.5 and D about 13.2 mm.
    const double n = std::max((V - Ve) / A + 0.5, 0.0);
    double D = (n * A * 0.5 + Ve) * (n + 2) * eq * t * 0.001;
    // Two ramps do not fit, so D is set just past the middle of the path. For L 10 with S 1000, A
    // 200, equivalent 5 and t 0.01, ns is 17, the margin 0.33 and D 5.43.
    if (L - 2 * D <= 0) {
        const int ns = Trunc((std::sqrt(S * S + A * L * 1000 / (2 * eq * t)) - S) / A);
        const double margin = std::clamp((ns * A + S) * eq * 0.000015, 0.1, 1.8);
        D = L / 2 + 0.1 + margin;
        if (pathControl == 60) {
            g_currentSpeed = std::min(g_currentSpeed, V);
            const int k = Trunc((g_currentSpeed - Vs) / A - 1);
            D = std::max(D, (g_currentSpeed - Vs) * k * eq * t * 0.00045);
        }
    }

    // Direction bits of the second card: set is plus; a still axis keeps its bit.
    for (int a = 0; a < kAxes; ++a) {
        const int bit = 0x0100 << a;
        if (d[a] > 0) g_outputWord2.fetch_or(bit);
        else if (d[a] < 0) g_outputWord2.fetch_and(~bit);
        // Fraction of a pulse carried from segment to segment within this move; unlike the
        // g_residue values it starts again at 0.
        g_stepResidue[a] = 0.0;
    }
    // Sent after the direction bits were changed, so the card has the new directions before the
    // first pulse.
    if (g_moveOneShot.load() == 1) {
        g_moveOneShot = 0;
        SendCard2Idle();
    }

    int remaining[kAxes] = {0, 0, 0, 0};
    for (int a = 0; a < kAxes; ++a) {
        // An axis without a usable step equivalent sends nothing.
        if (!(stepEq[a] > 0.0000001f) || d[a] == 0) {
            g_moveTotalPulses[a] = 0;
            continue;
        }
        // Whole pulses go out and the fraction is kept with the sign of the move. 1.002 mm at 5 is
        // 200.4 pulses: the first move sends 200 and keeps 0.4, a second reaches 0.8, sends 201
        // and keeps -0.2. The 0.1 for U and V lets 999.95 count as 1000. g_moveTotalPulses is
        // stored before the carried pulse is added.
        const double exact = std::fabs(d[a]) * 1000.0 / stepEq[a];
        int count = Trunc(exact + (a <= 1 ? 0.1 : 0.0));
        g_moveTotalPulses[a] = count;
        if (d[a] > 0) {
            *residue[a] += exact - count;
            if (*residue[a] >= 0.5) {
                ++count;
                *residue[a] -= 1.0;
            }
        } else {
            *residue[a] -= exact - count;
            if (*residue[a] <= -0.5) {
                ++count;
                *residue[a] += 1.0;
            }
        }
        remaining[a] = count;
    }

    g_moveRate = Vs;
    g_currentSpeed = std::min(std::max(g_currentSpeed, Vs), V);
    if (g_modalMotion.load() == 100 && g_cornerSeverity > 0.3) g_currentSpeed = Vs;
    if (blended) {
        g_moveRate = g_currentSpeed;
        // A nearly straight join starts half a rate step faster, except on a move under 0.8 mm
        // that has to end slower than it begins.
        if (g_cornerSeverityLocal < 0.05 && g_cornerSeverity < 0.6 && !(Ve < g_currentSpeed && L < 0.8))
            g_moveRate += g_accelStepX.load();
    }
    g_moveRate = std::min(g_moveRate, V);
    // Db is the remaining distance at which braking starts: D plus a reserve, larger for feeds
    // between 20000 and 40000 (0.49 mm at 30000). It becomes 0 when V lies less than one step
    // above Ve, and it is held to L.
    double Db = (feed > 20000 && feed < 40000) ? D + 0.4 + 0.000003 * feed : D + 0.1;
    if (V - A < Ve) D = Db = 0.0;
    Db = std::min(Db, L);
    // Mode 60 serves one move only. The local copy and `blended` were taken earlier and keep their
    // values for the rest of this call.
    if (g_pathControl == 60) g_pathControl = 0;
    const int row = g_currentLine.load();
    const bool rapid = linear::RowHolds(row, "G00");
    if (g_operatingMode.load() == kOperatingRun && rapid && (g_outputWord.load() & 0x0004)) {
        M08LaserOff();
        M10GasOff();
        NoOpOutputOff();
    }
    if (type == 110) g_moveRate = Vs;
    if (rapid) g_moveRate = std::min(g_moveRate, Vs);
    // The axis with the most pulses; its period sets the duration of a segment, and the others are
    // fitted to it.
    int dominant = 0;
    {
        double best = -1;
        for (int a = 0; a < kAxes; ++a) {
            if (!(stepEq[a] > 0.0f)) continue;
            const double c = std::fabs(d[a]) / stepEq[a];
            if (c > best) {
                best = c;
                dominant = a;
            }
        }
    }
    // A short move that begins at least 1.5 rate steps above its end rate gets a lower start. If
    // it still runs above 0.8 of V, Db becomes the whole length, so it brakes from the beginning.
    if (L < 5 && g_cornerSeverity > 0.4 && Trunc((g_moveRate - Ve) / A + 0.5) > 1) {
        if (g_cornerSeverity <= 0.8 && g_moveRate * eq * 0.00001 > 2 * L) g_moveRate -= g_accelStepX.load();
        else g_moveRate -= A;
        if (g_moveRate > 0.8 * V) Db = L;
    }
    // An almost straight join needs no braking, so the rate is carried into the next move.
    if (g_cornerSeverity < 0.05) Db = 0.0;
    g_targetRate = V;
    plan.eq = eq;
    plan.V = V;
    plan.Vs = Vs;
    plan.Ve = Ve;
    plan.D = D;
    plan.Db = Db;
    g_lastPlan = plan;

    // Length in mm of the pulses left, as one vector. It is compared with D, Db and L, so it must
    // stay in the same unit.
    auto remainingMm = [&] {
        double sum = 0;
        for (int a = 0; a < kAxes; ++a) {
            const double x = remaining[a] * static_cast<double>(stepEq[a]);
            sum += x * x;
        }
        return std::sqrt(sum) * 0.001;
    };
    auto anyLeft = [&] {
        for (int a = 0; a < kAxes; ++a)
            if (remaining[a] > 0) return true;
        return false;
    };
    double R = remainingMm();
    const double minStep = V > 1000 ? 2.0 / V : 0.0001;
    // Duration for one following segment, set when braking begins and cleared after each send. The
    // matching flag lets the ramp be fitted to the distance once per move.
    double stretch = 0.0;
    bool firstBraking = true;
    void (*const stepPlus[kAxes])(ui::Dc*, int) = {StepUPlus, StepVPlus, StepWPlus, StepDPlus};
    void (*const stepMinus[kAxes])(ui::Dc*, int) = {StepUMinus, StepVMinus, StepWMinus, StepDMinus};

    auto showPositions = [&] {
        if (!dc || !dc->Valid()) return;
        const std::atomic<int>* pos[kAxes] = {&g_posU, &g_posV, &g_posW, &g_posD};
        for (int a = 0; a < kAxes; ++a) {
            if (std::fabs(d[a]) <= 0.001) continue;
            char text[32];
            std::snprintf(text, sizeof text, " %.3f ", pos[a]->load() * stepEq[a] * 0.001);
            dc->TextOut(690, 195 + 45 * a, text);
        }
    };

    for (int i = 0; anyLeft(); ++i) {
        // A negative M07 delay lights the laser while already moving. Each pass counts as 10 ms:
        // with -200 and a count starting at 0, the 21st pass reaches 210 and switches it on.
        // g_laserOn keeps it from happening twice.
        if (g_operatingMode.load() == kOperatingRun && g_delayM07.load() < -1 &&
            (linear::RowHolds(row - 1, "M07") || (linear::RowHolds(row - 2, "M07") && linear::RowHolds(row - 1, "M")))) {
            g_laserOnDelayCount += 10;
            if (g_laserOnDelayCount.load() > -g_delayM07.load() && g_laserOn.load() == 0) {
                NoOpOutputOn();
                M07LaserOn();
                g_laserOn = 1;
            }
        }
        const int counter = g_stepCounter.load() + 1;
        g_stepCounter = counter;
        if (EscPressed()) {
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            g_moveFinished = 1;
            return 1;
        }
        // Recomputes the axis rates from the current g_moveRate, so it has to run again whenever
        // that changes before a send. An override outside 0 to 2.1 is put back to 1.0 for the
        // whole program; modal 100 ignores the override.
        auto rates = [&](double* rate) {
            double ov = g_feedOverride.load();
            if (ov < 0 || ov >= 2.1) {
                ov = 1.0;
                g_feedOverride = 1.0;
            }
            const double stepRate = g_modalMotion.load() == 100 ? g_moveRate : ov * g_moveRate;
            for (int a = 0; a < kAxes; ++a) {
                rate[a] = stepRate * f[a];
                g_segmentHistoryRates[a] = rate[a];
            }
            g_axisHeldRate[kAxisX] = rate[0];
            g_axisHeldRate[kAxisY] = rate[1];
        };
        double rate[kAxes];
        rates(rate);
        double stepTime;
        int periodCap;
        // Mid-path, clear of both ramps, segments last 8.5 ms; near the ends they last 10 ms or
        // the fitted braking time. The period cap keeps a lone pulse of a slow axis from
        // outlasting its segment there: 10 ms is 500000 ticks.
        if (R < L - D && R > Db + 1.2) {
            stepTime = std::max(0.0085, minStep);
            periodCap = 65000;
        } else {
            stepTime = stretch >= 0.00025 ? stretch : std::max(0.01, minStep);
            periodCap = Trunc(stepTime * kTicks);
        }
        ScanCard2Inputs();
        if (counter % 3 == 0 && g_homingActive.load() != 1) {
            linear::DropOneInputMessage();
            if (g_emergencyCount.load() > 1) {
                StopCardAtOnce();
                SwitchOffProcessOutputs();
                linear::g_moveMessageBox(linear::Text("急停", "Emergency"));
                g_moveFinished = 1;
                return 1;
            }
            PauseOnInput(-50000, true);
        }
        // The pause key every step: a step sent after it runs lit when the card's queue is shallow.
        {
            if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
            if (g_stopEvent.Wait(0)) {
                M08LaserOff();
                M10GasOff();
                SendCard2Idle();
                ShowAllCoordinates();
                SwitchOffProcessOutputs();
                g_runAbortLatch = 1;
                return 1;
            }
            if (g_pauseEvent.Wait(0)) {
                // Pause: outputs off and wait; no hold goes to either card.
                g_manualOpsAllowed = 1;
                if (g_machineType.load() == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
                // Must be saved before the laser and gas go off below, because the continue
                // restores the outputs from this word.
                if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) g_pausedOutputWord = OutputWordAtPause();
                M08LaserOff();
                M10GasOff();
                ShowAllCoordinates();
                for (auto& c : g_stepCount) c = 0;
                SendCard2Idle();
                g_startInputCount = kConsumed;
                g_startInput2Count = kConsumed;
                g_moveFinished = 1;
                bool linkLossSeen = false;
                // No way back: 回退 leaves the pause as it is (and its 继续 with it), and says so.
                const PauseWithoutBack noBack;
                for (int pass = 1;; ++pass) {
                    // A lost first card holds the move here until it answers; only an exchange
                    // with it asks it again, and after a loss its replies are kept fresh.
                    const bool cardLost = LinkLostHoldsPause(linkLossSeen);
                    if (cardLost || (linkLossSeen && pass % 10 == 0)) SendSegment(MakeStillSegment(100));
                    // A short timed wait instead of a spin: the run thread gives the core back.
                    if (g_stopEvent.Wait(1)) {
                        SwitchOffProcessOutputs();
                        g_stopEvent.Reset();
                        g_runAbortLatch = 1;
                        return 1;
                    }
                    // Continue is looked at on every tenth pass only, and stays pending while the
                    // first card is lost.
                    if (pass % 10 == 0 && !cardLost && g_continueEvent.Wait(0)) break;
                    if (g_waitAbortRequest.load() == 1) {
                        g_waitAbortRequest = 0;
                        return 1;
                    }
                }
                // The first card's steps it never ran after a loss are not this move's (its axes
                // are the second card's): they go straight to the first card after the continue.
                int unsent[kCardAxes];
                const bool lossSteps = TakeLinkLossSteps(linkLossSeen, unsent);
                g_runStartLine = row;
                g_moveFinished = 0;
                g_manualOpsAllowed = 0;
                g_moveFlags[5] = 1;
                g_markerSkip = 0;
                if (g_operatingMode.load() == kOperatingRun) {
                    LookAheadCornerSpeed(feed, 1, row);
                    if (rapid) M08LaserOff();
                }
                SendSegment(MakeStillSegment(100));
                g_plotColor = kPenBlue;
                if (g_runDirection.load() == 1) {
                    // With g_continuePrev set, pulses done and pulses left change places: total
                    // 1000 with 300 left becomes 700. The floor at 0 is needed because the carried
                    // residue pulse can make `remaining` one larger than the total.
                    if (g_continuePrev.load() == 1)
                        for (int a = 0; a < kAxes; ++a) remaining[a] = std::max(g_moveTotalPulses[a] - remaining[a], 0);
                    void (*const setDir[kAxes])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirC};
                    for (int a = 0; a < kAxes; ++a)
                        if (d[a] != 0) setDir[a](d[a] > 0 ? 1 : -1, 2);
                }
                g_moveInterruptState = 3;
                g_continuePrev = 0;
                SendSegment(MakeStillSegment(1000));
                Db *= 1.05;
                g_startInputCount = kConsumed;
                g_startInput2Count = kConsumed;
                g_moveFinished = 0;
                g_motionBusy = 1;
                const int mode = g_runMode.load();
                if (g_operatingMode.load() == kOperatingRun && g_machineType.load() == kMachineLaser && !rapid &&
                    mode > 1 && mode < 7) {
                    g_powerStage = 1;
                    ResumePausedOutputs(g_pausedOutputWord.load());
                    g_skipEmptyHeld = 1;
                    g_cutTravelLength = 0.4f * g_startStageLength[std::clamp(g_laserStation.load(), 0, 1)]
                                                                   [std::clamp(g_laserLayer.load(), 0, 5)];
                    NoOpOutputOn();
                }
                if (g_outputWord.load() & 0x0004) g_laserOn = 1;
                if (lossSteps) SendStepsStraight(unsent);
            }
        }
        // Taken once after a pause. The axes have stood still, so the rate falls back to the start
        // rate, and the axis rates computed before the pause are replaced before pulses are cut
        // from them. With less than two ramps left, braking starts at 45% of the rest: 4.5 mm of
        // 10.
        if (g_moveFlags[5].exchange(0) == 1) {
            g_machineReady = 0;
            g_motionBusy = 1;
            double sum = 0;
            for (int a = 0; a < kAxes; ++a) sum += static_cast<double>(remaining[a]) * remaining[a];
            const double left = std::sqrt(sum) * 0.001 * eq;
            g_moveRate = g_startRateXY[0];
            rates(rate);
            if (left < 2 * D) Db = 0.45 * left;
        }

        int pulses[kAxes], period[kAxes];
        for (int a = 0; a < kAxes; ++a) {
            // 6030 pulses/s over 8.5 ms is 51.255 pulses: 51 go out and 0.255 is kept; the next
            // segment reaches 0.51, sends 52 and keeps -0.49. Pulses cut off by the segment limit
            // stay in `remaining`, not in the residue.
            const double amount = rate[a] * stepTime;
            const int whole = Trunc(amount);
            int p = std::min(whole, linear::kMaxSegmentCount);
            g_stepResidue[a] += amount - whole;
            if (g_stepResidue[a] > 0.5 && p < linear::kMaxSegmentCount) {
                ++p;
                g_stepResidue[a] -= 1.0;
            }
            p = std::clamp(p, 0, remaining[a]);
            // No single pulse is left behind; what does not fit a segment stays for the next.
            if (remaining[a] - p < 2) p = std::min(remaining[a], linear::kMaxSegmentCount);
            remaining[a] -= p;
            pulses[a] = p;
        }
        R = remainingMm();
        // A tail under 0.03 mm joins this segment as far as the segment limit allows, which avoids
        // a tiny last packet.
        if (R < 0.03) {
            for (int a = 0; a < kAxes; ++a) {
                const int add = std::min(remaining[a], linear::kMaxSegmentCount - pulses[a]);
                pulses[a] += add;
                remaining[a] -= add;
            }
            R = remainingMm();
        }
        for (int a = 0; a < kAxes; ++a) period[a] = rate[a] > 100 ? Trunc(kTicks / rate[a] + 0.5) : 65530;
        if (pulses[dominant] > 0) {
            // Stretches the other periods so that the axes finish together and the path stays
            // straight. 80 dominant pulses of 6250 ticks last 500000, so an axis with 60 pulses
            // gets 8333.
            const double T = static_cast<double>(pulses[dominant]) * period[dominant];
            for (int a = 0; a < kAxes; ++a) {
                if (a == dominant || pulses[a] <= 0) continue;
                const double add = (a == 3 && dominant <= 1) ? 0.5 : 0.0;
                period[a] = Trunc(T / pulses[a] + add);
            }
        }
        for (int a = 0; a < kAxes; ++a) period[a] = std::min(period[a], periodCap);
        bool any = false;
        for (int p : pulses) any = any || p > 0;
        // Segments without pulses are not sent. The position counters are stepped after this
        // check, so a segment the card did not take is not counted.
        if (any && SendSegmentPacketCard2(Card2Packet(period, pulses)) == 1) {
            // The run ends here: the operator is told where and why, not left with a lit lamp.
            char text[160];
            std::snprintf(text, sizeof text,
                          linear::Text("第%d行 第二块运动卡(U、V、W、H轴)没有连接: %s",
                                       "Line %d: the second motion card (U, V, W, H axes) is not connected: %s"),
                          EditorLineNumber(row), row >= 0 && row < kMaxProgramLines ? g_programLines[row].text : "");
            linear::g_moveMessageBox(text);
            return 1;
        }
        for (int a = 0; a < kAxes; ++a) {
            if (pulses[a] <= 0) continue;
            if (d[a] > 0.001) stepPlus[a](dc, pulses[a]);
            else if (d[a] < -0.001) stepMinus[a](dc, pulses[a]);
        }
        showPositions();
        g_targetRate = V;
        stretch = 0.0;

        double v = g_moveRate;
        if (R > Db) {
            if (v + A < V) {
                if (R > 0.015) v += A;
                // Before a sharp corner the braking distance grows with the rate reached: 4800
                // down to 800 in steps of 200 gives k 20 and about 2.94 mm. Db is only raised
                // here.
                if (g_cornerSeverity > 0.8) {
                    const int k = Trunc((v - Ve) / A);
                    Db = std::max(Db, (k * A * 0.5 + Ve) * (k + 1) * eq * t * 0.001);
                }
            } else {
                v = V;
            }
        } else {
            if (!anyLeft()) break;
            // Fits the ramp to the distance once. Dk is what braking from the present rate needs;
            // k below -1 means the rate is already under the end rate, and the added A cancels the
            // step taken off below.
            if (firstBraking) {
                firstBraking = false;
                int k = Trunc((v - Ve) / A);
                if (k < -1) {
                    v += A;
                } else {
                    k = std::max(k, 0);
                    const double Dk = (k * A * 0.5 + Ve) * (k + 1) * eq * t * 0.001;
                    if (i > 1) {
                        if (Dk > 0.01) {
                            // Distance to spare is used up by one longer segment: 0.5 mm at rate
                            // 5000 and equivalent 5 takes 0.02 s. The time is capped at 0.098 s,
                            // and below 0.25 ms it is dropped. v is set one step high because A is
                            // subtracted afterwards, which gives exactly the rate used in this
                            // formula.
                            double s = (R - Dk) * 1000.0 / (((k + 1) * A + Ve) * eq);
                            const bool cut = s > 0.098;
                            s = std::min(s, 0.098);
                            if (cut || s >= 0.00025) {
                                stretch = s;
                                v = std::min((k + 2) * A + Ve, v + 2 * A);
                            }
                        }
                        // Too little distance: the shortfall is turned into a rate and spread over
                        // the k steps. 0.05 mm at equivalent 5 and 10 ms is 1000, or 50 per step
                        // for k 20. The change stays within one A of the current rate.
                        if (R < Dk && R > 0.01) {
                            double dd = (Dk - R) * 1000.0 / (eq * stepTime);
                            if (k > 0) dd /= k;
                            dd = std::clamp(dd, -A, A);
                            v = std::clamp((k + 1) * A + Ve - dd, g_moveRate - A, g_moveRate + A);
                        }
                    }
                }
            }
            if (g_cornerSeverityLocal < 0.3 && i < 3 && R < 0.03) v += A;
            // One braking step per segment, down to Ve0 at the lowest, so the axes keep moving
            // until the last pulse is sent.
            v = std::min(std::max(v - A, Ve0), V + A);
        }
        g_moveRate = v;
    }

    showPositions();
    // Left for the moves that follow: the severity and rate this one ended with, and the run
    // direction back to forward. The early returns above skip this.
    g_lastMoveSeverity = g_cornerSeverity;
    g_currentSpeed = g_moveRate;
    g_continuePrev = 0;
    g_runDirection = 1;
    if (g_stepCounter.load() > 10000) g_stepCounter = 0;
    if (g_pathControl == 0) g_moveFlags[0] = 0;
    return 0;
}
