// Dual-station merge and array copy of part programs.
#include "program/merge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "motion/tokenizer.h"
#include "platform/sys/files.h"
#include "platform/sys/text.h"
#include "program/row_patch.h"
#include "program/row_scan.h"
#include "program/store.h"

ArraySettings g_arraySettings;

namespace {

// A row's text without its "(...)" comments (each left as blanks), and those comments as written,
// in order; true when words stand outside them. An unclosed "(" runs to the end.
bool SplitParenComments(std::string_view text, std::string& code, std::string& comments) {
    code.clear();
    comments.clear();
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        if (depth > 0) comments += c;
        code += depth > 0 ? ' ' : c;
        if (c == ')' && depth > 0 && --depth == 0) comments += ' ';
    }
    while (!comments.empty() && comments.back() == ' ') comments.pop_back();
    return code.find_first_not_of(' ') != std::string::npos;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A word of a row's code as the word slots split it: a letter and what follows it up to the next
// letter, blank, comma or tab; after an axis letter, blanks before its number belong to it, as
// the load drops them. Small letters are read as capitals; the text keeps them.
struct CodeWord {
    size_t at = 0, len = 0;
    char letter = '\0';  // upper case
    size_t lead = 1;     // the letter and the blanks after it: the number starts at at + lead
    double Number(std::string_view code) const {
        return rowscan::WordTextNumber(code.data() + at + lead - 1, static_cast<int>(len - lead + 1));
    }
    bool Is(std::string_view code, std::string_view word) const {
        if (len != word.size()) return false;
        for (size_t i = 0; i < len; ++i)
            if (Upper(code[at + i]) != word[i]) return false;
        return true;
    }
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<CodeWord> CodeWords(std::string_view code) {
    std::vector<CodeWord> words;
    for (size_t i = 0; i < code.size();) {
        if (!IsLetter(code[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (std::strchr("ABCIJXYZ", Upper(code[i]))) {
            size_t k = j;
            while (k < code.size() && code[k] == ' ') ++k;
            if (k > j && k < code.size() && std::strchr("0123456789+-.", code[k])) j = k;
        }
        const size_t lead = j - i;
        while (j < code.size() && !IsLetter(code[j]) && code[j] != ' ' && code[j] != ',' && code[j] != '\t') ++j;
        words.push_back({i, j - i, Upper(code[i]), lead});
        i = j;
    }
    return words;
}

// A row's words without its "(...)" comments.
std::string CodeOf(const std::string& row) {
    if (row.find('(') == std::string::npos) return row;
    std::string code, comments;
    SplitParenComments(row, code, comments);
    return code;
}

// Row r ends the program: its words (outside comments) hold M02, M2 or M30.
bool EndsProgram(int r) {
    rowscan::CodeRow row;
    rowscan::ReadCodeRow(r, row);
    for (int i = 0; i < row.count; ++i)
        if (row.Is(i, "M02") || row.Is(i, "M2") || row.Is(i, "M30")) return true;
    return false;
}

void BlankWaitIn(char* text) {
    if (CodeOf(text).find("WAIT IN") == std::string::npos) return;
    size_t len = std::strlen(text);
    std::memset(text, ' ', 13);
    if (len < 13) text[13] = '\0';
}

// The rows of the loaded program before its end row, read by their words: a code in a comment is
// no code. The second station's M03 and M04 become M05 and M06, its own outputs.
void AppendStationRows(std::string& out, bool second) {
    int last = g_lastLineIndex.load();
    for (int r = 0; r <= last && r < kMaxProgramLines; ++r) {
        if (EndsProgram(r)) break;
        char* text = g_programLines[r].text;
        BlankWaitIn(text);
        rowscan::ScanRow(r);
        std::string row = text;
        if (second) {
            const std::string code = CodeOf(row);
            const std::vector<CodeWord> words = CodeWords(code);
            for (auto w = words.rbegin(); w != words.rend(); ++w) {
                if (w->Is(code, "M03") || w->Is(code, "M3")) row.replace(w->at, w->len, "M05");
                else if (w->Is(code, "M04") || w->Is(code, "M4")) row.replace(w->at, w->len, "M06");
            }
        }
        (out += row) += '\n';
    }
}

// The station's own text of one line of the operator's program: the statement that waits for an
// input blanked (the merged program waits for both), and on the second station M03 and M04 as
// M05 and M06, read as words outside comments; every other byte as written.
std::string StationLine(std::string_view text, bool second) {
    std::string line(text);
    std::string code, comments;
    SplitParenComments(line.substr(0, line.find(';')), code, comments);
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (const size_t w = code.find("WAIT IN"); w != std::string::npos) {
        size_t e = w + 7;
        while (e < code.size() && code[e] >= '0' && code[e] <= '9') ++e;
        line.replace(w, e - w, e - w, ' ');
    }
    if (second) {
        // Only the number changes: the letter stays as written.
        const std::vector<CodeWord> words = CodeWords(code);
        for (auto w = words.rbegin(); w != words.rend(); ++w) {
            if (w->Is(code, "M03") || w->Is(code, "M3")) line.replace(w->at + 1, w->len - 1, "05");
            else if (w->Is(code, "M04") || w->Is(code, "M4")) line.replace(w->at + 1, w->len - 1, "06");
        }
    }
    return line;
}

// The lines of the operator's program before its end word, as written (comments, blank lines,
// case, line ends), each as StationLine gives it; on the end word's line the words before it.
// The line end of the tool's own lines goes to `usual`.
void AppendStationLines(std::string& out, bool second, const std::string& file, std::string& usual) {
    const FileBody body = SplitFileBody(file);
    const std::vector<FileLine>& lines = body.lines;
    usual = body.usualEnd;
    const int last = std::min(g_lastLineIndex.load(), kMaxProgramLines - 1);
    int endRow = 0;
    while (endRow <= last && !EndsProgram(endRow)) ++endRow;
    const size_t endLine = endRow <= last ? static_cast<size_t>(g_rowEditorLine[endRow]) : lines.size();
    for (size_t l = 0; l < lines.size() && l <= endLine; ++l) {
        std::string_view text = lines[l].text;
        if (l == endLine) {
            // Only the words before the end word; a line that holds none ends here.
            const size_t at = EndWordColumn(text);
            if (at == std::string_view::npos) break;
            text = text.substr(0, at);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
            std::string code, comments;
            if (!SplitParenComments(text.substr(0, text.find(';')), code, comments)) break;
            (out += StationLine(text, second)) += lines[l].end.empty() ? std::string_view(usual) : lines[l].end;
            break;
        }
        (out += StationLine(text, second)) += lines[l].end.empty() ? std::string_view(usual) : lines[l].end;
    }
}

// The tool's own lines, each with the operator's line end.
std::string Own(std::string_view lines, const std::string& usual) {
    std::string out;
    for (char c : lines) {
        if (c == '\n') out += usual;
        else out += c;
    }
    return out;
}

}  // namespace

std::string WorkFolderFile(const char* name) {
    if (g_workFolder[0] == '\0') return sys::MapPath(name);
    return sys::JoinPath(g_workFolder, name);
}

namespace {

// A station between the merge's own lines `head` and `tail`: the rows, or the lines of its file
// (the first station's byte-order mark in front).
void AppendStation(std::string& out, bool second, const char* head, const char* tail, const std::string* programFile) {
    if (!programFile) {
        out += head;
        AppendStationRows(out, second);
        out += tail;
        return;
    }
    std::string station, usual;
    AppendStationLines(station, second, *programFile, usual);
    if (!second) out += SplitFileBody(*programFile).byteOrderMark;
    out += Own(head, usual) + station + Own(tail, usual);
}

}  // namespace

void AppendFirstStation(std::string& out, const std::string* programFile) {
    AppendStation(out, false, "LABL A0\nIF IN1 GOTO A1\nIF IN2 GOTO A2\nGOTO A0\nLABL A1\n", "GOTO A0\n", programFile);
}

void AppendSecondStation(std::string& out, const std::string* programFile) {
    AppendStation(out, true, "LABL A2\n", "GOTO A0\nM02\n", programFile);
}

namespace {

// Word k is the time of a dwell (G04 X2), not a coordinate.
bool DwellTime(std::string_view code, const std::vector<CodeWord>& words, size_t k) {
    return k > 0 && (words[k - 1].Is(code, "G04") || words[k - 1].Is(code, "G4"));
}

// A word's text replaced, the rest of the code as written.
struct Replacement {
    size_t at, len;
    std::string text;
};

std::string Apply(std::string code, const std::vector<Replacement>& changes) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) code.replace(it->at, it->len, it->text);
    return code;
}

// The line's text with the numbers of the coordinate words `move` rewrites; every other character
// (the letters' case, blanks, comments where they stand) as written. `move` sees the code: the
// text before its ';' comment with its "(...)" comments blanked, each character where it stands.
template <class Move>
std::string Moved(const char* text, Move move) {
    const std::string_view line(text);
    std::string code, comments;
    SplitParenComments(line.substr(0, line.find(';')), code, comments);
    const std::vector<Replacement> changes = move(code);
    if (changes.empty()) return text;
    return Apply(std::string(line), changes);
}

std::string NumberText(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

std::string Number(char letter, double v) { return letter + NumberText(v); }

// Word w's number replaced, its letter and the blanks after it as written.
Replacement NewNumber(const CodeWord& w, double v) { return {w.at + w.lead, w.len - w.lead, NumberText(v)}; }

// Word w sets the distance mode (G90 absolute, G91 incremental).
bool TakesMode(std::string_view code, const CodeWord& w, bool& absolute) {
    if (!w.Is(code, "G90") && !w.Is(code, "G91")) return false;
    absolute = w.Is(code, "G90");
    return true;
}


}  // namespace

int ArrayShiftLine(int row, const char* text, int xMul, int yMul, int outRow, std::string* line, bool* absolute) {
    (void)row;
    const double sx = xMul * static_cast<double>(g_arraySettings.distX);
    const double sy = yMul * static_cast<double>(g_arraySettings.distY);
    bool always = true;
    bool& mode = absolute ? *absolute : always;
    std::string out = Moved(text, [&](const std::string& code) {
        std::vector<Replacement> changes;
        const std::vector<CodeWord> words = CodeWords(code);
        for (size_t k = 0; k < words.size(); ++k) {
            const CodeWord& w = words[k];
            // An increment moves nothing of the copy: the copy starts elsewhere.
            if (TakesMode(code, w, mode) || !mode) continue;
            if ((w.letter != 'X' && w.letter != 'Y') || DwellTime(code, words, k)) continue;
            changes.push_back(NewNumber(w, w.Number(code) + (w.letter == 'X' ? sx : sy)));
        }
        return changes;
    });
    if (outRow >= 0 && outRow < kMaxProgramLines) SetProgramRow(outRow, out.c_str());
    if (line) *line = out + "\n";
    return 0;
}

namespace {

// Rounding noise of the turn (sin of pi) must not print as "-0.0000".
double Clean(double v) { return std::fabs(v) < 5e-6 ? 0.0 : v; }

// A ring copy: every absolute X/Y point turned about the centre, increments and I/J vectors
// turned with it. A point or a vector written with one of its words gets both; `absolute` is the
// distance mode, x and y the point the moves reached.
std::string RotateLine(const char* text, double angle, double cx, double cy, bool& absolute, double& x, double& y) {
    const double c = std::cos(angle), s = std::sin(angle);
    return Moved(text, [&](const std::string& code) {
        std::vector<Replacement> changes;
        const std::vector<CodeWord> words = CodeWords(code);
        for (size_t k = 0; k < words.size(); ++k) {
            const CodeWord& w = words[k];
            if (TakesMode(code, w, absolute)) continue;
            const bool xy = w.letter == 'X' || w.letter == 'Y';
            if ((!xy && w.letter != 'I' && w.letter != 'J') || DwellTime(code, words, k)) continue;
            const bool point = xy && absolute;
            const char first = xy ? 'X' : 'I', second = xy ? 'Y' : 'J';
            double a = point ? x : 0, b = point ? y : 0;
            const bool pair = w.letter == first && k + 1 < words.size() && words[k + 1].letter == second;
            if (w.letter == first) a = w.Number(code);
            else b = w.Number(code);
            if (pair) b = words[k + 1].Number(code);
            double u, v;
            if (point) {
                x = a;
                y = b;
                u = Clean(cx + c * (a - cx) - s * (b - cy));
                v = Clean(cy + s * (a - cx) + c * (b - cy));
            } else {
                if (xy) {
                    x += a;
                    y += b;
                }
                u = Clean(c * a - s * b);
                v = Clean(s * a + c * b);
            }
            if (pair) {
                changes.push_back(NewNumber(w, u));
                changes.push_back(NewNumber(words[k + 1], v));
                ++k;
            } else {
                // The other word of the pair joins it, in the case of the one written.
                const bool small = code[w.at] >= 'a';
                const char other = static_cast<char>((w.letter == first ? second : first) + (small ? 'a' - 'A' : 0));
                if (w.letter == first) changes.push_back({w.at + w.lead, w.len - w.lead, NumberText(u) + " " + other + NumberText(v)});
                else changes.push_back({w.at, w.len, other + NumberText(u) + " " + code.substr(w.at, w.lead) + NumberText(v)});
            }
        }
        return changes;
    });
}

// One line of a copy: a row of the store, with the comments its file line holds, or a line of the
// file that runs nothing (a comment, a blank line).
struct CopyLine {
    std::string row;        // the store's row without its comments; empty for a line that runs nothing
    std::string comment;    // the line's comments as written, after the row
    std::string asWritten;  // the line as the operator wrote it
    std::string end;        // its line end; empty for the usual one
};

// The row that ends the program: the first whose words hold M02, M2 or M30.
int EndRow(int last) {
    for (int r = 0; r <= last && r < kMaxProgramLines; ++r)
        if (EndsProgram(r)) return r;
    return last + 1;
}

// The row the loader makes of a file line without its ';' comment: upper case, no blank after
// an axis letter.
std::string LoadedForm(std::string_view code) {
    std::string out;
    char back = 0;
    for (char c : code) {
        if (c == ' ' && !out.empty() && std::strchr("ABCIJXYZabcijxyz", back)) continue;
        out += c;
        back = c;
    }
    std::vector<char> row(out.begin(), out.end());
    row.push_back('\0');
    sys::UpperCaseRow(row.data());
    return std::string(row.data());
}

// The lines of one copy and the lines after the program's end, from the rows before the end row
// (`rows` of them) and, when the program's file is at hand and agrees with the store, its lines as
// the operator wrote them: each comment, comment line and blank line, each line's own line end.
// Without the file (or with one that no longer matches the rows) the rows alone are copied.
struct Copy {
    std::vector<CopyLine> lines;
    std::vector<CopyLine> after;  // the lines after the end word, as written
    std::string end = "M02";      // the end word's line from the end word on, as written
    std::string byteOrderMark;
    std::string usualEnd = "\n";
};

Copy CopyLines(int rows, int endRow, const std::string* programFile) {
    Copy plain;
    for (int j = 0; j < rows; ++j) {
        const char* row = g_programLines[j].text;
        plain.lines.push_back({row, "", row, ""});
    }
    if (!programFile) return plain;

    Copy out;
    std::string_view file = *programFile;
    if (file.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        out.byteOrderMark = kByteOrderMark;
        file.remove_prefix(kByteOrderMark.size());
    }
    const std::vector<FileLine> lines = SplitFileLines(file);
    if (!lines.empty() && !lines[0].end.empty()) out.usualEnd = lines[0].end;
    auto asWritten = [&](int k) {
        const FileLine& l = lines[static_cast<size_t>(k)];
        return CopyLine{"", "", std::string(l.text), std::string(l.end)};
    };
    int nextLine = 0;  // the first file line not yet written
    for (int j = 0; j < rows; ++j) {
        const int line = g_rowEditorLine[j];
        if (line < nextLine || line >= static_cast<int>(lines.size())) return plain;  // two rows on one line
        // The words before the end word on its line are a row of their own: the line up to it.
        const bool endsHere = j + 1 == endRow && g_rowEditorLine[j + 1] == line;
        if (j + 1 < endRow && g_rowEditorLine[j + 1] == line) return plain;
        std::string_view text = lines[static_cast<size_t>(line)].text;
        if (endsHere) {
            const size_t at = EndWordColumn(text);
            if (at == std::string_view::npos) return plain;
            text = text.substr(0, at);
        }
        const size_t semicolon = text.find(';');
        const std::string_view code = text.substr(0, semicolon);
        const char* row = g_programLines[j].text;
        if (LoadedForm(code) != row) return plain;  // the file is no longer what was loaded
        for (int k = nextLine; k < line; ++k) out.lines.push_back(asWritten(k));
        nextLine = line + 1;
        CopyLine l = asWritten(line);
        if (endsHere) {
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
            l.asWritten = text;
            l.end.clear();
        }
        std::string rowCode, rowComments;
        if (std::strchr(row, '(') && !SplitParenComments(row, rowCode, rowComments)) {
            out.lines.push_back(std::move(l));  // only a comment
            continue;
        }
        // The words move; the comments come back after them as the operator wrote them.
        l.row = row;
        if (std::strchr(row, '(')) {
            rowCode.erase(0, rowCode.find_first_not_of(' '));
            l.row = rowCode.substr(0, rowCode.find_last_not_of(' ') + 1);
        }
        l.comment = LineComments(text);
        out.lines.push_back(std::move(l));
    }
    // The comment lines before the first row not copied (the end row), and those after the end
    // row's line when nothing else follows.
    const int endLine = rows <= g_lastLineIndex.load()
                            ? std::min(g_rowEditorLine[rows], static_cast<int>(lines.size()))
                            : static_cast<int>(lines.size());
    for (int k = nextLine; k < endLine; ++k) out.lines.push_back(asWritten(k));
    if (rows == endRow && endRow <= g_lastLineIndex.load()) {
        if (endLine < static_cast<int>(lines.size())) {
            const std::string_view text = lines[static_cast<size_t>(endLine)].text;
            if (const size_t at = EndWordColumn(text); at != std::string_view::npos) out.end = text.substr(at);
        }
        for (int k = endLine + 1; k < static_cast<int>(lines.size()); ++k) out.after.push_back(asWritten(k));
    }
    return out;
}

// The return to the start that an array writes before its end: a program that ends in it (an
// array of an array) gets it once, at the end, when the array returns to the start.
constexpr const char* kReturnToStart = "G00 X0 Y0 Z0 C0";

void DropReturnToStart(std::vector<CopyLine>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->row.empty()) continue;
        if (it->row == kReturnToStart && it->comment.empty() && it->asWritten == kReturnToStart)
            lines.erase(std::next(it).base());
        return;
    }
}

}  // namespace

int ArrayRefusedRow(std::string& word) {
    const int last = std::min(g_lastLineIndex.load(), kArrayMaxRows);
    const int endRow = EndRow(last);
    rowscan::CodeRow row;
    for (int r = 0; r < endRow && r <= last; ++r) {
        rowscan::ReadCodeRow(r, row);
        if (row.HasAny(rowscan::kIF | rowscan::kGOTO)) {
            word = row.Has(rowscan::kIF) ? "IF" : "GOTO";
            return r;
        }
        // A call's L carries its label's number; a station's L after M07 stands alone, and an L
        // beside an R is no call either, as the run reads them.
        if (row.HasChar('R')) continue;
        for (int i = 0; i < row.count; ++i)
            if (row.Letter(i) == 'L' && row.Len(i) > 1 && !row.Has(rowscan::kLABL)) {
                char call[rowscan::kWordChars + 1];
                row.Copy(i, call);
                word = call;
                return r;
            }
    }
    return -1;
}

ArrayLines CountArrayLines(const std::string* programFile) {
    const int n = std::min(g_lastLineIndex.load(), kArrayMaxRows);
    const int endRow = EndRow(g_lastLineIndex.load());
    const Copy copy = CopyLines(std::max(0, std::min(endRow, n - 1)), endRow, programFile);
    ArrayLines lines;
    lines.copy = static_cast<long long>(copy.lines.size());
    lines.once = 3 + static_cast<long long>(copy.after.size());
    return lines;
}

std::string BuildArrayProgram(const std::string* programFile) {
    ArraySettings& a = g_arraySettings;
    if (a.countX < 1) a.countX = 1;
    if (a.countY < 1) a.countY = 1;
    if (a.ringCount < 1) a.ringCount = 1;
    int n = g_lastLineIndex.load();
    if (n > kArrayMaxRows) n = kArrayMaxRows;
    const int endRow = EndRow(g_lastLineIndex.load());
    Copy copy = CopyLines(std::max(0, std::min(endRow, n - 1)), endRow, programFile);
    if (a.endMode == 0) DropReturnToStart(copy.lines);
    const std::string& nl = copy.usualEnd;

    std::string out = copy.byteOrderMark;
    int k = 0;
    // A line as the operator wrote it, with its own line end.
    auto asWritten = [&](const CopyLine& l) {
        (out += l.asWritten) += l.end.empty() ? nl : l.end;
        ++k;
    };
    // A moved line: the line as written with its moved numbers, its own line end.
    auto moved = [&](const CopyLine& l, const std::string& text) {
        (out += text) += l.end.empty() ? nl : l.end;
        ++k;
    };
    // The distance mode as the run reads the copies: incremental until a G90. A program that reads
    // coordinates before its first mode word starts each copy incremental, as the run starts it.
    bool absolute = false, startsIncremental = false, modeSet = false;
    for (size_t i = 0; i < copy.lines.size() && !modeSet && !startsIncremental; ++i) {
        const std::string code = CodeOf(copy.lines[i].row);
        for (const CodeWord& w : CodeWords(code)) {
            if ((modeSet = TakesMode(code, w, absolute))) break;
            startsIncremental = startsIncremental || std::strchr("XYZCAB", w.letter) != nullptr;
        }
    }
    absolute = false;
    auto line = [&](const std::string& text) {
        (out += text) += nl;
        ++k;
    };
    // The rapid to where a copy starts, from the program's zero; the copy then starts in the mode
    // the program starts in.
    auto toCopyStart = [&](double x, double y) {
        if (!absolute) line("G90");
        line("G00 " + Number('X', x) + " " + Number('Y', y));
        absolute = !startsIncremental;
        if (startsIncremental) line("G91");
    };
    // A row of the copy in place: as it stands, its mode words followed.
    auto inPlace = [&](const CopyLine& l) {
        const std::string code = CodeOf(l.row);
        for (const CodeWord& w : CodeWords(code)) TakesMode(code, w, absolute);
        asWritten(l);
    };
    auto copyAt = [&](int xMul, int yMul) {
        std::string words;
        for (const CopyLine& l : copy.lines) {
            if (l.row.empty() || (xMul == 0 && yMul == 0)) {
                inPlace(l);  // the operator's program as it stands
                continue;
            }
            ArrayShiftLine(k, l.asWritten.c_str(), xMul, yMul, k, &words, &absolute);
            words.pop_back();
            moved(l, words);
        }
    };

    if (a.ring) {
        const double cx = a.ringCenterX, cy = a.ringCenterY;
        for (int m = 0; m < a.ringCount; ++m) {
            const double angle = 2 * M_PI * m / a.ringCount;
            if (m > 0) {
                const double c = std::cos(angle), s = std::sin(angle);
                toCopyStart(Clean(cx - c * cx + s * cy), Clean(cy - s * cx - c * cy));
            }
            double x = 0, y = 0;
            for (const CopyLine& l : copy.lines) {
                if (l.row.empty() || m == 0) {
                    inPlace(l);
                    continue;
                }
                moved(l, RotateLine(l.asWritten.c_str(), angle, cx, cy, absolute, x, y));
            }
        }
    } else {
        bool first = true;
        for (int jy = 0; jy < a.countY; ++jy) {
            const int y = a.orderY == 0 ? jy : a.countY - 1 - jy;
            // Zigzag turns back on every other row; sawtooth starts each row at the same side.
            const bool reverse = (a.orderX != 0) != (a.pathMode == 0 && jy % 2 == 1);
            for (int ix = 0; ix < a.countX; ++ix) {
                const int x = reverse ? a.countX - 1 - ix : ix;
                if (!first || x != 0 || y != 0) toCopyStart(x * static_cast<double>(a.distX), y * static_cast<double>(a.distY));
                first = false;
                copyAt(x, y);
            }
        }
    }
    if (a.endMode == 0) {
        if (!absolute) line("G90");
        line(kReturnToStart);
    }
    (out += copy.end) += nl;
    for (const CopyLine& l : copy.after) (out += l.asWritten) += l.end.empty() ? nl : l.end;
    return out;
}
