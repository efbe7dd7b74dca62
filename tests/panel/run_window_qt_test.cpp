// A run from the real window under the offscreen platform against the card emulator on loopback:
// open a program, press Run, pause and continue from the keys and the buttons, stop with Esc; F4
// after the menu bar's menus had the keyboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/card_link.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/net/udp.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the card kept of a run: X and Y pulses (less what a hold dropped from its queue), and
// whether every frame with X steps had the X direction bit.
struct XTravel {
    long long pulses = 0;
    long long yPulses = 0;
    bool allPlus = true;
};

struct Mark {
    size_t frames;
    cardsim::PulseTotals kept;
};

Mark MarkNow(const cardsim::Card& card) { return {card.FrameCount(), card.Kept()}; }

XTravel TravelSince(const cardsim::Card& card, const Mark& from) {
    XTravel t;
    const cardsim::PulseTotals now = card.Kept();
    t.pulses = now.pulses[kAxisX] - from.kept.pulses[kAxisX];
    t.yPulses = now.pulses[kAxisY] - from.kept.pulses[kAxisY];
    const auto frames = card.Frames();
    for (size_t i = from.frames; i < frames.size(); ++i) {
        if (frames[i][2] == kCommandFrameTag) continue;
        const CardSegmentFrame f = CardSegmentFrame::Decode(frames[i].data());
        if (f.group[kAxisX].count != 0) t.allPlus = t.allPlus && (f.word & 0x0100) != 0;
    }
    return t;
}

// X pulses the card kept since `from`. Cheap enough to poll: copying the frames would hold the
// emulator's lock long enough to starve its replies.
long long XKeptSince(const cardsim::Card& card, const Mark& from) {
    return card.Kept().pulses[kAxisX] - from.kept.pulses[kAxisX];
}

// A copy of the demo folder holding the program `text` as its file `name`, the emulator in real
// time as its card, and File > Open answered with that program.
fs::path PrepareSession(const std::string& tag, const std::string& name, const std::string& text,
                        cardsim::Server& server) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder(tag);
    const fs::path program = dir / name;
    { std::ofstream(program, std::ios::binary) << text; }
    EXPECT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kRealTime);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);
    SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    return dir;
}

// On the operator's thread: start-up done and the panel ready, then File > Open; true once row
// `row` of the store holds `text`.
bool OpenWhenReady(const RealWindow& window, int row, const std::string& text) {
    if (!Eventually([&] { return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; }); }))
        return false;
    if (!Eventually([] { return qtfront::TriggerMenuCommand(57601); })) return false;  // File > Open
    return Eventually([&] { return OnUi([&] { return std::string(g_programLines[row].text) == text; }); });
}

// The operator's session. Without pauseMidMove: runs of a 10 mm line from the button, again,
// with F4, as a dry run and as a frame check. With it, on a 30 mm line still being sent: F9 and
// F11, F9 ignored with the foot pause off and the pause button instead, the override at 0 and Esc.
void RunScenario(bool pauseMidMove) {
    const std::string line = pauseMidMove ? "G01 X30 F600" : "G01 X10 F600";
    cardsim::Server server;
    const fs::path dir = PrepareSession("runqt", "line.cnc", "G91\n" + line + "\nM02\n", server);
    RealWindow window;

    struct Seen {
        bool opened = false;
        XTravel first, second, dry, frame, paused, footPause, button, stopped;
        bool frameMoved = false;
        std::string piecesBefore, piecesAfter;
        bool filesRewritten = false, runEnabled = false, heldByF9 = false, heldByButton = false;
        bool footPauseIgnored = false, stoodStill = false, stopEnded = false, gasOff = false;
        int piecesAfterStop = -1, piecesBeforeStop = -2;
    } seen;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        seen.opened = OpenWhenReady(window, 1, line);
        ui::Hwnd panel = 0;
        ui::Invoke([&] { panel = g_operatePanel.GetSafeHwnd(); });
        // The run thread is gone and the panel's end-of-run reset has run to its end.
        auto idle = [&] {
            return Eventually([&] {
                return OnUi([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
            });
        };
        auto pieces = [&] { return qtfront::ShownText(panel, res::kPanelPieceCount); };
        auto press = [&](int vk) {
            qtfront::PressKey(panel, vk, true);
            std::this_thread::sleep_for(30ms);
            qtfront::PressKey(panel, vk, false);
        };
        auto movedSince = [&](const Mark& from) { return XKeptSince(server.card(), from); };

        if (pauseMidMove) {
            // The line outlasts what the card queues ahead, so the executor is still sending it
            // when the keys and buttons below act.
            // F9 holds the run and F11 goes on; the whole line is still travelled (F4 starts it).
            Mark from = MarkNow(server.card());
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
            ASSERT_TRUE(Eventually([&] { return movedSince(from) > 0; }));
            press(ui::VK_F9);
            seen.heldByF9 = Eventually([] { return g_continueFaceActive.load() == 1 && g_moveFinished.load() == 1; });
            press(ui::VK_F11);
            ASSERT_TRUE(idle());
            seen.paused = TravelSince(server.card(), from);

            // With the foot pause off, F9 does not hold the run; the pause button still does.
            g_footPauseDisabled = 1;
            from = MarkNow(server.card());
            ASSERT_TRUE(qtfront::ClickControl(panel, res::kPanelRun));
            ASSERT_TRUE(Eventually([&] { return movedSince(from) > 0; }));
            press(ui::VK_F9);
            std::this_thread::sleep_for(300ms);
            seen.footPauseIgnored = g_continueFaceActive.load() == 0;
            ASSERT_TRUE(qtfront::ClickControl(panel, res::kPanelPause));
            seen.heldByButton = Eventually([] { return g_continueFaceActive.load() == 1 && g_moveFinished.load() == 1; });
            ASSERT_TRUE(qtfront::ClickControl(panel, res::kPanelContinue));
            ASSERT_TRUE(idle());
            seen.button = TravelSince(server.card(), from);
            g_footPauseDisabled = 0;
            (void)ui::GetAsyncKeyState(ui::VK_F9);  // no press left over for the next run

            // At an override of 0 the run stands still; Esc still ends it through the abort ending.
            seen.piecesBeforeStop = g_pieceCount.load();
            from = MarkNow(server.card());
            ASSERT_TRUE(qtfront::ClickControl(panel, res::kPanelRun));
            ASSERT_TRUE(Eventually([&] { return movedSince(from) > 0; }));
            ui::Invoke([] {
                g_operatePanel.GetDlgItem(res::kPanelOverrideSlider).SetPos(0);
                g_operatePanel.OnOverrideSlider();
            });
            std::this_thread::sleep_for(300ms);
            const long long still = movedSince(from);
            std::this_thread::sleep_for(300ms);
            seen.stoodStill = movedSince(from) == still && still < 30000 && g_runLatch.load() == 1;
            press(ui::VK_ESCAPE);
            seen.stopEnded = idle();
            seen.stopped = TravelSince(server.card(), from);
            seen.piecesAfterStop = g_pieceCount.load();
            seen.gasOff = (g_outputWord.load() & 0x0008) == 0;
            ui::Invoke([] {
                g_operatePanel.GetDlgItem(res::kPanelOverrideSlider).SetPos(100);
                g_operatePanel.OnOverrideSlider();
            });
            return;
        }

        // Run from the button.
        ASSERT_TRUE(Eventually([&] { return !pieces().empty(); }));
        Mark from = MarkNow(server.card());
        seen.piecesBefore = pieces();
        fs::remove(dir / "times.dat");
        fs::remove(dir / "positions.dat");
        from = MarkNow(server.card());
        ASSERT_TRUE(qtfront::ClickControl(panel, res::kPanelRun));
        ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 1; }));
        ASSERT_TRUE(idle());
        seen.first = TravelSince(server.card(), from);
        seen.piecesAfter = Eventually([&] { return pieces() != seen.piecesBefore; }) ? pieces() : "";
        seen.filesRewritten = fs::exists(dir / "times.dat") && fs::exists(dir / "positions.dat");
        seen.runEnabled = Eventually([&] { return g_operatePanel.GetDlgItem(res::kPanelRun).IsWindowEnabled(); });

        // A second press runs it again.
        from = MarkNow(server.card());
        ASSERT_TRUE(qtfront::ClickControl(panel, res::kPanelRun));
        ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 1; }));
        ASSERT_TRUE(idle());
        seen.second = TravelSince(server.card(), from);

        // The dry run (Ctrl+T) moves the same line; the frame check goes out along it and back.
        from = MarkNow(server.card());
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdDryRun));
        ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 1; }));
        ASSERT_TRUE(idle());
        seen.dry = TravelSince(server.card(), from);
        from = MarkNow(server.card());
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdFrameCheck));
        ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 1; }));
        ASSERT_TRUE(idle());
        seen.frame = TravelSince(server.card(), from);
        const auto frames = server.card().Frames();
        for (size_t i = from.frames; i < frames.size(); ++i)
            if (frames[i][2] != kCommandFrameTag && CardSegmentFrame::Decode(frames[i].data()).group[kAxisX].count != 0)
                seen.frameMoved = true;

    });

    window.Show("test_panel_run_qt", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(seen.opened);
    if (pauseMidMove) {
        EXPECT_TRUE(seen.heldByF9);
        EXPECT_EQ(seen.paused.pulses, 30000);
        EXPECT_TRUE(seen.footPauseIgnored);
        EXPECT_TRUE(seen.heldByButton);
        EXPECT_EQ(seen.button.pulses, 30000);
        EXPECT_TRUE(seen.stoodStill);
        EXPECT_TRUE(seen.stopEnded);
        EXPECT_LT(seen.stopped.pulses, 30000);
        EXPECT_EQ(seen.piecesAfterStop, seen.piecesBeforeStop);
        EXPECT_TRUE(seen.gasOff);
    } else {
        EXPECT_EQ(seen.first.pulses, 10000);
        EXPECT_TRUE(seen.first.allPlus);
        EXPECT_EQ(seen.first.yPulses, 0);
        EXPECT_EQ(std::stoi(seen.piecesAfter.empty() ? "-1" : seen.piecesAfter), std::stoi(seen.piecesBefore) + 1);
        EXPECT_TRUE(seen.filesRewritten);
        EXPECT_TRUE(seen.runEnabled);
        EXPECT_EQ(seen.second.pulses, 10000);
        EXPECT_EQ(seen.dry.pulses, 10000);
        EXPECT_TRUE(seen.frameMoved);
        EXPECT_EQ(seen.frame.pulses, 0);  // out along the frame and back to the start
    }

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// A dry run with laser and gas words: F4 pressed during its first move is refused and leaves
// the dry run as it was, so after Pause and Continue no frame switches the laser or the gas on.
void DryRunWithF4Pressed() {
    cardsim::Server server;
    const fs::path dir = PrepareSession("dryf4", "cut.cnc", "G91\nM07\nG01 X30 F600\nM08\nM02\n", server);
    RealWindow window;
    struct Seen {
        bool opened = false, held = false, ended = false, gasOff = false;
        int modeAfterF4 = -1;
        long long pulses = 0;
        int outputFrames = 0;
    } seen;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        seen.opened = OpenWhenReady(window, 2, "G01 X30 F600");
        ui::Hwnd panel = 0;
        ui::Invoke([&] { panel = g_operatePanel.GetSafeHwnd(); });

        const Mark from = MarkNow(server.card());
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdDryRun));
        ASSERT_TRUE(Eventually([&] { return XKeptSince(server.card(), from) > 0; }));
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
        ui::Invoke([] {});  // the command has run on the UI thread
        seen.modeAfterF4 = g_runMode.load();
        ASSERT_TRUE(qtfront::ClickControl(panel, res::kPanelPause));
        seen.held = Eventually([] { return g_continueFaceActive.load() == 1 && g_moveFinished.load() == 1; });
        ASSERT_TRUE(qtfront::ClickControl(panel, res::kPanelContinue));
        seen.ended = Eventually([] {
            return OnUi([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
        });
        seen.pulses = TravelSince(server.card(), from).pulses;
        const auto frames = server.card().Frames();
        for (size_t i = from.frames; i < frames.size(); ++i)
            if (frames[i][2] != kCommandFrameTag && (CardSegmentFrame::Decode(frames[i].data()).word & 0x000c) != 0)
                ++seen.outputFrames;
        seen.gasOff = (g_outputWord.load() & 0x0008) == 0;
    });

    window.Show("test_panel_run_qt", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(seen.opened);
    EXPECT_EQ(seen.modeAfterF4, kRunDry);
    EXPECT_TRUE(seen.held);
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.pulses, 30000);
    EXPECT_EQ(seen.outputFrames, 0);
    EXPECT_TRUE(seen.gasOff);

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// During a run, File > Open and the generators that replace the program are refused as F4 is:
// the editor, the title and, after the run, a save keep the running program's own text.
TEST(RunInRealWindow, OpeningAnotherProgramDuringARunIsRefused) {
    cardsim::Server server;
    const std::string running = "G91\nG01 X200 F600\nM02\n";
    const fs::path dir = PrepareSession("runopen", "demo1.cnc", running, server);
    const fs::path other = dir / "t1.cnc";
    { std::ofstream(other, std::ios::binary) << "G91\nG01 Y5 F600\nM02\n"; }
    RealWindow window;
    struct Seen {
        bool opened = false, running = false, stopped = false;
        std::string editor, title, editorBefore, titleBefore;
        int dialogsOpened = 0;
    } seen;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        seen.opened = OpenWhenReady(window, 1, "G01 X200 F600");
        ui::Hwnd panel = 0;
        ui::Invoke([&] {
            panel = g_operatePanel.GetSafeHwnd();
            seen.editorBefore = g_document->View()->GetWindowText();
            seen.titleBefore = g_document->GetTitle();
        });
        const Mark from = MarkNow(server.card());
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdRunWhole));
        seen.running = Eventually([&] { return XKeptSince(server.card(), from) > 0; });
        SetFileChooser([other](const std::string&, bool) -> std::optional<std::string> { return other.string(); });
        for (int command : {res::kCmdFileOpen, res::kCmdRectWeldProgram, res::kCmdCircleWeldProgram,
                            res::kCmdCylinderCutProgram, res::kCmdPartShapeLibrary}) {
            ASSERT_TRUE(qtfront::TriggerMenuCommand(command));
            ui::Invoke([] {});
            ui::Invoke([&] {
                for (ui::Window* w : ui::AllWindows())
                    if (auto* d = dynamic_cast<ui::Dialog*>(w); d && d->IsModal() && !d->Ended()) {
                        ++seen.dialogsOpened;
                        d->EndDialog(ui::IDCANCEL);
                    }
            });
        }
        ui::Invoke([&] {
            seen.editor = g_document->View()->GetWindowText();
            seen.title = g_document->GetTitle();
        });
        qtfront::PressKey(panel, ui::VK_ESCAPE, true);
        qtfront::PressKey(panel, ui::VK_ESCAPE, false);
        seen.stopped = Eventually([] {
            return OnUi([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
        });
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdFileSave));
        ui::Invoke([] {});
    });
    window.Show("test_panel_run_qt", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(seen.opened);
    EXPECT_TRUE(seen.running);
    EXPECT_TRUE(seen.stopped);
    EXPECT_EQ(seen.dialogsOpened, 0);
    EXPECT_EQ(seen.editor, seen.editorBefore);
    EXPECT_EQ(seen.title, seen.titleBefore);
    EXPECT_EQ(ReadFileBytes(dir / "demo1.cnc"), running);

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// The 参数 menu clicked open, then F4: a key the menu took must never hold or swallow the run.
// Each round twice, since the second round meets what the first one left.
TEST(RunInRealWindow, F4AfterTheParameterMenuRunsAndEscAndEndStopIt) {
    cardsim::Server server;
    const std::string program = "G91\nG01 X30 F600\nG01 X-30\nG01 X30\nM02\n";
    const fs::path dir = PrepareSession("menuf4", "moves.cnc", program, server);
    RealWindow window;
    enum class Close { kEsc, kEscReleaseLost, kNone };  // how the menu is left before F4
    enum class Stop { kEsc, kEnd };
    struct Round {
        std::string how;
        Close close;
        Stop stop;
        bool menuOpened = false, menuClosed = false, moved = false, ended = false;
    };
    std::vector<Round> rounds;
    for (int i = 0; i < 2; ++i) {
        // Esc whose release the X server hands to the popup the press closed: it never reaches us.
        rounds.push_back({"Esc with its release lost, F4, Esc", Close::kEscReleaseLost, Stop::kEsc});
        rounds.push_back({"Esc with its release lost, F4, 结束", Close::kEscReleaseLost, Stop::kEnd});
        // Esc leaves the keyboard with the menu bar, F4 goes there.
        rounds.push_back({"Esc, F4, Esc", Close::kEsc, Stop::kEsc});
        rounds.push_back({"Esc, F4, 结束", Close::kEsc, Stop::kEnd});
        // F4 typed while the popup has the keyboard.
        rounds.push_back({"F4 in the open menu, Esc", Close::kNone, Stop::kEsc});
    }
    bool opened = false;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        opened = OpenWhenReady(window, 1, "G01 X30 F600");
        ui::Hwnd panel = 0;
        ui::Invoke([&] { panel = g_operatePanel.GetSafeHwnd(); });
        auto type = [](int vk) {
            qtfront::PressKeyAsTyped(vk, true);
            std::this_thread::sleep_for(30ms);
            qtfront::PressKeyAsTyped(vk, false);
        };
        auto idle = [] {
            return Eventually([] {
                return OnUi([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
            });
        };
        for (Round& r : rounds) {
            r.menuOpened = Eventually([] { return qtfront::ClickMenuBarMenu("参数"); });
            if (r.close == Close::kEsc) type(ui::VK_ESCAPE);
            if (r.close == Close::kEscReleaseLost) qtfront::PressKeyInMenu(ui::VK_ESCAPE);
            const Mark from = MarkNow(server.card());
            type(ui::VK_F4);
            r.moved = Eventually([&] { return XKeptSince(server.card(), from) > 0; });
            r.menuClosed = Eventually([] { return !qtfront::MenuPopupOpen(); });
            if (r.stop == Stop::kEsc)
                type(ui::VK_ESCAPE);
            else
                qtfront::ClickControl(panel, res::kPanelEnd);
            r.ended = idle();
            if (!r.ended) {
                // The next round starts from an idle machine whatever happened here.
                qtfront::ClickControl(panel, res::kPanelEnd);
                idle();
            }
        }
    });

    window.Show("test_panel_run_qt", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(opened);
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.how);
        EXPECT_TRUE(r.menuOpened);
        EXPECT_TRUE(r.moved);
        EXPECT_TRUE(r.menuClosed);
        EXPECT_TRUE(r.ended);
    }

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

TEST(RunInRealWindow, RunRunAgainDryRunAndFrameCheckAgainstTheEmulator) { RunScenario(false); }

TEST(RunInRealWindow, F4DuringADryRunIsRefusedAndNoOutputComesOn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound steps are not run under ThreadSanitizer";
#endif
    DryRunWithF4Pressed();
}

TEST(RunInRealWindow, PauseFootPauseOverrideZeroAndEscMidLine) {
#if defined(__SANITIZE_THREAD__)
    // Each step must land while the executor still sends the line; the race checker slows the
    // program too much for that. The other builds run it.
    GTEST_SKIP() << "timing-bound steps are not run under ThreadSanitizer";
#endif
    RunScenario(true);
}

// The window's first showing already has the layout of the size it shows at: the client area is
// the size the model laid out for, the bars and the panel (made on a timer after start-up) stand
// where the model puts them.
TEST(RunInRealWindow, TheWindowFirstShowsLaidOutForItsSizeWithThePanel) {
    UseOffscreenScreen(1500, 950);  // not the size the model starts with
    cardsim::Server server;
    const fs::path dir = PrepareSession("firstshow", "line.cnc", "G01 X10 F600\nM02\n", server);
    RealWindow window;
    ui::Hwnd panel = 0, positionBar = 0;
    qtfront::FirstShown first;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && OnUi([] { return g_operatePanel.IsCreated(); }); }));
        ui::Invoke([&] {
            panel = g_operatePanel.GetSafeHwnd();
            positionBar = g_positionBar.GetSafeHwnd();
        });
        ASSERT_TRUE(Eventually([&] { return qtfront::MainWindowFirstShown().shown; }));
        first = qtfront::MainWindowFirstShown();
    });
    window.Show("test_first_show", operatorThread);

    ASSERT_TRUE(first.shown);
    EXPECT_EQ(first.clientW, first.modelW);
    EXPECT_EQ(first.clientH, first.modelH);
    EXPECT_GT(first.clientW, 1300);
    EXPECT_TRUE(first.misplaced.empty()) << first.misplaced.size() << " dialogs shown out of place";
    EXPECT_NE(std::find(first.dialogs.begin(), first.dialogs.end(), panel), first.dialogs.end()) << "no panel";
    EXPECT_NE(std::find(first.dialogs.begin(), first.dialogs.end(), positionBar), first.dialogs.end());

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
