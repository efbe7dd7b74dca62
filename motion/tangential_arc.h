// The X-Y arc of tangential-axis mode: C turns with the direction of travel, and every step
// goes out through the tangential step primitive in the frame turned by C.
#pragma once

namespace ui { class Dc; }

// dX, dY: end minus start (mm); cX, cY: start minus centre (mm); dir -1 clockwise (G02), +1
// counter-clockwise (G03). C turns over the arc by the change of the path direction that the
// look-ahead finds between the arc's start and end, in proportion to the sweep. One rate for
// the whole arc (a hold lowers it). Blocks until the arc has ended: 0 at its end (also when the
// radius is 0.0001 mm or less, which sends nothing), 1 when Esc, a limit, the emergency stop or
// a stop ended it. `spare` is not read.
int ExecArcMoveTangential(ui::Dc* dc, double dX, double dY, double cX, double cY, double feed, int type, int spare,
                          int dir, int card);
