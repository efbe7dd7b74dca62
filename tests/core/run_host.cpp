// Orvex exactly as the program runs it, with one addition: once the machine is ready, the
// program named on the command line is run as the Run command runs it. The shutdown tests end
// this process by signals in the middle of that run. With ORVEX_RUN_HOST_ACTION set it does
// something else once ready instead: "home" homes X from the homing dialog (at its minus side,
// 3000 mm/min, no zero switch), "jogkey" holds the → key, "jogbutton" holds the panel's X+
// button, each until the process ends.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "apps/orvex/orvex_main.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/store.h"

namespace {

constexpr int kRunCommand = 32784;
constexpr int kHomingCommand = 32785;  // Ctrl+E
constexpr int kHomeButton = 1129;      // 回零 in the homing dialog
constexpr int kRunButton = 1007;
constexpr int kJogXPlusButton = 1163;

std::atomic<bool> g_ending{false};
std::atomic<ui::Hwnd> g_homeDialog{0};
std::thread g_starter;

void StopStarter() {
    g_ending = true;
    if (g_starter.joinable()) g_starter.join();
}

std::string Action() {
    const char* a = std::getenv("ORVEX_RUN_HOST_ACTION");
    return a ? a : "";
}

void Home() {
    for (int a = 0; a < 6; ++a) {
        g_homingDir[a] = a == 0 ? -1 : 0;
        g_homeOffset[a] = 0.0f;
    }
    for (auto& p : g_inputPolarity) p = 0;
    g_homingSpeed = 3000.0f;
    g_homingOrder = 0;
    // The dialog runs its own loop; boxes go their usual way.
    ui::SetResponder([](const ui::Request& r) {
        if (r.kind != ui::Request::Kind::ModalDialog) return static_cast<int>(ui::kNoAnswer);
        g_homeDialog = r.dialog->GetSafeHwnd();
        return static_cast<int>(ui::kRunDialogLoop);
    });
    ui::PostCommand(kHomingCommand);
    for (int i = 0; i < 600 && g_homeDialog.load() == 0 && !g_ending.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ui::PostMessage(g_homeDialog, ui::WM_COMMAND, kHomeButton);
}

void Act() {
    const std::string action = Action();
    if (action == "home") return Home();
    if (action == "jogkey" || action == "jogbutton") {
        // The keys jog once the panel was used (any click on it) and while no text field has the
        // focus.
        ui::Invoke([] {
            g_uiModalState = 3;
            g_operatePanel.GetDlgItem(kRunButton).SetFocus();
        });
        if (action == "jogkey") {
            ui::SetKeyState(ui::VK_RIGHT, true);
            ui::PostMessage(g_operatePanel.GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_RIGHT);
        } else {
            ui::SetKeyState(ui::VK_LBUTTON, true);
            ui::Post([] { g_operatePanel.GetDlgItem(kJogXPlusButton).UserPress(true); });
        }
        return;
    }
    ui::Post([] {
        if (ui::Frame* f = ui::MainFrame()) ui::PostMessage(f->GetSafeHwnd(), ui::WM_COMMAND, kRunCommand);
    });
}

// Registered after the UI loop was made, so the starter is joined before that loop goes.
void RunWhenReady() {
    g_starter = std::thread([] {
        // The panel comes with the frame's first timer tick; the run needs it.
        for (int i = 0; i < 1200 && !g_ending.load(); ++i) {
            bool ready = false;
            if (g_machineReady.load() == 1 && g_lastLineIndex.load() > 0)
                ui::Invoke([&] { ready = g_operatePanel.IsCreated() && ui::MainFrame() != nullptr; });
            if (ready) {
                Act();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::atexit(StopStarter);
}

}  // namespace

int main(int argc, char** argv) { return OrvexMain(argc, argv, RunWhenReady); }
