// The handwheel-following line and space arc: the operator drives progress, sense and speed with
// the third handwheel counter and steers a sideways offset that carries from move to move.
#include "motion/card_hold.h"
#include "motion/handwheel_follow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/arc_shared.h"
#include "motion/bevel_moves.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "program/store.h"
#include "runner/words.h"

// Wheel counts of the latest poll, written together by ReadWheel. In both moves C gives progress
// and sense, B steers sideways and A steps Z; B and A are acted on while C stands at zero.
std::atomic<int> g_wheelDeltaA{0}, g_wheelDeltaB{0}, g_wheelDeltaC{0};
// The C delta of the last motion pass, against which the next one is ramped. Steering and a change
// of sense set it to 0, so the ramp then starts again from standstill.
int g_wheelDeltaPrev = 0;
// Signed mm. The size comes from g_offsetSumX and g_offsetSumY; the sign is relative to the path,
// so that a later line or arc with another heading can turn the same offset to its own side.
double g_handwheelOffset = 0;
int g_handwheelOffsetSide = 1;
// Target is where the current move wants the offset, applied is where the tool is taken to stand.
// A move starts by travelling the difference, so the two must be kept in step with every sideways
// motion.
double g_offsetTargetX = 0, g_offsetTargetY = 0;
double g_offsetAppliedX = 0, g_offsetAppliedY = 0;
// Signed mm of all side steps since the last reset, in machine X and Y. Both moves recompute
// g_handwheelOffset from these sums after a side step.
double g_offsetSumX = 0, g_offsetSumY = 0;
int g_moveTotalPulsesZ = 0, g_moveTotalPulsesC = 0;
std::atomic<int> g_prevDirC{1};
// Longest pulse period in ticks. At 50,000,000 ticks per second 1500000 is 30 ms, the length of
// one motion pass of the line, so a single pulse can fill a pass.
int g_periodCap = 1500000;
double g_moveLengthAccumC = 0;
// Unit XY vectors toward the arc centre from the start, the pass point and the end.
// CircleFrom3Points3D fills them, and the arc move reads them to lay the offset along the radius.
double g_centreDirX = 0, g_centreDirY = 0;
double g_passToCentreX = 0, g_passToCentreY = 0;
double g_endToCentreX = 0, g_endToCentreY = 0;
// ReadWheel polls through this pointer, so another source of counts can be put in its place
// without touching the moves.
void (*g_handwheelReader)(int*, int*, int*) = ReadHandwheelDeltas;

// Forgets the steered offset without moving the tool. Target, applied and sums are cleared
// together; clearing only some of them would make the next move travel a difference that is not
// there.
void ResetHandwheelOffsetState() {
    g_handwheelOffset = 0;
    g_handwheelOffsetSide = 1;
    g_offsetSumX = g_offsetSumY = 0;
    g_offsetTargetX = g_offsetTargetY = 0;
    g_offsetAppliedX = g_offsetAppliedY = 0;
    g_wheelDeltaPrev = 0;
}

namespace {

// Card ticks per second: period = ticks / rate, so 5000 pulses/s is a period of 10000.
constexpr double kTicksPerSecond = 50000000.0;
constexpr int kAxes = 4;  // X, Y, Z, C
constexpr double kSideStepUm = 20.0;  // one sideways click

using arcs2::Trunc;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ReadWheel() {
    int a = 0, b = 0, c = 0;
    g_handwheelReader(&a, &b, &c);
    g_wheelDeltaA = a;
    g_wheelDeltaB = b;
    g_wheelDeltaC = c;
}

// The first line of the program: row 0, or row 1 after an M line at row 0.
bool AtFirstLine() {
    const int row = g_currentLine.load();
    return row == 0 || (row == 1 && arcs2::RowHolds(0, "M"));
}

// The tool waits at the last move before "M02" for the operator instead of ending.
bool WaitsBeforeEnd(int ahead) {
    // The end may follow directly or behind M rows: one such row is looked past for any caller,
    // two only when `ahead` is 3 or more. The line passes 2 and the arc 3.
    const int next = g_currentLine.load() + 1;
    if (arcs2::RowHolds(next, "M02")) return true;
    if (arcs2::RowHolds(next + 1, "M02") && arcs2::RowHolds(next, "M")) return true;
    return ahead >= 3 && arcs2::RowHolds(next + 2, "M02") && arcs2::RowHolds(next, "M") && arcs2::RowHolds(next + 1, "M");
}

int Abort() {
    SwitchOffProcessOutputs();
    g_runAbortLatch = 1;
    g_moveFinished = 1;
    return 1;
}

int EscAbort() {
    StopOnEsc();
    return Abort();
}

// Esc and the stop event, polled in every pass whatever the handwheel does.
bool StopRequested() {
    // Only reports the stop; the callers return through Abort, which switches the outputs off and
    // sets the latch.
    if (g_stopEvent.Wait(0)) {
        ShowAllCoordinates();
        return true;
    }
    if (!arcs2::EscPressed()) return false;
    StopOnEsc();
    return true;
}

// The emergency input, in every pass that sends pulses (not while homing).
bool Emergency() {
    // A count of 1 is not enough: the input must have been counted at least twice before the card
    // is stopped.
    if (g_homingActive.load() != 0 || g_emergencyCount.load() <= 1) return false;
    StopCardAtOnce();
    SwitchOffProcessOutputs();
    arc::g_arcMessageBox(arcs2::Text("急停", "Emergency"));
    return true;
}

// Packs one card segment from per-axis periods (ticks) and pulse counts in the order X, Y, Z, C.
// Counts carry no sign, so the direction bits must be set before the segment is sent. The output
// word is read here, at packing time.
CardSegment Segment(const int period[kAxes], const int n[kAxes], AxisTriple a, AxisTriple b, AxisTriple idle) {
    CardSegment s{};
    for (int i = 0; i < kAxes; ++i) s.axis[i] = {period[i], n[i], 0};
    s.axis[kAxisA] = a;
    s.axis[kAxisB] = b;
    s.idle[0] = s.idle[1] = idle;
    s.word = g_outputWord.load();
    s.timed = 0;
    return s;
}

void SetDir(int axis, int dir, int card) {
    static void (*const setters[kAxes])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirC};
    setters[axis](dir, card);
}

// Does the step accounting for n pulses; the card gets them separately through SendSegment. n is a
// magnitude and the sense comes from dir, so callers with signed counts pass the absolute value.
void StepAxis(ui::Dc* dc, int axis, int dir, int n, int type) {
    if (n <= 0) return;
    switch (axis) {
        case 0: (dir > 0 ? StepXPlus : StepXMinus)(dc, n, type); break;
        case 1: (dir > 0 ? StepYPlus : StepYMinus)(dc, n, type); break;
        case 2: (dir > 0 ? StepZPlus : StepZMinus)(dc, n); break;
        default: (dir > 0 ? StepCPlus : StepCMinus)(dc, n); break;
    }
}

// The sideways steering step shared by the line and the arc: the exact pulses of X and Y, their
// senses, fractions carried in acc. The direction bits are set for this step (the next motion
// pass sets the move's own again), the limits checked toward it. 1 when a limit stopped it.
int SideStep(ui::Dc* dc, double exactX, double exactY, int senseX, int senseY, double acc[2], int card) {
    int n[kAxes] = {};
    const double exact[2] = {exactX, exactY};
    // Whole pulses go now and the fraction waits in acc until it exceeds 1. With 2.5 pulses a step
    // the counts run 2, 2, 3: acc goes 0.5, 1.0, then 1.5, which gives up one pulse and keeps 0.5.
    for (int i = 0; i < 2; ++i) {
        n[i] = Trunc(exact[i]);
        acc[i] += exact[i] - n[i];
        if (acc[i] > 1.0) {
            n[i] += 1;
            acc[i] -= 1.0;
        }
    }
    const int sense[2] = {senseX, senseY};
    const double mm[2] = {g_mmPerPulseX.load(), g_mmPerPulseY.load()};
    double travel[2] = {};
    for (int i = 0; i < 2; ++i) {
        if (n[i] <= 0) continue;
        SetDir(i, sense[i], card);
        StepAxis(dc, i, sense[i], n[i], 3);
        travel[i] = sense[i] * n[i] * mm[i];
    }
    // The sums take the pulses really sent, not the exact 20 um, so the offset derived from them
    // matches the tool. The limit check comes after the send: a step that meets a limit has
    // already been counted and sent.
    g_offsetSumX += travel[0];
    g_offsetSumY += travel[1];
    const int period[kAxes] = {2000, 2000, 1000, 1000};
    SendSegment(Segment(period, n, {1000, 0, 0}, {2, 0, 0}, {1000, 0, 0}));
    return CheckAxisLimits(dc, travel[0], travel[1], 0, 0, 0, 0) == 1 ? 1 : 0;
}

// Z steps by the first counter; the pulses that the counter takes go to the card with them.
int ZStep(ui::Dc* dc, int pulses, int card) {
    // Callers come here only when A outweighs B, so A is not zero and its sign is a real sense.
    // The size of the delta does not matter: each pass sends the same fixed number of pulses.
    const int dir = g_wheelDeltaA.load() > 0 ? 1 : -1;
    SetDirZ(dir, card);
    (dir > 0 ? StepZPlus : StepZMinus)(dc, pulses);
    CardSegment s = MakeIdleSegment(g_outputWord.load());
    s.axis[kAxisZ] = {1000, pulses, 0};
    SendSegment(s);
    return CheckAxisLimits(dc, 0, 0, dir * pulses * g_mmPerPulseZ.load(), 0, 0, 0) == 1 ? 1 : 0;
}

// Speed of a motion pass from the travel delta: the override from the delta, the rate held near
// the last one so the axes never jump. The pace rate (pulses/s) of the pass.
double PassSpeed(int delta, double baseRate, double overrideCap) {
    // Each wheel count is worth 5 percent of the base rate: a delta of 20 gives override 1.0. The
    // line's cap of 4.0 is reached at 80 counts, the arc's 6.0 at 120.
    const double over = std::min(std::abs(delta) * 0.05, overrideCap);
    g_feedOverride = over;
    double v = over * baseRate;
    // While the wheel slows down the rate may fall or hold but not rise, even if the override
    // still asks for more than the current speed.
    if (std::abs(delta) < std::abs(g_wheelDeltaPrev) && v > g_currentSpeed) v = g_currentSpeed;
    g_wheelDeltaPrev = delta;
    const double s = g_currentSpeed;
    // The step allowed per pass depends on the wanted rate, not the current one. From 3000, a wish
    // for 7000 gives 3200, while a wish for 10000 gives 3100. Slowing below 8000 may take 400 a
    // pass.
    v = v >= 8000 ? std::clamp(v, s - 100, s + 100) : std::clamp(v, s - 400, s + 200);
    const int level = g_cardQueueLevel.load();
    // With few segments queued the rate is capped at 5000 or 6000 pulses/s. The cap follows the
    // ramp, so it can pull the rate down by more than the ramp allows.
    if (level < 1) v = std::min(v, 5000.0);
    else if (level < 2) v = std::min(v, 6000.0);
    g_currentSpeed = v;
    return v;
}

void EntryDirection() {
    // Backward if the wheel last ran backward or the previous move ended that way; MoveEnd leaves
    // 7 and 1 in the two flags for this test. The result is the sense against which a reversal is
    // later recognised.
    const bool back = g_runDirection.load() == -1 || g_moveInterruptState.load() == 7 || g_continuePrev.load() == 1;
    g_moveEntryDirection = back ? -1 : 1;
}

void TracePointAndMarker() {
    g_simPixelX = g_tracePixelX.load();
    g_simPixelY = g_tracePixelY.load();
    g_markerAnchorX = g_tracePixelX.load() + 30;
    g_markerAnchorY = g_tracePixelY.load();
    for (auto* c : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount,
                    &g_limitZPlusCount, &g_limitZMinusCount})
        *c = 0;
}

// The move's end: state for the runner, the lengths of a forward run.
int MoveEnd(ui::Dc* dc, double x, double y, double z, double c) {
    ShowAllCoordinates();
    if (g_stepCounter.load() > 10000) g_stepCounter = 0;
    arc::FeedAndMarker(dc, g_currentSpeed, false, true);
    const bool back = g_runDirection.load() == -1;
    // These two values tell the next move's EntryDirection from which side it is entered.
    g_moveInterruptState = back ? 7 : 3;
    g_continuePrev = back ? 1 : 0;
    // The product is 1 when the move ended in the sense it was entered with, be it forward or
    // backward. A move turned back to where it began adds no length. The array is in reverse
    // order: index 2 is X, index 0 is Z.
    if (g_runDirection.load() * g_moveEntryDirection.load() == 1) {
        g_moveLengthAccum[2] += x;
        g_moveLengthAccum[1] += y;
        g_moveLengthAccum[0] += z;
        g_moveLengthAccumC += c;
    }
    return 0;
}

}  // namespace

// Plans pulses per axis once, then loops in passes of about 30 ms. Each pass reads the wheel: C
// forward or backward sends a slice of the line, C at zero allows steering by B or Z steps by A.
// Returns 0 through MoveEnd when the pulses of the current sense are used up, 1 on Esc, stop,
// emergency or a limit.
int ExecHandwheelFollowMove(ui::Dc* dc, double x, double y, double z, double c, double feed, int type,
                            int /*spare*/, int card) {
    EntryDirection();
    ReadWheel();
    g_manualOpsAllowed = 0;
    if (type == 1) g_laserOn = 0;
    // Clears a stop left from before the move; otherwise the first pass would end it at once.
    g_stopEvent.Reset();
    TracePointAndMarker();
    g_primitiveDone = 1;
    if (g_accelStepX.load() < 1) g_accelStepX = 1;

    const double travel[kAxes] = {x, y, z, c};
    const double eq[kAxes] = {g_stepEqX.load(), g_stepEqY.load(), g_stepEqZ.load(), g_stepEqC.load()};
    const double mm[kAxes] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load(),
                              g_mmPerPulseC.load()};
    // Picks the axis whose um per pulse the pace rate is counted in: the moving axis on a straight
    // X, Y, Z or C move, the finer of X and Y on a diagonal. C takes over when its travel is more
    // than ten times that of every other axis, so x=1, c=20 is paced by C.
    double paceEq = eq[0];
    if (x == 0 && y == 0 && z == 0) {
        if (std::fabs(c) > 0.0001) paceEq = eq[3];
    } else if (std::fabs(x) < 0.01 && std::fabs(y) < 0.01 && std::fabs(c) < 0.01 && z != 0) {
        paceEq = eq[2] != 0 ? eq[2] : eq[0];
    } else if (std::fabs(x) < 0.01 && y != 0) {
        paceEq = eq[1];
    } else if (x != 0 && std::fabs(y) < 0.01) {
        paceEq = eq[0];
    } else {
        paceEq = std::min(eq[0], eq[1]);
    }
    if (std::fabs(c) > 10 * std::fabs(x) && std::fabs(c) > 10 * std::fabs(y) && std::fabs(c) > 10 * std::fabs(z))
        paceEq = eq[3];
    g_moveStepEq = static_cast<float>(paceEq);

    // The 1.0 only avoids a division by zero: without XY travel the numerators x and y are almost
    // zero as well.
    double Lxy = std::sqrt(x * x + y * y);
    if (Lxy < 0.001) Lxy = 1.0;
    const double L = std::sqrt(x * x + y * y + z * z + c * c);
    // Share of the pace rate for each axis. With 2 um on X, 4 um on Y and travel 3, 4, the pace is
    // 2 um and L is 5: X gets 2*3/(2*5) = 0.6, Y 2*4/(4*5) = 0.4. At 5000 pulses/s that is 6 and 8
    // mm/s, the slope of the line.
    double factor[kAxes] = {};
    if (L >= 1e-6)
        for (int i = 0; i < kAxes; ++i)
            factor[i] = eq[i] > 0 ? paceEq * std::fabs(travel[i]) / (eq[i] * L) : 0.0;
    g_stepRate = arc::RateOf(feed, paceEq);
    g_currentSpeed = g_stepRate;

    // Directions: the marks before this move decide the backlash lead-in.
    const int lastMark[3] = {g_lastDirX.load(), g_lastDirY.load(), g_lastDirZ.load()};
    // An axis without travel gets dir 0, keeps its direction bit and has its mark cleared.
    int dir[kAxes] = {};
    std::atomic<int>* marks[kAxes] = {&g_axisDirX, &g_axisDirY, &g_axisDirZ, &g_axisDirC};
    for (int i = 0; i < kAxes; ++i) {
        dir[i] = travel[i] > 0 ? 1 : (travel[i] < 0 ? -1 : 0);
        if (dir[i] != 0) SetDir(i, dir[i], card);
        else *marks[i] = 0;
    }
    // Fractions between the passes of this move, started from zero. They are separate from
    // g_residueX and its fellows below, which carry the rounding of whole moves into the next one.
    double* stepResidue[kAxes] = {&g_stepResidueX, &g_stepResidueY, &g_pulseRemainder[3], &g_pulseRemainder[0]};
    for (double* r : stepResidue) *r = 0;

    int* totals[kAxes] = {&g_moveTotalPulsesX, &g_moveTotalPulsesY, &g_moveTotalPulsesZ, &g_moveTotalPulsesC};
    double* residues[kAxes] = {&g_residueX, &g_residueY, &g_residueZ, &g_residueC};
    for (int i = 0; i < kAxes; ++i) {
        if (i == 2 && !(eq[2] > 0.0001)) continue;
        if (i == 3 && !(eq[3] > 1e-7)) continue;
        // Rounds the travel to pulses without losing the rest over many moves. 617.3 pulses give
        // 617 and residue 0.3; the same move again reaches 0.6, so it sends 618 and leaves -0.4.
        // Totals are magnitudes; for negative travel the residue runs the other way.
        const double exact = mm[i] > 0 ? std::fabs(travel[i]) / mm[i] : 0.0;
        int total = Trunc(exact);
        if (travel[i] > 0) {
            *residues[i] += exact - total;
            if (*residues[i] >= 0.5) {
                ++total;
                *residues[i] -= 1.0;
            }
        } else if (travel[i] < 0) {
            *residues[i] -= exact - total;
            if (*residues[i] <= -0.5) {
                ++total;
                *residues[i] += 1.0;
            }
        }
        *totals[i] = total;
    }
    int total[kAxes], remaining[kAxes];
    for (int i = 0; i < kAxes; ++i) total[i] = remaining[i] = *totals[i];

    // Backlash lead-in of the axes that reverse.
    const double backlash[3] = {g_backlashX.load(), g_backlashY.load(), g_backlashZ.load()};
    // Pulses to take up the play of X, Y and Z where the new direction opposes the last one; C has
    // no lead-in. An axis that had no direction before, mark 0, gets none either.
    int lead[kAxes] = {};
    bool anyLead = false;
    for (int i = 0; i < 3; ++i) {
        if (dir[i] != 0 && lastMark[i] * dir[i] < 0 && eq[i] > 0) lead[i] = Trunc(backlash[i] / eq[i]);
        anyLead = anyLead || lead[i] >= 1;
    }
    if (g_pathControl != 64 && anyLead) {
        g_moveStartReversal = 0;
        // The 100 keeps the divisor above zero at a start rate of 0. A start rate of 9900 gives
        // 5000 ticks; slow rates are held at 6000 ticks and fast ones at 200.
        const int p = std::clamp(Trunc(kTicksPerSecond / (g_startRateXY[0] + 100)), 200, 6000);
        const int period[kAxes] = {p, p, p, p};
        lead[3] = 0;
        // Sent without StepAxis, because these pulses only take up play and must not be counted as
        // travel.
        SendSegment(Segment(period, lead, {1000, 0, 0}, {2, 0, 0}, {2, 0, 0}));
    }

    // The axis with the most pulses sets the duration of each segment. Starting from -1 makes X
    // the choice when nothing moves, so the index is valid in any case.
    int dominant = 0;
    double most = -1;
    for (int i = 0; i < kAxes; ++i) {
        const double r = eq[i] > 0 ? std::fabs(travel[i]) / eq[i] : 0.0;
        if (r > most) {
            most = r;
            dominant = i;
        }
    }

    // The offset steered on earlier lines, turned perpendicular to this one.
    g_offsetTargetX = -y / Lxy * g_handwheelOffset;
    g_offsetTargetY = x / Lxy * g_handwheelOffset;
    const double ox = g_offsetTargetX - g_offsetAppliedX, oy = g_offsetTargetY - g_offsetAppliedY;
    if (ox != 0 || oy != 0) g_straightMoveExec(dc, ox, oy, 0, 0, 200, 3, nullptr, 1);
    g_offsetAppliedX = g_offsetTargetX;
    g_offsetAppliedY = g_offsetTargetY;
    // The shift may have left other direction bits set, so the line's own are restored.
    for (int i = 0; i < kAxes; ++i)
        if (dir[i] != 0) SetDir(i, dir[i], card);

    ++g_stepCounter;
    if (arcs2::EscPressed()) return EscAbort();

    double sideAcc[2] = {0, 0};
    int idle = 0;
    // A move entered backward therefore does not count its first backward pass as a reversal, and
    // starts with its full pulses to go.
    int prevSense = g_moveEntryDirection.load();
    for (;;) {
        if (StopRequested()) return Abort();
        ReadWheel();
        const int dA = g_wheelDeltaA.load(), dB = g_wheelDeltaB.load();
        int dC = g_wheelDeltaC.load();
        int sense = 0;
        if (dC > 0) {
            idle = 0;
            sense = 1;
            g_runDirection = 1;
            for (int i = 0; i < kAxes; ++i)
                if (dir[i] != 0) SetDir(i, dir[i], card);
        } else if (dC < 0) {
            idle = 0;
            // On the first line there is no earlier move to run back into. While every axis is
            // less than 5 pulses from the start, turning backward is ignored.
            bool nothingDone = true;
            for (int i = 0; i < kAxes; ++i) nothingDone = nothingDone && total[i] - remaining[i] < 5;
            if (AtFirstLine() && g_continuePrev.load() == 0 && nothingDone) {
                ++g_stepCounter;
                continue;
            }
            sense = -1;
            g_runDirection = -1;
            for (int i = 0; i < kAxes; ++i)
                if (dir[i] != 0) SetDir(i, -dir[i], card);
        } else {
            ++idle;
            if (std::abs(dB) > std::abs(dA)) {
                // One click is 20 um along the normal, so X moves in proportion to |y| and Y to
                // |x|. On a line along X with 2 um per pulse that is 10 pulses of Y and none of X.
                const double ex = kSideStepUm * std::fabs(y) / (eq[0] * Lxy);
                const double ey = kSideStepUm * std::fabs(x) / (eq[1] * Lxy);
                const int sy = dB > 0 ? 1 : -1;
                // Opposite signs for x*y >= 0 keep the step perpendicular: for (3, 4) it runs
                // along (-4, 3). B above zero steers toward +Y; on a line along Y it steers toward
                // -X instead.
                const int sx = (x * y < 0 ? 1 : -1) * sy;
                if (SideStep(dc, ex, ey, sx, sy, sideAcc, card) == 1) return 1;
                if (Emergency()) return 1;
                g_handwheelOffset = std::sqrt(g_offsetSumX * g_offsetSumX + g_offsetSumY * g_offsetSumY);
                // The sign must agree with the target rule -y / Lxy * offset: with y > 0 a shift
                // toward +X is a negative offset. Otherwise the next line would place the offset
                // on the opposite side.
                if ((y > 0 && g_offsetSumX > 0) || (y < 0 && g_offsetSumX < 0)) g_handwheelOffset = -g_handwheelOffset;
                if (y > 0) g_handwheelOffsetSide = 1;
                else if (y < 0) g_handwheelOffsetSide = -1;
                // The tool already stands on the new offset, so target and applied both take the
                // sums and the next move travels only what its own heading changes.
                g_offsetAppliedX = g_offsetTargetX = g_offsetSumX;
                g_offsetAppliedY = g_offsetTargetY = g_offsetSumY;
                arc::FeedAndMarker(dc, g_currentSpeed, false, false);
            } else if (std::abs(dA) > std::abs(dB)) {
                if (ZStep(dc, 5, card) == 1) return 1;
                if (Emergency()) return 1;
            }
            if (dA == 0 && dB == 0) {
                SleepMs(5);
                // Eleven passes of 5 ms without any wheel input, about 55 ms, bring one timed
                // block; the count then starts again.
                if (idle > 10) {
                    SendTimedBlock(3900);
                    idle = 0;
                }
            } else {
                // After steering, motion starts anew: the delta ramp from 0 and the rate ramp from
                // 3000 pulses/s.
                g_wheelDeltaPrev = 0;
                g_currentSpeed = 3000;
            }
            ++g_stepCounter;
            continue;
        }

        // On a change of sense the pulses already done become the pulses to go: 300 left of 1000
        // turns into 700. The cleared delta matters too: with 20 kept, a new delta of -5 would be
        // clamped up to 19.
        if (sense != prevSense) {
            for (int i = 0; i < kAxes; ++i) remaining[i] = std::max(total[i] - remaining[i], 0);
            g_wheelDeltaPrev = 0;
        }
        prevSense = sense;
        // Fast turning changes the delta by one count a pass: from 0, a reading of 30 gives 1,
        // then 2. Deltas of 10 or less, with the last one also within 10, are taken as they are.
        if (std::abs(g_wheelDeltaPrev) > 10 || std::abs(dC) > 10)
            dC = std::clamp(dC, g_wheelDeltaPrev - 1, g_wheelDeltaPrev + 1);
        const double v = PassSpeed(dC, g_stepRate, 4.0);

        double rate[kAxes], exact[kAxes];
        const int history[kAxes] = {kAxisX, kAxisY, kAxisZ, kAxisC};
        for (int i = 0; i < kAxes; ++i) {
            rate[i] = v * factor[i];
            g_segmentHistoryRates[history[i]] = rate[i];
            // Pulses of a 30 ms pass: 5000 pulses/s gives 150.
            exact[i] = rate[i] * 0.03;
        }
        g_periodCap = 1500000;
        // Checked before anything is sent, with the whole travel in the wheel's sense rather than
        // this pass's share.
        if (CheckAxisLimits(dc, sense * x, sense * y, sense * z, sense * c, 0, 0) == 1) return 1;
        if (Emergency()) return 1;

        int n[kAxes];
        for (int i = 0; i < kAxes; ++i) {
            // The truncated part collects in stepResidue and yields a pulse above 0.5, so a rate
            // too slow for one pulse a pass still moves the axis every few passes.
            n[i] = std::clamp(Trunc(exact[i]), 0, 65535);
            *stepResidue[i] += exact[i] - n[i];
            if (*stepResidue[i] > 0.5) {
                ++n[i];
                *stepResidue[i] -= 1.0;
            }
        }
        g_prevDirX = g_lastDirX.load();
        g_prevDirY = g_lastDirY.load();
        g_prevDirZ = g_lastDirZ.load();
        g_prevDirC = g_lastDirC.load();
        double left = 0;
        for (int i = 0; i < kAxes; ++i) {
            // Makes the sum of all passes equal the total. With 100 left and 150 planned,
            // remaining is -50 and n drops to 100; a single pulse left over is sent along now
            // instead of needing a pass of its own.
            remaining[i] -= n[i];
            if (remaining[i] < 2) {
                n[i] += remaining[i];
                remaining[i] = 0;
            }
            const double um = remaining[i] * eq[i];
            left += um * um;
        }
        // Less than 30 um left: it goes with this pass.
        if (std::sqrt(left) * 0.001 < 0.03)
            for (int i = 0; i < kAxes; ++i) {
                n[i] += remaining[i];
                remaining[i] = 0;
            }

        int period[kAxes];
        // At 5000 pulses/s the period is 10000 ticks. Very slow or standing axes get a fixed long
        // period, which also avoids dividing by a zero rate.
        for (int i = 0; i < kAxes; ++i)
            period[i] = rate[i] <= 100 ? 65530 : Trunc(kTicksPerSecond / rate[i] + 0.5);
        if (n[dominant] > 0) {
            // All axes must finish together or the line would bend. 150 dominant pulses of 10000
            // ticks last 1500000 ticks, so an axis with 50 pulses gets a period of 30000.
            const double T = static_cast<double>(period[dominant]) * n[dominant];
            for (int i = 0; i < kAxes; ++i)
                if (i != dominant && n[i] > 0) period[i] = Trunc(T / n[i] + (i == 3 ? 0.5 : 0.0));
        }
        for (int& p : period) p = std::min(p, g_periodCap);
        bool any = false;
        for (int i = 0; i < kAxes; ++i) any = any || n[i] > 0;
        if (any) {
            for (int i = 0; i < kAxes; ++i) StepAxis(dc, i, sense * dir[i], n[i], type);
            SendSegment(Segment(period, n, {1000, 0, 0}, {20, 0, 0}, {2, 0, 0}));
        }
        if (g_stepCounter.load() % 6 == 0) {
            // um per pulse times pulses/s times 0.06 is mm/min: 2 um at 5000 pulses/s shows 600.
            g_feedDisplay = Trunc(g_moveStepEq.load() * v * 0.06);
            arc::FeedAndMarker(dc, v, true, false);
        }
        arc::DrawTrace(dc);

        bool ends = remaining[0] <= 0 && remaining[1] <= 0 && remaining[2] <= 0 && remaining[3] <= 0;
        // At these two ends the loop goes on with no pulses left, so the operator can still steer,
        // step Z or turn the other way; in the waiting sense only a stop leaves it.
        if (sense > 0 && WaitsBeforeEnd(2)) ends = false;
        if (sense < 0 && AtFirstLine()) ends = false;
        if (ends) return MoveEnd(dc, x, y, z, c);
        ++g_stepCounter;
        if (arcs2::EscPressed()) return EscAbort();
    }
}

namespace {

struct Vec3 {
    double x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double k, Vec3 a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Norm(Vec3 a) { return std::sqrt(Dot(a, a)); }
double Det3(Vec3 r0, Vec3 r1, Vec3 r2) { return Dot(r0, Cross(r1, r2)); }
// Rounding can push a cosine slightly past 1, for which acos would return NaN.
double SafeAcos(double v) { return std::acos(std::clamp(v, -1.0, 1.0)); }

// The side rule: -1 when the direction's Y and the steered side have the same sign, else +1.
int SideSign(double q) {
    // A direction with Y exactly 0 gives +1 on either side.
    const int side = g_handwheelOffsetSide;
    return (q > 0 && side > 0) || (q < 0 && side < 0) ? -1 : 1;
}

// Unit XY vector from a toward b (0, 0 when they meet).
void UnitXY(double ax, double ay, double bx, double by, double& ux, double& uy) {
    const double l = std::hypot(bx - ax, by - ay);
    ux = l > 0 ? (bx - ax) / l : 0.0;
    uy = l > 0 ? (by - ay) / l : 0.0;
}

// The move's signed total of one axis: a 0.05 bias, the fraction carried to the next move.
int ArcTotal(double mm, double mmPerPulse, double& residue) {
    if (!(mmPerPulse > 0)) return 0;
    // Unlike the line's totals, these keep the sign of the travel. 617.98 pulses become 618
    // through the bias and leave a residue of -0.02. An axis without a scale has already returned
    // 0 with its residue untouched.
    const double e = mm / mmPerPulse;
    int total = Trunc(e >= 0 ? e + 0.05 : e - 0.05);
    residue += e - total;
    if (mm > 0 && residue >= 0.5) {
        ++total;
        residue -= 1.0;
    } else if (mm < 0 && residue <= -0.5) {
        --total;
        residue += 1.0;
    }
    return total;
}

}  // namespace

// All points are relative to the start, which is the origin. Besides its results it sets the
// centre directions and the offset target at the start, so it must run before the arc move reads
// them. Pass (10, 10, 0) and end (20, 0, 0) give centre (10, 0, 0), radius 10 and a sweep of pi.
void CircleFrom3Points3D(double passX, double passY, double passZ, double endX, double endY, double endZ,
                         int /*spare*/, double* cx, double* cy, double* cz, double* radius, double* sweep) {
    const Vec3 P1{passX, passY, passZ}, P2{endX, endY, endZ};
    // The centre: on the bisecting planes of both chords and in the plane of the three points.
    const Vec3 nrm = Cross(P1, P2);
    // Three equations, solved by Cramer's rule: 2 P1.C = P1.P1 and 2 P2.C = P2.P2 say the centre
    // is equally far from all points, nrm.C = 0 keeps it in their plane.
    const Vec3 r0 = 2.0 * P1, r1 = 2.0 * P2;
    double det = Det3(r0, r1, nrm);
    // Three points on one straight line have no normal and det 0. Dividing by 1 instead gives a
    // centre at the origin and radius 0, by which the caller sees that there is no arc.
    if (std::fabs(det) < 1e-6) det = 1.0;
    const Vec3 rhs{Dot(P1, P1), Dot(P2, P2), 0};
    const Vec3 c0{r0.x, r1.x, nrm.x}, c1{r0.y, r1.y, nrm.y}, c2{r0.z, r1.z, nrm.z};
    const Vec3 C{Det3(rhs, c1, c2) / det, Det3(c0, rhs, c2) / det, Det3(c0, c1, rhs) / det};
    *cx = C.x;
    *cy = C.y;
    *cz = C.z;
    const double R = Norm(C);
    *radius = R;
    // Sweep and the direction globals keep their old values here, so the radius must be tested
    // before they are used.
    if (R < 0.001) return;
    // The sweep is the angle from start to pass point plus the angle from there to the end. acos
    // gives at most pi, so each of the two parts must be no longer than a half circle.
    const double R2 = R * R;
    *sweep = SafeAcos(1.0 - Dot(P1, C) / R2) + SafeAcos(Dot(P1 - C, P2 - C) / R2);
    UnitXY(0, 0, C.x, C.y, g_centreDirX, g_centreDirY);
    const int s = SideSign(C.y);
    g_offsetTargetX = s * g_handwheelOffset * g_centreDirX;
    g_offsetTargetY = s * g_handwheelOffset * g_centreDirY;
    UnitXY(P1.x, P1.y, C.x, C.y, g_passToCentreX, g_passToCentreY);
    UnitXY(P2.x, P2.y, C.x, C.y, g_endToCentreX, g_endToCentreY);
}

// Follows the circle by angle instead of by pulse share: each pass advances psi, and the pulses
// are the difference between the new and the last point, with signs that may change along the way.
// C does not move. Returns 0 at the end or when the points give no arc, 1 on a stop, an emergency
// or a limit.
int ExecHandwheelFollowArc(ui::Dc* dc, double passX, double passY, double passZ, double endX, double endY,
                           double endZ, double feed, int type, int spare, int /*spare2*/, int card) {
    g_manualOpsAllowed = 0;
    EntryDirection();
    ReadWheel();
    g_stopEvent.Reset();
    TracePointAndMarker();
    double cx = 0, cy = 0, cz = 0, R = 0, sweep = 0;
    CircleFrom3Points3D(passX, passY, passZ, endX, endY, endZ, spare, &cx, &cy, &cz, &R, &sweep);
    double L2 = std::hypot(endX, endY);
    if (L2 < 0.001) L2 = 1.0;
    const bool radial = R >= 20.0;
    const double off = g_handwheelOffset;

    // The offset at the start: sideways to the chord on small arcs, along the radius from 20 mm.
    double tx = g_offsetTargetX, ty = g_offsetTargetY;
    if (!radial) {
        // Same left-hand normal as on the line, taken from the chord and flipped when the run is
        // backward.
        const double k = g_runDirection.load() == -1 ? -1.0 : 1.0;
        tx = -endY / L2 * off * k;
        ty = endX / L2 * off * k;
    }
    g_offsetTargetX = tx;
    g_offsetTargetY = ty;
    const double ox = tx - g_offsetAppliedX, oy = ty - g_offsetAppliedY;
    if (ox != 0 || oy != 0) g_straightMoveExec(dc, ox, oy, 0, 0, 200, 3, nullptr, 1);
    auto endOffset = [&](double& ax, double& ay) {
        const int s2 = SideSign(g_endToCentreY);
        ax = s2 * g_handwheelOffset * g_endToCentreX;
        ay = s2 * g_handwheelOffset * g_endToCentreY;
    };
    // Following the shifted circle turns the offset from the start radius to the end radius by
    // itself, so applied already holds the value at the end. A small arc keeps the offset of its
    // chord throughout.
    if (radial) endOffset(g_offsetAppliedX, g_offsetAppliedY);
    else {
        g_offsetAppliedX = tx;
        g_offsetAppliedY = ty;
    }
    double startOffsetX = tx, startOffsetY = ty;  // where a backward end leaves the offset
    if (R < 0.001) return 0;

    Vec3 C{cx, cy, cz};
    Vec3 P1{passX, passY, passZ}, P2{endX, endY, endZ};
    double Rp = R;
    if (radial) {
        // The shifted arc in coordinates of the shifted start. With R 50, offset 2 and s = -1 the
        // tool stands 2 mm further out: the centre moves 2 mm away from it and Rp is 52. P1 and P2
        // are shifted in the same way.
        const int s = SideSign(cy);
        Rp = R - s * off;
        C = {cx - s * off * g_centreDirX, cy - s * off * g_centreDirY, cz};
        const int s1 = SideSign(g_passToCentreY), s2 = SideSign(g_endToCentreY);
        P1 = P1 + Vec3{s1 * off * g_passToCentreX - tx, s1 * off * g_passToCentreY - ty, 0};
        P2 = P2 + Vec3{s2 * off * g_endToCentreX - tx, s2 * off * g_endToCentreY - ty, 0};
    }
    if (!(Rp > 0.001)) return 0;  // an offset as large as the radius leaves no arc
    // u points from the centre to the start. P2 x P1 is the normal against the turn, so v points
    // backward at the start; psi rising from pi then leaves along -v, toward the pass point.
    // Swapping the factors would run the circle the wrong way round.
    Vec3 u = (-1.0 / Rp) * C;
    const Vec3 m = Cross(P2, P1);
    const double mn = Norm(m);
    if (mn < 0.001) return 0;
    const Vec3 v = Cross((1.0 / mn) * m, u);

    const double mm[3] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load()};
    const double eq[3] = {g_stepEqX.load(), g_stepEqY.load(), g_stepEqZ.load()};
    double* residues[3] = {&g_residueX, &g_residueY, &g_residueZ};
    const double ends[3] = {endX, endY, endZ};
    int total[3], remaining[3];
    // The totals come from the programmed end, without the steered offset.
    for (int a = 0; a < 3; ++a) total[a] = remaining[a] = ArcTotal(ends[a], mm[a], *residues[a]);
    double* stepResidue[3] = {&g_stepResidueX, &g_stepResidueY, &g_pulseRemainder[3]};
    for (double* r : stepResidue) *r = 0;

    // The pacing step equivalent of the last move; none yet gives the finer of X and Y.
    if (!(g_moveStepEq.load() > 0)) g_moveStepEq = static_cast<float>(std::min(eq[0], eq[1]));
    g_arcAngle = static_cast<float>(arcs2::kPi);
    g_stepRate = std::max(arc::RateOf(feed, g_moveStepEq.load()), 100.0);
    // Keeps the rate of the previous move where it is lower, so that the ramp continues from
    // there.
    g_currentSpeed = std::min(g_currentSpeed, g_stepRate);
    double sweepLeft = sweep;
    g_arcSweepLeft = static_cast<float>(sweepLeft);
    ++g_stepCounter;
    if (arcs2::EscPressed()) return EscAbort();

    // The arc point relative to the start: C' + (-R' cos psi) u + (R' sin psi) v.
    auto point = [&](double psi) { return C + (-Rp * std::cos(psi)) * u + (Rp * std::sin(psi)) * v; };
    double psi = arcs2::kPi;
    Vec3 prev = point(psi);
    double travelled[2] = {0, 0};  // mm of the arc steps of this call, X and Y
    double sideAcc[2] = {0, 0};
    int idle = 0, segments = 0, prevDomPeriod = 0;
    int prevSense = g_moveEntryDirection.load();
    // psi rises while the wheel runs in the sense the move was entered with, even if that is
    // backward, and falls in the other one.
    const int entrySense = prevSense;
    for (;;) {
        if (StopRequested()) return Abort();
        ReadWheel();
        const int dA = g_wheelDeltaA.load(), dB = g_wheelDeltaB.load();
        // The delta always moves by one count a pass: after 6, a reading of 30 gives 7 and a
        // reading of -3 gives 5. The sense can thus change only by way of 0. A reading of exactly
        // 0 stops at once, without the ramp.
        int dC = std::clamp(g_wheelDeltaC.load(), g_wheelDeltaPrev - 1, g_wheelDeltaPrev + 1);
        if (g_wheelDeltaC.load() == 0) dC = 0;
        g_wheelDeltaPrev = dC;
        if (dC == 0) {
            ++idle;
            if (std::abs(dB) > std::abs(dA)) {
                const int sy = dB > 0 ? 1 : -1;
                if (radial) {
                    // The centre as seen from the present place on the arc; the side step follows
                    // this radius, not the one at the start.
                    const double dx = cx - travelled[0], dy = cy - travelled[1];
                    const int sx = (dx * dy >= 0 ? 1 : -1) * sy;
                    if (SideStep(dc, 20.0 * std::fabs(dx) / (eq[0] * R), 20.0 * std::fabs(dy) / (eq[1] * R), sx, sy,
                                 sideAcc, card) == 1)
                        return 1;
                    if (Emergency()) return 1;
                    g_handwheelOffset = std::hypot(g_offsetSumX, g_offsetSumY);
                    // A shift toward the centre is negative, which fits Rp = R + offset: steering
                    // 1 mm inward on a 50 mm arc gives 49.
                    if ((dy > 0 && g_offsetSumY > 0) || (dy < 0 && g_offsetSumY < 0)) g_handwheelOffset = -g_handwheelOffset;
                    g_handwheelOffsetSide = dy >= 0 ? 1 : -1;
                    // The new radius at once; the tool stands on it already (the side step moved it).
                    Rp = R + g_handwheelOffset;
                    endOffset(g_offsetAppliedX, g_offsetAppliedY);
                    const double le = std::hypot(cx - endX, cy - endY);
                    const int s = SideSign(cy);
                    if (le > 0) {
                        startOffsetX = s * g_handwheelOffset * cx / le;
                        startOffsetY = s * g_handwheelOffset * cy / le;
                    }
                    // Taken again on the new radius; otherwise the next pass would send the side
                    // step a second time as the difference of two points.
                    prev = point(psi);
                } else {
                    // Below 20 mm radius the chord is steered like a line, and the circle keeps
                    // its radius.
                    const int sx = (endX * endY < 0 ? 1 : -1) * sy;
                    if (SideStep(dc, kSideStepUm * std::fabs(endY) / (eq[0] * L2),
                                 kSideStepUm * std::fabs(endX) / (eq[1] * L2), sx, sy, sideAcc, card) == 1)
                        return 1;
                    if (Emergency()) return 1;
                    g_handwheelOffset = std::hypot(g_offsetSumX, g_offsetSumY);
                    if ((endY > 0 && g_offsetSumX > 0) || (endY < 0 && g_offsetSumX < 0))
                        g_handwheelOffset = -g_handwheelOffset;
                    if (endY > 0) g_handwheelOffsetSide = 1;
                    else if (endY < 0) g_handwheelOffsetSide = -1;
                    g_offsetAppliedX = g_offsetTargetX = g_offsetSumX;
                    g_offsetAppliedY = g_offsetTargetY = g_offsetSumY;
                }
                arc::FeedAndMarker(dc, g_currentSpeed, false, false);
            } else if (std::abs(dA) > std::abs(dB)) {
                if (ZStep(dc, 2, card) == 1) return 1;
                if (Emergency()) return 1;
            }
            if (dA == 0 && dB == 0) SleepMs(2);
            else {
                g_wheelDeltaPrev = 0;
                g_currentSpeed = 3000;
            }
            // After more than ten passes without progress the speed is forgotten, so motion starts
            // again from 3000 pulses/s.
            if (idle > 10) {
                g_wheelDeltaPrev = 0;
                g_currentSpeed = 3000;
                if (dA == 0 && dB == 0) SendTimedBlock(3900);
                idle = 0;
            }
            ++g_stepCounter;
            if (arcs2::EscPressed()) return EscAbort();
            continue;
        }

        idle = 0;
        int sense = dC > 0 ? 1 : -1;
        if (sense < 0) {
            bool nothingDone = true;
            for (int a = 0; a < 3; ++a) nothingDone = nothingDone && std::abs(total[a] - remaining[a]) < 5;
            if (AtFirstLine() && g_continuePrev.load() == 0 && nothingDone && prevSense == entrySense) {
                ++g_stepCounter;
                continue;
            }
        }
        g_runDirection = sense;
        if (sense != prevSense) {
            // Signed version of the line's reversal. With 1000 in total and 300 left, turning back
            // gives -700; after 200 pulses back it is -500, and turning again gives 500. The sweep
            // is mirrored likewise.
            for (int a = 0; a < 3; ++a) remaining[a] += sense == entrySense ? total[a] : -total[a];
            sweepLeft = sweep - sweepLeft;
            g_wheelDeltaPrev = 0;
        }
        prevSense = sense;
        const double vRate = PassSpeed(dC, g_stepRate, 6.0);

        // One 20 ms step along the arc.
        double d = std::min(g_moveStepEq.load() * vRate * 0.02 / (Rp * 1000.0), 0.1);
        // A rest shorter than 5 um goes with this pass, which leaves sweepLeft at exactly 0 for
        // the end test.
        if (sweepLeft - d < 0.005 / Rp) d = sweepLeft;
        sweepLeft -= d;
        const double sign = sense == entrySense ? 1.0 : -1.0;
        psi += sign * d;
        g_arcAngle = static_cast<float>(psi);
        g_arcSweepLeft = static_cast<float>(sweepLeft);
        const Vec3 at = point(psi);
        // Points are computed from the angle each time, so rounding to pulses does not build up:
        // what is cut off here stays in stepResidue.
        const double exact3[3] = {at.x - prev.x, at.y - prev.y, at.z - prev.z};
        travelled[0] += exact3[0];
        travelled[1] += exact3[1];
        prev = at;
        int n[3];
        for (int a = 0; a < 3; ++a) {
            const double e = mm[a] > 0 ? exact3[a] / mm[a] : 0.0;
            n[a] = Trunc(e);
            *stepResidue[a] += e - n[a];
            if (*stepResidue[a] > 0.5) {
                ++n[a];
                *stepResidue[a] -= 1.0;
            } else if (*stepResidue[a] < -0.5) {
                --n[a];
                *stepResidue[a] += 1.0;
            }
            n[a] = std::clamp(n[a], -65535, 65535);
            remaining[a] -= n[a];
        }
        // The senses change as the arc passes its quadrants, so the bits are set in each pass,
        // before its segment goes out.
        if (n[0] != 0) SetDirX(n[0] > 0 ? 1 : -1, card);
        if (n[1] != 0) SetDirY(n[1] > 0 ? 1 : -1, card);
        if (n[2] != 0) SetDirZ(n[2] > 0 ? 1 : -1, card);
        g_stepPulsesFirst = static_cast<uint16_t>(std::abs(n[0]));
        g_stepPulsesSecond = static_cast<uint16_t>(std::abs(n[1]));
        g_stepPulsesThird = static_cast<uint16_t>(std::abs(n[2]));

        int period[kAxes] = {65000, 65000, 65000, 1000};
        // 20 ms is 1000000 ticks, so 100 pulses get a period of 10000. Axes with one pulse keep
        // 65000 unless the dominant axis sets their time below.
        for (int a = 0; a < 3; ++a)
            if (std::abs(n[a]) >= 2) period[a] = Trunc(0.02 * kTicksPerSecond / std::abs(n[a]));
        const int dom = std::abs(n[0]) >= std::abs(n[1]) ? 0 : 1;
        if (n[dom] != 0) {
            // From the third segment on, the dominant period may change by about 7 percent: after
            // 10000 it stays near 9300 to 10700, which smooths the jumps from whole pulse counts.
            if (segments >= 2 && prevDomPeriod > 0)
                period[dom] = std::clamp(period[dom], Trunc(prevDomPeriod * 0.93), Trunc(prevDomPeriod * 1.07));
            // The other axes share the dominant axis's duration, so the chord stays straight. If X
            // and Y have no pulses, Z keeps its own period.
            const double T = static_cast<double>(period[dom]) * std::abs(n[dom]);
            for (int a = 0; a < 3; ++a)
                if (a != dom && n[a] != 0) period[a] = Trunc(T / std::abs(n[a]));
            prevDomPeriod = period[dom];
        }
        // Z pulses go out too: a step of Z alone still moves the counter.
        if (n[0] != 0 || n[1] != 0 || n[2] != 0) {
            StepAxis(dc, 0, n[0] > 0 ? 1 : -1, std::abs(n[0]), type);
            StepAxis(dc, 1, n[1] > 0 ? 1 : -1, std::abs(n[1]), type);
            StepAxis(dc, 2, n[2] > 0 ? 1 : -1, std::abs(n[2]), type);
            const int cnt[kAxes] = {std::abs(n[0]), std::abs(n[1]), std::abs(n[2]), 0};
            period[3] = 1000;
            SendSegment(Segment(period, cnt, {1000, 0, 0}, {2, 0, 0}, {2, 0, 0}));
            ++segments;
            // Uses the travel of this pass and follows the send, while the line checks its whole
            // travel beforehand.
            if (CheckAxisLimits(dc, n[0] * mm[0], n[1] * mm[1], n[2] * mm[2], 0, 0, 0) == 1) return 1;
            if (Emergency()) return 1;
        } else {
            SleepMs(2);
        }
        if (g_stepCounter.load() % 6 == 0) {
            g_feedDisplay = Trunc(g_moveStepEq.load() * vRate * 0.06);
            arc::FeedAndMarker(dc, vRate, true, false);
        }
        arc::DrawTrace(dc);

        const bool back = g_runDirection.load() == -1;
        // The tool is heading back to where it entered, so the offset it will have there is the
        // start's, not the end's.
        if ((back && g_continuePrev.load() == 0) || (!back && g_continuePrev.load() == 1)) {
            g_offsetAppliedX = g_offsetTargetX;
            g_offsetAppliedY = g_offsetTargetY;
        }
        // With a steered offset the net pulses can differ from the programmed totals, so remaining
        // may not reach 0; the used-up sweep alone then ends the move.
        bool ends = (remaining[0] == 0 && remaining[1] == 0 && remaining[2] == 0 && sweepLeft < 0.0001) ||
                    sweepLeft < 1e-8;
        const bool waits = !back && WaitsBeforeEnd(3);
        // While it waits before the end the sweep stays 0, so passes send nothing and sleep until
        // the operator steers, turns back or stops.
        if (waits) {
            g_offsetAppliedX = g_offsetTargetX;
            g_offsetAppliedY = g_offsetTargetY;
            ends = false;
        }
        if (ends) {
            if (back && g_continuePrev.load() == 0) {
                g_offsetAppliedX = startOffsetX;
                g_offsetAppliedY = startOffsetY;
            }
            return MoveEnd(dc, endX, endY, endZ, 0);
        }
        ++g_stepCounter;
        if (arcs2::EscPressed()) return EscAbort();
    }
}
