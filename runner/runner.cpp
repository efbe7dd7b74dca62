// The part-program runner. Until the interpreter lands, only the caret-line run (mode 4) of a
// G00 or G01 row is carried out, as the interpreter will run it.
#include "runner/runner.h"

#include <cstring>

#include "core/card_link.h"
#include "core/options.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/extra_axes_move.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "motion/tokenizer.h"
#include "program/store.h"

std::atomic<int> g_runStartLine{0};
std::atomic<double> g_coordRotation{0.0};

namespace {

// One G00/G01 row on its own, in incremental mode (a run starts in G91).
int RunCaretRow(ui::Dc* dc, int row) {
    const char* text = g_programLines[row].text;
    const bool rapid = std::strstr(text, "G00") != nullptr;
    if (!rapid && !std::strstr(text, "G01")) return 0;
    SplitLineIntoWords(row);
    double d[10] = {};  // X Y Z C A B, then U V W and D (the H word)
    double feed = g_workFeed.load();
    bool sixAxes = false, extraAxes = false;
    for (int i = 0; i < kWordSlots; ++i) {
        const char* w = WordAt(i);
        const char* axes = "XYZCABUVWH";
        if (const char* p = w[0] ? std::strchr(axes, w[0]) : nullptr) {
            d[p - axes] = WordNumber(w);
            sixAxes = sixAxes || (p - axes >= 4 && p - axes < 6);
            extraAxes = extraAxes || p - axes >= 6;
        } else if (w[0] == 'F') {
            feed = WordNumber(w);
        }
    }
    if (rapid) feed = g_rapidSpeed.load();

    ResetFeedOverride();
    g_currentLine = row;
    g_modalMotion = rapid ? 0 : 1;
    g_pathControl = 60;  // a single row ends at rest
    g_currentSpeed = g_startRateXY[0];
    g_operatingMode = kOperatingRun;
    g_lookAheadArmed = 1;
    g_motionBusy = 1;
    g_machineReady = 0;
    g_backRunState = 0;
    int result;
    if (extraAxes) {
        result = ExecLinearMoveExtraAxes(dc, d[6], d[7], d[8], d[9], feed, kRunCaretLine, 0);
    } else for (;;) {
        g_currentLine = row;
        LookAheadCornerSpeed(feed, 1, row);
        result = sixAxes ? ExecLinearMoveMultiAxis(dc, d[0], d[1], d[2], d[4], d[5], d[3], 0, 0, feed,
                                                   kRunCaretLine, text, 1)
                         : ExecLinearMove(dc, d[0], d[1], d[2], d[3], feed, kRunCaretLine, text, 1);
        // Retraced to the row's start and continued from there: the row runs again, forward.
        if (result != 0 || g_backRunState.load() != 1) break;
        g_backRunState = 0;
        g_runDirection = 1;
    }
    g_backRunState = 0;
    g_runDirection = 1;
    g_continuePrev = 0;
    g_moveInterruptState = 3;
    SendSegment(MakeIdleSegment(g_outputWord.load()));  // the segment the delay line held goes out
    g_operatingMode = kOperatingNormal;
    g_lookAheadArmed = 0;
    g_motionBusy = 0;
    g_machineReady = 1;
    return result;
}

}  // namespace

int RunPartProgram(ui::Dc* dc, int runMode, int line, ui::Window* editor, int drawFlag) {
    (void)editor;
    (void)drawFlag;
    if (line == kRunResetOnly) return 0;
    if (runMode == kRunCaretLine && line >= 0 && line <= g_lastLineIndex.load()) return RunCaretRow(dc, line);
    return 0;
}
