// Absolute/relative conversion of the program rows.
#include "program/convert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "motion/tokenizer.h"
#include "platform/sys/files.h"
#include "platform/sys/text.h"
#include "program/report.h"
#include "program/row_patch.h"
#include "program/row_scan.h"
#include "program/store.h"

namespace {

bool Is(int k, char c) { return WordAt(k)[0] == c; }
bool Eq(int k, const char* s) { return std::strcmp(WordAt(k), s) == 0; }
double Num(int k) { return WordNumber(WordAt(k)); }

void Append(std::string& out, const char* fmt, double a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a);
    out += buf;
}

void AppendPoint(std::string& out, const char* head, const double* v, int n) {
    static const char axes[] = {'X', 'Y', 'Z', 'C'};
    out += head;
    for (int i = 0; i < n; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%c%.4f", (i == 0 && head[0] == '\0') ? "" : " ", axes[i], v[i]);
        out += buf;
    }
}

// Appends " F%.0f" when the word at k is an F word.
int OptionalFeed(std::string& out, int k) {
    if (Is(k, 'F')) Append(out, " F%.0f", Num(k++));
    return k;
}

bool RowHas(int row, const char* s) {
    return row >= 0 && row < kMaxProgramLines && std::strstr(g_programLines[row].text, s) != nullptr;
}

// Words that are not moves: the row as it stands when they open it; after moves of the same
// row were converted, only the words from k on, so that no move is written twice.
void AppendRest(std::string& out, int row, int k, bool movesWritten) {
    if (!movesWritten) {
        out += g_programLines[row].text;
    } else {
        for (int i = k; i < kWordSlots; ++i) {
            const char* w = WordAt(i);
            if (w[0] == '\0' || w[0] == ' ') break;
            if (i > k) out += ' ';
            out += w;
        }
    }
    out += '\n';
}

// After an arc has been written: a coordinate, radius or centre word still waiting would come
// out as a line of its own and leave a different arc behind.
bool ArcWordLeft(int k) {
    for (char c : {'X', 'Y', 'Z', 'C', 'R', 'I', 'J', 'K'})
        if (Is(k, c)) return true;
    return false;
}

// The end word stops the conversion unless a subprogram follows it.
bool EndsHere(int row) { return RowHas(row, "M02") && !RowHas(row + 1, "Q"); }

// The row's words as the run reads them: a move's words in their order, the words around a
// comment without it. A row that is only a comment is split as it stands (it is copied so).
void SplitRowAsRead(int row) {
    rowscan::CodeRow code;
    rowscan::ReadCodeRow(row, code);
    if (!(code.reordered || (code.comment && code.count > 0))) {
        SplitLineIntoWords(row);
        return;
    }
    char text[kProgramLineChars + 1];
    code.Text(text, sizeof text);
    SplitTextIntoWords(text, nullptr);
}

}  // namespace

ConvertResult ConvertToRelative(std::string& out, int* refusedRow, std::vector<size_t>* rowStarts) {
    int last = g_lastLineIndex.load();
    if (last <= 1) return ConvertResult::TooShort;
    out = "G91\n";
    bool absolute = false;
    double pos[4] = {0, 0, 0, 0};
    double prevI = 0, prevJ = 0;
    for (int row = 0; row < last; ++row) {
        if (rowStarts) rowStarts->push_back(out.size());
        SplitRowAsRead(row);
        const size_t rowStart = out.size();
        int k = 0;
        bool rowDone = false;
        bool modeTaken = false;  // a mode word must not reach the output with the rest of its row
        while (!rowDone && k < kWordSlots) {
            if (Is(k, 'N')) ++k;
            const char* w = WordAt(k);
            if (w[0] == '\0' || w[0] == ' ') break;
            if (Eq(k, "G90")) {
                // The rest of the row still counts: "G90 G00 X0 Y0" must keep its move.
                absolute = true;
                modeTaken = true;
                ++k;
            } else if (Eq(k, "G91")) {
                return ConvertResult::RefusedG91;
            } else if (Eq(k, "G00") || Eq(k, "G0") || Eq(k, "G01") || Eq(k, "G1")) {
                if (!absolute) return ConvertResult::RefusedG91;
                bool rapid = Eq(k, "G00") || Eq(k, "G0");
                ++k;
                double p[4] = {pos[0], pos[1], pos[2], pos[3]};
                static const char axes[] = {'X', 'Y', 'Z', 'C'};
                for (int a = 0; a < 4; ++a)
                    if (Is(k, axes[a])) p[a] = Num(k++);
                double d[4];
                for (int a = 0; a < 4; ++a) d[a] = p[a] - pos[a], pos[a] = p[a];
                AppendPoint(out, rapid ? "G00" : "G01", d, 4);
                if (!rapid) k = OptionalFeed(out, k);
                out += '\n';
            } else if (Is(k, 'F')) {
                Append(out, "F%.0f\n", Num(k++));
            } else if (Eq(k, "G02") || Eq(k, "G2") || Eq(k, "G03") || Eq(k, "G3")) {
                if (!absolute) return ConvertResult::RefusedG91;
                bool ccw = Eq(k, "G03") || Eq(k, "G3");
                ++k;
                double start[2] = {pos[0], pos[1]};
                double e[2] = {pos[0], pos[1]};
                if (Is(k, 'X')) e[0] = Num(k++);
                if (Is(k, 'Y')) e[1] = Num(k++);
                if (Is(k, 'X')) {
                    // Through a point: the pass point, then the end point.
                    double q[2] = {e[0], e[1]};
                    q[0] = Num(k++);
                    if (Is(k, 'Y')) q[1] = Num(k++);
                    double v[4] = {e[0] - start[0], e[1] - start[1], q[0] - start[0], q[1] - start[1]};
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "%s X%.4f Y%.4f X%.4f Y%.4f", ccw ? "G03" : "G02", v[0], v[1], v[2], v[3]);
                    out += buf;
                    pos[0] = q[0];
                    pos[1] = q[1];
                } else if (Is(k, 'R')) {
                    // A radius arc keeps its radius: it names the same arc in either mode.
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "%s X%.4f Y%.4f R%.4f", ccw ? "G03" : "G02", e[0] - start[0],
                                  e[1] - start[1], Num(k++));
                    out += buf;
                    pos[0] = e[0];
                    pos[1] = e[1];
                } else {
                    if (Is(k, 'I')) prevI = Num(k++);
                    // A centre arc without J is written with J0 so that it stays an arc.
                    double j = 0;
                    if (Is(k, 'J')) j = Num(k++);
                    prevJ = j;
                    if (ccw && Is(k, 'K')) ++k;
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "%s X%.4f Y%.4f I%.4f J%.4f", ccw ? "G03" : "G02", e[0] - start[0],
                                  e[1] - start[1], prevI, j);
                    out += buf;
                    pos[0] = e[0];
                    pos[1] = e[1];
                }
                k = OptionalFeed(out, k);
                out += '\n';
                if (ArcWordLeft(k)) {
                    if (refusedRow) *refusedRow = row;
                    return ConvertResult::RefusedArc;
                }
            } else if (Eq(k, "G12") || Eq(k, "G13")) {
                if (!absolute) return ConvertResult::RefusedG91;
                bool g13 = Eq(k, "G13");
                ++k;
                double start[3] = {pos[0], pos[1], pos[2]};
                double a[3] = {pos[0], pos[1], pos[2]}, b[3] = {pos[0], pos[1], pos[2]};
                static const char axes[] = {'X', 'Y', 'Z'};
                for (int i = 0; i < 3; ++i)
                    if (Is(k, axes[i])) a[i] = Num(k++);
                for (int i = 0; i < 3; ++i)
                    if (Is(k, axes[i])) b[i] = Num(k++);
                char buf[200];
                std::snprintf(buf, sizeof buf, "%s X%.4f Y%.4f Z%.4f X%.4f Y%.4f Z%.4f", g13 ? "G13" : "G12",
                              a[0] - start[0], a[1] - start[1], a[2] - start[2], b[0] - start[0], b[1] - start[1],
                              b[2] - start[2]);
                out += buf;
                for (int i = 0; i < 3; ++i) pos[i] = b[i];
                k = OptionalFeed(out, k);
                out += '\n';
            } else if (Is(k, 'X') || Is(k, 'Y') || Is(k, 'Z') || Is(k, 'C')) {
                // Coordinates before any G90 are incremental already: the program is not absolute.
                if (!absolute) return ConvertResult::RefusedG91;
                double p[4] = {pos[0], pos[1], pos[2], pos[3]};
                static const char axes[] = {'X', 'Y', 'Z', 'C'};
                for (int a = 0; a < 4; ++a)
                    if (Is(k, axes[a])) p[a] = Num(k++);
                double d[4];
                for (int a = 0; a < 4; ++a) d[a] = p[a] - pos[a], pos[a] = p[a];
                AppendPoint(out, "", d, 4);
                if (Is(k + 1, 'J') && Is(k, 'I')) {
                    prevI = Num(k++);
                }
                if (Is(k, 'J')) {
                    prevJ = Num(k++);
                    char buf[80];
                    std::snprintf(buf, sizeof buf, " I%.4f J%.4f", prevI, prevJ);
                    out += buf;
                }
                if (Is(k, 'F')) Append(out, " F%.0f", Num(k));
                out += '\n';
                rowDone = true;
            } else {
                AppendRest(out, row, k, out.size() != rowStart || modeTaken);
                if (EndsHere(row)) return ConvertResult::Done;
                rowDone = true;
            }
        }
    }
    return ConvertResult::Done;
}

ConvertResult ConvertToAbsolute(std::string& out, int* refusedRow, std::vector<size_t>* rowStarts) {
    int last = g_lastLineIndex.load();
    if (last <= 1) return ConvertResult::TooShort;
    out = "G90\n";
    g_distanceMode = 91;
    double pos[4] = {0, 0, 0, 0};
    double prevI = 0;
    // Incremental words add to the position; absolute ones (after a G90 in the program) set it.
    auto take = [&](int k, double& axis) {
        if (g_distanceMode.load() == 90) axis = Num(k);
        else axis += Num(k);
    };
    for (int row = 0; row < last; ++row) {
        if (rowStarts) rowStarts->push_back(out.size());
        SplitRowAsRead(row);
        const size_t rowStart = out.size();
        int k = 0;
        bool rowDone = false;
        bool modeTaken = false;  // a mode word must not reach the output with the rest of its row
        while (!rowDone && k < kWordSlots) {
            if (Is(k, 'N')) ++k;
            const char* w = WordAt(k);
            if (w[0] == '\0' || w[0] == ' ') break;
            if (Eq(k, "G90") || Eq(k, "G91")) {
                g_distanceMode = Eq(k, "G90") ? 90 : 91;
                modeTaken = true;
                ++k;
            } else if (Eq(k, "G00") || Eq(k, "G0") || Eq(k, "G01") || Eq(k, "G1")) {
                bool rapid = Eq(k, "G00") || Eq(k, "G0");
                ++k;
                static const char axes[] = {'X', 'Y', 'Z', 'C'};
                for (int a = 0; a < 4; ++a)
                    if (Is(k, axes[a])) take(k++, pos[a]);
                AppendPoint(out, rapid ? "G00" : "G01", pos, 4);
                if (!rapid) k = OptionalFeed(out, k);
                out += '\n';
            } else if (Is(k, 'F')) {
                Append(out, "F%.0f\n", Num(k++));
            } else if (Eq(k, "G02") || Eq(k, "G2") || Eq(k, "G03") || Eq(k, "G3")) {
                bool ccw = Eq(k, "G03") || Eq(k, "G3");
                ++k;
                double start[2] = {pos[0], pos[1]};
                if (Is(k, 'X')) take(k++, pos[0]);
                if (Is(k, 'Y')) take(k++, pos[1]);
                if (Is(k, 'X')) {
                    double q[2] = {start[0], start[1]};
                    if (g_distanceMode.load() == 90) q[0] = Num(k++), q[1] = Is(k, 'Y') ? Num(k++) : pos[1];
                    else {
                        q[0] += Num(k++);
                        if (Is(k, 'Y')) q[1] += Num(k++);
                    }
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "%s X%.4f Y%.4f X%.4f Y%.4f", ccw ? "G03" : "G02", pos[0], pos[1], q[0], q[1]);
                    out += buf;
                    pos[0] = q[0];
                    pos[1] = q[1];
                } else if (Is(k, 'R')) {
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "%s X%.4f Y%.4f R%.4f", ccw ? "G03" : "G02", pos[0], pos[1], Num(k++));
                    out += buf;
                } else {
                    if (Is(k, 'I')) prevI = Num(k++);
                    double j = 0;
                    if (Is(k, 'J')) j = Num(k++);
                    if (ccw && Is(k, 'K')) ++k;
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "%s X%.4f Y%.4f I%.4f J%.4f", ccw ? "G03" : "G02", pos[0], pos[1], prevI, j);
                    out += buf;
                }
                k = OptionalFeed(out, k);
                out += '\n';
                if (ArcWordLeft(k)) {
                    if (refusedRow) *refusedRow = row;
                    return ConvertResult::RefusedArc;
                }
            } else if (Eq(k, "G12") || Eq(k, "G13")) {
                bool g13 = Eq(k, "G13");
                ++k;
                double start[3] = {pos[0], pos[1], pos[2]};
                static const char axes[] = {'X', 'Y', 'Z'};
                for (int i = 0; i < 3; ++i)
                    if (Is(k, axes[i])) take(k++, pos[i]);
                double b[3] = {start[0], start[1], start[2]};
                for (int i = 0; i < 3; ++i)
                    if (Is(k, axes[i])) {
                        if (g_distanceMode.load() == 90) b[i] = Num(k++);
                        else b[i] += Num(k++);
                    }
                char buf[200];
                std::snprintf(buf, sizeof buf, "%s X%.4f Y%.4f Z%.4f X%.4f Y%.4f Z%.4f", g13 ? "G13" : "G12", pos[0], pos[1],
                              pos[2], b[0], b[1], b[2]);
                out += buf;
                for (int i = 0; i < 3; ++i) pos[i] = b[i];
                k = OptionalFeed(out, k);
                out += '\n';
            } else if (Is(k, 'X') || Is(k, 'Y') || Is(k, 'Z') || Is(k, 'C')) {
                static const char axes[] = {'X', 'Y', 'Z', 'C'};
                for (int a = 0; a < 4; ++a)
                    if (Is(k, axes[a])) take(k++, pos[a]);
                AppendPoint(out, "", pos, 4);
                if (Is(k, 'I') && Is(k + 1, 'J')) prevI = Num(k++);
                if (Is(k, 'J')) {
                    char buf[80];
                    std::snprintf(buf, sizeof buf, " I%.4f J%.4f", prevI, Num(k++));
                    out += buf;
                }
                if (Is(k, 'F')) Append(out, " F%.0f", Num(k));
                out += '\n';
                rowDone = true;
            } else {
                if (RowHas(row, "M02")) SetProgramRow(row, "M02");
                AppendRest(out, row, k, out.size() != rowStart || modeTaken);
                // Only the end word ends it: a row of other words (a tool word, say) mid-program
                // would otherwise drop the rest of the operator's program from the file.
                if (EndsHere(row)) return ConvertResult::Done;
                rowDone = true;
            }
        }
    }
    return ConvertResult::Done;
}

namespace {

// The text's lines, without their '\n'.
std::vector<std::string_view> TextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (const FileLine& l : SplitFileLines(text)) lines.push_back(l.text);
    return lines;
}

// The converted program `out` in the operator's file `old`: the mode word first, then each line
// of the file in turn. A line whose rows the conversion wrote as they stood keeps its bytes, a
// comment or blank line too; a converted line keeps its comments; a line whose rows the
// conversion did not reach (past the end word) is left out, as the conversion leaves them.
std::string InOperatorsFile(std::string_view old, const std::string& out, const std::vector<size_t>& starts) {
    std::string result;
    if (old.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        result += kByteOrderMark;
        old.remove_prefix(kByteOrderMark.size());
    }
    const std::vector<FileLine> lines = SplitFileLines(old);
    const std::string_view usual = !lines.empty() && !lines[0].end.empty() ? lines[0].end : "\n";
    for (std::string_view l : TextLines(std::string_view(out).substr(0, starts[0]))) (result += l) += usual;
    std::map<int, std::vector<int>> rowsOf;
    const int last = std::min(g_lastLineIndex.load(), kMaxProgramLines - 1);
    for (int r = 0; r <= last; ++r) rowsOf[g_rowEditorLine[r]].push_back(r);
    const int reached = static_cast<int>(starts.size());
    for (size_t l = 0; l < lines.size(); ++l) {
        const FileLine& line = lines[l];
        auto it = rowsOf.find(static_cast<int>(l));
        if (it == rowsOf.end()) {
            (result += line.text) += line.end;
            continue;
        }
        std::string written, stood;
        bool all = true;
        for (int r : it->second) {
            if (r >= reached) {
                all = false;
                break;
            }
            const size_t from = starts[static_cast<size_t>(r)];
            const size_t to = r + 1 < reached ? starts[static_cast<size_t>(r) + 1] : out.size();
            written += out.substr(from, to - from);
            (stood += g_programLines[r].text) += '\n';
        }
        if (!all) continue;
        if (written == stood) {
            (result += line.text) += line.end;
            continue;
        }
        const std::vector<std::string_view> converted = TextLines(written);
        std::string comments = LineComments(line.text);
        if (converted.empty()) {
            // A line that converts to nothing (the mode word) keeps only its comments.
            comments.erase(0, comments.find_first_not_of(" \t"));
            if (!comments.empty()) (result += comments) += line.end.empty() ? usual : line.end;
            continue;
        }
        for (size_t k = 0; k < converted.size(); ++k) {
            result += converted[k];
            if (k + 1 == converted.size()) result += comments;
            result += line.end.empty() && k + 1 < converted.size() ? usual : line.end;
        }
    }
    return result;
}

}  // namespace

bool ConvertProgramFile(bool toRelative) {
    std::string out;
    int refusedRow = -1;
    std::vector<size_t> starts;
    ConvertResult r = toRelative ? ConvertToRelative(out, &refusedRow, &starts) : ConvertToAbsolute(out, &refusedRow, &starts);
    if (r == ConvertResult::TooShort) return false;
    if (r == ConvertResult::RefusedArc) {
        char msg[160];
        std::snprintf(msg, sizeof msg, prog::Lang("第%d行的圆弧无法转换，程序未改变", "Line %d: the arc cannot be converted, program unchanged"),
                      EditorLineNumber(refusedRow));
        prog::ShowMessage(msg);
        return false;
    }
    if (r == ConvertResult::RefusedG91) {
        prog::ShowMessage(prog::Lang("程序是相对坐标程序", "Program is G91"));
        return false;
    }
    // The converted program keeps the operator's comments, encoding and line ends.
    if (g_programPath[0] != '\0' && !starts.empty()) {
        auto old = sys::ReadFile(sys::MapPath(g_programPath));
        if (old) out = InOperatorsFile(*old, out, starts);
    }
    if (g_programPath[0] == '\0' || !sys::ReplaceFile(sys::MapPath(g_programPath), out)) {
        prog::ShowMessage(prog::Lang("没有程序", "No program"));
        return false;
    }
    return g_lastLineIndex.load() != 0;
}
