// The compensated pass: the offset path's moves corner by corner, the lead-in and lead-out, the
// words a compensated path passes over or runs, the dwell and the program stop inside it, and
// the nested run of back travel.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/ui/keys.h"
#include "runner/comp.h"
#include "tests/runner/runner_fixture.h"

namespace comptest {
namespace {

using runner::RunnerMove;
using runnertest::RunnerTest;
using runnertest::SetProgram;

class PassTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        applyMoves = false;
        g_toolRadiusComp = 2.0f;
        g_compSide = 0;
        g_delayM07 = g_delayM08 = g_delayM09 = g_delayM10 = 0;
        g_coordRotation = 0.0;
        g_runStartLine = 0;
    }
    // X, Y travel of the moves that travel, in order (the end of the run adds still ones).
    std::vector<std::pair<double, double>> Path() const {
        std::vector<std::pair<double, double>> out;
        for (const auto& m : runnertest::Travelling(moves)) out.emplace_back(m.d[0], m.d[1]);
        return out;
    }
    void ExpectPath(std::vector<std::pair<double, double>> want) {
        const auto got = Path();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(got[i].first, want[i].first, 1e-9);
            EXPECT_NEAR(got[i].second, want[i].second, 1e-9);
        }
    }
};

TEST_F(PassTest, LeftOffsetPathWithLeadInAndLeadOut) {
    SetProgram({"G91", "G41 G01 X10 Y0 F600", "G01 X0 Y10", "G40", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    ExpectPath({{8, 0}, {0, 10}, {2, 0}});
    EXPECT_EQ(moves[0].text, 0);  // the lead-in
    EXPECT_DOUBLE_EQ(moves[0].feed, 600);
    EXPECT_EQ(g_compSide.load(), 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PassTest, CornersOfASquareRunOnTheOffsetPath) {
    SetProgram({"G91", "G42 G01 X10 Y0", "G01 X0 Y10", "G01 X-10 Y0", "G01 X0 Y-10", "G40", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    // Right of a counter-clockwise square: the lead-in to the right of the second side, outer
    // corners of exactly 90 degrees with one point each, and the lead-out.
    ExpectPath({{12, 0}, {0, 12}, {-14, 0}, {0, -12}, {2, 0}});
    EXPECT_EQ(moves[1].text, 1);
    double x = 0, y = 0;
    for (auto [dx, dy] : Path()) x += dx, y += dy;
    EXPECT_NEAR(x, 0, 1e-9);  // back on the programmed end point
    EXPECT_NEAR(y, 0, 1e-9);
}

TEST_F(PassTest, NoToolRadiusLeavesTheLineUnrunAndTheNextUncompensated) {
    g_toolRadiusComp = 0.0f;
    SetProgram({"G91", "G41 G01 X10", "G01 X5 Y0", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    ExpectPath({{5, 0}});
}

TEST_F(PassTest, ShortLineBackIsCarriedIntoTheNextLine) {
    SetProgram({"G91", "G41 G01 X10 Y0", "G01 X-0.5 Y0", "G01 X0 Y10", "G01 X10 Y0", "G40", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    // The lead-in, the merged line, the connector of its outer corner, the last line and the
    // lead-out: the 0.5 mm line fills no slot.
    ASSERT_EQ(Path().size(), 5u);
    double x = 0, y = 0;
    for (auto [dx, dy] : Path()) x += dx, y += dy;
    EXPECT_NEAR(x, 19.5, 1e-9);
    EXPECT_NEAR(y, 10, 1e-9);
    for (auto [dx, dy] : Path()) EXPECT_FALSE(std::fabs(dx + 0.5) < 1e-9 && std::fabs(dy) < 1e-9);
}

TEST_F(PassTest, WordsThePassPassesOver) {
    // A comment line, G90 and M1 inside the path change nothing.
    SetProgram({"G91", "G41 G01 X10 Y0 F600", "(G01 X100)", "G90", "M1", "G01 X0 Y10", "G40", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    ExpectPath({{8, 0}, {0, 10}, {2, 0}});
    EXPECT_EQ(g_distanceMode.load(), 91);
}

TEST_F(PassTest, AbsoluteMoveAfterAnIncrementalPathMeasuresFromItsProgrammedEnd) {
    SetProgram({"G91", "G41 G01 X10 Y0", "G01 X0 Y10", "G40", "G90", "G01 X0 Y0", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    ASSERT_EQ(Path().size(), 4u);
    EXPECT_NEAR(Path()[3].first, -10, 1e-9);
    EXPECT_NEAR(Path()[3].second, -10, 1e-9);
}

TEST_F(PassTest, AxisWordFirstOnALineContinuesTheArc) {
    SetProgram({"G91", "G41 G01 X10 Y0", "G02 X10 Y-10 I0 J-10", "X-10 Y-10 I-10 J0", "G40", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    int arcs = 0;
    for (const auto& m : moves) arcs += m.kind == RunnerMove::kArc;
    EXPECT_EQ(arcs, 2);  // both quarters ran as clockwise arcs
    for (const auto& m : moves) {
        if (m.kind == RunnerMove::kArc) {
            EXPECT_EQ(m.feeds[2], -1);
        }
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PassTest, G40WithoutCompensationRepeatsNothing) {
    SetProgram({"G91", "G41 G01 X10 Y0", "G01 X0 Y10", "G40", "G40 G01 X5 Y0", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    ExpectPath({{8, 0}, {0, 10}, {2, 0}, {5, 0}});
}

TEST_F(PassTest, SubprogramBodyRunsInsideThePathAndReturns) {
    SetProgram({"G91", "G41 G01 X10 Y0", "L5 2", "G40", "M02", "Q5", "G01 X0 Y5", "M17", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    // The body's line twice, then the path ends at the G40 after the call.
    ExpectPath({{8, 0}, {0, 5}, {0, 5}, {2, 0}});
    EXPECT_EQ(g_subprogramDepth.load(), 0);
}

TEST_F(PassTest, CallsTooDeepOrCountsOutOfRangeEndTheRunWithTheLoopsMessage) {
    g_chineseUi = 1;
    struct Case {
        std::vector<const char*> rows;
        const char* message;
    } cases[] = {
        // Q5 calls itself: the eleventh call is one too many.
        {{"G91", "G41 G01 X10 Y0", "L5 2", "G40", "M02", "Q5", "L5 2", "M17", "M02"}, "第7行 子程序嵌套超过十层"},
        {{"G91", "G41 G01 X10 Y0", "L5 99999999999", "G40", "M02", "Q5", "G01 X0 Y5", "M17", "M02"}, "第3行 数值超出范围"},
        {{"G91", "G41 G01 X10 Y0", "G04 P99999999999", "G01 X0 Y10", "G40", "M02"}, "第3行 数值超出范围"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        boxes.clear();
        moves.clear();
        g_subprogramDepth = 0;
        runnertest::SetProgramRows(c.rows);
        Run(kRunWhole);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].find(c.message), 0u) << boxes[0];
        // Nothing after the refused line ran: at most the path's first corner moved.
        EXPECT_LE(Path().size(), 1u);
    }
    g_subprogramDepth = 0;
}

TEST_F(PassTest, DwellInThePassLastsItsTimeInTimedBlocks) {
    SetProgram({"G91", "G41 G01 X10 Y0", "G04 P100", "G01 X0 Y10", "G40", "M02"});
    card.Clear();
    EXPECT_EQ(Run(kRunWhole), 0);
    EXPECT_EQ(card.CountKind(iotest::Kind::kBlock5), 20u);
    ExpectPath({{8, 0}, {0, 10}, {2, 0}});
}

TEST_F(PassTest, ProgramStopInThePassEndsOnTheStopEvent) {
    SetProgram({"G91", "G41 G01 X10 Y0", "M00", "G01 X0 Y10", "G40", "M02"});
    // The stop's wait sends still segments of period 100; a stop asked then ends the run.
    card.onFrame = [n = std::make_shared<int>(0)](const iotest::Recorded& r, size_t) {
        if (r.kind == iotest::Kind::kStill && r.seg.group[kAxisX].period == 100 && ++*n == 3) g_stopEvent.Set();
    };
    Run(kRunWhole);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_TRUE(Path().empty());  // the lead-in comes after the stop
}

TEST_F(PassTest, ProgramStopInThePassGoesOnForKeysOnThePanelNotForKeysTypedIntoText) {
    struct Case {
        int vk;
        bool inText, goesOn;
    } cases[] = {
        {ui::VK_SPACE, true, false},
        {ui::VK_RETURN, true, false},
        {ui::VK_SPACE, false, true},
        {ui::VK_RETURN, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.vk << (c.inText ? " in text" : " on the panel"));
        ui::ClearKeyState();
        g_continueEvent.Reset();
        moves.clear();
        SetProgram({"G91", "G41 G01 X10 Y0", "M00", "G01 X0 Y10", "G40", "M02"});
        card.Clear();
        int held = 0;
        card.onFrame = [&](const iotest::Recorded& r, size_t) {
            if (r.kind != iotest::Kind::kStill || r.seg.group[kAxisX].period != 100 || g_currentLine.load() != 2)
                return;
            if (++held == 3) {
                ui::SetKeyState(c.vk, true, c.inText);
                ui::SetKeyState(c.vk, false);
            }
            if (held == 40) g_continueEvent.Set();  // ends a wait that the key left holding
        };
        EXPECT_EQ(Run(kRunWhole), 0);
        card.onFrame = nullptr;
        ui::ClearKeyState();
        g_continueEvent.Reset();
        if (c.goesOn)
            EXPECT_LT(held, 10);
        else
            EXPECT_GE(held, 40);
        ExpectPath({{8, 0}, {0, 10}, {2, 0}});
    }
}

TEST_F(PassTest, NestedRunReturnsPastTheStartLineAndKeepsThePositions) {
    SetProgram({"G91", "G41 G01 X10 Y0", "G01 X0 Y10", "G01 X-10 Y0", "G40", "M02"});
    g_posX = 1234;
    g_posY = -55;
    g_runStartLine = 2;
    EXPECT_EQ(Run(kRunNested, 2), 0);
    EXPECT_TRUE(Path().empty());  // nothing before the start line moves
    EXPECT_EQ(g_posX.load(), 1234);
    EXPECT_EQ(g_posY.load(), -55);
    // The window stands at the start line: the element of line 2 in slot 0.
    EXPECT_NEAR(g_compWindow[0].dy, 10, 1e-9);
    EXPECT_NEAR(g_cornerPrev[0], -2, 1e-9);
}

}  // namespace
}  // namespace comptest

namespace comptest {
namespace {

class BackTravelTest : public PassTest {};

TEST_F(BackTravelTest, BackAtACornerRetracesTheOffsetPathToItsStart) {
    // Left of a staircase of seven lines; the operator steps back while the fifth element runs.
    SetProgram({"G91", "G41 G01 X10 Y0", "G01 X0 Y10", "G01 X10 Y0", "G01 X0 Y10", "G01 X10 Y0", "G01 X0 Y10",
                "G01 X10 Y0", "G40", "M02"});
    int calls = 0;
    std::vector<RunnerMove> back;
    onMove = [&](const RunnerMove& m) {
        if (++calls > 60) moveResult = 1;  // a walk that never ends fails here
        if (g_runDirection.load() == -1) {
            back.push_back(m);
            Apply(m);
            g_runStartLine = g_currentLine.load() - 1;  // the executor's end of a retrace
            return;
        }
        if (m.text == 1 && g_currentLine.load() == 6 && g_runStartLine.load() == 0) {
            // Held, stepped back and retraced to the move's start: no net travel.
            g_runDirection = -1;
            g_moveInterruptState = 7;
            g_continuePrev = 1;
            g_runStartLine = g_currentLine.load() - 1;
            return;
        }
        Apply(m);
    };
    // Back over the lead-in, the run waits at the program's start: the operator ends it there.
    std::atomic<bool> ran{false};
    std::thread operatorThread([&] {
        while (!ran.load() && g_runWait.load() != kRunWaitCutStart) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_waitAbortRequest = 1;
    });
    Run(kRunWhole);
    ran = true;
    operatorThread.join();
    g_waitAbortRequest = 0;
    EXPECT_LT(calls, 60);
    // The elements before it backwards, each from its end offset to its start offset, then the
    // lead-in back to the programmed start.
    ASSERT_GE(back.size(), 4u);
    const double want[3][2] = {{0, -10}, {-10, 0}, {0, -12}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].type, 7);
        EXPECT_NEAR(back[i].d[0], want[i][0], 1e-9);
        EXPECT_NEAR(back[i].d[1], want[i][1], 1e-9);
    }
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_posY.load(), 0);
    EXPECT_EQ(g_compSide.load(), 0);
}

}  // namespace
}  // namespace comptest
