// The Windows threading model holds: blocking handlers still see keys, workers write controls
// and views, message boxes block only their thread, timers fire in modal loops, data exchange.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/ui.h"
#include "tests/common/wait.h"

using namespace std::chrono_literals;

namespace {

// ParamDlg and the bar in the layout test are both built from this id, so TestResources has to
// hold a dialog template under it.
constexpr int kDlg = 900;
// The values count up from 1001 in this order, which puts the first radio group at 1006 to 1008.
// Keep those three in a row. kOtherRadio ends up at 1012 although the template lists it right
// after kRadio2.
enum { kEditInt = 1001, kEditDouble, kEditFloat, kEditText, kCheck, kRadio0, kRadio1, kRadio2, kCombo, kSlider,
       kButton, kOtherRadio };

// Builds the set on the first call and hands out the same object from then on. SetUp passes its
// address to the ui layer, so it has to outlive each test, which the function's static gives it.
const ui::ResourceSet& TestResources() {
    static ui::ResourceSet set = [] {
        ui::ResourceSet s;
        ui::DialogTemplate d;
        d.id = kDlg;
        d.caption = {"参数", "Parameters"};
        using K = ui::ControlKind;
        // The order counts. The static text in front of kEditDouble is its label in refusals,
        // printed as "长度" without the spaces and the wide colon, and also in English since its
        // English caption is empty. kStyleGroup starts a radio group, so kRadio0 to kRadio2 form
        // one and kOtherRadio starts the next. Nothing labels kEditInt, and a test relies on that.
        d.controls = {
            {kEditInt, K::Edit, {}, {}, 0, 0},      {-1, K::Static, {"  长度 ：", ""}, {}, 0, 0},
            {kEditDouble, K::Edit, {}, {}, 0, 0},
            {kEditFloat, K::Edit, {}, {}, 0, 0},    {kEditText, K::Edit, {}, {}, 0, 0},
            {kCheck, K::Check, {"检查", "Check"}, {}, 0, 0},
            {kRadio0, K::Radio, {"甲", "A"}, {}, ui::kStyleGroup, 0},
            {kRadio1, K::Radio, {"乙", "B"}, {}, 0, 0},
            {kRadio2, K::Radio, {"丙", "C"}, {}, 0, 0},
            {kOtherRadio, K::Radio, {"丁", "D"}, {}, ui::kStyleGroup, 0},
            {kCombo, K::Combo, {}, {}, 0, 0},       {kSlider, K::Slider, {}, {}, 0, 0},
            {kButton, K::Button, {"走", "Go"}, {}, 0, 0},
            {ui::IDOK, K::Button, {"确定", "OK"}, {}, ui::kStyleDefault, 0},
            {ui::IDCANCEL, K::Button, {"取消", "Cancel"}, {}, 0, 0},
        };
        // Names a field that has no static text of its own in front of it: a refusal of kEditFloat
        // begins with "Ratio: " or "比例: ".
        d.fieldNames = {{kEditFloat, {"比例", "Ratio"}}};
        s.dialogs.push_back(d);
        // Ctrl+E gives 32785 and plain F4 gives 32777. The routing tests create their frame with
        // menu 2 and this table 1, so the ids here must match those calls.
        s.accelerators.push_back({1, {{ui::VK_E, ui::kAccelCtrl, 32785}, {ui::VK_F4, 0, 32777}}});
        ui::MenuTemplate m;
        m.id = 2;
        m.items = {{0, {"运行", "Run"}, {{32780, {"校验", "Check"}, {}}, {32777, {"运行", "Run"}, {}}}}};
        s.menus.push_back(m);
        // The 0 is a separator. It takes a position of its own, so 32868 has index 3 and not 2.
        s.toolbars.push_back({128, {57601, 57603, 0, 32868}});
        return s;
    }();
    return set;
}

// A dialog with one member for each kind of exchange. The defaults are what the controls show
// after Create, and tests compare against them to see whether a failed or cancelled exchange left
// a member alone, so changing one here means changing the expected values too.
struct ParamDlg : ui::Dialog {
    ParamDlg() : ui::Dialog(kDlg) {}
    int count = 7;
    double length = 12.5;
    float ratio = 0.25f;
    std::string name = "plate";
    int check = 1;
    int order = 2;
    int combo = 1;
    int speed = 40;
    // Atomic because the command handler counts on the UI thread while the test thread polls it.
    std::atomic<int> buttonClicks{0};
    int timerTicks = 0;
    // With 0 no timer is set and the dialog stays until something else ends it. Set it before the
    // dialog is created, since OnInitDialog reads it once.
    int endAfterTicks = 0;
    bool OnInitDialog() override {
        // The strings and the slider range go in before the base class call at the end, so that
        // combo = 1 finds a second entry to select and speed = 40 a range that holds it.
        ui::Control& c = GetDlgItem(kCombo);
        c.AddString("低");
        c.AddString("中");
        c.AddString("高");
        GetDlgItem(kSlider).SetRange(0, 100);
        AddCommand(kButton, [this] { ++buttonClicks; });
        if (endAfterTicks) SetTimer(5, 10);
        return ui::Dialog::OnInitDialog();
    }
    void OnTimer(int id) override {
        // The id is tested first so that other timers do not count. The comparison is for
        // equality, so with endAfterTicks at 5 the fifth tick ends the dialog and a later one
        // would not end it again.
        if (id == 5 && ++timerTicks == endAfterTicks) EndDialog(ui::IDOK);
    }
    // One list serves both directions: members to controls on Create, controls to members on
    // UpdateData(true). The range check follows the transfer of its field because it looks at the
    // member and not the text, so "1001" is already in count when the range refuses it.
    void DoDataExchange(ui::DataExchange& dx) override {
        ui::DDX_Text(dx, kEditInt, count);
        ui::DDV_MinMaxInt(dx, count, 0, 1000);
        ui::DDX_Text(dx, kEditDouble, length);
        ui::DDX_Text(dx, kEditFloat, ratio);
        ui::DDX_Text(dx, kEditText, name);
        ui::DDX_Check(dx, kCheck, check);
        // Takes the first button of the group and works with an index: order 2 checks kRadio2, and
        // a click on kRadio0 comes back as 0.
        ui::DDX_Radio(dx, kRadio0, order);
        ui::DDX_CBIndex(dx, kCombo, combo);
        ui::DDX_Slider(dx, kSlider, speed);
    }
};

// A front end that holds message boxes until the test answers them.
struct HoldingFrontend : ui::Frontend {
    // Guards boxes, which the asking thread fills while the test thread reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::shared_ptr<ui::BoxRequest>> boxes;
    std::atomic<int> refreshes{0};
    void Refresh() override { ++refreshes; }
    // Stores the request and returns without an answer, so the thread that asked goes on waiting
    // until the test calls Answer on it.
    void ShowMessageBox(std::shared_ptr<ui::BoxRequest> req) override {
        std::lock_guard<std::mutex> lk(m);
        boxes.push_back(req);
        cv.notify_all();
    }
    void UiThreadEnded() override {}
    // Returns the newest box, or null after five seconds without one, so callers must check the
    // result. The condition is tested before sleeping, so a box that came earlier is not missed.
    // Boxes stay in the list after their answer; a test that expects a second one cannot use this
    // to wait for it.
    std::shared_ptr<ui::BoxRequest> WaitBox() {
        std::unique_lock<std::mutex> lk(m);
        cv.wait_for(lk, 5s, [&] { return !boxes.empty(); });
        return boxes.empty() ? nullptr : boxes.back();
    }
};

// Gives each test a running UI thread that is not the test's own thread. Windows are therefore
// created and destroyed through Invoke, while the writes under test come from outside.
class WindowModel : public ::testing::Test {
protected:
    // Resources, language and key table are shared by the whole process, so they are put into a
    // known state before the UI thread starts and can read them.
    void SetUp() override {
        ui::SetResources(&TestResources());
        ui::SetChineseUi(false);
        ui::ClearKeyState();
        app.Start();
    }
    // The responder and front end are process-wide as well and often refer to locals of the test,
    // so both are unset here and the next test starts headless. Quit has to come before Wait,
    // which waits for the UI thread to end.
    void TearDown() override {
        ui::SetResponder(nullptr);
        ui::SetFrontend(nullptr);
        app.Quit();
        app.Wait();
    }
    ui::App app;
};

TEST_F(WindowModel, JogLoopOnUiThreadSeesKeyReleasedMeanwhile) {
    ui::SetKeyState(ui::VK_RIGHT, true);
    std::atomic<bool> sawRelease{false}, started{false}, done{false};
    // Keeps the UI thread inside one handler, so a release that had to pass through its message
    // queue would not be seen. The two second limit lets the handler end even when the release
    // stays unseen.
    ui::Post([&] {
        started = true;
        auto end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < end) {
            // 0x8000 is the "down now" bit. The result is a short, so a held key reads as
            // negative, and the mask still finds the bit after the widening to int.
            if (!(ui::GetAsyncKeyState(ui::VK_RIGHT) & 0x8000)) {
                sawRelease = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        done = true;
    });
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    std::thread releaser([] {
        // The pause gives the loop time to read the key as down before it is let go.
        std::this_thread::sleep_for(100ms);
        ui::SetKeyState(ui::VK_RIGHT, false);
    });
    releaser.join();
    // The posted handler refers to locals of this test, so it must be finished before the test
    // returns.
    ASSERT_TRUE(Eventually([&] { return done.load(); }));
    EXPECT_TRUE(sawRelease);
}

TEST_F(WindowModel, KeyPressedSinceLastQueryIsReportedOnce) {
    // Bit 0 says "pressed since the last query" and a query clears it. A key pressed and let go
    // therefore reads 1, then 0, while a held one reads 0x8001, then 0x8000.
    ui::SetKeyState(ui::VK_F9, true);
    ui::SetKeyState(ui::VK_F9, false);
    EXPECT_EQ(ui::GetAsyncKeyState(ui::VK_F9), 1);
    EXPECT_EQ(ui::GetAsyncKeyState(ui::VK_F9), 0);
    ui::SetKeyState(ui::VK_ESCAPE, true);
    // The cast drops the sign: as a short, 0x8001 is negative and would not equal the positive
    // int.
    EXPECT_EQ(static_cast<unsigned short>(ui::GetAsyncKeyState(ui::VK_ESCAPE)), 0x8001);
    EXPECT_EQ(static_cast<unsigned short>(ui::GetAsyncKeyState(ui::VK_ESCAPE)), 0x8000);
    // Codes outside the key table read as up and not pressed.
    EXPECT_EQ(ui::GetAsyncKeyState(-1), 0);
    EXPECT_EQ(ui::GetAsyncKeyState(300), 0);
}

// A key that went down in a text field stays the field's while it is held, its repeats after the
// focus left the field too; Esc and the others still read it down. The next press outside is a
// command again.
TEST_F(WindowModel, KeyTypedIntoTextIsHeldOnlyForTheTableUntilLetGo) {
    // The last argument marks a press that went into a text field. The table still reads the key
    // as down, but HeldOutsideText does not count it.
    ui::SetKeyState(ui::VK_N, true, true);
    EXPECT_FALSE(ui::HeldOutsideText(ui::VK_N));
    ui::SetKeyState(ui::VK_N, true);  // a repeat after the focus moved to a button
    EXPECT_FALSE(ui::HeldOutsideText(ui::VK_N));
    EXPECT_LT(ui::GetAsyncKeyState(ui::VK_N), 0);
    ui::SetKeyState(ui::VK_N, false);
    EXPECT_FALSE(ui::HeldOutsideText(ui::VK_N));
    ui::SetKeyState(ui::VK_N, true);
    EXPECT_TRUE(ui::HeldOutsideText(ui::VK_N));
    ui::SetKeyState(ui::VK_N, true, true);  // held on into a field: the field's from now on
    EXPECT_FALSE(ui::HeldOutsideText(ui::VK_N));
    // Clearing also ends the field's claim on the key, so the next press counts as outside
    // although no release was reported in between.
    ui::ClearKeyState();
    ui::SetKeyState(ui::VK_N, true);
    EXPECT_TRUE(ui::HeldOutsideText(ui::VK_N));
}

// The run's waits take a press since their last look or a key down now, but none typed into text.
TEST_F(WindowModel, PressTypedIntoTextIsNoGoOnForTheRunsWaits) {
    struct Step {
        bool down, inText;
    };
    // In the expected state, bit 0 is a press made outside text since the last look and 0x8000 a
    // key still held outside text. For "on the panel, held on into text" the press was made
    // outside, which leaves bit 0, but the field has taken over the holding, so the result is
    // 0x0001 without the high bit.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        short state;  // KeyStateOutsideText after the steps
    } cases[] = {
        {"typed into text and let go", {{true, true}, {false, false}}, 0},
        {"typed into text, still down", {{true, true}}, 0},
        {"typed into text, repeats after the focus left", {{true, true}, {true, false}}, 0},
        {"on the panel and let go", {{true, false}, {false, false}}, 0x0001},
        {"on the panel, still down", {{true, false}}, static_cast<short>(0x8001)},
        {"on the panel, held on into text", {{true, false}, {true, true}}, 0x0001},
        {"in text, then on the panel", {{true, true}, {false, false}, {true, false}, {false, false}}, 0x0001},
        {"on the panel, then in text", {{true, false}, {false, false}, {true, true}, {false, false}}, 0x0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::ClearKeyState();
        for (const Step& s : c.steps) ui::SetKeyState(ui::VK_SPACE, s.down, s.inText);
        // This look must come first: it reports the press and uses it up. The next line can then
        // be true just for a state with the high bit, which as a short is below zero.
        EXPECT_EQ(ui::KeyStateOutsideText(ui::VK_SPACE), c.state);
        // The look took the press: only a key still down outside text reads again.
        EXPECT_EQ(ui::PressedOutsideText(ui::VK_SPACE), c.state < 0);
        // The plain reader's press bit is gone after the looks above, also for a press typed into
        // text, which they reported as 0.
        EXPECT_EQ(ui::GetAsyncKeyState(ui::VK_SPACE) & 1, 0);
    }
    // A plain read, as a wait's discard of earlier presses, takes the press outside text too.
    ui::ClearKeyState();
    ui::SetKeyState(ui::VK_RETURN, true);
    ui::SetKeyState(ui::VK_RETURN, false);
    EXPECT_EQ(ui::GetAsyncKeyState(ui::VK_RETURN), 1);
    EXPECT_FALSE(ui::PressedOutsideText(ui::VK_RETURN));
    // A press in text leaves the plain reader its press bit.
    ui::SetKeyState(ui::VK_RETURN, true, true);
    ui::SetKeyState(ui::VK_RETURN, false);
    EXPECT_EQ(ui::GetAsyncKeyState(ui::VK_RETURN), 1);
    ui::ClearKeyState();
}

TEST_F(WindowModel, WorkerWritesControlAndDrawsWhileUiThreadIsBlocked) {
    ParamDlg dlg;
    ui::View view;
    ui::Invoke([&] {
        dlg.Create();
        view.Create(nullptr);
        view.MoveWindow(0, 0, 100, 50);
    });
    // Painted while the UI thread still takes work; once the next handler runs, it takes none
    // until release is set.
    ui::Invoke([&] { view.PaintNow(); });
    std::atomic<bool> release{false}, blocked{false};
    ui::Post([&] {
        blocked = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    // Without this wait the worker could finish before the handler starts, and the test would no
    // longer show that writes get through a blocked UI thread.
    ASSERT_TRUE(Eventually([&] { return blocked.load(); }));
    std::thread worker([&] {
        dlg.GetDlgItem(kEditText).SetWindowText("第 12 行");
        ui::Dc dc = view.GetDC();
        dc.SelectPen(ui::CreatePen(ui::PS_SOLID, 1, ui::RGB(255, 0, 0)));
        dc.MoveTo(10, 10);
        dc.LineTo(20, 10);
    });
    worker.join();
    EXPECT_EQ(dlg.GetDlgItem(kEditText).GetWindowText(), "第 12 行");
    // The line runs from x 10 to 20 at y 10, so x 15 is well inside it. Pixel gives the color as
    // 0xRRGGBB, so red is 0xFF0000.
    EXPECT_EQ(view.GetSurface().Pixel(15, 10), 0xFF0000u);
    EXPECT_FALSE(release.load());  // the UI thread is still inside its handler
    // Must come before the Invoke below, which waits for the UI thread and would hang while the
    // handler is still looping.
    release = true;
    ui::Invoke([&] { dlg.DestroyWindow(); });
}

// A run writes its position and feed texts many times a second: the same text again is no
// change, so it neither moves the control's version nor asks the front end for a refresh.
TEST_F(WindowModel, SameTextAgainAsksNoRefresh) {
    ParamDlg dlg;
    ui::Invoke([&] { dlg.Create(); });
    HoldingFrontend fe;
    ui::SetFrontend(&fe);
    ui::Control& c = dlg.GetDlgItem(kEditText);
    c.SetWindowText("12.5000 ");
    const uint64_t version = c.Version();
    // Takes the refresh that the first write asked for before the count is read, so the before + 1
    // further down comes from the changed text alone.
    ui::TakeRefresh();
    const int before = fe.refreshes.load();
    c.SetWindowText("12.5000 ");
    EXPECT_EQ(c.Version(), version);
    EXPECT_EQ(fe.refreshes.load(), before);
    c.SetWindowText("12.5100 ");
    EXPECT_GT(c.Version(), version);
    EXPECT_EQ(fe.refreshes.load(), before + 1);
    ui::SetFrontend(nullptr);
    ui::Invoke([&] { dlg.DestroyWindow(); });
}

TEST_F(WindowModel, MessageBoxOnWorkerBlocksOnlyThatThread) {
    HoldingFrontend fe;
    ui::SetFrontend(&fe);
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = ui::MessageBox("Continue?", "Orvex", ui::MB_YESNO); });
    auto box = fe.WaitBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->Text(), "Continue?");
    // The UI thread still runs while the worker waits.
    std::atomic<bool> ran{false};
    // Invoke returns once the UI thread has run the call. If the worker's box held up that thread
    // too, the test would hang here.
    ui::Invoke([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(answer.load(), 0);
    box->Answer(ui::IDNO);
    worker.join();
    EXPECT_EQ(answer.load(), ui::IDNO);
}

TEST_F(WindowModel, MessageBoxOnUiThreadKeepsTimersFiring) {
    HoldingFrontend fe;
    ui::SetFrontend(&fe);
    struct Ticker : ui::Window {
        std::atomic<int> ticks{0};
        void OnTimer(int) override { ++ticks; }
        void Make() { Register(nullptr); }
    } ticker;
    std::atomic<int> answer{0};
    // Posted and not invoked, because the call stays in MessageBox until the box is answered. An
    // Invoke would hold the test thread as well, and it could not reach Answer.
    ui::Post([&] {
        ticker.Make();
        ticker.SetTimer(1, 5);
        answer = ui::MessageBox("Can not open file: IOport.dat!");
    });
    auto box = fe.WaitBox();
    ASSERT_TRUE(box);
    // Read while the box is open, so the five further ticks must have been delivered while the
    // handler was still waiting inside MessageBox.
    int before = ticker.ticks;
    EXPECT_TRUE(Eventually([&] { return ticker.ticks >= before + 5; }));
    box->Answer(ui::IDOK);
    // The answer is written on the UI thread after the box returns, so it is waited for before the
    // ticker and the locals go away.
    EXPECT_TRUE(Eventually([&] { return answer.load() == ui::IDOK; }));
    ui::Invoke([&] { ticker.DestroyWindow(); });
}

TEST_F(WindowModel, HeadlessMessageBoxTakesTheDefaultButton) {
    // With no responder and no front end the box returns at once with the button the flags make
    // the default. MB_DEFBUTTON3 picks Cancel from Yes, No and Cancel, but falls back to Yes where
    // there are just two buttons.
    struct Case {
        unsigned flags;
        int expected;
    } cases[] = {
        {ui::MB_OK, ui::IDOK},
        {ui::MB_OKCANCEL, ui::IDOK},
        {ui::MB_OKCANCEL | ui::MB_DEFBUTTON2, ui::IDCANCEL},
        {ui::MB_YESNO | ui::MB_ICONQUESTION, ui::IDYES},
        {ui::MB_YESNO | ui::MB_DEFBUTTON2, ui::IDNO},
        {ui::MB_YESNOCANCEL | ui::MB_DEFBUTTON3, ui::IDCANCEL},
        {ui::MB_YESNO | ui::MB_DEFBUTTON3, ui::IDYES},  // no third button: the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(ui::MessageBox("x", "", c.flags), c.expected);
    }
}

TEST_F(WindowModel, ResponderAnswersBoxesOnAnyThread) {
    std::mutex m;
    std::vector<std::string> seen;
    // Called for a box from the UI thread and for one from the test thread, hence the lock. The
    // order in seen is still fixed, since Invoke returns after the first box was answered.
    ui::SetResponder([&](const ui::Request& r) {
        std::lock_guard<std::mutex> lk(m);
        seen.push_back(r.text);
        return ui::IDNO;
    });
    int onUi = 0;
    ui::Invoke([&] { onUi = ui::MessageBox("保存吗?", "", ui::MB_YESNO); });
    EXPECT_EQ(onUi, ui::IDNO);
    EXPECT_EQ(ui::MessageBox("again", "", ui::MB_YESNO), ui::IDNO);
    EXPECT_EQ(seen, (std::vector<std::string>{"保存吗?", "again"}));
}

TEST_F(WindowModel, TimersKeepFiringInsideModalDialogLoop) {
    // kRunDialogLoop makes DoModal run a real loop where a headless one would be cancelled at
    // once. Other requests get kNoAnswer.
    ui::SetResponder([](const ui::Request& r) {
        return r.kind == ui::Request::Kind::ModalDialog ? ui::kRunDialogLoop : ui::kNoAnswer;
    });
    ParamDlg dlg;
    dlg.endAfterTicks = 5;
    int result = 0;
    // Invoke returns after DoModal has, so result and the plain int timerTicks can be read here
    // without a lock.
    ui::Invoke([&] { result = dlg.DoModal(); });
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(dlg.timerTicks, 5);
    EXPECT_FALSE(dlg.IsCreated());
}

TEST_F(WindowModel, ModalDialogRunsNestedWhileOuterTimerFires) {
    // A modal dialog opened from a worker runs on the UI thread; the frame's timer keeps going.
    struct Ticker : ui::Window {
        std::atomic<int> ticks{0};
        void OnTimer(int) override { ++ticks; }
        void Make() { Register(nullptr); }
    } ticker;
    ui::Invoke([&] {
        ticker.Make();
        ticker.SetTimer(2, 5);
    });
    std::atomic<bool> inDialog{false};
    ui::SetResponder([&](const ui::Request& r) {
        if (r.kind != ui::Request::Kind::ModalDialog) return ui::kNoAnswer;
        // Set before the loop is asked for, so the flag can be true while the dialog is not yet
        // created. That is why the wait below also checks IsCreated.
        inDialog = true;
        return ui::kRunDialogLoop;
    });
    ParamDlg dlg;
    std::atomic<int> result{0};
    std::thread opener([&] { result = dlg.DoModal(); });
    ASSERT_TRUE(Eventually([&] { return inDialog.load() && dlg.IsCreated(); }));
    int before = ticker.ticks;
    EXPECT_TRUE(Eventually([&] { return ticker.ticks >= before + 3; }));
    // The dialog has no tick limit here, so this click is what ends the loop and lets the opener
    // thread return.
    dlg.GetDlgItem(ui::IDCANCEL).UserClick();
    opener.join();
    EXPECT_EQ(result.load(), ui::IDCANCEL);
    ui::Invoke([&] { ticker.DestroyWindow(); });
}

TEST_F(WindowModel, DataExchangeRoundTrips) {
    ParamDlg dlg;
    ui::Invoke([&] { dlg.Create(); });
    EXPECT_EQ(dlg.GetDlgItemText(kEditInt), "7");
    EXPECT_EQ(dlg.GetDlgItemText(kEditDouble), "12.5");
    EXPECT_EQ(dlg.GetDlgItemText(kEditFloat), "0.25");
    EXPECT_EQ(dlg.GetDlgItemText(kEditText), "plate");
    EXPECT_EQ(dlg.IsDlgButtonChecked(kCheck), 1);
    EXPECT_EQ(dlg.IsDlgButtonChecked(kRadio2), 1);
    EXPECT_EQ(dlg.IsDlgButtonChecked(kRadio0), 0);
    EXPECT_EQ(dlg.GetDlgItem(kCombo).GetCurSel(), 1);
    EXPECT_EQ(dlg.GetDlgItem(kSlider).GetPos(), 40);

    dlg.SetDlgItemText(kEditInt, " -42 ");
    dlg.SetDlgItemText(kEditDouble, "1e3");
    dlg.SetDlgItemText(kEditFloat, "+0.1");
    dlg.SetDlgItemText(kEditText, "钢板");
    dlg.CheckDlgButton(kCheck, 0);
    // Goes through the click and not the check state, because a click also clears the other
    // buttons of the group. order drops from 2 to 0.
    dlg.GetDlgItem(kRadio0).UserClick();
    dlg.GetDlgItem(kCombo).SetCurSel(2);
    dlg.GetDlgItem(kSlider).SetPos(150);  // clamped to the range
    bool ok = false;
    ui::SetResponder([](const ui::Request&) { return ui::IDOK; });
    dlg.SetDlgItemText(kEditInt, "42");
    // Nothing reaches the members before this call. "1e3" is read as 1000, "+0.1" with its sign as
    // 0.1, and the slider gives 100, the end of its range.
    ui::Invoke([&] { ok = dlg.UpdateData(true); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(dlg.count, 42);
    EXPECT_DOUBLE_EQ(dlg.length, 1000.0);
    EXPECT_FLOAT_EQ(dlg.ratio, 0.1f);
    EXPECT_EQ(dlg.name, "钢板");
    EXPECT_EQ(dlg.check, 0);
    EXPECT_EQ(dlg.order, 0);
    EXPECT_EQ(dlg.combo, 2);
    EXPECT_EQ(dlg.speed, 100);
    EXPECT_EQ(dlg.IsDlgButtonChecked(kRadio2), 0);  // the click cleared the rest of its group
    ui::Invoke([&] { dlg.DestroyWindow(); });
}

// A refusal names the field by its label, or by the name its template gives it, and says what
// it takes: the range that follows a text that is no number, else a number. A field without a
// label gets the framework's message.
TEST_F(WindowModel, BadEntryNamesTheFieldAndKeepsMember) {
    // kEditInt has a range check, so even "12x" is answered with the range. "99999999999" does not
    // fit an int and counts as no number, while "1001" is one and fails the range. "1e60" would
    // fit a double but not the float behind kEditFloat, whose largest value is about 3.4e38.
    struct Case {
        int id;
        const char* text;
        bool chinese;
        const char* message;
    } cases[] = {
        {kEditInt, "12x", false, "Please enter an integer between 0 and 1000."},
        {kEditInt, "", false, "Please enter an integer between 0 and 1000."},
        {kEditInt, "99999999999", false, "Please enter an integer between 0 and 1000."},
        {kEditInt, "1001", true, "请输入一个介于 0 和 1000 之间的整数。"},
        {kEditDouble, "1,5", false, "长度: must be a number"},
        {kEditDouble, "nan", true, "长度: 须是一个数字"},
        {kEditFloat, "1e60", false, "Ratio: must lie between -3.40282e+38 and 3.40282e+38"},  // beyond a float
        {kEditFloat, "", true, "比例: 须是一个数字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ui::SetChineseUi(c.chinese);
        // A new dialog for each case, so the members start from their defaults and one bad entry
        // cannot affect the next case.
        ParamDlg dlg;
        ui::Invoke([&] { dlg.Create(); });
        std::string shown;
        ui::SetResponder([&](const ui::Request& r) {
            shown = r.text;
            return ui::IDOK;
        });
        dlg.SetDlgItemText(c.id, c.text);
        bool ok = true;
        ui::Invoke([&] { ok = dlg.UpdateData(true); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(shown, c.message);
        if (std::string(c.text) != "1001") {
            EXPECT_EQ(dlg.count, 7);  // a number out of range is taken, then refused
        }
        EXPECT_DOUBLE_EQ(dlg.length, 12.5);
        EXPECT_FLOAT_EQ(dlg.ratio, 0.25f);
        ui::Invoke([&] { dlg.DestroyWindow(); });
    }
    ui::SetChineseUi(false);
}

TEST_F(WindowModel, ResponderFillsModalDialogAndOkCopiesBack) {
    // Answering IDOK without asking for the loop acts like a user who fills in the fields and
    // presses OK: DoModal still copies the controls into the members before it returns.
    ui::SetResponder([](const ui::Request& r) {
        if (r.kind != ui::Request::Kind::ModalDialog) return ui::kNoAnswer;
        r.dialog->SetDlgItemText(kEditInt, "250");
        r.dialog->SetDlgItemText(kEditText, "new");
        return ui::IDOK;
    });
    ParamDlg dlg;
    int result = 0;
    ui::Invoke([&] { result = dlg.DoModal(); });
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(dlg.count, 250);
    EXPECT_EQ(dlg.name, "new");
}

TEST_F(WindowModel, HeadlessModalDialogWithoutResponderIsCancelled) {
    ParamDlg dlg;
    // Differs from the default 7, so the check shows that a cancelled dialog leaves the member as
    // the caller set it.
    dlg.count = 3;
    int result = 0;
    ui::Invoke([&] { result = dlg.DoModal(); });
    EXPECT_EQ(result, ui::IDCANCEL);
    EXPECT_EQ(dlg.count, 3);
}

TEST_F(WindowModel, ButtonClickPostsCommandToDialog) {
    ParamDlg dlg;
    ui::Invoke([&] { dlg.Create(); });
    dlg.GetDlgItem(kButton).UserClick();
    EXPECT_TRUE(Eventually([&] { return dlg.buttonClicks == 1; }));
    dlg.GetDlgItem(kButton).EnableWindow(false);
    dlg.GetDlgItem(kButton).UserClick();
    // An empty Invoke serves as a barrier: a command posted by the click would have run before it,
    // so an unchanged count afterwards proves that none was posted.
    ui::Invoke([] {});
    EXPECT_EQ(dlg.buttonClicks, 1);  // a disabled button does nothing
    // A missing control is a hidden stand-in, not a crash.
    EXPECT_FALSE(dlg.GetDlgItem(4242).IsWindowVisible());
    ui::Invoke([&] { dlg.DestroyWindow(); });
}

// A dialog that hides the button pressed on it until the release, as a panel does.
struct HidingDlg : ParamDlg {
    std::atomic<int> downs{0}, ups{0};
    void OnLButtonDown(int, int, int) override {
        // Counts before it hides the button, and OnLButtonUp counts before it shows it. A test
        // that sees the button hidden can therefore rely on downs being up to date.
        ++downs;
        GetDlgItem(kButton).ShowWindow(ui::SW_HIDE);
    }
    void OnLButtonUp(int, int, int) override {
        ++ups;
        GetDlgItem(kButton).ShowWindow(ui::SW_SHOW);
    }
};

TEST_F(WindowModel, ReleaseOfAPressReachesTheDialogAfterTheButtonWasHidden) {
    HidingDlg dlg;
    ui::Invoke([&] { dlg.Create(); });
    ui::Control& b = dlg.GetDlgItem(kButton);
    b.UserPress(true);
    // The release must come after the hiding, or it would go to a visible button and the test
    // would show nothing.
    ASSERT_TRUE(Eventually([&] { return !b.IsWindowVisible(); }));
    b.UserPress(false);  // hidden now, but the press was its own
    EXPECT_TRUE(Eventually([&] { return dlg.ups == 1 && b.IsWindowVisible(); }));
    // A press on a hidden button reaches nobody, and neither does its release.
    b.ShowWindow(ui::SW_HIDE);
    b.UserPress(true);
    b.UserPress(false);
    ui::Invoke([] {});
    EXPECT_EQ(dlg.downs, 1);
    EXPECT_EQ(dlg.ups, 1);
    ui::Invoke([&] { dlg.DestroyWindow(); });
}

TEST_F(WindowModel, CommandsRouteToViewThenDocumentThenFrame) {
    ui::Frame frame;
    ui::View view;
    ui::CommandTarget doc;
    std::vector<std::string> calls;
    // 32780 is known to view and document and 32785 to document and frame, so each expected call
    // shows the nearer target winning. 32777 is known to the frame alone and falls through to it.
    ui::Invoke([&] {
        frame.Create("Orvex", 2, 1);
        frame.SetSplitter(&view, nullptr, 200);
        frame.SetDocument(&doc);
        view.AddCommand(32780, [&] { calls.push_back("view 32780"); });
        doc.AddCommand(32780, [&] { calls.push_back("doc 32780"); });
        doc.AddCommand(32785, [&] { calls.push_back("doc 32785"); });
        frame.AddCommand(32785, [&] { calls.push_back("frame 32785"); });
        frame.AddCommand(32777, [&] { calls.push_back("frame 32777"); });
        frame.AddUpdateUI(32777, [](ui::CmdUI& c) { c.SetCheck(1); });
    });
    ui::PostCommand(32780);
    ui::PostCommand(32785);
    // The accelerator's Ctrl is looked up in the key table when the message is handled, not when
    // it is posted. The empty Invoke below therefore has to run before Ctrl is let go.
    ui::SetKeyState(ui::VK_CONTROL, true);
    ui::PostMessage(view.GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_E);  // Ctrl+E
    ui::Invoke([] {});
    ui::SetKeyState(ui::VK_CONTROL, false);
    ui::PostMessage(view.GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_F4);
    // Runs behind the posted F4, so its command is in calls by the time this returns, and it fills
    // the menu state that is checked below.
    ui::Invoke([&] { frame.UpdateCommandUI(); });
    EXPECT_EQ(calls, (std::vector<std::string>{"view 32780", "doc 32785", "doc 32785", "frame 32777"}));
    EXPECT_TRUE(frame.GetMenuState(32777).checked);
    ui::Invoke([&] {
        view.DestroyWindow();
        frame.DestroyWindow();
    });
}

// A button going down in a view, or the keyboard focus going there, makes it the active view: the
// frame's commands go to it first from then on.
TEST_F(WindowModel, TheViewClickedOrFocusedTakesTheCommands) {
    ui::Frame frame;
    ui::View top, bottom;
    std::vector<std::string> calls;
    ui::Invoke([&] {
        frame.Create("Orvex", 2, 1);
        frame.SetSplitter(&top, &bottom, 200);
        top.AddCommand(32895, [&] { calls.push_back("top"); });
        bottom.AddCommand(32895, [&] { calls.push_back("bottom"); });
    });
    struct Step {
        const char* how;
        std::function<void()> give;
        const char* takes;
    };
    // Returns a function that posts one mouse message to the view. It holds the view by reference,
    // so the views must outlive the steps.
    auto button = [](ui::View& v, ui::MsgKind kind) {
        return [&v, kind] {
            ui::Message m;
            m.kind = kind;
            m.hwnd = v.GetSafeHwnd();
            m.x = m.y = 5;
            ui::PostWindowMessage(std::move(m));
        };
    };
    // The steps build on each other: each starts with the view the last one made active. The move
    // over the top expects "bottom" because the double click before it went there and a move
    // changes nothing.
    const Step steps[] = {
        {"as built", [] {}, "top"},
        {"left button on the bottom", button(bottom, ui::MsgKind::LButtonDown), "bottom"},
        {"right button on the top", button(top, ui::MsgKind::RButtonDown), "top"},
        {"double click on the bottom", button(bottom, ui::MsgKind::LButtonDblClk), "bottom"},
        {"a move over the top", button(top, ui::MsgKind::MouseMove), "bottom"},
        {"the focus into the top", [&] { ui::ViewFocused(top.GetSafeHwnd()); }, "top"},
        {"the focus into the bottom", [&] { ui::ViewFocused(bottom.GetSafeHwnd()); }, "bottom"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.how);
        s.give();
        // Posted after the step's own message, so the change of view is handled first. The empty
        // Invoke then waits until both are done and calls can be read and cleared here.
        ui::PostCommand(32895);
        ui::Invoke([] {});
        EXPECT_EQ(calls, std::vector<std::string>{s.takes});
        calls.clear();
    }
    ui::Invoke([&] {
        top.DestroyWindow();
        bottom.DestroyWindow();
        frame.DestroyWindow();
    });
}

TEST_F(WindowModel, PeekMessageRemovesOnlyTheAskedKind) {
    struct Sink : ui::Window {
        std::vector<int> users;
        intptr_t OnUser(int msg, intptr_t, intptr_t) override {
            users.push_back(msg);
            return 0;
        }
        void Make() { Register(nullptr); }
    } sink;
    std::vector<int> keysLeft;
    bool removed = false, none = true, firstAny = false;
    // All posts and peeks happen in one call on the UI thread, so its loop cannot deliver a
    // message in between.
    ui::Invoke([&] {
        sink.Make();
        ui::Post([] {});  // a posted call is not a window message: PeekMessage leaves it
        ui::PostMessage(sink.GetSafeHwnd(), ui::WM_USER + 6);
        ui::PostMessage(sink.GetSafeHwnd(), ui::WM_KEYDOWN, ui::VK_SPACE);
        ui::PostMessage(sink.GetSafeHwnd(), ui::WM_USER + 7);
        ui::Message m;
        // Takes the key message from between the two user messages. The second peek for the same
        // kind then finds nothing, and the third, for any kind and without removal, sees WM_USER +
        // 6, which is still delivered later.
        removed = ui::PeekMessage(&m, ui::MsgKind::KeyDown, true) && m.id == ui::VK_SPACE;
        none = !ui::PeekMessage(nullptr, ui::MsgKind::KeyDown, true);
        firstAny = ui::PeekMessage(&m, std::nullopt, false) && m.kind == ui::MsgKind::User && m.id == ui::WM_USER + 6;
    });
    ui::Invoke([] {});
    EXPECT_TRUE(removed);
    EXPECT_TRUE(none);
    EXPECT_TRUE(firstAny);
    EXPECT_EQ(sink.users, (std::vector<int>{ui::WM_USER + 6, ui::WM_USER + 7}));
    EXPECT_FALSE(ui::PeekMessage(nullptr));  // not the UI thread: no queue
    ui::Invoke([&] { sink.DestroyWindow(); });
}

TEST_F(WindowModel, MessagesToDestroyedWindowsAreDropped) {
    struct Sink : ui::Window {
        int n = 0;
        intptr_t OnUser(int, intptr_t, intptr_t) override { return ++n; }
        void Make() { Register(nullptr); }
    } sink;
    ui::Invoke([&] { sink.Make(); });
    // The handle is copied while the window exists, so that the post below goes to a handle that
    // was once valid.
    ui::Hwnd h = sink.GetSafeHwnd();
    ui::Invoke([&] { sink.DestroyWindow(); });
    EXPECT_FALSE(ui::PostMessage(h, ui::WM_USER + 1));
    EXPECT_EQ(sink.n, 0);
}

TEST_F(WindowModel, EditViewSelectsByCharacterAcrossThreads) {
    ui::EditView edit;
    ui::Invoke([&] { edit.Create(nullptr); });
    edit.SetText("G00 X0 Y0\r\n; 注释\r\nG01 X10\r\nM02");
    EXPECT_EQ(edit.GetLineCount(), 4);
    EXPECT_EQ(edit.GetLine(1), "; 注释");
    EXPECT_EQ(edit.LineIndex(2), 10 + 5);
    EXPECT_EQ(edit.LineIndex(9), -1);
    EXPECT_EQ(edit.LineFromChar(16), 2);
    std::thread runThread([&] {
        int start = edit.LineIndex(2);
        edit.SetSel(start, start + 5);
    });
    runThread.join();
    int s = 0, e = 0;
    edit.GetSel(s, e);
    EXPECT_EQ(s, 15);
    EXPECT_EQ(e, 20);
    EXPECT_EQ(edit.GetCaretLine(), 2);
    EXPECT_TRUE(edit.ScrollRequested());
    EXPECT_FALSE(edit.GetModify());
    // An end of -1 reaches to the end of the text, so the replacement takes the whole last line.
    // Up to here loading and selecting have left the modified flag unset.
    edit.SetSel(edit.LineIndex(3), -1);
    edit.ReplaceSel("M30");
    EXPECT_EQ(edit.GetText(), "G00 X0 Y0\n; 注释\nG01 X10\nM30");
    EXPECT_TRUE(edit.GetModify());
    // Bytes that are not UTF-8 go back out unchanged.
    edit.SetText(std::string("A\xB2\xE2\n", 4));
    EXPECT_EQ(edit.GetText(), std::string("A\xB2\xE2\n", 4));
    EXPECT_EQ(edit.GetLineCount(), 2);
    // Each such byte is one character; an edit beside them keeps them.
    edit.SetText("A\xB2\xE2\n\xED\xA0\x80中\nM02");
    EXPECT_EQ(edit.LineLength(0), 3);
    EXPECT_EQ(edit.LineLength(1), 4);  // a surrogate's three bytes, then one character
    EXPECT_EQ(edit.LineIndex(2), 9);
    EXPECT_EQ(edit.GetTextLength(), 12);
    EXPECT_EQ(edit.TextRange(2, 7), "\xE2\n\xED\xA0\x80");
    edit.UserReplace(7, 8, "文", 8, 8);
    EXPECT_EQ(edit.GetText(), "A\xB2\xE2\n\xED\xA0\x80文\nM02");
    EXPECT_EQ(edit.GetLine(1), "\xED\xA0\x80文");
    EXPECT_EQ(edit.LineFromChar(9), 2);
    ui::Invoke([&] { edit.DestroyWindow(); });
}

TEST_F(WindowModel, FrameLaysOutBarsAndSplitterAndKeepsToolbarImages) {
    ui::Frame frame;
    ui::View top, bottom;
    ui::DialogBar right(kDlg);
    ui::Invoke([&] {
        frame.Create("Orvex");
        frame.CreateToolBar(128);
        frame.SetClientSize(1000, 600);
        frame.AddDialogBar(right, kDlg, ui::DialogBar::Side::Right);
        frame.SetSplitter(&top, &bottom, 200);
        frame.SetStatusPanes({50, 270, 120, 120});
    });
    ui::WinRect rb = right.GetWindowRect();
    EXPECT_EQ(rb.right, 1000);
    EXPECT_EQ(rb.top, 0);
    EXPECT_EQ(rb.bottom, 600);
    // The bar takes its full height first and the splitter shares what is left of it. The top view
    // gets the 200 asked for, 4 pixels go between the views, and the bottom one runs from 204 to
    // 600, a height of 396.
    EXPECT_EQ(top.GetWindowRect(), (ui::WinRect{0, 0, rb.left, 200}));
    EXPECT_EQ(bottom.GetWindowRect().top, 204);
    // The window rectangle is set at once, but the surface may take its new size later on the UI
    // thread, so this is waited for.
    EXPECT_TRUE(Eventually([&] { return bottom.GetSurface().Width() == rb.left && bottom.GetSurface().Height() == 396; }));
    EXPECT_EQ(frame.CommandToIndex(32868), 3);
    EXPECT_EQ(frame.CommandToIndex(0), -1);  // separators are not buttons
    uint64_t v = frame.Version();
    frame.SetButtonImage(32868, 164);
    EXPECT_EQ(frame.GetButtonImage(32868), 164);
    EXPECT_GT(frame.Version(), v);
    v = frame.Version();
    frame.SetButtonImage(32868, 164);  // unchanged: no redraw
    EXPECT_EQ(frame.Version(), v);
    EXPECT_TRUE(frame.SetPaneText(2, "0: 5"));
    // Four panes were set, numbered 0 to 3, so pane 4 does not exist and the call reports false.
    EXPECT_FALSE(frame.SetPaneText(4, "x"));
    EXPECT_EQ(frame.GetPaneText(2), "0: 5");
    EXPECT_FALSE(frame.IsIconic());
    frame.ShowWindow(ui::SW_MINIMIZE);
    EXPECT_TRUE(frame.IsIconic());
    frame.ShowWindow(ui::SW_RESTORE);
    EXPECT_FALSE(frame.IsIconic());
    ui::Invoke([&] {
        top.DestroyWindow();
        bottom.DestroyWindow();
        right.DestroyWindow();
        frame.DestroyWindow();
    });
}

TEST_F(WindowModel, InvalidatePaintsOnUiThreadWithErase) {
    struct Painter : ui::View {
        std::atomic<int> paints{0};
        std::atomic<std::thread::id> where;
        void OnDraw(ui::Dc& dc) override {
            where = std::this_thread::get_id();
            dc.SetPixel(1, 1, ui::RGB(0, 0, 255));
            // Counted last, so a test that sees the new count also finds the thread id and the
            // pixel in place.
            ++paints;
        }
    } view;
    ui::Invoke([&] { view.Create(nullptr); });
    EXPECT_TRUE(Eventually([&] { return view.paints >= 1; }));
    // Drawn after the first paint is over, so it is the paint asked for below that has to erase
    // it.
    view.GetDC().SetPixel(5, 5, ui::RGB(1, 2, 3));
    int before = view.paints;
    view.Invalidate();
    view.Invalidate();
    // Two requests may end in a single paint, so the test asks for at least one more and not for
    // two.
    EXPECT_TRUE(Eventually([&] { return view.paints > before; }));
    EXPECT_EQ(view.GetSurface().Pixel(5, 5), 0xFFFFFFu);  // erased first
    EXPECT_EQ(view.GetSurface().Pixel(1, 1), 0x0000FFu);
    EXPECT_NE(view.where, std::this_thread::get_id());
    ui::Invoke([&] { view.DestroyWindow(); });
}

}  // namespace
