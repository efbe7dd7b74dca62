// The shape program in this process on a copy of the demo library, for tests that drive its
// window headless: start-up, clicks on the page, the bars' buttons.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "fixture.h"
#include "platform/sys/shm.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "resources/lintrum.h"
#include "shapes/draw.h"
#include "shapes/frame.h"
#include "shapes/handback.h"
#include "shapes/state.h"

namespace lintrum {

// Runs the program's window on its own UI loop while the test drives it from outside. SetUp
// prepares the folder, a hand-back memory name of its own and the resources; a test then calls
// Start before Paint, Click or Press, since those need the window. The working directory and the
// environment variable belong to the whole process, so TearDown undoes both.
class LintrumWindow : public test::ShapeFolder {
protected:
    void SetUp() override {
        ShapeFolder::SetUp();
        // The demo library replaces whatever the base fixture left in etc, so no stray entries mix
        // in.
        std::filesystem::remove_all(dir_ / "etc");
        std::filesystem::copy(ORVEX_SOURCE_DIR "/demo/etc", dir_ / "etc", std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(dir_ / "sconfig");
        Write("sconfig/mcname.cam", "LASER\r\n");
        ::setenv("ORVEX_HANDBACK_NAME", ("/LintrumRetStr-test-" + std::to_string(::getpid())).c_str(), 1);
        // In here the shape program runs in this process: its "Orvex" is our parent.
        memoryName_ = HandbackMemoryName(static_cast<long>(::getppid()));
        ::shm_unlink(memoryName_.c_str());
        std::filesystem::current_path(dir_);
        ui::SetResources(&LintrumResources());
    }
    void Start() {
        bool done = false;
        std::mutex m;
        std::condition_variable cv;
        uiApp_.Start([&] {
            // The result is stored before done is set under the lock, so the waiting test reads a
            // finished value.
            started_ = app_.InitInstance();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
        ASSERT_TRUE(started_);
        Paint();
    }
    void TearDown() override {
        // The loop is told to quit and waited for first, so ExitInstance does not run while
        // messages are still being handled.
        ui::PostQuitMessage(0);
        uiApp_.Wait();
        app_.ExitInstance();
        ::shm_unlink(memoryName_.c_str());
        ::unsetenv("ORVEX_HANDBACK_NAME");
        std::error_code ec;
        // Leaves the test folder before the base class clears up; the error code keeps a failure
        // from throwing.
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        ShapeFolder::TearDown();
    }
    static void Paint() {
        ui::Invoke([] {
            if (g_view) g_view->UpdateWindow();
        });
    }
    static void Click(int x, int y) {
        ui::Message msg;
        msg.kind = ui::MsgKind::LButtonDown;
        msg.hwnd = g_view->GetSafeHwnd();
        msg.x = x;
        msg.y = y;
        msg.code = ui::MK_LBUTTON;
        ASSERT_TRUE(ui::PostWindowMessage(msg));
        // The empty call goes through the UI loop after the posted click, so a test can check the
        // effect once Click returns.
        ui::Invoke([] {});
    }
    // The middle of the cell of a number on the page shown.
    static void ClickShape(int number) {
        // Cells run four to a row from g_pageBase. With a base of 1, number 7 gives k = 6: column
        // 2, row 1, counted from 0. The number must lie on the page shown, or the click misses its
        // cell.
        int k = number - g_pageBase;
        Click(g_gridLeft + (k % 4) * g_cellWidth + g_cellWidth / 2, g_gridTop + (k / 4) * g_cellHeight + g_cellHeight / 2);
    }
    static void Press(ui::Dialog& bar, int id) {
        bar.GetDlgItem(id).UserClick();
        ui::Invoke([] {});
    }
    static CMainFrame& Frame() { return *g_mainFrame; }

    std::string memoryName_;
    ui::App uiApp_;
    CLintrumApp app_;
    bool started_ = false;
};

}  // namespace lintrum
