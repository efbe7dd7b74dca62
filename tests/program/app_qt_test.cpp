// The program through the real window under the offscreen platform: File > Open from the menu
// fills the editor and the store, Ctrl+C in the editor runs the check, File > Save writes the
// program and its companion file; File > Exit asks as the window's close does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/log.h"
#include "core/state.h"
#include "motion/tokenizer.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/store.h"
#include "panel/operate_panel.h"
#include "platform/sys/registry.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tools/cardsim/inprocess.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(ProgramInRealWindow, OpenCheckAndSaveFromTheMenuAndKeys) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::path dir = fs::temp_directory_path() / ("orvex-progqt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(ORVEX_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    const fs::path program = dir / "demo.cnc";

    cardsim::InProcessCard card;
    // The operator's choice in the file dialog.
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });

    RealWindow window;

    bool opened = false, checked = false, saved = false, paneWhole = false;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_machineReady.load() == 1; }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(57601); }));  // File > Open
        opened = Eventually([] { return g_lastLineIndex.load() == 14; });

        // Ctrl+C typed into the editor.
        g_distanceMode = 0;
        ui::Hwnd editor = 0;
        ui::Invoke([&] { editor = g_document->View()->GetSafeHwnd(); });
        // The editor's widget may still be in the making: wait until it takes the key.
        EXPECT_TRUE(Eventually([&] { return qtfront::PressKey(editor, ui::VK_CONTROL, true); }));
        EXPECT_TRUE(qtfront::PressKey(editor, ui::VK_C, true));
        qtfront::PressKey(editor, ui::VK_C, false);
        qtfront::PressKey(editor, ui::VK_CONTROL, false);
        checked = Eventually([] { return g_distanceMode.load() == 90; });

        ui::Invoke([] { g_document->View()->SetWindowText("G90\nG00 X5 Y5\nG01 X20 Y5 F600\nM02\n"); });
        qtfront::TriggerMenuCommand(57603);  // File > Save
        saved = Eventually([&] { return ReadFileBytes(program) == "G90\nG00 X5 Y5\nG01 X20 Y5 F600\nM02\n"; });

        // A long status message shows whole in the font in use.
        const std::string notice = "原程序已保存为 " + program.string() + ".bak";
        ui::Invoke([&] { SetStatusText(0, notice.c_str()); });
        paneWhole = Eventually([&] {
            const qtfront::ShownPane p = qtfront::ShownStatusPane(0);
            return p.text == notice && p.width >= p.need;
        });
    });

    window.Show("test_program_app_qt", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(opened);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(paneWhole);
    EXPECT_TRUE(fs::exists(dir / "demo.cncpa"));
    EXPECT_STREQ(g_programLines[1].text, "G00 X5 Y5");

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// File > Exit with a changed program: Cancel keeps the window; No closes it and leaves the file.
TEST(ProgramInRealWindow, FileExitAsksAndClosesAsTheWindowDoes) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::path dir = fs::temp_directory_path() / ("orvex-progexit-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(ORVEX_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    const fs::path program = dir / "demo.cnc";
    const std::string bytes = ReadFileBytes(program);

    cardsim::InProcessCard card;
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    RealWindow window;

    bool asked = false, keptOnCancel = false, askedAgain = false;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        const UnmodifiedWhenDone unmodified;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_machineReady.load() == 1; }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(57601); }));  // File > Open
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() == 14; }));
        ui::Invoke([] { g_document->View()->SetModify(true); });

        ASSERT_TRUE(qtfront::TriggerMenuCommand(57665));  // File > Exit
        asked = Eventually([] { return !qtfront::OpenBoxTexts().empty(); });
        ASSERT_TRUE(qtfront::AnswerNewestBox(ui::IDCANCEL));
        std::this_thread::sleep_for(300ms);
        ui::Invoke([&] { keptOnCancel = ui::MainFrame() != nullptr; });

        ASSERT_TRUE(qtfront::TriggerMenuCommand(57665));
        askedAgain = Eventually([] { return !qtfront::OpenBoxTexts().empty(); });
        ASSERT_TRUE(qtfront::AnswerNewestBox(ui::IDNO));
    });

    window.Show("test_program_app_qt", operatorThread);  // returns once the window has gone
    SetFileChooser(nullptr);

    EXPECT_TRUE(asked);
    EXPECT_TRUE(keptOnCancel);
    EXPECT_TRUE(askedAgain);
    EXPECT_EQ(ReadFileBytes(program), bytes);

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// However a program comes into the window (the command line, 最近文件, File > Open), the panel's
// 运行 is lit and enabled once it shows, as F4 would run it.
class RunLamp : public ::testing::TestWithParam<const char*> {};

TEST_P(RunLamp, IsLitWhenTheWindowOpensWithAProgram) {
    const std::string way = GetParam();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("runlamp-" + way);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    const fs::path program = dir / "demo.cnc";
    if (way == "Recent") {
        sys::RecentFileList recent("Local AppWizard-Generated Applications\\Recent File List", 6);
        recent.Add(program.string());
        ASSERT_TRUE(recent.Save());
    }
    cardsim::InProcessCard card;
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    RealWindow window(way == "CommandLine" ? program.string() : std::string());
    int face = 0;
    bool enabled = false;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] {
            return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; });
        }));
        if (way != "CommandLine") {
            ASSERT_TRUE(Eventually([&] { return qtfront::TriggerMenuCommand(way == "Open" ? 57601 : 57616); }));
        }
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() == 14; }));
        ui::Invoke([&] {
            face = g_operatePanel.m_faces[16].load();  // the run button's face
            enabled = g_operatePanel.GetDlgItem(COperatePanelDlg::kRunButton).IsWindowEnabled();
        });
    });
    window.Show("test_program_app_qt", operatorThread);
    SetFileChooser(nullptr);
    EXPECT_EQ(face, res::kBmpRunF);
    EXPECT_TRUE(enabled);
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(EveryWay, RunLamp, ::testing::Values("CommandLine", "Recent", "Open"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
