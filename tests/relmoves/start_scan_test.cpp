// The start-line pre-scan: travel, outputs, scales, subprograms and the arc checks before the
// start line, with nothing sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "motion/arc_frame.h"
#include "platform/sys/screen.h"
#include "program/preview.h"
#include "core/axis_counters.h"
#include "runner/comp.h"
#include "runner/start_scan.h"
#include "runner/words.h"
#include "tests/motion/linear_fixture.h"

namespace {

class StartScan : public lintest::LinearFixture {
protected:
    void SetUp() override {
        LinearFixture::SetUp();
        arc::g_arcMessageBox = lintest::RecordMessage;
        g_coordRotation = 0.0;
        g_perpendicularityError = 0.0f;
        g_turningLayout = 0;
        g_axisScaleX = g_axisScaleY = 1.0;
        g_resumeOutputWord = 0;
        g_runStartLine = 100;
        for (double& v : g_programTravel) v = 0;
        for (double& v : g_moveLengthAccum) v = 0;
        frames_ = card().FrameCount();
    }
    void TearDown() override {
        EXPECT_EQ(card().FrameCount(), frames_) << "the scan sent something";
        EXPECT_FALSE(sys::ScreenBlankInhibited());
        LinearFixture::TearDown();
    }
    void Scan(std::initializer_list<const char*> rows, int startLine) {
        lintest::Messages().clear();
        LoadRows(rows);
        g_runStartLine = startLine;
        ScanToStartLine(nullptr, 5, 0);
    }
    size_t frames_ = 0;
};

TEST_F(StartScan, TravelBeforeTheStartLineIsRotatedAndSummed) {
    struct Case {
        std::vector<const char*> rows;
        int start;
        double x, y;
        int endLine;
    };
    const Case cases[] = {
        {{"G91", "G01 X10", "G01 Y10", "M03", "M05", "G01 X5", "M02"}, 5, 10, 10, 5},
        {{"G68 P90", "G91", "G01 X10", "G01 Y10", "M05", "G01 X5", "M02"}, 5, -10, 10, 5},
        // A move without travel adds nothing and ends nothing, at the start line too.
        {{"G91", "G01 X0 Y0", "G01 X5", "M02"}, 1, 0, 0, 2},
        // After G00 a bare coordinate line is a linear move.
        {{"G91", "G00 X5", "X10", "M02"}, 9, 15, 0, 3},
        // A program without M02 ends after its last line.
        {{"G91", "G01 X1", "G01 X2"}, 99, 3, 0, 3},
        // Bare words after G06 are passed over; an empty row too.
        {{"G91", "G06 X1 Y1 F5", "X10", "", "G01 X2", "M02"}, 9, 2, 0, 5},
        {{"G90", "G01 X4 Y1", "G01 X1 Y1", "M02"}, 9, 1, 1, 3},
        // A dwell's ramp numbers, whatever their letters, are no travel.
        {{"G91", "G01 X1", "G04 P100 A50 B80 X1000 Y2000", "G01 X2", "M02"}, 9, 3, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[1]);
        lintest::Messages().clear();
        for (size_t i = 0; i < c.rows.size(); ++i) SetProgramRow(static_cast<int>(i), c.rows[i]);
        for (size_t i = c.rows.size(); i < c.rows.size() + 5; ++i) SetProgramRow(static_cast<int>(i), "");
        g_lastLineIndex = static_cast<int>(c.rows.size()) - 1;
        g_runStartLine = c.start;
        ScanToStartLine(nullptr, 5, 0);
        EXPECT_NEAR(g_programTravel[0], c.x, 1e-9);
        EXPECT_NEAR(g_programTravel[1], c.y, 1e-9);
        EXPECT_EQ(g_currentLine.load(), c.endLine);
        EXPECT_TRUE(lintest::Messages().empty());
    }
    EXPECT_EQ(g_scanModalMotion.load(), 1);
}

TEST_F(StartScan, ArcRFormChecksNameTheFaultAndEndTheScan) {
    struct Case {
        const char* arc;
        int start;
        const char* message;
    };
    const Case cases[] = {
        {"G02 X0 Y0 R5", 9, "圆弧长度为零"},   {"G03 X0 Y0 R5", 9, "圆弧长度为零G3"},
        {"G02 X10 Y0 R4", 9, "圆弧半径太小"},  {"G03 X10 Y0 R4", 9, "圆弧半径太小"},
        {"G03 X0 Y10 R4", 9, "圆弧半径太小G3"}, {"G02 X0 Y10 R4", 9, "圆弧半径太小"},
        {"G02 X0 Y0 R5", 1, "圆弧长度为零"},  // the check comes before the start test
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arc);
        Scan({"G91", c.arc, "G01 X5", "M02"}, c.start);
        ASSERT_EQ(lintest::Messages().size(), 1u);
        EXPECT_EQ(lintest::Messages()[0], c.message);
        EXPECT_EQ(g_programTravel[0], 0.0);
        EXPECT_EQ(g_currentLine.load(), 1);
    }
    // A valid R form sets the radius and adds the chord.
    Scan({"G91", "G02 X10 Y0 R6", "M02"}, 9);
    EXPECT_TRUE(lintest::Messages().empty());
    EXPECT_NEAR(g_arcRadius, 6.0, 1e-9);
    EXPECT_NEAR(g_programTravel[0], 10.0, 1e-9);
}

TEST_F(StartScan, TurningLayoutRFormTakesTheArcLinesZ) {
    g_turningLayout = 3;
    Scan({"G91", "G02 X5 Z0 R5", "M02"}, 9);
    EXPECT_EQ(lintest::Messages(), std::vector<std::string>{"圆弧长度为零"});
    Scan({"G91", "G02 X0 Z10 R4", "M02"}, 9);
    EXPECT_EQ(lintest::Messages(), std::vector<std::string>{"圆弧半径太小"});
    Scan({"G91", "G02 X0 Z10 R6", "M02"}, 9);
    EXPECT_TRUE(lintest::Messages().empty());
    g_turningLayout = 0;
}

TEST_F(StartScan, OutputsSwitchedBeforeTheStartLineAreRemembered) {
    Scan({"M07", "G91", "G01 X1", "M02"}, 9);
    EXPECT_EQ(g_resumeOutputWord.load(), 0x1004);
    Scan({"M07", "G91", "M08", "M09", "M02"}, 9);
    EXPECT_EQ(g_resumeOutputWord.load(), 0x100C & ~0x0004);
}

TEST_F(StartScan, MirrorAndScaleWords) {
    Scan({"G24 X0 Y0", "M02"}, 9);
    EXPECT_EQ(g_axisScaleX.load(), -1.0);
    EXPECT_EQ(g_axisScaleY.load(), -1.0);
    // X5 is no mirror: it stays for the chain as a bare move.
    Scan({"G91", "G24 X5", "M02"}, 9);
    EXPECT_EQ(g_axisScaleX.load(), 1.0);
    EXPECT_EQ(g_axisScaleY.load(), 1.0);
    EXPECT_NEAR(g_programTravel[0], 5.0, 1e-9);
    // G51 in absolute mode before any move takes 0 for the missing words.
    g_moveLengthAccum[2] = 0;
    Scan({"G90", "G51 P2", "M02"}, 9);
    EXPECT_EQ(g_axisScaleX.load(), 2.0);
    EXPECT_EQ(g_parsedDeltaX, 0.0);
}

TEST_F(StartScan, SubprogramCallsRunTheirBodyAndReturn) {
    std::vector<const char*> rows(23, "");
    rows[0] = "G91";
    rows[1] = "L12 3";
    rows[2] = "M02";
    rows[20] = "Q12";
    rows[21] = "G01 X1";
    rows[22] = "M17";
    for (size_t i = 0; i < rows.size(); ++i) SetProgramRow(static_cast<int>(i), rows[i]);
    g_lastLineIndex = 22;
    g_runStartLine = 99;
    ScanToStartLine(nullptr, 5, 0);
    EXPECT_EQ(g_subprogramStack[0], 2);   // return line
    EXPECT_EQ(g_subprogramStack[1], 21);  // first body line
    EXPECT_EQ(g_subprogramDepth.load(), 0);
    EXPECT_NEAR(g_programTravel[0], 3.0, 1e-9);
    EXPECT_EQ(g_currentLine.load(), 2);

    // The label is a word of its own row: L1 passes over Q12, a Q1 in a comment and a Q1 beside a
    // move's words.
    Scan({"G91", "L1 1", "M02", "(Q1)", "G01 X7 Q1", "Q12", "G01 X5", "M17", "Q1", "G01 X2", "M17"}, 99);
    EXPECT_NEAR(g_programTravel[0], 2.0, 1e-9);
    EXPECT_EQ(g_currentLine.load(), 2);
}

TEST_F(StartScan, RefusedSubprogramShapesEndTheScan) {
    // A count of 0 runs the body once; an M17 without a call ends the scan; a call that calls
    // itself ends after ten frames.
    Scan({"G91", "L5 0", "M02", "Q5", "G01 X1", "M17"}, 99);
    EXPECT_NEAR(g_programTravel[0], 1.0, 1e-9);
    Scan({"G91", "M17", "G01 X1", "M02"}, 99);
    EXPECT_EQ(g_programTravel[0], 0.0);
    Scan({"G91", "Q7", "L7 2", "M02"}, 99);
    EXPECT_EQ(g_subprogramDepth.load(), 30);
}

TEST_F(StartScan, ResetOnlyAndEmptyProgramsGiveTheScreenBack) {
    LoadRows({"G91", "G01 X1", "M02"});
    ScanToStartLine(nullptr, 5, -10);
    EXPECT_FALSE(sys::ScreenBlankInhibited());
    LoadRows({"", "G01 X1", "M02"});
    ScanToStartLine(nullptr, 5, 0);
    EXPECT_FALSE(sys::ScreenBlankInhibited());
    EXPECT_EQ(g_programTravel[0], 0.0);
}

TEST_F(StartScan, StopPendingAtEntryEndsTheScan) {
    g_stopEvent.Set();
    Scan({"G91", "G01 X1", "M02"}, 9);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_EQ(g_programTravel[0], 0.0);
}

TEST_F(StartScan, EntryClearsTheCompensationCornerAndPlacesTheTurningTrace) {
    g_compSide = 41;
    g_cornerP1[0] = g_cornerP2[1] = g_cornerPrev[0] = 3.0;
    g_turningLayout = 3;
    g_viewMaxX = 1000;
    g_viewMinX = -100;
    g_tracePulseX = 7;
    LoadRows({"G91", "G01 X1", "M02"});
    ScanToStartLine(nullptr, 3, -10);
    EXPECT_EQ(g_compSide.load(), 0);
    EXPECT_EQ(g_cornerP1[0], 0.0);
    EXPECT_EQ(g_cornerP2[1], 0.0);
    EXPECT_EQ(g_cornerPrev[0], 0.0);
    EXPECT_EQ(g_tracePulseX.load(), 1440);  // 1.4 x 1000 + 0.6 x -100 + 100
}

}  // namespace
