// The straight move words: travel from absolute and incremental words, the short way of C, the
// park point, the feed clamps and own feeds, the executor chosen, exact stop or continuous path,
// the extra axes, the F word's corner lead and the modal continuation of lines without G.
#include <cmath>

#include "core/geometry.h"
#include "runner/words.h"
#include "runner_fixture.h"

namespace runnertest {
namespace {

class MoveWordsTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        onMove = [this](const RunnerMove&) {
            pathControls.push_back(g_pathControl);
            if (g_pathControl == 60) g_pathControl = 0;  // the executor takes the exact stop
        };
        g_delayM07 = 0;
        g_delayM08 = 0;
        g_delayM09 = 0;
        g_delayM10 = 0;
        g_delayM91 = 0;
        g_delayM92 = 0;
        g_pitchCompOn = 0;
        g_perpendicularityError = 0.0f;
        g_coordRotation = 0.0;
    }
    // The moves of the program's lines (the line flag marks them), in order.
    std::vector<RunnerMove> LineMoves() const {
        std::vector<RunnerMove> out;
        for (const auto& m : moves)
            if (m.text == 1 || m.kind == RunnerMove::kSixAxis || m.kind == RunnerMove::kExtraAxes ||
                m.kind == RunnerMove::kTangential)
                out.push_back(m);
        return out;
    }
    std::vector<int> pathControls;
};

TEST_F(MoveWordsTest, AbsoluteAndIncrementalTravelAndTheScale) {
    g_axisScaleX = 1.2;
    SetProgram({"G90", "G00 X4", "G00 X10", "G91", "G00 X10", "M02"});
    Run(kRunWhole);
    auto m = LineMoves();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_NEAR(m[1].d[0], 6 * 1.2, 1e-9);
    EXPECT_DOUBLE_EQ(m[1].d[1], 0);  // no Y word in G90 keeps Y
    EXPECT_NEAR(m[2].d[0], 10 * 1.2, 1e-9);
    EXPECT_DOUBLE_EQ(m[1].feed, 6000);
    EXPECT_EQ(m[1].kind, RunnerMove::kLinear);
}

TEST_F(MoveWordsTest, RapidCTakesTheShortWayOnlyFromNearZero) {
    struct Case {
        const char* before;
        double travel;
    } cases[] = {{"G00 C0", 0.1}, {"G00 C5", -364.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        moves.clear();
        SetProgram({"G90", c.before, "G00 C-359.9", "M02"});
        Run(kRunWhole);
        auto m = LineMoves();
        ASSERT_FALSE(m.empty());
        EXPECT_NEAR(m.back().d[3], c.travel, 1e-9);
    }
    moves.clear();
    SetProgram({"G90", "G01 C-359.9", "M02"});
    Run(kRunWhole);
    ASSERT_EQ(LineMoves().size(), 1u);
    EXPECT_NEAR(LineMoves()[0].d[3], -359.9, 1e-9);
}

TEST_F(MoveWordsTest, LastRapidEndsAtTheParkPoint) {
    for (auto* m : {&g_mmPerPulseX, &g_mmPerPulseY}) *m = 0.01;
    g_parkOffsetX = 2000;
    SetProgram({"G00 X5", "M02"});
    applyMoves = false;
    Run(kRunWhole);
    ASSERT_FALSE(LineMoves().empty());
    EXPECT_NEAR(LineMoves()[0].d[0], 25.0, 1e-9);
}

TEST_F(MoveWordsTest, TinyRapidRunsNothingAndKeepsTheRapidColour) {
    g_plotColor = 0x0000FF;
    SetProgram({"G00 X0.00005", "G04 K9", "M02"});
    int seen = -1;
    // The colour while the next line dwells.
    card.onFrame = [&](const iotest::Recorded& r, size_t) {
        if (seen < 0 && r.kind == iotest::Kind::kBlock10) seen = static_cast<int>(g_plotColor.load());
    };
    Run(kRunWhole);
    EXPECT_TRUE(LineMoves().empty());
    EXPECT_EQ(seen, 0xA00000);
}

TEST_F(MoveWordsTest, FeedIsClampedToRapidAndOwnFeedsRunTheSixAxisExecutor) {
    SetProgram({"G01 X10 F8000", "M02"});
    Run(kRunWhole);
    ASSERT_EQ(LineMoves().size(), 1u);
    EXPECT_DOUBLE_EQ(LineMoves()[0].feed, 6000);

    moves.clear();
    SetProgram({"G01 X10 F100 Y10 F200", "M02"});
    Run(kRunWhole);
    auto m = LineMoves();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].kind, RunnerMove::kSixAxis);
    EXPECT_DOUBLE_EQ(m[0].d[0], 10);
    EXPECT_DOUBLE_EQ(m[0].feeds[0], 100);
    EXPECT_DOUBLE_EQ(m[0].d[1], 10);
    EXPECT_DOUBLE_EQ(m[0].feeds[1], 200);
    EXPECT_DOUBLE_EQ(m[0].feeds[2], 0);  // Z does not move
}

TEST_F(MoveWordsTest, FirstFeedMoveTakesTheLayerSpeedUntilAnFWord) {
    g_wireFeedMode = 1;
    g_layerSpeed[0][0] = 0.0f;
    g_workFeed = 700.0f;
    SetProgram({"G01 X1", "G01 X1 F300", "G01 X1", "M02"});
    g_layerSpeed[0][0] = 0.0f;
    Run(kRunWhole);
    auto m = LineMoves();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_DOUBLE_EQ(m[0].feed, 700);  // layer speed 0: the work feed
    EXPECT_DOUBLE_EQ(m[2].feed, 300);
    g_wireFeedMode = 0;
}

TEST_F(MoveWordsTest, FollowingLinesChooseExactStopOrContinuousPath) {
    g_delayM07 = 5;
    struct Case {
        const char* move;
        const char* next;
        int path;
    } cases[] = {
        {"G01 X5", "G04 K1", 60},   {"G01 X5", "G4 K1", 60},   {"G01 X5", "M2", 60},
        {"G01 X5", "M07 P1", 64},   {"G01 X5", "G01 X1", 64},  {"G01 X5", "G60", 60},
        {"G00 X5", "M02", 60},
        // Words, not pieces of text: G40 holds no G4, M20 no M2, and a comment no word.
        {"G01 X5", "G40", 64},      {"G01 X5", "M20", 64},     {"G01 X5", "G01 X1 (G60 M02)", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.move) + " / " + c.next);
        moves.clear();
        pathControls.clear();
        SetProgram({"G64", c.move, c.next, "G00 X1", "M02"});
        Run(kRunWhole);
        ASSERT_FALSE(pathControls.empty());
        EXPECT_EQ(pathControls[0], c.path);
    }
}

TEST_F(MoveWordsTest, ExecutorFollowsTheAxesAndTheTangentialMode) {
    SetProgram({"G00 A0.5", "G00 X1 A0.0005", "M02"});
    Run(kRunWhole);
    auto m = LineMoves();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].kind, RunnerMove::kMultiAxis);
    EXPECT_DOUBLE_EQ(m[0].d[4], 0.5);
    EXPECT_EQ(m[1].kind, RunnerMove::kLinear);

    moves.clear();
    SetProgram({"G11", "G01 C5", "G01 X10 Y5", "M02"});
    Run(kRunWhole);
    std::vector<RunnerMove> cOnly;
    for (const auto& mv : moves)
        if (mv.kind == RunnerMove::kLinear && mv.d[3] == 5) cOnly.push_back(mv);
    ASSERT_EQ(cOnly.size(), 1u);
    EXPECT_DOUBLE_EQ(cOnly[0].d[0], 0);
    m = LineMoves();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().kind, RunnerMove::kTangential);
    EXPECT_DOUBLE_EQ(m.back().d[0], 10);
    EXPECT_DOUBLE_EQ(m.back().d[1], 5);
}

TEST_F(MoveWordsTest, ExtraAxisWordsAndWhatIsNoExtraAxisWord) {
    // The check refuses every one of these moves (no second card is connected): a run from the
    // caret, which the check does not precede, shows how the run reads them.
    SetProgram({"G91 G00 U5", "G01 X1 F300", "H5", "D20 H10", "G01 X1 H5", "G1 F200 W3 V2", "G00 X1 W2 M07", "M02"});
    Run(kRunFromCaret, 0);
    std::vector<RunnerMove> extra;
    for (const auto& mv : moves)
        if (mv.kind == RunnerMove::kExtraAxes) extra.push_back(mv);
    ASSERT_EQ(extra.size(), 2u);
    EXPECT_DOUBLE_EQ(extra[0].d[0], 5);
    EXPECT_DOUBLE_EQ(extra[0].feed, 6000);
    // Its words in any order, each once.
    EXPECT_DOUBLE_EQ(extra[1].d[1], 2);
    EXPECT_DOUBLE_EQ(extra[1].d[2], 3);
    EXPECT_DOUBLE_EQ(extra[1].feed, 200);
}

TEST_F(MoveWordsTest, FWordSetsTheCornerLead) {
    g_accelY = 1.2f;
    struct Case {
        const char* f;
        float lead;
    } cases[] = {{"F700", 0.3f}, {"F500", 0.0f}, {"F6000", 5.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        SetProgram({c.f, "M02"});
        Run(kRunWhole);
        EXPECT_NEAR(g_cornerBlendGain, c.lead, 1e-4);
    }
}

TEST_F(MoveWordsTest, LinesWithoutAGWordContinueTheModalMove) {
    SetProgram({"G00 X1", "X5", "G01 Y1 F300", "Z-2", "M02"});
    Run(kRunWhole);
    auto m = LineMoves();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_DOUBLE_EQ(m[1].d[0], 5);
    EXPECT_DOUBLE_EQ(m[1].feed, 6000);  // as G00
    EXPECT_DOUBLE_EQ(m[3].d[2], -2);
    EXPECT_DOUBLE_EQ(m[3].feed, 300);   // as G01
}

TEST_F(MoveWordsTest, WordsThatContinueNothingAreSkippedOnce) {
    // A line whose words fill all twenty slots has no room for the modal word.
    SetProgram({"X1Y1Z1C1A1B1X1Y1Z1C1A1B1X1Y1Z1C1A1B1X1Y1", "M02"});
    Run(kRunWhole);
    EXPECT_TRUE(LineMoves().empty());
}

TEST_F(MoveWordsTest, CaretRunFromALineCountsTheLinesBeforeAndPositionsFirst) {
    SetProgram({"G91", "G01 X5 F300", "M07", "G01 X3", "M08", "M02"});
    g_runStartLine = 3;
    Run(kRunFromCaret, 3);
    g_runStartLine = 0;
    // The positioning move goes to X 5 with the outputs of the lines before, then X 3 runs.
    std::vector<RunnerMove> travel = Travelling(moves);
    ASSERT_GE(travel.size(), 2u);
    EXPECT_DOUBLE_EQ(travel[0].d[0], 5);
    EXPECT_EQ(travel[0].type, 3);
    EXPECT_DOUBLE_EQ(travel[0].feed, 0.9 * 6000);
    EXPECT_DOUBLE_EQ(travel[1].d[0], 3);
}

}  // namespace
}  // namespace runnertest
