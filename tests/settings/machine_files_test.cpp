// Machine-state files: layouts read back in place, IOport.dat keys, saved positions, counters,
// and the message of every missing settings file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/log.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "tests/settings/fixture.h"

using namespace settings_test;
namespace fs = std::filesystem;

namespace {

// Checks the files that carry a machine's state from one run to the next: positions, port states,
// limits, counters and a table of ports found by key words. Most tests write a text into the
// scratch folder, read it into global variables, then look at the globals or write them out again
// and compare the texts. The layouts come from the writers themselves, so a value that lands in
// the wrong place shows as a difference. Readers that find no field mostly report by message box,
// while the position, limit and counter writers report by status bar and log. Steps within a test
// build on the globals left by the step before.
class MachineFiles : public ScratchFolder {};

// Gives the zero-based places where the numbers of two texts differ, so the first field is place
// 0. A different count of numbers fails the test but does not end it; the loop then stops at the
// shorter list. Text between the numbers is not compared.
std::vector<size_t> Changed(const std::string& a, const std::string& b) {
    std::vector<std::string> x = NumberTokens(a), y = NumberTokens(b);
    EXPECT_EQ(x.size(), y.size());
    std::vector<size_t> out;
    for (size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        if (x[i] != y[i]) out.push_back(i);
    return out;
}

}  // namespace

TEST_F(MachineFiles, LayoutsReadBackInPlace) {
    g_positionsTextLine = "word";
    ASSERT_TRUE(WritePositions(Path("layout")));
    // The writer's own output serves as the template, so the sample always has the layout that the
    // writer uses.
    std::string sample = DistinctNumbers(Read("layout"), 1);
    Write("positions.dat", sample);
    ASSERT_TRUE(ReadPositions(Path("positions.dat")));
    // The 36th number reads 36.5625, which is 36 + 36/64. Such fractions are exact both in a float
    // and in six decimals, so plain equality is enough here and below.
    EXPECT_EQ(g_workOffsetG59[5], 36.5625f);
    EXPECT_EQ(g_positionsTextLine, "word");
    ASSERT_TRUE(WritePositions(Path("again")));
    // the stored machine position and the active offset are cleared after reading
    std::vector<size_t> expected;
    // The last G59 value is place 35, so the cleared values are the twelve numbers right behind
    // it.
    for (size_t i = 36; i < 48; ++i) expected.push_back(i);
    EXPECT_EQ(Changed(sample, Read("again")), expected);

    ASSERT_TRUE(WriteIoPortState(Path("layout")));
    sample = DistinctNumbers(Read("layout"), 1);
    Write("IOportstate.dat", sample);
    ASSERT_TRUE(ReadIoPortState(Path("IOportstate.dat")));
    EXPECT_EQ(g_inputPolarity[17].load(), 18);
    ASSERT_TRUE(WriteIoPortState(Path("again")));
    // Nothing in this file is reset on reading, so the whole text must come back, not just its
    // numbers.
    EXPECT_EQ(Read("again"), sample);

    ASSERT_TRUE(WriteSoftLimit(Path("layout")));
    sample = DistinctNumbers(Read("layout"), 1);
    Write("softlimit.dat", sample);
    ASSERT_TRUE(ReadSoftLimit(Path("softlimit.dat")));
    ASSERT_TRUE(WriteSoftLimit(Path("again")));
    // F1 soft limits off; F2, F3 the saved absolute X, Y taken from the saved X, Y (F6, F7)
    EXPECT_EQ(Changed(sample, Read("again")), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(g_polarAngleY.load(), 24.375f);
    EXPECT_EQ(g_polarAngleC.load(), 26.40625f);
    EXPECT_EQ(g_pieceCount.load(), 28);
    EXPECT_EQ(g_coefficientA.load(), 37.578125f);
    EXPECT_EQ(g_softLimitMaxZ.load(), 38.59375f);
    EXPECT_EQ(g_softLimitMinX.load(), 42.65625f);
    EXPECT_EQ(g_softLimitMinZ.load(), 44.6875f);
    // Looks at the text itself because Changed sees only numbers: the two blanks between the 22nd
    // and the 23rd field must stay.
    EXPECT_NE(Read("again").find(",22,  23.359375,"), std::string::npos);

    ASSERT_TRUE(WriteTimes(Path("layout")));
    sample = DistinctNumbers(Read("layout"), 1);
    Write("times.dat", sample);
    ASSERT_TRUE(ReadTimes(Path("times.dat")));
    ASSERT_TRUE(WriteTimes(Path("again")));
    EXPECT_EQ(g_totalCount.load(), 4);
    EXPECT_EQ(g_timesF5.load(), 5.078125f);
    EXPECT_EQ(g_currentWcs.load(), 7);
    // The sample's second line began with 6. An increment other than 1 or 2 becomes 1, so a 1 is
    // written in its place while the 7 behind it comes back.
    EXPECT_EQ(Read("again"), "1,2,3,4,5.078125\n1,7\n上述1:表示运行整个程序计件递增数量\n");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(MachineFiles, PieceIncrementOnlyOneOrTwo) {
    for (int inc : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(inc);
        Write("times.dat", "1,2,3,4,0.5\n" + std::to_string(inc) + ",55\n");
        ASSERT_TRUE(ReadTimes(Path("times.dat")));
        EXPECT_EQ(g_pieceIncrement.load(), inc == 2 ? 2 : 1);
        // A refused increment does not end the read: the field behind it still arrives.
        EXPECT_EQ(g_currentWcs.load(), 55);
    }
}

TEST(IoPortKeys, SubstringMatchFirstHitWins) {
    struct Case {
        const char* key;
        int slot;
    };
    // "XM91Y" shows that the key may stand anywhere in the text, and "M100" gives slot 10 because
    // it contains "M10". "M03LEFT" contains two known keys and M03 wins. A text without a known
    // key, the empty one included, gives -1.
    const Case cases[] = {{"M07", 7},   {"M100", 10},  {"XM91Y", 91}, {"M17", -1}, {"M30", -1},
                          {"M02", -1},  {"RIGHT", 100}, {"STOP", 105}, {"UPPER", 102},
                          {"START", 104}, {"M03LEFT", 3}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(MatchIoPortKey(c.key), c.slot);
    }
}

TEST_F(MachineFiles, IoPortLinesFillTheirSlots) {
    // The first line checks three things at once: lower case is raised, the blank after the colon
    // is dropped and the CR before the line end does not reach the value.
    std::string text = "m07: o3=1\r\n"
                       "M100:N33\n"
                       "no colon M08 N14\n"
                       "M09:\n"
                       "M50 : N32,F27\n"
                       "left:abcdef\n"
                       "M55:" + std::string(45, 'A') + "\n"
                       "M60:" + std::string(70, 'B') + "\n";
    for (int i = 0; i < 22; ++i) text += "COMMENT\n";
    text += "M91:N15\n";  // line 31: the last one examined
    text += "M92:N16\n";  // line 32: not examined
    Write("IOport.dat", text);
    ASSERT_TRUE(ReadIoPort(Path("IOport.dat")));
    EXPECT_STREQ(g_ioPortRows[7], "O3=1");
    EXPECT_STREQ(g_ioPortRows[10], "N33");
    EXPECT_STREQ(g_ioPortRows[8], "");
    EXPECT_STREQ(g_ioPortRows[9], "");       // a key without a value changes nothing
    EXPECT_STREQ(g_ioPortRows[50], "N32");  // first token of the value
    // The direction words have a table of their own with shorter rows: LEFT is row 1 and keeps
    // three characters.
    EXPECT_STREQ(g_ioPortDirRows[1], "ABC");
    EXPECT_EQ(std::string(g_ioPortRows[55]), std::string(39, 'A'));  // value cut to 39
    // "M60:" takes 4 of the 64 characters and leaves 60 of the 70 letters; the limit on the value
    // then cuts those to 39.
    EXPECT_EQ(std::string(g_ioPortRows[60]), std::string(60, 'B').substr(0, 39));  // line cut at 64
    EXPECT_STREQ(g_ioPortRows[91], "N15");
    EXPECT_STREQ(g_ioPortRows[92], "");
    EXPECT_TRUE(Messages().empty());

    ASSERT_TRUE(WriteIoPort(Path("again")));
    // The table is emptied so that the rows checked next can come only from the file just written.
    // That file must also keep its rows within the lines that the reader examines, or M91 would be
    // lost.
    std::memset(g_ioPortRows, 0, sizeof g_ioPortRows);
    ASSERT_TRUE(ReadIoPort(Path("again")));
    EXPECT_STREQ(g_ioPortRows[7], "O3=1");
    EXPECT_STREQ(g_ioPortRows[91], "N15");
}

TEST_F(MachineFiles, SavedPositionsBecomePulses) {
    // At 0.001 mm per pulse a position in millimetres times 1000 is its pulse count, which keeps
    // the expected values below easy to follow.
    g_mmPerPulseX = g_mmPerPulseY = g_mmPerPulseZ = g_mmPerPulseC = g_mmPerPulseA = 0.001;
    g_mmPerPulseB = 0.001;
    // These start away from 0 so that the checks can tell a value that was kept from one that was
    // overwritten or cleared.
    g_posB = 77;
    g_pieceCount = 12;
    g_jogStepPreset1 = 1.0f;
    g_absCoordMode = 1;
    g_softLimitOn = 1;
    Write("softlimit.dat",
          "1,0,0,500,400,10.0,-2.4996,-0.0006,0.0015,0,0,0,0,0,0,0,0,3.0004,0,0,0,0,  0,0,0,0,0\n"
          "0,0.0,9,9,9,1,2,3,4,5\n"
          "50,0,0,0,-10,-20,-30,0\n");
    ASSERT_TRUE(ReadSoftLimit(Path("softlimit.dat")));
    EXPECT_EQ(g_posX.load(), 10000);
    EXPECT_EQ(g_posY.load(), -2499);  // whole part of -2499.6 + 0.5
    EXPECT_EQ(g_posZ.load(), -1);     // -0.6 rounded away from zero
    // C is 1.5 pulses and goes up to 2, while A with 3000.4 goes down to 3000. Y and Z above treat
    // a negative value by two different rules, and each expected value depends on its own rule.
    EXPECT_EQ(g_posC.load(), 2);
    EXPECT_EQ(g_posA.load(), 3000);
    EXPECT_EQ(g_posB.load(), 77);     // the sixth axis keeps its count
    EXPECT_EQ(g_absPulsesX.load(), 10000);
    EXPECT_EQ(g_absPulsesY.load(), -2499);
    // The saved absolute position keeps the millimetres as read, whereas the stored machine
    // position is worked out again from whole pulses: Z is -1 pulse, so -0.001 and not the -0.0006
    // of the file.
    EXPECT_FLOAT_EQ(g_savedAbsPosY.load(), -2.4996f);
    EXPECT_FLOAT_EQ(g_storedMachinePos[0], 10.0f);
    EXPECT_FLOAT_EQ(g_storedMachinePos[2], -0.001f);
    EXPECT_FLOAT_EQ(g_storedMachinePos[5], 0.077f);
    EXPECT_EQ(g_softLimitOn.load(), 0);
    EXPECT_EQ(g_absCoordMode.load(), 0);
    EXPECT_EQ(g_pieceCount.load(), 12);  // line 2 F1 = 0 and F2 = 0: count and steps kept
    EXPECT_EQ(g_jogStepPreset1.load(), 1.0f);
    EXPECT_EQ(g_jogStepPreset2.load(), 0.0f);
    EXPECT_EQ(g_teachStep[3].load(), 4.0f);  // the teach steps are always taken
    EXPECT_EQ(g_softLimitMaxX.load(), 500.0f);
    EXPECT_EQ(g_softLimitMinY.load(), -20.0f);

    Write("softlimit.dat", "0\n0,0.5,2,3,4\n");
    ASSERT_TRUE(ReadSoftLimit(Path("softlimit.dat")));
    EXPECT_EQ(g_pieceCount.load(), 0);
    EXPECT_EQ(g_jogStepPreset1.load(), 0.5f);
    EXPECT_EQ(g_jogStepPreset4.load(), 4.0f);
}

TEST_F(MachineFiles, PositionsWithoutUnitsPerPulseStayZero) {
    // Rests on the units per pulse still being 0 as at program start. With a unit of 0 there is no
    // pulse count for 10 mm, so the positions stay 0 instead of being divided by it.
    Write("softlimit.dat", "0,0,0,0,0,10.0,-5.0,1.0,1.0,0,0,0,0,0,0,0,0,2.0\n");
    ASSERT_TRUE(ReadSoftLimit(Path("softlimit.dat")));  // "Options.dat" never read: units 0
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_posY.load(), 0);
    EXPECT_EQ(g_posZ.load(), 0);
    EXPECT_EQ(g_posA.load(), 0);
    EXPECT_EQ(g_absPulsesX.load(), 0);
}

TEST_F(MachineFiles, WritersRefuseAPathNeverFormed) {
    // An empty path makes the writers return false without a message box.
    g_timesPath.clear();
    EXPECT_FALSE(WriteTimes(g_timesPath));
    EXPECT_FALSE(WriteSoftLimit(""));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(MachineFiles, UnwrittenPositionFilesAreToldInTheStatusBarAndTheLogWithTheReason) {
    std::vector<std::string> shown;
    // Only pane 1 is kept, as this is where the writers put their failure text.
    SetStatusPaneSetter([&](int pane, const char* text) {
        if (pane == 1) shown.emplace_back(text);
        return 1;
    });
    SetLogFolder(dir_ + "/");
    // The fixed clock and time zone make the stamp and the name of the log file predictable.
    SetLogClock([] { return std::time_t{1797292799}; });  // 2026-12-14 UTC
    setenv("TZ", "UTC", 1);
    tzset();
    g_chineseUi = 0;

    // A folder that is gone fails for root too; a read-only one only for other users.
    const std::string gone = Path("gone/x");
    EXPECT_FALSE(WritePositions(gone + "/positions.dat"));
    EXPECT_FALSE(WriteSoftLimit(gone + "/softlimit.dat"));
    // The language is switched between two writes to see both wordings. The reason behind the
    // colon is the system's own text and does not change with it.
    g_chineseUi = 1;
    EXPECT_FALSE(WriteTimes(gone + "/times.dat"));
    std::vector<std::string> want = {"positions.dat could not be saved: No such file or directory",
                                     "softlimit.dat could not be saved: No such file or directory",
                                     "times.dat 无法保存: No such file or directory"};
    if (::geteuid() != 0) {
        const std::string locked = Path("locked");
        fs::create_directory(locked);
        // Without the write right the folder can still be found and entered, but no file can be
        // made in it, so the reason differs from that of a folder that is gone.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        g_chineseUi = 0;
        EXPECT_FALSE(WritePositions(locked + "/positions.dat"));
        fs::permissions(locked, fs::perms::owner_all);
        want.push_back("positions.dat could not be saved: Permission denied");
    }
    EXPECT_EQ(shown, want);
    std::string log;
    // The log must hold the same sentences as the status bar, in the same order, one stamped line
    // for each.
    for (const std::string& line : want) log += "[2026-12-14 23:59:59]  " + line + "\n";
    EXPECT_EQ(Read("2026-12-14.log"), log);
    EXPECT_TRUE(Messages().empty());  // no box: a run may be ending, and the operator reads the bar

    // The setter refers to the local list shown, so it has to be taken off before the test
    // returns; a later status text would otherwise write to a list that no longer exists.
    SetStatusPaneSetter(nullptr);
    SetLogFolder("");
    SetLogClock(nullptr);
}

TEST_F(MachineFiles, EveryMissingFileShowsItsOwnMessage) {
    // These calls fill the global paths that the reads below use, so they have to come first.
    FormSettingsPaths(dir_);
    FormMachineStatePaths(dir_);
    FormLateMachineStatePaths(dir_);
    EXPECT_EQ(g_laserPowerPath, Path("laserpower.dat"));
    EXPECT_EQ(g_softLimitPath, Path("softlimit.dat"));
    EXPECT_FALSE(ReadYagM(g_yagMPath));
    EXPECT_FALSE(ReadOutM(g_outMPath));
    EXPECT_FALSE(ReadTurnM(g_turnMPath));
    EXPECT_FALSE(ReadOnline(g_onlinePath));
    EXPECT_FALSE(ReadAddBase(g_addBasePath));
    EXPECT_FALSE(ReadScrewKerf(g_screwKerfPath));
    EXPECT_FALSE(ReadScanModle(g_scanModlePath));
    EXPECT_FALSE(ReadHeight(g_heightPath));
    EXPECT_FALSE(ReadDelayTime(g_delayTimePath));
    EXPECT_FALSE(ReadScrew(g_screwPath));
    EXPECT_FALSE(ReadLaserPower(g_laserPowerPath));
    EXPECT_FALSE(ReadScanData(g_scanDataPath));
    EXPECT_FALSE(ReadIoPort(g_ioPortPath));
    EXPECT_FALSE(ReadPositions(g_positionsPath));
    EXPECT_FALSE(ReadTimes(g_timesPath));
    EXPECT_FALSE(ReadIoPortState(g_ioPortStatePath));
    EXPECT_FALSE(ReadSoftLimit(g_softLimitPath));
    // Seventeen reads give fifteen messages: ReadYagM and ReadScrew return false without one. The
    // wording and the quotes differ from file to file and are compared exactly.
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "cann't open file OutM.dat",
                              "cann't open file turnm.dat",
                              "cann't open file Online.dat",
                              "cann't open file add_base.dat",
                              "cann't open file Screwkerf.dat",
                              "cann't open file 'scanmodle.dat'",
                              "cann't open file 'Height.dat'",
                              "Can not find file : delaytime.dat",
                              "cann't open file 'laserpower.dat'",
                              "cann't open file 'scandat.dat'",
                              "Can not open file: IOport.dat!",
                              "cann't open file 'positions.dat'",
                              "cann't open file 'times.dat'",
                              "cann't open file 'IOportstate.dat'",
                              "cann't open file softlimit.dat",
                          }));
    EXPECT_EQ(g_cutCodesValid.load(), 0);
    EXPECT_EQ(g_pieceIncrement.load(), 1);
    EXPECT_EQ(g_posX.load(), 0);
}

TEST_F(MachineFiles, FileWithoutFieldsIsReportedLikeAMissingOne) {
    struct Case {
        const char* name;
        bool (*read)(const std::string&);
        const char* message;  // null: the file has no message
    };
    const Case cases[] = {
        {"Options.dat", ReadOptions, "cann't open file 'options.dat'"},
        {"turnm.dat", ReadTurnM, "cann't open file turnm.dat"},
        {"Online.dat", ReadOnline, "cann't open file Online.dat"},
        {"add_base.dat", ReadAddBase, "cann't open file add_base.dat"},
        {"Screwkerf.dat", ReadScrewKerf, "cann't open file Screwkerf.dat"},
        {"scanmodle.dat", ReadScanModle, "cann't open file 'scanmodle.dat'"},
        {"Height.dat", ReadHeight, "cann't open file 'Height.dat'"},
        {"delaytime.dat", ReadDelayTime, "Can not find file : delaytime.dat"},
        {"Screw.dat", ReadScrew, nullptr},
        {"laserpower.dat", ReadLaserPower, "cann't open file 'laserpower.dat'"},
        {"scandat.dat", ReadScanData, "cann't open file 'scandat.dat'"},
        {"positions.dat", ReadPositions, "cann't open file 'positions.dat'"},
        {"times.dat", ReadTimes, "cann't open file 'times.dat'"},
        {"IOportstate.dat", ReadIoPortState, "cann't open file 'IOportstate.dat'"},
        {"softlimit.dat", ReadSoftLimit, "cann't open file softlimit.dat"},
    };
    // Each of these files opens without trouble but yields no field: one is empty, one holds only
    // white space and one only a note.
    for (const char* text : {"", "\r\n  \r\n\t", "//后一个字符H表示第一次进入程序\n"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " holding \"" + text + "\"");
            // The recorder gathers messages over the whole test, so it is emptied before each read
            // to tie a message to its file.
            Messages().clear();
            Write(c.name, text);
            EXPECT_FALSE(c.read(Path(c.name)));
            EXPECT_EQ(Messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        }
    }
    // The values stay as they were: no derived value of "Options.dat" nor of "laserpower.dat".
    EXPECT_EQ(g_stepEqX.load(), 0.0f);
    EXPECT_EQ(g_rapidRate.load(), 0);
    EXPECT_EQ(g_pwmPeriodTicks.load(), 0);
    EXPECT_EQ(g_dotCount.load(), 0);
    EXPECT_EQ(g_scanCrosshair[0], 0);
    EXPECT_EQ(g_pieceIncrement.load(), 1);  // held to 1 or 2 whether or not the file was read
}

TEST_F(MachineFiles, BlankLinesAndLineEndsShiftNoField) {
    struct Case {
        const char* name;
        bool (*read)(const std::string&);
        bool (*write)(const std::string&);
    };
    const Case cases[] = {
        {"turnm.dat", ReadTurnM, WriteTurnM},          {"Online.dat", ReadOnline, WriteOnline},
        {"add_base.dat", ReadAddBase, WriteAddBase},    {"scanmodle.dat", ReadScanModle, WriteScanModle},
        {"Height.dat", ReadHeight, WriteHeight},
        {"delaytime.dat", ReadDelayTime, WriteDelayTime}, {"Screw.dat", ReadScrew, WriteScrew},
        {"laserpower.dat", ReadLaserPower, WriteLaserPower}, {"scandat.dat", ReadScanData, WriteScanData},
        {"positions.dat", ReadPositions, WritePositions}, {"times.dat", ReadTimes, WriteTimes},
        {"IOportstate.dat", ReadIoPortState, WriteIoPortState}, {"softlimit.dat", ReadSoftLimit, WriteSoftLimit},
    };
    // The words are filled in because a reader that skips blank lines could not tell an empty word
    // from a blank line.
    g_addBaseWord2 = "first";
    g_addBaseWord3 = "second";
    g_positionsTextLine = "word";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.write(Path("layout")));
        const std::string sample = DistinctNumbers(Read("layout"), 2);
        // A blank line before the first line and after every line, CR LF line ends, and the
        // last fields of the first line moved to a line of their own.
        std::string loose = "\r\n";
        for (char ch : sample) loose += ch == '\n' ? std::string("\r\n\r\n") : std::string(1, ch);
        // The search starts at 2 to step over the CR LF put in front, and so finds the end of the
        // first real line. A first line "1,2,3" becomes "1,2," and "3"; one without a comma stays
        // whole.
        const size_t firstEnd = loose.find('\r', 2);
        const size_t lastComma = loose.rfind(',', firstEnd);
        if (lastComma != std::string::npos && lastComma > 2) loose.insert(lastComma + 1, "\r\n");
        Write(c.name, sample);
        ASSERT_TRUE(c.read(Path(c.name)));
        // The yardstick is what the writer gives after the regular file was read, not the sample,
        // because some readers change values on the way in, as ReadTimes does with the increment.
        ASSERT_TRUE(c.write(Path("tight")));
        // Zeros are read in between so that a field missed in the loose text shows up, instead of
        // still holding the right value from the first read.
        Write(c.name, ZeroNumbers(sample));
        ASSERT_TRUE(c.read(Path(c.name)));
        Write(c.name, loose);
        ASSERT_TRUE(c.read(Path(c.name)));
        ASSERT_TRUE(c.write(Path("loose")));
        EXPECT_EQ(Read("loose"), Read("tight"));
    }
}

TEST_F(MachineFiles, PathsMatchExistingFilesWhateverTheirCase) {
    // The table is otherwise named IOport.dat. On a file system that tells upper from lower case
    // this is another name, so the read succeeds only if the match ignores case.
    Write("ioport.DAT", "M07:N33\n");
    FormMachineStatePaths(dir_);
    ASSERT_TRUE(ReadIoPort(g_ioPortPath));
    EXPECT_STREQ(g_ioPortRows[7], "N33");
}
