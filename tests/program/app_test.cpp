// The program through the real main window, headless: File > Open fills the editor and the
// store, Ctrl+C runs the check, File > Save writes the program and its companion file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/state.h"
#include "platform/sys/registry.h"
#include "motion/tokenizer.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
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

TEST_F(ProgramInMainWindow, StartClearsWhatKilledSavesLeft) {
    EXPECT_FALSE(fs::exists(dir_ / ".orvex-4194303-Kil1ed"));
    EXPECT_FALSE(fs::exists(dir_ / ".orvex-aB3dE9"));
    EXPECT_FALSE(fs::exists(dir_ / "jobs" / ".orvex-4194302-Kil1ed"));
    EXPECT_TRUE(fs::exists(dir_ / "jobs" / "part.cnc"));
    EXPECT_TRUE(fs::exists(dir_ / "Options.dat"));
}

}  // namespace
