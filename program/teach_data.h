// The teach-in data that the drawing view reads: the teach table, its counters, the head
// position, and the operation panel's teach members that the view reads and writes.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int kTeachBlocks = 20;           // blocks of the teach table
constexpr int kTeachBlockRecords = 1500;   // records of one block

// One taught point.
struct TeachPoint {
    double X, Y, Z, C, A, B;   // mm (degrees for C and A)
    double galvoX, galvoY;     // mm, arc pass and end points only
    int32_t kind;              // segment kind arriving here; -2 in an empty record
    uint8_t circleFlag;        // 1 in a whole circle's pass-point record
    int32_t arcDir;            // 0 plain point, 1 arc pass point, 2 arc end point
    int32_t layer;             // weld layer 1..5; -1 in an empty record
};

extern TeachPoint g_teachTable[kTeachBlocks][kTeachBlockRecords];
extern std::atomic<int> g_teachCounts[kTeachBlocks];   // index of each block's last record
extern std::atomic<int> g_teachLastBlock;              // last block in use (-1 none)
extern std::atomic<unsigned char> g_teachEditMode;     // 1 during point-by-point correction
extern std::atomic<int> g_teachSelBlock;               // block of the record being corrected
extern std::atomic<int> g_teachSelPoint;               // index of the record being corrected
extern double g_lastTeachPosMm[6];                     // mm, last taught point X Y Z C A B

// Head position of the teach view.
extern std::atomic<double> g_headPosX;  // mm
extern std::atomic<double> g_headPosY;  // mm

// The operation panel's teach members as the view sees them.
extern std::atomic<int> g_panelSegmentKind;   // kind of the next record: 1 default, 3 arc
extern std::atomic<int> g_panelArcMode;       // 1 while the panel records an arc's points
extern std::atomic<int> g_panelRecordNumber;  // record field (1114), 1-based
extern std::atomic<int> g_panelRecordBlock;   // block of the record field's record
