// Centre of the circle through three points, from the two chords that join them.
#include "motion/arc_centre.h"

#include <cmath>

namespace {

// Perpendicular bisector a x + b y + c = 0 of the chord (dx, dy) that starts at (px, py).
struct Bisector {
    double a, b, c;
    bool vertical, horizontal;
};

Bisector BisectorOf(double px, double py, double dx, double dy) {
    const double mx = px + dx / 2;
    const double my = py + dy / 2;
    if (std::fabs(dy) < 0.001) return {1.0, 0.0, -mx, true, false};
    if (std::fabs(dx) < 0.001) return {0.0, 1.0, -my, false, true};
    const double a = -dx / dy;
    return {a, -1.0, my - a * mx, false, false};
}

}  // namespace

void ArcCentreFromChords(double dx1, double dy1, double dx2, double dy2, double* cx, double* cy) {
    const Bisector first = BisectorOf(0.0, 0.0, dx1, dy1);
    const Bisector second = BisectorOf(dx1, dy1, dx2, dy2);
    const double det = first.a * second.b - second.a * first.b;
    if (std::fabs(det) >= 1e-9) {
        *cx = (second.c * first.b - first.c * second.b) / det;
        *cy = (first.c * second.a - first.a * second.c) / det;
        return;
    }
    if (first.vertical) *cx = dx1 / 2;
    if (first.horizontal) *cy = dy1 / 2;
    if (second.vertical) *cx = dx1 + dx2 / 2;
    if (second.horizontal) *cy = dy1 + dy2 / 2;
}
