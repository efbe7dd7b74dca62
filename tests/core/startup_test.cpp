// Start-up of the whole program, headless: settings read in order, messages, ready state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/outputs.h"
#include "core/state.h"
#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"
#include "resources/resources.h"
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/inprocess.h"

namespace fs = std::filesystem;

namespace {

// Brings the whole program up in a scratch folder against an in-process card, then checks global
// state, recorded message texts and what the frame shows. Start-up takes its settings from files
// there, so a test fills the folder with CopyDemo or Write before calling Start. Globals are read
// straight from the test thread, while windows are reached through ui::Invoke. The last two tests
// never call Start: one builds a frame directly, the other calls ChooseMachineType without the
// fixture.
class Startup : public StartupFixture {
protected:
    // Built before SetUp and destroyed after TearDown, so the card is there for the whole life of
    // the program, ExitInstance included.
    cardsim::InProcessCard card_;
};

TEST_F(Startup, DemoFolderStartsReadyWithoutMessages) {
    CopyDemo();
    ASSERT_TRUE(Start());
    // The streamed front() is evaluated only when the check fails, that is when the list has an
    // entry.
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_EQ(g_machineReady, 1);
    EXPECT_EQ(g_cardPresent, 1);
    EXPECT_EQ(g_runMode, kRunWhole);
    EXPECT_EQ(fs::path(g_workFolder), dir_);
    // the last direction marks of Z, C and the A and sixth axes start at -1
    EXPECT_EQ(g_lastDirZ, -1);
    EXPECT_EQ(g_lastDirC, -1);
    EXPECT_EQ(g_lastDirA, -1);
    EXPECT_EQ(g_lastDirB, -1);
}

TEST_F(Startup, MissingIoPortStopsStartupAfterOneMessage) {
    CopyDemo({"IOport.dat"});
    // Written after the copy so that it replaces any demo file; the odd first line is the mark
    // looked for below.
    Write("times.dat", "12,34,5,6,0.000000\n1,54\n");
    // Start-up still returns true without IOport.dat; the failure shows in g_machineReady and the
    // single message.
    ASSERT_TRUE(Start());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Can not open file: IOport.dat!"});
    EXPECT_EQ(g_machineReady, 0);
    EXPECT_EQ(BarText(1326), "");
    // The files after IOport.dat were never read: their writers must not replace them with
    // the unread load values.
    EXPECT_FALSE(WritePositions(g_positionsPath));
    EXPECT_FALSE(WriteTimes(g_timesPath));
    std::ifstream times(dir_ / "times.dat");
    std::string first;
    std::getline(times, first);
    EXPECT_EQ(first, "12,34,5,6,0.000000");
    // The panel still comes with the frame's second timer.
    ui::Frame* frame = nullptr;
    // The panel appears some time after Start returns, so it is polled for up to about 4 seconds.
    for (int i = 0; i < 40; ++i) {
        bool shown = false;
        ui::Invoke([&] { shown = g_mainFrame && g_mainFrame->OperatePanel(); });
        if (shown) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)frame;
    bool panel = false;
    ui::Invoke([&] { panel = g_mainFrame && g_mainFrame->OperatePanel() && g_mainFrame->OperatePanel()->IsWindowVisible(); });
    EXPECT_TRUE(panel);
}

TEST_F(Startup, EveryMissingFileButYagAndScrewIsNamedOnce) {
    // With IOport.dat present the start-up runs on past the other missing files and still ends
    // ready.
    Write("IOport.dat", "M07:O3=1\n");
    ASSERT_TRUE(Start());
    std::vector<std::string> boxes = Boxes();
    EXPECT_EQ(g_machineReady, 1);
    // Options.dat, OutM, turnm, Online, add_base (read and rewrite), Screwkerf, scanmodle,
    // Height, delaytime, laserpower, scandat, positions, times, IOportstate, softlimit.
    EXPECT_GE(boxes.size(), 15u);
    for (const std::string& b : boxes) {
        SCOPED_TRACE(b);
        EXPECT_EQ(b.find("YAG_M"), std::string::npos);
        EXPECT_EQ(b.find("Screw.dat"), std::string::npos);
        EXPECT_EQ(b.find("IOport.dat"), std::string::npos);
    }
    EXPECT_EQ(boxes.front(), "cann't open file 'options.dat'");
}

TEST_F(Startup, SavedPositionIsShownOnTheCoordinateBar) {
    CopyDemo({"softlimit.dat"});
    // The sixth value of the first row, 10.0, is the one expected in control 1326.
    Write("softlimit.dat",
          "0,0,0,500,500,10.0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,   0,0,0,0,0\n"
          "0,0,0,0,0,0,0,0,0,0\n"
          "0,0,0,0,0,0,0,0\n");
    ASSERT_TRUE(Start());
    EXPECT_EQ(BarText(1326), "10.0000 ");
    EXPECT_EQ(BarText(1327), "0.0000 ");
}

// Fires the frame's first timer n times on the UI thread.
void Tick(int n) {
    // Calls the handler directly, so a test need not wait for the real timer.
    ui::Invoke([n] {
        for (int i = 0; i < n; ++i) g_mainFrame->OnTimer(1);
    });
}

TEST_F(Startup, RunClockShowsMinutesOrHoursWithHoursAboveNineAsZero) {
    CopyDemo();
    ASSERT_TRUE(Start());
    auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // 10 h 5 min is 36300 s and shows its hour as 0; below one hour the hour field is left out, so
    // 300 s reads 5:00.
    struct Case {
        long long elapsed;
        const char* shown;
    } cases[] = {
        {4, "0:04"},
        {5 * 60, "5:00"},
        {10 * 3600 + 5 * 60, "0:05:00"},
        {3600 + 2 * 60 + 7, "1:02:07"},
    };
    g_runClockOn = 1;
    g_runClockStopped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The clock reads the wall clock itself: a tick that straddles a second is tried again.
        std::string pane;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto now = seconds();
            // Backdating the start gives the wanted elapsed time without waiting for it.
            g_runStartTime = now - c.elapsed;
            Tick(1);
            ui::Invoke([&] { pane = g_mainFrame->GetPaneText(2); });
            if (seconds() == now) break;
        }
        EXPECT_EQ(pane, c.shown);
    }
    // The flag is global and would otherwise stay set for later tests.
    g_runClockOn = 0;
}

TEST_F(Startup, ToolbarMirrorsTheOutputWordEveryThirdTickUnlessMinimised) {
    CopyDemo();
    ASSERT_TRUE(Start());
    auto image = [](int command) {
        int id = 0;
        ui::Invoke([&] { id = g_mainFrame->GetButtonImage(command); });
        return id;
    };
    EXPECT_EQ(image(32868), 165);
    g_outputWord = g_outputWord | 0x0004 | 0x0040;
    // Three ticks in a row include one refresh wherever the tick count stands.
    Tick(3);
    EXPECT_EQ(image(32868), 164);  // laser on
    EXPECT_EQ(image(32870), 163);  // shutter open
    // Both bits are cleared before minimising, so an image still at 164 after six ticks proves
    // that two due refreshes were skipped.
    g_outputWord = g_outputWord & ~0x0044;
    ui::Invoke([] { g_mainFrame->ShowWindow(ui::SW_MINIMIZE); });
    Tick(6);
    EXPECT_EQ(image(32868), 164);  // a minimised window stands still
    EXPECT_EQ(g_mainWindowIconic, 1);
    ui::Invoke([] { g_mainFrame->ShowWindow(ui::SW_RESTORE); });
    Tick(3);
    EXPECT_EQ(image(32868), 165);
}

TEST_F(Startup, MachineNameIsTheFirstLineWithoutItsEnd) {
    // Write creates no folders, so sconfig has to come from the copy.
    CopyDemo({"sconfig/mcname.cam"});
    // The long name is kept to 29 characters, which cuts JET down to its J.
    struct Case {
        const char* file;
        const char* name;
        int type;
    } cases[] = {
        {"PLASMA_OXY\r\nsecond line\n", "PLASMA_OXY", 1},
        {"OXY", "OXY", 2},  // no line end: nothing is cut
        {"A_VERY_LONG_MACHINE_NAME_OF_JET_TYPE\n", "A_VERY_LONG_MACHINE_NAME_OF_J", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Write("sconfig/mcname.cam", c.file);
        // Start is not called here, so the test itself enters the folder from which the frame
        // reads its name file.
        std::filesystem::current_path(dir_);
        CMainFrame frame(FrameParts{});
        EXPECT_STREQ(g_machineName, c.name);
        EXPECT_EQ(g_machineType, c.type);
    }
}

TEST(MachineType, ChosenByLanguageAndNameInFixedOrder) {
    // PLASMA_OXY holds both words and yields 1, so PLASMA wins over OXY; lower-case oxy matches
    // nothing. JIAO counts only with the Chinese flag, and of the Chinese rows only types 1 and 2
    // have a library of their own.
    struct Case {
        int chinese;
        const char* name;
        int type;
        const char* library;
    } cases[] = {
        {1, "PLASMA_OXY", 1, "ChineseRes_PLASMA.dll"},
        {1, "oxy", 0, "ChineseRes.dll"},
        {1, "OXY", 2, "ChineseRes_OXY.dll"},
        {1, "JET", 3, "ChineseRes.dll"},
        {1, "JIAO", 4, "ChineseRes.dll"},
        {1, "", 0, "ChineseRes.dll"},
        {0, "JIAO", 0, "EnglishRes.dll"},
        {0, "JET", 3, "EnglishRes.dll"},
        {0, "PLASMA", 1, "EnglishRes.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineChoice m = ChooseMachineType(c.chinese, c.name);
        EXPECT_EQ(m.type, c.type);
        EXPECT_STREQ(m.library, c.library);
    }
}

}  // namespace
