// Process and M-code files: layouts read back in place, the checks after reading, the messages.
#include <gtest/gtest.h>

#include <functional>

#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "tests/settings/fixture.h"

using namespace settings_test;

namespace {

class SettingsFiles : public ScratchFolder {};

struct FileCase {
    const char* name;
    bool (*read)(const std::string&);
    bool (*write)(const std::string&);
};

// Files whose every field is kept as read: a writer's text with distinct numbers reads back and
// writes out unchanged.
const FileCase kPlainFiles[] = {
    {"turnm.dat", ReadTurnM, WriteTurnM},       {"Online.dat", ReadOnline, WriteOnline},
    {"Height.dat", ReadHeight, WriteHeight},    {"delaytime.dat", ReadDelayTime, WriteDelayTime},
    {"Screw.dat", ReadScrew, WriteScrew},       {"scanmodle.dat", ReadScanModle, WriteScanModle},
};

}  // namespace

TEST_F(SettingsFiles, KeptFilesReadBackEveryFieldInPlace) {
    for (const FileCase& c : kPlainFiles) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.write(Path("layout")));
        const std::string sample = DistinctNumbers(Read("layout"), 3);
        Write(c.name, sample);
        ASSERT_TRUE(c.read(Path(c.name)));
        ASSERT_TRUE(c.write(Path("again")));
        EXPECT_EQ(Read("again"), sample);
    }
    EXPECT_EQ(g_teachEndOption.load(), 11);  // "Online.dat" field 9
    EXPECT_EQ(g_delayM65.load(), 20);        // "delaytime.dat" field 18, no line end
    EXPECT_EQ(Read("delaytime.dat").back(), '0');
    EXPECT_EQ(g_cAxisWrapReturn.load(), 14);  // "Screw.dat" field 12
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SettingsFiles, LaserPowerAndScanDataReadBackInPlace) {
    // values that pass the checks after reading: frequencies 5..40000, counts 5, crosshair
    // within 400, erosion within 15
    ASSERT_TRUE(WriteLaserPower(Path("layout")));
    std::string sample = DistinctNumbers(Read("layout"), 10);
    ASSERT_TRUE(WriteScanData(Path("layout2")));
    std::string scan = DistinctNumbers(Read("layout2"), 3);
    Write("scandat.dat", scan);
    ASSERT_TRUE(ReadScanData(Path("scandat.dat")));
    ASSERT_TRUE(WriteScanData(Path("again")));
    std::vector<std::string> in = NumberTokens(scan), out = NumberTokens(Read("again"));
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // line 3: F12 (the perpendicularity error) is always 0 after reading, F13 (the erosion
        // count, 33 here) at most 15
        if (i == 29) EXPECT_EQ(out[i], "0.000000");
        else if (i == 30) EXPECT_EQ(out[i], "15");
        else EXPECT_EQ(out[i], in[i]) << "number " << i;
    }
    EXPECT_EQ(g_scanCols.load(), 3 + 37);        // line 5 F1, after 11 + 7 + 13 + 6 numbers
    EXPECT_EQ(g_seamDirection.load(), 3 + 47);   // line 5 F11

    Write("laserpower.dat", sample);
    ASSERT_TRUE(ReadLaserPower(Path("laserpower.dat")));
    ASSERT_TRUE(WriteLaserPower(Path("again")));
    in = NumberTokens(sample);
    out = NumberTokens(Read("again"));
    ASSERT_EQ(in.size(), 9u + 2 * 5 * (1 + 7 + 8 * 4 + 10 + 7 + 6 + 8 * 3 + 9) + 13);
    ASSERT_EQ(out.size(), in.size());
    int changed = 0;
    for (size_t i = 0; i < in.size(); ++i) changed += in[i] != out[i];
    // header F1 raised to the PWM on ticks and F5-F9 fixed at 5; the ten layer numbers written
    // as 0..4; side 0 layer 0 runs at the work feed without wire feed
    EXPECT_EQ(changed, 6 + 10 + 1);
    EXPECT_EQ(g_curveTable3[0][0][4][0], 59.921875f);  // number 49: x4 comes first on line 7
    EXPECT_EQ(g_curveTable3[0][0][0][1], 68.0625f);    // number 58: y0 last
    EXPECT_EQ(g_stageFloatTableA[1][4][7], 977.265625f);
    EXPECT_EQ(g_layerSpeed[1][4], 978.28125f);
    EXPECT_EQ(g_da2Ratio.load(), std::stof(in.back()));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SettingsFiles, CutStartCodesStopAtTheFirstBadLine) {
    Write("YAG_M.dat", "L1 M07,M09\tM03\nL2 M02 M03 M05\nL3 M07 M09 M03\n/ comment\n");
    ASSERT_TRUE(ReadYagM(Path("YAG_M.dat")));
    EXPECT_EQ(g_cutCodesValid.load(), 0);
    EXPECT_EQ(g_cutStartCodes[0][0], 7);
    EXPECT_EQ(g_cutStartCodes[0][1], 9);
    EXPECT_EQ(g_cutStartCodes[0][2], 3);
    EXPECT_EQ(g_cutStartCodes[1][0], 0);  // layer 1 not set
    EXPECT_EQ(g_cutStartCodes[2][0], 0);

    g_cutStartCodes[0][0] = 91;
    for (int i = 1; i < 5; ++i) g_cutStartCodes[i][0] = 3 + i;
    ASSERT_TRUE(WriteYagM(Path("YAG_M.dat")));
    for (auto& row : g_cutStartCodes) row[0] = row[1] = row[2] = 0;
    ASSERT_TRUE(ReadYagM(Path("YAG_M.dat")));
    EXPECT_EQ(g_cutCodesValid.load(), 1);
    EXPECT_EQ(g_cutStartCodes[0][0], 91);
    EXPECT_EQ(g_cutStartCodes[4][0], 7);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SettingsFiles, LaserWordListsAndInputBindings) {
    Write("OutM.dat", "  M07 G04 P200\r\nxxM08,M10\nI3 O91\ni5,O50\nI7 O55\n/M07 ignored\n");
    ASSERT_TRUE(ReadOutM(Path("OutM.dat")));
    ASSERT_EQ(g_laserOnWordCount.load(), 3);
    EXPECT_STREQ(g_laserOnWords[0], "M07");
    EXPECT_STREQ(g_laserOnWords[1], "G04");
    EXPECT_STREQ(g_laserOnWords[2], "P200");
    ASSERT_EQ(g_laserOffWordCount.load(), 2);
    EXPECT_STREQ(g_laserOffWords[1], "M10");
    EXPECT_EQ(g_inputToggleIn[0].load(), 3);
    EXPECT_EQ(g_inputToggleCode[0].load(), 91);
    EXPECT_EQ(g_inputToggleIn[1].load(), 7);  // "i5,O50" holds no G, I or M: nothing kept
    EXPECT_EQ(g_inputToggleCode[1].load(), 55);
    EXPECT_EQ(g_outMLineCount, 5);            // the second binding ended the reading
    EXPECT_STREQ(g_outMLines[3], "");
    EXPECT_STREQ(g_outMLines[0], "M07 G04 P200");
    EXPECT_STREQ(g_outMLines[1], "M08,M10");

    // long words and lists are cut to the tables' room
    Write("OutM.dat", "M07 ABCDEFGHIJKL 2 3 4 5 6 7 8 9 10\n");
    ASSERT_TRUE(ReadOutM(Path("OutM.dat")));
    EXPECT_EQ(g_laserOnWordCount.load(), 8);
    EXPECT_STREQ(g_laserOnWords[1], "ABCDEFGHI");

    ASSERT_TRUE(WriteOutM(Path("again")));
    EXPECT_EQ(Read("again"), "M07 ABCDEFGHIJKL 2 3 4 5 6 7 8 9 10\n/\n");
}

TEST_F(SettingsFiles, PitchTableChecksEachCorrection) {
    Write("Screwkerf.dat",
          "3\n10.0 15.0 20.0\n10.02 20.9 26.0\n"  // X: 0.02, 5.9 (whole part 5), 6.0 (last point)
          "2\n5 10\n11.0\n16.5\n");                  // Y: 6.0 (point 1), 6.5 (last point)
    ASSERT_TRUE(ReadScrewKerf(Path("Screwkerf.dat")));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"螺距补偿数据(X轴)有错误", "螺距补偿数据(Y轴)有错误",
                                                    "第1点的数据可能不对!", "螺距补偿数据(Y轴)有错误"}));
    EXPECT_EQ(g_pitchCountX.load(), 3);
    EXPECT_FLOAT_EQ(g_pitchPosX[2], 15.0f);
    EXPECT_NEAR(g_pitchErrX[1], 0.02f, 1e-5);
    EXPECT_FLOAT_EQ(g_pitchErrY[2], 6.5f);
    EXPECT_EQ(g_pitchPosX[0], 0.0f);
    EXPECT_EQ(g_pitchErrY[0], 0.0f);

    Messages().clear();
    Write("Screwkerf.dat", "2\n10 15\n10 21\n1\n5\n5.9\n");  // 6.0 off at point 2 of 2 on X
    ASSERT_TRUE(ReadScrewKerf(Path("Screwkerf.dat")));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"螺距补偿数据(X轴)有错误"}));

    ASSERT_TRUE(WriteScrewKerf(Path("again")));
    Messages().clear();
    ASSERT_TRUE(ReadScrewKerf(Path("again")));
    EXPECT_FLOAT_EQ(g_pitchErrX[2], 6.0f);
    EXPECT_NEAR(g_pitchErrY[1], 0.9f, 1e-5);
    EXPECT_EQ(Read("again"), "2\n10.000000 15.000000\n10.000000 21.000000\n1\n5.000000\n5.900000\n");
}

TEST_F(SettingsFiles, LaserPowerChecksAfterReading) {
    ASSERT_TRUE(WriteLaserPower(Path("laserpower.dat")));  // every value 0
    std::string text = Read("laserpower.dat");
    // side 0, layer 0: frequency 50000 Hz, DA power 80, duty 50 %
    const std::string zeros = "0.000000,0.000000,0.000000,0,0.000000,0.000000,0.000000\n";
    text.replace(text.find(zeros), zeros.size(), "50000.000000,80.000000,0.000000,0,0.000000,50.000000,3.000000\n");
    text.replace(0, 17, "0.000000,99.000000");  // corner DA power above layer 0's
    Write("laserpower.dat", text);
    ASSERT_TRUE(ReadLaserPower(Path("laserpower.dat")));
    EXPECT_EQ(g_layerPwmFreq[0][0], 40000.0f);
    EXPECT_EQ(g_layerPwmFreq[1][0], 5.0f);  // 0 raised to the floor
    EXPECT_EQ(g_pwmPeriodTicks.load(), 1250);
    EXPECT_EQ(g_pwmPeriodSaved.load(), 1250);
    EXPECT_EQ(g_pwmOnTicks.load(), 625);
    EXPECT_EQ(g_laserHeaderF1.load(), 625.0f);
    EXPECT_EQ(g_cornerDaPower.load(), 99.0f);  // as stored; the stage power holds it to layer 1's
    EXPECT_EQ(g_cornerPwmDuty.load(), 0.0f);
    EXPECT_FLOAT_EQ(g_laserPowerRatio.load(), 8.0f);
    EXPECT_EQ(g_layerAuxCurrent.load(), 3.0f);
    EXPECT_EQ(g_dotCount.load(), 0);         // as stored
    EXPECT_EQ(g_startBreakCount.load(), 5);  // 0 is no count of the start stage
}

TEST(LaserPowerDerived, EndStageTicksInBothSpeedUnits) {
    g_endStageLength[1][2] = 3.0f;
    g_layerSpeed[1][2] = 500.0f;
    g_startSpeed = 100.0f;
    g_speedUnitMmPerSec = 0;
    ComputeEndStageTicks();
    EXPECT_EQ(g_endStageTicks[1][2], 59);  // 3 x 120000 / (600.001 x 10)
    g_speedUnitMmPerSec = 1;
    g_layerSpeed[1][2] = 10.0f;
    g_startSpeed = 2.0f;
    ComputeEndStageTicks();
    EXPECT_EQ(g_endStageTicks[1][2], 49);  // 3 x 2000 / (12.00001 x 10)
}

TEST_F(SettingsFiles, ScanDataChecksAndMissingFileDefaults) {
    ASSERT_TRUE(WriteScanData(Path("scandat.dat")));
    std::string text = Read("scandat.dat");
    text.replace(0, 3, "500,-900");  // crosshair X, Y
    Write("scandat.dat", text);
    g_perpendicularityError = 3.0f;
    ASSERT_TRUE(ReadScanData(Path("scandat.dat")));
    EXPECT_EQ(g_scanCrosshair[0], 400);
    EXPECT_EQ(g_scanCrosshair[1], -400);
    EXPECT_EQ(g_scanThirdMarkY.load(), 20.0f);
    EXPECT_EQ(g_mmPerPixelX.load(), 0.005f);  // 0 -> 1e-7 -> 0.005
    EXPECT_EQ(g_mmPerPixelY.load(), 0.005f);
    EXPECT_EQ(g_perpendicularityError.load(), 0.0f);

    g_mmPerPixelX = 0.0f;
    g_perpendicularityError = 3.0f;
    EXPECT_FALSE(ReadScanData(Path("none.dat")));
    EXPECT_EQ(g_mmPerPixelX.load(), 0.005f);
    EXPECT_EQ(g_perpendicularityError.load(), 0.0f);
}

TEST_F(SettingsFiles, DelayDerivedValues) {
    Write("delaytime.dat", "10,20,30,-40,50,60,70,80,90,100,1.5,2.5,3.5,4.5,150,1,170,180");
    ASSERT_TRUE(ReadDelayTime(Path("delaytime.dat")));
    EXPECT_EQ(g_laserOffLeadMs.load(), 70);
    EXPECT_EQ(g_shutterCloseDelayAbs.load(), 40);
    EXPECT_EQ(g_delayM55.load(), 2.5f);
    Write("delaytime.dat", "10,20,30,40\n");
    ASSERT_TRUE(ReadDelayTime(Path("delaytime.dat")));  // short line: the rest unchanged
    EXPECT_EQ(g_shutterCloseDelayAbs.load(), 0);
    EXPECT_EQ(g_delayM65.load(), 180);
    // the most negative close-ahead time is held, never wrapped
    for (const char* m92 : {"-2147483648", "-99999999999"}) {
        SCOPED_TRACE(m92);
        Write("delaytime.dat", std::string("10,20,30,") + m92);
        ASSERT_TRUE(ReadDelayTime(Path("delaytime.dat")));
        EXPECT_EQ(g_delayM92.load(), -2147483647 - 1);
        EXPECT_EQ(g_shutterCloseDelayAbs.load(), 2147483647);
    }
}

TEST_F(SettingsFiles, PortBaseRewrittenOnlyWithTheCard) {
    Write("add_base.dat", "888\r\nfirst word\nsecond\n");
    g_addBasePath = Path("add_base.dat");
    ASSERT_TRUE(ReadAddBase(g_addBasePath));
    EXPECT_EQ(g_portBase.load(), 888);
    // Words end at any white space, as scanf reads them: the blank ends the first word too.
    EXPECT_EQ(g_addBaseWord2, "first");
    EXPECT_EQ(g_addBaseWord3, "word");
    g_cardPresent = 0;
    ASSERT_TRUE(RewriteAddBase());
    EXPECT_EQ(Read("add_base.dat"), "0\nfirst\nword\n");
    EXPECT_EQ(g_portBase.load(), 888);
    g_cardPresent = 1;
    ASSERT_TRUE(RewriteAddBase());
    EXPECT_EQ(Read("add_base.dat"), "888\nfirst\nword\n");
    g_addBasePath = Path("no-folder/add_base.dat");
    EXPECT_FALSE(RewriteAddBase());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Can not open file: add_base.dat"}));
}

TEST_F(SettingsFiles, HeightPivotThatPrintsAsZeroIsReplaced) {
    struct Case {
        const char* pivot;
        float kept;
    };
    const Case cases[] = {{"0", 200.0f},       {"1e-7", 200.0f},      {"-0.0000004", 200.0f},
                          {"0.000001", 0.000001f}, {"-0.5", -0.5f}, {"3", 3.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pivot);
        Write("Height.dat", std::string("1,2,") + c.pivot + ",4,5,6, 1,2,3,4,5,6,7,8\n");
        ASSERT_TRUE(ReadHeight(Path("Height.dat")));
        EXPECT_EQ(g_polarParam[0].load(), 2.0f);
        EXPECT_EQ(g_polarParam[1].load(), c.kept);
        EXPECT_EQ(g_graphicArrayFactors[1], 8.0f);
        // what the file gets back reads as the value in force
        ASSERT_TRUE(WriteHeight(Path("again")));
        ASSERT_TRUE(ReadHeight(Path("again")));
        EXPECT_EQ(g_polarParam[1].load(), c.kept);
    }
}
