// The straight move words: G00 (rapid), G01 (feed), the extra-axis move of U, V, W and H, and
// the F word alone. Programmed values become the travel handed to one executor (distance mode,
// scale, pitch compensation, rotation and squareness, the back-run), with exact stop or
// continuous path chosen from the lines that follow.
#include <cmath>
#include <cstring>

#include "core/axis_counters.h"
#include "core/segment_pipeline.h"
#include "core/geometry.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "panel/panel_state.h"
#include "program/preview.h"
#include "program/row_scan.h"
#include "runner/comp.h"
#include "runner/words.h"

namespace runner {

namespace {

constexpr uint32_t kRapidColour = 0xA00000;  // dark blue while a G00 move runs

bool InBackSteps() {
    const int s = g_moveInterruptState.load();
    return s >= 6 && s <= 10;
}
bool WalkingBack() {
    const int s = g_moveInterruptState.load();
    return s == 6 || s == 7;
}

// The point history steps with every move word; the index stays inside the tables.
void StepPathIndex() {
    int i = g_pathPointIndex + (InBackSteps() ? -1 : 1);
    if (i < 0) i = 0;
    if (i > kPathPoints - 1) i = kPathPoints - 1;
    g_pathPointIndex = i;
}

float* PathTable(int k) {
    switch (k) {
    case 0: return g_pathPointX;
    case 1: return g_pathPointY;
    case 2: return g_pathPointZ;
    case 3: return g_pathPointC;
    default: return nullptr;
    }
}

void StoreParsedDelta(int k, double t) {
    if (k == 0) g_parsedDeltaX = t;
    if (k == 1) g_parsedDeltaY = t;
    if (k == 2) g_parsedDeltaZ = t;
}

// The travel of axis k from a value v (the word's, or where the axis stands when it has none).
double Travel(RunState& st, int k, double v) {
    if (g_distanceMode.load() == 90) {
        if (!InBackSteps())
            if (float* table = PathTable(k)) table[g_pathPointIndex] = static_cast<float>(v);
        const double t = ProgramTravel(k, v);
        StoreParsedDelta(k, t);
        st.point[k] = v;
        return t;
    }
    st.point[k] += v;
    return v;
}

double AxisValue(const RunState& st, int k, char letter, bool& given) {
    given = NextIs(letter);
    if (given) return TakeWord();
    return g_distanceMode.load() == 90 ? st.point[k] : 0.0;
}

// A G00 value just short of a turn back to a C (A, B) near 0 means the short way.
double WrapNearZero(int k, double v) {
    if (v < -350 && v > -360.1 && std::fabs(g_lastProgPos[k]) < 0.01) return v + 360;
    return v;
}

void PitchCompensation(double& tx, double& ty) {
    g_pitchCompPosX = static_cast<float>(g_pitchCompPosX.load() + tx);
    g_pitchCompPosY = static_cast<float>(g_pitchCompPosY.load() + ty);
    if (g_pitchCompOn.load() != 1) return;
    LookupPitchCompensation(static_cast<float>(tx), static_cast<float>(ty));
    tx += g_pitchCorrX.load() - g_pitchCorrAppliedX.load();
    g_pitchCorrAppliedX = g_pitchCorrX.load();
    ty += g_pitchCorrY.load() - g_pitchCorrAppliedY.load();
    g_pitchCorrAppliedY = g_pitchCorrY.load();
}

// The back-run retraces the point history (absolute) or the line's own travel (incremental).
void BackRunTravel(RunState& st, double t[6]) {
    st.lineFlag = 1;
    if (!WalkingBack()) return;
    if (g_distanceMode.load() == 90) {
        const int p = g_pathPointIndex;
        if (p >= 1)
            for (int k = 0; k < 4; ++k) t[k] = PathTable(k)[p - 1] - PathTable(k)[p];
    } else {
        for (int k = 0; k < 4; ++k) t[k] = -t[k];
    }
    st.lineFlag = 0;
}

bool AllZero(const double t[6]) {
    for (int k = 0; k < 6; ++k)
        if (t[k] != 0) return false;
    return true;
}

bool NextHas(int n, const char* s) { return RowHolds(g_currentLine.load() + n, s); }

// Exact stop (60) or continuous path (64) for the coming move.
void PathControl(RunContext& c, bool linear) {
    RunState& st = c.st;
    if (g_pathControl == 0 &&
        (LineContains("X") || LineContains("Y") || LineContains("Z") || LineContains("C") ||
         (linear && LineContains("G01"))))
        g_pathControl = 64;
    const bool g60 = NextHas(1, "G60");
    if (g60) g_pathControl = 60;
    if (linear) LookAheadCornerSpeed(st.feed, 1, g_currentLine.load());
    if (!g60 && g_pathControl == 64) {
        bool stop = NextHas(1, "G04") || NextHas(1, "G4") || NextHas(1, "M02") || NextHas(1, "M2");
        if (linear) {
            stop = stop || (NextHas(2, "M02") && NextHas(1, "M"));
            stop = stop || (NextHas(3, "M02") && NextHas(1, "M") && NextHas(2, "M"));
            stop = stop || NextHas(1, "L02");
        }
        stop = stop || ((NextHas(1, "M07") || NextHas(1, "M7")) && g_delayM07.load() >= 1 && !NextHas(1, "P") &&
                        !NextHas(1, "F"));
        stop = stop || ((NextHas(1, "M08") || NextHas(1, "M8")) && g_delayM08.load() >= 1);
        stop = stop || ((NextHas(1, "M09") || NextHas(1, "M9")) &&
                        (g_delayM09.load() >= 1 || (!linear && g_movesSinceCutStart > 3)));
        stop = stop || ((NextHas(1, "M10") || NextHas(2, "M10")) && g_delayM10.load() >= 1);
        stop = stop || (NextHas(1, "M91") && g_delayM91.load() >= 1);
        stop = stop || (NextHas(1, "M92") && g_delayM92.load() >= 1);
        if (stop) g_pathControl = 60;
    }
    // The caret-line run ends after this move: the head must come to rest.
    if (CaretRunDone(c.mode)) g_pathControl = 60;
    if (g_pathControl == 60) {
        g_cornerSeverity = 1.0;
        g_cornerSpeedFactor = 0;
    }
}

void AddTravel(double x, double y, const double t[6]) {
    g_programTravel[0] += x;
    g_programTravel[1] += y;
    for (int k = 2; k < 6; ++k) g_programTravel[k] += t[k];
}

struct Move {
    double t[6] = {};       // travel X Y Z C A B, mm (degrees)
    double x = 0, y = 0;    // X and Y after rotation and squareness
    double speed = 0;       // speed units
    bool linear = false;
    int ownFeeds = 0;       // G01 axis words with their own F
    double feeds[6] = {};   // speed units, X Y Z C A B
};

// The executor for the move, by the kind of travel and the mode.
int Execute(RunContext& c, Move& m, bool& plain) {
    RunState& st = c.st;
    const double sx = g_axisScaleX.load(), sy = g_axisScaleY.load(), sz = g_axisScaleZ.load(),
                 sc = g_axisScaleC.load();
    const int flag = st.lineFlag;
    plain = false;
    if (m.linear && m.ownFeeds >= 2) {
        const double d[6] = {m.x, m.y, m.t[2], m.t[3], m.t[4], m.t[5]};
        double f[6];
        for (int k = 0; k < 6; ++k) f[k] = m.feeds[k] > 0 ? m.feeds[k] : (std::fabs(d[k]) > 0 ? st.feed : 0.0);
        return WordSixAxisMove(c.dc, d, f, c.mode, flag, c.card);
    }
    // Blend pulses of A or B still owed from the last corner go with a six-value move.
    const bool abCarry = g_blendCarryPulses[4] != 0 || g_blendCarryPulses[5] != 0;
    if (std::fabs(m.t[4]) > 0.001 || std::fabs(m.t[5]) > 0.001 || abCarry)
        return WordMultiAxisMove(c.dc, m.x, m.y, m.t[2], m.t[4], m.t[5], m.t[3], m.speed, c.mode, flag, c.card);
    if (st.tangentialMode == 1 && std::fabs(m.t[3]) > 1) {
        WordLinearMove(c.dc, 0, 0, 0, m.t[3], m.speed, c.mode, 0, c.card);
        return 0;  // a stop here ends only this move
    }
    plain = true;
    if (st.tangentialMode == 1) return WordTangentialMove(c.dc, m.x * sx, m.y * sy, m.speed, c.mode, flag, c.card);
    return WordLinearMove(c.dc, m.x * sx, m.y * sy, m.t[2] * sz, m.t[3] * sc, m.speed, c.mode, flag, c.card);
}

// Continued where the retrace waited: the same line again, forward, from its first word, and the
// walk goes on after it. A rapid too: the head stands at its start. At a cut's start the row that
// starts it runs first: it lights the cut as the program does.
RunExit AgainWhereTheRetraceWaited(int line, bool& nextPass) {
    g_currentLine = line;
    g_runDirection = 1;
    g_backRunState = 0;
    g_wordIndex = 0;
    // Its point goes back into its own place in the history, so a later retrace over it does not
    // find it twice.
    if (g_pathPointIndex > 0) g_pathPointIndex -= 1;
    const int side = g_compSide.load();
    if (linear::CutStartsBefore(line) && side != 41 && side != 42) {
        g_currentLine = line - 1;
        nextPass = false;
        return RunExit::kGoOn;
    }
    nextPass = true;
    return RunExit::kGoOn;
}

// Steps 12 to 16 of both move words.
RunExit RunMove(RunContext& c, Move& m, bool& nextPass, uint32_t savedColour) {
    RunState& st = c.st;
    PathControl(c, m.linear);
    double turned[2];
    TurnXY(st, m.t[0], m.t[1], turned);
    m.x = turned[0];
    m.y = turned[1];

    const int line = g_currentLine.load();
    if (line < g_runStartLine.load()) {
        const int s = g_moveInterruptState.load();
        if (s == 4 || s == 5) {
            AddTravel(m.x, m.y, m.t);
        } else if (s == 7) {
            if (WordLinearMove(c.dc, m.x * g_axisScaleX.load(), m.y * g_axisScaleY.load(), m.t[2] * g_axisScaleZ.load(),
                               m.t[3] * g_axisScaleC.load(), m.speed, c.mode, st.lineFlag, c.card) == 1)
                return RunExit::kEndOfRun;
            if (g_runDirection.load() == -1) {
                g_programTravel[0] += m.x;
                g_programTravel[1] += m.y;
                g_programTravel[2] += m.t[2];
                g_programTravel[3] += m.t[3];
            }
            if (g_backRunState.load() == 1) return AgainWhereTheRetraceWaited(line, nextPass);
            if (g_runDirection.load() == -1) return ToPreviousLine(nextPass);
        }
    } else {
        if (ResumeHere() &&
            ResumePositioning(c, m.linear ? 0.9 * g_rapidSpeed.load() : m.speed) != RunExit::kGoOn)
            return RunExit::kEndOfRun;
        bool plain = false;
        const int result = Execute(c, m, plain);
        if (result == 1) {
            if (plain) g_stopRequested = 1;
            return RunExit::kEndOfRun;
        }
        // The motion went on after any decelerating stop: what the card holds now is this
        // move's, and the end of the run must not drop it.
        g_decelStopped = 0;
        if (g_backRunState.load() == 1) return AgainWhereTheRetraceWaited(line, nextPass);
        if (g_runDirection.load() == -1) return ToPreviousLine(nextPass);
        // Forward again after a pause on the way back: the walk that went on back from a cut's start
        // is over, or every later line would step back and run its cut again without end.
        if (g_backRunState.load() == -1) g_backRunState = 0;
        if (g_primitiveDone.load() == 1) {
            AddTravel(m.x, m.y, m.t);
            if (m.linear && g_machineType.load() == kMachineJet) {
                g_moveLengthAccum[2] = g_posX.load() * g_mmPerPulseX.load();
                g_moveLengthAccum[1] = g_posY.load() * g_mmPerPulseY.load();
            }
        }
    }

    // Bookkeeping.
    st.p02.f = st.p02Saved.f;
    st.p02.w = st.p02Saved.w;
    if (RowHolds(line - 1, "P02") || RowHolds(line - 1, "p02")) st.p02.a = st.p02Saved.a;
    for (int k = 0; k < 6; ++k) g_lastProgPos[k] = st.point[k];
    if (!m.linear) g_plotColor = savedColour;
    const int caretEnd = m.linear ? g_runStartLine.load() : c.startLine;
    const bool caret = g_moveInterruptState.load() == 4 || c.mode == kRunCaretLine;
    if (caret && line >= caretEnd) return RunExit::kCommonEnd;
    BlankConsumedWords();
    nextPass = true;
    return RunExit::kGoOn;
}

RunExit Rapid(RunContext& c, bool& nextPass) {
    RunState& st = c.st;
    g_modalMotion = 100;
    SkipWord();
    st.motionSeen = 1;
    const uint32_t savedColour = g_plotColor.load();
    g_plotColor = kRapidColour;
    StepPathIndex();

    Move m;
    static const char kLetters[6] = {'X', 'Y', 'Z', 'C', 'A', 'B'};
    bool given = false;
    for (int k = 0; k < 3; ++k) m.t[k] = Travel(st, k, AxisValue(st, k, kLetters[k], given));
    PitchCompensation(m.t[0], m.t[1]);
    for (int k = 3; k < 6; ++k) m.t[k] = Travel(st, k, WrapNearZero(k, AxisValue(st, k, kLetters[k], given)));
    if (NextIs('C')) {
        // A second C word: converted first, the short-way rule applied to its travel.
        const double v = TakeWord();
        double t = g_distanceMode.load() == 90 ? v - g_lastProgPos[3] : v;
        if (g_distanceMode.load() == 90) {
            if (!InBackSteps()) g_pathPointC[g_pathPointIndex] = static_cast<float>(v);
            st.point[3] = v;
        } else {
            st.point[3] += v;
        }
        m.t[3] = WrapNearZero(3, t);
    }
    BackRunTravel(st, m.t);
    m.speed = g_rapidSpeed.load();
    if (NextIs('F')) {
        m.speed = TakeFeed();
        st.feedGiven = 1;
    }
    for (int k = 0; k < 4; ++k)
        if (std::fabs(m.t[k]) < 0.0001) m.t[k] = 0;
    if (NextHas(1, "M02")) {
        m.t[0] += g_parkOffsetX.load() * g_mmPerPulseX.load();
        m.t[1] += g_parkOffsetY.load() * g_mmPerPulseY.load();
    }
    if (AllZero(m.t)) {
        nextPass = true;
        return RunExit::kGoOn;
    }
    if (g_cornerSeverity > 0.4) {
        g_cornerSeverity = 1.0;
        g_cornerSpeedFactor = 0;
    }
    return RunMove(c, m, nextPass, savedColour);
}

void LayerFeed(RunState& st) {
    if (st.feedGiven != 0) return;
    const int s = g_laserStation.load(), l = g_laserLayer.load();
    const bool layer = l >= 0 && l < 5 && s >= 0 && s < kLaserSides;
    if (!layer) return;
    const double speed = g_layerSpeed[s][l];
    if (!(g_wireFeedMode.load() >= 1 || speed > 1.0)) return;
    double f = speed;
    if (f < 0.01 || f > 500000) f = g_workFeed.load();
    if (f < 0.01 || f > 500000) f = 50.0;
    st.feed = f;
    g_stageReferenceFeed = f;
}

RunExit Linear(RunContext& c, bool& nextPass) {
    RunState& st = c.st;
    g_modalMotion = 1;
    SkipWord();
    st.motionSeen = 1;
    if (g_machineType.load() == kMachineJet && g_runDirection.load() == 1 &&
        !(c.mode == kRunFromCaret && c.startLine <= 1)) {
        g_moveLengthAccum[2] = g_posX.load() * g_mmPerPulseX.load();
        g_moveLengthAccum[1] = g_posY.load() * g_mmPerPulseY.load();
    }
    StepPathIndex();

    Move m;
    m.linear = true;
    const double rapid = g_rapidSpeed.load();
    auto ownFeed = [&](int k, bool capped) {
        if (!NextIs('F')) return;
        const double f = TakeFeed();
        m.feeds[k] = f;
        st.feed = capped && f > rapid ? rapid : f;
        st.feedGiven = 1;
        ++m.ownFeeds;
    };
    static const char kLetters[6] = {'X', 'Y', 'Z', 'C', 'A', 'B'};
    bool given = false;
    for (int k = 0; k < 4; ++k) {
        m.t[k] = Travel(st, k, AxisValue(st, k, kLetters[k], given));
        if (given) ownFeed(k, k < 2);
        if (k == 1) PitchCompensation(m.t[0], m.t[1]);
    }
    if (NextIs('D')) g_coefficientA = static_cast<float>(TakeWord());
    for (int k = 4; k < 6; ++k) {
        m.t[k] = Travel(st, k, AxisValue(st, k, kLetters[k], given));
        if (given) ownFeed(k, false);
    }
    if (NextIs('C')) m.t[3] = Travel(st, 3, TakeWord());
    BackRunTravel(st, m.t);
    LayerFeed(st);
    if (NextIs('F')) {
        st.feed = TakeFeed();
        g_stageReferenceFeed = st.feed;
        st.feedGiven = 1;
    }
    if (st.feed > rapid) st.feed = rapid;
    g_programFeed = st.feed;
    m.speed = st.feed;
    for (double& v : m.t)
        if (std::fabs(v) < 0.0001) v = 0;
    if (AllZero(m.t)) {
        BlankConsumedWords();
        nextPass = true;
        return RunExit::kGoOn;
    }
    if (g_cornerSeverity > 0.4) {
        g_cornerSeverity = 1.0;
        g_cornerSpeedFactor = 0;
    }
    return RunMove(c, m, nextPass, 0);
}

RunExit ExtraAxes(RunContext& c, bool& nextPass, bool rapid) {
    RunState& st = c.st;
    g_modalMotion = 100;
    st.motionSeen = 1;
    StepPathIndex();
    SkipWord();  // the move word
    // Its words are the U, V, W, H and F right after it, each once, in any order.
    double t[4] = {};
    static const char kLetters[] = "UVWHF";
    bool seen[5] = {};
    while (g_wordIndex.load() < g_lineWordCount.load()) {
        const char letter = WordHere()[0];
        const char* at = letter ? std::strchr(kLetters, letter) : nullptr;
        if (!at || seen[at - kLetters]) break;
        const int k = static_cast<int>(at - kLetters);
        seen[k] = true;
        if (k == 4) {
            st.feed = TakeFeed();
            g_stageReferenceFeed = st.feed;
            st.feedGiven = 1;
            continue;
        }
        const double v = TakeWord();
        if (g_distanceMode.load() == 90) {
            t[k] = v - st.lastExtra[k];
            st.lastExtra[k] = v;
        } else {
            t[k] = v;
        }
    }
    nextPass = true;
    if (t[0] == 0 && t[1] == 0 && t[2] == 0 && t[3] == 0) return RunExit::kGoOn;
    if (g_cornerSeverity > 0.4) {
        g_cornerSeverity = 1.0;
        g_cornerSpeedFactor = 0;
    }
    if (g_currentLine.load() >= g_runStartLine.load()) {
        const double speed = rapid ? g_rapidSpeed.load() : st.feed;
        if (WordExtraAxesMove(c.dc, t[0], t[1], t[2], t[3], speed, c.mode, st.lineFlag) == 1) {
            g_stopRequested = 1;
            return RunExit::kEndOfRun;
        }
    }
    BlankConsumedWords();
    return RunExit::kGoOn;
}

RunExit FeedWord(RunContext& c, bool& nextPass) {
    RunState& st = c.st;
    double f = TakeFeed();
    if (f > g_rapidSpeed.load()) f = g_rapidSpeed.load();
    st.feed = f;
    g_stageReferenceFeed = f;
    const double factor = g_accelY.load();
    double lead;
    if (g_speedUnitMmPerSec.load() == 1) {
        lead = (f - 8) * factor * 0.0625;
        if (f < 10) lead = 0;
    } else {
        lead = (f - 400) * factor * 0.000833333;
        if (f < 600) lead = 0;
    }
    if (lead > 15) lead = 15;
    g_cornerBlendGain = static_cast<float>(lead);
    st.feedGiven = 1;
    BlankConsumedWords();
    nextPass = true;
    return RunExit::kGoOn;
}

}  // namespace

RunExit MoveWords(RunContext& c, bool& nextPass, bool& taken) {
    const char* w = WordHere();
    taken = true;
    // A straight move word with U, V, W or H words right after it moves the second card; the
    // check reads the line the same way (rowscan::SecondCardAxis).
    if (rowscan::StraightMoveWord(w)) {
        const int i = g_wordIndex.load(), count = g_lineWordCount.load();
        auto letterAfter = [&](int k) { return i + 1 + k < count ? WordAt(i + 1 + k)[0] : '\0'; };
        if (rowscan::SecondCardAxis(letterAfter) >= 0)
            return ExtraAxes(c, nextPass, WordIs(w, "G00") || WordIs(w, "G0"));
    }
    if (WordIs(w, "G00") || WordIs(w, "G0")) return Rapid(c, nextPass);
    if (WordIs(w, "G01") || WordIs(w, "G1")) return Linear(c, nextPass);
    if (w[0] == 'F') return FeedWord(c, nextPass);
    taken = false;
    return RunExit::kGoOn;
}

}  // namespace runner
