// The operation panel on a headless UI thread, with the card model in place of the socket, its
// files in a scratch folder and a stand-in for the runner that the run thread calls.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/store.h"
#include "program/teach_data.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "runner/runner.h"
#include "tools/cardsim/inprocess.h"
#include "tests/common/wait.h"

namespace paneltest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads in binary so that tests can compare the written bytes exactly, line ends included. A file
// that can't be opened gives an empty string, not an error.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What the stand-in runner saw and does. Its calls run on the run thread.
struct Runner {
    std::mutex mutex;
    std::vector<std::string> comboAtCall;  // text of combo 1282 at each call
    std::vector<int> modes;
    // What a call that isn't stopped returns; tests set 1 to send the run down the abort ending.
    std::atomic<int> result{0};
    std::atomic<bool> hold{false};         // the call waits until released or stopped
    std::atomic<bool> moves{true};         // the call sends the card one moving segment, as a cut does
    std::atomic<int> calls{0};
    // Card frame count as the call returns, so frames from this index on belong to the run's
    // ending, such as the gas post-flow. A call stopped while held leaves it unchanged.
    std::atomic<size_t> framesAtReturn{0};
    std::function<void()> atCall;          // runs inside each call
    cardsim::Card* card = nullptr;
};

// The runner is installed as a plain function pointer with no context, so its state lives in this
// one static. It outlasts each test, which is why SetUp clears it.
inline Runner& TheRunner() {
    static Runner r;
    return r;
}

inline int StandInRunner(ui::Dc*, int mode, int, ui::Window*, int) {
    Runner& r = TheRunner();
    g_runAbortLatch = 0;  // as the runner does at its start
    {
        // The lock covers only the records and is released before atCall and the hold loop, which
        // may last as long as the test wants.
        std::lock_guard lock(r.mutex);
        // Taken during the call because the text changes between repetitions: a repeat count of 3
        // records "3", "2", "1".
        r.comboAtCall.push_back(g_operatePanel.GetDlgItem(res::kPanelRepeatCombo).GetWindowText());
        r.modes.push_back(mode);
    }
    ++r.calls;
    if (r.moves.load()) {
        CardSegment s = MakeIdleSegment(0x0100);
        // Non-zero X values make this a moving segment. With moves false nothing is sent, and the
        // run then counts no piece.
        s.axis[kAxisX] = {1000, 10, 0};
        SendSegmentPacket(s);
    }
    if (r.atCall) r.atCall();
    // Polls so that either clearing hold or a stop ends the wait. A stop returns 1 at once,
    // without marking the program as run to its end.
    while (r.hold.load()) {
        if (g_stopEvent.Wait(1)) return 1;
    }
    g_programRanToEnd = 1;  // it ran to its end word
    if (r.card) r.framesAtReturn = r.card->FrameCount();
    return r.result.load();
}

// One UI thread serves a whole suite, while each test gets its own panel, card, folder and reset
// globals. Test bodies run on another thread and reach panel handlers through ui::Invoke.
class PanelFixture : public ::testing::Test {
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
        // Process id and test name keep test processes running side by side out of each other's
        // files.
        dir_ = fs::temp_directory_path() / ("orvex-panel-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        g_timesPath = (dir_ / "times.dat").string();
        g_positionsPath = (dir_ / "positions.dat").string();
        g_softLimitPath = (dir_ / "softlimit.dat").string();

        card_ = std::make_unique<cardsim::InProcessCard>();
        card().SetMode(cardsim::Mode::kFast);
        g_cardPresent = 1;
        g_cardFailCount = 0;

        boxes_.clear();
        // Answers each box with OK so no test waits for an operator, and keeps the text for
        // Boxes().
        ui::SetResponder([this](const ui::Request& r) {
            std::lock_guard lock(boxMutex_);
            boxes_.push_back(r.text);
            return ui::IDOK;
        });

        Runner& r = TheRunner();
        {
            std::lock_guard lock(r.mutex);
            r.comboAtCall.clear();
            r.modes.clear();
        }
        r.result = 0;
        r.hold = false;
        r.moves = true;
        r.calls = 0;
        r.atCall = nullptr;
        r.card = &card();
        SetProgramRunner(&StandInRunner);

        // The globals outlive a test, and a finished run leaves some changed, such as
        // g_runAbortLatch at 1.
        g_runLatch = 0;
        g_holdAfterStop = 0;
        g_motionBusy = 0;
        g_machineReady = 0;
        g_operatingMode = kOperatingNormal;
        g_teachEditMode = 0;
        g_teachSessionFlag = 0;
        g_runMode = kRunWhole;
        g_runAbortLatch = 0;
        g_repeatCount = 1;
        g_feedOverride = 1.0;
        g_pieceCount = 0;
        g_totalCount = 0;
        g_pieceIncrement = 1;
        g_delayM10 = 0;
        g_emergencyCount = 0;
        g_outputWord = 0;
        g_laserOn = 0;
        g_keepOutputsOnStop = 0;
        g_programHasLabels = 0;
        g_footPauseDisabled = 0;
        g_continueFaceActive = 0;
        // This is the index of the last row, not a count: 1 means rows 0 and 1, while 0 is refused
        // as no program by a whole run.
        g_lastLineIndex = 1;  // a program of two rows
        // An event left set by an earlier test would otherwise be taken by the next run as its
        // own.
        for (auto* e : {&g_runStartEvent, &g_stopEvent, &g_pauseEvent, &g_continueEvent, &g_backEvent,
                        &g_returnToStartEvent})
            e->Reset();
        ui::ClearKeyState();
        // Comes last because creating the panel reads the override and repeat count set above and
        // may correct them.
        ui::Invoke([] { ASSERT_TRUE(g_operatePanel.CreatePanel(nullptr)); });
    }

    void TearDown() override {
        // Released first so that a call still held can return before the panel goes.
        TheRunner().hold = false;
        ui::Invoke([] { g_operatePanel.DestroyWindow(); });
        SetProgramRunner(nullptr);
        TheRunner().card = nullptr;
        TheRunner().atCall = nullptr;
        ui::SetResponder(nullptr);
        card_.reset();
        g_cardPresent = 0;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    cardsim::Card& card() { return card_->card(); }
    ui::Control& Item(int id) { return g_operatePanel.GetDlgItem(id); }

    // Returns what OnRun answered, true once a run has started; the run itself goes on, so follow
    // it with RunEnded().
    bool Run() {
        bool started = false;
        ui::Invoke([&] { started = g_operatePanel.OnRun(); });
        return started;
    }
    // The run thread is gone and the panel has taken the finishing message.
    bool RunEnded() {
        // Both conditions are read on the UI thread in one step, so they are not sampled between
        // two panel handlers. False means the wait ran out.
        return Eventually([] {
            bool idle = false;
            ui::Invoke([&] { idle = g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
            return idle;
        });
    }
    // Returns a copy made under the lock, so a box arriving later can't change what the caller is
    // checking.
    std::vector<std::string> Boxes() {
        std::lock_guard lock(boxMutex_);
        return boxes_;
    }

    static inline ui::App* app_ = nullptr;
    fs::path dir_;
    std::unique_ptr<cardsim::InProcessCard> card_;
    std::mutex boxMutex_;
    std::vector<std::string> boxes_;
};

}  // namespace paneltest
