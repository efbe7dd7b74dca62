// The arc executors' common frame: the state they share with the runner and the panel, totals
// and step pulses with carried fractions, the per-step checks and polls, the hold with its take
// back, continue and back exits, the drawing and feed display, and the two ends of a move.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "program/row_scan.h"

namespace ui { class Dc; }

// --- move state of the arc executors (run thread; the panel only reads the atomics) ---
extern std::atomic<int> g_moveEntryDirection;  // +1 started forward, -1 started on a back-run
extern std::atomic<int> g_moveEndDirection;    // +1 after a forward end, -1 after a backward end
extern double g_stepRate;                      // pulses/s of g_moveStepEq, the current step
extern double g_stepRateLimit;                 // pulses/s, programmed rate of the move
extern int g_moveTotalPulsesX;                 // pulses, total of the arc's first axis
extern int g_moveTotalPulsesY;                 // pulses, total of the arc's second axis
extern int g_arcPulsesSentX;                   // pulses, signed sum sent on the first axis
extern int g_arcPulsesSentY;                   // pulses, signed sum sent on the second axis
extern float g_arcAngle;                       // rad, polar angle of the tool on the arc
extern float g_arcSweepLeft;                   // rad, sweep still to run
extern float g_arcStepAngle;                   // rad, angle of the current step
extern float g_takenBackAngle;                 // rad, angle of the segments the last take-back dropped
extern double g_stepResidueX;                  // pulses, fraction carried step to step, first axis
extern double g_stepResidueY;                  // pulses, second axis
extern uint16_t g_stepPulsesFirst;             // pulses of the current step, first axis
extern uint16_t g_stepPulsesSecond;            // pulses of the current step, second axis
extern std::atomic<int> g_prevDirX, g_prevDirY, g_prevDirZ;  // +1/-1 marks of the step before
extern double g_arcPulseAngle;                 // rad, angle of one pacing pulse on this arc
extern double g_arcPulseAngle10;               // rad, ten times that
extern double g_arcStartStepAngle;             // rad, one 10 ms step at the start rate (<= 0.02)
extern uint16_t g_lastStepPeriods[2];          // ticks, last periods above 11: [1] first, [0] second axis
extern int g_stepTicksX, g_stepTicksY;         // ticks, duration of the last step per axis
extern int g_moveStartReversal;                // 1 when the step reverses an axis
extern int g_holdKey;                          // key code of the last jog-key poll while held
extern std::atomic<int> g_overrideIncRequest;  // 1: the panel asks for 2 % more override
extern std::atomic<int> g_overrideDecRequest;  // 1: the panel asks for 2 % less override

// --- what the arc words hand the executors ---
extern double g_arcStartAbs[2];                // mm, absolute X, Y of the arc's start
extern double g_arcSplitPoint1[2];             // mm, first split point relative to the start
extern double g_arcSplitPoint2[2];             // mm, second split point (0, 0 when none)
extern std::atomic<uint8_t> g_arcSplitPiece;   // 1 on the last piece of a split arc (mode 11)
extern std::atomic<uint8_t> g_arcSecondAxisC;  // 1: the arc's second axis is C

namespace arc {

constexpr double kPi = 3.1415926535897;
constexpr double kTwoPi = 6.2831853071794;
constexpr double kTicksPerSecond = 50000000.0;
constexpr uint32_t kPenForward = 0x00FF0000;   // COLORREF blue
constexpr uint32_t kPenBackward = 0x0000FF00;  // COLORREF green
constexpr int kConsumed = -5000;               // an input count that must rise again first

// Message boxes of the arc executors and words; tests replace it.
extern void (*g_arcMessageBox)(const char* text);
const char* Text(const char* chinese, const char* english);

// Toward zero; NaN gives 0 and the int range saturates.
int Trunc(double v);
int Sign(double v);
// Pulses/s of a feed for the pacing step equivalent eq (um per pulse).
double RateOf(double feed, double eq);
// The rate times the override while it lies strictly between 0 and 2.1, else the rate.
double WithOverride(double rate);
// An override of 0 is a feed hold: the arc stands where it is and keeps exchanging still
// segments with the card, as the linear moves do.
bool OverrideHolds();

// The whole move's pulses: mm over mmPerPulse rounded half away from zero; with residue the
// fraction is carried (never a pulse lost over a program), without it only rounded.
int TotalPulses(double mm, double mmPerPulse, double* residue);
// A step's pulses: exact truncated toward zero, the rest carried in residue; past +-0.51 one
// pulse more or less (exact moves with it).
int StepPulses(double& exact, double& residue);
// Lead-screw pitch correction of one X/Y step: the exact travel u, v (pulses) gains what the
// correction moved since the last step. Nothing unless pitch compensation is on.
void PitchCorrectStep(double& u, double& v, double mmX, double mmY);
// The pulses a step sent move the position the correction is looked up at.
void PitchTrackStep(int p, int q, double mmX, double mmY);

bool EscPressed();
// The emergency stop: card stopped, process outputs off, "急停" / "Emergy" shown.
void EmergencyStop();
bool KeyDown(int vk);
void SendIdle();
// Row holds the word outside its comments; rows outside the store hold nothing.
using rowscan::RowHolds;
using rowscan::TextHolds;

// Entry steps shared by the full members: stage, entry direction, B direction, M77, laser with
// the move, lead distances, breakpoint line, start rate after an output line, trace pixels,
// limit counters, sent sums, primitive flag.
void Entry(int type, int card);
void DrawTrace(ui::Dc* dc);
// Every sixth step: the feed (mm/min) into the position bar and the marker when it moved more
// than 8 pixels; force redraws the marker without the distance test.
void FeedAndMarker(ui::Dc* dc, double rate, bool showFeed, bool force);
// The panel's override requests: 2 % steps, the percentage shown in edit 1113.
void OverrideRequests();
void ClearLimitMasks();

// One full arc member as the frame drives it.
class Move {
public:
    virtual ~Move() = default;
    ui::Dc* dc = nullptr;
    double feed = 0;
    int type = 3;
    int card = 1;
    int kind = 2;        // look-ahead kind of a continue: 2 clockwise, 3 counter-clockwise
    int stepsDone = 0;
    double startRate = 0;  // pulses/s, Vs
    double rampStep = 1;   // pulses/s per step, a
    double moveX = 0, moveY = 0;  // mm, the move's main travel (for the input poll)

    // The hold's take-back moved the path back by this angle and these pulses.
    virtual void TookBack(float angle, const int unsent[4]) = 0;
    // Back: the swept part becomes what is left to run (when not already running backward).
    virtual void TurnBackward() = 0;
    // Continue after a back: the rest of the forward path is left to run.
    virtual void TurnForward() = 0;
    // A pause's ramp past what the card dropped: from `rate` (steps/s of the card's leading
    // axis, above the start rate) down to the start rate along the path, dark, its segments in
    // the pause's record (lit as the cut was) for the continue to cut again.
    virtual void RampOnAlongPath(double rate, bool lit) = 0;
    // Running back in a retrace that started short of where the sender was: the arc begins
    // where the head stands on it, or, with the head before its start, runs none of itself.
    virtual void SkipRetraceShortfall() = 0;
};

// The per-step checks and polls before a step's geometry. kGoOn, kAbort (result 1, already
// handled), kStopRamp (the member runs its stop ramp), kHeld (a hold ran and ended with a
// continue or back; the step goes on).
enum class Check { kGoOn, kAbort, kStopRamp };
Check PerStepChecks(Move& m, double lastTravelX, double lastTravelY, bool checkLimits);
// 结束, or the program ending: the laser goes off at once, and the card drops what it queues
// beyond its stop margin and ramps down dark from there (nothing of it runs again). Where the
// card took nothing back (a short queue, card mode, no reply), `ownRamp`, when given, ramps the
// arc down along its path, dark too. The laser flag stays off (it drives the card's gate); the
// result says whether it was on, for the switch-off of the process outputs that follows.
bool HoldForStop(const std::function<void()>& ownRamp);
// The hold of a pause event: take back, outputs off, wait. -1 when the move goes on (continue
// or back), else the move's result (1).
int Hold(Move& m);
// A hold ended by continue or back restarts the ramp from the start rate.
void RestartAfterHold(Move& m);
// The same for the arcs outside the frame: true when a continue handed the move back, the rate
// then starting at the start rate plus `rampStep`.
bool RestartAfterHold(double rampStep);
// The card stood still in a hold: the first step after it is no reversal of the last one.
void NoReversalAfterHold();
// A plasma arc lost while the laser is on pauses the move through the panel.
void WatchPlasmaArc();

// The two ends. Forward: 0. Backward: 0, the runner walks the program backward.
int ForwardEnd(ui::Dc* dc, double finalAngle, double dX, double dY);
int BackwardEnd(double finalAngle, double dX, double dY);

}  // namespace arc

// One circular arc in the X/Y plane (or X/Z, Y/Z, Z/C, X/C by the runner's flags). x, y: end
// minus start; i, j: start minus centre (mm, degrees for C). dir -1 clockwise, else
// counter-clockwise. 0 when it ran to its end (also backward after a back request), 1 when
// aborted. The two ints after type are not read.
int ExecArcMove(ui::Dc* dc, double x, double y, double i, double j, double feed, int type, int unused1,
                int unused2, int dir, int card);
