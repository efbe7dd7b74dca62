// The handwheel-following space arc: the offset along the radius, small arcs offset sideways,
// steering that changes the radius, the override ramp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/relmoves/handwheel_fixture.h"

using namespace hwtest;

namespace {

// Runs ExecHandwheelFollowArc with scripted wheel deltas and checks where the tool goes. Each
// wheel read passes through TrackingReader, which samples the X position before ScriptedReader
// hands out the next deltas, so maxX holds the widest point of the arc seen at a read. Sideways
// offsets arrive in RecordOffset, which only stores them and leaves the position counters alone. A
// script has to be filled before the move starts, since running out of it sets the stop event and
// ends the move with 1.
double maxX = 0;
void TrackingReader(int* a, int* b, int* c) {
    maxX = std::max(maxX, g_posX.load() * 0.001);
    ScriptedReader(a, b, c);
}

class HandwheelArc : public HandwheelFixture {
protected:
    void SetUp() override {
        HandwheelFixture::SetUp();
        maxX = 0;
        g_handwheelReader = TrackingReader;
    }
    // Start (0, 0), through (25, 25) to (0, 50): centre (0, 25), radius 25.
    int RunBigArc() { return ExecHandwheelFollowArc(nullptr, 25, 25, 0, 0, 50, 0, 600, 3, 0, 0, 1); }
};

TEST_F(HandwheelArc, CircleThroughThreePointsGivesCentreRadiusAndSweep) {
    double cx, cy, cz, r, sweep = 0;
    // From the end (0, 50) with centre (0, 25) the direction to the centre is (0, -1), and from
    // the start (0, 0) it is (0, 1). Half a circle gives a sweep of pi.
    CircleFrom3Points3D(25, 25, 0, 0, 50, 0, 0, &cx, &cy, &cz, &r, &sweep);
    EXPECT_NEAR(cx, 0, 1e-9);
    EXPECT_NEAR(cy, 25, 1e-9);
    EXPECT_NEAR(r, 25, 1e-9);
    EXPECT_NEAR(sweep, 3.14159265, 1e-6);
    EXPECT_NEAR(g_centreDirY, 1.0, 1e-12);
    EXPECT_NEAR(g_endToCentreY, -1.0, 1e-12);
}

TEST_F(HandwheelArc, OffsetOfABigArcChangesItsRadiusByTheSideRule) {
    struct Case {
        int side;
        double radius;  // mm the tool runs at
    };
    for (const Case c : {Case{1, 26.0}, Case{-1, 24.0}}) {
        SCOPED_TRACE(c.side);
        NewScript();
        Add(4000, {0, 0, 20});
        OffsetMoves().clear();
        maxX = 0;
        // The case before leaves the tool at the far end of the arc with its offset applied, so
        // position and applied offset go back to zero first.
        g_posX = g_posY = 0;
        g_handwheelOffset = 1.0;
        g_handwheelOffsetSide = c.side;
        g_offsetAppliedX = g_offsetAppliedY = 0;
        EXPECT_EQ(RunBigArc(), 0);
        // The offset move puts the tool on the new radius around the unmoved centre (0, 25).
        ASSERT_EQ(OffsetMoves().size(), 1u);
        // Side 1 moves the start to y = -1, which is 26 from the centre at 25; side -1 moves it to
        // y = 1, which is 24 away.
        const double y0 = OffsetMoves()[0].dY;
        EXPECT_NEAR(25 - y0, c.radius, 1e-9);
        EXPECT_NEAR(maxX, c.radius, 0.01);
        // The recorded offset never reaches g_posY, so it is added here: for radius 26, -1 + 52 =
        // 51, which is 25 + 26.
        EXPECT_NEAR(y0 + g_posY.load() * 0.001, 25 + c.radius, 0.01);
        EXPECT_NEAR(g_posX.load() * 0.001, 0, 0.01);
    }
}

TEST_F(HandwheelArc, SmallArcKeepsItsRadiusWithTheOffsetSideways) {
    g_handwheelOffset = 1.0;
    Add(4000, {0, 0, 20});
    EXPECT_EQ(ExecHandwheelFollowArc(nullptr, 10, 10, 0, 0, 20, 0, 600, 3, 0, 0, 1), 0);
    ASSERT_EQ(OffsetMoves().size(), 1u);
    EXPECT_NEAR(OffsetMoves()[0].dX, -1.0, 1e-12);  // sideways to the chord along +Y
    EXPECT_NEAR(OffsetMoves()[0].dY, 0.0, 1e-12);
    // The centre is (0, 10) and the radius 10. A widest X of 10, counted from the shifted start,
    // shows that the offset moved the arc without resizing it.
    EXPECT_NEAR(maxX, 10.0, 0.01);
    EXPECT_NEAR(g_posY.load() * 0.001, 20.0, 0.01);
    EXPECT_EQ(g_moveInterruptState.load(), 3);
}

TEST_F(HandwheelArc, SteeringDuringABigArcChangesTheRadiusAtOnce) {
    Add(60, {0, 0, 20});
    Add(50, {0, 1, 0});  // 50 clicks: 1 mm toward or away from the centre
    Add(4000, {0, 0, 20});
    EXPECT_EQ(RunBigArc(), 0);
    EXPECT_NEAR(std::fabs(g_handwheelOffset), 1.0, 0.03);
    const double x = g_posX.load() * 0.001, y = g_posY.load() * 0.001;
    // The distance from the centre (0, 25) is compared with the programmed 25; either sign of the
    // change is accepted.
    EXPECT_NEAR(std::fabs(std::hypot(x, y - 25) - 25), 1.0, 0.05);
}

TEST_F(HandwheelArc, OverrideRisesByOneCountAPassUpToSix) {
    Add(300, {0, 0, 120});
    EXPECT_EQ(RunBigArc(), 1);  // the script ends before the arc
    ASSERT_GT(Overrides().size(), 200u);
    double top = 0, prev = 0;
    // The first two reads see the override from before the move. One count is 0.05, so a rise from
    // 0 to 6.0 needs 120 passes, well inside the 300 scripted.
    for (size_t i = 2; i < Overrides().size(); ++i) {
        EXPECT_LE(Overrides()[i] - prev, 0.05 + 1e-9) << i;
        prev = Overrides()[i];
        top = std::max(top, prev);
    }
    EXPECT_DOUBLE_EQ(top, 6.0);
}

TEST_F(HandwheelArc, ReversingRunsBackToTheStart) {
    Add(100, {0, 0, 20});
    // There are far more backward passes than forward ones, so the arc gets back to its start
    // before the script ends. That finish returns 0 like a forward one, but leaves state 7 instead
    // of 3.
    Add(4000, {0, 0, -20});
    EXPECT_EQ(RunBigArc(), 0);
    EXPECT_NEAR(g_posX.load() * 0.001, 0, 0.01);
    EXPECT_NEAR(g_posY.load() * 0.001, 0, 0.01);
    EXPECT_EQ(g_moveInterruptState.load(), 7);
    EXPECT_EQ(g_continuePrev.load(), 1);
}

TEST_F(HandwheelArc, PointsOnOneLineGiveNoArc) {
    Add(10, {0, 0, 20});
    // (0, 0), (5, 0) and (10, 0) define no circle; the call returns 0 and sends no X pulses.
    EXPECT_EQ(ExecHandwheelFollowArc(nullptr, 5, 0, 0, 10, 0, 0, 600, 3, 0, 0, 1), 0);
    EXPECT_EQ(Kept()[kAxisX], 0);
}

TEST_F(HandwheelArc, EmergencyInputStopsTheArc) {
    const uint8_t emergency[4] = {0x80, 0, 0, 0};
    card().SetInputs(emergency);
    SendSegment(MakeIdleSegment(0));
    ScanCardInputs();
    Add(4000, {0, 0, 20});
    EXPECT_EQ(RunBigArc(), 1);
    EXPECT_LT(ScriptAt(), 10u);
    const uint8_t none[4] = {0, 0, 0, 0};
    card().SetInputs(none);
}

}  // namespace
