// The curve moves: a cubic Bezier in X-Y, a quarter circle as two pulse ramps, the X
// oscillation, the polar helix (C turns while X moves out) and the X-Y spiral.
#pragma once

namespace ui { class Dc; }

// One cubic Bezier from P0 through the control points P1, P2 to P3 (mm, one frame; the head
// moves by P3 - P0). The speed is the shared path speed g_pathSpeed (feed units), ramped
// towards `feed` and, unless `continues` (low byte) is set, down again towards the end; it
// outlives the call, so a following curve starts where this one left it. The override
// changes only the shown feed. 0 when the curve ran to its end; 1 on Esc, a limit, or a stop
// while moving or held, and for a feed of 0 or less (a message names the line, nothing moves).
// `spare` is not read.
int ExecBezierMove(ui::Dc* dc, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                   double y3, int continues, double feed, int type, int spare, int card);

// A quarter circle within one quadrant: (dX, dY) end minus start, (cX, cY) start minus centre
// (mm). The axis that moves fastest at the start loses one pulse per segment while the other
// gains one. Checks only Esc. 0 at its end, 1 on Esc, and 1 after "圆半径为零" for a radius
// of 0.0001 mm or less (nothing moves). `spare` is not read.
int ExecCircleMoveRamped(ui::Dc* dc, double dX, double dY, double cX, double cY, double feed, int type, int spare,
                         int card);

// One cosine period of X, amplitude in mm, period in seconds (at least 0.1), in 10 ms phase
// steps sent straight to the card. Before every step it looks at the stop event and input, the
// emergency input, Esc and the pause, as the other moves do: a stop takes back what the card
// queues and ramps down dark; a pause holds until Continue, which sends the taken-back steps
// again. 1 after a stop, the emergency input or Esc (outputs off, abort latch set), 0 at its
// end. An amplitude whose 10 ms step would not fit one segment is refused (message naming the
// line, 1, nothing moves). The first argument is not read. X's position counters follow the
// swing.
int ExecOscillateX(int spare, double amplitude, double period);

// C turns while X moves out by `pitch` mm per 360 degrees, from radius r0 to r1 (mm), at
// `feed` mm/min along the path (150 degrees/s at most), in 14 ms blocks handed to the delay
// line as they are. 0 at r1; 1 after Esc, a stop, the emergency input or a limit (all but the
// limit set the abort latch). Stops and pauses as ExecOscillateX; a stop's ramp runs on along
// the path, dark, where the card dropped too few blocks to come down from its speed. A negative
// pitch or an r1 of 0 or less moves nothing and gives 0; a pitch of 0 or a feed of 0 or less
// would never end: refused with a message naming the line, 1.
int ExecHelixMove(ui::Dc* dc, double r0, double r1, double pitch, double feed, int type);

// An Archimedean spiral in X-Y from radius r0 out to r1 (mm), `pitch` mm of radius per turn,
// at `feed` mm/min, centred r0 in -X from where it starts, in 14 ms blocks handed to the delay
// line as they are. Results, stops and pauses as ExecHelixMove; an r0 of 0 or less or a
// negative pitch moves nothing and gives 0.
int ExecSpiralMove(ui::Dc* dc, double r0, double r1, double pitch, double feed, int type);

namespace curve {

// The held segment of the delay line goes to the card first, so that nothing of the
// previous move arrives after a direct block; the empty one left held is never sent.
void FlushBeforeDirectBlocks();

}  // namespace curve
