// The scanf-like reader and printf-like writer of the settings files.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "core/settings_format.h"

using settings_format::Lines;
using settings_format::Print;
using settings_format::Scan;
using settings_format::ScanStream;
using settings_format::WholePart;

// Exercises the reader and writer that match a format to a brace list of variables by order. Scan
// fills the variables from one text and returns how many it filled; ScanStream does this over a
// layout of several line formats and returns the total. Print goes the other way, and WholePart
// turns a double into an int. Many variables start at a marker value, so a field that was not
// filled shows as an unchanged marker. The cases share no state and can run in any order.
TEST(SettingsFormat, ShortLineLeavesRemainingFieldsUnchanged) {
    int a = -1, b = -1;
    float c = -1.0f;
    EXPECT_EQ(Scan("12,34", "%d,%d,%f\n", {a, b, c}), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 34);
    EXPECT_EQ(c, -1.0f);
}

// The 2.5 after the damaged x is a good number, yet c keeps its 7: no field behind a damaged one
// is tried.
TEST(SettingsFormat, DamagedFieldStopsTheRead) {
    int a = 0, b = 7;
    float c = 7.0f;
    EXPECT_EQ(Scan("5,x,2.5", "%d,%d,%f", {a, b, c}), 1);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(c, 7.0f);
}

TEST(SettingsFormat, ReadsNumbersTheWayScanfDoes) {
    struct Case {
        const char* text;
        float expected;
    };
    // Leading blanks are skipped and a number ends at the first character that cannot belong to
    // it, so "  7.0abc" still counts as one filled field.
    const Case cases[] = {{"1.5", 1.5f}, {"-2", -2.0f}, {"+3.25", 3.25f}, {".5", 0.5f},
                          {"1e3", 1000.0f}, {"  7.0abc", 7.0f}, {"1.", 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float v = 0;
        EXPECT_EQ(Scan(c.text, "%f", {v}), 1);
        EXPECT_FLOAT_EQ(v, c.expected);
    }
    int i = 0;
    EXPECT_EQ(Scan("+42", "%d", {i}), 1);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(Scan("-17.9", "%d", {i}), 1);  // an int stops at the point
    EXPECT_EQ(i, -17);
    EXPECT_EQ(Scan("99999999999", "%d", {i}), 1);  // held at the int range, never undefined
    EXPECT_EQ(i, 2147483647);
}

TEST(SettingsFormat, NumberTakesOneSignAsTheCLibraryDoes) {
    struct Case {
        const char* text;
        int filled;
        int value;  // -1 when unchanged
    };
    // The lowest int is spelled -2147483647 - 1 because 2147483648 alone does not fit an int
    // before the minus is applied. Leading zeros are no overflow: 27 digits still give 12.
    const Case cases[] = {
        {"--12", 0, -1},         {"+-34", 0, -1},        {"-+5", 0, -1},
        {"- 5", 0, -1},          {"--9223372036854775808", 0, -1},
        {"-9223372036854775808", 1, -2147483647 - 1},   {"+7", 1, 7},
        {"-2147483648", 1, -2147483647 - 1},            {"000000000000000000000000012", 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int v = -1;
        EXPECT_EQ(Scan(c.text, "%d", {v}), c.filled);
        EXPECT_EQ(v, c.value);
        float f = -1.0f;
        // Only the count is compared, since a float can hold values that the int column had to cut
        // to the int range.
        EXPECT_EQ(Scan(c.text, "%f", {f}), c.filled);
    }
}

TEST(SettingsFormat, StreamReadsFieldsWhereverTheLinesBreak) {
    int a = 0, b = 0, c = 0;
    float d = 0, e = 0;
    char ch = 0;
    // The layout is built once and refers to the variables themselves, which is why each round of
    // the loop resets them before it reads.
    const Lines layout = {{"%d,%d\n", {a, b}}, {"%d\n", {c}}, {"%c,%f,%f\n", {ch, d, e}}};
    struct Case {
        const char* text;
        size_t filled;
        int a, b, c;
        char ch;
        float e;
    };
    // In the short-line case b stays 0 and the other five fields are filled. In the case with a
    // field too many, the 9 must not slip into c, although c is the next field due.
    const Case cases[] = {
        {"1,2\n3\nH,4,5\n", 6, 1, 2, 3, 'H', 5},
        {"\r\n1,2\r\n\r\n3\r\n\r\nH,4,\r\n5", 6, 1, 2, 3, 'H', 5},  // blank lines, CR LF, a split line
        {"1\n3\nH,4,5\n", 5, 1, 0, 3, 'H', 5},        // short line: the next goes on at its first field
        {"1,2\nx\nH,4,5\n", 2, 1, 2, 0, 0, 0},        // a damaged field ends the whole read
        {"1,2,9\n3\nH,4,5\n", 2, 1, 2, 0, 0, 0},      // so does a field too many
        {"", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        a = b = c = 0;
        ch = 0;
        d = e = 0;
        EXPECT_EQ(ScanStream(k.text, layout), k.filled);
        EXPECT_EQ(a, k.a);
        EXPECT_EQ(b, k.b);
        EXPECT_EQ(c, k.c);
        EXPECT_EQ(ch, k.ch);
        EXPECT_EQ(e, k.e);
    }
}

TEST(SettingsFormat, BlankInFormatTakesAnyWhiteSpaceAndCharTakesOneCharacter) {
    int a = 0, b = 0;
    EXPECT_EQ(Scan("3 \t  4", "%d  %d", {a, b}), 2);
    EXPECT_EQ(b, 4);
    char c1 = 0;
    std::atomic<char> c2{0};
    float f = 0;
    // Plain and atomic variables mix in one list. The text after the last field is left unread and
    // does not lower the count.
    EXPECT_EQ(Scan("C,H,2.5,9;//comment", "%c,%c,%f,%d", {c1, c2, f, a}), 4);
    EXPECT_EQ(c1, 'C');
    EXPECT_EQ(c2.load(), 'H');
    EXPECT_EQ(a, 9);
    std::string word = "old";
    EXPECT_EQ(Scan("  first second", "%s", {word}), 1);
    EXPECT_EQ(word, "first");
    EXPECT_EQ(Scan("", "%s", {word}), 0);
    EXPECT_EQ(word, "first");
}

TEST(SettingsFormat, PrintsWithTheFormatsOwnPrecision) {
    int i = -3;
    float f = 1.5f;
    std::atomic<double> d{2.25};
    std::string s = "word";
    char c = 'C';
    EXPECT_EQ(Print("%d,%f,%.3f,%s,%c;x\n", {i, f, d, s, c}), "-3,1.500000,2.250,word,C;x\n");
}

TEST(SettingsFormat, PlainRealsAndWordsReadBackAsTheyWere) {
    // Six decimals where they hold the value; more only where six would lose it.
    const struct {
        float v;
        const char* printed;  // null: only the read back is checked
    } reals[] = {{1.5f, "1.500000"}, {0.0f, "0.000000"}, {1e-7f, "0.0000001"}, {-2.5e-7f, "-0.00000025"},
                 {0.0012345f, nullptr}, {123456.78f, nullptr}, {1e-20f, nullptr}, {3.0e9f, nullptr}};
    // The read back is compared exactly, not within a tolerance: 1e-7 cut to six decimals would
    // print as 0.000000 and come back as 0.
    for (const auto& r : reals) {
        SCOPED_TRACE(r.v);
        float v = r.v;
        const std::string text = Print("%f", {v});
        if (r.printed) {
            EXPECT_EQ(text, r.printed);
        }
        float back = -1;
        ASSERT_EQ(Scan(text, "%f", {back}), 1);
        EXPECT_EQ(back, r.v);
    }
    // A word holding a NUL is written whole, so the word after it stays in its place.
    std::string first("a\0b", 3), second = "next", firstBack, secondBack;
    const std::string text = Print("%s\n%s\n", {first, second});
    ASSERT_EQ(Scan(text, "%s %s", {firstBack, secondBack}), 2);
    EXPECT_EQ(firstBack, first);
    EXPECT_EQ(secondBack, "next");
}

TEST(SettingsFormat, WholePartTruncatesAndSaturates) {
    EXPECT_EQ(WholePart(83.9), 83);
    EXPECT_EQ(WholePart(-0.6), 0);
    // Casting 1e20 or a NaN straight to int is undefined in C++, so these give the nearer end of
    // the int range, or 0 for a NaN.
    EXPECT_EQ(WholePart(1e20), 2147483647);
    EXPECT_EQ(WholePart(-1e20), -2147483647 - 1);
    EXPECT_EQ(WholePart(std::nan("")), 0);
}
