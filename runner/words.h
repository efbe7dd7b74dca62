// The runner's words after the set-up words: rapid, linear and extra-axis moves with their path
// control, the F word, the zero-point, subprogram, circle-file, ellipse and modal words, the M
// words and the dwell; the state they keep for the run and the calls they make of the
// executors.
#pragma once
#include <atomic>

#include "runner/run_internal.h"

namespace ui { class Dc; }

// --- resumed runs and program stops ---
extern std::atomic<int> g_resumeOutputWord;  // OutputWord a resumed run restores at its start line
extern std::atomic<int> g_savedOutputWord;   // OutputWord held across an M00 stop

// --- point history of the move words, absolute programmed mm (degrees for C) ---
constexpr int kPathPoints = 10000;
extern int g_pathPointIndex;                  // 0 .. kPathPoints - 1 (kept inside the tables)
extern float g_pathPointX[kPathPoints];
extern float g_pathPointY[kPathPoints];
extern float g_pathPointZ[kPathPoints];
extern float g_pathPointC[kPathPoints];
extern double g_parsedDeltaX, g_parsedDeltaY, g_parsedDeltaZ;  // mm, travel of the last absolute X/Y/Z word
extern std::atomic<double> g_stageReferenceFeed;  // speed units, feed of the last F word or layer speed
extern double g_moveLengthAccum[3];           // mm; [2] X, [1] Y of the jet machine's cut position

// --- subprograms ---
constexpr int kSubprogramInts = 30;           // ten frames of (return line, first body line, count)
extern int g_subprogramStack[kSubprogramInts];

// --- ellipse of the D word ---
constexpr int kEllipseTableSize = 181;        // 0 .. 360 degrees in steps of 2
extern double g_ellipseSemiAxisA;             // mm
extern double g_ellipseSemiAxisB;             // mm
extern double g_ellipsePerimeter;             // mm
extern double g_ellipseLengthTable[kEllipseTableSize];  // mm of perimeter up to each 2 degrees

// Fills g_ellipseLengthTable from the semi-axes and the perimeter; the quarter entries are
// exactly a quarter, a half and three quarters of the perimeter.
int BuildEllipseLengthTable();

namespace ui { class Dc; }

// The tool changer M99 T hands its text to: SendToolCommand; tests replace it.
extern int (*g_toolCommandSender)(ui::Dc* dc, const char* text);

// M13: back by the camera-to-tool offset (X, Y, Z) at 0.8 x rapid, one idle segment; 1 when the
// move was stopped (the run ends), else 0.
int MoveByCameraOffset(ui::Dc* dc);

namespace runner {

// --- the executors as the words call them; a test's move hook replaces them all ---
// `text` is the line-text argument (0 none, else the run's line flag).
int WordLinearMove(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type, int text,
                   int card);
// Order of the travels as the executor takes them: X, Y, Z, A, B, C.
int WordMultiAxisMove(ui::Dc* dc, double dX, double dY, double dZ, double dA, double dB, double dC, double feed,
                      int type, int text, int card);
// d and f: X, Y, Z, C, A, B travel and own feed.
int WordSixAxisMove(ui::Dc* dc, const double d[6], const double f[6], int type, int text, int card);
int WordTangentialMove(ui::Dc* dc, double dX, double dY, double feed, int type, int text, int card);
int WordExtraAxesMove(ui::Dc* dc, double dU, double dV, double dW, double dH, double speed, int type, int text);
// The plane arc executor's entry: (i, j) and (x, y) of the arc as ExecArcMove takes them.
int WordArcMove(ui::Dc* dc, double a1, double a2, double a3, double a4, double feed, int type, int p1, int p2,
                int p3, int card);

// The move by d (mm, degrees: X Y Z C A B) from where the counters stand would take an axis past
// its reach: the line is refused (the word of that axis named, `letters` giving the axes' letters;
// null names the line)
// and 1 comes back, the run to end before anything of the move is sent; else 0. Every move word
// and the run's own moves go through it.
int MovePastReach(const double d[6], const char* letters = "XYZCAB");
// The same for a plane arc as ExecArcMove takes it: travel (x, y), start less centre (i, j).
int ArcPastReach(double x, double y, double i, double j, bool cw);

// The chain after the P test. Sets nextPass false when the line is done (g_currentLine chosen).
RunExit DispatchWords(RunContext& c, bool& nextPass);

// Each handler: `taken` false when the word is not its own (nothing changed).
RunExit MoveWords(RunContext& c, bool& nextPass, bool& taken);      // extra-axis, G00, G01, F
RunExit ArcWords(RunContext& c, bool& nextPass, bool& taken);       // G02, G03
RunExit ZeroSubWords(RunContext& c, bool& nextPass, bool& taken);   // T, G29, G30, G32, L, M17, D
RunExit ModalContinuation(RunContext& c, bool& nextPass, bool& taken);  // axis and I words
RunExit MWords(RunContext& c, bool& nextPass, bool& taken);
RunExit DwellWord(RunContext& c, bool& nextPass, bool& taken);
RunExit CurveWords(RunContext& c, bool& nextPass, bool& taken);     // G06, G16, G12, G13, G33, G07, G08

// --- helpers the word files share ---
// The word's letter and next two characters; a two-character code wants the end third.
bool WordIs(const char* w, const char* code);
const char* WordHere();                       // the word at g_wordIndex
double TakeWord();                            // its value; the index moves past it
// An F word's value as a feed in mm per minute (inches per minute after G20); the index moves past it.
double TakeFeed();
// A unit word (G20, G21, G22) sets the scale of X, Y and Z (and of C when withC); F follows the
// unit (inches per minute after G20). The program point stays where the head is: its numbers
// (g_lastProgPos, `point` when given, the point history) are rewritten in the new unit, so an
// absolute word after the change is measured from the same place.
void ChangeUnits(const double unit[4], bool withC, double feedPerUnit, double* point);
// A programmed value v of axis k (X Y Z C A B) as the travel of the axis from the program's
// point, in program units: v less the point in absolute mode, v itself in incremental mode.
double ProgramTravel(int k, double v);
// A program travel in X-Y as the machine moves it: turned by the run's rotation with the
// squareness error added (program units); Scaled then gives mm on the axes.
void TurnXY(const RunState& st, double x, double y, double out[2]);
void Scaled(const double in[2], double out[2]);
// The unit word w (G20, G21 or G22) as the run reads it.
void UnitWord(const char* w, double* point);
void ResetFeedUnit();                         // mm and mm per minute, as a run starts
bool NextIs(char letter);                     // the word at the index starts with letter
void SkipWord();
// Row of the program holds the word outside its comments (a lone letter: some word of it).
bool RowHolds(int row, const char* word);
RunExit ToNextLine(bool& nextPass);           // g_currentLine + 1, the line is done
// The back-run's step to the previous line; the run ends where it cannot step back.
RunExit ToPreviousLine(bool& nextPass);
// A resumed run's first moving line: the head goes where the skipped lines led, the outputs
// come back. kGoOn, or kEndOfRun when the positioning move was aborted.
RunExit ResumePositioning(RunContext& c, double speed);
bool ResumeHere();                            // mode 4 or 5 and g_currentLine at g_runStartLine
bool CaretRunDone(int mode);                  // the caret-line run, at or past its start line
void SendFlushSegment();                      // periods 100 on X..A, no steps, flag 0
// A delay of timed 5 ms blocks polling the stop event before every 10th: false when a stop
// ended it (outputs off, abort latch set).
bool TimedDelay(double blocks);

}  // namespace runner
