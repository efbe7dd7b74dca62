// Orvex: the operator station. Starts the UI thread with the application, shows it through the
// Qt front end (or runs headless with ORVEX_HEADLESS=1), and ends cleanly on close, on SIGTERM,
// SIGINT, SIGHUP or SIGQUIT, and on an exit() anywhere while the UI thread runs (the toolkit
// exits when the display goes away): the card's outputs are switched off each time.
#include "apps/orvex/orvex_main.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "core/app.h"
#include "core/input_scan.h"
#include "core/mainframe.h"
#include "core/state.h"
#include "panel/panel_state.h"
#include "platform/sys/process.h"
#include "platform/sys/text.h"
#include "platform/sys/threads.h"
#include "platform/ui/frontend.h"
#include "program/document.h"
#include "programming/unreached_dialogs.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "resources/resources.h"
#ifdef ORVEX_WITH_QT
#include "platform/qt/frontend.h"
#endif

namespace {

std::atomic<CCncApp*> g_app{nullptr};
std::atomic<ui::App*> g_uiApp{nullptr};
std::atomic<bool> g_ended{false};       // EndProgram has run
std::atomic<bool> g_stopWatcher{false};
std::thread g_signalWatcher;            // started and joined on the main thread

// The signals that end the program as the window's close does (a closed terminal or remote
// session sends SIGHUP), blocked in every thread (the mask is inherited) and taken by the watcher.
sigset_t CloseSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    return set;
}

// What the window's close does: a close message to the frame, which ends the UI thread.
void CloseMainWindow() {
    ui::Hwnd h = 0;
    {
        auto lk = ui::LockModel();
        if (ui::Frame* f = ui::MainFrame()) h = f->GetSafeHwnd();
    }
    if (!h || !ui::PostMessage(h, ui::WM_CLOSE)) ui::PostQuitMessage(0);
}

void WatchSignals() {
    // A busy PC must not delay the stop: the watcher only ever blocks in its wait.
    sys::EnterRealTime("orvex-signals");
    const sigset_t set = CloseSignals();
    while (!g_stopWatcher) {
        timespec wait{0, 100 * 1000 * 1000};
        const int sig = sigtimedwait(&set, nullptr, &wait);
        if (sig > 0) {
            // Before the close is posted: a run stops at its next step and no box waits.
            sys::MarkProcessEnding();
            g_closeWithoutQuestion = 1;
            // The run stops now, not once the window's thread takes the close.
            g_stopEvent.Set();
            // A box that stands (a homing's, on its own thread) holds off nothing.
            ui::AnswerWaitingBoxes();
            CloseMainWindow();
        }
    }
}

// Ends the UI thread, then lets the frame go (it switches the card's outputs off) and saves the
// recent files. Runs once: at main's end, or from an exit() wherever it was called; false for
// every later call.
bool EndProgram() {
    if (g_ended.exchange(true)) return false;
    // A run under way (the display gone) stops now, while the window's thread comes to its end.
    sys::MarkProcessEnding();
    g_stopEvent.Set();
    g_stopWatcher = true;
    if (g_signalWatcher.joinable() && g_signalWatcher.get_id() != std::this_thread::get_id())
        g_signalWatcher.join();
    ui::App* uiApp = g_uiApp.load();
    CCncApp* app = g_app.load();
    if (!uiApp || !app) return true;
    if (ui::IsUiThread()) {
        g_userLevelDlg.reset();
        app->ExitInstance();
        return true;
    }
    // Nobody shows or answers anything any more; boxes take their default answers.
    ui::SetFrontend(nullptr);
    ui::SetFrontendPending(false);
    uiApp->Quit(0);
    if (uiApp->WaitFor(5000)) {
        g_userLevelDlg.reset();
        app->ExitInstance();
    }
    else
        SwitchCardOutputsOff();  // the UI thread is stuck: the frame cannot go, the outputs must
    return true;
}

void EndAtExit() { EndProgram(); }

}  // namespace

int OrvexMain(int argc, char** argv, void (*started)()) {
    // Before any thread starts, so that no thread takes them with the default action (death
    // without the all-off frames).
    const sigset_t closeSignals = CloseSignals();
    pthread_sigmask(SIG_BLOCK, &closeSignals, nullptr);
    // A write to a connection that broke (the X server gone) comes back as an error the front end
    // handles; the signal would kill the program before its all-off frames.
    std::signal(SIGPIPE, SIG_IGN);

    ui::SetResources(&OrvexResources());
    sys::UseCNumericLocale();

    const char* headless = std::getenv("ORVEX_HEADLESS");
    const bool showWindow = !(headless && std::strcmp(headless, "1") == 0);
#ifdef ORVEX_WITH_QT
    if (showWindow) {
        qtfront::PrepareProcess();
        // The display gone: a run stops now, not once the toolkit has noticed and exits.
        qtfront::SetDisplayLostHandler([] {
            sys::MarkProcessEnding();
            g_stopEvent.Set();
        });
        // The homing dialog blocks the main window; its close must still end the homing.
        qtfront::SetBlockedCloseHandler([] { return g_homingActive.load() != 0; });
        // The window's close stops a run or a homing as Esc does, at once: a busy window thread
        // would take the close late. The save question still comes after.
        qtfront::SetCloseAskedHandler([] {
            if (g_runLatch.load() != 0 || g_homingActive.load() != 0) g_stopEvent.Set();
        });
        // Boxes raised during start-up wait for the window instead of taking their defaults.
        ui::SetFrontendPending(true);
        SetFileChooser(qtfront::ChooseFile);
    }
#endif

    CCncApp app;
    if (argc > 1 && argv[1][0] != '-') app.SetCommandLineFile(argv[1]);
    ui::App uiApp;
    g_app = &app;
    g_uiApp = &uiApp;
    // Registered again once start-up has made its own statics: the last registered runs first,
    // before those statics go.
    std::atexit(EndAtExit);
    g_signalWatcher = std::thread(WatchSignals);
    int status = 0;
    uiApp.Start([&] {
        // A stop from the window (Esc, 结束, the close) passes through this thread.
        sys::EnterWindowPriority("orvex-ui");
        if (!app.InitInstance()) {
            status = 1;
            uiApp.Quit(1);
        } else {
            g_userLevelDlg = std::make_unique<CUserLevelDlg>();
        }
        std::atexit(EndAtExit);
    });
    if (started) started();

#ifdef ORVEX_WITH_QT
    if (showWindow) {
        // The Qt thread hands the window's close and keys on; unnamed, it keeps the process's name.
        // The toolkit's threads it starts from here on run at normal priority.
        sys::EnterWindowPriority(nullptr);
        qtfront::Run(argc, argv, EndAtExit);
    }
#else
    (void)argc;
    (void)argv;
    (void)showWindow;
#endif
    int rc = uiApp.Wait();
    // An exit() on another thread is ending the program already; it ends this thread too.
    if (!EndProgram())
        for (;;) pause();
    return status ? status : rc;
}
