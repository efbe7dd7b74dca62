// Program checker: walks the rows once, draws each error with its row on the main window, and
// leaves the layer parameters, station, G14 park point and subprogram mark the program names.
#pragma once
#include <atomic>

extern std::atomic<int> g_leftLayerCodeSeen;   // a left-station layer code line was checked
extern std::atomic<int> g_rightLayerCodeSeen;  // a right-station layer code line was checked
extern std::atomic<unsigned char> g_programCallsSubprogram;  // an L word (subprogram call) was met
extern float g_g14Park[6];  // park point of a G14 line: X, Y, Z (mm), C, A, B (degrees)

// Checks rows 0..g_lastLineIndex-1; returns the number of errors (0 for a clean program).
int CheckProgram();

// The first row a check finds that the run cannot make at all (an R arc without a centre),
// with its error's text in the interface language; row -1 when there is none. Rows with
// other errors run as written. Nothing is drawn or shown, and what a check leaves (layer values,
// station, park point, distance mode) stays as it was. Any thread.
struct CheckFinding {
    int row = -1;
    const char* text = nullptr;
};
CheckFinding FirstCheckError();

// 1 when the panel has just checked the program for the run it starts: the run does not check it
// again. The run clears it.
extern std::atomic<int> g_programCheckedForRun;
