// Key jogging while a move is held (F9/F10/F11, the arrow and page keys), hold jogs of one axis
// that ramp up while the key or input is held and ramp down after release, and the handwheel's
// inputs and counter deltas.
#pragma once
#include <atomic>
#include <cstdint>

namespace ui { class Dc; }

// --- jog state ---
extern std::atomic<int> g_jogActive;          // 1 while a hold jog runs
extern std::atomic<uint8_t> g_manualMoveBusy; // 1 while a hold jog runs
extern std::atomic<int> g_jogRate;            // steps/s, current rate
extern std::atomic<int> g_jogMaxRate;         // steps/s, the axis's jog speed (1000 when <= 1)
extern std::atomic<int> g_jogPeriodTicks;     // ticks, period at the start rate
extern std::atomic<int> g_jogPass;            // passes of the current jog
extern double g_jogFraction;                  // steps, fraction carried between passes
extern std::atomic<int> g_jogTotal[4];        // steps, signed, made by the jogs: X, Y, Z, C
extern std::atomic<int> g_pulseSumX;          // steps, running sum of X steps
extern std::atomic<int> g_pulseSumY;          // steps, running sum of Y steps
// The part of g_pulseSumX/Y the hold jogs added since a move last held: a continue that takes
// the head back from them takes these off, so that the end of the run does not undo them again.
extern std::atomic<int> g_holdJogSumX;        // pulses
extern std::atomic<int> g_holdJogSumY;        // pulses

// --- handwheel ---
extern std::atomic<int> g_handwheelPrevA;     // 0/1, phase A at the previous read
extern std::atomic<int> g_handwheelPrevB;     // 0/1, phase B at the previous read
extern std::atomic<int> g_handwheelIdle;      // reads without a phase change
extern std::atomic<int> g_handwheelBaseB;     // counts, base of counter B
extern std::atomic<int> g_handwheelBaseC;     // counts, base of counter C
extern std::atomic<int> g_handwheelBacklogPosA, g_handwheelBacklogNegA;  // counts, 0..40 / -40..0
extern std::atomic<int> g_handwheelBacklogPosB, g_handwheelBacklogNegB;  // counts
extern std::atomic<int> g_handwheelBacklogPosC, g_handwheelBacklogNegC;  // counts

// 9 for F9 and for a pause the input owes (always), 10 for F10 and 11 for F11 while manual
// operations are allowed, else 0. While they are allowed an arrow or page key runs its hold jog
// first (and 0 is returned), or, while the panel jogs by single steps, moves exactly one step.
// Keys count only when pressed since the previous query; the table holds our windows' keys only.
int PollJogKeys(ui::Dc* dc);

// The pulses one key press moves an axis (X, Y, Z, C as 0..3) while the panel jogs by single
// steps, -1 while it jogs held; set by the panel (null: held jogs).
extern std::atomic<int (*)(int axis)> g_keyStepPulses;

// Hold jogs: source 1 runs while the key is down, source 2 while the machine input is active,
// any other source to the pass limit. They block the calling thread until the ramp-down ends.
void HoldJogXMinus(int source, ui::Dc* dc);
void HoldJogXPlus(int source, ui::Dc* dc);
void HoldJogYPlus(int source, ui::Dc* dc);
void HoldJogYMinus(int source, ui::Dc* dc);
void HoldJogZPlus(int source, ui::Dc* dc);
void HoldJogZMinus(int source, ui::Dc* dc);
void HoldJogCMinus(int source, ui::Dc* dc);
void HoldJogCPlus(int source, ui::Dc* dc);

// A jog the panel hands to the loop of a held move, which runs it in its next PollJogKeys as it
// runs a jog key (same ramp, same counts, on the thread that drives the card): X, Y, Z or C
// (axis 0..3), sign +1 or -1; with `pulses` 0 it runs while `key` (the left mouse button, or the
// jog's own key) stays down, otherwise it moves exactly that many pulses. A later request
// replaces one not yet taken; a poll without manual operations allowed drops it.
void RequestHeldJog(int axis, int sign, int key, int pulses);
// Drops a jog handed over and not yet taken (a run starts or ends).
void DropHeldJog();

// Scans the inputs, caps the fast count at 5000 and counts quadrature edges into
// g_handwheelCount (-120..120; back to 0 after 200 reads without a change).
void ReadHandwheelInputs();
// Bases := the three counters now; all backlogs cleared.
void ResetHandwheelBase();
// Counter movements since the last call, at most 20 each way per call (the rest, up to 40, is
// carried). Any re-basing clears the pending movement of all three counters.
void ReadHandwheelDeltas(int* dA, int* dB, int* dC);

// Waits while the card's last reported queue level is above `level`: 1 ms sleeps, each followed
// by a status poll that refreshes the level; gives up after 20,000 polls.
void WaitCardQueue(int level);
