// The commands that read the program file and put another text in the editor, with an edit the
// operator typed and has not saved, in the real window: each asks as File > Open asks. Yes saves
// the edit first and the command works from it; No lets the edit go and works from the file as
// saved; Cancel does nothing, the edit stays in the editor and the title keeps its mark, as it
// does when Yes cannot save (a read-only file). The
// program file comes back byte for byte otherwise (GBK comment, CR LF). One CTest test per cell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "panel/operate_panel.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tests/common/real_window.h"
#include "tests/common/wait.h"
#include "tools/cardsim/inprocess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives the real window through one command with an unsaved edit in the editor, then checks
// files, editor text, title and boxes. Cases builds the table of command and answer, and the one
// TEST_P runs per row in a demo folder of its own. An operator thread opens part.cnc, turns X600
// into X60, triggers the command and answers what follows while the window is shown. It leaves its
// findings in locals of the test, which the checks read after Show has returned. X60 or X600 in a
// result tells which text the command worked from.
enum class Command { kToRelative, kToAbsolute, kArray, kMerge, kRectWeld, kLogic, kTeach, kOpen };
enum class Answer { kYes, kNo, kCancel };

struct Case {
    std::string name;
    Command command;
    Answer answer;
    bool readOnly = false;  // the program file is read-only: Yes cannot save
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kNote = "\xc1\xe3\xbc\xfe";  // GBK
// The operator's typo, X600, fixed to X60 in the editor.
std::string Program(const char* mode, const char* x) {
    return "; " + kNote + "\r\n" + mode + "\r\nG00 X10 Y10\r\nG01 " + x + " Y20 F600\r\nM02\r\n";
}

int MenuCommand(Command c) {
    switch (c) {
        case Command::kToRelative: return res::kCmdToRelative;
        case Command::kToAbsolute: return res::kCmdToAbsolute;
        case Command::kArray: return res::kCmdArrayCopy;
        case Command::kMerge: return res::kCmdMergeStations;
        case Command::kRectWeld: return res::kCmdRectWeldProgram;
        case Command::kLogic: return res::kCmdLogicProgram;
        case Command::kTeach: return res::kCmdTeachProgram;
        case Command::kOpen: return res::kCmdFileOpen;
    }
    return 0;
}

std::vector<Case> Cases() {
    // kOpen is left out here and comes in below with the read-only file. Seven commands by three
    // answers give 21 cells, and the two read-only ones make 23.
    const std::pair<const char*, Command> commands[] = {
        {"ToRelative", Command::kToRelative}, {"ToAbsolute", Command::kToAbsolute}, {"Array", Command::kArray},
        {"MergeStations", Command::kMerge},   {"RectWeld", Command::kRectWeld},     {"LogicSnippet", Command::kLogic},
        {"TeachIn", Command::kTeach},
    };
    const std::pair<const char*, Answer> answers[] = {
        {"Yes", Answer::kYes}, {"No", Answer::kNo}, {"Cancel", Answer::kCancel}};
    std::vector<Case> out;
    for (const auto& [cn, c] : commands)
        for (const auto& [an, a] : answers) out.push_back({std::string(cn) + "Answered" + an, c, a});
    // A save that cannot happen keeps the edit and stops the command, as it stops File > Open.
    out.push_back({"ToRelativeAnsweredYesOnAReadOnlyFile", Command::kToRelative, Answer::kYes, true});
    out.push_back({"OpenAnsweredYesOnAReadOnlyFile", Command::kOpen, Answer::kYes, true});
    return out;
}

class UnsavedEditInRealWindow : public ::testing::TestWithParam<Case> {};

bool HasLoneLineFeed(const std::string& s) {
    // A line feed at index 0 or after something other than CR counts: CR LF passes, a bare LF
    // between two letters does not. Testing i == 0 first keeps s[i - 1] from reading before the
    // string.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return true;
    return false;
}

TEST_P(UnsavedEditInRealWindow, NothingTypedIsLostUnlessTheOperatorSaysNo) {
    const Case& c = GetParam();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = CopyDemoFolder("unsaved-" + c.name);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (dir / "registry").c_str(), 1);
    fs::current_path(dir);
    const char* mode = c.command == Command::kToAbsolute ? "G91" : "G90";
    const std::string saved = Program(mode, "X600"), edited = Program(mode, "X60");
    const fs::path part = dir / "part.cnc", second = dir / "second.cnc";
    { std::ofstream(part, std::ios::binary) << saved; }
    { std::ofstream(second, std::ios::binary) << "G91\r\nG01 Y5 F600\r\nM02\r\n"; }
    // temp.n must not be there beforehand: the logic cell takes its appearance as the sign that
    // the insertion was written.
    fs::remove(dir / "temp.n");

    cardsim::InProcessCard card;
    int chosen = 0;  // the file chooser's questions
    // Answers the chooser without a dialog: a title containing 单工位2 gets second.cnc, other titles
    // get part.cnc.
    SetFileChooser([&](const std::string& title, bool) -> std::optional<std::string> {
        ++chosen;
        return (title.find("单工位2") != std::string::npos ? second : part).string();
    });
    RealWindow window;

    std::vector<std::string> boxes, laterBoxes;
    std::map<std::string, std::pair<std::string, int>> before, after;
    std::string editorText, title, temp, tempN;
    bool modified = false, dialogOpened = false, teaching = false;
    int chosenByCommand = 0;
    std::thread operatorThread([&] {
        // Locals are destroyed in reverse order, so the destructor of unmodified runs before that
        // of closer, and both also run when an ASSERT leaves this lambda early.
        const CloseWhenDone closer;
        const UnmodifiedWhenDone unmodified;
        ASSERT_TRUE(Eventually([&] {
            return window.Started() && OnUi([] { return g_operatePanel.IsCreated() && g_machineReady == 1; });
        }));
        ASSERT_TRUE(Eventually([] { return qtfront::TriggerMenuCommand(res::kCmdFileOpen); }));
        // The program has five lines, counted from 0, so index 4 means M02 is in; the selection
        // below needs the text complete.
        ASSERT_TRUE(Eventually([] { return g_lastLineIndex.load() >= 4; }));

        // The operator's fix: the last 0 of X600 selected, Backspace typed in the editor.
        ui::Hwnd editor = 0;
        ui::Invoke([&] {
            COrvexView* v = g_document->View();
            editor = v->GetSafeHwnd();
            const std::string text = v->GetWindowText();
            // find counts bytes, SetSel characters, and the comment line holds multi-byte ones, so
            // the byte offset just past X600 is turned into code points. From at - 1 to at is then
            // the last 0.
            const int at = ui::CodePoints(std::string_view(text).substr(0, text.find("X600") + 4));
            v->SetSel(at - 1, at);
        });
        // Waits until the Qt widget shows the selection, since a Backspace sent sooner could
        // delete something else.
        ASSERT_TRUE(Eventually([&] { return qtfront::ShownSelection(editor) == "0"; }, 10s));
        ASSERT_TRUE(qtfront::TypeKey(editor, ui::VK_BACK, 0));
        ASSERT_TRUE(Eventually([] {
            std::string t;
            ui::Invoke([&] { t = ui::MainFrame()->GetWindowText(); });
            return t == "part.cnc * - Orvex";
        })) << "the title marks the edit";

        if (c.readOnly) fs::permissions(part, fs::perms::owner_write, fs::perm_options::remove);
        // Taken after the program was opened and edited, so files written by opening don't count
        // as changes made by the command.
        before = FolderFiles(dir);
        const int chosenBefore = chosen;
        ASSERT_TRUE(qtfront::TriggerMenuCommand(MenuCommand(c.command)));
        ASSERT_TRUE(Eventually([] { return !qtfront::OpenBoxTexts().empty(); }, 10s)) << "no question";
        // Copied before the answer is given, so boxes holds the question alone and what follows
        // goes to laterBoxes.
        boxes = qtfront::OpenBoxTexts();
        ASSERT_TRUE(qtfront::AnswerNewestBox(c.answer == Answer::kYes  ? ui::IDYES
                                             : c.answer == Answer::kNo ? ui::IDNO
                                                                       : ui::IDCANCEL));
        // What the answer leads to: a box (the save refused), then the command's own dialog, as
        // the operator fills it in.
        for (auto quiet = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < quiet;) {
            // Boxes may come one after another, so the loop ends after 500 ms with none open, and
            // an answered box starts that time anew.
            const std::vector<std::string> open = qtfront::OpenBoxTexts();
            if (open.empty()) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            laterBoxes.push_back(open.back());
            qtfront::AnswerNewestBox(ui::IDOK);
            quiet = std::chrono::steady_clock::now() + 500ms;
        }
        ui::Hwnd dlg = 0;
        if (c.command == Command::kArray || c.command == Command::kRectWeld || c.command == Command::kLogic) {
            // After Cancel no dialog is expected and the wait runs its whole length, hence 1s in
            // place of 10s. dlg then stays 0, which skips the filling in below.
            dialogOpened = Eventually([&] { return (dlg = NewestModalDialog()) != 0; },
                                      c.answer == Answer::kCancel ? 1s : 10s);
        }
        if (dlg != 0 && c.command == Command::kLogic) {
            ASSERT_TRUE(Eventually([&] { return qtfront::TypeText(dlg, 1428, "1"); }));
            ASSERT_TRUE(qtfront::TypeText(dlg, 1182, "LABL A1"));
            ASSERT_TRUE(qtfront::ClickControl(dlg, 1432));  // 插入
            ASSERT_TRUE(Eventually([&] { return fs::exists(dir / "temp.n"); }, 10s));
            qtfront::ClickControl(dlg, res::kIdCancel);
        } else if (dlg != 0) {
            ASSERT_TRUE(Eventually([&] { return qtfront::ClickControl(dlg, res::kIdOk); }, 10s));
        }
        Eventually([] { return NewestModalDialog() == 0 && qtfront::OpenBoxTexts().empty(); }, 10s);
        // Cancel is proved by things that don't happen, so a late effect gets this time to show
        // before the state is read.
        std::this_thread::sleep_for(300ms);
        chosenByCommand = chosen - chosenBefore;
        teaching = g_operatingMode.load() == kOperatingTeach;
        ui::Invoke([&] {
            editorText = g_document->View()->GetWindowText();
            modified = g_document->View()->GetModify();
        });
        // The title may follow the flag a little later. A mismatch that outlasts the 3s isn't
        // asserted here but fails the title check after Show.
        Eventually([&] {
            ui::Invoke([&] { title = ui::MainFrame()->GetWindowText(); });
            return (title.find(" * ") != std::string::npos) == modified;
        }, 3s);
        after = FolderFiles(dir);
        temp = ReadFileBytes(dir / "temp");
        tempN = ReadFileBytes(dir / "temp.n");
    });
    window.Show("test_unsaved_edit_qt", operatorThread);
    // The chooser lambda refers to locals of this test, so it is taken out before they go out of
    // scope.
    SetFileChooser(nullptr);

    ASSERT_EQ(boxes, std::vector<std::string>{"是否保存对 part.cnc 的修改?"});
    EXPECT_EQ(title.find(" * ") != std::string::npos, modified) << title;
    const std::string written = ReadFileBytes(part);
    const bool converts = c.command == Command::kToRelative || c.command == Command::kToAbsolute;

    if (c.readOnly) {
        EXPECT_EQ(laterBoxes, std::vector<std::string>{"cannot open cnc file!"});
    } else {
        EXPECT_EQ(laterBoxes, std::vector<std::string>{});
    }
    if (c.answer == Answer::kCancel || c.readOnly) {
        EXPECT_EQ(ChangedFiles(before, after), "") << "something was written";
        EXPECT_FALSE(dialogOpened);
        EXPECT_EQ(chosenByCommand, 0) << "the command went on";
        EXPECT_TRUE(modified) << "the edit lost its mark";
        EXPECT_NE(editorText.find("G01 X60 Y20"), std::string::npos) << "the edit is gone from the editor";
        EXPECT_EQ(written, saved);
        EXPECT_FALSE(teaching);
    } else if (c.command == Command::kTeach) {
        // Teach-in keeps the editor's text until 结束 writes the taught program.
        EXPECT_TRUE(teaching);
        EXPECT_EQ(written, c.answer == Answer::kYes ? edited : saved);
        // After No the editor still holds X60 while the file holds X600, so the mark stays; after
        // Yes the two agree and it goes.
        EXPECT_EQ(modified, c.answer == Answer::kNo);
        EXPECT_NE(editorText.find("G01 X60 Y20"), std::string::npos);
    } else {
        EXPECT_FALSE(modified);
        const bool yes = c.answer == Answer::kYes;
        // The program file: the edit saved or not, every other byte as it was; converted.
        if (!converts) {
            EXPECT_EQ(written, yes ? edited : saved);
        } else {
            // The move before is G00 X10 Y10. To relative subtracts it: 60 - 10 = 50, 600 - 10 =
            // 590, and 20 - 10 = 10 for Y. To absolute adds it: 10 + 60 = 70, 10 + 600 = 610, and
            // 10 + 20 = 30 for Y.
            std::string want;
            if (c.command == Command::kToRelative) want = yes ? "G01 X50.0000 Y10.0000 F600\r\n" : "G01 X590.0000 Y10.0000 F600\r\n";
            else want = yes ? "G01 X70.0000 Y30.0000 F600\r\n" : "G01 X610.0000 Y30.0000 F600\r\n";
            EXPECT_NE(written.find(want), std::string::npos) << written;
            // The leading CR LF means the comment is no longer the first line: the converted
            // program has at least one line before it. The GBK bytes must come through unchanged.
            EXPECT_NE(written.find("\r\n; " + kNote + "\r\n"), std::string::npos) << written;
            EXPECT_FALSE(HasLoneLineFeed(written)) << written;
            const std::string shown = c.command == Command::kToRelative ? (yes ? "X50.0000" : "X590.0000")
                                                                         : (yes ? "X70.0000" : "X610.0000");
            EXPECT_NE(editorText.find(shown), std::string::npos)
                << "the editor does not show the converted program";
        }
        // What the command made from the program: from the edit, or from the file as saved.
        const std::string line = yes ? "G01 X60 Y20 F600\r\n" : "G01 X600 Y20 F600\r\n";
        // The blank after X60 keeps it from matching X600, so a hit tells which text went into
        // temp.
        if (c.command == Command::kArray || c.command == Command::kMerge) {
            EXPECT_NE(temp.find(line), std::string::npos) << temp;
        }
        if (c.command == Command::kLogic) {
            EXPECT_NE(tempN.find(line), std::string::npos) << tempN;
        }
        if (c.command == Command::kMerge) {
            EXPECT_EQ(chosenByCommand, 2);
        }
        if (c.command == Command::kArray || c.command == Command::kRectWeld || c.command == Command::kLogic) {
            EXPECT_TRUE(dialogOpened);
        }
    }

    // Leaves the folder first, so the process isn't left in a deleted directory; ec keeps a failed
    // cleanup from throwing.
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Cells, UnsavedEditInRealWindow, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
