// The relative four-axis move: jogs, back-off moves, returns and Z lifts, on the calling thread.
#pragma once

#include "core/segment_pipeline.h"

namespace ui { class Dc; }

// Moves X, Y, Z (mm) and C (degrees) by the given distances along one straight line at `feed`
// (mm/min, or mm/s with the speed-unit option), with a ramp of its own. Blocks until the move
// has ended: 0 when it ran to its end, 1 when Esc, a blocked limit or the stop event aborted
// it. Pulse fractions carry into the next move, so successive moves lose none. `type` goes to
// the step accounting (jogs 1, program work 3); `card` 2 drives the second card.
int MoveRelativeXYZC(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type,
                     int card);

// Back after a pause or a hold: back exactly to where it began from whatever the operator jogged
// meanwhile (X, Y, Z, C), however little, at 0.6 of the rapid speed. The relative move's result
// (1: a stop or Esc ended it).
int ReturnFromPauseJogs(ui::Dc* dc, int card);

// Continue after a pause or a hold, before the outputs come back: the head returns dark from the
// operator's jogs, however small, exactly to where it paused, and then back over the stretch the
// pause's ramp ran dark, to where the laser went off (only when that ramp ran a lit cut and the
// head stands where it left it).
void ReturnToPausePoint(ui::Dc* dc, int card);
// 回退 sets out from a pause whose ramp ran a lit cut dark: a later pause on the way back, short of
// where the laser went off, leaves its continue the stretch between there and the head to go back
// over and cut again (ReturnToPausePoint and RecutPauseRamp take it). Forgets it otherwise.
void KeepPauseRampBehindRetrace();
// The retrace waits at a cut's start: the cut runs again from there, nothing is left behind.
void ForgetPauseRampBehindRetrace();
// Continue, once the move's outputs are back on and before its path goes on: cuts the stretch
// ReturnToPausePoint went back over, piece by piece with the laser as it was cut (a chord arc's
// dashes stay dark), from the start rate and back down to it. Nothing when it went back over none.
// With a `dc` the trace follows it.
void RecutPauseRamp(ui::Dc* dc = nullptr);
// Continue where the head stands on a stretch the program ran dark (a rapid the pause's take-back
// reached into, the sender already in the cut after it): after ReturnToPausePoint and before any
// output comes back, the stretch the ramp ran and what the card never ran go first, each segment
// with its own laser and gas, so that nothing lights before the head is back on the cut. True
// when it sent them; `replay` (and the recut) are then empty, and the move lights and goes on.
bool ResendFirstWhereDark(UnsentSegments& replay, ui::Dc* dc);
