// The settings commands through the real window under the offscreen platform, against the card
// emulator: the I/O diagnosis switches M07, sends fixed pulses and follows the input bits; the
// parameter command with a valid code rewrites "Options.dat". On a 1600x1000 screen every dialog
// opens wholly on it, Cancel leaves every file of the working folder as it was, and the settings
// dialogs refuse numbers the program cannot use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/card_link.h"
#include "core/mainframe.h"
#include "core/settings.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "platform/qt/frontend.h"
#include "platform/sys/files.h"
#include "platform/sys/secret.h"
#include "platform/ui/app.h"
#include "platform/ui/beep.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frontend.h"
#include "platform/ui/keys.h"
#include "platform/ui/propsheet.h"
#include "resources/resources.h"
#include "tools/cardsim/inprocess.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs fn with the dialog's control on the UI thread.
void WithControl(ui::Hwnd dialog, int id, const std::function<void(ui::Control&)>& fn) {
    ui::Invoke([&] {
        if (auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(dialog))) fn(d->GetDlgItem(id));
    });
}

int Bitmap(ui::Hwnd dialog, int id) {
    int b = 0;
    WithControl(dialog, id, [&](ui::Control& c) { b = c.GetBitmap(); });
    return b;
}

TEST(SettingsInRealWindow, IoDiagnosisAndParameterSettingsAgainstTheEmulator) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::path dir = fs::temp_directory_path() / ("orvex-dlgqt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(ORVEX_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    // The test's own access codes; the program's are nowhere in the tests.
    const std::string code = "k7w2";
    ASSERT_TRUE(sys::ReplaceFile((dir / "sconfig" / "access.dat").string(),
                                 "other 0 4 " + sys::HashSecret(code) + "\n"));
    ui::SetBeepListener([](int, int) { return false; });

    cardsim::InProcessCard card;
    RealWindow window;

    bool m07Sent = false, m07Green = false, pulsesSent = false, lampOn = false, lampOff = false;
    bool optionsWritten = false;
    int pulses = 0;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Eventually([&] { return window.Started() && g_machineReady.load() == 1; }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(32849); }));
        ui::Hwnd io = 0;
        ASSERT_TRUE(Eventually([&] { return (io = OpenModalDialog(146)) != 0; }));
        ASSERT_TRUE(Eventually([&] { return qtfront::ClickControl(io, 1419); }));  // M07
        m07Green = Eventually([&] { return Bitmap(io, 1419) == 283; });
        m07Sent = Eventually([&] {
            for (auto& f : card.card().Frames())
                if (f.size() == kFrameBytes && f[2] == kSegmentFrameTag && (CardSegmentFrame::Decode(f.data()).word & 0x0004))
                    return true;
            return false;
        });

        // 1000 pulses on axis 1, positive.
        WithControl(io, 1415, [](ui::Control& c) { c.UserSelect(9); });
        EXPECT_TRUE(qtfront::ClickControl(io, 1337));
        const size_t before = card.card().Frames().size();
        EXPECT_TRUE(qtfront::ClickControl(io, 1416));
        pulsesSent = Eventually([&] {
            auto frames = card.card().Frames();
            int sum = 0;
            bool dir = true;
            for (size_t i = before; i < frames.size(); ++i) {
                if (frames[i][2] != kSegmentFrameTag) continue;
                CardSegmentFrame s = CardSegmentFrame::Decode(frames[i].data());
                if (s.group[kAxisX].count) {
                    sum += s.group[kAxisX].count;
                    dir = dir && (s.word & 0x0100);
                }
            }
            pulses = sum;
            return sum == 1000 && dir;
        });

        // The lamps follow the input bits: byte 6 bit 3 is the handwheel's X select.
        const uint8_t on[4] = {0x08, 0, 0, 0}, off[4] = {0, 0, 0, 0};
        card.card().SetInputs(on);
        lampOn = Eventually([&] { return Bitmap(io, 1040) == 279; });
        card.card().SetInputs(off);
        lampOff = Eventually([&] { return Bitmap(io, 1040) == 280; });
        EXPECT_TRUE(qtfront::ClickControl(io, 1));
        EXPECT_TRUE(Eventually([] { return OpenModalDialog(146) == 0 && g_machineReady.load() == 1; }));

        // Parameter settings with a valid code, then OK.
        ASSERT_TRUE(qtfront::TriggerMenuCommand(32774));
        ui::Hwnd prompt = 0;
        ASSERT_TRUE(Eventually([&] { return (prompt = OpenModalDialog(147)) != 0; }));
        WithControl(prompt, 1221, [&](ui::Control& c) { c.UserSetText(code); });
        // The prompt shows no buttons: Enter confirms.
        EXPECT_TRUE(Eventually([&] { return qtfront::PressKey(prompt, ui::VK_RETURN, true); }));
        qtfront::PressKey(prompt, ui::VK_RETURN, false);
        ui::Hwnd motion = 0;
        ASSERT_TRUE(Eventually([&] { return (motion = OpenModalDialog(132)) != 0; }));
        EXPECT_TRUE(Eventually([&] { return qtfront::ClickControl(motion, 1); }));
        optionsWritten = Eventually([&] {
            std::string text = ReadFileBytes(dir / "Options.dat");
            return std::count(text.begin(), text.end(), '\n') == 27 && sys::IsReadOnly((dir / "Options.dat").string());
        });
    });

    window.Show("test_dialogs_qt", operatorThread);
    ui::SetBeepListener(nullptr);

    EXPECT_TRUE(m07Sent);
    EXPECT_TRUE(m07Green);
    EXPECT_TRUE(pulsesSent) << pulses;
    EXPECT_TRUE(lampOn);
    EXPECT_TRUE(lampOff);
    EXPECT_TRUE(optionsWritten);
    EXPECT_TRUE(fs::exists(dir / "IOportstate.dat"));

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    sys::SetReadOnly((dir / "Options.dat").string(), false);
    fs::remove_all(dir, ec);
}


// A session in the real window on a 1600x1000 screen: a copy of the demo folder whose access
// file knows the test's own code, the card in process.
struct Session : DemoFolderSession {
    explicit Session(const std::string& tag) : DemoFolderSession(tag) {
        EXPECT_TRUE(sys::ReplaceFile((dir / "sconfig" / "access.dat").string(),
                                     "other 0 4 " + sys::HashSecret(code) + "\n"));
        // Its owner's alone, as the program keeps it.
        fs::permissions(dir / "sconfig" / "access.dat", fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string code = "k7w2";
};

bool Ready(const RealWindow& window) {
    return Eventually([&] { return window.Started() && g_machineReady.load() == 1 && g_operatePanel.IsCreated(); });
}

// The UI thread has finished what it was doing when asked (twice: a handler may post once more).
void Settle() {
    ui::Invoke([] {});
    ui::Invoke([] {});
}

// The access prompt answered with the code; the parameter dialog then open, or 0.
ui::Hwnd OpenMotionParams(const std::string& code) {
    if (!qtfront::TriggerMenuCommand(res::kCmdMotionParams)) return 0;
    ui::Hwnd prompt = 0;
    if (!Eventually([&] { return (prompt = OpenModalDialog(res::kDlgPassword)) != 0; })) return 0;
    WithControl(prompt, 1221, [&](ui::Control& c) { c.UserSetText(code); });
    if (!Eventually([&] { return qtfront::PressKey(prompt, ui::VK_RETURN, true); })) return 0;
    qtfront::PressKey(prompt, ui::VK_RETURN, false);
    ui::Hwnd motion = 0;
    Eventually([&] { return (motion = OpenModalDialog(res::kDlgMotionParams)) != 0; });
    return motion;
}

void PressEsc(ui::Hwnd h) {
    qtfront::PressKey(h, ui::VK_ESCAPE, true);
    qtfront::PressKey(h, ui::VK_ESCAPE, false);
}

// Answers every box left open; their texts.
std::vector<std::string> AnswerBoxes() {
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) {
        std::vector<std::string> open = qtfront::OpenBoxTexts();
        if (open.empty()) break;
        texts.push_back(open.back());
        qtfront::AnswerNewestBox(ui::IDOK);
        Settle();
    }
    return texts;
}

TEST(DialogsInRealWindow, EveryDialogOpensOnTheScreenAndCancelKeepsEveryFile) {
    Session session("dlgcancel");
    cardsim::InProcessCard card;
    RealWindow window;
    struct Case {
        const char* name;
        int command;
    };
    const Case cases[] = {
        {"参数设置 (access prompt)", res::kCmdMotionParams},
        {"激光电源参数", res::kCmdLaserPowerParams},
        {"延时", res::kCmdDelays},
        {"摄像与定位参数设置", res::kCmdCameraParams},
        {"特殊工艺参数设置", res::kCmdSpecialProcess},
        {"工件坐标系设置", res::kCmdWorkCoords},
        {"切割头停靠位置设定", res::kCmdHeadPark},
        {"回零 (toolbar)", res::kCmdHoming},
        {"逻辑编程", res::kCmdLogicProgram},
        {"图形阵列", res::kCmdArrayCopy},
        {"划片编程", res::kCmdScribeProgram},
        {"矩形焊接编程", res::kCmdRectWeldProgram},
        {"圆焊接编程", res::kCmdCircleWeldProgram},
        {"圆管相贯线编程", res::kCmdPipeIntersectProgram},
        {"圆柱面切断", res::kCmdCylinderCutProgram},
        {"关于", res::kCmdAppAbout},
    };
    std::vector<std::string> faults;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Ready(window));
        Settle();
        for (const Case& c : cases) {
            const auto before = FolderFiles(session.dir);
            // 回零 is on the toolbar and the keys only: its command arrives as they send it.
            if (!qtfront::TriggerMenuCommand(c.command)) ui::PostCommand(c.command);
            ui::Hwnd h = 0;
            if (!Eventually([&] { return (h = NewestModalDialog()) != 0; }, std::chrono::seconds(10))) {
                faults.push_back(std::string(c.name) + ": no dialog opened");
                AnswerBoxes();
                continue;
            }
            qtfront::ShownPlace at;
            Eventually([&] {
                at = qtfront::ShownWindowPlace(h);
                return at.shown && at.screenW > 0;
            });
            if (at.screenW != 1600 || at.screenH != 1000)
                faults.push_back(std::string(c.name) + ": screen " + std::to_string(at.screenW) + "x" +
                                 std::to_string(at.screenH));
            if (at.x < at.screenX || at.y < at.screenY || at.x + at.w > at.screenX + at.screenW ||
                at.y + at.h > at.screenY + at.screenH)
                faults.push_back(std::string(c.name) + ": at " + std::to_string(at.x) + "," + std::to_string(at.y) +
                                 " size " + std::to_string(at.w) + "x" + std::to_string(at.h));
            PressEsc(h);
            if (!Eventually([&] { return NewestModalDialog() == 0 || NewestModalDialog() != h; },
                            std::chrono::seconds(10)))
                faults.push_back(std::string(c.name) + ": Esc did not close it");
            // What follows a Cancel may ask more (the prompt's own box, a missing "temp").
            for (int i = 0; i < 5 && NewestModalDialog() != 0; ++i) {
                PressEsc(NewestModalDialog());
                Settle();
            }
            AnswerBoxes();
            Settle();
            // Byte for byte: homing's cancel writes "Options.dat" again, read-only between writes.
            const std::string changed = ChangedFiles(before, FolderFiles(session.dir), true);
            if (!changed.empty()) faults.push_back(std::string(c.name) + ", then Esc:\n" + changed);
        }

        // A dialog that grows once open (the laser power sheet, 824 pixels high, did when its
        // pages came) is moved back wholly onto the screen.
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdLaserPowerParams));
        ui::Hwnd sheet = 0;
        ASSERT_TRUE(Eventually([&] { return (sheet = NewestModalDialog()) != 0; }));
        ASSERT_TRUE(Eventually([&] { return qtfront::ShownWindowPlace(sheet).shown; }));
        ui::Invoke([&] {
            ui::Window* w = ui::FromHandle(sheet);
            const ui::WinRect r = w->GetWindowRect();
            w->MoveWindow(ui::WinRect{r.left, r.top, r.left + r.Width(), r.top + 824});
        });
        qtfront::ShownPlace at;
        const bool grown = Eventually([&] {
            at = qtfront::ShownWindowPlace(sheet);
            return at.h >= 824;
        });
        if (!grown) faults.push_back("the grown sheet is shown " + std::to_string(at.h) + " high");
        if (at.y < at.screenY || at.y + at.h > at.screenY + at.screenH)
            faults.push_back("the grown sheet lies from y=" + std::to_string(at.y) + " to " + std::to_string(at.y + at.h));
        PressEsc(sheet);
        Eventually([] { return NewestModalDialog() == 0; });
        AnswerBoxes();
    });
    window.Show("test_dialogs_qt", operatorThread);
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

TEST(SettingsInRealWindow, UnusableNumbersAreRefusedWithTheNumberMessageAndNothingIsSaved) {
    Session session("dlgnumbers");
    cardsim::InProcessCard card;
    RealWindow window;
    struct Case {
        int field;
        const char* typed;
    };
    // Speeds, step equivalents and lengths of the parameter dialog the program cannot use.
    const Case motionCases[] = {
        {1012, "-5"},   {1012, "0"},   {1010, "-300"},    {1109, "-1"}, {1011, "0"},
        {1172, "-1"},   {1341, "0"},   {1222, "0"},    {1224, "-100"}, {1223, "0"},  {1225, "-5"},
        {1008, "0"},    {1170, "0"},   {1171, "-1"},   {1083, "0"},
        {1054, "-0.1"}, {1055, "-1"},  {1056, "-2"},   {1013, "-1"},   {1243, "-3"},
    };
    // A refusal names the field and says what it takes.
    auto namesTheField = [&](ui::Hwnd dlg, int field, const std::string& text) {
        std::string name;
        ui::Invoke([&] {
            if (auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(dlg))) name = d->FieldName(field);
        });
        return !name.empty() && (text.rfind(name + ": 须", 0) == 0 || text.rfind(name + ": must ", 0) == 0);
    };
    std::vector<std::string> faults;
    int tried = 0;

    // Types `typed` into the field and presses OK: refused with a number message, the dialog
    // still open and no file changed; then the field gets its text back.
    auto refused = [&](ui::Hwnd dlg, const char* where, int field, const std::string& typed,
                       const std::map<std::string, std::pair<std::string, int>>& before) {
        const std::string name = std::string(where) + " field " + std::to_string(field) + " \"" + typed + "\"";
        std::string original;
        WithControl(dlg, field, [&](ui::Control& c) { original = c.GetWindowText(); });
        if (!Eventually([&] { return qtfront::TypeText(dlg, field, typed); }, std::chrono::seconds(3))) {
            faults.push_back(name + ": cannot type, shows \"" + qtfront::ShownText(dlg, field) + "\", boxes " +
                             std::to_string(qtfront::OpenBoxTexts().size()));
            return;
        }
        ++tried;
        qtfront::ClickControl(dlg, 1);
        if (!Eventually([] { return !qtfront::OpenBoxTexts().empty(); }, std::chrono::seconds(5))) {
            faults.push_back(name + ": accepted");
        } else {
            for (const std::string& text : AnswerBoxes())
                if (!namesTheField(dlg, field, text)) faults.push_back(name + ": says \"" + text + "\"");
        }
        Settle();
        if (NewestModalDialog() != dlg) {
            faults.push_back(name + ": the dialog closed");
            return;
        }
        const std::string changed = ChangedFiles(before, FolderFiles(session.dir));
        if (!changed.empty()) faults.push_back(name + ": saved\n" + changed);
        qtfront::TypeText(dlg, field, original);
        AnswerBoxes();
    };

    std::string optionsAfterOk, optionsBefore;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Ready(window));
        Settle();
        const auto before = FolderFiles(session.dir);
        optionsBefore = ReadFileBytes(session.dir / "Options.dat");

        ui::Hwnd motion = OpenMotionParams(session.code);
        ASSERT_NE(motion, 0);
        for (const Case& c : motionCases) refused(motion, "参数设置", c.field, c.typed, before);
        PressEsc(motion);
        ASSERT_TRUE(Eventually([] { return NewestModalDialog() == 0; }));

        // Text and a number beyond any field's range, in every edit of every settings dialog.
        struct Dialog {
            const char* name;
            int command, templateId;
        };
        const Dialog dialogs[] = {{"参数设置", res::kCmdMotionParams, res::kDlgMotionParams},
                                  {"延时", res::kCmdDelays, res::kDlgDelays},
                                  {"摄像与定位参数设置", res::kCmdCameraParams, res::kDlgCamera},
                                  {"特殊工艺参数设置", res::kCmdSpecialProcess, res::kDlgSpecialProcess},
                                  {"工件坐标系设置", res::kCmdWorkCoords, res::kDlgWorkCoords}};
        for (const Dialog& d : dialogs) {
            ui::Hwnd h = 0;
            if (d.templateId == res::kDlgMotionParams) {
                h = OpenMotionParams(session.code);
            } else {
                qtfront::TriggerMenuCommand(d.command);
                Eventually([&] { return (h = OpenModalDialog(d.templateId)) != 0; });
            }
            if (!h) {
                faults.push_back(std::string(d.name) + ": did not open");
                continue;
            }
            std::vector<int> edits;
            ui::Invoke([&] {
                if (auto* dlg = dynamic_cast<ui::Dialog*>(ui::FromHandle(h)))
                    for (ui::Control* c : dlg->Controls())
                        if (c->Kind() == ui::ControlKind::Edit && c->IsWindowVisible() && c->IsWindowEnabled())
                            edits.push_back(c->GetDlgCtrlID());
            });
            if (edits.empty()) faults.push_back(std::string(d.name) + ": no edit found");
            for (int id : edits)
                for (const char* typed : {"abc", "1e40"}) refused(h, d.name, id, typed, before);
            PressEsc(h);
            Eventually([] { return NewestModalDialog() == 0; });
            AnswerBoxes();
            Settle();
        }
        const std::string changed = ChangedFiles(before, FolderFiles(session.dir));
        if (!changed.empty()) faults.push_back("after every refusal and Esc:\n" + changed);

        // OK without touching a field writes back what the file held: coefficient A included.
        motion = OpenMotionParams(session.code);
        ASSERT_NE(motion, 0);
        ASSERT_TRUE(Eventually([&] { return qtfront::ClickControl(motion, 1); }));
        ASSERT_TRUE(Eventually([] { return NewestModalDialog() == 0; }));
        Settle();
        optionsAfterOk = ReadFileBytes(session.dir / "Options.dat");
    });
    window.Show("test_dialogs_qt", operatorThread);
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
    EXPECT_GE(tried, 60);
    EXPECT_EQ(optionsAfterOk, optionsBefore);
}

// Esc on a modal sheet until it closes: an Esc that reaches it before its loop takes keys is
// pressed again.
bool EscUntilClosed(ui::Hwnd sheet) {
    return Eventually([&] {
        if (NewestModalDialog() == sheet) PressEsc(sheet);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return NewestModalDialog() == 0;
    });
}

// 参数 > 激光电源参数 and Esc leave the program file as the operator wrote it: comments, case and
// line ends; an edited text is saved as File > Save saves it.
TEST(LaserPowerInRealWindow, EscLeavesTheProgramFileAsTheOperatorWroteIt) {
    Session session("dlglaser");
    cardsim::InProcessCard card;
    const fs::path program = session.dir / "commented.cnc";
    const std::string text =
        "; a square with comments\r\nG90\r\nG01 X10 Y0 F600 ; first edge\r\n(paren comment)\r\nG01 X10 Y10\r\n"
        "F600\r\nG01 X0 Y10\r\nG01 X0 Y0\r\nM02\r\n";
    { std::ofstream(program, std::ios::binary) << text; }
    SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    RealWindow window;
    std::string changed = "not run";
    std::string editorAfter, editorBefore, savedBySheet, savedAfter;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Ready(window));
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdFileOpen));
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() > 3; }));
        Settle();
        const auto before = FolderFiles(session.dir);
        ui::Invoke([&] { editorBefore = g_document->View()->GetWindowText(); });
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdLaserPowerParams));
        ui::Hwnd sheet = 0;
        ASSERT_TRUE(Eventually([&] { return (sheet = NewestModalDialog()) != 0; }));
        ASSERT_TRUE(EscUntilClosed(sheet));
        AnswerBoxes();
        Settle();
        changed = ChangedFiles(before, FolderFiles(session.dir));
        ui::Invoke([&] { editorAfter = g_document->View()->GetWindowText(); });

        // An edited text is saved before the sheet as File > Save saves it: a save after the
        // sheet then writes the very same bytes.
        ui::Invoke([] {
            COrvexView* v = g_document->View();
            v->SetSel(0, 0);
            v->ReplaceSel("; edited\n");
        });
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdLaserPowerParams));
        ASSERT_TRUE(Eventually([&] { return (sheet = NewestModalDialog()) != 0; }));
        ASSERT_TRUE(EscUntilClosed(sheet));
        AnswerBoxes();
        Settle();
        savedBySheet = ReadFileBytes(program);
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdFileSave));
        Settle();
        savedAfter = ReadFileBytes(program);
    });
    window.Show("test_dialogs_qt", operatorThread);
    EXPECT_EQ(changed, "");
    EXPECT_EQ(editorAfter, editorBefore);
    EXPECT_EQ(savedBySheet, "; edited\r\n" + text);
    EXPECT_EQ(savedAfter, savedBySheet);
}

// 参数 > 激光电源参数, every page shown, and OK with nothing changed leaves the program file byte
// for byte, its layer lines and feed lines too, and laserpower.dat as well.
TEST(LaserPowerInRealWindow, OkWithNothingChangedKeepsTheProgramAndTheSettings) {
    Session session("dlglaserok");
    cardsim::InProcessCard card;
    const fs::path plain = session.dir / "prog.cnc";
    const fs::path layered = session.dir / "layered.cnc";
    const std::string plainText =
        "G90\r\nG01 X5 Y3 F6000 ; five mm\r\n(short move)\r\ng01 x0 y0\r\nG01 X1 Y1\r\nM02\r\n";
    const std::string layeredText =
        "G90\nm07 f1 z2 p3 n1 ; layer one\nF1500\n(short move)\ng01 x0 y0\nf2000\nG01 X1 Y1\nM02\n";
    { std::ofstream(plain, std::ios::binary) << plainText; }
    { std::ofstream(layered, std::ios::binary) << layeredText; }
    fs::path chosen = plain;
    SetFileChooser([&chosen](const std::string&, bool) -> std::optional<std::string> { return chosen.string(); });
    RealWindow window;
    std::string plainChanged = "not run", plainAfter, layeredAfter;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Ready(window));
        for (const fs::path& program : {plain, layered}) {
            chosen = program;
            g_lastLineIndex = 0;
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdFileOpen));
            ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() > 3; }));
            Settle();
            AnswerBoxes();
            const auto before = FolderFiles(session.dir);
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdLaserPowerParams));
            ui::Hwnd sheet = 0;
            ASSERT_TRUE(Eventually([&] { return (sheet = NewestModalDialog()) != 0; }));
            // Each stage page shows its curve, which changes no table.
            for (int page : {1, 2, 3, 0}) {
                ui::Invoke([&] {
                    if (auto* s = dynamic_cast<ui::PropertySheet*>(ui::FromHandle(sheet))) s->SetActivePage(page);
                });
                Settle();
            }
            ASSERT_TRUE(Eventually([&] {
                if (NewestModalDialog() == sheet) qtfront::ClickControl(sheet, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return NewestModalDialog() == 0;
            }));
            AnswerBoxes();
            Settle();
            if (program == plain) {
                // Byte for byte (the settings files stay read-only between the program's writes).
                std::istringstream changed(ChangedFiles(before, FolderFiles(session.dir), true));
                plainChanged.clear();
                for (std::string line; std::getline(changed, line);)
                    if (line.rfind("prog.cncpa ", 0) != 0) plainChanged += line + "\n";
                plainAfter = ReadFileBytes(plain);
            } else {
                layeredAfter = ReadFileBytes(layered);
            }
        }
    });
    window.Show("test_dialogs_qt", operatorThread);
    EXPECT_EQ(plainChanged, "");
    EXPECT_EQ(plainAfter, plainText);
    EXPECT_EQ(layeredAfter, layeredText);
}

// 参数 > 激光电源参数 with layer 1's speed and power changed, OK: the words of layer 1 are
// rewritten, the lines read word by word: an M09 with an F is no feed line, N10 no layer 1, and the feed line
// under layer 2 stays.
TEST(LaserPowerInRealWindow, OkRewritesOnlyTheLinesOfTheChangedLayer) {
    Session session("dlglaserlayer");
    cardsim::InProcessCard card;
    const fs::path program = session.dir / "layers.cnc";
    const std::string text = "G90\r\nM07 F5000 Z50 P80 N1\r\nF2500\r\nG01 X10 Y0\r\nM09 F2000 (gas on)\r\nM08\r\n"
                             "N10 M07 F4000 Z40 P70 N2\r\nF1800\r\nG01 X0 Y0\r\nM08\r\nM02\r\n";
    { std::ofstream(program, std::ios::binary) << text; }
    SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    RealWindow window;
    std::string after = "not run";
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(Ready(window));
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdFileOpen));
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() > 3; }));
        Settle();
        AnswerBoxes();
        ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdLaserPowerParams));
        ui::Hwnd sheet = 0;
        ASSERT_TRUE(Eventually([&] { return (sheet = NewestModalDialog()) != 0; }));
        ui::Invoke([&] {
            auto* s = dynamic_cast<ui::PropertySheet*>(ui::FromHandle(sheet));
            ASSERT_NE(s, nullptr);
            s->GetPage(0)->SetDlgItemText(1250, "1500");  // layer 1's speed
            s->GetPage(0)->SetDlgItemText(1441, "65");    // layer 1's power
        });
        ASSERT_TRUE(Eventually([&] {
            if (NewestModalDialog() == sheet) qtfront::ClickControl(sheet, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return NewestModalDialog() == 0;
        }));
        AnswerBoxes();
        Settle();
        after = ReadFileBytes(program);
    });
    window.Show("test_dialogs_qt", operatorThread);
    std::string expected = text;
    expected.replace(expected.find("F2500"), 5, "F1500.0");
    expected.replace(expected.find("P80 N1"), 3, "P6.500");
    EXPECT_EQ(after, expected);
}

// 图形阵列 typed into its dialog: one copy of the operator's program is the program as written (its
// comments, GBK text and CR LF) and the return to the start; the same array of that gives the
// same file, however often.
// The operator's program written into the session's folder, the file that File > Open chooses.
fs::path ChosenProgram(const Session& session, const std::string& name, const std::string& text) {
    const fs::path program = session.dir / name;
    { std::ofstream(program, std::ios::binary) << text; }
    SetFileChooser([program](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    return program;
}

// File > Open, and the chosen program loaded, once the window is ready.
bool ReadyWithTheChosenProgram(const RealWindow& window) {
    if (!Ready(window) || !qtfront::TriggerMenuCommand(res::kCmdFileOpen) ||
        !Eventually([] { return g_lastLineIndex.load() > 3; }))
        return false;
    Settle();
    return true;
}

TEST(ArrayInRealWindow, TheSameArrayOfOneCopyGivesTheSameFile) {
    Session session("dlgarray");
    cardsim::InProcessCard card;
    const std::string text = "; \xcb\xb5\xc3\xf7\r\nG90\r\nG00 x10 Y 10 (start)\r\nG01 X20 Y10 F3000 ; cut\r\nM02\r\n";
    const fs::path program = ChosenProgram(session, "plate.cnc", text);
    RealWindow window;
    std::vector<std::string> arrays, boxes;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        ASSERT_TRUE(ReadyWithTheChosenProgram(window));
        for (int run = 0; run < 3; ++run) {
            ASSERT_TRUE(qtfront::TriggerMenuCommand(res::kCmdArrayCopy));
            ui::Hwnd dlg = 0;
            ASSERT_TRUE(Eventually([&] { return (dlg = OpenModalDialog(res::kDlgArray)) != 0; }));
            for (const std::pair<int, const char*>& t : {std::pair{1001, "0"}, {1002, "0"}, {1003, "1"}, {1004, "1"}})
                ASSERT_TRUE(Eventually([&] { return qtfront::TypeText(dlg, t.first, t.second); }));
            ASSERT_TRUE(qtfront::ClickControl(dlg, 1366));  // 回起点
            ASSERT_TRUE(qtfront::ClickControl(dlg, ui::IDOK));
            ASSERT_TRUE(Eventually([] { return OpenModalDialog(res::kDlgArray) == 0; }));
            Settle();
            for (const std::string& b : AnswerBoxes()) boxes.push_back(b);
            arrays.push_back(ReadFileBytes(session.dir / "temp"));
        }
    });
    window.Show("test_dialogs_qt", operatorThread);
    EXPECT_EQ(boxes, std::vector<std::string>{});
    const std::string once = text.substr(0, text.size() - 5) + "G00 X0 Y0 Z0 C0\r\nM02\r\n";
    EXPECT_EQ(arrays, std::vector<std::string>(3, once));
    EXPECT_EQ(ReadFileBytes(program), text);
}

TEST(StartupInRealWindow, ABoxAtStartupLeavesThePanelOnItsBarBesideThePreview) {
    Session session("dlgstartbox");
    cardsim::InProcessCard card;
    const fs::path program = session.dir / "noend.cnc";
    { std::ofstream(program, std::ios::binary) << "G91\nG01 X10 F600\nG01 Y10\n"; }
    g_drawPane = nullptr;  // the last window of this test program is gone; its panel named its pane
    RealWindow window(program.string());
    ui::WinRect panel{}, bar{}, preview{};
    bool boxSeen = false;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        boxSeen = Eventually([] { return !qtfront::OpenBoxTexts().empty(); });
        // The panel is made by a timer that also fires while the box waits.
        Eventually([] { return g_operatePanel.IsCreated(); });
        AnswerBoxes();
        ASSERT_TRUE(Ready(window));
        Settle();
        ui::Invoke([&] {
            panel = g_operatePanel.GetWindowRect();
            bar = g_positionBar.GetWindowRect();
            if (ui::Frame* f = ui::MainFrame()) preview = f->SplitterPane(1)->GetWindowRect();
        });
    });
    window.Show("test_dialogs_qt", operatorThread);
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(panel.left, bar.left - 4);
    EXPECT_EQ(panel.top, bar.top + 116);
    // The panel overlaps the preview by the 4 pixels it is set left of its bar, no more.
    EXPECT_GE(panel.left, preview.right - 4) << "the panel covers the preview from x=" << panel.left << " to "
                                             << preview.right;
}

}  // namespace
