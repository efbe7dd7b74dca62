// Merging two single-station programs and the array copy.
#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "program/merge.h"

using progtest::ProgramTest;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

TEST_F(ProgramTest, MergeBuildsTheWaitingLoopOfTwoStations) {
    Load("G00 X0 Y0\nM07\nWAIT IN1\nG01 X10\nM08\nM02\n", "a.nc");
    std::string out;
    AppendFirstStation(out);
    Load("M03\nG01 Y5\nM04\nM02", "b.nc");
    AppendSecondStation(out);
    const std::vector<std::string> expected = {
        "LABL A0", "IF IN1 GOTO A1", "IF IN2 GOTO A2", "GOTO A0", "LABL A1",
        "G00 X0 Y0", "M07", std::string(13, ' '), "G01 X10", "M08", "GOTO A0",
        "LABL A2", "M05", "G01 Y5", "M06", "GOTO A0", "M02"};
    EXPECT_EQ(Lines(out), expected);

    // Codes are read by the rows' words: an end word, an M03 or a WAIT IN in a comment is none.
    Load("G00 X0 Y0 (then M02)\nG01 X10 (WAIT IN1 first)\nM02\n", "a.nc");
    out.clear();
    AppendFirstStation(out);
    Load("G01 Y5 (M03 here)\nM03 M07\nM02", "b.nc");
    AppendSecondStation(out);
    const std::vector<std::string> commented = {
        "LABL A0", "IF IN1 GOTO A1", "IF IN2 GOTO A2", "GOTO A0", "LABL A1", "G00 X0 Y0 (THEN M02)",
        "G01 X10 (WAIT IN1 FIRST)", "GOTO A0", "LABL A2", "G01 Y5 (M03 HERE)", "M05 M07", "GOTO A0", "M02"};
    EXPECT_EQ(Lines(out), commented);
}

class ArrayTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        g_arraySettings = ArraySettings{};
    }
};

TEST_F(ArrayTest, TwoCopiesAlongX) {
    Load("G90\nG01 X10 Y5\nM02\n");
    g_arraySettings.distX = 100;
    g_arraySettings.countX = 2;
    EXPECT_EQ(Lines(BuildArrayProgram()),
              (std::vector<std::string>{"G90", "G01 X10 Y5", "G00 X100.0000 Y0.0000", "G90", "G01 X110.0000 Y5.0000",
                                        "G00 X0 Y0 Z0 C0", "M02"}));
    // The rows of the store follow the output (the copy is reopened from the file afterwards).
    EXPECT_STREQ(g_programLines[4].text, "G01 X110.0000 Y5.0000");
}

// The run reads a program incremental until its G90: its increments come into each copy as they
// stand, and the rapids to each copy and back to the start are absolute, each copy starting in the
// mode the program starts in.
TEST_F(ArrayTest, IncrementsMoveNothingAndTheRapidsAreAbsolute) {
    g_arraySettings.distX = 100;
    g_arraySettings.countX = 2;
    Load("G01 X10 Y5\nG90 G01 X20\nM02\n");
    EXPECT_EQ(Lines(BuildArrayProgram()),
              (std::vector<std::string>{"G01 X10 Y5", "G90 G01 X20", "G00 X100.0000 Y0.0000", "G91", "G01 X10 Y5",
                                        "G90 G01 X120.0000", "G00 X0 Y0 Z0 C0", "M02"}));
    Load("G91\nG01 X10 Y5\nG02 X0 Y10 I0 J5\nM02\n");
    EXPECT_EQ(Lines(BuildArrayProgram()),
              (std::vector<std::string>{"G91", "G01 X10 Y5", "G02 X0 Y10 I0 J5", "G90", "G00 X100.0000 Y0.0000", "G91",
                                        "G01 X10 Y5", "G02 X0 Y10 I0 J5", "G90", "G00 X0 Y0 Z0 C0", "M02"}));
    // The ring turns increments as it turns the centres.
    g_arraySettings = ArraySettings{};
    g_arraySettings.ring = 1;
    g_arraySettings.ringCount = 2;
    g_arraySettings.ringCenterX = 50;
    EXPECT_EQ(Lines(BuildArrayProgram()),
              (std::vector<std::string>{"G91", "G01 X10 Y5", "G02 X0 Y10 I0 J5", "G90", "G00 X100.0000 Y0.0000", "G91",
                                        "G01 X-10.0000 Y-5.0000", "G02 X0.0000 Y-10.0000 I0.0000 J-5.0000", "G90",
                                        "G00 X0 Y0 Z0 C0", "M02"}));
}

TEST_F(ArrayTest, GridFollowsCountsOrderAndPath) {
    Load("G90 G01 X1 Y1\nM02\n");
    g_arraySettings.distX = 10;
    g_arraySettings.distY = 20;
    g_arraySettings.countX = 2;
    g_arraySettings.countY = 2;
    g_arraySettings.endMode = 1;
    EXPECT_EQ(Lines(BuildArrayProgram()),
              (std::vector<std::string>{"G90 G01 X1 Y1", "G00 X10.0000 Y0.0000", "G90 G01 X11.0000 Y1.0000",
                                        "G00 X10.0000 Y20.0000", "G90 G01 X11.0000 Y21.0000", "G00 X0.0000 Y20.0000",
                                        "G90 G01 X1.0000 Y21.0000", "M02"}));
    g_arraySettings.pathMode = 1;  // sawtooth: every row from the left
    g_arraySettings.orderY = 1;    // top row first
    EXPECT_EQ(Lines(BuildArrayProgram()),
              (std::vector<std::string>{"G90", "G00 X0.0000 Y20.0000", "G90 G01 X1.0000 Y21.0000",
                                        "G00 X10.0000 Y20.0000", "G90 G01 X11.0000 Y21.0000", "G00 X0.0000 Y0.0000",
                                        "G90 G01 X1 Y1", "G00 X10.0000 Y0.0000", "G90 G01 X11.0000 Y1.0000", "M02"}));
}

TEST_F(ArrayTest, RingArrayTurnsCopiesAboutTheCentre) {
    Load("G90\nG00 X10 Y5\nG02 X20 Y5 I5 J0\nG01 X30\nM02\n");
    g_arraySettings.ring = 1;
    g_arraySettings.ringCount = 2;
    g_arraySettings.ringCenterX = 50;
    // A row that moves nothing comes into each copy as it stands; a point or a centre written
    // with one word gets both.
    const std::vector<std::string> expected = {
        "G90", "G00 X10 Y5", "G02 X20 Y5 I5 J0", "G01 X30", "G00 X100.0000 Y0.0000", "G90",
        "G00 X90.0000 Y-5.0000", "G02 X80.0000 Y-5.0000 I-5.0000 J0.0000", "G01 X70.0000 Y-5.0000",
        "G00 X0 Y0 Z0 C0", "M02"};
    EXPECT_EQ(Lines(BuildArrayProgram()), expected);
}

// The copy in place is the operator's file byte for byte; the other copies change only the
// numbers of X and Y (a dwell's time stays) and keep every comment and line end as written.
TEST_F(ArrayTest, TheOperatorsLinesComeThroughAsWritten) {
    struct Case {
        const char* name;
        std::string program, array;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"comments, case, CR LF",
         "; plate 3\r\nG90\r\nG00 x10 Y 10 (go to start)\r\nM07 ; laser on\r\n\r\nG01 X20 Y10 F1200 ; cut\r\n"
         "G04 X2\r\n; done\r\nM30\r\n",
         "; plate 3\r\nG90\r\nG00 x10 Y 10 (go to start)\r\nM07 ; laser on\r\n\r\nG01 X20 Y10 F1200 ; cut\r\n"
         "G04 X2\r\n; done\r\nG00 X100.0000 Y0.0000\r\n"
         "; plate 3\r\nG90\r\nG00 x110.0000 Y 10.0000 (go to start)\r\nM07 ; laser on\r\n\r\n"
         "G01 X120.0000 Y10.0000 F1200 ; cut\r\nG04 X2\r\n; done\r\nM30\r\n"},
        {"an end word in a comment, a byte-order mark, a GBK comment, words after the end",
         bom + "G90\n(\xcb\xb5\xc3\xf7: cut, then M02)\nG01 X1 Y2 (no M02 yet)\nM02 (end)\n(after the end)\n",
         bom + "G90\n(\xcb\xb5\xc3\xf7: cut, then M02)\nG01 X1 Y2 (no M02 yet)\nG00 X100.0000 Y0.0000\nG90\n"
               "(\xcb\xb5\xc3\xf7: cut, then M02)\nG01 X101.0000 Y2.0000 (no M02 yet)\nM02 (end)\n(after the end)\n"},
        {"the last line without its line end", "G90\nG01 X1 Y2\nM02",
         "G90\nG01 X1 Y2\nG00 X100.0000 Y0.0000\nG90\nG01 X101.0000 Y2.0000\nM02\n"},
    };
    g_arraySettings.distX = 100;
    g_arraySettings.countX = 2;
    g_arraySettings.endMode = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.program);
        ASSERT_GT(g_lastLineIndex.load(), 1) << rec.messages.back();
        EXPECT_EQ(BuildArrayProgram(&c.program), c.array);
    }
    // Without the file (or with one that no longer matches the rows) the rows alone are copied,
    // and the comment row is still left as it is.
    const std::string& program = cases[0].program;
    const std::string stale = "G90\nG00 X1 Y1\nM02\n";
    for (const std::string* file : {static_cast<const std::string*>(nullptr), &stale}) {
        Load(program);  // the array rewrites the rows it has read
        const std::vector<std::string> rows = Lines(BuildArrayProgram(file));
        ASSERT_GE(rows.size(), 8u);
        EXPECT_EQ(rows[1], "G00 X10 Y10 (GO TO START)");
        EXPECT_EQ(rows[7], "G00 X110.0000 Y10.0000 (GO TO START)");
    }
}

// An array of an array: the same array of one copy gives the same file, whatever it is repeated;
// a larger one copies the copies, with one return to the start at the end.
TEST_F(ArrayTest, AnArrayOfAnArrayDoesNotGrow) {
    const std::string program = "G90 ; plate\nG00 X10 Y10 (start)\nG01 X20 Y10 F3000\nG02 X20 Y30 I0 J10\nM02\n";
    struct Case {
        const char* name;
        ArraySettings settings;
    };
    ArraySettings ring;
    ring.ring = 1;
    ring.ringCenterX = 50;
    ArraySettings stay;
    stay.endMode = 1;
    const Case cases[] = {{"one copy, back to the start", ArraySettings{}}, {"one copy, staying", stay}, {"a ring of one", ring}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_arraySettings = c.settings;
        Load(program);
        const std::string first = BuildArrayProgram(&program);
        EXPECT_EQ(first.rfind(program.substr(0, program.size() - 4), 0), 0u) << first;
        std::string again = first;
        for (int run = 0; run < 3; ++run) {
            Load(again, "temp");
            again = BuildArrayProgram(&again);
            EXPECT_EQ(again, first);
        }
    }
    g_arraySettings = ArraySettings{};
    g_arraySettings.distX = 100;
    g_arraySettings.countX = 2;
    Load(program);
    const std::string two = BuildArrayProgram(&program);
    Load(two, "temp");
    g_arraySettings.distX = 200;
    const std::string four = BuildArrayProgram(&two);
    EXPECT_EQ(four.find("G00 X0 Y0 Z0 C0"), four.size() - std::string("G00 X0 Y0 Z0 C0\nM02\n").size()) << four;
    for (const std::string& line : Lines(four)) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(line.empty() || line.back() != ' ');
    }
    for (const char* moved : {"G00 X110.0000 Y10.0000 (start)", "G00 X210.0000 Y10.0000 (start)",
                              "G00 X310.0000 Y10.0000 (start)", "G01 X320.0000 Y10.0000 F3000"})
        EXPECT_NE(four.find(moved), std::string::npos) << moved << "\n" << four;
}

// A call or a jump cannot run in a copy where it stands: its body stays after the end, its label
// in the first copy. A station's L, an L beside an R and the rows after the end word are no call.
TEST_F(ArrayTest, CallsAndJumpsAreRefusedNamingTheirRow) {
    struct Case {
        const char* name;
        const char* program;
        int row;
        const char* word;
    };
    const Case cases[] = {
        {"a call", "G90\nG00 X0 Y0\nL1 2\nM02\nQ1\nG01 X10 F1500\nM17\n", 2, "L1"},
        {"a call after a move", "G90\nG01 X5 F1500 L12\nM02\nQ12\nG01 X10\nM17\n", 1, "L12"},
        {"a jump", "G90\nLABL A1\nG01 X10 F1500\nIF IN1 GOTO A1\nM02\n", 3, "IF"},
        {"a plain jump", "G90\nLABL A1\nG01 X10 F1500\nGOTO A1\nM02\n", 3, "GOTO"},
        {"a call in a comment", "G90\nG01 X10 F1500 (then L1)\nM02\n", -1, ""},
        {"a station's L", "G90\nM07 F1000 Z50 P80 N1 L\nG01 X10 F1500\nM08\nM02\n", -1, ""},
        {"a body after the end, uncalled", "G90\nG01 X10 F1500\nM02\nQ1\nG01 X5\nGOTO A1\nM17\n", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.program);
        std::string word;
        EXPECT_EQ(ArrayRefusedRow(word), c.row);
        EXPECT_EQ(word, c.word);
    }
    // The rows after the end word come after the array's end as written.
    const std::string program = "G90\nG01 X10 F1500\nM02\r\nQ1 (spare)\nG01 X5\nM17";
    Load(program);
    g_arraySettings.countX = 2;
    g_arraySettings.distX = 100;
    g_arraySettings.endMode = 1;
    const std::string out = BuildArrayProgram(&program);
    EXPECT_TRUE(out.ends_with("\nM02\nQ1 (spare)\nG01 X5\nM17\n")) << out;
}

TEST_F(ArrayTest, LongProgramsAreArrayedFromTheirFirst2998Rows) {
    std::string text;
    for (int i = 0; i < 3500; ++i) text += "G01 X1\n";
    Load(text + "M02\n");
    g_arraySettings.endMode = 1;
    std::vector<std::string> lines = Lines(BuildArrayProgram());
    EXPECT_EQ(lines.size(), 2998u + 1u);
}

}  // namespace
