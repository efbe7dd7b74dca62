// The application as main() starts it, for tests in the real window: the UI thread runs
// start-up while the Qt front end shows the window on the test's own thread, and an operator
// thread plays the user.
#pragma once
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/app.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/resource.h"
#include "resources/resources.h"

class RealWindow {
public:
    // Starts the UI thread; boxes raised during start-up wait for the window. With a program,
    // start-up opens it as from the command line; started runs on the UI thread after it.
    explicit RealWindow(std::string program = {}, std::function<void()> started = {}) {
        ui::SetResources(&OrvexResources());
        ui::SetFrontendPending(true);
        if (!program.empty()) app_.SetCommandLineFile(std::move(program));
        uiApp_.Start([this, started = std::move(started)] {
            app_.InitInstance();
            if (started) started();
            started_ = true;
        });
    }

    // Start-up has ended on the UI thread.
    bool Started() const { return started_.load(); }

    // Shows the window until it is closed (the operator thread closes it), then waits for the
    // operator and ends the application.
    void Show(const char* name, std::thread& operatorThread) {
        int argc = 1;
        char arg0[64];
        std::snprintf(arg0, sizeof arg0, "%s", name);
        char* argv[] = {arg0, nullptr};
        qtfront::Run(argc, argv);
        operatorThread.join();
        uiApp_.Wait();
        app_.ExitInstance();
    }

private:
    CCncApp app_;
    ui::App uiApp_;
    std::atomic<bool> started_{false};
};

// Closes the main window when the operator's steps end, also when a failed assertion cuts them
// short: the test then fails at once instead of waiting out its time-out with the window open.
struct CloseWhenDone {
    CloseWhenDone() = default;
    CloseWhenDone(const CloseWhenDone&) = delete;
    CloseWhenDone& operator=(const CloseWhenDone&) = delete;
    ~CloseWhenDone() {
        ui::Post([] {
            if (ui::Frame* f = ui::MainFrame()) f->OnClose();
        });
    }
};

// A file's bytes as they are on disk ("" when it cannot be read).
inline std::string ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The open modal dialog of a template, or 0.
inline ui::Hwnd OpenModalDialog(int templateId) {
    ui::Hwnd h = 0;
    ui::Invoke([&] {
        for (ui::Window* w : ui::AllWindows())
            if (auto* d = dynamic_cast<ui::Dialog*>(w); d && d->IsModal() && !d->Ended() && d->TemplateId() == templateId)
                h = d->GetSafeHwnd();
    });
    return h;
}

#ifdef ORVEX_SOURCE_DIR
// A fresh copy of the demo working folder in the temp folder, named by tag and process.
inline std::filesystem::path CopyDemoFolder(const std::string& tag) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("orvex-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(ORVEX_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
    return dir;
}
#endif

// The application's card is the emulator on loopback at cardPort; dir is its working folder,
// with a registry store of its own.
inline void UseCardAndFolder(int cardPort, const std::string& localPort, const std::filesystem::path& dir) {
    ::setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
    ::setenv("ORVEX_CARD_PORT", std::to_string(cardPort).c_str(), 1);
    ::setenv("ORVEX_LOCAL_PORT", localPort.c_str(), 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    std::filesystem::current_path(dir);
}
