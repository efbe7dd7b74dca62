// The demo working folder: every settings file present, in the layouts the writers produce.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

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

constexpr size_t kStepEqAIndex = 26;  // "Options.dat" line 1 F27

bool WriteOptionsTo(const std::string& path) {
    g_optionsPath = path;
    return WriteOptions();
}

// Every settings file of the working folder with its reader and writer; "Options.dat" first.
const FileCase kFiles[] = {
    {"Options.dat", ReadOptions, WriteOptionsTo},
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

// Each real of a text replaced by what f makes of it and its index among the numbers (the
// index of NumberTokens).
std::string MapReals(const std::string& text, const std::function<double(size_t, double)>& f) {
    std::string out;
    size_t i = 0, index = 0;
    while (i < text.size()) {
        const bool sign = text[i] == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if (!sign && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            out += text[i++];
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end + 1 < text.size() && text[end] == '.' && std::isdigit(static_cast<unsigned char>(text[end + 1]))) {
            ++end;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.7f", f(index, std::strtod(text.substr(i, end - i).c_str(), nullptr)));
            out += buf;
        } else {
            out += text.substr(i, end - i);
        }
        i = end;
        ++index;
    }
    return out;
}

}  // namespace

TEST_F(DemoFolder, StartsWithoutAMessageAndSoundValues) {
    ASSERT_TRUE(ReadOptions(Demo("Options.dat")));
    const std::vector<FileCase> files(std::begin(kFiles) + 1, std::end(kFiles));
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

TEST_F(DemoFolder, EverySettingsFileReadsBackTheValuesItWrote) {
    ASSERT_TRUE(ReadOptions(Demo("Options.dat")));
    for (const FileCase& f : kFiles) {
        SCOPED_TRACE(f.name);
        // Files of their own: the "Options.dat" writer leaves what it writes read-only.
        const std::string name = f.name, shifted = name + ".shifted", once = name + ".once", twice = name + ".twice";
        const std::string demo = *sys::ReadFile(Demo(f.name));
        // Reals the reader sets whatever the file says: a shift of 0.5 does not reach them.
        Write(shifted, MapReals(demo, [](size_t, double v) { return v + 0.5; }));
        ASSERT_TRUE(f.read(Path(shifted)));
        ASSERT_TRUE(f.write(Path(shifted + ".out")));
        const std::vector<std::string> base = NumberTokens(demo), forced = NumberTokens(Read(shifted + ".out"));
        ASSERT_EQ(forced.size(), base.size());

        // Values six decimals cannot hold, and the file's own awkward cases: a step equivalent at
        // its floor, a word holding a NUL, a stray CR before a line end.
        const bool options = name == "Options.dat";
        std::string text = MapReals(demo, [options](size_t i, double v) {
            return options && i == kStepEqAIndex ? 0.0000001 : v + 0.0000003;
        });
        if (name == "add_base.dat") text.replace(text.find("none"), 4, std::string("no\0ne", 5));
        if (name == "OutM.dat") text.replace(text.find('\n'), 1, "\r\r\n");
        Write(f.name, text);
        ASSERT_TRUE(f.read(Path(f.name)));
        ASSERT_TRUE(f.write(Path(once)));
        const std::vector<std::string> in = NumberTokens(text), out = NumberTokens(Read(once));
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            if (forced[i] == base[i] && in[i].find('.') != std::string::npos) continue;
            EXPECT_EQ(std::strtof(out[i].c_str(), nullptr), std::strtof(in[i].c_str(), nullptr)) << "number " << i;
        }

        // Read back from the demo's values, the written file gives the same values again.
        ASSERT_TRUE(f.read(Demo(f.name)));
        ASSERT_TRUE(f.read(Path(once)));
        ASSERT_TRUE(f.write(Path(twice)));
        EXPECT_EQ(Read(twice), Read(once));
    }
    EXPECT_EQ(g_stepEqA.load(), 0.0000001f);
    EXPECT_EQ(g_addBaseWord2, std::string("no\0ne", 5));
    EXPECT_EQ(g_addBaseWord3, "none");
    EXPECT_STREQ(g_outMLines[0], "M09 M07");
}

// Whatever bytes a file holds, what is written from it reads back as itself: a second write
// gives the same file.
TEST_F(DemoFolder, EveryFileWrittenFromAnAwkwardOneReadsBackTheSame) {
    using Edit = std::function<std::string(std::string)>;
    auto atFirstLineEnd = [](std::string insert) {
        return Edit([insert](std::string t) {
            const size_t end = t.find('\n');
            return end == std::string::npos ? t + insert : t.insert(end, insert);
        });
    };
    auto atFirstDigit = [](std::string insert, size_t replaced) {
        return Edit([insert, replaced](std::string t) {
            const size_t at = t.find_first_of("0123456789");
            return at == std::string::npos ? t : t.replace(at, replaced, insert);
        });
    };
    const struct {
        const char* what;
        Edit edit;
    } edits[] = {
        {"CR and NUL before a line end", atFirstLineEnd(std::string("\r\0", 2))},
        {"NUL inside a line", [](std::string t) { return t.insert(t.size() / 3, std::string(1, '\0')); }},
        {"two CRs before a line end", atFirstLineEnd("\r\r")},
        {"CR inside a line", [](std::string t) { return t.insert(t.size() / 2, "\r"); }},
        {"CR at the end of the text", [](std::string t) { return t + "\r"; }},
        {"CR LF line ends", [](std::string t) {
             std::string out;
             for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         }},
        {"GBK bytes", atFirstLineEnd("\xb5\xe7")},
        {"a line longer than any row, a CR where it is cut", atFirstLineEnd(std::string(34, 'M') + "\r" + std::string(40, 'Z'))},
        {"nan", atFirstDigit("nan", 1)},
        {"a real beyond float", atFirstDigit("1e40", 1)},
        {"an int beyond int", atFirstDigit("99999999999", 0)},
        {"no text", [](std::string) { return std::string(); }},
    };
    for (const FileCase& f : kFiles) {
        const std::string demo = *sys::ReadFile(Demo(f.name));
        for (const auto& e : edits) {
            SCOPED_TRACE(std::string(f.name) + ", " + e.what);
            ASSERT_TRUE(ReadOptions(Demo("Options.dat")));
            f.read(Demo(f.name));
            Write("in", e.edit(demo));
            f.read(Path("in"));
            // A writer may leave its file read-only (Options.dat does): each file's own copies.
            std::filesystem::remove(Path("once"));
            std::filesystem::remove(Path("twice"));
            ASSERT_TRUE(f.write(Path("once")));
            f.read(Path("once"));
            ASSERT_TRUE(f.write(Path("twice")));
            EXPECT_EQ(Read("twice"), Read("once"));
        }
    }
    // The case that showed it: the CR before the NUL ends the row.
    Write("OutM.dat", std::string("M09\r\0\nM08\n/\n", 11));
    ASSERT_TRUE(ReadOutM(Path("OutM.dat")));
    ASSERT_TRUE(WriteOutM(Path("OutM.out")));
    EXPECT_EQ(Read("OutM.out"), "M09\nM08\n/\n");
    EXPECT_STREQ(g_outMLines[0], "M09");
}
