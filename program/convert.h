// Conversion of the loaded program between absolute and relative coordinates.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

enum class ConvertResult {
    Done,        // `out` holds the converted program
    TooShort,    // two rows or fewer: nothing to do
    RefusedG91,  // to relative: the program is (partly) incremental; nothing may be written
    RefusedArc,  // an arc row holds words the conversion cannot carry over; nothing may be written
};

// Converts the store's rows into the text of a relative (G91) or absolute (G90) program.
// Writes the shared word slots and spaced rows; to absolute also follows g_distanceMode.
// On RefusedArc, *refusedRow (when given) is the row of that arc. rowStarts (when given) receives,
// for each row the conversion reached, where its text starts in `out` (the mode word before it).
ConvertResult ConvertToRelative(std::string& out, int* refusedRow = nullptr, std::vector<size_t>* rowStarts = nullptr);
ConvertResult ConvertToAbsolute(std::string& out, int* refusedRow = nullptr, std::vector<size_t>* rowStarts = nullptr);

// The document commands' work: converts, and on success replaces the file g_programPath whole. A
// line whose rows come out as they stood keeps its bytes, as do comment and blank lines and the
// byte-order mark; a converted line keeps its comments, and every line its own line end.
// Reports "程序是相对坐标程序" / "没有程序" and a refused arc's line itself; true when the file was rewritten and should
// be reopened.
bool ConvertProgramFile(bool toRelative);
