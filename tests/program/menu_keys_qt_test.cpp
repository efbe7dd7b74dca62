// The menu's keys in the real window with the keyboard in the program editor or in a text field
// of the panel: each key the accelerator table names runs its command once and edits no text
// (the editor's own bindings, Ctrl+D delete and Ctrl+Z undo, never see it); typing still edits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "panel/operate_panel.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/resource.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tools/cardsim/inprocess.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Plays an operator at the application's real window, with a simulated card behind it and a copy
// of the demo folder as its working directory. The main thread stays in window.Show while a second
// thread waits for the machine, opens demo.cnc, and sends keys and clicks. That thread reads the
// editor and the panel through ui::Invoke. One test replaces the commands with recorders and
// compares the list they fill; the other lets the editor's own keys work and compares the text
// before and after.
std::mutex g_seenMutex;
std::vector<int> g_seen;  // the commands that ran, in order

void Seen(int id) {
    std::lock_guard lock(g_seenMutex);
    g_seen.push_back(id);
}
// Leaves the list as it is, so a wait can poll it without using up what the later check needs.
std::vector<int> SeenNow() {
    std::lock_guard lock(g_seenMutex);
    return g_seen;
}
std::vector<int> TakeSeen() {
    std::lock_guard lock(g_seenMutex);
    // Reads and empties the list under one lock, so a command arriving in between can be neither
    // lost nor counted for two keys.
    return std::exchange(g_seen, {});
}

std::string KeyName(const ui::Accelerator& a) {
    std::string name = (a.modifiers & ui::kAccelCtrl) ? "Ctrl+" : "";
    // Function keys are numbered from VK_F1, so VK_F1 + 4 reads "F5". For the other keys the code
    // is itself the character, as it is for letters and digits.
    if (a.key >= ui::VK_F1 && a.key <= ui::VK_F12) return name + "F" + std::to_string(a.key - ui::VK_F1 + 1);
    return name + static_cast<char>(a.key);
}

TEST(MenuKeysInRealWindow, EveryAcceleratorRunsItsCommandAndEditsNoText) {
    // The last argument keeps a platform that is already set in the environment; offscreen is only
    // the default.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("menukeys");
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    // The copy becomes the working directory, so it has to be left again before it can be removed
    // at the end.
    fs::current_path(dir);
    const fs::path program = dir / "demo.cnc";

    cardsim::InProcessCard card;
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    RealWindow window;

    std::vector<ui::Accelerator> keys;
    std::thread operatorThread([&] {
        // A failed ASSERT returns from this lambda only, not from the test. The two guards are
        // destroyed on that path as well, unmodified first and closer last.
        const CloseWhenDone closer;
        const UnmodifiedWhenDone unmodified;
        ASSERT_TRUE(Eventually([&] {
            return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; });
        }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(57601); }));  // File > Open
        // 14 is the index of the demo program's last row, so reaching it means that the whole file
        // is loaded.
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() == 14; }));

        // Every command a key names is recorded, not run, wherever the frame routes it.
        ui::Hwnd editor = 0, panel = 0;
        ui::Invoke([&] {
            keys = *ui::Resources().Accelerators(res::kMainResource);
            ui::Frame* frame = ui::MainFrame();
            for (const ui::Accelerator& a : keys) {
                const int id = a.command;
                // The id is captured by value because the handlers outlive this loop. The same
                // recorder goes to the view, the document, the frame and the drawing pane, so the
                // command is caught whichever of them gets it, and a command handled in two places
                // appears twice in the list.
                auto record = [id] { Seen(id); };
                g_document->View()->AddCommand(id, record);
                g_document->AddCommand(id, record);
                frame->AddCommand(id, record);
                if (ui::View* drawing = frame->SplitterPane(1)) drawing->AddCommand(id, record);
            }
            editor = g_document->View()->GetSafeHwnd();
            panel = g_operatePanel.GetSafeHwnd();
            g_document->View()->SetSel(30, 30);
        });
        ASSERT_FALSE(keys.empty());
        auto editorText = [] {
            std::string t;
            ui::Invoke([&] { t = g_document->View()->GetWindowText(); });
            return t;
        };
        auto modified = [] {
            bool m = false;
            ui::Invoke([&] { m = g_document->View()->GetModify(); });
            return m;
        };
        // The key as the keyboard gives it to the editor: with Ctrl, the control character it types.
        auto typeInEditor = [&](const ui::Accelerator& a) {
            const bool ctrl = a.modifiers & ui::kAccelCtrl;
            // Ctrl with a letter types the letter's place in the alphabet: Ctrl+D gives 'D' - 'A'
            // + 1 = 4. This holds for A to Z only. Keys without Ctrl are sent with no text.
            const std::string text = ctrl ? std::string(1, static_cast<char>(a.key - 'A' + 1)) : std::string();
            if (ctrl && !qtfront::PressKey(editor, ui::VK_CONTROL, true)) return false;
            const bool typed = qtfront::TypeKey(editor, a.key, ctrl ? ui::MK_CONTROL : 0, text);
            // Ctrl is released before the typing result is looked at, so a failed key does not
            // leave it held down for the next one.
            return (!ctrl || qtfront::PressKey(editor, ui::VK_CONTROL, false)) && typed;
        };

        // An edit first, so that an undo would have something to take back.
        ASSERT_TRUE(Eventually([&] { return qtfront::TypeKey(editor, ui::VK_X, 0, "x"); }));
        ASSERT_TRUE(Eventually([&] { return modified(); })) << "typing in the editor edits";
        // The text with the typed x is the reference for every key below: an undo would take the x
        // out, a delete would remove a character, and either would break the comparison.
        const std::string typed = editorText();
        ASSERT_NE(typed.find('x'), std::string::npos);
        for (const ui::Accelerator& a : keys) {
            SCOPED_TRACE("in the editor: " + KeyName(a));
            ASSERT_TRUE(typeInEditor(a));
            EXPECT_TRUE(Eventually([&] { return !SeenNow().empty(); }, 5s));
            // The wait above ends at the first command. Letting the UI thread finish its queue
            // gives a second run of the same key time to be recorded before the list is compared.
            ui::Invoke([] {});
            EXPECT_EQ(TakeSeen(), std::vector<int>{a.command}) << "the key ran another command, or it twice";
            EXPECT_EQ(editorText(), typed) << "the key edited the program";
        }

        // The same keys with the keyboard in a text field of the panel.
        std::string field;
        ASSERT_TRUE(qtfront::ClickAsUser(panel, res::kPanelOverrideEdit));
        ASSERT_TRUE(Eventually([&] { return qtfront::TypeText(panel, res::kPanelOverrideEdit, "90"); }));
        ui::Invoke([&] { field = g_operatePanel.GetDlgItemText(res::kPanelOverrideEdit); });
        ASSERT_EQ(field, "90");
        // Drops anything recorded while the field was being filled, so the first key starts from
        // an empty list.
        TakeSeen();
        for (const ui::Accelerator& a : keys) {
            SCOPED_TRACE("in a field of the panel: " + KeyName(a));
            const bool ctrl = a.modifiers & ui::kAccelCtrl;
            if (ctrl) {
                // Ctrl goes down before the key and up after it, each as its own event. The
                // accelerator depends on Ctrl being held when the key arrives.
                ASSERT_TRUE(qtfront::PressKeyInControl(panel, res::kPanelOverrideEdit, ui::VK_CONTROL, true));
            }
            ASSERT_TRUE(qtfront::PressKeyInControl(panel, res::kPanelOverrideEdit, a.key, true));
            ASSERT_TRUE(qtfront::PressKeyInControl(panel, res::kPanelOverrideEdit, a.key, false));
            if (ctrl) {
                ASSERT_TRUE(qtfront::PressKeyInControl(panel, res::kPanelOverrideEdit, ui::VK_CONTROL, false));
            }
            EXPECT_TRUE(Eventually([&] { return !SeenNow().empty(); }, 5s));
            ui::Invoke([] {});
            EXPECT_EQ(TakeSeen(), std::vector<int>{a.command}) << "the key ran another command, or it twice";
            std::string now;
            ui::Invoke([&] { now = g_operatePanel.GetDlgItemText(res::kPanelOverrideEdit); });
            EXPECT_EQ(now, field) << "the key edited the field";
        }
    });

    window.Show("test_program_menu_keys_qt", operatorThread);
    // The chooser refers to the local path, so it is removed before the test returns.
    SetFileChooser(nullptr);

    std::error_code ec;
    // Moves out of the folder before deleting it. With the error code, a failed cleanup does not
    // throw and fail the test.
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

// The editor's right-click menu names the keys that copy and undo there, not Ctrl+C and Ctrl+Z,
// which check the program and save the breakpoint; and those keys do it: a copy pasted back, the
// paste undone.
TEST(MenuKeysInRealWindow, TheEditorMenuNamesTheKeysThatCopyAndUndo) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("editorkeys");
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    const fs::path program = dir / "demo.cnc";

    cardsim::InProcessCard card;
    SetFileChooser([&](const std::string&, bool) -> std::optional<std::string> { return program.string(); });
    RealWindow window;
    std::vector<std::string> menu;
    // Filled by the operator thread and compared after Show, so the checks rely on that thread
    // having ended by then.
    std::string before, pasted, undone;
    std::thread operatorThread([&] {
        const CloseWhenDone closer;
        const UnmodifiedWhenDone unmodified;
        ASSERT_TRUE(Eventually([&] {
            return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; });
        }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(57601); }));  // File > Open
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() == 14; }));
        menu = qtfront::EditorMenuTexts();
        ui::Hwnd editor = 0;
        auto text = [] {
            std::string t;
            ui::Invoke([&] { t = g_document->View()->GetWindowText(); });
            return t;
        };
        ui::Invoke([&] {
            editor = g_document->View()->GetSafeHwnd();
            g_document->View()->SetSel(0, 3);
        });
        before = text();
        // The keys act on what the editor shows: its selection first.
        ASSERT_TRUE(Eventually([&] { return qtfront::ShownSelection(editor) == before.substr(0, 3); }, 10s));
        // Keys as the keyboard gives them: the modifier down first.
        auto chord = [&](int modifier, int mk, int vk, const std::string& typed = {}) {
            // The modifier goes down, the key is typed, the modifier goes up; the first step that
            // fails ends the chain and gives false.
            return qtfront::PressKey(editor, modifier, true) && qtfront::TypeKey(editor, vk, mk, typed) &&
                   qtfront::PressKey(editor, modifier, false);
        };
        // Copying twice changes nothing, so this chord may be retried. The paste and the undo
        // below are sent once, because a repeat would insert or take back a second time.
        ASSERT_TRUE(Eventually([&] { return chord(ui::VK_CONTROL, ui::MK_CONTROL, ui::VK_INSERT); }));
        // Without this the paste would replace the three selected characters with themselves and
        // the text would look unchanged. With the caret at 0 they are inserted in front.
        ui::Invoke([&] { g_document->View()->SetSel(0, 0); });
        ASSERT_TRUE(Eventually([&] { return qtfront::ShownSelection(editor).empty(); }, 10s));
        // "\x16" is the control character of Ctrl+V: V is the 22nd letter, which is 16 in
        // hexadecimal.
        ASSERT_TRUE(chord(ui::VK_CONTROL, ui::MK_CONTROL, ui::VK_V, "\x16"));
        // The result of the wait is not used. If nothing changes in time, the text is stored as it
        // is and the comparison after Show reports it.
        Eventually([&] { return text() != before; }, 5s);
        pasted = text();
        ASSERT_TRUE(chord(ui::VK_MENU, ui::MK_ALT, ui::VK_BACK));
        Eventually([&] { return text() == before; }, 5s);
        undone = text();
    });
    window.Show("test_program_menu_keys_qt", operatorThread);
    SetFileChooser(nullptr);

    std::string all;
    for (const std::string& item : menu) all += item + "\n";
    // A tab separates the label from its key, and the line end added to each item makes the match
    // cover the key to its last character.
    EXPECT_NE(all.find("Undo\tAlt+Backspace\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Copy\tCtrl+Ins\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("Ctrl+Z"), std::string::npos) << all;
    EXPECT_EQ(all.find("Ctrl+C"), std::string::npos) << all;
    // The three copied characters stand in front of the whole old text: "abcdef" would become
    // "abcabcdef".
    EXPECT_EQ(pasted, before.substr(0, 3) + before);
    EXPECT_EQ(undone, before);

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

}  // namespace
