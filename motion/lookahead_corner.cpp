// Corner look-ahead, second phase: the corner's severity and speed factor, the blend pulses per
// axis and the speed horizon over the following lines.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/options.h"
#include "core/settings.h"
#include "motion/lookahead.h"
#include "motion/lookahead_rows.h"
#include "motion/lookahead_work.h"
#include "motion/motion_state.h"
#include "program/store.h"
#include "runner/runner.h"

// Rates a corner by comparing the two directions that the first phase leaves in g_segEndDir and
// g_nextSegDir, so both must be filled before CornerPhase runs. CornerPhase sets the blend pulses
// first, then estimates the speed and braking distance, and walks on over later rows only if the
// corner is mild and the next move short. Its closing rules snap the severity to a full pass or a
// stop. g_prevCornerSeverity and g_lookAheadLines survive into the next call, so each result also
// depends on the call before it.
double g_cornerSeverity = 1.0;
double g_cornerSpeedFactor = 0.0;
float g_cornerSeverityRaw = 1.0f;
double g_cornerSeverityLocal;
int32_t g_cornerBlendPulses[6];
std::atomic<double> g_blendTolerance{0.0};
double g_prevCornerSeverity;
int g_lookAheadLines;
double g_brakeDistance;

namespace lookahead {
namespace {

// Truncates toward zero; values beyond the 32-bit range (a zero step equivalent) saturate
// instead of wrapping.
int32_t TruncToInt32(double v) {
    // NaN fails both range tests below, and casting it would be undefined. It can arise in
    // ComputeBlendPulses as 0/0, when the tolerance is under 1 um and no linear axis blends.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Looks at the rows just before and after cur as well as cur itself; circlesOnly narrows the test
// to G12 and G13.
bool RowsHaveArcWord(int cur, bool circlesOnly) {
    for (int j = cur - 1; j <= cur + 1; ++j) {
        if (RowHas(j, rowscan::kG12) || RowHas(j, rowscan::kG13)) return true;
        if (!circlesOnly && (RowHas(j, rowscan::kG02) || RowHas(j, rowscan::kG03))) return true;
    }
    return false;
}

float StepEq(int axis) {
    switch (axis) {
        case 0: return g_stepEqX;
        case 1: return g_stepEqY;
        case 2: return g_stepEqZ;
        case 3: return g_stepEqC;
        case 4: return g_stepEqA;
        default: return g_stepEqB;
    }
}

// Signed blend pulses of one axis through the corner from u to v.
int32_t BlendPulses(int axis, double u, double v, bool longMove) {
    const double d = std::fabs(v - u);
    const double au = std::fabs(u);
    const double av = std::fabs(v);
    const bool rotary = axis >= 3;
    const bool isZ = axis == 2;

    enum { kNone, kReverse, kSlow, kSpeedUp } change = kNone;
    // u and v are direction components from -1 to 1. Changes of magnitude up to 0.04 without a
    // reversal count as none and give no pulses.
    if ((u > 0.001 && v < 0) || (u < -0.001 && v > 0)) change = kReverse;
    else if (av + 0.04 < au) change = kSlow;
    else if (av - 0.04 > au) change = kSpeedUp;
    if (change == kNone) return 0;

    double t = 0.0;
    if (change == kReverse) {
        t = std::min(24.0, (d - (rotary ? 0.06 : 0.05)) * 20.0);
    } else if (change == kSlow) {
        if (rotary) {
            t = std::min(12.0, (d - 0.02) * 50.0);
        } else {
            // With u = 0.9 and v = 0.8 this gives 0.08 * 50 = 4, or 5.28 for a long move. An axis
            // that comes nearly to rest gets 3 more, beyond the cap of 12.
            t = std::min(12.0, (d - 0.02) * (longMove ? 66.0 : 50.0));
            if (av < 0.01 && (!isZ || longMove)) t += 3.0;
        }
    } else {
        if (rotary) {
            t = std::min(10.0, (d - 0.055) * 500.0 / 13.0) *
                std::max(1.0, (av - 0.16) * 20.0 / 7.0 + 0.25);
        } else {
            t = std::min(10.0, 50.0 * av - 38.0 * au);
            if (au < 0.01 && (isZ || longMove)) t += 3.5;
        }
    }

    const float eq = StepEq(axis);
    if (!(eq > 0.0f)) return 0;
    // Gain times t is a distance in um, which the step equivalent turns into pulses. The sign
    // tells speeding up (positive) from slowing or reversing (negative), not the direction of
    // travel.
    double p = g_cornerBlendGain * t / eq;
    if (change != kSpeedUp) p = -p;
    const int32_t pulses = TruncToInt32(p);
    if (change == kSpeedUp) return pulses >= 0 ? pulses : 0;
    // A reversal smaller than its threshold makes t negative and would flip the sign here, so it
    // yields 0 instead.
    return pulses <= 0 ? pulses : 0;
}

void ComputeBlendPulses(const CornerWork& w) {
    for (int a = 0; a < 6; ++a) g_cornerBlendPulses[a] = 0;
    const int cur = g_currentLine.load();
    // w.L is by now the next move's length if that move is straight. Blending needs continuous
    // path mode and no M-code row passed over in between.
    if ((w.L >= 0.01 || w.nextKind != 1) && w.skipped == 0 && g_pathControl == 64) {
        const bool longMove = w.L > 0.5;
        const bool nearArc = RowsHaveArcWord(cur, false);
        for (int a = 0; a < 6; ++a) {
            // Next to an arc row only X and Y are blended.
            if (a >= 2 && nearArc) continue;
            g_cornerBlendPulses[a] = BlendPulses(a, g_segEndDir[a], g_nextSegDir[a], longMove);
        }
    }
    if (RowsHaveArcWord(cur, true) || std::fabs(g_coordRotation.load()) > 0.001) {
        for (int a = 0; a < 6; ++a) g_cornerBlendPulses[a] = 0;
    }
    // A tolerance the program gave bounds how far the blend may take the corner off its path:
    // the pulses sent ahead reach no farther from the corner than it, less the 1 um a step's own
    // rounding may add.
    const double tol = g_blendTolerance.load(std::memory_order_relaxed) * 1000.0 - 1.0;  // um
    // Without a tolerance tol is exactly -1 and the blend stays unbounded; 0.05 mm gives 49 um.
    if (tol > -1.0) {
        double reach = 0;
        for (int a = 0; a < 3; ++a) {
            const double um = g_cornerBlendPulses[a] * static_cast<double>(StepEq(a));
            reach += um * um;
        }
        reach = std::sqrt(reach);
        if (reach > tol) {
            // One factor scales all six axes, which keeps their proportions, though only X, Y and
            // Z are measured. A reach of 98 um against 49 halves every pulse count, and truncation
            // toward zero cannot exceed the bound.
            const double k = std::max(tol, 0.0) / reach;
            for (int32_t& p : g_cornerBlendPulses) p = TruncToInt32(p * k);
        }
    }
}

// A laser-off or gas-off word that the runner will wait on.
bool DelayedSwitchOff(int j) {
    return (RowHas(j, rowscan::kM10) && g_delayM10 > 0) || (RowHas(j, rowscan::kM08) && g_delayM08 > 0);
}

// Unlike DelayedSwitchOff, M10 counts here even with no delay, but only once more than three moves
// have started since the cut began.
bool CutEndsAt(int j) {
    return g_movesSinceCutStart > 3 && (RowHas(j, rowscan::kM10) || (RowHas(j, rowscan::kM08) && g_delayM08 > 0));
}

}  // namespace

void CornerPhase(double feed, CornerWork& w) {
    const double* u = g_segEndDir;
    const double* v = g_nextSegDir;

    // The largest change in any single axis measures the corner. A right angle from X to Y gives D
    // = 1 and S = 0.95, which ends as a stop; a 45 degree turn gives 0.707 and S = 0.67; a full
    // reversal reaches a raw 1.9.
    double D = 0.0;
    for (int a = 0; a < 6; ++a) D = std::max(D, std::fabs(v[a] - u[a]));

    ComputeBlendPulses(w);

    double S = 0.95 * D;
    g_cornerSeverityRaw = static_cast<float>(S);
    S = std::min(S, 1.0);
    double F = 1.0 - S;

    // Speed horizon in pulses per second of the pacing axis; the feed counts as mm/min here.
    const double eq = g_moveStepEq;
    double V = feed * 50.0 / (3.0 * eq);
    // Keeps V * S, the speed step the corner asks of an axis, within g_endRate; the threshold
    // avoids dividing by zero.
    if (S > 0.00001) V = std::min(V, g_endRate / S);
    if (g_accelStepX < 1) g_accelStepX = 1;
    const int32_t a = g_accelStepX;
    const double w0 = g_currentSpeed;
    const double Vr = std::sqrt(w0 * w0 + 2.0 * a * w.L0 / (eq * 0.00001));
    // At least one step, so an arc, whose L0 is 0, may still gain 2 * a over the current speed.
    const int32_t r = std::max<int32_t>(TruncToInt32((Vr - w0) * 0.5 / a), 1);
    V = std::min(V, w0 + 2.0 * r * a);

    // A smooth entry into a tight arc still needs slowing: feed 6000 into radius 2 gives q = 3000,
    // S = 0.15 and F = 0.85.
    if (S < 0.05 && (w.nextKind == 2 || w.nextKind == 3)) {
        const double q = w.nextRadius > 0.01 ? feed / w.nextRadius : Vr;
        if (q > 1000) {
            S = std::min(q * 0.00005, 0.4);
            F = 1.0 - S;
        }
    }
    if (S < 0.0002) S = 0.0002;
    F = std::min(F, 0.98);
    g_cornerSeverityLocal = S;
    const double F0 = F;

    const int32_t start = g_startRateXY[0];
    int32_t m;
    if (V <= start) {
        // With no braking distance the walk over later rows is not entered.
        g_brakeDistance = 0.0;
        m = r;
    } else {
        m = std::max<int32_t>(TruncToInt32((V - start) * 0.5 / a), 0);
        // Whole numbers, held in a double: exact in any ordinary range and free of the 32-bit
        // overflow that a steep feed with a fine step equivalent would cause.
        const double bracket = (static_cast<double>(a) * m + start) * m;
        g_brakeDistance = bracket * eq * 0.0000042;
    }

    int N = std::min<int32_t>(m, 15);
    // After a sharp corner the horizon may not collapse at once: if it was 10 lines and m is 4, N
    // becomes 5.
    if (S < 0.3 && N < g_lookAheadLines - 1 && m > 2 && g_prevCornerSeverity > 0.7) ++N;
    g_lookAheadLines = N;

    // Later turns within the braking distance count too, so that a gentle corner followed
    // closely by a sharp one is taken slowly enough.
    if ((w.nextKind == 0 || w.nextKind == 1) && S < 0.7 && w.L < 8.0) {
        const int cur = g_currentLine.load();
        const int lastLine = g_lastLineIndex.load();
        double Lsum = w.L;
        double Dmax = 0.0;
        int j = w.nextLine;
        double dir[6] = {0, 0, 0, 0, 0, 0};
        int k = w.nextLine - cur + 1;
        if (Lsum < g_brakeDistance && k <= N) {
            for (; k <= N; ++k) {
                j = cur + k;
                if (j > lastLine - 2 || RowHas(j, rowscan::kM02) || RowHas(j, rowscan::kM2)) {
                    StopResult();
                    S = g_cornerSeverity;
                    F = g_cornerSpeedFactor;
                    break;
                }
                if (RowHasChar(j, 'I') || RowHasChar(j, 'J') || RowHasChar(j, 'R') || S > 0.9) break;

                // The reference points into the row cache, so no other row may be read while rw is
                // in use.
                const rowscan::Row& rw = RowAt(j);
                int c = rw.Letter(0) == 'N' ? 1 : 0;
                if (IsStraightG(rw, c)) ++c;
                const char first = rw.Letter(c);
                if (first == 'X' || first == 'Y') {
                    static constexpr char kAxes[6] = {'X', 'Y', 'Z', 'C', 'A', 'B'};
                    double inc[6];
                    double sum = 0.0;
                    for (int ax = 0; ax < 6; ++ax) {
                        inc[ax] = 0.0;
                        if (rw.Letter(c) != kAxes[ax]) continue;
                        const double value = rw.Number(c);
                        ++c;
                        if (w.absolute) {
                            // Continues from the coordinates the first phase stored after the next
                            // move, so rows must be read in program order.
                            inc[ax] = value - w.last[ax];
                            w.last[ax] = value;
                        } else {
                            inc[ax] = value;
                        }
                        sum += inc[ax] * inc[ax];
                    }
                    const double len = std::sqrt(sum);
                    if (len > 0.001) {
                        for (int ax = 0; ax < 6; ++ax) dir[ax] = inc[ax] / len;
                    }
                    double dLine = 0.0;
                    // Measured against the current segment's end, not the previous row, so a curve
                    // made of many small turns adds up. A row too short to have a direction reuses
                    // the last one.
                    for (int ax = 0; ax < 6; ++ax) dLine = std::max(dLine, std::fabs(dir[ax] - u[ax]));
                    Dmax = std::max(Dmax, dLine);
                    S = std::max(S, Dmax);
                    g_cornerSeverityRaw = static_cast<float>(S);
                    if (S > 0.9) break;
                    F = 1.0 - S;
                    Lsum += len;
                    if (Lsum > g_brakeDistance) break;
                }
            }
        }

        if (Lsum < g_brakeDistance) {
            if (DelayedSwitchOff(j)) {
                S = 1.0;
                F = 0.0;
            }
            if (j > 3) {
                if (DelayedSwitchOff(j - 1) || DelayedSwitchOff(j - 2)) {
                    S = 1.0;
                    F = 0.0;
                }
            }
            // F follows from S two lines below, so raising S alone is enough here.
            if (CutEndsAt(j - 1)) S = 1.0;
            S = std::min(S, 1.0);
            F = 1.0 - S;
        } else if (j > 3) {
            if (DelayedSwitchOff(j - 1) || DelayedSwitchOff(j - 2)) {
                StopResult();
                S = g_cornerSeverity;
                F = g_cornerSpeedFactor;
            }
            if (CutEndsAt(j - 1)) {
                S = 1.0;
                F = 0.0;
            }
        }
        // Later rows may lower the speed factor but never lift it above what the immediate corner
        // allows.
        F = std::min(F, F0);
    }

    if (S > 0.9) F = 0.0;
    // Continuous path mode ignores slightly larger corners: S = 0.08 passes at full speed there,
    // but keeps its severity in exact stop mode.
    if (S < 0.05 || (g_pathControl == 64 && S < 0.11)) {
        S = 0.0;
        F = 1.0;
    }
    // Must come after the rule above, since a tiny arc forces a stop even when entered smoothly.
    // Straight moves carry radius 100 and so pass the first test.
    if (w.nextRadius < 1.01 || w.nextRadius < g_smallCircleRadius.load() + 0.1) {
        S = 1.0;
        F = 0.0;
    }
    g_prevCornerSeverity = S;
    g_cornerSeverity = S;
    g_cornerSpeedFactor = F;
}

}  // namespace lookahead
