// Start sequences: the return to the start point, the frame check and the park-offset move.
#include "runner_fixture.h"

namespace runnertest {
namespace {

using Kind = RunnerMove::Kind;

// Checks the travel a run makes around its program: back to the start point, around the frame of
// the drawing, to the origin from a park offset, and the zero move of the jet machine. The tests
// place the head or the view limits through globals, run a tiny program in the mode concerned and
// compare the recorded moves in order. Positions and limits are set in pulses of 1 µm while moves
// are recorded in millimetres, so 5000 becomes 5. Extra moves may follow the expected ones, so
// some tests filter the list or compare its beginning.
TEST_F(RunnerTest, ReturnToStartWithAllPositionsAtZeroMovesNothing) {
    SetProgram({"G91", "M02"});
    EXPECT_EQ(Run(kRunReturnToStart), 0);
    EXPECT_TRUE(Travelling(moves).empty());
}

TEST_F(RunnerTest, ReturnToStartLiftsZAroundTheMoveOnlyAboveTwoTenths) {
    // The limit itself belongs to the case without a lift: 0.2 gives a single move and 0.21 gives
    // three.
    for (float lift : {0.2f, 0.21f}) {
        SCOPED_TRACE(lift);
        SetProgram({"G91", "M02"});
        moves.clear();
        // Set again in each pass, because the run leaves the mode at kRunDry.
        g_runMode = kRunReturnToStart;
        g_returnLiftZ = lift;
        // The return is the negated position: X 5000 pulses gives -5 mm, Y -2000 gives +2, Z 1000
        // gives -1 and A 300 gives -0.3.
        g_posX = 5000;
        g_posY = -2000;
        g_posZ = 1000;
        g_posA = 300;
        EXPECT_EQ(Run(kRunReturnToStart), 1);  // the return ends the repetitions
        moves = Travelling(moves);
        const double speed = static_cast<int>(0.8 * 6000);
        if (lift <= 0.2f) {
            ASSERT_EQ(moves.size(), 1u);
            EXPECT_EQ(moves[0].kind, Kind::kMultiAxis);
            EXPECT_DOUBLE_EQ(moves[0].d[0], -5.0);
            EXPECT_DOUBLE_EQ(moves[0].d[1], 2.0);
            EXPECT_DOUBLE_EQ(moves[0].d[2], -1.0);
            EXPECT_DOUBLE_EQ(moves[0].d[4], -0.3);
            EXPECT_DOUBLE_EQ(moves[0].feed, speed);
        } else {
            // Up by 0.21, across with Z held at 0, then down by 1.21. The Z legs add up to the
            // same -1 as the single move without a lift.
            ASSERT_EQ(moves.size(), 3u);
            EXPECT_EQ(moves[0].kind, Kind::kRelative);
            // The lift is stored as a float, so as a double it is not exactly 0.21.
            EXPECT_NEAR(moves[0].d[2], 0.21, 1e-6);
            EXPECT_EQ(moves[1].kind, Kind::kMultiAxis);
            EXPECT_DOUBLE_EQ(moves[1].d[0], -5.0);
            EXPECT_DOUBLE_EQ(moves[1].d[2], 0.0);
            EXPECT_DOUBLE_EQ(moves[1].d[4], -0.3);
            EXPECT_EQ(moves[2].kind, Kind::kRelative);
            EXPECT_NEAR(moves[2].d[2], -1.0 - 0.21, 1e-6);
        }
        for (auto* p : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB}) EXPECT_EQ(p->load(), 0);
        EXPECT_EQ(g_runMode.load(), kRunDry);
        EXPECT_EQ(g_machineReady.load(), 1);
        EXPECT_EQ(g_waitAbortRequest.load(), 0);
    }
}

// The (X, Y) travel of each move.
std::vector<std::pair<double, double>> Legs(const std::vector<RunnerMove>& moves) {
    std::vector<std::pair<double, double>> legs;
    for (const auto& m : moves) legs.push_back({m.d[0], m.d[1]});
    return legs;
}

class FrameCheck : public RunnerTest {
protected:
    void SetUp() override {
        // The fixture's own set-up runs first, so the limits and the program set here are the ones
        // that stay.
        RunnerTest::SetUp();
        // A 20 x 10 mm program at preview pulses of 1 µm.
        g_previewStepEq = 1.0;
        g_viewMinX = 0;
        g_viewMaxX = 20000;
        g_viewMinY = 0;
        g_viewMaxY = 10000;
        SetProgram({"G91", "G01 X20", "G01 Y10", "M02"});
    }
};

TEST_F(FrameCheck, FromTheCentreCoversEachSideOnceAndComesBack) {
    // Slot 4 puts the head in the middle of the frame, at (10, 5). The legs go up to the top edge,
    // right to the corner, down, left, up, and back along the other half of the top edge, so the
    // top side is covered in two halves of 10 mm.
    g_headParkSlot = 4;
    Run(kRunFrameCheck);
    std::vector<std::pair<double, double>> want = {{0, 5}, {10, 0}, {0, -10}, {-20, 0}, {0, 10}, {10, 0}, {0, -5}};
    // The end of the run adds a return to the origin of nothing.
    auto legs = Legs(moves);
    // Checked before the resize, which would otherwise pad a short list with zero legs.
    ASSERT_GE(legs.size(), want.size());
    legs.resize(want.size());
    EXPECT_EQ(legs, want);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(moves[i].type, kRunFrameCheck);
        EXPECT_DOUBLE_EQ(moves[i].feed, 0.8 * 6000);
    }
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_posY.load(), 0);
}

TEST_F(FrameCheck, WithoutAParkSlotGoesToTheMinimumCornerAndBack) {
    g_headParkSlot = -1;
    // The minimum corner now lies 2 mm left of the head, so the path gains a leg of -2 before the
    // frame and +2 after it.
    g_viewMinX = -2000;
    g_viewMaxX = 18000;
    Run(kRunFrameCheck);
    // Legs of no travel are recorded as well and hold their places in the list, here at both ends.
    std::vector<std::pair<double, double>> want = {{0, 0}, {-2, 0}, {0, 10}, {20, 0}, {0, -10}, {-20, 0}, {2, 0}, {0, 0}};
    auto legs = Legs(moves);
    ASSERT_GE(legs.size(), want.size());
    legs.resize(want.size());
    EXPECT_EQ(legs, want);
}

TEST_F(RunnerTest, ParkOffsetMovesTheHeadToTheOriginOnlyWhenThereIsOne) {
    for (int offset : {0, 1}) {
        SCOPED_TRACE(offset);
        SetProgram({"G91", "M02"});
        moves.clear();
        g_parkOffsetX = offset;
        Run(kRunWhole);
        // An offset of one pulse must give a first move of exactly -0.001 mm. Kind and distance
        // are both tested, as a run without an offset may record other moves.
        const bool moved = !moves.empty() && moves[0].kind == Kind::kLinear && moves[0].d[0] == -0.001;
        EXPECT_EQ(moved, offset == 1);
        if (moved) {
            EXPECT_DOUBLE_EQ(moves[0].feed, 0.9 * 6000);
        }
    }
}

TEST_F(RunnerTest, JetSettlesWithAZeroMoveWhenItsLaserComesBeforeTheFirstRapid) {
    g_machineType = kMachineJet;
    SetProgram({"M07", "G00 X1", "M02"});
    Run(kRunSimulation);
    ASSERT_FALSE(moves.empty());
    // The first move recorded is the zero move. Its feed of 5400 marks it, which is how the second
    // half can show that no such move is made when the rapid comes before M07.
    EXPECT_EQ(moves[0].d[0], 0.0);
    EXPECT_DOUBLE_EQ(moves[0].feed, 0.9 * 6000);
    moves.clear();
    SetProgram({"G00 X1", "M07", "M02"});
    Run(kRunSimulation);
    for (const auto& m : moves) EXPECT_NE(m.feed, 0.9 * 6000);
}

}  // namespace
}  // namespace runnertest
