// Lintrum: the shape program. Shows the library of parametric shapes through the Qt front end
// (or runs headless with ORVEX_HEADLESS=1) and ends when its window closes or on SIGTERM.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pthread.h>

#include "platform/sys/text.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"
#include "platform/ui/resource.h"
#include "resources/lintrum.h"
#include "shapes/frame.h"
#include "shapes/library.h"
#ifdef ORVEX_WITH_QT
#include "platform/qt/frontend.h"
#endif

namespace {

// Headless: SIGTERM and SIGINT close the main window as a desktop would.
void WaitHeadless(ui::App& uiApp) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread watcher([&set] {
        int sig = 0;
        sigwait(&set, &sig);
        ui::Post([] {
            if (ui::Frame* frame = ui::MainFrame()) frame->OnClose();
            else ui::PostQuitMessage(0);
        });
    });
    watcher.detach();
    uiApp.Wait();
}

}  // namespace

int main(int argc, char** argv) {
    ui::SetResources(&LintrumResources());
    sys::UseCNumericLocale();

    const char* headless = std::getenv("ORVEX_HEADLESS");
    const bool showWindow = !(headless && std::strcmp(headless, "1") == 0);
#ifdef ORVEX_WITH_QT
    if (showWindow) {
        ui::SetFrontendPending(true);
        lintrum::SetPatternChooser([](const std::string& title, const std::string&, const std::string&) {
            return qtfront::ChooseFile(title, false);
        });
    }
#endif

    lintrum::CLintrumApp app;
    ui::App uiApp;
    int status = 0;
    uiApp.Start([&] {
        if (!app.InitInstance()) {
            status = 1;
            uiApp.Quit(1);
        }
    });
#ifdef ORVEX_WITH_QT
    if (showWindow)
        qtfront::Run(argc, argv);
    else
        WaitHeadless(uiApp);
#else
    (void)argc;
    (void)argv;
    (void)showWindow;
    WaitHeadless(uiApp);
#endif
    int rc = uiApp.Wait();
    app.ExitInstance();
    return status ? status : rc;
}
