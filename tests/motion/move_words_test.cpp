/*
 * Loads short program rows into the line store and checks the path length that ParseMoveWords
 * returns for the row at a given index. In incremental mode (91) the length comes from the words
 * of that row alone. In absolute mode (90) it is measured from g_parserLastPos, which the call
 * then advances to the row's end, so the order of calls matters there.
 */
#include "motion/move_words.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/options.h"
#include "program_rows.h"

namespace {

class MoveWords : public ::testing::Test {
protected:
    void SetUp() override {
        g_distanceMode = 91;
        g_speedRatioCWork = g_speedRatioAWork = g_speedRatioBWork = 1.0f;
        for (float& p : g_parserLastPos) p = 0.0f;
    }
    // The distance mode is a global that outlives the test, so 90 is put back for whatever runs
    // next.
    void TearDown() override { g_distanceMode = 90; }
};

TEST_F(MoveWords, IncrementalLengthReadsAxesOnlyInTheirOrder) {
    struct Case {
        const char* row;
        double length;
    } cases[] = {
        {"N5 G01 X3 Y4", 5.0},
        {"G01 Y4 X3", 4.0},        // the X after the Y is never read
        {"G01 F600 X10", 0.0},     // the F word ends the reading
        {"X3 Y4", 5.0},
        {"G01 G41 X3 Y4", 0.0},    // only one G word is passed over
        {"G01X3Y4", 5.0},
        {"G01 X3,Y4", 5.0},
        {"M08", 0.0},
        {"G02 X10 Y0 I5 J0", 10.0},  // an arc gives its chord
        {"G01 Z-2 C0", 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        LoadRows({c.row});
        EXPECT_DOUBLE_EQ(ParseMoveWords(0), c.length);
    }
}

// A Y5 and Z5 left over from row 0 would make the second length about 12.25 instead of 10.
TEST_F(MoveWords, EarlierLongerLineLeavesNoAxisBehind) {
    LoadRows({"G01 X5 Y5 Z5", "G01 X10"});
    ParseMoveWords(0);
    EXPECT_DOUBLE_EQ(ParseMoveWords(1), 10.0);
}

// Outside the band the degrees are divided by the ratio: 10 at ratio 2 gives 5, and at 0.5 gives
// 20. Ratios of 0.1 and below leave the 10 as it is.
TEST_F(MoveWords, RotaryWordsScaledOnlyOutsideTheUnitBand) {
    struct Case {
        float ratio;
        double length;
    } cases[] = {{1.0f, 10.0}, {1.2f, 10.0}, {0.9f, 10.0}, {2.0f, 5.0},
                 {0.5f, 20.0}, {0.1f, 10.0}, {0.05f, 10.0}};
    LoadRows({"G01 C10", "G01 A10", "G01 B10"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        g_speedRatioCWork = g_speedRatioAWork = g_speedRatioBWork = c.ratio;
        EXPECT_DOUBLE_EQ(ParseMoveWords(0), c.length);
        EXPECT_DOUBLE_EQ(ParseMoveWords(1), c.length);
        EXPECT_DOUBLE_EQ(ParseMoveWords(2), c.length);
    }
}

// The first row goes from (10, 0) to (13, 4), 3 and 4 along the axes, so 5. The second names only
// Y, so X stays at 13 and the length is 8 - 4.
TEST_F(MoveWords, AbsoluteWalkMeasuresFromWherePreviousLineEnded) {
    g_distanceMode = 90;
    g_parserLastPos[0] = 10.0f;
    g_parserLastPos[1] = 0.0f;
    LoadRows({"G01 X13 Y4", "G01 Y8"});
    EXPECT_DOUBLE_EQ(ParseMoveWords(0), 5.0);
    EXPECT_FLOAT_EQ(g_parserLastPos[0], 13.0f);
    EXPECT_FLOAT_EQ(g_parserLastPos[1], 4.0f);
    EXPECT_DOUBLE_EQ(ParseMoveWords(1), 4.0);
    EXPECT_FLOAT_EQ(g_parserLastPos[0], 13.0f);
    EXPECT_FLOAT_EQ(g_parserLastPos[1], 8.0f);
    // The same line again has nowhere left to go.
    EXPECT_DOUBLE_EQ(ParseMoveWords(1), 0.0);
}

TEST_F(MoveWords, AbsolutePositionsHeldInSinglePrecision) {
    g_distanceMode = 90;
    LoadRows({"G01 X0.1"});
    const double first = ParseMoveWords(0);
    EXPECT_DOUBLE_EQ(first, 0.1);
    EXPECT_EQ(g_parserLastPos[0], 0.1f);
    // Measured from the stored float, the same word leaves the float's rounding error.
    EXPECT_DOUBLE_EQ(ParseMoveWords(0), std::abs(0.1 - static_cast<double>(0.1f)));
}

}  // namespace
