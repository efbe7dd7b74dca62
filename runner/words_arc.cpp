// The arc words G02 and G03: end point, centre (I/J/K, R or a pass point), plane, path control,
// the back-run from the point history, the executor chosen (plane, chord, split for single block
// with correction) and the closing overlap of a welded contour.
#include "runner/words_arc.h"

#include <cmath>
#include <cstdio>

#include "core/axis_counters.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/reach.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/chord_arc.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "runner/run_moves.h"
#include "runner/words.h"
#include "runner/words_arc2.h"

double g_arcStartAngle = 0;
double g_pathAngle = 0;
double g_arcEndAngle = 0;
double g_arcEndTangent = 0;
std::atomic<int> g_overlapKind{0};
double g_overlapCentre[2] = {0, 0};
double g_overlapAngle = 0;

namespace runner {

namespace {

constexpr double kPi = 3.1415926535897;
constexpr double kTwoPi = 6.2831853071794;

bool InBackSteps() {
    const int s = g_moveInterruptState.load();
    return s >= 6 && s <= 10;
}

// The point history steps with every move word; the index stays inside the tables.
void StepPathIndex() {
    int i = g_pathPointIndex + (InBackSteps() ? -1 : 1);
    if (i < 0) i = 0;
    if (i > kPathPoints - 1) i = kPathPoints - 1;
    g_pathPointIndex = i;
}

bool NextHas(int n, const char* s) { return RowHolds(g_currentLine.load() + n, s); }

// An arc the run cannot make: the message names the line, and the run fails.
RunExit Refuse(const char* why) {
    const int row = g_currentLine.load();
    char text[240];
    std::snprintf(text, sizeof text, g_chineseUi.load() == 1 ? "第%d行 %s: %s" : "Line %d: %s: %s", EditorLineNumber(row), why,
                  CurrentLineText());
    arc::g_arcMessageBox(text);
    g_stopRequested = 1;
    return RunExit::kEndOfRun;
}

// The words of one arc line, as read.
struct ArcLine {
    bool cw = true;
    double x = 0, y = 0;          // mm, end minus start on the first and second coordinate
    double z = 0;                 // mm, the Z word's travel (plane or turning-layout R form)
    double I = 0, J = 0, K = 0;   // mm, centre minus start
    bool zRead = false, xRead = false, yRead = false;
    bool radiusForm = false;
    double R = 0;
    double rSlack = 0;  // what the rounding of the words may add to the chord beyond 2|R|
    double furtherTravel = 0, cTravel = 0;  // helical travels
};

// A coordinate word: its travel from the start, and the run's point moved in absolute mode.
double Coordinate(RunState& st, int axis, double v) {
    if (g_distanceMode.load() == 90) {
        const double t = v - g_lastProgPos[axis];
        st.point[axis] = v;
        return t;
    }
    st.point[axis] += v;
    return v;
}

// R form in the plane: the centre on the right of the chord (G02) or its left (G03), the
// shorter arc for R > 0 and the longer for R < 0. Null when the centre is found, else the message: a chord without length, or a
// radius below half the chord (tested as the start-line check tests it, so both refuse alike).
const char* CentreFromRadius(ArcLine& a) {
    const double x = a.x, y = a.y, R = a.R;
    if (std::fabs(x) < 0.001 && std::fabs(y) < 0.001) return "圆弧长度为零";
    // A half circle written to the words' last decimal: its chord may pass 2R by their rounding.
    if (rowscan::TakesAsHalfCircle(std::hypot(x, y), R, a.rSlack)) {
        a.I = x / 2;
        a.J = y / 2;
        return nullptr;
    }
    if (std::fabs(x) >= 0.001) {
        const double k = y / x, h = (x + y * y / x) / 2.0;
        if (R * R * (k * k + 1.0) - h * h < 0) return "圆弧半径太小";
    } else if (R * R - (y / 2.0) * (y / 2.0) < 0) {
        return a.cw ? "圆弧半径太小" : "圆弧半径太小G3";
    }
    const double c2 = x * x + y * y;
    const double u2 = y * y * R * R / c2 - y * y / 4, v2 = x * x * R * R / c2 - x * x / 4;
    const double u = u2 >= 0 ? std::sqrt(u2) : 0;
    const double v = v2 >= 0 ? std::sqrt(v2) : u;
    if (a.cw) {
        a.I = y >= 0 ? x / 2 + u : x / 2 - u;
        a.J = x >= 0 ? y / 2 - v : y / 2 + v;
    } else {
        a.I = y >= 0 ? x / 2 - u : x / 2 + u;
        a.J = x >= 0 ? y / 2 + v : y / 2 - v;
    }
    // A negative R names the longer arc: its centre is the shorter one's mirrored on the chord.
    if (R < 0) {
        a.I = x - a.I;
        a.J = y - a.J;
    }
    return nullptr;
}

// R form of the turning layout (X and Z). Null when the centre is found, else the message.
const char* CentreFromRadiusTurning(ArcLine& a) {
    const double x = a.x, z = a.z, R = a.R;
    // With z or R exactly 0 no root is chosen: refused like a chord without length.
    if (z == 0.0 || R == 0.0) return "圆弧长度为零";
    double k, h;
    if (std::fabs(z) >= 0.001) {
        k = x / z;
        h = (x * x / z + z) / 2;
    } else if (a.cw && std::fabs(x) >= 0.001) {
        k = z / x;
        h = (z * z / x + x) / 2;
    } else {
        return "圆弧长度为零";
    }
    const double q = k * k + 1;
    const double w = R * R * q - h * h;
    if (w < 0) return "圆弧半径太小";
    const double sw = std::sqrt(w);
    double first;
    if (R < 0) first = z < 0 ? -(sw + k * h) / q : -(k * h - sw) / q;
    else first = z < 0 ? -(k * h - sw) / q : -(sw + k * h) / q;
    a.I = first;
    a.K = -(h + k * first);
    return nullptr;
}

double StartAngleOf(double I, double J) {
    if (std::fabs(I) <= 0.0001) return J <= 0 ? kPi / 2 : 3 * kPi / 2;
    const double t = std::atan(std::fabs(J / I));
    double a = 0;
    if (I < 0 && J <= 0) a = t;
    if (I > 0 && J <= 0) a = kPi - t;
    if (I > 0 && J >= 0) a = kPi + t;
    if (I < 0 && J >= 0) a = kTwoPi - t;
    return a;
}

// Start angle, sweep, end angle and tangent, the split points and the overlap angle.
void ArcGeometry(const ArcLine& a) {
    const double I = a.I, J = a.J, x = a.x, y = a.y;
    const double R = g_arcRadius;
    const double R2 = R * R;
    g_arcStartAngle = StartAngleOf(I, J);
    const double cosv = (-(x - I) * I - (y - J) * J) / R2;
    double s = ((I - x) * J + I * (y - J)) / R2;
    if (a.cw) s = std::fmin(std::fmax(s, -0.999999), 0.999999);
    else s = std::fmin(std::fmax(-s, -0.9999999), 0.999999);
    const double as = std::asin(s);
    double sweep;
    if (cosv >= 0) sweep = as <= 0 ? as + kTwoPi : as;
    else sweep = kPi - as;
    g_pathAngle = sweep;
    const int sense = a.cw ? -1 : 1;
    g_arcEndAngle = g_arcStartAngle + sense * sweep;
    double tangent = g_arcEndAngle + sense * kPi / 2;
    if (a.cw && tangent < 0) tangent += kTwoPi;
    if (!a.cw && tangent >= kTwoPi) tangent -= kTwoPi;
    g_arcEndTangent = tangent;
    auto pointAt = [&](double phi, double out[2]) {
        out[0] = I + R * std::cos(phi);
        out[1] = J + R * std::sin(phi);
    };
    if (sweep > 6.28) {
        pointAt(g_arcStartAngle + sense * 2 * kPi / 3, g_arcSplitPoint1);
        pointAt(g_arcStartAngle + sense * 4 * kPi / 3, g_arcSplitPoint2);
    } else {
        pointAt(g_arcStartAngle + sense * sweep / 2, g_arcSplitPoint1);
        g_arcSplitPoint2[0] = g_arcSplitPoint2[1] = 0;
    }
    if (g_weldCloseArmed.load() == 1) g_overlapAngle = std::fmin(g_weldCloseOverlap.load() / R, sweep);
}

// Exact stop (60) or continuous path (64) after the arc.
void PathControl(bool cw, int mode) {
    if (g_pathControl == 0 && (LineContains("X") || LineContains("Y") || LineContains("Z") || LineContains("C")))
        g_pathControl = 64;
    if (NextHas(1, "G60")) {
        g_pathControl = 60;
    } else if (g_pathControl == 64) {
        bool stop = NextHas(1, "G04") || NextHas(1, "G4") || NextHas(1, "M02") || NextHas(1, "M2");
        stop = stop || ((NextHas(1, "M07") || NextHas(1, "M7")) && g_delayM07.load() >= 3 && !NextHas(1, "P") &&
                        !NextHas(1, "F"));
        stop = stop || ((NextHas(1, "M08") || NextHas(1, "M8")) && g_delayM08.load() >= 3);
        stop = stop || ((NextHas(1, "M09") || NextHas(1, "M9")) && g_delayM09.load() >= (cw ? 3 : 1));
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

// Mode 11: the arc in two pieces (three for a full circle), each waiting for the operator.
int SplitPieces(RunContext& c, double X, double Y, double I, double J, int dir) {
    const double sx = g_axisScaleX.load(), sy = g_axisScaleY.load();
    const bool three = std::fabs(g_arcSplitPoint2[0]) > 0.1 || std::fabs(g_arcSplitPoint2[1]) > 0.1;
    // (I, J): centre minus start; each piece gets its start minus the centre.
    g_arcSplitPiece = 0;
    const double p1[2] = {g_arcSplitPoint1[0], g_arcSplitPoint1[1]};
    if (WordArcMove(c.dc, p1[0] * sx, p1[1] * sy, -I * sx, -J * sy, c.st.feed, kRunSingleBlockCorrect, 1, 1, dir,
                    c.card) == 1)
        return 1;
    // A jog in the wait moved the first split point with the head.
    const double q1[2] = {g_arcSplitPoint1[0], g_arcSplitPoint1[1]};
    if (three) {
        const double p2[2] = {g_arcSplitPoint2[0], g_arcSplitPoint2[1]};
        if (WordArcMove(c.dc, (p2[0] - q1[0]) * sx, (p2[1] - q1[1]) * sy, (q1[0] - I) * sx, (q1[1] - J) * sy,
                        c.st.feed, kRunSingleBlockCorrect, 1, 1, dir, c.card) == 1)
            return 1;
        g_arcSplitPiece = 1;
        return WordArcMove(c.dc, (X - p2[0]) * sx, (Y - p2[1]) * sy, (p2[0] - I) * sx, (p2[1] - J) * sy, c.st.feed,
                           kRunSingleBlockCorrect, 1, 1, dir, c.card);
    }
    g_arcSplitPiece = 1;
    return WordArcMove(c.dc, (X - q1[0]) * sx, (Y - q1[1]) * sy, (q1[0] - I) * sx, (q1[1] - J) * sy, c.st.feed,
                       kRunSingleBlockCorrect, 1, 1, dir, c.card);
}

// After a forward arc on the laser type: the contour's first arc keeps its centre and overlap
// point; the arc that closes the contour runs on by the overlap and returns with the laser off.
int WeldOverlap(RunContext& c, const ArcLine& a, double X, double Y, double I, double J, bool first) {
    if (g_machineType.load() != kMachineLaser) return 0;
    const double overlap = g_weldCloseOverlap.load();
    if (overlap <= 0.5 || c.mode == kRunDry) return 0;
    if (first && g_weldCloseArmed.load() == 1) {
        g_overlapCentre[0] = I;
        g_overlapCentre[1] = J;
        g_overlapPoint[2] = g_overlapPoint[3] = 0;
        // From the closing point (the contour's start) on along the first arc.
        const double dx = -I, dy = -J, al = g_overlapAngle;
        const double ca = std::cos(al), sa = std::sin(al);
        const double rx = a.cw ? ca * dx + sa * dy : ca * dx - sa * dy;
        const double ry = a.cw ? ca * dy - sa * dx : ca * dy + sa * dx;
        g_overlapPoint[0] = I + rx;
        g_overlapPoint[1] = J + ry;
    }
    (void)X;
    (void)Y;
    const bool closed = std::fabs(g_cutDisplacement[0]) < 0.01 && std::fabs(g_cutDisplacement[1]) < 0.01;
    if (g_laserOn.load() != 1 || !closed || !NextHas(1, "M08") || g_weldCloseArmed.load() != 1 ||
        g_overlapKind.load() < 2)
        return 0;
    g_cornerSeverity = 1.0;
    g_cornerSpeedFactor = 0;
    const double sx = g_axisScaleX.load(), sy = g_axisScaleY.load();
    const int dir = g_overlapKind.load() == 2 ? -1 : 1;
    if (WordArcMove(c.dc, g_overlapPoint[0] * sx, g_overlapPoint[1] * sy, -g_overlapCentre[0] * sx,
                    -g_overlapCentre[1] * sy, c.st.feed, c.mode, 1, 1, dir, c.card) == 1)
        return 1;
    M08LaserOff();
    NoOpOutputOff();
    if (a.cw) g_pwmPeriodTicks = g_pwmPeriodSaved.load();
    g_weldCloseArmed = 0;
    g_laserOn = 0;
    return WordLinearMove(c.dc, -g_overlapPoint[0] * sx, -g_overlapPoint[1] * sy, -g_overlapPoint[2] * g_axisScaleZ.load(),
                          -g_overlapPoint[3] * g_axisScaleC.load(), 0.9 * g_rapidSpeed.load(), g_runMode.load(),
                          c.st.lineFlag, c.card);
}

RunExit Arc(RunContext& c, bool cw, bool& nextPass) {
    RunState& st = c.st;
    ArcLine a;
    a.cw = cw;
    const int dir = cw ? -1 : 1;
    g_modalMotion = cw ? 2 : 3;
    st.motionSeen = 1;
    SkipWord();
    const bool jet = g_machineType.load() == kMachineJet;
    if (jet && g_runDirection.load() == 1 && !(c.mode == kRunFromCaret && c.startLine <= 1)) {
        g_moveLengthAccum[2] = g_posX.load() * g_mmPerPulseX.load();
        g_moveLengthAccum[1] = g_posY.load() * g_mmPerPulseY.load();
    }
    g_stepTrackState = 0;
    StepPathIndex();
    g_arcStartAbs[0] = g_lastProgPos[0];
    g_arcStartAbs[1] = g_lastProgPos[1];
    const float pitchX = g_pitchCompPosX.load(), pitchY = g_pitchCompPosY.load();
    const bool absolute = g_distanceMode.load() == 90;

    // Words 1 to 8: end, pass point, plane.
    int zAt = -1;
    double written = 0;  // the rounding of the end words as written
    if (NextIs('X')) written += rowscan::WrittenRounding(WordHere()), a.x = Coordinate(st, 0, TakeWord()), a.xRead = true;
    if (NextIs('Y'))
        written += rowscan::WrittenRounding(WordHere()), a.y = Coordinate(st, 1, TakeWord()), a.yRead = true,
            g_arcSecondAxisC = 0;
    if (NextIs('X') || NextIs('Y')) {
        // Three-point form: what was read is the pass point, then the end, both from the start.
        // A missing end word leaves that axis where the pass point put it.
        const double passX = a.x, passY = a.y;
        double ex = passX, ey = passY;
        if (NextIs('X')) ex = absolute ? Coordinate(st, 0, TakeWord()) : Coordinate(st, 0, TakeWord() - passX) + passX;
        if (NextIs('Y')) ey = absolute ? Coordinate(st, 1, TakeWord()) : Coordinate(st, 1, TakeWord() - passY) + passY;
        a.x = ex;
        a.y = ey;
        double cx = 0, cy = 0;
        IntersectBisectors(passX, passY, ex - passX, ey - passY, &cx, &cy);
        a.I = cx;
        a.J = cy;
    }
    bool zFirst = false;
    if (NextIs('Z')) {
        zAt = g_wordIndex.load();
        a.z = Coordinate(st, 2, TakeWord());
        a.zRead = true;
        if (zAt >= 2) {
            if (a.xRead) g_stepTrackState = 1;
            if (a.yRead) g_stepTrackState = 2;
        } else {
            zFirst = true;
        }
    }
    // A C word after a Y word is the helical travel of C (word 15), not a plane coordinate.
    if (NextIs('C') && !a.yRead) {
        const double cv = Coordinate(st, 3, TakeWord());
        g_arcSecondAxisC = 1;
        if (zFirst) {
            a.x = a.z;
            a.y = cv;
        } else {
            a.y = cv;
        }
    } else if (zFirst) {
        a.x = a.z;
    }
    if (zFirst && NextIs('Z')) {
        // Three-point form in the Z-C plane.
        const double passZ = a.x, passC = a.y;
        double ez = Coordinate(st, 2, TakeWord()), ec = 0;
        if (!absolute) ez += passZ;
        if (NextIs('C')) {
            ec = Coordinate(st, 3, TakeWord());
            if (!absolute) ec += passC;
        }
        a.x = ez;
        a.y = ec;
        double cx = 0, cy = 0;
        IntersectBisectors(passZ, passC, ez - passZ, ec - passC, &cx, &cy);
        a.I = cx;
        a.J = cy;
    }
    if (absolute && !InBackSteps()) {
        g_pathPointX[g_pathPointIndex] = static_cast<float>(st.point[0]);
        g_pathPointY[g_pathPointIndex] = static_cast<float>(st.point[1]);
    }

    // Contour bookkeeping.
    const bool firstOfContour = g_weldCloseArmed.load() == 1 && std::fabs(g_cutDisplacement[0]) < 0.01 &&
                                std::fabs(g_cutDisplacement[1]) < 0.01;
    g_cutDisplacement[0] += a.x;
    g_cutDisplacement[1] += a.y;
    if (g_weldCloseArmed.load() == 1 && firstOfContour) {
        g_cutDisplacement[0] = a.x;
        g_cutDisplacement[1] = a.y;
        g_overlapKind = cw ? 2 : 3;
        g_overlapPoint[0] = g_overlapPoint[1] = g_overlapPoint[2] = g_overlapPoint[3] = 0;
    }
    g_stepDisplayMode = zFirst ? 2 : 1;

    // Word 9: the radius form.
    if (NextIs('R')) {
        a.rSlack = 2 * rowscan::WrittenRounding(WordHere()) + (absolute ? 2 : 1) * written;
        a.R = TakeWord();
        a.radiusForm = true;
        if (g_turningLayout.load() == 3) {
            if (const char* why = CentreFromRadiusTurning(a)) return Refuse(why);
        } else if (const char* why = CentreFromRadius(a)) {
            // No centre: the arc is refused, not run as a circle or a semicircle on the chord.
            return Refuse(why);
        }
    }
    // Words 10 to 16.
    if (NextIs('K')) a.K = TakeWord();
    if (NextIs('I')) a.I = TakeWord();
    if (NextIs('J')) a.J = TakeWord();
    if (NextIs('K')) a.K = TakeWord();
    if (NextIs('X') || NextIs('Y') || NextIs('Z')) a.furtherTravel = TakeWord();
    if (NextIs('C')) a.cTravel = TakeWord();
    // The helical arc takes the plane's normal axis and C along: the point goes with them.
    const bool helical = std::fabs(a.furtherTravel) >= 0.01 || std::fabs(a.cTravel) >= 0.01;
    const int normalAxis = g_stepTrackState.load() == 1 ? 1 : (g_stepTrackState.load() == 2 ? 0 : 2);
    if (helical) {
        st.point[normalAxis] += a.furtherTravel;
        st.point[3] += a.cTravel;
    }
    if (NextIs('F')) {
        double f = TakeFeed();
        if (f > g_rapidSpeed.load()) f = g_rapidSpeed.load();
        st.feed = f;
        g_stageReferenceFeed = f;
        st.feedGiven = 1;
    }

    // The back-run: the arc from its end back to its start.
    const int state = g_moveInterruptState.load();
    if (state == 6 || state == 7) {
        const int p = g_pathPointIndex;
        if (absolute && p >= 1) {
            a.I = g_pathPointX[p - 1] + a.I - g_pathPointX[p];
            a.J = g_pathPointY[p - 1] + a.J - g_pathPointY[p];
            a.x = g_pathPointX[p - 1] - g_pathPointX[p];
            a.y = g_pathPointY[p - 1] - g_pathPointY[p];
        } else {
            // Incremental, or no earlier point in the history: the line's own travel reversed.
            a.I -= a.x;
            a.J -= a.y;
            a.x = -a.x;
            a.y = -a.y;
        }
    }

    g_arcRadius = std::fmax(std::sqrt(a.I * a.I + a.J * a.J), 0.01);
    g_m08LeadAngle = g_m08LeadDistance / g_arcRadius;
    g_m92LeadAngle = g_m92LeadDistance / g_arcRadius;
    const int line = g_currentLine.load();
    LookAheadCornerSpeed(st.feed, cw ? 2 : 3, line);
    ArcGeometry(a);
    // An end on the centre would give the executor no sweep to run.
    const double er = std::hypot(a.x - a.I, a.y - a.J);
    if (er < 0.0001) return Refuse("圆弧半径太小");
    PathControl(cw, c.mode);

    // Rotation and plane.
    const PlaneTurn turn(st.rotation, 0.0);
    double X, Y, I, J;
    turn.Apply(a.x, a.y, X, Y);
    turn.Apply(a.I, a.J, I, J);
    const double travelX = X, travelY = Y;
    if (g_stepTrackState.load() == 1) {
        Y = a.z;
        J = a.K;
    } else if (g_stepTrackState.load() == 2) {
        X = a.y;
        I = a.J;
        Y = a.z;
        J = a.K;
    }

    const bool runs = line >= g_runStartLine.load() || g_runDirection.load() == -1;
    bool ran = false;
    if (runs) {
        if (ResumeHere()) {
            if (ResumePositioning(c, 0.9 * g_rapidSpeed.load()) != RunExit::kGoOn) return RunExit::kEndOfRun;
            // The positioning move took the exact stop; the caret line's arc still ends at rest.
            if (CaretRunDone(c.mode)) {
                g_pathControl = 60;
                g_cornerSeverity = 1.0;
                g_cornerSpeedFactor = 0;
            }
        }
        const double sx = g_axisScaleX.load(), sy = g_axisScaleY.load();
        int r = 0;
        ran = true;
        if (helical) {
            // Retraced, the arc runs from its end back to its start: the other twin turns it the
            // way it came, and the normal axis and C come back with it.
            const bool retrace = state == 6 || state == 7;
            const double k = retrace ? -1.0 : 1.0;
            r = WordHelicalArc(c.dc, retrace ? !cw : cw, X * sx, Y * sy, -I * sx, -J * sy, k * a.furtherTravel,
                               k * a.cTravel, st.feed, c.mode, c.card);
        } else if (g_runDirection.load() == -1) {
            r = WordArcMove(c.dc, X * sx, Y * sy, -I * sx, -J * sy, st.feed, c.mode, 0, 1, -dir, c.card);
        } else if (g_chordArcMode.load() == 1) {
            r = WordChordArc(c.dc, cw, X * sx, Y * sy, -I * sx, -J * sy, st.feed, c.mode, c.card);
        } else if (c.mode == kRunSingleBlockCorrect) {
            r = SplitPieces(c, X, Y, I, J, dir);
        } else {
            // The plane arc, or the tangential-axis arc after G11.
            const double overlap = g_weldCloseOverlap.load();
            if (overlap > 0.5 && c.mode != kRunDry && g_laserOn.load() == 1 && std::fabs(g_cutDisplacement[0]) < 0.01 &&
                std::fabs(g_cutDisplacement[1]) < 0.01 && NextHas(1, "M")) {
                // The head slows into the closing point.
                g_moveFlags[0] = 1;
                g_cornerSeverity = 0.1;
                g_cornerSpeedFactor = 0.9;
            }
            if (st.tangentialMode == 1)
                r = WordArcTangential(c.dc, X * sx, Y * sy, -I * sx, -J * sy, st.feed, c.mode, dir, c.card);
            else
                r = WordArcMove(c.dc, X * sx, Y * sy, -I * sx, -J * sy, st.feed, c.mode, 1, 1, dir, c.card);
            if (r == 0) r = WeldOverlap(c, a, X, Y, I, J, firstOfContour);
            g_moveFlags[0] = 0;
        }
        if (r == 1) {
            g_stopRequested = 1;
            return RunExit::kEndOfRun;
        }
        if (g_runDirection.load() == -1) return ToPreviousLine(nextPass);
    }

    // Bookkeeping.
    const int s = g_moveInterruptState.load();
    if ((ran && g_primitiveDone.load() == 1) || (!ran && (s == 4 || s == 5))) {
        g_programTravel[0] += travelX;
        g_programTravel[1] += travelY;
        if (helical) {
            g_programTravel[normalAxis] += a.furtherTravel;
            g_programTravel[3] += a.cTravel;
        }
    }
    st.p02.f = st.p02Saved.f;
    st.p02.w = st.p02Saved.w;
    if (RowHolds(line - 1, "P02") || RowHolds(line - 1, "p02")) st.p02.a = st.p02Saved.a;
    // The caret-line run ends once its line has run (also after a pause left the state at 3).
    if ((s == 4 || c.mode == kRunCaretLine) && line >= g_runStartLine.load()) return RunExit::kCommonEnd;
    for (int k = 0; k < 4; ++k) g_lastProgPos[k] = st.point[k];
    BlankConsumedWords();
    g_arcSecondAxisC = 0;
    g_pitchCompPosX = static_cast<float>(pitchX + travelX);
    g_pitchCompPosY = static_cast<float>(pitchY + travelY);
    if (jet && !(s == 5 && c.mode != kRunFromCaret)) {
        g_moveLengthAccum[2] = g_posX.load() * g_mmPerPulseX.load();
        g_moveLengthAccum[1] = g_posY.load() * g_mmPerPulseY.load();
    }
    nextPass = true;
    return RunExit::kGoOn;
}

}  // namespace

int WordArcMove(ui::Dc* dc, double a1, double a2, double a3, double a4, double feed, int type, int p1, int p2, int p3,
                int card) {
    if (ArcPastReach(a1, a2, a3, a4, p3 == -1)) return 1;
    if (const MoveHook& hook = CurrentMoveHook()) {
        RunnerMove m{RunnerMove::kArc, {a1, a2, a3, a4, 0, 0}, feed, type, card};
        m.feeds[0] = p1;
        m.feeds[1] = p2;
        m.feeds[2] = p3;
        return hook(m);
    }
    return ExecArcMove(dc, a1, a2, a3, a4, feed, type, p1, p2, p3, card);
}

int WordChordArc(ui::Dc* dc, bool clockwise, double x, double y, double i, double j, double feed, int type,
                 int card) {
    if (const MoveHook& hook = CurrentMoveHook())
        return hook(RunnerMove{clockwise ? RunnerMove::kChordArcCW : RunnerMove::kChordArcCCW, {x, y, i, j, 0, 0},
                               feed, type, card});
    return clockwise ? ExecChordArcCW(dc, x, y, i, j, feed, type, 1, card)
                     : ExecChordArcCCW(dc, x, y, i, j, feed, type, 1, card);
}

RunExit ArcWords(RunContext& c, bool& nextPass, bool& taken) {
    const char* w = WordHere();
    const bool cw = WordIs(w, "G02") || WordIs(w, "G2");
    const bool ccw = WordIs(w, "G03") || WordIs(w, "G3");
    taken = cw || ccw;
    if (!taken) return RunExit::kGoOn;
    return Arc(c, cw, nextPass);
}

}  // namespace runner
