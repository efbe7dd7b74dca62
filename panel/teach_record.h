// Teach-in recording: the recorder's state beside the teach table, the arc check of a closed
// arc, and the writer of the current position into the selected record.
#pragma once
#include <atomic>

#include "program/teach_data.h"

constexpr int kTeachRecordsPerBlock = 1000;  // the recorder fills records 0..999 of a block

extern double g_teachStartPosMm[6];             // mm, position when teaching began
extern double g_positionMm[6];                  // mm, the head position of the teach path
extern std::atomic<int> g_galvoPrevPulses[2];   // galvo pulses when a teach button last acted
extern std::atomic<int> g_teachArcPlane;        // 1 the last arc lies in X/Y, 2 in Z/C
extern std::atomic<int> g_teachCirclePlane;     // plane of the last full circle: 0 XY, 1 XZ, 2 YZ
extern std::atomic<int> g_firstPointAtStart;    // end point pressed at the start with the spot-weld kind
extern std::atomic<float> g_teachCursor[5];     // max Y/C, min Y/C, max X/Z, min X/Z, drawing scale
extern std::atomic<int> g_teachCommandBusy;     // the teach command is running
extern std::atomic<int> g_teachReturnAlongPath; // 1: the end of teaching returns along the taught path
extern std::atomic<int> g_nodeQuestionOpen;     // the last-node question is open

// Empties the table: records 0..999 of every block get positions 0, kind -2, arcDir 0, layer -1;
// counts and last block cleared.
void EmptyTeachTable();

// Checks the arc S, P, E that ends at record `end` of `block`: true when it stays an arc. A
// rejected arc (collinear, far centre, or start or pass point before the block's record 0)
// becomes straight points: arcDir and the full-circle mark of P and E are cleared.
bool CheckTeachArc(int block, int end, bool fullCircle);

// Centre of the circle through three points by the crossing of the chords' bisectors;
// differences below 0.001 count as zero. False when the bisectors are (nearly) parallel.
bool TeachCircleCentre(double x1, double y1, double x2, double y2, double x3, double y3, double* cx, double* cy);

// g_positionMm from g_teachPulses; in correction mode also into the selected node. Called after
// every jog and by the back button.
void StoreCurrentPositionInTeachRecord();

// Grows the drawing extents with a position (X/Z, Y/C).
void GrowTeachExtents(const TeachPoint& p);
// The drawing scale from the X/Y extents: 325 / (extent + 1), the smaller of the two.
void UpdateTeachScale();
// Keeps the teach rapid speed between 120 and 0.65 x the G00 speed.
void ClampTeachRapidSpeed();
// Copies the panel's teach members into the drawing view's copies.
void SyncTeachViewCopies();
