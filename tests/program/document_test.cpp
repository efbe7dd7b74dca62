// The document and the editor on the window model's UI thread (headless): open, save with the
// companion file, the caret line, the run-line selection, the head marker, the program commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/ui/app.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/frame.h"
#include "platform/ui/msgbox.h"
#include "program/array_dialog.h"
#include "program/companion.h"
#include "program/document.h"
#include "program/merge.h"
#include "program/store.h"
#include "resources/resources.h"
#include "runner/runner.h"

namespace fs = std::filesystem;

namespace {

// Drives the document, the editor view and the drawing pane through a running UI thread and checks
// what reaches the files, the program store and the windows. SetUp builds the windows and the
// document on that thread. Each test then writes a program into its own folder, opens it, and acts
// through ui::Invoke or a posted command. The store, the layer parameters and the mode flags are
// process-wide globals, so SetUp puts some of them back to known values and a test that changes
// others restores them itself. Message boxes and dialogs are answered by a responder instead of a
// user.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-doc-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The merge and array commands write "temp" into the working folder, so pointing it at the
        // test's folder keeps their output apart from other runs.
        std::snprintf(g_workFolder, sizeof g_workFolder, "%s", dir_.c_str());
        g_chineseUi = 1;
        g_motionBusy = 0;
        g_rapidSpeed = 6000;
        g_operatingMode = 0;
        // The title is built from these names, so names left from an earlier test in the same
        // process would show up in the next title.
        g_leftStationName[0] = g_rightStationName[0] = '\0';
        ui::SetResources(&OrvexResources());
        // A message box is recorded and answered OK; other requests go to dialogAnswer_, or are
        // cancelled when none is set. The lock is held while dialogAnswer_ runs and the mutex is
        // not recursive, so dialogAnswer_ must not call Boxes().
        ui::SetResponder([this](const ui::Request& r) -> int {
            std::lock_guard lock(mutex_);
            if (r.kind == ui::Request::Kind::MessageBox) {
                boxes_.push_back(r.text);
                return ui::IDOK;
            }
            return dialogAnswer_ ? dialogAnswer_(r) : ui::IDCANCEL;
        });
        app_.Start();
        ui::Invoke([this] {
            frame_.Create("Orvex");
            view_ = new COrvexView();
            view_->Create(&frame_);
            draw_.Create(&frame_);
            frame_.SetSplitter(view_, &draw_, 80);
            frame_.SetActiveView(view_);
            COrvexDoc::CreateNewDocument(frame_);
        });
    }
    void TearDown() override {
        // A test's chooser captures that test's locals by reference, and they are gone by now, so
        // it is dropped first.
        SetFileChooser(nullptr);
        ui::Invoke([this] {
            view_->DestroyWindow();
            draw_.DestroyWindow();
            frame_.DestroyWindow();
        });
        // The windows are destroyed on the UI thread while it still runs. The view, the one window
        // object made with new, is deleted only after Wait.
        app_.Quit();
        app_.Wait();
        delete view_;
        ui::SetResponder(nullptr);
        g_workFolder[0] = '\0';
        fs::remove_all(dir_);
    }
    std::string Write(const std::string& name, const std::string& text) {
        // Binary mode keeps CR LF and lone LF as the test wrote them. The temporary stream closes
        // at the end of the statement, so the file is complete before its path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    void Open(const std::string& path) {
        ui::Invoke([&] { g_document->OnOpenDocument(path.c_str()); });
    }
    void Command(int id) {
        // The command is only queued here. The empty Invoke waits its turn on the UI thread, so
        // the tests can look at the results as soon as Command returns. It must be called from the
        // test thread, not from inside an Invoke.
        ui::PostCommand(id);
        ui::Invoke([] {});
    }

    fs::path dir_;
    ui::App app_;
    ui::Frame frame_;
    COrvexView* view_ = nullptr;
    ui::View draw_;
    // Guards boxes_, which the responder fills while the test thread may be reading it.
    std::mutex mutex_;
    std::vector<std::string> boxes_;
    std::function<int(const ui::Request&)> dialogAnswer_;
};

// The last line end opens one more, empty row, so these five lines load as rows 0 to 5.
const char* kFiveRows = "G90\r\nG00 X0 Y0\r\nG01 X10 Y0 F600\r\nG01 X10 Y10\r\nM02\r\n";

TEST_F(DocumentTest, FileOpenLoadsEditorStoreAndCompanion) {
    std::string path = Write("plate.nc", kFiveRows);
    g_layerPwmFreq[0][0] = 500;
    ASSERT_TRUE(WriteCompanionFile(path + "pa"));
    // The value in memory now differs from the one in the file, so the result checked below can
    // come only from reading the companion.
    g_layerPwmFreq[0][0] = 123;
    // A companion from another machine with an out-of-range PWM frequency in its first layer.
    std::string companion = Read(path + "pa");
    // Skips two line ends to reach the start of the third line, where the first layer's values
    // begin. The text up to the first comma is its PWM frequency, and 60000 put there must come
    // back as 40000, the upper limit.
    size_t layerLine = companion.find('\n', companion.find('\n') + 1) + 1;
    companion.replace(layerLine, companion.find(',', layerLine) - layerLine, "60000.000000");
    Write("plate.ncpa", companion);

    SetFileChooser([&](const std::string&, bool save) -> std::optional<std::string> {
        EXPECT_FALSE(save);
        return path;
    });
    Command(57601);
    EXPECT_EQ(view_->GetWindowText(), "G90\nG00 X0 Y0\nG01 X10 Y0 F600\nG01 X10 Y10\nM02\n");
    EXPECT_EQ(g_lastLineIndex.load(), 5);
    EXPECT_STREQ(g_programLines[2].text, "G01 X10 Y0 F600");
    EXPECT_STREQ(g_programPath, path.c_str());
    EXPECT_FLOAT_EQ(g_layerPwmFreq[0][0], 40000);
    EXPECT_EQ(g_document->GetTitle(), "plate.nc");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DocumentTest, SaveWritesCompanionOnlyFromFiveRows) {
    std::string shortPath = Write("short.nc", "G00 X0\nG01 X1\nM02\n");  // rows 0..3
    Open(shortPath);
    // This changes the editor alone. The save has to carry the text both to the file and to the
    // store, which is why row 1 is checked as well.
    ui::Invoke([&] { view_->SetWindowText("G00 X0\nG01 X2\nM02\n"); });
    Command(57603);
    EXPECT_EQ(Read(shortPath), "G00 X0\nG01 X2\nM02\n");
    EXPECT_STREQ(g_programLines[1].text, "G01 X2");
    EXPECT_FALSE(fs::exists(shortPath + "pa"));

    std::string longPath = Write("long.nc", kFiveRows);
    Open(longPath);
    g_layerPwmFreq[1][2] = 2;  // clamped before it is written
    Command(57603);
    ASSERT_TRUE(fs::exists(longPath + "pa"));
    // Replaces the value in memory before the companion is read back, so the 5 below cannot be a
    // leftover of the save.
    g_layerPwmFreq[1][2] = 700;
    ASSERT_TRUE(ReadCompanionFile(longPath + "pa"));
    EXPECT_FLOAT_EQ(g_layerPwmFreq[1][2], 5);
}

TEST_F(DocumentTest, SaveWithUnrecognisedCharacterKeepsTheLaserParameters) {
    // The comma between X1 and Y1 is the unrecognised character. It raises the flag, and the
    // companion must be written all the same.
    std::string path = Write("comma.nc", "G00 X0\nG01 X1,Y1\nG01 X2\nG01 X3\nM02\n");
    Open(path);
    Command(57603);
    EXPECT_EQ(g_unrecognisedCharSeen.load(), 1);
    EXPECT_TRUE(fs::exists(path + "pa"));
}

TEST_F(DocumentTest, CaretLineRunsTheRowThatHoldsIt) {
    Open(Write("gaps.nc", "G00 X0\nG01 X1\n\nG01 X2\n;note\nG01 X3\nG01 X4\nG01 X5\nM02\n"));
    struct Case {
        int editorLine;
        int row;
    };
    const Case cases[] = {{0, 0}, {2, -1}, {3, 2}, {4, -1}, {7, 5}, {8, 6}};
    for (const Case& c : cases) {
        // CaretRow can answer -1, so the start value -2 shows whether it was asked at all.
        int row = -2;
        ui::Invoke([&] {
            int start = view_->LineIndex(c.editorLine);
            view_->SetSel(start, start);
            row = view_->CaretRow();
        });
        EXPECT_EQ(row, c.row) << "editor line " << c.editorLine;
    }
}

TEST_F(DocumentTest, RunLineSelectionFollowsTheStoreRow) {
    Open(Write("sel.nc", "G00 X0\n\nG01 X12345\nM02\n"));
    HighlightProgramLine(1);  // row 1 is editor line 2
    int start = 0, end = 0;
    view_->GetSel(start, end);
    EXPECT_EQ(start, view_->LineIndex(2));
    // Five characters from the line's start are selected, not the whole of "G01 X12345".
    EXPECT_EQ(end, start + 5);
    g_programTextHidden = 1;
    HighlightProgramLine(0);
    view_->GetSel(start, end);
    EXPECT_EQ(start, view_->LineIndex(2));
    g_programTextHidden = 0;
}

TEST_F(DocumentTest, TitleShowsBothStationsOnceKnown) {
    // The L or R that closes the M07 row tells which station the file belongs to. A file with
    // neither, like other.nc, leaves both known names in the title.
    Open(Write("left.nc", "M07 F50.00 Z0.00 P1.00 N1 L\nM02\n"));
    EXPECT_EQ(g_document->GetTitle(), "left.nc");
    Open(Write("right.nc", "M07 F50.00 Z0.00 P1.00 N1 R\nM02\n"));
    EXPECT_EQ(g_document->GetTitle(), "left.nc / right.nc");
    Open(Write("other.nc", "G00 X0\nM02\n"));
    EXPECT_EQ(g_document->GetTitle(), "left.nc / right.nc");
}

TEST_F(DocumentTest, OpenIsRefusedWhileAMotionRuns) {
    Open(Write("first.nc", "G00 X1\nM02\n"));
    g_motionBusy = 1;
    // Starts as true, so that a false below must come from the refused open.
    bool opened = true;
    std::string second = Write("second.nc", "G00 X2\nM02\n");
    ui::Invoke([&] { opened = g_document->OnOpenDocument(second.c_str()); });
    g_motionBusy = 0;
    EXPECT_FALSE(opened);
    EXPECT_STREQ(g_programLines[0].text, "G00 X1");
    EXPECT_EQ(g_document->GetPathName(), (dir_ / "first.nc").string());
}

TEST_F(DocumentTest, SaveWhileAMotionRunsWritesTheTextButLeavesTheRunningRows) {
    std::string path = Write("run.nc", "G00 X1\nG01 X2\nM02\n");
    Open(path);
    ui::Invoke([&] { view_->SetWindowText("G00 X7\nM02\n"); });
    g_motionBusy = 1;
    bool saved = false;
    ui::Invoke([&] { saved = g_document->OnSaveDocument(path.c_str()); });
    g_motionBusy = 0;
    EXPECT_TRUE(saved);
    EXPECT_EQ(Read(path), "G00 X7\nM02\n");
    // Still the three lines and the empty last row of the first text. The new text has one line
    // fewer, so a reload during the motion would show here too.
    EXPECT_EQ(g_lastLineIndex.load(), 3);
    EXPECT_STREQ(g_programLines[0].text, "G00 X1");
    EXPECT_STREQ(g_programLines[1].text, "G01 X2");
}

TEST_F(DocumentTest, HeadMarkerTwiceLeavesTheDrawingAsItWas) {
    // On the UI thread in one pass, so that no repaint of the pane comes in between.
    ui::Invoke([&] {
        draw_.UpdateWindow();
        ui::Dc dc = draw_.GetDC();
        dc.FillRect(dc.GetClipBox(), ui::RGB(255, 255, 255));
        auto before = draw_.GetSurface().Copy(nullptr, nullptr);
        DrawHeadMarker(&dc, 7, 100, 100);
        EXPECT_NE(draw_.GetSurface().Copy(nullptr, nullptr), before);
        // Drawing again at the same point takes the marker away by restoring the pixels under it,
        // even though the second call passes 8 where the first passed 7. A caller must therefore
        // pair its calls at one position.
        DrawHeadMarker(&dc, 8, 100, 100);
        EXPECT_EQ(draw_.GetSurface().Copy(nullptr, nullptr), before);
        // The flag swallows one call and clears itself, so the call after that draws again.
        g_skipNextHeadMarker = 1;
        DrawHeadMarker(&dc, 7, 100, 100);
        EXPECT_EQ(draw_.GetSurface().Copy(nullptr, nullptr), before);
        EXPECT_EQ(g_skipNextHeadMarker.load(), 0);
    });
}

TEST_F(DocumentTest, ConversionRewritesAndReopensTheProgram) {
    std::string path = Write("conv.nc", "G90\nG00 X10 Y10\nG01 X20 Y10 F500\nM02\n");
    Open(path);
    Command(32852);
    // Each position becomes the step from the one before: X20 after X10 gives 10, Y10 after Y10
    // gives 0. The first move counts from zero and keeps its numbers, while F500 is left as
    // written.
    const std::string relative = "G91\nG00 X10.0000 Y10.0000\nG01 X10.0000 Y0.0000 F500\nM02\n";
    EXPECT_EQ(Read(path), relative);
    EXPECT_EQ(view_->GetWindowText(), relative);
    Command(32852);  // already relative: refused, file kept
    EXPECT_EQ(Read(path), relative);
    EXPECT_EQ(Boxes().back(), "程序是相对坐标程序");
}

TEST_F(DocumentTest, MergeWritesTempAndItsCompanionInTheWorkingFolder) {
    std::string a = Write("a.nc", "G00 X0 Y0\nM07\nG01 X10\nM08\nM02\n");
    std::string b = Write("b.nc", "M03\nG01 Y5\nG01 Y6\nG01 Y7\nM02\n");
    g_layerPwmFreq[0][0] = 100;
    ASSERT_TRUE(WriteCompanionFile(a + "pa"));
    // Both companions are written from the same globals, so each must be written before the values
    // for the next are set.
    g_layerPwmFreq[0][0] = 200;  // b's own station
    g_layerPwmFreq[1][0] = 999;  // b's unused second station
    g_wireLeadMs[0] = 33;
    g_wireLeadMs[5] = 44;
    ASSERT_TRUE(WriteCompanionFile(b + "pa"));
    std::vector<std::string> titles;
    std::vector<std::string> answers{a, b};
    // Gives a for the first question and b for the second. The list is then empty, so the command
    // must not ask a third time.
    SetFileChooser([&](const std::string& title, bool) -> std::optional<std::string> {
        titles.push_back(title);
        std::string next = answers.front();
        answers.erase(answers.begin());
        return next;
    });
    Command(32900);
    EXPECT_EQ(titles, (std::vector<std::string>{"单工位1 CNC FILES(*.nc)", " 单工位2  CNC FILES(*.nc)"}));
    fs::path temp = dir_ / "temp";
    // Each program's M02 becomes a jump back to the waiting loop at A0, and a single M02 closes
    // the file. In the second program M03 turns into M05, the second station's code.
    EXPECT_EQ(Read(temp),
              "LABL A0\nIF IN1 GOTO A1\nIF IN2 GOTO A2\nGOTO A0\nLABL A1\nG00 X0 Y0\nM07\nG01 X10\nM08\nGOTO A0\n"
              "LABL A2\nM05\nG01 Y5\nG01 Y6\nG01 Y7\nGOTO A0\nM02\n");
    EXPECT_TRUE(fs::exists(dir_ / "temppa"));
    EXPECT_FLOAT_EQ(g_layerPwmFreq[0][0], 100);  // first program's station
    EXPECT_FLOAT_EQ(g_layerPwmFreq[1][0], 200);  // second program's station, not its unused half
    // The second program's lead time moves from index 0 to index 5, as its layer 0 moves to layer
    // 1. Its own 44 at index 5 belonged to the unused station and is lost.
    EXPECT_EQ(g_wireLeadMs[5], 33);
    EXPECT_EQ(frame_.GetWindowText(), "temp");
    EXPECT_EQ(g_document->GetPathName(), temp.string());
}

TEST_F(DocumentTest, ArrayCommandWritesWhatTheDialogAsked) {
    Open(Write("arr.nc", "G90 G01 X10 Y5\nM02\n"));
    g_arraySettings = ArraySettings{};
    dialogAnswer_ = [](const ui::Request& r) {
        if (r.dialog && r.dialog->TemplateId() == CArrayCutDlg::kTemplate) {
            // Field 1001 is the distance along X and 1003 the number of copies. With 100 and 3 the
            // copies stand at 0, 100 and 200, so X10 becomes 110 and 210.
            r.dialog->SetDlgItemText(1001, "100");
            r.dialog->SetDlgItemText(1003, "3");
            return static_cast<int>(ui::IDOK);
        }
        return static_cast<int>(ui::IDCANCEL);
    };
    Command(32896);
    EXPECT_EQ(Read(dir_ / "temp"),
              "G90 G01 X10 Y5\nG00 X100.0000 Y0.0000\nG90 G01 X110.0000 Y5.0000\nG00 X200.0000 Y0.0000\n"
              "G90 G01 X210.0000 Y5.0000\nG00 X0 Y0 Z0 C0\nM02\n");
    EXPECT_EQ(g_arraySettings.countX, 3);
    EXPECT_EQ(frame_.GetWindowText(), "temp");
}

TEST_F(DocumentTest, ArrayOfAProgramThatCallsASubprogramIsRefusedNamingTheLine) {
    Open(Write("call.nc", "G90\n; parts\nL1 2\nM02\nQ1\nG91 G01 X10 F1500\nM17\n"));
    bool asked = false;
    dialogAnswer_ = [&](const ui::Request& r) {
        asked = asked || (r.dialog && r.dialog->TemplateId() == CArrayCutDlg::kTemplate);
        return static_cast<int>(ui::IDOK);
    };
    const std::string title = frame_.GetWindowText();
    Command(32896);
    EXPECT_EQ(Boxes().back(), "第3行的L1无法阵列，程序未改变");
    // The refusal comes before the dialog, so the operator is not asked for settings that cannot
    // be used.
    EXPECT_FALSE(asked);
    EXPECT_FALSE(fs::exists(dir_ / "temp"));
    EXPECT_EQ(frame_.GetWindowText(), title);
}

TEST_F(DocumentTest, ArrayThatCannotWriteTempLeavesTheProgramRowsAsTheyWere) {
    Open(Write("sub.nc", "G01 X1\nM02\nQ5\nG01 X3\nM17\n"));
    // Building the array rewrites the store's rows as it goes, so a failed write has to put them
    // back. The last entry is the empty row after the final line end.
    const std::vector<std::string> rows = {"G01 X1", "M02", "Q5", "G01 X3", "M17", ""};
    fs::create_directory(dir_ / "temp");  // "temp" cannot be replaced
    g_arraySettings = ArraySettings{};
    dialogAnswer_ = [](const ui::Request& r) {
        if (r.dialog && r.dialog->TemplateId() == CArrayCutDlg::kTemplate) {
            r.dialog->SetDlgItemText(1001, "100");
            r.dialog->SetDlgItemText(1003, "2");
            return static_cast<int>(ui::IDOK);
        }
        return static_cast<int>(ui::IDCANCEL);
    };
    Command(32896);
    EXPECT_EQ(Boxes().back(), "temp为只读文件，请删除");
    std::vector<std::string> now;
    for (int r = 0; r <= g_lastLineIndex.load(); ++r) now.emplace_back(g_programLines[r].text);
    EXPECT_EQ(now, rows);
}

TEST_F(DocumentTest, CheckCommandDrawsErrorsOnTheDrawingPane) {
    Open(Write("bad.nc", "G00 X0\nM100\nM02\n"));
    bool inked = false;
    // One pass on the UI thread, so that no repaint of the pane comes between check and look.
    ui::Invoke([&] {
        draw_.UpdateWindow();
        ui::Dc dc = draw_.GetDC();
        dc.FillRect(dc.GetClipBox(), ui::RGB(255, 255, 255));
        // Called directly because this code already runs on the UI thread; a posted command would
        // wait until the pass was over and the pixels had been read.
        frame_.OnCmdMsg(32780, 0);
        // The pane was filled white just before, so one pixel of another colour in this patch is
        // enough to show that text was drawn.
        for (int y = 140; y < 156 && !inked; ++y)
            for (int x = 300; x < 330 && !inked; ++x) inked = draw_.GetSurface().Pixel(x, y) != 0xFFFFFF;
    });
    EXPECT_TRUE(inked);
}

}  // namespace

namespace {

TEST_F(DocumentTest, KeysStayOutOfTheTextInTeachInAndWhileHidden) {
    EXPECT_FALSE(view_->FilterKey('G'));
    g_operatingMode = kOperatingTeach;
    // True means that the key is swallowed before it can change the text.
    EXPECT_TRUE(view_->FilterKey('G'));
    g_operatingMode = kOperatingNormal;
    g_programTextHidden = 1;
    EXPECT_TRUE(view_->FilterKey('G'));
    g_programTextHidden = 0;
    g_uiModalState = 0;
    ui::PostMessage(view_->GetSafeHwnd(), ui::WM_KEYDOWN, 'G');
    ui::Invoke([] {});
    EXPECT_EQ(g_uiModalState.load(), 1);  // the editor owns the keyboard
}

}  // namespace

namespace {

TEST_F(DocumentTest, RunCaretLineStartsAtTheCaretsRowOrNotAtAll) {
    Open(Write("run.nc", "G00 X0\n\nG01 X1\nG01 X2\nM02\n"));
    auto runAt = [&](int editorLine) {
        // No row has this number, so finding it afterwards shows that the command did not set a
        // start line.
        g_runStartLine = -7;
        ui::Invoke([&] {
            int start = view_->LineIndex(editorLine);
            view_->SetSel(start, start);
        });
        Command(32792);
        return g_runStartLine.load();
    };
    EXPECT_EQ(runAt(3), 2);
    EXPECT_EQ(runAt(1), -7);  // the empty line was dropped: nothing runs
}

}  // namespace
