// The card's account in a pause, end to end against the emulator's real-time queue, each cell
// against the same program run plainly: card silences and restarts one after another in one
// pause, the display after a jog in a pause, 回退 after a pause that ended the run, and the
// blending words before a closed cut.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "panel/jog_state.h"
#include "platform/ui/msgbox.h"
#include "tests/run/cut_sheet.h"
#include "tests/run/paused_run.h"
#include "tests/waysout/ways_out.h"

namespace {

using namespace cutsheet;

// The coordinate bar's text of an axis as the operator reads it, mm.
double Shown(int axis) {
    std::string text;
    ui::Invoke([&] { text = g_positionBar.GetDlgItem(kCoordBarFirstId + axis).GetWindowText(); });
    return text.empty() ? NAN : std::atof(text.c_str());
}


class CardTable : public PausedRun {
protected:
    void OpenAt(const std::string& program, float toolRadius = 0) {
        ASSERT_NO_FATAL_FAILURE(Open(program));
        ui::Invoke([&] { g_toolRadiusComp = toolRadius; });
    }
    // A whole run counts X, Y, Z from zero where it starts: the card's head then stands at Kept().
    void MarkZero() {
        for (int a = 0; a < kCardAxes; ++a) pos0_[a] = static_cast<int>(-server_.card().Kept().pulses[a]);
    }
    static int Pos(int a) {
        std::atomic<int>* const pos[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
        return pos[a]->load();
    }
    // The card answers the frame that arrives `after` frames from now 220 ms late, once.
    void LateReplyOnce(size_t after) {
        cardsim::Card& card = server_.card();
        const size_t at = card.FrameCount() + after;
        card.SetFrameHook([&card, at](size_t count, const uint8_t*) {
            if (count == at) card.SetReplyDelayMs(220);
            if (count == at + 1) card.SetReplyDelayMs(0);
        });
    }
    // The run paused by the card's silence, the card answering again and idle.
    bool HeldByLoss() {
        return Eventually([] { return g_linkLost.load() == 0 && g_continueFaceActive.load() == 1; }, 30s) && CardIdle();
    }
    // A plain run of the open program: the sheet it cut.
    Sheet PlainRun() {
        cardsim::Card& card = server_.card();
        const size_t from = card.FrameCount();
        const cardsim::PulseTotals at = card.Kept();
        const int pieces = g_pieceCount.load();
        Press(res::kPanelRun);
        EXPECT_TRUE(RunEnded());
        EXPECT_TRUE(CardIdle());
        EXPECT_EQ(g_pieceCount.load(), pieces + 1) << "the plain run counts its part";
        return SheetSince(card, from, at);
    }
    // The counters and the coordinate bar show where the card's head stands.
    void ExpectDisplayIsTheCard(const char* when) {
        const cardsim::PulseTotals k = server_.card().Kept();
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(Pos(a) - pos0_[a], k.pulses[a]) << when << ": position counter of axis " << "XYZ"[a];
            EXPECT_NEAR(Shown(a), static_cast<double>(k.pulses[a] + pos0_[a]) / 1000.0, 0.00051)
                << when << ": the display of axis " << "XYZ"[a];
        }
    }
    size_t Moving(size_t from) {
        size_t n = 0;
        for (const auto& r : server_.card().Runs()) n += r.frame >= from && waysout::Moving(r) ? 1 : 0;
        return n;
    }
    int pos0_[kCardAxes] = {};
};

// ---------------------------------------------------------------- silences and restarts in a pause

struct Kind {
    const char* name;
    std::string program;  // relative moves after the first, or absolute ones ending where they began
    float toolRadius = 0;
};

const Kind kKinds[] = {
    {"Line", "G90\nG00 X0 Y0\nM07\nG01 X10 Y0 F1500\nG01 X10 Y10\nG01 X0 Y10\nG01 X0 Y0\nM08\nM02\n"},
    {"Arc", "G91\nG00 X5 Y5\nM07\nG01 X10 F1500\nG03 X0 Y20 I0 J10\nG01 X-10\nM08\nM02\n"},
    {"HelicalArc", "G91\nG00 X5 Y5\nM07\nG01 X10 F1500\nG03 X0 Y20 I0 J10 Z3\nG01 X-10\nM08\nM02\n"},
    {"SixAxis", "G91\nG00 X5 Y5\nM07\nG01 X10 F1500\nG01 Y20 F1500 Z1 F1500\nG01 X-10\nM08\nM02\n"},
    {"Compensated", "G91\nG00 X5 Y5\nM07\nG41 G01 X10 F1500\nG01 Y20\nG01 X-10\nG40\nM08\nM02\n", 2.0f},
};

// What befalls the card in the pause after the silence that made it.
enum class Then { kSilence, kRestartThenSilence };

struct SilenceCell {
    Kind kind;
    Then then;
};
std::string SilenceName(const SilenceCell& c) {
    return std::string(c.kind.name) + (c.then == Then::kSilence ? "_TwoSilences" : "_SilenceRestartSilence");
}
void PrintTo(const SilenceCell& c, std::ostream* os) { *os << SilenceName(c); }
std::vector<SilenceCell> SilenceCells() {
    std::vector<SilenceCell> cells;
    for (const Kind& k : kKinds)
        for (Then t : {Then::kSilence, Then::kRestartThenSilence}) cells.push_back({k, t});
    return cells;
}

class SilencesInOnePause : public CardTable, public ::testing::WithParamInterface<SilenceCell> {};

TEST_P(SilencesInOnePause, ContinueCutsWhatTheCardNeverRanOrThePositionIsUnknown) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const SilenceCell& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenAt(c.kind.program, c.kind.toolRadius));
    cardsim::Card& card = server_.card();
    const Sheet plain = PlainRun();
    ASSERT_GT(plain.litMm, 10.0) << "the program never cut";

    const size_t from = card.FrameCount();
    const cardsim::PulseTotals at = card.Kept();
    const int pieces = g_pieceCount.load();
    const size_t boxes = Boxes().size();
    LateReplyOnce(190);
    MarkZero();
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([] { return g_linkLost.load() == 1; }, 60s)) << "the late reply lost no link";
    ASSERT_TRUE(HeldByLoss()) << "the silence did not hold the run";
    std::this_thread::sleep_for(300ms);
    if (c.then == Then::kRestartThenSilence) {
        // With nothing queued it loses nothing: a pause that sends little may never see it.
        card.Restart(50);
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(HeldByLoss());
        std::this_thread::sleep_for(300ms);
    }
    LateReplyOnce(2);
    ASSERT_TRUE(Eventually([] { return g_linkLost.load() == 1; }, 10s)) << "the second late reply lost no link";
    ASSERT_TRUE(HeldByLoss());
    card.SetFrameHook(nullptr);
    EXPECT_GE(Boxes().size(), boxes + 2) << "each silence tells the operator";

    if (g_linkPositionUnknown.load() == 1) {
        // Told, and nothing moves: 回退 and 继续 are refused until homing or zeroing.
        const size_t still = card.FrameCount();
        ClearStatus();
        Tap(ui::VK_F10, 50ms);
        Tap(ui::VK_F11, 50ms);
        Press(res::kPanelBack);
        Press(res::kPanelContinue);
        card.WaitForFrames(still + 30, 3000);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Moving(still), 0u) << "回退 or 继续 moved with the position unknown";
        bool told = false;
        for (const std::string& b : Boxes()) told = told || b.find(PositionUnknownText()) != std::string::npos;
        EXPECT_TRUE(told || StatusText() == PositionUnknownText()) << "nobody said the position is unknown";
        Press(res::kPanelEnd);
        ASSERT_TRUE(RunEnded());
        EXPECT_EQ(g_pieceCount.load(), pieces) << "a run whose position got lost counts no part";
        return;
    }
    Tap(ui::VK_F11, 50ms);
    ASSERT_TRUE(RunEnded()) << "the run did not end after 继续: line " << g_currentLine.load() << ", continue shown "
                            << g_continueFaceActive.load() << ", lost " << g_linkLost.load() << ", moves taken "
                            << Moving(from) << "\nthe card ran:" << Stretches(card, from);
    ASSERT_TRUE(CardIdle());
    ExpectSameCut(plain, SheetSince(card, from, at), card, from);
    EXPECT_EQ(g_pieceCount.load(), pieces + 1) << "part count";
    ExpectDisplayIsTheCard("after the run");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SilencesInOnePause, ::testing::ValuesIn(SilenceCells()),
                         [](const ::testing::TestParamInfo<SilenceCell>& info) { return SilenceName(info.param); });

// ---------------------------------------------------------------- the display after a jog in a pause

enum class Jog { kKey, kButtonStep, kButtonHold };
const char* JogName(Jog j) {
    switch (j) {
        case Jog::kKey: return "ArrowKey";
        case Jog::kButtonStep: return "ButtonStep";
        case Jog::kButtonHold: return "ButtonHeld";
    }
    return "?";
}

class JogInAPause : public CardTable, public ::testing::WithParamInterface<Jog> {};

TEST_P(JogInAPause, TheDisplayShowsWhereTheCardStands) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    ASSERT_NO_FATAL_FAILURE(OpenAt(BackProgram(kBackCuts[0])));
    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    MarkZero();
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([&] { return HeadNow(card, from, kAxisX) >= 25000; }, 60s)) << "the cut never came";
    Press(res::kPanelPause);
    ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1 && g_manualOpsAllowed.load() == 1; }, 60s));
    ASSERT_TRUE(CardIdle());
    long long y = 0;
    ASSERT_NO_FATAL_FAILURE(JogUpInPause(static_cast<PauseJog>(GetParam()), &y));
    std::this_thread::sleep_for(300ms);
    ExpectDisplayIsTheCard("after the jog");
    Tap(ui::VK_F11, 50ms);
    ASSERT_TRUE(RunEnded());
    ASSERT_TRUE(CardIdle());
    ExpectDisplayIsTheCard("after the run");
}

INSTANTIATE_TEST_SUITE_P(Jogs, JogInAPause, ::testing::Values(Jog::kKey, Jog::kButtonStep, Jog::kButtonHold),
                         [](const ::testing::TestParamInfo<Jog>& info) { return JogName(info.param); });

// ---------------------------------------------------------------- a pause at the end of the last cut

// The pause comes with the head in the last 2 to 6 mm of the last cut: the ramp is longer than
// what is left and the run ends; 回退 then says why it moves nothing, whichever way it is asked.
enum class BackKey { kF10, kButton };
class PauseAtTheEnd : public CardTable, public ::testing::WithParamInterface<BackKey> {};

TEST_P(PauseAtTheEnd, BackSaysTheRunHasEnded) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    ASSERT_NO_FATAL_FAILURE(OpenAt("G91\nG00 X5 Y5\nM07\nG01 X60 F1200\nM08\nM02\n"));
    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    MarkZero();
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([&] { return HeadNow(card, from, kAxisX) >= 5000 + 56000; }, 60s)) << "the end never came";
    PressKey(ui::VK_F9);
    ASSERT_TRUE(RunEnded());
    ASSERT_TRUE(CardIdle());
    const cardsim::PulseTotals before = card.Kept();
    ClearStatus();
    if (GetParam() == BackKey::kF10) PressKey(ui::VK_F10);
    else Press(res::kPanelBack);
    std::this_thread::sleep_for(500ms);
    for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(card.Kept().pulses[a], before.pulses[a]) << "回退 moved the head";
    EXPECT_EQ(StatusText(), "不能回退: 加工已结束");
    // 继续 leaves the pause; the head stands where the program ends.
    Tap(ui::VK_F11, 50ms);
    ASSERT_TRUE(RunEnded());
    ASSERT_TRUE(CardIdle());
    EXPECT_EQ(card.Kept().pulses[kAxisX] + pos0_[kAxisX], 65000);
    EXPECT_EQ(card.Kept().pulses[kAxisY] + pos0_[kAxisY], 5000);
    ExpectDisplayIsTheCard("after the run");
}

INSTANTIATE_TEST_SUITE_P(Keys, PauseAtTheEnd, ::testing::Values(BackKey::kF10, BackKey::kButton),
                         [](const ::testing::TestParamInfo<BackKey>& info) {
                             return std::string(info.param == BackKey::kF10 ? "F10" : "PanelButton");
                         });

// ---------------------------------------------------------------- blending words before a closed cut

struct Blend {
    const char* name;
    const char* program;
    const char* refused = "";  // the box of a program the run refuses before anything moves
};
const Blend kBlends[] = {
    {"None", "G91\nM07\nG01 X30 F2000\nG01 Y20\nG01 X-30\nG01 Y-20\nM08\nM02\n"},
    {"G64", "G91\nG64\nM07\nG01 X30 F2000\nG01 Y20\nG01 X-30\nG01 Y-20\nM08\nM02\n"},
    {"G60", "G91\nG60\nM07\nG01 X30 F2000\nG01 Y20\nG01 X-30\nG01 Y-20\nM08\nM02\n"},
    {"G64P", "G90\nG64 P0.01\nG00 X0 Y0\nM07\nG01 X30 Y0 F2000\nG01 X30 Y20\nG01 X0 Y20\nG01 X0 Y0\nM08\nM02\n"},
    // A step of 1 um before the cut turns back on itself goes its own way, not the next line's.
    {"TinyTurn", "G91\nG64\nM07\nG01 X30 F2000\nG01 Y20\nG01 X0.001\nG01 X-30.001\nG01 Y-20\nM08\nM02\n"},
    // This control has no G61: refused, not read as another word.
    {"G61", "G91\nG61\nM07\nG01 X30 F2000\nG01 Y20\nG01 X-30\nG01 Y-20\nM08\nM02\n", "第2行 不识别代码: G61"},
};
void PrintTo(const Blend& b, std::ostream* os) { *os << b.name; }

class BlendingWords : public CardTable, public ::testing::WithParamInterface<Blend> {};

TEST_P(BlendingWords, TheHeadEndsWhereTheProgramEndsAndTheDisplayIsTheCard) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const Blend& b = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenAt(b.program));
    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    MarkZero();
    if (*b.refused) {
        std::vector<std::string> boxes;
        std::mutex boxMutex;
        ui::SetResponder([&](const ui::Request& r) {
            std::lock_guard<std::mutex> lock(boxMutex);
            boxes.push_back(r.text);
            return ui::DefaultAnswer(r.flags);
        });
        const int pieces = g_pieceCount.load();
        Press(res::kPanelRun);
        EXPECT_TRUE(RunEnded());
        ui::SetResponder(nullptr);
        bool said = false;
        for (const std::string& t : boxes) said = said || t.find(b.refused) != std::string::npos;
        EXPECT_TRUE(said) << b.refused;
        for (const auto& r : card.Runs())
            EXPECT_FALSE(r.frame >= from && waysout::Moving(r)) << "a refused program moved";
        EXPECT_EQ(g_pieceCount.load(), pieces);
        ExpectDisplayIsTheCard("after the refusal");
        return;
    }
    const Sheet run = PlainRun();
    EXPECT_NEAR(run.litMm, 100.0, 0.5) << "the closed cut's length";
    EXPECT_EQ(run.end[kAxisX], 0);
    EXPECT_EQ(run.end[kAxisY], 0);
    size_t frames = 0, afterTheCut = 0;
    bool litSeen = false;
    for (const auto& r : card.Runs()) {
        if (r.frame < from || !waysout::Moving(r)) continue;
        ++frames;
        if (cutsheet::LitRun(r)) litSeen = true, afterTheCut = 0;
        else if (litSeen) ++afterTheCut;
    }
    EXPECT_EQ(afterTheCut, 0u) << "the head moved on after the closed cut";
    waysout::Measure("moving_frames", static_cast<double>(frames));
    ExpectDisplayIsTheCard("after the run");
}

INSTANTIATE_TEST_SUITE_P(Words, BlendingWords, ::testing::ValuesIn(kBlends),
                         [](const ::testing::TestParamInfo<Blend>& info) { return std::string(info.param.name); });

}  // namespace
