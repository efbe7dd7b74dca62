// Small routines several parts share: circle centre, vector angle, rounding with a carry, the
// live path trace, the laser-on block of generated programs and a yes/no box.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ui { class Dc; }

// --- live trace pen, pixels ---
extern std::atomic<int> g_simPixelX, g_simPixelY;  // pen in the normal layout
extern std::atomic<uint32_t> g_plotColor;          // COLORREF 0x00BBGGRR, set by move kind

// Centre of the circle through three points. An output no rule can fix (collinear points)
// keeps the caller's value.
void CircleCenterFrom3Points(double x1, double y1, double x2, double y2, double x3, double y3, double* cx,
                             double* cy);
// Direction of (dx, dy), radians in [0, 2π); components below 0.001 count as zero.
double VectorAngle(double dx, double dy);
// v[0] rounded half up, with the rounding error carried in v[1] so a stream loses nothing.
// Inline, and the floor taken by an integer conversion where it is exact: the preview calls this
// for every pixel move.
inline double RoundCarry(float v[2]) {
    const float value = v[0];
    float r;
    if (value > -8388608.0f && value < 8388608.0f) {
        // Below 2^23 every float's floor and floor + 1 are exact. The roundings' outcomes are
        // added as 0 or 1 rather than branched on: the preview feeds this values that go either
        // way at random.
        float down = static_cast<float>(static_cast<int32_t>(value));
        down -= static_cast<float>(down > value);
        r = down + static_cast<float>(value - down >= 0.5f);
    } else {
        r = (value - std::floor(value) >= 0.5f) ? std::ceil(value) : std::floor(value);
    }
    const float carry = v[1] + value - r;
    const float step = static_cast<float>(carry >= 1.0f) - static_cast<float>(carry <= -1.0f);
    v[1] = carry - step;
    return static_cast<double>(r) + static_cast<double>(step);
}
// One trace pixel (drawn 30 pixels right); repeats are skipped, laser-off moves dotted.
void PlotTracePixel(ui::Dc* dc, int x, int y);
// A trace line of (dx, dy) pixels from the pen; the pen ends on the end point.
void PlotTraceLine(ui::Dc* dc, int dx, int dy);
// The laser-on words but the last, one a line.
void WriteLaserOnBlock(FILE* file);
// Yes/no box titled with the question; true on Yes.
bool ConfirmBox(const char* question);

// Centre of the circle through P0, P1 = P0 + (dx1, dy1) and P2 = P1 + (dx2, dy2), relative to
// P0. When the bisectors are parallel an output may keep the caller's value. Always 0.
int IntersectBisectors(double dx1, double dy1, double dx2, double dy2, double* cx, double* cy);
