// The part program as fixed rows: the loader that turns a program file into rows, the saver,
// the blank fill and the map from rows to the editor's lines.
#pragma once
#include <atomic>
#include <string>

constexpr int kMaxProgramLines = 65535;  // rows of the store
constexpr int kProgramLineChars = 71;    // characters of one row before its NUL

// One row: up to 71 characters and a NUL. Cell 71 is always NUL, so every row is terminated.
struct ProgramLine {
    char text[kProgramLineChars + 1];
};

// Both tables are reserved whole at start-up; see program/row_tables.h.
extern ProgramLine (&g_programLines)[kMaxProgramLines];
// Editor line (0-based line of the loaded file) that each row came from.
extern int (&g_rowEditorLine)[kMaxProgramLines];
extern std::atomic<int> g_lastLineIndex;   // index of the last row; -1 before any load
extern std::atomic<int> g_currentLine;     // row being executed
extern char g_programPath[1024];           // full path of the current program file
extern char g_leftStationName[260];        // file name of the left-station program
extern char g_rightStationName[260];       // file name of the right-station program
extern std::atomic<unsigned char> g_unrecognisedCharSeen;  // the last load met an unrecognised character
extern std::atomic<unsigned char> g_lineTooLong;           // the last load refused a line over 71 characters
extern std::atomic<int> g_programRefused;  // 1 when the last load refused the program: it must not run

// Why the last load refused the program (the text its box showed), or null when it did not.
// User-interface thread.
const char* ProgramRefusal();
extern std::atomic<double> g_programMinX, g_programMaxX;  // program X extent, whole mm (empty: 1000, 0)
extern std::atomic<double> g_programMinY, g_programMaxY;  // program Y extent, whole mm

// Fills the store from the file (or the file with ".cnc" appended); reports through the
// program report sink and runs CheckProgram when the end word was found.
void LoadProgramLines(const char* path);

// Writes rows 0..g_lastLineIndex, replacing the file whole (or path + ".n" when the path
// cannot be written). False when neither could be written.
bool SaveProgramLines(const char* path);

// Blanks the rows of the loaded program and the start of the row after it.
void BlankFillProgramLines();

// Clearing for a new document: row 0 blanked when a program was loaded; g_lastLineIndex 0.
void ClearProgramForNewDocument();

// Resets the extent to empty (maxima 0, minima 1000).
void ResetProgramExtent();

// First row that holds the given editor line, or -1 when that line is not in the store
// (an empty or comment line).
int RowOfEditorLine(int editorLine);

// Editor line of a row, or -1 for a row outside the store.
int EditorLineOfRow(int row);

// The line number the editor shows for a row (1-based); row + 1 where the row has no editor line.
int EditorLineNumber(int row);

// Copies text into a row, cut to 71 characters, always terminated.
void SetProgramRow(int row, const char* text);

// The file name part of a path (after its last '/' or '\').
std::string FileNamePart(const std::string& path);
