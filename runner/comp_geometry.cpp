// Cutter compensation geometry: reading an element into the window, and the offset points of the
// corner between the two elements for every pair of lines and arcs on either side.
#include <cmath>

#include "core/options.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "platform/ui/msgbox.h"
#include "program/store.h"
#include "runner/comp.h"
#include "runner/words.h"

// Keeps a window of two neighbouring path elements and finds where the offset path turns between
// them. ReadCompElement parses a motion word into slot 0 or 1, with travel, centre and angles;
// once both slots are filled, ComputeCompCorner chooses a solver by whether they are lines or
// arcs, and SetCorner stores the result in mm from the programmed corner. LeadInOffset and
// LeadOutOffset give the plain sideways offset at the start of slot 1 and the end of slot 0.
// Results pass through globals, and a return of 1 means the run has to end.
std::atomic<int> g_compSide{0};
CompElement g_compWindow[2];
double g_cornerP1[2];
double g_cornerP2[2];
double g_cornerPrev[2];
double g_turnAngle = 0;
std::atomic<uint8_t> g_noIntersection{0};
int g_backKind = 0;
double g_backCentre[2];
double g_backDelta[2];
double g_backFrom[2];
double g_backDeltaZC[2];
double g_oscillationAmplitude = 0;

namespace runner {

namespace {

constexpr double kPi = kCompPi;
constexpr double kTwoPi = kCompTwoPi;
constexpr double kHalfPi = kPi / 2;
constexpr double kThreeHalfPi = 3 * kPi / 2;
// Tolerance in rad at the case borders. Many ranges are widened by it, so an angle that rounding
// has moved slightly off 90 or 180 degrees still meets a fitting case.
constexpr double kEps = 1e-5;

struct Vec {
    double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y}; }
Vec U(double a) { return {std::cos(a), std::sin(a)}; }
// N(a) is U(a) turned 90 degrees to the left. For a direction of travel a, the left side (41) is
// therefore +N(a) and the right side (42) -N(a); travelling along +X, N is (0, 1).
Vec N(double a) { return {-std::sin(a), std::cos(a)}; }

// The second point (0, 0) marks a one-point corner, so it has to be passed explicitly; otherwise
// the point of an earlier corner would remain.
void SetCorner(Vec p1, Vec p2) {
    g_cornerP1[0] = p1.x;
    g_cornerP1[1] = p1.y;
    g_cornerP2[0] = p2.x;
    g_cornerP2[1] = p2.y;
}

bool IsArc(int kind) { return kind == 2 || kind == 3; }
bool InBackSteps() {
    const int s = g_moveInterruptState.load();
    return s >= 6 && s <= 10;
}

// The geometry messages exist in Chinese only.
int GeometryMessage(const char* text) {
    ui::MessageBox(text);
    return 1;
}

// Direction of travel of a line, 0..2pi.
double LineDirection(double dx, double dy) {
    if (dx == 0) return dy >= 0 ? kHalfPi : kThreeHalfPi;
    // The first-quadrant angle is placed by the signs: dx = -1, dy = 1 gives a = pi/4 and a result
    // of 3pi/4.
    const double a = std::atan(std::fabs(dy / dx));
    if (dx > 0 && dy >= 0) return a;
    if (dx < 0 && dy >= 0) return kPi - a;
    if (dx < 0 && dy <= 0) return kPi + a;
    return kTwoPi - a;
}

// The start point seen from the centre, for the centre (I, J) relative to the start.
double StartAngle(double I, double J) {
    // (I, J) points from the start to the centre, so the start lies at (-I, -J) and the sign tests
    // are the reverse of those in LineDirection. I = 0, J = -5 puts the start above the centre, at
    // pi/2.
    if (I == 0) return J <= 0 ? kHalfPi : kThreeHalfPi;
    const double a = std::atan(std::fabs(J / I));
    if (I < 0 && J <= 0) return a;
    if (I > 0 && J <= 0) return kPi - a;
    if (I > 0 && J >= 0) return kPi + a;
    return kTwoPi - a;
}

// The centre of an R-form arc relative to its start: the shorter arc for R > 0, the longer for
// R < 0. False (after its message) when the chord or the radius cannot give one.
bool CentreFromRadius(bool ccw, double R, double x, double y, double& I, double& J) {
    if (std::fabs(x) < 0.001) return GeometryMessage("圆弧长度为零") == 0;
    // Equal distance from both chord ends gives I = L - k * J; the radius then makes a quadratic
    // in J with root term s. For x = 6, y = 0, R = 5: k = 0, K = 1, L = 3, D = 16, s = 4.
    // Counter-clockwise takes J = 4, clockwise J = -4, both with I = 3.
    const double k = y / x, K = k * k + 1, L = (y * y / x + x) / 2, D = R * R * K - L * L;
    if (D < 0) return GeometryMessage("圆弧半径太小") == 0;
    const double s = std::sqrt(D);
    const bool plus = (R > 0 && x > 0) || (R < 0 && x < 0);
    const bool minus = (R > 0 && x < 0) || (R < 0 && x > 0);
    if (!plus && !minus) return GeometryMessage("圆弧半径太小") == 0;  // R 0
    const bool takePlus = ccw ? plus : minus;
    J = takePlus ? (k * L + s) / K : (k * L - s) / K;
    I = L - k * J;
    return true;
}

// Point-history index p for a read of p and p + 1.
int PairIndex() {
    int p = g_pathPointIndex;
    if (p < 0) p = 0;
    if (p > kPathPoints - 2) p = kPathPoints - 2;
    return p;
}

// A turn from direction a to b, put into (1e-5, 2pi + 1e-5].
double LineTurn(double a, double b) {
    double d = b - a;
    if (d > kTwoPi) d -= kTwoPi;
    // A turn of 0 also gains a full turn, so a line going straight on has d = 2pi and falls in the
    // range LineLine uses for gentle right turns. From 3pi/2 to 0 the result is pi/2, a left turn
    // of 90 degrees.
    for (int i = 0; i < 3 && d < kEps; ++i) d += kTwoPi;
    return d;
}

double Radius(const CompElement& e) { return std::sqrt(e.centreI * e.centreI + e.centreJ * e.centreJ); }

// --- line and line ---
void LineLine(double r, int side) {
    const CompElement& a = g_compWindow[0];
    const CompElement& b = g_compWindow[1];
    const double t0 = a.direction, t1 = b.direction;
    const double d = LineTurn(t0, t1);
    g_turnAngle = d;
    // The mitre point for a radius of 1: the point at distance 1 to the left of both lines. With
    // t0 = 0 and t1 = pi/2, cos(d) = 0 and bis = (-1, 1), so r = 2 on side 41 gives (-2, 2).
    const Vec bis = (1.0 / (1 + std::cos(d))) * (N(t0) + N(t1));
    const Vec zero{0, 0};
    if (side == 41) {
        if (d < kPi - 0.001) {
            // Near a reversal 1 + cos(d) goes to 0 and the mitre point runs away; past about 174
            // degrees, where the cosine drops below -0.995, the corner falls back to (0, 0).
            SetCorner(std::cos(d) >= -0.995 ? r * bis : zero, zero);
        } else {
            // A right turn sharper than 90 degrees, seen from its outside: one point r past the
            // corner, one r before it, both r aside. They stay r * sqrt(2) away, where a mitre
            // would grow without limit.
            if (d < kThreeHalfPi) SetCorner(r * (U(t0) + N(t0)), r * (N(t1) - U(t1)));
            if (d >= kThreeHalfPi - kEps) SetCorner(r * bis, zero);
        }
    } else {
        if (d > kPi + 0.001) SetCorner(std::cos(d) >= -0.995 ? -r * bis : zero, zero);
        if (d > kHalfPi && d <= kPi + 0.001) SetCorner(r * (U(t0) - N(t0)), -r * (N(t1) + U(t1)));
        if (d <= kHalfPi + 0.001) SetCorner(-r * bis, zero);
    }
}

// One row of the line-arc tables: the offset circle (outer: R + r) and the sign along the line,
// or the two-point corner.
struct Row {
    bool twoPoints = false;
    bool outer = true;
    int sigma = 1;
};
Row Circle(bool outer, int sigma) { return Row{false, outer, sigma}; }
Row TwoPoints() { return Row{true, true, 1}; }

// The crossing of the offset line (through the corner with direction th, moved to the side)
// and the offset circle about c, in the frame of the line.
Vec LineCircle(Vec c, double th, double R, double r, double sinTerm, int side, Row row) {
    // t is how far the offset line lies from the centre along N(th): R * sinTerm locates the
    // corner, r the side. Line along +X into a G03 arc with centre (0, 5), r = 1, side 41: t = -5
    // + 1 = -4, rho = 4, s = 0, and the point is (0, 1).
    const double t = side == 41 ? R * sinTerm + r : R * sinTerm - r;
    const double rho = row.outer ? R + r : R - r;
    double q = rho * rho - t * t;
    // An inner circle the line misses takes s = 0; rounding on the outer one as well.
    if ((!row.outer && q < 1e-6) || q < 0) q = 0;
    const double s = std::sqrt(q);
    return c + (row.sigma * s) * U(th) + t * N(th);
}

// --- line, then arc ---
void LineArc(double r, int side) {
    const CompElement& a = g_compWindow[0];
    const CompElement& b = g_compWindow[1];
    const double t0 = a.direction, phi1 = b.startAngle;
    // beta is the start radius seen from the line's direction. A smooth join has beta = pi/2 for a
    // clockwise arc and 3pi/2 for a counter-clockwise one.
    double beta = phi1 - t0;
    if (beta > kTwoPi) beta -= kTwoPi;
    for (int i = 0; i < 2 && beta < 0; ++i) beta += kTwoPi;
    g_turnAngle = beta;
    const bool cw = b.kind == 2;
    auto in = [&](double lo, double hi) { return beta > lo && beta < hi; };
    auto inc = [&](double lo, double hi) { return beta >= lo && beta <= hi; };
    // Each case starts from the row that serves the angles no row names; later rows win.
    Row row;
    // The left of a clockwise arc and the right of a counter-clockwise one lie outside it and use
    // R + r; the other two sides use R - r. Away from the borders, sigma in a circle row has the
    // sign of cos(beta), which picks the crossing near the corner.
    if (side == 41 && cw) {
        row = Circle(true, 1);
        if (in(kPi - kEps, kThreeHalfPi + kEps)) row = Circle(true, -1);
        if (in(kHalfPi - kEps, kPi + kEps)) row = Circle(true, -1);
        if (inc(kThreeHalfPi + kEps, kTwoPi - kEps)) row = Circle(true, 1);
        if (beta < kHalfPi + kEps) row = Circle(true, 1);
    } else if (side == 42 && cw) {
        row = Circle(false, 1);
        if (inc(kPi + kEps, kThreeHalfPi + kEps)) row = TwoPoints();
        if (beta < kHalfPi + kEps) row = Circle(false, 1);
        if (in(kThreeHalfPi + kEps, kTwoPi + kEps)) row = Circle(false, 1);
        if (in(kHalfPi - kEps, kPi + kEps)) row = Circle(false, -1);
    } else if (side == 41) {
        row = Circle(false, 1);
        if (in(kPi - kEps, kThreeHalfPi + kEps)) row = Circle(false, -1);
        if (inc(kHalfPi - kEps, kPi + kEps)) row = TwoPoints();
        if (beta < kHalfPi - kEps) row = Circle(false, 1);
        if (in(kThreeHalfPi - kEps, kTwoPi + kEps)) row = Circle(false, 1);
    } else {
        row = Circle(true, 1);
        if (inc(kThreeHalfPi + kEps, kTwoPi - kEps)) row = Circle(true, 1);
        if (inc(kPi + kEps, kThreeHalfPi - kEps)) row = Circle(true, -1);
        if (beta < kHalfPi - kEps) row = Circle(true, 1);
        if (in(kHalfPi - kEps, kPi + kEps)) row = Circle(true, -1);
    }
    if (row.twoPoints) {
        const Vec p1 = side == 41 ? r * (U(t0) + N(t0)) : r * (U(t0) - N(t0));
        SetCorner(p1, -r * U(phi1));
        return;
    }
    const Vec c1{b.centreI, b.centreJ};
    SetCorner(LineCircle(c1, t0, Radius(b), r, std::sin(beta), side, row), {0, 0});
}

// --- arc, then line ---
void ArcLine(double r, int side) {
    const CompElement& a = g_compWindow[0];
    const CompElement& b = g_compWindow[1];
    const double e0 = a.endAngle, t1 = b.direction;
    const bool cw = a.kind == 2;
    // The extra half turn makes smooth joins fall at 3pi/2 for a clockwise arc and pi/2 for a
    // counter-clockwise one, and it reverses the sigma rule of LineArc: +1 belongs to delta
    // between pi/2 and 3pi/2.
    double delta = e0 - t1 - kPi;
    if (delta > kTwoPi + (cw ? kEps : 0)) delta -= kTwoPi;
    for (int i = 0; i < 2 && delta < 0; ++i) delta += kTwoPi;
    if (!cw && std::fabs(delta) < 0.0001) delta = 0;
    g_turnAngle = delta;
    auto in = [&](double lo, double hi) { return delta > lo && delta < hi; };
    auto inc = [&](double lo, double hi) { return delta >= lo && delta <= hi; };
    Row row;
    Vec p2{0, 0};
    if (side == 41 && cw) {
        row = Circle(true, 1);
        if (in(kPi - kEps, kThreeHalfPi + kEps)) row = Circle(true, 1);
        if (delta < kHalfPi + kEps) row = Circle(true, -1);
        if (in(kThreeHalfPi - kEps, kTwoPi + kEps)) row = Circle(true, -1);
        if (in(kHalfPi - kEps, kPi + kEps)) row = Circle(true, 1);
    } else if (side == 42 && cw) {
        row = Circle(false, -1);  // a right turn of 90 degrees: both neighbours agree
        if (in(kPi - kEps, kThreeHalfPi + kEps)) row = Circle(false, 1);
        if (inc(kHalfPi - kEps, kPi + kEps)) {
            row = TwoPoints();
            p2 = -r * (N(t1) + U(t1));
        }
        if (in(kThreeHalfPi - kEps, kTwoPi + kEps)) row = Circle(false, -1);
        if (in(kEps, kHalfPi - kEps)) row = Circle(false, -1);
    } else if (side == 41) {
        row = Circle(false, -1);
        if (inc(kPi - kEps, kThreeHalfPi + kEps)) {
            row = TwoPoints();
            p2 = r * (N(t1) - U(t1));
        }
        if (in(kThreeHalfPi + kEps, kTwoPi + kEps)) row = Circle(false, -1);
        if (delta < kHalfPi - kEps) row = Circle(false, -1);
        if (in(kHalfPi - kEps, kPi - kEps)) row = Circle(false, 1);
    } else {
        row = Circle(true, 1);
        if (in(kPi - kEps, kThreeHalfPi + kEps)) row = Circle(true, 1);
        if (in(kHalfPi - kEps, kPi + kEps)) row = Circle(true, 1);
        if (inc(kThreeHalfPi + kEps, kTwoPi + kEps)) row = Circle(true, -1);
        if (delta < kHalfPi + kEps) row = Circle(true, -1);
    }
    if (row.twoPoints) {
        SetCorner(-r * U(e0), p2);
        return;
    }
    // The centre is stored from the arc's start; subtracting the travel refers it to the corner.
    // Centre (0, 5) with travel (5, 5) becomes (-5, 0).
    const Vec c0{a.centreI - a.dx, a.centreJ - a.dy};
    SetCorner(LineCircle(c0, t1, Radius(a), r, std::sin(e0 - t1), side, row), {0, 0});
}

// --- arc and arc ---
struct Frame {
    Vec e, f;
};

// F3: no crossing with the centres on one line. False (after its message) when a radius is
// less than twice the tool radius.
bool SameLineFallback(double r, double R0, double R1, bool cwRight, const Frame& A, const Frame& B, double e0,
                      double phi1) {
    if (!(R0 / 2 >= r && R1 / 2 >= r)) return GeometryMessage("刀具半径太大") == 0;
    // a0 is the depth at which a point r along the tangent lies on the circle of radius R0 - r.
    // With R0 = 10 and r = 1.8, a0 = 10 - sqrt(64) = 2, and 8 squared plus 1.8 squared is 8.2
    // squared.
    const double a0 = R0 - std::sqrt((R0 - 2 * r) * R0);
    const double a1 = R1 - std::sqrt((R1 - 2 * r) * R1);
    if (cwRight)
        SetCorner(-a0 * A.e - r * A.f, -a1 * U(phi1) + r * N(phi1));
    else
        SetCorner(-a0 * U(e0) + r * N(e0), -a1 * B.e - r * B.f);
    return true;
}

double g_lastOmega = 0;  // rad, the centre line's angle when its X part is too small to tell

// Works in a frame at the corner, with e along an arc's radius and f along its tangent.
// Subtracting the equations of the two offset circles leaves a line such as y = F + k * x; put
// into one circle, it gives a quadratic for x. Directions and side choose the branch, and 1 is
// returned only when SameLineFallback has refused.
int ArcArc(double r, int side) {
    const CompElement& a = g_compWindow[0];
    const CompElement& b = g_compWindow[1];
    const double e0 = a.endAngle, phi1 = b.startAngle;
    const double R0 = Radius(a), R1 = Radius(b);
    const Frame A{U(e0), N(e0)}, B{U(phi1), N(phi1)};
    // The start of the second arc as seen from its centre, in the frame of the first; pb and qb do
    // the reverse. q near 0 means that the corner and both centres lie on one line, where dividing
    // by q would fail.
    const double p = R1 * std::cos(phi1 - e0), q = R1 * std::sin(phi1 - e0);
    const double pb = R0 * std::cos(e0 - phi1), qb = R0 * std::sin(e0 - phi1);
    const bool cw0 = a.kind == 2, cw1 = b.kind == 2;
    const Vec zero{0, 0};
    g_turnAngle = phi1 - e0;
    const Vec w{b.centreI - a.centreI + a.dx, b.centreJ - a.centreJ + a.dy};
    const double L = std::sqrt(w.x * w.x + w.y * w.y);

    if (cw0 && cw1 && side == 41) {
        double p1x = 0, p2x = 0, p1y = 0, p2y = 0;
        ComputeOffsetCorner(a.centreI, a.centreJ, b.centreI, b.centreJ, e0, phi1, &p1x, &p2x, &p1y, &p2y);
        SetCorner({p1x, p1y}, {p2x, p2y});
        return 0;
    }
    if (cw0 && cw1) {  // A1
        double x = 0, y = 0;
        bool crossing = true;
        if (std::fabs(q) >= 1e-6) {
            const double k = (R0 - p) / q, F = (R1 - R0) * r / q, G = R0 - F * k, K = k * k + 1;
            const double D = G * G - (2 * r * R0 + F * F - r * r) * K;
            if (D >= 0) {
                // The smaller root is the crossing nearer the corner. R0 = R1 = 10, p = 0, q = 10,
                // r = 2 gives k = 1, F = 0, G = 10, K = 2, D = 28 and x = y of about 2.35.
                x = (G - std::sqrt(D)) / K;
                y = F + k * x;
            } else {
                crossing = false;
            }
            if (!crossing) {  // F1
                if (std::fabs(w.x) >= 1e-5) g_lastOmega = std::atan(w.y / w.x);
                else if (w.y > 0) g_lastOmega = kHalfPi;
                else if (w.y < 0) g_lastOmega = -kHalfPi;
                const double lambda = e0 - g_lastOmega, s = L * std::sin(lambda);
                const double g = (s + R1 - 2 * r) * (R1 - s);
                const double z = L * std::cos(lambda) - R0 - (g < 1e-6 ? 0 : std::sqrt(g));
                SetCorner(-r * A.e - r * A.f, z * A.e - r * A.f);
                return 0;
            }
        } else {
            const double g = p - R0;
            if (std::fabs(g) < 1e-6) {
                x = r;
                y = 0;
            } else {
                // Here p is R1 or -R1. R1 means a smooth join: x = r, D = 0, y = 0. With -R1 the
                // path doubles back, x falls below r and, for arcs larger than r, the negative D
                // leads to the fallback.
                x = (R1 - R0) * r / g;
                const double D = (2 * R0 - r + x) * (x - r);
                if (D >= 0) y = std::sqrt(D);
                else return SameLineFallback(r, R0, R1, true, A, B, e0, phi1) ? 0 : 1;
            }
        }
        SetCorner(-x * A.e - y * A.f, zero);
        return 0;
    }
    if (cw0 != cw1) {
        // A2: the inner circle of the first and the outer of the second; A3 the other way.
        const bool a2 = (cw0 && side == 42) || (!cw0 && side == 41);
        const double T = (R1 + R0) * r;
        double x = 0, y = 0;
        if (std::fabs(q) < 1e-6) {
            // Both circles about one point: the offset point on the normal.
            if (std::fabs(R0 - p) < 1e-9) {
                x = r;
                y = 0;
            } else {
                x = T / (R0 - p);
                const double D = a2 ? (2 * R0 - r - x) * (x - r) : (2 * R0 + r + x) * (r - x);
                y = D >= 0 ? std::sqrt(D) : 0;
            }
        } else if (a2) {
            const double k = (p - R0) / q, K = k * k + 1, F = T / q, G = R0 - F * k;
            const double D = G * G - (2 * r * R0 + F * F - r * r) * K;
            // If the circles miss each other the root is dropped: G / K is the value midway
            // between the two solutions, so this branch yields a point without a message.
            x = D >= 0 ? (G - std::sqrt(D)) / K : G / K;
            y = F + k * x;
        } else {
            const double X = T / q, k = (p - R0) / q, H = X * k + R0, K = k * k + 1;
            const double D = H * H - (X * X - 2 * r * R0 - r * r) * K;
            x = D >= 0 ? (std::sqrt(D) - H) / K : -H / K;
            y = X + k * x;
        }
        SetCorner(a2 ? -x * A.e + y * A.f : x * A.e - y * A.f, zero);
        return 0;
    }
    const double T = (R0 - R1) * r;
    if (side == 42) {  // B1
        double x = 0, y = 0;
        if (std::fabs(qb) < 1e-6) {
            if (std::fabs(pb - R1) < 1e-6) {
                // One circle going on: the offset point on the normal.
                x = r;
                y = 0;
            } else {
                x = T / (pb - R1);
                const double D = (2 * R1 + r + x) * (r - x);
                if (D >= 0) y = std::sqrt(D);
                else g_noIntersection = 1;
            }
        } else {
            const double k = (R1 - pb) / qb, K = k * k + 1, F = T / qb, H = F * k + R1;
            const double D = H * H - (F * F - 2 * r * R1 - r * r) * K;
            if (D >= 0) {
                x = (std::sqrt(D) - H) / K;
                y = F + k * x;
            } else {
                g_noIntersection = 1;
            }
        }
        if (g_noIntersection.load()) {
            // Without a common point the start of the second arc is offset along its normal. The
            // flag is put back to 0 so that it does not affect the next corner.
            SetCorner(r * U(phi1), zero);
            g_noIntersection = 0;
        } else {
            SetCorner(x * B.e + y * B.f, zero);
        }
        return 0;
    }
    // B2
    double x = 0, y = 0;
    if (std::fabs(qb) < 1e-6) {
        // With both circles about one point the crossing is undefined: the fallback decides.
        double D = -1;
        if (std::fabs(pb - R1) >= 1e-12) {
            x = T / (pb - R1);
            D = (2 * R1 - r + x) * (x - r);
            // At a smooth join x = r makes D zero; rounding may leave it just below, which would
            // send the corner to the fallback.
            if (std::fabs(D) < 0.0001) D = std::fabs(D);
        }
        if (D >= 0) y = std::sqrt(D);
        else return SameLineFallback(r, R0, R1, false, A, B, e0, phi1) ? 0 : 1;
    } else {
        const double k = (R1 - pb) / qb, K = k * k + 1, F = T / qb, G = R1 - F * k;
        const double D = G * G - (2 * r * R1 + F * F - r * r) * K;
        if (D >= 0) {
            x = (G - std::sqrt(D)) / K;
            y = F + k * x;
        } else {  // F2
            if (std::fabs(w.x) >= 1e-5) g_lastOmega = std::atan(w.y / w.x) + kHalfPi;
            else if (w.y > 0) g_lastOmega = -kHalfPi;
            else if (w.y < 0) g_lastOmega = kHalfPi;
            const double lambda = phi1 - g_lastOmega, s = L * std::sin(lambda);
            const double g = (s + R0 - 2 * r) * (R0 - s);
            const double z = L * std::cos(lambda) - R1 - (g < 1e-6 ? 0 : std::sqrt(g));
            SetCorner(z * B.e - r * B.f, -r * B.e - r * B.f);
            return 0;
        }
    }
    SetCorner(-x * B.e - y * B.f, zero);
    return 0;
}

}  // namespace

// The window slot is written only at the end, so a dropped or carried element leaves the window as
// it was, while the programmed point, the modal motion and the point index have already moved on.
int ReadCompElement(RunState& st) {
    const char* w = WordHere();
    int kind = 1;
    if (WordIs(w, "G00") || WordIs(w, "G0")) kind = 100;
    else if (WordIs(w, "G02") || WordIs(w, "G2")) kind = 2;
    else if (WordIs(w, "G03") || WordIs(w, "G3")) kind = 3;
    // A compSlot of 2, a full window, is clamped to 1, so a further read overwrites slot 1 instead
    // of running past the array.
    const int slot = st.compSlot < 0 ? 0 : (st.compSlot > 1 ? 1 : st.compSlot);
    CompElement e = g_compWindow[slot];
    g_modalMotion = kind;
    e.kind = kind;
    SkipWord();

    // The point history steps with every element and stays inside its tables.
    int idx = g_pathPointIndex + (InBackSteps() ? -1 : 1);
    if (idx < 0) idx = 0;
    if (idx > kPathPoints - 1) idx = kPathPoints - 1;
    g_pathPointIndex = idx;

    const bool absolute = g_distanceMode.load() == 90;
    const bool arc = IsArc(kind);
    // Axis words in their fixed order: X Y Z C A B (index into the programmed point).
    bool given[6] = {};
    double value[6] = {};
    auto take = [&](char letter, int k) {
        if (!NextIs(letter)) return;
        given[k] = true;
        value[k] = TakeWord();
    };
    double R = 0, I = 0, J = 0, wordI = 0, wordJ = 0;
    bool hasR = false, hasI = false, hasJ = false;
    take('X', 0);
    take('Y', 1);
    if (given[1]) g_arcSecondAxisC = 0;
    if (arc) {
        if (NextIs('R')) {
            hasR = true;
            R = TakeWord();
        }
        if (NextIs('I')) {
            hasI = true;
            wordI = TakeWord();
        }
        if (NextIs('J')) {
            hasJ = true;
            wordJ = TakeWord();
        }
    } else {
        take('Z', 2);
        take('C', 3);
        if (kind == 1) {
            take('A', 4);
            take('B', 5);
        }
    }
    if (kind != 100 && NextIs('F')) {
        st.feed = TakeFeed();
        g_stageReferenceFeed = st.feed;
    }
    if (kind == 100) st.feed = g_rapidSpeed.load();

    // Travel as read, per axis.
    double travel[6] = {};
    for (int k = 0; k < 6; ++k) {
        if (!given[k]) continue;
        if (!absolute) {
            travel[k] = value[k];
        } else if (kind == 100 && (k == 2 || k == 3)) {
            // The follow step below leaves Z and C of a rapid out of st.point, so g_lastProgPos
            // does not track them and the travel is taken from g_programPos.
            travel[k] = value[k] - g_programPos[k];
        } else {
            travel[k] = value[k] - g_lastProgPos[k];
        }
    }
    if (absolute && !InBackSteps()) {
        g_pathPointX[idx] = static_cast<float>(given[0] ? value[0] : g_lastProgPos[0]);
        g_pathPointY[idx] = static_cast<float>(given[1] ? value[1] : g_lastProgPos[1]);
    }
    double tx = travel[0], ty = travel[1];
    if (kind == 1) {
        // g_lastProgPos has already passed the carried line, so its travel must be added here or
        // this line would begin at the wrong point.
        tx += st.compCarry[0];
        ty += st.compCarry[1];
    }

    // The R form gives the centre; I and J words that follow overwrite it.
    if (arc && hasR && !CentreFromRadius(kind == 3, R, tx, ty, I, J)) return 1;
    if (hasI) I = wordI;
    if (hasJ) J = wordJ;

    const double rot = st.rotation, cr = std::cos(rot), sr = std::sin(rot);
    e.dx = tx * cr - ty * sr;
    e.dy = tx * sr + ty * cr;
    if (arc) {
        e.centreI = I * cr - J * sr;
        e.centreJ = I * sr + J * cr;
    }
    double dz = travel[2], dc = travel[3];

    if (arc && BackwardWalk()) {
        // Read reversed: from the programmed end back to its start.
        if (!absolute) {
            e.centreI += tx;
            e.centreJ += ty;
            e.dx = -tx;
            e.dy = -ty;
        } else {
            const int p = PairIndex();
            e.centreI = g_pathPointX[p + 1] + e.centreI - g_pathPointX[p];
            e.centreJ = g_pathPointY[p + 1] + e.centreJ - g_pathPointY[p];
            e.dx = g_pathPointX[p] - g_pathPointX[p + 1];
            e.dy = g_pathPointY[p] - g_pathPointY[p + 1];
        }
    }

    if (arc) {
        if (std::fabs(e.centreI) < 0.0001) e.centreI = 0;
        e.startAngle = StartAngle(e.centreI, e.centreJ);
        if (kind == 2) {
            e.direction = e.startAngle - kHalfPi;
            if (e.direction < 0) e.direction += kTwoPi;
        } else {
            e.direction = e.startAngle + kHalfPi;
            if (e.direction >= kTwoPi) e.direction -= kTwoPi;
        }
        const double ex = e.dx - e.centreI, ey = e.dy - e.centreJ;
        const double R0 = std::sqrt(e.centreI * e.centreI + e.centreJ * e.centreJ);
        const double Re = std::sqrt(ex * ex + ey * ey);
        g_arcRadius = R0;
        double sweep = kTwoPi;
        if (R0 * Re > 0) {
            // The turn from the start radius to the end radius in the word's direction, in
            // (0, 2pi]: an end at the start is a full circle.
            const double c = -(ex * e.centreI + ey * e.centreJ) / (R0 * Re);
            double s = (ex * e.centreJ - ey * e.centreI) / (R0 * Re);
            if (kind == 2) s = -s;
            // Start (0, 0), centre (0, 5), end (5, 5) gives c = 0 and s = 1: a sweep of pi/2 for
            // G03. For G02 s is -1, and -pi/2 becomes 3pi/2.
            sweep = std::atan2(s, c);
            if (sweep <= 0) sweep += kTwoPi;
        }
        g_pathAngle = sweep;
        // Not brought back into 0..2pi: a G02 from pi/2 over a sweep of pi ends at -pi/2. ArcLine
        // wraps the difference it forms from this angle.
        e.endAngle = kind == 2 ? e.startAngle - sweep : e.startAngle + sweep;
    } else {
        // Tiny remainders from subtraction and rotation become exact zeros, so that the standstill
        // test below can succeed and noise does not set a direction.
        if (std::fabs(e.dx) < 0.0001) e.dx = 0;
        if (std::fabs(e.dy) < 0.0001) e.dy = 0;
        if (std::fabs(dz) < 0.0001) dz = 0;
        if (std::fabs(dc) < 0.0001) dc = 0;
        e.direction = LineDirection(e.dx, e.dy);
    }

    // The programmed point follows the words as read, the carry apart.
    auto follow = [&](int k) {
        if (!given[k]) return;
        st.point[k] = absolute ? value[k] : st.point[k] + value[k];
    };
    follow(0);
    follow(1);
    if (kind == 1)
        for (int k = 2; k < 6; ++k) follow(k);
    for (int k = 0; k < 6; ++k) g_lastProgPos[k] = st.point[k];
    BlankConsumedWords();

    bool keep = true;
    const bool still = e.dx == 0 && e.dy == 0 && dz == 0 && dc == 0;
    if (!arc && still) {
        if (kind == 100 || g_compWindow[0].kind == 1) keep = false;
        else e.direction = g_compWindow[0].endAngle + kHalfPi;
    }
    if (!keep) return 0;

    bool carried = false;
    if (kind == 1 && slot == 1 && g_compWindow[0].kind == 1) {
        const double d = LineTurn(g_compWindow[0].direction, e.direction);
        // Within 0.1 rad of a reversal the cosine is below about -0.995, the limit past which
        // LineLine gives no mitre point, so a stub under 1 mm per axis is carried instead of
        // forming a corner.
        if (std::fabs(d - kPi) < 0.1 && std::fabs(e.dx) < 1.0 && std::fabs(e.dy) < 1.0) {
            // A short line back against the one before: the next line starts where it starts.
            st.compCarry[0] = tx;
            // tx and ty already include an earlier carry, so several stubs in a row add up. They
            // are stored unrotated because the next line is rotated as a whole.
            st.compCarry[1] = ty;
            carried = true;
        }
    }
    if (carried) {
        if (g_runDirection.load() == -1) st.compCount -= 1;
        return 0;
    }
    st.compCarry[0] = st.compCarry[1] = 0;
    g_compWindow[slot] = e;
    if (slot == 0) GiveSlot0ArcValues();
    g_compWindow[slot].dz = dz;
    g_compWindow[slot].dc = dc;
    st.compSlot = slot + 1;
    st.compCount += 1;
    if (g_runDirection.load() == -1) st.compCount -= 2;
    return 0;
}

int ComputeCompCorner(RunState& st) {
    const int side = g_compSide.load();
    if (side != 41 && side != 42) return 0;
    const double r = g_compRadius.load();
    const CompElement& a = g_compWindow[0];
    const CompElement& b = g_compWindow[1];
    const bool arc0 = IsArc(a.kind), arc1 = IsArc(b.kind);
    if (!arc0 && !arc1) {
        LineLine(r, side);
    } else if (!arc0) {
        LineArc(r, side);
    } else if (!arc1) {
        ArcLine(r, side);
        // The path ends at the next line: the arc keeps its own end offset.
        if (RowHolds(g_currentLine.load() + 1, "G40")) {
            // plus marks the sides that lie outside the arc, where the offset points away from the
            // centre. With side 41 and a G02 ending at angle 0, r = 2 gives (2, 0), replacing the
            // corner ArcLine has just stored.
            const bool plus = (side == 41 && a.kind == 2) || (side == 42 && a.kind == 3);
            const Vec p = (plus ? r : -r) * U(a.endAngle);
            SetCorner(p, {0, 0});
            st.compEndAhead = 1;
        }
    } else if (ArcArc(r, side) != 0) {
        return 1;
    }
    return 0;
}

void TakeArcValuesIntoSlot0() {
    g_compWindow[0].startAngle = g_arcStartAngle;
    g_compWindow[0].endAngle = g_arcEndAngle;
    g_compWindow[0].direction = g_arcEndTangent;
}

void GiveSlot0ArcValues() {
    g_arcStartAngle = g_compWindow[0].startAngle;
    g_arcEndAngle = g_compWindow[0].endAngle;
    g_arcEndTangent = g_compWindow[0].direction;
}

// Perpendicular to the path: along the radius for an arc, along N for a line. Side 41 with r = 2
// and a line along +X gives (0, 2). Slot 1 must be filled before the call.
void LeadInOffset(double p[2]) {
    const CompElement& b = g_compWindow[1];
    const double r = g_compRadius.load();
    const bool left = g_compSide.load() == 41;
    Vec v;
    if (b.kind == 2) v = (left ? r : -r) * U(b.startAngle);
    else if (b.kind == 3) v = (left ? -r : r) * U(b.startAngle);
    else v = (left ? r : -r) * N(b.direction);
    p[0] = v.x;
    p[1] = v.y;
}

void LeadOutOffset(int modal, double p[2]) {
    const CompElement& a = g_compWindow[0];
    const double r = g_compRadius.load();
    const bool left = g_compSide.load() == 41;
    // Stays (0, 0) for a modal value other than 1, 2, 3 or 100. The motion comes from the
    // argument, not from the kind of slot 0, so the caller must pass one that fits that element.
    Vec v{0, 0};
    if (modal == 2) v = (left ? r : -r) * U(a.endAngle);
    else if (modal == 3) v = (left ? -r : r) * U(a.endAngle);
    else if (modal == 1 || modal == 100) v = (left ? r : -r) * N(a.direction);
    p[0] = v.x;
    p[1] = v.y;
}

}  // namespace runner
