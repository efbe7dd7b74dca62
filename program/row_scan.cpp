// Row scan records of the program store and the readers' view of a row.
#include "program/row_scan.h"

#include <cstring>

#include "motion/tokenizer.h"
#include "program/store.h"

namespace rowscan {
namespace {

// One row's record. Static storage: a page is touched only when a row on it is written.
struct Record {
    uint64_t hash;   // of the row's 72 bytes when it was scanned; 0 for a row never written
    uint64_t chars;
    uint32_t codes;
    uint8_t count;   // kSplitOnRead: more words than the record keeps
    uint8_t pos[kStoredWords];
    uint8_t len[kStoredWords];
};
constexpr uint8_t kSplitOnRead = 0xFF;

Record g_records[kMaxProgramLines];

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t'; }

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

// All 72 bytes of a row, so that any change to the row changes it; a row of zeros hashes to 0,
// as the record of a row never written holds.
uint64_t HashRow(const char* row) {
    uint64_t h = 0;
    for (int i = 0; i < kProgramLineChars + 1; i += 8) {
        uint64_t w;
        std::memcpy(&w, row + i, sizeof w);
        h = (h ^ (w * 0x9E3779B97F4A7C15ull));
        h = ((h << 27) | (h >> 37)) * 0xC2B2AE3D27D4EB4Full;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}
static_assert((kProgramLineChars + 1) % 8 == 0, "rows hash in whole 8-byte steps");

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

void ScanText(const char* text, Row& out) {
    out.text = text;
    uint64_t chars = 0;
    uint32_t codes = 0;
    int count = 0;
    int cur = -1;        // word being extended, -1 past the twentieth
    bool inWord = false;
    const int n = static_cast<int>(strnlen(text, kProgramLineChars));
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        chars |= CharBit(c);
        if (c == 'G' || c == 'M') {
            const int table = c == 'M';
            if (i + 1 < n && IsDigit(text[i + 1])) {
                const int d1 = text[i + 1] - '0';
                codes |= kCodes.one[table][d1];
                if (i + 2 < n && IsDigit(text[i + 2])) codes |= kCodes.two[table][d1 * 10 + (text[i + 2] - '0')];
            } else if (c == 'G' && i + 3 < n && text[i + 1] == 'O' && text[i + 2] == 'T' && text[i + 3] == 'O') {
                codes |= kGOTO;
            }
        } else if (c == 'I' && i + 1 < n) {
            if (text[i + 1] == 'N') codes |= kIN;
            if (text[i + 1] == 'F') codes |= kIF;
        } else if (c == 'L' && i + 3 < n && text[i + 1] == 'A' && text[i + 2] == 'B' && text[i + 3] == 'L') {
            codes |= kLABL;
        }
        if (IsSeparator(c)) {
            inWord = false;
            continue;
        }
        if (!inWord || (i > 0 && IsLetter(c))) {
            inWord = true;
            if (count < kMaxWords) {
                cur = count++;
                out.pos[cur] = static_cast<uint8_t>(i);
                out.len[cur] = 1;
            } else {
                cur = -1;
            }
        } else if (cur >= 0 && out.len[cur] < kWordChars) {
            ++out.len[cur];
        }
    }
    out.chars = chars;
    out.codes = codes;
    out.count = count;
}

void ScanRow(int r) {
    if (r < 0 || r >= kMaxProgramLines) return;
    const char* text = g_programLines[r].text;
    Row row;
    ScanText(text, row);
    Record& rec = g_records[r];
    rec.hash = HashRow(text);
    rec.chars = row.chars;
    rec.codes = row.codes;
    if (row.count > kStoredWords) {
        rec.count = kSplitOnRead;
        return;
    }
    rec.count = static_cast<uint8_t>(row.count);
    for (int i = 0; i < row.count; ++i) {
        rec.pos[i] = row.pos[i];
        rec.len[i] = row.len[i];
    }
}

void ScanBlankRows(int first, int last) {
    if (first < 0) first = 0;
    if (last >= kMaxProgramLines) last = kMaxProgramLines - 1;
    if (first > last) return;
    ScanRow(first);
    for (int r = first + 1; r <= last; ++r) g_records[r] = g_records[first];
}

void ScanRows(int first, int last) {
    if (first < 0) first = 0;
    if (last >= kMaxProgramLines) last = kMaxProgramLines - 1;
    for (int r = first; r <= last; ++r) ScanRow(r);
}

void ReadRow(int r, Row& out) {
    if (r < 0 || r >= kMaxProgramLines) {
        ScanText("", out);
        return;
    }
    const char* text = g_programLines[r].text;
    const Record& rec = g_records[r];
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
}

bool Row::HasChar(char c) const {
    const uint64_t bit = CharBit(c);
    if (bit) return (chars & bit) != 0;
    return std::strchr(text, c) != nullptr;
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

double Row::Number(int i) const {
    if (i < 0 || i >= count) return 0.0;
    return WordTextNumber(text + pos[i], len[i]);
}

void Row::Copy(int i, char* out) const {
    const int n = Len(i);
    if (n > 0) std::memcpy(out, text + pos[i], static_cast<size_t>(n));
    out[n] = '\0';
}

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
    bool point = false;
    for (; p < end; ++p) {
        if (IsDigit(*p)) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
            ++digits;
            if (point) ++fraction;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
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
