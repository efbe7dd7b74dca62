// The line loop: comment lines, the conditional M word, GOTO with its conditions and labels,
// WAIT, and the line it never runs.
#include "runner_fixture.h"

namespace runnertest {
namespace {

// Moves that travel, as (X, Y).
std::vector<std::pair<double, double>> Travel(const std::vector<RunnerMove>& moves) {
    std::vector<std::pair<double, double>> out;
    for (const auto& m : moves)
        if (std::fabs(m.d[0]) > 1e-9 || std::fabs(m.d[1]) > 1e-9) out.push_back({m.d[0], m.d[1]});
    return out;
}

// IN1 is the handwheel's B select input, IN2 its A select, IN11 the B+ limit input.
void InputOn(iotest::Recorder& card, int in) {
    switch (in) {
    case 1: card.SetInput(7, 6, true); break;
    case 2: card.SetInput(7, 7, true); break;
    case 11: card.SetInput(7, 1, true); break;
    default: FAIL() << in;
    }
}

TEST_F(RunnerTest, CommentAndMarkerLinesRunNothingEitherWay) {
    SetProgram({"G91", "G00 X2", "(G56)", ";G56", "%", "G00 Y3", "M02"});
    // The Y move is turned back, as a back request during its hold does: the walk passes the
    // comment and marker lines, runs the X move back and waits at the top; a continue there runs
    // the program on from that move.
    int turned = 0;
    onMove = [&turned](const RunnerMove& m) {
        if (m.d[1] > 0.5 && turned++ == 0) {
            g_runDirection = -1;
            g_moveInterruptState = 7;
        }
        if (m.d[0] < -0.5) g_continueEvent.Set();
    };
    Run(kRunWhole);
    const auto t = Travel(moves);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], std::make_pair(2.0, 0.0));
    EXPECT_EQ(t[1], std::make_pair(0.0, 3.0));
    EXPECT_EQ(t[2], std::make_pair(-2.0, 0.0));
    EXPECT_EQ(t[3], std::make_pair(2.0, 0.0));
    EXPECT_EQ(t[4], std::make_pair(0.0, 3.0));
    EXPECT_EQ(g_programRanToEnd.load(), 1);
    g_moveInterruptState = 3;
}

TEST_F(RunnerTest, ConditionalMWordTestsItsInputFromAThirdReply) {
    struct Case {
        const char* line;
        int in, count;
        bool runs;
    } cases[] = {
        {"IF IN3 M03", 3, 2, false},
        {"IF IN3 M03", 3, 3, true},
        {"IF IN7 M03", 7, 0, true},
        {"IF IN40 M03", 1, 0, true},  // outside 1..17: no test, and nothing indexed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetProgram({c.line, "M02"});
        AtCardStart([&c] { g_logicalInputs[c.in] = c.count; });
        g_outputWord = 0;
        Run(kRunWhole);
        EXPECT_EQ((g_outputWord.load() & 0x0001) != 0, c.runs);
    }
}

class Jump : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        g_workOffsetG55[1] = 1;  // line 1 moves Y
        g_workOffsetG56[0] = 2;  // the line after the label moves X
    }
    void Program(const char* gotoLine) { SetProgram({gotoLine, "G55", "LABL A5", "G56", "M02"}); }
};

TEST_F(Jump, StartInputCountsAPieceSelectsItsStationAndJumps) {
    Program("IF IN1 GOTO A5");
    InputOn(card, 1);
    g_laserStation = 1;
    Run(kRunWhole);
    EXPECT_EQ(g_pieceCount.load(), 1);
    EXPECT_EQ(g_totalCount.load(), 1);
    EXPECT_EQ(g_laserStation.load(), 0);
    EXPECT_EQ(g_lastStartInput.load(), 1);
    EXPECT_EQ(g_logicalInputs[1].load(), -60000);
    const auto t = Travel(moves);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], std::make_pair(2.0, 0.0));
}

TEST_F(Jump, InactiveInputGoesOnWithTheNextLine) {
    Program("IF IN1 GOTO A5");
    Run(kRunWhole);
    EXPECT_EQ(g_pieceCount.load(), 0);
    EXPECT_EQ(Travel(moves).size(), 2u);
}

TEST_F(Jump, AndWithOnlyTheFirstInputCountsAPieceButDoesNotJump) {
    Program("IF IN1 AND IN2 GOTO A5");
    InputOn(card, 1);
    Run(kRunWhole);
    EXPECT_EQ(g_pieceCount.load(), 1);
    EXPECT_EQ(Travel(moves).size(), 2u);
}

TEST_F(Jump, MissingLabelGoesOnWithTheNextLine) {
    Program("GOTO A9");
    Run(kRunWhole);
    EXPECT_EQ(Travel(moves).size(), 2u);
    moves.clear();
    g_activeWcsOffset[0] = g_activeWcsOffset[1] = 0;
    Program("GOTO A5");
    Run(kRunWhole);
    EXPECT_EQ(Travel(moves).size(), 1u);
}

TEST_F(Jump, InputNumberOutsideTheTableNeverHolds) {
    for (const char* line : {"IF IN0 GOTO A5", "IF IN99 GOTO A5", "IF IN7 GOTO A5"}) {
        SCOPED_TRACE(line);
        moves.clear();
        g_activeWcsOffset[0] = g_activeWcsOffset[1] = 0;
        Program(line);
        InputOn(card, 1);
        Run(kRunWhole);
        EXPECT_EQ(Travel(moves).size(), 2u);
    }
}

TEST_F(RunnerTest, WaitEndsAtTheFourthReplyAndLeavesTheInputUsed) {
    SetProgram({"WAIT IN11", "M02"});
    InputOn(card, 11);
    Run(kRunWhole);
    EXPECT_EQ(g_logicalInputs[11].load(), -600);
    EXPECT_EQ(g_runAbortLatch.load(), 0);
}

TEST_F(RunnerTest, WaitWithAnActionRunsItEveryCycle) {
    SetProgram({"WAIT IN11 M03", "M02"});
    card.onFrame = [this](const iotest::Recorded&, size_t n) {
        if (n == 6) card.SetInput(7, 1, true);
    };
    g_outputWord = 0;
    Run(kRunWhole);
    EXPECT_EQ(g_outputWord.load() & 0x0001, 0x0001);
    EXPECT_EQ(g_logicalInputs[11].load(), -600);
}

TEST_F(RunnerTest, StopEndsAWaitWithOutputsOff) {
    SetProgram({"WAIT IN11", "G55", "M02"});
    g_workOffsetG55[0] = 1;
    card.onFrame = [](const iotest::Recorded&, size_t n) {
        if (n == 20) g_stopEvent.Set();
    };
    Run(kRunWhole);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_TRUE(Travel(moves).empty());
}

TEST_F(RunnerTest, TheLastLineIsNeverRun) {
    g_workOffsetG55[0] = 1;
    SetProgram({"G91", "G55"});
    Run(kRunWhole);
    EXPECT_TRUE(Travel(moves).empty());
}

}  // namespace
}  // namespace runnertest
