// The companion laser-parameter file: its layout, the PWM clamp and the merge's right station.
#include <string>
#include <vector>

#include "core/options.h"
#include "core/settings.h"
#include "fixture.h"
#include "program/companion.h"

using progtest::ProgramTest;

namespace {

// Each newline closes one element, so text ending in a newline gives no empty last element. The
// line count checked below relies on that.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

TEST_F(ProgramTest, CompanionHoldsHeaderLayersCountAndWireRows) {
    g_layerPwmFreq[0][0] = 1000;
    g_layerSpeed[1][4] = 12.5f;
    g_stageFloatTableA[1][4][0] = 1.23456f;
    g_wireLeadMs[9] = 7;
    g_wireRetractLen[9] = 2.5f;
    ASSERT_TRUE(WriteCompanionFile(Path("p.ncpa")));
    std::vector<std::string> lines = Lines(Read(Path("p.ncpa")));
    ASSERT_EQ(lines.size(), 1u + 2 * 5 * 13 + 1 + 20);
    EXPECT_EQ(lines[1], "0");
    EXPECT_EQ(lines[2].substr(0, 12), "1000.000000,");
    // Station 1, layer 4 is block 1 * 5 + 4 = 9, so its last line is 1 + 117 + 12 = 130. Three
    // decimals round 1.23456 to 1.235.
    EXPECT_EQ(lines[1 + 13 * 9 + 12], "1.235,0.000,0.000,0.000,0.000,0.000,0.000,0.000,12.500");
    EXPECT_EQ(lines[131], "5");
    EXPECT_EQ(lines[150].substr(0, 4), "7  0");
    EXPECT_EQ(lines[151].substr(0, 8), "0.000000");

    // Spoiling the globals first proves that the values checked next came from the file.
    g_layerPwmFreq[0][0] = 1;
    g_layerSpeed[1][4] = 0;
    g_wireRetractLen[9] = 0;
    ASSERT_TRUE(ReadCompanionFile(Path("p.ncpa")));
    EXPECT_FLOAT_EQ(g_layerPwmFreq[0][0], 1000);
    EXPECT_FLOAT_EQ(g_layerSpeed[1][4], 12.5f);
    EXPECT_FLOAT_EQ(g_wireRetractLen[9], 2.5f);
    EXPECT_FALSE(ReadCompanionFile(Path("missing.ncpa")));
}

TEST_F(ProgramTest, CompanionPwmFrequencyIsClampedBothWays) {
    struct Case {
        float written, read;
    };
    const Case cases[] = {{60000, 40000}, {2, 5}, {500, 500}};
    for (const Case& c : cases) {
        g_layerPwmFreq[1][3] = c.written;
        ASSERT_TRUE(WriteCompanionFile(Path("c.ncpa")));
        EXPECT_FLOAT_EQ(g_layerPwmFreq[1][3], c.read) << "clamped before writing";
        // A file written elsewhere with the raw value.
        std::vector<std::string> lines = Lines(Read(Path("c.ncpa")));
        // Block 8 is station 1, layer 3, and its second line, 106, starts with the frequency. Only
        // that first field is replaced, because the write has already clamped it and would hide a
        // missing clamp in the read.
        std::string& line = lines[1 + 13 * 8 + 1];
        line = std::to_string(c.written) + line.substr(line.find(','));
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        Write("c.ncpa", text);
        // 777 matches no expected result, so a read that leaves the global alone fails.
        g_layerPwmFreq[1][3] = 777;
        ASSERT_TRUE(ReadCompanionFile(Path("c.ncpa")));
        EXPECT_FLOAT_EQ(g_layerPwmFreq[1][3], c.read);
    }
}

TEST_F(ProgramTest, SecondStationCompanionFillsOnlyTheRightStation) {
    g_layerDaPower[0][2] = 80;  // the single-station program's own station
    g_layerDaPower[1][2] = 11;  // its unused second station
    g_wireFeedMs[1] = 40;
    g_wireFeedMs[6] = 41;
    ASSERT_TRUE(WriteCompanionFile(Path("b.ncpa")));
    g_layerDaPower[0][2] = 55;  // the first program's station stays
    g_layerDaPower[1][2] = 0;
    g_wireFeedMs[1] = 99;
    g_wireFeedMs[6] = 0;
    // The file's station 0 lands in station 1, so 80 arrives there and not the file's own 11. Wire
    // indices shift by five the same way: index 1 goes to index 6, giving 40 and not 41.
    ASSERT_TRUE(ReadCompanionAsRightStation(Path("b.ncpa")));
    EXPECT_FLOAT_EQ(g_layerDaPower[0][2], 55);
    EXPECT_FLOAT_EQ(g_layerDaPower[1][2], 80);
    EXPECT_EQ(g_wireFeedMs[1], 99);
    EXPECT_EQ(g_wireFeedMs[6], 40);
}

}  // namespace
