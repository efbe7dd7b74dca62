// Step routines, the live trace and the coordinate bar texts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "tests/link/link_fixture.h"

using namespace linktest;

namespace {

// The writer lambda set in SetUp captures nothing and reaches the map through this function-local
// static. Texts are kept by control id, and a later write to the same id replaces the earlier one.
std::map<int, std::string>& BarTexts() {
    static std::map<int, std::string> texts;
    return texts;
}

// Every test starts from ResetLinkState with an empty text map, known pulse scales and a trace at
// zero. The view scale of 0.5 with both view minimums at 0 makes a trace of -4 pulses land on
// pixel -2.
class AxisCounters : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLinkState();
        BarTexts().clear();
        SetCoordinateBarWriter([](int id, const char* text) { BarTexts()[id] = text; });
        g_mmPerPulseX = 0.001;
        // Y's scale is twice X's, so 250 pulses read as 0.5000 on Y where X would show 0.2500.
        g_mmPerPulseY = 0.002;
        g_mmPerPulseZ = 0.001;
        g_mmPerPulseC = 0.01;
        g_mmPerPulseA = 0.001;
        g_mmPerPulseB = 0.001;
        g_stepRatioXY = 1.0;
        g_viewScale = 0.5;
        g_viewMinX = 0;
        g_viewMinY = 0;
        g_tracePulseX = 0;
        g_tracePulseY = 0.0;
        g_turningLayout = 0;
        g_simMirror = 0;
        g_stepTrackState = 0;
        g_stepDisplayMode = 0;
        g_stepCounter = 0;
        g_relPulsesX = 0;
    }
    void TearDown() override { SetCoordinateBarWriter(nullptr); }
};

TEST_F(AxisCounters, ModeDecidesWhatAnXStepMoves) {
    struct Case {
        int mode;
        int pos, trace;
    };
    // Mode 0 moves position and trace, 100 moves the position alone, and 101 moves neither. The
    // work pulses count the 10 steps in all three modes.
    const Case cases[] = {{0, 10, 10}, {100, 10, 0}, {101, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        g_posX = 0;
        g_workPulsesX = 0;
        g_tracePulseX = 0;
        StepXPlus(nullptr, 10, c.mode);
        EXPECT_EQ(g_workPulsesX.load(), 10);
        EXPECT_EQ(g_posX.load(), c.pos);
        EXPECT_EQ(g_tracePulseX.load(), c.trace);
    }
    // The last case, mode 101, left the trace at 0, so four steps back in mode 0 give -4 pulses,
    // or -2 pixels at the scale of 0.5.
    StepXMinus(nullptr, 4, 0);
    EXPECT_EQ(g_stepDirX.load(), -1);
    EXPECT_EQ(g_tracePulseX.load(), -4);
    EXPECT_EQ(g_tracePixelX.load(), -2);
}

TEST_F(AxisCounters, CardModeCountsNoXOrYPosition) {
    // With the flag set the positions stay at the zero ResetLinkState gave them, while the work
    // pulses still follow the signed steps.
    g_cardModeFlag = 1;
    StepXPlus(nullptr, 5, 0);
    StepYMinus(nullptr, 5, 0);
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_posY.load(), 0);
    EXPECT_EQ(g_workPulsesX.load(), 5);
    EXPECT_EQ(g_workPulsesY.load(), -5);
}

TEST_F(AxisCounters, YTraceRunsDownTheScreenUnlessMirrored) {
    StepYPlus(nullptr, 8, 0);
    EXPECT_DOUBLE_EQ(g_tracePulseY.load(), -8.0);
    EXPECT_EQ(g_tracePixelY.load(), -4);
    g_simMirror = 1;
    // The mirrored step adds its 8 pulses to the -8 left by the first one, which brings the trace
    // back to 0.
    StepYPlus(nullptr, 8, 0);
    EXPECT_DOUBLE_EQ(g_tracePulseY.load(), 0.0);
}

TEST_F(AxisCounters, DirectionMarksFollowTheTrackState) {
    // Both marks start at -1, so a plus step shows which of them it wrote. The marks are not reset
    // between the steps below, and each expectation builds on the step before.
    g_lastDirX = -1;
    g_lastDirY = -1;
    g_stepTrackState = 2;
    StepYPlus(nullptr, 1, 0);
    EXPECT_EQ(g_lastDirX.load(), 1);   // Y marks X's direction
    EXPECT_EQ(g_lastDirY.load(), -1);
    g_stepTrackState = 1;
    StepZPlus(nullptr, 1);
    EXPECT_EQ(g_lastDirY.load(), 1);   // Z marks Y's direction too
    // In state 0 the Z step writes its own mark and leaves Y's at the 1 set in state 1.
    g_stepTrackState = 0;
    StepZMinus(nullptr, 1);
    EXPECT_EQ(g_lastDirY.load(), 1);
    EXPECT_EQ(g_lastDirZ.load(), -1);
}

TEST_F(AxisCounters, BarShowsPositionsAsTheStepsMoveThem) {
    g_stepCounter = 15;
    StepXPlus(nullptr, 1500, 0);
    StepYPlus(nullptr, 250, 0);
    StepZMinus(nullptr, 2000);
    StepCPlus(nullptr, 9);
    StepAPlus(nullptr, 1234);
    StepBMinus(nullptr, 5);
    // A text is pulses times the axis scale: 1500 * 0.001 gives 1.5000. X to C carry four decimals
    // and a trailing space, while the A and B steps write three decimals and no space.
    EXPECT_EQ(BarTexts()[1326], "1.5000 ");
    EXPECT_EQ(BarTexts()[1327], "0.5000 ");
    EXPECT_EQ(BarTexts()[1328], "-2.0000 ");
    EXPECT_EQ(BarTexts()[1329], "0.0900 ");
    EXPECT_EQ(BarTexts()[1330], "1.234");
    EXPECT_EQ(BarTexts()[1331], "-0.005");
    BarTexts().clear();
    g_stepCounter = 16;  // X..C texts only every fifteenth step
    StepXPlus(nullptr, 1, 0);
    StepAPlus(nullptr, 1);
    // count() looks without inserting; operator[] would add an empty entry for 1326.
    EXPECT_EQ(BarTexts().count(1326), 0u);
    EXPECT_EQ(BarTexts()[1330], "1.235");
    // Showing all coordinates does not wait for the step counter: X now shows the 1501st pulse
    // that the step at 16 left out. A gets four decimals here, where its own step wrote three.
    EXPECT_EQ(ShowAllCoordinates(), 0);
    EXPECT_EQ(BarTexts()[1326], "1.5010 ");
    EXPECT_EQ(BarTexts()[1330], "1.2350");
    EXPECT_EQ(BarTexts()[1331], "-0.0050 ");
}

TEST_F(AxisCounters, ExtraAxesWriteOnlyTheTextBuffer) {
    g_stepEqU = 2.0f;
    // 1500 pulses at a step equivalent of 2.0 read as 3.000, so the product is taken in
    // thousandths.
    StepUPlus(nullptr, 1500);
    EXPECT_EQ(g_posU.load(), 1500);
    EXPECT_STREQ(g_textBuf, "3.000");
    EXPECT_TRUE(BarTexts().empty());
}

}  // namespace

namespace {

// The run thread steps while the UI thread shows every coordinate: the shown positions are
// shared between them (the ThreadSanitizer build checks that they are atomic).
TEST_F(AxisCounters, CoordinatesShownWhileAnAxisStepsOnAnotherThread) {
    // Both threads may call the writer, and std::map allows no unguarded concurrent writes, so the
    // recording writer is replaced by one that does nothing.
    SetCoordinateBarWriter([](int, const char*) {});
    g_posX = 0;
    std::thread run([] {
        for (int i = 0; i < 2000; ++i) StepXPlus(nullptr, 1, 0);
    });
    for (int i = 0; i < 200; ++i) ShowAllCoordinates();
    run.join();
    // A show during the run may catch the position part of the way. This one comes after the join
    // and therefore sees all 2000 steps, 2.0 mm.
    ShowAllCoordinates();
    EXPECT_DOUBLE_EQ(g_shownPos[0].load(), 2000 * 0.001);
}

}  // namespace
