// Storage of the teach-in data read by the drawing view.
#include "program/teach_data.h"

TeachPoint g_teachTable[kTeachBlocks][kTeachBlockRecords];
std::atomic<int> g_teachCounts[kTeachBlocks];
// Starts at -1 because the counts above start at zero, and zero as a last-record index would
// already mean one record; this value tells an empty table from a used one.
std::atomic<int> g_teachLastBlock{-1};
std::atomic<unsigned char> g_teachEditMode{0};
std::atomic<int> g_teachSelBlock{0};
std::atomic<int> g_teachSelPoint{0};
double g_lastTeachPosMm[6];

std::atomic<double> g_headPosX{0.0};
std::atomic<double> g_headPosY{0.0};

std::atomic<int> g_panelSegmentKind{1};
std::atomic<int> g_panelArcMode{0};
std::atomic<int> g_panelRecordNumber{0};
std::atomic<int> g_panelRecordBlock{0};
