// Teach-in: recording, the arc check, the program writer, the loader of the teach command,
// move to node, and a whole session on the panel against the card.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "panel/teach_program.h"
#include "panel/teach_record.h"
#include "tests/jog/jog_fixture.h"

namespace {

using paneltest::ReadFile;
namespace fs = std::filesystem;

// Fills one record and clears the rest of it, Z and circleFlag included, so nothing of an earlier
// test is left; a Z must therefore be set after this call. It leaves g_teachCounts alone: the
// caller sets the count of the block. In the tests kind -1 is a dry move, 0 a spot weld and 1 a
// weld; arcDir 1 marks the pass point of an arc and 2 its end.
void SetPoint(int b, int i, double x, double y, int kind, int arcDir = 0, int layer = 1) {
    TeachPoint& p = g_teachTable[b][i];
    p = TeachPoint{};
    p.X = x;
    p.Y = y;
    p.kind = kind;
    p.arcDir = arcDir;
    p.layer = layer;
}

// Copies the list in order and sets the count last. The list must fit the array, and a word longer
// than kLaserWordChars - 1 is cut.
void SetWords(char (*words)[kLaserWordChars], std::atomic<int>& count, std::initializer_list<const char*> list) {
    int n = 0;
    for (const char* w : list) std::snprintf(words[n++], kLaserWordChars, "%s", w);
    count = n;
}

// Laser words and layer tables of the demo kind; 1 µm per pulse.
void LaserSetup() {
    // The order is part of the expected programs: the writer puts these words out one by one in
    // this order, and the layer codes go in front of M07.
    SetWords(g_laserOnWords, g_laserOnWordCount, {"M09", "M07"});
    SetWords(g_laserOffWords, g_laserOffWordCount, {"M08", "M10"});
    g_outMLineCount = 0;
    for (int l = 0; l < 5; ++l) {
        // The frequency differs per layer, 1000 to 1004, while duty, power and speed are the same
        // for all five, so the F word of a code line also tells which layer was written.
        g_layerPwmFreq[0][l] = 1000.0f + l;
        g_layerPwmDuty[0][l] = 50;
        g_layerDaPower[0][l] = 80;
        g_layerSpeed[0][l] = 600;
    }
    g_laserStation = 0;
    // No layer has this number, so the first weld point of the next program gets its layer codes
    // even if the test before ended on the same layer.
    g_lastWeldLayerWritten = -1;
    g_firstPointAtStart = 0;
    // Plane 1 writes X and Y as recorded; the test of plane 2 sets its own value.
    g_teachArcPlane = 1;
    g_absCoordMode = 0;
    g_teachEditMode = 0;
    for (double& v : g_teachStartPosMm) v = 0;
}

// Leaves a table with only the start: record 0 of block 0, a dry move at the origin. A block with
// count n uses records 0 to n, because the start is not counted.
void FreshTable() {
    EmptyTeachTable();
    for (auto& c : g_teachCursor) c = 0;
    SetPoint(0, 0, 0, 0, -1);
}

// ---- writer ----

TEST(TeachWriter, StraightWeldAfterDryStartWritesLaserBlockAndReturn) {
    LaserSetup();
    FreshTable();
    SetPoint(0, 1, 10, 0, 1);
    SetPoint(0, 2, 10, 5, 1);
    g_teachCounts[0] = 2;
    // The last line of the program does not depend on these values: it is the absolute X0 Y0
    // although -10 and -5 are passed. The second argument of the call gives the turns of C, here
    // none.
    const double d[6] = {-10, -5, 0, 0, 0, 0};
    // F1000.00, Z50.00 and P80.00 are frequency, duty and power of layer 1 out of LaserSetup, and
    // F600.0 is its speed. N1 before the L names the layer, whereas N1 before G01 numbers the
    // point. Both points share the layer, so the codes stand once.
    EXPECT_EQ(TeachTableToProgram(d, 0),
              "G90\nG64\nM09\nM07 F1000.00 Z50.00 P80.00 N1 L\nM07\nF600.0\n"
              "N1 G01 X10.0000 Y0.0000\nN2 G01 X10.0000 Y5.0000\nM08\nM10\nG00 X0 Y0 Z0 C0    A0 B0\n");
}

// The head and tail lines of the settings are read by their words: a code in a comment is none.
TEST(TeachWriter, HeadAndTailLinesAreReadByTheirWords) {
    LaserSetup();
    FreshTable();
    SetPoint(0, 1, 10, 0, 1);
    g_teachCounts[0] = 1;
    // The real M07 and M08 lines divide the list. G21 goes into the head although its comment
    // names M07, the commented G00 is not taken as a return line, and the real G00 replaces the
    // usual return to X0 Y0.
    const char* lines[] = {"G21 (before M07)", "M07", "M08", "(G00 note)", "G00 X1 Y1"};
    for (int i = 0; i < 5; ++i) std::snprintf(g_outMLines[i], sizeof g_outMLines[i], "%s", lines[i]);
    g_outMLineCount = 5;
    const double d[6] = {};
    const std::string p = TeachTableToProgram(d, 0);
    g_outMLineCount = 0;
    EXPECT_TRUE(p.starts_with("G90\nG64\nG21 (before M07)\nM09\n")) << p;
    EXPECT_EQ(p.find("(G00 note)"), std::string::npos) << p;
    EXPECT_TRUE(p.ends_with("\nG00 X1 Y1\n")) << p;
}

TEST(TeachWriter, LayerCodesOncePerLayerBlocksSeparatedAndWrapTurns) {
    LaserSetup();
    FreshTable();
    SetPoint(0, 1, 1, 0, 1, 0, 2);
    SetPoint(0, 2, 2, 0, 1, 0, 2);
    SetPoint(0, 3, 3, 0, 1, 0, 9);  // out of range: kept at layer 5
    g_teachCounts[0] = 3;
    // The writer goes on to block 1 only because the last block is raised here; filling the
    // records and the count of that block is not enough.
    g_teachLastBlock = 1;
    SetPoint(1, 0, 4, 0, -1);
    SetPoint(1, 1, 5, 0, 1, 0, 5);
    g_teachCounts[1] = 1;
    const double d[6] = {};
    const std::string p = TeachTableToProgram(d, 2);
    // Counts how often a text occurs in the program. The search goes on one character after each
    // hit, so the loop ends when find returns npos.
    auto count = [&](const std::string& s) {
        size_t n = 0;
        for (size_t at = p.find(s); at != std::string::npos; at = p.find(s, at + 1)) ++n;
        return n;
    };
    // Points 1 and 2 are both on layer 2, so the second finds its layer already written and adds
    // no codes.
    EXPECT_EQ(count("N2 L\n"), 1u);  // layer 2 twice: its codes once
    EXPECT_EQ(count("N5 L\n"), 2u);  // a new laser-on block in block 1 forces them again
    // At a change of block an M09 stands before the laser-off words, which it does not at the end
    // of a program, and the G00 then goes to record 0 of the next block.
    EXPECT_NE(p.find("M09\nM08\nM10\nG00 X4.0000 Y0.0000\n"), std::string::npos) << p;
    // Two turns are passed to the writer, and 2 x 360 gives the C-720 of the return line.
    EXPECT_TRUE(p.ends_with("\nG00 X0 Y0 Z0 C-720 A0 B0\n")) << p;
    EXPECT_EQ(g_teachTable[0][3].layer, 9);  // the table keeps what was recorded
}

TEST(TeachWriter, PlaneTwoZeroesXYOnlyInTheProgramAndArcMissingStartStaysStraight) {
    LaserSetup();
    FreshTable();
    SetPoint(0, 1, 7, 8, 1);
    g_teachTable[0][1].Z = 3;
    g_teachCounts[0] = 1;
    // With plane 2 the point (7, 8, 3) is written as X0 Y0 Z3. The zeros go into the text only, so
    // the recorded X and Y are still there when the plane is changed back.
    g_teachArcPlane = 2;
    const double d[6] = {};
    std::string p = TeachTableToProgram(d, 0);
    EXPECT_NE(p.find("N1 G01 X0.0000 Y0.0000 Z3.0000\n"), std::string::npos) << p;
    EXPECT_EQ(g_teachTable[0][1].X, 7);
    EXPECT_EQ(g_teachTable[0][1].Y, 8);

    // A pass point as the block's last record has no end: written as a straight point.
    g_teachArcPlane = 1;
    FreshTable();
    SetPoint(0, 1, 5, 5, 1, 1);
    g_teachCounts[0] = 1;
    p = TeachTableToProgram(d, 0);
    EXPECT_NE(p.find("N1 G01 X5.0000 Y5.0000\n"), std::string::npos) << p;
}

TEST(TeachWriter, ThreePointArcKeepsItsTurningSense) {
    LaserSetup();
    FreshTable();
    // The three points lie on a circle about (20, 0) with radius 10. From (10, 0) over the top at
    // (20, 10) to (30, 0) the turn is clockwise, hence G02; a pass point at (20, -10) would turn
    // the other way. The arc takes one line, pass point first and end second, with no N number.
    SetPoint(0, 1, 10, 0, 1);
    SetPoint(0, 2, 20, 10, 1, 1);
    SetPoint(0, 3, 30, 0, 1, 2);
    g_teachCounts[0] = 3;
    const double d[6] = {};
    const std::string p = TeachTableToProgram(d, 0);
    EXPECT_NE(p.find("N1 G01 X10.0000 Y0.0000\nG02 X20.0000 Y10.0000 X30.0000 Y0.0000\n"), std::string::npos) << p;
}

// ---- arc check ----

TEST(TeachArcCheck, CollinearFarAndMissingPointsStayStraightSpaceArcStays) {
    // One row holds start, pass and end, the record index of the end, and whether the arc is to
    // stay. The space arc has the X and Y of the collinear row and differs only in Z. The nearly
    // straight row rises 1 mm over a chord of 2e7 mm, which puts the radius near 5e13 mm. With end
    // at 1 the pass point is record 0, so no record is left for a start.
    struct Case {
        const char* name;
        double s[3], p[3], e[3];
        int end;
        bool kept;
    } cases[] = {
        {"circle", {0, 0, 0}, {10, 10, 0}, {20, 0, 0}, 3, true},
        {"collinear", {0, 0, 0}, {10, 10, 0}, {20, 20, 0}, 3, false},
        {"space arc", {0, 0, 0}, {10, 10, 0.5}, {20, 20, 1}, 3, true},
        {"nearly straight", {0, 0, 0}, {1e7, 1, 0}, {2e7, 0, 0}, 3, false},
        {"no start in block", {0, 0, 0}, {10, 10, 0}, {20, 0, 0}, 1, false},
    };
    for (const Case& c : cases) {
        FreshTable();
        const int e = c.end;
        // For an end at record 1 the start would have index -1, so neither it nor its Z is
        // written.
        if (e >= 2) SetPoint(0, e - 2, c.s[0], c.s[1], 1);
        SetPoint(0, e - 1, c.p[0], c.p[1], 1, 1);
        SetPoint(0, e, c.e[0], c.e[1], 1, 2);
        // The Z values follow the SetPoint calls because SetPoint clears the whole record.
        if (e >= 2) g_teachTable[0][e - 2].Z = c.s[2];
        g_teachTable[0][e - 1].Z = c.p[2];
        g_teachTable[0][e].Z = c.e[2];
        // The check answers and also edits the table: an arc that is not kept loses the marks of
        // both its records, pass and end, so that the writer then sees two straight points.
        EXPECT_EQ(CheckTeachArc(0, e, false), c.kept) << c.name;
        EXPECT_EQ(g_teachTable[0][e].arcDir, c.kept ? 2 : 0) << c.name;
        EXPECT_EQ(g_teachTable[0][e - 1].arcDir, c.kept ? 1 : 0) << c.name;
    }
}

// ---- loader ----

void Program(std::initializer_list<const char*> rows) {
    int n = 0;
    for (const char* r : rows) SetProgramRow(n++, r);
    g_lastLineIndex = n - 1;
}

TEST(TeachLoader, BlocksIncrementalFullCircleAndSmallCentreArc) {
    FreshTable();
    // Block 0 gets the two welds (10, 0) and (10, 5). M19 opens block 1, and the G00 after it is
    // the start of that block: 10 + 1 and 5 + 1 give (11, 6). The G02 ends where it begins, a full
    // circle about (16, 6), and the G03 has its centre only 0.01 from its start.
    Program({"G91", "M07", "G01 X10 Y0", "G01 X0 Y5", "M19", "G00 X1 Y1", "G02 X0 Y0 I5 J0", "G03 X3 Y0 I0.01 J0",
             "M08", "G00 X0 Y0", "M02"});
    const TeachLoadResult r = LoadProgramIntoTeachTable(g_lastLineIndex.load());
    ASSERT_EQ(r.status, TeachLoadResult::kLoaded);
    EXPECT_EQ(g_teachLastBlock.load(), 1);
    EXPECT_EQ(g_teachCounts[0].load(), 2);
    EXPECT_DOUBLE_EQ(g_teachTable[0][2].X, 10);
    EXPECT_DOUBLE_EQ(g_teachTable[0][2].Y, 5);  // incremental from 0
    const TeachPoint& start = g_teachTable[1][0];
    EXPECT_DOUBLE_EQ(start.X, 11);
    const TeachPoint& pass = g_teachTable[1][1];
    // A full circle ends on its start, which leaves too few different points to fix a circle, so
    // the loader stores two other points of it.
    const TeachPoint& end = g_teachTable[1][2];
    EXPECT_EQ(pass.arcDir, 1);
    EXPECT_EQ(end.arcDir, 2);
    EXPECT_EQ(start.circleFlag + pass.circleFlag + end.circleFlag, 3);
    // Clockwise from angle 180° about (16, 6): 72° and 144° along.
    const double a1 = M_PI - 0.4 * M_PI, a2 = M_PI - 0.8 * M_PI;
    // 180° less 72° is 108°, so the pass point is near (14.45, 10.76); 180° less 144° is 36°, so
    // the end is near (20.05, 8.94).
    EXPECT_NEAR(pass.X, 16 + 5 * std::cos(a1), 1e-9);
    EXPECT_NEAR(pass.Y, 6 + 5 * std::sin(a1), 1e-9);
    EXPECT_NEAR(end.X, 16 + 5 * std::cos(a2), 1e-9);
    // A centre of 0.01: a straight point to its end.
    const TeachPoint& straight = g_teachTable[1][3];
    EXPECT_EQ(straight.arcDir, 0);
    // The X is 11 + 3. The next increment counts from where the circle really ends, its start at
    // 11, and not from the stored end point near 20.05.
    EXPECT_DOUBLE_EQ(straight.X, 14);
    // Two records for the circle and one for the straight point; the start is not counted.
    EXPECT_EQ(g_teachCounts[1].load(), 3);
}

// Words in comments, and words that hold a word the loader looks for, load nothing: the table is
// the one of the same program without them.
TEST(TeachLoader, WordsInCommentsLoadNothing) {
    // Loads a program into a fresh table and returns position, kind and arc mark of the start and
    // all counted points in block 0. Two programs are equal here if these four values agree in
    // each record.
    auto table = [](std::initializer_list<const char*> rows) {
        FreshTable();
        Program(rows);
        EXPECT_EQ(LoadProgramIntoTeachTable(g_lastLineIndex.load()).status, TeachLoadResult::kLoaded);
        std::vector<std::array<double, 4>> points;
        for (int i = 0; i <= g_teachCounts[0].load(); ++i) {
            const TeachPoint& p = g_teachTable[0][i];
            points.push_back({p.X, p.Y, static_cast<double>(p.kind), static_cast<double>(p.arcDir)});
        }
        return points;
    };
    const auto plain = table({"G91", "G00 X5 Y5", "M07", "G01 X10 Y0", "G02 X10 Y0 I5 J0", "M08", "G00 X0 Y0",
                              "M02"});
    // Each comment holds a word that would do harm if it were read: G32 gives up the load, G90
    // changes to absolute, M19 opens a block, M08 ends the weld and M02 the program.
    const auto commented = table({"G91 (G32 G07)", "G00 X5 Y5 (G90 M19)", "M07 (M08 G00)", "G01 X10 Y0 (G03 X99)",
                                  "G02 X10 Y0 I5 J0 (G92)", "M08 (M07)", "G00 X0 Y0 (M02)", "M02"});
    EXPECT_EQ(commented, plain);
    // Start, the G00 to (5, 5), the G01, and pass and end of the arc. The last G00 is the return
    // and adds no record.
    EXPECT_EQ(plain.size(), 5u);
}

TEST(TeachLoader, TooManyBlocksIsRefusedWithItsLineAndG32Abandons) {
    FreshTable();
    for (int i = 0; i < 25; ++i) SetProgramRow(i, i == 0 ? "G90" : "M19");
    SetProgramRow(25, "G00 X0 Y0");
    SetProgramRow(26, "M02");
    const TeachLoadResult r = LoadProgramIntoTeachTable(26);
    EXPECT_EQ(r.status, TeachLoadResult::kTooLarge);
    // The line in the result is a row index counted from 0; the message to the operator counts
    // from 1.
    EXPECT_EQ(r.line, 20);  // the 20th "M19" would open a 21st block

    FreshTable();
    Program({"G90", "G32 X1", "G01 X1", "G01 X2", "G01 X3", "G00 X0", "M02"});
    // G32 has a status of its own, so the caller can tell a program that cannot be taught from one
    // that is too large.
    EXPECT_EQ(LoadProgramIntoTeachTable(g_lastLineIndex.load()).status, TeachLoadResult::kAbandoned);
}

// ---- on the panel ----

class TeachPanel : public jogtest::JogFixture {
protected:
    // Brings the shared globals to one known state for each test. The base comes first because it
    // provides dir_ and the panel.
    void SetUp() override {
        JogFixture::SetUp();
        LaserSetup();
        cwd_ = fs::current_path();
        // Teaching writes its program under the relative name temp, so the working directory has
        // to be the test's own.
        fs::current_path(dir_);
        g_homed = 1;
        // Short enough that the teach command starts an empty session instead of loading the rows
        // for correction.
        g_lastLineIndex = 1;
        g_cAxisWrapReturn = 0;
        g_teachReturnOrder = 0;
        g_teachReturnAlongPath = 0;
        g_teachCommandBusy = 0;
        g_nodeQuestionOpen = 0;
        answer_ = ui::IDYES;
        // Keeps each message as text|caption and answers at once, so no box waits for a user. A
        // Yes/No question gets answer_, which a test may change; all others get OK. The boxes come
        // from the UI thread while the test thread reads the list, hence the lock.
        ui::SetResponder([this](const ui::Request& r) {
            std::lock_guard lock(boxMutex_);
            boxes_.push_back(r.text + "|" + r.caption);
            return r.flags == ui::MB_YESNO ? answer_.load() : ui::IDOK;
        });
    }
    void TearDown() override {
        // A test may end in the middle of a session; the mode is set back on the UI thread while
        // that still runs.
        if (g_operatingMode.load() == kOperatingTeach) OnUi([] { g_operatingMode = kOperatingNormal; });
        fs::current_path(cwd_);
        JogFixture::TearDown();
    }
    void StartTeaching() {
        // The ASSERT below leaves only this helper: after a failure the body of the test still
        // goes on.
        OnUi([] { RunTeachProgramCommand(); });
        ASSERT_EQ(g_operatingMode.load(), kOperatingTeach);
    }
    // Moves the teach position as a jog would.
    void Jog(int axis, int pulses) {
        // Adds to the counted position without a move on the card, then stores it in the current
        // record as a real jog does. At 1000 pulses per mm, 3000 pulses are X 3.
        OnUi([=] {
            g_teachPulses[axis] += pulses;
            StoreCurrentPositionInTeachRecord();
        });
    }
    // Runs a button handler on the UI thread. The tests read the results straight after it, so the
    // call has to be finished when this returns.
    void Press(void (COperatePanelDlg::*fn)()) { OnUi([=] { (g_operatePanel.*fn)(); }); }
    // Returns a copy taken under the lock, so that the caller can look through it while new boxes
    // may still come.
    std::vector<std::string> Boxes() {
        std::lock_guard lock(boxMutex_);
        return boxes_;
    }

    fs::path cwd_;
    std::atomic<int> answer_{ui::IDYES};
};

TEST_F(TeachPanel, EndPointWithoutMovementOnlySetsKindAndSpotWeldAtStartMarksRecordZero) {
    StartTeaching();
    OnUi([] { g_operatePanel.OnRun(); });  // start point: the kind becomes dry move
    EXPECT_EQ(g_operatePanel.m_teachPoint.load(), 0);
    Press(&COperatePanelDlg::OnSegSpotWeld);
    OnUi([] { g_teachEndActive = 1; });
    Press(&COperatePanelDlg::OnPause);  // at the start, spot weld, not moved
    EXPECT_EQ(g_firstPointAtStart.load(), 1);
    // A spot weld on the start itself takes no new point: only the flag is set, and the count
    // stays 0.
    EXPECT_EQ(g_teachCounts[0].load(), 0);
    Jog(kAxisX, 3000);
    Press(&COperatePanelDlg::OnPause);
    EXPECT_EQ(g_teachCounts[0].load(), 1);
    // The start keeps the kind spot weld in record 0, while the move to X 3 became record 1.
    EXPECT_EQ(g_teachTable[0][0].kind, 0);
    EXPECT_DOUBLE_EQ(g_teachTable[0][1].X, 3);
    Press(&COperatePanelDlg::OnSegDefault);
    Press(&COperatePanelDlg::OnPause);  // not moved: only the kind of the last point
    EXPECT_EQ(g_teachCounts[0].load(), 1);
    EXPECT_EQ(g_teachTable[0][1].kind, 1);
}

TEST_F(TeachPanel, PassPointWithoutMovementAdvancesThePhaseAndBackFromAnArcEndRearmsIt) {
    StartTeaching();
    OnUi([] { g_operatePanel.OnRun(); });
    Press(&COperatePanelDlg::OnSegDefault);
    Jog(kAxisX, 10000);
    Press(&COperatePanelDlg::OnPause);
    Press(&COperatePanelDlg::OnReturnToStart);  // arcs on
    ASSERT_EQ(g_operatePanel.m_arcMode.load(), 1);
    // Without a movement there is no pass point to store, so the phase goes on to 2 and the count
    // stays.
    Press(&COperatePanelDlg::OnContinue);  // no movement
    EXPECT_EQ(g_teachArcPhase.load(), 2);
    EXPECT_EQ(g_teachCounts[0].load(), 1);
    Press(&COperatePanelDlg::OnContinue);  // greyed now
    Jog(kAxisY, 10000);
    Press(&COperatePanelDlg::OnPause);  // end point: start and pass missing in the block's arc
    EXPECT_EQ(g_teachCounts[0].load(), 2);

    // From (10, 10) the pass point is at (20, 10) and the end at (30, 0). The three are not on one
    // line, so the arc check leaves the marks 1 and 2 in records 3 and 4.
    Jog(kAxisX, 10000);
    Press(&COperatePanelDlg::OnContinue);
    Jog(kAxisX, 10000);
    Jog(kAxisY, -10000);
    Press(&COperatePanelDlg::OnPause);
    ASSERT_EQ(g_teachCounts[0].load(), 4);
    EXPECT_EQ(g_teachTable[0][3].arcDir, 1);
    EXPECT_EQ(g_teachTable[0][4].arcDir, 2);

    OnUi([] { g_operatePanel.OnBefore(); });  // back from the end point
    EXPECT_EQ(g_teachCounts[0].load(), 3);
    EXPECT_EQ(g_operatePanel.m_arcMode.load(), 1);
    EXPECT_EQ(g_teachArcPhase.load(), 1);
    // The position is back at (20, 10), the pass point that is now the last record.
    EXPECT_EQ(g_teachPulses[kAxisX].load(), 20000);
    EXPECT_EQ(g_teachPulses[kAxisY].load(), 10000);
}

TEST_F(TeachPanel, ThousandAndFirstPointOpensTheNextBlockAndAFullTableRefuses) {
    StartTeaching();
    OnUi([] { g_operatePanel.OnRun(); });
    Press(&COperatePanelDlg::OnSegDefault);
    OnUi([] {
        // The loop runs inside one call on the UI thread. Each turn moves 0.001 mm, because an end
        // point without movement would add nothing. With the start as record 0, 999 points fill
        // block 0, and the 1000th, at X 1.0, becomes record 0 of block 1.
        for (int i = 0; i < 1000; ++i) {
            g_teachPulses[kAxisX] += 1;
            g_operatePanel.OnPause();
        }
    });
    EXPECT_EQ(g_operatePanel.m_teachBlock.load(), 1);
    EXPECT_EQ(g_operatePanel.m_teachPoint.load(), 0);
    EXPECT_DOUBLE_EQ(g_teachTable[1][0].X, 1.0);
    EXPECT_EQ(g_teachLastBlock.load(), 1);

    OnUi([] {
        g_operatePanel.m_teachBlock = kTeachBlocks - 1;
        g_operatePanel.m_teachPoint = kTeachRecordsPerBlock - 1;
        // A mark in the first record of the last block: if the full table wrapped round or started
        // the block again, the -5 would be overwritten.
        g_teachTable[kTeachBlocks - 1][0].X = -5;
        g_teachPulses[kAxisX] += 1;
        g_operatePanel.OnPause();
    });
    EXPECT_EQ(g_operatePanel.m_teachBlock.load(), kTeachBlocks - 1);
    EXPECT_EQ(g_teachTable[kTeachBlocks - 1][0].X, -5);
    EXPECT_FALSE(Boxes().empty());
}

TEST_F(TeachPanel, GalvoKindsCountXYJogsApart) {
    StartTeaching();
    g_operatePanel.m_teachSteps[0] = 1.0f;
    OnUi([] {
        // Puts the step of 1 mm from the member into the control before the step button is
        // pressed.
        g_operatePanel.UpdateData(false);
        g_operatePanel.OnJogStep1();
    });
    Press(&COperatePanelDlg::OnSegGalvo);
    OnUi([] { g_operatePanel.JogXPlus(2); });
    EXPECT_EQ(g_galvoPulses[0].load(), 1000);
    Press(&COperatePanelDlg::OnSegGalvoDryRun);
    OnUi([] { g_operatePanel.JogXPlus(2); });
    // Both galvo kinds add to the same count, 1000 pulses for each 1 mm jog, and the taught X axis
    // stays at 0.
    EXPECT_EQ(g_galvoPulses[0].load(), 2000);
    EXPECT_EQ(g_teachPulses[kAxisX].load(), 0);
}

TEST_F(TeachPanel, CommandRefusesDualStationAndUnhomedAbsoluteMachine) {
    g_absCoordMode = 1;
    g_homed = 0;
    OnUi([] { RunTeachProgramCommand(); });
    EXPECT_EQ(g_operatingMode.load(), kOperatingNormal);
    // The first refusal is taken away so that the second call gets as far as the rows, where the
    // labels A1 and A2 show a program for two stations.
    g_absCoordMode = 0;
    g_homed = 1;
    Program({"G90", "A1 LABL", "G01 X1", "A2 LABL", "G01 X2", "G01 X3", "G00 X0", "M02"});
    OnUi([] { RunTeachProgramCommand(); });
    EXPECT_EQ(g_operatingMode.load(), kOperatingNormal);
    EXPECT_EQ(g_teachSessionFlag.load(), 0);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].substr(0, boxes[0].find('|')), "开机或碰极限后请先回零");
    EXPECT_EQ(boxes[1].substr(0, boxes[1].find('|')), "双工位要求分开矫正");

    // The language is shared by all tests, so it is saved and put back as soon as the command has
    // run.
    const int chinese = g_chineseUi.load();
    g_chineseUi = 0;
    g_absCoordMode = 1;
    g_homed = 0;
    OnUi([] { RunTeachProgramCommand(); });
    g_chineseUi = chinese;
    EXPECT_EQ(g_operatingMode.load(), kOperatingNormal);
    ASSERT_EQ(Boxes().size(), 3u);
    EXPECT_EQ(Boxes()[2].substr(0, Boxes()[2].find('|')), "Home First");
}

TEST_F(TeachPanel, BlockWithMoreRecordsThanItHoldsIsRefusedWithItsLine) {
    // Start, then 1,500 points in one block: the last has no record left.
    SetProgramRow(0, "G90");
    SetProgramRow(1, "M07");
    char text[40];
    for (int i = 1; i <= kTeachBlockRecords; ++i) {
        std::snprintf(text, sizeof text, "G01 X%d Y0", i);
        SetProgramRow(i + 1, text);
    }
    SetProgramRow(kTeachBlockRecords + 2, "G00 X0 Y0");
    SetProgramRow(kTeachBlockRecords + 3, "M02");
    g_lastLineIndex = kTeachBlockRecords + 3;
    const int chinese = g_chineseUi.load();
    g_chineseUi = 1;
    OnUi([] { RunTeachProgramCommand(); });
    g_chineseUi = chinese;
    EXPECT_EQ(g_operatingMode.load(), kOperatingNormal);
    EXPECT_EQ(g_teachCounts[0].load(), 0);  // nothing half-loaded stays in use
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].substr(0, boxes[0].find('|')), "第1502行: 程序太大, 不能示教修正");
}

TEST_F(TeachPanel, ProgramOfFiveLinesIsNotLoadedSixAre) {
    // Five rows give a last index of 4, and the command starts an empty session. With six rows the
    // index is 5, and the two welds are loaded for correction.
    Program({"G90", "M07", "G01 X1 Y0", "G00 X0 Y0", "M02"});
    OnUi([] { RunTeachProgramCommand(); });
    ASSERT_EQ(g_operatingMode.load(), kOperatingTeach);
    EXPECT_EQ(g_teachEditMode.load(), 0);
    EXPECT_EQ(g_teachCounts[0].load(), 0);
    // The first session has to end before the command can be tried again on the longer program.
    OnUi([] { g_operatePanel.OnEnd(); });

    Program({"G90", "M07", "G01 X1 Y0", "G01 X2 Y0", "G00 X0 Y0", "M02"});
    g_machineReady = 1;
    OnUi([] { RunTeachProgramCommand(); });
    ASSERT_EQ(g_operatingMode.load(), kOperatingTeach);
    EXPECT_EQ(g_teachEditMode.load(), 1);
    EXPECT_EQ(g_teachCounts[0].load(), 2);
}

TEST_F(TeachPanel, SessionWritesTempReturnsToStartAndIsCorrectedNodeByNode) {
    StartTeaching();
    OnUi([] { g_operatePanel.OnRun(); });
    Press(&COperatePanelDlg::OnSegDefault);
    g_operatePanel.m_teachSteps[0] = 10.0f;
    g_operatePanel.m_teachSteps[1] = 5.0f;
    OnUi([] {
        g_operatePanel.UpdateData(false);
        g_operatePanel.OnJogStep1();
    });
    // Steps counts what was sent since the last clearing, so each move is measured from an empty
    // list.
    ClearFrames();
    OnUi([] { g_operatePanel.JogXPlus(2); });
    EXPECT_EQ(Steps(kAxisX), 10000);
    Press(&COperatePanelDlg::OnPause);
    EXPECT_EQ(g_teachTable[0][0].kind, -1);  // the start: a dry move
    ClearFrames();
    OnUi([] { g_operatePanel.JogYPlus(2, 2); });
    EXPECT_EQ(Steps(kAxisY), 5000);
    Press(&COperatePanelDlg::OnPause);
    ClearFrames();
    Press(&COperatePanelDlg::OnEnd);
    // Steps gives the amount without a sign: the way back is as long as the way out, and the
    // positions of 0 below show its direction.
    EXPECT_EQ(Steps(kAxisX), 10000);  // the return
    EXPECT_EQ(Steps(kAxisY), 5000);
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_posY.load(), 0);
    EXPECT_EQ(g_operatingMode.load(), kOperatingNormal);
    // The file holds the text of the table writer with M02 put after it.
    EXPECT_EQ(ReadFile(dir_ / "temp"),
              "G90\nG64\nM09\nM07 F1000.00 Z50.00 P80.00 N1 L\nM07\nF600.0\n"
              "N1 G01 X10.0000 Y0.0000\nN2 G01 X10.0000 Y5.0000\nM08\nM10\nG00 X0 Y0 Z0 C0    A0 B0\nM02\n");

    // The same program back for correction: node by node, then written under its own name.
    LoadProgramLines("temp");
    ASSERT_GT(g_lastLineIndex.load(), 4);
    g_machineReady = 1;
    OnUi([] { RunTeachProgramCommand(); });
    ASSERT_EQ(g_operatingMode.load(), kOperatingTeach);
    EXPECT_EQ(g_teachEditMode.load(), 1);
    EXPECT_EQ(g_teachCounts[0].load(), 2);
    // The teach speed is held within limits before the move: 5000 comes down to 650 at a rapid
    // speed of 1000, and the 50 set further down goes up to 120.
    g_rapidSpeed = 1000;
    g_teachRapidSpeed = 5000;
    Press(&COperatePanelDlg::OnMoveToNode);  // on the start point: node 1
    EXPECT_FLOAT_EQ(g_teachRapidSpeed.load(), 650);
    EXPECT_EQ(g_teachSelPoint.load(), 1);
    EXPECT_EQ(g_teachPulses[kAxisX].load(), 10000);
    // The move has selected record 1, so the position stored by this jog replaces that node and
    // adds no new one.
    Jog(kAxisX, 1000);  // corrected: X 11
    EXPECT_DOUBLE_EQ(g_teachTable[0][1].X, 11);
    g_teachRapidSpeed = 50;
    Press(&COperatePanelDlg::OnMoveToNode);
    EXPECT_FLOAT_EQ(g_teachRapidSpeed.load(), 120);
    EXPECT_EQ(g_teachSelPoint.load(), 2);
    Press(&COperatePanelDlg::OnMoveToNode);  // past the last node: the question, no move
    EXPECT_EQ(g_operatePanel.m_nodeNumber.load(), 0);
    EXPECT_EQ(g_teachSelPoint.load(), 2);
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Confirm ? |是: 修正程序 / 否: 继续示教编程");
    // The end button writes a corrected program under this path, so it has to be set before the
    // press.
    std::snprintf(g_programPath, sizeof g_programPath, "%s", "temp");
    Press(&COperatePanelDlg::OnEnd);
    const std::string corrected = ReadFile(dir_ / "temp");
    EXPECT_NE(corrected.find("N1 G01 X11.0000 Y0.0000\n"), std::string::npos) << corrected;
}

TEST_F(TeachPanel, CorrectionKeepsTheOperatorsFileBesideItAndSaysSo) {
    // Comments, CR LF and the file's rights are what a regenerated program cannot give back.
    const std::string original = "; part 7\r\nG90\r\nM07\r\nG01 X1 Y0 (first)\r\nG01 X2 Y0\r\nM08\r\nG00 X0 Y0\r\nM02\r\n";
    {
        std::ofstream f(dir_ / "part.nc", std::ios::binary);
        f << original;
    }
    ::chmod((dir_ / "part.nc").c_str(), 0640);
    // The status text is compared in English, so the language is fixed for the session and put
    // back after it.
    const int chinese = g_chineseUi.load();
    g_chineseUi = 0;
    std::mutex statusMutex;
    std::vector<std::string> status;
    // The setter refers to the lock and the list of this test, so it is taken out again before
    // they go out of scope. Only texts for pane 0 are kept.
    SetStatusPaneSetter([&](int pane, const char* text) {
        std::lock_guard lock(statusMutex);
        if (pane == 0) status.push_back(text);
        return 0;
    });
    LoadProgramLines("part.nc");
    std::snprintf(g_programPath, sizeof g_programPath, "%s", "part.nc");
    g_machineReady = 1;
    OnUi([] { RunTeachProgramCommand(); });
    ASSERT_EQ(g_teachEditMode.load(), 1);
    Press(&COperatePanelDlg::OnEnd);
    OnUi([] {});  // what the end button left to run after it
    SetStatusPaneSetter(nullptr);
    g_chineseUi = chinese;

    EXPECT_EQ(ReadFile(dir_ / "part.nc.bak"), original);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "part.nc.bak").c_str(), &st), 0);
    // The copy has the rights of the operator's file, and not those a new file would get.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(ReadFile(dir_ / "part.nc"), original);
    EXPECT_NE(ReadFile(dir_ / "part.nc").find("G01 X2.0000 Y0.0000"), std::string::npos);
    {
        std::lock_guard lock(statusMutex);
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status.back(), "The program before teaching is kept as part.nc.bak") << ::testing::PrintToString(status);
    }

    // A second end with nothing changed leaves the copy of the operator's text alone.
    const std::string written = ReadFile(dir_ / "part.nc");
    // The text passed is what the file already holds, so there is nothing to keep, and the empty
    // name says that no copy was made.
    EXPECT_EQ(KeepTeachBackup("part.nc", written).name, "");
    EXPECT_EQ(ReadFile(dir_ / "part.nc.bak"), original);
}

// A read-only program is refused, also for root, whom the system would let write it: no
// backup and no new text, its bits as they were, and the message names it.
TEST_F(TeachPanel, CorrectionOfAReadOnlyProgramIsRefusedWithItsName) {
    const std::string original = "; keep\r\nG90\r\nM07\r\ng01 x1 y0\r\nG01 X2 Y0\r\nM08\r\nG00 X0 Y0\r\nM02\r\n";
    {
        std::ofstream f(dir_ / "locked.nc", std::ios::binary);
        f << original;
    }
    ::chmod((dir_ / "locked.nc").c_str(), 0444);
    LoadProgramLines("locked.nc");
    std::snprintf(g_programPath, sizeof g_programPath, "%s", "locked.nc");
    g_machineReady = 1;
    OnUi([] { RunTeachProgramCommand(); });
    ASSERT_EQ(g_teachEditMode.load(), 1);
    Press(&COperatePanelDlg::OnEnd);
    // Lets the work that the end button has queued on the UI thread finish before the files are
    // looked at.
    OnUi([] {});
    EXPECT_EQ(ReadFile(dir_ / "locked.nc"), original);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "locked.nc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_FALSE(fs::exists(dir_ / "locked.nc.bak"));
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    const std::string last = boxes.back().substr(0, boxes.back().find('|'));
    // The language is not set in this test, so the message may be in either one; both must name
    // the file.
    EXPECT_TRUE(last == "locked.nc为只读文件，请删除" || last == "File locked.nc is read only, Please cancel it") << last;
    EXPECT_EQ(g_operatingMode.load(), kOperatingNormal);
}

TEST_F(TeachPanel, TypedNodeNumberStaysInTheTableAndNoContinuesTeachingAfterTheLastNode) {
    Program({"G90", "M07 F1 Z1 P1 N9", "G01 X1 Y0", "G01 X2 Y0", "M08", "G00 X0 Y0", "M02"});
    g_machineReady = 1;
    OnUi([] { RunTeachProgramCommand(); });
    ASSERT_EQ(g_teachEditMode.load(), 1);
    ASSERT_EQ(g_teachCounts[0].load(), 2);
    EXPECT_EQ(g_teachTable[0][1].layer, 5);  // layer 9 kept within 1..5
    answer_ = ui::IDNO;
    // A number far past the two nodes leads to the same question as stepping beyond the last one;
    // here the answer is No.
    OnUi([] { g_operatePanel.m_nodeNumber = 5000; });
    Press(&COperatePanelDlg::OnMoveToNode);  // past the last node: nothing moves
    EXPECT_EQ(g_teachEditMode.load(), 0);
    EXPECT_EQ(g_operatePanel.m_teachPoint.load(), 2);
    // The session goes on from the last node: the cursor is on point 2, the counted X is its 2 mm,
    // and the panel shows its kind, a weld.
    EXPECT_EQ(g_teachPulses[kAxisX].load(), 2000);
    EXPECT_EQ(g_panelSegmentKind.load(), 1);
    // Teaching goes on after the last node: a start point there is a dry move.
    Jog(kAxisY, 1000);
    OnUi([] { g_operatePanel.OnRun(); });
    EXPECT_EQ(g_teachCounts[0].load(), 3);
    EXPECT_DOUBLE_EQ(g_teachTable[0][3].Y, 1);
    EXPECT_EQ(g_teachTable[0][3].kind, -1);
}

TEST_F(TeachPanel, WrapReturnTurnsCByTheRestOfTheTurnsAndTheLastLineCountsThem) {
    StartTeaching();
    g_cAxisWrapReturn = 1;
    // At 1000 pulses per degree this is -725°, two whole turns and 5°. Only the 5° are driven
    // back, as 5000 pulses, and the two turns appear in the program as C-720.
    OnUi([] { g_teachPulses[kAxisC] = -725000; });  // 725° short of the start
    ClearFrames();
    Press(&COperatePanelDlg::OnEnd);
    g_cAxisWrapReturn = 0;
    EXPECT_EQ(Steps(kAxisC), 5000);
    const std::string temp = ReadFile(dir_ / "temp");
    EXPECT_TRUE(temp.ends_with("G00 X0 Y0 Z0 C-720 A0 B0\nM02\n")) << temp;
    EXPECT_EQ(std::string(g_programPath), "temp");
    EXPECT_EQ(g_operatingMode.load(), kOperatingNormal);
}

// The panel as an operator without root's rights: root writes read-only files, so the whole
// fixture, its UI thread included, runs in a forked child that first drops to nobody.
class TeachPanelAsOperator : public TeachPanel {
protected:
    // These empty versions keep the parent from starting the panel and its UI thread. A fork
    // copies only the thread that calls it, so the child has to start them itself.
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    void SetUp() override {}
    void TearDown() override {}

    // The child's exit status: 0 when the body passed; -1 when no unprivileged child could run.
    template <class F>
    int InUnprivilegedChild(F body) {
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            constexpr uid_t kNobody = 65534;
            // The groups go first and the user last: once the process is no longer root it may not
            // change its groups. A process that is not root to begin with runs as it is.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(100);
            PanelFixture::SetUpTestSuite();
            TeachPanel::SetUp();
            // After a failed set-up the body is left out, but the tear-down still runs.
            if (!HasFatalFailure()) body();
            TeachPanel::TearDown();
            // The child then leaves with _exit, so it does not return into the test runner or run
            // the exit handlers copied from the parent.
            PanelFixture::TearDownTestSuite();
            ::_exit(HasFailure() ? 1 : 0);
        }
        int status = 0;
        // A child that was killed by a signal gives 2, so a crash counts as a failure and not as a
        // skip.
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 2;
        return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
    }
};

TEST_F(TeachPanelAsOperator, ReadOnlyTempIsLeftWholeWithTheMessage) {
    // The child works on a copy of the memory, so its failures do not reach the parent's test
    // result; only the exit status does.
    const int status = InUnprivilegedChild([this] {
        {
            std::ofstream f(dir_ / "temp", std::ios::binary);
            f << "old\r\n";
        }
        ::chmod((dir_ / "temp").c_str(), 0444);
        StartTeaching();
        // An end without points also writes temp, so even an empty session meets the read-only
        // file.
        Press(&COperatePanelDlg::OnEnd);  // before any point
        EXPECT_EQ(ReadFile(dir_ / "temp"), "old\r\n");
        struct stat st {};
        EXPECT_EQ(::stat((dir_ / "temp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        const auto boxes = Boxes();
        // This ASSERT leaves only the lambda. The failure is still recorded in the child and makes
        // its exit status 1.
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().substr(0, boxes.back().find('|')), "temp为只读文件，请删除");
        EXPECT_EQ(g_operatingMode.load(), kOperatingNormal);
    });
    if (status < 0) GTEST_SKIP() << "no unprivileged account to run as";
    EXPECT_EQ(status, 0) << "the child's failures are printed above";
}

}  // namespace
