// The pane the operator clicks is the one the frame's commands go to first, in the real window
// against the card emulator: after a click on the drawing, 单段运行与修正程序 starts and stops at
// each block, a jog there is written back into the program; the drawing's and the editor's other
// commands come from the menu, the keys and the toolbar; a click back in the editor makes it
// active again. One CTest test per cell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/card_link.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tools/cardsim/inprocess.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A comment, CR LF and two blocks: X 5 mm, then Y 5 mm.
const std::string kProgram = "; two blocks\r\nG91\r\nG01 X5 F600\r\nG01 Y5\r\nM02\r\n";
constexpr int kYBlockLine = 3;  // the editor's line of "G01 Y5"
constexpr int kBitLimitXMinus = 0;  // the card's input that jogs X+ where the limits are jog buttons

enum class Pane { kDrawing, kEditorAfterDrawing };
enum class Way { kMenu, kKey, kToolbar };
enum class Outcome { kSingleBlockRun, kClickTheDrawingBox, kHomingDialog, kCheckResult, kRunsTheYBlock };

struct Case {
    const char* name;
    Pane pane;
    int command;
    Way way;
    int key;  // with Ctrl, for kKey
    Outcome outcome;
};

const Case kCases[] = {
    {"SingleBlockFromTheMenuAfterAClickOnTheDrawing", Pane::kDrawing, res::kCmdSingleBlock, Way::kMenu, 0,
     Outcome::kSingleBlockRun},
    {"SingleBlockFromTheMenuAfterAClickBackInTheEditor", Pane::kEditorAfterDrawing, res::kCmdSingleBlock, Way::kMenu,
     0, Outcome::kClickTheDrawingBox},
    {"HomingByCtrlEWithTheDrawingActive", Pane::kDrawing, res::kCmdHoming, Way::kKey, ui::VK_E, Outcome::kHomingDialog},
    {"HomingByTheToolbarWithTheDrawingActive", Pane::kDrawing, res::kCmdHoming, Way::kToolbar, 0,
     Outcome::kHomingDialog},
    {"HomingByCtrlEWithTheEditorActiveAgain", Pane::kEditorAfterDrawing, res::kCmdHoming, Way::kKey, ui::VK_E,
     Outcome::kHomingDialog},
    {"CheckFromTheMenuWithTheDrawingActive", Pane::kDrawing, res::kCmdCheckProgram, Way::kMenu, 0,
     Outcome::kCheckResult},
    {"CheckByCtrlCWithTheDrawingActive", Pane::kDrawing, res::kCmdCheckProgram, Way::kKey, ui::VK_C,
     Outcome::kCheckResult},
    {"CaretLineFromTheMenuWithTheDrawingActive", Pane::kDrawing, res::kCmdRunCaretLine, Way::kMenu, 0,
     Outcome::kRunsTheYBlock},
    {"FromTheCaretByCtrlDWithTheDrawingActive", Pane::kDrawing, res::kCmdRunFromCaret, Way::kKey, ui::VK_D,
     Outcome::kRunsTheYBlock},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ActiveViewInRealWindow : public ::testing::TestWithParam<Case> {};

ui::View* Pane0() { return ui::MainFrame() ? ui::MainFrame()->SplitterPane(0) : nullptr; }
ui::View* Pane1() { return ui::MainFrame() ? ui::MainFrame()->SplitterPane(1) : nullptr; }
ui::View* Active() { return ui::MainFrame() ? ui::MainFrame()->GetActiveView() : nullptr; }

// A key with Ctrl held, as the keyboard gives it to whatever has the focus.
bool CtrlKeyAtFocus(int vk) {
    return qtfront::PressKeyAtFocus(ui::VK_CONTROL, true) && qtfront::PressKeyAtFocus(vk, true) &&
           qtfront::PressKeyAtFocus(vk, false) && qtfront::PressKeyAtFocus(ui::VK_CONTROL, false);
}


// The texts the drawing shows now.
std::vector<std::string> DrawingTexts() {
    std::vector<std::string> out;
    ui::Invoke([&] {
        ui::View* v = Pane1();
        if (!v) return;
        const ui::Surface& s = v->GetSurface();
        std::lock_guard lk(s.Mutex());
        for (const ui::TextRun& r : s.RunsLocked()) out.push_back(r.text);
    });
    return out;
}

bool Shows(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t.find(text) != std::string::npos) return true;
    return false;
}

// The number after `letter` in a line, or nothing.
std::optional<double> WordValue(const std::string& line, char letter) {
    const size_t at = line.find(letter);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(line.substr(at + 1));
}

std::vector<std::string> CrlfLines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t from = 0; from < text.size();) {
        const size_t end = text.find("\r\n", from);
        if (end == std::string::npos) {
            out.push_back(text.substr(from));
            break;
        }
        out.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    return out;
}

TEST_P(ActiveViewInRealWindow, TheClickedPaneTakesTheCommand) {
    const Case& c = GetParam();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder(std::string("activeview-") + c.name);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    const fs::path program = dir / "blocks.cnc";
    { std::ofstream(program, std::ios::binary) << kProgram; }

    cardsim::InProcessCard card;
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    RealWindow window;

    std::vector<std::string> boxes;
    std::string written, shown;
    long long xFirstBlock = 0, xAfterJog = 0, yMoved = 0, xMoved = 0;
    bool waitedAfterFirst = false, waitedAfterSecond = false, ended = false, dialogOpened = false;
    bool checkShown = false, activeAsClicked = false;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        const UnmodifiedWhenDone unmodified;
        ASSERT_TRUE(Eventually([&] {
            return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; });
        }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(res::kCmdFileOpen); }));
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() >= 4; }));
        ui::Hwnd editor = 0, drawing = 0;
        ui::Invoke([&] {
            editor = Pane0()->GetSafeHwnd();
            drawing = Pane1()->GetSafeHwnd();
            // The caret on the Y block, for the caret commands.
            COrvexView* v = g_document->View();
            const int at = v->LineIndex(kYBlockLine);
            v->SetSel(at, at);
            // This machine's limit inputs are jog buttons: the jog of a single block's wait.
            g_limitAsJogButtons = 1;
        });
        ASSERT_TRUE(OnUi([] { return Active() == Pane0(); })) << "the editor is active when the window opens";

        ASSERT_TRUE(qtfront::ClickViewAsUser(drawing, 60, 60));
        ASSERT_TRUE(Eventually([] { return OnUi([] { return Active() == Pane1(); }); }))
            << "a click on the drawing makes it the active view";
        if (c.pane == Pane::kEditorAfterDrawing) {
            ASSERT_TRUE(qtfront::ClickViewAsUser(editor, 5, 5));
            ASSERT_TRUE(Eventually([] { return OnUi([] { return Active() == Pane0(); }); }))
                << "a click in the editor makes it the active view again";
            // The click put the caret on the first line: back on the Y block.
            ui::Invoke([] {
                COrvexView* v = g_document->View();
                const int at = v->LineIndex(kYBlockLine);
                v->SetSel(at, at);
            });
        }
        activeAsClicked = true;

        const cardsim::PulseTotals before = card.card().Kept();
        switch (c.way) {
            case Way::kMenu: ASSERT_TRUE(qtfront::TriggerMenuCommand(c.command)); break;
            case Way::kKey: ASSERT_TRUE(CtrlKeyAtFocus(c.key)); break;
            case Way::kToolbar: ASSERT_TRUE(Eventually([&] { return qtfront::ClickToolButton(c.command); })); break;
        }
        auto moved = [&](int axis) { return card.card().Kept().pulses[axis] - before.pulses[axis]; };
        auto waiting = [] { return g_motionBusy.load() == 1 && g_moveFinished.load() == 1; };

        switch (c.outcome) {
            case Outcome::kSingleBlockRun: {
                waitedAfterFirst = Eventually([&] { return waiting() && moved(kAxisX) > 0; }, 10s);
                ASSERT_TRUE(waitedAfterFirst) << "the single-block run did not start or did not wait";
                std::this_thread::sleep_for(200ms);
                xFirstBlock = moved(kAxisX);
                EXPECT_EQ(moved(kAxisY), 0) << "the second block ran before the go-on";
                // The operator holds the X- limit input, this machine's X+ jog button, a moment.
                const uint8_t pressed[4] = {0, 0, 0, 1u << kBitLimitXMinus};
                const uint8_t released[4] = {0, 0, 0, 0};
                card.card().SetInputs(pressed);
                Eventually([&] { return moved(kAxisX) > xFirstBlock + 50; }, 5s);
                card.card().SetInputs(released);
                std::this_thread::sleep_for(200ms);
                xAfterJog = moved(kAxisX);
                // The run gave the panel's Run button the keyboard: Space goes on from the drawing.
                // Pressed and let go in one step: the emulator runs a block faster than a key is
                // held, and a go-on key still down at the next wait goes on from there too.
                ASSERT_TRUE(qtfront::ClickViewAsUser(drawing, 60, 60));
                ASSERT_TRUE(qtfront::TypeKey(drawing, ui::VK_SPACE, 0, " "));
                waitedAfterSecond = Eventually([&] { return waiting() && moved(kAxisY) > 0; }, 10s);
                ASSERT_TRUE(qtfront::TypeKey(drawing, ui::VK_SPACE, 0, " "));
                ended = Eventually([] { return g_motionBusy.load() == 0; }, 10s);
                Eventually([&] { return ReadFileBytes(program) != kProgram; }, 3s);
                ui::Invoke([&] { shown = g_document->View()->GetWindowText(); });
                break;
            }
            case Outcome::kClickTheDrawingBox:
                Eventually([] { return !qtfront::OpenBoxTexts().empty(); }, 5s);
                std::this_thread::sleep_for(300ms);
                xMoved = moved(kAxisX);
                break;
            case Outcome::kHomingDialog: {
                ui::Hwnd h = 0;
                dialogOpened = Eventually([&] { return (h = NewestModalDialog()) != 0; }, 10s);
                // The window's close at the end closes it too.
                break;
            }
            case Outcome::kCheckResult:
                checkShown = Eventually([] { return Shows(DrawingTexts(), "错误总数"); }, 10s);
                break;
            case Outcome::kRunsTheYBlock:
                Eventually([&] { return moved(kAxisY) > 0; }, 10s);
                Eventually([] { return g_motionBusy.load() == 0; }, 10s);
                yMoved = moved(kAxisY);
                break;
        }
        boxes = qtfront::OpenBoxTexts();
        for (size_t i = 0; i < boxes.size(); ++i) qtfront::AnswerNewestBox(ui::IDOK);
        written = ReadFileBytes(program);
    });
    window.Show("test_active_view_qt", operatorThread);
    SetFileChooser(nullptr);

    EXPECT_TRUE(activeAsClicked);
    switch (c.outcome) {
        case Outcome::kSingleBlockRun: {
            EXPECT_TRUE(waitedAfterFirst);
            EXPECT_GT(xAfterJog, xFirstBlock) << "the jog at the wait moved nothing";
            EXPECT_TRUE(waitedAfterSecond) << "the second block did not run and wait";
            EXPECT_TRUE(ended);
            // Written back: the first block's X takes the jog; the rest of the file as it was.
            const std::vector<std::string> lines = CrlfLines(written);
            ASSERT_EQ(lines.size(), 5u) << written;
            EXPECT_EQ(lines[0], "; two blocks");
            EXPECT_EQ(lines[1], "G91");
            const std::optional<double> x = WordValue(lines[2], 'X');
            ASSERT_TRUE(x.has_value()) << lines[2];
            EXPECT_GT(*x, 5.0) << lines[2];
            EXPECT_EQ(lines[4], "M02");
            EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
            EXPECT_NE(shown.find(lines[2]), std::string::npos) << "the editor shows the written program";
            for (const std::string& b : boxes) EXPECT_NE(b, "请将鼠标点击下面图形窗口");
            break;
        }
        case Outcome::kClickTheDrawingBox:
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes.back(), "请将鼠标点击下面图形窗口");
            EXPECT_EQ(xMoved, 0);
            EXPECT_EQ(written, kProgram);
            break;
        case Outcome::kHomingDialog:
            EXPECT_TRUE(dialogOpened) << "no homing dialog";
            EXPECT_EQ(written, kProgram);
            break;
        case Outcome::kCheckResult:
            EXPECT_TRUE(checkShown) << "the check showed no result on the drawing";
            EXPECT_TRUE(boxes.empty()) << boxes.front();
            break;
        case Outcome::kRunsTheYBlock:
            EXPECT_GT(yMoved, 0) << "the caret's block did not run";
            EXPECT_EQ(written, kProgram);
            break;
    }

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Cells, ActiveViewInRealWindow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
