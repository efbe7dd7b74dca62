// Conversion of programs between absolute and relative coordinates.
#include <string>
#include <vector>

#include "fixture.h"
#include "motion/tokenizer.h"
#include "platform/sys/files.h"
#include "program/convert.h"

using progtest::ProgramTest;

namespace {

// Fills the row table directly, without a file. The rows are taken by value because the end word
// and an empty row are appended to them.
void SetRows(std::vector<std::string> rows, bool endWord = true) {
    if (endWord) {
        rows.push_back("M02");
    }
    rows.push_back("");
    for (size_t i = 0; i < rows.size(); ++i) SetProgramRow(static_cast<int>(i), rows[i].c_str());
    // The last index points at the appended empty row: one given row plus M02 makes it 2. Rows
    // left by a longer earlier case are not cleared here, so this index alone marks where the new
    // program ends.
    g_lastLineIndex = static_cast<int>(rows.size()) - 1;
}

TEST_F(ProgramTest, ToRelativeWritesIncrementsWithFourDecimals) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::string out;
    };
    // The position starts at zero and each increment is the target minus the position before the
    // row: X20 after X10 becomes X10.0000, and an unchanged Y10 becomes Y0.0000. Both points of a
    // three-point arc count from the arc's start, so from X10 the points X15 and X20 become 5 and
    // 10. Centre offsets, radii and feeds pass through unchanged. The new mode word gets a line of
    // its own at the top, and the old one is taken out of its row.
    const Case cases[] = {
        {"moves", {"G90", "G00 X10 Y10", "G01 X20 Y10 F500"},
         "G91\nG00 X10.0000 Y10.0000\nG01 X10.0000 Y0.0000 F500\nM02\n"},
        {"line numbers stay", {"G90", "N20 G01 X5"}, "G91\nN20 G01 X5.0000\nM02\n"},
        {"centre arc", {"G90", "G00 X10 Y0", "G02 X20 Y0 I5 J0 F300"},
         "G91\nG00 X10.0000 Y0.0000\nG02 X10.0000 Y0.0000 I5 J0 F300\nM02\n"},
        {"radius arc keeps its radius", {"G90", "G00 X10 Y0", "G02 X20 Y0 R5 F300"},
         "G91\nG00 X10.0000 Y0.0000\nG02 X10.0000 Y0.0000 R5 F300\nM02\n"},
        {"arc without J keeps its words", {"G90", "G03 X10 Y10 I5"},
         "G91\nG03 X10.0000 Y10.0000 I5\nM02\n"},
        {"arc through a point", {"G90", "G00 X10 Y0", "G02 X15 Y5 X20 Y0"},
         "G91\nG00 X10.0000 Y0.0000\nG02 X5.0000 Y5.0000 X10.0000 Y0.0000\nM02\n"},
        {"space arc", {"G90", "G12 X1 Y1 Z1 X2 Y0 Z0"},
         "G91\nG12 X1.0000 Y1.0000 Z1.0000 X2.0000 Y0.0000 Z0.0000\nM02\n"},
        {"coordinate row", {"G90", "G01 X1", "X3 Y4 F100"},
         "G91\nG01 X1.0000\nX2.0000 Y4.0000 F100\nM02\n"},
        {"a subprogram after M02 is left to the file: nothing calls it", {"G90", "G01 X1", "M02", "Q5", "G01 X3", "M17"},
         "G91\nG01 X1.0000\nM02\n"},
        {"rows after M02 are dropped", {"G90", "G01 X1", "M02", "G01 X9"},
         "G91\nG01 X1.0000\nM02\n"},
        {"a move after G90 on its row is kept, and words after a move stay on its row",
         {"G90 G00 X5 Y5", "G01 X10 M08"},
         "G91\nG00 X5.0000 Y5.0000\nG01 X5.0000 M08\nM02\n"},
        {"a move's words in any order, and before a comment, are converted as they run",
         {"G90", "G00 X10 Y0", "G02 I5 J0 X20 Y0 F300", "G01 Y5 X25 (cut)"},
         "G91\nG00 X10.0000 Y0.0000\nG02 X10.0000 Y0.0000 I5 J0 F300\nG01 X5.0000 Y5.0000\nM02\n"},
        {"a mode word never reaches the converted program", {"G90 M03", "G00 X10 Y10", "N30 G90 M03"},
         "G91\nM03\nG00 X10.0000 Y10.0000\nN30 M03\nM02\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRows(c.rows);
        std::string out;
        // This call returns the converted rows as text, up to and including the first M02.
        // ConvertProgramFile, tested further down, also keeps the comments and the lines after the
        // end.
        ASSERT_EQ(ConvertToRelative(out), ConvertResult::Done);
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(ProgramTest, ToRelativeRefusesIncrementalProgramsAndKeepsTheFile) {
    // Three ways to fail the absolute check: a move before G90, a switch to G91 later on, and
    // coordinates with no mode word at all.
    const std::vector<std::string> refused[] = {{"G00 X1", "G90"}, {"G90", "G01 X1", "G91"}, {"X5 Y5"}};
    for (const auto& rows : refused) {
        SetRows(rows);
        std::string out;
        EXPECT_EQ(ConvertToRelative(out), ConvertResult::RefusedG91) << rows[0];
    }
    std::string path = Write("abs.nc", "G00 X1\nM02\n");
    // ConvertProgramFile finds its file through this global, so a test that fills the rows by hand
    // has to set the path as well.
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
    SetRows({"G00 X1"});
    EXPECT_FALSE(ConvertProgramFile(true));
    // The message says that the program is a relative-coordinate program. Comparing the whole list
    // also proves that it is the only one.
    EXPECT_EQ(rec.messages, std::vector<std::string>{"程序是相对坐标程序"});
    EXPECT_EQ(Read(path), "G00 X1\nM02\n");
}

TEST_F(ProgramTest, ShortProgramsAreNotConverted) {
    SetRows({"G90"});  // G90, M02 and the empty row
    // SetRows left the index at 2. Lowering it to 1 leaves two rows in the program, which both
    // directions reject as too short.
    g_lastLineIndex = 1;
    std::string out;
    EXPECT_EQ(ConvertToRelative(out), ConvertResult::TooShort);
    EXPECT_EQ(ConvertToAbsolute(out), ConvertResult::TooShort);
}

TEST_F(ProgramTest, ToAbsoluteAddsIncrementsToThePosition) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::string out;
    };
    const Case cases[] = {
        {"moves", {"G91", "G00 X10 Y10", "G01 X5"},
         "G90\nG00 X10.0000 Y10.0000\nG01 X15.0000\nM02\n"},
        {"arc", {"G91", "G00 X10", "G03 X-5 Y5 I0 J5 K1 F200"},
         "G90\nG00 X10.0000\nG03 X5.0000 Y5.0000 I0 J5 K1 F200\nM02\n"},
        {"radius arc", {"G91", "G00 X10", "G03 X-5 Y5 R-5"},
         "G90\nG00 X10.0000\nG03 X5.0000 Y5.0000 R-5\nM02\n"},
        {"space arc", {"G91", "G13 X1 Y1 Z0 X2 Y0 Z0"},
         "G90\nG13 X1.0000 Y1.0000 Z0.0000 X2.0000 Y0.0000 Z0.0000\nM02\n"},
        {"a row of other words comes through and the rest follows", {"G91", "G01 X1", "T1", "G01 X2"},
         "G90\nG01 X1.0000\nT1\nG01 X3.0000\nM02\n"},
        {"absolute section keeps its values", {"G91", "G01 X1 Y1", "G90", "G01 X7"},
         "G90\nG01 X1.0000 Y1.0000\nG01 X7.0000\nM02\n"},
        {"a row that continues an arc keeps its own words", {"G91", "G00 X50 Y10", "G02 X10 Y10 I10 J0", "X10 Y-10 I0 J-10"},
         "G90\nG00 X50.0000 Y10.0000\nG02 X60.0000 Y20.0000 I10 J0\nX70.0000 Y10.0000 I0 J-10\nM02\n"},
        {"moves after G91 on its row and words after a move", {"G91 G00 X5", "G01 X1 M09"},
         "G90\nG00 X5.0000\nG01 X6.0000 M09\nM02\n"},
        {"a mode word never reaches the converted program", {"G91 M03", "G00 X10 Y10"},
         "G90\nM03\nG00 X10.0000 Y10.0000\nM02\n"},
        {"first coordinates without a move word get the G01 the run reads", {"G91", "X5 Y5", "X1"},
         "G90\nG01 X5.0000 Y5.0000\nX6.0000\nM02\n"},
        {"words that state what the control does stay", {"G91 G94 G91.1 (feed per minute)", "G01 X1 G80"},
         "G90\nG94 G91.1\nG80 G01 X1.0000\nM02\n"},
        {"a dwell keeps its time word, an X too", {"G91", "G04 X2", "G01 X1"}, "G90\nG04 X2\nG01 X1.0000\nM02\n"},
        {"a ramp keeps its four numbers, whatever their letters", {"G91", "G04 P100 A50 B80 X1000 Y2000", "G01 X1"},
         "G90\nG04 P100 A50 B80 X1000 Y2000\nG01 X1.0000\nM02\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRows(c.rows);
        std::string out;
        ASSERT_EQ(ConvertToAbsolute(out), ConvertResult::Done);
        EXPECT_EQ(out, c.out);
    }
}

// A word the other mode would run on another path stops the conversion: the message names its
// line and the word, and the file stays as it was.
TEST_F(ProgramTest, WordsThatWouldChangeThePathAreRefusedNamingLineAndWord) {
    struct Case {
        const char* text;
        bool toRelative;
        int line;
        const char* word;
    };
    // The reported word need not open its row: L10 is found behind M08, and Z5 and the extra X3
    // sit inside arc rows whose other words are accepted elsewhere. Most refusals come after valid
    // moves, so the unchanged file also shows that no partly converted text is written.
    const Case cases[] = {
        {"G90\nG00 X10 Y10\nG92 X0 Y0\nM07\nG01 X20 Y0 F6000\nM08\nM02\n", true, 3, "G92"},
        {"G91\nG00 X10 Y10\nG92 X0 Y0\nM07\nG01 X20 Y0 F6000\nG01 X0 Y10\nM08\nG00 X-30 Y-20\nM02\n", false, 3,
         "G92"},
        {"G91\nG01 X1 Y0\nG20\nG01 X1 Y0.5\nG21\nM02\n", false, 3, "G20"},
        {"G91\nG00 X5 Y5\nG16 R2 R5 P1\nG01 X1\nM02\n", false, 3, "G16"},
        {"G90\n\nG00 X10 Y0\nG92 X0 Y0\nM02\n", true, 4, "G92"},
        {"G90\nG02 X10 Y0 Z5 I5 J0\nM02\n", true, 2, "Z5"},
        {"G91\nG01 X1\n;cut\nG02 X10 Y0 I5 J0 X3\nM02\n", false, 4, "X3"},
        {"G90 G54\nG00 X10 Y10\nM02\n", true, 1, "G54"},
        {"G91\nG00 X10\nL10 3\nM02\n", false, 3, "L10"},
        {"G91\nG00 X10\nM08 L10\nM02\n", false, 3, "L10"},
        {"G90\nG00 X10\nG00 C-355\nG00 C10\nM02\n", true, 3, "C-355"},
        {"G91\nG00 X10\nG51 P2\nG01 X1\nM02\n", false, 3, "G51"},
        {"G90\nG00 X10\nG68 P30\nG01 X1\nM02\n", true, 3, "G68"},
        {"G91\nG00 X10\nIF #1 GOTO 2\nM02\n", false, 3, "IF"},
        {"G90\nG01 X1.2.3 Y5\nM02\n", true, 2, "X1.2.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Load(c.text);
        // Anything reported while loading is dropped, so the single message counted below belongs
        // to the conversion.
        rec.messages.clear();
        EXPECT_FALSE(ConvertProgramFile(c.toRelative));
        ASSERT_EQ(rec.messages.size(), 1u);
        // The text reads: the word on this line cannot be converted, program unchanged.
        EXPECT_EQ(rec.messages[0], "第" + std::to_string(c.line) + "行的" + c.word + "无法转换，程序未改变");
        EXPECT_EQ(Read(Path("prog.nc")), c.text);
    }
}

// A converted line that would pass a row's 71 characters (its comment included) would leave a
// program that no longer loads: refused, the file kept.
TEST_F(ProgramTest, ConversionThatWouldPassTheRowLengthIsRefused) {
    // The second row has 59 characters. Each of its four coordinates gains ".0000", five
    // characters, so the converted row would have 59 + 20 = 79 and pass the limit of 71.
    const std::string text = "G90\nG01 X1 Y1 Z1 C1 (a comment of some fifty characters, or so)\nM02\n";
    Load(text);
    rec.messages.clear();
    EXPECT_FALSE(ConvertProgramFile(true));
    EXPECT_EQ(rec.messages, std::vector<std::string>{"第2行转换后超过71个字符，程序未改变"});
    EXPECT_EQ(Read(Path("prog.nc")), text);
}

TEST_F(ProgramTest, ConvertedGbkProgramKeepsItsCharactersAndLineEnds) {
    // "说明" and a character whose trail byte is a small 'a', in GBK, with CR LF.
    std::string path = Write("gbk.nc", "G90\r\n(\xcb\xb5\xc3\xf7 \x81\x61)\r\nG01 X5\r\nM02\r\n");
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
    BlankFillProgramLines();
    LoadProgramLines(path.c_str());
    // The loaded row holds the same bytes without the carriage return, so the line end has to be
    // put back when the file is written.
    EXPECT_STREQ(g_programLines[1].text, "(\xcb\xb5\xc3\xf7 \x81\x61)");
    EXPECT_TRUE(ConvertProgramFile(true));
    // The G91 line that replaces the old mode word takes the file's CR LF as well.
    EXPECT_EQ(Read(path), "G91\r\n(\xcb\xb5\xc3\xf7 \x81\x61)\r\nG01 X5.0000\r\nM02\r\n");
}

// The operator's text around the converted moves stays as written: the byte-order mark, comment
// and blank lines, comments on converted lines, small letters on lines that come out as they
// stood, and every line end; the mode word's line keeps its comment.
TEST_F(ProgramTest, ConvertedProgramKeepsTheOperatorsComments) {
    const std::string bom = "\xEF\xBB\xBF";
    // The mode word stands on the second line, behind a comment, so the conversion has to keep
    // text in front of it as well as after it.
    std::string path = Write("notes.nc", bom +
                                             "; plate 3\r\nG90 ; absolute\r\n(fast edge)\r\nm07 ; on\r\n\r\n"
                                             "g01 x10 y5 f1500 ; cut\r\nG01 X20 Y5 (edge)\r\nM08\r\nM02\r\n; end\r\n");
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
    BlankFillProgramLines();
    LoadProgramLines(path.c_str());
    EXPECT_TRUE(ConvertProgramFile(true));
    // G91 goes right after the byte-order mark and before the first comment, while the old G90
    // line shrinks to its comment. The file therefore grows from ten lines to eleven. Small
    // letters stay small even on the converted g01 line, where only the numbers change.
    const std::string relative = bom +
                                 "G91\r\n; plate 3\r\n; absolute\r\n(fast edge)\r\nm07 ; on\r\n\r\n"
                                 "g01 x10.0000 y5.0000 f1500 ; cut\r\n"
                                 "G01 X10.0000 Y0.0000 (edge)\r\nM08\r\nM02\r\n; end\r\n";
    EXPECT_EQ(Read(path), relative);
    // And back: the comments are still there.
    BlankFillProgramLines();
    // g_programPath still names this file, so the way back only needs the rows loaded again from
    // the converted text.
    LoadProgramLines(path.c_str());
    EXPECT_TRUE(ConvertProgramFile(false));
    // The line count stays at eleven this time, because the G91 line held nothing else and G90
    // takes its place. The second move returns to 10 + 10 = 20, but the four decimals remain, so
    // the round trip restores positions and comments, not the original spelling of the numbers.
    EXPECT_EQ(Read(path), bom +
                              "G90\r\n; plate 3\r\n; absolute\r\n(fast edge)\r\nm07 ; on\r\n\r\n"
                              "g01 x10.0000 y5.0000 f1500 ; cut\r\n"
                              "G01 X20.0000 Y5.0000 (edge)\r\nM08\r\nM02\r\n; end\r\n");
}

// The end word is read by the row's words: one in a comment ends nothing, and the end line
// (M02, M30, with a comment, without a line end) and every line after it come back as written.
// The converted file loads again without a box.
TEST_F(ProgramTest, ConversionKeepsTheEndAndTheLinesAfterIt) {
    struct Case {
        const char* name;
        std::string text;
        bool toRelative;
        std::string converted;
    };
    // Lines after the end word are copied without conversion: G01 X9 Y9 behind M02 keeps its
    // absolute numbers although the program above it is now relative. A missing final line end
    // stays missing, and M30 ends a program just as M02 does.
    const Case cases[] = {
        {"M02 in a comment line", "G90\n(part A: cut, then M02)\nG00 X10 Y10\nM07\nG01 X30 Y10 F6000\nG01 X30 Y20\nM08\n"
         "G00 X0 Y0\nM02\n", true,
         "G91\n(part A: cut, then M02)\nG00 X10.0000 Y10.0000\nM07\nG01 X20.0000 Y0.0000 F6000\nG01 X0.0000 Y10.0000\n"
         "M08\nG00 X-30.0000 Y-20.0000\nM02\n"},
        {"M02 in a move's comment", "G90\nG00 X10 Y10 (no M02 yet)\nG01 X20 Y10\nM02\n", true,
         "G91\nG00 X10.0000 Y10.0000 (no M02 yet)\nG01 X10.0000 Y0.0000\nM02\n"},
        {"M02 without a line end", "G91\nG01 X5 Y5\nM02", false, "G90\nG01 X5.0000 Y5.0000\nM02"},
        {"M30 without a line end", "G90\r\nG01 X5 Y5\r\nM30", true, "G91\r\nG01 X5.0000 Y5.0000\r\nM30"},
        {"M02 and a comment without a line end", "G91\nG01 X5 Y5\nM02 (end)", false,
         "G90\nG01 X5.0000 Y5.0000\nM02 (end)"},
        {"comments after the end", "G91\nG01 X5 Y5\nM02\n(end of part: keep me)\n; and me\n", false,
         "G90\nG01 X5.0000 Y5.0000\nM02\n(end of part: keep me)\n; and me\n"},
        {"moves after the end never run", "G90\nG01 X5 Y5\nM02\nG01 X9 Y9\n", true,
         "G91\nG01 X5.0000 Y5.0000\nM02\nG01 X9 Y9\n"},
        {"a subprogram after the end, which nothing calls", "G91\nG01 X5\nM02\n(the body)\nQ5\nG01 X1\nM17\nM02\n",
         false, "G90\nG01 X5.0000\nM02\n(the body)\nQ5\nG01 X1\nM17\nM02\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.text);
        // A message here would mean that the case's own text does not load cleanly. The index is
        // evaluated only when the assertion fails, so an empty list is never indexed.
        ASSERT_TRUE(rec.messages.empty()) << rec.messages[0];
        EXPECT_TRUE(ConvertProgramFile(c.toRelative));
        EXPECT_EQ(Read(Path("prog.nc")), c.converted);
        Load(c.converted);
        // The list has not been cleared since the first load, so an empty one covers both the
        // conversion and the reload of its result.
        EXPECT_EQ(rec.messages, std::vector<std::string>{});
        // Clearing here keeps a failed case from tripping the check at the start of the next one.
        rec.messages.clear();
    }
}

// A program the conversion cannot write (read-only) stays as it was, byte for byte.
TEST_F(ProgramTest, AReadOnlyProgramIsNotConverted) {
    const std::string text = "G90\r\nG01 X5 Y5 ; cut\r\nM02";
    Load(text);
    // This must succeed before going on, since a writable file would be converted and the checks
    // below would mean nothing.
    ASSERT_TRUE(sys::SetReadOnly(Path("prog.nc"), true));
    EXPECT_FALSE(ConvertProgramFile(true));
    // The text says that prog.nc is a read-only file and the program is unchanged. It gives the
    // file name without its directory.
    EXPECT_EQ(rec.messages, std::vector<std::string>{"prog.nc为只读文件，程序未改变"});
    EXPECT_EQ(Read(Path("prog.nc")), text);
    // The refusal must not lift the flag on the way. It is cleared only after this check, so that
    // the file can be written again.
    EXPECT_TRUE(sys::IsReadOnly(Path("prog.nc")));
    sys::SetReadOnly(Path("prog.nc"), false);
}

TEST_F(ProgramTest, ConversionToAbsoluteGoesOnPastARowOfOtherWords) {
    // A feed alone, a Z alone or a tool word mid-program: the rest of the program must come
    // through, not end the file there.
    for (const char* row : {"F1500", "Z5", "T1"}) {
        // The odd row sits between two moves, so the conversion has to carry the position across
        // it: 10 before the row plus 5 after it gives the X15.0000 searched for below.
        std::string path = Write("rel.nc", std::string("G91\nG00 X10 Y10\n") + row + "\nG01 X5\nM02\n");
        std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
        BlankFillProgramLines();
        LoadProgramLines(path.c_str());
        EXPECT_TRUE(ConvertProgramFile(false)) << row;
        const std::string text = Read(path);
        // Only the following move and the end word are searched for. How the odd row itself is
        // written is left open here.
        EXPECT_NE(text.find("G01 X15.0000"), std::string::npos) << row << "\n" << text;
        EXPECT_NE(text.find("M02"), std::string::npos) << row << "\n" << text;
    }
}

TEST_F(ProgramTest, ConvertedProgramReplacesTheFile) {
    std::string path = Write("rel.nc", "G91\nG00 X10 Y10\nG01 X5\nM02\n");
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
    BlankFillProgramLines();
    LoadProgramLines(path.c_str());
    EXPECT_TRUE(ConvertProgramFile(false));
    EXPECT_EQ(Read(path),
              "G90\nG00 X10.0000 Y10.0000\nG01 X15.0000\nM02\n");
    // A last line without its line end is a row of the program like any other.
    Load("G91\nG00 X10 Y10\nG01 X5");
    // No end word is added and no line end either: the converted text stops right after X15.0000,
    // as the source stopped after X5.
    EXPECT_TRUE(ConvertProgramFile(false));
    EXPECT_EQ(Read(Path("prog.nc")), "G90\nG00 X10.0000 Y10.0000\nG01 X15.0000");
    // An empty path stands for no program, and the conversion then fails even though rows are
    // still loaded.
    g_programPath[0] = '\0';
    EXPECT_FALSE(ConvertProgramFile(false));
    // The text says that there is no program. Only the newest message is compared, so earlier ones
    // do not matter.
    EXPECT_EQ(rec.messages.back(), "没有程序");
}

}  // namespace

