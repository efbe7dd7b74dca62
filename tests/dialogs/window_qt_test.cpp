// The settings commands through the real window under the offscreen platform, against the card
// emulator: the I/O diagnosis switches M07, sends fixed pulses and follows the input bits; the
// parameter command with a valid code rewrites "Options.dat".
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/card_link.h"
#include "core/state.h"
#include "platform/qt/frontend.h"
#include "platform/sys/files.h"
#include "platform/sys/secret.h"
#include "platform/ui/app.h"
#include "platform/ui/beep.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "resources/resources.h"
#include "tools/cardsim/inprocess.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs fn with the dialog's control on the UI thread.
void WithControl(ui::Hwnd dialog, int id, const std::function<void(ui::Control&)>& fn) {
    ui::Invoke([&] {
        if (auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(dialog))) fn(d->GetDlgItem(id));
    });
}

int Bitmap(ui::Hwnd dialog, int id) {
    int b = 0;
    WithControl(dialog, id, [&](ui::Control& c) { b = c.GetBitmap(); });
    return b;
}

TEST(SettingsInRealWindow, IoDiagnosisAndParameterSettingsAgainstTheEmulator) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::path dir = fs::temp_directory_path() / ("orvex-dlgqt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(ORVEX_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    // The test's own access codes; the program's are nowhere in the tests.
    const std::string code = "k7w2";
    ASSERT_TRUE(sys::ReplaceFile((dir / "sconfig" / "access.dat").string(),
                                 "other 0 4 " + sys::HashSecret(code) + "\n"));
    ui::SetBeepListener([](int, int) { return false; });

    cardsim::InProcessCard card;
    RealWindow window;

    bool m07Sent = false, m07Green = false, pulsesSent = false, lampOn = false, lampOff = false;
    bool optionsWritten = false;
    int pulses = 0;
    std::thread operatorThread([&] {
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_machineReady.load() == 1; }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(32849); }));
        ui::Hwnd io = 0;
        ASSERT_TRUE(Eventually([&] { return (io = OpenModalDialog(146)) != 0; }));
        ASSERT_TRUE(Eventually([&] { return qtfront::ClickControl(io, 1419); }));  // M07
        m07Green = Eventually([&] { return Bitmap(io, 1419) == 283; });
        m07Sent = Eventually([&] {
            for (auto& f : card.card().Frames())
                if (f.size() == kFrameBytes && f[2] == kSegmentFrameTag && (CardSegmentFrame::Decode(f.data()).word & 0x0004))
                    return true;
            return false;
        });

        // 1000 pulses on axis 1, positive.
        WithControl(io, 1415, [](ui::Control& c) { c.UserSelect(9); });
        EXPECT_TRUE(qtfront::ClickControl(io, 1337));
        const size_t before = card.card().Frames().size();
        EXPECT_TRUE(qtfront::ClickControl(io, 1416));
        pulsesSent = Eventually([&] {
            auto frames = card.card().Frames();
            int sum = 0;
            bool dir = true;
            for (size_t i = before; i < frames.size(); ++i) {
                if (frames[i][2] != kSegmentFrameTag) continue;
                CardSegmentFrame s = CardSegmentFrame::Decode(frames[i].data());
                if (s.group[kAxisX].count) {
                    sum += s.group[kAxisX].count;
                    dir = dir && (s.word & 0x0100);
                }
            }
            pulses = sum;
            return sum == 1000 && dir;
        });

        // The lamps follow the input bits: byte 6 bit 3 is the handwheel's X select.
        const uint8_t on[4] = {0x08, 0, 0, 0}, off[4] = {0, 0, 0, 0};
        card.card().SetInputs(on);
        lampOn = Eventually([&] { return Bitmap(io, 1040) == 279; });
        card.card().SetInputs(off);
        lampOff = Eventually([&] { return Bitmap(io, 1040) == 280; });
        EXPECT_TRUE(qtfront::ClickControl(io, 1));
        EXPECT_TRUE(Eventually([] { return OpenModalDialog(146) == 0 && g_machineReady.load() == 1; }));

        // Parameter settings with a valid code, then OK.
        ASSERT_TRUE(qtfront::TriggerMenuCommand(32774));
        ui::Hwnd prompt = 0;
        ASSERT_TRUE(Eventually([&] { return (prompt = OpenModalDialog(147)) != 0; }));
        WithControl(prompt, 1221, [&](ui::Control& c) { c.UserSetText(code); });
        // The prompt shows no buttons: Enter confirms.
        EXPECT_TRUE(Eventually([&] { return qtfront::PressKey(prompt, ui::VK_RETURN, true); }));
        qtfront::PressKey(prompt, ui::VK_RETURN, false);
        ui::Hwnd motion = 0;
        ASSERT_TRUE(Eventually([&] { return (motion = OpenModalDialog(132)) != 0; }));
        EXPECT_TRUE(Eventually([&] { return qtfront::ClickControl(motion, 1); }));
        optionsWritten = Eventually([&] {
            std::string text = ReadFileBytes(dir / "Options.dat");
            return std::count(text.begin(), text.end(), '\n') == 27 && sys::IsReadOnly((dir / "Options.dat").string());
        });

        ui::Post([] {
            if (ui::Frame* f = ui::MainFrame()) f->OnClose();
        });
    });

    window.Show("test_dialogs_qt", operatorThread);
    ui::SetBeepListener(nullptr);

    EXPECT_TRUE(m07Sent);
    EXPECT_TRUE(m07Green);
    EXPECT_TRUE(pulsesSent) << pulses;
    EXPECT_TRUE(lampOn);
    EXPECT_TRUE(lampOff);
    EXPECT_TRUE(optionsWritten);
    EXPECT_TRUE(fs::exists(dir / "IOportstate.dat"));

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    sys::SetReadOnly((dir / "Options.dat").string(), false);
    fs::remove_all(dir, ec);
}

}  // namespace
