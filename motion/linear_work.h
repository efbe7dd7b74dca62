// Working values of one linear move, shared by the planning, the step loop, the corner
// blending and the pause paths of the linear executors (four and six axes).
#pragma once
#include <cmath>
#include <cstdint>

#include "program/row_scan.h"

namespace ui { class Dc; }

namespace linear {

constexpr int kAxes = 6;  // X, Y, Z, C, A, B
constexpr double kTicksPerSecond = 50000000.0;
constexpr int kMaxPeriod = 65000;       // ticks, longest period a step sends
constexpr int kSlowPeriod = 65530;      // ticks, period of an axis below 100 pulses/s
constexpr int kMaxSegmentCount = 65535; // pulses of one axis in one segment

// What a pause handed back to the step loop.
enum class Resume { kAbort, kGoOn };

struct Move {
    // --- the call ---
    ui::Dc* dc = nullptr;
    double feed = 0;
    int type = 3;
    int card = 1;
    int axes = 4;                 // 4: X..C, 6: X..B
    double d[kAxes] = {};         // increments: mm (C, A: degrees; B: its unit)
    int sign[kAxes] = {};         // +1, -1, 0 of the increments
    int dirNow[kAxes] = {};       // direction the axis runs now (a back-run turns it)
    // The direction bit each axis's next frame carries: a corner's carry or blend may turn it for
    // a step against dirNow, and the counters count what the frame carries.
    int wireDir[kAxes] = {};

    // --- axis constants of the move ---
    float stepEq[kAxes] = {};     // um (1/1000 degree) per pulse
    double mmPerPulse[kAxes] = {};
    double speedRatio[kAxes] = {1, 1, 1, 1, 1, 1};  // rotary weighting of the path length

    // --- plan ---
    bool rapid = false;           // the line holds "G00"
    bool running = false;         // a part program runs (operating mode 1)
    double L = 0;                 // mm
    float eq = 1;                 // um per pulse of the pacing axis
    double f[kAxes] = {};         // direction factors
    double V = 0, Vs = 0, Ve = 0, Ve0 = 0;  // pulses/s
    double A = 0;                 // pulses/s per step
    double t = 0.01;              // s, planning step time
    double D = 0, Db = 0;         // mm, braking distance and where braking begins
    bool shortMove = false;
    bool symmetric = false;       // braking begins where the speed reached needs it (V may be out of reach)
    bool tooFast = false;         // entered above V: decelerate to it
    int dominant = 0;
    int total[kAxes] = {};
    int remaining[kAxes] = {};

    // --- step loop ---
    int i = 0;                    // step index
    int resumedAt = 0;            // step index of the last resume: the steps before it went to the card earlier
    double R = 0;                 // mm left
    bool reachedV = false;
    bool braking = false;
    double stretch = 0;           // s, stretched next step (0 none)
    double stepTime = 0.01;       // s
    int periodCap = kMaxPeriod;   // ticks
    double stepRate = 0;          // pulses/s of the pacing axis in this step
    double rate[kAxes] = {};      // pulses/s
    int s[kAxes] = {};            // pulses of this step
    int period[kAxes] = {};       // ticks

    // --- corner blending ---
    int b[kAxes] = {};            // pre-start pulses added in this step
    int s1[kAxes] = {};           // count of the step that pre-started
    bool switched[kAxes] = {};    // the axis was turned to the next direction
};

// Toward zero; a value past the int range saturates rather than wraps.
inline int Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}
inline int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// A feed (speed units) as the pacing axis's rate, pulses/s.
double RateOf(double feed, float eq);
// mm left of the move from its remaining counts (rotary axes by their speed ratios).
double RemainingMm(const Move& m);
// Pulses of one axis for the whole move; with `carry` the fraction goes into the next move.
int MovePulses(double delta, double mmPerPulse, double add, double& residue, bool carry);
// Move start and planning; false when the move has no motion.
bool Plan(Move& m);
// mm left of the move where braking from pace rate v (pulses/s) down to Ve begins.
double BrakingPointAt(const Move& m, double v);

// Corner blending: carry-in on the first five steps, pre-start on the last ones, hand-over at
// the end of the move.
void CarryIn(Move& m);
void PreStart(Move& m);
void HandOver(Move& m);

// One axis's carry-in: s its pulses of this step, r what remains after them, q the carry (both
// adjusted), i the step index; prevDelta and delta the previous and this move's increments.
// Returns 1 when the axis's direction bit is to be reversed for this step, 2 when it is to be
// set to the previous move's direction, 0 when it stays.
int CarryInAxis(int& s, int r, int& q, int i, double prevDelta, double delta);

// Sets the direction bit of axis a: +1 or -1, with the move's card; 0 changes nothing.
void SetAxisDir(Move& m, int a, int dir);
// Period and blending rate of axis a after its count changed in a segment of `duration` ticks.
void Retime(Move& m, int a, double duration);

// The pause paths. The stop event: hold the card, outputs off, result 1.
int StopFromEvent(Move& m);
// A pause: hold, wait in the hold loop and come back to the loop (kGoOn), or give up (kAbort,
// with the result in *result).
Resume Pause(Move& m, int* result);
// The end of a reversed move in a running program; -1 when none applies, else the result.
int EndOfReversedMove(Move& m);
// The single-block correction (type 11); -1 when the move goes on to its end, else the result.
int SingleBlockCorrection(Move& m);

// Every third step on the user-interface thread: drops one pending key or mouse input.
void DropOneInputMessage();
// Idle segment of the executor: no steps, period 1000 on the first five axes.
void SendIdle();
// Holds the card: the last queued segments are dropped and replayed as a ramp (hold count n, or
// 0 when nothing was held).
int HoldForStop(const Move& m);
// Message boxes of the executors; tests replace it.
extern void (*g_moveMessageBox)(const char* text);
const char* Text(const char* chinese, const char* english);
// The line holds the word outside its comments.
using rowscan::RowHolds;
using rowscan::TextHolds;

}  // namespace linear
