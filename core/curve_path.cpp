// The spiral's and the helix's steps, and where each move ends.
#include "core/curve_path.h"

#include <cmath>

namespace curvepath {

namespace {

constexpr double kPi = 3.1415926535897;
constexpr long long kMaxSteps = 4000000;  // 15.5 hours of 14 ms blocks

bool Finite(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

}  // namespace

Spiral::Spiral(double r0, double r1, double pitch, double feed)
    : r0_(r0), r1_(r1), pitch_(pitch), v_(static_cast<float>(feed / 60.0)), r_(static_cast<float>(r0)) {}

bool Spiral::Step(float& x, float& y) {
    t_ += 0.014f;
    const float alpha = v_ * t_ / r_;
    r_ = static_cast<float>(r0_ + pitch_ * alpha * 0.15915494309190006);
    x = r_ * std::cos(alpha);
    y = r_ * std::sin(alpha);
    return !(r_ >= r1_);
}

Helix::Helix(double r0, double r1, double pitch, double feed)
    : feed_(feed), w_(static_cast<float>(2.0 * r1)), k_(pitch / 360.0), r_(r0), q_(r0) {
    theta_ = k_ > 1e-12 ? r0 / k_ : 0.0;
}

bool Helix::Step(double& turn, double& out) {
    double omega = r_ < 0.4 ? 150.0 : feed_ * 3.0 / (r_ * kPi);
    if (omega > 150.0) omega = 150.0;
    // The first two blocks run at half and four fifths of the speed.
    turn = omega * (i_ == 0 ? 0.007 : (i_ == 1 ? 0.0112 : 0.014));
    ++i_;
    theta_ += turn;
    r_ = theta_ * k_;
    out = r_ - q_;
    q_ = r_;
    return !(r_ >= w_ / 2.0);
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
