// Direction angles for a C axis that follows the path, the polar transform of the G92
// handling, and the reset of the speed override and corner state before moves outside the
// program's normal flow.
#pragma once

extern double g_segAngle;        // rad, reference direction of the tangential C axis
extern double g_prevSegAngle;    // rad, direction of the current linear move, clockwise from +Y
extern double g_nextDirAngle;    // rad in [0, 2pi), last start direction found for the next move
extern float g_polarPosX;        // mm, plane position summed by PolarTransformStep
extern float g_polarPosY;        // mm
extern float g_polarTiltTarget;  // degrees, tilt of the last point computed
extern float g_polarRotTarget;   // degrees, rotation of the last point computed
extern double g_polarLastPhi;    // rad, last plane angle, kept when a point has none

// Keeps g_segAngle within three eighths of a turn of the C axis's real angle, by half turns
// (at most two each way).
void UpdateTangentialAngle();

// Start direction of the next move in radians, counter-clockwise from +X; also stored in
// g_nextDirAngle. Returns the previous value when running backwards or near the program's end.
// Splits program lines into the word slots.
double LookAheadNextDirection();

// Adds the plane step (pulses) to g_polarPosX/Y and gives the tilt and rotation increments in Y
// and C pulses that reach the new point; sets the Y and C direction bits for `card`.
void PolarTransformStep(int dx, int dy, float a, int* outY, int* outC, int card);

// Speed override back to 1, corner state to a full stop at the next move's end, blend pulses
// and their carries cleared; the step direction marks and fractions of earlier moves dropped.
void ResetFeedOverride();
