// Word dispatch of one line: the walk over its words, the P test, the blanking of consumed
// words, and the set-up words tested before the move words (N, M50, M55, G90, G91, G92, G20 to
// G22, S, G09, G10, G11, G14, G15, G51, G50, G64, G60, G54 to G59, G68, G69, the P words).
#include <cmath>
#include <cstring>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "motion/tangential_line.h"
#include "motion/tokenizer.h"
#include "panel/homing.h"
#include "panel/panel_state.h"
#include "program/checker.h"
#include "program/store.h"
#include "runner/run_internal.h"
#include "runner/run_moves.h"
#include "runner/words.h"

namespace runner {

namespace {

// What follows a handled word.
enum class Next {
    kPass,   // a new pass from the word now at g_wordIndex
    kPTest,  // the P test and the rest of the chain with the word now at g_wordIndex
    kLine,   // the line is done; g_currentLine is set
    kExit,   // the run leaves the line loop (exit holds where)
};

struct Step {
    Next next;
    RunExit exit = RunExit::kGoOn;
};

// The word's letter and its next two characters; a two-character code matches a word whose
// third character is the end.
bool Is(const char* w, const char* code) {
    if (w[0] != code[0] || w[1] != code[1]) return false;
    return code[2] == '\0' ? w[2] == '\0' : w[2] == code[2];
}

// The word at g_wordIndex, its value, and the index moved past it.
double TakeValue() {
    const int i = g_wordIndex.load();
    g_wordIndex = i + 1;
    return WordNumber(WordAt(i));
}
bool NextStarts(char c) { return WordAt(g_wordIndex.load())[0] == c; }
void Skip() { g_wordIndex = g_wordIndex.load() + 1; }

Step NextLine() {
    g_currentLine = g_currentLine.load() + 1;
    return {Next::kLine};
}

Step Exit(RunExit e) { return {Next::kExit, e}; }

// G90, G91 and G64 on a row a back-run runs back: the walk took the distance word in force
// there, and the path control stays as the forward run left it.
Step BackRun() {
    Skip();
    return {Next::kPTest};
}

Step M50Word(RunContext& c) {
    Skip();
    M50On();
    if (g_machineType.load() != kMachineLaser || g_currentLine.load() < g_runStartLine.load() ||
        c.mode != kRunWhole)
        return {Next::kPass};
    SendStill(100, 100);
    const double n = g_delayM50.load() * 0.2;
    for (int i = 0; i < n; ++i) {
        if (i % 20 == 0 && g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            return Exit(RunExit::kReturn1);
        }
        SendTimedBlock(kBlock5msPeriodB);
        if (g_emergencyCount.load() > 1 || g_stopInputCount.load() > 8) {
            g_runAbortLatch = 1;
            StopCardForInput();
            SwitchOffProcessOutputs();
            return Exit(RunExit::kEndOfRun);
        }
    }
    return {Next::kPass};
}

Step G92Word(RunContext& c) {
    Skip();
    // X and Y by their letters, in either order; an axis without its word keeps its position.
    double v[2] = {0, 0};
    bool given[2] = {false, false};
    for (int n = 0; n < 2; ++n) {
        const int k = NextStarts('X') ? 0 : NextStarts('Y') ? 1 : -1;
        if (k < 0 || given[k]) break;
        v[k] = TakeValue();
        given[k] = true;
    }
    // G92 alone makes the point the program's zero on both, as it always did.
    if (!given[0] && !given[1]) given[0] = given[1] = true;
    const double x = v[0], y = v[1];
    g_programTravel[0] += x;
    g_programTravel[1] += y;
    // The head stays, and so does the trace (and the preview's pen): the next move is drawn from
    // where the head stands, on the card's path.
    // The programmed point is the given position from here on: later absolute words, and the
    // axes a move leaves out, are taken from it.
    for (int k = 0; k < 2; ++k)
        if (given[k]) g_lastProgPos[k] = c.st.point[k] = v[k];
    g_polarPosX = 0;
    g_polarPosY = 0;
    // The direction search splits other lines into the word slots: this line's words come back.
    LineWord saved[kWordSlots];
    std::memcpy(saved, g_lineWords, sizeof saved);
    const double angle = LookAheadNextDirection();
    std::memcpy(g_lineWords, saved, sizeof saved);
    int outY = 0, outC = 0;
    PolarTransformStep(static_cast<int>(x / g_mmPerPulseX.load()), static_cast<int>(y / g_mmPerPulseY.load()),
                       static_cast<float>(angle), &outY, &outC, c.card);
    return {Next::kPTest};
}

Step UnitsWord(RunContext& c, const char* w) {
    Skip();
    UnitWord(w, c.st.point);
    return {Next::kPTest};
}

Step SWord() {
    const double v = TakeValue();
    if (v > 0.1) g_currentWireFeedSpeed = static_cast<float>(v);
    return NextLine();
}

Step G09Word() {
    Skip();
    if (NextStarts('L')) {
        g_chordLength = TakeValue();
        if (g_chordLength > 0.02) {
            g_chordArcMode = 1;
            g_g09Active = 1;
        }
    }
    if (NextStarts('D')) {
        const double d = TakeValue();
        g_chordOnLength = d < g_chordLength ? d : g_chordLength;
        if (g_chordLength > 0.02) g_chordOnFraction = g_chordOnLength / g_chordLength;
    }
    if (NextStarts('R')) {
        const float r = static_cast<float>(TakeValue());
        g_g51Scale = r;
        g_optL1F20 = r;  // the Options.dat field the settings writers save
        const double eq = g_stepEqC.load();
        const double rate = g_speedUnitMmPerSec.load() == 1 ? g_startSpeed.load() * 100.0 / eq
                                                            : g_startSpeed.load() * 5.0 / (3.0 * eq);
        g_startRateC = static_cast<int>(rate);
    }
    return {Next::kPTest};
}

// An output pulse of the G10 word: the output of m on for 20 timed blocks, then off again.
void PulseOutput(int m) {
    switch (m) {
    case 3: M03On(); break;
    case 5: M05On(); break;
    case 9: GasPreflow(); break;
    case 50: M50On(); break;
    case 60: M60FollowOn(); break;
    case 77: M77On(); break;
    case 91: M91ShutterOpen(); break;
    default: break;
    }
    for (int i = 0; i < 20; ++i) SendTimedBlock(kBlock5msPeriodB);
    switch (m) {
    case 3: M04Off(); break;
    case 5: M06Off(); break;
    case 9: M10GasOff(); break;
    case 50: M55Off(); break;
    case 60: M65FollowOff(); break;
    case 77: M79Off(); break;
    case 91: M92ShutterClose(); break;
    default: break;
    }
}

Step G10Word(RunContext& c) {
    Skip();
    if (NextStarts('R')) {
        const int n = static_cast<int>(TakeValue());
        g_g10PassCount = g_g10PassCount.load() + 1;
        if (LineContains("M")) {
            const int m = static_cast<int>(TakeValue());
            if (m > 1 && g_g10PassCount.load() >= n) {
                g_g10PassCount = 0;
                PulseOutput(m);
            }
        } else if (g_g10PassCount.load() >= n) {
            g_g10PassCount = 0;
            RunHoming(1, c.card);
        }
    }
    static const char* const kAxes[6] = {"X", "Y", "Z", "C", "A", "B"};
    int marks[6] = {};
    bool marked = false, cancelled = false;
    for (int k = 0; k < 6; ++k) {
        if (!LineContains(kAxes[k])) continue;
        const double v = TakeValue();
        marks[k] = 1;
        marked = true;
        if (std::fabs(v) >= 0.1) cancelled = true;
    }
    if (marked && !cancelled) {
        for (int k = 0; k < 6; ++k) g_homeAxisSelect[k] = marks[k];
        RunHoming(0, c.card);
    }
    // Homing released the machine; the run takes it back.
    g_moveFinished = 0;
    g_motionBusy = 1;
    g_machineReady = 0;
    return NextLine();
}

Step G11Word(RunContext& c) {
    Skip();
    const double x = LineContains("X") ? TakeValue() : 0;
    const double y = LineContains("Y") ? TakeValue() : 0;
    g_tangentStartX = x;
    g_tangentStartY = y;
    g_tangentStartPulsesY = static_cast<int>(y / g_mmPerPulseY.load());
    g_tracePulseX = g_tracePulseX.load() + static_cast<int>(x / g_mmPerPulseX.load());
    g_tracePulseY = g_tracePulseY.load() - static_cast<int>(y / g_mmPerPulseY.load());
    // The head stays: the trace jumps undrawn, as after G92.
    g_tracePixelX = static_cast<int>((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) *
                                     g_viewScale.load());
    g_tracePixelY = static_cast<int>((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());
    g_simPixelX = g_tracePixelX.load();
    g_simPixelY = g_tracePixelY.load();
    g_tangentRestart = 1;
    StartTangentialFrame(x, y);
    c.st.tangentialMode = 1;
    g_arcRadius = std::sqrt(x * x + y * y);
    g_tangentVectorAngle = VectorAngle(x, y);
    if (g_distanceMode.load() == 90) {
        g_lastProgPos[0] = x;
        g_lastProgPos[1] = y;
    }
    return {Next::kPTest};
}

Step G14Word() {
    Skip();
    static const char kAxes[6] = {'X', 'Y', 'Z', 'C', 'A', 'B'};
    for (int k = 0; k < 6; ++k)
        if (NextStarts(kAxes[k])) g_g14Park[k] = static_cast<float>(TakeValue());
    return NextLine();
}

Step G15Word() {
    Skip();
    if (LineContains("X") || LineContains("Z") || LineContains("Y")) Skip();
    BlankConsumedWords();
    return {Next::kPass};
}

Step G11RWord() {
    Skip();
    if (NextStarts('R')) Skip();
    for (const char* a : {"X", "Y", "Z"})
        if (LineContains(a)) Skip();
    return {Next::kPTest};
}

Step G51Word() {
    Skip();
    if (NextStarts('P')) {
        const double s = TakeValue();
        // A scale of 0 would make every later move send nothing, and G50 could not undo it.
        if (!std::isfinite(s) || std::fabs(s) < 0.00001)
            return Exit(RefuseLine("第%d行 比例为0: %s", "Line %d: a scale of 0: %s", std::string("G51 ") + TakenWord()));
        g_g51Scale = static_cast<float>(s);
        g_axisScaleZ = g_axisScaleZ.load() * s;
        g_axisScaleX = g_axisScaleX.load() * s;
        g_axisScaleY = g_axisScaleY.load() * s;
    }
    // The centre of the scaling is always the program origin.
    if (NextStarts('X')) Skip();
    if (NextStarts('Y')) Skip();
    return {Next::kPTest};
}

Step G50Word() {
    Skip();
    if (std::fabs(g_g51Scale.load()) < 0.00001f) g_g51Scale = 1.0f;
    const double s = g_g51Scale.load();
    g_axisScaleZ = g_axisScaleZ.load() / s;
    g_axisScaleX = g_axisScaleX.load() / s;
    g_axisScaleY = g_axisScaleY.load() / s;
    return {Next::kPTest};
}

Step G64Word(const char* w) {
    if (g_runDirection.load() == -1) return BackRun();
    Skip();
    g_noCornerBrake = w[3] == '1' ? 1 : 0;
    g_pathControl = 64;
    return {Next::kPTest};
}

const float* WorkOffset(int n) {
    switch (n) {
    case 54: return g_workOffsetG54;
    case 55: return g_workOffsetG55;
    case 56: return g_workOffsetG56;
    case 57: return g_workOffsetG57;
    case 58: return g_workOffsetG58;
    default: return g_workOffsetG59;
    }
}

Step WorkOffsetWord(RunContext& c, int n) {
    Skip();
    g_currentWcs = n;
    const float* offset = WorkOffset(n);
    std::atomic<int>* const pos[6] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
    const double mm[6] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load(),
                          g_mmPerPulseC.load(), g_mmPerPulseA.load(), g_mmPerPulseB.load()};
    double d[6];
    for (int k = 0; k < 6; ++k) d[k] = (static_cast<double>(offset[k]) - g_activeWcsOffset[k]) - pos[k]->load() * mm[k];
    // The offset's zero past the reach: refused before the head goes there (the line is named).
    if (MovePastReach(d, nullptr)) return Exit(RunExit::kEndOfRun);
    for (int k = 0; k < 6; ++k) g_activeWcsOffset[k] = offset[k];
    g_lookAheadArmed = 0;
    const double rapid = g_rapidSpeed.load();
    // Neither scale nor rotation applies; a stop inside the move ends only the move.
    if (d[4] == 0 && d[5] == 0)
        LinearMove(c.dc, d[0], d[1], d[2], d[3], rapid, c.mode, c.card);
    else
        LinearMoveMultiAxis(c.dc, d[0], d[1], d[2], d[4], d[5], d[3], rapid, c.mode, c.card);
    // The counters start again where the head stands: 回起点 still finds where the run started.
    for (int k = 0; k < 6; ++k) g_runOriginShift[k] = g_runOriginShift[k].load() + pos[k]->load() * mm[k];
    for (auto* p : pos) *p = 0;
    for (double& v : g_lastProgPos) v = 0;
    for (double& v : c.st.point) v = 0;  // the new origin is the programmed point too
    BlankConsumedWords();
    return {Next::kPass};
}

Step PowerWord() {
    float ratio = static_cast<float>(TakeValue() * 0.1);
    if (ratio > 1.0f) ratio = 1.0f;
    if (ratio < 0.002f) ratio = 0.002f;
    g_laserPowerRatio = ratio;
    // The frequency comes from an F word right after the P word.
    if (LineContains("F") && NextStarts('F')) g_pwmFrequency = static_cast<float>(TakeValue());
    BlankConsumedWords();
    return {Next::kPass};
}

Step P02Word(RunContext& c, bool p01) {
    Skip();
    RunState::P02& p = c.st.p02;
    if (NextStarts('A')) p.a = static_cast<float>(TakeValue());
    if (NextStarts('F')) p.f = static_cast<int>(TakeValue());
    if (NextStarts('W')) p.w = static_cast<float>(TakeValue());
    if (p01) {
        c.st.p02Saved = p;
        c.st.p02Saved.a = static_cast<float>(static_cast<int>(p.a));
    }
    BlankConsumedWords();
    return {Next::kPass};
}

// The set-up words, tested in their order; kPTest for any other word.
Step SetupWord(RunContext& c) {
    const char* w = WordAt(g_wordIndex.load());
    if (w[0] == 'N') {
        // A line number: the next word is tested from M50 on in this pass.
        Skip();
        if (g_wordIndex.load() >= g_lineWordCount.load()) return {Next::kPass};
        w = WordAt(g_wordIndex.load());
    }
    if (Is(w, "M50")) return M50Word(c);
    if (Is(w, "M55")) {
        Skip();
        g_outputWord.fetch_and(~0x0080);
        return {Next::kPass};
    }
    if (Is(w, "G90") || Is(w, "G91")) {
        const bool abs = Is(w, "G90");
        if (g_runDirection.load() == -1) return BackRun();
        Skip();
        g_distanceMode = abs ? 90 : 91;
        return {Next::kPTest};
    }
    if (Is(w, "G92")) return G92Word(c);
    if (Is(w, "G20") || Is(w, "G21") || Is(w, "G22")) return UnitsWord(c, w);
    if (w[0] == 'S') return SWord();
    if (Is(w, "G09")) return G09Word();
    if (Is(w, "G10")) return G10Word(c);
    if (Is(w, "G11") && !LineContains("R")) return G11Word(c);
    if (Is(w, "G14")) return G14Word();
    if (Is(w, "G15")) return G15Word();
    if (Is(w, "G11")) return G11RWord();
    if (Is(w, "G51")) return G51Word();
    if (Is(w, "G50")) return G50Word();
    if (Is(w, "G64")) return G64Word(w);
    if (Is(w, "G60")) {
        Skip();
        g_pathControl = 0;
        return {Next::kPTest};
    }
    // G07, G7, G08 and G8 go on to the smoothed-move words.
    if (Is(w, "G07") || Is(w, "G7") || Is(w, "G08") || Is(w, "G8")) return {Next::kPTest};
    if (w[0] == 'G' && w[1] == '5' && w[2] >= '4' && w[2] <= '9') return WorkOffsetWord(c, 50 + (w[2] - '0'));
    if (Is(w, "G68")) {
        Skip();
        if (NextStarts('P')) c.st.rotation = TakeValue() * 0.017453292519943;
        return {Next::kPTest};
    }
    if (Is(w, "G69")) {
        Skip();
        c.st.rotation = 0;
        return {Next::kPTest};
    }
    if (w[0] == 'P' && w[1] != '0') return PowerWord();
    if (Is(w, "P01") || Is(w, "P02")) return P02Word(c, Is(w, "P02") == false);
    return {Next::kPTest};
}

// A word that SetupWord handles itself (G07 and G08 only pass on to the move words).
bool IsSetupWord(const char* w) {
    if (w[0] == 'N' || w[0] == 'S') return true;
    for (const char* code : {"M50", "M55", "G90", "G91", "G92", "G20", "G21", "G22", "G09", "G10", "G11", "G14",
                             "G15", "G51", "G50", "G64", "G60", "G68", "G69", "P01", "P02"})
        if (Is(w, code)) return true;
    if (w[0] == 'G' && w[1] == '5' && w[2] >= '4' && w[2] <= '9') return true;
    return w[0] == 'P' && w[1] != '0';
}

}  // namespace

RunExit DispatchLineWords(RunContext& c) {
    for (;;) {
        if (g_wordIndex.load() >= g_lineWordCount.load()) {
            // The line is done.
            return StepToNextLine() ? RunExit::kGoOn : RunExit::kWalkBackAtStart;
        }
        Step s = SetupWord(c);
        if (s.next == Next::kPass) continue;
        if (s.next == Next::kLine) return RunExit::kGoOn;
        if (s.next == Next::kExit) return s.exit;
        // The P test: a P word here is consumed and has no effect.
        if (g_wordIndex.load() >= g_lineWordCount.load()) continue;
        if (NextStarts('P')) {
            Skip();
            BlankConsumedWords();
            continue;
        }
        // Set-up words share a line in any order (G21 G90, G21 G92 X0 Y0): each one is read.
        if (IsSetupWord(WordAt(g_wordIndex.load()))) continue;
        bool nextPass = true;
        const RunExit e = DispatchMoveWords(c, nextPass);
        if (e != RunExit::kGoOn) return e;
        if (!nextPass) return RunExit::kGoOn;
    }
}

}  // namespace runner
