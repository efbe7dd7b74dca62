// The six-axis move: every axis of a line with its own increment and its own feed.
#pragma once

namespace ui { class Dc; }

// Moves X, Y, Z (mm), C, A (degrees) and B by their increments, each axis on its own ramp at its
// own feed (speed units), without interpolating a path. 0 when every axis ran to its end; 1
// after Esc, a limit, the emergency stop, the stop input or event, a return to start, the
// panel's abort request, or an axis with travel but no positive feed (a message names the line).
int ExecLinearMoveSixAxis(ui::Dc* dc, double dX, double FX, double dY, double FY, double dZ, double FZ, double dC,
                          double FC, double dA, double FA, double dB, double FB, int type, int card);
