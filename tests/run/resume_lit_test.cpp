// What a pause, 回退 and 继续 leave on the sheet, against the same program run without them: the
// card's lit stretches must be the program's (nothing lit where it is dark, nothing left uncut),
// the head must end where the program ends and the run must count its part, for every move kind,
// wherever the pause comes (mid-move, before a corner with the sender past it, on a rapid, early
// in a cut) and whatever follows it (继续, 回退 partway then 继续, 回退 to the cut's start then 继续).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/input_scan.h"
#include "core/machine_files.h"
#include "runner/runner.h"
#include "tests/run/sheet.h"
#include "tests/waysout/ways_out.h"

namespace {

using waysout::Clock;
using namespace sheet;

// Where the pause comes.
enum class At {
    kMidMove,       // the head well into the cut's second move (or the only one)
    kBeforeCorner,  // the head on the first edge, the sender already past the corner
    kOnRapid,       // the head on a rapid between two cuts, the sender in the next cut
    kEarlyInCut,    // the pause input, the head a few mm into a cut after a rapid
    // The pause input among lines shorter than a second each, the window's threads stalled while
    // it is on: the run pauses itself.
    kAmongShortMoves,
    // The last 6 mm of the program's last cut (or its end, on a slow machine), the run past its program.
    kEndOfLastCut,
};
// What the operator does in the pause.
enum class Then {
    kContinue,
    kBackPartway,
    kBackToStart,
    kBackRefused,     // a move with no way back: 回退 leaves the pause as it is
    kBackAcrossRapid, // 回退 to the cut's start, 回退 on over the rapid into the cut before, pause there
    kPauseLateInBack, // 回退, then the pause with the head a few millimetres short of the cut's start
    kEscLateInBack,   // 回退, then Esc there: the run ends where the head stops
};
const std::vector<Then> kAll = {Then::kContinue, Then::kBackPartway, Then::kBackToStart};

struct Row {
    const char* name;
    std::string program;  // ends where it began, or relative: each run starts where the last ended
    At at;
    // The head's place that makes the moment, in pulses from where the run began; the pause comes
    // once it lies within [lo, hi] on `axis` (and, with `row`, the sender reads a row with it).
    int axis;
    long long lo, hi;
    const char* row = nullptr;
    std::vector<Then> then = kAll;
    float toolRadius = 0;
    // Where the retrace comes back to: the start of the cut it waits at (pulses X, Y from where the
    // run began), for the late pause and Esc.
    long long startX = 5000, startY = 5000;
    // For kBackAcrossRapid: the head's place in the cut before that makes the second pause.
    int intoAxis = kAxisX;
    long long intoLo = 0, intoHi = 0;
};

std::string Corner(const BackCut& c) { return BackProgram(c); }

const char kTwoCuts[] = "G90\nG00 X0 Y0\nM07\nG01 X20 Y0 F1200\nM08\nG00 X60 Y0\nM07\nG01 X100 Y0 F1200\nM08\nG00 X0 Y0\nM02\n";
const char kShortLines[] = "G90\nG00 X0 Y0\nM07\nG01 X6 Y0 F1200\nG01 X12 Y0\nG01 X18 Y0\nG01 X24 Y0\nG01 X30 Y0\nM08\nG00 X0 Y0\nM02\n";
const char kLongFirstCut[] = "G90\nG00 X0 Y0\nM07\nG01 X60 Y0 F1200\nM08\nG00 X80 Y0\nM07\nG01 X100 Y0 F1200\nM08\nG00 X0 Y0\nM02\n";

std::vector<Row> Rows() {
    const BackCut arcR{"ArcR", "G03 X0 Y80 R40"};
    std::vector<Row> rows;
    // Corner cuts: every move kind that has 回退, paused on its first edge with the sender on it,
    // and in its middle; from the middle also the pause and Esc late in the retrace.
    const std::vector<Then> midMove = {Then::kContinue, Then::kBackPartway, Then::kBackToStart, Then::kPauseLateInBack,
                                       Then::kEscLateInBack};
    for (const BackCut& c : {kBackCuts[0], kBackCuts[1], arcR, kBackCuts[5], kBackCuts[6], kBackCuts[7], kBackCuts[4]}) {
        const float radius = c.compensated ? 2.0f : 0.0f;
        const char* second = c.compensated ? "X-50" : "80";
        rows.push_back({c.name, Corner(c), At::kBeforeCorner, kAxisX, 5000 + 35000, 5000 + 46000, second, kAll, radius});
        rows.push_back({c.name, Corner(c), At::kMidMove, kAxisY, 5000 + 20000, 5000 + 40000, nullptr, midMove, radius});
    }
    // Full circles, one of them helical, and the dashed arc.
    rows.push_back({"Circle", "G91\nM07\nG02 X0 Y0 I100 J0 F3000\nM08\nM02\n", At::kMidMove, kAxisY, 60000, 90000});
    rows.push_back({"HelicalCircle", "G91\nM07\nG02 X0 Y0 I100 J0 Z5 F3000\nM08\nM02\n", At::kMidMove, kAxisY, 60000, 90000});
    // 继续 alone for the dashed arc and the curves: they have no way back.
    const std::vector<Then> noBack = {Then::kContinue, Then::kBackRefused};
    rows.push_back({"DashedCircle", "G91\nG09 L5 D3\nM07\nG02 X0 Y0 I100 J0 F3000\nM08\nM02\n", At::kMidMove, kAxisY, 60000,
                    90000, nullptr, noBack});
    rows.push_back({"Spiral", "G91\nM07\nG16 R10 R25 P5 F3000\nM08\nM02\n", At::kMidMove, kAxisX, -1000000000, 1000000000,
                    nullptr, noBack});
    rows.push_back({"Helix", "G91\nM07\nG06 R20 R40 P10 F3000\nM08\nM02\n", At::kMidMove, kAxisX, -1000000000, 1000000000,
                    nullptr, noBack});
    // Two cuts with a rapid between: paused on the rapid, and early in the second cut; from there
    // also back over the rapid into the first cut, and late in the retrace of the second.
    const std::vector<Then> earlyInCut = {Then::kContinue, Then::kBackPartway, Then::kBackToStart,
                                          Then::kBackAcrossRapid};
    rows.push_back({"TwoCuts", kTwoCuts, At::kOnRapid, kAxisX, 22000, 38000, "X100"});
    {
        Row r{"TwoCuts", kTwoCuts, At::kEarlyInCut, kAxisX, 60300, 64000, nullptr, earlyInCut};
        r.startX = 60000;
        r.startY = 0;
        r.intoLo = 8000, r.intoHi = 16000;
        rows.push_back(r);
    }
    // The same in relative words, the first cut ending in each move kind that has 回退: back across
    // the rapid, the walk pauses in the first cut and 继续 goes on from there.
    const std::pair<const char*, const char*> firsts[] = {{"RelLineFirst", "G01 X60 F3000"},
                                                          {"RelArcFirst", "G02 X60 Y0 I30 J0 F3000"},
                                                          {"RelHelicalFirst", "G02 X60 Y0 I30 J0 Z2 F3000"},
                                                          {"RelSpaceArcFirst", "G12 X30 Y30 Z0 X60 Y0 Z0 F3000"},
                                                          {"RelSixAxisFirst", "G01 X60 F3000 Z1 F3000"}};
    for (const auto& [name, first] : firsts) {
        const std::string program = std::string("G91\nG00 X5 Y5\nM07\n") + first +
                                    "\nM08\nG00 X10 Y10\nM07\nG01 X60 F3000\nM08\nM02\n";
        Row r{name, program, At::kMidMove, kAxisX, 75000 + 1000, 75000 + 3000, nullptr, {Then::kBackAcrossRapid}};
        r.startX = 75000;
        r.startY = 15000;
        r.intoLo = 50000, r.intoHi = 60000;
        rows.push_back(r);
    }
    rows.push_back({"ShortLines", kShortLines, At::kAmongShortMoves, kAxisX, 12000, 20000});
    rows.push_back({"LastCut", "G91\nG00 X5 Y5\nM07\nG01 X60 F1200\nM08\nM02\n", At::kEndOfLastCut, kAxisX,
                    5000 + 54000, 5000 + 60000, nullptr, {Then::kBackRefused}});
    // A long first cut, paused in its middle; then also the pause and Esc late in the retrace.
    {
        Row r{"LongFirstCut", kLongFirstCut, At::kMidMove, kAxisX, 45000, 53000, nullptr, midMove};
        r.startX = 0;
        r.startY = 0;
        rows.push_back(r);
    }
    return rows;
}

const char* AtName(At a) {
    switch (a) {
        case At::kMidMove: return "MidMove";
        case At::kBeforeCorner: return "BeforeTheCorner";
        case At::kOnRapid: return "OnTheRapid";
        case At::kEarlyInCut: return "EarlyInTheCut";
        case At::kAmongShortMoves: return "AmongShortMoves";
        case At::kEndOfLastCut: return "AtTheEndOfTheLastCut";
    }
    return "?";
}
const char* ThenName(Then t) {
    switch (t) {
        case Then::kContinue: return "继续";
        case Then::kBackPartway: return "回退 partway, 继续";
        case Then::kBackToStart: return "回退 to the start, 继续";
        case Then::kBackRefused: return "回退 refused, 继续";
        case Then::kBackAcrossRapid: return "回退 over the rapid into the cut before, pause, 继续";
        case Then::kPauseLateInBack: return "回退, pause late in it, 继续";
        case Then::kEscLateInBack: return "回退, Esc late in it";
    }
    return "?";
}
std::string RowName(const Row& r) { return std::string(r.name) + "_" + AtName(r.at); }
void PrintTo(const Row& r, std::ostream* os) { *os << RowName(r); }

class ResumeCutsWhatTheProgramCuts : public sheet::SheetRun, public ::testing::WithParamInterface<Row> {};

TEST_P(ResumeCutsWhatTheProgramCuts, LitStretchesEndAndPartAsWithoutThePause) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(row.program));
    ui::Invoke([&] { g_toolRadiusComp = row.toolRadius; });
    cardsim::Card& card = server_.card();

    // The program without a pause.
    Sheet plain;
    ASSERT_NO_FATAL_FAILURE(RunPlainly(&plain));

    for (Then then : row.then) {
        SCOPED_TRACE(ThenName(then));
        const size_t from = card.FrameCount();
        const cardsim::PulseTotals at = card.Kept();
        const int pieces = g_pieceCount.load();
        const char* const rowWord = row.row;
        auto senderOnRow = [rowWord] {
            if (!rowWord) return true;
            const int r = g_currentLine.load();
            return r >= 0 && r < kMaxProgramLines && std::string(g_programLines[r].text).find(rowWord) != std::string::npos;
        };
        Press(res::kPanelRun);
        const auto started = Clock::now();
        ASSERT_TRUE(Eventually([&] {
            const long long p = RanNow(from, row.axis);
            if (row.lo < -100000000) return Clock::now() - started > 2500ms;  // anywhere, once under way
            // The run has sent all of its program and waits for the card to run it out.
            if (row.at == At::kEndOfLastCut && g_runInProgram.load() == 1) return false;
            return senderOnRow() && p >= row.lo && p <= row.hi;
        }, 90s)) << "the pause's moment never came: head at " << RanNow(from, row.axis) << " on axis " << row.axis;
        if (row.at == At::kEarlyInCut || row.at == At::kAmongShortMoves) {
            // The input on for 0.4 s, as a press of the button: the run pauses and holds.
            std::atomic<bool> stalled{false};
            if (row.at == At::kAmongShortMoves)
                ui::Post([&stalled] {
                    stalled = true;
                    std::this_thread::sleep_for(1500ms);
                });
            ASSERT_TRUE(Eventually([&] { return row.at != At::kAmongShortMoves || stalled.load(); }, 30s));
            const uint8_t pause[4] = {0, 0x04, 0, 0}, none[4] = {0, 0, 0, 0};
            card.SetInputs(pause);
            std::this_thread::sleep_for(400ms);
            card.SetInputs(none);
            ASSERT_TRUE(Paused()) << "the pause input did not pause the run: " << State() << "\nthe card ran:"
                                  << Stretches(card, from);
        } else {
            Press(res::kPanelPause);
            ASSERT_TRUE(Paused()) << "the run did not pause";
        }
        if (row.at == At::kEndOfLastCut) {
            ASSERT_TRUE(RunEnded());
        }
        Note("paused", State());
        waysout::Measure("paused_at_um", static_cast<double>(card.Kept().pulses[row.axis] - at.pulses[row.axis]));
        if (then == Then::kBackRefused) {
            const cardsim::PulseTotals before = card.Kept();
            ClearStatus();
            PressKey(ui::VK_F10);
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(g_continueFaceActive.load(), 1) << "回退 took the pause's 继续 away";
            for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(card.Kept().pulses[a], before.pulses[a]) << "回退 moved the head";
            EXPECT_EQ(StatusText(), row.at == At::kEndOfLastCut ? "不能回退: 加工已结束" : "不能回退: 此段无回退")
                << "回退 that moves nothing says why";
        } else if (then != Then::kContinue) {
            const size_t backFrom = card.FrameCount();
            const long long x0 = card.Kept().pulses[kAxisX], y0 = card.Kept().pulses[kAxisY];
            ClearStatus();
            Tap(ui::VK_F10, 50ms);
            if (then == Then::kBackPartway) {
                // Some millimetres back, then the pause again while the retrace still moves (a
                // retrace that waits at once, the head short of the cut's start, has nothing to pause).
                bool moved = false;
                ASSERT_TRUE(Eventually([&] {
                    const long long dx = RanNow(backFrom, kAxisX), dy = RanNow(backFrom, kAxisY);
                    moved = std::hypot(static_cast<double>(dx), static_cast<double>(dy)) >= 4000;
                    return moved || (g_manualOpsAllowed.load() == 1 && card.FrameCount() > backFrom + 20 &&
                                     card.QueueLevel() == 0);
                }, 60s)) << "回退 did not move: " << State();
                if (moved) Press(res::kPanelPause);
            }
            if (then == Then::kPauseLateInBack || then == Then::kEscLateInBack) {
                // The key with the head 9 to 12 mm short of the cut's start, on its way there: it stops
                // within what a stop takes in a forward move, short of the start.
                double key = 0;
                ASSERT_TRUE(Eventually([&] {
                    key = std::hypot(static_cast<double>(RanNow(from, kAxisX) - row.startX),
                                     static_cast<double>(RanNow(from, kAxisY) - row.startY));
                    return card.FrameCount() > backFrom + 5 && key <= 12000 && key >= 9000;
                }, 60s)) << "the retrace never came near the cut's start: " << State();
                const long long kx = RanNow(from, kAxisX), ky = RanNow(from, kAxisY);
                if (then == Then::kEscLateInBack) {
                    // As the window gives it: the key's state and its message to the panel.
                    ui::SetKeyState(ui::VK_ESCAPE, true);
                    ui::PostMessage(panel_, ui::WM_KEYDOWN, ui::VK_ESCAPE);
                    std::this_thread::sleep_for(50ms);
                    ui::SetKeyState(ui::VK_ESCAPE, false);
                } else {
                    Press(res::kPanelPause);
                }
                if (then == Then::kEscLateInBack) {
                    ASSERT_TRUE(RunEnded()) << "Esc did not end the run: " << State();
                } else {
                    ASSERT_TRUE(Waiting(backFrom)) << "the pause did not hold: " << State();
                }
                ASSERT_TRUE(CardIdle());
                const double ran = std::hypot(static_cast<double>(card.Kept().pulses[kAxisX] - at.pulses[kAxisX] - kx),
                                              static_cast<double>(card.Kept().pulses[kAxisY] - at.pulses[kAxisY] - ky));
                waysout::Measure("late_key_to_rest_um", ran);
                EXPECT_LT(ran, 7000) << "the head ran on after the key, um (" << key / 1000 << " mm short of the start)";
                if (then == Then::kEscLateInBack) {
                    EXPECT_EQ(g_pieceCount.load(), pieces) << "a run ended by Esc counts no part";
                    return;  // the run is over; the next run would start off the program's start
                }
            } else {
                ASSERT_TRUE(Waiting(backFrom)) << "the retrace did not come to rest: " << State();
            }
            Note("back_rest", State());
            // A retrace that waits at once, before a cut the head never reached, says so.
            if (card.Kept().pulses[kAxisX] == x0 && card.Kept().pulses[kAxisY] == y0) {
                EXPECT_EQ(StatusText(), "此段尚未切割: 再按回退继续后退") << "回退 that moves nothing says why";
            }
            waysout::Measure("backed_um", std::hypot(static_cast<double>(card.Kept().pulses[kAxisX] - x0),
                                                     static_cast<double>(card.Kept().pulses[kAxisY] - y0)));
            if (then == Then::kBackAcrossRapid) {
                // On back from the cut's start, over the rapid, into the cut before; pause there.
                const size_t onFrom = card.FrameCount();
                Tap(ui::VK_F10, 50ms);
                ASSERT_TRUE(Eventually([&] {
                    const long long p = RanNow(from, row.intoAxis);
                    return card.FrameCount() > onFrom + 5 && p >= row.intoLo && p <= row.intoHi;
                }, 60s)) << "the walk back never reached the cut before: " << State();
                Press(res::kPanelPause);
                ASSERT_TRUE(Waiting(onFrom)) << "the second pause did not hold: " << State();
                Note("second_pause", State());
            }
        }
        Tap(ui::VK_F11, 50ms);
        ASSERT_TRUE(RunEnded()) << "the run did not end after 继续: " << State();
        ASSERT_TRUE(CardIdle());
        const Sheet paused = SheetSince(card, from, at);
        waysout::Measure("lit_mm_plain", plain.litMm);
        waysout::Measure("lit_mm_paused", paused.litMm);

        ExpectSheetAsPlain(plain, paused, paused.litStanding, card, from);
        EXPECT_EQ(g_pieceCount.load(), pieces + 1) << "part count";
        // The next run starts where the program began.
        if (paused.end[kAxisX] != plain.end[kAxisX] || paused.end[kAxisY] != plain.end[kAxisY]) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Moves, ResumeCutsWhatTheProgramCuts, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

}  // namespace
