// A jog key held while the keyboard repeats it, in the real window under the offscreen platform
// against the card emulator on loopback in real time, one CTest test per cell: at rest, in a
// paused run and in teach-in, quiet and beside busy threads, the repeats sent as the X server
// sends them (a release and a press at one time, marked as repeats or, as the toolkit hands them
// on when it read the release before the press came in, unmarked, the press 60 ms late).
// In 单步, at rest and in teach-in each repeat while the key is down steps once more; in a pause
// the press is one step however many repeats follow. In 连续 the head moves until the key is let
// go, and not after. No other axis moves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/axis_counters.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "program/document.h"
#include "program/store.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"
#include "tests/jog/settled_card.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kTeachCommand = 32865;
constexpr int kStepRadio = 1415;  // 单步 with the distance of edit 1181
constexpr int kContinuousRadio = 1414;  // 连续
constexpr int kStepEdit = 1181;
constexpr int kTeachStepEdits[4] = {1115, 1116, 1117, 1118};  // 示教单步距离 X Y Z C
constexpr int kRepeats = 2;

enum class Where { kRest, kPause, kTeach };

struct Row {
    Where where;
    bool busy;    // beside threads that keep every core busy
    bool marked;  // the repeats marked as such
};

std::string RowName(const Row& r) {
    static const char* const kWhere[] = {"AtRest", "InAPause", "InTeachIn"};
    return std::string(kWhere[static_cast<int>(r.where)]) + (r.busy ? "_Busy" : "_Quiet") +
           (r.marked ? "_MarkedRepeats" : "_UnmarkedRepeats");
}

void PrintTo(const Row& r, std::ostream* os) { *os << RowName(r); }

struct JogKey {
    const char* name;
    int vk;
    int axis, sign;
    bool inPause;  // a paused run jogs with it (Home and End are the pause's own)
};

// One key of each axis the state jogs (every key's single press has its own table).
constexpr JogKey kKeys[] = {
    {"→", ui::VK_RIGHT, kAxisX, 1, true},      {"↓", ui::VK_DOWN, kAxisY, -1, true},
    {"PageUp", ui::VK_PRIOR, kAxisZ, 1, true}, {"End", ui::VK_END, kAxisC, -1, false},
};

// Threads that spin on every core while the cell runs, as a busy PC's other programs do.
class BusyThreads {
public:
    explicit BusyThreads(bool on) {
        if (!on) return;
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyThreads() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

class KeyRepeat : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        dir_ = CopyDemoFolder("keyrepeat");
        program_ = dir_ / "line.cnc";
        { std::ofstream(program_, std::ios::binary) << "G91\nG01 X300 F600\nM02\n"; }  // a pause long before its end
        ASSERT_TRUE(server_.Start(0x7F000001u, 0));
        server_.card().SetMode(cardsim::Mode::kRealTime);
        UseCardAndFolder(server_.Port(), std::to_string(FreePort()), dir_);
        const fs::path program = program_;
        SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    }
    void TearDown() override {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir_, ec);
    }

    static void Tap(int vk) {
        qtfront::PressKeyAsTyped(vk, true);
        std::this_thread::sleep_for(20ms);
        qtfront::PressKeyAsTyped(vk, false);
    }

    cardsim::PulseTotals Settled() { return SettledKept(server_); }

    // The program open, the keys on the panel, and the state of the row: at rest, paused once the
    // card moves, or in teach-in.
    void Reach(const RealWindow& window, Where where) {
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_operatePanel.IsCreated() && g_machineReady == 1; }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(57601); }));  // File > Open
        ASSERT_TRUE(Eventually([] { return OnUi([] { return std::string(g_programLines[1].text).rfind("G01 X", 0) == 0; }); }));
        ASSERT_TRUE(qtfront::ClickAsUser(g_operatePanel.GetSafeHwnd(), 0));
        if (where == Where::kPause) {
            const cardsim::PulseTotals from = server_.card().Kept();
            Tap(ui::VK_F4);
            ASSERT_TRUE(Eventually([&] { return server_.card().Kept().pulses[kAxisX] - from.pulses[kAxisX] > 2000; }));
            Tap(ui::VK_F9);
            ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1 && g_moveFinished.load() == 1; }));
        } else if (where == Where::kTeach) {
            ASSERT_TRUE(qtfront::TriggerMenuCommand(kTeachCommand));
            ASSERT_TRUE(Eventually([] { return g_operatingMode.load() == kOperatingTeach && g_machineReady.load() == 1; }));
        }
    }

    void EndPause(Where where) {
        if (where != Where::kPause) return;
        Tap(ui::VK_ESCAPE);
        ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }));
    }

    fs::path dir_, program_;
    cardsim::Server server_;
};

TEST_P(KeyRepeat, HeldJogKeyStepsAsTheStateSays) {
    const Row row = GetParam();
    RealWindow window;
    std::vector<std::string> wrong;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_NO_FATAL_FAILURE(Reach(window, row.where));
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        ui::Invoke([&] {
            g_operatePanel.GetDlgItem(kStepEdit).SetWindowText("1");
            for (int id : kTeachStepEdits) g_operatePanel.GetDlgItem(id).SetWindowText("1");
        });
        ASSERT_TRUE(qtfront::ClickAsUser(panel, kStepRadio));
        ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 2; }));
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));  // the keys to the panel, no field
        long long step[4] = {};
        ui::Invoke([&] {
            const double perPulse[4] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load(),
                                        g_mmPerPulseC.load()};
            for (int a = 0; a < 4; ++a) step[a] = static_cast<long long>(1.0 / perPulse[a] + 0.5);
        });

        const BusyThreads busy(row.busy);
        cardsim::PulseTotals from = Settled();
        for (const JogKey& k : kKeys) {
            if (row.where == Where::kPause && !k.inPause) continue;
            const long long one = k.sign * step[k.axis];
            auto moved = [&] { return server_.card().Kept().pulses[k.axis] - from.pulses[k.axis]; };
            qtfront::PressKeyAsTyped(k.vk, true);
            // Each step is waited for while the key is down, so every repeat comes while it is held.
            Eventually([&] { return moved() == one; }, 3000ms);
            Settled();
            for (int r = 1; r <= kRepeats; ++r) {
                qtfront::RepeatKeyAsTyped(k.vk, row.marked, row.marked ? 0 : 60);
                if (row.where != Where::kPause) Eventually([&] { return moved() == (r + 1) * one; }, 3000ms);
                Settled();
            }
            qtfront::PressKeyAsTyped(k.vk, false);
            const cardsim::PulseTotals to = Settled();
            const long long want = row.where == Where::kPause ? one : (kRepeats + 1) * one;
            std::string all;
            bool exact = true;
            for (int a = 0; a < kCardAxes; ++a) {
                const long long d = to.pulses[a] - from.pulses[a];
                exact = exact && d == (a == k.axis ? want : 0);
                all += " " + std::to_string(d);
            }
            if (!exact)
                wrong.push_back(std::string(k.name) + " with " + std::to_string(kRepeats) + " repeats moved X Y Z C A B" +
                                all + ", want " + std::to_string(want) + " on its axis");
            from = to;
        }

        EndPause(row.where);
    });

    window.Show("test_key_repeat_qt", operatorThread);
    std::string all;
    for (const std::string& w : wrong) all += "\n  " + w;
    EXPECT_TRUE(wrong.empty()) << all;
}

// In 连续 a held key jogs until it is let go, through the keyboard's repeats, also where each
// repeat's press comes 60 ms after its release (a busy server, unmarked): the head still moves
// after the repeats while the key is down, and stands still once it is let go.
class HeldKeyRepeat : public KeyRepeat {};

TEST_P(HeldKeyRepeat, HeldJogKeyJogsUntilLetGo) {
    const Row row = GetParam();
    RealWindow window;
    long long heldMoved = -1, afterRelease = -1, otherAxes = 0, total = 0;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_NO_FATAL_FAILURE(Reach(window, row.where));
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        ASSERT_TRUE(qtfront::ClickAsUser(panel, kContinuousRadio));
        ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 1; }));
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));

        const BusyThreads busy(row.busy);
        const cardsim::PulseTotals from = Settled();
        auto x = [&] { return server_.card().Kept().pulses[kAxisX]; };
        qtfront::PressKeyAsTyped(ui::VK_RIGHT, true);
        ASSERT_TRUE(Eventually([&] { return x() > from.pulses[kAxisX]; }, 3000ms));
        for (int r = 0; r < kRepeats; ++r) {
            std::this_thread::sleep_for(100ms);
            qtfront::RepeatKeyAsTyped(ui::VK_RIGHT, row.marked, row.marked ? 0 : 60);
        }
        std::this_thread::sleep_for(150ms);
        const long long before = x();
        std::this_thread::sleep_for(250ms);
        heldMoved = x() - before;
        qtfront::PressKeyAsTyped(ui::VK_RIGHT, false);
        const cardsim::PulseTotals released = Settled();
        std::this_thread::sleep_for(300ms);
        const cardsim::PulseTotals later = Settled();
        afterRelease = later.pulses[kAxisX] - released.pulses[kAxisX];
        total = later.pulses[kAxisX] - from.pulses[kAxisX];
        for (int a = 0; a < kCardAxes; ++a)
            if (a != kAxisX) otherAxes += std::llabs(later.pulses[a] - from.pulses[a]);
        EndPause(row.where);
    });

    window.Show("test_key_repeat_qt", operatorThread);
    EXPECT_GT(heldMoved, 0) << "the jog stood still while the key was held (moved " << total << " in all)";
    EXPECT_EQ(afterRelease, 0);
    EXPECT_EQ(otherAxes, 0);
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (Where w : {Where::kRest, Where::kPause, Where::kTeach})
        for (bool busy : {false, true}) rows.push_back({w, busy, true});
    // Unmarked pairs where a new press would be a step too many: the pause.
    for (bool busy : {false, true}) rows.push_back({Where::kPause, busy, false});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cells, KeyRepeat, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

std::vector<Row> HeldRows() {
    std::vector<Row> rows;
    for (Where w : {Where::kRest, Where::kPause, Where::kTeach}) rows.push_back({w, false, false});
    rows.push_back({Where::kPause, true, false});
    rows.push_back({Where::kPause, false, true});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Continuous, HeldKeyRepeat, ::testing::ValuesIn(HeldRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

}  // namespace
