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

// Continue after a pause or a hold: back to where it began, at 0.6 of the rapid speed, when the
// operator jogged meanwhile more than `beyond` pulses on some axis (X, Y, Z, C).
void ReturnFromPauseJogs(ui::Dc* dc, int card, int beyond = 0);
