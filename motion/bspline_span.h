// One span of a cubic B-spline in X and Y (a run of G07 lines), moved in straight chords.
#pragma once

namespace ui { class Dc; }

extern double g_splineKnots[6];   // knot values t0..t5 around the span; the span is t2..t3
extern double g_splineLastX;      // mm, the last point moved to (the runner sets it at a spline start)
extern double g_splineLastY;      // mm
extern int g_splinePulsesX;       // pulses, signed sum sent by the span executor
extern int g_splinePulsesY;       // pulses
extern double g_splineSpeedStep;  // speed units per chord, 0.1 x the X ramp step

// Moves X and Y from the last point along the span of the de Boor points P0..P3 (mm) in chords,
// ramping the path speed towards `feed` (speed units; at or below 0 the span is refused with a
// message naming the line). `rampOn` 0 ramps down from the first chord; `reserved` and `text`
// are not read. 0 when the span ran (or had nothing to do), 1 when it was aborted.
int ExecBSplineSpan(ui::Dc* dc, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                    double y3, int reserved, int rampOn, double feed, int type, const char* text, int card);

// The point of the span at parameter t (de Boor on g_splineKnots).
void BSplinePoint(const double px[4], const double py[4], double t, double* x, double* y);
