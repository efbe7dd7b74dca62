// Teach-in correction in the real window under the offscreen platform: the buttons and inputs
// that ask again while "请点击 “下一点” 逐点修正" is open add no second box, and SIGTERM ends the
// program whatever boxes are open. Alone in its program: the signal ends the process's boxes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "program/teach_data.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "platform/ui/msgbox.h"
#include "resources/ids.h"
#include "tools/cardsim/inprocess.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(CorrectionHintInRealWindow, AtMostOneBoxAndSigtermEndsTheProgramWithItOpen) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("hint");
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    cardsim::InProcessCard card;
    RealWindow window;
    size_t boxesAfterFirst = 0, boxesAfterRepeats = 0;
    std::vector<std::string> texts;
    bool ended = false;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;  // also when an assertion cuts the steps short
        ASSERT_TRUE(Eventually([&] {
            return window.Started() && g_machineReady.load() == 1 && g_operatePanel.IsCreated();
        }));
        ui::Hwnd panel = 0;
        ui::Invoke([&] {
            g_chineseUi = 1;
            g_operatingMode = kOperatingTeach;
            g_teachEditMode = 1;
            panel = g_operatePanel.GetSafeHwnd();
        });
        // Pause is the teach end-point button: refused in correction, with the box.
        ui::PostMessage(panel, ui::WM_COMMAND, res::kPanelPause);
        ASSERT_TRUE(Eventually([] { return !qtfront::OpenBoxTexts().empty(); }));
        boxesAfterFirst = qtfront::OpenBoxTexts().size();
        // Asked again while it is open, as a held input asks on every scan.
        for (int id : {res::kPanelPause, res::kPanelRun, res::kPanelPause, res::kPanelReturnToStart})
            ui::PostMessage(panel, ui::WM_COMMAND, id);
        ui::Invoke([] {});
        ui::Invoke([] {});
        texts = qtfront::OpenBoxTexts();
        boxesAfterRepeats = texts.size();

        ::raise(SIGTERM);
        ended = Eventually([] { return ui::Quitting(); });
    });
    window.Show("test_panel_hint_qt", operatorThread);

    EXPECT_EQ(boxesAfterFirst, 1u);
    EXPECT_EQ(boxesAfterRepeats, 1u);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "请点击 “下一点” 逐点修正");
    EXPECT_TRUE(ended);

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
