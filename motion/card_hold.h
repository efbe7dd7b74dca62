// The take-back of a pause or stop: the card drops what it still queues beyond its own stop
// margin, and the stop ramp replays the start of it.
#pragma once

#include "core/card_link.h"
#include "core/segment_pipeline.h"  // the ramp's step and floor

namespace ui { class Dc; }

constexpr int kCardStopMargin = 7;  // segments the card keeps running while a move stops

// Holds the card and replays the segments it dropped as a stop ramp (what the ramp did not send
// is left in g_unsentPulses and g_unsentArcAngle). The card keeps `margin` segments; never more
// than `limit` are taken. The ramp goes through the delay line unless `viaDelayLine` is 0 (the
// jogs send their segments straight to the card); through the delay line the take-back never
// reaches past the history entries recorded since the last stop ramp. Returns how many segments
// the card dropped; 0 when nothing was taken back (card mode, a shallow queue, no reply),
// g_unsentPulses then left alone.
// With `runOut` other than kNo the run ends: the stop ramps down from the speed the card runs
// however shallow its queue (see DecelerateToStop); with kAlways also when nothing could be
// taken back while the card still runs its last segments (the held segment is then dropped).
enum class RunOut {
    kNo,        // a pause or hold: only what the card dropped is replayed, and later resumed
    kPastDrop,  // the run ends; with nothing dropped the caller ramps down on its own
    kAlways,    // the run ends
};
int TakeBackQueued(int limit, int margin = kCardStopMargin, int viaDelayLine = 1, RunOut runOut = RunOut::kNo);

// The take-back of a pause whose move ramps down along its own path, past what the card dropped:
// TakeBackQueued (what the card dropped is replayed as the ramp's start), and where the card
// queued too few segments to drop any but still runs, the segment the sender still holds is taken
// back all the same (left in g_unsentPulses, g_unsentOffPath, g_unsentArcAngle and
// g_unsentSegments as a take-back leaves it) and the laser goes off at once. Returns the segments
// taken back, the held one counted. g_rampEndRate then gives the rate the card runs last (steps/s
// of its leading axis; 0 when it stands): above the start rate plus a ramp step, the move goes on
// ramping down from it along its path, dark (see PauseRampRecord and RampOnRate).
int TakeBackForPause(int limit);
// Where a pause's ramp along the path starts: the rate the card runs last after TakeBackForPause,
// 0 when the ramp the card got already reached the start rate.
double RampOnRate();

// The take-back of a paused move that resumes by angle (the arcs). What the card dropped splits
// in two: the path's own steps, which the move takes back with `angle` (rad) and runs again, and
// the steps the blending had moved across from the segments the card keeps, which must go
// straight first on resuming, or the card would stand short of where that angle begins.
// `segments` is TakeBackQueued's result; with 0 nothing was taken and the rest is 0.
struct PathTakeBack {
    int segments = 0;
    float angle = 0;                // rad
    int own[kCardAxes] = {};        // pulses, signed
    int offPath[kCardAxes] = {};    // pulses, signed
};
PathTakeBack TakeBackPath(int limit);
// The same through TakeBackForPause: a shallow queue takes back the held segment.
PathTakeBack TakeBackPathForPause(int limit);

// Esc: the laser goes off first, so only the card's short margin still cuts; the card drops what
// it queues beyond that margin and the rest ramps down dark; the segment the sender still holds
// never reaches the card; laser and gas off. Position counters keep only what the card runs.
void StopOnEsc();

// A lost link during a pause: continue and back wait until the card answers. True while the
// card is lost; `seen` remembers that it was during this pause.
bool LinkLostHoldsPause(bool& seen);

// The e-stop, or a limit (toward travel d, mm, or any X/Y limit the move has not masked), ends a
// pause as it ends a moving run, also one a late reply paused or whose position is unknown: nobody
// may be at the panel. True when it ended it (card stopped, outputs off, the banner shown). Not
// while the card is lost, nor by limit inputs that serve as jog buttons in a pause.
bool SafetyEndsPause(ui::Dc* dc, double dX, double dY, double dZ, double dC);

// After a pause that saw a lost link: the steps the card never ran (already off the position
// counters) into `unsent`, and the loss's own pause request cleared. False without a loss.
bool TakeLinkLossSteps(bool seen, int unsent[kCardAxes]);
// Resuming a paused path move: the steps to send straight before the path goes on, into
// `unsent`: those the card never ran after a lost link (see TakeLinkLossSteps) and the take-back's
// `offPath` steps.
void TakeResumeSteps(bool linkLossSeen, const int offPath[kCardAxes], int unsent[kCardAxes]);
// Runs `unsent` as a straight move from the start rate and back down to it, with the outputs as
// they are. For the arcs, which resume by angle: the steps are a chord of the path already
// swept, so the card gets back to where the arc's angle stands.
void SendStepsStraight(const int unsent[kCardAxes]);
