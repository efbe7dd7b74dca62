// Programs in the forms CAM post-processors write: each runs to where its G-code puts it, or is
// refused before anything moves with the line the editor shows.
#include "core/stage_power.h"
#include "resources/ids.h"
#include "tests/differential/differential_fixture.h"

namespace difftest {
namespace {

class ProgramForms : public Differential {
protected:
    // Runs the program to its end; the card keeps x, y pulses.
    void ExpectRuns(const std::string& program, long long x, long long y) {
        SCOPED_TRACE(program);
        const Outcome o = RunProgram(program);
        EXPECT_LT(o.finding.row, 0) << (o.finding.text ? o.finding.text : "");
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.keptX, x);
        EXPECT_EQ(o.keptY, y);
        Compare("case", program, o);
    }
    // Refused before the first move; the box names the editor's line.
    void ExpectRefused(const std::string& program, int editorLine) {
        SCOPED_TRACE(program);
        const Outcome o = RunProgram(program);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.moveFrames, 0);
        EXPECT_TRUE(o.starts.empty());
        const std::string named = "第" + std::to_string(editorLine) + "行";
        bool said = false;
        for (const auto& b : o.boxes) said = said || b.rfind(named, 0) == 0;
        EXPECT_TRUE(said) << named << " / " << (o.boxes.empty() ? std::string("no box") : o.boxes.back());
    }
};

// Headers, S words, a byte-order mark and an F before the move: the check follows the run.
TEST_F(ProgramForms, HeadersAndPassedWordsRunAsTheRunReadsThem) {
    ExpectRuns("G17 G90 G21\nG01 X10 Y0 F2000\nM02\n", 10000, 0);
    ExpectRuns("G90 G21\nG01 X10 Y0 F2000 S1000\nG01 X10 Y5 S800\nM02\n", 10000, 5000);
    ExpectRuns("\xEF\xBB\xBFG90 G21\nG01 X10 Y0 F2000\nM02\n", 10000, 0);
    ExpectRuns("G91 G21\nF2000 G01 X10 Y0\nG90\nG02 X20 Y0 R5\nM02\n", 20000, 0);
    // The check follows the F-first row too: the arc after it cannot be placed.
    ExpectRefused("G90 G21\nG01 X28 Y0 F2000\nF2000 G01 X10 Y0\nG02 X30 Y0 R4\nM02\n", 4);
}

// A G word after the axes governs its row.
TEST_F(ProgramForms, AGWordAfterTheAxesGovernsTheRow) {
    ExpectRuns("G91 G21\nG02 X10 Y0 I5 J0 F2000\nX10 Y5 G01\nM02\n", 20000, 5000);
    ExpectRuns("G90 G21\nG00 X5 Y0\nX10 Y2 G01 F1200\nY4 X12 G1\nM02\n", 12000, 4000);
    // Other words between: refused rather than run as another move.
    ExpectRefused("G91 G21\nG01 X5 F1200\nX10 G92 G01 Y5\nM02\n", 3);
}

// A negative R is the longer arc, on the card and in the preview.
TEST_F(ProgramForms, NegativeRadiusIsTheLongArc) {
    const std::string longArc = "G90 G21\nG02 X10 Y0 R-6 F2000\nM02\n";
    ExpectRuns(longArc, 10000, 0);
    const Outcome o = RunProgram(longArc);
    EXPECT_NEAR(o.maxY, 9317, 20);  // centre (5, 3.317): round the left, over the top, round the right
    EXPECT_NEAR(o.minX, -1000, 20);
    EXPECT_NEAR(o.maxX, 11000, 20);
    const Outcome s = RunProgram("G90 G21\nG02 X10 Y0 R6 F2000\nM02\n");
    EXPECT_NEAR(s.maxY, 2683, 20);
    EXPECT_EQ(s.minY, 0);
}

// A comment is no part of a line; a move on the end word's line runs before the end.
TEST_F(ProgramForms, CommentsNamingTheEndWordEndNothing) {
    ExpectRuns("(Part: flange for M30 bolt)\nG90 G21\nG00 X30 Y25 (M30 hole)\nG00 X10 Y5\nM02\n", 10000, 5000);
    ExpectRuns("G90 G21\nG00 X30 Y25\nG0 X0 Y0 M30\n", 0, 0);
    ExpectRuns("G90 G21\nG00 X30 Y25\nN90 G0 X5 Y0 M02\n", 5000, 0);
}

// Errors the run would meet on its way are found before the first move; F 1200 is F1200.
TEST_F(ProgramForms, MidRunErrorsAreFoundBeforeTheFirstMove) {
    ExpectRefused("G91 G21\nG01 X10 Y10 F2000\nG03 X0 Y0 I0 J0 Z-1 F1000\nM02\n", 3);
    ExpectRefused("G91 G21\nG01 X10 Y10 F2000\nG01 X5 F0\nM02\n", 3);
    ExpectRuns("G91 G21\nG01 X5 F 1200\nG01 Y  2\nM02\n", 5000, 2000);
}

// nan and inf are no numbers.
TEST_F(ProgramForms, NanAndInfAreRefused) {
    ExpectRefused("G90\nG00 X10 Y10\nG00 Xnan Ynan\nM07\nG01 X20 Y10 F1200\nM08\nG00 X0 Y0\nM02\n", 3);
    ExpectRefused("G90\nG00 X10 Y10\nM07\nG01 Xinf Y10 F1200\nM08\nM02\n", 4);
}

// A word the run cannot run is refused; a program number line is passed over.
TEST_F(ProgramForms, WordsTheRunCannotRunAreRefused) {
    struct Case {
        const char* program;
        int line;
    } cases[] = {
        {"G91\nG01 X5 F1200\nG77 X5\nM02\n", 3},
        {"G91\nG01 X5 F1200 E3\nM02\n", 2},
        {"G91\nG01 X5 F1200\nM123\nM02\n", 3},
        {"G91\nG01 X5 F1200\n#1=5\nM02\n", 3},
    };
    for (const Case& c : cases) ExpectRefused(c.program, c.line);
    ExpectRuns("O100\nG91\nG01 X5 F1200\nM02\n", 5000, 0);
}

// Messages name the line as the editor numbers it, past comment and blank lines.
TEST_F(ProgramForms, MessagesNameTheEditorsLine) {
    ExpectRefused("; a part\n\nG91 G21\nG01 X10 Y10 F2000\nG02 X10 Y0 R2\nM02\n", 5);
}

// The preview draws the path the run takes: R arcs (the longer for R < 0) and every word of an
// arc row; its top is where the card's is.
TEST_F(ProgramForms, ThePreviewDrawsThePathTheRunTakes) {
    struct Case {
        const char* program;
        double top;  // mm, whole
    } cases[] = {
        {"G90 G21\nG01 X20 Y20 F2000\nG02 X30 Y20 R6\nM02\n", 22},  // centre (25, 16.683)
        {"G90 G21\nG02 X10 Y0 R-6 F2000\nM02\n", 9},                  // centre (5, 3.317)
        {"G90 G02 X10 Y0 I5 J-3 F2000\nM02\n", 2},                      // J read: centre (5, -3)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Outcome o = RunProgram(c.program);
        EXPECT_EQ(o.result, 0);
        double top = 0;
        ui::Invoke([&] { top = g_programMaxY.load(); });
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(std::trunc(static_cast<double>(o.maxY) / 1000.0), c.top);
        Compare("case", c.program, o);
    }
}

// A unit word mid-program: every later move is in the unit just set, measured from where the
// head is, F too (inches per minute after G20). Each row is a test of its own.
struct UnitChange {
    const char* name;
    const char* program;
    long long x, y;  // pulses the card kept
    double feed;     // the feed of the last G01 in speed units, 0 when not asked
};

void PrintTo(const UnitChange& c, std::ostream* os) { *os << c.name; }

const UnitChange kUnitChanges[] = {
    {"InchesThenMillimetres", "G90 G20\nG00 X1 Y0\nG21\nG00 X30 Y0\nM02\n", 30000, 0, 0},
    {"MillimetresThenInches", "G90 G21\nG00 X10 Y0\nG20\nG00 X1 Y1\nM02\n", 25400, 25400, 0},
    {"IncrementalBothWays", "G91 G21\nG01 X10 Y0 F2000\nG20\nG01 X1 Y1\nG21\nG01 X5 Y0\nM02\n", 40400, 25400, 0},
    {"AbsoluteAfterIncremental", "G91 G20\nG00 X1 Y1\nG21 G90\nG00 X30 Y0\nM02\n", 30000, 0, 0},
    {"ArcByCentreAfterInches", "G90 G21\nG00 X25.4 Y0\nG20\nG02 X2 Y0 I0.5 J0 F50\nM02\n", 50800, 0, 0},
    {"ArcByRadiusAfterMillimetres", "G90 G20\nG00 X1 Y0\nG21\nG03 X50.8 Y0 R13 F1200\nM02\n", 50800, 0, 0},
    {"UnitWordOnTheMoveRow", "G90 G21\nG00 X10 Y0\nG20 G00 X1 Y0\nG21 G01 X5 Y5 F1200\nM02\n", 5000, 5000, 0},
    {"FeedOnTheMoveInInchesPerMinute", "G91 G20\nG01 X1 Y0 F50\nM02\n", 25400, 0, 1270},
    {"FeedAloneInInchesPerMinute", "G91 G20\nF40\nG01 X1 Y1\nM02\n", 25400, 25400, 1016},
};

class UnitChanges : public ProgramForms, public ::testing::WithParamInterface<UnitChange> {};

TEST_P(UnitChanges, LaterMovesAreInTheUnitJustSet) {
    const UnitChange& c = GetParam();
    ExpectRuns(c.program, c.x, c.y);
    if (c.feed > 0) {
        EXPECT_NEAR(g_programFeed.load(), c.feed, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UnitChanges, ::testing::ValuesIn(kUnitChanges),
                         [](const ::testing::TestParamInfo<UnitChange>& i) { return std::string(i.param.name); });

// After a refused program the run and pause lamps show that nothing runs (after a run that ended
// well the run lamp stays lit).
TEST_F(ProgramForms, ARefusedProgramLightsNoLamp) {
    ExpectRuns("G91\nG01 X5 F1200\nM02\n", 5000, 0);
    ExpectRefused("G91\nG01 X5 F1200\nG77 X5\nM02\n", 3);
    int run = 0, pause = 0;
    ui::Invoke([&] {
        run = g_operatePanel.m_faces[16].load();
        pause = g_operatePanel.m_faces[15].load();
    });
    EXPECT_EQ(run, res::kBmpRun);
    EXPECT_EQ(pause, res::kBmpPause);
}

}  // namespace
}  // namespace difftest
