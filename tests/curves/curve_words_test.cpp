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
    // The second: a missing Y is no travel; its control points are travels from where the head
    // stands, as its end is.
    const double second[6] = {0, 0, 0, 1, 1, 1};
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(curves[1].d[k], second[k]) << k;
    EXPECT_DOUBLE_EQ(curves[1].curve[0], 1);
    EXPECT_DOUBLE_EQ(curves[1].curve[1], 0);
    EXPECT_DOUBLE_EQ(curves[1].curve[2], 0);
    ASSERT_EQ(lastProg.size(), 4u);
    EXPECT_DOUBLE_EQ(lastProg[2], 15);
    EXPECT_DOUBLE_EQ(lastProg[3], 0);
}

// One curve in every frame a program can write it in: the head stands at (30, 20) mm (G55 and
// G92 give that place other numbers), the curve ends 10 mm on in X with its control points 3 and
// 7 mm on and 5 mm up. What reaches the executor is the curve from the head in mm on the axes;
// the line after it moves 10 mm on from the curve's end.
struct FrameCase {
    const char* name;
    std::vector<std::string> before;  // the lines up to the head's place
    const char* curve;                // the G08 line
    std::vector<std::string> sequence;  // the same curve's end as a G07 run
    const char* after;                // 10 mm on from the end
    double unit;                      // mm of a program unit (1 or 25.4)
};

const FrameCase kFrames[] = {
    {"G90", {"G90 G21", "G00 X30 Y20"}, "G08 X40 Y20 X33 Y25 X37 Y25 F3000",
     {"G07 X33 Y25", "G07 X37 Y25", "G07 X40 Y20"}, "G01 X50 Y20", 1.0},
    {"G91", {"G91 G21", "G00 X30 Y20"}, "G08 X10 Y0 X3 Y5 X7 Y5 F3000",
     {"G07 X3 Y5", "G07 X4 Y0", "G07 X3 Y-5"}, "G01 X10 Y0", 1.0},
    {"G92", {"G90 G21", "G00 X30 Y20", "G92 X100 Y100"}, "G08 X110 Y100 X103 Y105 X107 Y105 F3000",
     {"G07 X103 Y105", "G07 X107 Y105", "G07 X110 Y100"}, "G01 X120 Y100", 1.0},
    {"G55", {"G90 G21", "G55", "G00 X45 Y0"}, "G08 X55 Y0 X48 Y5 X52 Y5 F3000",
     {"G07 X48 Y5", "G07 X52 Y5", "G07 X55 Y0"}, "G01 X65 Y0", 1.0},
    {"G20", {"G90 G20", "G00 X1 Y1"}, "G08 X1.4 Y1 X1.12 Y1.2 X1.28 Y1.2 F100",
     {"G07 X1.12 Y1.2", "G07 X1.28 Y1.2", "G07 X1.4 Y1"}, "G01 X1.8 Y1", 25.4},
};

TEST_F(CurveWordsTest, CurvesRunFromTheHeadToTheProgramsPointInEveryFrame) {
    g_workOffsetG55[0] = -15;
    g_workOffsetG55[1] = 20;
    for (const FrameCase& f : kFrames) {
        for (bool bezier : {true, false}) {
            SCOPED_TRACE(std::string(f.name) + (bezier ? " G08" : " G07"));
            moves.clear();
            std::vector<std::string> lines = f.before;
            if (bezier) lines.push_back(f.curve);
            else lines.insert(lines.end(), f.sequence.begin(), f.sequence.end());
            if (!bezier) lines.insert(lines.end() - 3, "F3000");
            lines.push_back(f.after);
            lines.push_back("M02");
            std::vector<const char*> rows;
            for (const std::string& l : lines) rows.push_back(l.c_str());
            SetProgramRows(rows);
            Run(kRunWhole);
            const double u = f.unit;
            // The program's numbers in mm from the head: 0.4 inch is 10.16 mm.
            const double e = u == 1 ? 10 : 0.4 * u, cx1 = u == 1 ? 3 : 0.12 * u, cx2 = u == 1 ? 7 : 0.28 * u,
                         cy = u == 1 ? 5 : 0.2 * u;
            if (bezier) {
                const auto curves = Of(RunnerMove::kBezier);
                ASSERT_EQ(curves.size(), 1u);
                const double want[6] = {0, 0, cx1, cy, cx2, cy};
                for (int k = 0; k < 6; ++k) EXPECT_NEAR(curves[0].d[k], want[k], 1e-9) << k;
                EXPECT_NEAR(curves[0].curve[0], e, 1e-9);
                EXPECT_NEAR(curves[0].curve[1], 0, 1e-9);
            } else {
                const auto spans = Of(RunnerMove::kSplineSpan);
                ASSERT_EQ(spans.size(), 2u);
                const double want[6] = {0, 0, cx1, cy, cx2, cy};
                for (int k = 0; k < 6; ++k) EXPECT_NEAR(spans[0].d[k], want[k], 1e-9) << k;
                EXPECT_NEAR(spans[0].curve[0], e, 1e-9);
                EXPECT_NEAR(spans[0].curve[1], 0, 1e-9);
            }
            // The line after: 10 mm (0.4 inch) on in X, nothing in Y.
            std::vector<RunnerMove> lin;  // the program's own lines, not the run's returns
            for (const auto& m : Of(RunnerMove::kLinear))
                if (m.text == 1) lin.push_back(m);
            ASSERT_FALSE(lin.empty());
            EXPECT_NEAR(lin.back().d[0], e, 1e-9);
            EXPECT_NEAR(lin.back().d[1], 0, 1e-9);
        }
    }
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
