// New programs built from existing ones: two single-station programs merged into one
// dual-station program, and the array copy of the loaded program.
#pragma once
#include <string>

// The array dialog's values, kept between uses.
struct ArraySettings {
    float distX = 0;        // mm between columns
    float distY = 0;        // mm between rows
    int countX = 1;         // columns, at least 1
    int countY = 1;         // rows, at least 1
    int orderX = 0;         // 0 left to right first, 1 right to left
    int orderY = 0;         // 0 bottom to top first, 1 top to bottom
    int pathMode = 0;       // 0 zigzag, 1 sawtooth (every row in the same direction)
    int endMode = 0;        // 0 return to the start, 1 stay
    int ring = 0;           // 1 ring array in place of the grid
    int ringCount = 1;      // copies around the ring
    float ringCenterX = 0;  // ring centre, mm from the program zero
    float ringCenterY = 0;
};
extern ArraySettings g_arraySettings;

constexpr int kArrayMaxRows = 2999;  // rows of the program taken into an array

// Rewrites one row shifted by xMul column distances and yMul row distances into output row
// `outRow` of the store (cut to a row; rows past the store are not kept). Returns 0.
// `text` may be the line as the operator wrote it (small letters, blanks after a letter, comments).
// `line`, when given, receives the full output line for the file: only the numbers of the X and Y
// words change (a dwell's time stays), every other character as written; a row that moves nothing
// comes back as it stands. `absolute`, when given, is the
// distance mode before the row, left as the row's G90 and G91 words leave it: an increment
// (after G91) moves nothing. Without it the row is read as absolute.
int ArrayShiftLine(int row, const char* text, int xMul, int yMul, int outRow, std::string* line = nullptr,
                   bool* absolute = nullptr);

// The array program built from the loaded rows, up to the end word, and g_arraySettings. The copy
// in place is the program as it stands; with the bytes of the file the rows were loaded from, it
// is the file's lines byte for byte (comments, case, line ends, a byte-order mark), and the other
// copies keep the comments and comment lines as written there. Increments (after G91, or before
// the program's first mode word) are copied as they stand, the ring turns them; the rapids to the
// copies and back to the start are absolute, each copy starting in the program's own start mode.
// A program that ends in the array's
// own return to the start gets it once, at the end, when the array returns to the start: the same
// array of an array of one copy gives the same file.
std::string BuildArrayProgram(const std::string* programFile = nullptr);

// The lines the array writes of each copy (without the rapid to it) and once, at its end (the
// return to the start, the end word and the lines after it), at most.
struct ArrayLines {
    long long copy = 0, once = 0;
};
ArrayLines CountArrayLines(const std::string* programFile = nullptr);

// The first row before the end word that no copy can run where it stands, with the word at
// fault, or -1: a subprogram call (the body, after the end, stays where it is) or a jump (each
// copy's jump would land in the first copy).
int ArrayRefusedRow(std::string& word);

// The merged program of the store's current program (first station) and the program at
// `second`, loaded in its turn. The first must have been loaded already. With the bytes of the
// file the rows were loaded from, its lines come as the operator wrote them (comments, case, line
// ends); only the words the merge changes differ.
void AppendFirstStation(std::string& out, const std::string* programFile = nullptr);
void AppendSecondStation(std::string& out, const std::string* programFile = nullptr);

// Full path of a file the commands write "in the current directory": the working folder.
std::string WorkFolderFile(const char* name);
