// RunPartProgram: entry and reset, the mode's start, the line loop and the end of the run.
#include "runner/runner.h"

#include "platform/sys/screen.h"
#include "runner/run_internal.h"

namespace {

// Calls of RunPartProgram open on this thread: the nested call of compensation and the
// reset-only call of homing run inside a run.
thread_local int t_runDepth = 0;

// The screen-blank inhibit a run holds is let go when the thread's outermost call returns,
// whichever way it leaves (the early returns skip the end-of-run sequence).
struct RunDepthGuard {
    RunDepthGuard() { ++t_runDepth; }
    ~RunDepthGuard() {
        if (--t_runDepth == 0 && sys::ScreenBlankInhibited()) sys::SetScreenBlankInhibit(false);
    }
};

}  // namespace

int RunPartProgram(ui::Dc* dc, int mode, int startLine, ui::Window* programEdit, int card) {
    using runner::RunExit;
    RunDepthGuard depth;
    runner::RunContext c;
    c.dc = dc;
    c.mode = mode;
    c.startLine = startLine;
    c.programEdit = programEdit;
    c.card = card;

    RunExit e = runner::ResetRun(c);
    if (e == RunExit::kGoOn) e = runner::StartRun(c);
    if (e == RunExit::kGoOn) e = runner::RunStartSequence(c);
    if (e == RunExit::kGoOn) e = runner::RunLineLoop(c);
    switch (e) {
    case RunExit::kReturn0:
        return 0;
    case RunExit::kReturn1:
        return 1;
    case RunExit::kCommonEnd:
        return runner::EndRun(c, true);
    default:
        return runner::EndRun(c, false);
    }
}
