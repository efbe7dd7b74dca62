// Every command that moves the head, switches an output or starts a run, given as the operator
// gives it in the real window (a panel button, a menu item, a key), in each state of the machine,
// against the card emulator in real time; one CTest test per cell. A command the state does not
// offer says why on the status bar and nothing of it reaches the card: the run, the pause or the
// M00 stop goes on as without it and ends exactly where the program ends. A command the state
// offers does what it does there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/machine_files.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kSkewStart = 1188, kSkewReturn = 1189;
constexpr int kJogXPlusButton = 1163;
constexpr int kTeachCommand = 32865;
constexpr int kM03Toggle = 32826;  // 输出 > M03/M04 开关: bit 0x0001, which no program here sets

enum class Cmd {
    kSkewReturn, kRun, kContinue, kBack, kReturnToStart, kJogKey, kJogButton, kHoming, kOutput, kTeachIn,
    kSpaceOnEndButton,  // Space with the keyboard on the panel's 结束: the hold's go-on, never that button
};
enum class State { kAtRest, kRunning, kPaused, kM00, kSingleBlock, kTeachIn };

struct Cell {
    Cmd cmd;
    State state;
    const char* refusal;  // the status bar's words, or null where the state offers the command
};

const char* CmdName(Cmd c) {
    switch (c) {
        case Cmd::kSkewReturn: return "SkewReturnButton";
        case Cmd::kRun: return "RunMenuF4";
        case Cmd::kContinue: return "ContinueButton";
        case Cmd::kBack: return "BackButton";
        case Cmd::kReturnToStart: return "ReturnButton";
        case Cmd::kJogKey: return "RightArrowKey";
        case Cmd::kJogButton: return "XPlusButton";
        case Cmd::kHoming: return "CtrlE";
        case Cmd::kOutput: return "M03ToggleMenu";
        case Cmd::kTeachIn: return "TeachMenu";
        case Cmd::kSpaceOnEndButton: return "SpaceOnEndButton";
    }
    return "?";
}

const char* StateName(State s) {
    switch (s) {
        case State::kAtRest: return "AtRest";
        case State::kRunning: return "Running";
        case State::kPaused: return "Paused";
        case State::kM00: return "HeldAtM00";
        case State::kSingleBlock: return "SingleBlockWait";
        case State::kTeachIn: return "TeachIn";
    }
    return "?";
}

std::string CellName(const Cell& c) { return std::string(StateName(c.state)) + "_" + CmdName(c.cmd); }
void PrintTo(const Cell& c, std::ostream* os) { *os << CellName(c); }

// A cut along X and the rapid back: 3 s lit at F1200, ending where it began.
const char* const kLine = "G90\nM07\nG01 X60 Y0 F1200\nM08\nG00 X0 Y0\nM02\n";
// Two cuts with an M00 stop between them, ending where it began.
const char* const kStop = "G90\nM07\nG01 X10 Y0 F1200\nM08\nM00\nM07\nG01 X20 Y0\nM08\nG00 X0 Y0\nM02\n";

class CommandStates : public ::testing::TestWithParam<Cell> {
protected:
    void SetUp() override {
        UseOffscreenScreen(1600, 1000);  // the whole panel shows, 偏转 at its foot too
        dir_ = CopyDemoFolder("cmdstates");
        const Cell c = GetParam();
        program_ = dir_ / "part.cnc";
        { std::ofstream(program_, std::ios::binary) << (c.state == State::kM00 ? kStop : kLine); }
        ASSERT_TRUE(server_.Start(0x7F000001u, 0));
        server_.card().SetMode(cardsim::Mode::kRealTime);
        UseCardAndFolder(server_.Port(), std::to_string(FreePort()), dir_);
        const fs::path program = program_;
        SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    }
    void TearDown() override {
        SetFileChooser(nullptr);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir_, ec);
    }

    long long KeptX() { return server_.card().Kept().pulses[0]; }
    long long KeptY() { return server_.card().Kept().pulses[1]; }
    // Frames since `from` whose output word has all of `bits`.
    size_t FramesWithBits(size_t from, unsigned bits) {
        size_t n = 0;
        const auto frames = server_.card().Frames();
        for (size_t i = from; i < frames.size(); ++i) {
            if (frames[i][2] == kCommandFrameTag) continue;
            if ((CardSegmentFrame::Decode(frames[i].data()).word & bits) == bits) ++n;
        }
        return n;
    }

    fs::path dir_, program_;
    cardsim::Server server_;
};

TEST_P(CommandStates, OfferedOrRefusedWithWhyAndNothingMoves) {
    const Cell cell = GetParam();
    RealWindow window;
    std::vector<std::string> wrong;
    auto fail = [&](const std::string& what) { wrong.push_back(what); };

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        const UnmodifiedWhenDone unmodified;
        ASSERT_TRUE(Eventually([&] {
            return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; });
        }));
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        auto settle = [] { ui::Invoke([] {}); };
        auto press = [&](int vk, std::chrono::milliseconds held = 30ms) {
            qtfront::PressKey(panel, vk, true);
            std::this_thread::sleep_for(held);
            qtfront::PressKey(panel, vk, false);
        };
        auto status = [] { return qtfront::ShownStatusPane(0).text; };
        auto idle = [] {
            return Eventually([] {
                return OnUi([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
            });
        };
        auto paused = [] {
            return Eventually([] { return g_continueFaceActive.load() == 1 && g_moveFinished.load() == 1; });
        };
        // The head stands: the card keeps no new step for a while.
        auto stands = [&](const char* when) {
            const long long x = KeptX(), y = KeptY();
            std::this_thread::sleep_for(400ms);
            if (KeptX() != x || KeptY() != y)
                fail(std::string("the head moved ") + when + ": X " + std::to_string(x) + " -> " +
                     std::to_string(KeptX()));
        };
        // The run ended where the program ends, with the position known, no box and the piece counted.
        auto endedAsWritten = [&](int piecesBefore) {
            if (!idle()) return fail("the run did not end");
            if (KeptX() != 0 || KeptY() != 0)
                fail("the card ended at X " + std::to_string(KeptX()) + " Y " + std::to_string(KeptY()) + " pulses");
            if (g_posX.load() != KeptX()) fail("the display is not the card's: " + std::to_string(g_posX.load()));
            if (g_linkPositionUnknown.load() != 0) fail("the position is told unknown");
            for (const std::string& t : qtfront::OpenBoxTexts()) fail("box: " + t);
            if (cell.state != State::kSingleBlock && g_pieceCount.load() != piecesBefore + 1) fail("no piece counted");
        };

        // --- into the state ---
        const bool run = cell.state == State::kRunning || cell.state == State::kPaused || cell.state == State::kM00 ||
                         cell.state == State::kSingleBlock;
        ui::Hwnd drawing = 0;
        ui::Invoke([&] { drawing = g_drawPane.load()->GetSafeHwnd(); });
        // A single-block run goes on by Space on the drawing, block by block, to its end.
        auto singleBlocksToTheEnd = [&] {
            for (int i = 0; i < 20 && g_runLatch.load() != 0; ++i) {
                if (Eventually([] { return g_runWait.load() == kRunWaitSingleBlock || g_runLatch.load() == 0; }, 5000ms) &&
                    g_runWait.load() == kRunWaitSingleBlock) {
                    qtfront::ClickViewAsUser(drawing, 60, 60);
                    qtfront::TypeKey(drawing, ui::VK_SPACE, 0, " ");
                    Eventually([] { return g_runWait.load() != kRunWaitSingleBlock; }, 3000ms);
                }
            }
        };
        if (run) {
            ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(57601); }));  // File > Open
            ASSERT_TRUE(Eventually([] { return OnUi([] { return g_lastLineIndex.load() > 3; }); }));
        }
        ASSERT_TRUE(qtfront::ClickAsUser(panel, kSkewStart));  // 偏转 起点 where the head stands
        const int pieces = g_pieceCount.load();
        if (cell.state == State::kSingleBlock) {
            // 单段运行与修正程序 from the menu once the drawing was clicked: it waits after a block.
            ASSERT_TRUE(qtfront::ClickViewAsUser(drawing, 60, 60));
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdSingleBlock));
            ASSERT_TRUE(Eventually([] { return g_runWait.load() == kRunWaitSingleBlock; }));
            ASSERT_TRUE(Eventually([&] { return server_.card().QueueLevel() == 0; }));
        } else if (run) {
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
            ASSERT_TRUE(Eventually([&] { return KeptX() > 2000; }));  // 2 mm into the cut
        }
        if (cell.state == State::kPaused) {
            ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelPause));
            ASSERT_TRUE(paused());
        }
        if (cell.state == State::kM00) {
            ASSERT_TRUE(Eventually([] { return g_runWait.load() == kRunWaitProgramStop; }));
        }
        if (cell.state == State::kTeachIn) {
            ASSERT_TRUE(qtfront::TriggerMenuCommand(kTeachCommand));
            ASSERT_TRUE(Eventually([] { return g_operatingMode.load() == kOperatingTeach && g_machineReady.load() == 1; }));
            for (int i = 0; i < 5 && !qtfront::OpenBoxTexts().empty(); ++i) qtfront::AnswerNewestBox(ui::IDOK);
        }
        if (cell.state == State::kAtRest && cell.cmd == Cmd::kSkewReturn) {
            ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));  // the keyboard to the panel, outside its fields
            press(ui::VK_RIGHT, 300ms);                  // away from 偏转's start point
            ASSERT_TRUE(Eventually([&] { return KeptX() > 0 && server_.card().QueueLevel() == 0; }));
        }
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));
        settle();
        if (cell.refusal && status() == cell.refusal) fail("the refusal showed before the command");

        // --- the command, as the operator gives it ---
        const size_t framesBefore = server_.card().FrameCount();
        const long long xBefore = KeptX();
        switch (cell.cmd) {
            case Cmd::kSkewReturn: ASSERT_TRUE(qtfront::ClickAsUser(panel, kSkewReturn)); break;
            case Cmd::kRun: ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole)); break;
            case Cmd::kContinue: ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelContinue)); break;
            case Cmd::kBack: ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelBack)); break;
            case Cmd::kReturnToStart: ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelReturnToStart)); break;
            case Cmd::kJogKey: press(ui::VK_RIGHT, 300ms); break;
            case Cmd::kJogButton:
                ASSERT_TRUE(qtfront::PressAsUser(panel, kJogXPlusButton, true));
                std::this_thread::sleep_for(300ms);
                ASSERT_TRUE(qtfront::PressAsUser(panel, kJogXPlusButton, false));
                break;
            case Cmd::kHoming:
                qtfront::PressKey(panel, ui::VK_CONTROL, true);
                ASSERT_TRUE(qtfront::TypeKey(panel, ui::VK_E, ui::MK_CONTROL));
                settle();
                qtfront::PressKey(panel, ui::VK_CONTROL, false);
                break;
            case Cmd::kOutput: ASSERT_TRUE(qtfront::TriggerMenuCommand(kM03Toggle)); break;
            case Cmd::kTeachIn: ASSERT_TRUE(qtfront::TriggerMenuCommand(kTeachCommand)); break;
            case Cmd::kSpaceOnEndButton:
                ui::Invoke([] { g_operatePanel.GetDlgItem(res::kPanelEnd).SetFocus(); });
                ASSERT_TRUE(Eventually([&] { return qtfront::FocusedControl(panel) == res::kPanelEnd; }));
                ASSERT_TRUE(qtfront::PressKeyAtFocus(ui::VK_SPACE, true));
                ASSERT_TRUE(qtfront::PressKeyAtFocus(ui::VK_SPACE, false));
                break;
        }
        settle();

        // --- a refusal: the words, and nothing of the command on the card ---
        if (cell.refusal) {
            if (!Eventually([&] { return status() == cell.refusal; }, 3000ms))
                fail("the status bar shows \"" + status() + "\", not \"" + cell.refusal + "\"");
            if (NewestModalDialog() != 0) fail("a dialog opened");
            if (cell.cmd == Cmd::kTeachIn && cell.state != State::kTeachIn && g_operatingMode.load() == kOperatingTeach)
                fail("teach-in began");
            if (cell.state != State::kRunning) stands("after the refused command");
            if (cell.state == State::kM00 && g_runWait.load() != kRunWaitProgramStop) fail("the M00 stop went on");
            if (cell.state == State::kPaused && g_continueFaceActive.load() != 1) fail("the pause went on");
            // Finish the run as the program goes on: 继续 from the pause, Space on the panel at M00.
            if (cell.state == State::kPaused) {
                ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelContinue));
            }
            if (cell.state == State::kM00) press(ui::VK_SPACE);
            if (cell.state == State::kSingleBlock) {
                if (g_runWait.load() != kRunWaitSingleBlock) fail("the single-block wait went on");
                singleBlocksToTheEnd();
            }
            if (run) endedAsWritten(pieces);
            if (FramesWithBits(framesBefore, 0x0001) != 0) fail("the output switched");
            return;
        }

        // --- offered: what the command does in that state ---
        switch (cell.cmd) {
            case Cmd::kSkewReturn:
                if (!Eventually([&] { return KeptX() == 0 && server_.card().QueueLevel() == 0; }))
                    fail("偏转 返回 left the head at X " + std::to_string(KeptX()));
                break;
            case Cmd::kJogKey:
            case Cmd::kJogButton:
                if (!Eventually([&] { return KeptX() > xBefore; }, 3000ms)) fail("the jog moved nothing");
                if (cell.state == State::kPaused) {
                    ASSERT_TRUE(paused());
                    ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelContinue));
                    endedAsWritten(pieces);
                }
                break;
            case Cmd::kOutput:
                if (!Eventually([&] { return FramesWithBits(framesBefore, 0x0001) > 0; }, 3000ms))
                    fail("M03 never reached the card");
                if (cell.state == State::kPaused) {
                    ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelContinue));
                    endedAsWritten(pieces);
                }
                break;
            case Cmd::kSpaceOnEndButton:
            case Cmd::kContinue:
                if (cell.state == State::kM00 && !Eventually([] { return g_runWait.load() != kRunWaitProgramStop; }))
                    fail("继续 did not end the M00 stop");
                if (cell.state == State::kSingleBlock) {
                    if (!Eventually([&] { return KeptX() != xBefore; }, 5000ms)) fail("继续 ran no next block");
                    singleBlocksToTheEnd();
                }
                endedAsWritten(pieces);
                break;
            case Cmd::kBack:
                if (!Eventually([&] { return KeptX() < xBefore; }, 5000ms)) fail("回退 moved nothing back");
                if (!Eventually([] { return g_runWait.load() == kRunWaitCutStart; })) fail("the retrace did not wait");
                ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelContinue));
                endedAsWritten(pieces);
                break;
            case Cmd::kReturnToStart:
                if (!idle() || !Eventually([&] { return KeptX() == 0 && KeptY() == 0 && g_runLatch.load() == 0; }))
                    fail("回起点 left the head at X " + std::to_string(KeptX()));
                break;
            case Cmd::kRun: endedAsWritten(pieces); break;
            case Cmd::kHoming:
            case Cmd::kTeachIn: break;
        }
    });

    window.Show("test_command_states_qt", operatorThread);
    std::string all;
    for (const std::string& w : wrong) all += "\n  " + w;
    EXPECT_TRUE(wrong.empty()) << CellName(cell) << all;
}

std::vector<Cell> Cells() {
    using C = Cmd;
    using S = State;
    return {
        // At rest: the moves from the window are offered; nothing holds to go on or back in.
        {C::kSkewReturn, S::kAtRest, nullptr},
        {C::kJogKey, S::kAtRest, nullptr},
        {C::kOutput, S::kAtRest, nullptr},
        {C::kContinue, S::kAtRest, "未运行时不能继续"},
        {C::kBack, S::kAtRest, "未运行时不能回退"},
        // A run that moves owns the card: every command from the window is refused.
        {C::kSkewReturn, S::kRunning, "运行中不能偏转返回"},
        {C::kRun, S::kRunning, "运行中不能运行"},
        {C::kContinue, S::kRunning, "运行中不能继续"},
        {C::kBack, S::kRunning, "运行中不能回退"},
        {C::kReturnToStart, S::kRunning, "运行中不能回起点"},
        {C::kJogKey, S::kRunning, "运行中不能点动"},
        {C::kJogButton, S::kRunning, "运行中不能点动"},
        {C::kHoming, S::kRunning, "运行中不能回零"},
        {C::kOutput, S::kRunning, "运行中不能开关输出"},
        {C::kTeachIn, S::kRunning, "运行中不能视教编程"},
        // A pause offers what the README gives it; the rest is refused.
        {C::kSkewReturn, S::kPaused, "暂停中不能偏转返回"},
        {C::kRun, S::kPaused, "暂停中不能运行"},
        {C::kHoming, S::kPaused, "暂停中不能回零"},
        {C::kTeachIn, S::kPaused, "暂停中不能视教编程"},
        {C::kContinue, S::kPaused, nullptr},
        {C::kBack, S::kPaused, nullptr},
        {C::kReturnToStart, S::kPaused, nullptr},
        {C::kJogKey, S::kPaused, nullptr},
        {C::kJogButton, S::kPaused, nullptr},
        {C::kOutput, S::kPaused, nullptr},
        // Held at M00 the run waits for 继续, Space or the start input, and for nothing else.
        {C::kSkewReturn, S::kM00, "M00等待中不能偏转返回"},
        {C::kRun, S::kM00, "M00等待中不能运行"},
        {C::kBack, S::kM00, "M00等待中不能回退"},
        {C::kReturnToStart, S::kM00, "M00等待中不能回起点"},
        {C::kJogKey, S::kM00, "M00等待中不能点动"},
        {C::kJogButton, S::kM00, "M00等待中不能点动"},
        {C::kHoming, S::kM00, "M00等待中不能回零"},
        {C::kOutput, S::kM00, "M00等待中不能开关输出"},
        {C::kTeachIn, S::kM00, "M00等待中不能视教编程"},
        {C::kContinue, S::kM00, nullptr},
        {C::kSpaceOnEndButton, S::kM00, nullptr},
        // So too at the single-block wait.
        {C::kSkewReturn, S::kSingleBlock, "单段等待中不能偏转返回"},
        {C::kRun, S::kSingleBlock, "单段等待中不能运行"},
        {C::kJogKey, S::kSingleBlock, "单段等待中不能点动"},
        {C::kContinue, S::kSingleBlock, nullptr},
        // Teach-in moves the head by its jogs and its own buttons only.
        {C::kSkewReturn, S::kTeachIn, "视教中不能偏转返回"},
        {C::kHoming, S::kTeachIn, "视教中不能回零"},
        {C::kTeachIn, S::kTeachIn, "视教中不能视教编程"},
    };
}

INSTANTIATE_TEST_SUITE_P(EveryState, CommandStates, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return CellName(info.param); });

}  // namespace
