// The curve and special-move words: what each reads, the executor called with its arguments,
// the G07 window, the G08 points, resumed, caret-line and back runs.
#include <cmath>

#include "motion/bspline_span.h"
#include "motion/linear_move.h"
#include "runner/comp.h"
#include "runner/words_curve.h"
#include "tests/runner/runner_fixture.h"

namespace runnertest {
namespace {

class CurveWordsTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        g_coordRotation = 0.0;
        g_pitchCompOn = 0;
        g_perpendicularityError = 0.0f;
        g_delayM07 = g_delayM08 = g_delayM09 = g_delayM10 = g_delayM91 = g_delayM92 = 0;
        onMove = [this](const RunnerMove& m) {
            if (m.kind == RunnerMove::kSplineSpan) {
                knots.emplace_back(g_splineKnots, g_splineKnots + 6);
            }
        };
    }
    std::vector<RunnerMove> Of(RunnerMove::Kind kind) const {
        std::vector<RunnerMove> out;
        for (const auto& m : moves)
            if (m.kind == kind) out.push_back(m);
        return out;
    }
    std::vector<std::vector<double>> knots;
};

TEST_F(CurveWordsTest, SpecialMoveWordsCallTheirExecutorWithTheWordsRead) {
    struct Case {
        const char* line;
        RunnerMove::Kind kind;
        double d[6];
        double feed;
        int arcWord;
    } cases[] = {
        {"G06 R10 P2 F300", RunnerMove::kHelix, {10, 10, 2}, 300, 0},
        {"G06 R10 R20 P2 F300", RunnerMove::kHelix, {10, 20, 2}, 300, 0},
        {"G06 P2 F300", RunnerMove::kHelix, {0, 0, 2}, 300, 0},
        {"G16 R5 R8 P1 F9000", RunnerMove::kSpiral, {5, 8, 1}, 6000, 0},  // capped at rapid
        {"G33 A2 T3.7", RunnerMove::kOscillate, {2, 3}, 0, 0},
        {"G33 A2", RunnerMove::kOscillate, {2, 0}, 0, 0},
        {"G33 T1", RunnerMove::kOscillate, {0, 1}, 0, 0},
        {"G12 X5 Y5 Z1 X10 Y0 Z2 F9000", RunnerMove::kSpaceArc, {5, 5, 1, 10, 0, 2}, 9000, 1},  // not capped
        {"G13 X5 Y5 X10 Y0 F300", RunnerMove::kSpaceArc, {5, 5, 0, 10, 0, 0}, 300, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        moves.clear();
        g_oscillationAmplitude = 7;  // a G33 without A does not take an earlier amplitude
        SetProgram({"G91", c.line, "M02"});
        Run(kRunWhole);
        const auto got = Of(c.kind);
        ASSERT_EQ(got.size(), 1u);
        for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(got[0].d[k], c.d[k]) << k;
        if (c.kind != RunnerMove::kOscillate) {
            EXPECT_DOUBLE_EQ(got[0].feed, c.feed);
            EXPECT_EQ(got[0].type, kRunWhole);
        }
        if (c.kind == RunnerMove::kSpaceArc) {
            EXPECT_EQ(got[0].feeds[0], c.arcWord);
        }
    }
}

TEST_F(CurveWordsTest, SpaceArcWordsKeepTheirPassPointAndTheirModal) {
    SetProgram({"G91", "G13 X5 Y5 X10 Y0 F300", "X5 Y5", "G12 X5 Y5 X10 Y0", "G12 X4 Y-4", "M02"});
    Run(kRunWhole);
    // After G13 a line of axis words is a G03 arc.
    const auto arcs = Of(RunnerMove::kArc);
    ASSERT_EQ(arcs.size(), 1u);
    EXPECT_EQ(arcs[0].feeds[2], 1);  // counter-clockwise
    // A two-point G12 takes its values as the end and the last pass point.
    const auto space = Of(RunnerMove::kSpaceArc);
    ASSERT_EQ(space.size(), 3u);
    EXPECT_DOUBLE_EQ(space[2].d[0], 5);
    EXPECT_DOUBLE_EQ(space[2].d[1], 5);
    EXPECT_DOUBLE_EQ(space[2].d[3], 4);
    EXPECT_DOUBLE_EQ(space[2].d[4], -4);
}

TEST_F(CurveWordsTest, BackRunTakesAG13FromItsEndThroughThePassPoint) {
    SetProgram({"G91", "G01 X1 F300", "G13 X5 Y5 X10 Y0", "G01 X2", "M02"});
    onMove = [](const RunnerMove& m) {
        if (m.kind == RunnerMove::kLinear && std::fabs(m.d[0] - 2) < 1e-9 && g_runDirection.load() == 1) {
            g_runDirection = -1;
            g_moveInterruptState = 7;
            g_waitAbortRequest = 1;  // the walk waits at the program's start: the run ends there
        }
    };
    Run(kRunWhole);
    const auto space = Of(RunnerMove::kSpaceArc);
    ASSERT_EQ(space.size(), 2u);
    const RunnerMove& back = space[1];
    EXPECT_EQ(back.feeds[0], -1);
    EXPECT_DOUBLE_EQ(back.d[0], -5);
    EXPECT_DOUBLE_EQ(back.d[1], 5);
    EXPECT_DOUBLE_EQ(back.d[3], -10);
    EXPECT_DOUBLE_EQ(back.d[4], 0);
    g_runDirection = 1;
    g_moveInterruptState = 3;
}

TEST_F(CurveWordsTest, ARunResumedOnAHelixLineRunsItFirstAtNineTenthsOfRapid) {
    SetProgram({"G91", "G01 X5 F300", "G06 R10 P2 F300", "M02"});
    g_runStartLine = 2;
    Run(kRunFromCaret, 2);
    g_runStartLine = 0;
    const auto helix = Of(RunnerMove::kHelix);
    ASSERT_EQ(helix.size(), 2u);
    EXPECT_DOUBLE_EQ(helix[0].feed, 0.9 * 6000);
    EXPECT_EQ(helix[0].type, 3);
    EXPECT_DOUBLE_EQ(helix[1].feed, 300);
    EXPECT_EQ(helix[1].type, kRunFromCaret);
}

TEST_F(CurveWordsTest, FourG07LinesRunTwoWindowsTheFlushAndTheClosingMove) {
    SetProgram({"G91", "G01 X1 F600", "G07 X1 Y0 U1", "G07 X1 Y1 U2", "G07 X1 Y2 U3", "G07 X1 Y3 U4", "G01 X1",
                "M02"});
    Run(kRunWhole);
    const auto spans = Of(RunnerMove::kSplineSpan);
    ASSERT_EQ(spans.size(), 3u);
    const double expected[3][8] = {
        {0, 0, 1, 0, 2, 1, 3, 3},  // the third G07: place 1 is the sequence start
        {1, 0, 2, 1, 3, 3, 4, 6},  // the fourth
        {2, 1, 3, 3, 4, 6, 4, 6},  // the flush with the last point repeated
    };
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(spans[s].d[k], expected[s][k]);
        EXPECT_DOUBLE_EQ(spans[s].curve[0], expected[s][6]);
        EXPECT_DOUBLE_EQ(spans[s].curve[1], expected[s][7]);
        EXPECT_DOUBLE_EQ(spans[s].feed, 600);
    }
    // The U values are the knots of the span.
    ASSERT_EQ(knots.size(), 3u);
    EXPECT_EQ(knots[0], (std::vector<double>{0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(knots[1], (std::vector<double>{0, 0, 1, 2, 3, 4}));
    // The recorder sent no pulses: the closing move covers the whole way to the last point.
    bool closing = false;
    for (const auto& m : moves)
        if (m.kind == RunnerMove::kLinear && std::fabs(m.d[0] - 4) < 1e-9 && std::fabs(m.d[1] - 6) < 1e-9)
            closing = true;
    EXPECT_TRUE(closing);
    EXPECT_EQ(g_g07Count, 0);
}

TEST_F(CurveWordsTest, AG07SequenceWithoutUWordsRunsOnEvenKnots) {
    SetProgram({"G91", "G07 X1", "G07 X1", "G07 X1 U2", "M02"});
    Run(kRunWhole);
    ASSERT_EQ(knots.size(), 2u);
    EXPECT_EQ(knots[0], (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_DOUBLE_EQ(g_g07UHistory[6], 2);
}

TEST_F(CurveWordsTest, NoWindowMixesThePointsOfTwoSequences) {
    SetProgram({"G91", "G07 X1", "G07 X1", "G01 X1 F600", "G07 X2 Y0", "G07 X2 Y1", "G07 X2 Y2", "M02"});
    Run(kRunWhole);
    const auto spans = Of(RunnerMove::kSplineSpan);
    // The two-line sequence runs nothing of its own; the next one starts afresh.
    ASSERT_EQ(spans.size(), 2u);
    const double first[6] = {0, 0, 2, 0, 4, 1};
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(spans[0].d[k], first[k]) << k;
    EXPECT_DOUBLE_EQ(spans[0].curve[0], 6);
    EXPECT_DOUBLE_EQ(spans[0].curve[1], 3);
}

TEST_F(CurveWordsTest, G08PassesItsPointsAndTheContinueFlag) {
    SetProgram({"G91", "G08 X15 Y0 X5 Y10 X10 Y10 F600", "G08 X1 X0 Y1 X1 Y1", "M02"});
    std::vector<double> lastProg;
    onMove = [&](const RunnerMove& m) {
        if (m.kind == RunnerMove::kBezier) lastProg.insert(lastProg.end(), {g_lastProgPos[0], g_lastProgPos[1]});
    };
    Run(kRunWhole);
    const auto curves = Of(RunnerMove::kBezier);
    ASSERT_EQ(curves.size(), 2u);
    const double first[6] = {0, 0, 5, 10, 10, 10};
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(curves[0].d[k], first[k]) << k;
    EXPECT_DOUBLE_EQ(curves[0].curve[0], 15);
    EXPECT_DOUBLE_EQ(curves[0].curve[1], 0);
    EXPECT_DOUBLE_EQ(curves[0].curve[2], 1);  // the next line continues the curve
    EXPECT_DOUBLE_EQ(curves[0].feed, 600);
    // The second: a missing Y is no travel; its control points add the program position.
    const double second[6] = {0, 0, 15, 1, 16, 1};
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(curves[1].d[k], second[k]) << k;
    EXPECT_DOUBLE_EQ(curves[1].curve[0], 1);
    EXPECT_DOUBLE_EQ(curves[1].curve[1], 0);
    EXPECT_DOUBLE_EQ(curves[1].curve[2], 0);
    ASSERT_EQ(lastProg.size(), 4u);
    EXPECT_DOUBLE_EQ(lastProg[2], 15);
    EXPECT_DOUBLE_EQ(lastProg[3], 0);
}

TEST_F(CurveWordsTest, AfterAG08TheProgramPositionIsTheCurvesEnd) {
    SetProgram({"G91", "G08 X15 Y0 X5 Y10 X10 Y10 F600", "G90", "G01 X20 Y0", "M02"});
    Run(kRunWhole);
    bool found = false;
    for (const auto& m : Of(RunnerMove::kLinear))
        if (m.text == 1) {
            EXPECT_DOUBLE_EQ(m.d[0], 5);
            EXPECT_DOUBLE_EQ(m.d[1], 0);
            found = true;
        }
    EXPECT_TRUE(found);
}

TEST_F(CurveWordsTest, AStoppedCurveOrOscillationEndsTheRun) {
    for (const char* line : {"G33 A2 T1", "G08 X1 Y0 X0 Y1 X1 Y1 F600", "G16 R5 R8 P1 F300"}) {
        SCOPED_TRACE(line);
        moves.clear();
        SetProgram({"G91", line, "G01 X5 F300", "M02"});
        onMove = [this](const RunnerMove& m) {
            moveResult = (m.kind == RunnerMove::kLinear) ? 0 : 1;
        };
        moveResult = 1;
        Run(kRunWhole);
        for (const auto& m : Of(RunnerMove::kLinear)) EXPECT_NE(m.d[0], 5);
        moveResult = 0;
    }
}

TEST_F(CurveWordsTest, TheCaretLineRunsOnlyItsCurve) {
    SetProgram({"G91", "G01 X3 F600", "G08 X1 Y0 X0 Y1 X1 Y1 F600", "G01 X5", "M02"});
    g_runStartLine = 2;
    Run(kRunCaretLine, 2);
    g_runStartLine = 0;
    EXPECT_EQ(Of(RunnerMove::kBezier).size(), 1u);
    for (const auto& m : Of(RunnerMove::kLinear)) EXPECT_NE(m.d[0], 5);
}

TEST_F(CurveWordsTest, AG08WithoutAFeedEndsTheRunWithTheLineNamed) {
    runner::SetMoveHook({});
    SetProgram({"G91", "G08 X1 Y0 X0 Y1 X1 Y1 F0", "G01 X5 F300", "M02"});
    Run(kRunWhole);
    EXPECT_EQ(g_posX.load(), 0);
    bool named = false;
    for (const auto& b : boxes) named = named || b == "第2行 速度为0, 不能运行: F0";
    EXPECT_TRUE(named);
}

}  // namespace
}  // namespace runnertest
