// The rest of the word chain after the set-up words: the move, F, arc, M and later words. Until
// the move words come, a G00 or G01 line runs as one straight move of its axis words at its F
// (G00: the rapid speed), the way the caret-line command has run it so far.
#include <cstring>

#include "core/options.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "motion/tokenizer.h"
#include "program/store.h"
#include "runner/run_internal.h"

namespace runner {

namespace {

bool IsMoveWord(const char* w) {
    return std::strncmp(w, "G00", 3) == 0 || std::strncmp(w, "G01", 3) == 0 || std::strcmp(w, "G0") == 0 ||
           std::strcmp(w, "G1") == 0;
}

RunExit StraightLine(RunContext& c, bool rapid) {
    const int line = g_currentLine.load();
    const char* text = CurrentLineText();
    const bool absolute = g_distanceMode.load() == 90;
    double d[6] = {0, 0, 0, 0, 0, 0};  // X Y Z C A B
    bool sixAxes = false;
    double feed = c.st.feed;
    for (int i = g_wordIndex.load() + 1; i < g_lineWordCount.load(); ++i) {
        const char* w = WordAt(i);
        static const char kAxes[] = "XYZCAB";
        if (const char* p = w[0] ? std::strchr(kAxes, w[0]) : nullptr) {
            const int k = static_cast<int>(p - kAxes);
            const double v = WordNumber(w);
            d[k] = absolute ? v - c.st.point[k] : v;
            sixAxes = sixAxes || k >= 4;
        } else if (w[0] == 'F') {
            feed = WordNumber(w);
            c.st.feed = feed;
        }
    }
    for (int k = 0; k < 6; ++k) c.st.point[k] += d[k];
    if (rapid) feed = g_rapidSpeed.load();
    g_modalMotion = rapid ? 100 : 1;
    if (c.mode == kRunCaretLine) g_pathControl = 60;  // a single row ends at rest
    LookAheadCornerSpeed(feed, 1, line);
    const int r = sixAxes ? ExecLinearMoveMultiAxis(c.dc, d[0], d[1], d[2], d[4], d[5], d[3], 0, 0, feed, c.mode,
                                                    text, c.card)
                          : ExecLinearMove(c.dc, d[0], d[1], d[2], d[3], feed, c.mode, text, c.card);
    for (int k = 0; k < 6; ++k) g_lastProgPos[k] = c.st.point[k];
    if (r == 1) return RunExit::kEndOfRun;
    // The caret-line run ends once its line has moved.
    if (c.mode == kRunCaretLine && line >= g_runStartLine.load()) return RunExit::kCommonEnd;
    return StepToNextLine() ? RunExit::kGoOn : RunExit::kCommonEnd;
}

}  // namespace

RunExit DispatchMoveWords(RunContext& c, bool& nextPass) {
    const char* w = WordAt(g_wordIndex.load());
    if (IsMoveWord(w)) {
        nextPass = false;
        return StraightLine(c, w[2] == '0' || (w[1] == '0' && w[2] == '\0'));
    }
    // A word no handler takes is passed over.
    g_wordIndex = g_wordIndex.load() + 1;
    nextPass = true;
    return RunExit::kGoOn;
}

}  // namespace runner
