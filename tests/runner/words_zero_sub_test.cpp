// Subprogram calls and their ends, the circles of "shuju.txt", the ellipse word, the work zero
// and its return, and the words that are only skipped.
#include <filesystem>
#include <fstream>
#include <string>

#include "runner/words.h"
#include "runner_fixture.h"

namespace runnertest {
namespace {

// Runs short programs through the word runner and checks what they leave behind: the recorded
// moves, the message boxes and the run's globals. Each test gets a folder of its own, which
// becomes the work folder, so L10 reads just the shuju.txt that the test wrote there. The move
// hook turns travel into work pulses as the moves are recorded. Several tests run more than one
// program, and the moves and boxes pile up between runs unless the test clears them.
std::vector<std::pair<int, std::string>> g_barTexts;
void RecordBar(int id, const char* text) { g_barTexts.emplace_back(id, text); }

class ZeroSubTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        // The test's name is part of the path, so a shuju.txt from one test is never found by
        // another that expects none.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("words_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
        std::snprintf(g_workFolder, sizeof g_workFolder, "%s", dir_.c_str());
        // At 0.001 per pulse a move of X 5 adds 5000 pulses; lround keeps a travel such as
        // 2.9999999 from losing a pulse. A test that sets its own onMove replaces this hook, and
        // the counters then stand still.
        onMove = [](const RunnerMove& m) {
            // The step routines' work counters follow the head.
            g_workPulsesX += static_cast<int>(std::lround(m.d[0] / 0.001));
            g_workPulsesY += static_cast<int>(std::lround(m.d[1] / 0.001));
        };
        // The counters are globals and would otherwise carry the travel of the test before.
        g_workPulsesX = 0;
        g_workPulsesY = 0;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        RunnerTest::TearDown();
    }
    // Linear moves count only with the line flag set, which leaves out positioning moves made
    // around the program; the other kinds are taken with or without it.
    std::vector<RunnerMove> LineMoves(RunnerMove::Kind kind = RunnerMove::kLinear) const {
        std::vector<RunnerMove> out;
        for (const auto& m : moves)
            if (m.kind == kind && (m.text == 1 || kind != RunnerMove::kLinear)) out.push_back(m);
        return out;
    }
    // Binary mode keeps "\r\n" and "\n" exactly as given. The temporary stream closes at the end
    // of the statement, so the file is complete before Run reads it.
    void WriteShuju(const std::string& text) { std::ofstream(dir_ / "shuju.txt", std::ios::binary) << text; }
    std::filesystem::path dir_;
};

// Rows 0..n: the main program, then filler comments up to the label line.
void SubprogramProgram(const char* call) {
    // The first M02 ends the main program, so the body from Q5 to M17 is reached only through the
    // call.
    SetProgram({"G91", call, "G01 Y1 F300", "M02", ";", ";", ";", ";", ";", ";", "Q5", "G01 X1 F300", "M17", "M02"});
}

TEST_F(ZeroSubTest, CalledBodyRunsItsCountThenTheLineAfterTheCall) {
    // A space and a comma both separate the label from the count: three passes of X1, then the Y1
    // after the call, make four moves.
    for (const char* call : {"L5 3", "L5,3"}) {
        SCOPED_TRACE(call);
        moves.clear();
        SubprogramProgram(call);
        EXPECT_EQ(Run(kRunWhole), 0);
        auto m = LineMoves();
        ASSERT_EQ(m.size(), 4u);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(m[i].d[0], 1);
        EXPECT_DOUBLE_EQ(m[3].d[1], 1);
        EXPECT_EQ(g_subprogramDepth.load(), 0);
    }
}

// A call without a count repeats its body until stopped. The event is set during the seventh move,
// and n still being 7 afterwards shows that no eighth pass began.
TEST_F(ZeroSubTest, EndlessBodyStopsOnTheStopEvent) {
    SubprogramProgram("L5");
    int n = 0;
    onMove = [&](const RunnerMove& m) {
        if (m.text == 1 && ++n == 7) g_stopEvent.Set();
    };
    Run(kRunWhole);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
}

TEST_F(ZeroSubTest, DeepNestingAndAStrayM17EndTheRunWithTheirLine) {
    g_subprogramDepth = 0;
    // Q1 calls itself in row 4, so the nesting has no end, and the box names that row rather than
    // the call in row 1.
    SetProgram({"L1", "M02", "Q1", "L1", "M17", "M02"});
    Run(kRunWhole);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "第4行 子程序嵌套超过十层: L1");
    EXPECT_EQ(g_subprogramDepth.load(), 0);  // refused before the first call

    boxes.clear();
    // M17 with no call open stops the run, so the G01 after it must not move.
    SetProgram({"G91", "M17", "G01 X1", "M02"});
    Run(kRunWhole);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("M17"), std::string::npos);
    EXPECT_TRUE(LineMoves().empty());

    boxes.clear();
    SetProgram({"L7", "G91 G01 X1", "M02"});  // no label Q7: the call is ignored
    Run(kRunWhole);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(LineMoves().size(), 1u);
}

// What only the run finds on its way it refuses by the word at fault, not the whole line.
TEST_F(ZeroSubTest, RefusalsOnTheWayNameTheirWord) {
    // The file has to exist here, or the L10 case would end with the box for a missing file
    // instead of the one for the radius.
    WriteShuju("0 0\n");
    struct Case {
        std::vector<const char*> rows;
        const char* box;
    } cases[] = {
        {{"G91", "L5 99999999999 (parts)", "M02", "Q5", "G01 X1 F300", "M17"}, "第2行 数值超出范围: 99999999999"},
        {{"G91", "L10 F100 R5", "M02"}, "第2行 L10 没有半径 R: L10"},
        {{"G91", "G04 P99999999999 (dwell)", "M02"}, "第2行 数值超出范围: P99999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        boxes.clear();
        // The faulty word stands in the second row each time, hence the same row number; the box
        // leaves out the rest of the row, such as the comment in brackets.
        SetProgramRows(c.rows);
        Run(kRunWhole);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.box);
    }
}

TEST_F(ZeroSubTest, CirclesOfShujuWithOrWithoutAFinalLineEnd) {
    for (const char* text : {"0 0\n50 0\n", "0 0\r\n50 0", "0 0 50 0 end 7 7"}) {
        SCOPED_TRACE(text);
        moves.clear();
        WriteShuju(text);
        // With radius 5 the first circle is entered at X -5, its centre less the radius. The arc
        // ends where it began, so the next travel is the full centre distance: from -5 to 45 is
        // 50. The pair after "end" would make a third circle and must not be read.
        SetProgram({"G91", "L10 R5", "M02"});
        Run(kRunWhole);
        auto m = LineMoves();
        ASSERT_EQ(m.size(), 2u);
        EXPECT_DOUBLE_EQ(m[0].d[0], -5);
        EXPECT_DOUBLE_EQ(m[1].d[0], 50);
        EXPECT_DOUBLE_EQ(m[1].feed, 6000);
        EXPECT_EQ(m[1].type, 3);
        auto arcs = LineMoves(RunnerMove::kArc);
        ASSERT_EQ(arcs.size(), 2u);
        EXPECT_DOUBLE_EQ(arcs[0].d[2], -5);
    }
}

TEST_F(ZeroSubTest, MissingShujuOrRadiusEndsTheRunWithAMessage) {
    // No shuju.txt was written, so this is the box an absent file brings.
    SetProgram({"G91", "L10 R5", "G01 X1", "M02"});
    Run(kRunWhole);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "shuju.txt为只读文件，请删除");
    EXPECT_TRUE(LineMoves().empty());

    boxes.clear();
    g_chineseUi = 0;
    Run(kRunWhole);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "File shuju.txt is read only, Please cancel it");
    // The boxes checked further down are in Chinese again.
    g_chineseUi = 1;

    boxes.clear();
    WriteShuju("0 0\n");
    SetProgram({"G91", "L10", "G01 X1", "M02"});
    Run(kRunWhole);
    // Without "R" in the line L10 is an ordinary call of label Q10, which no line holds.
    EXPECT_TRUE(boxes.empty());
    // A bare R makes this the circle form, and the file is still there from above, so the missing
    // number is the only thing left to refuse.
    SetProgram({"G91", "L10 F100 R", "G01 X1", "M02"});
    Run(kRunWhole);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "第2行 代码缺少数值: R");
}

TEST_F(ZeroSubTest, EllipseWordShowsItsPerimeterAndTakesTheNextWord) {
    SetCoordinateBarWriter(RecordBar);
    g_barTexts.clear();
    SetProgram({"D20 H10", "D20 M01", "M02"});
    Run(kRunWhole);
    // The writer is taken out before the checks, so later tests do not add to the global list.
    SetCoordinateBarWriter(nullptr);
    bool shown = false;
    for (const auto& [id, text] : g_barTexts) shown = shown || (id == 1329 && text == "48.474 ");
    EXPECT_TRUE(shown);
    EXPECT_EQ(g_pieceCount.load(), 0);  // the M01 after D was taken by it
    // The table holds running lengths: half the perimeter at index 90, the whole at 180, and
    // strictly rising in between.
    EXPECT_DOUBLE_EQ(g_ellipseLengthTable[90], g_ellipsePerimeter / 2);
    EXPECT_DOUBLE_EQ(g_ellipseLengthTable[180], g_ellipsePerimeter);
    for (int k = 1; k < kEllipseTableSize; ++k) EXPECT_GT(g_ellipseLengthTable[k], g_ellipseLengthTable[k - 1]);

    // So small a D does not shrink the ellipse to nothing: semi-axis A comes out as 1.0.
    SetProgram({"D0.1 H4", "M02"});
    Run(kRunWhole);
    EXPECT_DOUBLE_EQ(g_ellipseSemiAxisA, 1.0);
}

TEST_F(ZeroSubTest, WorkZeroAndTheReturnToIt) {
    // G29 sets the zero at X 5, so G30 goes back by -3 and -2, not by -8 to where the program
    // began. T1 and T2 in between change nothing.
    SetProgram({"G91", "G01 X5 F300", "G29", "T1", "T2", "G01 X3 Y2", "G30", "M02"});
    Run(kRunWhole);
    auto back = LineMoves(RunnerMove::kMultiAxis);
    ASSERT_GE(back.size(), 1u);  // the first is G30's
    EXPECT_NEAR(back[0].d[0], -3, 1e-9);
    EXPECT_NEAR(back[0].d[1], -2, 1e-9);
    EXPECT_DOUBLE_EQ(back[0].feed, 6000);
}

}  // namespace
}  // namespace runnertest
