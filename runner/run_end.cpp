// End of a run: drains the card, undoes the run's manual corrections, switches the outputs off,
// brings the axes to clean positions, pauses between pieces, writes a corrected program back
// (single block with correction) and gives the machine back; and the piece counter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/card_hold.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "panel/panel_state.h"
#include "platform/sys/files.h"
#include "program/row_patch.h"
#include "platform/sys/screen.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/store.h"
#include "runner/run_internal.h"
#include "runner/words.h"
#include "runner/run_moves.h"

namespace runner {

namespace {

void SendIdle() { SendSegment(MakeIdleSegment(g_outputWord.load())); }
void SendIdleTimes(int n) {
    for (int i = 0; i < n; ++i) SendIdle();
}
void SendRawIdle() { SendSegmentPacket(MakeIdleSegment(g_outputWord.load())); }

// The card runs out what the run sent before the run lets the machine go: the part and the end
// of the run count only once it has run all of it, and a restart or a silence meanwhile is the
// run's loss. A stop meanwhile stops the card, as it would a move.
void RunOutTheCard() {
    // Only a run that reached its end word makes a part; any other end already stopped the card.
    if (g_programRanToEnd.load() != 1 || g_stopRequested.load() == 1) return;
    const bool ranOut = AwaitRunOut([] {
        return g_stopEvent.Wait(0) || (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x8001) != 0 ||
               g_emergencyCount.load() > 1 || g_stopInputCount.load() > 8;
    });
    if (ranOut || g_linkLost.load() != 0) return;
    if (g_emergencyCount.load() > 1) StopCardForInput();
    else StopOnEsc();
    g_runAbortLatch = 1;
    g_stopRequested = 1;
    SwitchOffProcessOutputs();
}

// Steps 1 to 3: drain, then the abnormal or the normal end. False when a stop ended the pause
// between pieces early (the outputs are off then; the common end still follows).
void EndSequence(RunContext& c) {
    if (g_queueStartArmed.load() == 1) {
        for (int i = 0; i < 32; ++i) {
            SendRawIdle();
            SleepMs(1);
        }
    }
    if (g_cardFailCount.load() > 1 || g_emergencyCount.load() > 1) {
        StopCardForInput();
        M08LaserOff();
        SendIdleTimes(2);
        g_homed = 0;
        return;
    }
    RunOutTheCard();
    SendIdle();
    g_lookAheadArmed = 0;
    g_operatingMode = kOperatingNormal;
    g_prevCornerSeverity = 0;
    g_lookAheadLines = 0;
    g_brakeDistance = 0;

    if (g_wireFeedMode.load() >= 1 && g_machineType.load() == kMachineLaser) {
        for (int i = 0; i < 5000 && g_wireRetractDone.load() == 0; ++i) SendRawIdle();
    }
    g_manualOpsAllowed = 1;

    // The arrow-key jogs made during the moves are undone.
    LinearMove(c.dc, -g_pulseSumX.load() * g_mmPerPulseX.load(), -g_pulseSumY.load() * g_mmPerPulseY.load(),
               -g_pulseSumZ.load() * g_mmPerPulseZ.load(), 0, 0.8 * g_rapidSpeed.load(), kRunWhole, c.card);
    g_cutStartCount = 0;
    SendIdleTimes(2);
    g_axisScaleX = 1.0;
    g_axisScaleY = 1.0;
    ResetFeedUnit();

    g_laserOn = 0;
    M08LaserOff();
    g_outputWord.fetch_and(~0x0200);
    NoOpOutputOff();
    g_outputWord.fetch_and(~0x0020);
    if (g_machineType.load() == kMachineLaser) {
        M06Off();
        g_outputWord.fetch_and(~0x0020);
    }
    NoOpOutputOn();
    SendIdleTimes(2);

    // The pause between pieces.
    const float pause = g_timesF5.load();
    if (pause > 0 && g_repeatCount.load() >= 2) {
        SendStill(100, 100);
        const double blocks = pause * 210.0;
        for (int i = 0; i < blocks; ++i) {
            if (i % 10 == 0 && g_stopEvent.Wait(0)) {
                SwitchOffProcessOutputs();
                g_runAbortLatch = 1;
                break;
            }
            SendTimedBlock(kBlock5msPeriodB);
        }
    }
}

std::vector<std::string> g_rowsBeforeCorrection;  // the run thread's own

// The program written back after a single-block run with correction; false when the call
// returns at once (a message said why).
bool WriteBackProgram() {
    if (g_programPath[0] == '\0') {
        ui::MessageBox(g_chineseUi.load() == 1 ? "没有加工程序" : "No program");
        return false;
    }
    if (!WriteChangedRows(sys::MapPath(g_programPath), g_rowsBeforeCorrection)) {
        // The file stays as it was; say why, naming it.
        ui::MessageBox(UnwrittenProgramMessage(g_programPath));
        return false;
    }
    bool haveDocument = false;
    SleepMs(100);
    // The document belongs to the user-interface thread.
    ui::Invoke([&haveDocument] {
        if (!g_document) return;
        haveDocument = true;
        g_document->UpdateAllViews();
        g_document->OnOpenDocument(g_programPath);
    });
    if (!haveDocument) {
        ui::MessageBox("无加工程序");
        return false;
    }
    g_runMode = kRunSingleBlockCorrect;
    return true;
}

}  // namespace

void KeepRowsBeforeCorrection() { g_rowsBeforeCorrection = CopyProgramRows(); }

int EndRun(RunContext& c, bool commonOnly) {
    if (!commonOnly) EndSequence(c);

    g_runDirection = 1;
    // The walk back is over: the run's own closing moves are no retrace.
    const int s = g_moveInterruptState.load();
    if (s == 6 || s == 7) g_moveInterruptState = 3;
    g_manualOpsAllowed = 1;
    const int type = g_machineType.load();
    if (type == kMachineOxy) {
        M10GasOff();
        M79Off();
        M55Off();
    }
    M08LaserOff();
    NoOpOutputOff();
    if (type == kMachineLaser) g_outputWord.fetch_and(~0x0040);

    // A C axis just short of or past a full turn completes it.
    const double mmC = g_mmPerPulseC.load();
    if (mmC > 0) {
        const double turn = 360.0 / mmC;
        const double angle = g_posC.load() * mmC;
        if (std::fabs(g_posC.load() - turn) <= 5) {
            SetDirC(angle < 360 ? 1 : -1, c.card);
            LinearMove(c.dc, 0, 0, 0, 360 - angle, 0.4 * g_rapidSpeed.load(), kRunWhole, c.card);
        }
        const double a = g_posC.load() * mmC;
        const double whole = 360.0 * static_cast<long long>(a / 360.0);
        if (std::fabs(a - whole) < 0.01) g_posC = 0;
    }

    // Positions within 100 pulses of the origin on every axis go back to it.
    std::atomic<int>* const pos[6] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
    bool near = true;
    for (auto* p : pos) near = near && std::abs(p->load()) < 100;
    if (near) {
        ResetFeedOverride();
        LinearMoveMultiAxis(c.dc, -g_posX.load() * g_mmPerPulseX.load(), -g_posY.load() * g_mmPerPulseY.load(),
                            -g_posZ.load() * g_mmPerPulseZ.load(), -g_posA.load() * g_mmPerPulseA.load(),
                            -g_posB.load() * g_mmPerPulseB.load(), -g_posC.load() * mmC,
                            0.5 * g_rapidSpeed.load(), kRunWhole, g_selectedCard.load());
    }

    SendIdleTimes(2);
    if (g_runElapsedSec.load() < 2 && g_runElapsedMin.load() == 0 && g_runElapsedHours.load() == 0 &&
        c.mode != kRunReturnToStart) {
        for (int i = 0; i < 6; ++i) {
            SendIdle();
            SleepMs(5);
        }
    }

    g_startInputCount = -5000;
    const double shown[4] = {g_posX.load() * g_mmPerPulseX.load(), g_posY.load() * g_mmPerPulseY.load(),
                             g_posZ.load() * g_mmPerPulseZ.load(), g_posC.load() * mmC};
    for (int k = 0; k < 4; ++k) {
        char text[48];
        std::snprintf(text, sizeof text, "%.4f ", shown[k]);
        SetCoordinateBarText(kCoordBarFirstId + k, text);
    }

    if (type == kMachineLaser && g_m77AtEnd.load() == 1) {
        M77On();
        SendIdle();
        int n = static_cast<int>(g_delayM77.load() * 0.1f);
        if (n < 18) n = 18;
        for (int i = 0; i < n; ++i) SendTimedBlock(kBlock10msPeriodB);
        M79Off();
    }

    SetDirX(-1, 1);
    SetDirY(-1, 1);
    SetDirZ(-1, 1);
    SetDirC(-1, 1);
    SendIdleTimes(2);

    if (c.mode == kRunSingleBlockCorrect && !WriteBackProgram()) return 0;

    sys::SetScreenBlankInhibit(false);
    ui::GetAsyncKeyState(ui::VK_SPACE);
    ui::GetAsyncKeyState(ui::VK_SPACE);
    g_homingActive = 0;
    g_pauseInputCount = -30000;
    g_startInput2Count = -30000;
    if (g_hasHandwheel.load() == 1 && g_handwheelAxis.load() > 0) {
        for (int i = 0; i < 80; ++i) {
            ReadHandwheelInputs();
            SleepMs(1);
            SendIdle();
        }
    }
    g_handwheelBaseA = g_handwheelCounterA.load();
    g_machineReady = 1;
    g_runClockStopped = 1;
    g_motionBusy = 0;
    g_limitTripped = 0;
    g_limitHoldsRun = 0;
    return g_stopRequested.load() == 1 ? 1 : 0;
}

}  // namespace runner

void IncrementPartCounters() {
    g_pieceCount = g_pieceCount.load() + 1;
    g_totalCount = g_totalCount.load() + 1;
    g_pieceCounted = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%d", g_pieceCount.load());
    SetTextBuffer(text);
    SetPanelText(kPanelPieceCount, text);
    std::snprintf(text, sizeof text, "%d", g_totalCount.load());
    SetTextBuffer(text);
    SetPanelText(kPanelTotalCount, text);
}
