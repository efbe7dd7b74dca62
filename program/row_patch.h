// Writes rows that a command changed back into the operator's program file, line by line.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A line of a file as written: its text and its own line end ("\r\n", "\n" or none).
struct FileLine {
    std::string_view text, end;
};
std::vector<FileLine> SplitFileLines(std::string_view all);

// A file's lines after its byte-order mark, the mark (or nothing), and the line end its first line
// has ("\n" when it has none).
struct FileBody {
    std::string_view byteOrderMark;
    std::vector<FileLine> lines;
    std::string_view usualEnd;
};
FileBody SplitFileBody(std::string_view file);

// The file with one line of text put before its line `before` (0-based; the line count or more:
// after the last line, which then gets its line end). The new line ends as the file's first line
// does ("\n" in a file of one line without one); every other byte, a byte-order mark too, stays.
std::string InsertFileLine(std::string_view file, size_t before, std::string_view text);

// Where the end word the load splits a line at (M02 or M30, either case, a blank after the M
// allowed) starts in the line as written, outside comments; npos when it holds none.
size_t EndWordColumn(std::string_view text);

// The comments of a line as written: its "(...)" comments, each after one blank (when asked),
// then its ';' comment with the blanks before it.
std::string LineComments(std::string_view line, bool withParens = true);

// The operator's line with the numbers of its words as `row` (a rewrite of its row: capitals,
// words between blanks) has them, and a mode word (G90, G91) the rewrite left out gone; every other
// byte as written (the letters' case, blanks, comments). Nothing when the row is no such rewrite
// of the line (a word added, moved or of another letter).
std::optional<std::string> PatchLineNumbers(std::string_view line, std::string_view row);

// Rows 0..g_lastLineIndex as text, to hand to WriteChangedRows after a rewrite.
std::vector<std::string> CopyProgramRows();

// The operator's file at path with the lines of the rows that differ from `before` replaced by
// the rows' text (a line's "(...)" comments, where the row has none, its ';' comment and a
// byte-order mark stay); every other byte (comments, case, blank lines, encoding, line ends,
// rights) as it was. Nothing is written when no row differs. False when the
// file cannot be read or replaced (a read-only file stays as it is).
bool WriteChangedRows(const std::string& path, const std::vector<std::string>& before);

// Why the program at `path` (as the operator named it) was not written, naming it: read-only or
// not writable, the program unchanged.
std::string UnwrittenProgramMessage(const std::string& programPath);
