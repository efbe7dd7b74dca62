// Input scan of the card's reply: debounce counters of the limit, zero-switch and machine
// inputs, the logical inputs of the program macros, the limit check of the move loops and the
// limit banner on the drawing view.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/card_link.h"

namespace ui { class Dc; }

// Limit and zero-switch inputs, in the order of the polarity table.
enum LimitInput : int {
    kLimitXMinus, kZeroX, kLimitXPlus,
    kLimitYMinus, kZeroY, kLimitYPlus,
    kLimitZMinus, kZeroZ, kLimitZPlus,
    kLimitCMinus, kZeroC, kLimitCPlus,
    kLimitAMinus, kZeroA, kLimitAPlus,
    kLimitBMinus, kZeroB, kLimitBPlus,
    kLimitInputs
};

// Codes left in g_limitCode by the last limit hit. The C axis has codes of its own so that the
// frame's banner timer watches the C inputs, not the Z- input.
enum LimitCode : int {
    kLimitCodeXMinus = -1, kLimitCodeXPlus = 1,
    kLimitCodeYMinus = -2, kLimitCodeYPlus = 2,
    kLimitCodeZMinus = -3, kLimitCodeZPlus = 3,  // 3 also: the stop input of the non-laser types
    kLimitCodeEmergency = 4,
    kLimitCodeAMinus = -5, kLimitCodeAPlus = 5,
    kLimitCodeBMinus = -6, kLimitCodeBPlus = 6,
    kLimitCodeCMinus = -7, kLimitCodeCPlus = 7,
};

// --- debounce counters: replies in a row in which the input was active, 0 at the first
// inactive one ---
extern std::atomic<int> g_limitInputCount[kLimitInputs];  // replies, X- .. B+ in table order
// The same counters under the names the move loops and the panel use.
extern std::atomic<int>& g_limitXMinusCount;
extern std::atomic<int>& g_zeroSwitchXCount;
extern std::atomic<int>& g_limitXPlusCount;
extern std::atomic<int>& g_limitYMinusCount;
extern std::atomic<int>& g_zeroSwitchYCount;
extern std::atomic<int>& g_limitYPlusCount;
extern std::atomic<int>& g_limitZMinusCount;
extern std::atomic<int>& g_startInput2Count;   // Z zero switch, also a second start input
extern std::atomic<int>& g_limitZPlusCount;
extern std::atomic<int>& g_limitCountCMinus;
extern std::atomic<int>& g_inputCount;         // C zero switch; the plasma arc-start input
extern std::atomic<int>& g_limitCountCPlus;
extern std::atomic<int>& g_limitAMinusCount;
extern std::atomic<int>& g_zeroSwitchACount;
extern std::atomic<int>& g_limitAPlusCount;
extern std::atomic<int>& g_limitBMinusCount;
extern std::atomic<int>& g_zeroSwitchBCount;
extern std::atomic<int>& g_limitBPlusCount;    // B+ limit, also the foot pedal (g_footPedalCount)
extern std::atomic<int> g_limitBMinusCount2;   // replies, B- again; the input monitor resets it
extern std::atomic<int> g_pedalStartCount;     // replies, foot pedal (B+) again
extern std::atomic<int> g_zMinusLongCount;     // from -16 upward while Z- is active, -16 while not
extern std::atomic<int> g_zPlusLongCount;      // likewise for Z+
extern std::atomic<int> g_pauseInputCount;     // replies; -50000 when the start input blocks pausing
extern std::atomic<int> g_startInputCount;     // replies; frozen once at -100 or below
extern std::atomic<int> g_startRawCount;       // replies with the start input active
extern std::atomic<int> g_pauseOrStartCount;   // replies with pause or start active
extern std::atomic<int> g_stopInputCount;      // replies
extern std::atomic<int> g_returnInputCount;    // replies
extern std::atomic<int> g_emergencyCount;      // replies with the emergency stop active
extern std::atomic<int> g_handwheelFastCount;  // replies with the fast input active
extern std::atomic<int> g_handwheelPhaseA;     // 0/1, phase A input now
extern std::atomic<int> g_handwheelPhaseB;     // 0/1, phase B input now
extern std::atomic<int> g_handwheelMarkA;      // raised to 0 while the A select input is off
extern std::atomic<int> g_handwheelMarkB;      // raised to 0 while the B select input is off
extern std::atomic<uint8_t> g_b0ReleaseMark;   // set by the move loops, cleared while B0 is off

// Logical inputs IN1..IN17 that IF IN / WAIT IN test, indexed by their number (slot 0 unused).
// Each counts replies while its source is active and not negative; 0 when inactive.
constexpr int kLogicalInputs = 18;
extern std::atomic<int> g_logicalInputs[kLogicalInputs];

// Arc-start report of the plasma type: the input monitor leaves 0 in it, the scan sets it to 3
// while the arc-start input (the C zero switch) is active; above 2 means the arc is burning.
extern std::atomic<int> g_inputEventCode;

// --- limit state written by CheckAxisLimits ---
extern std::atomic<int> g_limitCode;     // LimitCode of the last limit hit
extern std::atomic<int> g_limitStopped;  // 1 after a limit stopped the card
// 1 while an arc runs (ArmLimitMasks): an X (Y) limit switch that was on when the arc started
// does not hold it while it moves off the switch; the arc clears them on every way out.
extern std::atomic<uint8_t> g_limitMaskX;
extern std::atomic<uint8_t> g_limitMaskY;
// Sets both masks and notes which X and Y limit switches are on now (the last reply): only
// those may be left under the mask, and only until they go off.
void ArmLimitMasks();

// --- flags of the operation panel read here (the panel sets them) ---
extern std::atomic<int> g_manualOpsAllowed;  // 1 while idle or paused: keys and inputs may jog
extern std::atomic<int> g_homingActive;      // 1 while homing runs: no limit check

// --- the second card: it never answers, so its reply stays all zero ---
extern uint8_t g_card2Reply[kReplyBytes];
extern std::atomic<int> g_card2InputCount[kLimitInputs];  // replies, as g_limitInputCount
extern std::atomic<int> g_card2EmergencyCount;            // replies

// Decodes the input bits of the last reply into the counters; draws the emergency banner on
// the drawing view while the emergency input is active. Any thread.
void ScanCardInputs();
// The same for the second card's reply, into its own counters.
void ScanCard2Inputs();

// 1 when a motion with these directions (only the signs count) runs into an active limit or
// the emergency stop: the card is stopped, the banner drawn, the code stored and the process
// outputs switched off; the caller ends its move. 0 when it may go on (always while homing).
int CheckAxisLimits(ui::Dc* dc, double dX, double dY, double dZ, double dC, double dA, double dB);

// The card just answered with `reply` (under the link's lock): a limit switch of X, Y, Z or C
// that is on while the segment the card runs now carries the head toward it stops the card as
// CheckAxisLimits does. The card runs a second behind the sender, so the move being sent says
// nothing of where the head goes now. While a seam-following arc runs (the seam option on and
// the arc's masks armed) the X and Y inputs are its seam sensors and stop nothing here.
// The stop waits until the outermost send on this thread is done (see LimitWatchScope): a
// segment in the middle of its exchange has gone out, the delay line not yet moved on.
void WatchLimitsOnReply(const uint8_t reply[kReplyBytes]);
// Every send to the card (a segment through the delay line, a packet, a status question) lives
// in one: when the outermost ends, a limit the replies showed stops the card.
class LimitWatchScope {
public:
    LimitWatchScope();
    ~LimitWatchScope();
    LimitWatchScope(const LimitWatchScope&) = delete;
    LimitWatchScope& operator=(const LimitWatchScope&) = delete;
};
// 1 after a reply's limit stopped the card in a run, until the next CheckAxisLimits reports it
// (the move ends).
extern std::atomic<int> g_limitTripped;
// A jog outside a run ends: a limit its replies showed holds nothing after it.
void EndJogLimitHold();
// 1 from that stop to the run's end: no moving segment of the run reaches the card any more
// (the delay line's and those an executor sends before it looks).
extern std::atomic<int> g_limitHoldsRun;

// A run is asked to stop or pause and its move may not have seen it yet: the stop or the pause
// event waits for it, or the last reply shows the stop or the pause input (unless pausing by the
// inputs is off). From then on the link sends no segment lit, however seldom the move looks.
bool StopOrPauseAsked();
// 1 once the link darkened a cut for the pause input: the run owes that pause, however briefly
// the input was on and whichever step of its move it came in. PollJogKeys hands it to the move
// as F9 (9), so the run thread makes the pause itself at its next step.
extern std::atomic<int> g_inputPauseOwed;

// Stops the card after the stop or the e-stop input: at once while the e-stop is on (as a limit
// stops it), otherwise as StopCard does.
void StopCardForInput();

// Draws text (copied into g_textBuf) as the big red banner at (40, 120) on dc, or on the
// drawing view when dc is null or has no surface; sets g_bigTextShown.
void ShowBigText(ui::Dc* dc, const char* text);
