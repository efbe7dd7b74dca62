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

    // Words in comments do nothing: no end, no wait, no output turned into its pair.
    Load("G00 X0 Y0 (M02 LATER)\nG01 X10 (WAIT IN1)\nM02\n", "a.nc");
    out.clear();
    AppendFirstStation(out);
    Load("G01 Y5 (M03)\nM02", "b.nc");
    AppendSecondStation(out);
    const std::vector<std::string> commented = {
        "LABL A0", "IF IN1 GOTO A1", "IF IN2 GOTO A2", "GOTO A0", "LABL A1", "G00 X0 Y0 (M02 LATER)",
        "G01 X10 (WAIT IN1)", "GOTO A0", "LABL A2", "G01 Y5 (M03)", "GOTO A0", "M02"};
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
    Load("G01 X10 Y5\nM02\n");
    g_arraySettings.distX = 100;
    g_arraySettings.countX = 2;
    EXPECT_EQ(Lines(BuildArrayProgram()),
              (std::vector<std::string>{"G01 X10.0000 Y5.0000 ", "G00 X100.0000 Y0.0000", "G01 X110.0000 Y5.0000 ",
                                        "G00 X0 Y0 Z0 C0", "M02"}));
    // The rows of the store follow the output (the copy is reopened from the file afterwards).
    EXPECT_STREQ(g_programLines[2].text, "G01 X110.0000 Y5.0000 ");
}

TEST_F(ArrayTest, GridFollowsCountsOrderAndPath) {
    Load("G01 X1 Y1\nM02\n");
    g_arraySettings.distX = 10;
    g_arraySettings.distY = 20;
    g_arraySettings.countX = 2;
    g_arraySettings.countY = 2;
    g_arraySettings.endMode = 1;
    EXPECT_EQ(Lines(BuildArrayProgram()),
              (std::vector<std::string>{"G01 X1.0000 Y1.0000 ", "G00 X10.0000 Y0.0000", "G01 X11.0000 Y1.0000 ",
                                        "G00 X10.0000 Y20.0000", "G01 X11.0000 Y21.0000 ", "G00 X0.0000 Y20.0000",
                                        "G01 X1.0000 Y21.0000 ", "M02"}));
    g_arraySettings.pathMode = 1;  // sawtooth: every row from the left
    g_arraySettings.orderY = 1;    // top row first
    EXPECT_EQ(Lines(BuildArrayProgram()),
              (std::vector<std::string>{"G00 X0.0000 Y20.0000", "G01 X1.0000 Y21.0000 ", "G00 X10.0000 Y20.0000",
                                        "G01 X11.0000 Y21.0000 ", "G00 X0.0000 Y0.0000", "G01 X1.0000 Y1.0000 ",
                                        "G00 X10.0000 Y0.0000", "G01 X11.0000 Y1.0000 ", "M02"}));
}

TEST_F(ArrayTest, RingArrayTurnsCopiesAboutTheCentre) {
    Load("G90\nG00 X10 Y5\nG02 X20 Y5 I5 J0\nM02\n");
    g_arraySettings.ring = 1;
    g_arraySettings.ringCount = 2;
    g_arraySettings.ringCenterX = 50;
    std::vector<std::string> lines = Lines(BuildArrayProgram());
    // A row that moves nothing comes into each copy as it stands.
    const std::vector<std::string> expected = {
        "G90", "G00 X10.0000 Y5.0000 ", "G02 X20.0000 Y5.0000 I5.0000 J0.0000 ", "G00 X100.0000 Y0.0000",
        "G90", "G00 X90.0000 Y-5.0000 ", "G02 X80.0000 Y-5.0000 I-5.0000 J0.0000 ", "G00 X0 Y0 Z0 C0", "M02"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ArrayTest, CommentsComeThroughAsWrittenAgainAndAgain) {
    const std::string program =
        "; plate 3\r\n"
        "G90\r\n"
        "G00 x10 Y 10 (go to start)\r\n"
        "M07 ; laser on\r\n"
        "\r\n"
        "G01 X20 Y10 F1200\r\n"
        "; done\r\n"
        "M30\r\n";
    Load(program);
    g_arraySettings.distX = 100;
    g_arraySettings.countX = 2;
    g_arraySettings.endMode = 1;
    const std::string first = BuildArrayProgram(&program);
    // The move before its comment runs: it moves with each copy, its comment as written.
    // Rows that move nothing come back as they stand.
    std::vector<std::string> expected = {"; plate 3", "G90", "G00 X10.0000 Y10.0000 (go to start)", "M07 ; laser on",
                                         "", "G01 X20.0000 Y10.0000F1200 ", "; done", "G00 X100.0000 Y0.0000",
                                         "; plate 3", "G90", "G00 X110.0000 Y10.0000 (go to start)",
                                         "M07 ; laser on", "", "G01 X120.0000 Y10.0000F1200 ", "; done", "M02"};
    EXPECT_EQ(Lines(first), expected);

    // The array of the array: the comments are still as written, the moves moved again.
    Load(first, "temp");
    const std::string second = BuildArrayProgram(&first);
    EXPECT_EQ(std::count(second.begin(), second.end(), '('), 4);
    int starts = 0;
    for (const std::string& line : Lines(second))
        if (line.find("(go to start)") != std::string::npos) ++starts;
    EXPECT_EQ(starts, 4);
    EXPECT_NE(second.find("G00 X210.0000 Y10.0000 (go to start)"), std::string::npos);
    // However often the array is made of its own output, its lines keep their length.
    std::string again = second;
    for (int run = 0; run < 3; ++run) {
        Load(again, "temp");
        again = BuildArrayProgram(&again);
    }
    for (const std::string& line : Lines(again)) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find("  "), std::string::npos);
        if (line.rfind("G90", 0) == 0) { EXPECT_EQ(line, "G90"); }
        if (line.rfind("M07", 0) == 0) { EXPECT_EQ(line, "M07 ; laser on"); }
    }
    // A line that is only a comment runs nothing and stays as it is, one that names the end word too.
    const std::string note = "G90\n(go to start)\nG01 X1 Y1\n(then M02)\nM02\n";
    Load(note);
    const std::vector<std::string> noted = Lines(BuildArrayProgram(&note));
    ASSERT_GT(noted.size(), 3u);
    EXPECT_EQ(noted[1], "(go to start)");
    EXPECT_EQ(noted[3], "(then M02)");
    // Without the file (or with one that no longer matches the rows) the rows alone are copied,
    // and the comment row is still left as it is.
    const std::string stale = "G90\nG00 X1 Y1\nM02\n";
    for (const std::string* file : {static_cast<const std::string*>(nullptr), &stale}) {
        Load(program);  // the array rewrites the rows it has read
        const std::vector<std::string> rows = Lines(BuildArrayProgram(file));
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[1], "G00 X10.0000 Y10.0000 (GO TO START) ");
    }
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
