// Retraces that come back to a cut's start or leave a stretch to cut again, against the same
// program run without the keys, judged on the sheet: a full circle (whose start is its end) walked
// back to its start after a second pause; a partway 回退 with a second pause in every move kind
// with a way back; a walk back to the cut's start from a pause with the sender past the move; a
// jog of each length before 回退; a walk back over the first rapid to the program's start; and 回退
// there once more, from every move kind and below rows at the top that move nothing (set-up words,
// a work offset, after which 回起点 still finds where the run began), which goes no further, says
// so and waits. The lit
// stretches are the program's, nothing lights off the cut (standing included), a cut begun again
// starts where it starts, the head ends where the program ends, the display shows the card and the
// part counts once, and only when whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "panel/jog_state.h"
#include "tests/run/sheet.h"

namespace {

using namespace sheet;

constexpr const char* kAtProgramStart = "不能回退: 已到程序起点";

struct Cell {
    std::string name;
    std::string program;
    // The pause comes once the head (pulses from where the run began) lies within [lo, hi] on axis.
    int axis;
    long long lo, hi;
    double afterMm = 0;        // and once the head went this far
    const char* senderRow = nullptr;  // and the sender reads a row holding this
    double jogMm = 0;          // one 单步 of this length, Y+, in the pause before 回退
    bool pauseInBack = true;   // the pause again 4 mm into the retrace
    int moreBacks = 0;         // 回退 pressed again where the retrace waits, as many times
    bool cutBegunAgain = false;  // 继续 begins a cut again: its start sequence runs where it starts
    float toolRadius = 0;
    // Back at the program's start, 回退 once more moves nothing: the run says why and waits. A
    // pause on the first rapid may leave the retrace waiting short of the cut first: up to that
    // many more presses may walk on back before.
    bool backAtStart = false;
    int backsBeforeStart = 0;
    // 回起点 once the run has ended takes the head back to where it started.
    bool returnAfter = false;
    // G55's origin this far (mm, X and Y) from the offset in force; 回起点 after the plain run too.
    double g55x = 0, g55y = 0;
};
void PrintTo(const Cell& c, std::ostream* os) { *os << c.name; }

// A cut after a rapid to (5, 5): an edge 50 mm along X at F3000, the move given 80 mm up, back 50.
std::string Corner(const char* second, bool compensated = false) {
    return std::string("G91\nG00 X5 Y5\nM07\n") + (compensated ? "G41 " : "") + "G01 X50 F3000\n" + second +
           "\nG01 X-50\n" + (compensated ? "G40\n" : "") + "M08\nM02\n";
}
const char kTwoCutsRel[] = "G91\nG00 X5 Y5\nM07\nG01 X60 F3000\nM08\nG00 X10 Y10\nM07\nG01 X60 F3000\nM08\nM02\n";

std::vector<Cell> Cells() {
    std::vector<Cell> cells;
    // Full circles: F9 some 8 mm in, 回退, F9 4 mm back, 回退 to the start, 继续.
    const char* circles[][2] = {
        {"CircleCw", "G91\nG00 X5 Y5\nM07\nG02 X0 Y0 I30 J0 F3000\nM08\nM02\n"},
        {"CircleCcw", "G91\nG00 X5 Y5\nM07\nG03 X0 Y0 I30 J0 F3000\nM08\nM02\n"},
        {"CircleAbsolute", "G90\nG00 X5 Y5\nM07\nG02 X5 Y5 I30 J0 F3000\nM08\nG00 X0 Y0\nM02\n"},
        {"HelicalTurn", "G91\nG00 X5 Y5\nM07\nG02 X0 Y0 I30 J0 Z5 F3000\nM08\nM02\n"},
    };
    for (const auto& [name, program] : circles) {
        const bool ccw = std::string(program).find("G03") != std::string::npos;
        Cell c{name, program, kAxisY, ccw ? -5000 : 12000, ccw ? -2000 : 15000};
        c.moreBacks = 1;
        c.cutBegunAgain = true;
        cells.push_back(c);
    }
    // 继续 at the second pause, the head short of the circle's start.
    for (const auto& [name, program] : {std::pair<const char*, const char*>{"CircleCwPartway", circles[0][1]},
                                        {"HelicalTurnPartway", circles[3][1]}}) {
        cells.push_back({name, program, kAxisY, 12000, 15000});
    }
    // The same circle paused late in its turn: the retrace runs back most of it.
    {
        Cell c{"CircleLate", circles[0][1], kAxisX, 0, 12000};
        c.afterMm = 170;
        c.moreBacks = 1;
        c.cutBegunAgain = true;
        cells.push_back(c);
    }
    // F9 on the second move, 回退, F9 4 mm back, 继续, in every move kind with a way back.
    const char* seconds[][2] = {
        {"Line", "G01 Y80"},
        {"ArcIJ", "G03 X0 Y80 I0 J40"},
        {"ArcR", "G03 X0 Y80 R40"},
        {"HelicalArc", "G03 X0 Y80 I0 J40 Z5"},
        {"SpaceArc", "G12 X40 Y40 Z0 X0 Y80 Z0"},
        {"SixAxis", "G01 Y80 F3000 Z1 F3000"},
    };
    for (const auto& [name, second] : seconds) cells.push_back({name, Corner(second), kAxisY, 45000, 55000});
    {
        Cell c{"Compensated", Corner("G01 Y80", true), kAxisY, 45000, 55000};
        c.toolRadius = 2;
        cells.push_back(c);
    }
    // The same with the sender already past the move's end when F9 comes (the head still on it):
    // 回退 reaches back into the move from the line after it, and 继续 after the pause on the way
    // back runs the rest of the move before that line.
    for (const auto& [name, second] : seconds) {
        Cell c{std::string(name) + "SenderPast", Corner(second), kAxisY, 45000, 84500};
        c.senderRow = "X-50";
        cells.push_back(c);
    }
    {
        // A compensated path's element runs while the pass reads the row after it.
        Cell c{"CompensatedSenderPast", Corner("G01 Y80", true), kAxisY, 45000, 84500};
        c.senderRow = "G40";
        c.toolRadius = 2;
        cells.push_back(c);
    }
    // F9 near the end of the cut's first line, the sender already on the row after it, 回退 all the
    // way to the cut's start, 继续: the whole cut runs lit again.
    const std::pair<const char*, int> pastEnds[] = {{"Line", 0}, {"SixAxis", 5}};
    for (const auto& [name, k] : pastEnds) {
        Cell c{std::string("BackToStart") + name + "SenderPast", Corner(seconds[k][1]), kAxisX, 40000, 54000};
        c.senderRow = seconds[k][1];
        c.pauseInBack = false;
        c.cutBegunAgain = true;
        cells.push_back(c);
    }
    {
        Cell c{"BackToStartSenderOnRapid", kTwoCutsRel, kAxisX, 45000, 64500};
        c.senderRow = "X10 Y10";
        c.pauseInBack = false;
        c.cutBegunAgain = true;
        cells.push_back(c);
    }
    // A step of each length in the pause, then 回退, F9 4 mm back, 继续.
    const std::pair<const char*, double> jogs[] = {{"Jog0_01", 0.01}, {"Jog1_9", 1.9}, {"Jog2_5", 2.5}, {"Jog5", 5},
                                                   {"Jog12", 12}};
    for (const auto& [name, mm] : jogs) {
        Cell c{name, kTwoCutsRel, kAxisX, 35000, 45000};
        c.jogMm = mm;
        cells.push_back(c);
    }
    // F9 mid first cut, 回退 to its start, 回退 on over the first rapid to the program's start, 继续.
    const char* walks[][2] = {
        {"WalkToStartRelative", "G91\nG00 X5 Y5\nM07\nG01 X60 F1200\nM08\nG00 X10 Y10\nM07\nG01 X60 F1200\nM08\nM02\n"},
        {"WalkToStartAbsolute",
         "G90\nG00 X5 Y5\nM07\nG01 X65 Y5 F1200\nM08\nG00 X75 Y15\nM07\nG01 X135 Y15 F1200\nM08\nG00 X0 Y0\nM02\n"},
        {"WalkToStartArc", "G91\nG00 X5 Y5\nM07\nG02 X60 Y0 I30 J0 F1200\nM08\nG00 X10 Y10\nM07\nG01 X60 F1200\nM08\nM02\n"},
        {"WalkToStartAbsoluteArc",
         "G90\nG00 X5 Y5\nM07\nG03 X65 Y5 R30 F1200\nM08\nG00 X75 Y15\nM07\nG01 X135 Y15 F1200\nM08\nG00 X0 Y0\nM02\n"},
    };
    for (const auto& [name, program] : walks) {
        Cell c{name, program, kAxisX, 25000, 35000};
        c.pauseInBack = false;
        c.moreBacks = 1;
        c.cutBegunAgain = true;
        cells.push_back(c);
    }
    // F9 in the program's first cut, 回退 to the cut's start, 回退 on over the first rapid to the
    // program's start, 回退 there once more: it says it can go no further and waits; 继续.
    const char* atStart[][3] = {
        {"StartLine", "G01 X60", "X"},
        {"StartArcIJ", "G03 X0 Y80 I0 J40", "Y"},
        {"StartArcR", "G03 X0 Y80 R40", "Y"},
        {"StartHelicalArc", "G03 X0 Y80 I0 J40 Z5", "Y"},
        {"StartSpaceArc", "G12 X40 Y40 Z0 X0 Y80 Z0", "Y"},
        {"StartFullCircle", "G02 X0 Y0 I30 J0", "Y"},
        {"StartSixAxis", "G01 Y80 F3000 Z1 F3000", "Y"},
    };
    for (const auto& [name, move, axis] : atStart) {
        const bool x = axis[0] == 'X';
        const bool circle = std::string(move).find("I30") != std::string::npos;
        Cell c{name, std::string("G91\nG00 X5 Y5\nM07\n") + move + " F3000\nM08\nM02\n", x ? kAxisX : kAxisY,
               x ? 25000 : (circle ? 12000 : 35000), x ? 35000 : (circle ? 15000 : 55000)};
        c.pauseInBack = false;
        c.moreBacks = 1;
        c.cutBegunAgain = true;
        c.backAtStart = true;
        cells.push_back(c);
    }
    {
        Cell c{"StartCompensated", Corner("G01 Y80", true), kAxisY, 45000, 55000};
        c.toolRadius = 2;
        c.pauseInBack = false;
        c.moreBacks = 1;
        c.cutBegunAgain = true;
        c.backAtStart = true;
        cells.push_back(c);
    }
    {
        Cell c{"StartAbsolute", "G90\nG00 X5 Y5\nM07\nG01 X65 Y5 F3000\nM08\nG00 X0 Y0\nM02\n", kAxisX, 25000, 35000};
        c.pauseInBack = false;
        c.moreBacks = 1;
        c.cutBegunAgain = true;
        c.backAtStart = true;
        cells.push_back(c);
    }
    // Rows that move nothing above the first move (set-up words, a work offset, G92, comments and
    // blank rows): the walk back stops below them, at the program's start, and leaves what they
    // set as the forward run set it.
    {
        const std::string cut = "G00 X5 Y5\nM07\nG01 X60 F3000\nM08\nM02\n";
        struct Top {
            const char* name;
            std::string program;
            long long lo;
            double g55x, g55y;
        } tops[] = {
            {"TopPathControl", "G91\nG64\nG00 X5\nM07\nG01 X60 F3000\nM08\nG00 X10\nM07\nG01 X60 F3000\nM08\nM02\n",
             30000, 0, 0},
            {"TopOffsetAbsolute", "G55\nG90\nG00 X5 Y5\nM07\nG01 X65 Y5 F3000\nM08\nG00 X0 Y0\nM02\n", 50000, 20, 10},
            {"TopOffsetRelative", "G55\nG91\n" + cut, 50000, 20, 10},
            {"MoveAboveTheDistanceWord", "G00 X5 Y5\nG91\nM07\nG01 X60 F3000\nM08\nM02\n", 30000, 0, 0},
            {"TopOrigin", "G92 X0 Y0\nG91\n" + cut, 30000, 0, 0},
            {"TopCommentsAndBlankRows", "(set up)\n\nG21\n; relative\nG91\n" + cut, 30000, 0, 0},
        };
        for (const Top& t : tops) {
            Cell c{t.name, t.program, kAxisX, t.lo, t.lo + 10000};
            c.pauseInBack = false;
            c.moreBacks = 1;
            c.cutBegunAgain = true;
            c.backAtStart = true;
            c.returnAfter = true;
            c.g55x = t.g55x;
            c.g55y = t.g55y;
            cells.push_back(c);
        }
    }
    // The second cut of two, as the operator met it: back to its start, over the rapid, back over
    // the first cut and the first rapid.
    {
        Cell c{"StartFromTheSecondCut", kTwoCutsRel, kAxisX, 100000, 110000};
        c.pauseInBack = false;
        c.moreBacks = 2;
        c.cutBegunAgain = true;
        c.backAtStart = true;
        cells.push_back(c);
    }
    // The cut's start is the program's start: 回退 to it, then 回退 there.
    for (const auto& [name, program] :
         {std::pair<const char*, const char*>{"CutAtStartAbsolute",
                                              "G90\nG00 X0 Y0\nM07\nG01 X60 Y0 F3000\nM08\nG00 X0 Y0\nM02\n"},
          {"CutAtStartRelative", "G91\nM07\nG01 X60 F3000\nM08\nM02\n"}}) {
        Cell c{name, program, kAxisX, 25000, 35000};
        c.pauseInBack = false;
        c.cutBegunAgain = true;
        c.backAtStart = true;
        cells.push_back(c);
    }
    // Paused on the first rapid: 回退 runs it back to the program's start (or waits short of the cut
    // first, the sender already in it), and 回退 there moves nothing.
    {
        Cell c{"PauseOnFirstRapid", "G91\nG00 X40 Y0\nM07\nG01 X60 F3000\nM08\nM02\n", kAxisX, 8000, 30000};
        c.pauseInBack = false;
        c.cutBegunAgain = true;
        c.backAtStart = true;
        c.backsBeforeStart = 1;
        cells.push_back(c);
    }
    // Paused on the rapid between two cuts, the sender in the next cut: 回退 waits at once short of
    // its start, 继续 runs the rest of the rapid dark and the cut's start where the cut starts.
    {
        Cell c{"OnTheRapid", "G90\nG00 X0 Y0\nM07\nG01 X20 Y0 F1200\nM08\nG00 X60 Y0\nM07\nG01 X100 Y0 F1200\nM08\nG00 X0 Y0\nM02\n",
               kAxisX, 22000, 38000};
        c.senderRow = "X100";
        c.pauseInBack = false;
        c.cutBegunAgain = true;
        cells.push_back(c);
    }
    return cells;
}

class RetraceCutsWhatTheProgramCuts : public SheetRun, public ::testing::WithParamInterface<Cell> {
protected:
    void Shown(long long out[3]) {
        out[0] = g_posX.load();
        out[1] = g_posY.load();
        out[2] = g_posZ.load();
    }
    // One 单步 of `mm` up, in the pause.
    void StepUp(double mm) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", mm);
        long long y = 0;
        ASSERT_NO_FATAL_FAILURE(JogUpInPause(PauseJog::kButtonStep, &y, text));
        EXPECT_EQ(server_.card().Kept().pulses[kAxisY] - y, std::llround(mm * 1000)) << "the step is not its length";
    }
};

TEST_P(RetraceCutsWhatTheProgramCuts, LitStretchesStartsEndAndPartAsWithoutTheKeys) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const Cell& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(c.program));
    ui::Invoke([&] {
        g_toolRadiusComp = c.toolRadius;
        if (c.g55x != 0 || c.g55y != 0) {
            g_workOffsetG55[0] = static_cast<float>(g_activeWcsOffset[0].load() + c.g55x);
            g_workOffsetG55[1] = static_cast<float>(g_activeWcsOffset[1].load() + c.g55y);
        }
    });
    cardsim::Card& card = server_.card();
    const bool offset = c.g55x != 0 || c.g55y != 0;
    // 回起点 at rest: the head goes back to where the run began, the offset's move included.
    auto returnTo = [&](const cardsim::PulseTotals& start, const char* after) {
        Press(res::kPanelReturnToStart);
        auto back = [&] {
            const cardsim::PulseTotals k = card.Kept();
            return k.pulses[kAxisX] == start.pulses[kAxisX] && k.pulses[kAxisY] == start.pulses[kAxisY] &&
                   k.pulses[kAxisZ] == start.pulses[kAxisZ];
        };
        const bool returned = Eventually([&] { return back() && card.QueueLevel() == 0; }, 30s);
        ASSERT_TRUE(RunEnded());
        const cardsim::PulseTotals k = card.Kept();
        ASSERT_TRUE(returned) << "回起点 " << after << " left the head at " << k.pulses[kAxisX] - start.pulses[kAxisX] << ", "
                              << k.pulses[kAxisY] - start.pulses[kAxisY] << " from where the run began";
    };

    // The program without the keys.
    const cardsim::PulseTotals atPlain = card.Kept();
    Sheet plain;
    ASSERT_NO_FATAL_FAILURE(RunPlainly(&plain));
    // What the display shows less what the card ran, once a run has ended plainly.
    long long shownOff[3];
    Shown(shownOff);
    for (int a = 0; a < 3; ++a) shownOff[a] -= card.Kept().pulses[a] - atPlain.pulses[a];
    if (offset) {
        ASSERT_NO_FATAL_FAILURE(returnTo(atPlain, "after the plain run"));
    }

    const size_t from = card.FrameCount();
    const cardsim::PulseTotals at = card.Kept();
    const int pieces = g_pieceCount.load();
    // The display shows where the card's head stands, wherever the run waits and at its end.
    auto expectShownIsCard = [&](const char* where) {
        long long shown[3];
        Shown(shown);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(shown[a] - (card.Kept().pulses[a] - at.pulses[a]), shownOff[a])
                << "the position of " << "XYZ"[a] << " is off the card " << where;
        }
        for (int a = 0; a < 2; ++a) {
            const std::string bar = BarText(1326 + a);
            EXPECT_EQ(std::llround(std::strtod(bar.c_str(), nullptr) * 1000.0), shown[a])
                << "the coordinate bar shows " << "XY"[a] << " " << bar << " " << where;
        }
    };
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([&] {
        const long long p = RanNow(from, c.axis);
        const int row = g_currentLine.load();
        const bool onRow = !c.senderRow || (row >= 0 && row < kMaxProgramLines &&
                                            std::string(g_programLines[row].text).find(c.senderRow) != std::string::npos);
        return card.FrameCount() > from + 20 && p >= c.lo && p <= c.hi && Travelled(from) >= c.afterMm && onRow;
    }, 90s)) << "the pause's moment never came: head at " << RanNow(from, c.axis);
    Press(res::kPanelPause);
    ASSERT_TRUE(Paused()) << "the run did not pause: " << State();
    Note("paused", State());
    if (c.jogMm > 0) {
        ASSERT_NO_FATAL_FAILURE(StepUp(c.jogMm));
    }

    size_t backFrom = card.FrameCount();
    Tap(ui::VK_F10, 50ms);
    if (c.pauseInBack) {
        ASSERT_TRUE(Eventually([&] { return Travelled(backFrom) >= 4.0; }, 60s)) << "回退 did not move 4 mm: " << State();
        Press(res::kPanelPause);
    }
    ASSERT_TRUE(Waiting(backFrom)) << "the retrace did not come to rest: " << State();
    Note("back_rest", State());
    expectShownIsCard("where the retrace rests");
    for (int i = 0; i < c.moreBacks; ++i) {
        backFrom = card.FrameCount();
        Tap(ui::VK_F10, 50ms);
        ASSERT_TRUE(Eventually([&] { return card.FrameCount() > backFrom + 5; }, 30s)) << "回退 sent nothing: " << State();
        ASSERT_TRUE(Waiting(backFrom)) << "the retrace did not come to rest again: " << State();
        Note("back_rest_again", State());
        expectShownIsCard("where the retrace rests again");
    }
    if (c.backAtStart) {
        // Nothing is left to go back over: 回退 moves nothing, says so, and the run waits on; the
        // part is not counted.
        bool said = false;
        for (int i = 0; i <= c.backsBeforeStart && !said; ++i) {
            ClearStatus();
            const cardsim::PulseTotals before = card.Kept();
            backFrom = card.FrameCount();
            Tap(ui::VK_F10, 50ms);
            auto moved = [&] {
                const cardsim::PulseTotals k = card.Kept();
                for (int a = 0; a < 3; ++a)
                    if (k.pulses[a] != before.pulses[a]) return true;
                return card.QueueLevel() > 0;
            };
            ASSERT_TRUE(Eventually([&] { return StatusText() == kAtProgramStart || moved(); }, 30s))
                << "回退 at the program's start said nothing: " << State() << ", status \"" << StatusText() << "\"";
            if (moved()) {
                ASSERT_TRUE(Waiting(backFrom)) << "the retrace did not come to rest: " << State();
                continue;
            }
            said = true;
            // The wait goes on: the head stands, the run holds, the part is not counted.
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(moved()) << "回退 at the program's start moved the head";
            EXPECT_EQ(StatusText(), kAtProgramStart);
            EXPECT_EQ(g_manualOpsAllowed.load(), 1) << "the run does not wait: " << State();
            bool alive = false;
            ui::Invoke([&] { alive = g_runLatch.load() != 0 && g_operatePanel.RunThreadAlive(); });
            ASSERT_TRUE(alive) << "回退 at the program's start ended the run";
            EXPECT_EQ(g_pieceCount.load(), pieces) << "a part counted before it was cut";
        }
        ASSERT_TRUE(said) << "the retrace never reached the program's start: " << State();
        expectShownIsCard("at the program's start");
    }
    const size_t continued = card.FrameCount();
    Tap(ui::VK_F11, 50ms);
    ASSERT_TRUE(RunEnded()) << "the run did not end after 继续: " << State() << "\nthe card ran:" << Stretches(card, from);
    ASSERT_TRUE(CardIdle());
    const Sheet keyed = SheetSince(card, from, at, continued);
    waysout::Measure("lit_mm_plain", plain.litMm);
    waysout::Measure("lit_mm_keyed", keyed.litMm);

    ExpectSheetAsPlain(plain, keyed, SheetSince(card, from, at).litStanding, card, from);
    if (c.cutBegunAgain) {
        // Every place the plain run stood lit (a cut's start sequence) stands lit as long after 继续.
        for (const P3& p : plain.litStanding) {
            int want = 0, got = 0;
            for (const P3& q : plain.litStanding) want += std::hypot(p.x - q.x, p.y - q.y) <= 0.5;
            for (const P3& q : keyed.litStanding) got += std::hypot(p.x - q.x, p.y - q.y) <= 0.5;
            EXPECT_GE(got, want) << "the start sequence at (" << p.x << ", " << p.y << ") after 继续";
            if (got < want) break;
        }
    }
    expectShownIsCard("at the end");
    EXPECT_EQ(g_pieceCount.load(), pieces + 1) << "part count";
    if (c.returnAfter) {
        ASSERT_NO_FATAL_FAILURE(returnTo(at, "after 回退 to the program's start and 继续"));
    }
}

INSTANTIATE_TEST_SUITE_P(Retraces, RetraceCutsWhatTheProgramCuts, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return info.param.name; });

}  // namespace
