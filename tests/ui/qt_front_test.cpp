// The Qt front end under QT_QPA_PLATFORM=offscreen shows what a worker writes while the UI
// thread is blocked, shows message boxes from workers, and ends when the frame closes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "platform/qt/frontend.h"
#include "platform/ui/keys.h"
#include "platform/ui/ui.h"
#include "tests/common/wait.h"

using namespace std::chrono_literals;

namespace {

constexpr int kBar = 190, kCoordX = 1326, kZero = 1324, kModal = 148, kDelay = 1001;

const ui::ResourceSet& Res() {
    static ui::ResourceSet set = [] {
        ui::ResourceSet s;
        ui::DialogTemplate d;
        d.id = kBar;
        d.caption = {"坐标", "Position"};
        d.rect = {0, 0, 120, 200};
        d.controls = {{-1, ui::ControlKind::Static, {"X", "X"}, {}, 0, 0},
                      {kCoordX, ui::ControlKind::Edit, {}, {}, ui::kStyleReadOnly, 0},
                      {kZero, ui::ControlKind::Button, {"清零", "Zero"}, {}, 0, 0}};
        s.dialogs.push_back(d);
        ui::DialogTemplate m;
        m.id = kModal;
        m.caption = {"延时", "Delays"};
        m.controls = {{-1, ui::ControlKind::Static, {"开光延时", "Laser on delay"}, {}, 0, 0},
                      {kDelay, ui::ControlKind::Edit, {}, {}, 0, 0},
                      {ui::IDOK, ui::ControlKind::Button, {"确定", "OK"}, {}, ui::kStyleDefault, 0},
                      {ui::IDCANCEL, ui::ControlKind::Button, {"取消", "Cancel"}, {}, 0, 0}};
        s.dialogs.push_back(m);
        return s;
    }();
    return set;
}

// Shows the window model on the Qt front end until the UI thread ends it.
void RunFront() {
    int argc = 1;
    char name[] = "test_ui_qt";
    char* argv[] = {name, nullptr};
    qtfront::Run(argc, argv);
}

TEST(QtFront, ShowsWorkerWritesWhileUiThreadIsBlockedAndClosesWithFrame) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // a display chosen outside (Xvfb) is kept
    ui::SetResources(&Res());
    ui::Frame frame;
    ui::EditView edit;
    ui::View drawing;
    ui::DialogBar bar(kBar);
    ui::App app;
    ui::SetFrontendPending(true);
    app.Start([&] {
        frame.Create("Orvex");
        frame.AddDialogBar(bar, kBar, ui::DialogBar::Side::Right);
        frame.SetSplitter(&edit, &drawing, 150);
        frame.SetStatusPanes({50, 270, 120, 120});
        frame.ShowWindow(ui::SW_SHOWMAXIMIZED);
        edit.SetText("G00 X0\nG01 X10\nM02");
    });

    std::atomic<bool> release{false}, blocked{false};
    bool sawText = false, sawPixel = false, sawSelection = false, sawBox = false;
    std::atomic<int> boxAnswer{0};
    std::thread tester([&] {
        ASSERT_TRUE(Eventually([&] { return drawing.GetSurface().Width() > 20; }));
        ui::Post([&] {
            blocked = true;
            while (!release) std::this_thread::sleep_for(1ms);
        });
        ASSERT_TRUE(Eventually([&] { return blocked.load(); }));
        std::thread worker([&] {
            bar.GetDlgItem(kCoordX).SetWindowText("10.0000 ");
            ui::Dc dc = drawing.GetDC();
            dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 0, 0)));
            dc.MoveTo(5, 5);
            dc.LineTo(15, 5);
            edit.SetSel(edit.LineIndex(1), edit.LineIndex(1) + 5);
        });
        worker.join();
        sawText = Eventually([&] { return qtfront::ShownText(bar.GetSafeHwnd(), kCoordX) == "10.0000 "; });
        sawPixel = Eventually([&] { return qtfront::ShownPixel(drawing.GetSafeHwnd(), 10, 5) == 0xFF0000u; });
        sawSelection = Eventually([&] { return qtfront::ShownSelection(edit.GetSafeHwnd()) == "G01 X"; });
        // A worker's message box blocks only the worker; the box is shown and answered.
        std::thread asker([&] { boxAnswer = ui::MessageBox("网线连接成功!", "", ui::MB_YESNO); });
        sawBox = Eventually([&] {
            auto texts = qtfront::OpenBoxTexts();
            return !texts.empty() && texts.back() == "网线连接成功!";
        });
        EXPECT_TRUE(qtfront::AnswerNewestBox(ui::IDNO));
        asker.join();
        release = true;
        ui::PostMessage(frame.GetSafeHwnd(), ui::WM_CLOSE);
    });
    RunFront();
    tester.join();
    app.Wait();
    EXPECT_TRUE(sawText);
    EXPECT_TRUE(sawPixel);
    EXPECT_TRUE(sawSelection);
    EXPECT_TRUE(sawBox);
    EXPECT_EQ(boxAnswer.load(), ui::IDNO);
    EXPECT_FALSE(frame.IsCreated());
}

// A frame with the editor over a drawing view, shown until the tester's thread closes it.
struct EditorOverView {
    ui::Frame frame;
    ui::EditView edit;
    ui::View drawing;
    ui::App app;
    EditorOverView() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ui::SetResources(&Res());
        app.Start([&] {
            frame.Create("Orvex");
            frame.SetSplitter(&edit, &drawing, 150);
            frame.ShowWindow(ui::SW_SHOWMAXIMIZED);
        });
    }
    void Show(std::thread& tester) {
        RunFront();
        tester.join();
        app.Wait();
    }
};

// The view's widget takes only what changed: scattered pixels (more than it keeps apart), a
// fill and an XOR line drawn by a worker all show as the surface holds them, the unchanged
// pixels around them too. The editor finds a selection by its line, also after wide
// characters and with CR line ends, and the caret the user moves reaches the model in code
// points.
TEST(QtFront, ViewShowsPartialChangesAndEditorMapsSelectionsByLine) {
    EditorOverView w;
    ui::Frame& frame = w.frame;
    ui::EditView& edit = w.edit;
    ui::View& drawing = w.drawing;
    struct Probe {
        int x, y;
    };
    std::vector<Probe> probes;
    bool viewMatches = false;
    struct Case {
        const char* text;
        int line, from, to;  // code points within the line
        const char* shown;
    };
    const Case cases[] = {
        {"中文\n😀ab\nG01", 1, 1, 3, "ab"},
        {"G00\r\nG01 X5\r\nM02", 1, 4, 6, "X5"},
        {"G00\nG01 X5\nM02\n", 2, 0, 3, "M02"},
    };
    std::vector<std::string> shown;
    std::vector<int> caretAfterKeys;
    std::thread tester([&] {
        ASSERT_TRUE(Eventually([&] { return drawing.GetSurface().Width() > 100 && drawing.GetSurface().Height() > 60; }));
        ASSERT_TRUE(Eventually([&] { return qtfront::ShownPixel(drawing.GetSafeHwnd(), 50, 50) != 0; }));
        std::thread worker([&] {
            ui::Dc dc = drawing.GetDC();
            for (int i = 0; i < 40; ++i) {
                const int x = 3 + (i * 37) % 97, y = 2 + (i * 13) % 57;
                dc.SetPixel(x, y, ui::RGB(i * 6, 255 - i * 6, 128));
                probes.push_back({x, y});
                probes.push_back({x + 1, y});
            }
            dc.FillSolidRect(20, 20, 7, 5, ui::RGB(0, 0, 255));
            dc.SetROP2(ui::R2_XORPEN);
            dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 255, 0)));
            dc.MoveTo(10, 22);
            dc.LineTo(40, 22);
            for (int x = 8; x < 42; ++x) probes.push_back({x, 22});
            probes.push_back({19, 19});
            probes.push_back({27, 25});
        });
        worker.join();
        viewMatches = Eventually([&] {
            for (const Probe& p : probes)
                if (qtfront::ShownPixel(drawing.GetSafeHwnd(), p.x, p.y) != drawing.GetSurface().Pixel(p.x, p.y)) return false;
            return true;
        });
        for (const Case& c : cases) {
            ui::Invoke([&] {
                edit.SetText(c.text);
                edit.SetSel(edit.LineIndex(c.line) + c.from, edit.LineIndex(c.line) + c.to);
            });
            std::string got;
            Eventually([&] { return (got = qtfront::ShownSelection(edit.GetSafeHwnd())) == c.shown; });
            shown.push_back(got);
        }
        // The caret after the emoji: Right ends the selection, Left crosses b, a and the emoji.
        ui::Invoke([&] {
            edit.SetText(cases[0].text);
            edit.SetSel(edit.LineIndex(1) + 1, edit.LineIndex(1) + 3);
        });
        Eventually([&] { return qtfront::ShownSelection(edit.GetSafeHwnd()) == "ab"; });
        for (int vk : {ui::VK_RIGHT, ui::VK_LEFT, ui::VK_LEFT, ui::VK_LEFT}) {
            qtfront::PressKey(edit.GetSafeHwnd(), vk, true);
            qtfront::PressKey(edit.GetSafeHwnd(), vk, false);
            int start = -1, end = -1;
            ui::Invoke([&] { edit.GetSel(start, end); });
            caretAfterKeys.push_back(start == end ? start - 3 : -100);  // from the line's start
        }
        ui::PostMessage(frame.GetSafeHwnd(), ui::WM_CLOSE);
    });
    w.Show(tester);
    EXPECT_TRUE(viewMatches);
    ASSERT_EQ(shown.size(), std::size(cases));
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], cases[i].shown) << cases[i].text;
    EXPECT_EQ(caretAfterKeys, (std::vector<int>{3, 2, 1, 0}));
}

// The operator's typing reaches the model as edits in place: a byte of the file that is no
// character stays as it was, typed characters in a row are one undo step, a line end another.
TEST(QtFront, EditorTypesSelectsUndoesAndRedoesThroughTheModel) {
    EditorOverView w;
    ui::Frame& frame = w.frame;
    ui::EditView& edit = w.edit;
    struct Step {
        int vk, modifiers;
        const char* text;
        const char* want;  // the model's whole text after the key
    };
    const std::string start = "G00\r\nG01 X5\r\n;\xff\xe4\xb8\n";
    const Step steps[] = {
        {ui::VK_SPACE, 0, " ", "G00\nG01 X5 \n;\xff\xe4\xb8\n"},
        {ui::VK_Y, 0, "Y", "G00\nG01 X5 Y\n;\xff\xe4\xb8\n"},
        {ui::VK_7, 0, "7", "G00\nG01 X5 Y7\n;\xff\xe4\xb8\n"},
        {ui::VK_RETURN, 0, "\r", "G00\nG01 X5 Y7\n\n;\xff\xe4\xb8\n"},
        {ui::VK_Z, ui::MK_CONTROL, "", "G00\nG01 X5 Y7\n;\xff\xe4\xb8\n"},
        {ui::VK_Z, ui::MK_CONTROL, "", "G00\nG01 X5\n;\xff\xe4\xb8\n"},
        {ui::VK_Y, ui::MK_CONTROL, "", "G00\nG01 X5 Y7\n;\xff\xe4\xb8\n"},
        {ui::VK_HOME, ui::MK_SHIFT, "", "G00\nG01 X5 Y7\n;\xff\xe4\xb8\n"},
        {ui::VK_M, 0, "M", "G00\nM\n;\xff\xe4\xb8\n"},
        // To the line of bytes that are no characters, after its ';'.
        {ui::VK_DOWN, 0, "", "G00\nM\n;\xff\xe4\xb8\n"},
        {ui::VK_HOME, 0, "", "G00\nM\n;\xff\xe4\xb8\n"},
        {ui::VK_RIGHT, 0, "", "G00\nM\n;\xff\xe4\xb8\n"},
        {ui::VK_DELETE, 0, "", "G00\nM\n;\xe4\xb8\n"},
        {ui::VK_Z, ui::MK_CONTROL, "", "G00\nM\n;\xff\xe4\xb8\n"},
    };
    std::vector<std::string> texts;
    std::string selectedLine;
    std::thread tester([&] {
        ui::Invoke([&] {
            edit.SetText(start);
            edit.SetSel(edit.LineIndex(1) + 6, edit.LineIndex(1) + 6);
        });
        // The pane's caret is where the model put it once it shows the model's lines.
        ASSERT_TRUE(Eventually([&] { return qtfront::Shown(edit.GetSafeHwnd()).lines == 4; }));
        ASSERT_TRUE(Eventually([&] { return qtfront::ShownSelection(edit.GetSafeHwnd()).empty(); }));
        for (const Step& s : steps) {
            qtfront::TypeKey(edit.GetSafeHwnd(), s.vk, s.modifiers, s.text);
            std::string text;
            Eventually([&] { return (text = edit.GetText()) == s.want; });
            texts.push_back(text);
            if (s.vk == ui::VK_HOME && s.modifiers) selectedLine = qtfront::ShownSelection(edit.GetSafeHwnd());
        }
        ui::PostMessage(frame.GetSafeHwnd(), ui::WM_CLOSE);
    });
    w.Show(tester);
    ASSERT_EQ(texts.size(), std::size(steps));
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], steps[i].want) << "step " << i;
    EXPECT_EQ(selectedLine, "G01 X5 Y7");
    EXPECT_TRUE(edit.GetModify());
}

TEST(QtFront, KeysReachTheTableAtOnceAndClicksReachTheUiThread) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::SetResources(&Res());
    ui::ClearKeyState();
    struct Drawing : ui::View {
        std::atomic<int> keyDowns{0};
        void OnKeyDown(int vk, int) override {
            if (vk == ui::VK_F9) ++keyDowns;
        }
    } drawing;
    struct Bar : ui::DialogBar {
        Bar() : ui::DialogBar(kBar) {}
        std::atomic<int> zeroed{0};
        std::atomic<bool> uiThread{false};
        bool OnInitDialog() override {
            AddCommand(kZero, [this] {
                ++zeroed;
                uiThread = ui::IsUiThread();
            });
            return ui::DialogBar::OnInitDialog();
        }
    } bar;
    ui::Frame frame;
    ui::App app;
    app.Start([&] {
        frame.Create("Orvex");
        frame.AddDialogBar(bar, kBar, ui::DialogBar::Side::Right);
        frame.SetSplitter(&drawing, nullptr, 300);
        frame.ShowWindow(ui::SW_SHOW);
    });
    bool sawDown = false, sawUp = false;
    std::thread tester([&] {
        ASSERT_TRUE(Eventually([&] { return qtfront::PressKey(drawing.GetSafeHwnd(), ui::VK_SHIFT, false); }));
        // A jog loop blocks the UI thread and reads the keyboard while the key goes down and up.
        std::atomic<bool> looping{false}, loopDone{false};
        ui::Post([&] {
            looping = true;
            auto end = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < end) {
                short k = ui::GetAsyncKeyState(ui::VK_RIGHT);
                if (k < 0) sawDown = true;
                if (sawDown && k >= 0) {
                    sawUp = true;
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
            loopDone = true;
        });
        ASSERT_TRUE(Eventually([&] { return looping.load(); }));
        qtfront::PressKey(drawing.GetSafeHwnd(), ui::VK_RIGHT, true);
        std::this_thread::sleep_for(50ms);
        qtfront::PressKey(drawing.GetSafeHwnd(), ui::VK_RIGHT, false);
        EXPECT_TRUE(Eventually([&] { return loopDone.load(); }));
        qtfront::PressKey(drawing.GetSafeHwnd(), ui::VK_F9, true);
        qtfront::PressKey(drawing.GetSafeHwnd(), ui::VK_F9, false);
        EXPECT_TRUE(Eventually([&] { return drawing.keyDowns == 1; }));
        // A key held in our window and let go while a message box has the keyboard is up.
        qtfront::PressKey(drawing.GetSafeHwnd(), ui::VK_UP, true);
        EXPECT_LT(ui::GetAsyncKeyState(ui::VK_UP), 0);
        std::thread asker([] { ui::MessageBox("X+ limit"); });
        EXPECT_TRUE(Eventually([] { return !qtfront::OpenBoxTexts().empty(); }));
        EXPECT_TRUE(qtfront::PressKeyInBox(ui::VK_UP, false));
        EXPECT_GE(ui::GetAsyncKeyState(ui::VK_UP), 0);
        EXPECT_TRUE(qtfront::AnswerNewestBox(ui::IDOK));
        asker.join();
        EXPECT_TRUE(qtfront::ClickControl(bar.GetSafeHwnd(), kZero));
        EXPECT_TRUE(Eventually([&] { return bar.zeroed == 1; }));
        ui::PostMessage(frame.GetSafeHwnd(), ui::WM_CLOSE);
    });
    RunFront();
    tester.join();
    app.Wait();
    EXPECT_TRUE(sawDown);
    EXPECT_TRUE(sawUp);
    EXPECT_TRUE(bar.uiThread);
}

TEST(QtFront, ModalDialogIsShownAndItsOkRunsDataExchange) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::SetResources(&Res());
    struct DelayDlg : ui::Dialog {
        DelayDlg() : ui::Dialog(kModal) {}
        int delay = 20;
        void DoDataExchange(ui::DataExchange& dx) override { ui::DDX_Text(dx, kDelay, delay); }
    } dlg;
    ui::Frame frame;
    ui::App app;
    std::atomic<int> result{0};
    std::atomic<bool> ticking{false};
    struct Ticker : ui::Window {
        std::atomic<int> ticks{0};
        void OnTimer(int) override { ++ticks; }
        void Make() { Register(nullptr); }
    } ticker;
    ui::SetFrontendPending(true);  // the dialog opens before Qt is up: it waits for it
    app.Start([&] {
        frame.Create("Orvex");
        frame.ShowWindow(ui::SW_SHOW);
        ticker.Make();
        ticker.SetTimer(1, 5);
        ui::Post([&] { result = dlg.DoModal(); });
    });
    std::thread tester([&] {
        EXPECT_TRUE(Eventually([&] { return qtfront::ShownText(dlg.GetSafeHwnd(), kDelay) == "20"; }));
        int before = ticker.ticks;
        ticking = Eventually([&] { return ticker.ticks > before + 3; });
        dlg.GetDlgItem(kDelay).UserSetText("35");
        EXPECT_TRUE(qtfront::ClickControl(dlg.GetSafeHwnd(), ui::IDOK));
        EXPECT_TRUE(Eventually([&] { return result.load() != 0; }));
        ui::PostMessage(frame.GetSafeHwnd(), ui::WM_CLOSE);
    });
    RunFront();
    tester.join();
    app.Wait();
    EXPECT_EQ(result.load(), ui::IDOK);
    EXPECT_EQ(dlg.delay, 35);
    EXPECT_TRUE(ticking);
}

TEST(QtFront, TerminationSignalClosesTheFrame) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // a display chosen outside (Xvfb) is kept
    ui::SetResources(&Res());
    struct Main : ui::Frame {
        std::atomic<bool> closed{false};
        void OnClose() override {
            closed = true;
            ui::Frame::OnClose();
        }
    } frame;
    ui::App app;
    app.Start([&] {
        frame.Create("Orvex");
        frame.ShowWindow(ui::SW_SHOW);
    });
    std::thread killer([&] {
        ASSERT_TRUE(Eventually([&] { return qtfront::RunOnQtThread([] {}); }));
        kill(getpid(), SIGTERM);
    });
    RunFront();
    killer.join();
    app.Wait();
    EXPECT_TRUE(frame.closed);
}

// Test hooks called from other threads while the front end ends: each call either runs on the
// Qt thread or answers "not running", never reaching a front end that is going.
TEST(QtFront, CallsDuringTheEndNeverReachAFrontEndThatIsGoing) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::SetResources(&Res());
    ui::Frame frame;
    ui::View drawing;
    ui::App app;
    app.Start([&] {
        frame.Create("Orvex");
        frame.SetSplitter(&drawing, nullptr, 300);
        frame.ShowWindow(ui::SW_SHOW);
    });
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] {
            while (!stop) {
                if (qtfront::RunOnQtThread([] {})) ++answered;
                qtfront::ShownPixel(drawing.GetSafeHwnd(), 1, 1);
                qtfront::OpenBoxTexts();
            }
        });
    std::thread closer([&] {
        ASSERT_TRUE(Eventually([&] { return answered.load() > 10; }));
        ui::PostMessage(frame.GetSafeHwnd(), ui::WM_CLOSE);
    });
    RunFront();
    closer.join();
    std::this_thread::sleep_for(100ms);  // the callers go on after the end
    EXPECT_FALSE(qtfront::RunOnQtThread([] {}));
    stop = true;
    for (std::thread& t : callers) t.join();
    app.Wait();
    EXPECT_GT(answered.load(), 10);
}

}  // namespace
