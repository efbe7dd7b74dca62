// The plane arc executor: one circular arc cut into 10 ms steps (1 ms on fast small circles),
// one segment per step, with its speed plan, the hand-over of the speed to the next move, the
// stop ramp and the single-block correction that rewrites the line with the jogged end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/arc_plan.h"
#include "motion/card_hold.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/retrace_start.h"
#include "motion/run_input_poll.h"
#include "motion/tangential.h"
#include "motion/tokenizer.h"
#include "panel/operate_panel.h"
#include "platform/ui/keys.h"
#include "program/store.h"
#include "runner/runner.h"
#include "runner/words.h"

namespace arc {

// Expects x, y as the end relative to the start and i, j as the start relative to the centre, so
// (x + i, y + j) is the end seen from the centre. If R or Re is at most 0.0001 it returns before
// S, t and sweepLeft are filled in; Run tests both radii before it uses them.
PlaneArcPlan PlanPlaneArc(double x, double y, double i, double j, double feed, int dir) {
    PlaneArcPlan p;
    p.R = std::sqrt(i * i + j * j);
    p.Re = std::sqrt((x + i) * (x + i) + (y + j) * (y + j));
    p.feed = feed;
    if (p.R <= 0.0001 || p.Re <= 0.0001) return p;
    if (p.R <= g_smallCircleRadius.load() && p.feed > g_smallCircleSpeedLimit.load())
        p.feed = g_smallCircleSpeedLimit.load();
    // With the feed in mm/min, a quotient of 1000 is about 0.167 rad per 10 ms, more than the 0.1
    // rad that Step allows in one step. Such arcs use 1 ms steps and a lower feed: feed 12000 on R
    // 5 gives 2400, so t is 0.001 and the feed drops to 9600.
    const double q = p.feed / p.R;
    if (q > 1000) {
        p.t = 0.001;
        p.feed *= q < 2000 ? 0.9 : (q < 4000 ? 0.8 : 0.7);
    } else {
        p.t = 0.01;
    }
    // c is the cosine of the angle between start and end, and s its sine, positive in the
    // direction of travel. The clamp keeps rounding from pushing s past 1, which would make asin
    // return NaN.
    const double ex = x + i, ey = y + j, rr = p.R * p.Re;
    const double c = (ex * i + ey * j) / rr;
    double s = dir == -1 ? (ex * j - ey * i) / rr : (ey * i - ex * j) / rr;
    s = std::clamp(s, -1.0, 1.0);
    const double w = std::asin(s);
    // asin covers only half a turn, so the sign of c picks the other half. Start (10, 0), end (0,
    // -10), dir -1: c = 0, s = 1, S = pi/2. With dir 1, s is -1 and S becomes 3*pi/2. A sine of
    // exactly zero with c positive gives a full turn.
    if (c < 0) p.S = kPi - w;
    else p.S = w > 0 ? w : w + kTwoPi;
    // When the end lies on the start, rounding can leave a tiny positive sine and with it a sweep
    // near zero. Such an arc is a full circle, not an empty one.
    if (p.S <= 0.01 && std::fabs(x) < 0.001 && std::fabs(y) < 0.001) p.S = kTwoPi;
    // Taken before the floor on S below, so the sweep to run stays exact while S is at least
    // 0.0001.
    p.sweepLeft = p.S;
    p.S = std::max(p.S, 0.0001);
    return p;
}

// Finds the angle at which PlaneArc::Point gives back (i, j), the start seen from the centre. The
// two directions use forms of Point that lie half a turn apart, hence the separate branches. R
// must not be zero. Example: dir -1, i = R, j = 0 gives pi, and -cos(pi) * R is R again.
double StartAngle(double i, double j, double R, int dir) {
    const double as = std::asin(std::clamp(i / R, -1.0, 1.0));
    double a;
    if (dir == -1) {
        // On the horizontal diameter the sign of j is only noise, so the sign of i alone decides
        // between 0 and pi.
        if (std::fabs(j) < 0.001) a = i > 0 ? kPi : 0.0;
        else a = j > 0 ? as + kPi / 2 : 3 * kPi / 2 - as;
    } else {
        if (std::fabs(j) < 0.001) a = i < 0 ? kPi : 0.0;
        else a = j > 0 ? as + 3 * kPi / 2 : kPi / 2 - as;
    }
    return a;
}

namespace {

enum class PlaneKind { kXY, kXZ, kYZ, kZC, kXC };

// Indexed by the axis constants, so the order X, Y, Z, C has to match them.
void (*const kSetDir[4])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirC};

// n is signed: its sign picks the plus or minus routine and its size is the count. Only X and Y
// take the mode.
void StepAxis(ui::Dc* dc, int axis, int n, int mode) {
    if (n == 0) return;
    const int c = std::abs(n);
    const bool plus = n > 0;
    switch (axis) {
    case kAxisX: (plus ? StepXPlus : StepXMinus)(dc, c, mode); break;
    case kAxisY: (plus ? StepYPlus : StepYMinus)(dc, c, mode); break;
    case kAxisZ: (plus ? StepZPlus : StepZMinus)(dc, c); break;
    default: (plus ? StepCPlus : StepCMinus)(dc, c); break;
    }
}

int AxisDir(int axis) {
    switch (axis) {
    case kAxisX: return g_axisDirX.load();
    case kAxisY: return g_axisDirY.load();
    case kAxisZ: return g_axisDirZ.load();
    default: return g_axisDirC.load();
    }
}

double MmPerPulse(int axis) {
    switch (axis) {
    case kAxisX: return g_mmPerPulseX.load();
    case kAxisY: return g_mmPerPulseY.load();
    case kAxisZ: return g_mmPerPulseZ.load();
    default: return g_mmPerPulseC.load();
    }
}

// State of one arc while it runs. Run plans it and loops over Step, which turns an angle into
// pulses, sends them and lets SpeedUpdate choose the next rate. The sweep left and the angle live
// in globals. They, the pulses left (remX, remY) and the last point (Px, Py) have to change
// together: a step, a take-back or a skip that moves one without the others makes the arc end off
// its totals.
class PlaneArc : public Move {
public:
    // --- call ---
    double x = 0, y = 0, i = 0, j = 0;
    int dir = -1;
    PlaneKind plane = PlaneKind::kXY;
    // The two axes of the plane. The names X and Y in totals, rests and residues mean first and
    // second, whatever axes these are.
    int first = kAxisX, second = kAxisY;
    bool secondC = false;

    // --- plan ---
    PlaneArcPlan plan;
    // F is the feed as a pulse rate, E the rate to reach at the arc's end, and H 95 percent of F,
    // above which the plasma output bit is set.
    double R = 0, S = 0, t = 0.01, F = 0, E = 0, H = 0;
    // Signed pulses: the arc's totals and what is still to send. A rest can pass through zero in
    // mid-arc and both start at zero on a full circle, so zero alone does not mean the arc is
    // over.
    int totalX = 0, totalY = 0, remX = 0, remY = 0;
    double Px = 0, Py = 0;
    int cruise = 0;
    double A = 0;
    // Sweep left when the travelled length was last booked. Steps that skip SpeedUpdate are caught
    // up by the next one that reaches it.
    double sweepAtRecord = 0;
    double lastU = 0, lastV = 0;  // exact travel of the last step, pulses (limit check)
    int pf = 60000, ps = 60000;   // periods of the last step
    int lastP = 0, lastQ = 0;
    bool braking = false;
    bool fastSmall = false;

    // The point on the circle for the angle u (relative to the centre).
    void Point(double u, double& px, double& py) const {
        // The two forms give opposite points for the same u. Reversing the run direction swaps the
        // form, which is why Run also shifts the start angle by pi: both changes together leave
        // the start point where it was.
        const bool minusForm = (dir == -1) != (g_runDirection.load() == -1);
        if (minusForm) {
            px = -std::cos(u) * R;
            py = std::sin(u) * R;
        } else {
            px = -std::cos(u + kPi) * R;
            py = std::sin(u + kPi) * R;
        }
    }
    // Sign of the angle steps: +1 adds to g_arcAngle.
    int StepSign() const {
        // Either a reversed run or g_continuePrev turns the step sign, and both together cancel
        // out. For dir -1 with g_runDirection 1 the angle grows while g_continuePrev is 0 and
        // shrinks while it is 1.
        const bool negate = (g_runDirection.load() == 1 && g_continuePrev.load() == 1) ||
                            (g_runDirection.load() == -1 && g_continuePrev.load() == 0);
        const int s = dir == -1 ? 1 : -1;
        return negate ? -s : s;
    }

    // Undoes steps that were booked but not run: their angle returns to the sweep and their pulses
    // to the rests. Px and Py are then computed anew, so the next step is measured from the point
    // really reached.
    void TookBack(float angle, const int unsent[4]) override {
        // Every step, forward or back, counts the sweep left down: what the card dropped is
        // left to run again whichever way the arc was going.
        g_arcSweepLeft += angle;
        g_arcAngle -= static_cast<float>(StepSign() * angle);
        remX += unsent[first];
        remY += unsent[second];
        Point(g_arcAngle, Px, Py);
    }
    // Swaps what is left for what has been done, since going back the finished part is the part to
    // run. With g_runDirection 1, a total of 1000 and 600 left, remX becomes -400, the 400 sent
    // pulses with opposite sign. TurnForward adds the 1000 again and restores 600.
    void TurnBackward() override {
        g_arcSweepLeft = static_cast<float>(S - g_arcSweepLeft);
        const int s = g_runDirection.load() == 1 ? -1 : 1;
        remX += s * totalX;
        remY += s * totalY;
    }
    void TurnForward() override {
        g_arcSweepLeft = static_cast<float>(S - g_arcSweepLeft);
        const int s = g_runDirection.load() == 1 ? 1 : -1;
        remX += s * totalX;
        remY += s * totalY;
    }

    // A zero leaves that axis's direction as it was. In the XC plane bit 0x0200 of g_outputWord2
    // follows the sign of the C travel as well.
    void SetDirs(double u, double v) {
        if (u != 0) kSetDir[first](u > 0 ? 1 : -1, card);
        if (v != 0) {
            kSetDir[second](v > 0 ? 1 : -1, card);
            if (secondC) {
                if (v > 0) g_outputWord2.fetch_or(0x0200);
                else g_outputWord2.fetch_and(~0x0200);
            }
        }
    }

    // Counts are sizes without sign, so the directions have to be set through SetDirs before the
    // segment is sent. The output word is read here, which means that output bits changed earlier
    // in the step go out with it.
    CardSegment Segment(int p1, int c1, int p2, int c2, int otherPeriod) const {
        CardSegment s = MakeStillSegment(1000);
        for (int k = 0; k < 4; ++k) s.axis[k] = {1000, 0, 0};
        s.axis[kAxisA] = {1000, 0, 0};
        if (plane == PlaneKind::kXY) s.axis[kAxisZ] = s.axis[kAxisC] = {otherPeriod, 0, 0};
        s.axis[first] = {p1, c1, 0};
        s.axis[second] = {p2, c2, 0};
        s.axis[kAxisB] = {2, 0, 0};
        s.idle[0] = s.idle[1] = {2, 0, 0};
        s.word = g_outputWord.load() & 0xFFFF;
        s.timed = 0;
        return s;
    }

    // The sender holds each segment back by one: the angle it records with a segment is the
    // one of the segment it held, so a take-back gives back the angle of what it dropped.
    void Send(const CardSegment& s, float angle) {
        SendSegment(s);
        // Set only after the send: while SendSegment runs, the old value still belongs to the
        // segment being held.
        g_arcAngleStep = std::fabs(angle);
    }

    double eqOf() const { return g_moveStepEq.load(); }
    void RampOnAlongPath(double rate, bool lit) override;
    void SkipRetraceShortfall() override;
    int Run();
    int StopRamp();
    void RampAlongPath();
    int SingleBlockCorrection();
    bool Step(bool& done);
    void SpeedUpdate(bool& done);
};

int PlaneArc::Run() {
    Entry(type, card);
    g_arcAngleStep = 0;  // what the sender holds now is no step of this arc
    // Plane and totals.
    const int track = g_stepTrackState.load();
    const int disp = g_stepDisplayMode.load();
    // The tests below run in order of priority, so the C flag takes effect only when no earlier
    // plane applies. It is cleared otherwise, which keeps SetDirs from touching the C bit in
    // another plane.
    secondC = g_arcSecondAxisC.load() == 1;
    if (track == 1) plane = PlaneKind::kXZ, first = kAxisX, second = kAxisZ;
    else if (track == 2) plane = PlaneKind::kYZ, first = kAxisY, second = kAxisZ;
    else if (disp >= 2) plane = PlaneKind::kZC, first = kAxisZ, second = kAxisC;
    else if (secondC) plane = PlaneKind::kXC, first = kAxisX, second = kAxisC;
    if (plane != PlaneKind::kXC) secondC = false;
    const double mm1 = MmPerPulse(first), mm2 = MmPerPulse(second);
    switch (plane) {
    case PlaneKind::kXY:
        totalX = TotalPulses(x, mm1, &g_residueX);
        totalY = TotalPulses(y, mm2, &g_residueY);
        break;
    case PlaneKind::kXC:
        totalX = TotalPulses(x, mm1, &g_residueX);
        totalY = TotalPulses(y, mm2, &g_residueC);
        break;
    case PlaneKind::kZC:
        totalX = TotalPulses(x, mm1, &g_residueZ);
        totalY = TotalPulses(y, mm2, &g_residueC);
        break;
    default:
        if (disp >= 2) {
            TotalPulses(x, g_mmPerPulseZ.load(), &g_residueZ);
            TotalPulses(y, g_mmPerPulseC.load(), &g_residueC);
        }
        totalX = TotalPulses(x, mm1, nullptr);
        totalY = TotalPulses(y, mm2, nullptr);
        break;
    }
    g_moveTotalPulsesX = totalX;
    g_moveTotalPulsesY = totalY;
    remX = totalX;
    remY = totalY;
    moveX = x;
    moveY = y;

    // Geometry.
    plan = PlanPlaneArc(x, y, i, j, feed, dir);
    R = plan.R;
    // A start on the centre counts as nothing to do and returns 0, while an end on the centre is
    // refused with 1, the value an abort returns too.
    if (R <= 0.0001) return 0;
    if (plan.Re <= 0.0001) {
        // An end on the centre has no sweep: refused rather than run without end.
        g_arcMessageBox("圆弧半径太小");
        return 1;
    }
    feed = plan.feed;
    t = plan.t;
    g_arcSweepLeft = static_cast<float>(plan.sweepLeft);
    S = plan.S;

    // Rates.
    const float eq = std::max(g_stepEqX.load(), g_stepEqY.load());
    g_moveStepEq = eq;
    g_arcPulseAngle = eq * 0.001 / R;
    g_arcPulseAngle10 = 10 * g_arcPulseAngle;
    F = RateOf(feed, eq);
    // A step should hold at least two pulses at the full rate. This matters for 1 ms steps with F
    // under 2000: F = 1500 stretches t to about 1.33 ms.
    const double tMin = F > 1000 ? 2.0 / F : 0.0001;
    if (t < tMin) t = tMin;
    double T = WithOverride(F);
    if (T < 20) T = 20;
    const double start = g_startRateXY[0];
    startRate = T <= start ? T : start;
    // The ramp count below divides by this value, so zero is replaced by 1, in the setting itself.
    if (g_accelStepX.load() == 0) g_accelStepX = 1;
    rampStep = g_accelStepX.load();
    const int n = std::max(Trunc((T - startRate) / rampStep), 0);
    g_stepRate = F <= start ? F : startRate;
    // After a gentle corner the speed reached by the move before is carried on instead of starting
    // again from the start rate.
    if (g_lastMoveSeverity <= 0.3 && g_stepRate < g_currentSpeed) g_stepRate = g_currentSpeed;

    // Ramp angle and short arcs.
    A = (2 * startRate + n * rampStep) * eq * n * 10 / (R * 2000000.0);
    const double g = std::min(feed * 10 / (R * 60000.0), 0.1);
    // With room for both ramps, cruise counts the 10 ms steps between them, at most 0.1 rad each.
    // Zero marks an arc too short for a constant stretch, which the exact-stop test further down
    // relies on.
    if (S - 2 * A > 0 && g > 0) {
        cruise = Trunc((S - 2 * A) / g);
    } else {
        cruise = 0;
        if (A <= S) {
            A = S / 2;
        } else {
            A = S;
            // Entering a sharp corner from a short arc leaves little room to brake, so the ramp
            // step may be raised. It is never lowered here and ends at no more than twice its
            // value.
            if (g_cornerSeverity > 0.9) {
                const double den = g_stepEqX.load() * S * t * R * 2000000.0;
                int m = den > 0 ? Trunc((g_currentSpeed * g_currentSpeed - startRate * startRate) / den) : 0;
                m = std::min(m, Trunc(2 * rampStep));
                if (m > rampStep) rampStep = m;
            }
        }
    }
    const int row = g_currentLine.load();
    if (RowHolds(row + 1, "M08") || RowHolds(row + 1, "M8")) {
        double len = S * R;
        // The overlap is left out when the arc's own length is within 0.05 mm of it, so an arc
        // that is the overlap is not lengthened by it again. SpeedUpdate counts g_stageRemaining
        // down from here.
        if (std::fabs(len - g_weldCloseOverlap.load()) > 0.05) len += g_weldCloseOverlap.load();
        g_stageRemaining = static_cast<float>(len);
    }
    if (g_currentSpeed <= g_stepRate) g_currentSpeed = g_stepRate;
    const int pc = g_pathControl;
    const bool blended = pc == 64 || pc == 60 || g_moveFlags[0].load() == 1;
    if (blended) g_stepRate = g_currentSpeed;
    g_arcStartStepAngle = std::min(start * eq * 10 / (R * 1000000.0), 0.02);

    // Start angle.
    double a0 = StartAngle(i, j, R, dir);
    if (g_runDirection.load() == -1) a0 -= kPi;
    // Whole turns do not move the point, so the angle is brought to the same turn as g_segAngle.
    // Otherwise 0.01 and 6.28 would look almost a turn apart although the directions nearly agree.
    if (a0 - g_segAngle > 6.2) a0 -= kTwoPi;
    else if (g_segAngle - a0 > 6.2) a0 += kTwoPi;
    g_arcAngle = static_cast<float>(a0);
    if (g_prevSegAngle + S > 6.283) g_prevSegAngle -= kTwoPi;
    // The first step is measured from this computed point and not from i, j, so that start and end
    // of each chord come from the same formula. R and the start angle must be final by now.
    Point(a0, Px, Py);
    DrawTrace(dc);

    // Path control.
    if (!(pc == 64 || pc == 60) && g_moveFlags[0].load() == 0) startRate = std::min(start, g_stepRate);
    bool exactStop = false;
    // A blended start takes over the running speed, capped at this arc's rate. For machine types 1
    // to 4 with M08 on the next row blending ends here: severity 1 and speed factor 0 make the arc
    // brake for a full stop.
    if (blended) {
        g_currentSpeed = std::min(g_currentSpeed, F);
        g_stepRate = g_currentSpeed;
        const int mt = g_machineType.load();
        if (mt >= 1 && mt <= 4 && RowHolds(row + 1, "M08")) {
            g_cornerSeverity = 1.0;
            g_cornerSpeedFactor = 0;
            g_pathControl = 0;
            exactStop = true;
        } else {
            exactStop = g_cornerSeverity == 1.0;
        }
    }
    // A very short arc with an exact stop cannot shed much speed on the way, so it starts 1.5 ramp
    // steps slower, though not below the start rate plus one ramp step.
    if (exactStop && cruise == 0 && g_arcSweepLeft < 0.4) {
        g_stepRate = std::max(g_stepRate - 1.5 * rampStep, start + rampStep);
        A = S;
    }
    // Mode 60 blends only the start. Cleared here, it makes SpeedUpdate brake as for an unblended
    // arc, whereas 64 stays in force to the end.
    if (g_pathControl == 60 && g_moveFlags[0].load() == 0) g_pathControl = 0;

    // Corner rate.
    E = std::max(g_cornerSpeedFactor * F, startRate);
    // Before a sharp corner the end rate is held to startRate, which the corner speed setting may
    // first have lowered. That is why startRate is changed before E is limited.
    if (g_cornerSeverity > 0.7) {
        const double cs = g_cornerSpeed.load();
        const double floor = g_speedUnitMmPerSec.load() == 1 ? 0.1 : 10.0;
        if (cs < startRate && cs > floor) startRate = RateOf(cs, eq);
        E = std::min(E, startRate);
    }
    if (g_seamFineTuneOn.load() == 1) rampStep += 1;
    H = 0.95 * F;
    // State 2 makes SpeedUpdate hold the rate. It is dropped when the arc starts at more than
    // about 60 percent of the rate limit. This arc does not write that limit until its first
    // SpeedUpdate.
    if (g_stepRateLimit * 0.6 < g_stepRate + rampStep) g_moveRampState = 0;
    // Quick arcs of up to about a quarter turn (1.58 is just over pi/2) on a small radius with a
    // gentle end. SpeedUpdate eases these down instead of speeding them up.
    fastSmall = feed > 1100 && R < 6.5 && S < 1.58 && g_cornerSeverity < 0.25;
    sweepAtRecord = S;
    ArmLimitMasks();
    // Has to come after the rests, the sweep, the angle and Px, Py are set, because it moves all
    // of them to where the head really stands.
    if (g_runDirection.load() == -1) SkipRetraceShortfall();
    stepsDone = 0;

    for (;;) {
        // Runs ahead of every step and gets the travel of the step before, which is zero on the
        // first pass.
        const Check c = PerStepChecks(*this, lastU, lastV, g_stepDisplayMode.load() < 2);
        if (c == Check::kAbort) return 1;
        if (c == Check::kStopRamp) return StopRamp();
        bool done = false;
        Step(done);
        if (done) break;
    }

    // Arc done.
    if (g_machineType.load() == kMachineJet && g_cornerSeverity > 0.33) SendIdle();
    g_lastMoveSeverity = g_cornerSeverity;
    if (g_machineType.load() == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
    // The speed handed to the next move comes from the period of the axis that sent more pulses in
    // the last step, so it reflects what the card was given. It is cut to 95 percent of g_stepRate
    // if it lies above that.
    const int period = std::abs(lastP) >= std::abs(lastQ) ? pf : ps;
    if (period > 10) {
        g_currentSpeed = Trunc(kTicksPerSecond / period);
        if (g_stepRate < g_currentSpeed) g_currentSpeed = 0.95 * g_stepRate;
    }
    if (RowHolds(row + 1, "I")) g_currentSpeed = g_stepRate;
    if (g_moveInterruptState.load() == 7) return BackwardEnd(g_arcAngle, x, y);
    if (type == kRunSingleBlockCorrect) {
        const int r = SingleBlockCorrection();
        // A negative result means the correction is finished and the arc ends in the normal way;
        // anything else is returned at once.
        if (r >= 0) return r;
    }
    return ForwardEnd(dc, g_arcAngle, x, y);
}

// One step of the path. done: the arc has sent everything.
bool PlaneArc::Step(bool& done) {
    // The override scales only this step. g_stepRate stays without it, so SpeedUpdate ramps on the
    // programmed rate.
    const double rate = WithOverride(g_stepRate);
    // The step's angle, at most 0.1 rad; the last step takes the rest.
    double step = std::min(eqOf() * rate * t / (R * 1000.0), 0.1);
    g_arcSweepLeft -= static_cast<float>(step);
    // Less than 0.005 mm left, or an overshoot, is folded into this step. An overshoot makes the
    // sweep negative, so adding it shortens the step to end exactly on the arc's end.
    if (g_arcSweepLeft * R < 0.005) {
        step += g_arcSweepLeft;
        g_arcSweepLeft = 0;
    }
    g_arcStepAngle = static_cast<float>(step);
    g_arcAngle += static_cast<float>(StepSign() * step);
    double Qx, Qy;
    Point(g_arcAngle, Qx, Qy);
    const double mm1 = MmPerPulse(first), mm2 = MmPerPulse(second);
    // Travel is the difference of two computed points on the circle, so errors of single steps do
    // not add up along the arc. Px and Py have to be moved on right after it.
    double u = (Qx - Px) / mm1, v = (Qy - Py) / mm2;
    Px = Qx;
    Py = Qy;
    // Detects a sign change between the last two directions. It has to be read before the previous
    // directions are overwritten below.
    g_moveStartReversal = (g_lastDirX.load() * g_prevDirX.load() < 0 || g_lastDirY.load() * g_prevDirY.load() < 0 ||
                           g_lastDirZ.load() * g_prevDirZ.load() < 0)
                              ? 1
                              : 0;
    if (plane == PlaneKind::kXY) PitchCorrectStep(u, v, mm1, mm2);
    int p = StepPulses(u, g_stepResidueX);
    int q = StepPulses(v, g_stepResidueY);
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    // Z does not move in the plane: a Z mark left from an earlier move would otherwise mark every
    // step a reversal, and reversal steps never speed up.
    g_prevDirZ = g_lastDirZ.load();
    // Near the end an axis whose total is used up sends nothing more.
    const double left = g_arcSweepLeft;
    if (remX == 0 && left < 0.1 && left * R < 1) p = 0;
    if (remY == 0 && left < 0.1 && left * R < 1) q = 0;
    if (R < 1) {
        if (remX == 0 && left <= 0.17) p = 0;
        if (remY == 0 && left <= 0.17) q = 0;
    }
    // The limit on the sweep is what lets a full circle run: its totals are zero from the outset,
    // and without the limit it would end on its first step.
    if (remX == 0 && remY == 0 && left < 0.5) {
        done = true;
        return true;
    }
    remX -= p;
    remY -= q;
    if (plane == PlaneKind::kXY) PitchTrackStep(p, q, mm1, mm2);
    // The rest is folded into the last steps, so the arc sends exactly its totals.
    if (left * R < 0.4 && left < 0.08) {
        if (std::abs(remX) <= 1) p += remX, u += remX, remX = 0;
        if (std::abs(remY) <= 1) q += remY, v += remY, remY = 0;
        if (left < g_arcPulseAngle) {
            p += remX, u += remX, remX = 0;
            q += remY, v += remY, remY = 0;
        }
        if (static_cast<long long>(p) * remX < 0) p += remX, u += remX, remX = 0;
        if (static_cast<long long>(q) * remY < 0) q += remY, v += remY, remY = 0;
    }
    // The seam correction is not counted in the totals: the path stays shifted.
    g_arcPulsesSentX += p;
    g_arcPulsesSentY += q;
    // Seam shifts stop 0.4 mm before the end, where the folding above begins, so they do not mix
    // with it. One arrow key counts per step, in the order right, left, up, down.
    if (left * R > 0.4 && plane == PlaneKind::kXY) {
        const int N = g_seamFineTuneSteps.load();
        int sx = 0, sy = 0;
        if (KeyDown(ui::VK_RIGHT)) sx = N, g_pulseSumX += N;
        else if (KeyDown(ui::VK_LEFT)) sx = -N, g_pulseSumX -= N;
        else if (KeyDown(ui::VK_UP)) sy = N, g_pulseSumY += N;
        else if (KeyDown(ui::VK_DOWN)) sy = -N, g_pulseSumY -= N;
        // The limit inputs are seam sensors only where the seam option sets them up so; else
        // they are limits, and a limit moves no head.
        if (g_seamFineTuneOn.load() == 1) {
            if (g_limitXMinusCount.load() > 0) sx += N;
            else if (g_limitXPlusCount.load() > 0) sx -= N;
            if (g_limitYMinusCount.load() > 0) sy += 2 * N;
            else if (g_limitYPlusCount.load() > 0) sy -= 2 * N;
        }
        p += sx, u += sx;
        q += sy, v += sy;
    }
    g_savedOutputWord = g_outputWord.load();
    SetDirs(u, v);
    // One idle goes out between setting the directions and the first pulses, and the flag is
    // cleared so that this happens once.
    if (g_moveOneShot.load() == 1) {
        g_moveOneShot = 0;
        SendIdle();
        g_prevDirX = g_lastDirX.load();
        g_prevDirY = g_lastDirY.load();
    }
    g_stepPulsesFirst = static_cast<uint16_t>(std::min(std::abs(p), 65535));
    g_stepPulsesSecond = static_cast<uint16_t>(std::min(std::abs(q), 65535));
    // Set again from the whole pulses now to be sent, because rounding can give p another sign
    // than u, or none at all.
    SetDirs(p, q);
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    const int ap = std::abs(p), aq = std::abs(q);
    lastU = u;
    lastV = v;
    ++stepsDone;

    // A reversing step goes out at once with fresh periods.
    if (g_moveStartReversal == 1) {
        if (p != 0 || q != 0) {
            if (plane == PlaneKind::kXY || plane == PlaneKind::kZC) {
                pf = ap ? Trunc(t * kTicksPerSecond / ap) : 60000;
                ps = aq ? Trunc(t * kTicksPerSecond / aq) : 60000;
                if (ap > aq) {
                    if (aq) ps = std::min(Trunc(static_cast<double>(ap) * pf / aq), 50000);
                } else if (ap) {
                    pf = std::min(Trunc(static_cast<double>(aq) * ps / ap), 50000);
                }
            }
            Send(Segment(pf, ap, ps, aq, 1000), static_cast<float>(step));
        }
        g_moveStartReversal = 0;
        StepAxis(dc, first, ap * AxisDir(first), type);
        StepAxis(dc, second, aq * AxisDir(second), type);
        DrawTrace(dc);
        lastP = p;
        lastQ = q;
        if (remX == 0 && remY == 0 && g_arcSweepLeft < 0.01) done = true;
        return true;
    }

    const double sev = g_cornerSeverity;
    // With both totals used up, the closing step reuses the periods recorded last instead of
    // computing them from a few leftover pulses. Before a sharp corner, short ones are lengthened
    // by 500 ticks.
    if (remX == 0 && remY == 0) {
        if (g_arcSweepLeft < 0.1) {
            const bool slow = pf < 4000 || ps < 4000;
            pf = g_lastStepPeriods[1] + (sev > 0.7 && slow ? 500 : 0);
            ps = g_lastStepPeriods[0] + (sev > 0.7 && slow ? 500 : 0);
        }
    } else {
        pf = ap ? Trunc(t * kTicksPerSecond / ap) : 60000;
        ps = aq ? Trunc(t * kTicksPerSecond / aq) : 60000;
        const double arcLeft = g_arcSweepLeft * R;
        // Slows the last 0.3 mm before a sharp corner on top of the ramp, more so the nearer the
        // end: 0.2 mm left adds 400 ticks to each period.
        if (sev > 0.8 && g_stepRate > startRate && arcLeft < 0.3 && (pf < 3000 || ps < 3000)) {
            const int add = arcLeft < 0.1 ? 800 : arcLeft < 0.18 ? 600 : arcLeft < 0.24 ? 400 : 200;
            pf += add;
            ps += add;
        }
    }
    pf = std::min(pf, 65535);
    ps = std::min(ps, 65535);
    // Slot 1 belongs to the first axis and slot 0 to the second, as in the reading above. Periods
    // of 11 or less are not kept.
    if (pf > 11) g_lastStepPeriods[1] = static_cast<uint16_t>(pf);
    if (ps > 11) g_lastStepPeriods[0] = static_cast<uint16_t>(ps);
    // Both axes take the time of the one that travels farther.
    // An end off the circle folds its whole rest into the last step: keep the product in range.
    constexpr long long kTicksMax = std::numeric_limits<int>::max();
    // Pulses times period is the time an axis needs for this step.
    g_stepTicksX = static_cast<int>(std::min(static_cast<long long>(ap) * pf, kTicksMax));
    g_stepTicksY = static_cast<int>(std::min(static_cast<long long>(aq) * ps, kTicksMax));
    int sendPf = pf, sendPs = ps;
    // Distance decides, not pulse count, as the axes may differ in travel per pulse. With equal
    // scales, 40 pulses at period 12500 take 500000 ticks, so the other axis with 30 pulses gets
    // 16666.
    if (ap * g_stepEqX.load() <= aq * g_stepEqY.load()) {
        if (ap) sendPf = g_stepTicksY / ap;
    } else if (aq) {
        sendPs = g_stepTicksX / aq;
    }
    if (p != 0 || q != 0) {
        StepAxis(dc, first, p, type);
        StepAxis(dc, second, q, type);
        Send(Segment(std::min(sendPf, 65535), ap, std::min(sendPs, 65535), aq, 100), static_cast<float>(step));
    }
    lastP = p;
    lastQ = q;
    if (g_moveInterruptState.load() > 0) {
        // The break point is the sweep in hundredths of a radian, cut to 16 bits. Once the arc has
        // turned back, the sweep left counts the other way, hence the subtraction from S.
        const double swept = g_continuePrev.load() == 1 ? S - g_arcSweepLeft : g_arcSweepLeft;
        g_breakPointB = Trunc(swept * 100.0) & 0xFFFF;
    }
    FeedAndMarker(dc, rate, g_stepCounter.load() % 6 == 0, false);
    // An axis that stands still keeps its old direction, so a reversal is still noticed after a
    // pause of several steps.
    g_lastDirX = Sign(u) != 0 ? Sign(u) : g_lastDirX.load();
    g_lastDirY = Sign(v) != 0 ? Sign(v) : g_lastDirY.load();
    DrawTrace(dc);
    if (remX == 0 && remY == 0 && g_arcSweepLeft < 0.01) {
        done = true;
        return true;
    }
    SpeedUpdate(done);
    return true;
}

// Chooses the rate for the next step by comparing the sweep left with the angle needed to brake to
// E. It also books the travelled length and works the outputs tied to speed or to the arc's end.
void PlaneArc::SpeedUpdate(bool& done) {
    const double a = rampStep;
    const double sev = g_cornerSeverity;
    const double eq = eqOf();
    const int k = std::max(Trunc((g_stepRate - E - a) / a), 1);
    // Adds up the path of k + 1 steps from E upward by one ramp step each. For E 1000, a 100 and
    // rate 4100, k is 30 and the sum 77500; with eq 5, t 0.01 and R 10 that is 0.3875 rad. A sharp
    // corner starts braking 0.1 mm earlier.
    double B = (k * (k + 1) / 2.0 * a + (k + 1) * E) * eq * t * 0.001 / R;
    if (sev > 0.8) B += 0.1 / R;
    g_stepRateLimit = F;
    const double L = (sweepAtRecord - g_arcSweepLeft) * R;
    g_cutTravelLength = g_cutTravelLength.load() + static_cast<float>(L);
    g_stageRemaining = g_stageRemaining.load() - static_cast<float>(L);
    sweepAtRecord = g_arcSweepLeft;
    g_pathSpeed = static_cast<float>(eq * g_stepRate * 0.06);
    const int mt = g_machineType.load();
    double r = g_stepRate;
    if (g_arcSweepLeft > B) {
        if (mt == kMachinePlasma && g_laserOn.load() == 1 && r > H) g_outputWord.fetch_or(0x0040);
        if (fastSmall) {
            r -= a * (feed <= 3000 ? 0.2 : 0.5);
            r = std::max({r, startRate, 100.0});
        } else if (g_moveRampState.load() != 2) {
            // Also brings the rate down to F at once if it is above it.
            if (r + a >= F) r = F;
            else r += mt == kMachineJet ? 0.8 * a : a;
            g_moveRampState = 0;
        }
    } else {
        g_moveRampState = 0;
        if (!braking) {
            // Latched, so the plasma bit is cleared once, on entry to the braking part.
            braking = true;
            if (mt == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
        }
        const int row = g_currentLine.load();
        if (mt == kMachineLaser && g_laserOn.load() == 1) {
            // The lead angle turns the beam off ahead of the arc's end. This runs before the end
            // test below, so the closing step can still trigger it.
            if ((RowHolds(row + 1, "M08") || RowHolds(row + 1, "M8")) && g_m08LeadDistance > 0.02 &&
                g_arcSweepLeft <= g_m08LeadAngle)
                M08LaserOff();
            if (RowHolds(row + 1, "M92") && g_m92LeadDistance > 0.01 && g_arcSweepLeft <= g_m92LeadAngle) {
                if (g_shutterInitClosed.load() == 1) g_outputWord.fetch_and(~0x0040);
                else g_outputWord.fetch_or(0x0040);
            }
        }
        if (remX == 0 && remY == 0 && g_arcSweepLeft < 0.5) {
            done = true;
            return;
        }
        if (fastSmall) {
            // Gives back some of what the quick small arc lost by easing down earlier.
            r += 0.4 * a;
        } else if (g_pathControl == 64 || g_moveFlags[0].load() != 0) {
            if (mt == kMachineJet && sev > 0.4) r -= a;
            // For a blended end the change follows the corner: severity 0.05 gains a tenth of a
            // ramp step, 0.5 loses half of one. If the rate is then below the corner rate, 1.2
            // times the severity is added again, so it hovers near that rate.
            r -= (sev <= 0.3 ? sev - 0.15 : sev) * a;
            if (g_cornerSpeedFactor * F > r) r += sev * a * 1.2;
        } else if (sev > 0.2) {
            r -= mt == kMachineJet ? 1.25 * a : a;
        } else {
            r -= sev > 0.1 ? 0.5 * a : sev * a;
        }
        // F is applied last and wins even when startRate + 5 lies above it.
        r = std::min(std::max(r, startRate + 5), F);
    }
    g_stepRate = r;
    g_currentSpeed = g_stepRate;
}


// Ramps down along the arc inside HoldForStop, then turns the outputs off and latches the abort.
// The order matters: the process outputs are switched off with the result of the hold, and so
// after it.
int PlaneArc::StopRamp() {
    SwitchOffProcessOutputs(HoldForStop([this] { RampAlongPath(); }));
    M08LaserOff();
    if (g_delayM10.load() < 2) M10GasOff();
    SendIdle();
    g_runAbortLatch = 1;
    ClearLimitMasks();
    return 1;
}

void PlaneArc::RampAlongPath() {
    // Fixed once for the whole ramp: at least two ramp steps per 10 ms, or one percent of the
    // starting rate if that is more.
    const double dec = std::max(0.01 * g_stepRate, 2 * rampStep);
    const double mm1 = MmPerPulse(first), mm2 = MmPerPulse(second);
    const bool xy = plane == PlaneKind::kXY;
    for (int pass = 0; pass < 100; ++pass) {
        g_stepRate -= dec;
        if (g_stepRate < startRate) break;
        double step = std::min(eqOf() * g_stepRate * 0.01 / (R * 1000.0), 0.1);
        g_arcSweepLeft -= static_cast<float>(step);
        if (g_arcSweepLeft * R < 0.005) {
            step += g_arcSweepLeft;
            g_arcSweepLeft = 0;
        }
        g_arcStepAngle = static_cast<float>(step);
        g_arcAngle += static_cast<float>(StepSign() * step);
        double Qx, Qy;
        Point(g_arcAngle, Qx, Qy);
        double u = (Qx - Px) / mm1, v = (Qy - Py) / mm2;
        Px = Qx;
        Py = Qy;
        int p = StepPulses(u, g_stepResidueX);
        int q = StepPulses(v, g_stepResidueY);
        // A reversing axis takes up its backlash in this segment.
        int bx = 0, by = 0;
        // Backlash is compared with the direction of the pass before, so the last directions may
        // only be updated at the end of the pass.
        if (xy && p != 0 && Sign(p) != g_lastDirX.load() && g_stepEqX.load() > 0)
            bx = Trunc(g_backlashX.load() / g_stepEqX.load());
        if (xy && q != 0 && Sign(q) != g_lastDirY.load() && g_stepEqY.load() > 0)
            by = Trunc(g_backlashY.load() / g_stepEqY.load());
        SetDirs(p, q);
        if (bx || by) SendIdle();
        const double left = g_arcSweepLeft;
        if (remX == 0 && left < 0.1 && left * R < 1) p = 0;
        if (remY == 0 && left < 0.1 && left * R < 1) q = 0;
        if (remX == 0 && remY == 0 && left < 0.5) break;
        remX -= p;
        remY -= q;
        if (left < g_arcPulseAngle10) {
            const bool all = left < g_arcPulseAngle;
            if (all || std::abs(remX) <= 1) p += remX, remX = 0;
            if (all || std::abs(remY) <= 1) q += remY, remY = 0;
        }
        // Backlash pulses go to the card but are kept out of the rests and the step counters,
        // since they move no path.
        const int cp = std::abs(p) + bx, cq = std::abs(q) + by;
        // 500000 ticks make up the 10 ms step. The exact travel is used rather than the whole
        // count, so 40 pulses of travel give 12500; travel under 0.8 pulse gets a fixed slow
        // period. With backlash the count itself is the base.
        auto period = [](double travel, int count, bool withBacklash) {
            if (withBacklash) return count < 1 ? 30000 : Trunc(500000.0 / (count + 0.5));
            return std::fabs(travel) <= 0.8 ? 30000 : Trunc(500000.0 / std::fabs(travel) + 0.5);
        };
        int ppf = period(u, cp, bx != 0), pps = period(v, cq, by != 0);
        // The axis with fewer pulses is stretched to the duration of the other, so the segment
        // stays on the chord.
        if (cp > 0 && cq > 0) {
            if (cp < cq) ppf = Trunc(static_cast<double>(cq) * pps / cp);
            else if (cq < cp) pps = Trunc(static_cast<double>(cp) * ppf / cq);
        }
        StepAxis(dc, first, p, type);
        StepAxis(dc, second, q, type);
        // Outside the XY plane a segment is sent even when neither axis has pulses in it.
        if (!xy || cp > 0 || cq > 0)
            Send(Segment(std::min(ppf, 65535), cp, std::min(pps, 65535), cq, 100), static_cast<float>(step));
        ++stepsDone;
        FeedAndMarker(dc, g_stepRate, false, false);
        if (u != 0) g_lastDirX = Sign(u);
        if (v != 0) g_lastDirY = Sign(v);
        DrawTrace(dc);
        if (g_moveInterruptState.load() > 0) g_breakPointB = Trunc(g_arcSweepLeft * 100.0) & 0xFFFF;
        if (g_arcSweepLeft < 0.5) break;
    }
}

// Slows the arc step by step from the card's present rate until the floor rate, or the arc's
// closing part, is reached. Sweep, rests and angle are booked as in Step, so the arc can go on
// from there.
void PlaneArc::RampOnAlongPath(double rate, bool lit) {
    const double step = RampStepRate(), floorRate = RampFloorRate();
    const double mm1 = MmPerPulse(first), mm2 = MmPerPulse(second);
    const bool xy = plane == PlaneKind::kXY;
    // The card's rate is its leading axis's; the path's is along the arc, by the last step's shares.
    const double travel = std::hypot(lastU, lastV), lead = std::max(std::fabs(lastU), std::fabs(lastV));
    // With a last step of 30 and 40 pulses the path is 50 and the share 0.8, so a card rate of
    // 8000 means 10000 along the path. Without a last step the share is 1.
    const double share = travel > 0 && lead > 0 ? lead / travel : 1.0;
    double pathRate = rate / share;
    PauseRampRecord record(lit);
    bool sent = false;
    for (;;) {
        pathRate -= step;
        double angle = std::min(eqOf() * pathRate * 0.01 / (R * 1000.0), 0.1);
        // The arc's own last steps fold its rest into its totals: the ramp leaves them to it.
        if (g_arcSweepLeft - angle < 0.2 || g_arcSweepLeft * R < 2.0) break;
        const double savedAngle = g_arcAngle;
        double Qx, Qy;
        // The point is only tried here. Both ways out of the loop come before any state changes,
        // so leaving it needs no undoing.
        Point(savedAngle + StepSign() * angle, Qx, Qy);
        double u = (Qx - Px) / mm1, v = (Qy - Py) / mm2;
        if (std::max(std::fabs(u), std::fabs(v)) * 100.0 < floorRate) break;
        g_arcSweepLeft -= static_cast<float>(angle);
        g_arcStepAngle = static_cast<float>(angle);
        g_arcAngle += static_cast<float>(StepSign() * angle);
        Px = Qx;
        Py = Qy;
        if (xy) PitchCorrectStep(u, v, mm1, mm2);
        const int p = StepPulses(u, g_stepResidueX);
        const int q = StepPulses(v, g_stepResidueY);
        remX -= p;
        remY -= q;
        if (xy) PitchTrackStep(p, q, mm1, mm2);
        g_arcPulsesSentX += p;
        g_arcPulsesSentY += q;
        SetDirs(p, q);
        const int ap = std::abs(p), aq = std::abs(q);
        // A 10 ms step: both axes take that time.
        const int tp = ap ? std::min(Trunc(500000.0 / ap), 65535) : 30000;
        const int tq = aq ? std::min(Trunc(500000.0 / aq), 65535) : 30000;
        StepAxis(dc, first, p, type);
        StepAxis(dc, second, q, type);
        if (ap > 0 || aq > 0) {
            Send(Segment(tp, ap, tq, aq, 100), static_cast<float>(angle));
            sent = true;
        }
        ++stepsDone;
        lastU = u;
        lastV = v;
        g_lastDirX = Sign(u) != 0 ? Sign(u) : g_lastDirX.load();
        g_lastDirY = Sign(v) != 0 ? Sign(v) : g_lastDirY.load();
        // Makes previous and last direction equal, so the next Step does not take a turn made
        // during the ramp for a new reversal.
        g_prevDirX = g_lastDirX.load();
        g_prevDirY = g_lastDirY.load();
        DrawTrace(dc);
        if (g_moveInterruptState.load() > 0) {
            const double swept = g_continuePrev.load() == 1 ? S - g_arcSweepLeft : g_arcSweepLeft;
            g_breakPointB = Trunc(swept * 100.0) & 0xFFFF;
        }
    }
    // The ramp's last segment leaves the delay line as it is, not slowed before an idle.
    if (sent) SendSegmentAsIs(MakeIdleSegment(g_outputWord.load()));
}

// For a retrace whose head has not reached the point the sender assumes: moves the arc's start
// along the circle to the head, or drops the arc if the head is not on it.
void PlaneArc::SkipRetraceShortfall() {
    int sf[kCardAxes];
    RetraceShortfall(sf);
    if (sf[first] == 0 && sf[second] == 0) return;
    const double mm1 = MmPerPulse(first), mm2 = MmPerPulse(second);
    // The head stands short of the sender's point by the shortfall.
    const double hx = Px - sf[first] * mm1, hy = Py - sf[second] * mm2;
    const bool minusForm = (dir == -1) != (g_runDirection.load() == -1);
    // Inverts Point for whichever form is in use, giving the angle under which the head is seen
    // from the centre.
    const double u = minusForm ? std::atan2(hy, -hx) : std::atan2(-hy, hx);
    // Angle from the assumed point to the head in the direction of travel, brought into 0 to 2*pi,
    // as fmod keeps the sign of its input.
    double theta = std::fmod(StepSign() * (u - g_arcAngle), kTwoPi);
    if (theta < 0) theta += kTwoPi;
    // A head slightly off the circle still counts as on it: 0.2 mm up to R 10, then 2 percent of
    // the radius, so 0.4 mm at R 20.
    const double tol = std::max(0.2, 0.02 * R);
    const bool onCircle = std::fabs(std::hypot(hx, hy) - R) <= tol;
    if (onCircle && (kTwoPi - theta) * R < tol) theta = 0;  // a hair behind the sender's point
    int ran[kCardAxes] = {};
    if (onCircle && theta <= g_arcSweepLeft) {
        // On the arc: what the chord and the shortfall differ by folds into the last steps.
        ran[first] = sf[first];
        ran[second] = sf[second];
    } else {
        // Before the arc's start: none of it runs back, the rest is the moves' before it.
        theta = g_arcSweepLeft;
        ran[first] = -remX;
        ran[second] = -remY;
    }
    SpendRetraceShortfall(ran);
    remX += ran[first];
    remY += ran[second];
    g_arcSweepLeft = std::max(static_cast<float>(g_arcSweepLeft - theta), 0.0f);
    g_arcAngle += static_cast<float>(StepSign() * theta);
    Point(g_arcAngle, Px, Py);
}

// Waits while the operator jogs the end, then puts the jogged distance into the program line or
// into the stored split point. Returns 1 on a stop and -1 when the arc may finish normally.
int PlaneArc::SingleBlockCorrection() {
    g_moveFinished = 1;
    // Cleared so that the counters hold only the jog pulses when they are added up after the wait.
    for (auto& c : g_stepCount) c = 0;
    // The arc that already has its second split point is not waited on; its line is rewritten at
    // once.
    const bool lastOfThree =
        g_arcSplitPiece.load() == 1 && (std::fabs(g_arcSplitPoint2[0]) > 0.1 || std::fabs(g_arcSplitPoint2[1]) > 0.1);
    while (!lastOfThree) {
        // Keys typed into the editor or a field are text, not the operator's go-on.
        if ((ui::KeyStateOutsideText(ui::VK_SPACE) & 0x0001) != 0 || ui::KeyStateOutsideText(ui::VK_RETURN) < 0) break;
        PollRunInputs(dc, x, y, 0, 0, card);
        SendIdle();
        ScanCardInputs();
        if (g_startInputCount.load() > 20 ||
            (g_startInput2Count.load() > 20 && g_machineType.load() != kMachineJet)) {
            // Marks the press as used, so that one long press does not also release a later wait.
            g_startInputCount = kConsumed;
            g_startInput2Count = kConsumed;
            break;
        }
        if (g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            ClearLimitMasks();
            return 1;
        }
    }
    for (int k = 0; k < 4; ++k) g_movePulses[k] += g_stepCount[k].load();
    const int row = g_currentLine.load();
    SplitLineIntoWords(row);  // at most the 20 word slots
    if (g_arcSplitPiece.load() == 1) {
        int k = 0;
        if (WordAt(k)[0] == 'N') ++k;
        if (WordAt(k)[0] == 'G') ++k;
        double ex = 0, ey = 0;
        if (WordAt(k)[0] == 'X') ex = WordNumber(WordAt(k++));
        if (WordAt(k)[0] == 'Y') ey = WordNumber(WordAt(k++));
        // The jogged pulses, turned into mm, are added to the end written on the line.
        ex += g_movePulses[0].load() * g_mmPerPulseX.load();
        ey += g_movePulses[1].load() * g_mmPerPulseY.load();
        // The circle goes through absolute points; an incremental end is relative to the start.
        const double sx = g_arcStartAbs[0], sy = g_arcStartAbs[1];
        const bool incremental = g_distanceMode.load() == 91;
        double thirdX = incremental ? sx + ex : ex, thirdY = incremental ? sy + ey : ey;
        // A stored second split point is relative to the start and takes the place of the line's
        // end as the third point of the circle.
        if (std::fabs(g_arcSplitPoint2[0]) > 0.1 || std::fabs(g_arcSplitPoint2[1]) > 0.1) {
            thirdX = sx + g_arcSplitPoint2[0];
            thirdY = sy + g_arcSplitPoint2[1];
        }
        double cx = sx, cy = sy;
        CircleCenterFrom3Points(sx, sy, sx + g_arcSplitPoint1[0], sy + g_arcSplitPoint1[1], thirdX, thirdY, &cx, &cy);
        char text[160];
        std::snprintf(text, sizeof text, dir == -1 ? "G02 X%.4f Y%.4f I%.4f J%.4f\n" : "G03 X%.4f Y%.4f I%.4f J%.4f\n",
                      ex, ey, cx - sx, cy - sy);
        if (std::strlen(text) > static_cast<size_t>(kProgramLineChars)) {
            // A row never holds a cut line: the row stays as it was and the operator is told.
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          Text("第%d行修正后超过71个字符, 未改写", "Line %d: the corrected line is longer than 71 characters; it was left unchanged"),
                          EditorLineNumber(row));
            g_arcMessageBox(msg);
        } else {
            SetProgramRow(row, text);
        }
        g_lineWords[0].text[0] = ' ';
    } else {
        // No line is written for this piece. The jog is added to the first split point, which
        // later serves as the middle point of the circle when the split piece is rewritten.
        g_arcSplitPoint1[0] += g_movePulses[0].load() * g_mmPerPulseX.load();
        g_arcSplitPoint1[1] += g_movePulses[1].load() * g_mmPerPulseY.load();
    }
    g_moveFinished = 0;
    return -1;
}

}  // namespace

}  // namespace arc

// Sets up one arc object for the call and runs it. dir -1 is the clockwise arc, kind 2, and other
// values are kind 3. The limit masks are cleared after Run on each of its returns, so its early
// exits need not do it.
int ExecArcMove(ui::Dc* dc, double x, double y, double i, double j, double feed, int type, int unused1,
                int unused2, int dir, int card) {
    (void)unused1;
    (void)unused2;
    StartStagePower();
    const ExactSegments exact;  // each frame ends on the arc, lit as dark
    arc::PlaneArc m;
    m.dc = dc;
    m.feed = feed;
    m.type = type;
    m.card = card;
    m.kind = dir == -1 ? 2 : 3;
    m.x = x;
    m.y = y;
    m.i = i;
    m.j = j;
    m.dir = dir;
    const int r = m.Run();
    arc::ClearLimitMasks();
    return r;
}
