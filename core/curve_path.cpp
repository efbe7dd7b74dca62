// The curves' steps and chords, and where each move ends.
#include "core/curve_path.h"

#include <climits>
#include <cmath>

namespace curvepath {

namespace {

constexpr double kPi = 3.1415926535897;
constexpr long long kMaxSteps = 4000000;  // 15.5 hours of 14 ms blocks

bool Finite(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

}  // namespace

Spiral::Spiral(double r0, double r1, double pitch, double feed)
    : r0_(r0), r1_(r1), pitch_(pitch), v_(static_cast<float>(feed / 60.0)), r_(static_cast<float>(r0)) {}

int Bezier::Chords(double feed) const {
    const double polygon =
        std::hypot(x[1] - x[0], y[1] - y[0]) + std::hypot(x[2] - x[1], y[2] - y[1]) + std::hypot(x[3] - x[2], y[3] - y[2]);
    const double n = polygon * 7200.0 / feed;
    if (!(n >= 1.0)) return 1;
    return n >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

void Bezier::At(int i, int n, double& px, double& py) const {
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

bool Spiral::Step(float& x, float& y) {
    if (ended_) return false;
    t_ += 0.014f;
    const float alpha = v_ * t_ / r_;
    r_ = static_cast<float>(r0_ + pitch_ * alpha * 0.15915494309190006);
    if (r_ >= r1_) {
        ended_ = true;
        // A spiral whose end lies not beyond its start goes nowhere.
        if (!(r1_ > r0_)) return false;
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
    theta_ = k_ > 1e-12 ? r0 / k_ : 0.0;
    theta1_ = k_ > 1e-12 ? r1 / k_ : 0.0;
}

bool Helix::Step(double& turn, double& out) {
    if (ended_) return false;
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
