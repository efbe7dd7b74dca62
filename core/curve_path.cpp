// The curves' steps and chords, and where each move ends.
#include "core/curve_path.h"

#include <climits>
#include <cmath>

namespace curvepath {

namespace {

constexpr double kPi = 3.1415926535897;
// Bounds the replay loops in SpiralEnd and HelixEnd; past it they take the end point from the
// closed formula instead of stepping on.
constexpr long long kMaxSteps = 4000000;  // 15.5 hours of 14 ms blocks

bool Finite(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

}  // namespace

Spiral::Spiral(double r0, double r1, double pitch, double feed)
    : r0_(r0), r1_(r1), pitch_(pitch), v_(static_cast<float>(feed / 60.0)), r_(static_cast<float>(r0)) {}

// Splits the control polygon's length, never shorter than the curve, into chords of 1/7200 of the
// feed's time unit: length 10 at feed 1200 gives 60.
int Bezier::Chords(double feed) const {
    const double polygon =
        std::hypot(x[1] - x[0], y[1] - y[0]) + std::hypot(x[2] - x[1], y[2] - y[1]) + std::hypot(x[3] - x[2], y[3] - y[2]);
    const double n = polygon * 7200.0 / feed;
    // Written negated so that a NaN, as from zero length at zero feed, also gives one chord.
    if (!(n >= 1.0)) return 1;
    return n >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

void Bezier::At(int i, int n, double& px, double& py) const {
    // The last chord lands on the end point itself, without rounding from the polynomial.
    if (i >= n) {
        px = x[3];
        py = y[3];
        return;
    }
    const double t = static_cast<double>(i) / n, s = 1.0 - t;
    const double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
    px = b0 * x[0] + b1 * x[1] + b2 * x[2] + b3 * x[3];
    py = b0 * y[0] + b1 * y[1] + b2 * y[2] + b3 * y[3];
}

// Evaluates one cubic B-spline span for t from knots[2] to knots[3]. On even knots 0..5, t = 2
// gives (P0 + 4 P1 + P2) / 6, so the curve does not pass through the inner points.
void DeBoor(const double px[4], const double py[4], const double knots[6], double t, double& x, double& y) {
    double X[4], Y[4];
    for (int k = 0; k < 4; ++k) {
        X[k] = px[k];
        Y[k] = py[k];
    }
    const double* T = knots;
    for (int r = 1; r <= 3; ++r) {
        // Ascending k lets each round work in place: X[k + 1] still holds the previous round's
        // value when X[k] is replaced.
        for (int k = 0; k <= 3 - r; ++k) {
            const double lo = T[r - 1 + k], hi = T[3 + k];
            if (std::fabs(hi - lo) <= 0.0000001) continue;  // a double knot keeps the point
            const double alpha = (t - lo) / (hi - lo);
            X[k] = alpha * X[k + 1] + (1 - alpha) * X[k];
            Y[k] = alpha * Y[k + 1] + (1 - alpha) * Y[k];
        }
    }
    x = X[0];
    y = Y[0];
}

// Returns 0 for a span not to be cut: too short, no positive feed, or hardly any knot width.
// Otherwise the count is 10 to 160; At divides by it, so 0 must not reach At.
int SplineSpan::Chords(double fromX, double fromY, double feed) const {
    const double dist = std::hypot(x[3] - fromX, y[3] - fromY);
    if (!(dist >= 0.01) || !(feed > 0)) return 0;
    const double exact = dist * 12000 / feed;
    int n = exact >= 1e9 ? 1000000000 : static_cast<int>(exact);
    // Thins longer spans by a fifth: distance 10 at feed 1200 gives 100, then 80. The step is
    // abrupt, as 50 stays 50 but 51 becomes 40.
    if (n > 50) n = static_cast<int>(0.8 * n);
    n = n < 10 ? 10 : n > 160 ? 160 : n;
    if ((knots[3] - knots[2]) / n < 0.00000001) return 0;
    return n;
}

void SplineSpan::At(int i, int n, double& px, double& py) const {
    DeBoor(x, y, knots, knots[2] + i * ((knots[3] - knots[2]) / n), px, py);
}

void SmoothedRun::Open() { *this = SmoothedRun(); }

// Slides a window of four points and seven U values along the run. The first two calls only fill
// it; from the third on each call yields one span.
bool SmoothedRun::Add(double dx, double dy, double u, SplineSpan& span) {
    for (int k = 0; k < 6; ++k) u_[k] = u_[k + 1];
    u_[6] = u;
    // The run's start holds place 1; each point is the one before it moved on.
    if (count_ == 0) count_ = 1;
    px_[count_] = px_[count_ - 1] + dx;
    py_[count_] = py_[count_ - 1] + dy;
    endX_ = px_[count_];
    endY_ = py_[count_];
    ++count_;
    if (count_ < 4) return false;
    // A near-zero U here would tie knots 2 and 3 and force even knots. U values 0, 0, 0, 0, 1, 2
    // become knots 0, 0, 0, 1, 1, 2 instead.
    if (u_[4] < 0.001) u_[4] = u_[5];
    // The knots from the latest U values; without increasing values the span runs on even knots.
    double* t = knots_;
    for (int k = 0; k < 6; ++k) t[k] = u_[k + 1];
    // Only the middle interval must grow strictly; equal knots elsewhere are fine because DeBoor
    // skips them.
    bool ordered = t[3] > t[2];
    for (int k = 1; k < 6; ++k) ordered = ordered && t[k] >= t[k - 1];
    if (!ordered)
        for (int k = 0; k < 6; ++k) t[k] = k;
    for (int k = 0; k < 4; ++k) {
        span.x[k] = px_[k];
        span.y[k] = py_[k];
    }
    for (int k = 0; k < 6; ++k) span.knots[k] = t[k];
    for (int k = 0; k < 3; ++k) {
        px_[k] = px_[k + 1];
        py_[k] = py_[k + 1];
    }
    count_ = 3;
    return true;
}

// Builds the closing span by repeating the newest point as fourth control point. It reuses the
// knots of the last span, so Add must have returned true before.
void SmoothedRun::Flush(SplineSpan& span) const {
    for (int k = 0; k < 3; ++k) {
        span.x[k] = px_[k];
        span.y[k] = py_[k];
    }
    span.x[3] = px_[2];
    span.y[3] = py_[2];
    for (int k = 0; k < 6; ++k) span.knots[k] = knots_[k];
}

bool Spiral::Step(float& x, float& y) {
    if (ended_) return false;
    t_ += 0.014f;
    // The angle uses the radius of the block before, so r_ must be updated after it. A start
    // radius of 0 would divide by zero; SpiralEnd rejects it.
    const float alpha = v_ * t_ / r_;
    r_ = static_cast<float>(r0_ + pitch_ * alpha * 0.15915494309190006);
    if (r_ >= r1_) {
        ended_ = true;
        // A spiral whose end lies not beyond its start goes nowhere.
        if (!(r1_ > r0_)) return false;
        // Replaces the overshooting block by the exact end: radii 5 to 10 at pitch 2 make 2.5
        // turns, ending at (-10, 0) from the centre.
        const double a = 2.0 * kPi * (r1_ - r0_) / pitch_;
        x = static_cast<float>(r1_ * std::cos(a));
        y = static_cast<float>(r1_ * std::sin(a));
        return true;
    }
    x = r_ * std::cos(alpha);
    y = r_ * std::sin(alpha);
    return true;
}

Helix::Helix(double r0, double r1, double pitch, double feed)
    : feed_(feed), w_(static_cast<float>(2.0 * r1)), k_(pitch / 360.0), r_(r0), q_(r0), r0_(r0), r1_(r1) {
    // Angles are in degrees, counted as if the helix began at radius 0: radius 5 at pitch 2 starts
    // at 900.
    theta_ = k_ > 1e-12 ? r0 / k_ : 0.0;
    theta1_ = k_ > 1e-12 ? r1 / k_ : 0.0;
}

bool Helix::Step(double& turn, double& out) {
    if (ended_) return false;
    // Degrees per second that hold the path speed at this radius: feed 600 at radius 5 gives about
    // 115. Near the centre the 150 limit takes over.
    double omega = r_ < 0.4 ? 150.0 : feed_ * 3.0 / (r_ * kPi);
    if (omega > 150.0) omega = 150.0;
    // The first two blocks run at half and four fifths of the speed.
    turn = omega * (i_ == 0 ? 0.007 : (i_ == 1 ? 0.0112 : 0.014));
    ++i_;
    const double before = theta_;
    theta_ += turn;
    r_ = theta_ * k_;
    if (r_ >= w_ / 2.0) {
        ended_ = true;
        if (!(r1_ > r0_)) return false;
        // The last block closes to the end radius.
        turn = theta1_ - before;
        out = r1_ - q_;
        theta_ = theta1_;
        r_ = q_ = r1_;
        return true;
    }
    out = r_ - q_;
    q_ = r_;
    return true;
}

// Replays Step to find the end relative to the start, which lies at (r0, 0) from the centre. The
// negated tests also turn away NaN.
CurveEnd SpiralEnd(double r0, double r1, double pitch, double feed) {
    CurveEnd end;
    if (!(r0 > 0) || !(pitch >= kMinPitch) || !(feed > 0) || !Finite(r0, r1, pitch) || !std::isfinite(feed))
        return end;
    Spiral s(r0, r1, pitch, feed);
    float x = 0, y = 0, lastX = static_cast<float>(r0), lastY = 0;
    for (long long n = 0; s.Step(x, y); ++n) {
        lastX = x;
        lastY = y;
        if (n == kMaxSteps) {
            const double a = 2.0 * kPi * (r1 - r0) / pitch;
            lastX = static_cast<float>(r1 * std::cos(a));
            lastY = static_cast<float>(r1 * std::sin(a));
            break;
        }
    }
    end.x = static_cast<double>(lastX) - r0;
    end.y = lastY;
    return end;
}

// Sums the increments of Step: radii 0 to 10 at pitch 2 give x 10 and c 1800. Unlike SpiralEnd it
// accepts r0 = 0, since nothing divides by it.
CurveEnd HelixEnd(double r0, double r1, double pitch, double feed) {
    CurveEnd end;
    if (!(pitch >= kMinPitch) || !(r1 > 0) || !(feed > 0) || !Finite(r0, r1, pitch) || !std::isfinite(feed))
        return end;
    Helix h(r0, r1, pitch, feed);
    double turn = 0, out = 0;
    for (long long n = 0; h.Step(turn, out); ++n) {
        end.x += out;
        end.c += turn;
        if (n == kMaxSteps) {
            end.x = r1 - r0;
            end.c = end.x * 360.0 / pitch;
            break;
        }
    }
    return end;
}

}  // namespace curvepath
