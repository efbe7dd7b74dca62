// Loading and saving the program line store.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "core/options.h"
#include "program/store.h"

using progtest::ProgramTest;

namespace {

using Rows = std::vector<std::string>;

// Rows are compared as a whole list, so an extra or missing row fails just as a changed one does.
// Each expected list closes with an empty row, whether or not the text ends in a line end.
TEST_F(ProgramTest, LoaderKeepsDropsAndRewritesLinesAsTheyCome) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
    };
    // Being blank does not decide alone whether a line goes: the table drops a line of four blanks
    // but keeps this one of 69.
    const std::string blanks69(69, ' ');
    // Lines across the loader's 64 KiB blocks, in both cases and with blanks to drop.
    std::string longText;
    Rows longRows;
    // The lines add up to about 84,000 bytes, so a boundary at 65,536 falls among them.
    for (int i = 0; i < 6000; ++i) {
        const std::string n = std::to_string(i);
        // Three spellings take turns: i = 3 gives "g01 x3 y3", i = 4 gives "G01 X 4 Y4" and i = 5
        // gives "G00 X5". The rows expected for them are "G01 X3 Y3", "G01 X4 Y4" and "G00 X5".
        longText += (i % 3 == 0 ? "g01 x" + n + " y" + n : i % 3 == 1 ? "G01 X " + n + " Y" + n : "G00 X" + n) + "\n";
        longRows.push_back(i % 3 == 2 ? "G00 X" + n : "G01 X" + n + " Y" + n);
    }
    longText += "M02\n";
    longRows.insert(longRows.end(), {"M02", ""});
    const Case cases[] = {
        {"lower case without blanks to drop", "g01 x10 y5\nM02\n", {"G01 X10 Y5", "M02", ""}},
        {"a blank after a digit stays, after a last axis letter goes", "G01 X10 \nG01 X \nM02\n",
         {"G01 X10 ", "G01 X", "M02", ""}},
        {"lines across blocks", longText, longRows},
        {"blanks after axis letters go", "N10 G01 X 10 Y  5\nM02\n", {"N10 G01 X10 Y5", "M02", ""}},
        {"lower case is upper-cased after the end word", "g01 x 10\nm02\n", {"G01 X10", "M02", ""}},
        {"comment keeps the blank before it", "G01 X10 ;cut\nM02\n", {"G01 X10 ", "M02", ""}},
        {"comment lines", ";whole line\n   ;after blanks\nM02\n", {"   ", "M02", ""}},
        {"empty, blank and tab lines are dropped", "\n    \n\tG01 X1\nM02\n", {"M02", ""}},
        {"69 blanks stay", blanks69 + "\nM02\n", {blanks69, "M02", ""}},
        {"N100 M02 becomes M02", "N100 M02\n", {"M02", ""}},
        {"M30 becomes M02", "M30\n", {"M02", ""}},
        {"m02 becomes M02", "m02\n", {"M02", ""}},
        {"text after the end word starts a new row", "M02 G00 X0\n", {"M02", " G00 X0", ""}},
        {"comment on the last line without a line end", "M02\nG01 ;end", {"M02", "G01 ", ""}},
        {"CR LF line ends", "G01 X1\r\nM02\r\n", {"G01 X1", "M02", ""}},
        {"no line end after M02", "G01 X1\nM02", {"G01 X1", "M02", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so each load also has to replace the rows of the case before
        // it.
        Load(c.text);
        EXPECT_EQ(StoreRows(), c.rows);
    }
}

// The last line index counts from zero, so 0 here means one row, which is empty, and not an empty
// store.
TEST_F(ProgramTest, EmptyFileGivesOneEmptyRowAndAsksForTheEndWord) {
    Load("");
    EXPECT_EQ(g_lastLineIndex.load(), 0);
    EXPECT_EQ(StoreRows(), Rows{""});
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0], "程序必须以 M02 结束");
}

// With the end word missing the text stays in lower case, and M100, which the load announces as
// unrecognised when M02 follows, draws no finding. Setting g_chineseUi to 0 selects the English
// wording of the box.
TEST_F(ProgramTest, ProgramWithoutEndWordKeepsItsCaseAndIsNotChecked) {
    g_chineseUi = 0;
    Load("g01 x10 m100\n");
    EXPECT_EQ(StoreRows(), (Rows{"g01 x10 m100", ""}));
    EXPECT_EQ(rec.messages, Rows{"Program should be end by M02"});
    EXPECT_TRUE(rec.drawn.empty());
}

// The number drawn at x 300 counts from one, so "2" stands for store row 1. The bad line is still
// stored as written, and the next load without such a character sets the flag back to 0.
TEST_F(ProgramTest, UnrecognisedCharacterIsReportedWithItsRowAndStored) {
    Load("G00 X0\nG01 X5,Y5\nM02\n");
    EXPECT_EQ(g_unrecognisedCharSeen.load(), 1);
    EXPECT_TRUE(rec.Drew(300, 160, "2"));
    EXPECT_TRUE(rec.Drew(340, 160, "行: 存在不识别的代码"));
    EXPECT_EQ(StoreRows()[1], "G01 X5,Y5");
    Load("G00 X0\nM02\n");
    EXPECT_EQ(g_unrecognisedCharSeen.load(), 0);
    // Each of them, early in a line and past its first 16 characters, among plain ones.
    for (const char c : std::string("!\"#$&*,/<>?@[\\]|")) {
        // The first form puts the character at index 6, the second at index 22, behind "G01 X12.5
        // Y7.25 F1200 ".
        for (const std::string& line : {std::string("G01 X5") + c + "Y5", std::string("G01 X12.5 Y7.25 F1200 ") + c}) {
            SCOPED_TRACE(line);
            Load("G00 X0\n" + line + "\nM02\n");
            EXPECT_EQ(g_unrecognisedCharSeen.load(), 1);
            EXPECT_TRUE(rec.Drew(300, 160, "2"));
            EXPECT_EQ(StoreRows()[1], line);
        }
    }
}

// The closing L or R of the M07 line picks which station takes the file name. A bare G01 L5 sets
// neither, and loading the right program must leave the left name standing.
TEST_F(ProgramTest, WeldLayerLinesRecordTheStationPrograms) {
    // The names are globals that outlive a load, so both are emptied before the first check.
    g_leftStationName[0] = g_rightStationName[0] = '\0';
    Load("G01 L5\nM02\n", "plain.nc");
    EXPECT_STREQ(g_leftStationName, "");
    Load("M07 F50.00 Z0.00 P1.00 N1 L\nM02\n", "left.nc");
    EXPECT_STREQ(g_leftStationName, "left.nc");
    EXPECT_STREQ(g_rightStationName, "");
    Load("M07 F50.00 Z0.00 P1.00 N1 R\nM02\n", "right.nc");
    EXPECT_STREQ(g_leftStationName, "left.nc");
    EXPECT_STREQ(g_rightStationName, "right.nc");
}

TEST_F(ProgramTest, StoreHoldsAtMost65535Rows) {
    std::string text;
    text.reserve(65536 * 8);
    // This is one line more than fits. The last index stays at 65534, which is 65,535 rows, and
    // the final row still holds its text.
    for (int i = 0; i < 65536; ++i) text += "G01 X1\n";
    Load(text);
    EXPECT_EQ(g_lastLineIndex.load(), 65534);
    ASSERT_FALSE(rec.messages.empty());
    EXPECT_EQ(rec.messages[0], "CNC程序最大不超过65535行");
    EXPECT_STREQ(g_programLines[65534].text, "G01 X1");
}

// What the load refuses stays refused (no run may start), and the largest program that fits
// loads without a box; a later good load clears the refusal.
TEST_F(ProgramTest, RefusedLoadsAreMarkedAndTheFullestProgramIsNot) {
    // Builds n lines in total, n - 1 moves and then the given last one; whatever is passed as
    // after follows that line's end. So rows(65535, "M02", "G01 X1\n") has 65,536 lines, while
    // blank lines put there do not count against the limit.
    auto rows = [](int n, const char* last, const char* after = "") {
        std::string t;
        t.reserve(static_cast<size_t>(n) * 8);
        for (int i = 0; i < n - 1; ++i) t += "G01 X1\n";
        return t + last + "\n" + after;
    };
    struct Case {
        std::string text;
        int refused;
        std::vector<std::string> boxes;
    } cases[] = {
        {rows(65535, "M02"), 0, {}},
        {rows(65535, "M02", "\r\n  \n"), 0, {}},
        {rows(65535, "M02", "G01 X1\n"), 1, {"CNC程序最大不超过65535行"}},
        // Its end word lies past the limit: the limit is the one reason given.
        {rows(70000, "M02"), 1, {"CNC程序最大不超过65535行"}},
        {"G01 X1\n", 1, {"程序必须以 M02 结束"}},
        {"G01 X1\nM02\n", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        // Cleared for each case, because the comparison below is with the exact list of boxes and
        // would otherwise see those of earlier loads.
        rec.messages.clear();
        Load(c.text);
        EXPECT_EQ(g_programRefused.load(), c.refused);
        EXPECT_EQ(rec.messages, c.boxes);
        // The refusal must carry the same text as the box, and must be null again after a load
        // that succeeds.
        if (c.refused) {
            ASSERT_NE(ProgramRefusal(), nullptr);
            EXPECT_EQ(ProgramRefusal(), c.boxes[0]);
        } else {
            EXPECT_EQ(ProgramRefusal(), nullptr);
        }
    }
    EXPECT_STREQ(g_programLines[1].text, "M02");
}

TEST_F(ProgramTest, LineLongerThanARowIsRefusedWithItsLineNumber) {
    Load("G00 X0\n" + std::string(71, 'Y') + "\n" + "G01 X" + std::string(67, '1') + "\nM02\n");
    EXPECT_EQ(g_lineTooLong.load(), 1);
    EXPECT_EQ(g_lastLineIndex.load(), -1);
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0], "第3行超过71个字符，程序未载入");
    // Index 71 is the terminator behind a full row of 71 characters; an overlong line must not
    // overwrite it.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(g_programLines[r].text[71], '\0');
    EXPECT_EQ(std::string(g_programLines[1].text).find('Y'), std::string::npos);
}

// Only part.nc.cnc is written, so opening part.nc succeeds by adding the extension to the full
// name, not by replacing .nc.
TEST_F(ProgramTest, OpenFallsBackToCncExtension) {
    Write("part.nc.cnc", "G01 X3\nM02\n");
    LoadProgramLines(Path("part.nc").c_str());
    EXPECT_EQ(StoreRows(), (Rows{"G01 X3", "M02", ""}));
}

// A failed open must leave the program loaded before it in place, rows and all.
TEST_F(ProgramTest, UnopenableFileChangesNothing) {
    Load("G01 X3\nM02\n");
    rec.messages.clear();
    LoadProgramLines(Path("missing.nc").c_str());
    EXPECT_EQ(rec.messages, Rows{"cannot open cnc file!"});
    EXPECT_EQ(StoreRows(), (Rows{"G01 X3", "M02", ""}));
}

// The empty last row is written too, so the saved text has one line end more than the text that
// was loaded.
TEST_F(ProgramTest, SaveWritesEveryRowAndFallsBackToDotN) {
    Load("G01 X3\nM02\n");
    ASSERT_TRUE(SaveProgramLines(Path("out.nc").c_str()));
    EXPECT_EQ(Read(Path("out.nc")), "G01 X3\nM02\n\n");
    // A folder of that name cannot be replaced by a file.
    mkdir(Path("busy").c_str(), 0755);
    // The save still returns true when it had to write under the name with .n added, so success
    // does not mean the given name was written.
    ASSERT_TRUE(SaveProgramLines(Path("busy").c_str()));
    EXPECT_EQ(Read(Path("busy.n")), "G01 X3\nM02\n\n");
    // The folder does not exist, so adding .n cannot help either, and the save returns false with
    // a message.
    EXPECT_FALSE(SaveProgramLines((dir_ + "/none/x.nc").c_str()));
    EXPECT_EQ(rec.messages.back(), "cannot open cnc file!");
    // An index of -1 means no rows: the save succeeds and leaves a file of zero bytes.
    g_lastLineIndex = -1;
    ASSERT_TRUE(SaveProgramLines(Path("empty.nc").c_str()));
    EXPECT_EQ(Read(Path("empty.nc")), "");
}

// Stored rows carry no CR, so the save has to put it back. All three rows get CR LF, the empty
// last one included.
TEST_F(ProgramTest, SavedRowsKeepTheLineEndsOfTheFileTheyReplace) {
    Load("G01 X3\r\nM02\r\n", "crlf.nc");
    ASSERT_TRUE(SaveProgramLines(Path("crlf.nc").c_str()));
    EXPECT_EQ(Read(Path("crlf.nc")), "G01 X3\r\nM02\r\n\r\n");
}

TEST_F(ProgramTest, SavingAReadOnlyProgramWritesDotNAndLeavesItAlone) {
    ::chmod(dir_.c_str(), 0777);
    Load("G01 X3\nM02\n", "locked.nc");
    ::chmod(Path("locked.nc").c_str(), 0444);
    // Root may write a file whatever its mode bits say, so the save runs in an unprivileged child.
    // The lambda turns success into exit status 0; a negative status means the child could not be
    // run, and the test is skipped.
    int status = progtest::RunUnprivileged([&] { return SaveProgramLines(Path("locked.nc").c_str()) ? 0 : 1; });
    if (status < 0) GTEST_SKIP() << "cannot run a child as an unprivileged user here";
    EXPECT_EQ(status, 0);
    // The extra line end a save adds is absent here, which shows the file was not rewritten; its
    // mode must stay 0444 as well.
    EXPECT_EQ(Read(Path("locked.nc")), "G01 X3\nM02\n");
    EXPECT_EQ(Read(Path("locked.nc.n")), "G01 X3\nM02\n\n");
    struct stat st;
    ASSERT_EQ(::stat(Path("locked.nc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(ProgramTest, RowsMapToTheEditorLinesTheyCameFrom) {
    Load("G00 X0\n\nG01 X1\n;note\nM02 G00 X0\n");
    // rows: G00 X0 (line 0), G01 X1 (2), M02 (4), " G00 X0" (4), "" (5)
    EXPECT_EQ(RowOfEditorLine(0), 0);
    EXPECT_EQ(RowOfEditorLine(1), -1);
    EXPECT_EQ(RowOfEditorLine(2), 1);
    EXPECT_EQ(RowOfEditorLine(3), -1);
    EXPECT_EQ(RowOfEditorLine(4), 2);
    EXPECT_EQ(EditorLineOfRow(3), 4);
    EXPECT_EQ(EditorLineOfRow(1), 2);
    EXPECT_EQ(EditorLineOfRow(99), -1);
}

TEST_F(ProgramTest, BlankFillLeavesShorterProgramsNoOldText) {
    Load("G01 X1\nG01 X2\nG01 X3\nM02\n");
    Load("G00 X9\nM02");
    // The second program fills rows 0 to 2, the empty one included, so row 3 is the first that
    // could still show old text.
    EXPECT_EQ(g_lastLineIndex.load(), 2);
    // The row after the new program's end holds blanks, not the old program's text.
    EXPECT_EQ(std::string(g_programLines[3].text).find("G01"), std::string::npos);
    // A new document keeps one row, filled with 71 blanks rather than an empty string.
    ClearProgramForNewDocument();
    EXPECT_EQ(g_lastLineIndex.load(), 0);
    EXPECT_EQ(std::string(g_programLines[0].text), std::string(71, ' '));
}

// The load's box is F4's refusal, by its line (as the editor numbers it) and word; a program
// the run runs as written opens without one, in inches as in mm, and one that moves before any
// G90 or G91 gets a note in the check's list that it runs incremental.
TEST_F(ProgramTest, LoadAnnouncesWhatTheRunRefusesByLineAndWord) {
    // Sets the limit for the G20 cases: F2400 in inches is 2400 x 25.4 = 60,960 mm, far above
    // 6000, and still must not raise a box.
    g_rapidSpeed = 6000;
    const std::string box = "CNC程序中有语法错误，请先校验程序\n";
    const std::string note = "行在G90或G91之前移动: 程序按增量(G91)运行";
    struct Case {
        const char* text;
        Rows messages;
        int noteLine;  // 0: no note
    } cases[] = {
        {"M100\nM02\n", {box + "第1行 不识别代码: M100"}, 0},
        {"G91\n(header)\nG21 G90 G94 G17 G40 G49 G80 G28\nM02\n", {box + "第3行 不识别代码: G28"}, 0},
        {"G91\nS1000 M03\nM02\n", {box + "第2行 代码顺序错误: S1000 应在行末"}, 0},
        // A feed above the rapid speed runs at the rapid speed: a finding of the list, no box.
        {"G20 G91\nG03 X0 Y0 I0.2954 J0.0276 F2400\nM02\n", {}, 0},
        {"G20 G91\nG02 R0.6345 X-0.4793 Y0.6445 F1500\nM02\n", {}, 0},
        {"O1001 (PART-7)\nO100\nG91 G01 X5 F100\nM02\n", {}, 0},
        {"%\n(Header)\nM3\nG21 (All units in mm)\nG00 Z5.000000\nG00 X10 Y10\nM02\n%\n", {}, 5},
        {"G01 X10 F100\nG90\nM02\n", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rec.drawn.clear();
        rec.messages.clear();
        Load(c.text);
        EXPECT_EQ(rec.messages, c.messages);
        // A line of the check's list: the line's number, the note beside it.
        const std::string said = c.noteLine ? std::to_string(c.noteLine) + note : "";
        std::string drawn;
        // The number and the note are drawn separately and belong together when they share y.
        // Without a note, drawn stays empty, so cases with noteLine 0 also check that none
        // appears.
        for (const auto& d : rec.drawn)
            if (d.x == 340 && d.text == note)
                for (const auto& n : rec.drawn)
                    if (n.x == 300 && n.y == d.y) drawn = n.text + d.text;
        EXPECT_EQ(drawn, said);
    }
}

}  // namespace
