// The program through the real main window, headless: File > Open fills the editor and the
// store, Ctrl+C runs the check, File > Save writes the program and its companion file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/log.h"
#include "core/mainframe.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/sys/registry.h"
#include "motion/tokenizer.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/report.h"
#include "program/store.h"
#include "resources/resources.h"
#include "tools/cardsim/inprocess.h"

namespace fs = std::filesystem;

namespace {

class ProgramInMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-progapp-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::copy(ORVEX_SOURCE_DIR "/demo", dir_, fs::copy_options::recursive);
        // What saves killed in an earlier run left behind.
        std::ofstream(dir_ / ".orvex-4194303-Kil1ed") << "half a file";
        std::ofstream(dir_ / ".orvex-aB3dE9") << "half a file";
        ::setenv("ORVEX_LOCAL_PORT", "0", 1);
        ::setenv("ORVEX_REGISTRY", (dir_ / "registry").c_str(), 1);
        // A program in a folder of its own, opened last time, whose save was killed.
        fs::create_directories(dir_ / "jobs");
        std::ofstream(dir_ / "jobs" / "part.cnc") << "G01 X1\nM02\n";
        std::ofstream(dir_ / "jobs" / ".orvex-4194302-Kil1ed") << "half a file";
        {
            sys::RecentFileList recent("Local AppWizard-Generated Applications\\Recent File List", 6);
            recent.Add((dir_ / "jobs" / "part.cnc").string());
            recent.Save();
        }
        ui::SetResources(&OrvexResources());
        ui::SetResponder([this](const ui::Request& r) -> int {
            std::lock_guard lock(mutex_);
            if (r.kind == ui::Request::Kind::MessageBox) boxes_.push_back(r.text);
            return r.kind == ui::Request::Kind::MessageBox ? ui::IDOK : ui::IDCANCEL;
        });
        fs::current_path(dir_);
        app_ = std::make_unique<CCncApp>();
        bool done = false;
        std::mutex m;
        std::condition_variable cv;
        uiApp_.Start([&] {
            app_->InitInstance();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
    }
    void TearDown() override {
        SetFileChooser(nullptr);
        ui::PostQuitMessage(0);
        uiApp_.Wait();
        app_->ExitInstance();
        ui::SetResponder(nullptr);
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir_, ec);
    }
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

    fs::path dir_;
    cardsim::InProcessCard card_;
    ui::App uiApp_;
    std::unique_ptr<CCncApp> app_;
    std::mutex mutex_;
    std::vector<std::string> boxes_;
};

TEST_F(ProgramInMainWindow, OpenCheckAndSaveThroughTheFrame) {
    fs::path program = dir_ / "demo.cnc";
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    ui::PostCommand(57601);  // File > Open
    ui::Invoke([] {});
    ASSERT_NE(g_document, nullptr);
    EXPECT_EQ(g_document->View()->GetLine(1), "G90");
    EXPECT_EQ(g_lastLineIndex.load(), 14);  // 14 lines and the empty row; the comment is not kept
    EXPECT_STREQ(g_programLines[0].text, "G90");

    // Ctrl+C in the editor runs the check (which leaves the program's distance mode behind).
    g_distanceMode = 0;
    ui::SetKeyState(ui::VK_CONTROL, true);
    ui::PostMessage(g_document->View()->GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_C);
    ui::Invoke([] {});
    ui::SetKeyState(ui::VK_CONTROL, false);
    EXPECT_EQ(g_distanceMode.load(), 90);

    ui::Invoke([] { g_document->View()->SetWindowText("G90\nG00 X5 Y5\nG01 X20 Y5 F600\nG01 X20 Y20\nM02\n"); });
    ui::PostCommand(57603);  // File > Save
    ui::Invoke([] {});
    EXPECT_EQ(Read(program), "G90\nG00 X5 Y5\nG01 X20 Y5 F600\nG01 X20 Y20\nM02\n");
    EXPECT_TRUE(fs::exists(dir_ / "demo.cncpa"));
    EXPECT_STREQ(g_programLines[1].text, "G00 X5 Y5");
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

TEST_F(ProgramInMainWindow, ClosingTheWindowOffersAChangedProgramForSaving) {
    fs::path program = dir_ / "demo.cnc";
    const std::string original = Read(program);
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    ui::PostCommand(57601);  // File > Open
    ui::Invoke([] {});
    ui::Invoke([] {
        g_document->View()->SetWindowText("G90\nG00 X7 Y7\nM02\n");
        g_document->View()->SetModify(true);
    });

    struct Case {
        int answer;
        bool windowStays;
        bool saved;
    };
    for (const Case& c : {Case{ui::IDCANCEL, true, false}, Case{ui::IDYES, false, true}}) {
        SCOPED_TRACE(c.answer);
        std::vector<std::string> questions;
        ui::SetResponder([&](const ui::Request& r) -> int {
            if (r.kind != ui::Request::Kind::MessageBox) return ui::IDCANCEL;
            questions.push_back(r.text);
            return c.answer;
        });
        ui::Hwnd frame = 0;
        ui::Invoke([&] { frame = ui::MainFrame()->GetSafeHwnd(); });
        ui::PostMessage(frame, ui::WM_CLOSE);
        bool open = false;
        ui::Invoke([&] { open = ui::MainFrame() != nullptr; });
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_NE(questions[0].find("demo.cnc"), std::string::npos) << questions[0];
        EXPECT_EQ(open, c.windowStays);
        EXPECT_EQ(Read(program) != original, c.saved);
    }
    EXPECT_EQ(Read(program), "G90\nG00 X7 Y7\nM02\n");
}

// Every command that runs the stored program asks first while the editor holds unsaved text:
// Cancel runs nothing and keeps the file and the store; OK saves, then runs what is shown.
TEST_F(ProgramInMainWindow, RunningEditedTextAsksToSaveFirst) {
    const fs::path program = dir_ / "short.cnc";
    const std::string original = "G91\nG01 Y10 X40 F6000\nM02\n";
    const std::string edited = "G91\nG01 Y10 X45 F6000\nM02\n";
    { std::ofstream(program, std::ios::binary) << original; }
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    ui::PostCommand(57601);  // File > Open
    ui::Invoke([] {});
    ASSERT_STREQ(g_programLines[1].text, "G01 Y10 X40 F6000");
    // The title as the idle pass after the last message leaves it.
    auto title = [](const std::string& want) {
        std::string t;
        for (int i = 0; i < 500 && t != want; ++i) {
            ui::Invoke([&] { t = ui::MainFrame()->GetWindowText(); });
            if (t != want) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return t;
    };
    EXPECT_EQ(title("short.cnc - Orvex"), "short.cnc - Orvex");
    // The operator's edit, the caret on the changed line.
    ui::Invoke([&] { g_document->View()->UserEdit(edited, 4, 4); });
    EXPECT_EQ(title("short.cnc * - Orvex"), "short.cnc * - Orvex");

    ui::Hwnd panel = 0;
    for (int i = 0; i < 3000 && panel == 0; ++i) {  // the panel comes a second after the window
        ui::Invoke([&] { panel = g_operatePanel.IsCreated() ? g_operatePanel.GetSafeHwnd() : 0; });
        if (panel == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(panel, 0);
    const size_t frames0 = card_.card().FrameCount();
    struct Case {
        const char* command;
        std::function<void()> give;
    };
    const Case cases[] = {
        {"F4", [] { ui::PostCommand(32784); }},
        {"panel Run", [&] { ui::PostMessage(panel, ui::WM_COMMAND, 1007); }},
        {"run from caret", [] { ui::PostCommand(32830); }},
        {"run the caret line", [] { ui::PostCommand(32792); }},
        {"dry run", [] { ui::PostCommand(32771); }},
        {"frame check", [] { ui::PostCommand(32897); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> questions;
        ui::SetResponder([&](const ui::Request& r) -> int {
            if (r.kind == ui::Request::Kind::MessageBox) questions.push_back(r.text);
            return ui::IDCANCEL;
        });
        c.give();
        ui::Invoke([] {});
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0], "是否保存对 short.cnc 的修改?");
        EXPECT_EQ(g_runLatch.load(), 0);
        EXPECT_EQ(g_motionBusy.load(), 0);
        EXPECT_STREQ(g_programLines[1].text, "G01 Y10 X40 F6000");
    }
    EXPECT_EQ(Read(program), original);
    EXPECT_EQ(card_.card().FrameCount(), frames0);  // nothing went to the card

    // OK: saved, and the run takes the saved text.
    ui::SetResponder([](const ui::Request&) { return ui::IDOK; });
    ui::PostCommand(32784);
    ui::Invoke([] {});
    EXPECT_EQ(Read(program), edited);
    EXPECT_STREQ(g_programLines[1].text, "G01 Y10 X45 F6000");
    EXPECT_EQ(title("short.cnc - Orvex"), "short.cnc - Orvex");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ran = false;
    while (std::chrono::steady_clock::now() < end) {
        bool idle = false;
        ui::Invoke([&] { idle = g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
        ran = ran || card_.card().FrameCount() > frames0;
        if (idle && ran) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ran);
}

// A run refused at its start stops the run clock that its start set going.
TEST_F(ProgramInMainWindow, RefusedRunStopsTheClock) {
    const fs::path program = dir_ / "bad.cnc";
    { std::ofstream(program, std::ios::binary) << "G91\nG02 X10 Y0 R2 F600\nM02\n"; }
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    ui::PostCommand(57601);  // File > Open
    ui::Invoke([] {});
    const size_t boxes0 = Boxes().size();
    ui::PostCommand(32784);  // F4
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool idle = false;
    while (!idle && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ui::Invoke([&] { idle = g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
    }
    ASSERT_TRUE(idle);
    ASSERT_GT(Boxes().size(), boxes0);  // the refusal was told
    EXPECT_NE(Boxes().back().find("G02"), std::string::npos) << Boxes().back();
    // Refused before the run starts, or by the run itself: the clock stands either way.
    EXPECT_TRUE(g_runClockOn.load() == 0 || g_runClockStopped.load() == 1);
}

// A program longer than the store is refused for its length, at the load and again at F4.
TEST_F(ProgramInMainWindow, ProgramOverTheRowLimitIsRefusedForItsLength) {
    const fs::path program = dir_ / "long.cnc";
    {
        std::ofstream f(program, std::ios::binary);
        for (int i = 0; i < 65600; ++i) f << "G01 X1\n";
        f << "M02\n";
    }
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    ui::PostCommand(57601);  // File > Open
    ui::Invoke([] {});
    const std::string limit = "CNC程序最大不超过65535行";
    std::vector<std::string> atLoad = Boxes();
    ASSERT_FALSE(atLoad.empty());
    EXPECT_EQ(atLoad.back(), limit);
    for (const std::string& b : atLoad) EXPECT_EQ(b.find("M02"), std::string::npos) << b;
    ui::PostCommand(32784);  // F4
    ui::Invoke([] {});
    ASSERT_GT(Boxes().size(), atLoad.size());
    EXPECT_EQ(Boxes().back(), limit);
    EXPECT_EQ(g_runLatch.load(), 0);
}

// Texts drawn on the main window, kept for the test; message boxes go on to the window model.
class DrawnTexts : public prog::ReportSink {
public:
    void DrawText(int x, int y, std::string_view text) override {
        std::lock_guard lock(mutex_);
        drawn_.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::string(text));
    }
    void Message(std::string_view text) override { ui::MessageBox(text); }
    bool Drew(int x, int y, const std::string& text) {
        std::lock_guard lock(mutex_);
        const std::string want = std::to_string(x) + "," + std::to_string(y) + " " + text;
        return std::find(drawn_.begin(), drawn_.end(), want) != drawn_.end();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        drawn_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> drawn_;
};

// Comment and blank lines come before the faulty line, so the store's row (3) is not the
// editor's line (7): every message that names the line names 7, whether the load, the check or
// the run finds the fault.
TEST_F(ProgramInMainWindow, EveryMessageNamesTheLineAsTheEditorNumbersIt) {
    const std::string head = "; a part\n\nG91 G21\n\n; first cut\nG01 X10 Y10 F2000\n";
    struct Case {
        const char* what;
        std::string line;   // the faulty line, the program's seventh
        const char* drawn;  // what the main window shows beside the number, or null
        int drawnY;
        const char* box;  // the message box's text after "第7行", or null
    };
    const Case cases[] = {
        {"unrecognised character at the load", "G01 X5 Y5 # F2000", "行: 存在不识别的代码", 160, nullptr},
        {"line too long at the load, again at F4",
         "G01 X1 Y1 (" + std::string(64, 'c') + ")", nullptr, 0, "超过71个字符，程序未载入"},
        {"arc the check finds, refused by F4", "G02 X10 Y0 R2", "行: G02、G03圆弧半径错误: R2", 140,
         " G02、G03圆弧半径错误: R2"},
        {"unknown word the check finds, refused by F4", "G01 X5 E3", "行: 不识别代码: E3", 140, " 不识别代码: E3"},
        {"extra M17 the check finds, refused by F4", "M17", "行:  存在多余的M17代码: M17", 140, " 存在多余的M17代码: M17"},
        {"dwell the run refuses", "G04 P99999999999", nullptr, 0, " 数值超出范围: P99999999999"},
        {"layer the cut start refuses", "M07 N9", nullptr, 0, " \"M07 N9\": 层号超出范围"},
    };
    DrawnTexts drawn;
    prog::SetReportSink(&drawn);
    const fs::path program = dir_ / "lines.cnc";
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        { std::ofstream(program, std::ios::binary) << head << c.line << "\nG01 X5 Y0\nM02\n"; }
        drawn.Clear();
        const size_t boxes0 = Boxes().size();
        ui::PostCommand(57601);  // File > Open
        ui::Invoke([] {});
        if (c.drawn) {
            EXPECT_TRUE(drawn.Drew(300, c.drawnY, "7"));
            EXPECT_TRUE(drawn.Drew(340, c.drawnY, c.drawn));
        }
        if (!c.box) continue;
        ui::PostCommand(32784);  // F4
        bool idle = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!idle && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ui::Invoke([&] { idle = g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
        }
        ASSERT_TRUE(idle);
        const std::vector<std::string> boxes = Boxes();
        const std::string want = std::string("第7行") + c.box;
        const bool said = std::find(boxes.begin() + static_cast<long>(boxes0), boxes.end(), want) != boxes.end();
        EXPECT_TRUE(said) << want << " / " << (boxes.size() > boxes0 ? boxes.back() : std::string("no box"));
    }
    ui::Invoke([] { prog::SetReportSink(nullptr); });
}

// Status pane 0 is 50 pixels wide for the jog texts; a longer message widens it while shown.
TEST_F(ProgramInMainWindow, StatusPaneHoldsItsWholeMessage) {
    auto pane0 = [](const char* text) {
        ui::StatusPane p;
        ui::Invoke([&] {
            SetStatusText(0, text);
            p = ui::MainFrame()->StatusPanes().at(0);
        });
        return p;
    };
    for (const char* text : {"原程序已保存为 /home/operator/jobs/bracket-left.cnc.bak", "位置未知: 请重新回零或对零",
                             "板卡通讯已恢复", "The card answers again"}) {
        SCOPED_TRACE(text);
        const ui::StatusPane p = pane0(text);
        EXPECT_EQ(p.text, text);
        int need = 0;  // at least 14 pixels a Chinese character and 8 any other
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c)
            need += *c < 0x80 ? 8 : (*c & 0xC0) == 0xC0 ? 14 : 0;
        EXPECT_GE(p.width, need);
    }
    EXPECT_EQ(pane0(" X-").width, 50);
}

// Sees every state of the window model that a front end could show, as it is notified.
class PanelPlaceSpy : public ui::Frontend {
public:
    void Refresh() override {
        ui::TakeRefresh();
        auto lk = ui::LockModel();
        if (!g_operatePanel.IsCreated() || !g_operatePanel.IsWindowVisible()) return;
        ++shown;
        const ui::WinRect bar = g_positionBar.GetWindowRect();
        const ui::WinRect r = g_operatePanel.GetWindowRect();
        if (r.left != bar.left - 4 || r.top != bar.top + 116) ++misplaced;
    }
    void ShowMessageBox(std::shared_ptr<ui::BoxRequest> req) override { req->Answer(ui::IDOK); }
    void UiThreadEnded() override {}
    std::atomic<int> shown{0}, misplaced{0};
};

class StartUpInMainWindow : public ProgramInMainWindow {
protected:
    void SetUp() override {
        ui::SetFrontend(&spy_);
        ProgramInMainWindow::SetUp();
    }
    void TearDown() override {
        ProgramInMainWindow::TearDown();
        ui::SetFrontend(nullptr);
    }
    PanelPlaceSpy spy_;
};

// The panel comes a second after the window: it is never shown before it sits on its bar.
TEST_F(StartUpInMainWindow, PanelShowsOnlyWhereItBelongs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (spy_.shown.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(spy_.shown.load(), 0);
    EXPECT_EQ(spy_.misplaced.load(), 0);
}

TEST_F(ProgramInMainWindow, StartClearsWhatKilledSavesLeft) {
    EXPECT_FALSE(fs::exists(dir_ / ".orvex-4194303-Kil1ed"));
    EXPECT_FALSE(fs::exists(dir_ / ".orvex-aB3dE9"));
    EXPECT_FALSE(fs::exists(dir_ / "jobs" / ".orvex-4194302-Kil1ed"));
    EXPECT_TRUE(fs::exists(dir_ / "jobs" / "part.cnc"));
    EXPECT_TRUE(fs::exists(dir_ / "Options.dat"));
}

}  // namespace
