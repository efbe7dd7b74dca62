// Line tokenizer: spaced copy, word slots, contour-closure test and the X/Y end-point reader.
#include "motion/tokenizer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "program/row_scan.h"

// Breaks program rows into words and reads coordinates from them. A row is first copied with a
// blank before its letters and then cut at the separators into g_lineWords, one shared table that
// every split overwrites. The closure test and the end-point reader split rows through the same
// table, so afterwards it holds the row they read last, and a caller that still needs its own
// words must split again.
ProgramLine g_spacedLines[kMaxProgramLines];
LineWord g_lineWords[kWordSlots];
std::atomic<int> g_wordIndex{0};
std::atomic<int> g_distanceMode{90};
double g_programPos[4];
std::atomic<unsigned char> g_contourClosed{0};
double g_curLineEndX = 0;
double g_curLineEndY = 0;

namespace {

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t'; }

// A spaced line is at most twice a row; the split works on the whole of it so that no word is
// lost when the stored spaced row has to be cut.
constexpr int kSpacedMax = 2 * (kProgramLineChars + 1);

int BuildSpaced(const char* text, char* out) {
    int n = 0;
    if (text[0] != '\0') {
        out[n++] = text[0];
        // Each pass may add two characters, and the bound leaves room for both and the NUL.
        // "G01X10Y-5" becomes "G01 X10 Y-5".
        for (const char* p = text + 1; *p && n < kSpacedMax - 2; ++p) {
            if (IsLetter(static_cast<unsigned char>(*p))) out[n++] = ' ';
            out[n++] = *p;
        }
    }
    out[n] = '\0';
    return n;
}

void SplitSpaced(const char* spaced) {
    // All slots are blanked first, so a shorter row leaves no words of the row before it.
    for (LineWord& w : g_lineWords) {
        w.text[0] = ' ';
        w.text[1] = '\0';
    }
    int slot = 0;
    const char* p = spaced;
    while (*p && slot < kWordSlots) {
        while (*p && IsSeparator(*p)) ++p;
        if (!*p) break;
        int n = 0;
        char* dst = g_lineWords[slot].text;
        while (*p && !IsSeparator(*p)) {
            // Characters that do not fit are still consumed, otherwise the rest of a long word
            // would turn up as a new one.
            if (n < kWordChars) dst[n++] = *p;
            ++p;
        }
        dst[n] = '\0';
        ++slot;
    }
}

void StoreSpaced(const char* spaced, ProgramLine* out) {
    size_t len = std::strlen(spaced);
    if (len > static_cast<size_t>(kProgramLineChars)) len = kProgramLineChars;
    std::memcpy(out->text, spaced, len);
    out->text[len] = '\0';
}

bool Starts(const char* w, char c) { return w[0] == c; }

}  // namespace

const char* WordAt(int i) {
    static const char kEmpty[] = "";
    if (i < 0 || i >= kWordSlots) return kEmpty;
    return g_lineWords[i].text;
}

void SplitTextIntoWords(const char* text, ProgramLine* spacedOut) {
    char spaced[kSpacedMax];
    BuildSpaced(text, spaced);
    if (spacedOut) StoreSpaced(spaced, spacedOut);
    SplitSpaced(spaced);
}

void SplitLineIntoWords(int line) {
    if (line < 0 || line >= kMaxProgramLines) {
        SplitTextIntoWords("", nullptr);
        return;
    }
    SplitTextIntoWords(g_programLines[line].text, &g_spacedLines[line]);
}

void SplitSpacedLine(int line) {
    if (line < 0 || line >= kMaxProgramLines) {
        SplitSpaced("");
        return;
    }
    // The stored copy may have been cut, so a long row can give fewer words here than in
    // SplitLineIntoWords.
    SplitSpaced(g_spacedLines[line].text);
}

double WordNumber(const char* word) {
    if (!word[0]) return 0;
    const char* p = word + 1;
    const char* end = p + std::strlen(p);
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a plus. "X-12.5" gives
    // -12.5, and "X--5" gives 0.
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Only digits and a point start a number here (no "inf" or "nan").
    if (!(*p >= '0' && *p <= '9') && *p != '.') return 0;
    double v = 0;
    auto r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large reads as infinite, too small (a negative exponent) as 0.
        const char* e = p;
        while (e < r.ptr && *e != 'e' && *e != 'E') ++e;
        v = (e + 1 < r.ptr && e[1] == '-') ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        return 0;
    }
    return negative ? -v : v;
}

// Follows the X and Y end points row by row and compares the last with the start. Words are
// expected in the order N, G, X, Y, each optional. The limits are tested after a row is read, so
// the current row counts even near the program's end, and the walk covers at most 1000 rows.
void CheckContourClosed() {
    bool absolute = g_distanceMode.load() == 90;
    double sx = absolute ? g_programPos[0] : 0.0;
    double sy = absolute ? g_programPos[1] : 0.0;
    double ex = sx, ey = sy;
    int last = g_lastLineIndex.load();
    int j = g_currentLine.load();
    for (int count = 0; count < 1000; ++count) {
        SplitLineIntoWords(j);
        int k = Starts(WordAt(0), 'N') ? 1 : 0;
        if (Starts(WordAt(k), 'G')) ++k;
        if (Starts(WordAt(k), 'X')) {
            double v = WordNumber(WordAt(k));
            ex = absolute ? v : ex + v;
            ++k;
        }
        if (Starts(WordAt(k), 'Y')) {
            double v = WordNumber(WordAt(k));
            ey = absolute ? v : ey + v;
        }
        ++j;
        if (j > last - 2 || j >= kMaxProgramLines) break;
        if (rowscan::RowHolds(j, "M08") || rowscan::RowHolds(j, "M10")) break;
    }
    // Each axis has its own tolerance: from (10, 10), an end at (10.1, 9.9) closes the contour and
    // one at (10.3, 10) does not.
    g_contourClosed = (std::fabs(ex - sx) < 0.2 && std::fabs(ey - sy) < 0.2) ? 1 : 0;
}

void ParseLineXY() {
    SplitLineIntoWords(g_currentLine.load());
    int k = Starts(WordAt(0), 'N') ? 1 : 0;
    const char* w = WordAt(k);
    if (std::strncmp(w, "G01", 3) == 0 || std::strncmp(w, "G00", 3) == 0 || std::strcmp(w, "G1") == 0) ++k;
    // The mode is tested after the split, so the word slots hold the current line in incremental
    // mode too, while the end point stays untouched.
    if (g_distanceMode.load() != 90) return;
    if (Starts(WordAt(k), 'X')) {
        g_curLineEndX = WordNumber(WordAt(k));
        ++k;
    }
    if (Starts(WordAt(k), 'Y')) g_curLineEndY = WordNumber(WordAt(k));
}
