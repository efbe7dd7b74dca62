// Move start and planning of the linear executors: pulses per axis, the speed profile towards
// the corner the look-ahead found, directions and backlash.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/move_words.h"
#include "motion/retrace_start.h"
#include "motion/tangential.h"
#include "motion/tokenizer.h"
#include "panel/panel_state.h"
#include "platform/sys/process.h"
#include "program/store.h"

namespace linear {

namespace {

constexpr double kPi = 3.1415926535897;
constexpr double kHalfPi = 1.57079632679485;
constexpr double kThreeHalfPi = 4.712388980384549;

}  // namespace

// The equivalent is in um per pulse, so 10 mm/s at 5 um gives 10 * 1000 / 5 = 2000 pulses/s; in
// mm/min the same speed is 600 * 50 / (3 * 5) = 2000. A zero, negative or NaN equivalent yields 0
// instead of a division.
double RateOf(double feed, float eq) {
    if (!(eq > 0.0f)) return 0.0;
    return g_speedUnitMmPerSec.load() == 1 ? feed * 1000.0 / eq : feed * 50.0 / (3.0 * eq);
}

// Pulses of one axis for the whole move; the fraction is carried into the next move.
int MovePulses(double delta, double mmPerPulse, double add, double& residue, bool carry) {
    // The count is a magnitude while the residue is signed along the axis. With 0.005 mm per
    // pulse, a move of +0.0126 mm is 2.52 pulses: 2 are cut off, the residue 0.52 adds one, 3 are
    // returned and -0.48 stays. The same move again returns 2, so 5 pulses stand for 5.04.
    const double exact = std::fabs(delta) / mmPerPulse;
    int n = Trunc(exact + add);
    if (!carry) return n;
    if (delta > 0) {
        residue += exact - n;
        if (residue >= 0.5) {
            ++n;
            residue -= 1.0;
        }
    } else if (delta < 0) {
        // A negative move pushes the residue down, so forward and backward fractions cancel and a
        // path run to and fro does not drift.
        residue -= exact - n;
        if (residue <= -0.5) {
            ++n;
            residue += 1.0;
        }
    }
    return n;
}

// Counts times um per pulse, combined as a root of squares: 600 and 800 pulses at 5 um are 3000
// and 4000 um, hence 5 mm. A speed ratio under 0.01 is not divided by, which keeps a zero ratio
// from blowing up the sum.
double RemainingMm(const Move& m) {
    double sum = 0.0;
    for (int a = 0; a < m.axes; ++a) {
        double x = m.remaining[a] * static_cast<double>(m.stepEq[a]);
        if (a >= kAxisC && m.speedRatio[a] >= 0.01) x /= m.speedRatio[a];
        sum += x * x;
    }
    return std::sqrt(sum) * 0.001;
}

// Move start and planning: false when the move has no motion (only its end runs).
bool Plan(Move& m) {
    const int row = g_currentLine.load();
    g_blendState = 0;
    g_manualOpsAllowed = 0;
    g_moveFlags[5] = 0;
    // Net displacement since the sum was last cleared. It is added before the no-motion return,
    // and the closed-contour test near the end reads it including this move.
    for (int a = 0; a < 4; ++a) g_cutDisplacement[a] += m.d[a];
    if (m.type == 1) g_laserOn = 0;
    g_moveSign = (g_runDirection.load() == -1 || g_moveInterruptState.load() == 7 || g_continuePrev.load() == 1) ? -1 : 1;

    m.running = g_operatingMode.load() == kOperatingRun;
    m.rapid = RowHolds(row, "G00");
    if (g_laserOn.load() == 1 || RowHolds(row, "G01")) g_powerStage = 1;
    SetDirB(-1, m.card);
    M79Off();

    // Rotary weighting of the segment length, chosen by the kind of line.
    m.speedRatio[kAxisC] = m.rapid ? g_speedRatioCDry.load() : g_speedRatioCWork.load();
    m.speedRatio[kAxisA] = m.rapid ? g_speedRatioADry.load() : g_speedRatioAWork.load();
    m.speedRatio[kAxisB] = m.rapid ? g_speedRatioBDry.load() : g_speedRatioBWork.load();

    // Severity is used as a fraction from here on; a value outside 0..1 counts as the sharpest
    // corner.
    if (g_cornerSeverity > 1.0 || g_cornerSeverity < 0.0) g_cornerSeverity = 1.0;
    ++g_movesSinceCutStart;
    for (int a = 0; a < kCardAxes; ++a) {
        g_segmentHistoryRates[a] = 0.0;
        g_axisRateFactors[a] = 0.0;
    }
    // Only a stop asked during this move counts; but the program's end keeps asking, and in a run
    // a stop asked between two short moves would be wiped before a step could see it.
    if (!sys::ProcessEnding() && g_runLatch.load() == 0) g_stopEvent.Reset();

    // Runs ahead of the length check, so the outputs go off before the program's end even when
    // this last line has no motion.
    if (m.running && g_machineType.load() == kMachineOxy && g_modalMotion.load() == 100 && RowHolds(row + 1, "M02")) {
        M10GasOff();
        M79Off();
        M55Off();
        SendIdle();
        SendIdle();
    }

    if (g_modalMotion.load() != 100) {
        if (g_runDirection.load() == 1) {
            // The angle is taken from +Y towards +X, in 0..2 pi: increments (10, 10) give pi/4 and
            // (-10, 10) give 7 pi/4. An X increment below 0.001 is treated as vertical, which
            // avoids dividing by zero. The two tests after this block override the result, the
            // backward run last.
            const double dX = m.d[0], dY = m.d[1];
            if (dX >= 0.001) g_prevSegAngle = kHalfPi - std::atan(dY / dX);
            else if (dX <= -0.001) g_prevSegAngle = kThreeHalfPi - std::atan(dY / dX);
            else g_prevSegAngle = dY > 0 ? 0.0 : kPi;
        }
        if (g_cutEndSeen.load() == 1 && g_contourClosed.load() == 0) g_prevSegAngle = 0.0;
        if (g_runDirection.load() == -1) g_prevSegAngle = g_segAngle;
    }

    const double startRate = g_startRateXY[0];
    if (!m.running) {
        g_currentSpeed = startRate;
    } else {
        // In a running program the speed reached by the previous move is normally kept. A dwell on
        // the line before means the axes stood still, so the speed falls back to the start rate;
        // an M07 line with its own P or F word is exempt here.
        const char* prev = row > 0 ? g_programLines[row - 1].text : "";
        const bool m07 = TextHolds(prev, "M07") && g_delayM07.load() > 1 && !TextHolds(prev, "P") &&
                         !TextHolds(prev, "F");
        const bool m91 = TextHolds(prev, "M91") && g_delayM91.load() >= 1;
        if (m07 || m91) g_currentSpeed = startRate;
    }
    if (g_moveInterruptState.load() > 0) g_breakPointA = row;

    g_tracePixelX = Trunc((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) * g_viewScale.load());
    g_tracePixelY = Trunc((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());
    g_markerAnchorX = g_tracePixelX.load() + 30;
    g_markerAnchorY = g_tracePixelY.load();

    m.t = m.feed < 100 ? 0.02 : 0.01;

    // Path length; a rotary axis counts by its speed ratio.
    const bool work = g_modalMotion.load() == 1 || g_laserOn.load() == 1;
    // Turns a rotary increment into path length: 90 degrees at a ratio of 2 count as 45. A ratio
    // outside 0.05..20 is ignored and the raw increment is used.
    auto weighted = [&](double d, float workRatio, float dryRatio) {
        const double r = work ? workRatio : dryRatio;
        return (r >= 0.05 && r <= 20) ? d / r : d;
    };
    const double dCw = weighted(m.d[kAxisC], g_speedRatioCWork.load(), g_speedRatioCDry.load());
    double sum = m.d[0] * m.d[0] + m.d[1] * m.d[1] + m.d[2] * m.d[2] + dCw * dCw;
    if (m.axes == 6) {
        const double dAw = weighted(m.d[kAxisA], g_speedRatioAWork.load(), g_speedRatioADry.load());
        const double dBw = weighted(m.d[kAxisB], g_speedRatioBWork.load(), g_speedRatioBDry.load());
        sum += dAw * dAw + dBw * dBw;
    }
    m.L = std::sqrt(sum);
    // Leaving here keeps the blend state at 0, and the pulse residues and the move's counts
    // untouched, but the displacement and angle updated above stay in force.
    if (m.L < 0.0001) return false;

    // --- pacing axis and ramp step ---
    if (g_accelStepX.load() < 1) g_accelStepX = 1;
    const int aX = g_accelStepX.load();
    const double dX = m.d[0], dY = m.d[1], dZ = m.d[2], dC = m.d[kAxisC];
    m.eq = g_stepEqX.load();
    double a;
    // Picks the axis whose step equivalent converts path speed into pulses/s: Z only when X, Y and
    // C are practically still, else the longer of X and Y, with X on a tie. A purely rotary move
    // takes C's ramp step but keeps X's equivalent.
    if (dX != 0 || dY != 0 || dZ != 0) {
        if (std::fabs(dX) < 0.01 && std::fabs(dY) < 0.01 && std::fabs(dC) < 0.01 && dZ != 0) {
            a = g_accelStepZ.load();
            if (g_stepEqZ.load() != 0.0f) m.eq = g_stepEqZ.load();
        } else if (std::fabs(dX) < std::fabs(dY)) {
            a = g_accelStepY.load();
            m.eq = g_stepEqY.load();
        } else {
            a = aX;
        }
    } else {
        a = g_accelStepC.load() * m.speedRatio[kAxisC];
    }
    g_moveStepEq = m.eq;
    m.A = 2.0 * a;

    // The laser state as the move found it: the rapid line's switch-off below depends on it.
    const bool laserBitAtStart = (g_outputWord.load() & 0x0004) != 0;
    if (m.rapid) g_outputWord.fetch_and(~0x0004);

    // --- direction factors ---
    if (m.L >= 0.000001) {
        for (int k = 0; k < m.axes; ++k) {
            if (!(m.stepEq[k] > 0.0f)) continue;
            // Pace rate times this factor is the axis's own pulse rate. For increments 3 and 4
            // (length 5) at 5 um on both axes the factors are 0.6 and 0.8; if X had 2.5 um per
            // pulse, its factor would be 1.2.
            m.f[k] = std::fabs(m.d[k] * m.eq / (m.L * m.stepEq[k]));
            g_axisRateFactors[k] = m.f[k];
        }
    }
    // When C turns faster than the linear axes, the ramp step is cut until C's own change per step
    // stays within twice its setting: factor 2 and setting 10 allow at most 10.
    if (m.f[kAxisC] > m.f[0] && m.f[kAxisC] > m.f[1] && m.f[kAxisC] > m.f[2])
        m.A = std::min(m.A, 2.0 * g_accelStepC.load() / m.f[kAxisC]);

    // --- rates ---
    m.V = RateOf(m.feed, m.eq);
    const double Vc = RateOf(g_cornerSpeed.load(), m.eq);
    m.Ve0 = std::max(Vc, 0.6 * startRate);
    m.Vs = startRate >= m.V ? m.V : startRate;
    m.Ve = std::min(m.Ve0, m.Vs);
    g_moveRate = m.V;
    // Local copies on purpose: mode 60 and the global severity can both be reset further down,
    // while tests on pathControl, blended and sev must keep judging by the values found here.
    const int pathControl = g_pathControl;
    const bool blended = pathControl == 64 || pathControl == 60;
    const double sev = g_cornerSeverity;
    // The milder the corner, the more of the feed rate is kept through it. With V 4000, Ve0 200
    // and severity 0.5, Ve rises to 200 + 0.55 * 4000 = 2400, then the limit 5 * 200 / 0.5 cuts it
    // to 2000. A raw severity of 1.1 or more replaces the clamped one in that limit.
    if (pathControl == 64) {
        if (sev < 0.99) m.Ve += (1.05 - sev) * m.V;
        double limit = m.V;
        if (sev > 0.2) {
            const double s = g_cornerSeverityRaw >= 1.1f ? g_cornerSeverityRaw : sev;
            limit = 5.0 * m.Ve0 / s;
        }
        m.Ve = std::min(m.Ve, limit);
    }
    // V is applied last and wins: a feed slower than the corner speed ends the move at its own
    // feed rate.
    m.Ve = std::min(std::max(m.Ve, m.Ve0), m.V);
    if (g_machineType.load() == kMachineJet && g_laserOn.load() == 0) m.A = std::max(4.0 * aX, 1500.0);

    // --- ramp and braking distance ---
    double n = std::max((m.V - m.Ve) / m.A + 0.5, 0.0);
    m.D = (n * m.A * 0.5 + m.Ve) * (n + 2) * m.eq * m.t * 0.001;
    // Ramping up and braking do not both fit. n is re-estimated from the length, and D becomes
    // just over half of it: with the numbers above and L = 2 mm, n is about 10.7, the margin 0.11
    // and D 1.21 mm.
    if (m.L - 2 * m.D <= 0) {
        m.shortMove = true;
        if (m.A > 0.001) n = (std::sqrt(m.A * m.L * 1000 / (2 * m.t * m.eq) + m.Ve * m.Ve) - m.Ve) / m.A;
        const double margin = std::clamp((n * m.A + m.Ve) * m.eq * 0.000015, 0.1, 1.8);
        m.D = m.L / 2 + 0.1 + margin;
        if (pathControl == 60) m.Ve = std::min(m.Ve, m.Vs);
        // A blended move may enter well above Ve, so D must also cover the way down from the
        // current speed. From 1400 to 400 that is 0.495 mm, stretched by 52 % of the remaining
        // 1.505 to about 1.28, which replaces the 1.21.
        if (blended) {
            const double k = (g_currentSpeed - m.Ve) / m.A;
            double Dk = (m.A * k * 0.5 + m.Ve) * (k + 1) * m.eq * m.t * 0.001;
            if (Dk < m.L) Dk += 0.52 * (m.L - Dk);
            m.D = std::max(m.D, Dk);
        }
    }

    // --- directions, backlash and the pulses of each axis (before the start rate) ---
    void (*const setDir[kAxes])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirC, SetDirA, SetDirB};
    // Copied before the loop below overwrites the globals; the backlash test needs the values
    // found on entry.
    const int lastDir[3] = {g_lastDirX.load(), g_lastDirY.load(), g_lastDirZ.load()};
    std::atomic<int>* lastDirs[4] = {&g_lastDirX, &g_lastDirY, &g_lastDirZ, &g_lastDirC};
    std::atomic<int>* axisDirs[4] = {&g_axisDirX, &g_axisDirY, &g_axisDirZ, &g_axisDirC};
    for (int k = 0; k < 4; ++k) *lastDirs[k] = axisDirs[k]->load();
    for (int k = 0; k < m.axes; ++k) {
        if (m.sign[k] != 0) setDir[k](m.sign[k], m.card);
        g_stepResidue[k] = 0.0;
    }
    if (m.axes == 6) {
        if (m.sign[kAxisA] == 0) g_axisDirA = 0;
        if (m.sign[kAxisB] == 0) g_axisDirB = 0;
    }
    {
        const float backlash[3] = {g_backlashX.load(), g_backlashY.load(), g_backlashZ.load()};
        int counts[3] = {0, 0, 0};
        bool any = false;
        for (int k = 0; k < 3; ++k) {
            // Only a sign opposite to the recorded direction calls for take-up; a recorded 0 gives
            // none. A backlash of 20 at 5 um per pulse is 4 pulses.
            if (m.sign[k] != 0 && m.sign[k] * lastDir[k] == -1 && m.stepEq[k] > 0.0f)
                counts[k] = Trunc(backlash[k] / m.stepEq[k]);
            any = any || counts[k] != 0;
        }
        // Sent once the direction bits are set and ahead of the move's own pulses; these counts
        // enter neither total nor remaining. The period follows the start rate: 9900 pulses/s
        // gives 5000 ticks, while 900 would give 50000 and is held at 9000.
        if (pathControl != 64 && any) {
            const int p = std::clamp(Trunc(kTicksPerSecond / (startRate + 100)), 200, 9000);
            CardSegment s = MakeStillSegment(1000);
            for (int k = 0; k < 4; ++k) s.axis[k] = {p, k < 3 ? counts[k] : 0, 0};
            SendSegment(s);
        }
    }
    {
        // X and Y carry their fraction only while the card mode flag is 0; otherwise it is
        // dropped. Z and the rotary axes carry it in either case.
        const bool carryXY = g_cardModeFlag.load() == 0;
        double* residue[kAxes] = {&g_residueX, &g_residueY, &g_residueZ, &g_residueC, &g_residueA, &g_residueB};
        for (int k = 0; k < m.axes; ++k) {
            // An axis without a usable step equivalent sends nothing.
            const bool usable = k <= 1 ? m.stepEq[k] > 0.0f
                                : k == kAxisZ ? m.stepEq[k] > 0.0001f
                                              : m.stepEq[k] > 0.0000001f;
            if (!usable || m.sign[k] == 0) {
                m.total[k] = 0;
                continue;
            }
            m.total[k] = MovePulses(m.d[k], m.mmPerPulse[k], k <= 1 ? 0.001 : 0.0, *residue[k], k <= 1 ? carryXY : true);
        }
        for (int k = 0; k < m.axes; ++k) m.remaining[k] = m.total[k];
        // A six-axis move's back-run hands the walk back in the back-run state alone.
        if (g_runDirection.load() == -1 || g_moveInterruptState.load() == 7) {
            // Retraced: only what the card ran of it runs back; the rest of the move stays
            // counted as done, so a continue from within it runs forward to its end.
            int extent[kCardAxes] = {};
            // Extents are signed in the backward direction for the call and turned back into
            // counts afterwards. The totals keep the full move.
            for (int k = 0; k < m.axes; ++k) extent[k] = -m.sign[k] * m.total[k];
            TakeRetraceShortfall(extent, m.axes);
            for (int k = 0; k < m.axes; ++k) m.remaining[k] = std::abs(extent[k]);
        } else {
            ClearRetraceShortfall();
        }
        for (int k = 0; k < 4; ++k) g_moveTotalPulses[k] = m.total[k];
        if (m.axes == 6) {
            g_moveTotalPulsesA = m.total[kAxisA];
            g_moveTotalPulsesB = m.total[kAxisB];
        }
    }

    // --- start rate of the move ---
    g_moveRate = m.Vs;
    // Raises a slower entry to the start rate; without blending the move then begins at Vs,
    // whatever speed was carried in.
    if (g_currentSpeed < m.Vs) g_currentSpeed = m.Vs;
    if (g_modalMotion.load() == 100 && sev > 0.4) g_currentSpeed = m.Vs;
    if (blended) {
        g_moveRate = g_currentSpeed;
        if (g_cornerSeverityLocal < 0.05 && sev < 0.6 && g_moveRate < m.V && (m.Ve >= g_currentSpeed || m.L >= 0.8))
            g_moveRate += aX;
    }

    // --- where braking begins ---
    m.Db = m.D + 0.2;
    if (sev > 0.6 && m.Db < m.L / 2) {
        const double F = m.feed;
        // Faster feeds begin braking earlier, by up to 3.5 mm; the thresholds are compared with
        // the feed as programmed, in its own unit.
        m.Db += F >= 15000 ? 3.5 : F >= 12000 ? 2.6 : F >= 9000 ? 1.8 : F >= 6000 ? 1.3 : F >= 3000 ? 0.5 : 0.0;
    }
    // Ve lies less than one ramp step below V, so no braking stretch is planned.
    if (m.V - m.A < m.Ve) m.D = m.Db = 0.0;

    if (m.running && blended) {
        if (sev > 0.65 && m.shortMove && m.L < 2) m.A = 2.0 * aX;
        if (sev < 0.14 && pathControl == 64) {
            // A higher corner speed factor shortens braking: at 0.8, a Db of 1.333 becomes 0.5 *
            // 1.333 - 0.2 = 0.467 mm.
            m.Db = (1.3 - g_cornerSpeedFactor) * m.Db - 0.2;
            if (g_noCornerBrake.load() == 1) {
                g_cornerSpeedFactor = 1.0;
                g_cornerSeverity = 0.0;
                m.Db = 0.0;
            }
        }
    }

    // An output line before this one: the move starts from rest.
    if (m.running) {
        const char* prev = row > 0 ? g_programLines[row - 1].text : "";
        const bool hasM07 = TextHolds(prev, "M07"), hasM08 = TextHolds(prev, "M08");
        // With a machine type above 0 either word is enough. Otherwise a configured delay is
        // needed, and for M07 a P or F word on the line cancels that.
        bool fromRest = g_machineType.load() > 0 && (hasM07 || hasM08);
        if (hasM07 && (g_delayM07.load() > 1 || g_delayPreEmission.load() > 1) && !TextHolds(prev, "P") &&
            !TextHolds(prev, "F"))
            fromRest = true;
        if (hasM08 && g_delayM08.load() > 1) fromRest = true;
        if (fromRest) g_moveRate = m.Vs;
    }
    // Mode 60 lasts for one move; the local copy still serves the rest of this call.
    if (g_pathControl == 60) g_pathControl = 0;

    // The output bit itself was already cleared above, so the saved state is what tells that the
    // laser was on when this rapid began.
    if (m.running && m.rapid && laserBitAtStart) {
        M08LaserOff();
        M10GasOff();
        NoOpOutputOff();
    }
    if (m.type == 110) g_moveRate = m.Vs;
    if (m.running && m.rapid && (m.L > 50 || g_movesSinceCutStart > 3)) g_moveRate = std::min(g_moveRate, m.Vs);

    // Later steps divide by A, so it must not reach zero.
    m.A = std::max(m.A, 0.01);
    // Dominant axis: the largest count; ties keep the earlier axis.
    {
        // Pulses decide here, not millimetres: 3 mm at 5 um (0.6) beats 4 mm at 10 um (0.4), so
        // the dominant axis can differ from the pacing axis. Starting at -1 lets a usable axis
        // with no motion be chosen too.
        double best = -1;
        for (int k = 0; k < m.axes; ++k) {
            if (!(m.stepEq[k] > 0.0f)) continue;
            const double c = std::fabs(m.d[k]) / m.stepEq[k];
            if (c > best) {
                best = c;
                m.dominant = k;
            }
        }
    }
    // A short move into a marked corner sheds speed at once when it has over half a ramp step to
    // lose. The smaller X step is used if 10 ms at the present rate would cover more than twice
    // the length.
    if (m.L < 5 && g_cornerSeverity > 0.4 && (g_moveRate - m.Ve) / m.A + 0.5 > 1) {
        if (g_cornerSeverity <= 0.8 && g_moveRate * m.eq * 0.00001 > 2 * m.L) g_moveRate -= aX;
        else g_moveRate -= m.A;
    }
    if (g_cornerSeverity < 0.05) m.Db = 0.0;

    // Stage length of the laser power up to the laser-off line.
    g_stageRemaining = std::max(g_stageRemaining.load(), static_cast<float>(0));
    if (m.running) {
        // Gives the parser its starting position before the walk below calls it line by line.
        for (int k = 0; k < 6; ++k) g_parserLastPos[k] = static_cast<float>(g_lastProgPos[k]);
        const float endStage = g_endStageLength[std::clamp(g_laserStation.load(), 0, 1)][std::clamp(g_laserLayer.load(), 0, 5)];
        bool offAhead = false;
        for (int k = 1; k <= 14 && !offAhead; ++k) offAhead = RowHolds(row + k, "M08") || RowHolds(row + k, "M8");
        // Worth walking only when this move is short and the laser goes off within 14 lines. The
        // lengths are summed from this line on, so 4, 3 and 2 mm before M08 give 9; an arc on the
        // way sets 100000, far from any end stage.
        if (m.L < 15 && m.L < endStage && offAhead) {
            double sumLen = 0;
            for (int k = 0; k < 15 && row + k <= g_lastLineIndex.load(); ++k) {
                const int r = row + k;
                if (RowHolds(r, "M08") || RowHolds(r, "M8")) break;
                if (RowHolds(r, "G02") || RowHolds(r, "G03") || RowHolds(r, "G12") || RowHolds(r, "G13")) {
                    sumLen = 100000;
                    break;
                }
                sumLen += ParseMoveWords(r);
            }
            g_stageRemaining = static_cast<float>(std::max(sumLen, m.L));
            SplitLineIntoWords(row);  // the walk used the word slots
        }
    }
    m.R = RemainingMm(m);
    // The off line follows directly, so this replaces the walked sum. A closed contour gets the
    // overlap added, 10 mm plus 2 giving 12, unless the move is itself about as long as the
    // overlap.
    if (RowHolds(row + 1, "M8") || (m.running && RowHolds(row + 1, "M08"))) {
        double len = m.axes == 6 ? m.R : m.L;
        bool closed = true;
        for (int k = 0; k < 4; ++k) closed = closed && std::fabs(g_cutDisplacement[k]) < 0.01;
        if (std::fabs(len - g_weldCloseOverlap.load()) > 0.05 && closed) len += g_weldCloseOverlap.load();
        g_stageRemaining = static_cast<float>(len);
    }
    if (m.axes == 6) g_stageRemaining = std::max(g_stageRemaining.load(), static_cast<float>(m.L));

    // No blending towards an M-code line; the blend gain for the next look-ahead.
    if (m.running && RowHolds(row + 1, "M"))
        for (int k = 0; k < m.axes; ++k) g_nextSegDir[k] = 0.0;
    // The gain grows with feed and stops at 15: 20 mm/s gives 0.75 of the Y ramp setting, 1200
    // mm/min two thirds of it. A rapid leaves the gain of the last working move in place.
    if (!m.rapid) {
        const double F = m.feed;
        double gain;
        if (g_speedUnitMmPerSec.load() == 1) gain = F < 10 ? 0.0 : g_accelY.load() * (F - 8) * 0.0625;
        else gain = F < 600 ? 0.0 : g_accelY.load() * (F - 400) / 1200.0;
        g_cornerBlendGain = static_cast<float>(std::min(gain, 15.0));
        g_rapidCapRate = m.V;
    }
    g_rapidCapRate = std::max(g_rapidCapRate, startRate);

    if (m.L - 0.1 < m.Db && g_cornerSeverity > 0.9) g_moveRate -= m.A + aX;
    // If 30 ms at this rate would outrun the move, there is no room to blend into the next one and
    // its pulses are dropped. Pulses carried in from the previous move are cleared only outside a
    // running program.
    if (!m.running || g_moveRate * m.eq * 0.00003 > m.L) {
        for (int k = 0; k < m.axes; ++k) {
            g_cornerBlendPulses[k] = 0;
            if (!m.running) g_blendCarryPulses[k] = 0.0;
        }
    }
    // The reductions above may have gone below the start rate or the additions past V, so the rate
    // is brought back into range. This must precede the next test, which may deliberately set it
    // above V.
    if (g_moveRate < m.Vs && m.Vs < m.V) g_moveRate = m.Vs;
    if (g_moveRate > m.V) g_moveRate = m.V - 1;
    // Entering faster than V, a blended move comes down by one ramp step instead of jumping: from
    // 3000 with V 2000 and A 100 it starts at 2900.
    if (m.V < g_currentSpeed && 2 * g_stepEqX.load() > m.eq) {
        m.tooFast = true;
        if (blended) g_moveRate = std::max(g_currentSpeed - m.A, m.V);
    }
    // V may be out of reach, so braking is placed where a ramp up from the start rate meets the
    // ramp down to Ve. For L = 2, rate 900, Ve 400, A 100, 5 um and 0.01 s, D is 0.1625 and Db =
    // 2.1625 / 2 + 0.2 = 1.28 mm.
    if (m.Db > m.L / 2) {
        m.D = (g_moveRate - m.Ve) * (g_moveRate + m.Ve) * m.eq * m.t * 0.0005 / m.A;
        m.Db = (m.D + m.L) / 2 + 0.2;
        m.symmetric = true;
    }
    // Set only once the plan is complete; a move without motion leaves it at 0.
    g_blendState = 3;
    g_endRate = m.Ve;
    return true;
}

}  // namespace linear
