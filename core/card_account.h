// Where the head is: the card link's account of every segment frame the card took and of what
// its holds and stops dropped. The position counters follow it: a drop the card reports moves
// every counter back by the dropped segments' steps, so no stop corrects counters of its own.
// Every call is made under the link's lock (CardLinkLock).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/card_link.h"

// A segment frame went out: its steps per axis as the counters know them (before the wire's own
// rewriting of the sixth channel or the second Y), signed by `word`'s direction bits, and how
// long the card takes for it; `row` is the program row it came from (-1: none, a jog or a stop's
// ramp).
void AccountSent(const int count[kCardAxes], uint16_t word, double ns, int row = -1);
// A reply's queue level: every entry older than the newest `level` has run.
void AccountQueued(int level);
// Of the entries the card may still queue, how many may have run to their end since its last
// level: the oldest, and those after it whose lengths the time since then already covers.
int AccountMayHaveEnded();
// A hold of n answered with the level after it. The card dropped its newest n exactly when it
// kept some, or when it kept none and the time since its last level leaves it at least n; else
// it dropped all it had, which nobody can count: the position is then unknown, unless none of
// it moved. `dropped` (may be null) gets the steps the card dropped, signed. False when the
// position became unknown.
bool AccountHeld(int n, int levelAfter, int dropped[kCardAxes]);
// The newest n entries never reached the card after all (a lost link): off the account and the
// counters, their steps into `steps` (signed, added).
void AccountForgetNewest(int n, int steps[kCardAxes]);
// While set, every entry leaving the account as dropped appends its signed steps here, newest
// first (null: none recorded).
void AccountRecordDrops(std::vector<std::array<int, kCardAxes>>* into);
// Entries the card may still queue.
int AccountLive();
// None of the entries the card may still queue moves (a pause's still frames): losing any of
// them, however many ran, loses no step, and the position stands.
bool AccountLiveMovesNothing();
// The signed steps of the segment the card runs now: the oldest it still queues. False when it
// queues none.
bool AccountRunning(int steps[kCardAxes]);
// The program row of the newest segment with steps that the card keeps and that came from a row:
// after a stop, the row the head stands on. -1 when none since the last reset.
int AccountHeadRow();
// Forgets the rows of the entries so far (a run starts: an earlier run's rows are no head's).
void AccountClearRows();
// How long the card takes for the i-th newest live entry (0 = newest), ns.
double AccountEntryNs(int i);
// The card's queue can no longer be told from the account (a stop of a busy queue, a restart, a
// hold without an answer): the position is unknown until the machine is homed or zeroed. `tell`:
// the operator is told here (the lost link tells it in its own message).
void AccountPositionUnknown(bool tell);
// Homing or zeroing made the position known again.
void AccountPositionKnown();
// A move that trusts the position (continue, back, return to start, a run from a line) is refused
// while it is unknown: true after the operator was told so.
bool RefusedWhilePositionUnknown();
// What the operator is told of an unknown position, in the language of the window.
const char* PositionUnknownText();
// While one lives on a thread, the segments it sends move the head without counting (the seam
// search's nudges): what the card drops of them leaves the counters alone, and a stop lets the
// delay line's segment go out as it is.
class UncountedSteps {
public:
    UncountedSteps();
    ~UncountedSteps();
    UncountedSteps(const UncountedSteps&) = delete;
    UncountedSteps& operator=(const UncountedSteps&) = delete;
    static bool Active();
};
// A fresh account (start-up, tests): nothing queued, nothing counted.
void AccountReset();
// Tests and diagnosis: signed steps per axis of every frame taken, less what was dropped.
void AccountTotals(long long out[kCardAxes]);
