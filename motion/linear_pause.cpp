// Pause, continue, back-run, return to start and the single-block correction of a linear move.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_account.h"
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
#include "motion/tangential.h"
#include "motion/tokenizer.h"
#include "panel/operate_panel.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "program/store.h"
#include "runner/comp.h"
#include "runner/runner.h"

namespace linear {

namespace {

constexpr uint32_t kPenBlue = 0x00FF0000;   // COLORREF 0x00BBGGRR
constexpr uint32_t kPenGreen = 0x0000FF00;
constexpr int kConsumed = -5000;

bool EscPressed() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x800F) != 0; }
bool KeyPressed(int vk) { return (ui::GetAsyncKeyState(vk) & 0x800F) != 0; }

int Abort() {
    SwitchOffProcessOutputs();
    g_runAbortLatch = 1;
    g_moveFinished = 1;
    return 1;
}

void RemainingToOtherPart(Move& m) {
    for (int k = 0; k < m.axes; ++k) m.remaining[k] = std::max(m.total[k] - m.remaining[k], 0);
}

void ApplyDirections(Move& m, int factor) {
    for (int k = 0; k < m.axes; ++k) {
        m.dirNow[k] = m.sign[k] * factor;
        SetAxisDir(m, k, m.dirNow[k]);
    }
}

// A pause's ramp past what the card dropped: from `rate` (steps/s of the leading axis, 0: none)
// down by the ramp's step each 10 ms segment to the start rate, along what is left of the line,
// dark. The steps leave the remaining counts and go onto the counters; the segments join the
// pause's record, lit as the cut was, for the continue to cut again.
void RampOnAlongLine(Move& m, double rate, bool lit) {
    if (rate <= 0) return;
    const double step = RampStepRate(), floorRate = RampFloorRate();
    int dom = 0;
    for (int k = 1; k < m.axes; ++k)
        if (m.remaining[k] > m.remaining[dom]) dom = k;
    const int total = m.remaining[dom];
    if (total <= 0) return;
    int left0[kCardAxes] = {};
    for (int k = 0; k < m.axes; ++k) left0[k] = m.remaining[k];
    uint16_t word = static_cast<uint16_t>(g_outputWord.load() & ~0x0004);
    for (int k = 0; k < m.axes; ++k) {
        const uint16_t bit = static_cast<uint16_t>(0x0100 << k);
        if (m.dirNow[k] > 0) word |= bit;
        else if (m.dirNow[k] < 0) word = static_cast<uint16_t>(word & ~bit);
    }
    PauseRampRecord record(lit);
    int done = 0;
    bool sent = false;
    int count[kCardAxes], period[kCardAxes];
    while (done < total && NextRampSegment(rate, step, floorRate, left0, dom, total, done, count, period)) {
        CardSegment s = MakeStillSegment(1000);
        s.axis[kAxisB] = {m.axes == 6 ? 10 : 60000, 0, 0};
        s.idle[0] = s.idle[1] = {2, 0, 0};
        int steps[kCardAxes] = {};
        for (int k = 0; k < m.axes; ++k) {
            if (count[k] <= 0) continue;
            s.axis[k] = {period[k], count[k], 0};
            m.remaining[k] -= count[k];
            steps[k] = m.dirNow[k] < 0 ? -count[k] : count[k];
        }
        s.word = word;
        ShiftCounters(steps, 1);
        SendSegmentAsIs(s);
        sent = true;
    }
    // The ramp's last segment leaves the delay line as it is, not slowed before an idle.
    if (sent) SendSegmentAsIs(MakeIdleSegment(g_outputWord.load()));
    m.R = RemainingMm(m);
}

// Continue forward (or on along a retrace). 1 when a stop ended the dwell.
int Continue(Move& m) {
    const int row = g_currentLine.load();
    g_runStartLine = row;
    g_moveFinished = 0;
    g_manualOpsAllowed = 0;
    g_markerSkip = 0;
    g_moveFlags[5] = 1;
    if (m.running) LookAheadCornerSpeed(m.feed, 1, row);
    if (g_pausedOutputWord.load() & 0x0004) {
        g_outputWord.fetch_or(0x0004);
        g_laserOn = 1;
    }
    if (m.running) {
        if (g_machineType.load() == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
        if (m.rapid) M08LaserOff();
    }
    SendIdle();
    g_plotColor = kPenBlue;

    ApplyDirections(m, g_runDirection.load() == -1 ? -1 : 1);
    if (g_continuePrev.load() == 1) RemainingToOtherPart(m);
    g_moveInterruptState = 3;
    g_continuePrev = 0;
    const int type = g_machineType.load();
    if (m.running && (type == kMachinePlasma || type == kMachineOxy) && !RowHolds(row - 1, "M08")) {
        M07LaserOn();
        g_laserOn = 1;
        if (type == kMachinePlasma && g_delayM07.load() > 1) {
            SendIdle();
            const int blocks = g_delayM07.load() / 5;
            for (int k = 0; k < blocks; ++k) {
                SendTimedBlock(kBlock5msPeriodB);
                if (k % 40 == 0 && g_stopEvent.Wait(0)) {
                    SwitchOffProcessOutputs();
                    g_stopEvent.Reset();
                    g_runAbortLatch = 1;
                    return 1;
                }
            }
        }
    }
    SendIdle();
    g_startInputCount = kConsumed;
    m.Db *= 1.05;
    return 0;
}

// Back-run: run the part already done backwards.
void BackRun(Move& m) {
    g_moveFinished = 0;
    const int type = g_machineType.load();
    if (type == kMachinePlasma || type == kMachineOxy) HoldCard();
    g_laserOn = 0;
    g_plotColor = kPenGreen;
    // Back from every jog of the pause first, however short: the retrace and what follows it run
    // on the program's path.
    ReturnFromPauseJogs(m.dc, m.card);
    g_markerSkip = 1;
    if (g_continuePrev.load() != 1) RemainingToOtherPart(m);
    if (g_runDirection.load() != -1) SendIdle();
    ApplyDirections(m, g_runDirection.load() == -1 ? 1 : -1);
    g_moveInterruptState = 7;
    g_continuePrev = 1;
    g_moveFlags[5] = 1;
    SendIdle();
}

// Back to motion after the hold loop.
void ResumeMotion(Move& m, bool reversedGoingOn) {
    g_startInput2Count = kConsumed;
    g_moveFinished = 0;
    g_motionBusy = 1;
    const int mode = g_runMode.load();
    if (m.running && g_machineType.load() == kMachineLaser && !reversedGoingOn && !m.rapid && mode >= 2 && mode <= 6) {
        g_powerStage = 1;
        ResumePausedOutputs(g_pausedOutputWord.load());
        if (g_earlyWireOffOn.load() != 0 && g_earlyWireOffDist.load() > 0.05) M03On();
        g_cutTravelLength = 0.4f * g_startStageLength[std::clamp(g_laserStation.load(), 0, 1)]
                                                       [std::clamp(g_laserLayer.load(), 0, 5)];
    }
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
    if (g_moveFlags[5].exchange(0) == 1) {
        g_machineReady = 0;
        g_motionBusy = 1;
        m.A = std::max(m.A, 2.0 * g_accelStepX.load());
        g_moveRate = g_startRateXY[0];
        // The rest speeds up from the start rate anywhere along the move, in the steps of its
        // middle: braking begins where the speed it reached needs it, as in a move too short
        // for its feed, or it would reach Ve early and crawl to its end.
        m.symmetric = true;
        m.Db = BrakingPointAt(m, g_moveRate);
    }
    m.reachedV = false;
    m.braking = false;
    m.tooFast = false;
    m.R = RemainingMm(m);
    m.resumedAt = m.i;
}

}  // namespace

int StopFromEvent(Move& m) {
    HoldForStop(m);
    M08LaserOff();
    if (g_delayM10.load() < 2) M10GasOff();
    SendIdle();
    SendIdle();
    ShowAllCoordinates();
    SwitchOffProcessOutputs();
    g_stopEvent.Reset();
    g_runAbortLatch = 1;
    g_moveFinished = 1;
    return 1;
}

Resume Pause(Move& m, int* result) {
    *result = 1;
    g_manualOpsAllowed = 1;
    const int type = g_machineType.load();
    if (type == kMachinePlasma) g_outputWord.fetch_and(~0x0040);

    // Hold the card; what its queue dropped and the ramp did not send is sent again later. Between
    // short moves the queue reaches back into moves already done: then the segments it never ran
    // go again as they were, ahead of the rest of this move. A move run backwards takes back
    // only its own steps, which its reversal runs again.
    const bool forward = g_continuePrev.load() != 1 && g_runDirection.load() != -1;
    // The take-back ramps down dark: whether the cut was lit is read before it.
    const int laserAtPause = OutputWordAtPause() & 0x0004;
    const int own = m.i - m.resumedAt - 2;  // this run's own steps on the card, past the delay line
    // Early in the move's ramp-up no hold goes to the card at all.
    g_rampEndRate = 0;
    const int n = own > 0 ? TakeBackForPause(forward ? kHistoryNewest : own) : TakeBackQueued(forward ? kHistoryNewest : own);
    UnsentSegments replay;
    if (n > 0) {
        g_moveRate = std::max(g_moveRate - g_accelStepX.load() * n * 2.5, static_cast<double>(g_startRateXY[0]));
        if (n > std::max(own, 0)) replay = g_unsentSegments;
        else
            for (int k = 0; k < m.axes; ++k) m.remaining[k] += std::abs(g_unsentPulses[k]);
    }
    // Too few segments queued to ramp down in: the ramp goes on, dark, along what the take-back
    // left (into this line from the moves before it), then along the line; the continue cuts it
    // again and sends the rest of what was left, as it was.
    const double rampOn = RampOnRate();
    double rampLeft = rampOn;
    if (rampLeft > 0 && replay.n > 0) rampLeft = RampAlongUnsent(replay, rampLeft);
    if (replay.n == 0) RampOnAlongLine(m, rampLeft, laserAtPause != 0);
    if (n > 0 || rampOn > 0) MoveHeadMarkerToCounters(m.dc);  // the marker stands where the head stopped
    if (type == kMachinePlasma) {
        NoOpPlasmaStop();
        g_outputWord.fetch_and(~0x0040);
        SendIdle();
        SendIdle();
    } else if (type == kMachineOxy) {
        g_outputWord.fetch_and(~0x0020);
        SendIdle();
        OxyStopDwell();
    }
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1)
        g_pausedOutputWord = (g_outputWord.load() & ~0x0004) | laserAtPause;
    M08LaserOff();
    if (g_delayM10.load() < 2) M10GasOff();
    if (type == kMachineJet) g_outputWord.fetch_and(~0x2000);
    NoOpOutputOn();
    g_laserOn = 0;
    ShowAllCoordinates();
    for (auto& c : g_stepCount) c = 0;
    SendIdle();
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    g_moveFinished = 1;

    int pass = 0;
    bool linkLossSeen = false;
    for (;;) {
        PacePausedPass();
        if (g_stopInputCount.load() > 9) return Resume::kAbort;
        if (g_startInputCount.load() > 2) {
            g_startInputCount = -50000;
            g_pauseInputCount = kConsumed;
            g_operatePanel.OnContinue();
        }
        enum { kStay, kContinue, kBack } next = kStay;
        // A lost card holds the run here until it answers: nothing may move before.
        const bool cardLost = LinkLostHoldsPause(linkLossSeen);
        if (SafetyEndsPause(m.dc, m.dirNow[0], m.dirNow[1], m.dirNow[2], m.dirNow[3])) {
            g_moveFinished = 1;
            return Resume::kAbort;
        }
        if (type != kMachineJet && !cardLost) {
            const int r = PollRunInputs(m.dc, m.d[0], m.d[1], m.d[2], m.d[kAxisC], m.card);
            if (r == 2) next = kBack;
            if (r == 3) {
                g_pauseInputCount = kConsumed;
                next = kContinue;
            }
        }
        if (next == kStay) {
            SendIdle();
            ScanCardInputs();
            const int key = PollJogKeys(m.dc);
            if (key == 10) g_operatePanel.OnBefore();
            if (key == 11) g_operatePanel.OnContinue();
            if (!cardLost &&
                (g_returnInputCount.load() > 2 || KeyPressed(ui::VK_HOME) || g_returnToStartEvent.Wait(0))) {
                // The run ends here; the panel then runs the return to start, as at rest.
                g_returnAfterRun = 1;
                *result = Abort();
                return Resume::kAbort;
            }
            if (g_stopEvent.Wait(0)) {
                g_stopEvent.Reset();
                *result = Abort();
                return Resume::kAbort;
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
                return Resume::kAbort;
            }
        }
        int unsent[kCardAxes];
        bool lossStraight = false;
        if (next != kStay && TakeLinkLossSteps(linkLossSeen, unsent)) {
            // What the card never ran after a lost link runs again (or back) with the rest; going
            // on, steps that went another way (round the corner from the move before) go first,
            // along their own path.
            for (int k = 0; k < kCardAxes && next == kContinue; ++k)
                lossStraight = lossStraight || (unsent[k] != 0 && (k >= m.axes || m.total[k] == 0 ||
                                                                   (unsent[k] > 0 ? 1 : -1) != m.sign[k]));
            if (!lossStraight)
                for (int k = 0; k < m.axes; ++k) m.remaining[k] += std::abs(unsent[k]);
        }
        if (next == kContinue) {
            const bool reversed = g_continuePrev.load() == 1;
            if (reversed) OutputsOfRowAfterRetrace(g_pausedOutputWord, m.rapid);
            // Forward again after a pause on the way back: a cut that was lit starts again as
            // after a plain pause, gas and laser.
            const bool relight = reversed && (g_pausedOutputWord.load() & 0x0004) != 0;
            // Dark to where the laser went off, whatever the operator jogged meanwhile.
            ReturnToPausePoint(m.dc, m.card);
            ResendFirstWhereDark(replay, m.dc);
            if (Continue(m) == 1) {
                g_moveFinished = 1;
                return Resume::kAbort;
            }
            ResumeMotion(m, reversed && !relight);
            RecutPauseRamp(m.dc);
            ResendUnsent(replay, m.dc);
            if (lossStraight) SendStepsStraight(unsent);
            return Resume::kGoOn;
        }
        if (next == kBack) {
            // Nothing the card never ran goes forward: the way back starts where its head
            // stands, short of this move's start when the take-back reached into the moves before.
            SetRetraceShortfall(replay);
            replay.n = 0;
            if (g_continuePrev.load() != 1) {
                int ran[kCardAxes] = {};
                for (int k = 0; k < m.axes; ++k) ran[k] = m.sign[k] * (m.total[k] - m.remaining[k]);
                TakeRetraceShortfall(ran, m.axes);
                for (int k = 0; k < m.axes; ++k) m.remaining[k] = m.total[k] - std::abs(ran[k]);
            }
            BackRun(m);
            ResumeMotion(m, true);
            return Resume::kGoOn;
        }
    }
}

namespace {

// Where the program stood at the head's place: the machine position, in mm.
void ProgramPointAtHead() {
    g_lastProgPos[0] = g_posX.load() * g_mmPerPulseX.load();
    g_lastProgPos[1] = g_posY.load() * g_mmPerPulseY.load();
    g_lastProgPos[2] = g_posZ.load() * g_mmPerPulseZ.load();
    g_lastProgPos[3] = g_posC.load() * g_mmPerPulseC.load();
}

}  // namespace

void WalkBackOn(int runStartLine) {
    g_laserOn = 0;
    g_markerSkip = 1;
    if (g_runDirection.load() == -1) g_primitiveDone = 1;
    g_runDirection = -1;
    g_continuePrev = 1;
    g_runStartLine = runStartLine;
}

bool CutStartsBefore(int row) { return RowHolds(row - 1, "M07") || RowHolds(row - 1, "M09"); }

bool RowIsCut(int row) {
    for (int r = row - 1; r >= 0; --r) {
        if (RowHolds(r, "M08")) return false;
        if (RowHolds(r, "M07")) return true;
    }
    return false;
}

void OutputsOfRowAfterRetrace(std::atomic<int>& word, bool rapid) {
    const int w = word.load();
    word = RowIsCut(g_currentLine.load()) && !rapid ? (w | 0x000C) : (w & ~0x0004);
}

namespace {

// The way back is all sent when the retrace gets here, but the card may still run its last
// stretch: until the head is at the cut's start, Esc and a pause act on it from where the head
// is, as on a moving retrace. A pause takes back what the card had not run into `unrun` and ramps
// down along it, dark. False when Esc or a stop ended the run.
bool ArriveAtCutStart(ui::Dc* dc, UnsentSegments& unrun) {
    g_manualOpsAllowed = 0;
    SendIdle();  // the segment the sender still holds goes out
    for (;;) {
        if (g_linkLost.load() != 0 || g_linkPositionUnknown.load() != 0) return true;  // the wait holds it
        if (g_stopEvent.Wait(0) || (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x8001) != 0) {
            g_stopEvent.Reset();
            StopOnEsc();
            Abort();
            return false;
        }
        if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
        PauseOnInput(kConsumed, true);
        if (g_pauseEvent.Wait(0)) {
            g_rampEndRate = 0;
            if (TakeBackForPause(kHistoryNewest) > 0) unrun = g_unsentSegments;
            const double rate = RampOnRate();
            if (rate > 0 && unrun.n > 0) RampAlongUnsent(unrun, rate);
            MoveHeadMarkerToCounters(dc);
            return true;
        }
        if (g_cardQueueLevel.load() <= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        SendCardCommand(kCardStatus);  // its reply tells the level; a still segment would queue behind
    }
}

// Before the operator's choice goes on: back from the jogs of the wait, then what a pause on the
// last stretch kept back, so the head stands at the cut's start. False when a stop ended it.
bool OnToCutStart(ui::Dc* dc, UnsentSegments& unrun) {
    if (ReturnFromPauseJogs(dc, 1) != 0) {
        Abort();
        return false;
    }
    ResendUnsent(unrun, dc);
    return true;
}

}  // namespace

CutStartChoice WaitAtCutStart(ui::Dc* dc, bool atProgramStart) {
    UnsentSegments unrun;
    if (!ArriveAtCutStart(dc, unrun)) return CutStartChoice::kAbort;
    const RunWaitScope waiting(kRunWaitCutStart);
    for (auto& c : g_stepCount) c = 0;
    // An arc's way back ends by angle without showing where it left the head.
    ShowAllCoordinates();
    g_manualOpsAllowed = 1;
    if (atProgramStart) SayAtProgramStart();
    else SayIfBackRanNothing();
    // The panel's 继续 and 回退 act here as in a pause.
    g_operatePanel.ShowHeldFaces();
    bool linkLossSeen = false;
    for (;;) {
        PacePausedPass();
        // The run already waits: a pause asked for now would hold the cut the continue starts.
        g_pauseEvent.Reset();
        const int key = PollJogKeys(dc);
        if (key == 10) g_operatePanel.OnBefore();
        if (key == 11) g_operatePanel.OnContinue();
        // Nothing moves on while the card does not answer, nor from a position nobody knows
        // (the panel refuses 继续 and 回退 then, as in a pause).
        const bool lost = LinkLostHoldsPause(linkLossSeen);
        if (!lost && (g_returnInputCount.load() > 2 || KeyPressed(ui::VK_HOME) || g_returnToStartEvent.Wait(0))) {
            // The run ends here; the panel then runs the return to start, as from a pause.
            g_returnAfterRun = 1;
            Abort();
            return CutStartChoice::kAbort;
        }
        if (!lost && g_continueEvent.Wait(0)) {
            if (!OnToCutStart(dc, unrun)) return CutStartChoice::kAbort;
            return CutStartChoice::kContinue;
        }
        if (!lost && g_backEvent.Wait(0)) {
            // Paused short of the cut's start: 回退 takes the head there, and it waits there.
            const bool shortOfStart = unrun.n > 0;
            if (!OnToCutStart(dc, unrun)) return CutStartChoice::kAbort;
            if (shortOfStart || atProgramStart) {
                // It waits there as it would have on arriving: the keys jog, the display shows the card.
                if (atProgramStart && !shortOfStart) SayAtProgramStart();
                ShowAllCoordinates();
                g_manualOpsAllowed = 1;
                g_operatePanel.ShowHeldFaces();
                continue;
            }
            const int type = g_machineType.load();
            if (type == kMachinePlasma || type == kMachineOxy) HoldCard();
            WalkBackOn(0);
            g_retraceWaitedAt = g_currentLine.load();
            ProgramPointAtHead();
            return CutStartChoice::kBack;
        }
        SendIdle();
        ScanCardInputs();
        if (g_startInputCount.load() > 2) {
            g_startInputCount = -50000;
            g_pauseInputCount = kConsumed;
            g_operatePanel.OnContinue();
        }
        if (g_stopEvent.Wait(0)) {
            StopOnEsc();
            Abort();
            return CutStartChoice::kAbort;
        }
        if (g_waitAbortRequest.load() == 1) {
            g_waitAbortRequest = 0;
            return CutStartChoice::kAbort;
        }
    }
}

void ForwardFromCutStart() {
    ForgetPauseRampBehindRetrace();
    g_manualOpsAllowed = 0;
    g_markerSkip = 0;
    CloseRetraceShortfall();
    g_moveInterruptState = 3;
    g_plotColor = kPenBlue;
    g_continuePrev = 0;
    g_runDirection = 1;
    g_runStartLine = 0;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    ProgramPointAtHead();
}

int EndOfReversedMove(Move& m) {
    const int row = g_currentLine.load();
    const int type = g_machineType.load();
    if (row > 3 && !CutStartsBefore(row)) {
        WalkBackOn(row - 1);
        UpdateTangentialAngle();
        return 0;
    }
    // The retrace reached the start of the cut: wait for the operator.
    switch (WaitAtCutStart(m.dc)) {
        case CutStartChoice::kAbort: return 1;
        case CutStartChoice::kBack:
            // On past the cut's start: the row that starts it does not wait again.
            g_backRunState = -1;
            return 0;
        case CutStartChoice::kContinue: break;
    }
    ForwardFromCutStart();
    g_backRunState = 1;
    const int side = g_compSide.load();
    const bool compensated = side == 41 || side == 42;
    if ((CutStartsBefore(row) && !compensated) || !RowIsCut(row)) {
        // The runner runs the row that starts the cut again: its cut start lights laser and gas as
        // the program does, whatever was lit when the pause came. Back at the program's start the
        // rapid to the cut runs dark and the cut starts where it starts.
        g_outputWord.fetch_and(~0x0004);
        g_laserOn = 0;
    } else {
        if (type != kMachineJet) g_outputWord = g_pausedOutputWord.load();
        g_laserOn = (g_outputWord.load() & 0x0004) ? 1 : 0;
        if (type > 0 && !RowHolds(row, "M08")) {
            M07LaserOn();
            g_laserOn = 1;
        }
    }
    SendIdle();
    g_runMoveCount -= 1;
    // The runner runs this line again, forward; a compensated path's pass runs its element again
    // itself, on the row it has read.
    if (!compensated) g_currentLine -= 1;
    return 0;
}

namespace {

void AppendNumber(std::string& out, char letter, double value) {
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    out += letter;
    out.append(buf, r.ptr);
    out += ' ';
}

}  // namespace

int SingleBlockCorrection(Move& m) {
    g_moveFinished = 1;
    for (auto& c : g_stepCount) c = 0;
    if (EscPressed()) return Abort();
    g_continueEvent.Wait(0);  // a 继续 of before the wait is no go-on for this block
    for (const RunWaitScope waiting(kRunWaitSingleBlock);;) {
        // Keys typed into the editor or a field are text, not the operator's go-on.
        if (ui::PressedOutsideText(ui::VK_SPACE) || ui::PressedOutsideText(ui::VK_RETURN)) break;
        if (g_continueEvent.Wait(0)) break;
        if (g_startInputCount.load() > 20 || (g_machineType.load() != kMachineJet && g_startInput2Count.load() > 20)) {
            g_startInputCount = kConsumed;
            g_startInput2Count = kConsumed;
            break;
        }
        PollRunInputs(m.dc, m.d[0], m.d[1], m.d[2], m.d[kAxisC], m.card);
        ScanCardInputs();
        SendIdle();
        if (g_stopEvent.Wait(0)) return Abort();
        if (EscPressed()) return Abort();
    }

    const int row = g_currentLine.load();
    SplitLineIntoWords(row);
    int k = 0;
    std::string nWord;
    if (WordAt(0)[0] == 'N') {
        nWord = WordAt(0);
        k = 1;
    }
    if (WordAt(k)[0] == 'G') ++k;
    const char letters[4] = {'X', 'Y', 'Z', 'C'};
    bool present[4] = {false, false, false, false};
    double value[4] = {0, 0, 0, 0};
    for (int a = 0; a < 4; ++a) {
        if (WordAt(k)[0] == letters[a]) {
            present[a] = true;
            value[a] = WordNumber(WordAt(k));
            ++k;
        }
    }
    // The line's other words stay behind the corrected ones.
    std::string rest;
    for (int j = k; j < kWordSlots; ++j) {
        const char* w = WordAt(j);
        if (w[0] == '\0' || w[0] == ' ') continue;
        rest += w;
        rest += ' ';
    }

    const bool rapid = RowHolds(row, "G00");
    bool allZero = true;
    for (int a = 0; a < 4; ++a) allZero = allZero && std::fabs(value[a]) < 0.001;
    std::string text = nWord.empty() ? "" : nWord + " ";
    if (rapid && allZero) {
        text += "G00 ";
        for (int a = 0; a < 3; ++a)
            if (present[a]) text += std::string(1, letters[a]) + "0 ";
        if (present[3]) text += "C0";
    } else {
        const double mm[4] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load(), g_mmPerPulseC.load()};
        text += rapid ? "G00 " : "G01 ";
        for (int a = 0; a < 4; ++a) {
            g_movePulses[a] += g_stepCount[a].load();
            const double v = value[a] + g_movePulses[a].load() * mm[a];
            if (present[a] || std::fabs(v) >= 0.001) AppendNumber(text, letters[a], v);
        }
    }
    text += rest;
    text += " \n";
    if (text.size() > static_cast<size_t>(kProgramLineChars)) {
        // A corrected row that would not fit is not cut: the row stays as it was.
        g_moveMessageBox(Text("修正后的行超过71个字符, 未改写", "The corrected line is longer than 71 characters; it was left unchanged"));
        g_runAbortLatch = 1;
        return 1;
    }
    // The rows belong to the user-interface thread: the drawing reads them while it paints.
    ui::Invoke([&] { SetProgramRow(row, text.c_str()); });
    g_lineWords[0].text[0] = ' ';
    g_moveFinished = 0;
    return -1;
}

}  // namespace linear
