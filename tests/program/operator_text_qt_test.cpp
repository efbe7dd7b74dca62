// The tools that rewrite the operator's program, through the real window under the offscreen
// platform: the menu item chosen, the dialog typed into and clicked, the box read as shown. A
// conversion keeps every line it does not change, or names why it wrote nothing; 逻辑编程 refuses
// a position that is no number at 插入 with nothing written and puts its snippet in between the
// lines as written; a length offset line the run takes opens without a box, and an M2 end is
// refused naming its line. One table, each row a test of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/state.h"
#include "platform/qt/frontend.h"
#include "platform/sys/files.h"
#include "platform/ui/app.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"
#include "tools/cardsim/inprocess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Step { kToRelative, kToAbsolute, kSnippet, kOpen };

struct WindowCase {
    const char* name;
    Step step;
    std::string program;  // part.cnc as the operator wrote it
    std::string written;  // the file the step leaves (part.cnc or temp.n); empty when refused
    std::string box;      // the box it shows, or ""
    const char* line = "1";         // 逻辑编程: the 行 field as typed
    const char* snippet = "LABL A1";
    bool readOnly = false;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

const std::string kBom = "\xEF\xBB\xBF";
const std::string kNote = "\xcb\xb5\xc3\xf7";  // GBK

const WindowCase kCases[] = {
    {"ToRelativeKeepsEveryWordItDoesNotConvert", Step::kToRelative,
     kBom + "N1 G90 (" + kNote + ")\r\nO17\r\n\r\nN2 g00 x10 y10 ; " + kNote + "\r\nN3 G01 X20 Y10 F3000 M02 G00 X5\r\n"
         "Q7\r\nG01 X1 (never called)\r\nM17\r\n",
     kBom + "G91\r\nN1 (" + kNote + ")\r\nO17\r\n\r\nN2 g00 x10.0000 y10.0000 ; " + kNote +
         "\r\nN3 G01 X10.0000 Y0.0000 F3000 M02 G00 X5\r\nQ7\r\nG01 X1 (never called)\r\nM17\r\n",
     ""},
    [] {
        WindowCase c{"ToAbsoluteSaysTheFileIsReadOnly", Step::kToAbsolute, "G91\nG01 X5 Y5 F3000 ; cut\nM02\n", "",
                     "part.cnc为只读文件，程序未改变"};
        c.readOnly = true;
        return c;
    }(),
    {"SnippetGoesInBetweenTheLinesAsWritten", Step::kSnippet,
     "G90 (M07 in a comment)\r\ng00 x5 y5 ; M08 here\r\nM07\r\nG01 X10 Y5 F3000\r\nM08\r\nM02\r\n",
     "G90 (M07 in a comment)\r\nLABL A1\r\ng00 x5 y5 ; M08 here\r\nM07\r\nG01 X10 Y5 F3000\r\nM08\r\nM02\r\n", "",
     "2"},
    {"SnippetRefusesALineThatIsNoNumber", Step::kSnippet, "G90 (keep)\nG01 X10 F3000\nM02\n", "", "行: 须是一个整数",
     "abc"},
    {"LengthOffsetLineOpensInEveryOrderTheRunTakes", Step::kOpen,
     "G90\nG00 G43 H1 Z10. X5. Y5.\nG43 H1 Z10. X5. Y5.\nG43 Z10. H1 X5. Y5.\nG01 X8. F3000\nM02\n", "", ""},
    {"ShortEndIsRefusedNamingItsLine", Step::kOpen, "G90\nG01 X5 Y5 F3000\nM2\n", "",
     "程序必须以 M02 结束: 第3行的M2不结束程序"},
};

class OperatorTextInWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(OperatorTextInWindow, KeepsTheOperatorsBytesOrSaysWhy) {
    const WindowCase& c = GetParam();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder(std::string("optext-") + c.name);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    const fs::path part = dir / "part.cnc";
    std::ofstream(part, std::ios::binary) << c.program;
    fs::remove(dir / "temp.n");

    cardsim::InProcessCard card;
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return part.string(); });
    RealWindow window;

    std::vector<std::string> shown;  // the boxes the step showed
    std::string written;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_machineReady.load() == 1; }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(57601); }));  // File > Open
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() > 0; }));
        // Every box the step raises, answered as it shows.
        auto collect = [&](std::chrono::milliseconds quiet) {
            for (auto until = std::chrono::steady_clock::now() + quiet; std::chrono::steady_clock::now() < until;) {
                const std::vector<std::string> open = qtfront::OpenBoxTexts();
                if (open.empty()) {
                    std::this_thread::sleep_for(20ms);
                    continue;
                }
                shown.push_back(open.back());
                qtfront::AnswerNewestBox(ui::IDOK);
                until = std::chrono::steady_clock::now() + quiet;
            }
        };
        if (c.step == Step::kOpen) {
            collect(1500ms);
            return;
        }
        collect(300ms);  // none expected from the open
        ASSERT_EQ(shown, std::vector<std::string>{});
        if (c.readOnly) {
            ASSERT_TRUE(sys::SetReadOnly(part.string(), true));
        }
        if (c.step == Step::kSnippet) {
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdLogicProgram));
            ui::Hwnd dlg = 0;
            ASSERT_TRUE(Eventually([&] { return (dlg = OpenModalDialog(res::kDlgLogicProgram)) != 0; }));
            ASSERT_TRUE(Eventually([&] { return qtfront::TypeText(dlg, 1428, c.line); }));
            ASSERT_TRUE(qtfront::TypeText(dlg, 1182, c.snippet));
            ASSERT_TRUE(qtfront::ClickControl(dlg, 1432));  // 插入
            collect(1000ms);
            if (OpenModalDialog(res::kDlgLogicProgram) != 0) qtfront::ClickControl(dlg, res::kIdCancel);
            written = ReadFileBytes(dir / "temp.n");
        } else {
            ASSERT_TRUE(qtfront::TriggerMenuCommand(c.step == Step::kToRelative ? res::kCmdToRelative
                                                                                : res::kCmdToAbsolute));
            collect(1000ms);
            written = ReadFileBytes(part);
        }
        if (c.readOnly) sys::SetReadOnly(part.string(), false);
    });
    window.Show("test_operator_text_qt", operatorThread);
    SetFileChooser(nullptr);

    if (c.box.empty()) {
        EXPECT_EQ(shown, std::vector<std::string>{});
    } else {
        EXPECT_EQ(shown, std::vector<std::string>{c.box});
    }
    if (c.step != Step::kOpen) {
        if (c.written.empty()) {
            // Refused: the program as it was, and no snippet file.
            EXPECT_EQ(ReadFileBytes(part), c.program);
            EXPECT_FALSE(fs::exists(dir / "temp.n"));
        } else {
            EXPECT_EQ(written, c.written);
        }
    }
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Table, OperatorTextInWindow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WindowCase>& i) { return std::string(i.param.name); });

}  // namespace
