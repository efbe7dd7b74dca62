// The handwheel-following line and space arc: the operator drives progress, sense and speed with
// the third handwheel counter and steers a sideways offset that carries from move to move.
#pragma once
#include <atomic>

namespace ui { class Dc; }

// --- handwheel state of the following moves ---
extern std::atomic<int> g_wheelDeltaA, g_wheelDeltaB, g_wheelDeltaC;  // counts of the last read, -20..20
extern int g_wheelDeltaPrev;                  // counts, travel delta used at the previous pass
extern double g_handwheelOffset;              // mm, signed size of the sideways offset (persists)
extern int g_handwheelOffsetSide;             // +1/-1, side on which the offset was steered
extern double g_offsetTargetX, g_offsetTargetY;    // mm, offset vector wanted for this move
extern double g_offsetAppliedX, g_offsetAppliedY;  // mm, offset vector standing on the machine
extern double g_offsetSumX, g_offsetSumY;     // mm, travel of the sideways steering steps
extern int g_moveTotalPulsesZ, g_moveTotalPulsesC;  // pulses, magnitudes (X, Y: arc_frame.h)
extern std::atomic<int> g_prevDirC;           // +1/-1 mark of the step before (X..Z: arc_frame.h)
extern int g_periodCap;                       // ticks, upper limit of the following moves' periods
extern double g_moveLengthAccumC;             // degrees, C travel at the end of a move (X..Z: words.h)
extern double g_centreDirX, g_centreDirY;     // unit XY vector, start point toward the arc centre
extern double g_passToCentreX, g_passToCentreY;  // unit XY vector, pass point toward the centre
extern double g_endToCentreX, g_endToCentreY;    // unit XY vector, end point toward the centre

// Where the following moves read the three counters (ReadHandwheelDeltas); tests replace it.
extern void (*g_handwheelReader)(int* dA, int* dB, int* dC);

// The offset state zeroed when a run starts.
void ResetHandwheelOffsetState();

// One straight move of X, Y, Z (mm) and C (degrees) driven by the handwheel. 0 when the tool
// reached the end of the line (or, backward, its start); 1 on Esc, the stop event, the emergency
// input or a limit. `spare` is not read; `type` 1 also switches the laser flag off.
int ExecHandwheelFollowMove(ui::Dc* dc, double x, double y, double z, double c, double feed, int type,
                            int spare, int card);

// The circle through the start (origin), the pass point and the end point: centre relative to
// the start, radius and sweep (rad). From a radius of 0.001 mm also the offset directions and
// the radial offset target. `spare` is not read.
void CircleFrom3Points3D(double passX, double passY, double passZ, double endX, double endY, double endZ,
                         int spare, double* cx, double* cy, double* cz, double* radius, double* sweep);

// One arc through a pass point driven by the handwheel, the sideways offset along its radius.
// 0 at either end or when the points give no arc; 1 on Esc, the stop event, the emergency input
// or a limit.
int ExecHandwheelFollowArc(ui::Dc* dc, double passX, double passY, double passZ, double endX, double endY,
                           double endZ, double feed, int type, int spare, int spare2, int card);
