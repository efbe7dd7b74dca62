// Corner look-ahead: before each move of a running program, finds the next move and decides
// how much speed may pass the corner between them.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/segment_pipeline.h"  // g_segEndDir, g_nextSegDir: the directions this call writes

// Corner results, read by the executors.
extern double g_segStartTangent;     // rad in [0, 2pi), travel direction at the current segment's start
extern double g_nextSegTangent;      // rad, travel direction at the next move's start
extern double g_cutStartTangent;     // rad, tangent saved at the start of a cut
extern double g_lastCutSegLength;    // mm, the last straight move before a laser-off line
extern double g_arcRadius;           // mm, radius of the current arc line
extern double g_cornerSeverity;      // 0 straight on .. 1 the move ends at rest
extern double g_cornerSpeedFactor;   // fraction of the speed kept through the corner
extern float g_cornerSeverityRaw;    // severity before its cap at 1 (up to 1.9)
extern double g_cornerSeverityLocal; // severity of the immediate corner, before the extension
extern int32_t g_cornerBlendPulses[6];  // pulses X, Y, Z, C, A, B applied near the corner
// The row whose straight move may send its blend pulses ahead: the next move is a straight line
// that takes them off its first steps. -1 when it is an arc or any other move, or none was found.
extern std::atomic<int> g_blendCarryRow;
// mm the corner blend may take a corner off the program's path, as G64 P gives it; 0 when the
// program gave none (the blend then rounds as far as it will).
extern std::atomic<double> g_blendTolerance;
// Kept from call to call by the look-ahead only.
extern double g_prevCornerSeverity;  // final severity of the previous full call
extern int g_lookAheadLines;         // lines, the horizon of the previous full call (at most 15)
extern double g_brakeDistance;       // mm, braking distance of the current call

// kind: 1 straight move, 2 clockwise arc, 3 counter-clockwise arc; line must be g_currentLine.
// feed is taken as mm/min. Outside a running program (or with the laser off outside a dry run,
// or near the program's start) the results become the stop result; with the look-ahead
// disarmed nothing is written. Reads rows with word buffers of its own: the word slots and the
// spaced rows of the program are left as they were.
void LookAheadCornerSpeed(double feed, int kind, int line);
