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
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "core/app.h"
#include "program/document.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/beep.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"
#include "platform/ui/resource.h"
#include "resources/resources.h"

// What `f` finds, read on the UI thread: state that thread writes is read between its messages.
inline bool OnUi(const std::function<bool()>& f) {
    bool r = false;
    ui::Invoke([&] { r = f(); });
    return r;
}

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

// Marks the program unchanged when the operator's steps end, so that the closer's close does not
// stop at the save question after a step failed. Declare it after the CloseWhenDone.
struct UnmodifiedWhenDone {
    UnmodifiedWhenDone() = default;
    UnmodifiedWhenDone(const UnmodifiedWhenDone&) = delete;
    UnmodifiedWhenDone& operator=(const UnmodifiedWhenDone&) = delete;
    ~UnmodifiedWhenDone() {
        ui::Post([] {
            if (g_document && g_document->View()) g_document->View()->SetModify(false);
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

// The newest modal dialog still open, or 0.
inline ui::Hwnd NewestModalDialog() {
    ui::Hwnd h = 0;
    ui::Invoke([&] {
        for (ui::Window* w : ui::AllWindows())
            if (auto* d = dynamic_cast<ui::Dialog*>(w); d && d->IsModal() && !d->Ended()) h = d->GetSafeHwnd();
    });
    return h;
}

// Every file under a folder: its bytes and its permission bits, by path.
inline std::map<std::string, std::pair<std::string, int>> FolderFiles(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::pair<std::string, int>> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path& p = it->path();
        out[fs::relative(p, dir).string()] = {ReadFileBytes(p), static_cast<int>(fs::status(p).permissions())};
    }
    return out;
}

// The files that differ between two snapshots of a folder, one name a line; their rights count
// unless bytesOnly.
inline std::string ChangedFiles(const std::map<std::string, std::pair<std::string, int>>& before,
                                const std::map<std::string, std::pair<std::string, int>>& after,
                                bool bytesOnly = false) {
    std::string out;
    for (const auto& [name, file] : before) {
        auto it = after.find(name);
        if (it == after.end()) out += name + " removed\n";
        else if (it->second.first != file.first) out += name + " rewritten\n";
        else if (!bytesOnly && it->second.second != file.second) out += name + " has other rights\n";
    }
    for (const auto& [name, file] : after)
        if (!before.count(name)) out += name + " added\n";
    return out;
}

// The offscreen platform shows the windows on one screen of this size (set before Show).
inline void UseOffscreenScreen(int width, int height) {
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("orvex-screen-" + std::to_string(::getpid()) + ".json");
    std::ofstream(config) << "{\"screens\": [{\"name\": \"operator\", \"x\": 0, \"y\": 0, \"width\": " << width
                          << ", \"height\": " << height << ", \"logicalDpi\": 96}]}\n";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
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

// A session's working folder in the real window on a 1600x1000 screen: a fresh copy of the demo
// folder, the current folder while the session lasts, with a registry store of its own and the
// beeper quiet; removed at the end, read-only files too.
struct DemoFolderSession {
    explicit DemoFolderSession(const std::string& tag) {
        UseOffscreenScreen(1600, 1000);
        dir = CopyDemoFolder(tag);
        ::setenv("ORVEX_LOCAL_PORT", "0", 1);
        ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
        std::filesystem::current_path(dir);
        ui::SetBeepListener([](int, int) { return false; });
    }
    ~DemoFolderSession() {
        namespace fs = std::filesystem;
        ui::SetBeepListener(nullptr);
        SetFileChooser(nullptr);
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        for (auto& entry : fs::recursive_directory_iterator(dir, ec))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    DemoFolderSession(const DemoFolderSession&) = delete;
    DemoFolderSession& operator=(const DemoFolderSession&) = delete;
    std::filesystem::path dir;
};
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
