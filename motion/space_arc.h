// Space arcs: a circular arc in X, Y and Z from the current point through a pass point to an
// end point, the three points in any plane.
#pragma once

namespace ui { class Dc; }

// pass*, end*: the pass and end point relative to the current point (mm). arcWord +1 for G12,
// -1 for G13 (both trace the same path: the pass point alone fixes the sense). Blocks until
// the arc has ended: 0 when it ran to its end (also backward after a back request, and when
// the three points give no circle, which sends nothing), 1 when Esc, a limit, the emergency
// stop, the stop input or event, or a return to the start point from the hold ended it.
// `spare` is not read.
int ExecSpaceArc3Points(ui::Dc* dc, double passX, double passY, double passZ, double endX, double endY,
                        double endZ, double feed, int type, int arcWord, int spare, int card);

// The older twin: the same path, without the helical Z mode and without checks but Esc.
int ExecSpaceArcBasic(ui::Dc* dc, double passX, double passY, double passZ, double endX, double endY,
                      double endZ, double feed, int type, int spare, int card);
