// The curve and special-move words: G06 helix, G16 spiral, G12/G13 arcs in space through a pass
// point, G33 oscillation of X, G07 smoothed polyline (a window of four points run as B-spline
// spans) and G08 Bezier curve.
#include "runner/words_curve.h"

#include <cmath>

#include "core/axis_counters.h"
#include "core/curve_path.h"
#include "core/cut_sequence.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/bspline_span.h"
#include "motion/curve_moves.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/space_arc.h"
#include "motion/tokenizer.h"
#include "runner/comp.h"
#include "runner/run_moves.h"
#include "runner/words_arc.h"
#include "runner/words.h"

int g_g07Count = 0;
double g_g07UHistory[7] = {};
int g_g07PrevPulses[2] = {};

namespace runner {

namespace {

bool InBackSteps() {
    const int s = g_moveInterruptState.load();
    return s >= 6 && s <= 10;
}

bool Resuming() {
    const int s = g_moveInterruptState.load();
    return s == 4 || s == 5;
}

// The point history steps with every move word; the index stays inside the tables.
void StepPathIndex() {
    int i = g_pathPointIndex + (InBackSteps() ? -1 : 1);
    if (i < 0) i = 0;
    if (i > kPathPoints - 1) i = kPathPoints - 1;
    g_pathPointIndex = i;
}

bool NextHas(int n, const char* s) { return RowHolds(g_currentLine.load() + n, s); }

RunExit Aborted() {
    g_stopRequested = 1;
    return RunExit::kEndOfRun;
}

// The word's end: the caret-line run stops after its line, else the dispatch goes on.
RunExit WordDone(RunContext& c, bool& nextPass) {
    if (CaretRunDone(c.mode)) return RunExit::kCommonEnd;
    BlankConsumedWords();
    g_arcSecondAxisC = 0;
    nextPass = true;
    return RunExit::kGoOn;
}

// --- the executors behind the runner's move hook ---

int WordHelixOrSpiral(ui::Dc* dc, bool helix, double r0, double r1, double pitch, double feed, int type) {
    if (const MoveHook& hook = CurrentMoveHook())
        return hook(RunnerMove{helix ? RunnerMove::kHelix : RunnerMove::kSpiral, {r0, r1, pitch, 0, 0, 0}, feed, type,
                               1});
    return helix ? ExecHelixMove(dc, r0, r1, pitch, feed, type) : ExecSpiralMove(dc, r0, r1, pitch, feed, type);
}

int WordSpaceArc(ui::Dc* dc, const double pass[3], const double end[3], double feed, int type, int arcWord, int card) {
    if (const MoveHook& hook = CurrentMoveHook()) {
        RunnerMove m{RunnerMove::kSpaceArc, {pass[0], pass[1], pass[2], end[0], end[1], end[2]}, feed, type, card};
        m.feeds[0] = arcWord;
        return hook(m);
    }
    return ExecSpaceArc3Points(dc, pass[0], pass[1], pass[2], end[0], end[1], end[2], feed, type, arcWord, 1, card);
}

int WordOscillate(double amplitude, double period) {
    if (const MoveHook& hook = CurrentMoveHook())
        return hook(RunnerMove{RunnerMove::kOscillate, {amplitude, period, 0, 0, 0, 0}, 0, 0, 1});
    return ExecOscillateX(1, amplitude, period);
}

int WordCurve(ui::Dc* dc, bool bezier, const double p[8], int continues, double feed, int type, int card) {
    if (const MoveHook& hook = CurrentMoveHook()) {
        RunnerMove m{bezier ? RunnerMove::kBezier : RunnerMove::kSplineSpan, {p[0], p[1], p[2], p[3], p[4], p[5]},
                     feed, type, card};
        m.curve[0] = p[6];
        m.curve[1] = p[7];
        m.curve[2] = continues;
        return hook(m);
    }
    if (bezier) return ExecBezierMove(dc, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], continues, feed, type, 1, card);
    return ExecBSplineSpan(dc, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 1, 1, feed, type, nullptr, card);
}

// --- G06, G16 ---

// The head ends the spiral or the helix away from where it started: the program point, the
// travel, the pitch-compensation point and the point history follow it, so that later absolute
// words land where they are written. `travel`: the head moved (or a resumed run counts the line).
void FollowCurve(RunState& st, const curvepath::CurveEnd& e, bool travel) {
    // Machine mm (degrees) back into program units: the axis scale, then the rotation.
    auto unscale = [](double v, double scale) { return scale != 0.0 ? v / scale : v; };
    const double mx = unscale(e.x, g_axisScaleX.load()), my = unscale(e.y, g_axisScaleY.load());
    const double mc = unscale(e.c, g_axisScaleC.load());
    const double r = st.rotation;
    st.point[0] += mx * std::cos(r) + my * std::sin(r);
    st.point[1] += -mx * std::sin(r) + my * std::cos(r);
    st.point[3] += mc;
    if (travel) {
        g_programTravel[0] += mx;
        g_programTravel[1] += my;
        g_programTravel[3] += mc;
    }
    g_pitchCompPosX = static_cast<float>(g_pitchCompPosX.load() + mx);
    g_pitchCompPosY = static_cast<float>(g_pitchCompPosY.load() + my);
    if (g_distanceMode.load() == 90 && !InBackSteps()) {
        g_pathPointX[g_pathPointIndex] = static_cast<float>(st.point[0]);
        g_pathPointY[g_pathPointIndex] = static_cast<float>(st.point[1]);
        g_pathPointZ[g_pathPointIndex] = static_cast<float>(st.point[2]);
        g_pathPointC[g_pathPointIndex] = static_cast<float>(st.point[3]);
    }
    for (int k = 0; k < 4; ++k) g_lastProgPos[k] = st.point[k];
}

curvepath::CurveEnd CurveEndOf(bool helix, double r0, double r1, double pitch, double feed) {
    return helix ? curvepath::HelixEnd(r0, r1, pitch, feed) : curvepath::SpiralEnd(r0, r1, pitch, feed);
}

RunExit HelixOrSpiral(RunContext& c, bool helix, bool& nextPass) {
    RunState& st = c.st;
    g_modalMotion = 6;
    st.motionSeen = 1;
    SkipWord();
    StepPathIndex();
    // Without an R word both radii are 0.
    double r0 = 0, r1 = 0, pitch = 0;
    const std::string startRadius = NextIs('R') ? std::string(" ") + WordHere() : "";
    if (NextIs('R')) r0 = r1 = TakeWord();
    if (NextIs('R')) r1 = TakeWord();
    if (NextIs('P')) pitch = TakeWord();
    if (NextIs('F')) {
        double f = TakeFeed();
        if (f > g_rapidSpeed.load()) f = g_rapidSpeed.load();
        st.feed = f;
        g_stageReferenceFeed = f;
        st.feedGiven = 1;
    }
    if (g_currentLine.load() >= g_runStartLine.load()) {
        // A spiral's first angle divides by its start radius: from radius 0 it has no path.
        if (!helix && !(r0 > 0))
            return RefuseLine("第%d行 螺旋线起始半径为0: %s", "Line %d: a spiral from radius 0: %s", "G16" + startRadius);
        if (ResumeHere()) {
            // A run resumed on this line: the move once at 0.9 x rapid, then the outputs back.
            g_cornerSeverity = 1.0;
            g_cornerSpeedFactor = 0;
            const double rapid = 0.9 * g_rapidSpeed.load();
            if (WordHelixOrSpiral(c.dc, helix, r0, r1, pitch, rapid, 3) == 1) return Aborted();
            FollowCurve(st, CurveEndOf(helix, r0, r1, pitch, rapid), true);
            g_outputWord = g_resumeOutputWord.load();
            if (g_outputWord.load() & 0x0004) g_laserOn = 1;
        }
        if (WordHelixOrSpiral(c.dc, helix, r0, r1, pitch, st.feed, c.mode) == 1) return Aborted();
        FollowCurve(st, CurveEndOf(helix, r0, r1, pitch, st.feed), true);
    } else {
        // A line before the start: the program passes it where the move would have ended.
        FollowCurve(st, CurveEndOf(helix, r0, r1, pitch, st.feed), Resuming());
    }
    return WordDone(c, nextPass);
}

// --- G12, G13 ---

// The pass point that a two-point line reuses: the one the last three-point line gave.
double g_lastPassPoint[3] = {};

// Exact stop (60) or continuous path (64) after the arc.
void SpaceArcPathControl(bool g12, int mode) {
    if (g_pathControl == 0 &&
        (LineContains("X") || LineContains("Y") || LineContains("Z") || LineContains("C") || (g12 && LineContains("G01"))))
        g_pathControl = 64;
    if (NextHas(1, "G60")) {
        g_pathControl = 60;
    } else if (g_pathControl == 64) {
        bool stop = NextHas(1, "G04") || NextHas(1, "G4") || NextHas(1, "M02") || NextHas(1, "M2");
        stop = stop || ((NextHas(1, "M07") || NextHas(1, "M7")) && g_delayM07.load() >= 3 && !NextHas(1, "P") &&
                        !NextHas(1, "F"));
        stop = stop || ((NextHas(1, "M08") || NextHas(1, "M8")) && g_delayM08.load() >= 3);
        stop = stop || ((NextHas(1, "M09") || NextHas(1, "M9")) && g_delayM09.load() >= 1);
        stop = stop || ((NextHas(1, "M10") || NextHas(2, "M10")) && g_delayM10.load() >= 1);
        stop = stop || (NextHas(1, "M91") && g_delayM91.load() >= 1);
        stop = stop || (NextHas(1, "M92") && g_delayM92.load() >= 1);
        stop = stop || NextHas(1, "L02");
        if (stop) g_pathControl = 60;
    }
    // The caret-line run ends after this arc: the head must come to rest.
    if (CaretRunDone(mode)) g_pathControl = 60;
    if (g_pathControl == 60) {
        g_cornerSeverity = 1.0;
        g_cornerSpeedFactor = 0;
    }
}

RunExit SpaceArc(RunContext& c, bool g12, bool& nextPass) {
    RunState& st = c.st;
    g_arcStartAbs[0] = g_lastProgPos[0];
    g_arcStartAbs[1] = g_lastProgPos[1];
    const float pitchX = g_pitchCompPosX.load(), pitchY = g_pitchCompPosY.load();
    g_modalMotion = g12 ? 2 : 3;
    st.motionSeen = 1;
    g_stepTrackState = 0;
    SkipWord();
    StepPathIndex();
    const bool absolute = g_distanceMode.load() == 90;
    const bool storePoints = absolute && !InBackSteps();

    // A group of X, Y, Z words: each the travel from the arc's start (missing: none).
    auto readGroup = [&](double out[3], bool moveTo) {
        static const char kLetters[3] = {'X', 'Y', 'Z'};
        for (int k = 0; k < 3; ++k) {
            out[k] = 0;
            if (!NextIs(kLetters[k])) continue;
            const double v = TakeWord();
            out[k] = absolute ? v - st.point[k] : v;
            if (moveTo) st.point[k] = absolute ? v : st.point[k] + v;
            if (storePoints && k < 2) (k == 0 ? g_pathPointX : g_pathPointY)[g_pathPointIndex] = static_cast<float>(v);
            if (storePoints && k == 2 && g12 && moveTo) g_pathPointZ[g_pathPointIndex] = static_cast<float>(v);
        }
    };
    double first[3], pass[3], end[3];
    readGroup(first, false);
    if (NextIs('X')) {
        // Three points: what was read is the pass point, the end follows.
        for (int k = 0; k < 3; ++k) pass[k] = g_lastPassPoint[k] = first[k];
        readGroup(end, true);
    } else {
        // Two points: the values read are the end; the pass point is the last one given.
        for (int k = 0; k < 3; ++k) {
            pass[k] = g_lastPassPoint[k];
            end[k] = first[k];
            st.point[k] += end[k];
        }
        if (storePoints && g12) g_pathPointZ[g_pathPointIndex] = static_cast<float>(st.point[2]);
    }

    // Contour bookkeeping.
    g_cutDisplacement[0] += end[0];
    g_cutDisplacement[1] += end[1];
    if (g_weldCloseArmed.load() == 1) {
        g_cutDisplacement[0] = end[0];
        g_cutDisplacement[1] = end[1];
        g_overlapKind = 3;
    }
    if (NextIs('F')) {
        // The rapid speed does not cap a space arc's feed.
        st.feed = TakeFeed();
        g_stageReferenceFeed = st.feed;
        st.feedGiven = 1;
    }
    const int line = g_currentLine.load();
    LookAheadCornerSpeed(st.feed, g12 ? 2 : 3, line);
    SpaceArcPathControl(g12, c.mode);

    if (line >= g_runStartLine.load() || g_runDirection.load() == -1) {
        if (g_runDirection.load() == -1) {
            // From the end back through the pass point to the start.
            for (int k = 0; k < 3; ++k) {
                pass[k] -= end[k];
                end[k] = -end[k];
            }
        }
        if (WordSpaceArc(c.dc, pass, end, st.feed, c.mode, g12 ? 1 : -1, c.card) == 1) return Aborted();
        if (g_primitiveDone.load() == 1)
            for (int k = 0; k < 3; ++k) g_programTravel[k] += end[k];
    } else if (Resuming()) {
        for (int k = 0; k < 3; ++k) g_programTravel[k] += end[k];
    }
    if (CaretRunDone(c.mode)) return RunExit::kCommonEnd;
    BlankConsumedWords();
    g_arcSecondAxisC = 0;
    g_pitchCompPosX = static_cast<float>(pitchX + end[0]);
    g_pitchCompPosY = static_cast<float>(pitchY + end[1]);
    if (g_machineType.load() == kMachineJet && !(g_moveInterruptState.load() == 5 && c.mode != kRunFromCaret)) {
        g_moveLengthAccum[2] = g_posX.load() * g_mmPerPulseX.load();
        g_moveLengthAccum[1] = g_posY.load() * g_mmPerPulseY.load();
    }
    for (int k = 0; k < 3; ++k) g_lastProgPos[k] = st.point[k];
    nextPass = true;
    return RunExit::kGoOn;
}


// --- G33 ---

RunExit Oscillation(RunContext& c, bool& nextPass) {
    c.st.motionSeen = 1;
    SkipWord();
    // Missing words are 0: no swing, and the shortest period.
    double amplitude = 0, period = 0;
    if (NextIs('A')) amplitude = g_oscillationAmplitude = TakeWord();
    if (NextIs('T')) period = std::trunc(TakeWord());
    // A resumed run passes the lines before its start without moving.
    if (g_currentLine.load() >= g_runStartLine.load() && WordOscillate(amplitude, period) == 1) return Aborted();
    return WordDone(c, nextPass);
}

// --- G07 ---

// The G07 globals follow the run: its window's count and U values.
void ShowRun(const curvepath::SmoothedRun& run) {
    g_g07Count = run.Count();
    std::copy(run.U(), run.U() + 7, g_g07UHistory);
}

// One span call; false when the run ends.
bool RunSpan(RunContext& c, const curvepath::SplineSpan& span) {
    std::copy(std::begin(span.knots), std::end(span.knots), g_splineKnots);
    const double p[8] = {span.x[0], span.y[0], span.x[1], span.y[1], span.x[2], span.y[2], span.x[3], span.y[3]};
    if (WordCurve(c.dc, false, p, 1, c.st.feed, c.mode, c.card) == 1) return false;
    if (g_primitiveDone.load() == 1) {
        g_programTravel[0] += (g_splinePulsesX - g_g07PrevPulses[0]) * g_mmPerPulseX.load() / g_axisScaleX.load();
        g_programTravel[1] += (g_splinePulsesY - g_g07PrevPulses[1]) * g_mmPerPulseY.load() / g_axisScaleY.load();
        g_g07PrevPulses[0] = g_splinePulsesX;
        g_g07PrevPulses[1] = g_splinePulsesY;
    }
    return true;
}

RunExit SmoothedPoint(RunContext& c, bool& nextPass) {
    RunState& st = c.st;
    g_modalMotion = 7;
    SkipWord();
    StepPathIndex();
    const bool absolute = g_distanceMode.load() == 90;
    double travel[2];
    static const char kLetters[2] = {'X', 'Y'};
    for (int k = 0; k < 2; ++k) {
        // Without the word the axis has no travel.
        const double v = NextIs(kLetters[k]) ? TakeWord() : (absolute ? st.point[k] : 0.0);
        if (absolute) {
            travel[k] = ProgramTravel(k, v);
            (k == 0 ? g_parsedDeltaX : g_parsedDeltaY) = travel[k];
            if (!InBackSteps()) (k == 0 ? g_pathPointX : g_pathPointY)[g_pathPointIndex] = static_cast<float>(v);
            st.point[k] = v;
        } else {
            travel[k] = v;
            st.point[k] += v;
        }
    }
    const bool opening = st.motionSeen == 1;
    if (opening) {
        // A new run from where the head stands: nothing of an earlier one stays.
        st.g07.Open();
        g_splinePulsesX = g_splinePulsesY = 0;
        g_g07PrevPulses[0] = g_g07PrevPulses[1] = 0;
        g_splineLastX = g_splineLastY = 0;
        st.motionSeen = 0;
    }
    const double u = NextIs('U') ? TakeWord() : 0.0;
    // The run holds mm on the axes: the spans and the closing move run on them as they are.
    double turned[2], machine[2];
    TurnXY(st, travel[0], travel[1], turned);
    Scaled(turned, machine);
    const int line = g_currentLine.load();
    const bool runs = line >= g_runStartLine.load();
    curvepath::SplineSpan span;
    bool spanReady = false;
    if (!runs) {
        // Passed over before a resumed run's start: only the travel counts, and the run opens
        // afresh at the start line.
        if (Resuming()) {
            g_programTravel[0] += turned[0];
            g_programTravel[1] += turned[1];
        }
        st.motionSeen = 1;
    } else {
        if (ResumeHere() && ResumePositioning(c, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return RunExit::kEndOfRun;
        st.lineFlag = 1;
        spanReady = st.g07.Add(machine[0], machine[1], u, span);
    }
    ShowRun(st.g07);
    if (NextIs('F')) {
        st.feed = TakeFeed();
        g_stageReferenceFeed = st.feed;
        st.feedGiven = 1;
    }
    const bool runEnds = !NextHas(1, "G07");
    if (spanReady && !RunSpan(c, span)) return Aborted();
    if (runs && runEnds) {
        if (spanReady) {
            curvepath::SplineSpan flush;
            st.g07.Flush(flush);
            if (!RunSpan(c, flush)) return Aborted();
        }
        // The rest to the last point in a straight line: the run ends on it.
        const double dx = st.g07.EndX() - g_splinePulsesX * g_mmPerPulseX.load();
        const double dy = st.g07.EndY() - g_splinePulsesY * g_mmPerPulseY.load();
        if (std::fabs(dx) >= 0.5 * g_mmPerPulseX.load() || std::fabs(dy) >= 0.5 * g_mmPerPulseY.load()) {
            if (WordLinearMove(c.dc, dx, dy, 0, 0, st.feed, c.mode, 1, c.card) == 1) return Aborted();
            if (g_primitiveDone.load() == 1) {
                g_programTravel[0] += dx / g_axisScaleX.load();
                g_programTravel[1] += dy / g_axisScaleY.load();
            }
        }
    }
    // A run that ends leaves nothing for the next one.
    if (runEnds) {
        st.g07.Open();
        st.motionSeen = 1;
        g_g07Count = 0;
    }
    g_lastProgPos[0] = st.point[0];
    g_lastProgPos[1] = st.point[1];
    return WordDone(c, nextPass);
}

// --- G08 ---

RunExit BezierCurve(RunContext& c, bool& nextPass) {
    RunState& st = c.st;
    g_modalMotion = 8;
    st.motionSeen = 1;
    SkipWord();
    StepPathIndex();
    // The end, then the two control points: each converted as a move's end is, a travel from
    // where the head stands (a missing word leaves its axis there), turned and scaled.
    double travel[3][2] = {}, machine[3][2];
    double endPoint[2] = {st.point[0], st.point[1]};
    const bool absolute = g_distanceMode.load() == 90;
    static const char kLetters[2] = {'X', 'Y'};
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < 2; ++k) {
            if (!NextIs(kLetters[k])) continue;
            const double v = TakeWord();
            travel[p][k] = ProgramTravel(k, v);
            if (p == 0) endPoint[k] = absolute ? v : st.point[k] + v;
        }
        double turned[2];
        TurnXY(st, travel[p][0], travel[p][1], turned);
        Scaled(turned, machine[p]);
    }
    double endTurned[2];
    TurnXY(st, travel[0][0], travel[0][1], endTurned);
    if (NextIs('Z')) SkipWord();
    if (NextIs('F')) {
        st.feed = TakeFeed();
        g_stageReferenceFeed = st.feed;
        st.feedGiven = 1;
    }
    const int continues = NextHas(1, "G08") ? 1 : 0;
    if (g_currentLine.load() >= g_runStartLine.load()) {
        if (ResumeHere() && ResumePositioning(c, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return RunExit::kEndOfRun;
        const double p[8] = {0, 0, machine[1][0], machine[1][1], machine[2][0], machine[2][1], machine[0][0],
                             machine[0][1]};
        if (WordCurve(c.dc, true, p, continues, st.feed, c.mode, c.card) == 1) return Aborted();
        if (g_primitiveDone.load() == 1) {
            g_programTravel[0] += endTurned[0];
            g_programTravel[1] += endTurned[1];
        }
    } else if (Resuming()) {
        g_programTravel[0] += endTurned[0];
        g_programTravel[1] += endTurned[1];
    }
    // The program's point is the curve's end.
    for (int k = 0; k < 2; ++k) g_lastProgPos[k] = st.point[k] = endPoint[k];
    g_pitchCompPosX = static_cast<float>(g_pitchCompPosX.load() + endTurned[0]);
    g_pitchCompPosY = static_cast<float>(g_pitchCompPosY.load() + endTurned[1]);
    if (absolute && !InBackSteps()) {
        g_pathPointX[g_pathPointIndex] = static_cast<float>(st.point[0]);
        g_pathPointY[g_pathPointIndex] = static_cast<float>(st.point[1]);
    }
    return WordDone(c, nextPass);
}

}  // namespace

RunExit CurveWords(RunContext& c, bool& nextPass, bool& taken) {
    const char* w = WordHere();
    taken = true;
    if (WordIs(w, "G06")) return HelixOrSpiral(c, true, nextPass);
    if (WordIs(w, "G16")) return HelixOrSpiral(c, false, nextPass);
    if (WordIs(w, "G12")) return SpaceArc(c, true, nextPass);
    if (WordIs(w, "G13")) return SpaceArc(c, false, nextPass);
    if (WordIs(w, "G33")) return Oscillation(c, nextPass);
    if (WordIs(w, "G07") || WordIs(w, "G7")) return SmoothedPoint(c, nextPass);
    if (WordIs(w, "G08") || WordIs(w, "G8")) return BezierCurve(c, nextPass);
    taken = false;
    return RunExit::kGoOn;
}

}  // namespace runner
