// The program checker: errors, their texts and places, and the values a check leaves behind.
#include <string>
#include <vector>

#include "core/machine_files.h"
#include "core/options.h"
#include "core/settings.h"
#include "fixture.h"
#include "motion/tokenizer.h"
#include "program/checker.h"

using progtest::ProgramTest;

namespace {

class CheckerTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        g_rapidSpeed = 6000;
        g_softLimitOn = 0;
        g_turningLayout = 0;
    }
    // The rows, then the end word and the empty row a file with a final line end gives.
    int Check(std::vector<std::string> rows) {
        rows.push_back("M02");
        rows.push_back("");
        for (size_t i = 0; i < rows.size(); ++i) SetProgramRow(static_cast<int>(i), rows[i].c_str());
        g_lastLineIndex = static_cast<int>(rows.size()) - 1;
        rec.drawn.clear();
        rec.messages.clear();
        return CheckProgram();
    }
};

TEST_F(CheckerTest, CountsTheErrorsOfEachRule) {
    struct Case {
        std::vector<std::string> rows;
        int errors;
    };
    const Case cases[] = {
        {{"G01 X10 Y5 F99999"}, 1},
        {{"G01 X10 Y5 C0 F99999"}, 0},
        {{"G02 X10 Y0 I5 J0"}, 0},
        {{"G02 X10 Y0 I4 J0"}, 1},
        {{"G02 X10 Y0 I4 J0 R5"}, 0},
        {{"G02 X10 Y0 Z2 I4 J0"}, 0},
        {{"G32 X75.9"}, 0},
        {{"G32 X76"}, 1},
        {{"G04 P500"}, 0},
        {{"G04"}, 1},
        {{"G04 P500.", "G4 X10", "G04 T20 (a dwell)"}, 0},
        {{"G04 P0.5"}, 1},  // a fraction of a ms: the run would cut it
        {{"G04 P500 A50 B80.5 C1000 D2000"}, 1},
        {{"G01 U5"}, 1},  // the second card's axes: no second card is connected
        {{"G00 F100 H2"}, 1},
        {{"H5", "G01 X1 H5", "D20 H10", "G43 H1"}, 0},  // elsewhere U, V, W, H are passed over
        {{"G43 H1"}, 0},
        {{"G43 Z5 H1"}, 0},
        {{"G43"}, 1},
        {{"L5", "M00", "M02", "Q5", "G01 X1", "M17"}, 0},
        {{"L5"}, 1},
        {{"M17"}, 1},
        {{"M100"}, 1},
        {{"O1234", "Q100", "O1001 (PART-7)"}, 0},  // a program number and a label: the run passes them over
        {{"M3 O12"}, 0},
        {{"(M100)", "% M100", ";M100", "IF IN1 GOTO A1 M100"}, 0},
        // The run ends a row at its wire feed: words after it would never run.
        {{"G01 X10 Y0 F2000 S1000", "S1000", "M3 S500"}, 0},
        {{"S1000 M100"}, 1},
        {{"S1000 G01 X10 Y0 F2000"}, 1},
        {{"G01 X10 Y5 F99999 (fast)"}, 1},  // the words before a comment are checked
        {{"G90", "G01 X10 Y0", "G02 X20 Y0 I5 J0"}, 0},
        {{"G90", "G01 X10 Y0", "G02 X20 Y0 I4 J0"}, 1},
        {{"G01 X1", "X2 Y3 F99999"}, 1},
        {{"G02 X10 Y0 I5 J0", "X0 Y0 I-5 J0"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0]);
        EXPECT_EQ(Check(c.rows), c.errors);
    }
}

TEST_F(CheckerTest, ErrorsAreDrawnWithRowNumberAndTotals) {
    EXPECT_EQ(Check({"G00 X0", "M100", "G04"}), 2);
    EXPECT_TRUE(rec.Drew(300, 140, "2"));
    // Each names its words as a refusal's box does; one without a word of its own, its line.
    EXPECT_TRUE(rec.Drew(340, 140, "行: 不识别代码: M100"));
    EXPECT_TRUE(rec.Drew(300, 160, "3"));
    EXPECT_TRUE(rec.Drew(340, 160, "行: G04格式错误: G04"));
    EXPECT_TRUE(rec.Drew(300, 180, "错误总数:"));
    EXPECT_TRUE(rec.Drew(390, 180, "2"));
    EXPECT_TRUE(rec.Drew(300, 100, "程序校验结果: "));

    g_chineseUi = 0;
    EXPECT_EQ(Check({"G01 X1 F7000", "G43"}), 2);
    EXPECT_TRUE(rec.Drew(340, 140, "Line: More than G00 Speed: F7000"));
    EXPECT_TRUE(rec.Drew(300, 160, "2"));
    // G43 has no English text: only its row number. Below the totals, the note that the program
    // moves before any G90 or G91.
    EXPECT_EQ(rec.drawn.size(), 3u + 3u + 2u);
    EXPECT_TRUE(rec.Drew(300, 100, "Errors: "));
    EXPECT_TRUE(rec.Drew(300, 200, "1"));
    EXPECT_TRUE(rec.Drew(340, 200, "Line: moves before any G90 or G91: the program runs incremental (G91)"));
}

// The operator's check says a program without error has none, in both languages; one with errors
// shows them as the check does, nothing more; no program, nothing.
TEST_F(CheckerTest, TheOperatorsCheckSaysWhenItFindsNothing) {
    struct Case {
        std::vector<std::string> rows;
        int chinese, errors;
        std::vector<std::pair<int, const char*>> drawn;  // y and text at x 300 (390 for the count)
    } cases[] = {
        {{"G91 G01 X1 F1000", "M02"}, 1, 0, {{100, "程序校验结果: "}, {140, "错误总数:"}, {140, "0"}}},
        {{"G91 G01 X1 F1000", "M02"}, 0, 0, {{100, "Errors: "}, {140, "Total Errors:"}, {140, "0"}}},
        {{"G91 G00 X0", "M100", "M02"}, 1, 1, {{100, "程序校验结果: "}, {160, "错误总数:"}, {160, "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[1]);
        g_chineseUi = c.chinese;
        for (size_t r = 0; r < c.rows.size(); ++r) SetProgramRow(static_cast<int>(r), c.rows[r].c_str());
        SetProgramRow(static_cast<int>(c.rows.size()), "");
        g_lastLineIndex = static_cast<int>(c.rows.size());
        rec.drawn.clear();
        EXPECT_EQ(CheckProgramCommand(), c.errors);
        for (const auto& [y, text] : c.drawn)
            EXPECT_TRUE(rec.Drew(300, y, text) || rec.Drew(390, y, text)) << y << " " << text;
        if (c.errors == 0) {
            EXPECT_EQ(rec.drawn.size(), 3u);
        }
    }
    g_lastLineIndex = 0;
    rec.drawn.clear();
    EXPECT_EQ(CheckProgramCommand(), 0);
    EXPECT_TRUE(rec.drawn.empty());
}

TEST_F(CheckerTest, SeventhErrorIsDrawnOverTheSixth) {
    std::vector<std::string> rows(7, "G02 X10 Y0 I4 J0");
    EXPECT_EQ(Check(rows), 7);
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(rec.Drew(300, 140 + 20 * k, std::to_string(k + 1))) << k;
    EXPECT_TRUE(rec.Drew(340, 240, "行: G02、G03圆弧半径错误: G02 X10 Y0 I4 J0"));
    EXPECT_TRUE(rec.Drew(300, 240, "7"));
    EXPECT_TRUE(rec.Drew(340, 240, "行: G02、G03圆弧半径错误): G02 X10 Y0 I4 J0"));
    EXPECT_TRUE(rec.Drew(390, 240, "7"));
}

TEST_F(CheckerTest, NothingAfterTheEndWordIsChecked) {
    SetProgramRow(0, "G91 G01 X1");
    SetProgramRow(1, "M02");
    SetProgramRow(2, "M100");
    SetProgramRow(3, "");
    g_lastLineIndex = 3;
    EXPECT_EQ(CheckProgram(), 0);
    EXPECT_TRUE(rec.drawn.empty());
    g_lastLineIndex = 0;
    EXPECT_EQ(CheckProgram(), 0);
}

TEST_F(CheckerTest, RowsWithoutEndWordGetTheHeadingOnly) {
    SetProgramRow(0, "M100");
    SetProgramRow(1, "G01 X1");
    SetProgramRow(2, "");
    g_lastLineIndex = 2;
    EXPECT_EQ(CheckProgram(), 1);
    EXPECT_TRUE(rec.Drew(300, 100, "程序校验结果: "));
    EXPECT_FALSE(rec.Drew(300, 160, "错误总数:"));
}

TEST_F(CheckerTest, LayerCodeLinesSetTheStationLayers) {
    Check({"M07 F500.00 Z50.00 P80.00 N2 L"});
    EXPECT_FLOAT_EQ(g_layerPwmFreq[0][1], 500);
    EXPECT_FLOAT_EQ(g_layerPwmDuty[0][1], 50);
    EXPECT_FLOAT_EQ(g_layerDaPower[0][1], 80);
    EXPECT_EQ(g_laserStation, 0);
    EXPECT_EQ(g_leftLayerCodeSeen.load(), 1);
    EXPECT_EQ(g_rightLayerCodeSeen.load(), 0);

    Check({"M07 F600.00 Z40.00 P70.00 N3 R"});
    EXPECT_FLOAT_EQ(g_layerPwmFreq[1][2], 600);
    EXPECT_EQ(g_laserStation, 1);
    EXPECT_EQ(g_leftLayerCodeSeen.load(), 0);

    Check({"M07 F1.00 Z1.00 P1.00 N1 L", "M07 F2.00 Z2.00 P2.00 N1 R"});
    EXPECT_EQ(g_laserStation, 0);

    // A layer outside the tables changes nothing.
    float before = g_layerPwmFreq[0][0];
    EXPECT_EQ(Check({"M07 F999.00 Z1.00 P1.00 N40 L", "M07 F999.00 Z1.00 P1.00 N0 L"}), 0);
    EXPECT_FLOAT_EQ(g_layerPwmFreq[0][0], before);
}

TEST_F(CheckerTest, CheckLeavesModeParkPointAndSubprogramMark) {
    Check({"G90", "G14 X1 Y2 Z3 C4 A5 B6", "G01 X1"});
    EXPECT_EQ(g_distanceMode.load(), 90);
    EXPECT_FLOAT_EQ(g_g14Park[0], 1);
    EXPECT_FLOAT_EQ(g_g14Park[5], 6);
    EXPECT_EQ(g_programCallsSubprogram.load(), 0);
    Check({"G01 X1"});
    EXPECT_EQ(g_distanceMode.load(), 91);
    Check({"L7", "Q7", "M17"});
    EXPECT_EQ(g_programCallsSubprogram.load(), 1);
}

TEST_F(CheckerTest, TravelBoxesShowOncePerCheckAndCountNoError) {
    g_softLimitOn = 1;
    g_absCoordMode = 1;
    g_softLimitMaxX = 100;
    g_softLimitMinX = -5;
    g_softLimitMaxY = 100;
    g_softLimitMinY = 0;
    EXPECT_EQ(Check({"G90", "G01 X200 Y1", "G01 X300", "G01 X-10 Y-1"}), 0);
    EXPECT_EQ(rec.messages, (std::vector<std::string>{"X 轴超出行程范围", "Y 轴超出行程范围"}));
    g_softLimitOn = 0;
    g_absCoordMode = 0;
}

TEST_F(CheckerTest, ManyCallsOfALongSubprogramAreFollowedToTheEnd) {
    // Forty parts cut by one subprogram of thirty moves, then a faulty dwell.
    std::vector<std::string> rows(40, "L5");
    rows.push_back("G04");
    rows.push_back("M02");
    rows.push_back("Q5");
    for (int i = 0; i < 30; ++i) rows.push_back("G01 X1");
    rows.push_back("M17");
    EXPECT_EQ(Check(rows), 1);
    EXPECT_TRUE(rec.Drew(300, 140, "41"));
}

TEST_F(CheckerTest, LongSubprogramCalledOftenIsCheckedToTheEnd) {
    // 201 calls of a subprogram of 20,000 moves: the faults after the calls and inside the
    // subprogram are all found, with the rows they stand in.
    auto program = [](int calls, const char* inside) {
        std::vector<std::string> rows;
        for (int i = 0; i < calls; ++i) rows.push_back("L5");
        rows.push_back("G04");
        rows.push_back("M02");
        rows.push_back("Q5");
        for (int i = 0; i < 20000; ++i) rows.push_back(i == 100 ? inside : "G01 X1 Y1");
        rows.push_back("M17");
        return rows;
    };
    EXPECT_EQ(Check(program(201, "G01 X1 Y1")), 1);
    EXPECT_TRUE(rec.Drew(300, 140, "202"));
    EXPECT_TRUE(rec.Drew(340, 140, "行: G04格式错误: G04"));

    EXPECT_EQ(Check(program(201, "G32 X80")), 202);
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(rec.Drew(300, 140 + 20 * k, "305")) << k;
    EXPECT_TRUE(rec.Drew(340, 240, "行:   坡口角大于75度: G32 X80"));
    EXPECT_TRUE(rec.Drew(300, 240, "202"));
    EXPECT_TRUE(rec.Drew(390, 240, "202"));
}

TEST_F(CheckerTest, CallsInEverNewStatesEndWithTheRowWhereTheCheckStopped) {
    // Absolute arcs make each call's walk depend on where the head stands: no walk repeats.
    std::vector<std::string> rows = {"G90"};
    for (int i = 0; i < 201; ++i) {
        rows.push_back("G01 X" + std::to_string(i) + " Y0");
        rows.push_back("L5");
    }
    rows.push_back("M02");
    rows.push_back("Q5");
    rows.push_back("G02 X0 Y0 I0 J0 R1");
    for (int i = 0; i < 20000; ++i) rows.push_back("G01 X1 Y1");
    rows.push_back("M17");
    int errors = Check(rows);
    EXPECT_EQ(errors, 1);
    ASSERT_FALSE(rec.drawn.empty());
    // Named by the line the check stopped at.
    EXPECT_EQ(rec.drawn[1].text.rfind("行: 子程序调用过多，未能校验完: ", 0), 0u) << rec.drawn[1].text;
    EXPECT_EQ(rec.drawn[0].y, 140);
}

TEST_F(CheckerTest, RepeatedCallsLeaveWhatEachWalkLeaves) {
    // The third call starts as the second did, so it is not walked again; its error, park point
    // and layer still come out as if it were.
    EXPECT_EQ(Check({"L5", "L5", "G14 X1", "L5", "M02", "Q5", "G14 X7", "M07 F300.00 Z30.00 P30.00 N2 R", "G32 X80",
                     "M17"}),
              3);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(rec.Drew(300, 140 + 20 * k, "9")) << k;
    EXPECT_TRUE(rec.Drew(390, 200, "3"));
    EXPECT_FLOAT_EQ(g_g14Park[0], 7);
    EXPECT_FLOAT_EQ(g_layerPwmFreq[1][1], 300);
    EXPECT_EQ(g_laserStation, 1);
}

TEST_F(CheckerTest, SelfCallingSubprogramEnds) {
    int errors = Check({"Q1", "L1", "M17"});
    EXPECT_GE(errors, 1);
}

// What the run refuses on its way, a stray M17 and an eleventh nested call, the check refuses
// before anything moves; after a jump it cannot follow, it only lists them.
TEST_F(CheckerTest, StrayM17AndDeepCallsAreRefusedUnlessAJumpComesFirst) {
    // Calls nested `depth` deep: L1 in the main program, L2 in Q1's body, and so on.
    auto nested = [](int depth) {
        std::vector<std::string> rows = {"G91", "L1", "M02"};
        for (int d = 1; d <= depth; ++d) {
            rows.push_back("Q" + std::to_string(d) + " ");
            rows.push_back(d < depth ? "L" + std::to_string(d + 1) : "G01 X1 F100");
            rows.push_back("M17");
        }
        return rows;
    };
    struct Case {
        std::vector<std::string> rows;
        const char* said;
    } cases[] = {
        {{"G91", "G01 X5 F100", "M17"}, "第3行 存在多余的M17代码: M17"},
        {{"G91", "GOTO A1", "G01 X5 F100", "M17", "LABL A1"}, ""},
        {nested(10), ""},
        {nested(11), "第32行 子程序嵌套超过十层: L11"},
        {{"G91", "L1", "M02", "Q1", "G01 X1 F100", "L1", "M17"}, "第6行 子程序嵌套超过十层: L1"},
    };
    const int ui = g_chineseUi.load();
    g_chineseUi = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.size());
        Check(c.rows);
        EXPECT_EQ(RefusalText(FirstCheckError()), c.said);
    }
    g_chineseUi = ui;
}

}  // namespace

namespace {

// An R arc the run could not place is an error of its row, and the run's own check finds it
// without drawing, showing or changing what a check leaves behind.
TEST_F(CheckerTest, RadiusArcsThatCannotBePlacedAreFoundForTheRun) {
    struct Case {
        std::vector<std::string> rows;
        int errors;
        int row;  // the run's finding, -1 none
    } cases[] = {
        {{"G91", "G01 X5", "G02 X10 Y0 R2"}, 1, 2},
        {{"G91", "G02 X10 Y0 R5"}, 0, -1},            // half the chord exactly
        {{"G91", "G03 X0 Y0 R5"}, 1, 1},              // no chord
        {{"G90", "G01 X5 Y0", "G03 X0 Y0 R1"}, 1, 2}, // absolute: the chord from the last point
        {{"G90", "G01 X5 Y0", "G03 X0 Y0 R3"}, 0, -1},
        {{"G91", "G02 X10 Y0 I5 J0 R1"}, 0, -1},     // a centre given: R is not the radius
        {{"G91", "G01 X1 F99999"}, 1, -1},            // an error the run runs through
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.back());
        EXPECT_EQ(Check(c.rows), c.errors);
        rec.drawn.clear();
        g_distanceMode = 55;
        g_laserStation = 1;
        const CheckFinding f = FirstCheckError();
        EXPECT_EQ(f.row, c.row);
        if (c.row >= 0) {
            ASSERT_NE(f.text, nullptr);
            EXPECT_STREQ(f.text, "G02、G03圆弧半径错误");
        }
        EXPECT_TRUE(rec.drawn.empty());
        EXPECT_TRUE(rec.messages.empty());
        EXPECT_EQ(g_distanceMode.load(), 55);
        EXPECT_EQ(g_laserStation.load(), 1);
        g_laserStation = 0;
    }
}

}  // namespace

namespace {

// The check follows the point as the run keeps it, so a right program is never refused; and it
// finds before the run every refusal the run would meet on its way, with the run's own words.
TEST_F(CheckerTest, FollowsTheRunsPointAndFindsItsRefusals) {
    struct Case {
        std::vector<std::string> rows;
        int row;           // the run's finding, -1 none
        const char* text;  // its text
        int errors;        // of the load's check
    } cases[] = {
        {{"G91", "G00 X20 Y0", "G90", "G02 X30 Y0 R5 F2000"}, -1, nullptr, 0},
        {{"G90", "G00 X10 Y10", "G92 X0 Y0", "G02 X10 Y0 I5 J0"}, -1, nullptr, 0},
        {{"G90", "G00 X10 Y10", "G92 Y0 X0", "G02 X10 Y0 I5 J0"}, -1, nullptr, 0},
        {{"G90", "G00 X10 Y10", "G55", "G02 X10 Y0 I5 J0"}, -1, nullptr, 0},
        {{"G91 G00 X20", "G90 G02 X30 Y0 R5"}, -1, nullptr, 0},
        {{"G91 G22", "G02 X10010 Y0 I5000 J0"}, -1, nullptr, 0},  // 10 pulses: 0.01 mm
        {{"G91", "G02 I5 J0 X10 Y0 F2000", "G01 Y10 X20 F2000 (cut)"}, -1, nullptr, 0},
        {{"G90", "G00 X5 Y0", "G07 X9 Y9", "G02 X0 Y0 R1"}, 3, "G02、G03圆弧半径错误", 1},  // the run's end followed
        {{"G90", "G00 X20 Y0", "G92 X0", "G02 X30 Y0 R5"}, 3, "G02、G03圆弧半径错误", 1},
        {{"G91", "G01 X5", "G51 P0"}, 2, "比例为0", 1},
        {{"G91", "G01 X5", "G16 R0 R5 P1"}, 2, "螺旋线起始半径为0", 1},
        {{"G91", "G01 X5", "G06 R5 P0"}, 2, "螺距为0", 1},
        {{"G91", "G01 X5 Y3 X7"}, 1, "代码顺序错误", 1},
        {{"G91", "G02 X10 Y0 I5 J0 X2 Y2"}, 1, "代码顺序错误", 1},
        {{"G91", "G02 X10 Y0 I5 J0", "X10 Y0 I5 J0 I3"}, 2, "代码顺序错误", 1},
    };
    const int ui = g_chineseUi.load();
    g_chineseUi = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.back());
        EXPECT_EQ(Check(c.rows), c.errors);
        const CheckFinding f = FirstCheckError();
        EXPECT_EQ(f.row, c.row);
        if (c.row >= 0) {
            ASSERT_NE(f.text, nullptr);
            EXPECT_STREQ(f.text, c.text);
        }
    }
    g_chineseUi = ui;
}

}  // namespace

namespace {

// A refusal names the word at fault, not the whole line: the operator need not guess among the
// words of a CAM header. Words that only state what the control always does pass.
TEST_F(CheckerTest, RefusalsNameTheirWord) {
    struct Case {
        std::vector<std::string> rows;
        const char* said;  // the box's text, or "" for none
    } cases[] = {
        {{"G21 G90 G94 G17 G40 G49 G80 G54", "G91.1", "G02 X10 Y0 I5 J0"}, ""},
        {{"G90 G94 G28 X0 Y0"}, "第1行 不识别代码: G28"},
        {{"G90", "G90.1"}, "第2行 不识别代码: G90.1"},
        {{"G01 X5 E3"}, "第1行 不识别代码: E3"},
        {{"G01 X5 YNAN"}, "第1行 代码缺少数值: Y"},  // read as Y, N, A, N
        {{"S1000 M03"}, "第1行 代码顺序错误: S1000 应在行末"},
        {{"G1 X50Y10S1000F6000"}, "第1行 代码顺序错误: S1000 应在行末"},
        {{"X10 G92 G01 Y5"}, "第1行 代码顺序错误: X10 应在 G01 之后"},
        {{"G91", "G01 X5 Y3 X7"}, "第2行 代码顺序错误: X7"},
        {{"G01 X10 F0"}, "第1行 速度为0, 不能运行: F0"},
        {{"G51 P0"}, "第1行 比例为0: G51 P0"},
        {{"G16 R0 R5 P1"}, "第1行 螺旋线起始半径为0: G16 R0"},
        {{"G06 R5 P0"}, "第1行 螺距为0: P0"},
        {{"G91", "G03 X0 Y0 R5"}, "第2行 G02、G03圆弧半径错误: R5"},
        {{"G91", "G03 X0 Y0 I0 J0 Z-1"}, "第2行 圆弧半径太小: I0 J0"},
    };
    const int ui = g_chineseUi.load();
    g_chineseUi = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.back());
        Check(c.rows);
        CheckFinding loaded;
        CheckProgram(&loaded);
        const CheckFinding f = FirstCheckError();
        EXPECT_EQ(RefusalText(f), c.said);
        EXPECT_EQ(RefusalText(loaded), c.said);
    }
    g_chineseUi = ui;
}

}  // namespace

namespace {

// A coordinate past the reach (100000 mm, or less where the position counters hold less at the
// pulse equivalent) would wrap the card's counters or take the head off the machine: refused by
// whatever road it comes, naming the line and the word.
TEST_F(CheckerTest, CoordinatesPastTheReachAreRefusedNamingTheirWord) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        const char* said;  // the box's text, or "" for none
        double mmPerPulseX = 0.001;
        float g55X = 0;
    } cases[] = {
        {"typo with extra zeros", {"G90", "G00 X5 Y5", "M07", "G01 X15 Y5 F1500", "M08", "G00 X3000000 Y5", "G00 X0 Y0"},
         "第6行 坐标超出行程范围: X3000000"},
        {"at the reach", {"G90", "G01 X100000 Y-100000 F1000"}, ""},
        {"just past it", {"G90", "G01 X100000.001 F1000"}, "第2行 坐标超出行程范围: X100000.001"},
        {"Y below", {"G90", "G01 X5 Y-100001 F1000"}, "第2行 坐标超出行程范围: Y-100001"},
        {"Z", {"G90", "G00 Z200000"}, "第2行 坐标超出行程范围: Z200000"},
        {"C past its counter", {"G90", "G00 C2000000"}, "第2行 坐标超出行程范围: C2000000"},
        {"C turns within its counter", {"G90", "G00 C200000"}, ""},
        {"A past its counter", {"G90", "G00 X1 A2000000"}, "第2行 坐标超出行程范围: A2000000"},
        {"modal axis word", {"G90", "G01 X1 F1000", "X5000000"}, "第3行 坐标超出行程范围: X5000000"},
        {"arc end", {"G90", "G02 X200000 Y0 I100000 J0"}, "第2行 坐标超出行程范围: X200000"},
        {"arc centre sweeps past", {"G90", "G02 X0 Y0 I60000 J0"}, "第2行 坐标超出行程范围: I60000 J0"},
        {"half circle within", {"G90", "G03 X100000 Y0 I50000 J0"}, ""},
        {"half circle bulging past", {"G90", "G01 Y90001 F1000", "G02 X20000 Y90001 I10000 J0"},
         "第3行 坐标超出行程范围: I10000 J0"},
        {"near-straight radius arc", {"G90", "G02 X10 Y0 R150000"}, ""},
        {"the long way round a huge radius", {"G90", "G02 X10 Y0 R-150000"}, "第2行 坐标超出行程范围: R-150000"},
        {"space arc end", {"G90", "G12 X10 Y10 Z0 X200000 Y0 Z0"}, "第2行 坐标超出行程范围: G12"},
        {"G92", {"G92 X3000000"}, "第1行 坐标超出行程范围: X3000000"},
        {"G92 Y", {"G92 X0 Y-3000000"}, "第1行 坐标超出行程范围: Y-3000000"},
        {"work offset setting", {"G90", "G55", "G00 X10"}, "第2行 坐标超出行程范围: G55 X3000000.000", 0.001, 3e6f},
        {"increments summed", {"G91", "G00 X60000", "G00 X-10", "G00 X50000"}, "第4行 坐标超出行程范围: X50000"},
        {"repeated call", {"G91", "L1 3", "M02", "Q1", "G00 X40000", "M17"}, "第2行 坐标超出行程范围: L1 3"},
        {"repeated call within", {"G91", "L1 2", "M02", "Q1", "G00 X40000", "M17"}, ""},
        {"inches", {"G20", "G90", "G00 X4000"}, "第3行 坐标超出行程范围: X4000"},
        {"inches within", {"G20", "G90", "G00 X3900"}, ""},
        // At 10 nm a pulse the counters hold 10737 mm either way.
        {"past the counters", {"G90", "G00 X20000"}, "第2行 坐标超出行程范围: X20000", 0.00001},
        {"within the counters", {"G90", "G00 X10000"}, "", 0.00001},
    };
    const int ui = g_chineseUi.load();
    g_chineseUi = 1;
    for (std::atomic<double>* mm : {&g_mmPerPulseY, &g_mmPerPulseZ, &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB})
        *mm = 0.001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_mmPerPulseX = c.mmPerPulseX;
        g_workOffsetG55[0] = c.g55X;
        Check(c.rows);
        CheckFinding loaded;
        CheckProgram(&loaded);
        EXPECT_EQ(RefusalText(loaded), c.said);
        EXPECT_EQ(RefusalText(FirstCheckError()), c.said);
    }
    g_mmPerPulseX = 0.001;
    g_workOffsetG55[0] = 0;
    g_chineseUi = ui;
}

}  // namespace

namespace {

// A G08 or a G07 run ends on the program's point, and the check follows it there: an arc after it
// is tested from that point. A G08's chords, which its control points can take far from its ends,
// keep within the reach.
TEST_F(CheckerTest, FollowsCurvesToTheirEndsAndKeepsTheirChordsWithinTheReach) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        const char* said;  // the box's text, or "" for none
    } cases[] = {
        {"G91 G08 then an arc from its end", {"G91", "G08 X10 Y0 X3 Y5 X7 Y5", "G90", "G02 X20 Y0 R6"}, ""},
        {"G91 G08 then an arc too wide from its end", {"G91", "G08 X10 Y0 X3 Y5 X7 Y5", "G90", "G02 X30 Y0 R6"},
         "第4行 G02、G03圆弧半径错误: R6"},
        {"G92 then G08", {"G90", "G00 X30 Y20", "G92 X100 Y100", "G08 X110 Y100 X103 Y105 X107 Y105", "G02 X120 Y100 R6"},
         ""},
        {"G91 G07 run then an arc from its end", {"G91", "G07 X3 Y5", "G07 X4 Y0", "G07 X3 Y-5", "G90", "G02 X20 Y0 R6"},
         ""},
        {"chords within the reach", {"G90", "G08 X10 Y0 X0 Y90000 X10 Y90000 F1000"}, ""},
        {"chords past the reach", {"G90", "G08 X10 Y0 X0 Y200000 X10 Y200000 F1000"}, "第2行 坐标超出行程范围: G08"},
    };
    const int ui = g_chineseUi.load();
    g_chineseUi = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Check(c.rows);
        EXPECT_EQ(RefusalText(FirstCheckError()), c.said);
    }
    g_chineseUi = ui;
}

}  // namespace
