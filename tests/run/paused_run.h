// A started program against the emulator's real-time queue, driven as an operator would (the
// panel's buttons, the function keys), and the corner cuts whose pause, 回退 and 继续 the run
// tables try.
#pragma once
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/sys/threads.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/window.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tests/common/card_on_loopback.h"
#include "tests/common/wait.h"
#include "tests/run/cut_sheet.h"

using namespace std::chrono_literals;
// A started program with the cut opened, against the emulator's real-time queue.
class PausedRun : public CardOnLoopback {
protected:
    void SetUp() override {
        CardOnLoopback::SetUp();
        server_.card().SetMode(cardsim::Mode::kRealTime);
        g_linkPositionUnknown = 0;
        // The test watches the card's head for the moment of a key, some 60 ms wide: it runs as
        // the window's threads do, so that a busy machine does not make it miss that moment.
        sys::EnterWindowPriority(nullptr);
    }
    void TearDown() override {
        sched_param normal{};
        sched_setscheduler(0, SCHED_OTHER, &normal);
        ui::SetKeyState(ui::VK_LBUTTON, false);
        ui::ClearKeyState();
        CardOnLoopback::TearDown();
    }
    void Open(const std::string& text) {
        Write("cut.cnc", text);
        ASSERT_TRUE(Start());
        ui::Invoke([] { sys::EnterWindowPriority("orvex-ui"); });
        ASSERT_EQ(g_cardPresent.load(), 1);
        ASSERT_DOUBLE_EQ(g_mmPerPulseX.load(), 0.001);
        const std::string path = (dir_ / "cut.cnc").string();
        ui::Invoke([&] { g_document->OnOpenDocument(path.c_str()); });
        ASSERT_TRUE(Eventually([] {
            bool ready = false;
            ui::Invoke([&] { ready = g_machineReady.load() == 1 && g_operatePanel.IsCreated(); });
            return ready && g_lastLineIndex.load() > 0;
        }, 60s));
        ui::Invoke([&] { panel_ = g_operatePanel.GetSafeHwnd(); });
    }
    void Press(int id) { ui::PostMessage(panel_, ui::WM_COMMAND, id); }
    void Tap(int vk, std::chrono::milliseconds held) {
        ui::SetKeyState(vk, true);
        std::this_thread::sleep_for(held);
        ui::SetKeyState(vk, false);
    }
    // A key pressed on the keyboard: the key state the run reads, and the messages to the window.
    void PressKey(int vk) {
        auto post = [this, vk](ui::MsgKind kind) {
            ui::Message m;
            m.kind = kind;
            m.hwnd = panel_;
            m.wparam = vk;
            ui::PostWindowMessage(std::move(m));
        };
        ui::SetKeyState(vk, true);
        post(ui::MsgKind::KeyDown);
        std::this_thread::sleep_for(50ms);
        ui::SetKeyState(vk, false);
        post(ui::MsgKind::KeyUp);
    }
    std::string StatusText() {
        std::string text;
        ui::Invoke([&] { text = ui::MainFrame()->GetPaneText(0); });
        return text;
    }
    void ClearStatus() {
        ui::Invoke([] { ui::MainFrame()->SetPaneText(0, ""); });
    }
    bool RunEnded() {
        return Eventually([] {
            bool idle = false;
            ui::Invoke([&] { idle = g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
            return idle;
        }, 180s);
    }
    // The panel's Y+ button pressed with the mouse, released after `held`.
    void Click(int id, std::chrono::milliseconds held) {
        ui::SetKeyState(ui::VK_LBUTTON, true);
        ui::Post([id] { g_operatePanel.GetDlgItem(id).UserPress(true); });
        std::this_thread::sleep_for(held);
        ui::SetKeyState(ui::VK_LBUTTON, false);
        ui::Post([id] { g_operatePanel.GetDlgItem(id).UserPress(false); });
    }
    // Where the card's head is now, in pulses from frame `from` on, counting what it runs now.
    long long RanNow(size_t from, int axis) { return cutsheet::HeadNow(server_.card(), from, axis); }
    // Y+ in the pause: the arrow key, the panel's button in single-step mode (one press, a step of
    // `step` mm) or held in continuous mode; back once the jog is over and the card idle. The card's
    // Y before it in *before.
    enum class PauseJog { kKey, kButtonStep, kButtonHold };
    void JogUpInPause(PauseJog jog, long long* before, std::string step = "2.5") {
        constexpr int kYPlusButton = 1165, kContinuousRadio = 1414, kStepRadio = 1415, kStepEdit = 1181;
        const long long y = server_.card().Kept().pulses[kAxisY];
        *before = y;
        switch (jog) {
            case PauseJog::kKey: Tap(ui::VK_UP, 150ms); break;
            case PauseJog::kButtonStep:
                ui::Invoke([&] { g_operatePanel.GetDlgItem(kStepEdit).SetWindowText(step.c_str()); });
                Press(kStepRadio);
                ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 2; }, 30s));
                Click(kYPlusButton, 50ms);
                break;
            case PauseJog::kButtonHold:
                Press(kContinuousRadio);
                ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 1; }, 30s));
                Click(kYPlusButton, 300ms);
                break;
        }
        ASSERT_TRUE(Eventually([&] {
            bool idle = false;
            ui::Invoke([&] { idle = g_jogActive.load() == 0 && g_manualMoveBusy.load() == 0; });
            return server_.card().Kept().pulses[kAxisY] != y && idle;
        }, 30s)) << "no jog in the pause";
        ASSERT_TRUE(CardIdle());
    }
    bool CardIdle() {
        return Eventually([this] { return server_.card().QueueLevel() == 0; }, 60s);
    }
    ui::Hwnd panel_ = 0;
};


// A cut round a corner, at a feed whose queue runs about a second ahead of the card: the sender
// passes the corner while the head still runs the first edge. Relative moves from where the head
// stands: a rapid to the cut's start at (5, 5), the cut, its end 80 mm above that start.
struct BackCut {
    const char* name;
    const char* second;  // the move after the first edge, 80 mm up
    // Without the rapid the first edge is the program's third row: a retrace stops at the start
    // of the fourth (the corner) and waits there, the head still short of it on the first edge.
    bool rapidFirst = true;
    // The first edge, 50 mm along X (and firstY up), X and Y never falling along it.
    const char* first = "G01 X50";
    long long firstY = 0;
    bool compensated = false;  // G41 with a tool radius of 2 mm: the head runs the offset path
};
inline const BackCut kBackCuts[] = {
    {"Line", "G01 Y80"},
    {"Arc", "G03 X0 Y80 I0 J40"},  // leaves the corner along X, as the edge came
    {"LineFromTheThirdRow", "G01 Y80", false},
    // The retrace reaches back into the arc: it runs back from where the head stands on it (the
    // short line first: a retrace waits at the start of a cut that begins with a line).
    {"ArcFirst", "G01 Y80", true, "G01 Y1\nG02 X50 Y50 I50 J0", 51000},
    {"Compensated", "G01 Y80", true, "G01 X50", 0, true},
    {"HelicalArc", "G03 X0 Y80 I0 J40 Z5"},
    {"SpaceArc", "G12 X40 Y40 Z0 X0 Y80 Z0"},  // the half circle through (90, 40)
    {"SixAxis", "G01 Y80 F1200 Z1 F1200"},     // each axis at its own feed
    // The same back into a helical arc (Z rising 5 mm) and a space arc through its middle.
    {"HelicalArcFirst", "G01 Y80", true, "G01 Y1\nG02 X50 Y50 I50 J0 Z5", 51000},
    {"SpaceArcFirst", "G01 Y80", true, "G01 Y1\nG12 X14.645 Y35.355 Z0 X50 Y50 Z0", 51000},
    // Z slower than Y and for longer: on the way back it comes down as the cut took it up.
    {"SixAxisSlowZ", "G01 Y80 F1200 Z3 F300"},
};
inline std::string BackProgram(const BackCut& c) {
    return std::string("G91\n") + (c.rapidFirst ? "G00 X5 Y5\n" : "") + "M07\n" + (c.compensated ? "G41 " : "") +
           c.first + " F1200\n" + c.second + "\nG01 X-50\n" + (c.compensated ? "G40\n" : "") + "M08\nM02\n";
}
// Pulses X, Y from where the head stood: where the cut starts, where it ends.
inline long long BackCutStart(const BackCut& c, int /*axis*/) { return c.rapidFirst ? 5000 : 0; }
inline long long BackCutEnd(const BackCut& c, int axis) { return BackCutStart(c, axis) + (axis == 0 ? 0 : c.firstY + 80000); }

