// The corner point of two offset elements: where two paths moved sideways by the cutter radius
// meet, seen from the programmed corner.
#pragma once
#include <atomic>
#include <cstdint>

// --- the compensation radius and the routine's failure flag ---
extern std::atomic<double> g_compRadius;           // mm, offset radius; the runner writes it
extern std::atomic<uint8_t> g_offsetCornerFailed;  // 1 only inside a call that found no solution

// The corner of two elements whose vectors are (dx1, dy1) and (dx2, dy2) (only their lengths
// count) with the direction angles a1 and a2 (radians), offset by g_compRadius. *out1 and
// *out3 get the corner's X and Y relative to the current point; *out2 and *out4 get 0. With no
// real solution the corner is the point g_compRadius along a2. g_offsetCornerFailed is 0 again
// when the call returns.
void ComputeOffsetCorner(double dx1, double dy1, double dx2, double dy2, double a1, double a2, double* out1,
                         double* out2, double* out3, double* out4);
