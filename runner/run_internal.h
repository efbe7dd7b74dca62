// What the runner's parts hand each other inside one RunPartProgram call.
#pragma once
#include <string>
#include <vector>

#include "program/row_scan.h"
#include "runner/runner.h"

namespace runner {

struct RunContext {
    ui::Dc* dc = nullptr;
    int mode = 0;
    int startLine = 0;
    ui::Window* programEdit = nullptr;
    int card = 1;
    RunState st;
};

// Where a step sends the run.
enum class RunExit {
    kGoOn,       // the next step of the call
    kEndOfRun,   // the whole end-of-run sequence
    kCommonEnd,  // the common end only (the caret line after its move)
    kWalkBackAtStart,  // a walk back reached the program's start: the line loop waits there
    kReturn0,    // return 0 at once, without the end-of-run sequence
    kReturn1,    // return 1 at once, without the end-of-run sequence
};

// Entry and reset; kReturn1 when the soft limits refuse the run, kReturn0 after a reset-only
// call, else kGoOn.
RunExit ResetRun(RunContext& c);
// Clamps, stop pending, first-run homing and the run-start values; kEndOfRun on a pending stop.
RunExit StartRun(RunContext& c);
// The start sequence of the mode (return to start, frame check, card start, park offset).
RunExit RunStartSequence(RunContext& c);
// The line loop up to its end.
RunExit RunLineLoop(RunContext& c);
// The end-of-run sequence from its start or from its common end; the call's result.
int EndRun(RunContext& c, bool commonOnly);

// Single block with correction: the rows as the call found them, kept at its start so that its
// end writes back only the rows it corrected.
void KeepRowsBeforeCorrection();

// The words of the current line, from g_wordIndex; returns kGoOn when the line is done (the
// next line chosen), else where the run goes.
RunExit DispatchLineWords(RunContext& c);

// The rest of the word chain after the P test: move, F, arc and the later words. The core
// runner ends here; returns kGoOn with g_wordIndex moved on.
RunExit DispatchMoveWords(RunContext& c, bool& nextPass);

// The stored text of the current line.
const char* CurrentLineText();
// A refused line: a message (formats taking the line number and a text) naming the words at
// fault, or the line's text without them, and the end of the run.
RunExit RefuseLine(const char* zh, const char* en, const std::string& words = "");
// The word the reader took last on the line, for a refusal that names it.
const char* TakenWord();
// The refusal of a row before the run starts: a message naming the row and why; the run fails.
void RefuseRow(const std::string& text);
// A program value as a whole number, toward zero; false when it is no number or lies outside
// lo..hi (the conversion would be undefined or the value meaningless).
bool WholeValue(double v, int& out, int lo = -2147483647 - 1, int hi = 2147483647);
// The refusal of a value that WholeValue turned down, naming its word (the line without one).
RunExit RefuseValue(const std::string& word = "");
// A number of the dwell word just taken (G04's time in ms, a ramp's percent or Hz) as a whole
// number: kGoOn with `out` set, else the refusal naming the word, for a fraction (G04 P0.5 would
// be cut to 0 ms) as the check refuses it, or for a value out of range.
RunExit DwellNumber(double v, int& out);
// The repeat count of a subprogram call: the leading digits of the word after L (none: 0,
// endless). False when they do not fit an int.
bool CallCount(const char* word, int& count);
// The current line contains s (a substring search, as the word tests use), its comments left out.
bool LineContains(const char* s);
// Splits `line` into the word slots as the words read it (comments left out, a move's words in
// their order; rowscan::CodeRow), and reads it into row. False for a line that runs nothing: a
// comment alone, a marker (":" or "%") or a LABL line.
bool SplitRunLine(int line, rowscan::CodeRow& row);
// The line is only a straight or arc move (G00 to G03, G90, G91 and X Y Z I J K R F N words), which sends
// its first segment at once: the move before keeps its last frame in the delay line, to blend
// with it. Before any other line that frame goes to the card.
bool GoesOnMoving(const rowscan::Row& row);
// Blanks the first character of the slots 1 .. g_wordIndex - 1 (the words consumed).
void BlankConsumedWords();

// g_moveInterruptState 6 or 7: the run walks the program backwards.
bool BackwardWalk();
// Moves g_currentLine to the next line of the walk (+1, or back to the row before that a walk
// back runs); false when a backward walk has nothing left before it.
bool StepToNextLine();
// Row `line` moves nothing and starts no cut (set-up words, offsets, output words, comments,
// blank and marker rows): a walk back passes over it without running it, and with nothing but
// such rows before it, it stands at the program's start.
bool WalkBackPassesOver(int line);
// A walk back from row `line` to the nearest row before it that is not passed over (taking the
// distance word in force there); false, g_currentLine untouched, when there is none.
bool StepBackFrom(int line);
// A walk back that can go no further waits where it is, as at a cut's start, and says why;
// 继续 runs the program on from the current line. kEndOfRun when the run ends there instead.
RunExit WaitAtProgramStart(RunContext& c);

// Removes pending key and mouse input of the UI thread (posted calls, timers and close stay).
void RemovePendingInput();
// Sleeps ms milliseconds.
void SleepMs(int ms);
// One segment without steps: periods px on X, p on Y..A, 2 on B, the current output word.
void SendStill(int px, int p);

}  // namespace runner
