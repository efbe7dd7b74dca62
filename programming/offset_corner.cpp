// The corner point of two offset elements, in the frame of the first element's direction.
#include "programming/offset_corner.h"

#include <cmath>

std::atomic<double> g_compRadius{0.0};
std::atomic<uint8_t> g_offsetCornerFailed{0};

// Each offset path is treated as a circle in the frame of a1: radius P + R about (-P, 0) and
// radius Q + R about (-c, -s). Subtracting the two equations leaves the line u = o + r * v, and
// putting that into the first circle gives a quadratic in v. With P = Q = 10, a2 - a1 a right
// angle and R = 1, t is 142 and v and u are both about 0.958.
void ComputeOffsetCorner(double dx1, double dy1, double dx2, double dy2, double a1, double a2, double* out1,
                         double* out2, double* out3, double* out4) {
    const double P = std::sqrt(dx1 * dx1 + dy1 * dy1);
    const double Q = std::sqrt(dx2 * dx2 + dy2 * dy2);
    const double delta = a2 - a1;
    const double c = Q * std::cos(delta);
    const double s = Q * std::sin(delta);
    const double R = g_compRadius.load();
    double v = 0, u = 0;
    bool solved = true;
    if (std::fabs(s) >= 1e-6) {
        const double r = (P - c) / s;
        const double o = (Q - P) * R / s;
        const double h = P + r * o;
        const double m = r * r + 1;
        const double t = h * h - m * (o * o - 2 * R * P - R * R);
        if (t >= 0) {
            v = (std::sqrt(t) - h) / m;
            u = o + r * v;
        } else {
            solved = false;
        }
    } else if (std::fabs(c - P) >= 1e-6) {
        // Parallel elements of different lengths.
        v = (Q - P) * R / (c - P);
        // The square of P + R less the square of P + v, which is the first circle solved for u.
        const double tt = (R - v) * (2 * P + R + v);
        if (tt >= 0) u = std::sqrt(tt);
        else solved = false;
    } else {
        v = R;
        u = 0;
    }
    if (solved) {
        *out1 = v * std::cos(a1) - u * std::sin(a1);
        *out3 = v * std::sin(a1) + u * std::cos(a1);
    } else {
        g_offsetCornerFailed = 1;
        *out1 = R * std::cos(a2);
        *out3 = R * std::sin(a2);
        g_offsetCornerFailed = 0;
    }
    *out2 = 0;
    *out4 = 0;
}
