// Where a retrace (回退) starts after a pause whose take-back reached into the moves before:
// the card's head stands short of where the sender was, and each move the retrace reaches runs
// back only over what the card ran of it.
#pragma once

#include <functional>

#include "core/card_link.h"
#include "core/segment_pipeline.h"

// The card never ran `unrun` (the segments the pause took back and did not send): from now on the
// retrace starts from where its head stands. Replaces any shortfall left from an earlier retrace.
void SetRetraceShortfall(const UnsentSegments& unrun);
// A move the retrace reaches, `extent` its forward steps per axis (signed) that the retrace would
// run back over: on return, what the retrace runs of it, the shortfall less what it took. An axis
// keeps its sign or comes to 0; where the shortfall reaches past the move's start, the rest is left
// for the move before.
void TakeRetraceShortfall(int extent[kCardAxes], int axes);
// The shortfall as it stands (steps per axis, signed the way the path runs forward): the head
// stands that far short of the end of the next move the retrace reaches.
void RetraceShortfall(int out[kCardAxes]);
// A move that runs back by angle (a plane arc) found where the head stands on it, or that the
// head stands before its start: `ran` (signed forward) of what the shortfall held was its.
void SpendRetraceShortfall(const int ran[kCardAxes]);
// A move the retrace reaches by angle, `at` its point (mm) at an angle along what is left of it,
// `step` the angle between the points tried first: on return, the angle of its sweep the head
// stands past (0 to `sweepLeft`) and in `ran` (signed forward) what of the shortfall was this
// move's: the shortfall on its `axes` when the head stands on it within `tol` mm, else `whole`
// (the head stands before its start: all of it is skipped, and `sweepLeft` with it).
double SkipAlongArc(const std::function<void(double, double[3])>& at, double sweepLeft, double step,
                    const double head[3], double tol, const bool axes[kCardAxes], const int whole[kCardAxes],
                    int ran[kCardAxes]);
// A move runs forward: no retrace is under way.
void ClearRetraceShortfall();
// The retrace stopped at the start of the cut with the head still short of it: the head goes
// there straight, dark, so that the cut runs again from where the program says.
void CloseRetraceShortfall();

// 回退 that moves nothing says why on the status bar.
enum class NoBack {
    kJumps,         // the program jumps: it cannot be run backwards
    kMoveHasNone,   // the move paused has no way back (a dashed arc, the spiral, the helix, a curve)
    kRunEnded,      // the run has left the program (its last cut is all sent): nothing holds to go back
    kCutNotBegun,   // the retrace waits at the start of a cut the head had not reached
    kAtProgramStart,  // the retrace is back at the program's start: nothing is left to go back over
};
void SayWhyNoBack(NoBack why);
// 回退 is asked now: the retrace's wait at a cut's start tells from it whether anything ran back.
void NoteBackAsked();
// At the retrace's wait at a cut's start: when nothing ran back since 回退 was asked (the pause came
// before the head reached the cut, on the rapid before it), the status bar says so.
void SayIfBackRanNothing();
// The wait at the program's start tells why 回退 moved nothing, whatever was asked before.
void SayAtProgramStart();
