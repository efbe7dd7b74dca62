// The arc words' calls of the helical and tangential-axis arcs, behind the runner's move hook.
#pragma once

namespace ui { class Dc; }

namespace runner {

// ExecHelicalArcCW (clockwise) or ExecHelicalArcCCW: plane end and negated centre offsets
// (scaled), the further-axis and C travels (unscaled), spare 1.
int WordHelicalArc(ui::Dc* dc, bool clockwise, double x, double y, double i, double j, double further, double c,
                   double feed, int type, int card);
// ExecArcMoveTangential with spare 1; dir -1 clockwise, +1 counter-clockwise.
int WordArcTangential(ui::Dc* dc, double x, double y, double i, double j, double feed, int type, int dir, int card);

}  // namespace runner
