// "Options.dat": every field in its place, the derived rates and floors, the read-only writer.
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include "core/options.h"
#include "core/settings.h"
#include "platform/sys/files.h"
#include "tests/settings/fixture.h"

using namespace settings_test;

namespace {

// Checks how the options text fills global variables, how further values are worked out from them,
// and how the text is written back. Reading also runs the derivation, so some values differ from
// the file afterwards. The file tests go through ReadOptions or WriteOptions and compare texts
// from FormatOptions or the file itself; the derivation tests set globals directly and call
// ApplyOptionsDerived or ComputeRampCoefficient. The derivation writes floors and limits back into
// its own inputs, so a test that calls it again must set anew each input it relies on.
class OptionsFile : public ScratchFolder {};

}  // namespace

TEST_F(OptionsFile, EveryFieldReadsBackInItsPlace) {
    // The two letters are set by hand because DistinctNumbers changes numbers only; being
    // different, they also show if the two fields were swapped.
    g_zLimitForCChar = 'C';
    g_firstRunHomeChar = 'H';
    const std::string sample = DistinctNumbers(FormatOptions(), 1);
    Write("Options.dat", sample);
    ASSERT_TRUE(ReadOptions(Path("Options.dat")));
    const std::vector<std::string> in = NumberTokens(sample), out = NumberTokens(FormatOptions());
    ASSERT_EQ(in.size(), 221u);  // 59 + 28 + 20 + 6 + 10 x 10 + 6 + 2 numbers
    ASSERT_EQ(out.size(), in.size());
    std::set<size_t> changed;
    for (size_t i = 0; i < in.size(); ++i)
        if (in[i] != out[i]) changed.insert(i);
    // Only what the derivation resets: line 1 F20 and F31 (0), F43 the corner speed (held to the
    // start speed), F54 the seam fine-tune (at most 30), line 2 F5 the jerk (100).
    EXPECT_EQ(changed, (std::set<size_t>{19, 30, 42, 53, 63}));
    EXPECT_EQ(g_optL1F20.load(), 0.0f);
    EXPECT_EQ(g_jerkPercent.load(), 100);
    EXPECT_EQ(g_cornerSpeed.load(), g_startSpeed.load());
    EXPECT_EQ(g_seamFineTuneValue.load(), 30.0f);
    EXPECT_EQ(g_zLimitForCChar.load(), 'C');
    EXPECT_EQ(g_firstRunHomeChar.load(), 'H');
    // spot checks of the places named by the layout
    EXPECT_EQ(g_stepEqX.load(), 1.015625f);        // line 1 F1
    EXPECT_EQ(g_jogSpeedX.load(), 17);             // line 1 F17
    EXPECT_EQ(g_accelC.load(), 59.921875f);        // line 1 F59
    EXPECT_EQ(g_hasTeachPendant.load(), 87);       // line 2 F28
    EXPECT_EQ(g_jogSpeedB.load(), 113);            // line 4 F6
    EXPECT_EQ(g_spotWireOffLeadMs[9], 213.328125f);  // line 24 F4
    EXPECT_EQ(g_wireFeedFrequency.load(), 221);    // line 26 F4
}

TEST_F(OptionsFile, BlankLinesAndLineEndsShiftNoField) {
    g_zLimitForCChar = 'C';
    g_firstRunHomeChar = 'H';
    const std::string sample = DistinctNumbers(FormatOptions(), 1);
    Write("Options.dat", sample);
    ASSERT_TRUE(ReadOptions(Path("Options.dat")));
    const std::string tight = FormatOptions();
    std::vector<std::string> lines;
    sys::LineReader reader(sample);
    std::string line;
    while (reader.Next(line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 27u);
    struct Case {
        const char* name;
        std::string text;
    };
    // Puts the lines together again with the given line end, plus one blank line after line
    // blankAfter, counted from 1. A 0 adds none, since i + 1 is never 0.
    auto join = [&lines](const char* end, size_t blankAfter) {
        std::string t;
        for (size_t i = 0; i < lines.size(); ++i) {
            t += lines[i] + end;
            if (i + 1 == blankAfter) t += end;
        }
        return t;
    };
    std::string split = join("\n", 0);
    split.replace(split.find("  "), 2, "\n\t");  // a wire row's fields over two lines
    const Case cases[] = {
        {"blank line after line 4", join("\n", 4)},
        {"CR LF and a blank line after line 25", join("\r\n", 25)},
        {"wire row split", split},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_zLimitForCChar = 0;
        // Reading zeros first removes the values of the round before, so a field that the loose
        // text fails to fill cannot pass unnoticed.
        Write("Options.dat", ZeroNumbers(sample));
        ASSERT_TRUE(ReadOptions(Path("Options.dat")));
        Write("Options.dat", c.text);
        ASSERT_TRUE(ReadOptions(Path("Options.dat")));
        EXPECT_EQ(FormatOptions(), tight);
        EXPECT_EQ(g_zLimitForCChar.load(), 'C');
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OptionsFile, WriterLeavesTheFileReadOnlyAndWritesItAgain) {
    g_optionsPath = Path("Options.dat");
    g_zLimitForCChar = 'N';
    g_firstRunHomeChar = 'h';
    g_stepEqX = 1.0f;
    ASSERT_TRUE(WriteOptions());
    EXPECT_TRUE(sys::IsReadOnly(g_optionsPath));
    g_stepEqX = 2.0f;
    // The file is read-only by now and must still be replaced. The 2.000000 at the start of the
    // text proves that the new content arrived, not just that the call returned true.
    ASSERT_TRUE(WriteOptions());
    EXPECT_TRUE(sys::IsReadOnly(g_optionsPath));
    const std::string text = Read("Options.dat");
    EXPECT_EQ(text.rfind("2.000000,", 0), 0u);
    std::vector<std::string> lines;
    sys::LineReader reader(text);
    std::string line;
    while (reader.Next(line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[4], "0  0  0.000000  0  0  0.000000");
    EXPECT_EQ(lines[25].substr(0, 4), "N,h,");
    EXPECT_NE(lines[25].find(";//C表示Z轴限位信号用于控制C轴旋转,否则,Z轴限位信号用于控制Z轴"), std::string::npos);
    EXPECT_EQ(lines[26], "//后一个字符H表示第一次进入程序，首次运行时自动回零,否则,为正常");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OptionsFile, UnwritablePlaceShowsTheWritersMessage) {
    g_optionsPath = Path("missing-folder/Options.dat");
    EXPECT_FALSE(WriteOptions());
    // The writer has its own wording, different from the reader's and with a blank at its end, and
    // it is compared exactly.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Can not open file 'options.dat' "}));
}

TEST_F(OptionsFile, MissingFileKeepsLoadValuesWithoutFloors) {
    EXPECT_FALSE(ReadOptions(Path("Options.dat")));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"cann't open file 'options.dat'"}));
    EXPECT_EQ(g_stepEqX.load(), 0.0f);  // no floor applied
    EXPECT_EQ(g_rapidRate.load(), 0);
    EXPECT_EQ(g_workFeed.load(), 0.0f);
}

TEST(OptionsDerived, StepEquivalentsGiveMoveStepAndRatios) {
    g_stepEqX = 1.0f;
    g_stepEqY = 2.0f;
    g_stepEqC = 0.5f;
    ApplyOptionsDerived();
    EXPECT_EQ(g_moveStepEq, 1.0f);
    // X over Y is 1 / 2 and C over X is 0.5 / 1. The step equivalents are in micrometres, so Y's 2
    // becomes 0.002 mm per pulse.
    EXPECT_DOUBLE_EQ(g_stepRatioXY.load(), 0.5);
    EXPECT_DOUBLE_EQ(g_stepRatioCX.load(), 0.5);
    EXPECT_DOUBLE_EQ(g_mmPerPulseY.load(), 0.002);
    // every other equivalent was 0: floored to 1
    EXPECT_EQ(g_stepEqZ.load(), 1.0f);
    EXPECT_EQ(g_stepEqA.load(), 1.0f);
    EXPECT_EQ(g_stepEqD.load(), 1.0f);
}

TEST(OptionsDerived, RampCoefficientFollowsStartSpeed) {
    struct Case {
        int perSecond;
        float start;
        double expected;
    };
    // The first value picks the unit of the start speed, 1 for mm per second and 0 for mm per
    // minute, and each unit has a curve of its own. 1500 mm/min and 25 mm/s are the same speed and
    // both give 1.05, but 300 mm/min gives 0.35 while the equal 5 mm/s gives about 0.243.
    const Case cases[] = {{0, 150, 0.1},  {0, 300, 0.35},  {0, 450, 0.7},          {0, 1000, 0.95},
                          {0, 1500, 1.05}, {1, 2, 0.1},     {1, 5, 0.1 + 2 * 0.0714286}, {1, 14, 0.6},
                          {1, 25, 1.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        g_speedUnitMmPerSec = c.perSecond;
        g_startSpeed = c.start;
        ComputeRampCoefficient();
        EXPECT_NEAR(g_rampCoefficient.load(), c.expected, 1e-9);
    }
}

TEST(OptionsDerived, AccelerationStepRatesAndSegmentInputs) {
    g_rapidSpeed = 6000.0f;
    g_startSpeed = 300.0f;
    g_workFeed = 1200.0f;
    g_stepEqX = g_stepEqY = g_stepEqZ = 1.0f;
    g_stepEqC = 1.0f;
    g_accelX = g_accelY = g_accelZ = g_accelC = 1.0f;
    g_cornerSpeed = 100.0f;
    ApplyOptionsDerived();
    // d = 5700, r = 570: whole part of (5700 x 50 / 3) x 0.5 / 570
    EXPECT_EQ(g_accelStepX.load(), 83);
    EXPECT_EQ(g_accelStepC.load(), 83);
    // 6000 mm/min is 100 mm/s, and at 0.001 mm per pulse that makes 100000 pulses per second. The
    // work feed of 1200 and the start speed of 300 give 20000 and 5000 in the same way.
    EXPECT_EQ(g_rapidRate.load(), 100000);  // 6000 mm/min at 1 um per pulse
    EXPECT_EQ(g_workRate.load(), 20000);
    EXPECT_EQ(g_startRateXY[0], 5000);
    EXPECT_EQ(g_startRateZ.load(), 5000);  // no Z start speed: from the common one
    EXPECT_EQ(g_startRateC.load(), 5000);
    // The span is the work feed less the start speed, 1200 - 300. The corner speed of 100 lies
    // below the start speed and is therefore not cut.
    EXPECT_FLOAT_EQ(g_feedSpan.load(), 900.0f);
    EXPECT_FLOAT_EQ(g_smallCircleSpeedLimit.load(), 90.0f);
    EXPECT_EQ(g_cornerSpeed.load(), 100.0f);
    EXPECT_NEAR(g_rampCoefficient.load(), 0.35, 1e-9);
}

TEST(OptionsDerived, RampStepsUseTheFlooredStepEquivalents) {
    // A step equivalent below its floor ramps as the 1 it becomes, never as a saturated step.
    for (float typed : {0.0f, 0.000001f}) {
        SCOPED_TRACE(typed);
        // The speeds and accelerations match the test above, so the same 83 is expected. They are
        // set in each round because the derivation may have changed them in the round before.
        g_rapidSpeed = 6000.0f;
        g_startSpeed = 300.0f;
        g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = typed;
        g_accelX = g_accelY = g_accelZ = g_accelC = 1.0f;
        ApplyOptionsDerived();
        EXPECT_EQ(g_stepEqX.load(), 1.0f);
        EXPECT_EQ(g_accelStepX.load(), 83);
        EXPECT_EQ(g_accelStepY.load(), 83);
        EXPECT_EQ(g_accelStepZ.load(), 83);
        if (typed == 0.0f) {
            EXPECT_EQ(g_accelStepC.load(), 83);  // C's floor is 0.000001 itself
        }
    }
}

TEST(OptionsDerived, FloorsOfAnEmptyFile) {
    // No global is set before this call, so the values below are what the derivation makes of
    // zeros. The start rates become 20 and the rapid rate 100 pulses per second, and not 0.
    ApplyOptionsDerived();
    EXPECT_EQ(g_workFeed.load(), 600.0f);
    EXPECT_EQ(g_accelX.load(), 0.01f);
    EXPECT_EQ(g_cornerSpeed.load(), 0.0f);  // 200, then held to the start speed 0
    EXPECT_EQ(g_wireFeedFrequency.load(), 100);
    EXPECT_EQ(g_wireFeedFrequency2.load(), 10);
    EXPECT_EQ(g_jogSpeedA.load(), 500);
    EXPECT_EQ(g_jogSpeedB.load(), 500);
    EXPECT_EQ(g_startRateXY[0], 20);
    EXPECT_EQ(g_startRateC.load(), 20);
    EXPECT_EQ(g_startRateZ.load(), 20);
    EXPECT_EQ(g_rapidRate.load(), 100);
    EXPECT_EQ(g_workRate.load(), 10000);  // the work feed floor of 600 at 1 um per pulse
    EXPECT_EQ(g_accelStepX.load(), 100);
    EXPECT_EQ(g_layerSpeed[0][0], 600.0f);  // no wire feed: the first layer runs at the work feed
    // "Height.dat" defaults while that file is missing
    EXPECT_EQ(g_polarParam[1].load(), 200.0f);
    EXPECT_EQ(g_galvoLine3[0], 1.0f);
}

TEST(OptionsDerived, SeamFineTuneAndWireTimes) {
    struct Case {
        float value;
        float kept;
        int steps;
    };
    // A value that is too small, such as 0.5, is replaced by 5 and not raised to the smallest one
    // allowed, while 0.99 is kept. The step count is rounded and not cut: 7.95 gives 8.
    for (const Case& c : {Case{0.5f, 5.0f, 5}, Case{45.0f, 30.0f, 30}, Case{0.99f, 0.99f, 1}, Case{7.95f, 7.95f, 8}}) {
        SCOPED_TRACE(c.value);
        g_seamFineTuneValue = c.value;
        ApplyOptionsDerived();
        EXPECT_EQ(g_seamFineTuneValue.load(), c.kept);
        EXPECT_EQ(g_seamFineTuneSteps.load(), c.steps);
    }
    // A time is length over speed in milliseconds: 2 / 10 s is 200. The prefeed time depends on
    // the retract speed too, and for 1 / 10 s it comes to 108, a little more than the bare
    // quotient of 100.
    g_wireRetractSpeed[0] = 10.0f;
    g_wireRetractLen[0] = 2.0f;
    g_wirePrefeedLen[0] = 1.0f;
    ApplyOptionsDerived();
    EXPECT_EQ(g_wireRetractMs.load(), 200);
    EXPECT_EQ(g_wirePrefeedMs.load(), 108);
    g_wireRetractSpeed[0] = 1.0f;
    // 3000000 / 1 s is 3000000000 ms, more than an int can hold, so the time stops at 2147483647.
    g_wirePrefeedLen[0] = 3000000.0f;  // a typing slip: the time is held, never wrapped
    ApplyOptionsDerived();
    EXPECT_EQ(g_wirePrefeedMs.load(), 2147483647);
    // A speed this close to 0 is not used as a divisor: both times become 0 although the lengths
    // are still set.
    g_wireRetractSpeed[0] = 0.001f;
    ApplyOptionsDerived();
    EXPECT_EQ(g_wireRetractMs.load(), 0);
    EXPECT_EQ(g_wirePrefeedMs.load(), 0);
}
