// The chain of the words after the set-up words, the helpers the word files share, the state
// they keep, the ellipse length table and the camera-offset move.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/card_link.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/axis_counters.h"
#include "core/segment_pipeline.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "motion/tangential.h"
#include "motion/tokenizer.h"
#include "platform/ui/msgbox.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "runner/comp.h"
#include "runner/words.h"

std::atomic<int> g_resumeOutputWord{0};
std::atomic<int> g_savedOutputWord{0};

int g_pathPointIndex = 0;
float g_pathPointX[kPathPoints];
float g_pathPointY[kPathPoints];
float g_pathPointZ[kPathPoints];
float g_pathPointC[kPathPoints];
double g_parsedDeltaX = 0, g_parsedDeltaY = 0, g_parsedDeltaZ = 0;
std::atomic<double> g_stageReferenceFeed{0.0};
double g_moveLengthAccum[3];

int g_subprogramStack[kSubprogramInts];

double g_ellipseSemiAxisA = 0;
double g_ellipseSemiAxisB = 0;
double g_ellipsePerimeter = 0;
double g_ellipseLengthTable[kEllipseTableSize];

int BuildEllipseLengthTable() {
    const double a = g_ellipseSemiAxisA, b = g_ellipseSemiAxisB, p = g_ellipsePerimeter;
    // The arc length of the drawn ellipse, summed in chords of 0.2 degrees, is scaled to the
    // fitted perimeter that the moves use.
    constexpr int kSub = 10;
    constexpr double kStep = 2.0 * 3.1415926535897 / 180.0 / kSub;
    double len[kEllipseTableSize];
    len[0] = 0;
    double x0 = a, y0 = 0, sum = 0;
    for (int k = 1; k < kEllipseTableSize; ++k) {
        for (int s = 1; s <= kSub; ++s) {
            const double t = ((k - 1) * kSub + s) * kStep;
            const double x = a * std::cos(t), y = b * std::sin(t);
            sum += std::hypot(x - x0, y - y0);
            x0 = x;
            y0 = y;
        }
        len[k] = sum;
    }
    const double scale = sum > 1e-12 ? p / sum : 0.0;
    for (int k = 0; k < kEllipseTableSize; ++k) g_ellipseLengthTable[k] = len[k] * scale;
    g_ellipseLengthTable[45] = p * 0.25;
    g_ellipseLengthTable[90] = p * 0.5;
    g_ellipseLengthTable[135] = p * 0.75;
    g_ellipseLengthTable[180] = p;
    return 0;
}

int MoveByCameraOffset(ui::Dc* dc) {
    ResetFeedOverride();
    // A stopped move ends the run: the head is not where the camera was looking.
    const int stopped = runner::WordLinearMove(dc, -g_camOffsetX.load(), -g_camOffsetY.load(),
                                               -g_camHeightOffset.load(), 0, 0.8 * g_rapidSpeed.load(), kRunWhole, 0, 1);
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    return stopped == 1 ? 1 : 0;
}

namespace runner {

bool WordIs(const char* w, const char* code) {
    if (w[0] != code[0] || w[1] != code[1]) return false;
    return code[2] == '\0' ? w[2] == '\0' : w[2] == code[2];
}

const char* WordHere() { return WordAt(g_wordIndex.load()); }

namespace {
std::atomic<double> g_feedPerUnit{1.0};  // mm per program unit of F: 25.4 after G20
// mm (C: degrees) per program unit of X, Y, Z and C, as the last unit word set it.
std::atomic<double> g_unitMm[4] = {1.0, 1.0, 1.0, 1.0};
}  // namespace

double TakeFeed() { return TakeWord() * g_feedPerUnit.load(); }

void ResetFeedUnit() {
    g_feedPerUnit = 1.0;
    for (auto& u : g_unitMm) u = 1.0;
}

void ChangeUnits(const double unit[4], bool withC, double feedPerUnit, double* point) {
    g_axisScaleX = unit[0];
    g_axisScaleY = unit[1];
    g_axisScaleZ = unit[2];
    if (withC) g_axisScaleC = unit[3];
    g_feedPerUnit = feedPerUnit;
    float* const history[4] = {g_pathPointX, g_pathPointY, g_pathPointZ, g_pathPointC};
    for (int k = 0; k < (withC ? 4 : 3); ++k) {
        const double before = g_unitMm[k].load();
        if (!(unit[k] > 0) || unit[k] == before) continue;
        // The point in the new unit's numbers: the next absolute word moves from where the head is.
        const double ratio = before / unit[k];
        g_lastProgPos[k] *= ratio;
        if (point) point[k] *= ratio;
        for (int i = 0; i <= g_pathPointIndex && i < kPathPoints; ++i)
            history[k][i] = static_cast<float>(history[k][i] * ratio);
        g_unitMm[k] = unit[k];
    }
}

double ProgramTravel(int k, double v) { return g_distanceMode.load() == 90 ? v - g_lastProgPos[k] : v; }

void TurnXY(const RunState& st, double x, double y, double out[2]) {
    const double r = st.rotation;
    out[0] = x * std::cos(r) - y * std::sin(r) + g_perpendicularityError.load() * y * 0.01;
    out[1] = x * std::sin(r) + y * std::cos(r);
}

void Scaled(const double in[2], double out[2]) {
    out[0] = in[0] * g_axisScaleX.load();
    out[1] = in[1] * g_axisScaleY.load();
}

void UnitWord(const char* w, double* point) {
    if (WordIs(w, "G20")) {
        const double inch[4] = {25.4, 25.4, 25.4, g_unitMm[3].load()};
        ChangeUnits(inch, false, 25.4, point);
    } else if (WordIs(w, "G21")) {
        const double mm[4] = {1.0, 1.0, 1.0, 1.0};
        ChangeUnits(mm, true, 1.0, point);
    } else {
        const double pulses[4] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_moveStepEq.load() * 0.001,
                                  g_mmPerPulseC.load()};
        ChangeUnits(pulses, true, 1.0, point);
    }
}

double TakeWord() {
    const int i = g_wordIndex.load();
    g_wordIndex = i + 1;
    return WordNumber(WordAt(i));
}

bool NextIs(char letter) { return WordHere()[0] == letter; }

void SkipWord() { g_wordIndex = g_wordIndex.load() + 1; }

bool RowHolds(int row, const char* word) {
    return row <= g_lastLineIndex.load() && rowscan::RowHolds(row, word);
}

RunExit ToNextLine(bool& nextPass) {
    g_currentLine = g_currentLine.load() + 1;
    nextPass = false;
    return RunExit::kGoOn;
}

RunExit ToPreviousLine(bool& nextPass) {
    nextPass = false;
    // A back-run with nothing before it to run back waits there rather than ending the run.
    return StepBackFrom(g_currentLine.load()) ? RunExit::kGoOn : RunExit::kWalkBackAtStart;
}

bool ResumeHere() {
    const int s = g_moveInterruptState.load();
    return (s == 4 || s == 5) && g_currentLine.load() == g_runStartLine.load();
}

bool CaretRunDone(int mode) {
    // A pause and continue inside the caret-line run leaves the interrupt state at 3: the run's
    // own mode still says that it ends after its line.
    const bool caret = g_moveInterruptState.load() == 4 || mode == kRunCaretLine;
    return caret && g_currentLine.load() >= g_runStartLine.load();
}

RunExit ResumePositioning(RunContext& c, double speed) {
    if (!ResumeHere()) return RunExit::kGoOn;
    g_cornerSeverity = 1.0;
    g_cornerSpeedFactor = 0;
    const double d[4] = {
        (g_programTravel[0] - g_posX.load() * g_mmPerPulseX.load()) * g_axisScaleX.load(),
        (g_programTravel[1] - g_posY.load() * g_mmPerPulseY.load()) * g_axisScaleY.load(),
        (g_programTravel[2] - g_posZ.load() * g_mmPerPulseZ.load()) * g_axisScaleZ.load(),
        (g_programTravel[3] - g_posC.load() * g_mmPerPulseC.load()) * g_axisScaleC.load(),
    };
    if (WordLinearMove(c.dc, d[0], d[1], d[2], d[3], speed, kRunWhole, c.st.lineFlag, c.card) == 1)
        return RunExit::kEndOfRun;
    g_outputWord = g_resumeOutputWord.load();
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
    return RunExit::kGoOn;
}

void SendFlushSegment() { SendSegment(MakeStillSegment(100)); }

bool TimedDelay(double blocks) {
    SendFlushSegment();
    g_outputDelayStep = 0;
    while (g_outputDelayStep.load() < blocks) {
        if (g_outputDelayStep.load() % 10 == 0 && g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            return false;
        }
        SendTimedBlock(kBlock5msPeriodB);
        g_outputDelayStep = g_outputDelayStep.load() + 1;
    }
    return true;
}

RunExit DispatchWords(RunContext& c, bool& nextPass) {
    nextPass = true;
    bool taken = false;
    RunExit e = CurveWords(c, nextPass, taken);
    if (taken) return e;
    e = MoveWords(c, nextPass, taken);
    if (taken) return e;
    e = ArcWords(c, nextPass, taken);
    if (taken) return e;
    e = DwellWord(c, nextPass, taken);
    if (taken) return e;
    e = CompensationWords(c, nextPass, taken);
    if (taken) return e;
    e = ZeroSubWords(c, nextPass, taken);
    if (taken) return e;
    e = ModalContinuation(c, nextPass, taken);
    if (taken) return e;
    e = MWords(c, nextPass, taken);
    if (taken) return e;
    // A word no handler takes (T words of other digits, labels such as Q5) is passed over.
    SkipWord();
    return RunExit::kGoOn;
}

RunExit RefuseLine(const char* zh, const char* en, const std::string& words) {
    char text[200];
    std::snprintf(text, sizeof text, g_chineseUi.load() == 1 ? zh : en, EditorLineNumber(g_currentLine.load()),
                  words.empty() ? CurrentLineText() : words.c_str());
    ui::MessageBox(text);
    // A refused line is a failed run: it makes no piece and the panel goes back to idle.
    g_stopRequested = 1;
    return RunExit::kEndOfRun;
}

void RefuseRow(const std::string& text) {
    ui::MessageBox(text);
    g_stopRequested = 1;
}

bool WholeValue(double v, int& out, int lo, int hi) {
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    if (t < lo || t > hi) return false;
    out = static_cast<int>(t);
    return true;
}

bool CallCount(const char* word, int& count) {
    count = 0;
    return std::from_chars(word, word + std::strlen(word), count).ec != std::errc::result_out_of_range;
}

RunExit RefuseValue(const std::string& word) {
    return RefuseLine("第%d行 数值超出范围: %s", "Line %d: a value out of range: %s", word);
}

RunExit DwellNumber(double v, int& out) {
    if (std::isfinite(v) && v != std::trunc(v)) {
        const bool zh = g_chineseUi.load() == 1;
        return RefuseLine("第%d行 G04格式错误: %s", "Line %d: G04 Error: %s",
                          std::string(TakenWord()) + (zh ? " 须为整数" : " must be a whole number"));
    }
    return WholeValue(v, out) ? RunExit::kGoOn : RefuseValue(TakenWord());
}

const char* TakenWord() {
    const int i = g_wordIndex.load();
    return i > 0 ? WordAt(i - 1) : "";
}

}  // namespace runner
