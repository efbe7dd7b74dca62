// State the arc executors share with each other and with the arc words of the runner: the
// step and sweep of the running arc, the carries from step to step, the split points of the
// single-block run and the reversal marks.
#pragma once
#include <atomic>
#include <cstdint>

namespace ui { class Dc; }

// --- the running arc ---
extern double g_stepRate;             // pulses/s of g_moveStepEq, rate of the current step
extern double g_stepRateLimit;        // pulses/s, the programmed rate the step may reach
extern float g_arcAngle;              // rad, polar parameter of the tool on the arc
extern float g_arcSweepLeft;          // rad, sweep still to run
extern float g_arcStepAngle;          // rad, signed angle of the current step
extern double g_arcPulseAngle;        // rad, angle of one pacing pulse on this radius
extern double g_arcPulseAngle10;      // rad, ten times that
extern double g_arcStartStepAngle;    // rad, one 10 ms step at the start rate
extern int g_moveTotalPulsesX;        // pulses of the arc's first axis
extern int g_moveTotalPulsesY;        // pulses of the arc's second axis
extern int g_arcPulsesSentX;          // pulses sent on the first axis, signed
extern int g_arcPulsesSentY;          // pulses sent on the second axis, signed
extern uint16_t g_stepPulsesFirst;    // pulses of this step on the first axis, as sent
extern uint16_t g_stepPulsesSecond;   // pulses of this step on the second axis
extern uint16_t g_stepPulsesThird;    // pulses of this step on Z (space arc)
extern uint16_t g_lastStepPeriods[2]; // ticks, last periods above 11: [1] first, [0] second axis
extern std::atomic<int> g_savedOutputWord;  // OutputWord at the last step and at a hold's start

// --- carries and direction marks ---
extern double g_stepResidueX;         // pulses, first axis fraction carried from step to step
extern double g_stepResidueY;         // pulses, second axis fraction
extern double g_pulseRemainder[4];    // pulses carried from step to step: [0] C, [1] B, [2] A, [3] Z
extern double g_tangentResidueC;      // pulses, C fraction carried from one tangential arc to the next
extern std::atomic<int> g_prevDirX, g_prevDirY, g_prevDirZ;  // +1/-1, direction marks of the step before
extern int g_moveStartReversal;       // 1 when this step reverses X, Y or Z
extern std::atomic<int> g_moveOneShot;  // 1: take the direction marks afresh at the next step
extern std::atomic<int> g_moveEntryDirection;  // +1 entered forward, -1 entered backward
extern std::atomic<int> g_moveEndDirection;    // +1 after a forward end, -1 after a backward end

// --- the arc words' interface (written by the runner, read by the executors) ---
extern double g_arcSplitPoint1[2];    // mm, X Y of the first split point relative to the start
extern double g_arcSplitPoint2[2];    // mm, (0, 0) unless a full circle
extern std::atomic<uint8_t> g_arcSplitPiece;  // 1 on the last piece of a split arc
extern double g_arcStartAbs[2];       // mm, absolute program X Y of the arc's start
extern std::atomic<uint8_t> g_arcSecondAxisC;  // 1 when C is the arc's second coordinate
extern double g_bevelConeAngle;       // degrees, the G32 cone; below 0.0009 the end angle is dropped
extern std::atomic<uint8_t> g_limitMaskX;  // 1: an active X limit input is a seam sensor, not a stop
extern std::atomic<uint8_t> g_limitMaskY;

// --- shown and stage values ---
extern int g_feedDisplay;             // mm/min shown in the feed field
extern float g_stagePathSpeed;        // mm/min, path speed for the stage power
extern double g_nextMoveLength;       // mm, length of the move after the next line

namespace arc {
// Message boxes of the arc executors; tests replace it.
extern void (*g_arcMessageBox)(const char* text);
}  // namespace arc

namespace arcs2 {

constexpr double kPi = 3.1415926535897;
constexpr double kTwoPi = 6.2831853071794;
constexpr double kHalfPi = 1.57079632679485;
constexpr double kThreeHalfPi = 4.712388980384549;

// Toward zero, saturating instead of wrapping.
int Trunc(double v);
int Sign(double v);
// A 16-bit period for the card: at most 65535 ticks, at least 2.
int Period16(long long ticks);
// Pulses per second of g_moveStepEq (or the given equivalent) for a feed in the speed unit.
double RateOf(double feed, double eq);
// Total pulses of a move: rounded half away from zero, then (with carry) the fraction carried
// into `residue` so that no fraction of a pulse is lost over a program.
int MoveTotal(double mm, double mmPerPulse, double& residue, bool carry);
// Whole pulses of a step: truncated, the fraction carried; past `limit` the carry pays out.
int StepPulses(double exact, double& residue, double limit, int passes);
// The row holds the text (a substring test, as the runner's look-ahead does).
bool RowHas(int row, const char* text);
// Esc pressed since the last query or held.
bool EscPressed();
// Idle segment with the given X..A period and the current output word.
void SendStill(int period);
// Trace point of the live drawing and the head marker, every sixth step and at a forward end.
void MoveMarker(ui::Dc* dc, bool always);
// The feed shown in the position bar: trunc(eq x rate x 0.06) "%d ".
void ShowFeed(double rate);
// "急停" or "Emergy".
void EmergencyBox();
const char* Text(const char* chinese, const char* english);

}  // namespace arcs2
