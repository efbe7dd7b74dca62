// Run control: the start of a run, the run thread that repeats the program and counts the pieces,
// the end-of-run reset, the smaller resets, return to start and the panel's idle reset.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/feed_priority.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/log.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/reach.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/command_gate.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/sys/process.h"
#include "platform/ui/app.h"
#include "platform/ui/dc.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/view.h"
#include "program/checker.h"
#include "program/document.h"
#include "program/head_marker.h"
#include "program/preview.h"
#include "program/store.h"
#include "program/teach_data.h"
#include "resources/ids.h"
#include "runner/runner.h"

namespace {

constexpr int kPauseButton = 1047;
constexpr int kContinueButton = 1049;
constexpr int kBackButton = 1119;
constexpr int kReturnButton = 1050;
constexpr int kSlotBack = 0, kSlotContinue = 3, kSlotPause = 15, kSlotRun = 16;

std::atomic<ProgramRunner> g_programRunner{nullptr};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The idle block of the run start, the run thread and the end-of-run reset.
void SendIdleBlock() { SendStillSegment(100); }

// The idle block of the two smaller resets: 222 on X.
void SendResetIdleBlock() {
    CardSegment s = MakeStillSegment(100);
    s.axis[kAxisX].period = 222;
    s.axis[kAxisB].period = 100;
    SendSegment(s);
}

void SendTimedIdleBlock() { SendSegment(MakeTimedBlock(kBlock5msPeriodB)); }

void ReadAndRebaseHandwheel() {
    int a = 0, b = 0, c = 0;
    ReadHandwheelDeltas(&a, &b, &c);
    ResetHandwheelBase();
}

}  // namespace

void SetProgramRunner(ProgramRunner runner) { g_programRunner = runner; }

bool LookForCard(int waitMs) {
    if (g_cardPresent.load() != 0) return true;
    if (g_runLatch.load() != 0 || g_homingActive.load() != 0 || g_manualMoveBusy.load() != 0) return false;
    return SeekCard(waitMs);
}

int OperatingSecondsInMinute() {
    const long long start = g_frameStartTime.load();
    if (start <= 0) return 0;
    const long long s = static_cast<long long>(std::time(nullptr)) - start;
    return s < 0 ? 0 : static_cast<int>(s % 60);
}

bool COperatePanelDlg::OnRun() {
    g_uiModalState = 3;
    g_returnToStartEvent.Reset();
    g_startInputCount = -8000;

    if (g_operatingMode.load() == kOperatingTeach) {
        // The run button is the teach start-point button here.
        if (g_teachEditMode.load() != 0) {
            ShowCorrectionHint();
            for (int id : {kRunButton, kBackButton, kPauseButton, kContinueButton, kReturnButton}) EnableItem(id, false);
            return false;
        }
        if (g_teachStartAllowed.load() == 0) {
            if (ui::View* pane = g_drawPane.load()) {
                ui::Dc dc = pane->GetDC();
                dc.TextOut(20, 200, "不能点起点        ");
            }
            return false;
        }
        g_teachEndActive = 1;
        g_teachArcPhase = -1;
        ComputeHeadMarkerPos();
        if (m_segmentKind.load() == 1) m_segmentKind = -1;
        OnLayerChanged();
        EnableItem(kBackButton, true);
        OnPause();
        return false;
    }

    if (m_closing) return false;  // the panel is ending its run thread
    if (!MayMove(MoveCommand::kRun)) return false;
    LookForCard(kLookForCardMs);
    // Return to start and a run from a line go where the counters say the head is.
    const int mode = g_runMode.load();
    const bool trustsPosition = mode == kRunReturnToStart || mode == kRunCaretLine || mode == kRunFromCaret ||
                                mode == kRunRapidToStoredPoint;
    if (trustsPosition && g_runLatch.load() == 0 && RefusedWhilePositionUnknown()) return false;
    // A program refused at load, or none at all, is not run: the operator is told why and the
    // panel stays idle. Return to start needs no program.
    bool checkedHere = false;  // the program passed the check for this run
    if (g_runMode.load() != kRunReturnToStart && g_runLatch.load() == 0) {
        // The run takes the store, not the editor: edited text is saved first or nothing runs.
        if (g_document && !g_document->SaveBeforeRun()) return false;
        const char* why = ProgramRefusal();
        if (!why && g_lastLineIndex.load() <= 0) why = g_chineseUi.load() == 1 ? "没有加工程序" : "No program";
        if (why) {
            ShowNothingRuns();
            ui::MessageBox(why);
            return false;
        }
        // A line the run would refuse is refused here, before any lamp lights, with the line the
        // editor shows. The run itself checks again only where this check did not pass before it.
        const int mode = g_runMode.load();
        if (mode == kRunWhole || mode == kRunDry || mode == kRunSingleBlockCorrect || mode == kRunSimulation) {
            const CheckFinding found = FirstCheckError();
            if (found.row >= 0) {
                ShowNothingRuns();
                ui::MessageBox(RefusalText(found));
                return false;
            }
            checkedHere = true;
        }
    }
    g_stopEvent.Reset();
    // Test and set in one step: two presses, or a press and the start input, start one thread.
    uint8_t idle = 0;
    if (!g_runLatch.compare_exchange_strong(idle, 1)) return false;

    SendIdleBlock();
    ScanCardInputs();
    if (g_emergencyCount.load() > 0) {
        g_runLatch = 0;  // refused: the machine stays free
        return false;
    }
    g_pieceCountedByRunner = 0;

    // A single block held after a stop keeps the latch until the next end-of-run reset.
    if (g_runMode.load() == kRunSingleBlockCorrect && g_holdAfterStop.load() == 1) return false;

    m_overridePercent = static_cast<int>(g_feedOverride.load() * 100.0);
    g_machineReady = 0;
    g_moveFinished = 0;
    g_manualJogEnabled = 0;
    g_runAborted = 0;
    g_handwheelAxis = 0;
    if (IsCreated()) GotoDlgCtrl(kRunButton);

    // The last run's thread has posted its message; it may still be releasing what it held.
    for (int i = 0; i < 500 && m_threadLive.load(); ++i) Sleep(2);
    if (m_threadLive.load()) {
        g_runLatch = 0;  // a run that is still ending: this press is refused
        return false;
    }
    {
        std::lock_guard lock(m_threadMutex);
        if (m_runThread.joinable()) m_runThread.join();  // the last run's thread, past its message
        m_threadLive = true;
        g_programCheckedForRun = checkedHere ? 1 : 0;
        m_runThread = std::thread([this, pane = g_drawPane.load()] { RunThreadProc(pane); });
    }

    Sleep(60);
    g_stopEvent.Reset();
    if (IsCreated()) UpdateData(false);
    g_panelHwnd = GetSafeHwnd();
    g_keyJogStopFlag = 1;
    g_runStartEvent.Set();

    EnableItem(kPauseButton, true);
    SetFace(kSlotRun, kRunButton, res::kBmpRunF);
    SetFace(kSlotPause, kPauseButton, res::kBmpPauseF);
    SetFace(kSlotBack, kBackButton, res::kBmpBeforeD);
    SetFace(kSlotContinue, kContinueButton, res::kBmpContinueX);
    g_continueFaceActive = 0;

    if (g_holdAfterStop.load() == 0) {
        g_runStartTime = static_cast<long long>(std::time(nullptr));
        g_runClockOn = 1;
        g_runClockStopped = 0;
    }
    return true;
}

void COperatePanelDlg::PostRunFinished() {
    m_threadInRun = false;
    ui::PostMessage(g_panelHwnd.load(), WM_RUN_FINISHED);
}

void COperatePanelDlg::RunThreadProc(ui::View* drawPane) {
    struct Done {
        COperatePanelDlg* panel;
        ~Done() {
            panel->m_threadInRun = false;
            panel->m_threadFinishing = false;
            panel->m_threadLive = false;
            DropHeldJog();  // a jog handed to a hold the run never reached again
            ui::WakeUiThread();  // a close waiting for this thread looks again
        }
    } done{this};
    // A busy PC must not starve the card's feed; every wait of the run sleeps or blocks.
    EnterFeedPriority("orvex-run");
    if (g_teachSessionFlag.load() == 1) return;

    g_stopRequested = 0;
    if (g_repeatCount.load() <= 0) g_repeatCount = 1;
    ui::Dc viewDc = drawPane ? drawPane->GetDC() : ui::Dc();
    ui::Dc* dc = drawPane ? &viewDc : nullptr;

    g_runStartEvent.Wait(-1);
    if (g_stopEvent.Wait(1)) {
        g_runAbortLatch = 1;
    } else {
        m_threadInRun = true;
        ProgramRunner run = g_programRunner.load();
        if (!run) run = &RunPartProgram;
        // Each repetition zeroes the counters where the last one ended: the reach counts from
        // where the first began.
        struct Origin {
            Origin() { Clear(); }
            ~Origin() { Clear(); }
            static void Clear() {
                for (auto& o : g_repeatOrigin) o = 0.0;
            }
        } origin;
        for (int i = 0; i < g_repeatCount.load(); ++i) {
            const int count = g_repeatCount.load();
            if (count == 999999 && i >= 60000000) i = 0;  // endless repetition never overflows
            if (count > 1) {
                char text[16];
                std::snprintf(text, sizeof text, "%d", count - i);
                SetPanelText(kPanelRepeatCombo, text);
            }
            if (g_runMode.load() < kRunCaretLine) g_runStartLine = 0;
            ClearHoldFlag();
            const bool callsRunner = g_lastLineIndex.load() > 0 || g_runMode.load() == kRunReturnToStart;
            const long long movesBefore = g_cardMovesTaken.load();
            g_programRanToEnd = 0;
            if (callsRunner && run(dc, g_runMode.load(), 0, m_editPane, 1) == 1) {
                AbortEnding(dc);
                return;
            }
            if ((ui::GetAsyncKeyState(ui::VK_ESCAPE) & 1) || g_runAbortLatch.load() == 1 || g_runAborted.load() == 1)
                break;
            const int ran = g_runMode.load();
            if (ran != kRunFromCaret && ran != kRunReturnToStart) {
                std::atomic<int>* const counters[6] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
                const double perPulse[6] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load(),
                                            g_mmPerPulseC.load(), g_mmPerPulseA.load(), g_mmPerPulseB.load()};
                for (int k = 0; k < 6; ++k) g_repeatOrigin[k] = g_repeatOrigin[k].load() + counters[k]->load() * perPulse[k];
            }
            // A repetition that ran nothing made no piece, nor one whose moves reached no card (none
            // answers, or they came out as nothing), nor one that ended before its program's end word
            // (a walk back to the program's start, a stop the run did not report as one), nor one
            // whose card lost moves it never ran (a restart while it ran out the last cut).
            if (callsRunner && g_stopRequested.load() == 0 && g_pieceCountedByRunner.load() == 0 &&
                g_cardMovesTaken.load() > movesBefore && g_programRanToEnd.load() == 1 && !LinkLostMovesOfTheRun()) {
                g_pieceCount = g_pieceCount.load() + g_pieceIncrement.load();
                g_totalCount = g_totalCount.load() + g_pieceIncrement.load();
                m_pieceCount = g_pieceCount.load();
                m_totalCount = g_totalCount.load();
                char text[16];
                std::snprintf(text, sizeof text, "%d", g_pieceCount.load());
                SetPanelText(kPanelPieceCount, text);
                std::snprintf(text, sizeof text, "%d", g_totalCount.load());
                SetPanelText(kPanelTotalCount, text);
            }
        }
        m_threadInRun = false;
        m_threadFinishing = true;
        if (g_repeatCount.load() > 1) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", g_repeatCount.load());
            SetPanelText(kPanelRepeatCombo, text);
        }
        g_runMode = kRunWhole;
        g_runStartLine = 0;
        if (g_stopEvent.Wait(0)) g_runAbortLatch = 1;
    }
    PostRunFinished();
    g_manualJogEnabled = 1;
}

int COperatePanelDlg::AbortEnding(ui::Dc* dc) {
    (void)dc;
    m_threadInRun = false;
    m_threadFinishing = true;
    const int delay = g_delayM10.load();  // ms the gas keeps flowing after the abort
    if (delay > 0) {
        SendIdleBlock();
        const int blocks = delay / 5;
        for (int k = 0; k < blocks; ++k) {
            if (k % 50 == 0 && g_stopEvent.Wait(0)) {
                SwitchOffProcessOutputs();
                g_runAbortLatch = 1;
                // The panel still hears of the end, or it would stay locked in its running state.
                PostRunFinished();
                return 1;
            }
            SendTimedIdleBlock();
        }
        M10GasOff();
        SendTimedIdleBlock();
        SendTimedIdleBlock();
    }
    PostRunFinished();
    g_runMode = kRunWhole;
    g_runStartLine = 0;
    g_manualJogEnabled = 1;
    return 0;
}

void COperatePanelDlg::JoinRunThread(bool stop) {
    m_closing = true;
    // A thread still at work is asked to stop until it gives up; a thread waiting at its start
    // wakes on the start event and meets the stop at once. On the user-interface thread the
    // messages go on meanwhile, since the run thread may be waiting for that thread to act for it.
    while (stop && m_threadLive.load()) {
        g_runAbortLatch = 1;
        g_stopEvent.Set();
        g_runStartEvent.Set();
        // A run thread waiting on a box would be waited for as long as nobody answers it.
        if (sys::ProcessEnding()) ui::AnswerWaitingBoxes();
        if (ui::IsUiThread() && !ui::Quitting()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
            ui::RunModalLoop([&] { return !m_threadLive.load() || std::chrono::steady_clock::now() >= until; });
        } else {
            Sleep(2);
        }
    }
    {
        std::lock_guard lock(m_threadMutex);
        if (m_runThread.joinable()) m_runThread.join();
    }
    g_runStartEvent.Reset();
    m_closing = false;
}

void COperatePanelDlg::ShowNothingRuns() {
    SetFace(kSlotRun, kRunButton, res::kBmpRun);
    SetFace(kSlotPause, kPauseButton, res::kBmpPause);
}

void COperatePanelDlg::OnRunFinished() {
    g_runClockStopped = 1;  // whichever way the run thread ended, refused runs included
    // A pause that came while the card ran out the program's end holds nothing, but its faces stay,
    // so that 回退 says why it cannot go back.
    const bool pausedInRunOut = g_continueFaceActive.load() == 1 && g_programRanToEnd.load() == 1;
    SetFace(kSlotRun, kRunButton, res::kBmpRunF);
    OnCancel();
    if (pausedInRunOut && g_operatingMode.load() != kOperatingTeach) ShowHeldFaces();
    if (IsCreated()) SetFocus();
    // 回起点 in the pause of the run that just ended (the button, F12, the return input, the
    // Home key): the head goes back now, in a run of its own.
    if (g_returnAfterRun.exchange(0) == 1) StartReturnToStart();
}

void COperatePanelDlg::OnCancel() {
    g_runLatch = 0;
    g_manualOpsAllowed = 1;
    if (OperatingSecondsInMinute() > 50) g_operatingMinutes = g_operatingMinutes.load() + 1;
    if (g_operatingHours.load() >= 10000) g_operatingHours = 0;
    if (g_pieceIncrement.load() != 1 && g_pieceIncrement.load() != 2) g_pieceIncrement = 1;
    WriteTimes(g_timesPath);

    M06Off();
    SendIdleBlock();
    WritePositions(g_positionsPath);

    if (g_keepOutputsOnStop.load() == 1) {
        g_stopEvent.Set();
        g_keepOutputsOnStop = 0;
        return;
    }

    g_handwheelAxis = 0;
    SwitchOffProcessOutputs();
    g_runMode = kRunWhole;
    g_motionBusy = 0;
    g_runStartLine = 0;
    g_waitAbortRequest = 0;
    g_stopRequested = 1;
    // The residues belong to the move in progress: a run thread still moving keeps its own.
    if (!m_threadInRun.load()) {
        g_residueX = 0.0;
        g_residueY = 0.0;
    }
    for (auto& t : g_jogTotal) t = 0;
    g_pulseSumX = 0;
    g_pulseSumY = 0;
    g_manualJogEnabled = 1;

    if (g_operatingMode.load() != kOperatingTeach) {
        SetFace(kSlotPause, kPauseButton, res::kBmpPauseX);
        SetFace(kSlotBack, kBackButton, res::kBmpBeforeD);
        SetFace(kSlotContinue, kContinueButton, res::kBmpContinueX);
        g_continueFaceActive = 0;
    }
    g_moveFinished = 1;
    OnStop();

    Sleep(10);
    g_runAbortLatch = 1;
    Sleep(20);
    g_runStartEvent.Reset();
    g_keyJogStopFlag = 0;

    if (g_holdAfterStop.load() == 0 && g_teachEditMode.load() == 0) EnableItem(kRunButton, true);
    if (g_teachEditMode.load() == 0) EnableItem(kReturnButton, true);
}

void COperatePanelDlg::OnStop() {
    // An unknown position stays in the status bar until homing or zeroing.
    SetStatusText(0, g_linkPositionUnknown.load() == 1 ? PositionUnknownText() : "");
    g_keyJogStopFlag = 1;
    g_manualMoveBusy = 0;
    if (g_jogActive.load() == 1) g_jogActive = 0;
    g_machineReady = 1;
}

void COperatePanelDlg::StopAndReset() {
    if (g_motionBusy.load() == 1) return;
    OnCancel();
    g_manualOpsAllowed = 1;
    SendResetIdleBlock();
    ReadAndRebaseHandwheel();
    g_holdAfterStop = 0;
    g_manualJogEnabled = 1;
    g_moveFinished = 1;
    if (g_operatingMode.load() != kOperatingTeach)
        for (int id : {kRunButton, kReturnButton, kPauseButton, kContinueButton}) EnableItem(id, true);
}

void COperatePanelDlg::StopAndHold() {
    g_manualOpsAllowed = 1;
    SendResetIdleBlock();
    ReadAndRebaseHandwheel();
    ScanCardInputs();
    g_startInputCount = -5000;
    for (std::atomic<int>* c : {&g_pauseInputCount, &g_startInput2Count, &g_stopInputCount, &g_returnInputCount,
                                &g_startRawCount, &g_pauseOrStartCount, &g_pedalStartCount, &g_limitBMinusCount2})
        *c = -100;
    if (g_holdAfterStop.load() == 1) return;
    OnCancel();
    g_holdAfterStop = 1;
    g_manualJogEnabled = 0;
    // The panel's own set-up never starts a run: a program named at start-up must not move the
    // machine before the operator asks.
    if (g_operatingMode.load() != kOperatingTeach && !m_initializing) OnRun();
}

bool COperatePanelDlg::RetraceMoves() {
    return g_runLatch.load() != 0 && g_manualOpsAllowed.load() == 0 &&
           (g_continuePrev.load() == 1 || g_runDirection.load() == -1);
}

void COperatePanelDlg::OnReturnToStart() {
    if (g_operatingMode.load() == kOperatingTeach) return TeachToggleArc();
    if (g_returnAfterRun.load() == 1) return;  // asked already: the held run is ending
    if (!MayMove(MoveCommand::kReturnToStart)) return;
    if (RetraceMoves()) {
        // The way back ends as on 结束, ramping down dark, and the return follows the run's end.
        if (RefusedWhilePositionUnknown()) return;
        if (g_returnAfterRun.exchange(1) == 1) return;
        OnEnd();
        return;
    }
    if (g_motionBusy.load() == 1 && g_manualOpsAllowed.load() == 0) return;
    if (RefusedWhilePositionUnknown()) return;
    if (g_manualOpsAllowed.load() == 1 && g_runLatch.load() != 0) {
        // A run holds in a pause: it ends, and the return starts once its thread is gone, so
        // that one run, not two over each other, takes the head back, whatever move held it.
        if (g_returnAfterRun.exchange(1) == 1) return;
        g_manualOpsAllowed = 0;
        OnEnd();
        return;
    }
    if (g_runLatch.load() != 0) return;  // a run that moves, or one still ending
    if (g_manualOpsAllowed.load() == 1) {
        g_manualOpsAllowed = 0;
        OnEnd();
        Sleep(50);
        g_stopEvent.Reset();
    }
    StartReturnToStart();
}

void COperatePanelDlg::StartReturnToStart() {
    g_returnToStartEvent.Set();
    g_motionBusy = 1;
    g_runMode = kRunReturnToStart;
    g_runStartLine = 0;
    // A refused start (emergency input, a run still latched without a thread) leaves the machine free.
    if (!OnRun() && !m_threadLive.load()) g_motionBusy = 0;
}

void COperatePanelDlg::OnEnd() {
    g_uiModalState = 3;
    m_nodeNumber = 0;
    if (ui::Control* c = FindDlgItem(res::kPanelRecordField)) c->SetWindowText("  0 ");
    g_moveFinished = 1;

    if (g_operatingMode.load() == kOperatingTeach) TeachEnd();
    g_operatingMode = kOperatingNormal;
    g_teachEditMode = 0;
    g_machineReady = 1;
    g_motionBusy = 0;
    if (g_holdAfterStop.load() == 1) StopAndReset();
    g_holdAfterStop = 0;
    M06Off();
    if (g_waitAbortRequest.load() == 1) {
        ui::PostMessage(GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_ESCAPE);
        g_stopEvent.Set();
        return;
    }
    EnableItem(kRunButton, true);
    EnableItem(kReturnButton, true);
    SetFace(kSlotRun, kRunButton, res::kBmpRunF);
    g_stopEvent.Set();
    g_machineReady = 1;
    g_simZoom = 1.0;
    g_teachViewOriginX = 20;
    g_teachViewOriginY = 380;
    ComputeHeadMarkerPos();
    if (ui::View* pane = g_drawPane.load()) pane->Invalidate(true);
}
