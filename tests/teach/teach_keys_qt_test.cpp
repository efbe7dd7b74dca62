// The teach keys and the panel's held-key commands in teach-in, in the real window under the
// offscreen platform against the card emulator on loopback, one CTest test per cell: with the
// keyboard in the program editor or in a text field of the panel, each key held while the panel's
// timer ticks moves nothing, switches nothing, opens no box, and a field types what the key types
// (the editor keeps the program's text). With the keyboard on the panel outside its fields the
// same keys still do their commands. New teach-in and the correction of a loaded program alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/card_link.h"
#include "core/state.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/beep.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/teach_data.h"
#include "resources/ids.h"
#include "tools/cardsim/server.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kTeachCommand = 32865;
constexpr int kPollTimer = 3;  // the panel's timer
constexpr int kEditor = -1;    // the program editor's place in the table
constexpr int kPanel = 0;      // the panel outside its fields

// A key as the operator types it: its text in a field, with Shift or Ctrl held around it.
struct Key {
    const char* name;
    int vk;
    const char* text;
    int mods;  // ui::MK_SHIFT, ui::MK_CONTROL
};

// Those that type one character come first, so each is seen in the field's text; Ctrl+A last,
// as a character typed after it would replace the whole text.
constexpr Key kKeys[] = {
    {"Space", ui::VK_SPACE, " ", 0},        {"L", ui::VK_L, "l", 0},
    {"N", ui::VK_N, "n", 0},                {"A", ui::VK_A, "a", 0},
    {"I", ui::VK_I, "i", 0},                {"O", ui::VK_O, "o", 0},
    {"P", ui::VK_P, "p", 0},                {"C", ui::VK_C, "c", 0},
    {"5", ui::VK_5, "5", 0},                {"0", ui::VK_0, "0", 0},
    {"M", ui::VK_M, "m", 0},                {"+", ui::VK_OEM_PLUS, "+", 0},
    {"-", ui::VK_OEM_MINUS, "-", 0},         {"Return", ui::VK_RETURN, "\r", 0},
    {"Insert", ui::VK_INSERT, "", 0},       {"Ctrl", ui::VK_CONTROL, "", 0},
    {"Shift+Delete", ui::VK_DELETE, "", ui::MK_SHIFT},
    {"Shift+Backspace", ui::VK_BACK, "", ui::MK_SHIFT},
    {"Backspace", ui::VK_BACK, "\b", 0},    {"Delete", ui::VK_DELETE, "", 0},
    {"Ctrl+A", ui::VK_A, "\x01", ui::MK_CONTROL},
};

bool TypesOneCharacter(const Key& k) {
    const std::string t = k.text;
    return t.size() == 1 && t[0] >= ' ' && k.mods == 0;
}

enum class Mode { kNew, kCorrection };

struct Row {
    Mode mode;
    int place;  // kEditor, kPanel or a text field of the panel
};

std::string RowName(const Row& r) {
    std::string s = r.mode == Mode::kNew ? "NewTeachIn_" : "Correction_";
    if (r.place == kEditor) return s + "Editor";
    if (r.place == kPanel) return s + "PanelOutsideFields";
    return s + "Field" + std::to_string(r.place);
}

void PrintTo(const Row& r, std::ostream* os) { *os << RowName(r); }

// What a teach key or a held-key command would change.
struct Machine {
    long long pulses[4] = {};
    int segmentKind = 0, arcMode = 0, fullCircle = 0, fullCircleCheck = 0, teachPoint = 0, teachCount = 0,
        endActive = 0, arcPhase = 0, nodeNumber = 0, selPoint = 0, jogSpeed = 0, jogRadio = 0, jogMode = 0,
        slowJog = 0, beeps = 0;
    size_t boxes = 0;
    std::string editor;

    std::string Diff(const Machine& o) const {
        std::ostringstream s;
        auto one = [&](const char* n, long long a, long long b) {
            if (a != b) s << " " << n << " " << a << "->" << b;
        };
        for (int a = 0; a < 4; ++a) one("pulses", pulses[a], o.pulses[a]);
        one("segmentKind", segmentKind, o.segmentKind);
        one("arcMode", arcMode, o.arcMode);
        one("fullCircle", fullCircle, o.fullCircle);
        one("整圆 check", fullCircleCheck, o.fullCircleCheck);
        one("teachPoint", teachPoint, o.teachPoint);
        one("teachCount", teachCount, o.teachCount);
        one("endActive", endActive, o.endActive);
        one("arcPhase", arcPhase, o.arcPhase);
        one("nodeNumber", nodeNumber, o.nodeNumber);
        one("selPoint", selPoint, o.selPoint);
        one("jogSpeed", jogSpeed, o.jogSpeed);
        one("jogRadio", jogRadio, o.jogRadio);
        one("jogMode", jogMode, o.jogMode);
        one("slowJog", slowJog, o.slowJog);
        one("beeps", beeps, o.beeps);
        one("boxes", static_cast<long long>(boxes), static_cast<long long>(o.boxes));
        if (editor != o.editor) s << " editor text";
        return s.str();
    }
};

std::atomic<int> g_beeps{0};

class TeachSession : public ::testing::Test {
protected:
    void SetUp() override {
        UseOffscreenScreen(1600, 1000);  // the whole panel on the screen, 偏转 at its foot too
        dir_ = CopyDemoFolder("teachkeys");
        ASSERT_TRUE(server_.Start(0x7F000001u, 0));
        server_.card().SetMode(cardsim::Mode::kFast);
        UseCardAndFolder(server_.Port(), std::to_string(FreePort()), dir_);
        g_beeps = 0;
        ui::SetBeepListener([](int, int) {
            ++g_beeps;
            return false;
        });
    }
    void TearDown() override {
        ui::SetBeepListener(nullptr);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir_, ec);
    }

    Machine Now() {
        Machine m;
        const cardsim::PulseTotals kept = server_.card().Kept();
        for (int a = 0; a < 4; ++a) m.pulses[a] = kept.pulses[a];
        m.boxes = qtfront::OpenBoxTexts().size();
        ui::Invoke([&] {
            COperatePanelDlg& p = g_operatePanel;
            m.segmentKind = p.m_segmentKind.load();
            m.arcMode = p.m_arcMode.load();
            m.fullCircle = p.m_fullCircle.load();
            m.fullCircleCheck = p.GetDlgItem(res::kPanelFullCircle).GetCheck();
            m.teachPoint = p.m_teachPoint.load();
            m.teachCount = g_teachCounts[0].load();
            m.endActive = g_teachEndActive.load();
            m.arcPhase = g_teachArcPhase.load();
            m.nodeNumber = p.m_nodeNumber.load();
            m.selPoint = g_teachSelPoint.load();
            m.jogSpeed = p.m_jogSpeed.load();
            m.jogRadio = p.m_jogRadio.load();
            m.jogMode = g_jogMode.load();
            m.slowJog = g_jogSlowMode.load();
            m.editor = g_document->View()->GetWindowText();
        });
        m.beeps = g_beeps.load();
        return m;
    }

    // The window up and teach-in entered from the menu, new or correcting the open program.
    static void EnterTeachIn(RealWindow& window, Mode mode) {
        ASSERT_TRUE(Eventually([&] {
            return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; });
        }));
        ASSERT_TRUE(qtfront::TriggerMenuCommand(kTeachCommand));
        ASSERT_TRUE(Eventually([] { return g_operatingMode.load() == kOperatingTeach && g_machineReady.load() == 1; }));
        ASSERT_EQ(g_teachEditMode.load(), mode == Mode::kCorrection ? 1 : 0);
    }

    fs::path dir_;
    cardsim::Server server_;
};

class TeachKeys : public TeachSession, public ::testing::WithParamInterface<Row> {};

TEST_P(TeachKeys, TypedIntoTextTheyAreTheTextsElsewhereTheyAct) {
    const Row row = GetParam();
    const fs::path program = dir_ / "demo.cnc";  // 15 lines: taught again node by node
    RealWindow window(row.mode == Mode::kCorrection ? program.string() : std::string());
    std::vector<std::string> wrong;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        const UnmodifiedWhenDone unmodified;
        ASSERT_NO_FATAL_FAILURE(EnterTeachIn(window, row.mode));
        for (const std::string& t : qtfront::OpenBoxTexts()) {
            wrong.push_back("box at the start: " + t);
            qtfront::AnswerNewestBox(ui::IDOK);
        }
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        ui::Hwnd editor = 0;
        ui::Invoke([&] { editor = g_document->View()->GetSafeHwnd(); });
        auto settle = [] { ui::Invoke([] {}); };
        // The command hands the keyboard to 起点 as it ends: a button has it, shown, before the
        // operator's click, which would otherwise lose the keyboard to that hand-over.
        ui::Invoke([] { g_operatePanel.GetDlgItem(res::kPanelEnd).SetFocus(); });
        ASSERT_TRUE(Eventually([&] { return qtfront::FocusedControl(panel) == res::kPanelEnd; }));
        // Boxes a key opened are answered No, so that no node goes.
        auto closeBoxes = [] {
            for (int i = 0; i < 5 && !qtfront::OpenBoxTexts().empty(); ++i) qtfront::AnswerNewestBox(ui::IDNO);
        };
        auto press = [&](int vk, bool down, const std::string& text = {}) {
            bool sent = false;
            // The editor's keys as the keyboard gives them, to wherever the keyboard is now.
            if (row.place == kEditor || row.place == kPanel) sent = qtfront::PressKeyAsTyped(vk, down);
            else sent = qtfront::PressKeyInControl(panel, row.place, vk, down, text);
            EXPECT_TRUE(sent) << "key " << vk;
        };
        auto modifiers = [&](int mods, bool down) {
            if (mods & ui::MK_SHIFT) press(ui::VK_SHIFT, down);
            if (mods & ui::MK_CONTROL) press(ui::VK_CONTROL, down);
        };

        std::string original;
        if (row.place == kPanel) {
            ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));  // the panel's background
        } else if (row.place == kEditor) {
            ASSERT_TRUE(qtfront::PressKey(editor, ui::VK_END, true));  // the editor takes the keyboard
            ASSERT_TRUE(qtfront::PressKey(editor, ui::VK_END, false));
        } else {
            ASSERT_TRUE(qtfront::ClickAsUser(panel, row.place));
            ASSERT_EQ(qtfront::FocusedControl(panel), row.place);
            original = qtfront::ShownText(panel, row.place);
        }
        settle();

        if (row.place == kPanel) {
            // Without a field the keys are the panel's: each does its command.
            std::vector<Key> acting;
            if (row.mode == Mode::kNew) {
                for (const char* name : {"Space", "Return", "A", "L", "O", "I", "P", "0", "5", "Insert", "+", "-", "M",
                                         "Ctrl"})
                    for (const Key& k : kKeys)
                        if (std::string(k.name) == name) acting.push_back(k);
            } else {
                for (const char* name : {"N", "Shift+Backspace", "Shift+Delete"})
                    for (const Key& k : kKeys)
                        if (std::string(k.name) == name) acting.push_back(k);
            }
            for (const Key& k : acting) {
                const Machine before = Now();
                modifiers(k.mods, true);
                press(k.vk, true);
                settle();
                bool acted = !before.Diff(Now()).empty();  // seen while the key is down
                closeBoxes();
                press(k.vk, false);
                modifiers(k.mods, false);
                settle();
                acted = acted || !before.Diff(Now()).empty();
                if (!acted) wrong.push_back(std::string(k.name) + " did nothing on the panel");
                closeBoxes();
                Eventually([&] { return g_machineReady.load() == 1 && server_.card().QueueLevel() == 0; });
            }
            return;
        }

        for (const Key& k : kKeys) {
            const Machine before = Now();
            const std::string textBefore = row.place > 0 ? qtfront::ShownText(panel, row.place) : std::string();
            modifiers(k.mods, true);
            press(k.vk, true, k.text);
            settle();
            // Held while the panel's timer ticks: a held key acts on every message the panel sees.
            ui::PostMessage(panel, ui::WM_TIMER, kPollTimer);
            settle();
            const std::string held = before.Diff(Now());
            press(k.vk, false, k.text);
            modifiers(k.mods, false);
            settle();
            const std::string after = before.Diff(Now());
            if (!held.empty() || !after.empty())
                wrong.push_back(std::string(k.name) + ":" + (held.empty() ? after : held));
            closeBoxes();
            if (row.place > 0 && TypesOneCharacter(k)) {
                const std::string shown = qtfront::ShownText(panel, row.place);
                if (shown.size() != textBefore.size() + 1 || shown.find(k.text[0]) == std::string::npos)
                    wrong.push_back(std::string(k.name) + " typed \"" + textBefore + "\" into \"" + shown + "\"");
            }
            if (row.place > 0 && qtfront::FocusedControl(panel) != row.place)
                wrong.push_back(std::string(k.name) + " took the keyboard from the field");
        }
        // The value in force again, so that leaving the field refuses nothing.
        if (row.place > 0) {
            EXPECT_TRUE(qtfront::TypeText(panel, row.place, original));
        }
    });

    window.Show("test_teach_keys_qt", operatorThread);
    std::string all;
    for (const std::string& w : wrong) all += "\n  " + w;
    EXPECT_TRUE(wrong.empty()) << all;
}

std::vector<Row> Rows() {
    // The text fields the teach layout shows: 图层, 节点 (correction only), 示教单步距离 X Y Z C,
    // 单步 1 to 5 and 偏转's angle.
    const int fields[] = {res::kPanelLayerEdit, 1115, 1116, 1117, 1118, 1181, 1182, 1183, 1184, 1180,
                          res::kPanelSkewAngle};
    std::vector<Row> rows;
    for (Mode m : {Mode::kNew, Mode::kCorrection}) {
        rows.push_back({m, kEditor});
        for (int f : fields) rows.push_back({m, f});
        if (m == Mode::kCorrection) rows.push_back({m, res::kPanelRecordField});
        rows.push_back({m, kPanel});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, TeachKeys, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

// A settings dialog opened from the menu in teach-in, and the field of it the keys go to.
struct DialogPlace {
    const char* name;
    int command, templateId, field;
};

constexpr DialogPlace kDialogs[] = {
    {"Delays", res::kCmdDelays, res::kDlgDelays, 1246},
    {"SpecialProcess", res::kCmdSpecialProcess, res::kDlgSpecialProcess, 1429},
};

struct DialogRow {
    Mode mode;
    int dialog;   // index into kDialogs
    bool button;  // on its 取消 button, else in its field
};

std::string DialogRowName(const DialogRow& r) {
    return std::string(r.mode == Mode::kNew ? "NewTeachIn_" : "Correction_") + kDialogs[r.dialog].name +
           (r.button ? "_CancelButton" : "_Field");
}

void PrintTo(const DialogRow& r, std::ostream* os) { *os << DialogRowName(r); }

class DialogKeys : public TeachSession, public ::testing::WithParamInterface<DialogRow> {};

// Keys typed into a dialog are the dialog's: held while the panel's timer ticks, Return, Space, the
// teach keys and a jog key teach nothing, move nothing and open no box, on the dialog's button as
// in its field; the dialog still does with them what it does (Return and Space on 取消 close it).
TEST_P(DialogKeys, KeysTypedIntoADialogAreTheDialogs) {
    const DialogRow row = GetParam();
    const DialogPlace& place = kDialogs[row.dialog];
    const fs::path program = dir_ / "demo.cnc";
    RealWindow window(row.mode == Mode::kCorrection ? program.string() : std::string());
    std::vector<std::string> wrong;

    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        const UnmodifiedWhenDone unmodified;
        ASSERT_NO_FATAL_FAILURE(EnterTeachIn(window, row.mode));
        while (!qtfront::OpenBoxTexts().empty()) qtfront::AnswerNewestBox(ui::IDOK);
        const ui::Hwnd panel = g_operatePanel.GetSafeHwnd();
        auto settle = [] { ui::Invoke([] {}); };
        ASSERT_TRUE(qtfront::ClickAsUser(panel, 0));  // the keys are the panel's until the dialog opens
        // A point away from the start, so that 终点 would have one to take.
        for (int i = 0; i < 3; ++i) {
            qtfront::PressKeyAsTyped(ui::VK_RIGHT, true);
            qtfront::PressKeyAsTyped(ui::VK_RIGHT, false);
            ASSERT_TRUE(Eventually([&] { return g_machineReady.load() == 1 && server_.card().QueueLevel() == 0; }));
        }
        settle();

        ui::Hwnd dialog = 0;
        std::string original;
        auto open = [&] {
            dialog = OpenModalDialog(place.templateId);
            if (dialog) return true;
            if (!qtfront::TriggerMenuCommand(place.command)) return false;
            if (!Eventually([&] { return (dialog = OpenModalDialog(place.templateId)) != 0; })) return false;
            // The value it shows once it shows, typed back before each key.
            if (original.empty())
                Eventually([&] { return !(original = qtfront::ShownText(dialog, place.field)).empty(); }, 3000ms);
            return true;
        };
        struct DialogKey {
            const char* name;
            int vk;
            const char* text;
        };
        // Return last in the field, where it is the dialog's OK.
        const DialogKey keys[] = {{"Space", ui::VK_SPACE, " "}, {"L", ui::VK_L, "l"}, {"N", ui::VK_N, "n"},
                                  {"A", ui::VK_A, "a"},         {"I", ui::VK_I, "i"}, {"O", ui::VK_O, "o"},
                                  {"P", ui::VK_P, "p"},         {"C", ui::VK_C, "c"}, {"→", ui::VK_RIGHT, ""},
                                  {"Return", ui::VK_RETURN, "\r"}};
        for (const DialogKey& k : keys) {
            ASSERT_TRUE(open()) << place.name << " did not open before " << k.name;
            // The dialog takes keys once it shows.
            if (!row.button) {
                ASSERT_TRUE(Eventually([&] { return qtfront::TypeText(dialog, place.field, original); }));
            }
            const int control = row.button ? res::kIdCancel : place.field;
            const Machine before = Now();
            EXPECT_TRUE(Eventually([&] { return qtfront::PressKeyInControl(dialog, control, k.vk, true, k.text); }))
                << k.name;
            settle();
            ui::PostMessage(panel, ui::WM_TIMER, kPollTimer);
            settle();
            const std::string held = before.Diff(Now());
            qtfront::PressKeyInControl(dialog, control, k.vk, false, k.text);
            settle();
            ui::PostMessage(panel, ui::WM_TIMER, kPollTimer);
            settle();
            Eventually([&] { return g_machineReady.load() == 1 && server_.card().QueueLevel() == 0; });
            const std::string after = before.Diff(Now());
            if (!held.empty() || !after.empty()) wrong.push_back(std::string(k.name) + ":" + (held.empty() ? after : held));
            // Space and Return on 取消 close the dialog; it opens anew for the next key.
            if (row.button && (k.vk == ui::VK_SPACE || k.vk == ui::VK_RETURN))
                Eventually([&] { return OpenModalDialog(place.templateId) == 0; }, 3000ms);
            for (const std::string& t : qtfront::OpenBoxTexts()) wrong.push_back(std::string(k.name) + " opened " + t);
            while (!qtfront::OpenBoxTexts().empty()) qtfront::AnswerNewestBox(ui::IDNO);
        }
        // Return on 取消 or in the field (OK) closed the dialog.
        if (!Eventually([&] { return OpenModalDialog(place.templateId) == 0; }, 3000ms)) {
            wrong.push_back("Return left the dialog open");
            ui::PostMessage(OpenModalDialog(place.templateId), ui::WM_COMMAND, ui::IDCANCEL);
        }
    });

    window.Show("test_teach_keys_qt", operatorThread);
    std::string all;
    for (const std::string& w : wrong) all += "\n  " + w;
    EXPECT_TRUE(wrong.empty()) << all;
}

std::vector<DialogRow> DialogRows() {
    std::vector<DialogRow> rows;
    for (Mode m : {Mode::kNew, Mode::kCorrection})
        for (int d = 0; d < static_cast<int>(std::size(kDialogs)); ++d)
            for (bool button : {true, false}) rows.push_back({m, d, button});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryDialog, DialogKeys, ::testing::ValuesIn(DialogRows()),
                         [](const ::testing::TestParamInfo<DialogRow>& info) { return DialogRowName(info.param); });

}  // namespace
