// The real program under the offscreen platform against the card emulator on loopback, with the
// demo settings (1 um and 0.001 degree per pulse): a helical circle and a tangential-axis arc
// started with F4.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/card_link.h"
#include "core/mainframe.h"
#include "core/machine_files.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/net/udp.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the card kept since a mark, per axis, and the C steps in each direction.
struct Travel {
    long long kept[kCardAxes] = {};
    long long cPlus = 0, cMinus = 0;
};

// A point to measure from: `frames` is the index of the first frame still to come, and `kept` is
// the baseline subtracted from later totals.
struct Mark {
    size_t frames;
    cardsim::PulseTotals kept;
};

// The totals are signed, so a C axis that swings out and back would net to zero there. The C steps
// are therefore also summed from the frames, split by their direction bit, which shows a turn the
// wrong way.
Travel Since(const cardsim::Card& card, const Mark& from) {
    Travel t;
    const cardsim::PulseTotals now = card.Kept();
    for (int a = 0; a < kCardAxes; ++a) t.kept[a] = now.pulses[a] - from.kept.pulses[a];
    const auto frames = card.Frames();
    for (size_t i = from.frames; i < frames.size(); ++i) {
        // A command frame holds no axis groups, so it must be skipped before decoding.
        if (frames[i][2] == kCommandFrameTag) continue;
        const CardSegmentFrame f = CardSegmentFrame::Decode(frames[i].data());
        const int n = f.group[kAxisC].count;
        if (n == 0) continue;
        if (f.word & 0x0800) t.cPlus += n;
        else t.cMinus += n;
    }
    return t;
}

TEST(ArcsInRealProgram, HelicalCircleAndTangentialArcFromF4) {
    // The last argument 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("arcs2");
    const fs::path helix = dir / "helix.cnc";
    const fs::path tangent = dir / "tangent.cnc";
    { std::ofstream(helix, std::ios::binary) << "G91\nG02 X0 Y0 I5 J0 Z10 F600\nM02\n"; }
    { std::ofstream(tangent, std::ios::binary) << "G91\nG11\nG02 X-10 Y-10 I-10 J0 F600\nM02\n"; }

    cardsim::Server server;
    ASSERT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kFast);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);

    std::string next = helix.string();
    // The chooser holds `next` by reference: whatever path is stored there before File > Open is
    // the file that opens.
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return next; });

    RealWindow window;

    // Filled by the operator thread and checked only after window.Show returns.
    struct Seen {
        bool ranHelix = false, ranTangent = false;
        Travel helix, tangent;
        std::string barZ, barC;
    } seen;

    std::thread operatorThread([&] {
        // Declared first, so its destructor also runs when the ASSERT below returns early from the
        // lambda.
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_operatePanel.IsCreated() && g_machineReady == 1; }));
        auto idle = [] {
            return Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
        };
        const ui::Hwnd bar = g_positionBar.GetSafeHwnd();
        // Opens a file, runs it with F4 and measures its travel. It returns false at the first
        // step that fails and then leaves `out` untouched.
        auto runFile = [&](const fs::path& file, const char* secondRow, Travel& out) {
            next = file.string();
            if (!Eventually([] { return qtfront::TriggerMenuCommand(57601); })) return false;  // File > Open
            // The rows belong to the UI thread, which loads them.
            if (!Eventually([&] {
                    // Both programs start with G91, so only the second row tells the newly loaded
                    // file from the one before it.
                    std::string row;
                    ui::Invoke([&] { row = g_programLines[1].text; });
                    return row == secondRow;
                }))
                return false;
            // Taken before F4, so that no frame of the run is missed.
            const Mark from{server.card().FrameCount(), server.card().Kept()};
            if (!qtfront::TriggerMenuCommand(res::kCmdRunWhole)) return false;  // F4
            // The start has to be seen first: the latch is still 0 right after F4, and idle()
            // could pass before the run began.
            if (!Eventually([] { return g_runLatch.load() == 1; })) return false;
            if (!idle()) return false;
            out = Since(server.card(), from);
            return true;
        };
        seen.ranHelix = runFile(helix, "G02 X0 Y0 I5 J0 Z10 F600", seen.helix);
        // The result of the wait is ignored on purpose: the text read next is checked at the end,
        // and a failure then shows what the bar held.
        Eventually([&] { return qtfront::ShownText(bar, 1328) == "10.0000 "; }, 3000ms);
        seen.barZ = qtfront::ShownText(bar, 1328);
        seen.ranTangent = runFile(tangent, "G11", seen.tangent);
        Eventually([&] { return std::abs(std::atof(qtfront::ShownText(bar, 1329).c_str()) + 90.0) < 0.5; }, 3000ms);
        seen.barC = qtfront::ShownText(bar, 1329);
    });

    window.Show("test_arcs2_qt", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(seen.ranHelix);
    EXPECT_EQ(seen.helix.kept[kAxisX], 0);
    EXPECT_EQ(seen.helix.kept[kAxisY], 0);
    // Z10 at 1 um per pulse is 10 / 0.001 = 10000 pulses.
    EXPECT_EQ(seen.helix.kept[kAxisZ], 10000);
    EXPECT_EQ(seen.barZ, "10.0000 ");

    EXPECT_TRUE(seen.ranTangent);
    // The arc runs clockwise about (-10, 0) from (0, 0) to (-10, -10), a quarter turn: 90 / 0.001
    // = 90000 C pulses, all in the minus direction. The tolerance of 200 pulses is 0.2 degree.
    EXPECT_NEAR(seen.tangent.cMinus, 90000, 200);
    EXPECT_EQ(seen.tangent.cPlus, 0);
    EXPECT_NEAR(std::atof(seen.barC.c_str()), -90.0, 0.2) << seen.barC;

    std::error_code ec;
    // The working directory is moved out of the folder before it is deleted; with `ec`, a failed
    // cleanup does not fail the test.
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
