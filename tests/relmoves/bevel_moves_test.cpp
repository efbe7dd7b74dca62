// The relative five- and four-axis moves, the quarter turn of C in chords and the tilt angles.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion/arc_shared.h"
#include "motion/bevel_moves.h"
#include "runner/runner.h"
#include "tests/motion/linear_fixture.h"

namespace {

class BevelMoves : public lintest::LinearFixture {
protected:
    void SetUp() override {
        LinearFixture::SetUp();
        g_stepResidueX = g_stepResidueY = 0;
        for (double& r : g_pulseRemainder) r = 0;
        g_backlashDirZ = 0;
        g_moveEndDirection = 0;
        g_optHiddenL1F29 = 0;
        g_optHiddenL1F30 = 0;
    }
};

TEST_F(BevelMoves, FiveAxisMoveRunsAtOneRateAndSendsItsTotal) {
    ASSERT_EQ(SendLinearMove5Axis(nullptr, 10, 0, 0, 0, 0, 600, 1), 0);
    const std::vector<lintest::Frame> f = MoveFrames();
    ASSERT_GE(f.size(), 3u);
    // 600 x 16.6 = 9960 pulses/s; 119.52 pulses per 12 ms step, the fraction carried.
    // The card's pipeline trims periods by a few ticks; the counts are the move's own.
    EXPECT_NEAR(f[0].period[kAxisX], 5020, 5);
    EXPECT_EQ(f[0].count[kAxisX], 120);
    EXPECT_EQ(f[1].count[kAxisX], 119);
    EXPECT_EQ(f[0].count[kAxisB], 0);
    EXPECT_EQ(Kept()[kAxisX], 10000);
    EXPECT_EQ(g_posX.load(), 10000);
}

TEST_F(BevelMoves, FiveAxisCarryPaysOutWhateverTheSign) {
    struct Case {
        double dX, residue;
        long long pulses;
        double residueAfter;
    };
    // 0.4 pulse (0.0004 mm) with a carry of 0.2: the carry reaches 0.6 and adds a pulse; -0.4
    // with -0.2 adds one the other way; -0.4 with a carry of 1.0 reaches 0.6 and adds one too.
    const Case cases[] = {{0.0004, 0.2, 1, -0.4}, {-0.0004, -0.2, -1, 0.4}, {-0.0004, 1.0, -1, -0.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dX);
        g_residueX = c.residue;
        g_posX = 0;
        Settle();
        EXPECT_EQ(SendLinearMove5Axis(nullptr, c.dX, 0, 0, 0, 0, 600, 1), 0);
        EXPECT_EQ(Kept()[kAxisX], c.pulses);
        EXPECT_NEAR(g_residueX, c.residueAfter, 1e-9);
    }
}

TEST_F(BevelMoves, FiveAxisStopEventEndsTheMove) {
    g_stopEvent.Set();
    EXPECT_EQ(SendLinearMove5Axis(nullptr, 10, 0, 0, 0, 0, 600, 1), 1);
    EXPECT_LT(Kept()[kAxisX], 10000);
}

TEST_F(BevelMoves, FourAxisMoveWithOnlyYSendsTakeUpAndOneEmptySegment) {
    g_outputWord = 0;
    const size_t before = card().FrameCount();
    EXPECT_EQ(SendRelativeMove4Axis(nullptr, 0, 5, 0, 0, 0, 600, 1), 0);
    EXPECT_NE(g_outputWord.load() & 0x0200, 0);
    const auto kept = Kept();  // two idle segments of its own
    EXPECT_EQ(card().FrameCount() - before, 4u);
    for (long long k : kept) EXPECT_EQ(k, 0);
}

TEST_F(BevelMoves, FourAxisZReversalTakesUpBacklashOnce) {
    g_optHiddenL1F29 = 30.0f;  // um
    EXPECT_EQ(SendRelativeMove4Axis(nullptr, 0, 0, 1, 0, 0, 600, 1), 0);
    EXPECT_EQ(g_backlashDirZ.load(), 1);
    Settle();
    EXPECT_EQ(SendRelativeMove4Axis(nullptr, 0, 0, -1, 0, 0, 600, 1), 0);
    EXPECT_EQ(Kept()[kAxisZ], -1030);
    // A move without Z forgets the direction: the next Z move takes up nothing.
    EXPECT_EQ(SendRelativeMove4Axis(nullptr, 1, 0, 0, 0, 0, 600, 1), 0);
    EXPECT_EQ(g_backlashDirZ.load(), 0);
    Settle();
    EXPECT_EQ(SendRelativeMove4Axis(nullptr, 0, 0, 1, 0, 0, 600, 1), 0);
    EXPECT_EQ(Kept()[kAxisZ], 1000);
}

TEST_F(BevelMoves, FourAxisCRateRisesThenFallsToTheFloor) {
    const double feed = 600;
    EXPECT_EQ(SendRelativeMove4Axis(nullptr, 0, 0, 0, 10, 0, feed, 1), 0);  // 10,000 C pulses
    const std::vector<lintest::Frame> f = MoveFrames();
    ASSERT_GT(f.size(), 10u);
    std::vector<double> v;  // the feed of each step from C's period
    for (const lintest::Frame& s : f)
        if (s.count[kAxisC] > 0) v.push_back(50000000.0 / s.period[kAxisC] / 16.6);
    EXPECT_NEAR(v[0], 0.4 * feed + 100, 2);
    EXPECT_NEAR(v[1], 0.4 * feed + 200, 2);
    double top = 0;
    for (double x : v) top = std::max(top, x);
    EXPECT_LE(top, feed + 2);
    EXPECT_NEAR(v.back(), 0.2 * feed, 2);
    for (size_t i = 1; i < v.size(); ++i) EXPECT_GE(v[i] - v[i - 1], -200 - 2) << i;
    EXPECT_EQ(Kept()[kAxisC], 10000);
}

TEST_F(BevelMoves, FourAxisSendsTheAPulsesItCounts) {
    EXPECT_EQ(SendRelativeMove4Axis(nullptr, 0, 0, 0, 0, -2, 600, 1), 0);
    EXPECT_EQ(g_posA.load(), -2000);
    EXPECT_EQ(Kept()[kAxisA], -2000);
}

struct Chord {
    double dX, dY, dC, feed;
};
std::vector<Chord>& Chords() {
    static std::vector<Chord> c;
    return c;
}
int chordResult = 0;
int RecordChord(ui::Dc*, double dX, double dY, double, double dC, double feed, int, const char*, int) {
    Chords().push_back({dX, dY, dC, feed});
    return chordResult;
}

class QuarterChords : public ::testing::Test {
protected:
    void SetUp() override {
        Chords().clear();
        chordResult = 0;
        g_straightMoveExec = RecordChord;
        g_axisScaleX = g_axisScaleY = 1.0;
        g_layerValue = 80.0f;
        g_pwmDutyPercent = 50.0f;
    }
    void TearDown() override { g_straightMoveExec = ExecLinearMove; }
};

TEST_F(QuarterChords, EqualEndHeightsRunASmallCircleFromTheCentreBelow) {
    // U = W = 0 as well: the centre is the origin, no NaN reaches the chords.
    EXPECT_EQ(MoveQuarterCircleChords(nullptr, 0, 5, 0, 0, 0, 5, 100, 3, nullptr, 1), 0);
    ASSERT_EQ(Chords().size(), 15u);
    double x = 0, y = 0, c = 0;
    for (const Chord& k : Chords()) {
        ASSERT_TRUE(std::isfinite(k.dX) && std::isfinite(k.dY));
        x += k.dX;
        y += k.dY;
        c += k.dC;
    }
    // From the centre (0, 0) to (0.1, 0) turned by -90 degrees.
    EXPECT_NEAR(x, 0.0, 1e-9);
    EXPECT_NEAR(y, -0.1, 1e-9);
    EXPECT_NEAR(c, 90.0, 1e-9);
}

TEST_F(QuarterChords, DutyAndFeedFollowTheChordFactor) {
    // r = 100: D = sqrt(8100) / 71 = 1.27 (at most 3): duty kept, feed times D.
    EXPECT_EQ(MoveQuarterCircleChords(nullptr, 0, 100, 0, 0, 0, 0, 100, 3, nullptr, 1), 0);
    EXPECT_FLOAT_EQ(g_pwmDutyPercent.load(), 50.0f);
    EXPECT_NEAR(Chords()[0].feed, 100 * 90 / 71.0, 1e-9);
    // r = 2: D = 63.4: duty 0.7 x layer, feed times 3.
    Chords().clear();
    EXPECT_EQ(MoveQuarterCircleChords(nullptr, 0, 2, 0, 0, 0, 0, 100, 3, nullptr, 1), 0);
    EXPECT_FLOAT_EQ(g_pwmDutyPercent.load(), 56.0f);
    EXPECT_NEAR(Chords()[0].feed, 300, 1e-9);
}

TEST_F(QuarterChords, AnAbortedChordEndsTheTurn) {
    chordResult = 1;
    EXPECT_EQ(MoveQuarterCircleChords(nullptr, 0, 5, 0, 0, 0, 0, 100, 3, nullptr, 1), 1);
    EXPECT_EQ(Chords().size(), 1u);
}

TEST(TiltAngles, SlotsAndLimits) {
    g_mmPerPulseA = g_mmPerPulseB = 0.001;
    for (auto& s : g_tiltAxisAngles) s[0] = s[1] = 7;
    EXPECT_EQ(ComputeTiltAxisAngles(0.0f, 0.5f, 4), 0);
    for (auto& s : g_tiltAxisAngles) EXPECT_TRUE(s[0] == 7 && s[1] == 7);
    // alpha = beta = pi/2: b = asin(1) >= 1.57, c = 0.
    EXPECT_EQ(ComputeTiltAxisAngles(1.5707964f, 1.5707964f, 2), 0);
    EXPECT_GE(std::fabs(g_tiltAxisAngles[1][0]), 1.57);
    EXPECT_EQ(g_tiltAxisAngles[1][1], 0.0);
    // alpha 0: b = 0, c = beta; slot 1 also gives the pulses.
    EXPECT_EQ(ComputeTiltAxisAngles(0.0f, 0.5f, 1), 0);
    EXPECT_EQ(g_tiltAxisAngles[0][0], 0.0);
    EXPECT_NEAR(g_tiltAxisAngles[0][1], 0.5, 1e-6);
    EXPECT_EQ(g_tiltPulsesA.load(), static_cast<int>(0.5f * 57.295779513 / 0.001));
    EXPECT_EQ(g_tiltPulsesB.load(), 0);
}

TEST(TiltOffsets, OverlapVectorInPulses) {
    g_weldOverlapMotion = 2.0f;
    g_mmPerPulseX = g_mmPerPulseY = g_mmPerPulseZ = 0.001;
    g_overlapPulsesZ = 0;
    EXPECT_EQ(ComputeTiltOffsets(0.0, 0.0), 0);
    EXPECT_EQ(g_tiltOffsetX.load(), 0);
    EXPECT_EQ(g_tiltOffsetZ.load(), 2000);
    EXPECT_EQ(g_overlapPulsesZ.load(), 2000);  // below half the tilted Z: the whole overlap
}

}  // namespace
