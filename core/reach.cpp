// The reach of the axes and the range of their position counters.
#include "core/reach.h"

#include <algorithm>
#include <cmath>

#include "core/options.h"

namespace {

// What the counter of the axis holds either way, mm (degrees). Without a pulse equivalent no pulse
// moves: nothing bounds it.
double CounterReach(int axis) {
    static std::atomic<double>* const perPulse[6] = {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ,
                                                     &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB};
    if (axis < 0 || axis > 5) return 0.0;
    const double mm = std::fabs(perPulse[axis]->load());
    return mm > 0 ? kCounterReachPulses * mm : HUGE_VAL;
}

}  // namespace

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
