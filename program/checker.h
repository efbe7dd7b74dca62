// Program checker: walks the rows once, draws each error with its row on the main window, and
// leaves the layer parameters, station, G14 park point and subprogram mark the program names.
#pragma once
#include <atomic>
#include <string>

extern std::atomic<int> g_leftLayerCodeSeen;   // a left-station layer code line was checked
extern std::atomic<int> g_rightLayerCodeSeen;  // a right-station layer code line was checked
extern std::atomic<unsigned char> g_programCallsSubprogram;  // an L word (subprogram call) was met
extern float g_g14Park[6];  // park point of a G14 line: X, Y, Z (mm), C, A, B (degrees)

// The first row a check finds that the run cannot make at all, or would make as something else
// than it says (an unknown word, an R arc without a centre), with its error's text in the
// interface language and the words it names; row -1 when there is none. Rows with other errors
// (a feed above the rapid speed, which the run holds to it) run as written.
struct CheckFinding {
    int row = -1;
    const char* text = nullptr;
    char word[48] = {};  // the words at fault, and what is wrong with them where the text does not say
};

// Where a program's points lie, mm from its zero (the zero among them), as far as the check
// follows them: the ends of its moves and what its arcs sweep.
struct ProgramExtent {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// Checks rows 0..g_lastLineIndex-1; returns the number of errors (0 for a clean program). The
// first refusal among them goes to `refusal` when it is given.
int CheckProgram(CheckFinding* refusal = nullptr);

// The operator's check (Ctrl+C, the menu): CheckProgram, and a program in which it finds no error
// says so in the list, with its heading and a total of 0.
int CheckProgramCommand();

// The first refusal of a check that draws and shows nothing; what a check leaves (layer values,
// station, park point, distance mode) stays as it was. Any thread.
CheckFinding FirstCheckError();
// The extent of the loaded program's points, from a check that draws and shows nothing (as
// FirstCheckError). Any thread.
ProgramExtent CheckedExtent();

// The row of the first move word (G00 to G03, G12, G13) when no G90 or G91 comes before it in
// the program's text, else -1: such a program runs incremental from its start.
int FirstMoveBeforeDistanceWord();

// The refusal as a box says it: "第3行 不识别代码: G28" ("Line 3: Error Code: G28"), the line
// as the editor numbers it.
std::string RefusalText(const CheckFinding& found);

// 1 when the panel has just checked the program for the run it starts: the run does not check it
// again. The run clears it.
extern std::atomic<int> g_programCheckedForRun;
