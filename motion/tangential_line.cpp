// Straight lines in tangential-axis mode and their step primitive.
#include "motion/card_hold.h"
#include "motion/tangential_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/stage_power.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "platform/ui/keys.h"
#include "program/store.h"

// Cuts a straight X-Y line into 10 ms slices and sends each as a card segment in which X and Y are
// turned by the tangential angle and C makes up the change of that angle. ExecLinearMoveTangential
// works out whole pulses in the path frame and hands them slice by slice to OutputTangentialStep,
// which keeps the unturned path point and the last turned point in the globals below and sends the
// difference. StartTangentialFrame must set those globals before the first step, since each step
// builds on the one before.
double g_tangentAngle;
double g_tangentAnglePrev;
double g_tangentPathX;
double g_tangentPathY;
int g_tangentMachX;
int g_tangentMachY;
double g_tangentCarryC;
double g_tangentCarryX;
double g_tangentCarryY;
std::atomic<int> g_tangentPulsesX{0};
std::atomic<int> g_tangentPulsesY{0};
std::atomic<int> g_tangentPulsesC{0};
double g_tangentEndX;
double g_tangentEndY;
double g_tangentArcCarryC;

namespace {

constexpr double kTwoPi = 6.2831853071794;
constexpr double kDegreesPerRadian = 57.295779513;
constexpr int kMaxCount = 65535;

int g_prevDir[3] = {0, 0, 0};  // X, Y, C as the primitive last set them

// NaN becomes 0 and values beyond int are held at its limits, because casting such a double to int
// is undefined.
int Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Whole pulses of d with the carry; ±0.51 thresholds. What a segment cannot carry stays in it.
int WholeWithCarry(double d, double& carry) {
    // Count plus carry stays equal to the input plus the old carry: 2.4 with a carry of 0.2 gives
    // 2 and 0.6, which passes 0.51 and becomes 3 with -0.4 left.
    int p = Trunc(d);
    carry += d - p;
    if (carry > 0.51) {
        ++p;
        carry -= 1.0;
    } else if (carry < -0.51) {
        --p;
        carry += 1.0;
    }
    // An axis gets at most 65535 pulses a segment. Of 70000, 4465 go into the carry, and later
    // calls release them one pulse at a time.
    if (std::abs(p) > kMaxCount) {
        const int keep = p > 0 ? kMaxCount : -kMaxCount;
        carry += p - keep;
        p = keep;
    }
    return p;
}

}  // namespace

void StartTangentialFrame(double x, double y) {
    g_tangentEndX = g_tangentPathX = x;
    g_tangentEndY = g_tangentPathY = y;
    // With the angle at zero the turned point equals the path point, so the first step's
    // difference holds that step alone and not the distance from the turning centre.
    g_tangentMachX = Trunc(x / g_mmPerPulseX.load());
    g_tangentMachY = Trunc(y / g_mmPerPulseY.load());
    g_tangentAngle = g_tangentAnglePrev = 0;
    g_tangentCarryX = g_tangentCarryY = g_tangentCarryC = 0;
    g_tangentArcCarryC = 0;
    // Zero means no direction yet, which keeps the first one-pulse step from being held back as a
    // reversal.
    for (int& d : g_prevDir) d = 0;
}

void OutputTangentialStep(ui::Dc* dc, int stepX, int stepY, int card) {
    const double X = g_tangentPathX + stepX * g_mmPerPulseX.load();
    const double Y = g_tangentPathY + stepY * g_mmPerPulseY.load();
    const double th = g_tangentAngle;
    // Toward zero, but a whole pulse that arithmetic left a hair short of stays whole.
    auto whole = [](double v) { return Trunc(v + std::copysign(1e-7, v)); };
    // The whole point is turned, not the step, so truncation errors do not pile up and a new angle
    // moves X and Y even on a zero step. At 0.01 mm per pulse and a quarter turn, the point (10,
    // 0) becomes 0 and -1000 pulses.
    const int rx = whole((X * std::cos(th) + Y * std::sin(th)) / g_mmPerPulseX.load());
    const int ry = whole((Y * std::cos(th) - X * std::sin(th)) / g_mmPerPulseY.load());
    const double d[3] = {static_cast<double>(rx - g_tangentMachX), static_cast<double>(ry - g_tangentMachY), 0.0};
    g_tangentMachX = rx;
    g_tangentMachY = ry;
    double dth = th - g_tangentAnglePrev;
    // Crossing the seam at pi would look like almost a full turn. From 3.13 to -3.13 the
    // difference is -6.26, and adding two pi leaves about 0.0232 rad the short way.
    if (dth > 6.2) dth -= kTwoPi;
    else if (dth < -6.2) dth += kTwoPi;
    const double dC = dth * kDegreesPerRadian / g_mmPerPulseC.load();
    g_tangentAnglePrev = th;

    // Directions are set before the segment goes out, because the segment itself holds unsigned
    // counts.
    int dir[3] = {Sign(d[0]), Sign(d[1]), Sign(dC)};
    void (*const setDir[3])(int, int) = {SetDirX, SetDirY, SetDirC};
    for (int a = 0; a < 3; ++a) {
        if (dir[a] != 0) setDir[a](dir[a], card);
        else dir[a] = g_prevDir[a];  // a still axis keeps its direction
    }
    if (g_moveOneShot.load() == 1) {
        g_moveOneShot = 0;
        g_refDirX = g_lastDirX.load();
        g_refDirY = g_lastDirY.load();
    }
    double* carry[3] = {&g_tangentCarryX, &g_tangentCarryY, &g_tangentCarryC};
    int p[3] = {WholeWithCarry(d[0], g_tangentCarryX), WholeWithCarry(d[1], g_tangentCarryY),
                WholeWithCarry(dC, g_tangentCarryC)};
    // A one-pulse reversal waits in the carry for a later step.
    for (int a = 0; a < 2; ++a) {
        // After X went plus, a lone -1 is put in the carry instead of being sent. A following -1
        // then makes -2 and goes out, while a following +1 cancels it.
        if (std::abs(p[a]) == 1 && g_prevDir[a] != 0 && Sign(p[a]) == -g_prevDir[a]) {
            *carry[a] += p[a];
            p[a] = 0;
        }
    }
    g_tangentPulsesX += p[0];
    g_tangentPulsesY += p[1];
    g_tangentPulsesC += p[2];
    // C is stepped here because its pulses are worked out in this function; the line's loop steps
    // X and Y itself, in path pulses before the turn.
    if (p[2] > 0) StepCPlus(dc, p[2]);
    else if (p[2] < 0) StepCMinus(dc, -p[2]);

    CardSegment s{};
    const int slot[3] = {kAxisX, kAxisY, kAxisC};
    // 500000 ticks are 10 ms at the card's 50 MHz, so 250 pulses get a period of 2000 ticks and
    // fill the slice. A still axis gets 0, which avoids a division by zero.
    for (int a = 0; a < 3; ++a) s.axis[slot[a]] = {p[a] != 0 ? 500000 / std::abs(p[a]) : 0, std::abs(p[a]), 0};
    s.axis[kAxisZ] = {1000, 0, 0};
    s.axis[kAxisA] = {1000, 0, 0};
    s.axis[kAxisB] = {2, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = g_outputWord.load() & 0xFFFF;
    s.timed = 0;
    SendSegmentPacket(s);
    g_tangentPathX = X;
    g_tangentPathY = Y;
    // The new direction is kept even when its pulse was held back, so the next step the same way
    // no longer counts as a reversal.
    for (int a = 0; a < 3; ++a) g_prevDir[a] = dir[a];
}

// The distance is fixed as whole pulses before the loop deals them out. The feed decides how many
// go into each slice, not where the line ends.
int ExecLinearMoveTangential(ui::Dc* dc, double dX, double dY, double feed, int type, int card) {
    StartStagePower();
    g_markerAnchorX = g_tracePixelX.load() + 30;
    g_markerAnchorY = g_tracePixelY.load();
    for (auto* c : {&g_limitXMinusCount, &g_limitXPlusCount, &g_limitYMinusCount, &g_limitYPlusCount}) *c = 0;
    g_primitiveDone = 1;
    const float eqX = g_stepEqX.load();
    g_moveStepEq = eqX;
    const double L = std::sqrt(dX * dX + dY * dY);
    const int row = g_currentLine.load();
    LookAheadCornerSpeed(feed, 1, row);
    if (g_tangentArcCarryC > 0.5) g_tangentArcCarryC -= 1.0;
    else if (g_tangentArcCarryC < -0.5) g_tangentArcCarryC += 1.0;
    // The negated comparison also catches NaN. At a rate of zero a longer line would get no pulses
    // and the loop would not end by itself.
    if (L >= 0.0001 && (!(feed > 0.0) || !std::isfinite(feed))) {
        char text[160];
        std::snprintf(text, sizeof text, linear::Text("速度为0, 不能运行: %s", "The feed is 0, the line cannot run: %s"),
                      row >= 0 && row < kMaxProgramLines ? g_programLines[row].text : "");
        linear::g_moveMessageBox(text);
        return 1;
    }
    double rX = 0, rY = 0;
    if (L >= 0.001) {
        rX = std::fabs(dX) / L;
        // The rate counts X pulses, so Y is rescaled by the two step equivalents. With 10 for X, 5
        // for Y and a 3-4-5 line, the ratios are 0.6 and 1.6.
        rY = std::fabs(eqX * dY / (g_stepEqY.load() * L));
    }
    // With eqX at 10, a feed of 10 in the first unit and of 600 in the second both give 1000
    // pulses/s.
    const double R = g_speedUnitMmPerSec.load() == 1 ? feed * 1000.0 / eqX : feed * 50.0 / (3.0 * eqX);
    auto overrideFactor = [] {
        const double ov = g_feedOverride.load();
        // An override of 0 is valid and holds the line in place while empty steps still go out.
        return (ov >= 0 && ov < 2.1) ? ov : 1.0;
    };
    // Whole-move counts with the carried fractions, as the relative move does.
    int remaining[2] = {0, 0};
    const double mm[2] = {g_mmPerPulseX.load(), g_mmPerPulseY.load()};
    double* residue[2] = {&g_residueX, &g_residueY};
    const double delta[2] = {dX, dY};
    for (int a = 0; a < 2; ++a) {
        const double exact = std::fabs(delta[a]) / mm[a];
        // The signed residue passes the rounding error on to the next move. From a residue of 0,
        // 1.006 mm at 0.01 mm per pulse is 100.6 pulses: n is 100, the residue 0.6 raises it to
        // 101, and -0.4 remains.
        int n = Trunc(exact + 0.1);
        if (delta[a] > 0) {
            *residue[a] += exact - n;
            if (*residue[a] >= 0.5) {
                ++n;
                *residue[a] -= 1.0;
            }
        } else if (delta[a] < 0) {
            *residue[a] -= exact - n;
            if (*residue[a] <= -0.5) {
                ++n;
                *residue[a] += 1.0;
            }
        }
        if (std::fabs(*residue[a]) > 1.0) *residue[a] = 0.0;
        remaining[a] = n;
        g_moveTotalPulses[a] = n;
    }
    if (linear::RowHolds(row + 1, "M08") || linear::RowHolds(row + 1, "M8")) g_stageRemaining = static_cast<float>(L);
    g_currentSpeed = std::max(g_currentSpeed, std::min(R * overrideFactor(), static_cast<double>(g_startRateXY[0])));
    if (g_pathControl == 64 || g_pathControl == 60) {
        g_currentSpeed = std::min(g_currentSpeed, R);
        // 60 is used up by one line, while 64 is left in force.
        if (g_pathControl == 60) g_pathControl = 0;
    }
    g_moveRate = R;

    double carry[2] = {0.0, 0.0};
    bool finished[2] = {remaining[0] == 0, remaining[1] == 0};
    double before = L;
    // A line that rounds to no pulses skips the loop; a pending turn of C then waits for the next
    // step, since g_tangentAnglePrev has not moved.
    for (int i = 0; !(finished[0] && finished[1]); ++i) {
        g_stepCounter = g_stepCounter.load() + 1;
        if ((ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x800F) != 0) {
            StopOnEsc();
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            g_moveFinished = 1;
            return 1;
        }
        // Rate and override are read afresh for each slice. 1000 pulses/s gives 10 a slice, which
        // ratios of 0.6 and 1.6 turn into 6 and 16.
        const double amount = g_moveRate * overrideFactor() * 0.01;
        const double ratio[2] = {rX, rY};
        int p[2];
        for (int a = 0; a < 2; ++a) {
            if (finished[a]) {
                p[a] = 0;
                continue;
            }
            p[a] = std::clamp(WholeWithCarry(ratio[a] * amount, carry[a]), 0, remaining[a]);
            remaining[a] -= p[a];
            // A tail of one or two pulses joins this slice: with 12 left and 10 due, all 12 go.
            // The min keeps the count within 65535 and leaves any rest for the next slice.
            if (remaining[a] <= 2) {
                const int add = std::min(remaining[a], kMaxCount - p[a]);
                p[a] += add;
                remaining[a] -= add;
                finished[a] = remaining[a] == 0;
            }
        }
        if (p[0] > 0) (dX >= 0 ? StepXPlus : StepXMinus)(dc, p[0], type);
        if (p[1] > 0) (dY >= 0 ? StepYPlus : StepYMinus)(dc, p[1], type);
        OutputTangentialStep(dc, dX < 0 ? -p[0] : p[0], dY < 0 ? -p[1] : p[1], card);
        const int mx = g_tracePixelX.load() + 30, my = g_tracePixelY.load();
        if (std::abs(mx - g_markerAnchorX.load()) + std::abs(my - g_markerAnchorY.load()) > 8) {
            if (g_headMarkerDrawer) {
                g_headMarkerDrawer(dc, 8, g_toolMarkX.load(), g_toolMarkY.load());
                g_headMarkerDrawer(dc, 7, mx, my);
            }
            g_markerAnchorX = mx;
            g_markerAnchorY = my;
            g_toolMarkX = mx;
            g_toolMarkY = my;
        }
        const double left = std::hypot(remaining[0] * mm[0], remaining[1] * mm[1]);
        if (g_machineType.load() == kMachineLaser && g_laserOn.load() == 1 &&
            (linear::RowHolds(row + 1, "M08") || linear::RowHolds(row + 1, "M8"))) {
            // A setting of 50 gives 1 mm, so the laser goes off once less than 1 mm of the line is
            // left.
            const double lead = g_laserOffLeadMs.load() * 0.02;
            if (lead > 0.01 && left < lead) M08LaserOff();
        }
        // The first value of before is the exact length, not the pulse distance, so the travels of
        // a finished line add up to L.
        const double travel = before - left;
        if (g_laserOn.load() == 1) g_cutTravelLength = g_cutTravelLength.load() + static_cast<float>(travel);
        g_stageRemaining = g_stageRemaining.load() - static_cast<float>(travel);
        before = left;
        if (i % 10 == 0 && g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            return 1;
        }
        if (CheckAxisLimits(dc, dX, dY, 0, 0, 0, 0) == 1) return 1;
    }
    // An aborted line does not get here: the program position stays at its start, although
    // g_tangentPathX and g_tangentPathY have moved with the steps sent.
    g_tangentEndX += dX;
    g_tangentEndY += dY;
    g_currentSpeed = g_moveRate;
    g_continuePrev = 0;
    g_runDirection = 1;
    return 0;
}
