// Helical arcs: a circular arc in the X-Y, X-Z or Y-Z plane (g_stepTrackState 0, 1, 2) while
// the axis normal to the plane and the C axis advance with the swept angle.
#pragma once

namespace ui { class Dc; }

// dA, dB: end minus start on the plane's first and second axis (mm); sA, sB: start minus
// centre (mm); dH: travel of the axis normal to the plane (mm); dC: C travel (degrees); feed in
// the speed unit; type 11 waits for the operator's correction at the end and rewrites the
// line. Blocks until the arc has ended: 0 when it ran to its end (also backward after a back
// request, and when the radius is 0.0001 mm or less, which sends nothing), 1 when Esc, a
// limit, the emergency stop, a stop or the stop during the single-block wait aborted it.
// `spare` is not read.
int ExecHelicalArcCCW(ui::Dc* dc, double dA, double dB, double sA, double sB, double dH, double dC, double feed,
                      int type, int spare, int card);
int ExecHelicalArcCW(ui::Dc* dc, double dA, double dB, double sA, double sB, double dH, double dC, double feed,
                     int type, int spare, int card);
