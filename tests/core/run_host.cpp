// Orvex exactly as the program runs it, with one addition: once the machine is ready, the
// program named on the command line is run as the Run command runs it. The shutdown tests end
// this process by signals in the middle of that run.
#include <chrono>
#include <thread>

#include "apps/orvex/orvex_main.h"
#include "core/state.h"
#include "program/store.h"
#include "panel/operate_panel.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"

namespace {

constexpr int kRunCommand = 32784;

void RunWhenReady() {
    std::thread([] {
        // The panel comes with the frame's first timer tick; the run needs it.
        for (int i = 0; i < 1200; ++i) {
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
    }).detach();
}

}  // namespace

int main(int argc, char** argv) { return OrvexMain(argc, argv, RunWhenReady); }
