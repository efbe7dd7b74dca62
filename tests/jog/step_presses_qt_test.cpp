// Single steps and the lost-card box in the real window under the offscreen platform, against the
// card emulator on loopback in real time, one CTest test per cell.
// Jog cells: at rest, in a paused run and in teach-in, in 单步 0.01 mm and 1 mm, each arrow key and
// each X, Y, Z and C jog button pressed for 30 ms and for 0.12 s, each input's first press right
// after a click on the panel's background (the editor had the keyboard before, and an Esc went
// to the panel at rest): every press moves its axis exactly one step on the card, and no other
// axis.
// Box cells: the card lost in a pause (it restarts, gone for 0.05 s) and in a run (silent for
// 0.05 s): the box "板卡网络通讯故障!!!" takes the keyboard, Return where the platform sends it closes
// it, and the next F11 finishes the run exactly: the loss lost no step that moves, and the
// position stands.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "core/card_account.h"
#include "core/card_link.h"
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
#include "resources/ids.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"
#include "tests/jog/settled_card.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kTeachCommand = 32865;
constexpr int kStepRadio = 1415;  // 单步 with the distance of edit 1181
constexpr int kStepEdit = 1181;
constexpr int kTeachStepEdits[4] = {1115, 1116, 1117, 1118};  // 示教单步距离 X Y Z C

enum class Where { kRest, kPause, kTeach };

struct Row {
    Where where;
    const char* step;  // mm, as typed into the step edits
};

std::string RowName(const Row& r) {
    static const char* const kWhere[] = {"AtRest", "InAPause", "InTeachIn"};
    return std::string(kWhere[static_cast<int>(r.where)]) + (std::string(r.step) == "1" ? "_Step1mm" : "_Step0_01mm");
}

void PrintTo(const Row& r, std::ostream* os) { *os << RowName(r); }

enum class Loss { kRestartInAPause, kSilentInARun };

std::string LossName(Loss l) { return l == Loss::kRestartInAPause ? "RestartInAPause" : "SilentInARun"; }

void PrintTo(Loss l, std::ostream* os) { *os << LossName(l); }

// A key or a jog button of the panel, and the axis and direction one press moves.
struct Input {
    const char* name;
    int vk;      // 0: the button
    int button;  // control id
    int axis, sign;
};

constexpr Input kInputs[] = {
    {"→", ui::VK_RIGHT, 0, kAxisX, 1},  {"←", ui::VK_LEFT, 0, kAxisX, -1},  {"↑", ui::VK_UP, 0, kAxisY, 1},
    {"↓", ui::VK_DOWN, 0, kAxisY, -1},  {"X+", 0, 1163, kAxisX, 1},         {"X-", 0, 1089, kAxisX, -1},
    {"Y+", 0, 1165, kAxisY, 1},         {"Y-", 0, 1091, kAxisY, -1},        {"Z+", 0, 1094, kAxisZ, 1},
    {"Z-", 0, 1093, kAxisZ, -1},        {"C+", 0, 1096, kAxisC, 1},         {"C-", 0, 1095, kAxisC, -1},
};

// A copy of the demo folder with a line for its program, the emulator in real time for its card,
// and File > Open answered with the line.
class LineSession : public ::testing::Test {
protected:
    void Start(const std::string& programText) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        dir_ = CopyDemoFolder("steppresses");
        const fs::path program = dir_ / "line.cnc";
        { std::ofstream(program, std::ios::binary) << programText; }
        ASSERT_TRUE(server_.Start(0x7F000001u, 0));
        server_.card().SetMode(cardsim::Mode::kRealTime);
        UseCardAndFolder(server_.Port(), std::to_string(FreePort()), dir_);
        SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    }
    void TearDown() override {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir_, ec);
    }

    // On the operator's thread: start-up done, then File > Open.
    bool Opened(const RealWindow& window) {
        return Eventually([&] { return window.Started() && g_operatePanel.IsCreated() && g_machineReady == 1; }) &&
               Eventually([] { return qtfront::TriggerMenuCommand(57601); }) &&  // File > Open
               Eventually([] { return OnUi([] { return std::string(g_programLines[1].text).rfind("G01 X", 0) == 0; }); });
    }

    // A key tapped as the keyboard gives it.
    static void Tap(int vk) {
        qtfront::PressKeyAsTyped(vk, true);
        std::this_thread::sleep_for(20ms);
        qtfront::PressKeyAsTyped(vk, false);
    }

    // The run started by F4 and paused by F9 once the card moves; what the card queued has run out.
    bool Paused() {
        const cardsim::PulseTotals from = server_.card().Kept();
        Tap(ui::VK_F4);
        if (!Eventually([&] { return server_.card().Kept().pulses[kAxisX] - from.pulses[kAxisX] > 2000; })) return false;
        Tap(ui::VK_F9);
        return Eventually([] { return g_continueFaceActive.load() == 1 && g_moveFinished.load() == 1; }) &&
               Eventually([&] { return server_.card().QueueLevel() == 0; });
    }

    cardsim::PulseTotals Settled() { return SettledKept(server_); }

    fs::path dir_;
    cardsim::Server server_;
};

class JogSteps : public LineSession, public ::testing::WithParamInterface<Row> {
protected:
    // A pause holds long before the line's end.
    void SetUp() override { Start("G91\nG01 X300 F600\nM02\n"); }
};

TEST_P(JogSteps, EachPressOfAKeyOrAButtonMovesExactlyOneStep) {
    const Row& row = GetParam();
    RealWindow window;
    std::vector<std::string> wrong;  // each press that did not move exactly one step
    int presses = 0;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Opened(window));
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        ui::Hwnd editor = 0;
        ui::Invoke([&] { editor = g_document->View()->GetSafeHwnd(); });

        if (row.where == Where::kPause) {
            ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));
            ASSERT_TRUE(Paused());
        } else if (row.where == Where::kTeach) {
            ASSERT_TRUE(qtfront::TriggerMenuCommand(kTeachCommand));
            ASSERT_TRUE(Eventually([] { return g_operatingMode.load() == kOperatingTeach && g_machineReady.load() == 1; }));
        }
        ui::Invoke([&] {
            g_operatePanel.GetDlgItem(kStepEdit).SetWindowText(row.step);
            if (row.where == Where::kTeach)
                for (int id : kTeachStepEdits) g_operatePanel.GetDlgItem(id).SetWindowText(row.step);
        });
        ASSERT_TRUE(qtfront::ClickAsUser(panel, kStepRadio));
        ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 2; }));
        // One step in pulses on each axis, by its scale.
        long long step[kCardAxes] = {};
        ui::Invoke([&] {
            const double mm = std::atof(row.step);
            const double perPulse[4] = {g_mmPerPulseX.load(), g_mmPerPulseY.load(), g_mmPerPulseZ.load(),
                                        g_mmPerPulseC.load()};
            for (int a = 0; a < 4; ++a) step[a] = static_cast<long long>(mm / perPulse[a] + 0.5);
        });
        // The editor has had the keyboard: it leaves the panel's keys to a click on the panel.
        qtfront::PressKey(editor, ui::VK_END, true);
        qtfront::PressKey(editor, ui::VK_END, false);
        // An Esc that nothing at rest takes stops no later step (a pause takes its Esc: the end).
        if (row.where != Where::kPause) {
            ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));
            Tap(ui::VK_ESCAPE);
        }

        cardsim::PulseTotals from = Settled();
        for (const Input& in : kInputs) {
            ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));  // the panel's background
            for (const auto length : {30ms, 120ms}) {
                if (in.vk != 0) {
                    qtfront::PressKeyAsTyped(in.vk, true);
                    std::this_thread::sleep_for(length);
                    qtfront::PressKeyAsTyped(in.vk, false);
                } else {
                    ASSERT_TRUE(qtfront::PressAsUser(panel, in.button, true)) << in.name;
                    std::this_thread::sleep_for(length);
                    ASSERT_TRUE(qtfront::PressAsUser(panel, in.button, false)) << in.name;
                }
                ++presses;
                // A press that moved nothing shows after a while; one that moves is waited for.
                Eventually([&] { return server_.card().Kept().pulses[in.axis] != from.pulses[in.axis]; }, 2000ms);
                const cardsim::PulseTotals to = Settled();
                std::string moved;
                bool exact = true;
                for (int a = 0; a < kCardAxes; ++a) {
                    const long long d = to.pulses[a] - from.pulses[a];
                    const long long want = a == in.axis ? in.sign * step[a] : 0;
                    exact = exact && d == want;
                    moved += " " + std::to_string(d);
                }
                if (!exact)
                    wrong.push_back(std::string(in.name) + " for " + std::to_string(length.count()) +
                                    " ms moved X Y Z C A B" + moved + ", one step is " + std::to_string(step[in.axis]));
                from = to;
            }
        }

        if (row.where == Where::kPause) {
            Tap(ui::VK_ESCAPE);
            ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }));
        }
    });

    window.Show("test_step_presses_qt", operatorThread);

    EXPECT_EQ(presses, 2 * static_cast<int>(std::size(kInputs)));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " presses, first: " << wrong.front();
}

class LostCardBox : public LineSession, public ::testing::WithParamInterface<Loss> {
protected:
    // The whole run takes 1.5 s.
    void SetUp() override { Start("G91\nG01 X30 F1200\nM02\n"); }
};

TEST_P(LostCardBox, TakesTheKeyboardAndTheNextContinueReachesTheRun) {
    const Loss loss = GetParam();
    RealWindow window;
    struct Seen {
        std::string box;
        bool returnSent = false, boxClosed = false, continueSent = false;
        bool finished = false, refused = false;
        long long ranX = 0;
        std::vector<std::string> afterContinue;
    } seen;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Opened(window));
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        auto tapAtFocus = [](int vk) {
            const bool sent = qtfront::PressKeyAtFocus(vk, true);
            std::this_thread::sleep_for(20ms);
            qtfront::PressKeyAtFocus(vk, false);
            return sent;
        };
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));
        const cardsim::PulseTotals start = server_.card().Kept();
        if (loss == Loss::kRestartInAPause) {
            ASSERT_TRUE(Paused());
            // A pause that stands: the link has read the card's level since its queue ran dry.
            // Before that, a restart may have come before the last moving frames ran, and the
            // position is rightly unknown.
            ASSERT_TRUE(Eventually([] {
                CardLinkLock lock;
                return AccountLiveMovesNothing();
            }));
            server_.card().Restart(50);
        } else {
            ASSERT_TRUE(tapAtFocus(ui::VK_F4));
            ASSERT_TRUE(Eventually([&] { return server_.card().Kept().pulses[kAxisX] - start.pulses[kAxisX] > 3000; }));
            server_.card().SilenceFor(50);
        }
        ASSERT_TRUE(Eventually([] { return !qtfront::OpenBoxTexts().empty(); }, 10000ms));
        seen.box = qtfront::OpenBoxTexts().front();

        seen.returnSent = tapAtFocus(ui::VK_RETURN);
        seen.boxClosed = Eventually([] { return qtfront::OpenBoxTexts().empty(); }, 5000ms);
        ASSERT_TRUE(Eventually([] { return g_linkLost.load() == 0; }));
        seen.continueSent = tapAtFocus(ui::VK_F11);
        // F11 reaches the paused run, and the loss kept the position: the run goes on to the
        // program's end.
        Eventually([&] { return !g_operatePanel.RunThreadAlive() || !qtfront::OpenBoxTexts().empty(); }, 15000ms);
        seen.afterContinue = qtfront::OpenBoxTexts();
        seen.refused = seen.afterContinue.size() == 1 && seen.afterContinue[0] == "位置未知: 请重新回零或对零";
        if (seen.refused) {
            tapAtFocus(ui::VK_RETURN);  // that box too hands the keyboard back
            Eventually([] { return qtfront::OpenBoxTexts().empty(); }, 5000ms);
            tapAtFocus(ui::VK_ESCAPE);
        }
        seen.finished = Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
        Eventually([&] { return server_.card().QueueLevel() == 0; });
        seen.ranX = server_.card().Kept().pulses[kAxisX] - start.pulses[kAxisX];
        while (!qtfront::OpenBoxTexts().empty()) qtfront::AnswerNewestBox(ui::IDOK);
    });

    window.Show("test_step_presses_qt", operatorThread);

    EXPECT_EQ(seen.box.rfind("板卡网络通讯故障!!!", 0), 0u) << seen.box;
    EXPECT_TRUE(seen.returnSent);
    EXPECT_TRUE(seen.boxClosed);
    EXPECT_TRUE(seen.continueSent) << "the keyboard went nowhere after the box";
    EXPECT_TRUE(seen.finished);
    EXPECT_FALSE(seen.refused) << "the loss left the position unknown";
    EXPECT_TRUE(seen.afterContinue.empty()) << seen.afterContinue.front();
    EXPECT_EQ(seen.ranX, 30000);  // the program's end, exactly
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (Where w : {Where::kRest, Where::kPause, Where::kTeach})
        for (const char* step : {"0.01", "1"}) rows.push_back({w, step});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cells, JogSteps, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

INSTANTIATE_TEST_SUITE_P(Cells, LostCardBox, ::testing::Values(Loss::kRestartInAPause, Loss::kSilentInARun),
                         [](const ::testing::TestParamInfo<Loss>& info) { return LossName(info.param); });

}  // namespace
