// Cut start and end sequences per machine type, as frames and output words on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cut_sequence.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "program/row_scan.h"
#include "tests/io/io_fixture.h"

using iotest::Kind;
using iotest::Repeat;

namespace {

// The running program as the runner hands it to the sequences.
std::vector<std::string> g_rows;
int g_row = 0;
double g_speedSet = -1.0;
std::vector<std::string> g_messages;

class CutSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        iotest::UseScratchLog();
        g_rows = {"G00X0Y0", "M07", "G01X10F1000", "M08", "M02"};
        g_row = 1;
        g_speedSet = -1.0;
        g_messages.clear();
        CutSequenceContext c;
        c.rowText = [](int row) { return row < static_cast<int>(g_rows.size()) ? g_rows[row].c_str() : ""; };
        c.textHolds = rowscan::TextHolds;
        c.currentRow = [] { return g_row; };
        c.runDirection = [] { return 1; };
        c.cornerSeverity = [] { return 0.0; };
        c.setCurrentSpeed = [](double rate) { g_speedSet = rate; };
        SetCutSequenceContext(c);
        g_cutMessageBox = [](const char* text) { g_messages.emplace_back(text); };

        g_runMode = kRunWhole;
        g_machineType = kMachineLaser;
        g_outputWord = 0;
        g_laserOn = 0;
        g_motionBusy = 1;
        g_startRateXY[0] = 1200;
        g_preheatDone = 0;
        g_wireLeadPending = 1;
        g_runAbortLatch = 0;
        g_chineseUi = 0;
        for (auto& p : g_inputPolarity) p = 0;
        for (auto* d : {&g_delayPreEmission, &g_delayM07, &g_delayM08, &g_delayM09, &g_delayM91, &g_delayM92,
                        &g_delayM10, &g_laserOffLead, &g_delayM03, &g_delayM05, &g_delayM60, &g_delayM65})
            *d = 0;
        g_delayM50 = 0.0f;
        g_delayM55 = 0.0f;
        g_wireFeedMode = 0;
        g_readArcStartOk = 0;
        g_pin18PedalLaser = 0;
        g_footPedalCount = 0;
        g_cutCodesValid = 0;
        g_earlyWireOffOn = 0;
        g_laserStation = 0;
        g_laserLayer = 0;
        g_currentLayer = 0;
        g_manualOpsAllowed = 0;
        g_stageDone = 0;
        g_stopEvent.Reset();
        g_pauseEvent.Reset();
        g_continueEvent.Reset();
        card.Settle();
        ScanCardInputs();  // counters from a reply without inputs
    }
    iotest::Recorder card;
};

TEST_F(CutSequenceTest, DryRunAndSimulationSendNothing) {
    g_delayPreEmission = 100;
    g_delayM07 = 100;
    g_delayM08 = 100;
    g_delayM09 = 100;
    for (int mode : {kRunDry, kRunSimulation}) {
        SCOPED_TRACE(mode);
        g_runMode = mode;
        g_laserOn = 1;
        EXPECT_EQ(StartCutSequence(), 0);
        EXPECT_EQ(g_laserOn.load(), 0);
        EXPECT_EQ(EndCutSequence(), 0);
        EXPECT_EQ(GasPreflow(), 0);
    }
    EXPECT_EQ(card.Count(), 0u);
    EXPECT_EQ(g_outputWord.load(), 0);
}

TEST_F(CutSequenceTest, LaserPreEmissionOnlyOnALineWithPowerAndFeed) {
    g_delayPreEmission = 100;
    g_rows[1] = "M07 P80 F1000";
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(card.Kinds(), "I" + Repeat('D', 10));
    EXPECT_EQ(g_speedSet, 1200.0);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0x0004);
    EXPECT_EQ(g_laserOn.load(), 1);
    EXPECT_EQ(g_cutInProgress.load(), 1);
    EXPECT_EQ(g_tangentRestart.load(), 1);

    card.Clear();
    g_rows[1] = "M07";
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(card.Kinds(), "I");
}

TEST_F(CutSequenceTest, FootPedalOnlySwitchesGasAndLaserOn) {
    g_pin18PedalLaser = 1;
    g_footPedalCount = 3;
    g_delayPreEmission = 100;
    g_delayM07 = 300;
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(card.Count(), 0u);
    EXPECT_EQ(g_outputWord.load(), 0x000C);
    EXPECT_EQ(g_laserOn.load(), 1);
    g_pin18PedalLaser = 0;
    g_footPedalCount = 0;
}

TEST_F(CutSequenceTest, OxyPreheatCutShortByAStopThenPierceAndNoSecondPreheat) {
    g_machineType = kMachineOxy;
    g_delayM92 = 500;  // preheat
    g_delayM91 = 100;  // pierce
    g_delayM50 = 0;
    size_t preheat = 0;
    card.onFrame = [&](const iotest::Recorded& r, size_t) {
        if (r.kind == Kind::kBlock5 && ++preheat == 37) g_stopEvent.Set();
    };
    EXPECT_EQ(StartCutSequence(), 0);
    card.onFrame = nullptr;
    // The stop is seen before block 40; the preheat time becomes what was used.
    EXPECT_EQ(g_delayM92.load(), 200);
    // Preheat: short idle, 40 blocks; short idle, idle; pierce: 20 blocks; short idle. The first
    // frame with each new word goes out as a word change.
    EXPECT_EQ(card.Kinds(), "IW" + Repeat('T', 39) + "WWW" + Repeat('T', 19) + "I");
    EXPECT_EQ(g_outputWord.load(), 0x0080 | 0x0008 | 0x0020 | 0x0004);  // M50, gas, pierce, laser; M77 off
    EXPECT_EQ(g_cutStarting.load(), 0);
    EXPECT_EQ(g_runAbortLatch.load(), 0);

    card.Clear();
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(card.Kinds(), "W" + Repeat('T', 20) + "I");
}

TEST_F(CutSequenceTest, PointCutRunsTheDotSequenceAndItsEndLeavesTheLaserBit) {
    g_rows = {"G00X5Y5", "M07", "M08", "M02"};
    g_delayM07 = 1;
    g_delayM08 = 1;
    g_laserStation = 0;
    g_laserLayer = 0;
    g_dotTime[0][0] = 15.0f;
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(card.Kinds(), "WPPW");  // laser on with the first block, off with the closing one
    EXPECT_EQ(g_powerStage.load(), -1);

    card.Clear();
    g_row = 2;
    g_outputWord = 0x0004;  // pretend the bit is still on: the cut end must not touch it
    EXPECT_EQ(EndCutSequence(), 0);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0x0004);
    EXPECT_EQ(g_laserOn.load(), 0);
    EXPECT_EQ(g_wireLeadPending.load(), 1);

    g_delayM08 = 5;  // a delayed laser-off: the bit goes
    EXPECT_EQ(EndCutSequence(), 0);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
}

TEST_F(CutSequenceTest, NegativeLaserOnDelayLeavesTheLaserToTheMove) {
    g_delayM07 = -5;
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(g_laserOn.load(), 0);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
}

TEST_F(CutSequenceTest, LaserOnDelayStoppedAtItsCheck) {
    g_delayM07 = 500;  // 50 blocks of 10 ms, checked every 25th
    g_delayM10 = 0;
    g_outputWord = 0x0008;
    card.onFrame = [](const iotest::Recorded& r, size_t) {
        if (r.kind == Kind::kBlock10) g_stopEvent.Set();
    };
    EXPECT_EQ(StartCutSequence(), 1);
    // Dark from the stop on (one word change), the delay's blocks keep their length until its
    // check, then the outputs go off.
    EXPECT_EQ(card.Kinds(), "IWDW" + Repeat('D', 22) + "W");
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
    EXPECT_EQ(g_runAbortLatch.load(), 0);  // the runner ends the run on the result
}

TEST_F(CutSequenceTest, PausedLaserOnDelayResumesOnContinueWithItsOutputs) {
    g_delayM07 = 500;
    g_outputWord = 0x0008;
    // Frame 1 is the idle segment, frames 2..26 the first 25 blocks; the pause shows at the
    // check after block 25 and its short idle segment is frame 27.
    card.onFrame = [&](const iotest::Recorded&, size_t n) {
        if (n == 26) g_pauseEvent.Set();
        if (n == 27) g_continueEvent.Set();
    };
    g_manualOpsAllowed = 1;
    EXPECT_EQ(StartCutSequence(), 0);
    // The first block carries the laser's word; the pause's short idle segment between the halves.
    EXPECT_EQ(card.Kinds(), "IW" + Repeat('D', 24) + "I" + Repeat('D', 25));
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0x000C);
    EXPECT_EQ(g_laserOn.load(), 1);
    EXPECT_EQ(g_manualOpsAllowed.load(), 0);
}

TEST_F(CutSequenceTest, EarlyLaserOffWithWireFeedHalvesItsBlocks) {
    g_delayM08 = -20;
    g_wireFeedMode = 1;
    g_stageDone = 0;
    g_outputWord = 0x000C;
    g_laserOn = 1;
    EXPECT_EQ(EndCutSequence(), 0);
    // The idle segment and two segments shaped like blocks, all through the delay line.
    const auto frames = card.Frames();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) EXPECT_TRUE(f.kind == Kind::kStill || f.kind == Kind::kWordChange);
    EXPECT_EQ(frames[2].seg.word & 0x0004, 0x0004);  // still cutting while they run
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
    g_wireFeedMode = 0;
}

TEST_F(CutSequenceTest, LaserOffLeadOfZeroIsStoredAsTwoAndSendsNoBlock) {
    for (int type : {kMachineOxy, kMachinePlasma}) {
        SCOPED_TRACE(type);
        card.Clear();
        g_machineType = type;
        g_laserOffLead = 0;
        g_delayM08 = 0;
        EXPECT_EQ(EndCutSequence(), 0);
        EXPECT_EQ(g_laserOffLead.load(), 2);
        EXPECT_EQ(card.CountKind(Kind::kBlock5), 0u);
    }
}

TEST_F(CutSequenceTest, OxyCutEndBeforeTheProgramEndShutsGasAndPreheatOff) {
    g_machineType = kMachineOxy;
    g_laserOffLead = 50;
    g_delayM08 = 0;
    g_delayM55 = 0.0f;
    g_rows = {"M07", "G01X10", "M08", "M02"};
    g_row = 2;
    g_outputWord = 0x00BC;
    EXPECT_EQ(EndCutSequence(), 0);
    EXPECT_EQ(card.Kinds(), "IW" + Repeat('T', 10) + "II");  // two short idles, the lead, two more
    EXPECT_EQ(g_outputWord.load(), 0);
}

TEST_F(CutSequenceTest, PauseDuringGasPreflowLeavesTheGasOffAfterContinue) {
    g_delayM09 = 200;
    g_pauseEvent.Set();
    g_continueEvent.Set();
    EXPECT_EQ(GasPreflow(), 0);
    EXPECT_EQ(card.Kinds(), "IWW");  // gas on, gas off with the short idle, one block
    EXPECT_EQ(g_outputWord.load() & 0x0008, 0);

    card.Clear();
    EXPECT_EQ(GasPreflow(), 0);
    EXPECT_EQ(card.Kinds(), "IW" + Repeat('D', 19));
    EXPECT_EQ(g_outputWord.load() & 0x0008, 0x0008);
}

TEST_F(CutSequenceTest, PlasmaWaitsForTheArcStartInput) {
    g_machineType = kMachinePlasma;
    g_readArcStartOk = 1;
    g_delayM91 = 0;
    g_inputEventCode = 0;
    // Frame 1 is the idle segment; the arc-start input (C zero) shows in the reply to block 30.
    card.onFrame = [&](const iotest::Recorded&, size_t n) {
        if (n == 30) card.SetInput(8, 2, true);
    };
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(card.Kinds(), "IW" + Repeat('T', 29));
    g_readArcStartOk = 0;
}

TEST_F(CutSequenceTest, LayerOutsideTheTablesEndsTheRunNamingTheLine) {
    g_rows[1] = "M07 N9";
    g_laserLayer = 9;
    EXPECT_EQ(StartCutSequence(), 1);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_NE(g_messages[0].find("Line 2"), std::string::npos);
    EXPECT_NE(g_messages[0].find("M07 N9"), std::string::npos);
    EXPECT_EQ(card.Count(), 0u);
    g_laserLayer = 0;
}

}  // namespace

namespace {

TEST_F(CutSequenceTest, JetLaserOnLeadsWithItsOutputThroughTheM50Dwell) {
    g_machineType = kMachineJet;
    g_delayM50 = 100.0f;  // 20 blocks
    EXPECT_EQ(M07LaserOn(), 0);
    EXPECT_EQ(card.Kinds(), "IW" + Repeat('T', 19));
    for (const auto& f : card.Frames()) {
        if (f.kind == Kind::kBlock5) {
            EXPECT_EQ(f.seg.word & 0x2004, 0x2000);  // the lead first, the laser after the dwell
        }
    }
    EXPECT_EQ(g_outputWord.load() & 0x2004, 0x2004);

    // A stop during the lead switches the gas off and reports it.
    card.Clear();
    g_outputWord = 0x0008;
    g_stopEvent.Set();
    EXPECT_EQ(M07LaserOn(), 1);
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
    EXPECT_EQ(card.CountKind(Kind::kBlock5), 0u);
}

TEST_F(CutSequenceTest, StopDuringTheJetLaserLeadEndsTheCutStart) {
    g_machineType = kMachineJet;
    g_delayM50 = 100.0f;
    g_stopEvent.Set();
    EXPECT_EQ(StartCutSequence(), 1);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
    EXPECT_EQ(g_laserOn.load(), 0);

    // The foot-pedal start and the cut-start codes switch the laser on the same way.
    g_pin18PedalLaser = 1;
    g_footPedalCount = 1;
    g_stopEvent.Set();
    EXPECT_EQ(StartCutSequence(), 1);
    EXPECT_EQ(g_laserOn.load(), 0);
    g_pin18PedalLaser = 0;
    g_footPedalCount = 0;
    g_cutCodesValid = 1;
    g_delayM07 = -1;  // only the codes' own laser-on
    g_rows[1] = "M07 P100 F1000";
    g_stopEvent.Set();
    EXPECT_EQ(StartCutSequence(), 1);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
}

TEST_F(CutSequenceTest, WireLeadFeedsFourTimesFasterStraightToTheCard) {
    g_motionBusy = 0;
    g_wireFeedMode = 1;
    g_currentLayer = 3;
    g_wireLeadMs[3] = 50;  // ten frames of 5 ms
    g_wireDelayMs[3] = 0;
    g_currentWireFeedSpeed = 10.0f;  // mm/s
    g_mmPerPulseB = 0.001;           // mm per step
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(g_wireLeadPending.load(), 0);
    const auto frames = card.Frames();
    ASSERT_EQ(frames.size(), 10u);
    // The first frame turns the wire direction on, which the link marks by a shorter period.
    EXPECT_EQ(frames[0].seg.group[5].period, 1250 - 400 / 200);
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        if (i > 0) {
            EXPECT_EQ(f.seg.group[5].period, 1250);  // 40 mm/s
        }
        EXPECT_EQ(f.seg.group[5].count, 200);     // 5 ms of it
        EXPECT_EQ(f.seg.word & 0x2000, 0x2000);   // wire forward
    }

    card.Clear();  // the next cut of the run has no lead
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(card.Count(), 0u);
    g_wireLeadMs[3] = 0;
}

TEST_F(CutSequenceTest, CutStartCodesOfTheLayerOnALineWithPowerOrFeed) {
    g_cutCodesValid = 1;
    g_laserLayer = 2;
    const int codes[3] = {3, 9, 60};
    for (int i = 0; i < 3; ++i) g_cutStartCodes[2][i] = codes[i];
    g_delayM07 = 30;
    g_outputWord = 0x0082;  // M05 and M50 are dropped first
    g_rows[1] = "M07 P80 F1000";
    EXPECT_EQ(StartCutSequence(), 0);
    EXPECT_EQ(g_outputWord.load(), 0x0004 | 0x0001 | 0x0008 | 0x0020);
    EXPECT_EQ(card.Kinds(), "IW" + Repeat('D', 2));
    EXPECT_EQ(g_laserOn.load(), 1);
    g_cutCodesValid = 0;
}

}  // namespace

namespace {

TEST_F(CutSequenceTest, PausedLaserOnDelayResumesOnAHeldStartInputOrGivesUpOnRequest) {
    g_delayM07 = 500;
    g_outputWord = 0x0008;
    card.onFrame = [&](const iotest::Recorded&, size_t n) {
        if (n == 26) {
            g_pauseEvent.Set();
            card.SetInput(7, 3, true);  // the start input, held from the pause's first reply on
        }
    };
    EXPECT_EQ(StartCutSequence(), 0);
    // 25 blocks; the pause's short idle; seven short idles while the start input counts past 4;
    // the resume's short idle; the other 25 blocks.
    EXPECT_EQ(card.Kinds(), "IW" + Repeat('D', 24) + "IW" + Repeat('I', 6) + "I" + "W" + Repeat('D', 24));
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0x000C);
    EXPECT_EQ(g_laserOn.load(), 1);
    EXPECT_EQ(g_startInputCount.load(), 0);

    // The runner's request to give up ends the held cut start at once.
    card.ClearInputs();
    card.Clear();
    g_waitAbortRequest = 1;
    card.onFrame = [&](const iotest::Recorded&, size_t n) {
        if (n == 26) g_pauseEvent.Set();
    };
    EXPECT_EQ(StartCutSequence(), 1);
    EXPECT_EQ(g_waitAbortRequest.load(), 0);
    EXPECT_EQ(card.CountKind(Kind::kBlock10) + card.CountKind(Kind::kWordChange), 25u);
}

}  // namespace

namespace {

TEST_F(CutSequenceTest, EachMachineTypeHasItsOwnPierceAndEndWaits) {
    struct Case {
        const char* name;
        int type;
        std::string start;  // frames of the cut start
        int startWord;      // output word after it
        std::string end;    // frames of the cut end
        int endWord;        // output word after it
    };
    const Case cases[] = {
        {"laser", kMachineLaser, "", 0x0004, "", 0},
        {"plasma", kMachinePlasma, Repeat('T', 10), 0x0004, "I" + Repeat('T', 5) + "I", 0},
        // Oxy-fuel: flame and gas stay on after the cut; the pierce output goes.
        {"oxy", kMachineOxy, "IWWW" + Repeat('T', 9) + "I", 0x00AC, "WW" + Repeat('T', 5) + "I", 0x0088},
        {"jet", kMachineJet, "", 0x2004, "I" + Repeat('T', 5), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.Settle();
        g_machineType = c.type;
        g_preheatDone = 0;
        g_delayM91 = 50;      // pierce: ten blocks
        g_delayM92 = 0;       // no preheat time
        g_laserOffLead = 25;  // five blocks
        g_delayM55 = 25.0f;   // jet: five blocks
        EXPECT_EQ(StartCutSequence(), 0);
        EXPECT_EQ(card.Kinds(), c.start);
        EXPECT_EQ(g_outputWord.load(), c.startWord);
        card.Clear();
        EXPECT_EQ(EndCutSequence(), 0);
        EXPECT_EQ(card.Kinds(), c.end);
        EXPECT_EQ(g_outputWord.load(), c.endWord);
    }
}

}  // namespace
