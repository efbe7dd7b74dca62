/*
 * Checks LookAheadCornerSpeed(), which reads program rows past the current move and leaves its
 * results in globals: a corner severity, a speed factor, segment directions and tangents, and
 * blend pulses. The tests write a small G-code program into the row table, set the last and
 * current line indices, call the planner and compare those globals. Inputs and results are shared
 * state, so the fixture sets a known starting point, and several tests preset a result to a value
 * the call must either overwrite or leave alone.
 */
#include "motion/lookahead.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/options.h"
#include "core/settings.h"
#include "program_rows.h"
#include "runner/runner.h"

namespace {

// Cut off after 13 decimals; the error of about 1e-13 stays below the 1e-12 tolerances used with
// it.
constexpr double kPi = 3.1415926535897;

// The baseline is an incremental (G91), continuous-path (G64) cut in progress, so a test states
// just the condition it changes. Corner() builds the usual program; tests that need another row
// before the move, or absolute coordinates, fill rows_ themselves.
class LookAhead : public ::testing::Test {
protected:
    // Also called by hand inside tests, to undo what the previous case changed.
    void SetUp() override {
        EnterRunningCut();
        g_distanceMode = 91;
        g_pathControl = 64;
        g_coordRotation = 0.0;
        g_cornerBlendGain = 10.0f;
        // At 1.0 a pulse count reads directly as micrometres, which the tolerance test relies on
        // when it compares pulses with tol * 1000.
        g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = g_stepEqA = g_stepEqB = 1.0f;
        g_moveStepEq = 1.0f;
        g_accelStepX = 100;
        g_startRateXY[0] = 1000;
        g_currentSpeed = 0.0;
        g_endRate = 1000.0;
        g_smallCircleRadius = 0.0f;
        g_movesSinceCutStart = 5;
        // Without delays a short "M8" row does not end the search for the next move; tests about
        // delays set their own.
        g_delayM07 = g_delayM08 = g_delayM09 = g_delayM10 = g_delayM91 = g_delayM92 = 0;
        g_cutStartTangent = 0.0;
        // This and g_lookAheadLines stand for what an earlier call left behind; cleared so that
        // the order of the tests has no influence.
        g_prevCornerSeverity = 0.0;
        g_lookAheadLines = 0;
        for (double& d : g_lastProgPos) d = 0.0;
    }
    void TearDown() override {
        g_distanceMode = 90;
        g_operatingMode = kOperatingNormal;
        g_motionBusy = 0;
        g_laserOn = 0;
        g_lookAheadArmed = 0;
    }

    // Runs the look-ahead for row 2 of a program whose current move is `current`, followed by
    // `following` rows and the end of the program.
    void Corner(const char* current, std::initializer_list<const char*> following,
                double feed = 6000.0, int kind = 1) {
        // The current move has to land on row 2: the rows before it are fixed, and both
        // g_currentLine and the call below use that index. The M08 added behind the given rows
        // makes the last of them the final cut before laser off.
        rows_.clear();
        rows_ = {"G91", "M07", current};
        for (const char* r : following) rows_.push_back(r);
        rows_.push_back("M08");
        rows_.push_back("M02");
        int i = 0;
        for (const char* r : rows_) SetProgramRow(i++, r);
        // Blanks the rows behind the program, so that the tail of a longer program from an earlier
        // call cannot be read as part of this one.
        for (int j = i; j < i + 4; ++j) SetProgramRow(j, "");
        g_lastLineIndex = i - 1;
        g_currentLine = 2;
        LookAheadCornerSpeed(feed, kind, 2);
    }

    // The complete stop. A right-angle corner also gets speed factor 0 but keeps severity 0.95, so
    // the severity tells the two apart.
    void ExpectStop() {
        EXPECT_DOUBLE_EQ(g_cornerSeverity, 1.0);
        EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 0.0);
        EXPECT_FLOAT_EQ(g_cornerSeverityRaw, 1.0f);
    }

    // Borrowed pointers, not copies: a buffer passed to Corner() must outlive the call.
    std::vector<const char*> rows_;
};

TEST_F(LookAhead, StraightOnKeepsFullSpeed) {
    Corner("G01 X10", {"G01 X20"});
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 0.0);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 1.0);
}

// The direction goes from (1,0) to (0,1), a change of 1 on an axis, which is scaled by 0.95. The
// speed factor is then 0, not 1 - 0.95 = 0.05: severities this high count as a full stop.
TEST_F(LookAhead, RightAngleStops) {
    Corner("G01 X10", {"G01 Y20"});
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 0.95);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 0.0);
    EXPECT_FLOAT_EQ(g_cornerSeverityRaw, 0.95f);
}

// X goes from 1 to -1, a change of 2, so the raw value is 2 * 0.95 = 1.9. The raw result keeps
// that, while the severity used for planning is capped at 1.
TEST_F(LookAhead, ReversalAlongXStops) {
    Corner("G01 X10", {"G01 X-20"});
    EXPECT_FLOAT_EQ(g_cornerSeverityRaw, 1.9f);
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 1.0);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 0.0);
}

// The next direction is (0.7071, 0.7071), so the larger change is 0.7071 on Y and the severity
// 0.95 * 0.7071 = 0.6718. In this middle range the speed factor is 1 - severity.
TEST_F(LookAhead, FortyFiveDegreeTurnKeepsPartOfTheSpeed) {
    Corner("G01 X10", {"G01 X10 Y10"});
    EXPECT_NEAR(g_cornerSeverityLocal, 0.95 * std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(g_cornerSeverity, 0.6718, 1e-4);
    EXPECT_NEAR(g_cornerSpeedFactor, 0.3282, 1e-4);
}

TEST_F(LookAhead, ContinuousPathIgnoresSlightCornersExactStopDoesNot) {
    // A turn whose severity lands at 0.08.
    const double angle = std::asin(0.08 / 0.95);
    char next[64];
    // The turn is about 4.8 degrees. Y changes by sin(angle) = 0.0842, and 0.95 * 0.0842 = 0.08;
    // the change in X is far smaller and does not decide.
    std::snprintf(next, sizeof next, "G01 X%.6f Y%.6f", 20 * std::cos(angle), 20 * std::sin(angle));
    Corner("G01 X10", {next});
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 0.0);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 1.0);
    g_pathControl = 60;
    Corner("G01 X10", {next});
    EXPECT_NEAR(g_cornerSeverity, 0.08, 1e-5);
}

TEST_F(LookAhead, OutsideARunningCutEveryMoveEndsAtRest) {
    struct Case {
        const char* what;
        void (*arrange)();
    } cases[] = {
        {"not running", [] { g_operatingMode = kOperatingNormal; }},
        {"no motion", [] { g_motionBusy = 0; }},
        {"laser off", [] { g_laserOn = 0; }},
        {"return to start", [] { g_runMode = kRunReturnToStart; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the running cut first, so that a case fails one condition and not those of the
        // cases before it too.
        SetUp();
        c.arrange();
        // A leftover that is neither 0 nor 1, so the stop must have been written by this call.
        g_cornerSeverity = 0.3;
        Corner("G01 X10", {"G01 X20"});
        ExpectStop();
    }
    // A dry run plans corners with the laser off.
    SetUp();
    g_laserOn = 0;
    g_runMode = kRunDry;
    Corner("G01 X10", {"G01 X20"});
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 0.0);
}

TEST_F(LookAhead, ShortProgramsAndFirstLinesEndAtRest) {
    // Four rows are too short to plan, even though the two moves run straight on.
    LoadRows({"G91", "G01 X10", "G01 X10", "M02"});
    g_currentLine = 2;
    g_cornerSeverity = 0.3;
    LookAheadCornerSpeed(6000, 1, 2);
    ExpectStop();

    Corner("G01 X10", {"G01 X20"});
    g_cornerSeverity = 0.3;
    // From row 2 this same program keeps full speed; starting at row 1 is what forces the stop.
    g_currentLine = 1;
    LookAheadCornerSpeed(6000, 1, 1);
    ExpectStop();
}

// The right angle would give severity 0.95 and factor 0 if armed, so the preset values surviving
// shows that the call wrote nothing.
TEST_F(LookAhead, DisarmedLeavesEveryResultAlone) {
    g_lookAheadArmed = 0;
    g_cornerSeverity = 0.3;
    g_cornerSpeedFactor = 0.7;
    g_segEndDir[0] = 0.25;
    Corner("G01 X10", {"G01 Y20"});
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 0.3);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 0.7);
    EXPECT_DOUBLE_EQ(g_segEndDir[0], 0.25);
}

// A 3-4-5 triangle: 3/5 = 0.6 and 4/5 = 0.8.
TEST_F(LookAhead, StraightSegmentDirectionAndTangent) {
    Corner("G01 X3 Y4", {"G01 X3 Y4"});
    EXPECT_DOUBLE_EQ(g_segEndDir[0], 0.6);
    EXPECT_DOUBLE_EQ(g_segEndDir[1], 0.8);
    EXPECT_DOUBLE_EQ(g_segEndDir[2], 0.0);
    EXPECT_NEAR(g_segStartTangent, std::atan(4.0 / 3.0), 1e-12);
}

TEST_F(LookAhead, AbsoluteAxisWithoutWordKeepsItsPosition) {
    g_distanceMode = 90;
    // The current move runs from (5,7) to (10,7). The next row has no X word; taking that as 0
    // would aim it at (0,12) instead of straight up to (10,12).
    g_lastProgPos[0] = 5.0;
    g_lastProgPos[1] = 7.0;
    rows_ = {"G90", "M07", "G01 X10 Y7", "G01 Y12", "M08", "M02"};
    int i = 0;
    for (const char* r : rows_) SetProgramRow(i++, r);
    g_lastLineIndex = i - 1;
    g_currentLine = 2;
    LookAheadCornerSpeed(6000, 1, 2);
    EXPECT_DOUBLE_EQ(g_segEndDir[0], 1.0);
    EXPECT_DOUBLE_EQ(g_nextSegDir[0], 0.0);  // the next line keeps X at 10
    EXPECT_DOUBLE_EQ(g_nextSegDir[1], 1.0);
}

TEST_F(LookAhead, ClockwiseQuarterArcEndsJustInsideItsTangent) {
    Corner("G02 X10 Y-10 I0 J-10", {"G01 Y-10"}, 6000, 2);
    EXPECT_DOUBLE_EQ(g_segStartTangent, 0.0);
    EXPECT_DOUBLE_EQ(g_arcRadius, 10.0);
    const double sweep = std::asin(0.999999);
    const double endTangent = kPi / 2 - sweep - kPi / 2 + 6.2831853071794 + 0.01;
    EXPECT_NEAR(endTangent, 4.72380, 1e-5);
    EXPECT_NEAR(g_segEndDir[0], std::cos(endTangent), 1e-12);
    EXPECT_NEAR(g_segEndDir[1], std::sin(endTangent), 1e-12);
    EXPECT_NEAR(g_segEndDir[0], 0.01141, 1e-5);
    EXPECT_NEAR(g_segEndDir[1], -0.99993, 1e-5);
}

// With the centre at (5,0) the start is the leftmost point of the circle, where clockwise travel
// heads up. End and start coincide, and the sweep must come out as a whole turn.
TEST_F(LookAhead, ClosedCircleSweepsAWholeTurn) {
    // Start tangent straight up; a whole turn ends where it started (nudged off the axis).
    Corner("G02 X0 Y0 I5 J0", {"G01 Y10"}, 6000, 2);
    EXPECT_NEAR(g_segStartTangent, kPi / 2, 1e-12);
    EXPECT_NEAR(g_segEndDir[0], std::cos(kPi / 2 + 0.01), 1e-9);
    EXPECT_NEAR(g_segEndDir[1], std::sin(kPi / 2 + 0.01), 1e-9);
}

TEST_F(LookAhead, NextMoveSearchStopsAtDwellsGasAndLogic) {
    struct Case {
        std::initializer_list<const char*> following;
        // True where g_nextSegTangent takes over the 2.5 preset in g_cutStartTangent; otherwise it
        // keeps its preset 0.0.
        bool cutTangent;
    } cases[] = {
        {{"G04 P500", "G01 X10"}, false},
        {{"M09", "G01 X10"}, false},
        {{"G01 X5", "M10"}, false},       // gas off two rows ahead: stop already now
        {{"LABL A1", "G01 X10"}, true},
        {{"IF IN1 GOTO A1", "G01 X10"}, false},  // its T ends the search first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.following.begin());
        g_cutStartTangent = 2.5;
        g_nextSegTangent = 0.0;
        Corner("G01 X10", c.following);
        ExpectStop();
        for (double d : g_nextSegDir) EXPECT_DOUBLE_EQ(d, 0.0);
        EXPECT_DOUBLE_EQ(g_nextSegTangent, c.cutTangent ? 2.5 : 0.0);
    }
}

TEST_F(LookAhead, NextMoveFoundPastSwitchingAndFeedRows) {
    Corner("G01 X10", {"M05", "G01 X10"});
    EXPECT_DOUBLE_EQ(g_nextSegDir[0], 1.0);

    Corner("G01 X10", {"F1000", "G01 X10"});
    EXPECT_DOUBLE_EQ(g_nextSegDir[0], 1.0);

    // With this delay set, the two-digit M08 row is still passed and the rapid behind it found.
    // The short "M8" with the same delay ends the search, as the next test shows.
    g_delayM08 = 200;
    g_cutStartTangent = 2.5;
    Corner("G01 X10", {"M08", "G00 X50 Y50"});
    EXPECT_NEAR(g_nextSegDir[0], std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(g_nextSegTangent, kPi / 4, 1e-12);  // replaces the cut-start tangent
}

TEST_F(LookAhead, ShortLaserOffWordPassedOnlyWithoutDelay) {
    g_cutStartTangent = 2.5;
    g_delayM08 = 0;
    Corner("G01 X10", {"M8", "G01 X10"});
    EXPECT_DOUBLE_EQ(g_nextSegDir[0], 1.0);

    g_delayM08 = 200;
    g_nextSegTangent = 0.0;
    Corner("G01 X10", {"M8", "G01 X10"});
    ExpectStop();
    EXPECT_DOUBLE_EQ(g_nextSegTangent, 2.5);
}

// "G0" is not recognised as a move, so the next direction stays zero. Against (1,0) that is a
// change of 1, and the corner is rated 0.95 like a right angle.
TEST_F(LookAhead, SingleDigitRapidIsNoNextMove) {
    Corner("G01 X10", {"G0 X10"});
    for (double d : g_nextSegDir) EXPECT_DOUBLE_EQ(d, 0.0);
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 0.95);
}

// The length is that of the row after the current move, hypot(3, 4) = 5, and not the 10 of the
// current move.
TEST_F(LookAhead, LastCutSegmentLengthRecordedBeforeLaserOff) {
    g_lastCutSegLength = 0.0;
    Corner("G01 X10", {"G01 X3 Y4"});  // Corner() puts M08 after the following rows
    EXPECT_DOUBLE_EQ(g_lastCutSegLength, 5.0);
}

// The pulses point along the change of direction, ten per unit of t: t = 24 gives -240 on an X
// that reverses, and t = 12 + 3 = 15 gives -150 on an X that slows. An axis whose share stays the
// same, like Y in the first case, gets none.
TEST_F(LookAhead, BlendPulsesAtReversalAndSlowdown) {
    Corner("G01 X8 Y6", {"G01 X-8 Y6"});
    EXPECT_EQ(g_cornerBlendPulses[0], -240);  // d = 1.6: t = min(24, 31) = 24
    EXPECT_EQ(g_cornerBlendPulses[1], 0);

    Corner("G01 X8 Y6", {"G01 X0.05 Y9.999875"});
    EXPECT_EQ(g_cornerBlendPulses[0], -150);  // slows 0.8 -> 0.005: min(12, 51.15) + 3
    EXPECT_EQ(g_cornerBlendPulses[1], 100);   // speeds up 0.6 -> 1: capped at 10
}

// G64 P bounds how far from the corner the blend sends (1 um left for a step's rounding): the
// pulses shrink alike, keeping their direction; without a tolerance, or a wide one, they stay.
TEST_F(LookAhead, BlendPulsesReachNoFartherThanTheTolerance) {
    for (double tol : {0.0, 0.5, 0.1, 0.02, 0.005}) {
        SCOPED_TRACE(tol);
        g_blendTolerance = tol;
        Corner("G01 X8 Y6", {"G01 X0.05 Y9.999875"});
        const double x = g_cornerBlendPulses[0] * g_stepEqX.load(), y = g_cornerBlendPulses[1] * g_stepEqY.load();
        const double reach = std::hypot(x, y), full = std::hypot(-150.0, 100.0);
        // The uncut reach is hypot(150, 100) = 180.3, so a tolerance of 0.5 (499 after the margin)
        // changes nothing, while 0.1 (99) cuts it. Zero means no tolerance is set.
        if (tol == 0.0 || tol * 1000 - 1 >= full) {
            EXPECT_EQ(g_cornerBlendPulses[0], -150);
            EXPECT_EQ(g_cornerBlendPulses[1], 100);
            continue;
        }
        EXPECT_LE(reach, tol * 1000 - 1);
        // The 2 um of slack leaves room for both axes being whole pulses.
        EXPECT_GE(reach, tol * 1000 - 3);  // cut to the tolerance, not below it
        EXPECT_NEAR(x / reach, -150 / full, 0.02);
    }
    // TearDown() does not reset this, and a tolerance left behind would shrink the pulses in later
    // tests.
    g_blendTolerance = 0.0;
}

// Pulses sent ahead of a corner are taken back only by a straight line's first steps.
TEST_F(LookAhead, OnlyAStraightLineNextTakesWhatIsSentAhead) {
    struct Case {
        const char* next;
        bool takes;
    } cases[] = {
        {"G01 X-8 Y6", true},
        {"X-8 Y6", true},
        {"G00 X-8 Y6", true},
        {"G03 X0 Y0 I-8 J0", false},
        {"G02 X-8 Y-8 R8", false},
        {"G03 X-8 Y8 I-8 J0 Z2", false},
        {"G12 X-8 Y-8 Z0 X-16 Y0 Z0", false},
        {"G01 X-8 F1000 Y6 F1000", false},  // each axis at its own feed: a six-axis move
        {"G08 X1 Y1 X2 Y2 X3 Y0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        // Neither expected value, so the call has to write the row in both outcomes. On success it
        // holds 2, the row of the move that ends at the corner, not the row of the move that takes
        // the pulses back.
        g_blendCarryRow = 7;
        Corner("G01 X8 Y6", {"F6000", c.next});
        EXPECT_EQ(g_blendCarryRow.load(), c.takes ? 2 : -1);
    }
    // Outside a running program nothing is sent ahead.
    g_blendCarryRow = 7;
    g_operatingMode = kOperatingNormal;
    Corner("G01 X8 Y6", {"G01 X-8 Y6"});
    EXPECT_EQ(g_blendCarryRow.load(), -1);
}

TEST_F(LookAhead, NoBlendPulsesWithExactStopSkippedRowsOrCircles) {
    struct Case {
        const char* what;
        const char* previous;
        std::initializer_list<const char*> following;
        int pathControl;
        double rotation;
    } cases[] = {
        {"exact stop", "M07", {"G01 X-8 Y6"}, 60, 0.0},
        {"skipped M05", "M07", {"M05", "G01 X-8 Y6"}, 64, 0.0},
        {"circle before", "G12 I5", {"G01 X-8 Y6"}, 64, 0.0},
        {"circle after", "M07", {"G13 I5"}, 64, 0.0},
        {"rotation", "M07", {"G01 X-8 Y6"}, 64, 0.002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_pathControl = c.pathControl;
        g_coordRotation = c.rotation;
        // Built by hand because Corner() fixes row 1 as M07, and the "circle before" case needs a
        // circle there.
        rows_ = {"G91", c.previous, "G01 X8 Y6"};
        for (const char* r : c.following) rows_.push_back(r);
        rows_.push_back("M08");
        rows_.push_back("M02");
        int i = 0;
        for (const char* r : rows_) SetProgramRow(i++, r);
        g_lastLineIndex = i - 1;
        g_currentLine = 2;
        LookAheadCornerSpeed(6000, 1, 2);
        for (int a = 0; a < 6; ++a) EXPECT_EQ(g_cornerBlendPulses[a], 0) << a;
    }
}

// Z goes from 0.6 to -0.6 in both runs. With the arc on row 1 it gets no pulses; swapping just
// that row for M07 brings -230, so the arc is the cause.
TEST_F(LookAhead, ArcNeighbourLeavesOnlyPlaneAxesBlended) {
    rows_ = {"G91", "G02 X1 Y1 I1 J0", "G01 X8 Z6", "G01 X8 Z-6", "M08", "M02"};
    int i = 0;
    for (const char* r : rows_) SetProgramRow(i++, r);
    g_lastLineIndex = i - 1;
    g_currentLine = 2;
    LookAheadCornerSpeed(6000, 1, 2);
    EXPECT_EQ(g_cornerBlendPulses[2], 0);

    rows_[1] = "M07";
    i = 0;
    for (const char* r : rows_) SetProgramRow(i++, r);
    LookAheadCornerSpeed(6000, 1, 2);
    EXPECT_EQ(g_cornerBlendPulses[2], -230);  // d = 1.2: t = 23
}

TEST_F(LookAhead, SmallArcAheadSlowsOrStops) {
    // The half circle of radius 0.8 starts at a right angle to the line. That angle by itself
    // would give 0.95; the small arc raises it to a full 1.0.
    Corner("G01 X10", {"G02 X1.6 Y0 I0.8 J0"});
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 1.0);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 0.0);

    // Tangent entry into a radius-5 arc at a high feed.
    g_smallCircleRadius = 2.0f;
    // The line and the arc both head straight up where they meet, so the slowdown to 0.85 comes
    // from the arc and the feed, not from a corner.
    Corner("G01 Y10", {"G02 X10 Y0 I5 J0"}, 15000);
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 0.15);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 0.85);
}

// All moves run straight on, so the stop comes from the distance: 2700 * 17 * 0.0000042 = 0.193 mm
// to brake against 0.05 + 0.05 = 0.1 mm of path left.
TEST_F(LookAhead, ShortSegmentsRunningIntoProgramEndStop) {
    // Braking from this speed takes about 0.19 mm; the program ends within 0.1 mm.
    rows_ = {"G91", "M07", "G01 X1", "G01 X0.05", "G01 X0.05", "M08", "M02"};
    int i = 0;
    for (const char* r : rows_) SetProgramRow(i++, r);
    g_lastLineIndex = i - 1;
    g_currentLine = 2;
    LookAheadCornerSpeed(6000, 1, 2);
    EXPECT_NEAR(g_brakeDistance, 2700 * 17 * 0.0000042, 1e-12);
    ExpectStop();
}

// The same program with five short rows: 0.25 mm of path is left, more than the 0.193 mm needed to
// brake, so nothing slows down yet.
TEST_F(LookAhead, ShortSegmentsWithRoomToBrakeKeepSpeed) {
    rows_ = {"G91", "M07", "G01 X1", "G01 X0.05", "G01 X0.05", "G01 X0.05", "G01 X0.05",
             "G01 X0.05", "M08", "M02"};
    int i = 0;
    for (const char* r : rows_) SetProgramRow(i++, r);
    g_lastLineIndex = i - 1;
    g_currentLine = 2;
    LookAheadCornerSpeed(6000, 1, 2);
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 0.0);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 1.0);
}

// The right angle lies one row later, 0.05 mm past the end of the current move and so inside the
// braking distance. The 5 mm rows behind it keep the program end out of reach, leaving the corner
// as the one reason to stop.
TEST_F(LookAhead, SharpCornerWithinBrakingDistanceCountsNow) {
    rows_ = {"G91", "M07", "G01 X1", "G01 X0.05", "G01 Y0.05", "G01 Y5", "G01 Y5",
             "G01 Y5", "M08", "M02"};
    int i = 0;
    for (const char* r : rows_) SetProgramRow(i++, r);
    g_lastLineIndex = i - 1;
    g_currentLine = 2;
    LookAheadCornerSpeed(6000, 1, 2);
    EXPECT_DOUBLE_EQ(g_cornerSeverityLocal, 0.0002);  // the immediate corner is straight on
    EXPECT_DOUBLE_EQ(g_cornerSeverity, 1.0);
    EXPECT_DOUBLE_EQ(g_cornerSpeedFactor, 0.0);
}

TEST_F(LookAhead, LineHorizonNeverExceedsFifteen) {
    const double feeds[] = {100, 1000, 6000, 30000, 200000};
    const double speeds[] = {0, 1000, 50000, 500000};
    for (double feed : feeds) {
        for (double w0 : speeds) {
            // Starts from an empty horizon, one below the limit and at the limit, to catch a step
            // past 15.
            for (int prevLines : {0, 14, 15}) {
                g_currentSpeed = w0;
                g_lookAheadLines = prevLines;
                g_prevCornerSeverity = 1.0;
                Corner("G01 X500", {"G01 X500"}, feed);
                EXPECT_LE(g_lookAheadLines, 15);
                EXPECT_GE(g_lookAheadLines, 0);
            }
        }
    }
}

TEST_F(LookAhead, ZeroRampStepRaisedToOne) {
    // The planner corrects the global itself, so the value stays at 1 after the call.
    g_accelStepX = 0;
    Corner("G01 X10", {"G01 X20"});
    EXPECT_EQ(g_accelStepX, 1);
}

TEST_F(LookAhead, WordSlotsOfTheExecutedLineSurvive) {
    Corner("G01 X10", {"G01 Y20"});
    SetProgramRow(2, "N7 G01 X10 Y3");
    // Fills g_lineWords from the row being executed. Looking ahead means reading other rows, and
    // the slots must still hold this row's words afterwards.
    SplitLineIntoWords(2);
    LookAheadCornerSpeed(6000, 1, 2);
    EXPECT_STREQ(g_lineWords[0].text, "N7");
    EXPECT_STREQ(g_lineWords[3].text, "Y3");
}

}  // namespace
