// Relative five- and four-axis moves, the quarter turn of C in chords, and the tilt conversions.
#include "motion/bevel_moves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/arc_shared.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "runner/runner.h"

// Turns relative moves of several axes into short card segments, and tilt angles into pulse
// offsets and rotary angles. Both relative moves take the same path: set the direction bits, fix
// whole pulse totals, share the feed out by direction cosines, then loop over SetRate, TakeStep
// and SendSegment until no pulses are left. Fractions of a pulse live in globals, one set between
// moves and one between steps, so a move's result depends on the moves before it. The quarter turn
// sends no segment itself but hands 15 chords to g_straightMoveExec.
std::atomic<int> g_backlashDirZ{0};
std::atomic<int> g_tiltOffsetX{0};
std::atomic<int> g_tiltOffsetY{0};
std::atomic<int> g_tiltOffsetZ{0};
double g_tiltAxisAngles[3][2] = {};
std::atomic<int> g_tiltPulsesA{0};
std::atomic<int> g_tiltPulsesB{0};
int (*g_straightMoveExec)(ui::Dc*, double, double, double, double, double, int, const char*, int) = ExecLinearMove;

namespace {

constexpr double kTicksPerSecond = 50000000.0;
// The exact factor is 1000/60 = 16.667; with 16.6 the rates come out 0.4 percent lower, 9960
// instead of 10000 pulses/s at 600 mm/min and 1 um per pulse.
constexpr double kMmPerMinFactor = 16.6;  // feed as mm/min into mm/s x 1000 (as the card's tables do)
constexpr int kStartPeriod = 65000;       // ticks, an axis that never gets a rate

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// One axis of a relative move: its pulses, carried fractions and period.
struct Axis {
    double delta = 0;      // mm (degrees)
    double stepEq = 1;     // um (1/1000 degree) per pulse
    double cosine = 0;
    int remaining = 0;     // pulses still to send
    int period = kStartPeriod;  // ticks
    double rate = 0;       // pulses/s of this step
    int n = 0;             // pulses of this step
};

// Gives the axis a period to hold until SetRate finds a rate above 1. At 1 pulse/s or less the
// period keeps its initial value; 10000 pulses/s gives 50000000 / 10000 = 5000 ticks.
void StartPeriod(Axis& a, double feed) {
    const double rate = g_speedUnitMmPerSec.load() == 1 ? a.cosine * feed * 1000.0 / a.stepEq
                                                        : a.cosine * feed * 50.0 / (3.0 * a.stepEq);
    if (rate > 1.0) a.period = arcs2::Trunc(kTicksPerSecond / rate);
}

// The rate is stored even when it is too low to change the period, because TakeStep multiplies it
// by the step time. Cosine 1, feed 600 and 1 um per pulse give 9960 pulses/s and 5020 ticks.
void SetRate(Axis& a, double v) {
    a.rate = a.cosine * v * kMmPerMinFactor / a.stepEq;
    if (a.rate > 1.0) a.period = arcs2::Trunc(kTicksPerSecond / a.rate);
}

// This step's pulses with the step carry; at most one pulse left goes out now, so the move ends
// exactly on its totals.
void TakeStep(Axis& a, double seconds, double& carry) {
    const double exact = a.rate * seconds;
    int n = std::clamp(arcs2::Trunc(exact), 0, 65535);
    // At 9960 pulses/s and 0.012 s, exact is 119.52. From an empty carry n starts at 119, the
    // carry of 0.52 pays out one pulse, so 120 go out and -0.48 stays for the next step.
    carry += exact - n;
    if (carry > 0.5) {
        n += 1;
        carry -= 1.0;
    }
    const int before = a.remaining;
    a.remaining -= n;
    // Overshoot ends here too: 100 left with n 99 sends 100, and 50 left with n 80 sends 50. An
    // axis with nothing left gets n 0, whatever the carry added.
    if (a.remaining <= 1) {
        n = before;
        a.remaining = 0;
    }
    a.n = n;
}

void ShowPosition(int controlId, int pulses, double mmPerPulse, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, pulses * mmPerPulse);
    SetCoordinateBarText(controlId, text);
}

// n is a magnitude, so the sign of the move's increment decides which way the counter goes.
void MoveCounter(std::atomic<int>& counter, double delta, int n) { counter += delta > 0 ? n : -n; }

// The five-axis move's totals: a 0.05 bias (0.5 on B), then the carry tested both ways.
int Total5(double delta, double mmPerPulse, double bias, double& residue) {
    const double e = mmPerPulse > 0 ? delta / mmPerPulse : 0.0;
    int total = arcs2::Trunc(delta >= 0 ? e + bias : e - bias);
    // The residue takes the signed error of the truncation, then pulls the total to the nearest
    // pulse. From residue 0, e = 10.6 with bias 0.05 truncates to 10 and leaves 0.6, so the total
    // becomes 11 and -0.4 is kept for the next move.
    residue += e - total;
    if (residue >= 0.5) {
        total += 1;
        residue -= 1.0;
    }
    if (residue <= -0.5) {
        total -= 1;
        residue += 1.0;
    }
    return total;
}

// delta and setters are parallel arrays. An axis with a zero increment keeps the direction bit it
// had.
void SetDirections(const double* delta, void (*const* setters)(int, int), int count, int card) {
    for (int i = 0; i < count; ++i)
        if (delta[i] != 0) setters[i](Sign(delta[i]), card);
}

}  // namespace

int SendLinearMove5Axis(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB, double feed,
                        int card) {
    g_manualOpsAllowed = 0;
    const double deltas[5] = {dX, dY, dZ, dA, dB};
    void (*const setters[5])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirA, SetDirB};
    // Direction bits are set before any segment goes out, because the segments carry pulse counts
    // without a sign.
    SetDirections(deltas, setters, 5, card);

    // X, Y, Z, A, B
    Axis ax[5];
    const double mmPerPulse[5] = {g_mmPerPulseX, g_mmPerPulseY, g_mmPerPulseZ, g_mmPerPulseA, g_mmPerPulseB};
    const double stepEq[5] = {g_stepEqX, g_stepEqY, g_stepEqZ, g_stepEqA, g_stepEqB};
    double* residues[5] = {&g_residueX, &g_residueY, &g_residueZ, &g_residueA, &g_residueB};
    int anyPulses = 0;
    for (int i = 0; i < 5; ++i) {
        ax[i].delta = deltas[i];
        ax[i].stepEq = stepEq[i] > 0 ? stepEq[i] : 1.0;
        // The sign is dropped here since the direction bit holds it. Total5 also updates the axis
        // residue, so it may run only once per axis and move.
        ax[i].remaining = std::abs(Total5(deltas[i], mmPerPulse[i], i == 4 ? 0.5 : 0.05, *residues[i]));
        anyPulses += ax[i].remaining;
    }
    // Millimetres and degrees are mixed in one length, so the feed is shared by plain increments:
    // 3 and 4 give L = 5 and cosines 0.6 and 0.8, and the axes finish at about the same time.
    // Below 1e-6 the cosines stay 0, and a single pulse left by the residues still goes out in the
    // first step.
    const double L = std::sqrt(dX * dX + dY * dY + dZ * dZ + dA * dA + dB * dB);
    if (L >= 1e-6) {
        for (Axis& a : ax) {
            a.cosine = std::fabs(a.delta) / L;
            StartPeriod(a, feed);
        }
    }
    // A feed of 0 would send nothing ever: refuse rather than hang the caller.
    if (!(feed > 0) && anyPulses > 1 && L >= 1e-6) return 1;

    // g_pulseRemainder runs the other way round from ax: Z is [3], A is [2] and B is [1]. A new
    // axis order must change this list, the totals and the history slots together.
    double* carries[5] = {&g_stepResidueX, &g_stepResidueY, &g_pulseRemainder[3], &g_pulseRemainder[2],
                          &g_pulseRemainder[1]};
    const int historySlot[5] = {kAxisX, kAxisY, kAxisZ, kAxisA, kAxisB};
    for (;;) {
        ++g_stepCounter;
        for (int i = 0; i < 5; ++i) {
            SetRate(ax[i], feed);
            g_segmentHistoryRates[historySlot[i]] = ax[i].rate;
        }
        for (int i = 0; i < 5; ++i) TakeStep(ax[i], 0.012, *carries[i]);
        // X and Y steps go through the StepX and StepY functions, while Z, A and B are counted and
        // shown right here.
        if (ax[0].n > 0) (dX > 0 ? StepXPlus : StepXMinus)(dc, ax[0].n, 3);
        if (ax[1].n > 0) (dY > 0 ? StepYPlus : StepYMinus)(dc, ax[1].n, 3);
        MoveCounter(g_posZ, dZ, ax[2].n);
        MoveCounter(g_posA, dA, ax[3].n);
        MoveCounter(g_posB, dB, ax[4].n);
        ShowPosition(1328, g_posZ, g_mmPerPulseZ, "%.3f ");
        ShowPosition(1330, g_posA, g_mmPerPulseA, "%.3f ");
        ShowPosition(1331, g_posB, g_mmPerPulseB, "%.3f ");
        if (ax[4].n == 0) ax[4].period = 2;

        CardSegment s{};
        s.axis[kAxisX] = {ax[0].period, ax[0].n, 0};
        s.axis[kAxisY] = {ax[1].period, ax[1].n, 0};
        s.axis[kAxisZ] = {ax[2].period, ax[2].n, 0};
        s.axis[kAxisC] = {100, 0, 0};
        s.axis[kAxisA] = {ax[3].period, ax[3].n, 0};
        s.axis[kAxisB] = {ax[4].period, ax[4].n, 0};
        s.idle[0] = s.idle[1] = {2, 0, 0};
        s.word = g_outputWord.load();
        s.timed = 0;
        SendSegment(s);

        // Completion is tested before the stop event and the limits, so a stop that arrives with
        // the last segment still returns 0: all totals have been sent.
        bool left = false;
        for (const Axis& a : ax) left = left || a.remaining > 0;
        if (!left) {
            ShowPosition(1326, g_posX, g_mmPerPulseX, "%.3f ");
            ShowPosition(1327, g_posY, g_mmPerPulseY, "%.3f ");
            return 0;
        }
        if (g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            return 1;
        }
        if (CheckAxisLimits(dc, dX, dY, dZ, 0, dA, dB) == 1) return 1;
    }
}

int SendRelativeMove4Axis(ui::Dc* dc, double dX, double dY, double dZ, double dC, double dA, double feed,
                          int card) {
    g_manualOpsAllowed = 0;
    g_stopEvent.Reset();  // a stop requested before the move does not end it

    const double stepEqC = g_stepEqC > 0 ? g_stepEqC.load() : 1.0;
    // The take-up runs at 0.4 of the feed as if C moved alone, and Z shares the period worked out
    // from C's step. At 1 pulse/s or less the period is 0.
    const double takeUpRate = 0.4 * feed * kMmPerMinFactor / stepEqC;
    g_segmentHistoryRates[kAxisC] = takeUpRate;
    const int p = takeUpRate > 1.0 ? arcs2::Trunc(kTicksPerSecond / takeUpRate) : 0;

    // A gets its direction bit too: its pulses go out with the segment (below).
    const double deltas[5] = {dX, dY, dZ, dC, dA};
    void (*const setters[5])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirC, SetDirA};
    SetDirections(deltas, setters, 5, card);

    // A negative product means the axis reverses against its last move; a stored 0 or a zero
    // increment takes up nothing. An option value of 50 at 2 um per pulse gives 25 pulses.
    const int bZ = g_backlashDirZ.load() * dZ < 0
                       ? std::abs(arcs2::Trunc(g_optHiddenL1F29 / (g_stepEqZ > 0 ? g_stepEqZ.load() : 1.0f)))
                       : 0;
    const int bC = g_moveEndDirection.load() * dC < 0 ? std::abs(arcs2::Trunc(g_optHiddenL1F30 / stepEqC)) : 0;
    CardSegment takeUp{};
    takeUp.axis[kAxisX] = {1000, 0, 0};
    takeUp.axis[kAxisY] = {1000, 0, 0};
    takeUp.axis[kAxisZ] = {p, bZ, 0};
    takeUp.axis[kAxisC] = {p, bC, 0};
    takeUp.axis[kAxisA] = {2, 0, 0};
    takeUp.axis[kAxisB] = {100, 0, 0};
    takeUp.idle[0] = takeUp.idle[1] = {2, 0, 0};
    takeUp.word = g_outputWord.load();
    // These pulses are left out of g_posZ and g_posC, since they take up play and are no part of
    // the commanded travel.
    SendSegment(takeUp);
    // The new signs are stored only after bZ and bC have compared the old ones; storing them
    // earlier would hide every reversal.
    g_backlashDirZ = Sign(dZ);
    g_moveEndDirection = Sign(dC);

    // X, Z, C, A
    Axis ax[4];
    const double d4[4] = {dX, dZ, dC, dA};
    const double mmPerPulse[4] = {g_mmPerPulseX, g_mmPerPulseZ, g_mmPerPulseC, g_mmPerPulseA};
    const double stepEq[4] = {g_stepEqX, g_stepEqZ, g_stepEqC, g_stepEqA};
    double* residues[3] = {&g_residueX, &g_residueZ, &g_residueC};
    // Passing null leaves g_residueC alone. The loop below totals C again with its residue, and
    // carrying twice would count the same fraction twice.
    const int totalCNoCarry = arc::TotalPulses(dC, mmPerPulse[2], nullptr);
    int anyPulses = 0;
    for (int i = 0; i < 4; ++i) {
        ax[i].delta = d4[i];
        ax[i].stepEq = stepEq[i] > 0 ? stepEq[i] : 1.0;
        // A has no residue between moves, and its step carry is the local carryA, so it starts
        // each move from 0. X, Z and C keep both carries in globals.
        ax[i].remaining = std::abs(arc::TotalPulses(d4[i], mmPerPulse[i], i < 3 ? residues[i] : nullptr));
        anyPulses += ax[i].remaining;
    }
    const double L = std::sqrt(dX * dX + dZ * dZ + dC * dC + dA * dA);
    if (L >= 1e-6) {
        for (Axis& a : ax) {
            a.cosine = std::fabs(a.delta) / L;
            StartPeriod(a, feed);
        }
    }
    if (!(feed > 0) && anyPulses > 1 && L >= 1e-6) return 1;

    double v = 0.4 * feed;
    const double floor = 0.2 * feed;
    double carryA = 0.0;
    double* carries[4] = {&g_stepResidueX, &g_pulseRemainder[3], &g_pulseRemainder[0], &carryA};
    const int historySlot[4] = {kAxisX, kAxisZ, kAxisC, kAxisA};
    std::atomic<int>* counters[4] = {&g_posX, &g_posZ, &g_posC, &g_posA};
    const int controls[4] = {1326, 1328, 1329, 1330};
    for (;;) {
        ++g_stepCounter;
        // C's remaining pulses steer the rate of all four axes. With feed 1000 the steps run at
        // 500, 600 and so on up to 1000, then below 2500 pulses at 800, 600, 400 and 200. A C
        // travel that never exceeds 2500 pulses stays at 0.4 of the feed.
        if (ax[2].remaining > 2500) v = std::min(v + 100.0, feed);
        else if (ax[2].remaining < 2500 && std::abs(totalCNoCarry) > 2500) v = std::max(v - 200.0, floor);
        for (int i = 0; i < 4; ++i) {
            SetRate(ax[i], v);
            g_segmentHistoryRates[historySlot[i]] = ax[i].rate;
        }
        for (int i = 0; i < 4; ++i) {
            // A step lasts 10 ms here, against 12 ms in the five-axis move; a change of this time
            // also changes how fast the ramp above climbs and falls.
            TakeStep(ax[i], 0.01, *carries[i]);
            MoveCounter(*counters[i], d4[i], ax[i].n);
            ShowPosition(controls[i], *counters[i], mmPerPulse[i], "%.4f ");
        }
        CardSegment s{};
        s.axis[kAxisX] = {ax[0].period, ax[0].n, 0};
        s.axis[kAxisY] = {1000, 0, 0};
        s.axis[kAxisZ] = {ax[1].period, ax[1].n, 0};
        s.axis[kAxisC] = {ax[2].period, ax[2].n, 0};
        // A's pulses move its counter, so they go to the card as well.
        s.axis[kAxisA] = ax[3].n > 0 ? AxisTriple{ax[3].period, ax[3].n, 0} : AxisTriple{2, 0, 0};
        s.axis[kAxisB] = {100, 0, 0};
        s.idle[0] = s.idle[1] = {2, 0, 0};
        s.word = g_outputWord.load();
        SendSegment(s);

        bool left = false;
        for (const Axis& a : ax) left = left || a.remaining > 0;
        if (!left) return 0;
        if (g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            return 1;
        }
        if (CheckAxisLimits(dc, dX, dY, dZ, 0, 0, 0) == 1) return 1;
    }
}

int MoveQuarterCircleChords(ui::Dc* dc, double x1, double y1, double x2, double y2, double x3, double y3,
                            double feed, int type, const char* lineText, int card) {
    double r = std::fabs(y1 - y3);
    const double U = (x2 - x1) / 2.0;
    const double W = (x1 + x2) / 2.0 - x3;
    const double d = std::sqrt(U * U + W * W);
    // Both 0: the centre lies on the first point; atan(0/0) would poison every chord.
    const double theta = (U == 0.0 && W == 0.0) ? 0.0 : std::atan(U / W);
    // For U = 3 and W = 4, d is 5 and (p, q) is (3, -4). The start (p, q - r) is the chord formula
    // below at phi 0, so the first difference begins on the path.
    const double p = d * std::sin(theta);
    const double q = -d * std::cos(theta);
    double xp = p;
    double yp = q - r;
    // The floor keeps the divisor of D away from 0 when y1 equals y3.
    if (r < 0.1) r = 0.1;
    // D grows as the radius shrinks; it lowers the duty in bands and raises the feed up to three
    // times. With points 2 and 3 equal and r = 20, D = 90 / 14.2 = 6.34, so k is 0.82 and F is 3 *
    // feed. At D of 3 or less the duty is left as it was.
    const double D = std::sqrt((x3 - x2) * (x3 - x2) + (y3 - y2) * (y3 - y2) + 8100.0) / (0.71 * r);
    double k = 0.0;
    if (D > 10) k = 0.7;
    else if (D > 8) k = 0.75;
    else if (D > 7) k = 0.78;
    else if (D > 6) k = 0.82;
    else if (D > 5) k = 0.86;
    else if (D > 4) k = 0.91;
    else if (D > 3) k = 0.94;
    if (k > 0) g_pwmDutyPercent = static_cast<float>(g_layerValue.load() * k);
    const double F = feed * std::min(D, 3.0);
    const double sx = g_axisScaleX.load();
    const double sy = g_axisScaleY.load();
    double phi = 0.0;
    for (int step = 1; step <= 15; ++step) {
        // This is 6 degrees in radians, matching the 6.0 given to C below; 15 steps make 90
        // degrees. The angle, the count and the C increment must change together.
        phi += 0.104719755119658;
        const double X = p + r * std::sin(phi);
        const double Y = q - r * std::cos(phi);
        // The circle point is turned back by phi because C turns the work under it. The sum
        // reduces to x = p cos(phi) + q sin(phi) and y = q cos(phi) - p sin(phi) - r. With p = 3,
        // q = -4 and r = 20 the path runs from (3, -24) to (-4, -23).
        const double x = X * std::cos(phi) + Y * std::sin(phi);
        const double y = Y * std::cos(phi) - X * std::sin(phi);
        // The severity is set before the chord is executed: low at the 14 inner joints, high at
        // the last chord, where the quarter turn ends.
        g_cornerSeverity = step < 15 ? 0.03 : 0.5;
        // Both points scaled alike, so a scale of the program never adds up into a drift.
        if (g_straightMoveExec(dc, (x - xp) * sx, (y - yp) * sy, 0, 6.0, F, type, lineText, card) == 1) return 1;
        xp = x;
        yp = y;
    }
    return 0;
}

int ComputeTiltOffsets(double a1, double a2) {
    const double L = g_weldOverlapMotion.load();
    const double mx = g_mmPerPulseX, my = g_mmPerPulseY, mz = g_mmPerPulseZ;
    // Without a positive resolution on all three axes nothing is stored, and the earlier offsets
    // stay in force.
    if (!(mx > 0 && my > 0 && mz > 0)) return 0;
    // The overlap is a vector along Z, tilted without changing its length. L = 10 with a1 = 0 and
    // a2 = 30 degrees at 0.001 mm per pulse gives about 5000 in X, 0 in Y and 8660 in Z.
    g_tiltOffsetX = arcs2::Trunc(L * std::sin(a2) / mx);
    g_tiltOffsetY = arcs2::Trunc(-L * std::sin(a1) * std::cos(a2) / my);
    g_tiltOffsetZ = arcs2::Trunc(L * std::cos(a1) * std::cos(a2) / mz);
    // A Z overlap below half the tilted one is replaced by the full untilted length: with 8660
    // tilted, a value of 4000 becomes about 10000.
    if (g_overlapPulsesZ.load() < g_tiltOffsetZ.load() / 2) g_overlapPulsesZ = arcs2::Trunc(L / mz);
    return 0;
}

int ComputeTiltAxisAngles(float alpha, float beta, int slot) {
    // With alpha 0 this gives b = 0 and c = beta; with alpha 90 degrees, b = beta and c = 0.
    // Angles under 0.0017 rad, about 0.1 degree, are set to 0.
    double b = std::asin(std::clamp(std::sin(static_cast<double>(alpha)) * std::sin(static_cast<double>(beta)), -1.0, 1.0));
    if (std::fabs(b) < 0.0017) b = 0;
    double c = 0.0;
    // Near a quarter turn cos(b) approaches 0 and the quotient means nothing, so c stays 0.
    if (std::fabs(b) < 1.57) {
        // Rounding can carry the quotient just past 1.
        c = std::asin(std::clamp(std::cos(static_cast<double>(alpha)) * std::sin(static_cast<double>(beta)) / std::cos(b), -1.0, 1.0));
        if (std::fabs(c) < 0.0017) c = 0;
    }
    if (slot < 1 || slot > 3) return 0;
    g_tiltAxisAngles[slot - 1][0] = b;
    g_tiltAxisAngles[slot - 1][1] = c;
    // Only slot 1 refreshes the pulse targets, c into A and b into B, through degrees: 0.5236 rad
    // at 0.01 degree per pulse is about 3000. An axis without a positive resolution keeps its old
    // target.
    if (slot == 1) {
        const double ma = g_mmPerPulseA, mb = g_mmPerPulseB;
        if (ma > 0) g_tiltPulsesA = arcs2::Trunc(c * 57.295779513 / ma);
        if (mb > 0) g_tiltPulsesB = arcs2::Trunc(b * 57.295779513 / mb);
    }
    return 0;
}

int NoOpTiltZero() { return 0; }

void NoOpTiltEmpty() {}
