// A GBK program with CR LF line ends, edited through the real window under the offscreen
// platform: the editor shows its Chinese, and after a keystroke and a save every untouched line
// is back byte for byte, the new text is GBK and every line still ends in CR LF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/state.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/resources.h"
#include "tools/cardsim/inprocess.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// GBK bytes of the fixture's texts.
const std::string kCutProgram = "\xc7\xd0\xb8\xee\xb3\xcc\xd0\xf2";  // 切割程序
const std::string kExample = "\xca\xbe\xc0\xfd";                      // 示例
const std::string kNote = "\xcb\xb5\xc3\xf7";                         // 说明
const std::string kOldMachine = "\xbe\xc9\xbb\xfa\xc6\xf7";           // 旧机器
const std::string kNewRemark = "\xd0\xc2\xd7\xa2\xca\xcd";            // 新注释

TEST(ProgramInRealWindow, GbkProgramWithCrLfKeepsItsBytesThroughAnEditAndASave) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::path dir = fs::temp_directory_path() / ("orvex-proggbk-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(ORVEX_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
    fs::copy_file(ORVEX_SOURCE_DIR "/tests/program/data/gbk_crlf.cnc", dir / "old.cnc");
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    const fs::path program = dir / "old.cnc";
    ASSERT_EQ(ReadFileBytes(program).substr(0, 9), ";" + kCutProgram);

    cardsim::InProcessCard card;
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });

    RealWindow window;

    bool opened = false, shown = false, typed = false, saved = false;
    std::string shownText, savedBytes;
    const std::string want = ";" + kCutProgram + " (" + kExample + ")\r\nG90\r\n(" + kNote + " \x81\x61)\r\n;" +
                             kNewRemark + "\r\nG00 X10 Y10\r\nG01 X20 Y10 F50\r\n;\xff " + kOldMachine + "\r\nM02\r\n";
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_machineReady.load() == 1; }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(57601); }));  // File > Open
        opened = Eventually([] { return g_lastLineIndex.load() == 5; });

        ui::Hwnd editor = 0;
        ui::Invoke([&] {
            editor = g_document->View()->GetSafeHwnd();
            g_document->View()->SetSel(0, 5);
        });
        // What the window shows of the first line.
        shown = Eventually([&] { return (shownText = qtfront::ShownSelection(editor)) == ";切割程序"; });

        // New Chinese text goes in before the G00 line, then the operator's Backspace in the
        // widget takes the last digit of the feed: the widget hands its whole text back.
        ui::Invoke([] {
            COrvexView* v = g_document->View();
            int at = v->LineIndex(3);
            v->SetSel(at, at);
            v->ReplaceSel(";新注释\n");
            int feedEnd = v->LineIndex(5) + v->LineLength(5);
            v->SetSel(feedEnd - 1, feedEnd);
        });
        EXPECT_TRUE(Eventually([&] { return qtfront::ShownSelection(editor) == "0"; }));
        EXPECT_TRUE(qtfront::PressKey(editor, ui::VK_BACK, true));
        qtfront::PressKey(editor, ui::VK_BACK, false);
        typed = Eventually([] {
            std::string text;
            ui::Invoke([&] { text = g_document->View()->GetLine(5); });
            return text == "G01 X20 Y10 F50";
        });

        qtfront::TriggerMenuCommand(57603);  // File > Save
        saved = Eventually([&] { return (savedBytes = ReadFileBytes(program)) == want; });
    });

    window.Show("test_program_app_qt_gbk", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(opened);
    EXPECT_TRUE(shown) << shownText;
    EXPECT_TRUE(typed);
    EXPECT_TRUE(saved);
    EXPECT_EQ(savedBytes, want);
    // The store holds the file's own bytes; upper-casing left the trail byte 'a' alone.
    EXPECT_EQ(std::string(g_programLines[1].text), "(" + kNote + " \x81\x61)");
    EXPECT_STREQ(g_programLines[3].text, "G01 X20 Y10 F50");

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
