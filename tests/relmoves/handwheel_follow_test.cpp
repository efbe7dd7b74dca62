// The handwheel-following line: progress, reversal, rest, sideways steering and the override.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/relmoves/handwheel_fixture.h"

using namespace hwtest;

namespace {

// Runs ExecHandwheelFollowMove on scripted wheel deltas and checks the pulses the card kept, the
// state words left behind and the number of reads used. The third delta drives the tool along the
// line, the second steers it sideways and the first steps Z. A line that finishes, at either end,
// returns 0, while a script that runs out sets the stop event and gives 1, so tests that look at
// only a few passes expect 1. NewScript starts with one entry that the move drops at its entry,
// hence pass n uses the nth delta added.
class HandwheelMove : public HandwheelFixture {};

TEST_F(HandwheelMove, TurningForwardRunsTheLineToItsEnd) {
    Add(400, {0, 0, 20});
    EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 10, 0, 0, 0, 600, 3, 0, 1), 0);
    EXPECT_EQ(Kept()[kAxisX], 10000);
    EXPECT_EQ(g_moveInterruptState.load(), 3);
    EXPECT_EQ(g_continuePrev.load(), 0);
    EXPECT_DOUBLE_EQ(g_feedOverride.load(), 1.0);  // a delta of 20 is 100 %
}

TEST_F(HandwheelMove, BackwardAtTheFirstLineMovesNothing) {
    g_currentLine = 0;
    Add(20, {0, 0, -20});
    EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 10, 0, 0, 0, 600, 3, 0, 1), 1);  // the script's stop
    EXPECT_EQ(Kept()[kAxisX], 0);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
}

TEST_F(HandwheelMove, ReversingMidLineTakesTheToolBackToTheStart) {
    // Twenty forward passes must stop short of the end of the line, otherwise the move would
    // finish before the wheel turns back.
    Add(20, {0, 0, 20});
    Add(400, {0, 0, -20});
    EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 10, 0, 0, 0, 600, 3, 0, 1), 0);
    const auto& f = card().Kept();
    EXPECT_EQ(Kept()[kAxisX], 0);
    // Net X is zero both for a tool that returned and for one that never moved; the count of move
    // frames tells the two apart.
    EXPECT_GT(f.moveFrames, 0u);
    EXPECT_EQ(g_moveInterruptState.load(), 7);
    EXPECT_EQ(g_continuePrev.load(), 1);
    EXPECT_EQ(g_runDirection.load(), -1);
}

TEST_F(HandwheelMove, RestingWheelSendsOneTimedIdleAfterTenPasses) {
    struct Case {
        int passes;
        size_t timed;
    };
    // Ten resting passes send no timed idle and the eleventh sends the first. TimedFrames picks it
    // out by its B period of 3900.
    for (const Case c : {Case{10, 0}, Case{11, 1}}) {
        SCOPED_TRACE(c.passes);
        NewScript();
        Settle();
        Add(c.passes, {0, 0, 0});
        EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 10, 0, 0, 0, 600, 3, 0, 1), 1);
        EXPECT_EQ(TimedFrames().size(), c.timed);
        EXPECT_EQ(Kept()[kAxisX], 0);
    }
}

TEST_F(HandwheelMove, SidewaysClicksSteerPerpendicularToTheLine) {
    struct Case {
        double x, y;
        int clicks;
        long long keptX, keptY;
    };
    // Along X one click is 20 um of Y; on the diagonal 14.14 pulses a click, the fraction carried.
    const Case cases[] = {{10, 0, 1, 0, 20}, {10, 10, 10, -141, 141}, {10, 0, -1, 0, -20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        NewScript();
        ResetHandwheelOffsetState();
        Settle();
        Add(std::abs(c.clicks), {0, c.clicks > 0 ? 1 : -1, 0});
        EXPECT_EQ(ExecHandwheelFollowMove(nullptr, c.x, c.y, 0, 0, 600, 3, 0, 1), 1);
        const auto kept = Kept();
        // On the diagonal ten clicks are 200 um, 141.4 on each axis, so 141 whole pulses go out.
        // Positive clicks steer to the left of the travel, here -X and +Y.
        EXPECT_EQ(kept[kAxisX], c.keptX);
        EXPECT_EQ(kept[kAxisY], c.keptY);
        // The offset has to match the pulses really sent: on the diagonal hypot(141, 141) x 0.001
        // = 0.1994 mm, not the 0.2 mm the clicks ask for.
        EXPECT_NEAR(std::fabs(g_handwheelOffset), std::hypot(c.keptX, c.keptY) * 0.001, 1e-9);
    }
}

TEST_F(HandwheelMove, SteeredOffsetIsReappliedPerpendicularToTheNextLine) {
    Add(1, {0, 1, 0});
    EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 10, 0, 0, 0, 600, 3, 0, 1), 1);
    EXPECT_NEAR(g_handwheelOffset, 0.02, 1e-12);
    // The first line ended through the stop event, which would also end the second one if it
    // stayed set.
    g_stopEvent.Reset();
    NewScript();
    // The next line runs along Y: the offset stands on -X now.
    EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 0, 10, 0, 0, 600, 3, 0, 1), 1);
    ASSERT_EQ(OffsetMoves().size(), 1u);
    // The offset goes from (0, 0.02) to (-0.02, 0), so the move that corrects it is the
    // difference, (-0.02, -0.02).
    EXPECT_NEAR(OffsetMoves()[0].dX, -0.02, 1e-12);
    EXPECT_NEAR(OffsetMoves()[0].dY, -0.02, 1e-12);
}

TEST_F(HandwheelMove, ZStepsOfTheFirstCounterReachTheCard) {
    Add(2, {1, 0, 0});
    Add(1, {-1, 0, 0});
    EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 10, 0, 0, 0, 600, 3, 0, 1), 1);
    // Two steps up and one down leave one step, which is 5 pulses or 0.005 mm.
    EXPECT_EQ(Kept()[kAxisZ], 5);
    EXPECT_EQ(g_posZ.load(), 5);
}

TEST_F(HandwheelMove, OverrideFollowsTheDeltaOneCountAPassUpToFour) {
    Add(150, {0, 0, 120});
    // The line is 1000 mm long so that the script, not the end of the line, ends the move while
    // the override climbs.
    EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 1000, 0, 0, 0, 600, 3, 0, 1), 1);
    // Reads 0 and 1 see the override from before the move.
    ASSERT_GT(Overrides().size(), 100u);
    double top = 0, prev = 0;
    for (size_t i = 2; i < Overrides().size(); ++i) {
        EXPECT_LE(Overrides()[i] - prev, 0.05 + 1e-9) << i;
        prev = Overrides()[i];
        top = std::max(top, prev);
    }
    // A delta of 120 would be 6.0 at 20 per 100 %, but the line stops at 4.0, reached after 80
    // counts of 0.05.
    EXPECT_DOUBLE_EQ(top, 4.0);
}

TEST_F(HandwheelMove, EscEndsRestingSteeringAndMovingPasses) {
    // One case for each kind of pass: resting, sideways, Z and along the line. Each has to notice
    // Esc by itself.
    for (Deltas d : {Deltas{0, 0, 0}, Deltas{0, 1, 0}, Deltas{1, 0, 0}, Deltas{0, 0, 5}}) {
        SCOPED_TRACE(d.a * 100 + d.b * 10 + d.c);
        NewScript();
        EscAt() = 3;
        Add(1000, d);
        // Cleared for each case, so that a latch left by the case before cannot pass for this
        // one's.
        g_runAbortLatch = 0;
        EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 10, 0, 0, 0, 600, 3, 0, 1), 1);
        // The reader only presses Esc; without the release here the next case would start with the
        // key down.
        ui::ClearKeyState();
        EXPECT_EQ(g_runAbortLatch.load(), 1);
        EXPECT_EQ(ScriptAt(), 4u);  // the pass that read it (after the entry's read) ended the move
    }
}

TEST_F(HandwheelMove, EmergencyInputEndsASteeringPass) {
    const uint8_t emergency[4] = {0x80, 0, 0, 0};
    card().SetInputs(emergency);
    SendSegment(MakeIdleSegment(0));
    ScanCardInputs();  // the emergency stop counts from its second reply
    Add(5, {0, 1, 0});
    EXPECT_EQ(ExecHandwheelFollowMove(nullptr, 10, 0, 0, 0, 600, 3, 0, 1), 1);
    const uint8_t none[4] = {0, 0, 0, 0};
    card().SetInputs(none);
    EXPECT_EQ(ScriptAt(), 2u);  // the entry's read and the first pass
}

}  // namespace
