// Jog keys typed into a text field in the real window, under the offscreen platform against the
// card emulator on loopback: every text field of the panel keeps the key and its focus while the
// machine stands, idle in single-step mode and in a paused run; the same keys on the panel
// itself still jog, so the test would see a jog. Digits typed there leave the jog speed alone.
// Every jog leaves the keyboard where the next arrow jogs again, and the head marker on the head.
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
#include "program/preview.h"
#include "program/run_trace.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kJogKeys[] = {ui::VK_LEFT, ui::VK_RIGHT, ui::VK_UP, ui::VK_DOWN, ui::VK_HOME, ui::VK_END,
                            ui::VK_PRIOR, ui::VK_NEXT, ui::VK_F5, ui::VK_F6, ui::VK_F7, ui::VK_F8};

long long MovedSince(const cardsim::Card& card, const cardsim::PulseTotals& from) {
    const cardsim::PulseTotals now = card.Kept();
    long long moved = 0;
    for (int a = 0; a < 6; ++a) moved += std::llabs(now.pulses[a] - from.pulses[a]);
    return moved;
}

// A copy of the demo folder with a 300 mm line for its program, the emulator in real time for its
// card, and File > Open answered with the line.
fs::path LineSession(const std::string& tag, cardsim::Server& server) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder(tag);
    const fs::path program = dir / "line.cnc";
    { std::ofstream(program, std::ios::binary) << "G91\nG01 X300 F600\nM02\n"; }
    EXPECT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kRealTime);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);
    SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    return dir;
}

// On the operator's thread: start-up done, then File > Open; true once the line is in the store.
bool LineOpened(const RealWindow& window) {
    return Eventually([&] { return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; }); }) &&
           Eventually([] { return qtfront::TriggerMenuCommand(57601); }) &&  // File > Open
           Eventually([] { return OnUi([] { return std::string(g_programLines[1].text) == "G01 X300 F600"; }); });
}

TEST(KeysInTextFields, JogKeysEditTheFieldAndMoveNothing) {
    cardsim::Server server;
    const fs::path dir = LineSession("fieldkeys", server);

    RealWindow window;
    struct Seen {
        std::vector<int> fields;
        std::vector<std::string> focusLost;
        long long idleMoved = -1, pausedMoved = -1, panelJog = 0, pausedPanelJog = 0;
        bool paused = false;
        int speedBefore = 0, speedAfter = -1;
    } seen;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(LineOpened(window));
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        ui::Hwnd editor = 0;
        ui::Invoke([&] {
            editor = g_document->View()->GetSafeHwnd();
            g_operatePanel.GetDlgItem(1181).SetWindowText("10");
            for (ui::Control* c : g_operatePanel.Controls())
                if (c->Kind() == ui::ControlKind::Edit && c->IsWindowVisible() && c->IsWindowEnabled())
                    seen.fields.push_back(c->GetDlgCtrlID());
        });
        // Single step: a jog key that got through would move 10 mm at once.
        ASSERT_TRUE(qtfront::ClickControl(panel, 1415));
        ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 2; }));
        auto idle = [] { return Eventually([] { return g_manualMoveBusy.load() == 0 && g_machineReady.load() == 1; }); };
        auto typeIn = [&](ui::Hwnd dialog, int id, int vk) {
            qtfront::PressKeyInControl(dialog, id, vk, true);
            std::this_thread::sleep_for(20ms);
            qtfront::PressKeyInControl(dialog, id, vk, false);
        };

        cardsim::PulseTotals from = server.card().Kept();
        for (int id : seen.fields)
            for (int vk : kJogKeys) {
                typeIn(panel, id, vk);
                if (qtfront::FocusedControl(panel) != id)
                    seen.focusLost.push_back(std::to_string(id) + " key " + std::to_string(vk));
            }
        // Digits and + typed into a field leave the jog speed alone.
        ui::Invoke([&] { seen.speedBefore = g_jogSpeedX.load(); });
        for (int vk : {ui::VK_5, ui::VK_9, ui::VK_ADD}) typeIn(panel, res::kPanelDwellEdit, vk);
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(idle());
        seen.idleMoved = MovedSince(server.card(), from);
        ui::Invoke([&] { seen.speedAfter = g_jogSpeedX.load(); });

        // The same key on the panel itself jogs.
        from = server.card().Kept();
        qtfront::PressKey(panel, ui::VK_LEFT, true);
        std::this_thread::sleep_for(20ms);
        qtfront::PressKey(panel, ui::VK_LEFT, false);
        ASSERT_TRUE(idle());
        ASSERT_TRUE(Eventually([&] { return server.card().QueueLevel() == 0; }));
        seen.panelJog = MovedSince(server.card(), from);

        // A paused run jogs from the keys too: not from a field's, nor from the editor's.
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
        from = server.card().Kept();
        ASSERT_TRUE(Eventually([&] { return MovedSince(server.card(), from) > 0; }));
        qtfront::PressKey(panel, ui::VK_F9, true);
        std::this_thread::sleep_for(20ms);
        qtfront::PressKey(panel, ui::VK_F9, false);
        seen.paused = Eventually([] { return g_continueFaceActive.load() == 1 && g_moveFinished.load() == 1; });
        ASSERT_TRUE(seen.paused);
        // What the card still queued runs out first, however slow the machine.
        ASSERT_TRUE(Eventually([&] { return server.card().QueueLevel() == 0; }));
        from = server.card().Kept();
        for (int vk : {ui::VK_LEFT, ui::VK_PRIOR, ui::VK_DOWN}) {
            typeIn(panel, res::kPanelDwellEdit, vk);
            typeIn(panel, res::kPanelOverrideEdit, vk);
            qtfront::PressKey(editor, vk, true);
            std::this_thread::sleep_for(20ms);
            qtfront::PressKey(editor, vk, false);
        }
        std::this_thread::sleep_for(300ms);
        seen.pausedMoved = MovedSince(server.card(), from);
        from = server.card().Kept();
        qtfront::PressKey(panel, ui::VK_UP, true);
        std::this_thread::sleep_for(100ms);
        qtfront::PressKey(panel, ui::VK_UP, false);
        Eventually([&] { return MovedSince(server.card(), from) > 0; }, 5000ms);
        seen.pausedPanelJog = MovedSince(server.card(), from);
        qtfront::PressKey(panel, ui::VK_ESCAPE, true);
        std::this_thread::sleep_for(20ms);
        qtfront::PressKey(panel, ui::VK_ESCAPE, false);
        ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }));
    });

    window.Show("test_jog_field_keys_qt", operatorThread);

    EXPECT_GE(seen.fields.size(), 10u);
    EXPECT_EQ(seen.idleMoved, 0);
    EXPECT_TRUE(seen.focusLost.empty()) << seen.focusLost.front();
    EXPECT_EQ(seen.speedAfter, seen.speedBefore);
    EXPECT_GT(seen.panelJog, 0);
    EXPECT_TRUE(seen.paused);
    EXPECT_EQ(seen.pausedMoved, 0);
    EXPECT_GT(seen.pausedPanelJog, 0);

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// After every jog, from the arrow keys or the panel's buttons, held or a single step, at rest and
// in a pause, the next arrow key jogs again and the keyboard is in no text field; the drawing
// shows one head marker, where the counters put the head. A click on the panel outside its
// fields takes the keyboard back from a field; a text that is no number left in 速度调节 is
// refused and the value in force comes back, without holding the keyboard.
TEST(KeysInTextFields, EveryJogLeavesTheKeyboardWhereTheNextArrowJogsAndOneMarkerOnTheHead) {
    cardsim::Server server;
    const fs::path dir = LineSession("jogfocus", server);

    RealWindow window;
    std::vector<std::string> stuck;  // the arrows that did not jog, and where the keyboard was
    std::vector<std::string> markers;  // where the drawing's markers stood otherwise than on the head
    struct Seen {
        std::vector<std::string> boxes;
        std::string overrideShown;
        int focusAfterLeaving = -1;
        bool paused = false;
    } seen;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(LineOpened(window));
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        ui::Invoke([] { g_operatePanel.GetDlgItem(1181).SetWindowText("0.5"); });
        auto idle = [] { return Eventually([] { return g_manualMoveBusy.load() == 0 && g_jogActive.load() == 0; }); };
        auto settled = [&] { return Eventually([&] { return server.card().QueueLevel() == 0; }); };
        // An arrow as the keyboard gives it, the keyboard left where it is; false when the card
        // did not move.
        auto arrowJogs = [&](const std::string& when, int vk) {
            const cardsim::PulseTotals from = server.card().Kept();
            qtfront::PressKeyAsTyped(vk, true);
            std::this_thread::sleep_for(60ms);
            qtfront::PressKeyAsTyped(vk, false);
            const bool moved = Eventually([&] { return MovedSince(server.card(), from) > 0; }, 5000ms);
            idle();
            settled();
            if (!moved) stuck.push_back(when + ": key " + std::to_string(vk) + ", keyboard in control " +
                                        std::to_string(qtfront::FocusedControl(panel)));
            return moved;
        };
        // One marker on the drawing, where the counters put the head (the bitmap's corner). At
        // rest a repaint of the preview may take it away until the next jog, never leave a copy.
        bool paused = false;
        auto markerOnHead = [&](const std::string& when) {
            ui::View* pane = g_drawPane.load();
            if (!pane) return;
            const auto shown = HeadMarkersOn(&pane->GetSurface());
            const std::pair<int, int> head{g_tracePixelX.load() + 30 - 8, g_tracePixelY.load() - 37};
            if (shown.size() == 1 && shown[0] == head) return;
            if (shown.empty() && !paused) return;
            std::string where;
            for (const auto& [x, y] : shown) where += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            markers.push_back(when + ": head at (" + std::to_string(head.first) + ", " + std::to_string(head.second) +
                              "), markers at" + where);
        };
        auto arrows = [&](const std::string& when) {
            for (int vk : {ui::VK_DOWN, ui::VK_RIGHT, ui::VK_DOWN, ui::VK_LEFT, ui::VK_UP}) {
                if (!arrowJogs(when, vk)) return;
                markerOnHead(when);
            }
        };

        ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));
        arrows("at rest");
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 1163));  // X+, held for a moment
        idle();
        markerOnHead("the X+ button at rest");
        arrows("at rest after the X+ button");
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 1415));  // single step of 0.5 mm
        ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 2; }));
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 1163));
        idle();
        settled();
        markerOnHead("a single step of the X+ button");
        arrows("single step after the X+ button");
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 1414));  // back to held jogs
        ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 1; }));

        // A text that is no number in 速度调节, then a click on the panel outside its fields.
        ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelOverrideEdit));
        ASSERT_TRUE(qtfront::TypeText(panel, res::kPanelOverrideEdit, "1O0"));
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));
        Eventually([] { return !qtfront::OpenBoxTexts().empty(); }, 5000ms);
        seen.boxes = qtfront::OpenBoxTexts();
        if (!seen.boxes.empty()) qtfront::AnswerNewestBox(ui::IDOK);
        Eventually([] { return qtfront::OpenBoxTexts().empty(); }, 5000ms);
        std::this_thread::sleep_for(200ms);
        seen.overrideShown = qtfront::ShownText(panel, res::kPanelOverrideEdit);
        seen.focusAfterLeaving = qtfront::FocusedControl(panel);
        arrows("after a bad 速度调节");

        // In a paused run.
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
        const cardsim::PulseTotals from = server.card().Kept();
        ASSERT_TRUE(Eventually([&] { return MovedSince(server.card(), from) > 0; }));
        qtfront::PressKeyAsTyped(ui::VK_F9, true);
        std::this_thread::sleep_for(20ms);
        qtfront::PressKeyAsTyped(ui::VK_F9, false);
        seen.paused = Eventually([] { return g_continueFaceActive.load() == 1 && g_moveFinished.load() == 1; });
        ASSERT_TRUE(seen.paused);
        settled();
        paused = true;
        arrows("in a pause");
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 1163));
        settled();
        markerOnHead("the X+ button in a pause");
        arrows("in a pause after the X+ button");
        qtfront::PressKeyAsTyped(ui::VK_ESCAPE, true);
        std::this_thread::sleep_for(20ms);
        qtfront::PressKeyAsTyped(ui::VK_ESCAPE, false);
        ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }));
    });

    window.Show("test_jog_focus_qt", operatorThread);

    EXPECT_TRUE(stuck.empty()) << stuck.front();
    EXPECT_TRUE(markers.empty()) << markers.size() << " times, first " << markers.front();
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0], "速度调节 %: 须是一个整数");
    EXPECT_EQ(seen.overrideShown, "100");
    EXPECT_NE(seen.focusAfterLeaving, res::kPanelOverrideEdit);
    EXPECT_TRUE(seen.paused);

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}


// At rest, from the first held arrow on: one head marker, where the axis counters put the head
// on the preview (its origin stands for the counters' zero), also after the repaint that the
// opened program's preview makes after that first jog.
TEST(HeadMarkerAtRest, FirstHeldArrowDrawsTheMarkerOnTheHeadAndItNeverLags) {
    cardsim::Server server;
    const fs::path dir = LineSession("markerrest", server);
    RealWindow window;
    std::vector<std::string> wrong;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(LineOpened(window));
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));  // the panel's background
        for (int k = 1; k <= 3; ++k) {
            qtfront::PressKeyAsTyped(ui::VK_RIGHT, true);
            std::this_thread::sleep_for(500ms);
            qtfront::PressKeyAsTyped(ui::VK_RIGHT, false);
            Eventually([] { return g_manualMoveBusy.load() == 0 && g_jogActive.load() == 0; });
            Eventually([&] { return server.card().QueueLevel() == 0; });
            std::string where;
            ui::Invoke([&] {  // after what the jog left to paint
                ui::View* pane = g_drawPane.load();
                if (!pane) return;
                const double x = (g_traceOriginX.load() + g_posX.load() * g_stepRatioXY.load() - g_viewMinX.load()) *
                                 g_viewScale.load();
                const double y = (g_traceOriginY.load() - g_posY.load() - g_viewMinY.load()) * g_viewScale.load();
                const std::pair<int, int> head{static_cast<int>(x) + 30 - 8, static_cast<int>(y) - 37};
                const auto shown = HeadMarkersOn(&pane->GetSurface());
                if (shown.size() == 1 && std::abs(shown[0].first - head.first) <= 1 &&
                    std::abs(shown[0].second - head.second) <= 1)
                    return;
                where = "jog " + std::to_string(k) + ": head at (" + std::to_string(head.first) + ", " +
                        std::to_string(head.second) + "), markers at";
                for (const auto& [mx, my] : shown) where += " (" + std::to_string(mx) + ", " + std::to_string(my) + ")";
            });
            if (!where.empty()) wrong.push_back(where);
        }
    });
    window.Show("test_jog_marker_rest_qt", operatorThread);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " times, first " << wrong.front();

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
