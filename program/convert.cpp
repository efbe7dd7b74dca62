// Absolute/relative conversion of the program rows.
#include "program/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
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

constexpr char kAxes[] = "XYZCAB";  // the axes a straight move reads, in the run's order

int AxisOf(char c) {
    const char* p = c != '\0' ? std::strchr(kAxes, c) : nullptr;
    return p ? static_cast<int>(p - kAxes) : -1;
}

// A value as written: four decimals, no negative zero.
double Round4(double v) {
    const double r = std::round(v * 10000.0) / 10000.0;
    return r == 0.0 ? 0.0 : r;
}

// One conversion: walks the rows as the run reads them and writes each with its coordinate words
// in the other mode. Everything else on a row is copied word for word; a word whose meaning for
// the path the conversion cannot carry over stops it, naming the word.
class Converter {
public:
    Converter(bool toRelative, std::string& out) : toRelative_(toRelative), out_(out) {}

    ConvertResult Run(int* refusedRow, std::string* refusedWord, std::vector<size_t>* rowStarts) {
        const int last = g_lastLineIndex.load();
        if (last <= 1) return ConvertResult::TooShort;
        out_ = toRelative_ ? "G91\n" : "G90\n";
        absolute_ = false;
        if (!toRelative_) g_distanceMode = 91;
        // The last row is the empty one after the end, unless the file's last line has no line end.
        const int end = std::min(last, kMaxProgramLines - 1);
        const char* tail = g_programLines[end].text;
        const bool lastHoldsText = tail[std::strspn(tail, " \t")] != '\0';
        for (int r = 0; r < end || (r == end && lastHoldsText); ++r) {
            if (rowStarts) rowStarts->push_back(out_.size());
            const ConvertResult result = Row(r);
            if (result != ConvertResult::Done) {
                if (refusedRow) *refusedRow = r;
                if (refusedWord) *refusedWord = refused_;
                return result;
            }
            // The end, read by the row's words: an end word in a comment ends nothing. A
            // subprogram after it runs only when called, and a call is refused.
            if (EndsProgram(row_)) break;
        }
        return ConvertResult::Done;
    }

private:
    static bool EndsProgram(const rowscan::CodeRow& row) {
        for (int i = 0; i < row.count; ++i)
            if (row.Is(i, "M02") || row.Is(i, "M2") || row.Is(i, "M30")) return true;
        return false;
    }

    ConvertResult Refuse(int i) {
        char w[rowscan::kWordChars + 1];
        row_.Copy(i, w);
        refused_ = w;
        return ConvertResult::Refused;
    }

    // A coordinate word read in the program's mode: the absolute value it gives (relative ones
    // from `from`).
    double Read(int i, double from) const { return absolute_ ? row_.Number(i) : from + row_.Number(i); }

    // Writes word i as the coordinate `to`, an absolute point, against `from` (the point an
    // incremental word counts from).
    void Put(int i, double to, double from) {
        changed_ = true;
        const double v = toRelative_ ? Round4(Round4(to) - Round4(from)) : Round4(to);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%c%.4f", row_.Letter(i), v);
        // A word longer than a word slot would be cut when the program is read again.
        if (std::strlen(buf) > static_cast<size_t>(rowscan::kWordChars) && tooLong_ < 0) tooLong_ = i;
        words_.push_back(buf);
    }
    void Copy(int i) {
        char w[rowscan::kWordChars + 1];
        row_.Copy(i, w);
        words_.push_back(w);
    }

    // A move in the program's own mode is refused by the conversion to relative: the program is
    // not absolute.
    bool Incremental() const { return toRelative_ && !absolute_; }

    // G00, G01 or a row that continues them: X, Y, Z, C, A and B each if next (G01 with an F
    // after each), then an F. From word i on; returns the word after.
    int Straight(int i, bool feeds, int& bad) {
        for (int a = 0; a < 6; ++a) {
            if (row_.Letter(i) != kAxes[a]) continue;
            // A rapid C, A or B just short of a turn back from near 0 goes the short way: the run
            // then stands elsewhere than the word says, so later words would be converted wrong.
            const double v = row_.Number(i);
            if (!feeds && a >= 3 && v < -350 && v > -360.1 && std::fabs(pos_[a]) < 0.01) {
                bad = i;
                return i;
            }
            const double to = Read(i, pos_[a]);
            Put(i, to, pos_[a]);
            pos_[a] = to;
            ++i;
            if (feeds && row_.Letter(i) == 'F') Copy(i++);
        }
        if (row_.Letter(i) == 'F') Copy(i++);
        return i;
    }

    // G02, G03 or a row that continues them: the end X and Y, or a pass point and the end (both
    // from the arc's start), then R, K, I, J, K and F as written (the centre counts from the
    // start in either mode). A Z or C (a helix or another plane) stays refused.
    int Arc(int i, int& bad) {
        const double start[2] = {pos_[0], pos_[1]};
        double point[2] = {start[0], start[1]};
        int at[2] = {-1, -1};
        for (int a = 0; a < 2; ++a)
            if (row_.Letter(i) == kAxes[a]) point[a] = Read(at[a] = i++, start[a]);
        if (row_.Letter(i) == 'X' || row_.Letter(i) == 'Y') {
            // Through a point: both points count from the start in either mode.
            for (int a = 0; a < 2; ++a)
                if (at[a] >= 0) Put(at[a], point[a], start[a]);
            double end[2] = {point[0], point[1]};
            for (int a = 0; a < 2; ++a)
                if (row_.Letter(i) == kAxes[a]) {
                    end[a] = Read(i, start[a]);
                    Put(i++, end[a], start[a]);
                }
            pos_[0] = end[0];
            pos_[1] = end[1];
        } else {
            for (int a = 0; a < 2; ++a)
                if (at[a] >= 0) Put(at[a], point[a], start[a]);
            pos_[0] = point[0];
            pos_[1] = point[1];
        }
        if (std::strchr("ZCAB", row_.Letter(i)) && row_.Letter(i) != '\0') {
            bad = i;
            return i;
        }
        for (char c : {'R', 'K', 'I', 'J', 'K'})
            if (row_.Letter(i) == c) Copy(i++);
        if (row_.Letter(i) != '\0' && std::strchr("XYZCAB", row_.Letter(i))) {
            bad = i;  // a helical travel
            return i;
        }
        if (row_.Letter(i) == 'F') Copy(i++);
        return i;
    }

    // G12, G13: a group of X, Y and Z, the end; or two, a pass point and the end. Each counts
    // from the arc's start; a word the end group lacks leaves that axis at the start.
    int SpaceArc(int i) {
        const double start[3] = {pos_[0], pos_[1], pos_[2]};
        double end[3] = {start[0], start[1], start[2]};
        for (int group = 0; group < 2; ++group) {
            if (group == 1 && row_.Letter(i) != 'X') break;
            for (int a = 0; a < 3; ++a) end[a] = start[a];
            for (int a = 0; a < 3; ++a) {
                if (row_.Letter(i) != kAxes[a]) continue;
                end[a] = Read(i, start[a]);
                Put(i++, end[a], start[a]);
            }
        }
        for (int a = 0; a < 3; ++a) pos_[a] = end[a];
        if (row_.Letter(i) == 'F') Copy(i++);
        return i;
    }

    // The words that only state what the control always does (G94, G91.1, G49, G80) are no words
    // to the row reader; a rewritten row keeps them, in front, as the operator wrote them.
    void KeepStatingWords(const char* text) {
        char clean[kProgramLineChars + 1];
        int n = 0, depth = 0;
        for (; n < kProgramLineChars && text[n] != '\0'; ++n) {
            const char c = text[n];
            if (depth == 0 && c == ';') break;
            if (c == '(') ++depth;
            clean[n] = depth > 0 ? ' ' : c;
            if (c == ')' && depth > 0) --depth;
        }
        clean[n] = '\0';
        rowscan::Row raw;
        rowscan::ScanText(clean, raw);
        std::vector<std::string> kept;
        for (int i = 0; i < raw.count; ++i)
            for (const char* w : {"G94", "G91.1", "G49", "G80"})
                if (raw.Is(i, w)) kept.emplace_back(w);
        const bool numbered = !words_.empty() && words_[0][0] == 'N';
        words_.insert(words_.begin() + (numbered ? 1 : 0), kept.begin(), kept.end());
    }

    // G words that leave the path to the moves: copied as they stand.
    static bool Neutral(const rowscan::Row& r, int i) {
        for (const char* w : {"G04", "G4", "G17", "G21", "G32", "G40", "G60", "G64", "G641", "G69"})
            if (r.Is(i, w)) return true;
        return false;
    }

    ConvertResult Row(int r) {
        rowscan::ReadCodeRow(r, row_);
        words_.clear();
        changed_ = false;
        tooLong_ = -1;
        const char* text = g_programLines[r].text;
        if (row_.count == 0 || row_.HasChar(':') || row_.HasChar('%') ||
            (rowscan::MacroStatement(row_) && !row_.HasAny(rowscan::kIF | rowscan::kGOTO))) {
            (out_ += text) += '\n';
            return ConvertResult::Done;
        }
        if (row_.HasAny(rowscan::kIF | rowscan::kGOTO)) {
            // A jump runs rows out of their order: no one point stands before each row.
            refused_ = row_.Has(rowscan::kIF) ? "IF" : "GOTO";
            return ConvertResult::Refused;
        }
        // A row the run would refuse is no row to convert: its words would come out as numbers
        // the operator never wrote.
        int fault = -1;
        if (rowscan::CheckRowWords(row_, &fault) != rowscan::RowFault::kRunnable && fault >= 0) return Refuse(fault);
        int i = 0;
        if (row_.Letter(0) == 'N') Copy(i++);  // the sequence number stays first
        while (i < row_.count) {
            const char c = row_.Letter(i);
            int bad = -1;
            if (row_.Is(i, "G90") || row_.Is(i, "G91")) {
                if (toRelative_ && row_.Is(i, "G91")) return ConvertResult::RefusedG91;
                absolute_ = row_.Is(i, "G90");
                if (!toRelative_) g_distanceMode = absolute_ ? 90 : 91;
                changed_ = true;
                ++i;
            } else if (row_.Is(i, "G00") || row_.Is(i, "G0") || row_.Is(i, "G01") || row_.Is(i, "G1")) {
                if (Incremental()) return ConvertResult::RefusedG91;
                const bool rapid = row_.Is(i, "G00") || row_.Is(i, "G0");
                modal_ = rapid ? kRapid : kLine;
                moveSeen_ = true;
                Copy(i++);
                i = Straight(i, !rapid, bad);
            } else if (row_.Is(i, "G02") || row_.Is(i, "G2") || row_.Is(i, "G03") || row_.Is(i, "G3")) {
                if (Incremental()) return ConvertResult::RefusedG91;
                modal_ = kArc;
                moveSeen_ = true;
                Copy(i++);
                i = Arc(i, bad);
            } else if (row_.Is(i, "G12") || row_.Is(i, "G13")) {
                if (Incremental()) return ConvertResult::RefusedG91;
                modal_ = kArc;  // a row of coordinates after it continues as a plane arc
                moveSeen_ = true;
                Copy(i++);
                i = SpaceArc(i);
            } else if (AxisOf(c) >= 0 || (c == 'I' && modal_ == kArc)) {
                // Coordinates without a move word continue the last move.
                if (Incremental()) return ConvertResult::RefusedG91;
                const int before = i;
                if (!toRelative_ && !moveSeen_) {
                    // The run reads a program's first coordinates as a G01; the check before a run
                    // does not move its point for absolute ones without the word, so it is written.
                    words_.push_back("G01");
                    changed_ = true;
                }
                i = modal_ == kArc ? Arc(i, bad) : Straight(i, modal_ != kRapid, bad);
                moveSeen_ = true;
                if (i == before && bad < 0) bad = i;
            } else if (c == 'M') {
                // The words an M word takes are settings, not coordinates: a layer's laser-on
                // words (its Z is the duty), a PWM's F and W, a tool's T.
                const bool layer = row_.Is(i, "M07") || row_.Is(i, "M7");
                Copy(i++);
                for (; i < row_.count; ++i) {
                    const char t = row_.Letter(i);
                    const bool mark = layer && row_.Len(i) == 1 && (t == 'L' || t == 'R');  // the station
                    if (!(mark || std::strchr(layer ? "FWZPN" : "FWPT", t))) break;
                    Copy(i);
                }
            } else if (row_.Is(i, "P01") || row_.Is(i, "P02")) {
                Copy(i++);  // with the A, F and W it takes
                for (char t : {'A', 'F', 'W'})
                    if (row_.Letter(i) == t) Copy(i++);
            } else if (c == 'S') {
                // The run ends the row at its wire feed.
                while (i < row_.count) Copy(i++);
            } else if (c == 'G' && Neutral(row_, i)) {
                Copy(i++);
                // A dwell takes the word after it, whatever its letter, as its time, and after a P
                // the ramp's four numbers.
                if (row_.Is(i - 1, "G04") || row_.Is(i - 1, "G4"))
                    for (int n = row_.Letter(i) == 'P' ? 5 : 1; n > 0 && i < row_.count; --n) Copy(i++);
            } else if (std::strchr("FTPQOJKRH", c)) {
                // A feed, a power, or a word the run passes over on this row (a program number,
                // a label, a tool, a length offset's H): the path does not depend on it.
                Copy(i++);
            } else {
                // G92, a unit change, a spiral or helix, a work offset, a scale, a rotation, a
                // call, a plane, compensation, extra axes: the other mode would not run the same path.
                bad = i;
            }
            if (bad < 0) bad = tooLong_;
            if (bad >= 0) return Refuse(bad);
        }
        if (!changed_) {
            (out_ += text) += '\n';
            return ConvertResult::Done;
        }
        KeepStatingWords(text);
        if (words_.empty()) return ConvertResult::Done;
        for (size_t k = 0; k < words_.size(); ++k) {
            if (k > 0) out_ += ' ';
            out_ += words_[k];
        }
        out_ += '\n';
        return ConvertResult::Done;
    }

    enum Modal { kRapid, kLine, kArc };
    const bool toRelative_;
    std::string& out_;
    rowscan::CodeRow row_;
    std::vector<std::string> words_;
    std::string refused_;
    bool changed_ = false;
    int tooLong_ = -1;  // a converted word that would not fit a word slot
    bool absolute_ = false;
    Modal modal_ = kLine;
    bool moveSeen_ = false;  // a move word or coordinates came before
    double pos_[6] = {0, 0, 0, 0, 0, 0};  // the absolute point the moves reached
};

}  // namespace

ConvertResult ConvertToRelative(std::string& out, int* refusedRow, std::string* refusedWord,
                                std::vector<size_t>* rowStarts) {
    return Converter(true, out).Run(refusedRow, refusedWord, rowStarts);
}

ConvertResult ConvertToAbsolute(std::string& out, int* refusedRow, std::string* refusedWord,
                                std::vector<size_t>* rowStarts) {
    return Converter(false, out).Run(refusedRow, refusedWord, rowStarts);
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
// comment or blank line too; a converted line keeps its comments. Rows the conversion did not
// reach (past the end word: comments, the text after the end word on its line) never run and
// come back as written.
// *tooLong gets the index of the first file line that would pass a row's 71 characters (-1 none):
// the program would no longer load.
std::string InOperatorsFile(std::string_view old, const std::string& out, const std::vector<size_t>& starts,
                            int* tooLong) {
    *tooLong = -1;
    const FileBody body = SplitFileBody(old);
    const std::vector<FileLine>& lines = body.lines;
    const std::string_view usual = body.usualEnd;
    std::string result(body.byteOrderMark);
    for (std::string_view l : TextLines(std::string_view(out).substr(0, starts[0]))) (result += l) += usual;
    std::map<int, std::vector<int>> rowsOf;
    const int last = std::min(g_lastLineIndex.load(), kMaxProgramLines - 1);
    for (int r = 0; r <= last; ++r) rowsOf[g_rowEditorLine[r]].push_back(r);
    const int reached = static_cast<int>(starts.size());
    // The row the load made of the end word the conversion stopped at; the end word and what
    // follows it on its line never run and stay as written.
    const int endRow = reached > 0 && std::strcmp(g_programLines[reached - 1].text, "M02") == 0 ? reached - 1 : -1;
    for (size_t l = 0; l < lines.size(); ++l) {
        const FileLine& line = lines[l];
        auto it = rowsOf.find(static_cast<int>(l));
        if (it == rowsOf.end()) {
            (result += line.text) += line.end;
            continue;
        }
        std::string written, stood;
        for (int r : it->second) {
            if (r >= reached || r == endRow) continue;
            const size_t from = starts[static_cast<size_t>(r)];
            const size_t to = r + 1 < reached ? starts[static_cast<size_t>(r) + 1] : out.size();
            written += out.substr(from, to - from);
            (stood += g_programLines[r].text) += '\n';
        }
        if (written == stood) {
            (result += line.text) += line.end;
            continue;
        }
        const std::vector<std::string_view> converted = TextLines(written);
        // On the end word's line only the words before it are converted; the rest stays.
        std::string_view head = line.text;
        std::string tail;
        if (endRow >= 0 && g_rowEditorLine[endRow] == static_cast<int>(l)) {
            if (const size_t at = EndWordColumn(line.text); at != std::string_view::npos) {
                size_t from = at;
                while (from > 0 && (line.text[from - 1] == ' ' || line.text[from - 1] == '\t')) --from;
                head = line.text.substr(0, from);
                tail = std::string(from == at ? " " : "") + std::string(line.text.substr(from));
            }
        }
        // One row rewritten word for word: the line as written with the new numbers (small
        // letters, blanks and comments where they stand).
        if (converted.size() == 1) {
            if (std::optional<std::string> patched = PatchLineNumbers(head, converted[0])) {
                *patched += tail;
                if (patched->substr(0, patched->find(';')).size() > static_cast<size_t>(kProgramLineChars) && *tooLong < 0)
                    *tooLong = static_cast<int>(l);
                (result += *patched) += line.end;
                continue;
            }
        }
        std::string comments = LineComments(head) + tail;
        if (converted.empty()) {
            // A line that converts to nothing (the mode word) keeps only its comments.
            comments.erase(0, comments.find_first_not_of(" \t"));
            if (!comments.empty()) (result += comments) += line.end.empty() ? usual : line.end;
            continue;
        }
        for (size_t k = 0; k < converted.size(); ++k) {
            const size_t length = converted[k].size() + (k + 1 == converted.size() ? comments.size() : 0);
            if (length > static_cast<size_t>(kProgramLineChars) && *tooLong < 0) *tooLong = static_cast<int>(l);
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
    std::string refusedWord;
    std::vector<size_t> starts;
    ConvertResult r = toRelative ? ConvertToRelative(out, &refusedRow, &refusedWord, &starts)
                                 : ConvertToAbsolute(out, &refusedRow, &refusedWord, &starts);
    if (r == ConvertResult::TooShort) return false;
    if (r == ConvertResult::Refused) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      prog::Lang("第%d行的%s无法转换，程序未改变", "Line %d: %s cannot be converted, program unchanged"),
                      EditorLineNumber(refusedRow), refusedWord.c_str());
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
        int tooLong = -1;
        if (old) out = InOperatorsFile(*old, out, starts, &tooLong);
        if (tooLong >= 0) {
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          prog::Lang("第%d行转换后超过%d个字符，程序未改变",
                                     "Line %d would pass %d characters once converted, program unchanged"),
                          tooLong + 1, kProgramLineChars);
            prog::ShowMessage(msg);
            return false;
        }
    }
    if (g_programPath[0] == '\0') {
        prog::ShowMessage(prog::Lang("没有程序", "No program"));
        return false;
    }
    const std::string path = sys::MapPath(g_programPath);
    if (!sys::ReplaceFile(path, out)) {
        // Named with its reason: the file stays as it was.
        prog::ShowMessage(UnwrittenProgramMessage(g_programPath));
        return false;
    }
    return g_lastLineIndex.load() != 0;
}
