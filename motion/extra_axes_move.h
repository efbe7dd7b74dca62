// The straight move of the second card's axes U, V, W and D.
#pragma once

namespace ui { class Dc; }

extern double g_residueU;  // pulse fractions of U, V, W, D carried from move to move (-0.5..0.5)
extern double g_residueV;
extern double g_residueW;
extern double g_residueD;

// Moves U, V, W and D (mm, relative) along one line at `feed` (speed units) on the second card.
// 0 when the move ran to its end or had no length; 1 when Esc, the emergency stop, a stop, the
// panel's abort request or a refused segment ended it (the second card refuses every segment
// while its link is not open: the move then ends at its first segment with pulses, its
// direction bits set and no position counted). `type` 1 plans a jog step; 110 starts at the
// start rate; the value also goes to the step accounting. `spare` is not read.
int ExecLinearMoveExtraAxes(ui::Dc* dc, double dU, double dV, double dW, double dD, double feed, int type,
                            int spare);

// The plan of the last extra-axes move (for inspection).
struct ExtraAxesPlan {
    double L = 0;     // mm
    float eq = 0;     // um per pulse of the pacing axis
    double V = 0, Vs = 0, Ve = 0;  // pulses/s
    double D = 0, Db = 0;          // mm, braking distance and where braking begins
};
const ExtraAxesPlan& LastExtraAxesPlan();
