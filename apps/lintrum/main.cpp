// Lintrum: the shape program. Shows the library of parametric shapes through the Qt front end
// (or runs headless with ORVEX_HEADLESS=1) and ends when its window closes, on SIGTERM, SIGINT,
// SIGHUP or SIGQUIT, and with status 1 when the display goes away.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "platform/sys/process.h"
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

std::atomic<lintrum::CLintrumApp*> g_app{nullptr};
std::atomic<ui::App*> g_uiApp{nullptr};
std::atomic<bool> g_ended{false};
std::atomic<bool> g_stopWatcher{false};
std::thread g_signalWatcher;  // started and joined on the main thread

// SIGTERM and SIGINT close the main window as a desktop would, blocked in every thread (the mask
// is inherited) and taken by the watcher: they work whatever the toolkit's loop is doing.
sigset_t CloseSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    return set;
}

void WatchSignals() {
    const sigset_t set = CloseSignals();
    while (!g_stopWatcher) {
        timespec wait{0, 100 * 1000 * 1000};
        if (sigtimedwait(&set, nullptr, &wait) <= 0) continue;
        // Open boxes give way and no new one waits; the close runs inside whatever loop is open.
        sys::MarkProcessEnding();
        ui::Post([] {
            if (ui::Frame* frame = ui::MainFrame()) frame->OnClose();
            else ui::PostQuitMessage(0);
        });
        // A window that will not close (a dialog's own loop) still lets the program end.
        if (ui::App* uiApp = g_uiApp.load(); uiApp && !uiApp->WaitFor(1000)) uiApp->Quit(0);
    }
}

// Ends the UI thread and lets the frame go. Runs once: at main's end, or from an exit() the
// toolkit calls when the display goes away; false for every later call.
bool EndProgram() {
    if (g_ended.exchange(true)) return false;
    g_stopWatcher = true;
    if (g_signalWatcher.joinable() && g_signalWatcher.get_id() != std::this_thread::get_id())
        g_signalWatcher.join();
    ui::App* uiApp = g_uiApp.load();
    lintrum::CLintrumApp* app = g_app.load();
    if (!uiApp || !app) return true;
    if (ui::IsUiThread()) {
        app->ExitInstance();
        return true;
    }
    // Nobody shows or answers anything any more; boxes take their default answers.
    ui::SetFrontend(nullptr);
    ui::SetFrontendPending(false);
    uiApp->Quit(1);
    if (uiApp->WaitFor(5000)) app->ExitInstance();
    return true;
}

void EndAtExit() { EndProgram(); }

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the blocked close signals.
    const sigset_t closeSignals = CloseSignals();
    pthread_sigmask(SIG_BLOCK, &closeSignals, nullptr);
    // A write to a connection that broke (the X server gone) comes back as an error the front end
    // handles; the signal would kill the program before its all-off frames.
    std::signal(SIGPIPE, SIG_IGN);

    ui::SetResources(&LintrumResources());
    sys::UseCNumericLocale();

    const char* headless = std::getenv("ORVEX_HEADLESS");
    const bool showWindow = !(headless && std::strcmp(headless, "1") == 0);
#ifdef ORVEX_WITH_QT
    if (showWindow) {
        qtfront::PrepareProcess();
        ui::SetFrontendPending(true);
        lintrum::SetPatternChooser([](const std::string& title, const std::string&, const std::string&) {
            return qtfront::ChooseFile(title, false);
        });
    }
#endif

    lintrum::CLintrumApp app;
    ui::App uiApp;
    g_app = &app;
    g_uiApp = &uiApp;
    std::atexit(EndAtExit);
    g_signalWatcher = std::thread(WatchSignals);
    int status = 0;
    uiApp.Start([&] {
        if (!app.InitInstance()) {
            status = 1;
            uiApp.Quit(1);
        }
    });
#ifdef ORVEX_WITH_QT
    // The toolkit exit()s with status 1 when the display goes away: EndAtExit, registered after
    // the toolkit's own clean-up, ends the UI thread first.
    if (showWindow) qtfront::Run(argc, argv, EndAtExit);
#else
    (void)argc;
    (void)argv;
    (void)showWindow;
#endif
    int rc = uiApp.Wait();
    if (!EndProgram())
        for (;;) pause();  // an exit() on another thread is ending the program already
    return status ? status : rc;
}
