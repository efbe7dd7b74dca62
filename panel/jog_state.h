// State of the panel's jogs by button, key, input and handwheel, shared with the idle poll,
// the keyboard loop and the shortcuts.
#pragma once
#include <atomic>
#include <cstdint>

namespace ui { class Dc; }

// --- jog mode and speed ---
extern std::atomic<int> g_jogByKey;          // 1: the jog was started by a key (A and B watch F5..F8)
extern std::atomic<uint8_t> g_jogShiftFast;  // Shift held at the key jog's start: X..C periods halved
extern std::atomic<uint8_t> g_capsLockOn;    // Caps Lock toggle sampled by the jogs
extern std::atomic<int> g_jogTargetRate;     // pulses/s, target of the running jog
extern std::atomic<int> g_jogTargetRateZ;    // pulses/s, target of a Z jog by input
extern std::atomic<int> g_jogStepCount;      // segments cut from the queue by the last stop
extern std::atomic<int> g_lastStepJogMode;   // 2..6, the single-step mode Ctrl left

// --- what a jog counts, pulses, X Y Z C A B ---
extern std::atomic<int> g_jogPulses[4];      // travelled by this jog, X Y Z C
extern std::atomic<int> g_jogPulseAccum[4];  // copy of g_jogPulses after every segment
extern std::atomic<int> g_teachPulses[6];    // teach position
extern std::atomic<int> g_teachPrevPulses[6];  // teach position at the last recorded point
extern std::atomic<int> g_nodeMovePulses[6]; // moved since the last node operation
extern std::atomic<int> g_galvoPulses[2];    // galvo point while teaching galvo segments

// The drawing's marker after a jog's steps: the teach view's at its pen while teaching, else the
// head marker where the counters put the head; the old one goes (XOR).
void MoveJogMarker(ui::Dc* dc);

// --- idle poll ---
extern std::atomic<int> g_pollTick;          // 1..3, every third tick runs while busy
extern std::atomic<int> g_lastStation;       // 1 or 2: the station the runner served last

// Jog rate in pulses/s of a speed (mm/s or mm/min by the speed-unit option) on an axis of
// `stepEq` micrometres per pulse; 0 when the scale is not set.
int JogRateOf(double speed, double stepEq);

// The panel's teach hook: stores the current position into the teach record (teach-in fills
// it; null does nothing).
extern void (*g_storePositionInTeachRecord)();

// Handwheel counter movement since the baseline, unwrapped from the 12-bit counter.
int HandwheelDelta(int counter, int baseline);
// Pulses of a handwheel movement: delta x 10 x mm per revolution / step equivalent, 0.4 added
// away from zero before the fraction is cut; 0 without a scale.
int HandwheelPulses(int delta, double mmPerRev, double stepEq);

// Sets an axis's direction bit (X Y Z C A B by index) on the panel's card.
void JogSetDirection(int axis, int sign);
// Steps the counters and the display of an axis by n pulses in the direction of `sign`.
void JogStepDisplay(int axis, int sign, ui::Dc* dc, int n);
