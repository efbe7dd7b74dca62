// The words that set or return to the work zero (G29, G30), call and end subprograms (L, M17),
// cut the circles of "shuju.txt" (L10), set the ellipse (D), skip T and G32 words, and continue
// the modal motion on lines without a G word.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "platform/sys/files.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "runner/words.h"

namespace runner {

namespace {

constexpr int kMaxCircles = 2000;

const char* Lang(const char* zh, const char* en) { return g_chineseUi.load() == 1 ? zh : en; }

// A refused word: a message naming it, then the end of the run.
RunExit Refuse(const char* zh, const char* en, const std::string& word) { return RefuseLine(zh, en, word); }

RunExit WorkZero(bool& nextPass) {
    SkipWord();
    g_cutStartCount = 0;
    for (double& v : g_programTravel) v = 0;
    for (auto* p : {&g_workPulsesX, &g_workPulsesY, &g_workPulsesZ, &g_workPulsesC, &g_workPulsesA, &g_workPulsesB,
                    &g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB, &g_posU, &g_posV, &g_posW, &g_posD})
        *p = 0;
    for (double& v : g_lastProgPos) v = 0;
    for (int& v : g_moveTotalPulses) v = 0;
    g_tracePulseX = 0;
    g_tracePulseY = 0;
    g_tracePixelX = static_cast<int>(-g_viewMinX.load() * g_viewScale.load());
    g_tracePixelY = static_cast<int>(-g_viewMinY.load() * g_viewScale.load());
    BlankConsumedWords();
    nextPass = true;
    return RunExit::kGoOn;
}

RunExit ReturnToWorkZero(RunContext& c, bool& nextPass) {
    SkipWord();
    g_cutStartCount = 0;
    const int pulses[6] = {g_workPulsesX.load(), g_workPulsesY.load(), g_workPulsesZ.load(),
                           g_workPulsesC.load(), g_workPulsesA.load(), g_workPulsesB.load()};
    const double mm[6] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load(),
                          g_mmPerPulseC.load(), g_mmPerPulseA.load(), g_mmPerPulseB.load()};
    bool any = false;
    for (int k = 0; k < 6; ++k) {
        g_programTravel[k] = pulses[k] * mm[k];
        any = any || g_programTravel[k] != 0;
    }
    const double* t = g_programTravel;
    if (any && WordMultiAxisMove(c.dc, -t[0], -t[1], -t[2], -t[4], -t[5], -t[3], g_rapidSpeed.load(), c.mode, 0,
                                 c.card) == 1)
        return RunExit::kEndOfRun;
    for (double& v : g_programTravel) v = 0;
    BlankConsumedWords();
    nextPass = true;
    return RunExit::kGoOn;
}

// The centres of "shuju.txt", pair by pair: at most kMaxCircles, up to the first text that is
// not two numbers. False when the file cannot be read.
bool ReadCircleCentres(const char* path, std::vector<float>& xs, std::vector<float>& ys) {
    std::ifstream in(sys::MapPath(path), std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    const char* p = text.data();
    const char* end = p + text.size();
    auto number = [&](float& v) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v')) ++p;
        if (p < end && *p == '+') ++p;
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
        return true;
    };
    while (static_cast<int>(xs.size()) < kMaxCircles) {
        float x = 0, y = 0;
        if (!number(x) || !number(y)) break;
        xs.push_back(x);
        ys.push_back(y);
    }
    return true;
}

RunExit Circles(RunContext& c, bool& nextPass) {
    SkipWord();
    if (!NextIs('R')) return Refuse("第%d行 L10 没有半径 R: %s", "Line %d: L10 without a radius R: %s", TakenWord());
    const double r = TakeWord();
    c.st.radius = r;
    std::vector<float> xs, ys;
    if (!ReadCircleCentres(c.st.shujuPath, xs, ys)) {
        ui::MessageBox(Lang("shuju.txt为只读文件，请删除", "File shuju.txt is read only, Please cancel it"));
        return RunExit::kEndOfRun;
    }
    const int n = static_cast<int>(xs.size());
    const int flag = c.st.lineFlag;
    const double rapid = g_rapidSpeed.load();
    // An empty file moves nothing.
    for (int i = 0; i < n; ++i) {
        const double dx = i == 0 ? xs[0] - r : static_cast<double>(xs[i]) - xs[i - 1];
        const double dy = i == 0 ? ys[0] : static_cast<double>(ys[i]) - ys[i - 1];
        if (WordLinearMove(c.dc, dx, dy, 0, 0, rapid, kRunWhole, flag, c.card) == 1) return RunExit::kEndOfRun;
        g_lastProgPos[0] += dx;
        g_lastProgPos[1] += dy;
        StartCutSequence();
        if (WordArcMove(c.dc, 0, 0, -r, 0, c.st.feed, kRunWhole, 1, 1, -1, c.card) == 1) return RunExit::kEndOfRun;
        EndCutSequence();
    }
    return ToNextLine(nextPass);
}

RunExit CallSubprogram(bool& nextPass) {
    // L5 calls the row labelled Q5, L12 and L123 the one labelled Q12.
    const char* w = WordHere();
    SkipWord();
    const int last = g_lastLineIndex.load();
    if (last < 0) return ToNextLine(nextPass);
    const int k = rowscan::CalledRow(w, last);
    if (k < 0) return ToNextLine(nextPass);
    const int depth = g_subprogramDepth.load();
    if (depth + 3 > kSubprogramInts)
        return Refuse("第%d行 子程序嵌套超过十层: %s", "Line %d: more than ten nested subprogram calls: %s", w);
    // The count is a bare number in the next word (L5 3, L5,3); a letter gives 0: endless.
    const char* next = g_wordIndex.load() < g_lineWordCount.load() ? WordHere() : "";
    int count = 0;
    if (!CallCount(next, count)) return RefuseValue(next);
    g_subprogramStack[depth] = g_currentLine.load() + 1;
    g_subprogramStack[depth + 1] = k + 1;
    g_subprogramStack[depth + 2] = count;
    g_subprogramDepth = depth + 3;
    g_currentLine = k + 1;
    nextPass = false;
    return RunExit::kGoOn;
}

RunExit EndSubprogram(bool& nextPass) {
    const int depth = g_subprogramDepth.load();
    if (depth < 3) return Refuse("第%d行 M17 没有子程序调用: %s", "Line %d: M17 without a subprogram call: %s", "M17");
    // A body that repeats for ever must still be stoppable.
    if (g_stopEvent.Wait(0) || (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x8001) != 0) {
        SwitchOffProcessOutputs();
        g_runAbortLatch = 1;
        return RunExit::kEndOfRun;
    }
    int* frame = g_subprogramStack + depth - 3;
    frame[2] -= 1;
    if (frame[2] == 0) {
        g_currentLine = frame[0];
        g_subprogramDepth = depth - 3;
    } else {
        g_currentLine = frame[1];
    }
    nextPass = false;
    return RunExit::kGoOn;
}

RunExit Ellipse(bool& nextPass) {
    SkipWord();
    const int d = g_wordIndex.load() - 1;
    g_ellipseSemiAxisA = WordNumber(WordAt(d)) / 2;
    if (NextIs('H')) g_ellipseSemiAxisB = WordNumber(WordHere()) / 2;
    if (g_ellipseSemiAxisA < 0.1) g_ellipseSemiAxisA = 1.0;
    const double a = g_ellipseSemiAxisA, b = g_ellipseSemiAxisB, q = b / a;
    double p;
    if (q <= 0.5) p = 2.332144 * b + 3.670232 * a + 0.11108;
    else if (q <= 0.7) p = 2.707291 * b + 3.485285 * a - 0.39215;
    else p = 3.278447 * a + 2.989805 * b + 0.30688;
    g_ellipsePerimeter = p;
    BuildEllipseLengthTable();
    char text[40];
    std::snprintf(text, sizeof text, "%.3f ", p);
    SetTextBuffer(text);
    SetCoordinateBarText(kCoordBarFirstId + 3, text);
    SkipWord();  // the word after D, H or not
    nextPass = true;
    return RunExit::kGoOn;
}

// U, V, W and H are axis words only right after a straight move word (MoveWords): elsewhere they
// are passed over, as the check passes them over.
bool IsAxisLetter(char l) { return l != '\0' && std::strchr("XYZABCIi", l) != nullptr; }

// The G word a line without one continues: null when the modal state inserts none.
const char* ModalWord() {
    if (g_moveInterruptState.load() == 7) {
        const int m = g_modalMotion.load();
        if (m == 2 || m == 3) g_modalMotion = 1;
        if (LineContains("I") || LineContains("J")) {
            for (int row = g_currentLine.load(); row >= 1; --row) {
                if (RowHolds(row, "G02") || RowHolds(row, "G2")) {
                    g_modalMotion = 2;
                    break;
                }
                if (RowHolds(row, "G03") || RowHolds(row, "G3")) {
                    g_modalMotion = 3;
                    break;
                }
            }
        }
    }
    switch (g_modalMotion.load()) {
    case 0:
    case 1:
    case 7: return "G01";
    case 2: return "G02";
    case 3: return "G03";
    case 100: return "G00";
    default: return nullptr;
    }
}

}  // namespace

RunExit ZeroSubWords(RunContext& c, bool& nextPass, bool& taken) {
    const char* w = WordHere();
    taken = true;
    nextPass = true;
    if (w[0] == 'T' && w[1] >= '1' && w[1] <= '4') {
        SkipWord();
        BlankConsumedWords();
        return RunExit::kGoOn;
    }
    if (WordIs(w, "G29")) return WorkZero(nextPass);
    if (WordIs(w, "G30")) return ReturnToWorkZero(c, nextPass);
    if (WordIs(w, "G32")) {
        SkipWord();
        return RunExit::kGoOn;
    }
    if (w[0] == 'L') {
        if (RowHolds(g_currentLine.load(), "L10") && LineContains("R")) return Circles(c, nextPass);
        return CallSubprogram(nextPass);
    }
    if (WordIs(w, "M17")) return EndSubprogram(nextPass);
    if (w[0] == 'D') return Ellipse(nextPass);
    taken = false;
    return RunExit::kGoOn;
}

RunExit ModalContinuation(RunContext& c, bool& nextPass, bool& taken) {
    (void)c;
    const char* w = WordHere();
    taken = IsAxisLetter(w[0]);
    if (!taken) return RunExit::kGoOn;
    nextPass = true;
    const int count = g_lineWordCount.load();
    const char* g = ModalWord();
    // No G word to insert, or no free slot for it: the word is passed over, never shifted again.
    if (!g || count >= kWordSlots) {
        SkipWord();
        return RunExit::kGoOn;
    }
    const int at = g_wordIndex.load();
    for (int i = count; i > at; --i) g_lineWords[i] = g_lineWords[i - 1];
    std::snprintf(g_lineWords[at].text, sizeof g_lineWords[at].text, "%s", g);
    g_lineWordCount = count + 1;
    return RunExit::kGoOn;
}

}  // namespace runner
