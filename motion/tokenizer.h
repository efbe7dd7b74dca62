// Splits a program line into its words (the spaced copy and the word slots), and the two small
// readers built on the split: the contour-closure test and the current line's X/Y end point.
#pragma once
#include <atomic>

#include "program/store.h"

constexpr int kWordSlots = 20;     // slots in g_lineWords
constexpr int kWordChars = 13;     // characters of one word before its NUL

// One word of a split line: a letter and its number text, NUL-terminated.
struct LineWord {
    char text[kWordChars + 1];
};

// Spaced copy of each row (a blank before every letter after the first character); same index
// as g_programLines. Only the split writes it. Every row stays NUL-terminated.
extern ProgramLine g_spacedLines[kMaxProgramLines];
extern LineWord g_lineWords[kWordSlots];          // words of the line split last; blank = no word
extern std::atomic<int> g_wordIndex;              // runner's read cursor into g_lineWords
extern std::atomic<int> g_distanceMode;           // 90 absolute (G90), 91 incremental (G91)
extern double g_programPos[4];                    // program position X, Y, Z (mm), C (degrees)
extern std::atomic<unsigned char> g_contourClosed;  // 1 when the contour from the current line closes
extern double g_curLineEndX;                      // X word of the current line in absolute mode, mm
extern double g_curLineEndY;                      // Y word of the current line in absolute mode, mm

// Builds the spaced row of `line` and splits it into g_lineWords. Out-of-range lines split as
// empty. Words past the twentieth and characters past a slot's thirteenth are dropped.
void SplitLineIntoWords(int line);

// Splits an arbitrary text the same way into g_lineWords; the spaced form goes to `spacedOut`
// (cut to 71 characters) when it is given.
void SplitTextIntoWords(const char* text, ProgramLine* spacedOut);

// Splits g_spacedLines[line] again, as built by the last SplitLineIntoWords of that line.
void SplitSpacedLine(int line);

// The number of a word: the text after its first character read as a decimal number; 0 when
// there is none. Never depends on the user's locale.
double WordNumber(const char* word);

// Slot i's word, or an empty text when i is past the slots.
const char* WordAt(int i);

// Sets g_contourClosed for the contour that starts at g_currentLine.
void CheckContourClosed();

// In absolute mode stores the current line's X and Y words in g_curLineEndX/Y; a word that is
// absent leaves its value as the caller set it.
void ParseLineXY();
