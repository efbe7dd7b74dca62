// State and small helpers the arc executors share.
#include "motion/arc_shared.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/store.h"

// Holds the carries and display values that the arc executors share, and turns lengths and feeds
// into whole pulses, pulse rates and card periods. MoveTotal fixes the whole pulses of a move and
// StepPulses those of a single step; both can keep the lost fraction in a residue that the caller
// owns.
uint16_t g_stepPulsesThird;
double g_pulseRemainder[4];
double g_bevelConeAngle;

int g_feedDisplay;
float g_stagePathSpeed;
double g_nextMoveLength;


namespace arcs2 {

int Trunc(double v) {
    // NaN is caught first: it fails both range tests below, and casting it to int is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

int Period16(long long ticks) {
    if (ticks > 65535) return 65535;
    if (ticks < 2) return 2;
    return static_cast<int>(ticks);
}

double RateOf(double feed, double eq) {
    if (!(eq > 0.0)) return 0.0;
    // Both branches give pulses/s: 10 mm/s or 600 mm/min at 1 um per pulse is 10000.
    return g_speedUnitMmPerSec.load() == 1 ? feed * 1000.0 / eq : feed * 50.0 / (3.0 * eq);
}

int MoveTotal(double mm, double mmPerPulse, double& residue, bool carry) {
    return arc::TotalPulses(mm, mmPerPulse, carry ? &residue : nullptr);
}

int StepPulses(double exact, double& residue, double limit, int passes) {
    int n = Trunc(exact);
    residue += exact - n;
    for (int k = 0; k < passes; ++k) {
        // With limit 0.5, an exact 3.7 on a residue of 0.2 gives 3, then 4 with -0.1 left.
        if (residue > limit) {
            ++n;
            residue -= 1.0;
        } else if (residue < -limit) {
            --n;
            residue += 1.0;
        }
    }
    return n;
}

void SendStill(int period) { SendStillSegment(period); }


}  // namespace arcs2
