// Teach-in from the real window under the offscreen platform against the card emulator on
// loopback, with the demo working folder (1 µm per pulse): a path taught from the menu command
// and the panel's buttons, the program "temp" it leaves, and that program loaded back for
// correction, its first node moved by a jog, and written back under its own name; an arc
// taught with the buttons after straight points.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/card_link.h"
#include "core/jog.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "panel/teach_record.h"
#include "platform/net/udp.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frontend.h"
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

constexpr int kTeachCommand = 32865;
constexpr int kStepRadio = 1415;  // jog by single steps of the edits
constexpr int kSegWeld = 1457;
// The two edits hold the length of one jog step in mm. At 1 µm per pulse a text of "10" makes one
// step 10000 pulses.
constexpr int kTeachStepX = 1115, kTeachStepY = 1116;
constexpr int kJogXPlus = 1163, kJogYPlus = 1165, kJogXMinus = 1089, kJogYMinus = 1091;

// Binary mode keeps the bytes as they were written, so the exact comparison of a whole program
// also covers its line ends. A file that can't be opened gives an empty string, which then fails
// the checks on its text.
std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Splits at newlines and drops one trailing CR, so files with either line end compare alike. Empty
// lines inside the text are kept, but a final newline adds no extra entry: "G90\nM02\n" gives two
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// When the file was last written, to the nanosecond the file system keeps.
long long Written(const fs::path& p) {
    struct stat st {};
    // A missing file counts as time 0, so its later creation compares as newer.
    if (::stat(p.c_str(), &st) != 0) return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Signed X and Y pulses the card kept since a mark.
struct XY {
    // The values are net: a move out and the same move back within one interval add up to 0.
    long long x = 0, y = 0;
};

// The test's folder goes when the test ends, the working folder leaving it first.
struct RemoveAtEnd {
    fs::path dir;
    ~RemoveAtEnd() {
        // The overloads with an error code keep a failed clean-up from throwing out of the
        // destructor.
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir, ec);
    }
};

TEST(TeachInRealWindow, TaughtPathReturnsWritesTempAndIsCorrectedUnderItsOwnName) {
    // The last argument 0 leaves a platform already set in the environment in force. It has to be
    // set before the window brings Qt up.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("teachqt");

    cardsim::Server server;
    ASSERT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kRealTime);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);
    // Declared before the window and after the server: destruction runs in reverse, so the window
    // goes first, then the folder, and the emulator last.
    RemoveAtEnd removeAtEnd{dir};


    RealWindow window;

    // Filled by the operator thread and checked by the test's thread only after Show has returned,
    // hence without a lock. Most defaults (false, -1, empty) are values the checks reject, so a
    // step that was never reached shows up as a failure.
    struct Seen {
        bool teaching = false, startTaken = false, buttonsBack = false;
        int pointsTaught = -1;
        std::string emptyTemp;
        XY toNode, correction, correctedBack;
        int selected = -1;
        bool notReopened = false;
        XY stepX, stepY, back;
        std::string temp, title, editorText, shownLine;
        bool runLayout = false, normalMode = false;
        bool correcting = false, nodeControlsShown = false;
        int loadedCount = -1;
        bool rewritten = false, correctedEnded = false;
        std::string corrected, correctedPath;
        std::vector<std::string> boxes;
    } seen;

    // Plays the operator while the test's own thread runs the window. A failed ASSERT in here
    // returns from this lambda only; the checks after Show still run on whatever was gathered
    // until then.
    std::thread operatorThread([&] {
        // Declared first, so it is destroyed on each way out of the lambda, the early return of a
        // failed ASSERT included.
        const CloseWhenDone closer;
        // Runs a question on the UI thread, where the controls and the document live, and hands
        // back its answer. The local r is captured by reference, so this relies on Invoke
        // returning only after f has run.
        auto onUi = [](auto f) {
            bool r = false;
            ui::Invoke([&] { r = f(); });
            return r;
        };
        auto settle = [] { ui::Invoke([] {}); };  // everything posted before has been handled
        // The card's totals keep growing through the test, so a movement is measured as the
        // difference between a mark taken before the click and the totals after it.
        auto mark = [&] { return server.card().Kept(); };
        auto since = [&](const cardsim::PulseTotals& from) {
            // Wait until the card has played out what it queued, then take what it kept.
            EXPECT_TRUE(Eventually([&] { return server.card().QueueLevel() == 0; }));
            const cardsim::PulseTotals now = server.card().Kept();
            return XY{now.pulses[kAxisX] - from.pulses[kAxisX], now.pulses[kAxisY] - from.pulses[kAxisY]};
        };
        // A box the run did not expect would hold the UI thread: note it and close it.
        auto closeBoxes = [&] {
            // One OK per text found. The texts stay in seen.boxes, which must be empty at the end,
            // so closing a box keeps the run going without hiding it.
            for (const std::string& t : qtfront::OpenBoxTexts()) {
                seen.boxes.push_back(t);
                qtfront::AnswerNewestBox(ui::IDOK);
            }
        };
        // Presses a panel control by its id. The handler is allowed to finish before boxes are
        // looked for, so one that it opened is already listed.
        auto click = [&](int id) {
            ui::Hwnd panel = 0;
            ui::Invoke([&] { panel = g_operatePanel.GetSafeHwnd(); });
            EXPECT_TRUE(qtfront::ClickControl(panel, id)) << "control " << id;
            settle();
            closeBoxes();
        };

        ASSERT_TRUE(Eventually([&] {
            return window.Started() && onUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; });
        }));
        ASSERT_LE(g_lastLineIndex.load(), 4);  // no program open: teaching starts empty

        // Ended before any point: "temp" is written, but not opened.
        std::string titleBefore;
        ui::Invoke([&] { titleBefore = g_document->GetTitle(); });
        // Repeated until the command is accepted once; the mode change that follows is waited for
        // separately.
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(kTeachCommand); }));
        settle();
        ASSERT_TRUE(Eventually([] { return g_operatingMode.load() == kOperatingTeach; }));
        click(res::kPanelEnd);
        // Both conditions matter: the mode shows that teaching has ended, and the ready flag that
        // the next teach command can be given.
        ASSERT_TRUE(Eventually([] { return g_operatingMode.load() == kOperatingNormal && g_machineReady.load() == 1; }));
        // Read now, because the next teaching run writes the same file again.
        seen.emptyTemp = ReadAll(dir / "temp");
        seen.notReopened = onUi([&] { return g_document->GetTitle() == titleBefore && g_lastLineIndex.load() <= 4; });

        // Teach command on the empty program.
        ASSERT_TRUE(qtfront::TriggerMenuCommand(kTeachCommand));
        settle();
        seen.teaching = Eventually([] { return g_operatingMode.load() == kOperatingTeach; });
        ASSERT_TRUE(seen.teaching);

        // 起点, then the weld radio.
        click(res::kPanelRun);
        // Taking the start makes the end button active but leaves the point number at 0: the start
        // is not the first taught point.
        seen.startTaken = onUi([] { return g_teachEndActive.load() == 1 && g_operatePanel.m_teachPoint.load() == 0; });
        click(kSegWeld);

        // Steps of 10 mm in X and 5 mm in Y from the teach step edits, by single steps.
        ui::Invoke([] {
            g_operatePanel.GetDlgItem(kTeachStepX).SetWindowText("10");
            g_operatePanel.GetDlgItem(kTeachStepY).SetWindowText("5");
        });
        click(kStepRadio);
        // The jog clicks below count on one press being one step, so the mode has to be in force
        // first.
        ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 2; }));

        cardsim::PulseTotals from = mark();
        click(kJogXPlus);
        // The end point is taken where the axes stand, so the step must be finished before the end
        // button is pressed.
        ASSERT_TRUE(Eventually([] { return g_manualMoveBusy.load() == 0 && g_machineReady.load() == 1; }));
        seen.stepX = since(from);
        click(res::kPanelPause);  // 终点

        from = mark();
        click(kJogYPlus);
        ASSERT_TRUE(Eventually([] { return g_manualMoveBusy.load() == 0 && g_machineReady.load() == 1; }));
        seen.stepY = since(from);
        click(res::kPanelPause);  // 终点
        // The pressed buttons hide only until their release.
        seen.buttonsBack = onUi([] {
            return g_operatePanel.GetDlgItem(res::kPanelRun).IsWindowVisible() &&
                   g_operatePanel.GetDlgItem(res::kPanelPause).IsWindowVisible();
        });
        seen.pointsTaught = g_teachCounts[0].load();

        // 结束: the return to the start, "temp" written and opened.
        from = mark();
        click(res::kPanelEnd);
        seen.normalMode = Eventually([] { return g_operatingMode.load() == kOperatingNormal; });
        seen.back = since(from);
        seen.temp = ReadAll(dir / "temp");
        // The result is dropped on purpose: if the title never changes, the check on seen.title
        // after the run reports it.
        Eventually([&] { return onUi([] { return g_document->GetTitle() == "temp"; }); });
        ui::Invoke([&] {
            seen.title = g_document->GetTitle();
            COrvexView* v = g_document->View();
            for (int i = 0; i < v->GetLineCount(); ++i) seen.editorText += v->GetLine(i) + "\n";
            // Line numbers in the view start at 0, so 6 is the first cut, "N1 G01 X10.0000
            // Y0.0000". Its characters are selected so that the drawn selection can be compared
            // with that text.
            const int at = v->LineIndex(6);
            v->SetSel(at, at + v->LineLength(6));
            auto shown = [](int id) { return g_operatePanel.GetDlgItem(id).IsWindowVisible(); };
            seen.runLayout = shown(res::kPanelPieceCount) && shown(res::kPanelOverrideSlider) && !shown(kSegWeld) &&
                             !shown(kTeachStepX) && !shown(res::kPanelMoveToNode);
        });
        ui::Hwnd editor = 0;
        ui::Invoke([&] { editor = g_document->View()->GetSafeHwnd(); });
        Eventually([&] { return !(seen.shownLine = qtfront::ShownSelection(editor)).empty(); });

        // The teach command on "temp" loads it for correction; 结束 writes it back in place.
        const long long before = Written(dir / "temp");
        ASSERT_TRUE(Eventually([] { return g_machineReady.load() == 1; }));
        ASSERT_TRUE(qtfront::TriggerMenuCommand(kTeachCommand));
        settle();
        closeBoxes();
        // The edit mode is read only once teaching has begun; 1 tells correction of a loaded
        // program from teaching a new one.
        seen.correcting = Eventually([] { return g_operatingMode.load() == kOperatingTeach; }) &&
                          g_teachEditMode.load() == 1;
        seen.loadedCount = g_teachCounts[0].load();
        ui::Invoke([&] {
            seen.nodeControlsShown = g_operatePanel.GetDlgItem(res::kPanelMoveToNode).IsWindowVisible() &&
                                     g_operatePanel.GetDlgItem(res::kPanelMoveToNode).IsWindowEnabled() &&
                                     g_operatePanel.GetDlgItem(res::kPanelRecordField).IsWindowVisible();
            seen.correctedPath = g_programPath;
        });
        // To node 1 (X 10) and one X step further: the node becomes X 20.
        from = mark();
        // The previous run ended at the start, so going to node 1 at X 10 must give 10000 pulses
        // in X and none in Y.
        click(res::kPanelMoveToNode);
        ASSERT_TRUE(Eventually([] { return g_machineReady.load() == 1; }));
        seen.toNode = since(from);
        seen.selected = g_teachSelPoint.load();
        from = mark();
        // The step of 10 mm and the single-step mode are still set from the first run, so this
        // moves the selected node from X 10 to X 20.
        click(kJogXPlus);
        ASSERT_TRUE(Eventually([] { return g_manualMoveBusy.load() == 0 && g_machineReady.load() == 1; }));
        seen.correction = since(from);
        from = mark();
        // Ending goes straight back from X 20, Y 0 to the start: -20000 pulses in X and 0 in Y,
        // without passing node 2.
        click(res::kPanelEnd);
        seen.correctedEnded = Eventually([] { return g_operatingMode.load() == kOperatingNormal; });
        seen.correctedBack = since(from);
        seen.rewritten = Eventually([&] { return Written(dir / "temp") > before; });
        seen.corrected = ReadAll(dir / "temp");
        closeBoxes();
    });

    // Returns after the operator thread is through, so everything below reads finished results.
    window.Show("test_teach_window_qt", operatorThread);

    EXPECT_EQ(seen.emptyTemp, "G90\nG64\nG00 X0 Y0 Z0 C0    A0 B0\nM02\n");
    EXPECT_TRUE(seen.notReopened);
    EXPECT_TRUE(seen.teaching);
    EXPECT_TRUE(seen.startTaken);
    EXPECT_EQ(seen.stepX.x, 10000);
    EXPECT_EQ(seen.stepX.y, 0);
    EXPECT_EQ(seen.stepY.x, 0);
    EXPECT_EQ(seen.stepY.y, 5000);
    EXPECT_TRUE(seen.buttonsBack);
    EXPECT_EQ(seen.pointsTaught, 2);
    EXPECT_EQ(seen.back.x, -10000);
    EXPECT_EQ(seen.back.y, -5000);
    EXPECT_TRUE(seen.normalMode);

    const std::vector<std::string> lines = Lines(seen.temp);
    // An ASSERT, because the indexed lines below would run past the end of a shorter program.
    ASSERT_EQ(lines.size(), 12u) << seen.temp;
    EXPECT_EQ(lines[0], "G90");
    EXPECT_EQ(lines[1], "G64");
    EXPECT_EQ(lines[2], "M09");
    // Only the form of the F, Z and P values is checked, not the numbers themselves. regex_match
    // needs the whole line to fit, so extra text fails too.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(M07 F\d+\.\d\d Z\d+\.\d\d P\d+\.\d\d N1 L)"))) << lines[3];
    EXPECT_EQ(lines[4], "M07");
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(F\d+\.\d)"))) << lines[5];
    EXPECT_EQ(lines[6], "N1 G01 X10.0000 Y0.0000");
    EXPECT_EQ(lines[7], "N2 G01 X10.0000 Y5.0000");
    EXPECT_EQ(lines[8], "M08");
    EXPECT_EQ(lines[9], "M10");
    EXPECT_EQ(lines[10], "G00 X0 Y0 Z0 C0    A0 B0");
    EXPECT_EQ(lines[11], "M02");

    EXPECT_EQ(seen.title, "temp");
    // The view can count an empty line after the last newline. Such lines are dropped at the end
    // only, so that the editor's text compares with the file's.
    std::vector<std::string> edited = Lines(seen.editorText);
    while (!edited.empty() && edited.back().empty()) edited.pop_back();
    EXPECT_EQ(edited, lines) << seen.editorText;
    EXPECT_EQ(seen.shownLine, "N1 G01 X10.0000 Y0.0000");
    EXPECT_TRUE(seen.runLayout);

    EXPECT_TRUE(seen.correcting);
    EXPECT_EQ(seen.loadedCount, 2);
    EXPECT_TRUE(seen.nodeControlsShown);
    EXPECT_EQ(fs::path(seen.correctedPath).filename(), "temp");
    EXPECT_EQ(seen.toNode.x, 10000);
    EXPECT_EQ(seen.toNode.y, 0);
    EXPECT_EQ(seen.selected, 1);
    EXPECT_EQ(seen.correction.x, 10000);
    EXPECT_EQ(seen.correctedBack.x, -20000);
    EXPECT_EQ(seen.correctedBack.y, 0);
    EXPECT_TRUE(seen.correctedEnded);
    EXPECT_TRUE(seen.rewritten);
    const std::vector<std::string> again = Lines(seen.corrected);
    // Eight lines are enough for the indexes 6 and 7 used below.
    ASSERT_GE(again.size(), 8u) << seen.corrected;
    EXPECT_EQ(again[6], "N1 G01 X20.0000 Y0.0000");
    // Node 2 keeps its place: moving node 1 must not shift the points after it.
    EXPECT_EQ(again[7], "N2 G01 X10.0000 Y5.0000");
    EXPECT_EQ(again.back(), "M02");
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
}

// The operator's way to an arc: the end point pressed with the mouse after the pass point
// takes the arc's end, and the program cuts the arc.
TEST(TeachInRealWindow, ArcPressedWithTheMouseAfterStraightPointsIsWrittenAsAnArc) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("teacharcqt");

    cardsim::Server server;
    ASSERT_TRUE(server.Start(0x7F000001u, 0));
    server.card().SetMode(cardsim::Mode::kRealTime);
    UseCardAndFolder(server.Port(), std::to_string(FreePort()), dir);
    RemoveAtEnd removeAtEnd{dir};

    RealWindow window;
    bool endTaken = false, normalMode = false;
    std::string temp;
    std::vector<std::string> boxes;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        auto onUi = [](auto f) {
            bool r = false;
            ui::Invoke([&] { r = f(); });
            return r;
        };
        // Waits after each press until the axes stand still, so that repeated presses add up:
        // three presses at 1 mm are 3 mm.
        auto click = [&](int id, int times = 1) {
            for (int k = 0; k < times; ++k) {
                ui::Hwnd panel = 0;
                ui::Invoke([&] { panel = g_operatePanel.GetSafeHwnd(); });
                EXPECT_TRUE(qtfront::ClickControl(panel, id)) << "control " << id;
                ui::Invoke([] {});
                for (const std::string& t : qtfront::OpenBoxTexts()) {
                    boxes.push_back(t);
                    qtfront::AnswerNewestBox(ui::IDOK);
                }
                EXPECT_TRUE(Eventually([] { return g_manualMoveBusy.load() == 0 && g_machineReady.load() == 1; }));
            }
        };

        ASSERT_TRUE(Eventually([&] {
            return window.Started() && onUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; });
        }));
        // A new program makes sure the teach command starts an empty path; with a taught program
        // open it would load that one for correction.
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdFileNew));  // 文件 > 新建
        ui::Invoke([] {});
        ASSERT_TRUE(qtfront::TriggerMenuCommand(kTeachCommand));  // 视教编程
        ui::Invoke([] {});
        ASSERT_TRUE(Eventually([] { return g_operatingMode.load() == kOperatingTeach; }));
        ui::Invoke([] {
            g_operatePanel.GetDlgItem(kTeachStepX).SetWindowText("1");
            g_operatePanel.GetDlgItem(kTeachStepY).SetWindowText("1");
        });
        click(kStepRadio);  // 单步 1
        ASSERT_TRUE(Eventually([] { return g_jogMode.load() == 2; }));

        // Moves to (3, 2) before the start is taken. With the start away from the origin, the
        // program needs a dry move to reach it.
        click(kJogXPlus, 3);
        click(kJogYPlus, 2);
        click(res::kPanelRun);  // 起点
        // Ten steps from (3, 2) give the first end (13, 2); five in Y then give the second, (13,
        // 7).
        click(kJogXPlus, 10);
        click(res::kPanelPause);  // 终点
        click(kJogYPlus, 5);
        click(res::kPanelPause);
        click(res::kPanelReturnToStart);  // 直线 -> 圆弧
        // From (13, 7) to the pass point (8, 12), and below on to the end (3, 7). All three lie on
        // the circle of radius 5 around (8, 7), and the way over the top runs counter-clockwise,
        // hence G03.
        click(kJogXMinus, 5);
        click(kJogYPlus, 5);
        click(res::kPanelContinue);  // 弧经过点
        click(kJogXMinus, 5);
        click(kJogYMinus, 5);
        click(res::kPanelPause);  // 终点: the arc's end
        endTaken = g_teachEndActive.load() == 0 && g_teachCounts[0].load() == 5;
        click(res::kPanelEnd);
        normalMode = Eventually([] { return g_operatingMode.load() == kOperatingNormal; });
        temp = ReadAll(dir / "temp");
    });

    window.Show("test_teach_window_qt", operatorThread);

    EXPECT_TRUE(endTaken);
    EXPECT_TRUE(normalMode);
    const std::vector<std::string> lines = Lines(temp);
    // Two lines more than the straight path of the first test: the dry move to the start and the
    // arc.
    ASSERT_EQ(lines.size(), 14u) << temp;
    EXPECT_EQ(lines[2], "G00 X3.0000 Y2.0000");  // 起点: a dry move
    // Coordinates count from the origin, not from the taught start: 3 + 10 = 13.
    EXPECT_EQ(lines[7], "N1 G01 X13.0000 Y2.0000");
    EXPECT_EQ(lines[8], "N2 G01 X13.0000 Y7.0000");
    // The pass point comes first, then the end point.
    EXPECT_EQ(lines[9], "G03 X8.0000 Y12.0000 X3.0000 Y7.0000");
    EXPECT_EQ(lines[13], "M02");
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

}  // namespace
