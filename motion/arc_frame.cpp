// The arc executors' common frame: shared state, carries, per-step checks, the hold and the ends.
#include "motion/arc_frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/mainframe.h"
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
#include "motion/tangential.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/store.h"
#include "resources/ids.h"
#include "runner/runner.h"
#include "runner/words.h"

std::atomic<int> g_moveEntryDirection{1};
std::atomic<int> g_moveEndDirection{1};
double g_stepRate = 0;
double g_stepRateLimit = 0;
int g_moveTotalPulsesX = 0;
int g_moveTotalPulsesY = 0;
int g_arcPulsesSentX = 0;
int g_arcPulsesSentY = 0;
float g_arcAngle = 0;
float g_arcSweepLeft = 0;
float g_arcStepAngle = 0;
float g_takenBackAngle = 0;
double g_stepResidueX = 0;
double g_stepResidueY = 0;
uint16_t g_stepPulsesFirst = 0;
uint16_t g_stepPulsesSecond = 0;
std::atomic<int> g_prevDirX{1}, g_prevDirY{1}, g_prevDirZ{1};
double g_arcPulseAngle = 0;
double g_arcPulseAngle10 = 0;
double g_arcStartStepAngle = 0;
uint16_t g_lastStepPeriods[2] = {1000, 1000};
int g_stepTicksX = 0, g_stepTicksY = 0;
int g_moveStartReversal = 0;
int g_holdKey = 0;
std::atomic<int> g_overrideIncRequest{0};
std::atomic<int> g_overrideDecRequest{0};

double g_arcStartAbs[2] = {0, 0};
double g_arcSplitPoint1[2] = {0, 0};
double g_arcSplitPoint2[2] = {0, 0};
std::atomic<uint8_t> g_arcSplitPiece{0};
std::atomic<uint8_t> g_arcSecondAxisC{0};

namespace arc {

namespace {

constexpr int kFeedField = 1281;  // feed text of the position bar

void DefaultMessageBox(const char* text) { ui::MessageBox(text); }

}  // namespace

void (*g_arcMessageBox)(const char* text) = DefaultMessageBox;

const char* Text(const char* chinese, const char* english) { return g_chineseUi.load() == 1 ? chinese : english; }

int Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

double RateOf(double feed, double eq) {
    if (!(eq > 0.0)) return 0.0;
    return g_speedUnitMmPerSec.load() == 1 ? feed * 1000.0 / eq : feed * 50.0 / (3.0 * eq);
}

double WithOverride(double rate) {
    const double ov = g_feedOverride.load();
    return (ov > 0.0 && ov < 2.1) ? ov * rate : rate;
}

bool OverrideHolds() {
    const double ov = g_feedOverride.load();
    return ov >= 0.0 && ov < 0.005;
}

int TotalPulses(double mm, double mmPerPulse, double* residue) {
    if (!(mmPerPulse > 0.0)) return 0;
    const double exact = mm / mmPerPulse;
    int total = Trunc(exact > 0 ? exact + 0.5 : exact - 0.5);
    if (!residue || mm == 0.0) return total;
    // The carry is the true position less the sent one, whichever way the move runs: a move
    // rounded up in its own direction gives the pulse back later, as the linear moves do.
    *residue += exact - total;
    if (*residue >= 0.5) {
        total += 1;
        *residue -= 1.0;
    } else if (*residue <= -0.5) {
        total -= 1;
        *residue += 1.0;
    }
    return total;
}

int StepPulses(double& exact, double& residue) {
    int n = Trunc(exact);
    residue += exact - n;
    if (residue > 0.51) {
        n += 1;
        exact += 1;
        residue -= 1.0;
    } else if (residue < -0.51) {
        n -= 1;
        exact -= 1;
        residue += 1.0;
    }
    return n;
}

void PitchCorrectStep(double& u, double& v, double mmX, double mmY) {
    if (g_pitchCompOn.load() != 1) return;
    LookupPitchCompensation(static_cast<float>(u), static_cast<float>(v));
    u += (g_pitchCorrX.load() - g_pitchCorrAppliedX.load()) / mmX;
    g_pitchCorrAppliedX = g_pitchCorrX.load();
    v += (g_pitchCorrY.load() - g_pitchCorrAppliedY.load()) / mmY;
    g_pitchCorrAppliedY = g_pitchCorrY.load();
}

void PitchTrackStep(int p, int q, double mmX, double mmY) {
    g_pitchCompPosX = static_cast<float>(g_pitchCompPosX.load() + p * mmX);
    g_pitchCompPosY = static_cast<float>(g_pitchCompPosY.load() + q * mmY);
}

bool KeyDown(int vk) { return (ui::GetAsyncKeyState(vk) & 0x8000) != 0; }
bool EscPressed() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x000F) != 0; }

void EmergencyStop() {
    StopCardAtOnce();
    SwitchOffProcessOutputs();
    g_arcMessageBox(Text("急停", "Emergy"));
}

void SendIdle() { SendSegment(MakeStillSegment(1000)); }

void ClearLimitMasks() {
    g_limitMaskX = 0;
    g_limitMaskY = 0;
}

void Entry(int type, int card) {
    // A forward move: no retrace under way (a retraced arc takes its share in its run).
    if (g_runDirection.load() != -1) ClearRetraceShortfall();
    g_stageDone = 0;
    g_manualOpsAllowed = 0;
    const bool back = g_runDirection.load() == -1 || g_moveInterruptState.load() == 7 || g_continuePrev.load() == 1;
    g_moveEntryDirection = back ? -1 : 1;
    SetDirB(1, card);
    M77On();
    if (g_delayM07.load() < 0 && type == 3 && g_runDirection.load() == 1) {
        g_outputWord.fetch_or(0x0004);
        g_laserOn = 1;
    }
    if (g_runMode.load() == kRunDry) g_laserOn = 0;
    g_moveRampState = 0;
    g_m08LeadDistance = g_laserOffLeadMs.load() * 0.02;
    g_m92LeadDistance = g_shutterCloseDelayAbs.load() * 0.01;
    g_moveFlags[5] = 0;
    g_markerSkip = 0;
    const int row = g_currentLine.load();
    if (g_moveInterruptState.load() > 0) g_breakPointA = row;
    const char* prev = row > 0 && row <= kMaxProgramLines ? g_programLines[row - 1].text : "";
    if (g_moveFlags[0].load() == 0) {
        const bool m07 = TextHolds(prev, "M07") && g_delayM07.load() > 1 && !TextHolds(prev, "P") &&
                         !TextHolds(prev, "F");
        if (m07 || TextHolds(prev, "M91")) g_currentSpeed = g_startRateXY[0];
    }
    g_tracePixelX = Trunc((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) * g_viewScale.load());
    g_tracePixelY = Trunc((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());
    g_markerAnchorX = g_tracePixelX.load() + 30;
    g_markerAnchorY = g_tracePixelY.load();
    for (auto* c : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount,
                    &g_limitZPlusCount, &g_limitZMinusCount})
        *c = 0;
    g_arcPulsesSentX = 0;
    g_arcPulsesSentY = 0;
    g_primitiveDone = 1;
}

void DrawTrace(ui::Dc* dc) {
    PlotTraceLine(dc, g_tracePixelX.load() - g_simPixelX.load(), g_simPixelY.load() - g_tracePixelY.load());
    g_simPixelX = g_tracePixelX.load();
    g_simPixelY = g_tracePixelY.load();
}

void FeedAndMarker(ui::Dc* dc, double rate, bool showFeed, bool force) {
    if (showFeed) {
        char text[32];
        std::snprintf(text, sizeof text, "%d ", Trunc(g_moveStepEq.load() * rate * 0.06));
        SetCoordinateBarText(kFeedField, text);
    }
    const int x = g_tracePixelX.load() + 30, y = g_tracePixelY.load();
    if (!force && std::abs(x - g_markerAnchorX.load()) + std::abs(y - g_markerAnchorY.load()) <= 8) return;
    if (g_headMarkerDrawer) {
        g_headMarkerDrawer(dc, 8, g_toolMarkX.load(), g_toolMarkY.load());
        g_headMarkerDrawer(dc, 7, x, y);
    }
    g_markerAnchorX = x;
    g_markerAnchorY = y;
    g_toolMarkX = x;
    g_toolMarkY = y;
}

void OverrideRequests() {
    if (g_mainWindowIconic.load() != 0) return;
    bool changed = false;
    if (g_overrideIncRequest.load() == 1) {
        if (g_feedOverride.load() < 1.97) g_feedOverride = g_feedOverride.load() + 0.02;
        g_overrideIncRequest = 0;
        changed = true;
    }
    if (g_overrideDecRequest.load() == 1) {
        if (g_feedOverride.load() > 0.03) g_feedOverride = g_feedOverride.load() - 0.02;
        g_overrideDecRequest = 0;
        changed = true;
    }
    if (!changed) return;
    const int percent = Trunc(g_feedOverride.load() * 100.0);
    g_overridePercent = percent;
    char text[16];
    std::snprintf(text, sizeof text, "%d", percent);
    SetPanelText(res::kPanelOverrideEdit, text);
}

namespace {

int AbortResult() {
    ClearLimitMasks();
    return 1;
}

}  // namespace

static Check PerStepChecksOnce(Move& m, double lastTravelX, double lastTravelY, bool checkLimits) {
    g_stepCounter = g_stepCounter.load() + 1;
    const int step = g_stepCounter.load();
    const int type = g_machineType.load();
    WatchPlasmaArc();
    if (EscPressed()) {
        StopOnEsc();
        SwitchOffProcessOutputs();
        g_runAbortLatch = 1;
        g_moveFinished = 1;
        AbortResult();
        return Check::kAbort;
    }
    if (checkLimits && CheckAxisLimits(m.dc, lastTravelX, lastTravelY, 0, 0, 0, 0) == 1) {
        AbortResult();
        return Check::kAbort;
    }
    if (type > 0 && g_limitZPlusCount.load() > 4) {
        StopCard();
        SwitchOffProcessOutputs();
        AbortResult();
        return Check::kAbort;
    }
    OverrideRequests();
    if (step % 4 == 0) {
        linear::DropOneInputMessage();
        if (g_emergencyCount.load() > 1) {
            EmergencyStop();
            AbortResult();
            return Check::kAbort;
        }
        if (g_stopInputCount.load() > 8) {
            TakeBackQueued(m.stepsDone, kCardStopMargin, 1, RunOut::kAlways);
            AbortResult();
            return Check::kAbort;
        }
    }
    PauseOnInput(kConsumed, true);
    // Every step: while the card's queue is full the sender asks it between segments, and each
    // segment sent after the stop would cut.
    if (g_stopEvent.Wait(0)) return Check::kStopRamp;
    // The pause key every step: a step sent after the key runs lit when the card's queue is shallow.
    {
        if (PollJogKeys(m.dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
        if (g_pauseEvent.Wait(0)) {
            if (Hold(m) >= 0) return Check::kAbort;
        }
    }
    RestartAfterHold(m);
    return Check::kGoOn;
}

Check PerStepChecks(Move& m, double lastTravelX, double lastTravelY, bool checkLimits) {
    for (;;) {
        const Check c = PerStepChecksOnce(m, lastTravelX, lastTravelY, checkLimits);
        if (c != Check::kGoOn || !OverrideHolds()) return c;
        SendIdle();
    }
}

void RestartAfterHold(Move& m) { RestartAfterHold(m.rampStep); }

void NoReversalAfterHold() {
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    g_prevDirZ = g_lastDirZ.load();
}

bool RestartAfterHold(double rampStep) {
    if (g_moveFlags[5].load() != 1) return false;
    g_machineReady = 0;
    g_motionBusy = 1;
    g_moveFlags[5] = 0;
    g_stepRate = g_startRateXY[0] + rampStep;
    return true;
}

bool HoldForStop(const std::function<void()>& ownRamp) {
    const bool lit = g_laserOn.load() != 0;
    OutputsOffNow(0x0004);
    g_laserOn = 0;
    // The run ends: whatever the card still queues may go, this arc's or the moves' before it.
    const RunOut runOut = ownRamp ? RunOut::kPastDrop : RunOut::kAlways;
    if (TakeBackQueued(kHistoryNewest, kCardStopMargin, 1, runOut) == 0 && ownRamp) ownRamp();
    return lit;
}

void WatchPlasmaArc() {
    if (g_readArcStartOk.load() == 1 && g_machineType.load() == kMachinePlasma && g_laserOn.load() == 1 &&
        g_inputEventCode.load() == 0)
        g_operatePanel.OnPause();
}

namespace {

void SetDirsFromWord() {
    const int w = g_outputWord.load();
    SetDirX(w & 0x0100 ? 1 : -1, 1);
    SetDirY(w & 0x0200 ? 1 : -1, 1);
    SetDirZ(w & 0x0400 ? 1 : -1, 1);
    SetDirC(w & 0x0800 ? 1 : -1, 1);
}

void Back(Move& m) {
    g_moveFinished = 0;
    const int type = g_machineType.load();
    if (type == kMachinePlasma || type == kMachineOxy) HoldCard();
    ReturnFromPauseJogs(m.dc, m.card);  // every jog, however short
    g_laserOn = 0;
    g_moveFlags[5] = 1;
    g_markerSkip = 1;
    if (g_continuePrev.load() == 0) m.TurnBackward();
    if (g_runDirection.load() == 1) {
        const int w = g_outputWord.load();
        SetDirX(w & 0x0100 ? -1 : 1, m.card);
        SetDirY(w & 0x0200 ? -1 : 1, m.card);
        SetDirZ(w & 0x0400 ? -1 : 1, m.card);
        SetDirC(w & 0x0800 ? -1 : 1, m.card);
    }
    g_moveInterruptState = 7;
    g_continuePrev = 1;
    g_plotColor = kPenBackward;
    SendIdle();
}

// 1 when a stop ended the plasma's laser-on dwell.
int Continue(Move& m) {
    const int row = g_currentLine.load();
    g_runStartLine = row;
    g_manualOpsAllowed = 0;
    g_moveFinished = 0;
    LookAheadCornerSpeed(m.feed, (RowHolds(row, "G03") || RowHolds(row, "G3")) ? 3 : 2, row);
    g_moveFlags[5] = 1;
    g_markerSkip = 0;
    if (g_savedOutputWord.load() & 0x0004) g_laserOn = 1;
    const int type = g_machineType.load();
    if (type == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
    SendIdle();
    if (g_continuePrev.load() == 1) m.TurnForward();
    SetDirsFromWord();
    if (g_runDirection.load() != 1) g_primitiveDone = 0;
    if ((type == kMachinePlasma || type == kMachineOxy) && !RowHolds(row - 1, "M08")) {
        M07LaserOn();
        g_laserOn = 1;
        if (type == kMachinePlasma && g_delayM07.load() > 1) {
            SendIdle();
            const int blocks = g_delayM07.load() / 5;
            for (int k = 0; k < blocks; ++k) {
                if (k % 40 == 0 && g_stopEvent.Wait(0)) break;
                SendTimedBlock(kBlock5msPeriodB);
            }
        }
    }
    g_continuePrev = 0;
    g_moveInterruptState = 3;
    g_plotColor = kPenForward;
    SendIdle();
    g_startInputCount = kConsumed;
    return 0;
}

void CommonResume() {
    g_startInput2Count = kConsumed;
    g_moveFinished = 0;
    g_motionBusy = 1;
    if (g_machineType.load() == kMachineLaser && g_continuePrev.load() != 1 && g_modalMotion.load() != 0) {
        g_laserPowerPercent = g_laserPowerRatio.load() * 9.0f;
        ResumePausedOutputs(g_savedOutputWord.load());
        NoOpOutputOn();
    }
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
}

}  // namespace

int Hold(Move& m) {
    g_manualOpsAllowed = 1;
    const int type = g_machineType.load();
    if (type == kMachinePlasma) g_outputWord.fetch_and(~0x0040);

    // What the card still queues is taken back and run again after the hold: the arc takes
    // back its angle with its own steps. Going forward the queue can reach back past the arc's
    // start (the head still on the move before): then every segment the card never ran goes
    // again as it was, ahead of the rest of the arc, and the arc stands where the sender left it.
    const bool lit = (OutputWordAtPause() & 0x0004) != 0;
    const bool forward = g_continuePrev.load() != 1 && g_runDirection.load() != -1;
    PathTakeBack taken = TakeBackPathForPause(forward ? kHistoryNewest : m.stepsDone);
    UnsentSegments replay;
    if (taken.segments > m.stepsDone) {
        replay = g_unsentSegments;
        taken = PathTakeBack{};
    } else if (taken.segments > 0) {
        g_takenBackAngle = taken.angle;
        m.TookBack(taken.angle, taken.own);
    }
    // Too few segments queued to ramp down in: the ramp goes on along what was taken back, then
    // along the arc.
    const double rampOn = RampOnRate();
    double rampLeft = rampOn;
    if (rampLeft > 0 && replay.n > 0) rampLeft = RampAlongUnsent(replay, rampLeft);
    if (rampLeft > 0 && replay.n == 0) m.RampOnAlongPath(rampLeft, lit);
    if (taken.segments > 0 || replay.n > 0 || rampOn > 0) MoveHeadMarkerToCounters(m.dc);  // where the head stopped
    {
        // A still frame in the delay line cuts nothing: it goes out dark with the hold.
        CardLinkLock lock;
        bool still = true;
        for (int a = 0; a < kCardAxes; ++a) still = still && g_heldCount[a] == 0;
        if (still) {
            g_heldWord = static_cast<uint16_t>(g_heldWord & ~0x000C);
            g_heldLaser = false;
        }
    }
    g_stepRate = m.startRate;
    if (type == kMachineOxy) {
        g_outputWord.fetch_and(~0x0020);
        SendIdle();
        OxyStopDwell();
    }
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) {
        g_savedOutputWord = OutputWordAtPause();
        // As the cut was before the take-back darkened it: a retrace's continue relights from it.
        g_pausedOutputWord = (g_outputWord.load() & ~0x0004) | (lit ? 0x0004 : 0);
    }
    M08LaserOff();
    if (type != kMachineOxy) M10GasOff();
    NoOpOutputOn();
    if (type == kMachinePlasma) {
        NoOpPlasmaStop();
        g_outputWord.fetch_and(~0x0040);
    }
    if (type == kMachineJet) g_outputWord.fetch_and(~0x2000);
    for (int k = 0; k < 26; ++k) {
        SendIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ShowAllCoordinates();
    g_limitZMinusCount = 0;
    for (auto& c : g_stepCount) c = 0;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    g_moveFinished = 1;

    enum { kStay, kContinue, kBack } next = kStay;
    bool linkLossSeen = false;
    for (int pass = 1; next == kStay; ++pass) {
        PacePausedPass();
        if (g_stopInputCount.load() > 9) return AbortResult();
        // A lost card holds the arc here until it answers: nothing may move before.
        const bool cardLost = LinkLostHoldsPause(linkLossSeen);
        // The way the arc heads on is not known here: a limit ends it unless the arc masked it.
        if (SafetyEndsPause(m.dc, 0, 0, 0, 0)) return AbortResult();
        if (type != kMachineJet && !cardLost) {
            const int r = PollRunInputs(m.dc, m.moveX, m.moveY, 0, 0, m.card);
            if (r == 2) next = kBack;
            if (r == 3) next = kContinue;
            if (next != kStay) break;
        }
        g_holdKey = PollJogKeys(m.dc);
        if (g_holdKey == 10) g_operatePanel.OnBefore();
        if (g_holdKey == 11) g_operatePanel.OnContinue();
        if (g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_stopEvent.Reset();
            g_runAbortLatch = 1;
            return AbortResult();
        }
        if (pass >= 20) {
            if (cardLost) SendIdle();  // continue and back wait; the idle asks the lost card
            else if (g_backEvent.Wait(0)) next = kBack;
            else if (g_continueEvent.Wait(0)) next = kContinue;
            else if (g_jogActive.load() != 1) SendIdle();
            pass = 0;
        }
        if (next == kStay && g_waitAbortRequest.load() == 1) {
            g_waitAbortRequest = 0;
            return AbortResult();
        }
    }
    int unsent[kCardAxes];
    TakeResumeSteps(linkLossSeen, taken.offPath, unsent);
    if (next == kBack) {
        // Nothing the card never ran goes forward: the way back starts where its head stands.
        SetRetraceShortfall(replay);
        replay.n = 0;
        Back(m);
        m.SkipRetraceShortfall();
    } else {
        // Dark to where the laser went off, whatever the operator jogged meanwhile.
        ReturnToPausePoint(m.dc, m.card);
        ResendFirstWhereDark(replay, m.dc);
        Continue(m);
    }
    CommonResume();
    if (next != kBack) {
        RecutPauseRamp(m.dc);
        ResendUnsent(replay, m.dc);
    }
    NoReversalAfterHold();
    // The arc goes on by angle from where its steps were counted; the steps the card never
    // ran after a loss, and those the blending had moved across, go first, straight, so the
    // card gets there too.
    SendStepsStraight(unsent);
    return -1;
}

int ForwardEnd(ui::Dc* dc, double finalAngle, double dX, double dY) {
    double a = finalAngle;
    if (a > 6.283) a -= kTwoPi;
    g_segAngle = a;
    g_continuePrev = 0;
    g_runDirection = 1;
    g_moveEndDirection = 1;
    if (g_pathControl == 0) g_moveFlags[0] = 0;
    FeedAndMarker(dc, 0, false, true);
    if (g_runDirection.load() * g_moveEntryDirection.load() == 1) {
        g_moveLengthAccum[2] += dX;
        g_moveLengthAccum[1] += dY;
    }
    ShowAllCoordinates();
    ClearLimitMasks();
    return 0;
}

int BackwardEnd(double finalAngle, double dX, double dY) {
    g_laserOn = 0;
    g_runStartLine = g_currentLine.load() - 1;
    g_markerSkip = 1;
    g_primitiveDone = g_runDirection.load() == -1 ? 1 : 0;
    double a = finalAngle;
    if (a > 6.283) a -= kTwoPi;
    g_segAngle = a;
    g_runDirection = -1;
    g_continuePrev = 1;
    g_moveEndDirection = -1;
    UpdateTangentialAngle();
    if (g_runDirection.load() * g_moveEntryDirection.load() == 1) {
        g_moveLengthAccum[2] += dX;
        g_moveLengthAccum[1] += dY;
    }
    ClearLimitMasks();
    return 0;
}

}  // namespace arc
