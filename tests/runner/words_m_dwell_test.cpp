// The M words and the dwell: dry run, laser parameters of the cut start, the gas-off delay,
// tool texts and the seam search, piece counting, the program stop, the camera offset, and the
// plain and laser-ramping forms of G04.
#include <string>

#include "platform/ui/keys.h"
#include "runner/words.h"
#include "runner_fixture.h"

namespace runnertest {
namespace {

std::vector<std::string> g_tools;
int RecordTool(ui::Dc*, const char* text) {
    g_tools.push_back(text);
    return 0;
}

class MWordsTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        g_toolCommandSender = RecordTool;
        g_tools.clear();
        for (auto& row : g_ioPortRows) row[0] = '\0';
        g_delayM10 = 0;
        g_delayM05 = 0;
        g_delayM55 = 0.0f;
        g_shutterInitClosed = 1;
        g_laserStation = 0;
        g_laserLayer = 0;
        g_powerStage = 0;  // the frames carry the duty as the words left it
    }
    void TearDown() override {
        g_toolCommandSender = SendToolCommand;
        card.ClearInputs();
        RunnerTest::TearDown();
    }
    struct State {
        float ratio, duty, freq, layerValue;
        int period, station, layer;
    };
    static State Now() {
        return {g_laserPowerRatio.load(), g_pwmDutyPercent.load(), g_pwmFrequency.load(), g_layerValue.load(),
                g_pwmPeriodTicks.load(), g_laserStation.load(), g_laserLayer.load()};
    }
    // Runs the rows and returns the values as the first frame of row `at` finds them; counts
    // the timed blocks of the rows before it.
    State RunAndSee(std::initializer_list<const char*> rows, int mode = kRunWhole, int at = 1,
                    State* lastBlock = nullptr) {
        State seen{};
        bool got = false;
        blocksBefore = 0;
        card.Settle();
        card.onFrame = [&, at](const iotest::Recorded& r, size_t) {
            const int line = g_currentLine.load();
            if (line < at && (r.kind == iotest::Kind::kBlock5 || r.kind == iotest::Kind::kWordChange)) {
                ++blocksBefore;
                if (lastBlock) *lastBlock = Now();
            }
            if (!got && line == at) {
                got = true;
                seen = Now();
                laserAt = g_laserOn.load();
            }
        };
        SetProgram(rows);
        g_currentLine = 0;  // the run's first frames go out before its first line
        Run(mode);
        card.onFrame = nullptr;
        return seen;
    }
    size_t blocksBefore = 0;
    int laserAt = -1;
    // Output bits that some frame of the run carried.
    int WordsSeen() const {
        int bits = 0;
        for (const auto& f : card.Frames())
            if (f.kind != iotest::Kind::kCommand) bits |= f.seg.word;
        return bits;
    }
};

TEST_F(MWordsTest, DryRunLeavesTheOutputCodesAloneButRunsM03sRow) {
    std::snprintf(g_ioPortRows[3], kIoPortRowChars, "N15");   // follower output 0x0002
    std::snprintf(g_ioPortRows[22], kIoPortRowChars, "N14");  // gas output 0x0008
    SetProgram({"M22", "M55", "M60", "M91", "M03", "M02"});
    g_runMode = kRunDry;
    Run(kRunDry);
    const int seen = WordsSeen();
    EXPECT_EQ(seen & 0x0002, 0x0002);
    EXPECT_EQ(seen & (0x0008 | 0x0020 | 0x0040), 0);
}

TEST_F(MWordsTest, CutStartTakesItsLaserParameters) {
    g_layerSpeed[1][1] = 900.0f;
    g_layerPwmDuty[1][1] = 33.0f;
    g_layerDaPower[1][1] = 7.0f;
    g_layerPwmFreq[1][1] = 3000.0f;
    struct Case {
        const char* line;
        float ratio, duty;
        int period, station, layer;
        float freq, layerValue;
    } cases[] = {
        {"M07 P5 F2000 W0.1", 0.5f, 20.0f, 25000, 0, 0, 2000.0f, 20.0f},
        {"M07 P15", 1.0f, -1, -1, 0, 0, -1, -1},
        {"M07 P0.01", 0.002f, -1, -1, 0, 0, -1, -1},
        // N2 on a line with R: station 1, layer 1; duty and period stay as the W word left them.
        {"M07 P5 F2000 W0.1 N2 R", 0.7f, 20.0f, 25000, 1, 1, 3000.0f, 33.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        g_laserStation = 0;
        g_laserLayer = 0;
        const State s = RunAndSee({c.line, "G04 K9", "M02"}, kRunDry);
        EXPECT_FLOAT_EQ(s.ratio, c.ratio);
        if (c.duty >= 0) {
            EXPECT_FLOAT_EQ(s.duty, c.duty);
            EXPECT_EQ(s.period, c.period);
            EXPECT_FLOAT_EQ(s.freq, c.freq);
            EXPECT_FLOAT_EQ(s.layerValue, c.layerValue);
        }
        EXPECT_EQ(s.station, c.station);
        EXPECT_EQ(s.layer, c.layer);
    }
    g_laserStation = 0;
    g_laserLayer = 0;
}

TEST_F(MWordsTest, CutStartRunsTheRestOfItsLineAsWritten) {
    SetProgram({"G91", "M07 P5 G01 X2 F300", "G01 X1 Y1", "M08", "M02"});
    Run(kRunDry);
    std::vector<RunnerMove> lineMoves;
    for (const auto& m : moves)
        if (m.text == 1) lineMoves.push_back(m);
    ASSERT_EQ(lineMoves.size(), 2u);
    EXPECT_DOUBLE_EQ(lineMoves[0].d[0], 2);
    EXPECT_DOUBLE_EQ(lineMoves[0].d[1], 0);
}

TEST_F(MWordsTest, GasOffWaitsItsDelayInTimedBlocks) {
    size_t blocks[2];
    const int delays[2] = {1, 50};
    for (int i = 0; i < 2; ++i) {
        card.Settle();
        g_delayM10 = delays[i];
        SetProgram({"M10", "M02"});
        Run(kRunWhole);
        blocks[i] = card.CountKind(iotest::Kind::kBlock5);
    }
    EXPECT_EQ(blocks[1] - blocks[0], 10u);
}

TEST_F(MWordsTest, ToolTextsAndTheSeamSearch) {
    SetProgram({"M99 T202", "M99 T204", "M02"});
    Run(kRunWhole);
    EXPECT_EQ(g_tools, (std::vector<std::string>{"T2,02"}));

    // Six search steps each way (half the 0.0121 mm fine tune at 1 µm a pulse); no seam at all.
    g_seamFineTuneValue = 0.0121f;
    boxes.clear();
    moves.clear();
    card.Settle();
    SetProgram({"M99", "G01 X1", "M02"});
    Run(kRunWhole);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "没有找到焊缝");
    EXPECT_EQ(card.CountKind(iotest::Kind::kMove), 12u);
    std::vector<RunnerMove> lineMoves;
    for (const auto& m : moves)
        if (m.text == 1) lineMoves.push_back(m);
    EXPECT_TRUE(lineMoves.empty());  // the run ended there

    // IN6 already on: the seam is under the first step; the next line runs.
    boxes.clear();
    moves.clear();
    card.Settle();
    card.SetInput(6, 3, true);
    Run(kRunWhole);
    card.ClearInputs();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(card.CountKind(iotest::Kind::kMove), 1u);
    bool ran = false;
    for (const auto& m : moves) ran = ran || (m.text == 1 && m.d[0] == 1);
    EXPECT_TRUE(ran);
}

TEST_F(MWordsTest, AStopInTheSeamSearchFineMoveEndsTheRun) {
    g_seamFineTuneValue = 0.0121f;
    moveResult = 1;  // the fine move between the two searches is stopped
    SetProgram({"M99", "G01 X1", "M02"});
    Run(kRunWhole);
    moveResult = 0;
    EXPECT_TRUE(boxes.empty());                           // no second search to miss the seam
    EXPECT_EQ(card.CountKind(iotest::Kind::kMove), 6u);   // the first search only
    ASSERT_FALSE(moves.empty());
    EXPECT_NEAR(moves[0].d[0], 0.0121, 1e-6);             // the fine move
    for (const auto& m : moves) EXPECT_NE(m.d[0], 1.0);   // and not the line after it
}

TEST_F(MWordsTest, ValuesOutOfTheIntRangeEndTheRunNamingTheLine) {
    g_chineseUi = 0;
    // Words are cut at letters, so a large value is written out in digits.
    const char* const rows[] = {
        "G04 P99999999999", "G04 K-9999999999", "M99 T99999999999", "M70 F1000 W99999999999",
        "M70 F0.002 W0.2",  "M07 N99999999999", "IF IN99999999999 M03", "WAIT IN99999999999",
        "GOTO A99999999999", "L5 99999999999",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        boxes.clear();
        moves.clear();
        g_subprogramDepth = 0;
        SetProgram({row, "G01 X1", "M02", "Q5", "M17"});
        Run(kRunWhole);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("Line 1: a value out of range", 0), 0u) << boxes[0];
        bool ran = false;
        for (const auto& m : moves) ran = ran || m.d[0] == 1;
        EXPECT_FALSE(ran);
    }
    g_subprogramDepth = 0;
}

TEST_F(MWordsTest, PwmWordSetsThePeriodAndTheOnTime) {
    g_pwmPeriodSaved = 100000;
    SetProgram({"M70 F1000 W0.2", "M70 F0", "M02"});
    Run(kRunDry);
    EXPECT_FLOAT_EQ(g_laserHeaderF1.load(), 0.2f);
    EXPECT_EQ(g_pwmOnTicks.load(), 10000);
    EXPECT_EQ(g_pwmPeriodSaved.load(), 50000);
    EXPECT_EQ(g_pwmPeriodTicks.load(), 50000);
    EXPECT_FLOAT_EQ(g_pwmFrequency.load(), 1.0f);  // F0 is taken as 1 Hz; without W nothing more
    bool sent = false;
    for (const auto& f : card.Frames()) sent = sent || (f.kind != iotest::Kind::kCommand && f.seg.group[kAxisX].period == 150);
    EXPECT_TRUE(sent);
}

TEST_F(MWordsTest, EveryM01CountsAPiece) {
    SetProgram({"M01", "M01", "M02"});
    Run(kRunWhole);
    EXPECT_EQ(g_pieceCount.load(), 2);
    EXPECT_EQ(g_totalCount.load(), 2);
    EXPECT_EQ(g_pieceCounted.load(), 1);
}

TEST_F(MWordsTest, ProgramStopHoldsUntilContinueAndEndsOnStop) {
    SetProgram({"M00", "G01 X1 F300", "M02"});
    size_t held = 0;
    card.onFrame = [&](const iotest::Recorded& r, size_t) {
        if (r.seg.group[kAxisX].period == 4000 && ++held == 5) g_continueEvent.Set();
    };
    EXPECT_EQ(Run(kRunWhole), 0);
    EXPECT_GE(held, 5u);
    EXPECT_FALSE(Travelling(moves).empty());

    moves.clear();
    held = 0;
    card.onFrame = [&](const iotest::Recorded& r, size_t) {
        if (r.seg.group[kAxisX].period == 4000 && ++held == 3) g_stopEvent.Set();
    };
    Run(kRunWhole);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    for (const auto& m : moves) EXPECT_NE(m.text, 1);  // the next line never ran
    card.onFrame = nullptr;
}

// Space or Return typed into the editor or a field during the hold is text: the head stays.
TEST_F(MWordsTest, ProgramStopGoesOnForKeysOnThePanelNotForKeysTypedIntoText) {
    struct Case {
        int vk;
        bool inText, letGo, goesOn;
    } cases[] = {
        {ui::VK_SPACE, true, true, false},  {ui::VK_RETURN, true, true, false}, {ui::VK_SPACE, true, false, false},
        {ui::VK_SPACE, false, true, true},  {ui::VK_RETURN, false, true, true}, {ui::VK_SPACE, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.vk << (c.inText ? " in text" : " on the panel")
                                          << (c.letGo ? "" : ", held"));
        ui::ClearKeyState();
        g_continueEvent.Reset();
        moves.clear();
        SetProgram({"M00", "G01 X1 F300", "M02"});
        size_t held = 0;
        card.onFrame = [&](const iotest::Recorded& r, size_t) {
            if (r.seg.group[kAxisX].period != 4000) return;
            ++held;
            if (held == 3) {
                ui::SetKeyState(c.vk, true, c.inText);
                if (c.letGo) ui::SetKeyState(c.vk, false);
            }
            if (held == 40) g_continueEvent.Set();  // ends a wait that the key left holding
        };
        EXPECT_EQ(Run(kRunWhole), 0);
        card.onFrame = nullptr;
        ui::ClearKeyState();
        g_continueEvent.Reset();
        if (c.goesOn)
            EXPECT_LT(held, 10u);
        else
            EXPECT_GE(held, 40u);
        EXPECT_FALSE(Travelling(moves).empty());
    }
}

TEST_F(MWordsTest, CameraOffsetMovesTheToolWhereTheCameraLooked) {
    g_camOffsetX = 30.0f;
    g_camOffsetY = -12.0f;
    g_camHeightOffset = 2.0f;
    SetProgram({"M13", "M02"});
    Run(kRunWhole);
    auto t = Travelling(moves);
    ASSERT_FALSE(t.empty());
    EXPECT_DOUBLE_EQ(t[0].d[0], -30.0);
    EXPECT_DOUBLE_EQ(t[0].d[1], 12.0);
    EXPECT_DOUBLE_EQ(t[0].d[2], -2.0);
    EXPECT_DOUBLE_EQ(t[0].feed, 0.8 * 6000);
    g_camOffsetX = g_camOffsetY = g_camHeightOffset = 0.0f;
}

TEST_F(MWordsTest, PlainDwellSendsTimedBlocksFromTheStartLineOn) {
    SetProgram({"G04 K500", "G01 X1 F300", "M02"});
    Run(kRunWhole);
    EXPECT_EQ(card.CountKind(iotest::Kind::kBlock10), 55u);

    card.Settle();
    SetProgram({"G91", "G04 K500", "G01 X1 F300", "M02"});
    g_runStartLine = 2;
    Run(kRunFromCaret, 2);
    g_runStartLine = 0;
    EXPECT_EQ(card.CountKind(iotest::Kind::kBlock10), 0u);

    card.Settle();
    SetProgram({"G04 K5", "M02"});
    Run(kRunWhole);
    EXPECT_EQ(card.CountKind(iotest::Kind::kBlock10), 0u);
}

TEST_F(MWordsTest, DwellRampsTheLaserUpAndBackDown) {
    State s = RunAndSee({"G04 P1000 A50 B80 C1000 D2000", "G04 K9", "M02"});

    EXPECT_EQ(g_pwmPeriodSaved.load(), 50000);
    EXPECT_EQ(g_pwmOnTicks.load(), 25000);
    EXPECT_EQ(s.period, 40000);
    EXPECT_NEAR(s.freq, 1400.0f, 0.01f);
    EXPECT_NEAR(s.duty, 23000.0f, 0.01f);
    EXPECT_EQ(blocksBefore, 200u);

    // The ramp back down: its last block goes out one step before the start values, then the
    // laser is off.
    State last{};
    s = RunAndSee({"G04 P1000 A50 B80 C1000 D2000", "G04 X1000", "G04 K9", "M02"}, kRunWhole, 2, &last);
    EXPECT_EQ(last.period, 50000 - 50);
    EXPECT_NEAR(last.freq, 1000.0f + 2, 0.01f);
    EXPECT_NEAR(last.duty, 25000.0f - 10, 0.01f);
    EXPECT_EQ(laserAt, 0);

    // A frequency of 0 is 1 Hz; missing words read 0; under 2 ms no cycle runs.
    s = RunAndSee({"G04 P1 A50", "G04 K9", "M02"});
    EXPECT_EQ(s.period, 50000000);
}

}  // namespace
}  // namespace runnertest
