// RunPartProgram: entry and reset, the mode's start, the line loop and the end of the run.
#include "runner/runner.h"

#include "core/card_account.h"
#include "core/card_link.h"
#include "core/mainframe.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "platform/sys/screen.h"
#include "program/checker.h"
#include "program/document.h"
#include "runner/run_internal.h"

namespace {

// Calls of RunPartProgram open on this thread: the nested call of compensation and the
// reset-only call of homing run inside a run.
thread_local int t_runDepth = 0;

// The outermost run marks its rows in the editor (it has one, and runs from a row).
std::atomic<bool> s_runMarksRows{false};
// The head's row and the sender's row when a pause last marked the head's.
std::atomic<int> s_pauseMarked[2] = {-1, -1};

// The screen-blank inhibit a run holds is let go when the thread's outermost call returns,
// whichever way it leaves (the early returns skip the end-of-run sequence).
struct RunDepthGuard {
    RunDepthGuard() { ++t_runDepth; }
    ~RunDepthGuard() {
        if (--t_runDepth == 0 && sys::ScreenBlankInhibited()) sys::SetScreenBlankInhibit(false);
    }
};

// A nested call (compensation's re-run, a reset) says nothing of whether the run reached its end.
struct RanToEndKept {
    int was = g_programRanToEnd.load();
    ~RanToEndKept() {
        if (t_runDepth > 1) g_programRanToEnd = was;
    }
};

}  // namespace

std::atomic<int> g_programRanToEnd{0};
std::atomic<double> g_runOriginShift[6] = {};
std::atomic<int> g_runStartWcs{54};
std::atomic<float> g_runStartWcsOffset[6] = {};

int RunPartProgram(ui::Dc* dc, int mode, int startLine, ui::Window* programEdit, int card) {
    using runner::RunExit;
    RunDepthGuard depth;
    RanToEndKept ranToEnd;
    RunOwnsPipeline owns;
    runner::RunContext c;
    c.dc = dc;
    c.mode = mode;
    c.startLine = startLine;
    c.programEdit = programEdit;
    c.card = card;

    // A program run whole is checked first: a row the checker refuses is refused before
    // anything moves, with its line number, and the run fails.
    const bool whole = mode == kRunWhole || mode == kRunDry || mode == kRunSingleBlockCorrect || mode == kRunSimulation;
    const bool checked = g_programCheckedForRun.exchange(0) == 1;
    if (t_runDepth == 1 && whole && !checked) {
        const CheckFinding found = FirstCheckError();
        if (found.row >= 0) {
            runner::RefuseRow(RefusalText(found));
            g_runClockStopped = 1;  // a refused run stops the clock it started
            return 1;
        }
    }

    if (t_runDepth == 1) {
        g_programRanToEnd = 0;
        g_runInProgram = 1;
        AccountClearRows();
        s_pauseMarked[0] = -1;
        s_pauseMarked[1] = -1;
        s_runMarksRows = c.programEdit && c.startLine >= 0;
    }
    RunExit e = runner::ResetRun(c);
    if (e == RunExit::kGoOn) e = runner::StartRun(c);
    if (e == RunExit::kGoOn) e = runner::RunStartSequence(c);
    if (e == RunExit::kGoOn) e = runner::RunLineLoop(c);
    if (t_runDepth == 1) {
        // A run that stops early (Esc, 结束, a stop input, a limit, the e-stop) has sent rows
        // the card never ran: the editor marks the row of the last segment the card kept, so a
        // run from the caret starts where the head stands.
        s_runMarksRows = false;
        const int head = AccountHeadRow();
        const bool ran = e == RunExit::kEndOfRun || e == RunExit::kCommonEnd;
        if (ran && head >= 0 && c.programEdit && c.startLine >= 0 && g_moveInterruptState.load() != 4)
            HighlightProgramLine(head);
        g_segmentRow = -1;
        g_runInProgram = 0;
    }
    switch (e) {
    // These leave before the end-of-run sequence, which stops the run clock: a refused or
    // empty run stops it here.
    case RunExit::kReturn0:
        if (t_runDepth == 1) g_runClockStopped = 1;
        return 0;
    case RunExit::kReturn1:
        if (t_runDepth == 1) g_runClockStopped = 1;
        return 1;
    case RunExit::kCommonEnd:
        return runner::EndRun(c, true);
    default:
        return runner::EndRun(c, false);
    }
}

void MarkPausedHeadRow() {
    if (!s_runMarksRows.load() || g_moveInterruptState.load() == 4) return;
    const int head = AccountHeadRow();
    const int sending = g_segmentRow.load();
    // Once the sender marked a row of its own, the head's row is marked again.
    if (head < 0 || (head == s_pauseMarked[0].load() && sending == s_pauseMarked[1].load())) return;
    s_pauseMarked[0] = head;
    s_pauseMarked[1] = sending;
    HighlightProgramLine(head);
}
