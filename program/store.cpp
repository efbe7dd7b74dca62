// Program line store: loader, saver, blank fill and the row-to-editor-line map.
#include "program/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/state.h"
#include "platform/sys/files.h"
#include "platform/sys/text.h"
#include "program/checker.h"
#include "program/report.h"
#include "program/row_scan.h"
#include "program/row_tables.h"
#include "runner/runner.h"

ProgramLine (&g_programLines)[kMaxProgramLines] =
    *static_cast<ProgramLine(*)[kMaxProgramLines]>(rowtables::Reserve(sizeof(ProgramLine)));
int (&g_rowEditorLine)[kMaxProgramLines] = *static_cast<int(*)[kMaxProgramLines]>(rowtables::Reserve(sizeof(int)));
std::atomic<int> g_lastLineIndex{-1};
std::atomic<int> g_currentLine{0};
char g_programPath[1024];
char g_leftStationName[260];
char g_rightStationName[260];
std::atomic<unsigned char> g_unrecognisedCharSeen{0};
std::atomic<unsigned char> g_lineTooLong{0};
std::atomic<int> g_programRefused{0};

namespace {
char g_refusalText[160];  // the refusal of the last load; user-interface thread only
// g_lastLineIndex as the last load left it; the run thread reads it to name lines.
std::atomic<int> s_loadedLastRow{-2};
}  // namespace

const char* ProgramRefusal() { return g_programRefused.load() ? g_refusalText : nullptr; }
std::atomic<double> g_programMinX{1000}, g_programMaxX{0};
std::atomic<double> g_programMinY{1000}, g_programMaxY{0};

namespace {

// A row is dropped when it sorts below 69 blanks: empty, only blanks, or a control character
// as its first non-blank.
bool SortsBelowBlanks(const char* row) {
    for (int i = 0; i < 69; ++i) {
        unsigned char c = static_cast<unsigned char>(row[i]);
        if (c != ' ') return c < ' ';
    }
    return false;
}

bool IsUnrecognised(int c) {
    switch (c) {
        case '!': case '"': case '#': case '$': case '&': case '*': case ',': case '/':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '|':
            return true;
        default:
            return false;
    }
}

// Rows from which a load is worth a second thread for the scan.
constexpr long kFollowRows = 8192;

constexpr bool JoinsNumber(char c) {
    switch (c) {
        case 'A': case 'B': case 'C': case 'I': case 'J': case 'X': case 'Y': case 'Z':
        case 'a': case 'b': case 'c': case 'i': case 'j': case 'x': case 'y': case 'z':
            return true;
        default:
            return false;
    }
}

constexpr bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A letter standing alone (not the end of a longer word such as GOTO or LABL): a blank after it
// is dropped when a number follows, so "F 1200" reads as F1200.
bool LoneLetter(const char* text, int col) {
    return col >= 1 && IsLetter(static_cast<unsigned char>(text[col - 1])) &&
           (col == 1 || !IsLetter(static_cast<unsigned char>(text[col - 2])));
}
bool StartsNumber(unsigned char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; }

// The first n characters of a row end inside a "(...)" comment.
bool InsideComment(const char* text, int n) {
    int depth = 0;
    for (int i = 0; i < n; ++i) {
        if (text[i] == '(') ++depth;
        else if (text[i] == ')' && depth > 0) --depth;
    }
    return depth > 0;
}

// The first n characters of a row hold a word other than a sequence number (N), outside comments.
bool HoldsWords(const char* text, int n) {
    int depth = 0;
    bool inN = false;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (depth == 0 && IsLetter(c)) {
            if (c != 'N' && c != 'n') return true;
            inN = true;
        } else if (depth == 0 && !inN && c != ' ' && c != '\t' && !(c >= '0' && c <= '9') && c != '.') {
            return true;
        }
    }
    return false;
}

// Characters that need none of the loader's tests but the blank's (kBlank): printable, and
// neither a comment, a station letter nor an unrecognised character.
constexpr uint8_t kOrdinary = 1, kBlank = 2;
struct PlainTable {
    uint8_t plain[256] = {};
    constexpr PlainTable() {
        for (int c = 0x21; c < 0x7F; ++c) plain[c] = kOrdinary;
        for (const char* p = ";LR!\"#$&*,/<>?@[\\]|"; *p; ++p) plain[static_cast<unsigned char>(*p)] = 0;
        plain[static_cast<unsigned char>(' ')] = kBlank;
    }
};
constexpr PlainTable kPlain;

// The same characters for a whole line at once: what is not plain, an M (which may start an end
// word), a lower-case letter, a blank, and the letters after which a blank is dropped.
constexpr uint8_t kLineOther = 1, kLineM = 2, kLineLower = 4, kLineBlank = 8, kLineAxis = 16;
struct LineTable {
    uint8_t flags[256] = {};
    constexpr LineTable() {
        for (int c = 0; c < 256; ++c) {
            if (!kPlain.plain[c]) flags[c] |= kLineOther;
            if (c == 'M' || c == 'm') flags[c] |= kLineM;
            if (c >= 'a' && c <= 'z') flags[c] |= kLineLower;
            if (c == ' ') flags[c] |= kLineBlank;
            if (JoinsNumber(static_cast<char>(c))) flags[c] |= kLineAxis;
        }
    }
};
constexpr LineTable kLine;

void RecordStation(char* name, size_t size) {
    std::string path = g_programPath;
    if (path.find_last_of("/\\") == std::string::npos) return;
    std::snprintf(name, size, "%s", FileNamePart(path).c_str());
}

// Reads the file in blocks straight from the descriptor; Unget steps back over the character just
// read. The block is small enough that a first load faults in few pages for it and large enough
// that the reads stay few.
class BlockReader {
public:
    explicit BlockReader(int fd) : fd_(fd) {}
    int Get() {
        if (pos_ == len_ && !Fill()) return EOF;
        return buf_[pos_++];
    }
    void Unget() { --pos_; }
    // A UTF-8 byte-order mark before the first line is no character of the program.
    bool SkipByteOrderMark() {
        if (pos_ == len_ && !Fill()) return false;
        if (len_ - pos_ >= 3 && buf_[pos_] == 0xEF && buf_[pos_ + 1] == 0xBB && buf_[pos_ + 2] == 0xBF) {
            pos_ += 3;
            return true;
        }
        return false;
    }
    // The characters read ahead and not yet taken, and taking them up to `to`.
    const unsigned char* Ahead() const { return buf_ + pos_; }
    const unsigned char* AheadEnd() const { return buf_ + len_; }
    void TakeTo(const unsigned char* to) { pos_ = static_cast<size_t>(to - buf_); }
    // Bytes of the file taken so far.
    long long Taken() const { return before_ + static_cast<long long>(pos_); }

private:
    bool Fill() {
        before_ += static_cast<long long>(len_);
        ssize_t n;
        do {
            n = ::read(fd_, buf_, sizeof buf_);
        } while (n < 0 && errno == EINTR);
        len_ = n > 0 ? static_cast<size_t>(n) : 0;
        pos_ = 0;
        return len_ > 0;
    }
    int fd_;
    size_t pos_ = 0, len_ = 0;
    long long before_ = 0;  // bytes of the blocks before this one
    unsigned char buf_[size_t{1} << 15];
};

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string FileNamePart(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

void ResetProgramExtent() {
    g_programMaxX = 0;
    g_programMaxY = 0;
    g_programMinX = 1000;
    g_programMinY = 1000;
}

void SetProgramRow(int row, const char* text) {
    if (row < 0 || row >= kMaxProgramLines) return;
    std::snprintf(g_programLines[row].text, sizeof g_programLines[row].text, "%s", text);
    rowscan::ScanRow(row);
}

namespace {

// The last of rows 0..last whose words (outside comments, in either case) hold M2, or -1.
int LastShortEndRow(int last) {
    rowscan::CodeRow r;
    for (int row = std::min(last, kMaxProgramLines - 1); row >= 0; --row) {
        rowscan::ReadCodeRow(row, r);
        for (int i = 0; i < r.count; ++i)
            if (r.Len(i) == 2 && (r.Letter(i) == 'M' || r.Letter(i) == 'm') && r.text[r.pos[i] + 1] == '2')
                return row;
    }
    return -1;
}

}  // namespace

void LoadProgramLines(const char* path) {
    struct Settled {
        ~Settled() { rowtables::Settle(); }
    } settled;
    g_unrecognisedCharSeen = 0;
    g_lineTooLong = 0;
    g_programRefused = 0;
    ResetProgramExtent();
    // A refused program stays in the editor and the preview but never runs; F4 repeats why.
    auto refuse = [](const char* text) {
        if (g_programRefused.load()) return;
        std::snprintf(g_refusalText, sizeof g_refusalText, "%s", text);
        g_programRefused = 1;
    };

    int fd = ::open(sys::MapPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = ::open(sys::MapPath(std::string(path) + ".cnc").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        prog::ShowMessage("cannot open cnc file!");
        return;
    }
    FileCloser closer{fd};
    g_coordRotation = 0;

    int row = 0;          // rows completed so far
    int col = 0;          // column in the current row
    int editorLine = 0;   // 0-based line of the file
    bool endFound = false;
    bool full = false;
    char* text = g_programLines[0].text;
    g_rowEditorLine[0] = 0;
    bool lowerOrWide = false;  // a stored character that upper-casing may change

    BlockReader in(fd);
    in.SkipByteOrderMark();
    rowscan::Follower follower;  // declared after `settled`: it ends first
    struct stat st {};
    const long long fileBytes = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;

    // Advances to a new row; false (and the message) when the store is full.
    auto nextRow = [&]() {
        if (row + 1 >= kMaxProgramLines) {
            const char* text = prog::Lang("CNC程序最大不超过65535行", "CNC program more than 65535 segs.");
            refuse(text);
            prog::ShowMessage(text);
            full = true;
            return false;
        }
        // A finished row is scanned while it is at hand, unless upper-casing will change it.
        if (!lowerOrWide) {
            if (follower.Active()) follower.Publish(row + 1);
            else rowscan::ScanRow(row);
        }
        if (row + 1 == rowtables::kHeadRows) {
            // Past the head: the rest of the file at the rate so far says how far the rows go.
            const long long taken = in.Taken();
            if (taken > 0 && fileBytes > taken) {
                const long expected = static_cast<long>(row + 1 + (fileBytes - taken) * (row + 1) / taken);
                rowtables::ExpectRows(expected);
                // A large program's rows are scanned on another core as they are finished.
                if (!lowerOrWide && expected >= kFollowRows) follower.Start(row + 1);
            }
        }
        ++row;
        col = 0;
        text = g_programLines[row].text;
        text[0] = '\0';
        g_rowEditorLine[row] = editorLine;
        return true;
    };
    auto lineEnd = [&]() {
        text[col] = '\0';
        bool keep = !SortsBelowBlanks(text);
        ++editorLine;
        if (keep) return nextRow();
        col = 0;
        g_rowEditorLine[row] = editorLine;
        return true;
    };

    int c;
    while (!full) {
        // A whole line of plain characters with no blank to drop and no M (so no end word) is
        // copied as it stands; its line end takes the full path below.
        if (col == 0) {
            const unsigned char* p = in.Ahead();
            const unsigned char* end = in.AheadEnd();
            const size_t room = std::min<size_t>(static_cast<size_t>(end - p), kProgramLineChars + 1);
            const auto* nl = static_cast<const unsigned char*>(std::memchr(p, '\n', room));
            if (nl != nullptr) {
                uint8_t seen = 0;
                bool drop = false, afterAxis = false, afterLone = false;
                unsigned char prev = 0;
                for (const unsigned char* q = p; q < nl; ++q) {
                    const uint8_t f = kLine.flags[*q];
                    seen |= f;
                    drop |= (afterAxis || afterLone) && (f & kLineBlank) != 0;
                    afterAxis = (f & kLineAxis) != 0;
                    afterLone = IsLetter(*q) && !IsLetter(prev);
                    prev = *q;
                }
                if ((seen & (kLineOther | kLineM)) == 0 && !drop) {
                    const size_t n = static_cast<size_t>(nl - p);
                    std::memcpy(text, p, n);
                    text[n] = '\0';
                    col = static_cast<int>(n);
                    in.TakeTo(nl);
                    if (seen & kLineLower) lowerOrWide = true;
                }
            }
        }
        // A run of plain characters goes straight into the row; the character that ends it, or
        // the one that would complete an end word, takes the full path below.
        {
            const unsigned char* p = in.Ahead();
            const unsigned char* end = in.AheadEnd();
            char* t = text;
            int k = col;
            unsigned char back1 = k >= 1 ? static_cast<unsigned char>(t[k - 1]) : 0;
            unsigned char back2 = k >= 2 ? static_cast<unsigned char>(t[k - 2]) : 0;
            bool lower = false;
            while (p < end && k < kProgramLineChars && kPlain.plain[*p]) {
                const unsigned char ch = *p;
                if (ch == ' ' && k > 0 && JoinsNumber(static_cast<char>(back1))) {
                    ++p;  // the blank after an axis letter is dropped
                    continue;
                }
                if (ch == ' ' && IsLetter(back1) && !IsLetter(back2)) break;  // decided below
                if ((back2 == 'M' || back2 == 'm') && ((back1 == '0' && ch == '2') || (back1 == '3' && ch == '0')))
                    break;
                lower |= static_cast<unsigned>(ch - 'a') < 26u;
                t[k++] = static_cast<char>(ch);
                back2 = back1;
                back1 = ch;
                ++p;
            }
            if (k != col) {
                t[k] = '\0';
                col = k;
                in.TakeTo(p);
                if (lower) lowerOrWide = true;
            }
        }
        if ((c = in.Get()) == EOF) break;
        if (c == '\r') {
            int n = in.Get();
            if (n == '\n') c = '\n';
            else if (n != EOF) in.Unget();
        }
        if (c == '\n') {
            lineEnd();
            continue;
        }
        if (c == ';') {
            while ((c = in.Get()) != EOF && c != '\n') {
            }
            if (col > 0) {
                text[col] = '\0';
                ++editorLine;
                if (!nextRow()) break;
            } else {
                ++editorLine;
                g_rowEditorLine[row] = editorLine;
            }
            if (c == EOF) {
                // The comment ran to the end of the file: its line has no line end.
                --editorLine;
                g_rowEditorLine[row] = editorLine;
            }
            continue;
        }
        if (c == ' ' && col > 0 && JoinsNumber(text[col - 1])) continue;
        if (c == ' ' && LoneLetter(text, col)) {
            const unsigned char* p = in.Ahead();
            while (p < in.AheadEnd() && *p == ' ') ++p;
            if (p < in.AheadEnd() && StartsNumber(*p)) continue;
        }
        if (IsUnrecognised(c)) {
            g_unrecognisedCharSeen = 1;
            prog::DrawMainText(300, 160, std::to_string(editorLine + 1));
            if (g_chineseUi.load()) prog::DrawMainText(340, 160, "行: 存在不识别的代码");
        }
        if (col >= kProgramLineChars) {
            // Refuse the whole program: a cut line would run a different move than written.
            g_lineTooLong = 1;
            char msg[160];
            std::snprintf(msg, sizeof msg,
                          prog::Lang("第%d行超过71个字符，程序未载入", "Line %d is longer than 71 characters, program not loaded"),
                          editorLine + 1);
            // Leave no part of the refused program where a reader past the end could find it.
            follower.Finish();
            g_lastLineIndex = row;
            BlankFillProgramLines();
            g_programLines[0].text[0] = '\0';
            rowscan::ScanRow(0);
            g_lastLineIndex = -1;
            refuse(msg);
            prog::ShowMessage(msg);
            return;
        }
        text[col++] = static_cast<char>(c);
        text[col] = '\0';
        if ((c >= 'a' && c <= 'z') || c >= 0x80) lowerOrWide = true;

        // A layer line's station mark; neither counts in a comment.
        if ((c == 'L' || c == 'R') && (std::strstr(text, "M07") || std::strstr(text, "m07")) &&
            !InsideComment(text, col - 1) && (rowscan::TextHolds(text, "M07") || rowscan::TextHolds(text, "m07"))) {
            if (c == 'L') RecordStation(g_leftStationName, sizeof g_leftStationName);
            else RecordStation(g_rightStationName, sizeof g_rightStationName);
        }
        if (col >= 3 && (text[col - 3] == 'M' || text[col - 3] == 'm') &&
            ((text[col - 2] == '0' && text[col - 1] == '2') || (text[col - 2] == '3' && text[col - 1] == '0')) &&
            !InsideComment(text, col - 3)) {
            // Words before the end word on its line run first: they keep a row of their own.
            if (HoldsWords(text, col - 3)) {
                text[col - 3] = '\0';
                col -= 3;
                if (!nextRow()) break;
            }
            std::memcpy(text, "M02", 4);
            endFound = true;
            if (row + 1 >= kMaxProgramLines) {
                // The end word fills the last row: only text after it overflows the store.
                bool more = false;
                while (!more && (c = in.Get()) != EOF) more = c != ' ' && c != '\t' && c != '\r' && c != '\n';
                if (!more) {
                    full = true;
                    break;
                }
            }
            if (!nextRow()) break;
        }
    }
    follower.Finish();
    if (!full) text[col] = '\0';
    g_lastLineIndex = row;
    s_loadedLastRow = row;

    if (!endFound) {
        rowscan::ScanRows(0, row);
        std::string text = prog::Lang("程序必须以 M02 结束", "Program should be end by M02");
        // A short end word (M2) ends nothing: the line that holds the last one is named.
        const int shortEnd = LastShortEndRow(row);
        if (shortEnd >= 0) {
            char named[160];
            std::snprintf(named, sizeof named, prog::Lang(": 第%d行的M2不结束程序", ": M2 on line %d ends nothing"),
                          EditorLineNumber(shortEnd));
            text += named;
        }
        refuse(text.c_str());
        // A program cut at the row limit has its end beyond it: the limit is the reason given.
        if (!full) prog::ShowMessage(text);
        return;
    }
    if (lowerOrWide) {
        for (int r = 0; r <= row; ++r) {
            sys::UpperCaseRow(g_programLines[r].text);
            rowscan::ScanRow(r);
        }
    } else {
        rowscan::ScanRow(row);  // the rows before it were scanned as they were finished
    }
    // The check's list shows every finding; the box, what F4 would refuse, by its line and word.
    CheckFinding refusal;
    CheckProgram(&refusal);
    if (refusal.row >= 0)
        prog::ShowMessage(std::string(prog::Lang("CNC程序中有语法错误，请先校验程序", "There are errors in the part program")) +
                          "\n" + RefusalText(refusal));
}

bool SaveProgramLines(const char* path) {
    g_unrecognisedCharSeen = 0;
    std::string out;
    int last = g_lastLineIndex.load();
    out.reserve(static_cast<size_t>(last + 1) * 24);
    for (int r = 0; r <= last && r < kMaxProgramLines; ++r) {
        out += g_programLines[r].text;
        out += '\n';
    }
    // An existing program keeps its line ends.
    auto old = sys::ReadFile(sys::MapPath(path));
    if (old && sys::UsesCrLf(*old)) {
        std::string crlf;
        crlf.reserve(out.size() + static_cast<size_t>(last + 1));
        for (char c : out) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        out.swap(crlf);
    }
    // ... and its byte-order mark, which the load passed over.
    if (old && old->compare(0, 3, "\xEF\xBB\xBF") == 0) out.insert(0, "\xEF\xBB\xBF");
    if (sys::ReplaceFile(sys::MapPath(path), out)) return true;
    if (sys::ReplaceFile(sys::MapPath(std::string(path) + ".n"), out)) return true;
    prog::ShowMessage("cannot open cnc file!");
    return false;
}

void BlankFillProgramLines() {
    int last = g_lastLineIndex.load();
    if (last >= kMaxProgramLines) last = kMaxProgramLines - 1;
    for (int r = 0; r <= last; ++r) {
        std::memset(g_programLines[r].text, ' ', kProgramLineChars);
        g_programLines[r].text[kProgramLineChars] = '\0';
    }
    // Their records no longer match their text, so a reader splits a blank row afresh; the load
    // that follows scans every row it writes.
    if (last + 1 >= 0 && last + 1 < kMaxProgramLines) {
        std::memset(g_programLines[last + 1].text, ' ', 57);
        g_programLines[last + 1].text[kProgramLineChars] = '\0';
        rowscan::ScanRow(last + 1);
    }
}

void ClearProgramForNewDocument() {
    g_programRefused = 0;
    s_loadedLastRow = -2;
    if (g_lastLineIndex.load() > 0) {
        std::memset(g_programLines[0].text, ' ', kProgramLineChars);
        g_programLines[0].text[kProgramLineChars] = '\0';
        std::memset(g_programLines[1].text, ' ', 57);
        g_programLines[1].text[kProgramLineChars] = '\0';
        rowscan::ScanRows(0, 1);
    }
    g_lastLineIndex = 0;
}

int RowOfEditorLine(int editorLine) {
    int last = g_lastLineIndex.load();
    if (last < 0 || editorLine < 0) return -1;
    // Rows come from the file in order, so their editor lines never decrease.
    int lo = 0, hi = last;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (g_rowEditorLine[mid] < editorLine) lo = mid + 1;
        else hi = mid;
    }
    return g_rowEditorLine[lo] == editorLine ? lo : -1;
}

int EditorLineOfRow(int row) {
    if (row < 0 || row > g_lastLineIndex.load() || row >= kMaxProgramLines) return -1;
    return g_rowEditorLine[row];
}

int EditorLineNumber(int row) {
    // The map holds for the rows a load left; rows written otherwise are counted as rows.
    const int line = g_lastLineIndex.load() == s_loadedLastRow.load() ? EditorLineOfRow(row) : -1;
    return line >= 0 ? line + 1 : row + 1;
}
