// The relative four-axis move: jogs, back-off moves, returns and Z lifts, on the calling thread.
#pragma once

namespace ui { class Dc; }

// Moves X, Y, Z (mm) and C (degrees) by the given distances along one straight line at `feed`
// (mm/min, or mm/s with the speed-unit option), with a ramp of its own. Blocks until the move
// has ended: 0 when it ran to its end, 1 when Esc, a blocked limit or the stop event aborted
// it. Pulse fractions carry into the next move, so successive moves lose none. `type` goes to
// the step accounting (jogs 1, program work 3); `card` 2 drives the second card.
int MoveRelativeXYZC(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type,
                     int card);

// Back after a pause or a hold: back to where it began, at 0.6 of the rapid speed, when the
// operator jogged meanwhile more than `beyond` pulses on some axis (X, Y, Z, C). The relative
// move's result (1: a stop or Esc ended it).
int ReturnFromPauseJogs(ui::Dc* dc, int card, int beyond = 0);

// Continue after a pause or a hold, before the outputs come back: the head returns dark from the
// operator's jogs, however small, exactly to where it paused, and then back over the stretch the
// pause's ramp ran dark, to where the laser went off (only when that ramp ran a lit cut and the
// head stands where it left it).
void ReturnToPausePoint(ui::Dc* dc, int card);
// Continue, once the move's outputs are back on and before its path goes on: cuts the stretch
// ReturnToPausePoint went back over, piece by piece with the laser as it was cut (a chord arc's
// dashes stay dark), from the start rate and back down to it. Nothing when it went back over none.
// With a `dc` the trace follows it.
void RecutPauseRamp(ui::Dc* dc = nullptr);
