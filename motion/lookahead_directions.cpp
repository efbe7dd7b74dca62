// Corner look-ahead, first phase: the direction in which the current segment ends, the search
// for the next move among the following rows, and the direction in which that move starts.
#include <cmath>

#include "core/card_link.h"
#include "core/geometry.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/lookahead_rows.h"
#include "motion/lookahead_work.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "program/store.h"

double g_segStartTangent;
double g_nextSegTangent;
double g_cutStartTangent;
double g_lastCutSegLength;
double g_arcRadius;
std::atomic<int> g_blendCarryRow{-1};

namespace lookahead {
namespace {

constexpr char kAxes[6] = {'X', 'Y', 'Z', 'C', 'A', 'B'};

// One axis word at the cursor: its increment (absolute mode: from the call's last position,
// which the word then replaces). Absent words give 0 and leave the cursor.
double ReadAxis(const rowscan::Row& rw, int& k, int axis, CornerWork& w) {
    if (rw.Letter(k) != kAxes[axis]) return 0.0;
    const double value = rw.Number(k);
    ++k;
    if (!w.absolute) return value;
    const double inc = value - w.last[axis];
    w.last[axis] = value;
    return inc;
}

// X, Y, Z, C, A, B in that order; returns the six-axis length.
double ReadSixAxes(const rowscan::Row& rw, int& k, CornerWork& w, double inc[6]) {
    double sum = 0.0;
    for (int a = 0; a < 6; ++a) {
        inc[a] = ReadAxis(rw, k, a, w);
        sum += inc[a] * inc[a];
    }
    return std::sqrt(sum);
}

// An arc line's end point and centre, both relative to its start.
struct ArcWords {
    double endX, endY;
    double I, J;
};

// X, Y, I, J, an unread Z, and a second X, Y pair that makes a three-point arc.
ArcWords ReadArc(const rowscan::Row& rw, int& k, CornerWork& w) {
    ArcWords a{};
    a.endX = ReadAxis(rw, k, 0, w);
    a.endY = ReadAxis(rw, k, 1, w);
    if (rw.Letter(k) == 'I') a.I = rw.Number(k++);
    if (rw.Letter(k) == 'J') a.J = rw.Number(k++);
    if (rw.Letter(k) == 'Z') ++k;
    if (rw.Letter(k) == 'X') {
        const double p1x = a.endX;
        const double p1y = a.endY;
        const double x2 = rw.Number(k++);
        double dx2;
        if (w.absolute) {
            dx2 = x2 - w.last[0];
            w.last[0] = x2;
        } else {
            dx2 = x2 - p1x;
        }
        double dy2 = 0.0;
        if (rw.Letter(k) == 'Y') {
            const double y2 = rw.Number(k++);
            if (w.absolute) {
                dy2 = y2 - w.last[1];
                w.last[1] = y2;
            } else {
                dy2 = y2 - p1y;
            }
        }
        a.endX = p1x + dx2;
        a.endY = p1y + dy2;
        IntersectBisectors(p1x, p1y, dx2, dy2, &a.I, &a.J);
    }
    return a;
}

// Direction of the start point seen from the centre (I, J). `iSet` tells whether the
// arctangent case applies.
double StartAngle(double I, double J, bool iSet) {
    if (iSet) {
        const double t = std::atan(std::fabs(J / I));
        if (I < 0) return J < 0 ? t : kTwoPi - t;
        return J < 0 ? kPi - t : kPi + t;
    }
    return J > 0 ? kThreeHalfPi : kHalfPi;
}

// Tangent of travel at a point whose radius angle is `radiusAngle`.
double TangentOf(double radiusAngle, int kind) {
    if (kind == 2) {
        double t = radiusAngle - kHalfPi;
        if (t < 0) t += kTwoPi;
        return t;
    }
    double t = radiusAngle + kHalfPi;
    if (t >= kTwoPi) t -= kTwoPi;
    return t;
}

// A tangent on an axis would leave one component exactly zero; the callers move it by 0.01
// into the arc.
bool NearAxis(double t) {
    return std::fabs(t) < 0.01 || std::fabs(t - kHalfPi) < 0.01 || std::fabs(t - kPi) < 0.01 ||
           std::fabs(t - kThreeHalfPi) < 0.01;
}

void ClearDirections() {
    for (int a = 0; a < 6; ++a) {
        g_segEndDir[a] = 0.0;
        g_nextSegDir[a] = 0.0;
    }
}

void CurrentStraight(const rowscan::Row& rw, int k, CornerWork& w) {
    double inc[6];
    w.L0 = ReadSixAxes(rw, k, w, inc);
    if (w.L0 > 0.001) {
        for (int a = 0; a < 6; ++a) g_segEndDir[a] = inc[a] / w.L0;
    }
    w.L = std::fabs(inc[3]) > 0.2 ? std::sqrt(inc[0] * inc[0] + inc[1] * inc[1]) : w.L0;
    g_segStartTangent = VectorAngle(inc[0], inc[1]);
}

void CurrentArc(const rowscan::Row& rw, int k, int kind, CornerWork& w) {
    const ArcWords a = ReadArc(rw, k, w);
    const double theta = StartAngle(a.I, a.J, std::fabs(a.I) > 0.0001);
    const double r2 = a.I * a.I + a.J * a.J;
    g_arcRadius = std::sqrt(r2);
    g_segStartTangent = TangentOf(theta, kind);

    // An arc line without a centre has no end tangent: its direction stays zero.
    if (r2 <= 0.0) {
        w.L = std::sqrt(a.endX * a.endX + a.endY * a.endY);
        return;
    }
    const double ax = -a.I, ay = -a.J;
    const double bx = a.endX - a.I, by = a.endY - a.J;
    const double cosv = (ax * bx + ay * by) / r2;
    const double cross = ax * by - ay * bx;
    double sinv = (kind == 2 ? -cross : cross) / r2;
    if (sinv >= 0.999999) sinv = 0.999999;
    if (sinv <= -0.999999) sinv = -0.999999;
    const double beta = std::asin(sinv);
    double sweep;
    if (cosv < 0) sweep = kPi - beta;
    else sweep = beta > 0 ? beta : beta + kTwoPi;

    // The arc's path length stands as the current length for the later rules.
    w.L = g_arcRadius * sweep;

    double endTangent = TangentOf(kind == 2 ? theta - sweep : theta + sweep, kind);
    if (NearAxis(endTangent)) endTangent += kind == 2 ? 0.01 : -0.01;
    g_segEndDir[0] = std::cos(endTangent);
    g_segEndDir[1] = std::sin(endTangent);
}

bool LaserOnRule(int n) {
    return RowHas(n, rowscan::kM07) ||
           (RowHas(n, rowscan::kM7) && (g_delayM07 < 1 || RowHasChar(n, 'P') || RowHasChar(n, 'F')));
}

bool LaserOffRule(int n) { return RowHas(n, rowscan::kM08) || (RowHas(n, rowscan::kM8) && g_delayM08 < 1); }

// Walks past the M-code rows that a moving corner may cross. Returns false when the search
// ends with the stop result.
bool SkipToNextMove(int& n, CornerWork& w) {
    if (RowHas(n, rowscan::kM09) || RowHas(n, rowscan::kG04) || RowHasChar(n, 'T') || RowHas(n + 1, rowscan::kM10)) {
        StopResult();
        return false;
    }
    auto pass = [&](bool holds) {
        if (!holds) return;
        ++n;
        w.skipped = 1;
    };
    pass(RowHas(n, rowscan::kM03) || RowHas(n, rowscan::kM04) || RowHas(n, rowscan::kM05) || RowHas(n, rowscan::kM06));
    pass(LaserOnRule(n));
    if (g_movesSinceCutStart < 3 && w.L < 45.0) {
        pass(RowHas(n, rowscan::kM09) || (RowHas(n, rowscan::kM9) && g_delayM09 < 1));
        pass(RowHas(n, rowscan::kM92) && g_delayM92 < 1);
        pass(RowHas(n, rowscan::kM91) && g_delayM91 < 1);
        pass(LaserOnRule(n));
        pass(RowHas(n, rowscan::kM92) && g_delayM92 < 1);
        pass(RowHas(n, rowscan::kM91) && g_delayM91 < 1);
        if (LaserOffRule(n)) {
            pass(true);
            g_nextSegTangent = g_cutStartTangent;
        }
        pass(RowHas(n, rowscan::kM10) && g_delayM10 < 1);
    }
    if (LaserOffRule(n)) {
        pass(true);
        g_nextSegTangent = g_cutStartTangent;
    }
    if (RowHasChar(n, 'M') || RowHasChar(n, 'L') || RowHas(n, rowscan::kIN) || RowHasChar(n, 'T')) {
        g_nextSegTangent = g_cutStartTangent;
        StopResult();
        return false;
    }
    if (RowHasChar(n, 'F') && !RowHasChar(n, 'X') && !RowHasChar(n, 'Y') && !RowHasChar(n, 'Z') &&
        !RowHasChar(n, 'C') && !RowHasChar(n, 'A') && !RowHasChar(n, 'B')) {
        ++n;
    }
    return true;
}

// Axis words each with its own feed make a six-axis move of their own.
bool OwnFeeds(const rowscan::Row& rw) {
    int n = 0;
    for (int i = 1; i < rw.count; ++i) {
        const char a = rw.Letter(i - 1);
        if (rw.Letter(i) == 'F' && (a == 'X' || a == 'Y' || a == 'Z' || a == 'C' || a == 'A' || a == 'B')) ++n;
    }
    return n >= 2;
}

void NextMove(int n, CornerWork& w) {
    const rowscan::Row rw = RowAt(n);
    int k = rw.Letter(0) == 'N' ? 1 : 0;
    if (IsStraightG(rw, k)) ++k;

    const char c = rw.Letter(k);
    if (c == 'X' || c == 'Y' || c == 'Z' || c == 'C' || c == 'A' || c == 'B') {
        w.nextKind = 1;
        double inc[6];
        const double len = ReadSixAxes(rw, k, w, inc);
        g_nextSegTangent = VectorAngle(inc[0], inc[1]);
        w.L = len;
        if (len > 0.001) {
            for (int a = 0; a < 6; ++a) g_nextSegDir[a] = inc[a] / len;
        }
        if (RowHas(n + 1, rowscan::kM08)) g_lastCutSegLength = len;
        w.nextTakesCarry = !OwnFeeds(rw);
        return;
    }

    int kind = 0;
    if (rw.Begins(k, "G02") || rw.Begins(k, "G12") || rw.Is(k, "G2")) kind = 2;
    else if (rw.Begins(k, "G03") || rw.Begins(k, "G13") || rw.Is(k, "G3")) kind = 3;
    if (kind == 0) return;  // no next move

    w.nextKind = kind;
    ++k;
    ArcWords a = ReadArc(rw, k, w);
    if (std::fabs(a.I) < 0.0001) a.I = 0.0;
    w.nextRadius = std::sqrt(a.I * a.I + a.J * a.J);
    const double theta = StartAngle(a.I, a.J, a.I != 0.0);
    const double tangent = TangentOf(theta, kind);
    g_nextSegTangent = tangent;
    double dirAngle = tangent;
    if (NearAxis(dirAngle)) dirAngle += kind == 2 ? -0.01 : 0.01;
    g_nextSegDir[0] = std::cos(dirAngle);
    g_nextSegDir[1] = std::sin(dirAngle);
}

// The carry row changes seldom: written only then, and relaxed, as the look-ahead and the
// executors that read it run on one thread.
void SetCarryRow(int row) {
    if (g_blendCarryRow.load(std::memory_order_relaxed) != row) g_blendCarryRow.store(row, std::memory_order_relaxed);
}

}  // namespace

void StopResult() {
    g_cornerSeverity = 1.0;
    g_cornerSpeedFactor = 0.0;
    g_cornerSeverityRaw = 1.0f;
}

}  // namespace lookahead

void LookAheadCornerSpeed(double feed, int kind, int line) {
    using namespace lookahead;
    SetCarryRow(-1);
    if (g_operatingMode.load() != kOperatingRun || g_motionBusy.load() == 0 ||
        g_lastLineIndex.load() < 4 || line < 2 || g_runMode.load() == kRunReturnToStart ||
        (g_laserOn == 0 && g_runMode.load() != kRunDry)) {
        StopResult();
        return;
    }
    if (g_lookAheadArmed.load() == 0) return;

    CornerWork w{};
    ClearDirections();
    w.nextKind = 0;
    w.nextRadius = 100.0;
    w.skipped = 0;
    w.L0 = 0.0;
    w.absolute = g_distanceMode.load() == 90;
    for (int a = 0; a < 6; ++a) w.last[a] = w.absolute ? g_lastProgPos[a] : 0.0;

    ForgetRows();
    const rowscan::Row current = RowAt(line);
    int k = current.Letter(0) == 'N' ? 1 : 0;
    if (current.Letter(k) == 'G') ++k;
    if (kind == 1) CurrentStraight(current, k, w);
    else if (kind == 2 || kind == 3) CurrentArc(current, k, kind, w);

    int n = line + 1;
    if (!SkipToNextMove(n, w)) return;
    w.nextLine = n;
    NextMove(n, w);
    if (w.nextTakesCarry) SetCarryRow(line);

    CornerPhase(feed, w);
}
