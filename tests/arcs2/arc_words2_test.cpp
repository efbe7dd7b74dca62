// The arc words reach the helical arcs for a further-axis or C travel of 0.01 or more, and the
// tangential-axis arc after G11.
#include "runner/words.h"
#include "tests/runner/runner_fixture.h"

namespace runnertest {
namespace {

class ArcWords2Test : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        onMove = [](const RunnerMove&) {
            if (g_pathControl == 60) g_pathControl = 0;  // the executor takes the exact stop
        };
        // Set here so that values left by an earlier test cannot change how the arc words are
        // carried out.
        g_coordRotation = 0.0;
        g_turningLayout = 0;
        g_chordArcMode = 0;
        g_pathPointIndex = 0;
    }
};

// The last two cases sit on either side of the limit: C0.01 already makes the arc helical, while
// Z0.005 leaves it a plane arc. The sign of the travel does not matter, as Z-2 shows.
TEST_F(ArcWords2Test, FurtherTravelChoosesTheHelicalTwin) {
    struct Case {
        const char* line;
        RunnerMove::Kind kind;
        double further, c;
    } cases[] = {
        {"G02 X10 Y0 I5 J0 Z2", RunnerMove::kHelicalCW, 2, 0},
        {"G03 X10 Y0 I5 J0 Z-2 C30", RunnerMove::kHelicalCCW, -2, 30},
        {"G02 X10 Y0 I5 J0 C0.01", RunnerMove::kHelicalCW, 0, 0.01},
        {"G02 X10 Y0 I5 J0 Z0.005", RunnerMove::kArc, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        moves.clear();
        SetProgram({"G91", c.line, "M02"});
        Run(kRunWhole);
        // Only arc kinds are collected, so the count below proves that each line gives one arc,
        // not a plane and a helical one together.
        std::vector<RunnerMove> arcs;
        for (const auto& m : moves)
            if (m.kind == RunnerMove::kArc || m.kind == RunnerMove::kHelicalCW || m.kind == RunnerMove::kHelicalCCW)
                arcs.push_back(m);
        ASSERT_EQ(arcs.size(), 1u);
        const RunnerMove& m = arcs[0];
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_NEAR(m.d[0], 10, 1e-9);
        EXPECT_NEAR(m.d[1], 0, 1e-9);
        // The executors take the start minus the centre, so I5 J0 arrives as (-5, 0).
        EXPECT_NEAR(m.d[2], -5, 1e-9);
        EXPECT_NEAR(m.d[3], 0, 1e-9);
        // The further and C travels are compared for the helical kinds only.
        if (c.kind != RunnerMove::kArc) {
            EXPECT_NEAR(m.d[4], c.further, 1e-9);
            EXPECT_NEAR(m.d[5], c.c, 1e-9);
        }
    }
}

TEST_F(ArcWords2Test, AfterG11ForwardArcsFollowTheTangent) {
    // The second arc goes back over the first: from (-10, -10) about (-10, 0) to (0, 0),
    // counter-clockwise.
    SetProgram({"G91", "G11", "G02 X-10 Y-10 I-10 J0 F600", "G03 X10 Y10 I0 J10", "M02"});
    Run(kRunWhole);
    std::vector<RunnerMove> arcs;
    for (const auto& m : moves)
        if (m.kind == RunnerMove::kArcTangential || m.kind == RunnerMove::kArc) arcs.push_back(m);
    ASSERT_EQ(arcs.size(), 2u);
    for (const auto& a : arcs) EXPECT_EQ(a.kind, RunnerMove::kArcTangential);
    // For the tangential kind the first feed entry holds the turning direction: -1 for G02, 1 for
    // G03.
    EXPECT_EQ(arcs[0].feeds[0], -1);
    EXPECT_EQ(arcs[1].feeds[0], 1);
    EXPECT_NEAR(arcs[0].d[2], 10, 1e-9);  // start minus centre
}

}  // namespace
}  // namespace runnertest
