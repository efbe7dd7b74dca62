// The six-axis move: each axis runs its own ramp at its own feed; the axes are not synchronised.
#include "motion/six_axis_move.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/paused_pace.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/card_hold.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "motion/retrace_start.h"
#include "motion/run_input_poll.h"
#include "motion/tokenizer.h"
#include "panel/operate_panel.h"
#include "platform/ui/keys.h"
#include "program/store.h"
#include "runner/runner.h"

namespace {

constexpr int kAxes = 6;  // X, Y, Z, C, A, B
constexpr double kTicks = 50000000.0;
constexpr int kMaxCount = 65535;
constexpr int kConsumed = -5000;
constexpr double kMinRate = 100.0;  // pulses/s: one pulse per 10 ms step
constexpr uint32_t kPenBlue = 0x00FF0000;
constexpr uint32_t kPenGreen = 0x0000FF00;

int Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

bool EscPressed() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x800F) != 0; }

void SendIdle() { SendSegment(MakeStillSegment(1000)); }

struct SixMove {
    ui::Dc* dc;
    int type, card;
    double d[kAxes];
    int dir[kAxes];           // direction the axis runs now, 0 for a still axis
    float eq[kAxes];          // um (1/1000 degree) per pulse
    double mm[kAxes];         // mm (degrees) per pulse
    double V[kAxes], Vs[kAxes], a[kAxes];
    double rate[kAxes];       // pulses/s the axis runs at: the move's own, whatever the blending sends
    double brake[kAxes];      // mm
    double carry[kAxes];
    int total[kAxes], remaining[kAxes];
    int i = 0;
    // The path the move runs forward from its start, for a retrace to follow back: the counts of
    // X, Y, Z and C run after each step, and the one of them that runs longest (-1: none kept).
    std::vector<std::array<int, 4>> path;
    int lead = -1;
};

// Steps the path of a move may keep; a longer move runs back by each axis's own time left.
constexpr size_t kMaxPathSteps = 100000;

// The counts a step of `rate` pulses/s sends, with `carry` (what earlier steps left over) and
// `left` to go: the rule every step of the move follows.
int StepCount(double rate, double& carry, int left) {
    const double amount = rate * 0.01;
    const int whole = Trunc(amount);
    // A count that does not fit a segment leaves the rest for the next steps.
    int p = std::min(whole, kMaxCount);
    carry += amount - whole;
    if (carry > 0.5 && p < kMaxCount) {
        ++p;
        carry -= 1.0;
    }
    p = std::clamp(p, 0, left);
    if (left - p < 2) p = std::min(left, kMaxCount);
    return p;
}

// The axis's rate for its next step: up its ramp to its feed, down into its end once within the
// braking distance.
void NextRate(SixMove& m, int k, double& rate, double& brake, int left) {
    double r = rate;
    if (left * m.mm[k] > brake) {
        if (r < m.V[k]) r += m.a[k];
        const int kk = Trunc((r - m.Vs[k]) / m.a[k]);
        brake = std::max(brake, ((kk + 1) * m.Vs[k] + (kk + 1) * kk * m.a[k] / 2) * m.eq[k] * 0.00001);
        r = std::min(r, m.V[k]);
    } else {
        r = std::max(r - m.a[k], m.Vs[k]);
    }
    rate = r;
}

// The path the move runs forward from its start, by the rules of its own steps.
void TracePath(SixMove& m) {
    double rate[4], carry[4] = {}, brake[4];
    int left[4], done[4] = {};
    for (int k = 0; k < 4; ++k) {
        rate[k] = m.Vs[k];
        brake[k] = 0.1;
        left[k] = m.total[k];
    }
    std::array<int, 4> at{};
    m.path.assign(1, at);
    for (int step = 1;; ++step) {
        bool any = false;
        for (int k = 0; k < 4; ++k) any = any || left[k] > 0;
        if (!any) break;
        if (m.path.size() >= kMaxPathSteps) {
            m.path.clear();
            return;
        }
        for (int k = 0; k < 4; ++k) {
            const int p = StepCount(left[k] > 0 ? std::max(rate[k], kMinRate) : rate[k], carry[k], left[k]);
            left[k] -= p;
            at[k] += p;
            if (p > 0) done[k] = step;
        }
        m.path.push_back(at);
        for (int k = 0; k < 4; ++k) NextRate(m, k, rate[k], brake[k], left[k]);
    }
    m.lead = -1;
    for (int k = 0; k < 4; ++k)
        if (m.total[k] > 0 && (m.lead < 0 || done[k] > done[m.lead] ||
                               (done[k] == done[m.lead] && m.total[k] > m.total[m.lead])))
            m.lead = k;
}

// Where the move had axis k (its count from the start) when its lead had run `s`.
int AlongPath(const SixMove& m, int k, int s) {
    const int L = m.lead;
    const auto it = std::lower_bound(m.path.begin(), m.path.end(), s,
                                     [L](const std::array<int, 4>& a, int v) { return a[L] < v; });
    if (it == m.path.begin()) return (*it)[k];
    if (it == m.path.end()) return m.path.back()[k];
    const auto& b = *it;
    const auto& a = *(it - 1);
    const double f = b[L] > a[L] ? static_cast<double>(s - a[L]) / (b[L] - a[L]) : 1.0;
    return static_cast<int>(std::lround(a[k] + f * (b[k] - a[k])));
}

void SetDir(const SixMove& m, int k, int dir) {
    void (*const setDir[kAxes])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirC, SetDirA, SetDirB};
    if (dir != 0) setDir[k](dir, m.card);
}

// The card hold of a pause: the queue's last segments dropped and replayed as a ramp. With a
// `replay`, going forward, the queue may reach back past the move's start: then nothing is given
// back and `replay` holds every segment the card never ran, to go again as it was.
void Hold(SixMove& m, bool giveBack, UnsentSegments* replay = nullptr) {
    const int own = m.i - 2;  // this move's steps on the card, past the delay line
    const bool forward = replay && g_continuePrev.load() != 1 && g_runDirection.load() != -1;
    const int n = TakeBackQueued(forward ? kHistoryNewest : own);
    if (n <= 0) return;
    if (forward && n > std::max(own, 0)) {
        *replay = g_unsentSegments;
        return;
    }
    if (giveBack)
        for (int k = 0; k < 4; ++k) m.remaining[k] += std::abs(g_unsentPulses[k]);
}

int Abort() {
    SwitchOffProcessOutputs();
    g_runAbortLatch = 1;
    g_moveFinished = 1;
    return 1;
}

// Pause, hold loop, continue or back-run. -1 to go on, else the move's result.
int PauseSix(SixMove& m) {
    g_manualOpsAllowed = 1;
    UnsentSegments replay;
    Hold(m, true, &replay);
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) g_pausedOutputWord = OutputWordAtPause();
    M08LaserOff();
    ShowAllCoordinates();
    for (auto& c : g_stepCount) c = 0;
    for (int k = 0; k < 10; ++k) {
        SendIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    g_moveFinished = 1;

    enum { kStay, kContinue, kBack } next = kStay;
    bool linkLossSeen = false;
    for (int pass = 0; next == kStay;) {
        PacePausedPass();
        if (g_stopInputCount.load() > 9) return 1;
        // A lost card holds the move here until it answers: nothing may move before.
        const bool cardLost = LinkLostHoldsPause(linkLossSeen);
        if (!cardLost && g_startInputCount.load() > 2) {
            g_pauseInputCount = kConsumed;
            next = kContinue;
            break;
        }
        if (g_machineType.load() != kMachineJet && !cardLost) {
            const int r = PollRunInputs(m.dc, m.d[0], m.d[1], m.d[2], m.d[3], m.card);
            if (r == 2) next = kBack;
            if (r == 3) {
                g_pauseInputCount = kConsumed;
                next = kContinue;
            }
            if (next != kStay) break;
        }
        SendIdle();
        ScanCardInputs();
        const int key = PollJogKeys(m.dc);
        if (key == 10) g_operatePanel.OnBefore();
        if (key == 11) g_operatePanel.OnContinue();
        if (!cardLost && (ui::GetAsyncKeyState(ui::VK_HOME) & 0x800F) != 0) {
            // Back to the program zero: the run ends here; the panel then runs the return.
            g_returnAfterRun = 1;
            return Abort();
        }
        if (g_stopEvent.Wait(0)) {
            g_stopEvent.Reset();
            return Abort();
        }
        if (++pass > 9) {
            if (cardLost) {
                // continue and back wait for the card
            } else if (g_backEvent.Wait(0)) next = kBack;
            else if (g_continueEvent.Wait(0)) next = kContinue;
            else if (g_jogActive.load() == 0) SendIdle();
            pass = 1;
        }
        if (next == kStay && g_waitAbortRequest.load() == 1) {
            g_waitAbortRequest = 0;
            return 1;
        }
    }
    // What the card never ran after a lost link runs again with the rest, or straight first
    // when it went another way than this move does now (the end of the move before).
    int unsent[kCardAxes];
    bool sendStraight = false;
    if (TakeLinkLossSteps(linkLossSeen, unsent)) {
        for (int k = 0; k < kAxes; ++k) sendStraight = sendStraight || (unsent[k] != 0 && Sign(unsent[k]) != m.dir[k]);
        if (!sendStraight)
            for (int k = 0; k < kAxes; ++k) m.remaining[k] += std::abs(unsent[k]);
    }
    const bool retracing = g_runDirection.load() == -1;
    if (next == kContinue) {
        // Dark to where the laser went off, whatever the operator jogged meanwhile.
        ReturnToPausePoint(m.dc, m.card);
        ResendFirstWhereDark(replay, m.dc);
        g_moveFlags[5] = 1;
        g_runStartLine = g_currentLine.load();
        g_moveFinished = 0;
        g_manualOpsAllowed = 0;
        g_markerSkip = 0;
        SendIdle();
        g_plotColor = kPenBlue;
        for (int k = 0; k < 4; ++k) {
            m.dir[k] = Sign(m.d[k]) * (retracing ? -1 : 1);
            SetDir(m, k, m.dir[k]);
        }
        if (g_continuePrev.load() == 1)
            for (int k = 0; k < 4; ++k) m.remaining[k] = std::max(m.total[k] - m.remaining[k], 0);
        if (retracing) g_primitiveDone = 0;
        g_moveInterruptState = 3;
        g_continuePrev = 0;
        SendIdle();
        g_startInputCount = kConsumed;
    } else {
        g_moveFinished = 0;
        const int type = g_machineType.load();
        if (type == kMachinePlasma || type == kMachineOxy) HoldCard();
        g_laserOn = 0;
        g_plotColor = kPenGreen;
        // Back from every jog of the pause first, however short.
        ReturnFromPauseJogs(m.dc, m.card);
        g_markerSkip = 1;
        // Nothing the card never ran goes forward: the way back starts where its head stands,
        // short of this move's start when the take-back reached into the moves before.
        SetRetraceShortfall(replay);
        replay.n = 0;
        // Only X, Y, Z and C run back; A and B keep their counts and directions.
        if (g_continuePrev.load() != 1) {
            int ran[kCardAxes] = {};
            for (int k = 0; k < 4; ++k) ran[k] = Sign(m.d[k]) * (m.total[k] - m.remaining[k]);
            TakeRetraceShortfall(ran, 4);
            for (int k = 0; k < 4; ++k) m.remaining[k] = std::abs(ran[k]);
        }
        if (!retracing) SendIdle();
        for (int k = 0; k < 4; ++k) {
            m.dir[k] = -Sign(m.d[k]) * (retracing ? -1 : 1);
            SetDir(m, k, m.dir[k]);
        }
        g_moveInterruptState = 7;
        g_continuePrev = 1;
        g_moveFlags[5] = 1;
        SendIdle();
    }
    // Back to motion; every axis goes on at the rate it had.
    g_startInput2Count = kConsumed;
    g_moveFinished = 0;
    g_motionBusy = 1;
    const int mode = g_runMode.load();
    if (g_operatingMode.load() == kOperatingRun && g_machineType.load() == kMachineLaser && next == kContinue &&
        !linear::RowHolds(g_currentLine.load(), "G00") && mode >= 2 && mode <= 6) {
        g_powerStage = 1;
        ResumePausedOutputs(g_pausedOutputWord.load());
        NoOpOutputOn();
        g_cutTravelLength = 0.4f * g_startStageLength[std::clamp(g_laserStation.load(), 0, 1)]
                                                       [std::clamp(g_laserLayer.load(), 0, 5)];
    }
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
    if (next == kContinue) {
        RecutPauseRamp(m.dc);
        ResendUnsent(replay, m.dc);
    }
    if (sendStraight) SendStepsStraight(unsent);
    return -1;
}

double RateOf(double feed, float eq) {
    if (!(eq > 0.0f)) return 0.0;
    return g_speedUnitMmPerSec.load() == 1 ? feed * 1000.0 / eq : feed * 50.0 / (3.0 * eq);
}

}  // namespace

int ExecLinearMoveSixAxis(ui::Dc* dc, double dX, double FX, double dY, double FY, double dZ, double FZ, double dC,
                          double FC, double dA, double FA, double dB, double FB, int type, int card) {
    SixMove m{};
    m.dc = dc;
    m.type = type;
    m.card = card;
    const double d[kAxes] = {dX, dY, dZ, dC, dA, dB};
    const double F[kAxes] = {FX, FY, FZ, FC, FA, FB};
    const float eqs[kAxes] = {g_stepEqX.load(), g_stepEqY.load(), g_stepEqZ.load(),
                              g_stepEqC.load(), g_stepEqA.load(), g_stepEqB.load()};
    const double mms[kAxes] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load(),
                               g_mmPerPulseC.load(), g_mmPerPulseA.load(), g_mmPerPulseB.load()};
    for (int k = 0; k < kAxes; ++k) {
        m.d[k] = d[k];
        m.eq[k] = eqs[k];
        m.mm[k] = mms[k];
    }
    const int row = g_currentLine.load();

    g_manualOpsAllowed = 0;
    g_markerSkip = 0;
    if (g_accelStepX.load() < 1) g_accelStepX = 1;
    // The Z and C ramp steps of a six-axis move are at most 20 (a lasting change).
    if (g_accelStepZ.load() > 20) g_accelStepZ = 20;
    if (g_accelStepC.load() > 20) g_accelStepC = 20;
    const int aC = g_accelStepC.load();
    const double rotaryRamp = (aC > 0.1 && aC < 50) ? 2.0 * aC : 2.0 * g_accelStepX.load();
    const double ramps[kAxes] = {2.0 * g_accelStepX.load(), 2.0 * g_accelStepY.load(), 2.0 * g_accelStepZ.load(),
                                 rotaryRamp, rotaryRamp, rotaryRamp};
    const bool mmPerMin = g_speedUnitMmPerSec.load() != 1;
    for (int k = 0; k < kAxes; ++k) {
        m.a[k] = ramps[k];
        m.V[k] = RateOf(F[k], m.eq[k]);
        m.brake[k] = 0.1;
        m.total[k] = m.eq[k] > 0.000001f ? Trunc(std::fabs(d[k]) / m.mm[k] + 0.5) : 0;
        m.remaining[k] = m.total[k];
    }
    if (g_runDirection.load() == -1) {
        // Retraced: X, Y, Z and C run back only what the card ran of them.
        int extent[kCardAxes] = {};
        for (int k = 0; k < 4; ++k) extent[k] = -Sign(d[k]) * m.total[k];
        TakeRetraceShortfall(extent, 4);
        for (int k = 0; k < 4; ++k) m.remaining[k] = std::abs(extent[k]);
    } else {
        ClearRetraceShortfall();
    }
    // An axis with travel but no feed would never end the move.
    for (int k = 0; k < kAxes; ++k) {
        if (m.total[k] > 0 && !(F[k] > 0.0 && std::isfinite(F[k]))) {
            char text[160];
            std::snprintf(text, sizeof text,
                          linear::Text("轴速度为0, 不能运行: %s", "An axis has no feed, the line cannot run: %s"),
                          row >= 0 && row < kMaxProgramLines ? g_programLines[row].text : "");
            linear::g_moveMessageBox(text);
            return 1;
        }
    }
    for (int k = 0; k < 2; ++k) m.Vs[k] = Trunc(RateOf(g_startSpeed.load(), m.eq[k]));
    if (mmPerMin) {
        g_startRateZ = Trunc(0.25 * m.V[2]);
        g_startRateC = Trunc(0.25 * m.V[3]);
    }
    m.Vs[2] = g_startRateZ.load();
    m.Vs[3] = g_startRateC.load();
    m.Vs[4] = Trunc(0.25 * m.V[4]);
    m.Vs[5] = Trunc(0.25 * m.V[5]);
    // A rate below one pulse per step would leave the axis without pulses and the move without
    // end: every moving axis runs at one pulse per step at least.
    for (int k = 0; k < kAxes; ++k) {
        if (m.total[k] == 0) continue;
        m.Vs[k] = std::max(m.Vs[k], kMinRate);
        m.V[k] = std::max(m.V[k], kMinRate);
    }

    g_tracePixelX = Trunc((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) * g_viewScale.load());
    g_tracePixelY = Trunc((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());
    g_markerAnchorX = g_tracePixelX.load() + 30;
    g_markerAnchorY = g_tracePixelY.load();
    for (auto* c : {&g_limitXMinusCount, &g_limitXPlusCount, &g_limitYMinusCount, &g_limitYPlusCount,
                    &g_limitZMinusCount, &g_limitZPlusCount})
        *c = 0;
    g_primitiveDone = 1;
    std::atomic<int>* refDir[kAxes] = {&g_refDirX, &g_refDirY, &g_refDirZ, &g_refDirC, &g_refDirA, &g_refDirB};
    std::atomic<int>* lastDir[kAxes] = {&g_lastDirX, &g_lastDirY, &g_lastDirZ, &g_lastDirC, &g_lastDirA, &g_lastDirB};
    auto refreshRefDirs = [&] {
        for (int k = 0; k < kAxes; ++k) *refDir[k] = lastDir[k]->load();
    };
    refreshRefDirs();
    g_cornerSeverity = 1.0;
    std::atomic<int>* axisDir[kAxes] = {&g_axisDirX, &g_axisDirY, &g_axisDirZ, &g_axisDirC, &g_axisDirA, &g_axisDirB};
    for (int k = 0; k < kAxes; ++k) {
        m.dir[k] = Sign(d[k]);
        if (m.dir[k] != 0) SetDir(m, k, m.dir[k]);
        else *axisDir[k] = 0;
        m.carry[k] = 0.0;
    }
    if (g_moveOneShot.load() == 1) {
        g_moveOneShot = 0;
        g_refDirX = g_lastDirX.load();
        g_refDirY = g_lastDirY.load();
    }
    for (int k = 0; k < 4; ++k) g_moveTotalPulses[k] = m.total[k];
    g_moveTotalPulsesA = m.total[4];
    g_moveTotalPulsesB = m.total[5];
    for (int k = 0; k < kAxes; ++k) m.rate[k] = m.Vs[k];

    auto anyLeft = [&] {
        for (int k = 0; k < kAxes; ++k)
            if (m.remaining[k] > 0) return true;
        return false;
    };
    void (*const plus[kAxes])(ui::Dc*, int) = {nullptr, nullptr, StepZPlus, StepCPlus, StepAPlus, StepBPlus};
    void (*const minus[kAxes])(ui::Dc*, int) = {nullptr, nullptr, StepZMinus, StepCMinus, StepAMinus, StepBMinus};

    for (m.i = 0; anyLeft(); ++m.i) {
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
            StopOnEsc();
            return Abort();
        }
        double rate[kAxes];
        for (int k = 0; k < kAxes; ++k)
            rate[k] = m.remaining[k] > 0 ? std::max(m.rate[k], kMinRate) : m.rate[k];
        if (CheckAxisLimits(dc, m.dir[0], m.dir[1], m.dir[2], m.dir[3], 0, 0) == 1) {
            g_moveFinished = 1;
            return 1;
        }
        if (g_limitCountCPlus.load() > 0 && dC > 0) {
            StopCardAtOnce();
            SwitchOffProcessOutputs();
            ShowBigText(dc, linear::Text("C轴正极限", "C+ limit"));
            return 1;
        }
        if (g_limitCountCMinus.load() > 0 && dC < 0) {
            StopCardAtOnce();
            SwitchOffProcessOutputs();
            ShowBigText(dc, linear::Text("C轴负极限", "C- limit"));
            return 1;
        }
        if (g_homingActive.load() != 1 && counter % 3 == 0) {
            if (g_stopInputCount.load() > 9) {
                Hold(m, false);
                return 1;
            }
            if (g_emergencyCount.load() > 1) {
                StopCard();
                SwitchOffProcessOutputs();
                linear::g_moveMessageBox(linear::Text("急停", "Emergency"));
                return 1;
            }
            PauseOnInput(-50000, false);
        }
        // The pause key every step: a step sent after it runs lit when the card's queue is shallow.
        {
            if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
            if (g_stopEvent.Wait(0)) {
                Hold(m, false);
                M08LaserOff();
                if (g_delayM10.load() < 2) M10GasOff();
                SendIdle();
                ShowAllCoordinates();
                SwitchOffProcessOutputs();
                g_runAbortLatch = 1;
                return 1;
            }
            if (g_pauseEvent.Wait(0)) {
                const int r = PauseSix(m);
                if (r >= 0) return r;
                continue;
            }
        }

        // Run back along the path the move took: its lead (the axis that ran longest) at its own
        // feed, X, Y, Z and C where the move had them when the lead stood there, so an axis that ran
        // its part early waits until the retrace reaches where it ran. None goes faster than its
        // own feed: the lead waits for them. Without a path kept, each axis waits until its own time
        // left at its feed is the longest's.
        const bool back = g_moveInterruptState.load() == 7;
        if (back && m.path.empty() && m.lead != -2) {
            TracePath(m);
            if (m.path.empty()) m.lead = -2;  // too long to keep: not tried again
        }
        bool held[kAxes] = {}, follows[kAxes] = {};
        const int lead = back && !m.path.empty() && m.lead >= 0 && m.remaining[m.lead] > 0 ? m.lead : -1;
        for (int k = 0; k < 4 && lead >= 0; ++k) follows[k] = k != lead && m.total[k] > 0;
        if (back) {
            double left[kAxes], most = 0;
            for (int k = 0; k < kAxes; ++k) {
                left[k] = m.remaining[k] > 0 && m.V[k] > 0 ? m.remaining[k] / m.V[k] : 0;
                most = std::max(most, left[k]);
            }
            for (int k = lead >= 0 ? 4 : 0; k < kAxes; ++k) held[k] = m.remaining[k] > 0 && left[k] < most - 0.01;
        }
        int p[kAxes], period[kAxes];
        for (int k = 0; k < kAxes; ++k) {
            if (held[k] || follows[k]) {
                p[k] = 0;
                period[k] = k == 5 ? 2 : 65530;
                continue;
            }
            p[k] = StepCount(rate[k], m.carry[k], m.remaining[k]);
            period[k] = rate[k] > 100 ? Trunc(kTicks / rate[k] + 0.5) : (k == 5 ? 2 : 65530);
        }
        if (lead >= 0) {
            auto need = [&](int k, int leadStep) {
                return std::max(m.remaining[k] - AlongPath(m, k, m.remaining[lead] - leadStep), 0);
            };
            auto fits = [&](int leadStep) {
                for (int k = 0; k < 4; ++k)
                    if (follows[k] && need(k, leadStep) > Trunc(m.V[k] * 0.01) + 1) return false;
                return true;
            };
            if (!fits(p[lead])) {
                int lo = 0, hi = p[lead];  // lo fits (or nothing does), hi does not
                while (hi - lo > 1) {
                    const int mid = (lo + hi) / 2;
                    (fits(mid) ? lo : hi) = mid;
                }
                p[lead] = lo;
                const double r = lo * 100.0;
                period[lead] = r > 100 ? Trunc(kTicks / r + 0.5) : 65530;
            }
            for (int k = 0; k < 4; ++k) {
                if (!follows[k]) continue;
                p[k] = std::min({need(k, p[lead]), Trunc(m.V[k] * 0.01) + 1, kMaxCount});
                const double r = p[k] * 100.0;
                period[k] = r > 100 ? Trunc(kTicks / r + 0.5) : 65530;
                // Its rate where a continue from a pause on the way takes it up.
                m.rate[k] = std::clamp(r, m.Vs[k], m.V[k]);
            }
        }
        for (int k = 0; k < kAxes; ++k) m.remaining[k] -= p[k];
        refreshRefDirs();
        bool any = false;
        for (int k = 0; k < kAxes; ++k) any = any || p[k] > 0;
        if (any) {
            if (p[0] > 0 && m.dir[0] != 0) (m.dir[0] > 0 ? StepXPlus : StepXMinus)(dc, p[0], type);
            if (p[1] > 0 && m.dir[1] != 0) (m.dir[1] > 0 ? StepYPlus : StepYMinus)(dc, p[1], type);
            for (int k = 2; k < kAxes; ++k)
                if (p[k] > 0 && m.dir[k] != 0) (m.dir[k] > 0 ? plus[k] : minus[k])(dc, p[k]);
            CardSegment s{};
            for (int k = 0; k < kAxes; ++k) {
                s.axis[k] = {period[k], p[k], 0};
                g_segmentHistoryRates[k] = rate[k];  // the blending's view of this segment
            }
            s.idle[0] = s.idle[1] = {2, 0, 0};
            s.word = g_outputWord.load() & 0xFFFF;
            SendSegment(s);
        } else {
            // Still exchanging with the card, so its inputs stay fresh; the ramp waits.
            SendIdle();
        }
        if (counter % 6 == 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%d ", Trunc(m.eq[0] * rate[0] * 0.06));
            SetCoordinateBarText(1281, text);
            MoveHeadMarkerToPlotPos(dc);
        }
        PlotTraceLine(dc, g_tracePixelX.load() - g_simPixelX.load(), g_simPixelY.load() - g_tracePixelY.load());
        g_simPixelX = g_tracePixelX.load();
        g_simPixelY = g_tracePixelY.load();

        for (int k = 0; k < kAxes && any; ++k) {
            if (held[k] || follows[k]) continue;
            // The move's own rate, not what the blending made of the segment: read back step
            // after step, its reshaping of a lit ramp would hold the axis near its start rate.
            NextRate(m, k, m.rate[k], m.brake[k], m.remaining[k]);
        }
    }

    ShowAllCoordinates();
    g_lastMoveSeverity = g_cornerSeverity;
    g_currentSpeed = g_moveRate;
    if (g_operatingMode.load() == kOperatingRun && g_moveInterruptState.load() == 7) {
        // Run back: the walk back goes on into the line before, as from a line.
        linear::WalkBackOn(row - 1);
    } else {
        g_continuePrev = 0;
        g_runDirection = 1;
    }
    if (g_stepCounter.load() > 10000) g_stepCounter = 0;
    if (g_pathControl == 0) g_moveFlags[0] = 0;
    if (g_headMarkerDrawer) {
        g_headMarkerDrawer(dc, 8, g_toolMarkX.load(), g_toolMarkY.load());
        g_headMarkerDrawer(dc, 7, g_tracePixelX.load() + 30, g_tracePixelY.load());
    }
    if (g_moveSign.load() * g_runDirection.load() == 1)
        for (int k = 0; k < 4; ++k) g_programPos[k] += d[k];
    return 0;
}
