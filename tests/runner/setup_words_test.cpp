// The set-up words: M50 dwell, G10 homing and pulses, work offsets, P power, scales, path
// control, chords, S and G92.
#include <functional>

#include "motion/tangential_line.h"
#include "runner_fixture.h"

namespace runnertest {
namespace {

// Runs short part programs through the runner and checks what the set-up words leave behind in the
// state globals, in the recorded moves and in the frames the emulated card counts. A case puts its
// inputs into globals, loads rows with SetProgram or SetProgramRow, calls Run and then reads the
// results. Because globals and recordings outlive a single Run, the loops put back or clear what
// the next case depends on. Hooks on the card's frames and on the moves change state in the middle
// of a run, where a value set beforehand would not test the same thing.
TEST_F(RunnerTest, M50DwellsOnlyOnTheLaserInAWholeRunFromTheStartLine) {
    struct Case {
        int machine, mode, startLine;
        size_t timed;
    } cases[] = {
        {kMachineLaser, kRunWhole, 0, 3 + 3},  // M50On's own three, then the run's three
        {kMachinePlasma, kRunWhole, 0, 3},
        {kMachineLaser, kRunWhole, 5, 3},
        {kMachineLaser, kRunDry, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine * 100 + c.mode * 10 + c.startLine);
        SetProgram({"M50", "M02"});
        g_machineType = c.machine;
        g_runMode = c.mode;
        g_delayM50 = 12.0f;
        g_runStartLine = c.startLine;
        card.Settle();
        Run(c.mode);
        // A timed block that carries a new output word goes out as a word change.
        EXPECT_EQ(card.CountKind(iotest::Kind::kBlock5) + card.CountKind(iotest::Kind::kWordChange), c.timed)
            << card.Kinds();
        g_runStartLine = 0;
    }
}

TEST_F(RunnerTest, WordRowsAtTheTopLeaveABackRunWaitingThereUnchanged) {
    // G55 shifts X alone and G56 shifts Y alone, so the axis of a recorded move tells which row
    // caused it.
    g_workOffsetG55[0] = 1;
    g_workOffsetG56[1] = 1;
    // Every kind of row that moves nothing, between the program's top and its first move.
    for (const char* third : {"G90", "G91", "G64", "G92 X0 Y0", "G60", "M05", "N10 G91 F100", "(G56)", ""}) {
        SCOPED_TRACE(third);
        SetProgram({"G91", "G91", "G56", third, "G55", "M02"});
        moves.clear();
        // The pass before ended with G55 active at X 1. Without this reset the offset change would
        // be 0 and G55 would have no travel to turn back.
        g_activeWcsOffset[0] = g_activeWcsOffset[1] = 0;
        // The G55 move is turned back, as a back request during its hold does; 继续 is asked.
        onMove = [](const RunnerMove& m) {
            // Half a millimetre separates the G55 move, 1 mm in X, from the G56 move, which has no
            // X travel.
            if (m.d[0] > 0.5) {
                g_runDirection = -1;
                g_moveInterruptState = 7;
                g_continueEvent.Set();
            }
        };
        // With G90 as the third row, a walk back that ran the G91 rows above it again would leave
        // 91, so 90 shows that they stayed untouched.
        const int distance = std::string(third) == "G90" ? 90 : 91;
        Run(kRunWhole);
        // The walk back waits at the G55 row: nothing above it runs again (G56 would move the
        // head to its zero), the offset and the distance word stay the forward run's, and 继续
        // runs the program on to its end from there.
        const auto t = Travelling(moves);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_DOUBLE_EQ(t[0].d[1], 1.0);
        EXPECT_DOUBLE_EQ(t[1].d[0], 1.0);
        EXPECT_EQ(g_activeWcsOffset[0].load(), 1.0f);
        EXPECT_EQ(g_activeWcsOffset[1].load(), 0.0f);
        EXPECT_EQ(g_distanceMode.load(), distance);
        EXPECT_EQ(g_runDirection.load(), 1);
        EXPECT_EQ(g_programRanToEnd.load(), 1);
        // The hook set this to 7; it goes back to 3 so that the next row's run does not begin as
        // one already turned back.
        g_moveInterruptState = 3;
    }
}

TEST_F(RunnerTest, CaretLineRunStartsAtItsLine) {
    g_workOffsetG55[0] = 1;
    g_workOffsetG56[1] = 1;
    SetProgram({"G55", "G56", "M02"});
    // Starting at row 1 skips G55, so the single travel must be G56's 1 mm in Y; a run from the
    // top would add an X move.
    g_runStartLine = 1;
    Run(kRunCaretLine, 1);
    const auto t = Travelling(moves);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_DOUBLE_EQ(t[0].d[1], 1.0);
    EXPECT_EQ(t[0].type, kRunCaretLine);
    g_runStartLine = 0;
}

TEST_F(RunnerTest, M55ClearsItsBitWithoutADwell) {
    SetProgram({"M55", "M02"});
    // A long delay is configured on purpose: the count of zero timed blocks then shows that M55
    // ignores it, not that there was nothing to wait for.
    g_delayM55 = 100.0f;
    card.onFrame = [](const iotest::Recorded&, size_t n) {
        // The bit is raised while the run is under way, so that M55 has something to clear and the
        // final check cannot pass on a bit that was never set.
        if (n == 1) g_outputWord = g_outputWord.load() | 0x0080;
    };
    Run(kRunWhole);
    EXPECT_EQ(g_outputWord.load() & 0x0080, 0);
    EXPECT_EQ(card.CountKind(iotest::Kind::kBlock5), 0u);
}

TEST_F(RunnerTest, G10CountsItsPassesAndHomesOrPulsesAtTheRightOne) {
    SetProgram({"G10 R3", "M02"});
    std::vector<int> counts;
    for (int i = 0; i < 4; ++i) {
        // The count carries over from one run to the next. With R3 it goes 1, 2, then back to 0 at
        // the third pass, and the fourth run shows that counting starts over.
        Run(kRunWhole);
        counts.push_back(g_g10PassCount.load());
    }
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 0, 1}));  // homed at the third pass

    // The four runs above left the count at 1, which would make the first R2 run already the
    // second pass.
    g_g10PassCount = 0;
    SetProgram({"G10 R2 M91", "M02"});
    std::vector<size_t> blocks;
    for (int i = 0; i < 2; ++i) {
        // Cleared for each run so that an entry holds that run's blocks alone: none at the first
        // pass, 20 when the count reaches R2 and M91 is pulsed.
        card.Clear();
        Run(kRunWhole);
        blocks.push_back(card.CountKind(iotest::Kind::kBlock5));
    }
    EXPECT_EQ(blocks, (std::vector<size_t>{0, 20}));
}

TEST_F(RunnerTest, G10HomesTheAxesItNamesOnlyAtZero) {
    struct Case {
        const char* line;
        // One entry per axis, starting with X and Y. Naming axes at zero selects them and clears
        // the others; a single nonzero value, as in X0 Y1, leaves the whole selection alone, X
        // included.
        int want[6];
    } cases[] = {
        {"G10 X0 Y0", {1, 1, 0, 0, 0, 0}},
        {"G10 X0 Y1", {9, 9, 9, 9, 9, 9}},
        {"G10", {9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // 9 is neither of the values the word writes (0 or 1), so an entry still at 9 was not
        // touched.
        for (auto& s : g_homeAxisSelect) s = 9;
        SetProgram({c.line, "M02"});
        Run(kRunWhole);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(g_homeAxisSelect[k].load(), c.want[k]) << k;
        EXPECT_EQ(g_motionBusy.load(), 0);  // the run took the machine back and gave it at the end
    }
}

TEST_F(RunnerTest, WorkOffsetMovesByTheOffsetChangeLessTheHeadAndMakesANewOrigin) {
    g_workOffsetG55[0] = 100;
    g_activeWcsOffset[0] = 20;
    SetProgram({"G55", "M02"});
    // The head stands at X 30 mm when the line runs.
    bool placed = false;
    card.onFrame = [&](const iotest::Recorded& r, size_t) {
        // The head is placed once. Writing the position again on a later frame would undo the
        // zeroing that the checks after the run look for.
        if (!placed && r.kind == iotest::Kind::kCommand) {
            placed = true;
            g_posX = 30000;
        }
    };
    // Starts at a value the run should not produce, so a 0 afterwards proves that the hook ran and
    // that the last programmed X was already zero when the move went out.
    double seenLastX = -1;
    onMove = [&](const RunnerMove&) { seenLastX = g_lastProgPos[0]; };
    Run(kRunWhole);
    ASSERT_TRUE(placed);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0].kind, RunnerMove::kLinear);
    // The offset changes by 100 - 20 = 80 mm and the head already stands at 30 mm, which leaves 50
    // mm to travel.
    EXPECT_DOUBLE_EQ(moves[0].d[0], 50.0);
    EXPECT_DOUBLE_EQ(moves[0].feed, 6000.0);
    EXPECT_EQ(moves[0].type, kRunWhole);
    EXPECT_EQ(seenLastX, 0.0);
    // All six counters read zero after the move: the place reached is the new origin.
    for (auto* p : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB}) EXPECT_EQ(p->load(), 0);
    EXPECT_EQ(g_activeWcsOffset[0], 100.0f);
    EXPECT_EQ(g_currentWcs.load(), 55);
}

TEST_F(RunnerTest, WorkOffsetWithAOrBMovesAllSixAxes) {
    // Index 4 is the A axis. An offset there calls for the six-axis move, where the X offset in
    // the test above went out as a linear one.
    g_workOffsetG57[4] = 15;
    SetProgram({"G57", "M02"});
    Run(kRunWhole);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0].kind, RunnerMove::kMultiAxis);
    EXPECT_DOUBLE_EQ(moves[0].d[4], 15.0);
}

TEST_F(RunnerTest, PowerWordSetsTheRatioWithinItsLimits) {
    struct Case {
        const char* line;
        // The ratio is P / 10 held between 0.002 and 1: P5 gives 0.5, P20 would be 2 and is cut to
        // 1, P.01 would be 0.001 and is raised to 0.002. The spelling matters as well: P0.01 is
        // the same number as P.01, yet a P written with a leading 0 leaves the starting 0.3 in
        // place.
        float ratio;
    } cases[] = {
        {"P5", 0.5f}, {"P20", 1.0f}, {"P.01", 0.002f}, {"P0.01", 0.3f}, {"P0.5", 0.3f},
    };
    g_layerDaPower[0][0] = 3.0f;  // the run starts at 0.3
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetProgram({c.line, "M02"});
        Run(kRunWhole);
        EXPECT_FLOAT_EQ(g_laserPowerRatio.load(), c.ratio);
    }
    g_layerPwmFreq[0][0] = 1000.0f;
    // F2000 differs from the layer's 1000, so the frequency checked below must come from the line.
    SetProgram({"P5 F2000", "M02"});
    Run(kRunWhole);
    EXPECT_FLOAT_EQ(g_pwmFrequency.load(), 2000.0f);
}

TEST_F(RunnerTest, SetUpWordsLeaveTheirModalState) {
    // The value S0.05 is expected to fall back to; S2 is taken as written.
    g_wireFeedSpeed[0] = 7.0f;
    struct Case {
        std::vector<const char*> lines;
        // Called after the run has ended, so it sees what outlasts M02. For G11 X3 Y4 the radius
        // is the distance from the origin, the root of 9 + 16, which is 5.
        std::function<void()> check;
    } cases[] = {
        {{"N10 G90"}, [] { EXPECT_EQ(g_distanceMode.load(), 90); }},
        {{"G91"}, [] { EXPECT_EQ(g_distanceMode.load(), 91); }},
        {{"G20"}, [] { EXPECT_DOUBLE_EQ(g_axisScaleZ.load(), 25.4); }},
        {{"G20", "G21"}, [] { EXPECT_DOUBLE_EQ(g_axisScaleZ.load(), 1.0); }},
        {{"G22"}, [] { EXPECT_DOUBLE_EQ(g_axisScaleZ.load(), 0.001); }},
        {{"G51 P2"}, [] { EXPECT_DOUBLE_EQ(g_axisScaleZ.load(), 2.0); }},
        {{"G51 P2", "G50"}, [] { EXPECT_DOUBLE_EQ(g_axisScaleZ.load(), 1.0); }},
        {{"G51 P0", "G50"}, [] { EXPECT_DOUBLE_EQ(g_axisScaleZ.load(), 1.0); }},  // refused, the scale kept
        {{"G641"}, [] { EXPECT_EQ(g_noCornerBrake.load(), 1); EXPECT_EQ(g_pathControl, 64); }},
        {{"G641", "G64"}, [] { EXPECT_EQ(g_noCornerBrake.load(), 0); }},
        {{"G60"}, [] { EXPECT_EQ(g_pathControl, 0); }},
        {{"G09 L0.01"}, [] { EXPECT_DOUBLE_EQ(g_chordLength, 0.01); EXPECT_EQ(g_chordArcMode.load(), 0); }},
        {{"G09 L5 D8"}, [] {
             EXPECT_DOUBLE_EQ(g_chordOnLength, 5.0);
             EXPECT_DOUBLE_EQ(g_chordOnFraction, 1.0);
             EXPECT_EQ(g_chordArcMode.load(), 1);
         }},
        {{"S2"}, [] { EXPECT_FLOAT_EQ(g_currentWireFeedSpeed.load(), 2.0f); EXPECT_EQ(g_currentWcs.load(), 54); }},
        {{"S0.05"}, [] { EXPECT_FLOAT_EQ(g_currentWireFeedSpeed.load(), 7.0f); }},
        {{"G14 X5 Y6 B9"}, [] { EXPECT_EQ(g_g14Park[0], 5.0f); EXPECT_EQ(g_g14Park[1], 6.0f); EXPECT_EQ(g_g14Park[5], 9.0f); }},
        {{"G92 X5 Y3"}, [] {
             // G92 has to set the programmed travel and the last programmed position together,
             // here both to 5 and 3.
             EXPECT_DOUBLE_EQ(g_programTravel[0], 5.0);
             EXPECT_DOUBLE_EQ(g_programTravel[1], 3.0);
             EXPECT_DOUBLE_EQ(g_lastProgPos[0], 5.0);
             EXPECT_DOUBLE_EQ(g_lastProgPos[1], 3.0);
         }},
        {{"G11 X3 Y4"}, [] { EXPECT_EQ(g_tangentRestart.load(), 1); EXPECT_DOUBLE_EQ(g_arcRadius, 5.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        int r = 0;
        for (const char* t : c.lines) SetProgramRow(r++, t);
        SetProgramRow(r, "M02");
        // After the loop r is the row of M02: for G20, G21 the words take rows 0 and 1, and M02
        // and the last line index are 2.
        g_lastLineIndex = r;
        // Gives the S2 case a known work offset number to find unchanged.
        g_currentWcs = 54;
        Run(kRunWhole);
        c.check();
    }
}

// G11 starts the tangential frame at its point with C at zero, whatever the last run's mode left.
TEST_F(RunnerTest, G11StartsTheTangentialFrameAfresh) {
    // Every leftover differs from the value expected after the run, so one that G11 fails to set
    // shows up.
    g_tangentAngle = g_tangentAnglePrev = 3.1;
    g_tangentPathX = g_tangentPathY = 40.0;
    g_tangentMachX = g_tangentMachY = 40000;
    g_tangentCarryC = g_tangentArcCarryC = 0.4;
    SetProgramRow(0, "G11 X3 Y4");
    SetProgramRow(1, "M02");
    g_lastLineIndex = 1;
    Run(kRunWhole);
    EXPECT_DOUBLE_EQ(g_tangentPathX, 3.0);
    EXPECT_DOUBLE_EQ(g_tangentPathY, 4.0);
    // Millimetres become pulses by a truncating cast. The expected value is computed the same way,
    // since a quotient just below a whole number would lose a pulse.
    EXPECT_EQ(g_tangentMachX, static_cast<int>(3.0 / g_mmPerPulseX.load()));
    EXPECT_EQ(g_tangentMachY, static_cast<int>(4.0 / g_mmPerPulseY.load()));
    EXPECT_EQ(g_tangentAngle, 0.0);
    EXPECT_EQ(g_tangentAnglePrev, 0.0);
    EXPECT_EQ(g_tangentCarryC, 0.0);
    EXPECT_EQ(g_tangentArcCarryC, 0.0);
}

// Every set-up word of a line is read, whichever word comes first: the X travel of the moves.
TEST_F(RunnerTest, SetUpWordsShareALineInAnyOrder) {
    struct Case {
        std::vector<const char*> lines;
        // Travel of each move, not its end point: under G90, X10 then X20 gives 10 and 10. After
        // G92 X0 the absolute X10 is a full 10 mm, and G51 P2 turns X10 into 20.
        std::vector<double> xTravel;  // mm
    } cases[] = {
        {{"G21 G90 G01 F1200", "G01 X10 Y10", "G01 X20 Y0"}, {10, 10}},
        {{"G90 G21", "G01 X10 F1200", "G01 X20"}, {10, 10}},
        {{"G17 G90", "G01 X10 F1200", "G01 X20"}, {10, 10}},
        {{"G91", "G01 X5 F1200", "G21 G92 X0 Y0", "G90", "G01 X10"}, {5, 10}},
        {{"G91", "G01 X5 F1200", "G92 X0 Y0", "G90", "G01 X10"}, {5, 10}},
        {{"G21 G51 P2 G90", "G01 X10 F1200"}, {20}},
        {{"G90 G20 G01 X1 F1200"}, {25.4}},
        {{"N5 G91 G21 G01 X3 F1200"}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        int r = 0;
        for (const char* t : c.lines) SetProgramRow(r++, t);
        SetProgramRow(r, "M02");
        g_lastLineIndex = r;
        // Starting incremental makes an overlooked G90 visible: X20 after X10 would then travel 20
        // instead of 10.
        g_distanceMode = 91;  // a fresh machine
        moves.clear();
        Run(kRunWhole);
        std::vector<double> x;
        for (const RunnerMove& m : Travelling(moves)) x.push_back(m.d[0]);
        // Asserted before the loop, which indexes both lists by the size of x.
        ASSERT_EQ(x.size(), c.xTravel.size());
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.xTravel[i], 1e-9) << i;
    }
}

}  // namespace
}  // namespace runnertest
