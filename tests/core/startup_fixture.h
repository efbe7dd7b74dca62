// A scratch working folder and the whole program's start-up on its UI thread, headless: every
// message box is recorded and answered OK, every modal dialog cancelled.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/mainframe.h"
#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"
#include "resources/resources.h"

class StartupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // A parameterised test's name holds a '/': flatten it, or the folder removed is a child.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::temp_directory_path() / ("orvex-startup-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::setenv("ORVEX_LOCAL_PORT", "0", 1);
        ::setenv("ORVEX_REGISTRY", (dir_ / "registry").c_str(), 1);
        ui::SetResources(&OrvexResources());
        ui::SetResponder([this](const ui::Request& r) {
            if (r.kind == ui::Request::Kind::MessageBox) {
                std::lock_guard lock(mutex_);
                boxes_.push_back(r.text);
                return ui::IDOK;
            }
            return ui::IDCANCEL;
        });
    }

    void TearDown() override {
        if (started_) {
            ui::PostQuitMessage(0);
            uiApp_.Wait();
            app_->ExitInstance();
        }
        ui::SetResponder(nullptr);
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        std::filesystem::remove_all(dir_, ec);
    }

    // The demo working folder without the named files.
    void CopyDemo(const std::vector<std::string>& without = {}) {
        namespace fs = std::filesystem;
        for (auto& e : fs::recursive_directory_iterator(ORVEX_SOURCE_DIR "/demo")) {
            fs::path rel = fs::relative(e.path(), ORVEX_SOURCE_DIR "/demo");
            bool skip = false;
            for (auto& w : without) skip = skip || rel.string() == w;
            if (skip) continue;
            if (e.is_directory()) {
                fs::create_directories(dir_ / rel);
            } else {
                fs::create_directories((dir_ / rel).parent_path());
                fs::copy_file(e.path(), dir_ / rel, fs::copy_options::overwrite_existing);
            }
        }
    }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    // Runs the application's start-up on the UI thread and waits until it has returned; a
    // program file given is the one named on the command line.
    bool Start(const std::string& commandLineFile = {}) {
        std::filesystem::current_path(dir_);
        app_ = std::make_unique<CCncApp>();
        if (!commandLineFile.empty()) app_->SetCommandLineFile(commandLineFile);
        bool result = false;
        uiApp_.Start([&] {
            result = app_->InitInstance();
            std::lock_guard lock(mutex_);
            initDone_ = true;
            cv_.notify_all();
        });
        started_ = true;
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return initDone_; });
        return result && initDone_;
    }

    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

    // A control of the coordinate bar, read on the UI thread.
    std::string BarText(int id) {
        std::string text;
        ui::Invoke([&] { text = g_positionBar.GetDlgItem(id).GetWindowText(); });
        return text;
    }

    std::filesystem::path dir_;
    ui::App uiApp_;
    std::unique_ptr<CCncApp> app_;
    bool started_ = false;
    bool initDone_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> boxes_;
};
