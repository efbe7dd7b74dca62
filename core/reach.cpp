// The reach of the axes and the range of their position counters.
#include "core/reach.h"

#include <algorithm>
#include <cmath>

#include "core/options.h"

// Bounds positions per axis and finds the box an arc sweeps. CounterReach scales the counter range
// by the current pulse equivalent, AxisReach caps that for the linear axes, and the two Within
// tests compare against them. An axis index outside 0 to 5 gets reach 0.
std::atomic<double> g_repeatOrigin[6] = {};

double CounterReach(int axis) {
    static std::atomic<double>* const perPulse[6] = {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ,
                                                     &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB};
    if (axis < 0 || axis > 5) return 0.0;
    const double mm = std::fabs(perPulse[axis]->load());
    return mm > 0 ? kCounterReachPulses * mm : HUGE_VAL;
}

double AxisReach(int axis) {
    if (axis < 0 || axis > 5) return 0.0;
    const double counters = CounterReach(axis);
    // C and A turn: only their counters bound them.
    const bool linear = axis <= 2 || axis == 5;
    return linear ? std::min(kReachMm, counters) : counters;
}

bool WithinReach(int axis, double v) { return std::fabs(v) <= AxisReach(axis); }

bool WithinCounters(int axis, double v) { return std::fabs(v) <= CounterReach(axis); }

int ReachAxisOf(char letter) {
    switch (letter) {
    case 'X': return 0;
    case 'Y': return 1;
    case 'Z': return 2;
    case 'C': return 3;
    case 'A': return 4;
    case 'B': return 5;
    default: return -1;
    }
}

SweptBox ArcSweptBox(const double s[2], const double c[2], const double e[2], bool cw, double* sweep) {
    SweptBox b{std::min(s[0], e[0]), std::max(s[0], e[0]), std::min(s[1], e[1]), std::max(s[1], e[1])};
    const double r = std::hypot(s[0] - c[0], s[1] - c[1]);
    double from = std::atan2(s[1] - c[1], s[0] - c[0]), to = std::atan2(e[1] - c[1], e[0] - c[0]);
    // A clockwise arc covers the same points as the counter-clockwise one from its end to its
    // start, so the rest handles one direction.
    if (cw) std::swap(from, to);
    constexpr double kTurn = 2 * M_PI;
    double span = std::fmod(to - from, kTurn);
    if (span < 0) span += kTurn;
    // Equal start and end angles leave a span near 0, taken as a whole circle.
    if (span <= 1e-12) span = kTurn;
    if (sweep) *sweep = span;
    // The quarter points of the circle that the sweep passes.
    for (int q = 0; q < 4; ++q) {
        // From -10 to 100 degrees the span is 110: quarter points 0 and 90 lie 10 and 100 past the
        // start and count, 180 lies 190 past and is skipped.
        double d = std::fmod(q * M_PI / 2 - from, kTurn);
        if (d < 0) d += kTurn;
        if (d > span) continue;
        const double x = c[0] + r * std::cos(q * M_PI / 2), y = c[1] + r * std::sin(q * M_PI / 2);
        b.minX = std::min(b.minX, x);
        b.maxX = std::max(b.maxX, x);
        b.minY = std::min(b.minY, y);
        b.maxY = std::max(b.maxY, y);
    }
    return b;
}
