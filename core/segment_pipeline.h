// The segment pipeline: a one-segment delay line that cancels steps across direction reversals
// and blends speed changes, the segment history, and the stop ramp that replays it.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/card_link.h"

namespace ui {
class Dc;
}  // namespace ui

constexpr int kHistoryEntries = 128;  // entry 126 is the newest, 127 is never written
constexpr int kHistoryNewest = 126;

// --- the held segment ---
extern int g_heldPeriod[kCardAxes];          // ticks per step, X Y Z C A B
extern uint16_t g_heldCount[kCardAxes];      // steps
extern uint16_t g_heldWord;                  // OutputWord of the held segment
// The laser state (g_laserOn) the held segment was handed in with: its frame's gate and power
// follow it, not the state when the next segment pushes it out (a chord arc switches between).
extern bool g_heldLaser;
extern int g_heldDuration;                   // ticks (424,000 when below 2)
extern int g_newDuration;                    // ticks of the segment handed in
extern int g_minDuration;                    // ticks, min(new, held)
extern double g_axisHeldRate[kCardAxes];     // steps/s of the held segment (100: under 2 steps)
extern double g_axisPrevRate[kCardAxes];     // steps/s of the segment sent before it
extern thread_local double g_segmentHistoryRates[kCardAxes];  // steps/s of the segment this thread hands in
extern std::atomic<int> g_skipEmptyHeld;     // 1: a held segment without steps is not sent
extern std::atomic<uint8_t> g_decelStopped;  // 1 once a stop ramp halted the motion
// The program row (store index) whose segments the run hands in now; -1 outside a run's rows.
// The card's account keeps each segment's row, so a stop can mark the row the head is on.
extern std::atomic<int> g_segmentRow;
// While one lives on a thread, the segments it hands in belong to no program row: a jog, a
// stop's ramp past what the card kept.
class RowlessSegments {
public:
    RowlessSegments();
    ~RowlessSegments();
    RowlessSegments(const RowlessSegments&) = delete;
    RowlessSegments& operator=(const RowlessSegments&) = delete;
};
// The row of the segment the delay line sends now, -1 for a frame sent beside it. Under the
// link's lock.
int SendingSegmentRow();

// --- inputs the executors set for the blending ---
extern double g_segEndDir[kCardAxes];        // direction cosines of the element at its end
extern double g_nextSegDir[kCardAxes];       // direction cosines of the next move at its start
extern double g_prevSegDir[kCardAxes];       // g_segEndDir of the previous element
extern std::atomic<int> g_blendState;        // phase: 0, 3, -1, 1 or 2
extern int g_axisJumpRate[kCardAxes];        // steps/s, rate-jump limit per axis (>= 1500)
extern float g_arcAngleStep;                 // radians, the arc executors' angle step

// --- segment history ---
struct SegmentHistory {
    uint16_t period[kCardAxes][kHistoryEntries];  // ticks per step
    uint16_t count[kCardAxes][kHistoryEntries];   // steps
    uint16_t spare[kCardAxes][kHistoryEntries];
    uint16_t word[kHistoryEntries];               // OutputWord
};
extern SegmentHistory g_segmentHistory;
extern float g_historyAngle[kHistoryEntries];    // radians, angle step of each entry
// Working copy of the stop ramp: periods, counts and words, indexed like the history.
struct RampCopy {
    uint16_t period[kCardAxes][kHistoryEntries];
    uint16_t count[kCardAxes][kHistoryEntries];
    uint16_t word[kHistoryEntries];
};
extern RampCopy g_rampCopy;

extern int g_unsentPulses[kCardAxes];        // steps taken back by the last stop ramp, signed
extern float g_unsentArcAngle;               // radians, angle steps of those segments
// The part of g_unsentPulses that is no angle step's own: what the blending moved into the
// taken-back segments from the last one the card keeps, and straight corrections. The card
// stands that far short of where the taken-back angle begins.
extern int g_unsentOffPath[kCardAxes];
// The segments the last stop ramp took back and did not send, oldest first, as they were sent
// (periods, counts, direction bits); a take-back adds the held segment it dropped last. What
// the card never ran of a path, piece by piece: sent again, it follows the path exactly.
struct UnsentSegments {
    int n = 0;
    uint16_t period[kCardAxes][kHistoryEntries + 1];
    uint16_t count[kCardAxes][kHistoryEntries + 1];
    uint16_t word[kHistoryEntries + 1];
    void Add(const int p[kCardAxes], const int c[kCardAxes], uint16_t w);
};
extern UnsentSegments g_unsentSegments;
// The stretch the last pause's stop ramp ran dark, entry by entry as the cut had sent them
// (steps, periods, direction bits, the laser bit as it was cut), and the position counters where
// that ramp left the head. A continue goes back over it dark and cuts it again, so that the cut
// has no gap where the laser went off. Empty after a ramp that ended the run, or came from a jog.
extern UnsentSegments g_pauseRamp;
extern int g_pauseRampEnd[kCardAxes];        // steps, position counters at the ramp's end
// While one lives on a thread, the moving segments it hands to SendSegment join g_pauseRamp (with
// the laser bit when `lit`), and g_pauseRampEnd follows the counters: a move's own ramp along its
// path past what the card dropped.
class PauseRampRecord {
public:
    explicit PauseRampRecord(bool lit);
    ~PauseRampRecord();
    // The segments handed in from now on were cut lit (a chord arc's dashes switch).
    void SetLit(bool lit);
    PauseRampRecord(const PauseRampRecord&) = delete;
    PauseRampRecord& operator=(const PauseRampRecord&) = delete;
};
// Sends `u` again, its steps, direction bits, laser and gas as they were (`own`: the gas as it
// is now without 0x0008), from the start rate up and back down to it by the end (the ramp's step
// per segment, never faster than it first ran), the other outputs as they are now; the counters
// take the steps again. Empties `u`. With a `dc`, the trace follows each segment, so it shows the
// way the head goes again, corners included.
void ResendUnsent(UnsentSegments& u, ui::Dc* dc = nullptr, uint16_t own = 0x3F0C);
// Every stop ramp's step per 10 ms segment and the rate it ends at (steps/s of the leading axis).
double RampStepRate();
double RampFloorRate();
// One 10 ms segment of a stop ramp along a stretch of `left0` steps per axis (`dom` leads with
// `total`, `done` of them sent): the rate falls by `step`, then to what the leading axis's whole
// period gives. False once it is below `floorRate`. Else `count` and `period` hold each axis's
// share and period (no steps: period 0), so that the stretch's steps add up exactly, and `done`
// moves on.
bool NextRampSegment(double& rate, double step, double floorRate, const int left0[kCardAxes], int dom, int total,
                     int& done, int count[kCardAxes], int period[kCardAxes]);
// A pause's ramp along `u` (what its take-back left unsent, oldest first), for a take-back that
// dropped too few segments to ramp down in: from `rate` (steps/s of each entry's leading axis)
// down by the ramp's step each 10 ms segment, dark, until the floor. Each segment joins the
// pause's record lit as its entry was cut (see PauseRampRecord); the counters take its steps.
// What it sent leaves `u`, an entry it ended in keeping its rest. Returns the rate it reached,
// 0 once the ramp is down; above 0 `u` is empty and the caller's ramp goes on along its path.
double RampAlongUnsent(UnsentSegments& u, double rate);
// Holds the segment back, sends the one held before. Result of the exchange it made: 0 after a
// good reply or when nothing was sent, 1 when the reply did not come or there is no card.
int SendSegment(const CardSegment& s);
// A move has ended: the segment the delay line holds goes to the card now, as it stands, instead
// of when the next segment pushes it out (that may be seconds later: behind a box, a wait, or
// lines that move nothing). The line is then empty: the next segment handed in is held with
// nothing to blend with, and no empty frame goes out before it. Nothing happens while the held
// segment has no steps. Result as SendSegment's.
int FlushHeldSegment();
// SendSegment without the blending, the reversal cancelling and the slowing before an idle: for
// the curve moves whose fixed-time blocks are their path as it must run. The delay line, the
// history and the take-back treat the block as any other.
int SendSegmentAsIs(const CardSegment& s);
// While one lives on a thread, the stop ramps it runs follow a curve: each entry is paced by its
// own dominant axis, never faster than it first ran, and only that axis reversing ends the ramp
// (a spiral reverses X or Y every quarter turn at full speed; a line's ramp ends at any
// reversal, where its look-ahead already slowed it).
class RampAlongCurve {
public:
    RampAlongCurve();
    ~RampAlongCurve();
    RampAlongCurve(const RampAlongCurve&) = delete;
    RampAlongCurve& operator=(const RampAlongCurve&) = delete;

private:
    bool before_;
};
// While one lives on a thread, the segments it hands in are an arc's path as it must run: the
// delay line moves none of their steps across to the segment held before or sent after them, lit
// or dark, so that each frame ends on the arc and the move before it ends on its own point.
class ExactSegments {
public:
    ExactSegments();
    ~ExactSegments();
    ExactSegments(const ExactSegments&) = delete;
    ExactSegments& operator=(const ExactSegments&) = delete;
};
// The dominant axis's rate of the last moving segment the last stop ramp sent (steps/s); 0 when
// it sent none. Where it lies above the floor the ramp ran out of dropped segments first.
extern thread_local double g_rampEndRate;

void BlendAxisSpeedChange(int* newPeriod, uint16_t* newCount, int* heldPeriod,
                          uint16_t* heldCount, double* newRate, double* heldRate,
                          double* prevRate, int jumpRate, double dirCur, double dirNext,
                          double dirPrev, double stepEq);
// amount when duration exceeds 399,999 ticks, else duration x amount / 400,000.
int ScaleByCount(int duration, int amount);

void ResetSegmentHistory();
// A run starts from rest: with nothing held back, the blender's rates and durations are those of
// a card at rest, as when the program started, and not what the last run ended with (else a
// program's first segments differ from one run to the next).
void RestSegmentRates();
// How many of the newest history entries were recorded since the last reset: older ones tell
// nothing of what the card may still queue.
int HistoryEntriesKnown();
// Whether a segment with pulses has gone out since the last reset (a run's start): until then the
// axes rest, and no step of theirs reverses one before it.
bool MovedSinceHistoryReset();
void ShiftSegmentHistory();
// Moves every counter the step routines move (position, work, relative, absolute, the trace)
// by sign x steps.
void ShiftCounters(const int steps[kCardAxes], int sign);
// Adds entry index's counts of the ramp copy to the counters, signed by direction: the ramp
// sends again what the card dropped.
void AccumulateHistoryPosition(int index);
// Re-sends history entries first .. end-1 as a ramp down to the floor rate; viaDelayLine 0
// sends through SendSegmentPacket, else through SendSegment. With `runOut` (the run ends) a ramp
// that is still above the floor after the last entry, or has no entry (first == end), goes on
// with dark segments in the direction of the last segment the card runs, each one ramp step
// slower, down to the floor; the counters take their steps.
void DecelerateToStop(int first, int end, int viaDelayLine, bool runOut = false);
// The segment the delay line still holds has not reached the card: takes it off the line (its
// steps leave the position and work counters and the trace) and gives its steps, signed by its
// direction bits. A take-back counts them with what the card dropped.
void DropHeldSegment(int steps[kCardAxes]);
// Switches output bits off from the next frame on: in the output word and in the delay line's
// held frame, which goes out first.
void OutputsOffNow(int bits);
// The held segment's own steps as they were handed in, before the blending moved any, signed.
void HeldOwnSteps(int steps[kCardAxes]);
// The held segment's word with the laser bit it was cut with, before a stop darkened it.
uint16_t HeldWordAsCut();

// Records a sent segment as the newest history entry (the segment sender calls it). `cutWord`:
// the word as the move handed it in, where the link sent it otherwise (-1: the same).
void RecordSegmentHistory(const int period[kCardAxes], const int count[kCardAxes],
                          const int spare[kCardAxes], uint16_t word, float angleStep, int cutWord = -1);
// The word of the newest history entry (the previous segment frame's).
uint16_t NewestHistoryWord();

// A segment that was never sent: its steps leave the counters and are added to unsent (signed by
// their direction bits).
void TakeBackSegment(const int count[kCardAxes], uint16_t word, int unsent[kCardAxes]);
// The counters' side of sending taken-back steps again outside an executor's own counting.
void CountStepsSentAgain(const int steps[kCardAxes]);
// How long the card takes for history entry i, as it paces a segment, in ns.
double HistoryEntryNs(int i);
