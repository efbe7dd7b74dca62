// What the helical, tangential-axis and space arcs share beyond the arc frame: the third
// axis's step, the Z and C carries, and small helpers of their loops.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/input_scan.h"    // g_limitMaskX, g_limitMaskY
#include "motion/arc_frame.h"    // the frame's shared state
#include "motion/linear_move.h"  // g_moveOneShot
#include "runner/words.h"        // g_savedOutputWord

// --- beyond the frame: the third axis, the step carries of Z and C ---
extern uint16_t g_stepPulsesThird;    // pulses of this step on Z (space arc)
extern double g_pulseRemainder[4];    // pulses carried from step to step: [0] C, [1] B, [2] A, [3] Z
extern double g_bevelConeAngle;       // degrees, the G32 cone; below 0.0009 the end angle is dropped

// --- shown and stage values ---
extern int g_feedDisplay;             // mm/min shown in the feed field
extern float g_stagePathSpeed;        // mm/min, path speed for the stage power
extern double g_nextMoveLength;       // mm, length of the move after the next line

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
using arc::RowHolds;
using arc::EscPressed;
// Idle segment with the given X..A period and the current output word.
void SendStill(int period);
using arc::EmergencyStop;
using arc::Text;

}  // namespace arcs2
