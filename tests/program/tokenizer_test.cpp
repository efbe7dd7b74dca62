// Splitting program lines into words, and the two readers built on the split.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "motion/tokenizer.h"

using progtest::ProgramTest;

namespace {

// Collects words from slot 0 up to the first slot that starts with a blank or a terminator, so a
// word behind a gap would not be seen.
std::vector<std::string> Words() {
    std::vector<std::string> out;
    for (int i = 0; i < kWordSlots; ++i) {
        if (g_lineWords[i].text[0] == ' ' || g_lineWords[i].text[0] == '\0') break;
        out.emplace_back(g_lineWords[i].text);
    }
    return out;
}

// Sets the last index to match the rows given; rows beyond it keep whatever an earlier test
// stored.
void SetRows(const std::vector<std::string>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) SetProgramRow(static_cast<int>(i), rows[i].c_str());
    g_lastLineIndex = static_cast<int>(rows.size()) - 1;
}

TEST(Tokenizer, SplitsAtLettersBlanksCommasAndTabs) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"N10 G01 X10 Y20", {"N10", "G01", "X10", "Y20"}},
        {"G01X10Y-5.5", {"G01", "X10", "Y-5.5"}},
        {"IF IN1 GOTO A1", {"I", "F", "I", "N1", "G", "O", "T", "O", "A1"}},
        {"X5,Y7", {"X5", "Y7"}},
        {"X5\tY7", {"X5", "Y7"}},
        {",,X5", {"X5"}},
        {" G00 X0", {"G00", "X0"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetProgramRow(0, c.line);
        SplitLineIntoWords(0);
        EXPECT_EQ(Words(), c.words);
    }
    SetProgramRow(0, " G00");
    SplitLineIntoWords(0);
    EXPECT_STREQ(g_spacedLines[0].text, "  G00");  // the leading blank stays, G gets its own
}

TEST(Tokenizer, ShortLineLeavesNoWordsOfTheLineBefore) {
    SetProgramRow(0, "A1B2C3D4E5F6G7H8I9J1K2L3M4N5P6Q7");
    SplitLineIntoWords(0);
    EXPECT_EQ(Words().size(), 16u);
    SetProgramRow(1, "G01 X1");
    SplitLineIntoWords(1);
    EXPECT_EQ(Words(), (std::vector<std::string>{"G01", "X1"}));
    // Words() stops at the first blank slot, so the slots behind it are checked here for leftovers
    // of the 16 words before.
    for (int i = 2; i < kWordSlots; ++i) EXPECT_EQ(g_lineWords[i].text[0], ' ') << i;
}

TEST(Tokenizer, LongLinesStayInsideTheirRowsAndSlots) {
    // 71 characters, every second one a letter: the spaced form is longer than a row.
    std::string line;
    // The line has 36 letters, and a blank before each would make 107 characters. The spaced row
    // must stop at 71, and 20 words come out.
    for (int i = 0; line.size() < 71; ++i) line += (i % 2 == 0) ? 'X' : '1';
    line.resize(71);
    SetProgramRow(0, line.c_str());
    SplitLineIntoWords(0);
    EXPECT_LE(std::strlen(g_spacedLines[0].text), 71u);
    EXPECT_EQ(Words().size(), 20u);
    SetProgramRow(0, "X12345678901234567890");
    SplitLineIntoWords(0);
    // A word is cut to 13 characters, here X and twelve digits.
    EXPECT_STREQ(g_lineWords[0].text, "X123456789012");
}

TEST(Tokenizer, WordNumbersReadInTheCLocale) {
    struct Case {
        const char* word;
        double value;
    };
    // Text that is no number reads as 0, and so does "inf", although a value too large gives
    // infinity with its sign. Reading stops at a second decimal point, so X1.2.3 is 1.2.
    const Case cases[] = {{"X12.5", 12.5}, {"X", 0}, {"Y-5.5", -5.5}, {"F1e3", 1000}, {"X+3", 3},
                          {"Xabc", 0},     {"X.5", 0.5}, {"X1.2.3", 1.2}, {"Xinf", 0},
                          {"X1e-400", 0}, {"X-2e400", -HUGE_VAL}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(WordNumber(c.word), c.value) << c.word;
}

TEST(Tokenizer, ContourClosesWithinTwoTenthsInIncrementalMode) {
    struct Case {
        const char* lastMove;
        int closed;
    };
    // Y goes up 10 first, so a return of 9.81 leaves a gap of 0.19 and counts as closed, while 9.7
    // leaves 0.3 and does not.
    const Case cases[] = {{"G01 Y-10", 1}, {"G01 Y-9.7", 0}, {"G01 Y-9.81", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastMove);
        SetRows({"M07", "G01 X10", "G01 Y10", "G01 X-10", c.lastMove, "M08", "M02", ""});
        g_distanceMode = 91;
        g_currentLine = 0;
        CheckContourClosed();
        EXPECT_EQ(g_contourClosed.load(), c.closed);
    }
}

TEST(Tokenizer, ContourInAbsoluteModeTakesTheLastWordOfEachAxis) {
    g_distanceMode = 90;
    // In absolute mode the end is compared with this start point, X5 Y7. The second program ends
    // at X20 Y9, 15 and 2 away, and is open.
    g_programPos[0] = 5;
    g_programPos[1] = 7;
    SetRows({"M07", "G01 X20", "G01 X5", "M10", "G01 Y100", "M02", ""});
    g_currentLine = 0;
    CheckContourClosed();
    EXPECT_EQ(g_contourClosed.load(), 1);  // stops at M10; Y never left 7
    SetRows({"M07", "G01 X20", "G01 Y9", "M08", "M02", ""});
    CheckContourClosed();
    EXPECT_EQ(g_contourClosed.load(), 0);
    // These globals are shared with the tests that follow, so the start point goes back to zero.
    g_programPos[0] = g_programPos[1] = 0;
}

TEST(Tokenizer, ContourTestStopsAfterAThousandLines) {
    std::vector<std::string> rows{"M07"};
    // M07 is row 0 and these moves fill rows 1 to 999, which puts the X50 move at row 1000.
    for (int i = 0; i < 999; ++i) rows.push_back("G01 X0.001");
    rows.push_back("G01 X50");  // line 1,000 is never split
    for (int i = 0; i < 5; ++i) rows.push_back("G01 X0");
    rows.push_back("M02");
    rows.push_back("");
    SetRows(rows);
    g_distanceMode = 91;
    g_currentLine = 0;
    CheckContourClosed();
    EXPECT_EQ(g_contourClosed.load(), 0);  // 999 x 0.001 = 0.999 open, the 50 never read
    // Brings the sum of the rows that are read just under the 0.2 limit; one read of the 50 would
    // leave the contour open.
    rows[1] = "G01 X-0.8";
    SetRows(rows);
    CheckContourClosed();
    EXPECT_EQ(g_contourClosed.load(), 1);  // -0.8 + 998 x 0.001 = 0.198
}

TEST(Tokenizer, EndPointReaderSkipsOnlyStraightMoveWords) {
    struct Case {
        const char* line;
        int mode;
        double x, y;
    };
    // Zero marks an axis that was not taken: everything after G02 or G0, an X that follows Y, and
    // both axes in mode 91.
    const Case cases[] = {
        {"G02 X10 Y0", 90, 0, 0}, {"G1 X3 Y4", 90, 3, 4}, {"G0 X3", 90, 0, 0},
        {"N5 G01 X7", 90, 7, 0},  {"G01 X3 Y4", 91, 0, 0}, {"G00 Y6 X2", 90, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetRows({c.line, "M02", ""});
        g_currentLine = 0;
        g_distanceMode = c.mode;
        // Reset for each case, so an end point left by the one before cannot pass as a result.
        g_curLineEndX = g_curLineEndY = 0;
        ParseLineXY();
        EXPECT_DOUBLE_EQ(g_curLineEndX, c.x);
        EXPECT_DOUBLE_EQ(g_curLineEndY, c.y);
    }
}

}  // namespace
