// The straight-move executors of a run: plan the ramp towards the coming corner, send the move
// in 10 to 14 ms segments with all axes finishing together, blend pulses across corners, and
// let the operator trim, pause, continue, retrace and correct the move while it runs.
#pragma once
#include <atomic>

#include "core/state.h"

namespace ui { class Dc; }

// --- breakpoint of an interrupted run (Ctrl+Z writes them to "breaksave.dat") ---
extern std::atomic<int> g_breakPointA;      // row of the interrupted move
extern std::atomic<int> g_breakPointB;      // distance done: 1/100 mm (1/10 mm past 655.35 mm), 16 bits

// --- state the runner keeps with the executors ---
extern std::atomic<int> g_modalMotion;      // 0, 1, 2, 3, 7 or 100 (100: no override, start rate kept)
extern std::atomic<int> g_noCornerBrake;    // 1 after G641: the corner is not braked for
extern std::atomic<int> g_backRunState;     // -1 stepped back at a cut start, 1 continued from it
extern std::atomic<int> g_retraceWaitedAt;  // row a retrace last waited at and was sent on back from, -1 none
extern std::atomic<int> g_runMoveCount;     // moves the runner has executed
extern std::atomic<int> g_movePulses[6];    // pulses X..B jogged in single-block correction, whole run
extern std::atomic<int> g_rapidCallMode;    // type of the executors' own rapid returns (3 or 1)
extern std::atomic<int> g_stopRequested;    // a stop or a return to start ended the run
extern std::atomic<int> g_runAborted;       // the run was left by a return to start

// --- per-move state of the linear executors ---
extern double g_axisRateFactors[6];         // axis rate / pacing rate, X..B
extern double g_stepResidue[6];             // pulse fractions carried from segment to segment, X..B
extern double g_prevMoveDelta[6];           // mm (degrees), increments of the previous linear move
extern int g_moveTotalPulsesA;              // pulses of A in the last six-value move
extern int g_moveTotalPulsesB;              // pulses of the sixth axis in the last six-value move
extern double g_residueA;                   // pulse fraction of A carried to the next move
extern double g_residueB;                   // pulse fraction of the sixth axis carried to the next move
extern double g_rapidCapRate;               // pulses/s, cap of short rapid moves (last feed line's rate)
extern std::atomic<int> g_pulseSumZ;        // pulses, Z trimmed by the limit inputs during moves
extern std::atomic<int> g_moveSign;
extern std::atomic<int> g_moveOneShot;      // 1: the next step primitive takes the reference directions
extern std::atomic<int> g_refDirX, g_refDirY, g_refDirZ, g_refDirC, g_refDirA, g_refDirB;  // +1/-1 reference directions
// g_holdAfterStop (1 while a stop is held) is the controller core's (core/state.h).

// One straight move of X, Y, Z (mm) and C (degrees), relative, at `feed` (speed units). Blocks
// until the move has ended: 0 when it ran to its end (or handed a back-run on to the previous
// line), 1 when Esc, a limit, the emergency stop, a stop or a return to start aborted it, or
// when the feed cannot move it (a message names the line). `type` is the caller's run mode
// (1 dry run, 11 single block with correction, 110 return to start, ...); `text` is not
// read; `card` 1 or 2 chooses whose direction bits are set.
int ExecLinearMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type,
                   const char* text, int card);

// The same move with A and the sixth axis B carried through every step. Note the order of the
// increments: X, Y, Z, A, B and C last; extra1 and extra2 are not read.
int ExecLinearMoveMultiAxis(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB,
                            double dC, double extra1, double extra2, double feed, int type,
                            const char* text, int card);

// Ctrl+Z: writes g_breakPointA and g_breakPointB to "breaksave.dat" in the working folder as
// "%d,%d\n", replacing the file whole. False, after the message "没有保存断点文件", when it
// cannot be written.
bool SaveBreakpointFile();

// --- a retrace at the start of a cut ---
namespace linear {
enum class CutStartChoice { kContinue, kBack, kAbort };
// Whether the row before `row` starts a cut (M07 or M09): a retrace waits at the start of `row`.
bool CutStartsBefore(int row);
// A move that ran back hands the walk back on to the rows before it, dark, from `runStartLine`.
void WalkBackOn(int runStartLine);
// Whether the program cuts `row`: the last M07 or M08 before it is an M07.
bool RowIsCut(int row);
// Forward again from a pause on the way back: the move is lit as the program lights its row (the
// laser and gas bits of `word`), whatever move the first pause came in.
void OutputsOfRowAfterRetrace(std::atomic<int>& word, bool rapid);
// A retrace that reached the start of a cut waits there for the operator: 继续, 回退 on past it
// (the run state is then set to step back further), or a stop (the outputs go off). At the
// program's start there is nothing left to go back over: 回退 says so and the wait goes on.
CutStartChoice WaitAtCutStart(ui::Dc* dc, bool atProgramStart = false);
// The run state of going forward again from where a retrace waited; the program point is the
// head's.
void ForwardFromCutStart();
}  // namespace linear
