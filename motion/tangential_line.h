// Straight lines in tangential-axis mode: the path is turned into the frame of the tangential
// angle and C follows the angle.
#pragma once
#include <atomic>

namespace ui { class Dc; }

// --- tangential-mode state; the runner resets it when the mode starts (run thread only) ---
extern double g_tangentAngle;      // rad, current tangential angle (constant during a line)
extern double g_tangentAnglePrev;  // rad, angle at the previous step
extern double g_tangentPathX;      // mm, path point at the previous step (before rotation)
extern double g_tangentPathY;      // mm
extern int g_tangentMachX;         // pulses, previous rotated point
extern int g_tangentMachY;         // pulses
extern double g_tangentCarryC;     // C pulse fraction carried from step to step
extern double g_tangentCarryX;     // X pulse fraction (and held-back pulses) of the step primitive
extern double g_tangentCarryY;     // Y pulse fraction of the step primitive
extern std::atomic<int> g_tangentPulsesX;  // pulses, signed sum sent by the step primitive
extern std::atomic<int> g_tangentPulsesY;  // pulses
extern std::atomic<int> g_tangentPulsesC;  // pulses
extern double g_tangentEndX;       // mm, program path position, advanced at the end of each line
extern double g_tangentEndY;       // mm
extern double g_tangentArcCarryC;  // C carry of the tangential arc

// The mode starts with the tool at (x, y) mm from the turning centre and C at its zero: the
// frame, the angle, the carries and the step marks start there, not where the last run's mode
// ended (else each run of a program cuts differently).
void StartTangentialFrame(double x, double y);

// One 10 ms step of the path by (stepX, stepY) pulses in the path frame, sent as one segment
// straight to the first card (no pipeline). `card` goes to the direction setters only.
void OutputTangentialStep(ui::Dc* dc, int stepX, int stepY, int card);

// One straight X-Y line (mm, relative) at a constant `feed` (speed units), 10 ms per step, no
// ramp. 0 at its end; 1 after Esc, the stop event, a blocked limit or a feed that cannot move.
int ExecLinearMoveTangential(ui::Dc* dc, double dX, double dY, double feed, int type, int card);
