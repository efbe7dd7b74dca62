// Orvex exactly as the program runs it, with one addition: once the machine is ready, the
// program named on the command line is run as the Run command runs it. The shutdown tests end
// this process by signals in the middle of that run.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "apps/orvex/orvex_main.h"
#include "core/state.h"
#include "program/store.h"
#include "panel/operate_panel.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"

namespace {

constexpr int kRunCommand = 32784;

std::atomic<bool> g_ending{false};
std::thread g_starter;

void StopStarter() {
    g_ending = true;
    if (g_starter.joinable()) g_starter.join();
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
                ui::Post([] {
                    if (ui::Frame* f = ui::MainFrame()) ui::PostMessage(f->GetSafeHwnd(), ui::WM_COMMAND, kRunCommand);
                });
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::atexit(StopStarter);
}

}  // namespace

int main(int argc, char** argv) { return OrvexMain(argc, argv, RunWhenReady); }
