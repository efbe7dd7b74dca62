// The demo working folder: every settings file present, in the layouts the writers produce.
#include <gtest/gtest.h>

#include "core/machine_files.h"
#include "core/options.h"
#include "core/settings.h"
#include "platform/sys/files.h"
#include "tests/settings/fixture.h"

using namespace settings_test;

namespace {

class DemoFolder : public ScratchFolder {
protected:
    std::string Demo(const char* name) { return sys::JoinPath(ORVEX_DEMO_DIR, name); }
};

struct FileCase {
    const char* name;
    bool (*read)(const std::string&);
    bool (*write)(const std::string&);
};

}  // namespace

TEST_F(DemoFolder, StartsWithoutAMessageAndSoundValues) {
    ASSERT_TRUE(ReadOptions(Demo("Options.dat")));
    const FileCase files[] = {
        {"YAG_M.dat", ReadYagM, WriteYagM},             {"OutM.dat", ReadOutM, WriteOutM},
        {"turnm.dat", ReadTurnM, WriteTurnM},           {"Online.dat", ReadOnline, WriteOnline},
        {"add_base.dat", ReadAddBase, WriteAddBase},    {"Screwkerf.dat", ReadScrewKerf, WriteScrewKerf},
        {"scanmodle.dat", ReadScanModle, WriteScanModle}, {"Height.dat", ReadHeight, WriteHeight},
        {"delaytime.dat", ReadDelayTime, WriteDelayTime}, {"Screw.dat", ReadScrew, WriteScrew},
        {"laserpower.dat", ReadLaserPower, WriteLaserPower}, {"scandat.dat", ReadScanData, WriteScanData},
        {"IOport.dat", ReadIoPort, WriteIoPort},        {"positions.dat", ReadPositions, WritePositions},
        {"times.dat", ReadTimes, WriteTimes},           {"IOportstate.dat", ReadIoPortState, WriteIoPortState},
        {"softlimit.dat", ReadSoftLimit, WriteSoftLimit},
    };
    for (const FileCase& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(f.read(Demo(f.name)));
        // what was read writes back as the same text
        ASSERT_TRUE(f.write(Path(f.name)));
        EXPECT_EQ(Read(f.name), *sys::ReadFile(Demo(f.name)));
    }
    EXPECT_TRUE(Messages().empty());
    g_optionsPath = Path("Options.dat");
    ASSERT_TRUE(WriteOptions());
    EXPECT_EQ(Read("Options.dat"), *sys::ReadFile(Demo("Options.dat")));

    EXPECT_DOUBLE_EQ(g_mmPerPulseX.load(), 0.001);  // 1 um per pulse
    EXPECT_EQ(g_rapidRate.load(), 100000);         // 6000 mm/min
    EXPECT_EQ(g_workRate.load(), 20000);           // 1200 mm/min
    EXPECT_EQ(g_accelStepX.load(), 83);
    EXPECT_EQ(g_cutCodesValid.load(), 1);
    EXPECT_EQ(g_laserOnWordCount.load(), 2);
    EXPECT_STREQ(g_ioPortRows[7], "N33");
    EXPECT_EQ(g_pwmPeriodTicks.load(), 50000);     // 1 kHz
    // DA powers are kept as percent / 10: the power dialog shows 60 to 100 % and a 30 % corner.
    EXPECT_FLOAT_EQ(g_laserPowerRatio.load(), 0.6f);
    for (int s = 0; s < kLaserSides; ++s)
        for (int k = 0; k < 5; ++k) {
            EXPECT_GE(g_layerDaPower[s][k], 0.0f);
            EXPECT_LE(g_layerDaPower[s][k], 10.0f);
        }
    EXPECT_FLOAT_EQ(g_cornerDaPower.load(), 3.0f);
    EXPECT_EQ(g_pieceIncrement.load(), 1);
}
