// Output word, M-code primitives and their dwells, measured in frames on the wire.
#include <gtest/gtest.h>

#include "core/input_scan.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/options.h"
#include "core/state.h"
#include "tests/io/io_fixture.h"

using iotest::Kind;
using iotest::Repeat;

namespace {

class OutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        iotest::UseScratchLog();
        g_runMode = kRunWhole;
        g_machineType = kMachineLaser;
        g_outputWord = 0;
        g_outputWord2 = 0;
        g_laserOn = 0;
        g_runAbortLatch = 0;
        g_shutterInitClosed = 0;
        g_swapXZOutput = 0;
        g_xToCOutput = 0;
        g_dualY = 0;
        g_earlyWireOffOn = 0;
        for (auto* d : {&g_delayM03, &g_delayM05, &g_delayM09, &g_delayM91, &g_delayM92, &g_delayM60, &g_delayM65})
            *d = 0;
        g_delayM50 = 0.0f;
        g_delayM55 = 0.0f;
        g_stopEvent.Reset();
        g_emergencyCount = 0;
        card.Settle();
    }
    iotest::Recorder card;
};

TEST_F(OutputsTest, FollowerUpWhenAlreadyUpSendsNothing) {
    g_delayM03 = 100;
    g_outputWord = 0x0001;
    M03On();
    EXPECT_EQ(card.Count(), 0u);

    g_outputWord = 0;
    M03On();
    // One still segment and 20 blocks; the first block is the first frame with the new word,
    // which the link sends as a word change.
    EXPECT_EQ(card.Kinds(), "IW" + Repeat('T', 19));
    EXPECT_EQ(g_outputWord.load(), 0x0001);
}

TEST_F(OutputsTest, ShutterDwellIsOneIdleSegmentAndATimedBlockPerFiveMs) {
    g_delayM91 = 500;
    g_outputWord = 0x0040;
    M91ShutterOpen();
    EXPECT_EQ(card.Kinds(), "I" + Repeat('T', 100));
    EXPECT_EQ(g_outputWord.load() & 0x0040, 0);
    for (const auto& f : card.Frames()) {
        if (f.kind == Kind::kBlock5) {
            EXPECT_EQ(f.seg.word & 0x0040, 0);  // every block carries the new word
        }
    }
    EXPECT_EQ(g_delayM91.load(), 500);

    // A shutter that starts closed is driven the other way round.
    g_delayM92 = 0;
    g_shutterInitClosed = 1;
    M92ShutterClose();
    EXPECT_EQ(g_outputWord.load() & 0x0040, 0);
    M91ShutterOpen();
    EXPECT_EQ(g_outputWord.load() & 0x0040, 0x0040);
}

TEST_F(OutputsTest, StopDuringShutterDwellKeepsTheTimeUsed) {
    g_delayM91 = 500;
    g_shutterCount = 9;
    size_t blocks = 0;
    card.onFrame = [&](const iotest::Recorded& r, size_t) {
        if (r.kind == Kind::kBlock5 && ++blocks == 37) g_stopEvent.Set();
    };
    M91ShutterOpen();
    // The stop is seen at the next test, every 20 blocks.
    EXPECT_EQ(card.CountKind(Kind::kBlock5), 40u);
    EXPECT_EQ(g_delayM91.load(), 200);
    EXPECT_EQ(g_shutterCount.load(), 0);
}

TEST_F(OutputsTest, RunModesDecideWhatThePrimitivesDo) {
    g_delayM65 = 100;
    g_outputWord = 0x0020;
    g_runMode = kRunSimulation;
    M65FollowOff();
    EXPECT_EQ(g_outputWord.load(), 0x0020);

    g_runMode = kRunDry;
    M65FollowOff();
    EXPECT_EQ(g_outputWord.load(), 0);
    EXPECT_EQ(card.Count(), 0u);  // cleared, but no dwell in dry run

    for (auto on : {M07LaserOn, M09GasOn, M13On, M15On, M19On, M23On, M50On, M60FollowOn, M77On}) on();
    EXPECT_EQ(g_outputWord.load(), 0);

    g_runMode = kRunWhole;
    M65FollowOff();
    EXPECT_EQ(card.Kinds(), "I" + Repeat('T', 20));
}

TEST_F(OutputsTest, SwitchOffClearsLaserAndGas) {
    struct Case {
        int type;
        int word;
        int laserOn;
        int expected;
    };
    const Case cases[] = {
        {kMachineLaser, 0x010C, 1, 0x0100},   // laser and gas off, direction kept
        {kMachinePlasma, 0x0F2C, 1, 0},       // the whole word, direction bits included
        {kMachineOxy, 0x0F2C, 1, 0},
        {kMachineJet, 0x210E, 1, 0x0100},     // jet lead and M05 go too
        {kMachinePlasma, 0x0F2C, 0, 0x0F2C},  // laser off: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        g_machineType = c.type;
        g_outputWord = c.word;
        g_laserOn = c.laserOn;
        SwitchOffProcessOutputs();
        EXPECT_EQ(g_outputWord.load(), c.expected);
        EXPECT_EQ(g_laserOn.load(), 0);
    }
}

TEST_F(OutputsTest, EmergencyStopSwitchesOffWithTheLaserFlagAlreadyClear) {
    struct Case {
        int type;
        int word;
        int cutStarting;
        int expected;
    };
    const Case cases[] = {
        {kMachineLaser, 0x0108, 0, 0x0100},  // the gas the first emergency reply left on
        {kMachineOxy, 0x0F28, 0, 0},
        {kMachineOxy, 0x0F28, 1, 0},         // an oxy-fuel start in its delays loses its flame too
        {kMachineJet, 0x2108, 0, 0x0100},
    };
    g_emergencyCount = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        g_machineType = c.type;
        g_outputWord = c.word;
        g_laserOn = 0;
        g_cutStarting = static_cast<uint8_t>(c.cutStarting);
        SwitchOffProcessOutputs();
        EXPECT_EQ(g_outputWord.load(), c.expected);
    }
    g_cutStarting = 0;
}

TEST_F(OutputsTest, OutputWordsOfALine) {
    struct Case {
        const char* line;
        std::string kinds;
        int word;
    };
    const Case cases[] = {
        {"N34T1", "", 0x0001},                          // a 1 ms dwell does nothing
        {"N34 T7", "IW", 0x0001},                       // 7 ms: one segment, one block (new word)
        {"N33", "", 0x0004},
        {"N14F34", "", 0x0008},
        {"G01X10", "", 0},                              // no N or F word: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        card.Clear();
        g_outputWord = 0;
        g_outputWord2 = 0;
        ExecuteOutputWords(c.line);
        EXPECT_EQ(card.Kinds(), c.kinds);
        EXPECT_EQ(g_outputWord.load(), c.word);
    }
    EXPECT_EQ(g_outputWordAfterWords.load(), 0x0008);  // the G01 line left it alone

    ExecuteOutputWords("N33");
    EXPECT_EQ(g_outputWord2.load(), 0x1004);
    ExecuteOutputWords("F33");
    EXPECT_EQ(g_outputWord2.load(), 0x1000);

    g_outputWord = 0;
    g_delayM09 = -1;
    ExecuteOutputWords("N14");
    EXPECT_EQ(g_outputWord.load(), 0);
}

TEST_F(OutputsTest, DwellOfAnMCodeLineNeedsABareNumber) {
    ExecuteMCodeLine("G04 500");
    EXPECT_EQ(card.Kinds(), "I" + Repeat('T', 100));

    card.Clear();
    ExecuteMCodeLine("G04 P500");
    EXPECT_EQ(card.Count(), 0u);

    g_outputWord = 0;
    ExecuteMCodeLine("M03,M09 M50 M91 M60");
    EXPECT_EQ(g_outputWord.load(), 0x0001 | 0x0008 | 0x0080 | 0x0040 | 0x0020);
    ExecuteMCodeLine("M55 M92 M65 M04 M10");
    EXPECT_EQ(g_outputWord.load(), 0);
}

TEST_F(OutputsTest, StopDuringProgramDwellAbortsTheRun) {
    g_runAbortLatch = 0;
    g_stopEvent.Set();
    ExecuteMCodeLine("G04 500");
    EXPECT_EQ(card.Kinds(), "I");
    EXPECT_EQ(g_runAbortLatch.load(), 1);

    // A dwell written beyond the int range is the longest dwell, not none.
    for (const char* line : {"N34 T99999999999", "G04 99999999999"}) {
        SCOPED_TRACE(line);
        card.Settle();
        g_runAbortLatch = 0;
        g_stopEvent.Set();
        if (line[0] == 'N') ExecuteOutputWords(line);
        else ExecuteMCodeLine(line);
        EXPECT_EQ(card.Kinds(), "I");
        EXPECT_EQ(g_runAbortLatch.load(), 1);
    }
}

TEST_F(OutputsTest, StopDuringTheJetLaserLeadOfALineAbortsTheRun) {
    g_machineType = kMachineJet;
    g_delayM50 = 100.0f;
    for (bool words : {true, false}) {
        SCOPED_TRACE(words ? "output words" : "M-code line");
        g_outputWord = 0;
        g_outputWord2 = 0;
        g_runAbortLatch = 0;
        g_stopEvent.Set();
        if (words) ExecuteOutputWords("N33 N14");
        else ExecuteMCodeLine("M07 M09");
        EXPECT_EQ(g_runAbortLatch.load(), 1);
        EXPECT_EQ(g_outputWord.load() & 0x000C, 0);  // neither laser nor gas after the stop
        EXPECT_EQ(g_outputWord2.load() & 0x0004, 0);
    }
}

TEST_F(OutputsTest, DirectionBitsFollowTheOutputOptions) {
    struct Case {
        const char* name;
        int swapXZ, xToC, dualY;
        void (*set)(int, int);
        int card;
        int word, word2;
    };
    const Case cases[] = {
        {"X", 0, 0, 0, SetDirX, 1, 0x0100, 0},
        {"X swapped", 1, 0, 0, SetDirX, 1, 0x0400, 0},
        {"X to C", 0, 1, 0, SetDirX, 2, 0x0800, 0},  // always the first card
        {"Z swapped", 1, 0, 0, SetDirZ, 1, 0x0100, 0},
        {"C with X to C", 0, 1, 0, SetDirC, 1, 0, 0},
        {"Y dual", 0, 0, 1, SetDirY, 1, 0x1200, 0},
        {"A dual", 0, 0, 1, SetDirA, 1, 0, 0},
        {"B card 2", 0, 0, 0, SetDirB, 2, 0, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_swapXZOutput = c.swapXZ;
        g_xToCOutput = c.xToC;
        g_dualY = c.dualY;
        g_outputWord = 0;
        g_outputWord2 = 0;
        c.set(1, c.card);
        EXPECT_EQ(g_outputWord.load(), c.word);
        EXPECT_EQ(g_outputWord2.load(), c.word2);
        c.set(5, c.card);  // neither +1 nor -1: remembered only
        EXPECT_EQ(g_outputWord.load(), c.word);
        c.set(-1, c.card);
        EXPECT_EQ(g_outputWord.load(), 0);
        EXPECT_EQ(g_outputWord2.load(), 0);
    }
    EXPECT_EQ(g_axisDirB.load(), -1);
}

}  // namespace
