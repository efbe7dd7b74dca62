// Conversion of the loaded program between absolute and relative coordinates.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

enum class ConvertResult {
    Done,        // `out` holds the converted program
    TooShort,    // two rows or fewer: nothing to do
    RefusedG91,  // to relative: the program is (partly) incremental; nothing may be written
    Refused,     // a word the other mode would not run on the same path; nothing may be written
};

// Converts the store's rows, read as the run reads them, into the text of a relative (G91) or
// absolute (G90) program that runs the same path. A row's coordinate words are rewritten, no
// axis word is added, everything else on it is copied; line numbers and mode words go. To
// absolute also follows g_distanceMode. On Refused, *refusedRow and *refusedWord (when given)
// name the row and the word (G92, a unit change, a spiral or helix, a work offset, a call, ...).
// rowStarts (when given) receives, for each row the conversion reached, where its text starts in
// `out`.
ConvertResult ConvertToRelative(std::string& out, int* refusedRow = nullptr, std::string* refusedWord = nullptr,
                                std::vector<size_t>* rowStarts = nullptr);
ConvertResult ConvertToAbsolute(std::string& out, int* refusedRow = nullptr, std::string* refusedWord = nullptr,
                                std::vector<size_t>* rowStarts = nullptr);

// The document commands' work: converts, and on success replaces the file g_programPath whole. A
// line whose rows come out as they stood keeps its bytes, as do comment and blank lines and the
// byte-order mark, and the lines past the end word, which never run; a converted line keeps its
// comments, and every line its own line end.
// Reports "程序是相对坐标程序" / "没有程序" and a refused word with its line itself, leaving the
// file as it was; true when the file was rewritten and should be reopened.
bool ConvertProgramFile(bool toRelative);
