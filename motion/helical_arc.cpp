// Helical arcs: the plane arc with the normal axis and C in step, their hold with take-back,
// continue and back, their stop ramp and the single-block correction of the arc's line.
#include "motion/helical_arc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/paused_pace.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/arc_shared.h"
#include "motion/card_hold.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "motion/retrace_start.h"
#include "motion/run_input_poll.h"
#include "motion/tangential.h"
#include "motion/tokenizer.h"
#include "panel/operate_panel.h"
#include "platform/ui/keys.h"
#include "program/store.h"
#include "runner/runner.h"

namespace {

using namespace arcs2;

// Written into the input counters once a signal has been acted on. It lies far below the 20 that
// SingleBlock asks of the same counters, so a signal already used does not pass that test.
constexpr int kConsumed = -5000;
constexpr uint32_t kPenBlue = 0x00FF0000;   // COLORREF 0x00BBGGRR
constexpr uint32_t kPenGreen = 0x0000FF00;
// The routines called from the loop return this for "go on". Any other value leaves Run at once: 0
// for an arc that reached its end, 1 for one that was aborted.
constexpr int kNoResult = -1;

void SendIdle() { SendSegment(MakeIdleSegment(g_outputWord.load())); }

// One arc in progress. A pass of Run's loop goes through Polls (stop, pause, override), then
// StepOnce, which advances theta, turns the point's movement into whole pulses and sends one
// segment, and usually ends in SpeedUpdate, which sets the rate for the next pass. Progress is
// kept twice, as angle (theta, g_arcSweepLeft) and as pulses left (U, S, H, K). Whatever takes
// steps back or turns the travel round has to change both together, or the arc would end off its
// target.
struct Helix {
    // --- the call ---
    ui::Dc* dc = nullptr;
    // dA and dB lead from the start to the end point, sA and sB from the centre to the start. The
    // radius is therefore the length of (sA, sB), and the end seen from the centre is the sum of
    // both vectors. dH and dC are the travels of the normal axis and of C; their signs give the
    // sense.
    double dA = 0, dB = 0, sA = 0, sB = 0, dH = 0, dC = 0, feed = 0;
    int type = 3, card = 1;
    bool cw = false;

    // --- plane ---
    int plane = 0;          // g_stepTrackState
    bool secondC = false;   // g_arcSecondAxisC: C is the second coordinate
    double mm1 = 0.001, mm2 = 0.001;  // mm per pulse of the first and second axis
    double eqH = 1;         // um per pulse of the normal axis
    int ch1 = kAxisX, ch2 = kAxisY, chH = kAxisZ;  // segment triples carrying them

    // --- geometry ---
    double R = 0, W = 0, Ww = 0;  // radius, sweep, sweep the rates see
    // theta falls on a counterclockwise arc and rises on a clockwise one; Point turns it into a
    // position. thetaOff is 0, or pi on a retrace, where it makes up for the pi taken off theta.
    double theta = 0, thetaOff = 0;
    double Px = 0, Py = 0;
    // U and S are the signed plane pulses still to send, totX and totY the totals of the whole
    // arc. Both counts can be 0 in mid arc, and they start at 0 on a full circle, so they end the
    // arc only together with a small g_arcSweepLeft.
    int totX = 0, totY = 0, U = 0, S = 0;
    int Htot = 0, Ktot = 0, H = 0, K = 0;  // pulses left in the current sense of travel
    // hr is mm of the normal axis per radian and cr degrees of C per radian; hf and cf hold the
    // part of a pulse that Further carries to the next step.
    double hr = 0, cr = 0, hf = 0, cf = 0;

    // --- step ---
    double u = 0, v = 0;
    int w1 = 0, w2 = 0, nh = 0, nc = 0;
    // Periods are in ticks of 50 million to the second, as End's conversion to a rate shows. The
    // 500000 that recurs below is thus one step of 10 ms.
    int p1 = 1000, p2 = 1000, ph = 1000, pc = 1000;
    // i is not reset during the arc, so only its very first step is exempt from the reversal test.
    // stepsDone restarts at each take-back; Hold compares it with the number of segments taken
    // back to tell the arc's own from earlier ones.
    int i = 0, stepsDone = 0;
    int offPath[kCardAxes] = {};  // pulses the last take-back found off the path, signed
    // What the last take-back found the card never ran when it reached past the arc's start:
    // sent again as it was on continuing; 回退 starts short of the arc by it.
    UnsentSegments replay;
    double eff = 0;
    bool brakeSeen = false;
    int entryRunDirection = 1;

    // --- speed ---
    double Xf = 0, F = 0, Z = 1, E = 0;

    // True when the steps run against the travel the arguments describe. A retrace entered with
    // direction -1 and g_continuePrev 1 follows its arguments, so the answer is false; continuing
    // out of it clears g_continuePrev and turns the answer to true.
    bool Backward() const {
        const int rd = g_runDirection.load();
        const int cp = g_continuePrev.load();
        return (rd == 1 && cp == 1) || (rd == -1 && cp == 0);
    }
    // Position relative to the centre. Counterclockwise with R 10 and theta pi/2 it is (0, -10); a
    // step of 0.1 rad lowers theta to 1.471 and gives about (1.0, -9.95), which is to the right
    // along the bottom of the circle.
    void Point(double th, double& x, double& y) const {
        const double a = th + thetaOff;
        if (cw) {
            x = -R * std::cos(a);
            y = R * std::sin(a);
        } else {
            x = R * std::cos(a);
            y = -R * std::sin(a);
        }
    }

    void SetFirst(int d) {
        // A step without movement leaves the direction as it stands, so a pause of one axis near
        // its turning point does not look like a reversal.
        if (d == 0) return;
        if (plane == 2) SetDirY(d, card);
        else SetDirX(d, card);
    }
    void SetSecond(int d) {
        if (d == 0) return;
        if (plane == 0) {
            SetDirY(d, card);
            // With C as the second coordinate its pulses still travel in the Y triple of the
            // segment (ch2), so Y's direction is set along with C's, and bit 0x0200 of
            // g_outputWord2 follows the same sense.
            if (secondC) {
                SetDirC(d, card);
                if (d > 0) g_outputWord2.fetch_or(0x0200);
                else g_outputWord2.fetch_and(~0x0200);
            }
        } else {
            SetDirZ(d, card);
        }
    }
    void SetHelix(int d) {
        if (d == 0) return;
        if (plane == 0) SetDirZ(d, card);
        else if (plane == 1) SetDirY(d, card);
        else SetDirX(d, card);
    }
    // The lead-screw tables are X's and Y's: only the X-Y plane with Y as its second axis uses them.
    bool PitchTracked() const { return plane == 0 && !secondC; }
    int HelixSense() const { return Sign(dH) * (Backward() ? -1 : 1); }
    int CSense() const { return Sign(dC) * (Backward() ? -1 : 1); }

    void StepFirst(int n) {
        if (n == 0) return;
        const int m = std::abs(n);
        if (plane == 2) (n > 0 ? StepYPlus : StepYMinus)(dc, m, type);
        else (n > 0 ? StepXPlus : StepXMinus)(dc, m, type);
    }
    void StepSecond(int n) {
        if (n == 0) return;
        const int m = std::abs(n);
        if (plane == 0) {
            if (secondC) (n > 0 ? StepCPlus : StepCMinus)(dc, m);
            else (n > 0 ? StepYPlus : StepYMinus)(dc, m, type);
        } else {
            (n > 0 ? StepZPlus : StepZMinus)(dc, m);
        }
    }
    // Books the pulses of the normal axis and C. Their counts are magnitudes, unlike those of the
    // plane axes, and the sense comes from HelixSense and CSense, which turn over with Backward.
    void StepFurther(int hn, int cn) {
        if (hn > 0) {
            const int d = HelixSense();
            if (plane == 0) (d > 0 ? StepZPlus : StepZMinus)(dc, hn);
            else if (plane == 1) (d > 0 ? StepYPlus : StepYMinus)(dc, hn, type);
            else (d > 0 ? StepXPlus : StepXMinus)(dc, hn, type);
        }
        if (cn > 0) (CSense() > 0 ? StepCPlus : StepCMinus)(dc, cn);
    }

    // The further axes' pulses of a step of |angle| radians; their periods follow the plane
    // axis that travels farther, so all axes of the segment finish together.
    void Further(double angle, int limit) {
        nh = 0;
        nc = 0;
        const double a = std::fabs(angle);
        if (dH != 0.0) {
            const double x = a * hr * 1000.0 / eqH;
            nh = Trunc(x);
            // The fractions add up until they pass half a pulse, so the error stays within about
            // half a pulse however many steps there are. At 2.3 pulses a step the counts go 2, 3,
            // 2, 2 and the carry 0.3, -0.4, -0.1, 0.2.
            hf += x - nh;
            if (hf > 0.5) {
                ++nh;
                hf -= 1.0;
            }
        }
        if (dC != 0.0) {
            const double x = a * cr / g_mmPerPulseC.load();
            nc = Trunc(x);
            cf += x - nc;
            if (cf > 0.5) {
                ++nc;
                cf -= 1.0;
            }
        }
        // Never more than what is left: a count past the total would run the axis too far.
        H -= nh;
        // A rest of one pulse joins this step and an overshoot is taken out of it. With 5 left and
        // 4 due, H becomes 1 and 5 are sent; with 3 left and 4 due, H becomes -1 and 3 are sent.
        // Once H is 0, later steps get none.
        if (H < 2) {
            nh += H;
            H = 0;
        }
        K -= nc;
        if (K < 4) {
            nc += K;
            K = 0;
        }
        nh = std::max(nh, 0);
        nc = std::max(nc, 0);
        const bool firstLeads = std::abs(w1) >= std::abs(w2);
        const long long pd = firstLeads ? p1 : p2;
        const long long nd = firstLeads ? std::abs(w1) : std::abs(w2);
        // Pulses times period is the duration of an axis. A leading axis with 100 pulses at 5000
        // ticks lasts 500000, so 40 pulses of the normal axis get a period of 12500.
        if (nh >= 1) ph = Period16(pd * nd / nh);
        if (nc >= 1) pc = Period16(static_cast<long long>(static_cast<double>(pd * nd) / nc + 0.5));
        // The cap wins over equal duration: an axis with very few pulses then finishes before the
        // plane axes instead of running at a very long period. A limit of 0 means no cap.
        if (limit > 0) {
            ph = std::min(ph, limit);
            pc = std::min(pc, limit);
        }
    }

    void Send(int c1, int c2, int q1, int q2) {
        // The directions of the further axes are set before MakeIdleSegment is given g_outputWord,
        // which holds the direction bits. In the opposite order the segment would carry the sense
        // of an earlier step.
        if (nh > 0) SetHelix(HelixSense());
        if (nc > 0) SetDirC(CSense(), card);
        CardSegment s = MakeIdleSegment(g_outputWord.load());
        s.axis[ch1] = {Period16(q1), std::abs(c1), 0};
        s.axis[ch2] = {Period16(q2), std::abs(c2), 0};
        s.axis[chH] = {ph, nh, 0};
        s.axis[kAxisC] = {pc, nc, 0};
        s.axis[kAxisA] = {1000, 0, 0};
        s.axis[kAxisB] = {2, 0, 0};
        g_arcAngleStep = g_arcStepAngle;
        SendSegment(s);
    }

    void Trace() { arc::DrawTrace(dc); }

    void BreakPoint() {
        if (g_moveInterruptState.load() <= 0) return;
        // The value is the sweep still ahead in the program's sense, in hundredths of a radian.
        // Going back with 1.0 rad left to the start of a 3.0 rad arc, 2.0 rad lie ahead and 200 is
        // stored.
        const double part = g_continuePrev.load() == 1 ? W - g_arcSweepLeft : g_arcSweepLeft;
        g_breakPointB = Trunc(part * 100.0) & 0xFFFF;
    }

    int Run();
    int Polls();
    int StepOnce();
    int SpeedUpdate();
    int End();
    int Hold();
    int Back();
    int Continue();
    int Resume(bool linkLossSeen, bool back);  // continue or back after the hold
    void ToStartUnrun();  // the card ran none of the arc: it stands at its start, none of it sent
    void SkipRetraceShortfall();  // a retrace reaching it starts where the head stands on it
    void CommonResume();
    int StopRamp();
    void RampAlongPath();
    int SingleBlock();
};

int Helix::Run() {
    // Entry bookkeeping.
    g_manualOpsAllowed = 0;
    g_moveFinished = 0;
    entryRunDirection = g_runDirection.load();
    g_moveEntryDirection = (entryRunDirection == -1 || g_moveInterruptState.load() == 7 || g_continuePrev.load() == 1) ? -1 : 1;
    g_m08LeadDistance = g_laserOffLeadMs.load() * 0.02;
    g_m92LeadDistance = g_shutterCloseDelayAbs.load() * 0.01;
    g_moveFlags[5] = 0;
    g_markerSkip = 0;
    const int row = g_currentLine.load();
    if (g_moveInterruptState.load() > 0) g_breakPointA = row;
    if (g_moveFlags[0].load() == 0) {
        // After a laser-on row with a delay, or after M91, the arc begins at the start rate
        // instead of the rate the move before ended with. A P or F word on that row switches the
        // first rule off.
        if (RowHolds(row - 1, "M07") && g_delayM07.load() > 1 && !RowHolds(row - 1, "P") && !RowHolds(row - 1, "F"))
            g_currentSpeed = g_startRateXY[0];
        if (RowHolds(row - 1, "M91")) g_currentSpeed = g_startRateXY[0];
    }
    for (auto* c : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount,
                    &g_limitZPlusCount, &g_limitZMinusCount})
        *c = 0;
    g_arcPulsesSentX = 0;
    g_arcPulsesSentY = 0;
    g_primitiveDone = 1;

    // Plane and totals.
    plane = std::clamp(g_stepTrackState.load(), 0, 2);
    secondC = plane == 0 && g_arcSecondAxisC.load() == 1;
    const double mmX = g_mmPerPulseX.load(), mmY = g_mmPerPulseY.load(), mmZ = g_mmPerPulseZ.load();
    if (plane == 0) {
        mm1 = mmX;
        mm2 = secondC ? g_mmPerPulseC.load() : mmY;
        eqH = g_stepEqZ.load();
        ch1 = kAxisX, ch2 = kAxisY, chH = kAxisZ;
        totX = MoveTotal(dA, mm1, g_residueX, true);
        totY = MoveTotal(dB, mm2, secondC ? g_residueC : g_residueY, true);
    } else if (plane == 1) {
        mm1 = mmX;
        mm2 = mmZ;
        eqH = g_stepEqY.load();
        ch1 = kAxisX, ch2 = kAxisZ, chH = kAxisY;
        // In the planes with Z the residue handed over is a local zero, so no rounding rest passes
        // between these arcs and their neighbours, unlike in the X-Y plane.
        double none = 0;
        totX = MoveTotal(dA, mm1, none, false);
        totY = MoveTotal(dB, mm2, none, false);
    } else {
        mm1 = mmY;
        mm2 = mmZ;
        eqH = g_stepEqX.load();
        ch1 = kAxisY, ch2 = kAxisZ, chH = kAxisX;
        double none = 0;
        totX = MoveTotal(dA, mm1, none, false);
        totY = MoveTotal(dB, mm2, none, false);
    }
    if (!(eqH > 0)) eqH = 1;
    g_moveTotalPulsesX = totX;
    g_moveTotalPulsesY = totY;
    U = totX;
    S = totY;

    // Geometry.
    const double ex = dA + sA, ey = dB + sB;
    R = std::sqrt(sA * sA + sB * sB);
    const double Re = std::sqrt(ex * ex + ey * ey);
    // Without a radius there is neither angle nor rate to compute, as both divide by R. The arc
    // counts as done and no segment is sent.
    if (R <= 0.0001) return 0;
    if (R <= g_smallCircleRadius.load() && g_smallCircleSpeedLimit.load() < feed) feed = g_smallCircleSpeedLimit.load();
    // The angle covered in 10 ms at the full feed, at most 0.1 rad. A feed of 1200 at R 10 gives
    // 12000 / 600000 = 0.02 rad, which is 0.2 mm of path.
    g_arcStepAngle = static_cast<float>(std::min(feed * 10.0 / (R * 60000.0), 0.1));
    const double rr = Re > 1e-12 ? R * Re : 1.0;
    // Sine of the angle from start to end, taken in the sense of travel. The asin alone covers
    // only a half turn, so the sign of the cosine picks the branch. Counterclockwise from (10, 0)
    // to (0, 10) gives pi/2; to (0, -10) the sine is -1 and the sweep becomes 2 pi - pi/2 = 4.712.
    double s = cw ? (ex * sB - ey * sA) / rr : (ey * sA - ex * sB) / rr;
    s = std::clamp(s, -1.0, 1.0);
    const double c = (ex * sA + ey * sB) / rr;
    const double a = std::asin(s);
    W = c < 0 ? kPi - a : (a <= 0 ? a + kTwoPi : a);
    // When start and end coincide, rounding can leave a tiny positive angle. Together with a chord
    // below 0.001 in both coordinates this means a full circle, not an arc of no length.
    if (W <= 0.01 && std::fabs(dA) < 0.001 && std::fabs(dB) < 0.001) W = kTwoPi;
    g_arcSweepLeft = static_cast<float>(W);
    Ww = cw ? std::max(W, 0.0001) : W;
    // The rates of the further axes divide by this sweep, so it must stay above zero.
    if (Ww <= 0) Ww = 0.0001;

    // Further axes.
    if (dH > 0) SetHelix(1);
    else if (dH < 0) SetHelix(-1);
    if (dC > 0) SetDirC(1, card);
    else if (dC < 0) SetDirC(-1, card);
    Htot = Trunc(std::fabs(dH) * 1000.0 / eqH + 0.5);
    Ktot = g_mmPerPulseC.load() > 0 ? Trunc(std::fabs(dC) / g_mmPerPulseC.load() + 0.5) : 0;
    H = Htot;
    K = Ktot;
    // The slight excess lets the further axes reach their totals just before the sweep ends
    // instead of just after. Further cuts off whatever would go past the total.
    hr = std::fabs(dH) * 1.00002 / Ww;
    cr = std::fabs(dC) * 1.00002 / Ww;
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    g_prevDirZ = g_lastDirZ.load();

    // Speed plan.
    const double eq = std::max(g_stepEqX.load(), g_stepEqY.load());
    g_moveStepEq = static_cast<float>(eq);
    g_arcPulseAngle = eq * 0.001 / R;
    g_arcPulseAngle10 = 10.0 * g_arcPulseAngle;
    Xf = RateOf(feed, eq);
    const double ov = g_feedOverride.load();
    // An override outside 0 to 2.1 is ignored here. The override enters only the ramp estimate
    // below; the steps themselves apply it anew through eff in Polls.
    double Xo = (ov > 0 && ov < 2.1) ? Xf * ov : Xf;
    Xo = std::max(Xo, 20.0);
    const double start = g_startRateXY[0];
    F = std::min(start, Xo);
    if (g_accelStepX.load() == 0) g_accelStepX = 1;
    Z = g_accelStepX.load();
    int nr = Trunc((Xo - F) / Z);
    g_stepRate = F;
    if (Xf <= start) g_stepRate = Xf;
    if (g_lastMoveSeverity <= 0.3 && g_currentSpeed > g_stepRate) g_stepRate = g_currentSpeed;
    if (R <= g_smallCircleRadius.load() && feed >= g_smallCircleSpeedLimit.load() - 1) {
        feed = g_smallCircleSpeedLimit.load();
        F = 0.3 * Xf;
        if (Z < 1) Z = 1;
        nr = Trunc((Xf - F) / Z);
    }
    if (nr < 1) nr = 0;
    // Angle covered while speeding up, from the mean rate over nr steps of 10 ms. From 1000 to
    // 6000 pulses per second in steps of 100, nr is 50 and the mean 3500, which makes 1750 pulses;
    // at 1 um each and R 10 that is 0.175 rad.
    const double A = nr * (nr * Z + 2 * F) * eq * 10.0 / (R * 2000000.0);
    // Full-speed steps left between speeding up and braking. An arc of 0.3 rad that needs 0.175
    // rad for each ramp has none, and N 0 marks it as too short to reach its feed.
    const int N = (Ww - 2 * A > 0 && g_arcStepAngle > 0) ? Trunc((Ww - 2 * A) / g_arcStepAngle) : 0;
    g_currentSpeed = std::max(g_currentSpeed, g_stepRate);
    const bool continuous = g_pathControl == 64 || g_pathControl == 60 || g_moveFlags[0].load() == 1;
    if (continuous) g_stepRate = g_currentSpeed;
    g_arcStartStepAngle = std::min(start * eq * 10.0 / (R * 1000000.0), 0.02);

    // Start angle.
    double th0;
    // Solves Point(theta) = (sA, sB) for theta. The asin of sA / R gives two candidates, and the
    // sign of sB chooses between them; with sB near 0 the start lies on the first axis and theta
    // is 0 or pi.
    if (!cw) {
        if (std::fabs(sB) < 0.001) th0 = sA < 0 ? 3.1415927f : 0.0;
        else if (sB > 0) th0 = std::asin(std::clamp(sA / R, -1.0, 1.0)) + kThreeHalfPi;
        else th0 = kHalfPi - std::asin(std::clamp(sA / R, -1.0, 1.0));
    } else {
        if (std::fabs(sB) < 0.001) th0 = sA > 0 ? 3.1415927f : 0.0;
        else if (sB > 0) th0 = std::asin(std::clamp(sA / R, -1.0, 1.0)) + kHalfPi;
        else th0 = kThreeHalfPi - std::asin(std::clamp(sA / R, -1.0, 1.0));
    }
    // Both changes cancel inside Point, so the start position is unchanged; only the stored angle
    // is shifted on a retrace.
    if (g_runDirection.load() == -1) {
        th0 -= kPi;
        thetaOff = kPi;
    }
    // A whole turn changes no position. It is taken off or added so that theta stays near the
    // angle the previous segment ended with, instead of jumping by almost 2 pi.
    if (th0 - g_segAngle > 6.2) th0 -= kTwoPi;
    if (th0 - g_segAngle < -6.2) th0 += kTwoPi;
    theta = th0;
    g_arcAngle = static_cast<float>(th0);
    g_prevSegAngle = th0;
    if (cw && th0 + W > 6.283) g_prevSegAngle -= kTwoPi;
    Point(theta, Px, Py);
    if (g_runDirection.load() == -1) SkipRetraceShortfall();
    Trace();

    // Path control and end rate.
    if (!continuous) {
        F = std::min(start, g_stepRate);
    } else {
        g_currentSpeed = std::min(g_currentSpeed, Xf);
        g_stepRate = g_currentSpeed;
        // Severity 1 with factor 0 stands for a full stop at the arc's end. A short arc leading
        // into one begins 1.5 acceleration steps slower, but not below one step above the start
        // rate, so that it has less to brake.
        bool shortRule = g_cornerSeverity == 1.0 && g_cornerSpeedFactor == 0.0;
        if (g_machineType.load() > 0 && RowHolds(row + 1, "M08")) {
            g_cornerSeverity = 1.0;
            g_cornerSpeedFactor = 0.0;
            g_pathControl = 0;
            shortRule = true;
        }
        if (shortRule && N == 0 && W < 0.4) g_stepRate = std::max(g_stepRate - 1.5 * Z, start + Z);
    }
    if (g_pathControl == 60 && g_moveFlags[0].load() == 0) g_pathControl = 0;
    // E is the rate to arrive with at the end and F the floor of every ramp. At severities above
    // 0.7 both become the same, taken from the configured corner speed where that is lower than F
    // and above its minimum.
    E = std::max(g_cornerSpeedFactor * Xf, F);
    if (g_cornerSeverity > 0.7) {
        const double cs = g_cornerSpeed.load();
        const double floor = g_speedUnitMmPerSec.load() == 1 ? 0.1 : 10.0;
        if (cs < F && cs > floor) F = RateOf(cs, g_stepEqX.load());
        E = F;
    }
    if (g_seamFineTuneOn.load() == 1 && R > g_smallCircleRadius.load()) Z += 1;

    eff = g_stepRate;
    // Polls comes before every step, so a stop or pause acts before another segment goes out.
    // While the override holds the arc, idle segments are sent and no angle is used up.
    for (;;) {
        const int r = Polls();
        if (r != kNoResult) return r;
        if (arc::OverrideHolds()) {
            SendIdle();
            continue;
        }
        const int s2 = StepOnce();
        if (s2 != kNoResult) return s2;
    }
}

int Helix::Polls() {
    const int n = g_stepCounter.load() + 1;
    g_stepCounter = n;
    arc::WatchPlasmaArc();
    if (EscPressed()) {
        StopOnEsc();
        SwitchOffProcessOutputs();
        g_runAbortLatch = 1;
        g_moveFinished = 1;
        return 1;
    }
    const double ov = g_feedOverride.load();
    if (ov > 0 && ov < 2.1) eff = ov * g_stepRate;
    if (CheckAxisLimits(dc, u, v, 0, 0, 0, 0) == 1) return 1;
    if (cw && g_machineType.load() > 0 && g_limitZPlusCount.load() > 4) {
        StopCard();
        SwitchOffProcessOutputs();
        return 1;
    }
    arc::OverrideRequests();
    if (n % 4 == 0 && g_emergencyCount.load() > 1) {
        EmergencyStop();
        return 1;
    }
    // A pause by input only has to be raised here; the event test further down in this same pass
    // picks it up once it is set.
    PauseOnInput(kConsumed, false);
    // Every step: a segment sent after the stop would cut.
    if (g_stopEvent.Wait(0)) return StopRamp();
    // The pause key every step: a step sent after it runs lit when the card's queue is shallow.
    {
        if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
        if (g_pauseEvent.Wait(0)) {
            const int h = Hold();
            if (h != kNoResult) return h;
        }
    }
    if (arc::RestartAfterHold(Z)) eff = g_stepRate;
    return kNoResult;
}

// Advances the arc by one 10 ms step. The angle fixes the ideal point, StepPulses turns the
// distance to it into whole pulses with a carried residue, and near the end the counts U and S
// take over so that the totals come out exactly.
int Helix::StepOnce() {
    const double eq = g_moveStepEq.load();
    double d = std::min(eq * eff * 0.01 / (R * 1000.0), 0.1);
    float left = g_arcSweepLeft - static_cast<float>(d);
    // A rest below 0.005 mm of path joins this step instead of making one of its own. If the step
    // was longer than the rest, left is negative and d shrinks to just what remained.
    if (R * left < 0.005) {
        d += left;
        left = 0;
    }
    g_arcSweepLeft = left;
    // Only the angle step changes sign when going back. g_arcSweepLeft falls in either sense, as
    // it measures the way to wherever the travel is heading.
    if (Backward()) d = -d;
    g_arcStepAngle = static_cast<float>(d);
    theta += cw ? d : -d;
    g_arcAngle = static_cast<float>(theta);
    double qx, qy;
    Point(theta, qx, qy);
    u = (qx - Px) / mm1;
    v = (qy - Py) / mm2;
    g_savedOutputWord = g_outputWord.load();
    SetFirst(Sign(u));
    SetSecond(Sign(v));
    // Copying the present directions over the previous ones keeps this one step from being taken
    // for a reversal.
    if (g_moveOneShot.load() == 1) {
        g_moveOneShot = 0;
        g_prevDirX = g_lastDirX.load();
        g_prevDirY = g_lastDirY.load();
    }
    const bool reversal = i > 0 && (g_lastDirX.load() * g_prevDirX.load() < 0 || g_lastDirY.load() * g_prevDirY.load() < 0);
    g_moveStartReversal = reversal ? 1 : 0;
    // The ideal point is kept, not the one rounded to pulses. The rounding rest lives in the step
    // residues, and keeping it here too would count it twice.
    Px = qx;
    Py = qy;
    if (PitchTracked()) arc::PitchCorrectStep(u, v, mm1, mm2);
    w1 = StepPulses(u, g_stepResidueX, 0.51, reversal ? 0 : 2);
    w2 = StepPulses(v, g_stepResidueY, 0.51, reversal ? 0 : 2);
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    g_prevDirZ = g_lastDirZ.load();

    const float sl = g_arcSweepLeft;
    // An axis that has already sent its total gets no more pulses close to the end, where rounding
    // could push it past. The limits on the angle matter because a count of 0 also occurs far from
    // the end. Below R 1 a step spans a larger angle, so the limit is wider.
    if (U == 0 && sl < 0.1f && R * sl < 1) w1 = 0;
    if (S == 0 && sl < 0.1f && R * sl < 1) w2 = 0;
    if (R < 1) {
        if (U == 0 && sl <= 0.17f) w1 = 0;
        if (S == 0 && sl <= 0.17f) w2 = 0;
    }
    // Half a radian is a wide margin for rounding, yet keeps a full circle, whose counts begin at
    // 0, from ending at its first step.
    if (U == 0 && S == 0 && sl < 0.5f) return End();

    if (PitchTracked()) arc::PitchTrackStep(w1, w2, mm1, mm2);
    U -= w1;
    S -= w2;
    // On the last stretch the counts rule over the geometry: a rest of one pulse joins this step,
    // and within the angle of one pulse all of it does.
    if (R * sl < 1.2 && sl < 0.08f) {
        if (std::abs(U) < 2) w1 += U, U = 0;
        if (std::abs(S) < 2) w2 += S, S = 0;
        if (sl < g_arcPulseAngle) {
            w1 += U, U = 0;
            w2 += S, S = 0;
        }
        // Opposite signs mean the step went too far. With 2 pulses left and 3 taken, U is -1, so
        // w1 goes back to 2 and U to 0.
        if (Sign(w1) * Sign(U) < 0) w1 += U, U = 0;
        if (Sign(w2) * Sign(S) < 0) w2 += S, S = 0;
    }
    g_stepPulsesFirst = static_cast<uint16_t>(std::abs(w1));
    g_stepPulsesSecond = static_cast<uint16_t>(std::abs(w2));
    g_arcPulsesSentX += w1;
    g_arcPulsesSentY += w2;
    // Set again from the whole pulses, since pitch correction and the folding above can give them
    // another sign than the exact movement had.
    SetFirst(Sign(w1));
    SetSecond(Sign(w2));
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    g_prevDirZ = g_lastDirZ.load();

    // A step with a change of direction goes out with the periods of the step before and skips
    // SpeedUpdate, so the rate stands still for it.
    if (reversal) {
        Further(d, cw ? 0 : 20000);
        if (cw) {
            StepFirst(w1);
            StepSecond(w2);
            Send(w1, w2, p1, p2);
            StepFurther(nh, nc);
        } else {
            Send(w1, w2, p1, p2);
            StepFirst(w1);
            StepSecond(w2);
            StepFurther(nh, nc);
        }
        Trace();
        ++i;
        ++stepsDone;
        if (U == 0 && S == 0 && g_arcSweepLeft < 0.01f) return End();
        return kNoResult;
    }

    if (U != 0 || S != 0) {
        // Spreads the pulses over 10 ms. The axis with fewer pulses then takes its period from the
        // other one, so that both last equally long: for 300 and 200 pulses the periods are 1666
        // and 2499, each making 499800 ticks.
        p1 = w1 == 0 ? 65000 : 500000 / std::abs(w1);
        p2 = w2 == 0 ? 65000 : 500000 / std::abs(w2);
        if (p1 > 11) g_lastStepPeriods[1] = static_cast<uint16_t>(std::min(p1, 65535));
        if (p2 > 11) g_lastStepPeriods[0] = static_cast<uint16_t>(std::min(p2, 65535));
        if (std::abs(w1) >= std::abs(w2)) {
            if (w2 != 0) p2 = static_cast<int>(static_cast<long long>(p1) * std::abs(w1) / std::abs(w2));
        } else if (w1 != 0) {
            p1 = static_cast<int>(static_cast<long long>(p2) * std::abs(w2) / std::abs(w1));
        }
        p1 = Period16(p1);
        p2 = Period16(p2);
    }
    // A step without plane pulses sends nothing, and the further axes wait for the next one.
    if (w1 != 0 || w2 != 0) {
        StepFirst(w1);
        StepSecond(w2);
        Further(d, cw ? 0 : 30000);
        Send(w1, w2, p1, p2);
        StepFurther(nh, nc);
        ++stepsDone;
    }
    BreakPoint();
    if (g_stepCounter.load() % 6 == 0) {
        arc::FeedAndMarker(dc, eff, true, false);
    }
    Trace();
    ++i;
    return SpeedUpdate();
}

// Chooses the rate for the next step by comparing the angle needed to brake down to E with the
// sweep that is left.
int Helix::SpeedUpdate() {
    if (U == 0 && S == 0 && g_arcSweepLeft < 0.01f) return End();
    g_stepRateLimit = Xf;
    const double eq = g_moveStepEq.load();
    const int nd = std::max(Trunc((g_stepRate - E) / Z), 2);
    // Braking angle from the mean rate over nd steps of 10 ms. From 6000 down to 1000 in steps of
    // 100, with pulses of 1 um and R 10, it is 0.175 rad. With less than that left, the branch
    // below starts to slow down.
    const double B = (E + g_stepRate) / 2.0 * nd * eq * 0.00001 / R;
    // A fast, tight and short arc with a gentle corner after it has no room for a normal ramp. Its
    // rate sinks slightly at first and rises again near the end.
    const bool SF = feed > 1100 && R < 6.5 && W < 1.58 && g_cornerSeverity < 0.25;
    const int mt = g_machineType.load();
    if (B < g_arcSweepLeft) {
        // On plasma, output bit 0x0040 is set only close to full rate and cleared when braking
        // begins.
        if (mt == kMachinePlasma && g_laserOn.load() == 1 && g_stepRate > 0.95 * Xf) g_outputWord.fetch_or(0x0040);
        if (SF) {
            g_stepRate -= (feed > 3000 ? 0.5 : 0.2) * Z;
            g_stepRate = std::max({g_stepRate, F, E});
            if (g_stepRate < 100) g_stepRate = 100;
        } else if (g_stepRate + Z >= Xf) {
            g_stepRate = Xf;
        } else {
            g_stepRate += (mt == kMachineJet ? 0.8 : 1.0) * Z;
        }
        return kNoResult;
    }
    if (!brakeSeen) {
        brakeSeen = true;
        if (mt == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
    }
    const int next = g_currentLine.load() + 1;
    if (mt == kMachineLaser && g_laserOn.load() == 1) {
        if ((RowHolds(next, "M08") || RowHolds(next, "M8")) && g_m08LeadDistance > 0.01 && g_arcSweepLeft <= g_m08LeadAngle)
            M08LaserOff();
        if (RowHolds(next, "M92") && g_m92LeadDistance > 0.01 && g_arcSweepLeft <= g_m92LeadAngle) {
            if (g_shutterInitClosed.load() == 1) g_outputWord.fetch_and(~0x0040);
            else g_outputWord.fetch_or(0x0040);
        }
    }
    if (U == 0 && S == 0 && g_arcSweepLeft < 0.5f) return End();
    const double sev = g_cornerSeverity;
    if (SF) {
        g_stepRate += 0.4 * Z;
    } else if (g_pathControl != 64 && g_moveFlags[0].load() == 0) {
        if (sev > 0.2) g_stepRate -= (mt == kMachineJet ? 1.25 : 1.0) * Z;
        else if (sev > 0.1) g_stepRate -= 0.5 * Z;
        else g_stepRate -= sev * Z;
    } else {
        if (mt == kMachineJet && sev > 0.4) g_stepRate -= Z;
        // Up to severity 0.3 the subtraction is reduced by 0.15, so a very gentle corner raises
        // the rate. With Z 100, severity 0.1 adds 5 and severity 0.4 takes off 40. The next line
        // pushes the rate up again when it falls below the corner's own speed.
        g_stepRate -= (sev > 0.3 ? sev : sev - 0.15) * Z;
        if (g_cornerSpeedFactor * Xf > g_stepRate) g_stepRate += 1.2 * sev * Z;
    }
    // The upper bound is at least F because std::clamp needs ordered limits, and F can exceed Xf
    // when the feed is lower than the start rate.
    g_stepRate = std::clamp(g_stepRate, F, std::max(F, Xf));
    return kNoResult;
}

int Helix::End() {
    // The plane can finish a hair before the sweep's fraction that the normal axis and C still
    // hold (after a take-back or on a retrace): they get it now, so every axis ends on its total.
    if (H > 0 || K > 0) {
        nh = H;
        nc = K;
        H = 0;
        K = 0;
        const int cap = cw ? 65535 : 30000;
        // No plane axis leads this segment, so the rest is spread over 10 ms of its own.
        if (nh > 0) ph = std::min(Period16(500000 / nh), cap);
        if (nc > 0) pc = std::min(Period16(500000 / nc), cap);
        Send(0, 0, p1, p2);
        StepFurther(nh, nc);
    }
    const int mt = g_machineType.load();
    if (mt == kMachineJet && g_cornerSeverity > 0.33) SendStill(100);
    g_lastMoveSeverity = g_cornerSeverity;
    if (mt == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
    // Passes the rate of the busier axis on to the next move: a period of 2500 ticks is 20000
    // pulses per second. It is lowered by a tenth when it lies above the planned rate.
    if (std::abs(w1) < std::abs(w2) && p2 > 20) g_currentSpeed = 50000000.0 / p2;
    else if (std::abs(w1) >= std::abs(w2) && p1 > 20) g_currentSpeed = 50000000.0 / p1;
    if (g_currentSpeed > g_stepRate) g_currentSpeed *= 0.9;
    if (RowHolds(g_currentLine.load() + 1, "I")) g_currentSpeed = g_stepRate;
    ShowAllCoordinates();
    double seg = theta;
    if (seg > (cw ? 6.283 : kTwoPi)) seg -= kTwoPi;
    // State 7 comes from Back: the start of the arc has been reached backward. The run is handed
    // to the row before with direction -1, and neither the single-block correction nor the forward
    // bookkeeping below applies.
    if (g_moveInterruptState.load() == 7) {
        g_laserOn = 0;
        g_runStartLine = g_currentLine.load() - 1;
        g_markerSkip = 1;
        g_primitiveDone = entryRunDirection == -1 ? 1 : 0;
        g_segAngle = seg;
        g_runDirection = -1;
        g_continuePrev = 1;
        g_moveEndDirection = -1;
        UpdateTangentialAngle();
        return 0;
    }
    if (type == kRunSingleBlockCorrect) {
        const int r = SingleBlock();
        if (r != kNoResult) return r;
    }
    g_segAngle = seg;
    if (std::fabs(g_bevelConeAngle) < 0.0009) g_segAngle = 0;
    g_continuePrev = 0;
    g_runDirection = 1;
    g_moveEndDirection = 1;
    if (g_pathControl == 0) g_moveFlags[0] = 0;
    arc::FeedAndMarker(dc, 0, false, true);
    return 0;
}

// Stops the arc, takes back the steps the card has not run and waits. It returns 1 to abort, or
// the result of Resume, after which Run's loop goes on from the corrected angle and counts.
int Helix::Hold() {
    const int mt = g_machineType.load();
    g_manualOpsAllowed = 1;
    if (mt == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
    // Saved before the take-back, whose ramp switches the laser off.
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) {
        g_savedOutputWord = OutputWordAtPause();
        g_pausedOutputWord = OutputWordAtPause();  // a retrace's continue relights from it
    }
    // The arc takes back its angle with its own steps, every channel's to the axis it carries;
    // the steps the blending had moved across go straight first on resuming. Going forward the
    // queue can reach back past the arc's start: then every segment the card never ran goes
    // again as it was, ahead of the rest of the arc.
    const bool forward = g_continuePrev.load() != 1 && g_runDirection.load() != -1;
    PathTakeBack back = TakeBackPath(forward ? kHistoryNewest : stepsDone);
    replay.n = 0;
    // More segments than this arc has sent means the queue reached into the move before. The arc's
    // own counts then stay as they are, as all those segments are kept in replay to be sent again.
    if (back.segments > stepsDone) {
        replay = g_unsentSegments;
        back = PathTakeBack{};
        MoveHeadMarkerToCounters(dc);
    }
    std::copy(std::begin(back.offPath), std::end(back.offPath), std::begin(offPath));
    if (back.segments > 0) {
        MoveHeadMarkerToCounters(dc);  // the marker stands where the head stopped
        // Gives the pulses back to the counts. U and S are signed like the steps, while H and K
        // are magnitudes in the present sense and can only grow here.
        U += back.own[ch1];
        S += back.own[ch2];
        H += std::abs(back.own[chH]);
        K += std::abs(back.own[kAxisC]);
        const float taken = back.angle;
        // The angle taken back carries the sign of the steps, so subtracting it the way StepOnce
        // added it works in both senses. The sweep left grows by its size in either case, and Px,
        // Py must follow theta or the next step would jump.
        theta += cw ? -taken : taken;
        g_arcAngle = static_cast<float>(theta);
        g_arcSweepLeft += std::fabs(taken);
        Point(theta, Px, Py);
        stepsDone = 0;
    }
    // The arc has come to rest, so it starts again from the floor rate.
    g_stepRate = F;
    M08LaserOff();
    if (mt != kMachineOxy) M10GasOff();
    NoOpOutputOn();
    if (mt == kMachinePlasma) {
        NoOpPlasmaStop();
        g_outputWord.fetch_and(~0x0040);
    }
    if (mt == kMachineJet) g_outputWord.fetch_and(~0x2000);
    for (int k = 0; k < 66; ++k) SendStill(100);
    ShowAllCoordinates();
    g_limitZMinusCount = 0;
    for (auto& c : g_stepCount) c = 0;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    g_moveFinished = 1;  // the head stands: the panel's jogs may move it

    int pass = 0;
    bool linkLossSeen = false;
    for (;;) {
        PacePausedPass();
        ++pass;
        // A lost card holds the arc here until it answers: nothing may move before.
        const bool cardLost = LinkLostHoldsPause(linkLossSeen);
        if (SafetyEndsPause(dc, 0, 0, 0, 0)) {
            g_runAbortLatch = 1;
            return 1;
        }
        if (mt != kMachineJet && !cardLost) {
            const int r = PollRunInputs(dc, dA, dB, 0, 0, card);
            if (r == 2) return Resume(linkLossSeen, true);
            if (r == 3) return Resume(linkLossSeen, false);
        }
        const int key = PollJogKeys(dc);
        if (key == 10) g_operatePanel.OnBefore();
        if (key == 11) g_operatePanel.OnContinue();
        // The stop is looked at in every pass and also with the card lost, whereas continue and
        // back have to wait for it.
        if (g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_stopEvent.Reset();
            g_runAbortLatch = 1;
            return 1;
        }
        // The panel's events are read, and an idle segment sent, only once in about 20 passes. The
        // order of the two waits matters only when both are set: clockwise then goes back,
        // counterclockwise continues.
        if (pass >= 20) {
            pass = 1;
            if (cardLost) {
                // continue and back wait for the card
            } else if (cw) {
                if (g_backEvent.Wait(0)) return Resume(linkLossSeen, true);
                if (g_continueEvent.Wait(0)) return Resume(linkLossSeen, false);
            } else {
                if (g_continueEvent.Wait(0)) return Resume(linkLossSeen, false);
                if (g_backEvent.Wait(0)) return Resume(linkLossSeen, true);
            }
            SendIdle();
        }
        if (g_waitAbortRequest.load() == 1) {
            g_waitAbortRequest = 0;
            return 1;
        }
    }
}

// Leaves the hold in a fixed order: fetch the steps still owed, let Back or Continue return the
// head and turn the counts, send the replayed segments when going forward, and only then send the
// owed steps straight.
int Helix::Resume(bool linkLossSeen, bool back) {
    g_moveFinished = 0;
    int unsent[kCardAxes];
    TakeResumeSteps(linkLossSeen, offPath, unsent);
    if (back && g_continuePrev.load() != 1) KeepPauseRampBehindRetrace();
    if (back && replay.n > 0) {
        // Nothing the card never ran goes forward: the way back starts where its head stands.
        SetRetraceShortfall(replay);
        replay.n = 0;
        ToStartUnrun();
    }
    const int r = back ? Back() : Continue();
    if (!back) {
        RecutPauseRamp(dc);
        ResendUnsent(replay, dc);
    }
    arc::NoReversalAfterHold();
    // The arc goes on by angle from where its steps were counted; the steps the card never
    // ran after a loss, and those the blending had moved across, go first, straight, so the
    // card gets there too.
    SendStepsStraight(unsent);
    return r;
}

// Sets the state to that of an arc not yet begun, after handing the pulses counted so far to
// SpendRetraceShortfall. When Back then takes the difference to the totals, sweep and pulses all
// come out as 0, so the next step ends the arc at once.
void Helix::ToStartUnrun() {
    int sent[kCardAxes] = {};
    sent[ch1] += totX - U;
    sent[ch2] += totY - S;
    sent[chH] += Sign(dH) * (Htot - H);
    sent[kAxisC] += Sign(dC) * (Ktot - K);
    SpendRetraceShortfall(sent);
    U = totX;
    S = totY;
    H = Htot;
    K = Ktot;
    const double swept = W - g_arcSweepLeft;
    theta += cw ? -swept : swept;
    g_arcAngle = static_cast<float>(theta);
    g_arcSweepLeft = static_cast<float>(W);
    Point(theta, Px, Py);
    stepsDone = 0;
}

void Helix::SkipRetraceShortfall() {
    int sf[kCardAxes];
    RetraceShortfall(sf);
    if (std::all_of(std::begin(sf), std::end(sf), [](int v) { return v == 0; })) return;
    // The head stands short of the sender's point by the shortfall; the plane finds the angle.
    const double head[3] = {Px - sf[ch1] * mm1, Py - sf[ch2] * mm2, 0};
    // Sign by which theta changes for travel in the present sense, so that phi counts upward from
    // 0 whichever way the arc turns.
    const double way = (cw ? 1.0 : -1.0) * (Backward() ? -1.0 : 1.0);
    auto at = [this, way](double phi, double p[3]) {
        Point(theta + way * phi, p[0], p[1]);
        p[2] = 0;
    };
    bool axes[kCardAxes] = {};
    axes[ch1] = axes[ch2] = axes[chH] = true;
    // When C is the second coordinate its pulses are already counted in ch2; including kAxisC as
    // well would count them twice.
    if (!secondC) axes[kAxisC] = true;
    int whole[kCardAxes] = {};
    whole[ch1] = -U;
    whole[ch2] = -S;
    whole[chH] = -Sign(dH) * H;
    if (!secondC) whole[kAxisC] = -Sign(dC) * K;
    int ran[kCardAxes];
    // The search step of 0.05 / R is 0.05 mm of path expressed as an angle, for example 0.005 rad
    // at R 10.
    const double phi = SkipAlongArc(at, g_arcSweepLeft, 0.05 / R, head, std::max(0.2, 0.02 * R), axes, whole, ran);
    // The retrace runs back what is left. The totals and the sweep stay the whole arc's: the
    // stretch the head never ran counts as run, so a continue from a pause in the retrace runs
    // on to the arc's end. What the chord and the shortfall differ by folds into the last steps.
    U += ran[ch1];
    S += ran[ch2];
    H -= std::min(std::abs(ran[chH]), H);
    if (!secondC) K -= std::min(std::abs(ran[kAxisC]), K);
    g_arcSweepLeft = std::max(static_cast<float>(g_arcSweepLeft - phi), 0.0f);
    theta += way * phi;
    g_arcAngle = static_cast<float>(theta);
    Point(theta, Px, Py);
}

// A set bit means the positive sense, so each axis gets the opposite of its bit. The word is read
// once beforehand, because the calls below change it.
void ReverseDirectionBits(int card) {
    const int w = g_outputWord.load();
    SetDirX((w & 0x0100) ? -1 : 1, card);
    SetDirY((w & 0x0200) ? -1 : 1, card);
    SetDirZ((w & 0x0400) ? -1 : 1, card);
    SetDirC((w & 0x0800) ? -1 : 1, card);
}

// Turns the paused arc toward its start with the laser off. State 7 makes End hand over to the row
// before, and g_markerSkip keeps a later pause on the way from overwriting the saved outputs of
// the cut.
int Helix::Back() {
    const int mt = g_machineType.load();
    if (mt == kMachinePlasma || mt == kMachineOxy) HoldCard();
    ReturnFromPauseJogs(dc, card);
    g_laserOn = 0;
    g_moveFlags[5] = 1;
    g_markerSkip = 1;
    // Only a change of sense swaps done for left; a second Back on the way back keeps the counts.
    // With 400 of 1000 pulses left, U becomes -600, the 600 already run and now to be undone. On a
    // retraced row the totals point the other way, hence the opposite sign.
    if (g_continuePrev.load() == 0) {
        g_arcSweepLeft = static_cast<float>(W - g_arcSweepLeft);
        if (g_runDirection.load() == 1) {
            U -= totX;
            S -= totY;
        } else {
            U += totX;
            S += totY;
        }
        // The further axes retrace what they ran: count the swept part back.
        H = Htot - H;
        K = Ktot - K;
    }
    if (g_runDirection.load() == 1) ReverseDirectionBits(card);
    g_moveInterruptState = 7;
    g_continuePrev = 1;
    g_plotColor = kPenGreen;
    SendIdle();
    CommonResume();
    return kNoResult;
}

// Sends the arc forward again from a pause, also from one on the way back. The head first returns
// to the pause point, and only afterwards are the saved outputs put back.
int Helix::Continue() {
    const int mt = g_machineType.load();
    const int row = g_currentLine.load();
    // Each step keeps the outputs of now: after a retrace they are the row's own.
    if (g_continuePrev.load() == 1) linear::OutputsOfRowAfterRetrace(g_savedOutputWord, false);
    g_runStartLine = row;
    g_manualOpsAllowed = 0;
    // The corner at the end is worked out again for this row, with 3 for a G03 row and 2
    // otherwise.
    LookAheadCornerSpeed(feed, (RowHolds(row, "G03") || RowHolds(row, "G3")) ? 3 : 2, row);
    g_moveFlags[5] = 1;
    g_markerSkip = 0;
    // Dark to where the laser went off, whatever the operator jogged meanwhile.
    ReturnToPausePoint(dc, card);
    ResendFirstWhereDark(replay, dc);
    if (cw) {
        SendIdle();
    } else if (mt != kMachineJet) {
        g_outputWord = g_savedOutputWord.load();
    }
    if (g_savedOutputWord.load() & 0x0004) g_laserOn = 1;
    if (mt == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
    SendIdle();
    // The reverse of the swap in Back. With a total of 1000 and 400 left to go back, U goes from
    // -400 to 600, which is the way forward from that point.
    if (g_continuePrev.load() == 1) {
        g_arcSweepLeft = static_cast<float>(W - g_arcSweepLeft);
        // What the way back ran, the pause's take-back counted off, goes forward again.
        if (g_runDirection.load() == 1) {
            U += totX;
            S += totY;
        } else {
            U -= totX;
            S -= totY;
        }
        H = Htot - H;
        K = Ktot - K;
    }
    if (g_runDirection.load() != 1) g_primitiveDone = 0;
    if ((mt == kMachinePlasma || mt == kMachineOxy) && !RowHolds(row - 1, "M08")) {
        M07LaserOn();
        g_laserOn = 1;
    }
    g_continuePrev = 0;
    g_moveInterruptState = 3;
    g_plotColor = kPenBlue;
    SendIdle();
    g_startInputCount = kConsumed;
    if (cw) g_moveRampState = 0;
    CommonResume();
    return kNoResult;
}

void Helix::CommonResume() {
    g_startInput2Count = kConsumed;
    g_motionBusy = 1;
    // Every arc that was lit when it paused is lit again, whichever way it turns.
    if (g_machineType.load() == kMachineLaser && g_continuePrev.load() != 1 &&
        (g_savedOutputWord.load() & 0x0004) != 0) {
        ResumePausedOutputs(g_savedOutputWord.load());
        NoOpOutputOn();
    }
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
}

int Helix::StopRamp() {
    if (!cw && g_machineType.load() == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
    // HoldForStop is an argument and so is finished before SwitchOffProcessOutputs begins; it gets
    // the ramp as a callback that stays on the arc.
    SwitchOffProcessOutputs(arc::HoldForStop([this] { RampAlongPath(); }));
    M08LaserOff();
    if (g_delayM10.load() < 2) M10GasOff();
    SendIdle();
    g_runAbortLatch = 1;
    return 1;
}

void Helix::RampAlongPath() {
    const double eq = g_moveStepEq.load();
    // Worked out once, so the ramp is even. From 6000 with Z 100 the step is 200, which reaches a
    // floor of 1000 after 25 passes; the limit of 100 passes only bounds the loop.
    const double dec = std::max(0.01 * g_stepRate, 2.0 * Z);
    const int bx = g_stepEqX.load() > 0 ? Trunc(g_backlashX.load() / g_stepEqX.load()) : 0;
    const int by = g_stepEqY.load() > 0 ? Trunc(g_backlashY.load() / g_stepEqY.load()) : 0;
    for (int pass = 0; pass < 100; ++pass) {
        g_stepRate -= dec;
        if (g_stepRate < F) break;
        double d = std::min(eq * g_stepRate * 0.01 / (R * 1000.0), 0.1);
        float left = g_arcSweepLeft - static_cast<float>(d);
        if (R * left < 0.005) {
            d += left;
            left = 0;
        }
        g_arcSweepLeft = left;
        // With under half a radian left the ramp ends early, before a segment for this angle is
        // sent.
        if (g_arcSweepLeft < 0.5f) break;
        if (Backward()) d = -d;
        g_arcStepAngle = static_cast<float>(d);
        theta += cw ? d : -d;
        g_arcAngle = static_cast<float>(theta);
        double qx, qy;
        Point(theta, qx, qy);
        u = (qx - Px) / mm1;
        v = (qy - Py) / mm2;
        SetFirst(Sign(u));
        SetSecond(Sign(v));
        Px = qx;
        Py = qy;
        if (PitchTracked()) arc::PitchCorrectStep(u, v, mm1, mm2);
        w1 = StepPulses(u, g_stepResidueX, 0.51, 1);
        w2 = StepPulses(v, g_stepResidueY, 0.51, 1);
        const float sl = g_arcSweepLeft;
        if (U == 0 && sl < 0.1f && R * sl < 1) w1 = 0;
        if (S == 0 && sl < 0.1f && R * sl < 1) w2 = 0;
        if (R < 1) {
            if (U == 0 && sl <= 0.17f) w1 = 0;
            if (S == 0 && sl <= 0.17f) w2 = 0;
        }
        if (U == 0 && S == 0 && sl < 0.5f) break;
        if (PitchTracked()) arc::PitchTrackStep(w1, w2, mm1, mm2);
        U -= w1;
        S -= w2;
        if (sl < g_arcPulseAngle10) {
            if (std::abs(U) < 2) w1 += U, U = 0;
            if (std::abs(S) < 2) w2 += S, S = 0;
            if (sl < g_arcPulseAngle) {
                w1 += U, U = 0;
                w2 += S, S = 0;
            }
        }
        g_arcPulsesSentX += w1;
        g_arcPulsesSentY += w2;
        // The period comes from the exact movement, not from the whole pulses, so rounding does
        // not make the rate jump from step to step; movements of up to 0.8 pulse get a fixed long
        // period.
        p1 = std::fabs(u) <= 0.8 ? 30000 : Trunc(500000.0 / std::fabs(u) + 0.5);
        p2 = std::fabs(v) <= 0.8 ? 30000 : Trunc(500000.0 / std::fabs(v) + 0.5);
        const int b1 = w1 * g_lastDirX.load() < 0 ? bx : 0;
        const int b2 = w2 * g_lastDirY.load() < 0 ? by : 0;
        const int n1 = std::abs(w1) + b1, n2 = std::abs(w2) + b2;
        if (b1 > 0 || b2 > 0) {
            SetFirst(Sign(w1));
            SetSecond(Sign(w2));
            p1 = n1 == 0 ? 30000 : Trunc(500000.0 / (n1 + 0.5));
            p2 = n2 == 0 ? 30000 : Trunc(500000.0 / (n2 + 0.5));
        }
        if (n1 * static_cast<double>(g_stepEqX.load()) <= n2 * static_cast<double>(g_stepEqY.load())) {
            if (n1 >= 1) p1 = static_cast<int>(static_cast<long long>(p2) * n2 / n1);
        } else if (n2 >= 1) {
            p2 = static_cast<int>(static_cast<long long>(p1) * n1 / n2);
        }
        p1 = Period16(p1);
        p2 = Period16(p2);
        if (n1 >= 1 || n2 >= 1) {
            // The normal axis and C slow down with the plane, here without a cap on their periods,
            // so the tool stays on the helix during the stop.
            Further(d, 0);
            StepFirst(w1);
            StepSecond(w2);
            Send(w1, w2, p1, p2);
            StepFurther(nh, nc);
            Trace();
            arc::FeedAndMarker(dc, g_stepRate, false, false);
            BreakPoint();
        }
    }
}

// The value of the word at slot k when it starts with the letter, else 0 (and k stays).
double TakeWord(int& k, char letter) {
    const char* w = WordAt(k);
    if (w[0] != letter) return 0.0;
    ++k;
    return WordNumber(w);
}

// Waits at the arc's end while the operator corrects the position, then rewrites the row with the
// shifted end point and a matching centre. It returns 1 only on a stop; otherwise End carries on.
int Helix::SingleBlock() {
    g_moveFinished = 1;
    for (auto& c : g_stepCount) c = 0;
    // One piece, and so the last: a split arc's flag from an earlier line does not apply here.
    const int piece = 1;
    const bool fullCircle = std::fabs(g_arcSplitPoint2[0]) > 0.1 || std::fabs(g_arcSplitPoint2[1]) > 0.1;
    for (;;) {
        // A full circle does not wait for a correction; its row is rewritten straight away.
        if (fullCircle && piece == 1) break;
        // Keys typed into the editor or a field are text, not the operator's go-on.
        if ((ui::KeyStateOutsideText(ui::VK_SPACE) & 0x000F) != 0) break;
        if (ui::KeyStateOutsideText(ui::VK_RETURN) != 0) break;
        PollRunInputs(dc, dA, dB, 0, 0, card);
        ScanCardInputs();
        if (g_startInputCount.load() > 20) break;
        if (g_startInput2Count.load() > 20 && g_machineType.load() != kMachineJet) break;
        SendStill(100);
        if (g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            return 1;
        }
    }
    // The counts were cleared on entry, so they hold just the movement made during the wait. 500
    // pulses of 0.001 mm turn a programmed X10 into X10.5.
    for (int k = 0; k < 4; ++k) g_movePulses[k] += g_stepCount[k].load();
    const int row = g_currentLine.load();
    SplitLineIntoWords(row);
    // The words are taken in the fixed order N, G, X, Y. A missing one leaves k where it is, so
    // the next letter is tried on the same word.
    int k = 0;
    if (WordAt(k)[0] == 'N') ++k;
    if (WordAt(k)[0] == 'G') ++k;
    double x = TakeWord(k, 'X');
    double y = TakeWord(k, 'Y');
    x += g_movePulses[0].load() * g_mmPerPulseX.load();
    y += g_movePulses[1].load() * g_mmPerPulseY.load();
    double cx = 0, cy = 0;
    const double x0 = g_arcStartAbs[0], y0 = g_arcStartAbs[1];
    const double tx = fullCircle ? x0 + g_arcSplitPoint2[0] : x;
    const double ty = fullCircle ? y0 + g_arcSplitPoint2[1] : y;
    CircleCenterFrom3Points(x0, y0, x0 + g_arcSplitPoint1[0], y0 + g_arcSplitPoint1[1], tx, ty, &cx, &cy);
    char text[160];
    const int len = std::snprintf(text, sizeof text, cw ? "G02 X%.4f Y%.4f I%.4f J%.4f\n" : "G03 X%.4f Y%.4f I%.4f J%.4f\n",
                                  x, y, cx - x0, cy - y0);
    if (len < 0 || len > kProgramLineChars) {
        // A row holds 71 characters: a longer text would overrun it, so the line stays.
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      Text("第%d行: 修正后的圆弧太长, 该行未改写", "Line %d: the corrected arc does not fit the line; it is left as it was"),
                      EditorLineNumber(row));
        arc::g_arcMessageBox(msg);
    } else {
        SetProgramRow(row, text);
        g_lineWords[0].text[0] = ' ';
    }
    g_moveFinished = 0;
    return kNoResult;
}

int RunHelix(bool cw, ui::Dc* dc, double dA, double dB, double sA, double sB, double dH, double dC, double feed,
             int type, int card) {
    StartStagePower();
    const ExactSegments exact;  // each frame ends on the arc, lit as dark
    // A fresh object for every arc: the carried fractions, the step counts and the replay list all
    // start empty.
    Helix h;
    h.cw = cw;
    h.dc = dc;
    h.dA = dA;
    h.dB = dB;
    h.sA = sA;
    h.sB = sB;
    h.dH = dH;
    h.dC = dC;
    h.feed = feed;
    h.type = type;
    h.card = card;
    return h.Run();
}

}  // namespace

int ExecHelicalArcCCW(ui::Dc* dc, double dA, double dB, double sA, double sB, double dH, double dC, double feed,
                      int type, int, int card) {
    return RunHelix(false, dc, dA, dB, sA, sB, dH, dC, feed, type, card);
}

int ExecHelicalArcCW(ui::Dc* dc, double dA, double dB, double sA, double sB, double dH, double dC, double feed,
                     int type, int, int card) {
    return RunHelix(true, dc, dA, dB, sA, sB, dH, dC, feed, type, card);
}
