// Runner entry: the reset, the soft-limit pre-check, the clamps and the stop pending at entry.
#include "platform/sys/screen.h"
#include "runner_fixture.h"

namespace runnertest {
namespace {

TEST_F(RunnerTest, ResetOnlyCallKeepsTheMachineAndSendsNothing) {
    SetProgram({"G55", "M02"});
    // With this offset G55 would travel, so a program that did run would show up in moves.
    g_workOffsetG55[0] = 10;
    g_posX = 500;
    g_posC = -7;
    // Both flags start opposite to what is expected below, so a call that left them alone would
    // fail.
    g_machineReady = 1;
    g_motionBusy = 0;
    // The start line of -10 makes this the reset-only call: it zeroes the six counters and returns
    // 0 without running a line.
    EXPECT_EQ(RunPartProgram(nullptr, kRunWhole, -10, nullptr, 1), 0);
    EXPECT_EQ(g_machineReady.load(), 0);
    EXPECT_EQ(g_motionBusy.load(), 1);
    for (auto* p : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB}) EXPECT_EQ(p->load(), 0);
    EXPECT_EQ(card.Count(), 0u);
    EXPECT_TRUE(moves.empty());
    EXPECT_FALSE(sys::ScreenBlankInhibited());
}

TEST_F(RunnerTest, SoftLimitsRefuseAProgramBeyondThem) {
    // The limit itself is allowed: a maximum X of 100 against the limit of 100 runs, 101 is
    // refused. The third row repeats 101 with homing pending, which lets it through.
    struct Case {
        float programMaxX, programMinY;
        int homingPending;
        int result;
        const char* message;
    } cases[] = {
        {100, 0, 0, 0, nullptr},
        {101, 0, 0, 1, "X超出正限位范围,请见参数菜单下软限位保护"},
        {101, 0, 1, 0, nullptr},
        {50, -1, 0, 1, "Y超出负限位范围,请见参数菜单下软限位保护"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programMaxX);
        SetProgram({"G91", "M02"});
        g_softLimitOn = 1;
        g_softLimitMaxX = 100;
        g_softLimitMinX = 0;
        g_softLimitMaxY = 100;
        g_softLimitMinY = 0;
        g_programMaxX = c.programMaxX;
        g_programMinX = 0;
        g_programMaxY = 10;
        g_programMinY = c.programMinY;
        g_homingPending = static_cast<uint8_t>(c.homingPending);
        boxes.clear();
        card.Clear();
        EXPECT_EQ(Run(kRunWhole), c.result);
        if (c.message) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], c.message);
            EXPECT_EQ(card.Count(), 0u);  // nothing moved or sent
            // A refusal leaves the busy flag at 1, whereas a run that reaches its end clears it.
            EXPECT_EQ(g_motionBusy.load(), 1);
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(g_motionBusy.load(), 0);
        }
    }
}

TEST_F(RunnerTest, RunStartClampsSpeedsAndScales) {
    // Out-of-range scales fall back to 1.0, not to the nearest bound: 1.51 and 0.69 both give 1.0,
    // while 1.5 is kept. A feed of 0.05 likewise becomes 600, but a rapid of 0.5 is raised to 1.
    struct Case {
        float rapid, feed;
        double scaleX;
        float wantRapid, wantFeed;
        double wantScaleX;
    } cases[] = {
        {0.5f, 0.05f, 1.51, 1.0f, 600.0f, 1.0},
        {3000.0f, 800.0f, 1.5, 3000.0f, 800.0f, 1.5},
        {3000.0f, 800.0f, 0.69, 3000.0f, 800.0f, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scaleX);
        SetProgram({"G91", "M02"});
        g_rapidSpeed = c.rapid;
        g_workFeed = c.feed;
        g_axisScaleX = c.scaleX;
        double seen = 0;
        // The end of the run resets X and Y scales: look at it while the lines run.
        g_workOffsetG56[0] = 1;
        SetProgram({"G56", "M02"});
        bool first = true;
        // Holds references to this pass's locals, so each pass must install its own before Run.
        // Without a move, seen stays 0 and the scale check fails.
        onMove = [&](const RunnerMove&) {
            if (first) seen = g_axisScaleX.load();
            first = false;
        };
        Run(kRunWhole);
        EXPECT_EQ(g_rapidSpeed.load(), c.wantRapid);
        EXPECT_EQ(g_workFeed.load(), c.wantFeed);
        EXPECT_DOUBLE_EQ(seen, c.wantScaleX);
        // SetUp runs once for the whole table, so the offsets are put back by hand for the next
        // row.
        g_workOffsetG56[0] = 0;
        g_activeWcsOffset[0] = 0;
    }
}

TEST_F(RunnerTest, StopRequestedBeforeTheRunEndsItBeforeItsFirstLine) {
    g_workOffsetG55[0] = 10;
    SetProgram({"G55", "M02"});
    g_outputWord = 0x000C;
    g_laserOn = 1;
    // Set before Run, so the entry must honour a stop already pending, not clear it.
    g_stopEvent.Set();
    Run(kRunWhole);
    // Only G55's 10 is ruled out; other moves may still be reported.
    for (const auto& m : moves) EXPECT_NE(m.d[0], 10.0);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
    EXPECT_EQ(g_machineReady.load(), 1);  // the end of run gave the machine back
}

TEST_F(RunnerTest, ConsecutiveRunsDrawInAlternatingColours) {
    SetProgram({"G91", "M02"});
    Run(kRunWhole);
    const uint32_t first = g_plotColor.load();
    Run(kRunWhole);
    EXPECT_NE(g_plotColor.load(), first);
    // The fixture leaves the colour alone, so the first run may use either.
    EXPECT_TRUE(first == 0xFF0000u || first == 0x0000FFu);
}

TEST_F(RunnerTest, ScreenBlankIsHeldForTheRunAndLetGoHoweverItEnds) {
    g_workOffsetG55[0] = 1;
    SetProgram({"G55", "M02"});
    bool heldDuringMove = false;
    onMove = [&](const RunnerMove&) { heldDuringMove = sys::ScreenBlankInhibited(); };
    Run(kRunWhole);
    EXPECT_TRUE(heldDuringMove);
    EXPECT_FALSE(sys::ScreenBlankInhibited());
    // An empty first line returns early, without the end of run.
    SetProgram({"", "G91", "M02"});
    EXPECT_EQ(Run(kRunWhole), 0);
    // The result is 0 for a full run too; the busy flag still at 1 shows the early return.
    EXPECT_EQ(g_motionBusy.load(), 1);
    EXPECT_FALSE(sys::ScreenBlankInhibited());
}

}  // namespace
}  // namespace runnertest
