/*
 * Checks the motion maths that turns a path direction into axis angles: the cutting angle
 * following the C axis, the direction of the move after the current line, and the polar tilt and
 * rotation, plus the reset of the feed and corner state. The code under test works on globals, so
 * a test first sets the counters, modes and program rows it needs, then calls one function and
 * reads its result or the globals. Values left behind carry into the next call, which is why
 * several tests put them back.
 */
#include "motion/tangential.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/settings.h"
#include "motion/lookahead.h"
#include "program_rows.h"

namespace {

constexpr double kPi = 3.1415926535897;

// The angle moves in whole half turns towards the C axis, at most two per call. For -100000 pulses
// the axis stands at -100 degrees, -1.745 rad; 1.0 is 2.745 rad away, so one half turn down gives
// -2.142.
TEST(TangentialAngle, FollowsTheCAxisByHalfTurns) {
    g_mmPerPulseC = 0.001;
    struct Case {
        int posC;        // pulses of 0.001 degree
        double before;   // rad
        double after;    // rad
    } cases[] = {
        {170000, 0.1, 0.1 + kPi},           // 2.87 rad apart: one half turn
        {0, 0.1, 0.1},                      // close enough already
        {0, 2 * kPi + 0.5, 0.5},            // two half turns down
        {0, 3 * kPi + 0.5, kPi + 0.5},      // no further than two
        {-100000, 1.0, 1.0 - kPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posC);
        g_posC = c.posC;
        g_segAngle = c.before;
        UpdateTangentialAngle();
        EXPECT_NEAR(g_segAngle, c.after, 1e-12);
    }
    g_posC = 0;
}

class NextDirection : public ::testing::Test {
protected:
    void SetUp() override {
        g_runDirection = 1;
        g_currentLine = 1;
        // A value that no row here yields, so getting it back proves the last direction was kept.
        g_nextDirAngle = 1.234;
    }
    void TearDown() override { g_distanceMode = 90; }

    // g_distanceMode must be set before this call, and g_nextDirAngle is not reset between calls.
    double Next(std::initializer_list<const char*> rows) {
        LoadRows(rows);
        return LookAheadNextDirection();
    }
};

TEST_F(NextDirection, AbsoluteStraightMovesFromTheCurrentEndPoint) {
    g_distanceMode = 90;
    EXPECT_NEAR(Next({"G90", "G01 X0 Y0", "G01 X0 Y5", "M08", "M02", ""}), kPi / 2, 1e-12);
    EXPECT_NEAR(Next({"G90", "G01 X0 Y0", "G01 X-3 Y0", "M08", "M02", ""}), kPi, 1e-12);
    // From (4, 4) to (5, 3) is (1, -1): the angle is given as 315 degrees, not -45.
    EXPECT_NEAR(Next({"G90", "G01 X4 Y4", "G01 X5 Y3", "M08", "M02", ""}), 7 * kPi / 4, 1e-9);
    EXPECT_NEAR(g_nextDirAngle, 7 * kPi / 4, 1e-9);
    // A word left out keeps that axis where the current line ends.
    EXPECT_NEAR(Next({"G90", "G01 X10 Y2", "G01 Y7", "M08", "M02", ""}), kPi / 2, 1e-12);
}

TEST_F(NextDirection, ArcStartTangent) {
    g_distanceMode = 91;
    struct Case {
        const char* row;
        double angle;
    } cases[] = {
        {"G02 X10 Y0 I5 J0", kPi / 2},
        {"G03 X10 Y0 I5 J0", 3 * kPi / 2},
        {"G02 X0 Y-10 I0 J-5", 0.0},         // centre straight below: heading +X
        {"G02 X0 Y10 I0 J5", kPi},           // centre straight above: heading -X
        {"G02 X3 Y1 I2 J1", kPi - std::atan(2.0)},  // radius (-2, -1) turned clockwise: (-1, 2)
        {"G03 X3 Y1 I2 J1", 2 * kPi - std::atan(2.0)},
        {"G02 X5 Y5 X10 Y0", kPi / 2},       // three points: centre (5, 0)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_NEAR(Next({"G91", "G01 X10", c.row, "M08", "M02", ""}), c.angle, 1e-9);
    }
}

TEST_F(NextDirection, SkipsUpToSixSwitchingRows) {
    g_distanceMode = 91;
    // Seven rows lie between the moves, but F100 does not count towards the six.
    EXPECT_NEAR(Next({"G91", "G01 X10", "M07", "M09", "M91", "M92", "F100", "M10", "M05",
                      "G01 Y5", "M08", "M02", ""}),
                kPi / 2, 1e-12);
    // The call above stored pi/2, the same angle G01 Y5 would give, so a kept direction could not
    // be told from a found one.
    g_nextDirAngle = 1.234;
    // A seventh M row is taken as the candidate: no move, the last direction stands.
    EXPECT_DOUBLE_EQ(Next({"G91", "G01 X10", "M07", "M09", "M91", "M92", "M10", "M05", "M03",
                           "G01 Y5", "M08", "M02", ""}),
                     1.234);
}

TEST_F(NextDirection, NearProgramEndOrBackwardsKeepsTheLastResult) {
    g_distanceMode = 91;
    EXPECT_DOUBLE_EQ(Next({"G91", "G01 X10", "G01 Y5", "M02"}), 1.234);  // line 1 = last - 2
    g_runDirection = -1;
    EXPECT_DOUBLE_EQ(Next({"G91", "G01 X10", "G01 Y5", "M08", "M08", "M02"}), 1.234);
    g_runDirection = 1;
}

TEST_F(NextDirection, EndOfProgramGivesZero) {
    g_distanceMode = 91;
    EXPECT_DOUBLE_EQ(Next({"G91", "G01 X10", "M02", "G01 Y5", "", "", ""}), 0.0);
}

TEST(PolarTransform, TiltAndRotationReachTheNewPoint) {
    g_mmPerPulseX = 0.001;
    g_mmPerPulseY = 0.001;
    g_mmPerPulseC = 0.001;
    g_polarParam[0] = 0.0f;
    g_polarParam[1] = 100.0f;
    g_polarPosX = g_polarPosY = 0.0f;
    g_polarAngleY = 0.0f;
    g_polarAngleC = 0.0f;
    int outY = 0, outC = 0;
    PolarTransformStep(0, 100000, 0.0f, &outY, &outC, 1);  // 100 mm along +Y
    // 100 mm out against the 100 in g_polarParam[1] gives 45 degrees, or 45000 pulses of 0.001
    // degree.
    EXPECT_NEAR(g_polarTiltTarget, 45.0f, 1e-4);
    EXPECT_NEAR(g_polarRotTarget, 90.0f, 1e-4);
    EXPECT_NEAR(outY, 45000, 1);
    EXPECT_NEAR(outC, 90000, 1);
    EXPECT_NEAR(g_polarAngleY.load(), 45.0f, 2e-3);
    EXPECT_NEAR(g_polarAngleC.load(), 90.0f, 2e-3);

    // To -Y: the rotation turns the short way, through 0, not back through 180.
    PolarTransformStep(0, -200000, 0.0f, &outY, &outC, 1);
    EXPECT_NEAR(g_polarRotTarget, 270.0f, 1e-3);
    EXPECT_NEAR(outC, 180000, 2);
    g_polarParam[1] = 0.0f;
}

TEST(FeedOverrideReset, PlansAStopAndClearsBlending) {
    // Everything starts away from its reset value, so a field the reset misses fails the test.
    g_feedOverride = 0.5;
    g_cornerSeverity = 0.2;
    g_cornerSpeedFactor = 0.8;
    g_cornerSeverityRaw = 0.2f;
    for (int a = 0; a < 6; ++a) {
        g_cornerBlendPulses[a] = 7;
        g_blendCarryPulses[a] = 3.0;
    }
    ResetFeedOverride();
    EXPECT_DOUBLE_EQ(g_feedOverride.load(), 1.0);
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 1.0);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 0.0);
    EXPECT_FLOAT_EQ(g_cornerSeverityRaw, 1.0f);
    for (int a = 0; a < 6; ++a) {
        EXPECT_EQ(g_cornerBlendPulses[a], 0);
        EXPECT_DOUBLE_EQ(g_blendCarryPulses[a], 0.0);
    }
}

}  // namespace
