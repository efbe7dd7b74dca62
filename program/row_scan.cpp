// Row scan records of the program store and the readers' view of a row.
#include "program/row_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "motion/tokenizer.h"
#include "program/row_tables.h"
#include "program/store.h"

namespace rowscan {
namespace {

constexpr int kStoredValues = 4;  // numbers kept; further ones are read on request

// One row's record. A page of the table is touched only when a row on it is written.
struct Record {
    uint64_t hash;   // of the row's 72 bytes when it was scanned; 0 for a row never written
    uint64_t chars;
    uint32_t codes;
    uint8_t count;   // kSplitOnRead: more words than the record keeps
    uint8_t values;  // numbers kept
    uint8_t pos[kStoredWords];
    uint8_t len[kStoredWords];
    uint8_t valueWord[kStoredValues];  // the word each kept number belongs to
    double value[kStoredValues];
};
static_assert(sizeof(Record) <= 72, "a record no larger than its row");
constexpr uint8_t kSplitOnRead = 0xFF;

Record* const s_records = static_cast<Record*>(rowtables::Reserve(sizeof(Record)));

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Per character: its bit in the character set and its class for the split.
enum : uint8_t { kSeparator = 1, kLetter = 2, kCodeStart = 4, kEnd = 8, kCommentMark = 16, kOpensComment = 32 };
constexpr uint8_t kEndsWord = kSeparator | kLetter | kEnd;
// What may follow a code's digits for the word to be that code ("M08", "M08 ", "M08(off)", not
// "M080" nor "M08.5").
constexpr uint8_t kEndsCode = kEndsWord | kOpensComment;
struct CharTables {
    uint64_t bit[256] = {};
    uint8_t cls[256] = {};
    constexpr CharTables() {
        for (int c = 0; c < 256; ++c) {
            const char ch = static_cast<char>(c);
            bit[c] = CharBit(ch);
            if (ch == ' ' || ch == ',' || ch == '\t') cls[c] |= kSeparator;
            if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) cls[c] |= kLetter;
            if (ch == 'G' || ch == 'M' || ch == 'I' || ch == 'L') cls[c] |= kCodeStart;
            if (ch == '\0') cls[c] |= kEnd;
            if (ch == '(' || ch == ')' || ch == ';') cls[c] |= kCommentMark;
            if (ch == '(' || ch == ';') cls[c] |= kOpensComment;
        }
    }
};
constexpr CharTables kChars;

// Codes of "G" and "M" followed by one digit, and by two digits.
struct CodeTables {
    uint32_t one[2][10] = {};
    uint32_t two[2][100] = {};
    constexpr CodeTables() {
        one[0][2] = kG2;
        one[0][3] = kG3;
        two[0][2] = kG02;
        two[0][3] = kG03;
        two[0][4] = kG04;
        two[0][7] = kG07;
        two[0][12] = kG12;
        two[0][13] = kG13;
        two[0][90] = kG90;
        two[0][91] = kG91;
        one[1][2] = kM2;
        one[1][7] = kM7;
        one[1][8] = kM8;
        one[1][9] = kM9;
        two[1][2] = kM02;
        two[1][3] = kM03;
        two[1][4] = kM04;
        two[1][5] = kM05;
        two[1][6] = kM06;
        two[1][7] = kM07;
        two[1][8] = kM08;
        two[1][9] = kM09;
        two[1][10] = kM10;
        two[1][91] = kM91;
        two[1][92] = kM92;
    }
};
constexpr CodeTables kCodes;

// All 72 bytes of a row, each 8-byte step times its own odd constant, summed: a change within one
// step always changes the sum, and the steps multiply side by side. A row of zeros hashes to 0, as
// the record of a row never written holds.
uint64_t HashRow(const char* row) {
    static constexpr uint64_t kOdd[9] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                         0xD6E8FEB86659FD93ull, 0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull,
                                         0x85EBCA77C2B2AE63ull, 0x27D4EB2F165667C5ull, 0x94D049BB133111EBull};
    uint64_t h = 0;
    for (int i = 0; i < 9; ++i) {
        uint64_t w;
        std::memcpy(&w, row + 8 * i, sizeof w);
        h += w * kOdd[i];
    }
    return h;
}
static_assert(kProgramLineChars + 1 == 72, "rows hash in nine 8-byte steps");

// Follows the comments of a row through its characters: depth counts the open "(", and a ";"
// outside them makes the rest of the row a comment (kRestOfRow). Returns the bit of a "(" or ";",
// which mark a comment wherever they stand; the comment's own characters count for nothing.
constexpr int kRestOfRow = 1 << 20;
uint64_t FollowComment(unsigned char c, int& depth) {
    if (c == '(') {
        ++depth;
    } else if (c == ')') {
        if (depth > 0 && depth < kRestOfRow) --depth;
        return 0;
    } else if (depth == 0) {
        depth = kRestOfRow;
    }
    return kChars.bit[c];
}

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

void ScanText(const char* text, Row& out) {
    out.text = text;
    uint64_t chars = 0;
    uint32_t codes = 0;
    int count = 0;
    int depth = 0;  // within a comment: its characters and codes are no part of the row's
    int i = 0;
    while (i < kProgramLineChars) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\0') break;
        const uint8_t cls = kChars.cls[c];
        if (cls & kCommentMark) chars |= FollowComment(c, depth);
        else if (depth == 0) chars |= kChars.bit[c];
        if ((cls & kCodeStart) && depth == 0) {
            // The characters after it up to the row's end; the row is terminated within its cells
            // or cut at 71, and a test stops at the first that differs.
            const char n1 = i + 1 < kProgramLineChars ? text[i + 1] : '\0';
            const char n2 = n1 != '\0' && i + 2 < kProgramLineChars ? text[i + 2] : '\0';
            const char n3 = n2 != '\0' && i + 3 < kProgramLineChars ? text[i + 3] : '\0';
            if (c == 'G' || c == 'M') {
                const int table = c == 'M';
                // A code is the whole word: "G2" is not found in "G21".
                if (IsDigit(n1)) {
                    if (kChars.cls[static_cast<unsigned char>(n2)] & kEndsCode)
                        codes |= kCodes.one[table][n1 - '0'];
                    else if (IsDigit(n2) && (kChars.cls[static_cast<unsigned char>(n3)] & kEndsCode))
                        codes |= kCodes.two[table][(n1 - '0') * 10 + (n2 - '0')];
                } else if (c == 'G' && n1 == 'O' && n2 == 'T' && n3 == 'O') {
                    codes |= kGOTO;
                }
            } else if (c == 'I') {
                if (n1 == 'N') codes |= kIN;
                if (n1 == 'F') codes |= kIF;
            } else if (n1 == 'A' && n2 == 'B' && n3 == 'L') {
                codes |= kLABL;
            }
        }
        if (cls & kSeparator) {
            ++i;
            continue;
        }
        // A word starts here and runs up to the next blank, comma, tab, letter or the end.
        const int start = i++;
        while (i < kProgramLineChars) {
            const unsigned char d = static_cast<unsigned char>(text[i]);
            const uint8_t dcls = kChars.cls[d];
            if (dcls & kEndsWord) break;
            if (dcls & kCommentMark) chars |= FollowComment(d, depth);
            else if (depth == 0) chars |= kChars.bit[d];
            ++i;
        }
        if (count < kMaxWords) {
            out.pos[count] = static_cast<uint8_t>(start);
            out.len[count] = static_cast<uint8_t>(i - start < kWordChars ? i - start : kWordChars);
            ++count;
        }
    }
    out.chars = chars;
    out.codes = codes;
    out.count = count;
    out.known = 0;
}

void ScanRow(int r) {
    if (r < 0 || r >= kMaxProgramLines) return;
    const char* text = g_programLines[r].text;
    Row row;
    ScanText(text, row);
    // Built here and stored whole: the table is far larger than the caches.
    Record rec{};
    rec.hash = HashRow(text);
    rec.chars = row.chars;
    rec.codes = row.codes;
    if (row.count > kStoredWords) {
        rec.count = kSplitOnRead;
        rec.values = 0;
        s_records[r] = rec;
        return;
    }
    rec.count = static_cast<uint8_t>(row.count);
    std::memcpy(rec.pos, row.pos, kStoredWords);
    std::memcpy(rec.len, row.len, kStoredWords);
    // Code words (G01, M07) are told apart by their text: their numbers are read only on request,
    // as are numbers past the fourth.
    int values = 0;
    for (int i = 0; i < row.count && values < kStoredValues; ++i) {
        const char letter = text[row.pos[i]];
        if (letter == 'G' || letter == 'M') continue;
        rec.valueWord[values] = static_cast<uint8_t>(i);
        rec.value[values++] = WordTextNumber(text + row.pos[i], row.len[i]);
    }
    rec.values = static_cast<uint8_t>(values);
    s_records[r] = rec;
}

void ScanRows(int first, int last) {
    if (first < 0) first = 0;
    if (last >= kMaxProgramLines) last = kMaxProgramLines - 1;
    for (int r = first; r <= last; ++r) ScanRow(r);
}

bool Current(int r) {
    if (r < 0 || r >= kMaxProgramLines) return false;
    const Record& rec = s_records[r];
    return rec.hash == HashRow(g_programLines[r].text);
}

bool Follower::Start(int from) {
    if (Active()) return true;
    rows_ = sent_ = from;
    next_.store(from, std::memory_order_relaxed);
    state_.store(from, std::memory_order_relaxed);
    try {
        thread_ = std::thread([this] {
            for (;;) {
                const int v = state_.load(std::memory_order_acquire);
                while (ScanChunk(v & ~kDone)) {
                }
                if (v & kDone) break;
                state_.wait(v, std::memory_order_acquire);
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool Follower::ScanChunk(int upto) {
    int first = next_.load(std::memory_order_relaxed);
    int last;
    do {
        if (first >= upto) return false;
        last = std::min(first + kChunk, upto);
    } while (!next_.compare_exchange_weak(first, last, std::memory_order_relaxed));
    for (int r = first; r < last; ++r) ScanRow(r);
    return true;
}

void Follower::Send(int value) {
    sent_ = value & ~kDone;
    state_.store(value, std::memory_order_release);
    state_.notify_one();
    // Behind by more than two batches: this thread takes a share too.
    if (!(value & kDone) && sent_ - next_.load(std::memory_order_relaxed) > 2 * kBatch) ScanChunk(sent_);
}

void Follower::Finish() {
    if (!thread_.joinable()) return;
    Send(rows_ | kDone);
    while (ScanChunk(rows_)) {
    }
    thread_.join();
}

void ReadRow(int r, Row& out) {
    if (r < 0 || r >= kMaxProgramLines) {
        ScanText("", out);
        return;
    }
    const char* text = g_programLines[r].text;
    const Record& rec = s_records[r];
    if (rec.count == kSplitOnRead || rec.hash != HashRow(text)) {
        ScanText(text, out);
        return;
    }
    out.text = text;
    out.chars = rec.chars;
    out.codes = rec.codes;
    out.count = rec.count;
    std::memcpy(out.pos, rec.pos, kStoredWords);
    std::memcpy(out.len, rec.len, kStoredWords);
    uint32_t known = 0;
    for (int v = 0; v < rec.values; ++v) {
        out.value[rec.valueWord[v]] = rec.value[v];
        known |= 1u << rec.valueWord[v];
    }
    out.known = known;
}

Marks MarksOf(int r) {
    Marks m;
    if (r < 0 || r >= kMaxProgramLines) return m;
    const char* text = g_programLines[r].text;
    const Record& rec = s_records[r];
    m.text = text;
    if (rec.hash != HashRow(text)) {
        Row row;
        ScanText(text, row);
        m.chars = row.chars;
        m.codes = row.codes;
        return m;
    }
    m.chars = rec.chars;
    m.codes = rec.codes;
    return m;
}

namespace {

bool OrderWords(Row& row);

// Rank of a letter in the order the move's readers take their words; -1 ends a run of them.
enum class Kind { kStraight, kArc, kBare };
int Rank(char letter, Kind kind) {
    switch (letter) {
        case 'X': return 0;
        case 'Y': return 1;
        case 'Z': return kind == Kind::kStraight ? 2 : -1;
        case 'R': return kind == Kind::kStraight ? -1 : 3;
        case 'I': return kind == Kind::kStraight ? -1 : 4;
        case 'J': return kind == Kind::kStraight ? -1 : 5;
        case 'F': return 6;
        default: return -1;
    }
}

// 0, 1 for G00/G0, G01/G1; 2, 3 for G02/G2, G03/G3; -1 for any other word.
int MoveCode(const Row& row, int i) {
    const int n = row.Len(i);
    const char* w = row.text + row.pos[i];
    if (w[0] != 'G' || n < 2 || n > 3) return -1;
    if (n == 3 && w[1] != '0') return -1;
    const char d = w[n - 1];
    return d >= '0' && d <= '3' ? d - '0' : -1;
}

// Puts the run of words from `start` in the readers' order; true when a word moved.
bool OrderRun(Row& row, int start, Kind kind, bool hasK) {
    int end = start;
    unsigned seen = 0;
    bool twice = false;
    while (end < row.count) {
        const int rank = Rank(row.Letter(end), kind);
        if (rank < 0) break;
        twice = twice || (seen >> rank & 1);
        seen |= 1u << rank;
        ++end;
    }
    // R and a centre together: which of them the reader takes depends on their order.
    const bool radiusAndCentre = (seen >> 3 & 1) && (seen >> 4 & 3);
    if (twice || end - start < 2 || (kind != Kind::kStraight && (hasK || radiusAndCentre))) return false;
    bool sorted = true;
    for (int i = start + 1; i < end; ++i)
        sorted = sorted && Rank(row.Letter(i - 1), kind) < Rank(row.Letter(i), kind);
    if (sorted) return false;
    // Insertion sort by rank: at most seven words.
    for (int i = start + 1; i < end; ++i)
        for (int j = i; j > start && Rank(row.Letter(j - 1), kind) > Rank(row.Letter(j), kind); --j) {
            std::swap(row.pos[j - 1], row.pos[j]);
            std::swap(row.len[j - 1], row.len[j]);
        }
    row.known = 0;  // the numbers are read again from the text, where each word now points
    return true;
}

// Word i is a G word that takes no words of its own (distance, unit, plane, path control).
bool StandaloneSetup(const Row& row, int i) {
    for (const char* w : {"G90", "G91", "G20", "G21", "G22", "G17", "G18", "G19", "G60", "G64"})
        if (row.Is(i, w)) return true;
    return false;
}

// A move word written after its axis words ("X10 Y5 G01", "F2000 G01 X10"): the G word governs
// the row, so it is read first. Only where the words before it are the move's own (and a
// sequence number or set-up words that take none); true when it moved.
bool HoistMoveWord(Row& row) {
    int g = -1;
    for (int i = 0; i < row.count && g < 0; ++i)
        if (MoveCode(row, i) >= 0) g = i;
    if (g <= 0) return false;
    int start = g;
    while (start > 0 && row.Letter(start - 1) != '\0' && std::strchr("XYZIJRF", row.Letter(start - 1))) --start;
    if (start == g) return false;
    for (int i = 0; i < start; ++i)
        if (!(i == 0 && row.Letter(0) == 'N') && !StandaloneSetup(row, i)) return false;
    const uint8_t p = row.pos[g], l = row.len[g];
    for (int i = g; i > start; --i) {
        row.pos[i] = row.pos[i - 1];
        row.len[i] = row.len[i - 1];
    }
    row.pos[start] = p;
    row.len[start] = l;
    row.known = 0;
    return true;
}

bool OrderMoves(Row& row) {
    const bool hoisted = HoistMoveWord(row);
    return OrderWords(row) || hoisted;
}

bool OrderWords(Row& row) {
    bool hasK = false, hasG = false;
    for (int i = 0; i < row.count; ++i) {
        hasK = hasK || row.Letter(i) == 'K';
        hasG = hasG || row.Letter(i) == 'G';
    }
    bool moved = false;
    if (!hasG) {
        const int first = row.Letter(0) == 'N' ? 1 : 0;
        return OrderRun(row, first, Kind::kBare, hasK);
    }
    for (int i = 0; i < row.count; ++i) {
        const int code = MoveCode(row, i);
        if (code < 0) continue;
        moved = OrderRun(row, i + 1, code <= 1 ? Kind::kStraight : Kind::kArc, hasK) || moved;
    }
    return moved;
}

}  // namespace

namespace {

// Words that only state what this control always does: feed per minute (G94), arc centres from
// the start (G91.1), no tool length offset (G49), no canned cycle (G80). CAM posts write them at
// the top of a program; every reader passes them over as it passes over a comment. (G91.1 would
// otherwise read as G91 to the readers that compare three characters.)
bool StatesTheControl(const Row& row, int i) {
    if (row.Letter(i) != 'G') return false;
    return row.Is(i, "G94") || row.Is(i, "G91.1") || row.Is(i, "G49") || row.Is(i, "G80");
}

bool HoldsStatingWord(const Row& row) {
    for (int i = 0; i < row.count; ++i)
        if (StatesTheControl(row, i)) return true;
    return false;
}

}  // namespace

void ScanCodeText(const char* text, CodeRow& out) {
    out.comment = false;
    int n = 0;
    while (n < kProgramLineChars && text[n] != '\0') ++n;
    if (std::memchr(text, '(', static_cast<size_t>(n)) || std::memchr(text, ';', static_cast<size_t>(n))) {
        // A comment reads as blanks; a ";" ends the row, and so does a "(" that is never closed.
        int depth = 0, k = 0;
        for (; k < n; ++k) {
            const char c = text[k];
            if (depth == 0 && c == ';') break;
            if (c == '(') ++depth;
            out.clean[k] = depth > 0 ? ' ' : c;
            if (c == ')' && depth > 0) --depth;
        }
        out.clean[k] = '\0';
        out.comment = true;
        ScanText(out.clean, out);
    } else {
        ScanText(text, out);
    }
    if (HoldsStatingWord(out)) {
        // Read as blanks, like a comment.
        if (!out.comment && text != out.clean) {
            std::memcpy(out.clean, text, static_cast<size_t>(n));
            out.clean[n] = '\0';
        }
        for (int i = 0; i < out.count; ++i)
            if (StatesTheControl(out, i)) std::memset(out.clean + out.pos[i], ' ', out.len[i]);
        out.comment = true;
        ScanText(out.clean, out);
    }
    out.reordered = OrderMoves(out);
}

void ReadCodeRow(int r, CodeRow& out) {
    ReadRow(r, out);
    out.comment = false;
    if (out.HasChar('(') || out.HasChar(';') || (out.HasChar('G') && HoldsStatingWord(out))) {
        ScanCodeText(out.text, out);
        return;
    }
    out.reordered = OrderMoves(out);
}

double WrittenRounding(const char* word) {
    const char* point = std::strchr(word, '.');
    if (!point) return 0.0;
    int decimals = 0;
    for (const char* p = point + 1; IsDigit(*p); ++p) ++decimals;
    return 0.5 * std::pow(10.0, -decimals);
}

bool TakesAsHalfCircle(double chord, double r, double slack) {
    const double diameter = 2.0 * std::fabs(r);
    return chord > diameter && chord - diameter <= slack;
}

bool PassOverLengthOffset(CodeRow& row, const char* move) {
    int offset = -1;
    for (int i = 0; i < row.count && offset < 0; ++i)
        if (row.Is(i, "G43") || row.Is(i, "G44")) offset = i;
    if (offset < 0) return false;
    int j = offset + 1;
    if (row.Letter(j) == 'G') ++j;
    const bool z = row.Letter(j) == 'Z';
    if (z) ++j;
    const int h = row.Letter(j) == 'H' ? j : -1;
    // The H word may come before the Z word too (G43 H1 Z5.).
    const bool zAfter = !z && h >= 0 && row.Letter(h + 1) == 'Z';
    if (row.text != row.clean) {
        int n = 0;
        while (n < kProgramLineChars && row.text[n] != '\0') ++n;
        std::memcpy(row.clean, row.text, static_cast<size_t>(n));
        row.clean[n] = '\0';
    }
    if (h >= 0) std::memset(row.clean + row.pos[h], ' ', row.len[h]);
    if (z || zAfter) std::memcpy(row.clean + row.pos[offset], move, 3);
    else std::memset(row.clean + row.pos[offset], ' ', row.len[offset]);
    row.comment = true;
    ScanText(row.clean, row);
    row.reordered = OrderMoves(row) || row.reordered;
    return true;
}

namespace {

// G codes the run has a meaning for, by their number (G1 and G01 alike).
bool KnownG(int n) {
    static constexpr int kKnown[] = {0,  1,  2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                     19, 20, 21, 22, 24, 25, 29, 30, 32, 33, 40, 41, 42, 43, 44, 50, 51, 54,
                                     55, 56, 57, 58, 59, 60, 64, 68, 69, 90, 91, 92};
    for (int k : kKnown)
        if (k == n) return true;
    return false;
}

// The text after a word's letter is a number: a sign, digits and at most one point.
bool IsNumber(const char* p, int n) {
    int i = 0, digits = 0, points = 0;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    for (; i < n; ++i) {
        if (IsDigit(p[i])) ++digits;
        else if (p[i] == '.' && points == 0) ++points;
        else return false;
    }
    return digits > 0;
}

}  // namespace

bool StraightMoveWord(const char* w) {
    if (w[0] != 'G') return false;
    if (w[1] == '0' && (w[2] == '0' || w[2] == '1') && w[3] == '\0') return true;  // G00, G01
    return (w[1] == '0' || w[1] == '1') && w[2] == '\0';                           // G0, G1
}

int SecondCardWord(const Row& row) {
    for (int i = 0; i < row.count; ++i) {
        char w[kWordChars + 1];
        row.Copy(i, w);
        if (!StraightMoveWord(w)) continue;
        const int k = SecondCardAxis([&](int j) { return row.Letter(i + 1 + j); });
        if (k >= 0) return i + 1 + k;
    }
    return -1;
}

bool MacroStatement(const Row& row) {
    // "IN" alone is no statement: XINF holds it too.
    return row.HasAny(kLABL | kIF | kGOTO) || row.Begins(0, "IN") || std::strstr(row.text, "WAIT") != nullptr;
}

RowFault CheckRowWords(const CodeRow& row, int* word, int* other) {
    int at = -1, then = -1;
    const RowFault fault = [&] {
        if (row.HasChar(':') || row.HasChar('%') || MacroStatement(row)) return RowFault::kRunnable;
        const bool layerLine = row.Has(kM07) || row.Has(kM7);
        int firstMove = -1;
        for (int i = 0; i < row.count; ++i) {
            const char* w = row.text + row.pos[i];
            const int n = row.len[i];
            const char c = w[0];
            at = i;
            // A subprogram call's count may stand as a number of its own (L10 3).
            if (IsDigit(c) && i > 0 && row.Letter(i - 1) == 'L' && IsNumber(w, n)) continue;
            if (!(c >= 'A' && c <= 'Z')) return RowFault::kUnknownWord;
            if (c == 'E') return RowFault::kUnknownWord;
            if (n == 1) {
                // A layer line names its station by a bare L or R.
                if (layerLine && (c == 'L' || c == 'R')) continue;
                return RowFault::kNoNumber;
            }
            if (c == 'G' || c == 'M') {
                if (row.Is(i, "G641")) continue;  // continuous path without corner braking
                // A code is one or two digits: a third would be read as the first two.
                if (n > 3 || !IsDigit(w[1]) || (n == 3 && !IsDigit(w[2]))) return RowFault::kUnknownWord;
                const int code = n == 2 ? w[1] - '0' : (w[1] - '0') * 10 + (w[2] - '0');
                if (c == 'G' && !KnownG(code)) return RowFault::kUnknownWord;
                if (c == 'G' && code <= 3 && firstMove < 0) firstMove = i;
                continue;
            }
            if (!IsNumber(w + 1, n - 1)) return RowFault::kNoNumber;
            // The run ends the line at its wire feed: a word after it would be lost without a word.
            if (c == 'S') {
                if (i + 1 < row.count) return RowFault::kWordAfterWireFeed;
                break;
            }
            // (After an M word F is another setting: M70 F0 is a PWM of 1 Hz.)
            if (c == 'F' && row.Number(i) <= 0 && !row.HasChar('M')) return RowFault::kZeroFeed;
        }
        // Axis words that lead the row before a move word the reader could not put first.
        const int lead = row.Letter(0) == 'N' ? 1 : 0;
        if (firstMove > lead && row.Letter(lead) != '\0' && std::strchr("XYZIJR", row.Letter(lead))) {
            at = lead;
            then = firstMove;
            return RowFault::kAxisBeforeMove;
        }
        return RowFault::kRunnable;
    }();
    if (word) *word = fault == RowFault::kRunnable ? -1 : at;
    if (other) *other = then;
    return fault;
}

void CodeRow::Text(char* out, int size) const {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && n + 1 < size) out[n++] = ' ';
        for (int c = 0; c < len[i] && n + 1 < size; ++c) out[n++] = text[pos[i] + c];
    }
    if (size > 0) out[n < size ? n : size - 1] = '\0';
}

bool TextHas(const char* text, char c) {
    int depth = 0;
    for (int i = 0; i < kProgramLineChars && text[i] != '\0'; ++i) {
        const unsigned char t = static_cast<unsigned char>(text[i]);
        if (kChars.cls[t] & kCommentMark) {
            // "(" and ";" count wherever they stand, a ")" only where it closes no comment.
            const bool counts = t != ')' || depth == 0;
            FollowComment(t, depth);
            if (counts && t == static_cast<unsigned char>(c)) return true;
        } else if (depth == 0 && t == static_cast<unsigned char>(c)) {
            return true;
        }
    }
    return false;
}

bool Row::Is(int i, const char* word) const {
    if (i < 0 || i >= count) return word[0] == '\0';
    const size_t n = std::strlen(word);
    return len[i] == n && std::memcmp(text + pos[i], word, n) == 0;
}

bool Row::Begins(int i, const char* prefix) const {
    const size_t n = std::strlen(prefix);
    if (i < 0 || i >= count) return n == 0;
    return len[i] >= n && std::memcmp(text + pos[i], prefix, n) == 0;
}

void Row::Copy(int i, char* out) const {
    const int n = Len(i);
    if (n > 0) std::memcpy(out, text + pos[i], static_cast<size_t>(n));
    out[n] = '\0';
}

bool Holds(const Row& row, const char* word) {
    const bool letter = word[0] != '\0' && word[1] == '\0';
    for (int i = 0; i < row.count; ++i)
        if (letter ? row.Letter(i) == word[0] : row.Is(i, word)) return true;
    return false;
}

bool RowHolds(int r, const char* word) {
    // Most rows hold no word of the letter at all: the record says so without a split.
    if (word[0] == '\0' || !MarksOf(r).HasChar(word[0])) return false;
    CodeRow row;
    ReadCodeRow(r, row);
    return Holds(row, word);
}

bool TextHolds(const char* text, const char* word) {
    CodeRow row;
    ScanCodeText(text, row);
    return Holds(row, word);
}

int CalledRow(const char* call, int last) {
    const char label[4] = {'Q', call[0] ? call[1] : '\0', call[0] && call[1] ? call[2] : '\0', '\0'};
    CodeRow row;
    for (int r = 0; r <= last && r < kMaxProgramLines; ++r) {
        if (!MarksOf(r).HasChar('Q')) continue;
        ReadCodeRow(r, row);
        const int first = row.Letter(0) == 'N' && row.count > 1 ? 1 : 0;
        // A label read as the call reads its word: Q123 is the label Q12, Q1 no longer one.
        if (row.Is(first, label) || (label[2] != '\0' && row.Begins(first, label))) return r;
    }
    return -1;
}

size_t RecordTableBytes() { return sizeof(Record) * kMaxProgramLines; }
const void* RecordTable() { return s_records; }

double WordTextNumber(const char* word, int n) {
    if (n <= 0) return 0.0;
    const char* p = word + 1;
    const char* end = word + n;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p >= end || !(IsDigit(*p) || *p == '.')) return 0.0;
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    for (; p < end && IsDigit(*p); ++p, ++digits) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    if (p < end && *p == '.') {
        for (++p; p < end && IsDigit(*p); ++p, ++fraction) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        digits += fraction;
    }
    if (digits == 0) return 0.0;
    if (digits > 15) {
        // Beyond the exact range of a double's mantissa: the general reader rounds it.
        char buf[kWordChars + 2];
        const int k = n < kWordChars + 1 ? n : kWordChars + 1;
        std::memcpy(buf, word, static_cast<size_t>(k));
        buf[k] = '\0';
        return WordNumber(buf);
    }
    // Both operands are exact, so the one rounding of the division gives the nearest double,
    // as the general reader does.
    double v = static_cast<double>(mantissa);
    if (fraction > 0) v /= kPow10[fraction];
    return negative ? -v : v;
}

}  // namespace rowscan
