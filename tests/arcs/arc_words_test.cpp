// The arc words: arguments of the executors from I/J, R and three-point lines, refused
// geometry, the mode-11 split, exact stop before output lines, the feed cap, chord mode, the
// back-run from the point history and the weld overlap of a closed circle.
#include <cmath>

#include "core/cut_sequence.h"
#include "motion/arc_frame.h"
#include "runner/words.h"
#include "runner/words_arc.h"
#include "tests/runner/runner_fixture.h"

namespace runnertest {
namespace {

constexpr double kPi_ = 3.14159265358979;

class ArcWordsTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        onMove = [this](const RunnerMove& m) {
            if (m.kind == RunnerMove::kArc) pathControls.push_back(g_pathControl);
            if (g_pathControl == 60) g_pathControl = 0;  // the executor takes the exact stop
        };
        for (auto* d : {&g_delayM07, &g_delayM08, &g_delayM09, &g_delayM10, &g_delayM91, &g_delayM92}) *d = 0;
        g_pitchCompOn = 0;
        g_coordRotation = 0.0;
        g_turningLayout = 0;
        g_weldCloseOverlap = 0.0f;
        g_weldCloseArmed = 0;
        g_chordArcMode = 0;
        g_pathPointIndex = 0;
    }
    std::vector<RunnerMove> Arcs() const {
        std::vector<RunnerMove> out;
        for (const auto& m : moves)
            if (m.kind == RunnerMove::kArc || m.kind == RunnerMove::kChordArcCW || m.kind == RunnerMove::kChordArcCCW)
                out.push_back(m);
        return out;
    }
    std::vector<int> pathControls;  // at each plane arc
};

TEST_F(ArcWordsTest, EndAndCentreReachThePlaneArc) {
    struct Case {
        const char* line;
        double x, y, i, j;
        int dir;
    } cases[] = {
        {"G02 X10 Y0 I5 J0", 10, 0, -5, 0, -1},
        {"G03 X10 Y0 I5 J0", 10, 0, -5, 0, 1},
        {"G02 X10 Y0 R5", 10, 0, -5, 0, -1},
        {"G02 X10 Y0 R-5", 10, 0, -5, 0, -1},
        {"G02 X5 Y5 X10 Y0", 10, 0, -5, 0, -1},  // through the pass point (5, 5)
        {"G03 X0 Y10 R5", 0, 10, 0, -5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        moves.clear();
        SetProgram({"G91", c.line, "M02"});
        Run(kRunWhole);
        const auto arcs = Arcs();
        ASSERT_EQ(arcs.size(), 1u);
        EXPECT_NEAR(arcs[0].d[0], c.x, 1e-9);
        EXPECT_NEAR(arcs[0].d[1], c.y, 1e-9);
        EXPECT_NEAR(arcs[0].d[2], c.i, 1e-9);
        EXPECT_NEAR(arcs[0].d[3], c.j, 1e-9);
        EXPECT_EQ(arcs[0].feeds[2], c.dir);
        EXPECT_EQ(arcs[0].type, kRunWhole);
    }
}

TEST_F(ArcWordsTest, CaretLineRunsOnlyItsArcAndEndsAtRest) {
    SetProgram({"G91", "G01 X1 F600", "G03 X10 Y0 I5 J0", "G01 X5", "M02"});
    g_runStartLine = 2;
    Run(kRunCaretLine, 2);
    g_runStartLine = 0;
    const auto t = Travelling(moves);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, RunnerMove::kArc);
    EXPECT_DOUBLE_EQ(t[0].d[0], 10);
    EXPECT_EQ(t[0].feeds[2], 1);
    EXPECT_EQ(t[0].type, kRunCaretLine);
    ASSERT_FALSE(pathControls.empty());
    EXPECT_EQ(pathControls.back(), 60);
}

TEST_F(ArcWordsTest, GeometryWithoutASweepIsRefusedWithItsMessage) {
    struct Case {
        const char* line;
        int layout;
        const char* message;
    } cases[] = {
        // No chord for R to span: the check refuses it before the run moves.
        {"G02 X0 Y0 R5", 0, "G02、G03圆弧半径错误"},
        {"G03 X0.0005 Y0 R5", 0, "G02、G03圆弧半径错误"},
        {"G02 X5 Y0 I5 J0", 0, "圆弧半径太小"},  // the end on the centre
        // Shorter than half the chord: the check refuses it before the run moves.
        {"G02 X10 Y0 R3", 0, "G02、G03圆弧半径错误"},
        {"G03 X0 Y10 R4", 0, "G02、G03圆弧半径错误"},
        {"G02 X10 Z0 R5", 3, "圆弧长度为零"},
        {"G02 X10 Z5 R0", 3, "圆弧长度为零"},
        {"G02 X10 Z5 R1", 3, "圆弧半径太小"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        moves.clear();
        boxes.clear();
        g_turningLayout = c.layout;
        SetProgram({"G91", c.line, "G01 X1", "M02"});
        Run(kRunWhole);
        EXPECT_TRUE(Arcs().empty());
        ASSERT_FALSE(boxes.empty());
        // The refusal names the line, its reason and the line's text.
        EXPECT_EQ(boxes.front().rfind("第2行 ", 0), 0u) << boxes.front();
        EXPECT_NE(boxes.front().find(c.message), std::string::npos) << boxes.front();
        for (const auto& m : moves) EXPECT_NE(m.d[0], 1.0);  // the run ended at the arc
    }
}

TEST_F(ArcWordsTest, FullCircleInSingleBlockSplitsAt120And240Degrees) {
    SetProgram({"G91", "G02 X0 Y0 I5 J0", "M02"});
    Run(kRunSingleBlockCorrect);
    const auto arcs = Arcs();
    ASSERT_EQ(arcs.size(), 3u);
    const double h = 5 * std::sin(kPi_ / 3);
    const double expect[3][4] = {{7.5, h, -5, 0}, {0, -2 * h, 2.5, h}, {-7.5, h, 2.5, -h}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        for (int v = 0; v < 4; ++v) EXPECT_NEAR(arcs[k].d[v], expect[k][v], 1e-6);
        EXPECT_EQ(arcs[k].type, kRunSingleBlockCorrect);
        EXPECT_EQ(arcs[k].feeds[2], -1);
    }
    EXPECT_EQ(g_arcSplitPiece.load(), 1);
}

TEST_F(ArcWordsTest, ExactStopBeforeOutputLinesByTheirDelays) {
    struct Case {
        const char* arc;
        const char* next;
        int m07, m09;
        int pathControl;
    } cases[] = {
        {"G02 X10 Y0 I5 J0", "M07", 3, 0, 60},
        {"G02 X10 Y0 I5 J0", "M07", 2, 0, 64},
        {"G03 X10 Y0 I5 J0", "M09", 0, 1, 60},
        {"G02 X10 Y0 I5 J0", "M09", 0, 1, 64},
        {"G02 X10 Y0 I5 J0", "M07 F10", 3, 0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.arc << " / " << c.next);
        moves.clear();
        pathControls.clear();
        g_delayM07 = c.m07;
        g_delayM09 = c.m09;
        SetProgram({"G91", "G64", c.arc, c.next, "G01 X1", "M02"});
        Run(kRunWhole);
        ASSERT_FALSE(pathControls.empty());
        EXPECT_EQ(pathControls[0], c.pathControl);
    }
}

TEST_F(ArcWordsTest, FeedAboveTheRapidSpeedRunsAtTheRapidSpeed) {
    SetProgram({"G91", "G02 X10 Y0 I5 J0 F99999", "G03 X10 Y0 I5 J0 F300", "M02"});
    Run(kRunWhole);
    const auto arcs = Arcs();
    ASSERT_EQ(arcs.size(), 2u);
    EXPECT_DOUBLE_EQ(arcs[0].feed, 6000);
    EXPECT_DOUBLE_EQ(arcs[1].feed, 300);
}

TEST_F(ArcWordsTest, ChordModeRunsForwardArcsAsChords) {
    SetProgram({"G91", "G09 L1 D0.5", "G03 X-10 Y10 I-10 J0", "G02 X10 Y0 I5 J0", "M02"});
    Run(kRunWhole);
    const auto arcs = Arcs();
    ASSERT_EQ(arcs.size(), 2u);
    EXPECT_EQ(arcs[0].kind, RunnerMove::kChordArcCCW);
    EXPECT_NEAR(arcs[0].d[2], 10, 1e-9);
    EXPECT_EQ(arcs[1].kind, RunnerMove::kChordArcCW);
}

TEST_F(ArcWordsTest, PointIndexStaysInsideTheHistory) {
    g_pathPointIndex = kPathPoints - 1;
    SetProgram({"G90", "G02 X10 Y0 I5 J0", "M02"});
    Run(kRunWhole);
    EXPECT_LE(g_pathPointIndex, kPathPoints - 1);
    EXPECT_FLOAT_EQ(g_pathPointX[g_pathPointIndex], 10.0f);
}

TEST_F(ArcWordsTest, WeldedCircleRunsOnPastTheCloseAndReturnsAtNineTenthsRapid) {
    g_weldCloseOverlap = 2.0f;
    SetProgram({"G91", "M07", "G02 X0 Y0 I5 J0 F600", "M08", "M02"});
    g_weldCloseArmed = 1;  // as the cut start leaves it
    for (double& d : g_cutDisplacement) d = 0;
    g_laserOn = 1;
    // The M07 line starts the cut; the test's recorder keeps the laser on for the circle.
    onMove = [this](const RunnerMove& m) {
        if (m.kind == RunnerMove::kArc) g_laserOn = 1;
        pathControls.push_back(g_pathControl);
    };
    Run(kRunWhole);
    const auto arcs = Arcs();
    ASSERT_EQ(arcs.size(), 2u);
    // The overlap: 2 mm further along the circle, clockwise from the closing point.
    const double a = 2.0 / 5.0;
    const double ox = 5 - 5 * std::cos(a), oy = 5 * std::sin(a);
    EXPECT_NEAR(arcs[1].d[0], ox, 1e-9);
    EXPECT_NEAR(arcs[1].d[1], oy, 1e-9);
    EXPECT_NEAR(arcs[1].d[2], -5, 1e-9);
    EXPECT_EQ(arcs[1].feeds[2], -1);
    // Then back to the closing point with the laser off.
    const RunnerMove* back = nullptr;
    for (const auto& m : moves)
        if (m.kind == RunnerMove::kLinear && std::fabs(m.d[0] + ox) < 1e-9) back = &m;
    ASSERT_NE(back, nullptr);
    EXPECT_NEAR(back->d[1], -oy, 1e-9);
    EXPECT_DOUBLE_EQ(back->feed, 0.9 * 6000);
    EXPECT_EQ(g_weldCloseArmed.load(), 0);
}

}  // namespace
}  // namespace runnertest
