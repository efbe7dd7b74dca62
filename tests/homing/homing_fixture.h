// A machine with 1 um per pulse on every axis, the card model in place of the socket (with
// switches that follow its pulses), a headless UI thread, and the settings files in a scratch
// folder; for the homing, skew and work-coordinate tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "panel/home_dialog.h"
#include "panel/homing.h"
#include "panel/panel_state.h"
#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"
#include "program/checker.h"
#include "resources/resources.h"
#include "tests/motion/linear_fixture.h"
#include "tests/common/wait.h"

namespace homingtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Input bits of the table order X-, X0, X+, Y-, Y0, Y+, ...
constexpr int kInXMinus = 0, kInX0 = 1, kInY0 = 4;

class HomingFixture : public lintest::LinearFixture {
protected:
    static void SetUpTestSuite() {
        ui::SetResources(&OrvexResources());
        app_ = new ui::App;
        app_->Start();
    }
    static void TearDownTestSuite() {
        app_->Quit();
        app_->Wait();
        delete app_;
        app_ = nullptr;
    }

    void SetUp() override {
        LinearFixture::SetUp();
        dir_ = fs::temp_directory_path() / ("orvex-homing-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        g_optionsPath = (dir_ / "Options.dat").string();
        g_positionsPath = (dir_ / "positions.dat").string();
        {
            std::lock_guard lock(mutex_);
            boxes_.clear();
            bar_.clear();
        }
        dialogAnswer_ = nullptr;
        ui::SetResponder([this](const ui::Request& r) {
            if (r.kind == ui::Request::Kind::ModalDialog) {
                if (dialogAnswer_) return dialogAnswer_(r);
                {
                    std::lock_guard lock(mutex_);
                    dialog_ = r.dialog;
                }
                return static_cast<int>(ui::kRunDialogLoop);
            }
            std::lock_guard lock(mutex_);
            boxes_.push_back(r.text);
            return static_cast<int>(ui::IDOK);
        });
        self_ = this;
        SetCoordinateBarWriter([](int id, const char* text) {
            std::lock_guard lock(self_->mutex_);
            self_->bar_[id].push_back(text);
        });
        for (int a = 0; a < 6; ++a) {
            g_homingDir[a] = 0;
            g_homeOffset[a] = 0.0f;
            g_homingG10Offsets[a] = 0.0f;
            g_homeAxisSelect[a] = 0;
            g_g14Park[a] = 0.0f;
        }
        for (auto& p : g_inputPolarity) p = 0;
        g_homingSpeed = 600.0f;  // mm/min: 10,000 pulses/s
        g_homingOrder = 0;
        g_homeParkChoice = 0;
        g_homed = 0;
        g_homingDone = 1;
        g_homingActive = 0;
        g_homingRunning = 0;
        g_absCoordMode = 0;
        g_machineReady = 1;
        g_motionBusy = 0;
        g_softLimitMaxX = 0.0f;
        g_softLimitMaxY = 0.0f;
        g_pitchCompPosX = 0.0f;
        g_pitchCompPosY = 0.0f;
        g_lastLineIndex = -1;
        g_homingStopEvent.Reset();
        Settle();
    }

    void TearDown() override {
        SetCoordinateBarWriter(nullptr);
        ui::SetResponder(nullptr);
        LinearFixture::TearDown();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Opens the homing dialog from its command on the UI thread; returns once it is shown.
    void OpenHomingDialog() {
        {
            std::lock_guard lock(mutex_);
            dialog_ = nullptr;
        }
        commandDone_ = false;
        ui::Post([this] {
            OnHomingCommand();
            commandDone_ = true;
        });
        ASSERT_TRUE(Eventually([this] { return Dialog() != nullptr || commandDone_.load(); }));
    }
    ui::Dialog* Dialog() {
        std::lock_guard lock(mutex_);
        return dialog_;
    }
    // Clicks a control of the open dialog (through the UI thread's queue).
    void Click(int id) {
        ui::Dialog* d = Dialog();
        ASSERT_NE(d, nullptr);
        ui::PostMessage(d->GetSafeHwnd(), ui::WM_COMMAND, id);
    }
    bool DialogClosed() { return Eventually([this] { return commandDone_.load(); }, 60000ms); }

    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::vector<std::string> BarTexts(int id) {
        std::lock_guard lock(mutex_);
        return bar_[id];
    }
    void SetSwitch(int input, long long center, long long half) { card().SetSwitch(input, center, half); }

    static inline ui::App* app_ = nullptr;
    static inline HomingFixture* self_ = nullptr;
    fs::path dir_;
    std::mutex mutex_;
    std::vector<std::string> boxes_;
    std::map<int, std::vector<std::string>> bar_;
    ui::Dialog* dialog_ = nullptr;
    std::atomic<bool> commandDone_{false};
    std::function<int(const ui::Request&)> dialogAnswer_;
};

// The X steps of the segment frames in order, signed by the direction bit (set = plus).
inline std::vector<int> XSteps(const std::vector<lintest::Frame>& frames, int axis = 0) {
    std::vector<int> out;
    for (const lintest::Frame& f : frames) {
        if (f.command || f.count[axis] == 0) continue;
        out.push_back((f.word >> (8 + axis)) & 1 ? f.count[axis] : -f.count[axis]);
    }
    return out;
}

}  // namespace homingtest
