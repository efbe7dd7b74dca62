// Rate-jump limits, pitch compensation and stage power.
#include <gtest/gtest.h>

#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "tests/io/io_fixture.h"

using iotest::Kind;
using iotest::Repeat;

namespace {

// Checks the rate-jump limits, the pitch correction lookup and the stage power computation by
// writing their global inputs, calling the routine and reading back the globals it leaves. SetUp
// puts the run mode, machine type, station and layer into a known state, but the tables and the
// stage number stay as the last test left them, so each test fills the rows it depends on. The dot
// test also samples power and duty as each frame goes out, since those values change inside a
// single call.
class StagePowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        iotest::UseScratchLog();
        g_runMode = kRunWhole;
        g_machineType = kMachineLaser;
        g_outputWord = 0;
        g_laserStation = 1;
        g_laserLayer = 2;
        g_layerValue = 80.0f;
        g_manualLaserOn = 0;
        card.Settle();
    }
    // Must match the station and layer chosen in SetUp, or the tests fill one row while the code
    // reads another.
    static constexpr int s = 1, l = 2;  // the row the tests fill
    iotest::Recorder card;
};

// The limit works out as acceleration / step equivalent * 220: X gives 100 / 10 * 220 = 2200, and
// Y's 1100 is raised to the floor of 1500. The last two entries are expected at 2200 too, without
// any input set for them here.
TEST_F(StagePowerTest, JumpLimitsHaveAFloorAndCNeverBelowX) {
    g_stepEqX = 10.0f;
    g_stepEqY = 10.0f;
    g_stepEqZ = 10.0f;
    g_stepEqC = 100.0f;
    g_accelX = 100.0f;  // 2200
    g_accelY = 50.0f;   // 1100 -> 1500
    g_accelZ = 200.0f;  // 4400
    g_accelC = 100.0f;  // 220 -> X's 2200
    ComputeAxisSpeedLimits();
    const int expected[6] = {2200, 1500, 4400, 2200, 2200, 2200};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g_axisJumpRate[i], expected[i]) << i;
}

TEST_F(StagePowerTest, PitchCorrectionInterpolatesForwardAndHoldsBackward) {
    g_pitchCompOn = 1;
    g_pitchCountX = 3;
    const float pos[4] = {0.0f, 10.0f, 15.0f, 15.05f};
    const float err[4] = {0.0f, 0.02f, 0.04f, 0.5f};
    for (int i = 0; i < 4; ++i) {
        g_pitchPosX[i] = pos[i];
        g_pitchErrX[i] = err[i];
    }
    g_pitchCorrX = 0.0f;
    // Halfway between the points at 10 and 15, so the error is 0.03, halfway from 0.02 to 0.04;
    // the correction carries the opposite sign.
    g_pitchCompPosX = 12.5f;
    LookupPitchCompensation(1.0f, 0.0f);
    EXPECT_NEAR(g_pitchCorrX.load(), -0.03f, 1e-6f);

    // A lookup here would give -0.01, so an unchanged -0.03 shows that the old correction was
    // held.
    g_pitchCompPosX = 5.0f;
    LookupPitchCompensation(-1.0f, 0.0f);  // ascending table: no interval backward
    EXPECT_NEAR(g_pitchCorrX.load(), -0.03f, 1e-6f);
    LookupPitchCompensation(0.0005f, 0.0f);  // no travel
    EXPECT_NEAR(g_pitchCorrX.load(), -0.03f, 1e-6f);

    g_pitchCompPosX = 15.02f;  // between points 0.05 mm apart: no slope
    LookupPitchCompensation(1.0f, 0.0f);
    EXPECT_NEAR(g_pitchCorrX.load(), -0.03f, 1e-6f);

    g_pitchCompOn = 0;
    // Forward travel at 5 would interpolate to -0.01 if the switch were ignored.
    g_pitchCompPosX = 5.0f;
    LookupPitchCompensation(1.0f, 0.0f);
    EXPECT_NEAR(g_pitchCorrX.load(), -0.03f, 1e-6f);
}

TEST_F(StagePowerTest, DotSequenceSendsABlockPerFiveMsThenTheClosingBlock) {
    g_dotTime[s][l] = 20.0f;
    g_dotCount = 5;
    // Steps 2 to 5 start at 1000, beyond the 20 ms dot, so they are never reached. The second step
    // applies from t = 10 inclusive, which is why the second block already carries 60.
    const float starts[6] = {0, 10, 1000, 1000, 1000, 1000};
    const float powers[6] = {30, 60, 0, 0, 0, 0};
    for (int k = 0; k < 6; ++k) {
        g_dotStageB[s][l][k] = starts[k];
        g_dotStageA[s][l][k] = powers[k];
    }
    g_curveTable3[s][l][kDotCurvePair][0] = 20.0f;
    g_curveTable3[s][l][kDotCurvePair][1] = 100.0f;
    std::vector<float> powerSeen, dutySeen;
    // Samples the globals at the moment of each frame; after the call only the final values would
    // be left.
    card.onFrame = [&](const iotest::Recorded&, size_t) {
        powerSeen.push_back(g_laserPowerPercent.load());
        dutySeen.push_back(g_pwmDutyPercent.load());
    };
    g_powerStage = 0;
    ComputeStagePower();
    // t = 5, 10, 15, 20, then the closing block. The first and the last carry the laser's new
    // word, which the link sends as word changes.
    EXPECT_EQ(card.Kinds(), "WPPPW");
    ASSERT_EQ(powerSeen.size(), 5u);
    EXPECT_EQ(powerSeen[0], 30.0f);
    EXPECT_EQ(powerSeen[1], 60.0f);
    EXPECT_EQ(g_powerStage.load(), -1);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0);
    EXPECT_EQ(g_laserOn.load(), 0);
    EXPECT_EQ(card.Frames()[0].seg.word & 0x0004, 0x0004);
    EXPECT_EQ(card.Frames()[4].seg.word & 0x0004, 0);
    // The duty follows the curve from 20 toward 100, capped by the layer's 80.
    const float duty[4] = {40.0f, 60.0f, 80.0f, 80.0f};
    // Duty is 20 + 80 * t / 20: 40 at t = 5, 60 at 10, 80 at 15, and the 100 at 20 is cut to 80.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(dutySeen[i], duty[i]) << i;

    card.Clear();
    dutySeen.clear();
    powerSeen.clear();
    g_dotTime[s][l] = 10.0f;
    // The finished dot left the stage at -1, so it has to be set back to 0 for a second sequence.
    g_powerStage = 0;
    ComputeStagePower();
    EXPECT_EQ(card.Kinds(), "WPW");
    dutySeen.pop_back();  // the closing block goes out with the laser off
    // A 10 ms dot does not follow the curve, which would give 60 at t = 5; both blocks carry the
    // layer's 80.
    for (float d : dutySeen) EXPECT_FLOAT_EQ(d, 80.0f);
}

TEST_F(StagePowerTest, DistanceModeRunsStartMiddleAndEndStages) {
    g_powerMode[s][l] = 1;
    g_startStageLength[s][l] = 10.0f;
    g_endStageLength[s][l] = 10.0f;
    g_endStageTicks[s][l] = 60;  // drop limit 4 percent a call
    const float startPos[8] = {0, 5, 10, 10, 10, 10, 10, 10};
    const float startPow[8] = {20, 60, 100, 100, 100, 100, 100, 100};
    // End positions are distances still to go before the laser-off point, hence the descending
    // order.
    const float endPos[8] = {10, 5, 0, 0, 0, 0, 0, 0};
    const float endPow[8] = {100, 40, 10, 10, 10, 10, 10, 10};
    for (int k = 0; k < 8; ++k) {
        g_startStagePos[s][l][k] = startPos[k];
        g_startStagePower[s][l][k] = startPow[k];
        g_endStagePos[s][l][k] = endPos[k];
        g_endStagePower[s][l][k] = endPow[k];
    }
    g_curveTable3[s][l][kStartStageCurvePair][0] = 40.0f;  // the start stage's duty pair
    g_curveTable3[s][l][kStartStageCurvePair][1] = 60.0f;
    g_curveTable3[s][l][kEndStageCurvePair][0] = 70.0f;    // the end stage's: 70 at its start
    g_curveTable3[s][l][kEndStageCurvePair][1] = 10.0f;    // and 10 at the laser-off point
    g_powerStage = 1;
    // Far beyond the end stage's length of 10, so only the cut travel picks the stage at first.
    g_stageRemaining = 100000.0f;

    g_cutTravelLength = 2.5f;
    ComputeStagePower();
    EXPECT_EQ(g_powerStage.load(), 1);
    // A quarter of the way in: power is halfway from 20 to 60, duty 40 + 20 * 0.25 = 45.
    EXPECT_FLOAT_EQ(g_laserPowerPercent.load(), 40.0f);
    EXPECT_FLOAT_EQ(g_pwmDutyPercent.load(), 45.0f);

    g_cutTravelLength = 10.0f;
    ComputeStagePower();
    EXPECT_EQ(g_powerStage.load(), 2);
    EXPECT_FLOAT_EQ(g_laserPowerPercent.load(), 100.0f);
    EXPECT_FLOAT_EQ(g_pwmDutyPercent.load(), 80.0f);

    // Toward the laser-off point the power falls at most 4 a call and never above the share.
    float previous = 100.0f;
    for (int i = 40; i >= 0; --i) {
        const float remaining = i * 0.25f;
        SCOPED_TRACE(remaining);
        g_stageRemaining = remaining;
        ComputeStagePower();
        EXPECT_EQ(g_powerStage.load(), 3);
        const float p = g_laserPowerPercent.load();
        EXPECT_GE(p, previous - 4.0f - 1e-4f);
        EXPECT_LE(p, remaining * 10.0f + 1e-4f);
        EXPECT_NEAR(g_pwmDutyPercent.load(), 10.0f + remaining * 6.0f, 1e-4f);
        previous = p;
    }
    // The table alone would end at 10; the share of remaining distance, 0 at this point, brings
    // the power down to zero.
    EXPECT_FLOAT_EQ(previous, 0.0f);
}

TEST_F(StagePowerTest, CladdingEndStageKeepsTheMiddleStagePower) {
    g_powerMode[s][l] = 3;
    g_startStageLength[s][l] = 1.0f;
    g_endStageLength[s][l] = 5.0f;
    g_cornerDaPower = 7.0f;
    g_layerDaPower[0][0] = 8.0f;  // the corner power is held to layer 1's
    g_powerStage = 1;
    g_cutTravelLength = 3.0f;
    g_stageRemaining = 50.0f;
    ComputeStagePower();
    // The corner value 7 is under the limit of 8, so it is used as it is, at 10 percent per unit.
    EXPECT_FLOAT_EQ(g_laserPowerPercent.load(), 70.0f);
    // A marker value: finding it again after the call proves the end stage leaves the duty alone.
    g_pwmDutyPercent = 33.0f;
    g_stageRemaining = 1.0f;
    ComputeStagePower();
    EXPECT_EQ(g_powerStage.load(), 3);
    EXPECT_FLOAT_EQ(g_laserPowerPercent.load(), 70.0f);
    EXPECT_FLOAT_EQ(g_pwmDutyPercent.load(), 33.0f);
}

TEST_F(StagePowerTest, LayerOutsideTheTablesGivesFullPowerWithoutReadingThem) {
    g_laserLayer = 40;
    g_powerStage = 0;
    ComputeStagePower();
    // Stage 0 would otherwise send the dot's timed blocks; here it ends at -1 without a frame.
    EXPECT_EQ(card.Count(), 0u);
    EXPECT_EQ(g_powerStage.load(), -1);
    EXPECT_FLOAT_EQ(g_laserPowerPercent.load(), 100.0f);
}

}  // namespace
