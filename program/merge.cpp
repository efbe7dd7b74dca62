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
#include "program/row_scan.h"
#include "platform/sys/text.h"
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

void BlankWaitIn(char* text) {
    rowscan::CodeRow code;  // a WAIT IN in a comment waits for nothing
    rowscan::ScanCodeText(text, code);
    if (!std::strstr(code.text, "WAIT IN")) return;
    size_t len = std::strlen(text);
    std::memset(text, ' ', 13);
    if (len < 13) text[13] = '\0';
}

// The rows of the loaded program before its first "M02" row.
void AppendStationRows(std::string& out, bool second) {
    int last = g_lastLineIndex.load();
    for (int r = 0; r <= last && r < kMaxProgramLines; ++r) {
        char* text = g_programLines[r].text;
        if (rowscan::RowHolds(r, "M02")) break;
        BlankWaitIn(text);
        rowscan::ScanRow(r);
        if (second && rowscan::RowHolds(r, "M03")) out += "M05";
        else if (second && rowscan::RowHolds(r, "M04")) out += "M06";
        else out += text;
        out += '\n';
    }
}

}  // namespace

std::string WorkFolderFile(const char* name) {
    if (g_workFolder[0] == '\0') return sys::MapPath(name);
    return sys::JoinPath(g_workFolder, name);
}

void AppendFirstStation(std::string& out) {
    out += "LABL A0\nIF IN1 GOTO A1\nIF IN2 GOTO A2\nGOTO A0\nLABL A1\n";
    AppendStationRows(out, false);
    out += "GOTO A0\n";
}

void AppendSecondStation(std::string& out) {
    out += "LABL A2\n";
    AppendStationRows(out, true);
    out += "GOTO A0\nM02\n";
}

int ArrayShiftLine(int row, const char* text, int xMul, int yMul, int outRow, std::string* line) {
    (void)row;
    std::string out;
    // The words around a comment run, and move with the copy; the comment comes after them. A
    // row that is only a comment, or moves nothing, stays as it is.
    std::string code, comments;
    const bool paren = std::strchr(text, '(') != nullptr;
    const bool words = !paren || SplitParenComments(text, code, comments);
    const char* move = paren ? code.c_str() : text;
    const bool stays = !words || (!std::strstr(move, "G0") && !std::strchr(move, 'X') && !std::strchr(move, 'Y'));
    if (stays) {
        out = text;
    } else {
        SplitTextIntoWords(move, nullptr);
        double sx = xMul * static_cast<double>(g_arraySettings.distX);
        double sy = yMul * static_cast<double>(g_arraySettings.distY);
        char buf[64];
        for (int k = 0; k < kWordSlots; ++k) {
            const char* w = WordAt(k);
            if (w[0] == '\0' || w[0] == ' ') break;
            if (w[0] == 'X') {
                std::snprintf(buf, sizeof buf, " X%.4f", WordNumber(w) + sx);
                out += buf;
            } else if (w[0] == 'Y') {
                std::snprintf(buf, sizeof buf, " Y%.4f", WordNumber(w) + sy);
                out += buf;
            } else {
                out += w;
            }
        }
        if (!comments.empty()) out += " " + comments;
        out += ' ';
    }
    // A row that stays gets no blank: each array of an array would add one more.
    out += '\n';
    if (outRow >= 0 && outRow < kMaxProgramLines) {
        std::string stored = out.substr(0, out.size() - 1);
        SetProgramRow(outRow, stored.c_str());
    }
    if (line) *line = std::move(out);
    return 0;
}

namespace {

// Rounding noise of the turn (sin of pi) must not print as "-0.0000".
double Clean(double v) { return std::fabs(v) < 5e-6 ? 0.0 : v; }

// A ring copy: every X/Y point turned about the centre, I/J vectors turned with it.
std::string RotateLine(const char* text, double angle, double cx, double cy, double& lastX, double& lastY) {
    std::string out;
    std::string code, comments;
    const bool paren = std::strchr(text, '(') != nullptr;
    const bool words = !paren || SplitParenComments(text, code, comments);
    const char* move = paren ? code.c_str() : text;
    if (!words || (!std::strstr(move, "G0") && !std::strchr(move, 'X') && !std::strchr(move, 'Y')))
        return std::string(text) + "\n";
    SplitTextIntoWords(move, nullptr);
    double c = std::cos(angle), s = std::sin(angle);
    char buf[96];
    for (int k = 0; k < kWordSlots; ++k) {
        const char* w = WordAt(k);
        if (w[0] == '\0' || w[0] == ' ') break;
        if (w[0] == 'X' || w[0] == 'Y') {
            if (w[0] == 'X') {
                lastX = WordNumber(w);
                if (WordAt(k + 1)[0] == 'Y') lastY = WordNumber(WordAt(++k));
            } else {
                lastY = WordNumber(w);
            }
            double dx = lastX - cx, dy = lastY - cy;
            std::snprintf(buf, sizeof buf, " X%.4f Y%.4f", Clean(cx + c * dx - s * dy), Clean(cy + s * dx + c * dy));
            out += buf;
        } else if (w[0] == 'I' || w[0] == 'J') {
            double i = 0, j = 0;
            if (w[0] == 'I') {
                i = WordNumber(w);
                if (WordAt(k + 1)[0] == 'J') j = WordNumber(WordAt(++k));
            } else {
                j = WordNumber(w);
            }
            std::snprintf(buf, sizeof buf, " I%.4f J%.4f", Clean(c * i - s * j), Clean(s * i + c * j));
            out += buf;
        } else {
            out += w;
        }
    }
    if (!comments.empty()) out += " " + comments;
    return out + " \n";
}

}  // namespace

namespace {

// One line of a copy: a row of the store to move, with the comment its file line ends in, or a
// line of the file that runs nothing (a comment, a blank line), written as it stands.
struct CopyLine {
    std::string row;      // the store's row; empty for a line written as it stands
    std::string comment;  // "; ..." as written after the row
    std::string asWritten;
    bool moved = false;
};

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

std::vector<std::string> FileLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t nl = bytes.find('\n', start);
        if (nl == std::string::npos) nl = bytes.size();
        std::string line = bytes.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    return lines;
}

// The lines of one copy: rows 0..n-2 of the store, and, when the program's file is at hand and
// agrees with the store, its comments and comment lines as the operator wrote them. A row that
// is only a '(' comment keeps its line whole; the others are moved, the words around a comment
// too. Rows with an M02 word are left out.
std::vector<CopyLine> CopyLines(int n, const std::string* programFile) {
    std::vector<CopyLine> plain;
    for (int j = 0; j + 1 < n; ++j) {
        CopyLine l;
        l.row = g_programLines[j].text;
        l.moved = true;
        if (!rowscan::RowHolds(j, "M02")) plain.push_back(std::move(l));
    }
    if (!programFile) return plain;

    const std::vector<std::string> lines = FileLines(*programFile);
    std::vector<CopyLine> out;
    int nextLine = 0;  // the first file line not yet written
    for (int j = 0; j + 1 < n; ++j) {
        const int line = g_rowEditorLine[j];
        if (line < nextLine || line >= static_cast<int>(lines.size())) return plain;  // two rows on one line
        if (j + 2 < n && g_rowEditorLine[j + 1] == line) return plain;
        const std::string& text = lines[static_cast<size_t>(line)];
        const size_t semicolon = text.find(';');
        const std::string_view code = std::string_view(text).substr(0, semicolon);
        const char* row = g_programLines[j].text;
        const bool end = rowscan::RowHolds(j, "M02");  // "M30" is stored as "M02"
        if (!end && LoadedForm(code) != row) return plain;    // the file is no longer what was loaded
        for (int k = nextLine; k < line; ++k) out.push_back({"", "", lines[static_cast<size_t>(k)], false});
        nextLine = line + 1;
        if (end) continue;
        std::string rowCode, rowComments, lineCode, lineComments;
        if (std::strchr(row, '(') && !SplitParenComments(row, rowCode, rowComments)) {
            out.push_back({"", "", text, false});
            continue;
        }
        CopyLine l;
        l.row = row;
        if (std::strchr(row, '(')) {
            // The words move; the comments come back as the operator wrote them.
            SplitParenComments(code, lineCode, lineComments);
            l.row = rowCode;
            l.comment = lineComments;
        }
        if (semicolon != std::string::npos) l.comment += text.substr(semicolon);
        l.moved = true;
        out.push_back(std::move(l));
    }
    // The comment lines before the end row.
    const int endLine = n >= 1 ? std::min(g_rowEditorLine[n - 1], static_cast<int>(lines.size())) : nextLine;
    for (int k = nextLine; k < endLine; ++k) out.push_back({"", "", lines[static_cast<size_t>(k)], false});
    return out;
}

// The line of a moved row with its comment put back before the line end.
void AddComment(std::string& line, const std::string& comment) {
    if (comment.empty()) return;
    line.insert(line.size() - 1, comment);
}

}  // namespace

std::string BuildArrayProgram(const std::string* programFile) {
    ArraySettings& a = g_arraySettings;
    if (a.countX < 1) a.countX = 1;
    if (a.countY < 1) a.countY = 1;
    if (a.ringCount < 1) a.ringCount = 1;
    int n = g_lastLineIndex.load();
    if (n > kArrayMaxRows) n = kArrayMaxRows;
    const std::vector<CopyLine> rows = CopyLines(n, programFile);

    std::string out;
    int k = 0;
    char buf[96];
    auto copy = [&](int xMul, int yMul) {
        std::string line;
        for (size_t j = 0; j < rows.size(); ++j) {
            if (!rows[j].moved) {
                out += rows[j].asWritten + "\n";
                ++k;
                continue;
            }
            ArrayShiftLine(static_cast<int>(j), rows[j].row.c_str(), xMul, yMul, k, &line);
            AddComment(line, rows[j].comment);
            out += line;
            ++k;
        }
    };

    if (a.ring) {
        const double cx = a.ringCenterX, cy = a.ringCenterY;
        for (int m = 0; m < a.ringCount; ++m) {
            double angle = 2 * M_PI * m / a.ringCount;
            if (m > 0) {
                double c = std::cos(angle), s = std::sin(angle);
                std::snprintf(buf, sizeof buf, "G00 X%.4f Y%.4f\n", Clean(cx - c * cx + s * cy), Clean(cy - s * cx - c * cy));
                out += buf;
                ++k;
            }
            double lastX = 0, lastY = 0;
            for (const CopyLine& r : rows) {
                if (!r.moved) {
                    out += r.asWritten + "\n";
                } else {
                    std::string line = RotateLine(r.row.c_str(), angle, cx, cy, lastX, lastY);
                    AddComment(line, r.comment);
                    out += line;
                }
                ++k;
            }
        }
    } else {
        bool first = true;
        for (int jy = 0; jy < a.countY; ++jy) {
            int y = a.orderY == 0 ? jy : a.countY - 1 - jy;
            // Zigzag turns back on every other row; sawtooth starts each row at the same side.
            bool reverse = (a.orderX != 0) != (a.pathMode == 0 && jy % 2 == 1);
            for (int ix = 0; ix < a.countX; ++ix) {
                int x = reverse ? a.countX - 1 - ix : ix;
                if (!first || x != 0 || y != 0) {
                    std::snprintf(buf, sizeof buf, "G00 X%.4f Y%.4f\n", x * static_cast<double>(a.distX),
                                  y * static_cast<double>(a.distY));
                    out += buf;
                    ++k;
                }
                first = false;
                copy(x, y);
            }
        }
    }
    if (a.endMode == 0) out += "G00 X0 Y0 Z0 C0\n";
    out += "M02\n";
    return out;
}
