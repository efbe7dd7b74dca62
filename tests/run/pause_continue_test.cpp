// A pause in a lit cut, a jog in the pause (the arrow key, the panel's button held or one step),
// and F11, through the program's real run thread against the emulator's real-time queue: every
// move ends where the program says, and cuts as much lit as a run of the same program without the
// pause (the stretch the pause's ramp ran dark is cut after the continue), measured from the
// segments the card ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/jog_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/sys/threads.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "platform/ui/window.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tests/common/card_on_loopback.h"
#include "tests/common/wait.h"
#include "tests/run/paused_run.h"
#include "tests/waysout/ways_out.h"

namespace {

using namespace std::chrono_literals;
using waysout::Clock;

struct Cut {
    const char* name;
    const char* program;  // relative moves: the second run starts where the first ended
    bool curve;           // runs at its feed from its first block
};

const Cut kCuts[] = {
    {"Line", "G91\nM07\nG01 X120 F3000\nM08\nM02\n", false},
    {"Arc", "G91\nM07\nG02 X0 Y0 I40 J0 F3000\nM08\nM02\n", false},
    {"ShortLines", nullptr, false},
    {"Spiral", "G91\nM07\nG16 R10 R25 P5 F3000\nM08\nM02\n", true},
    {"Helix", "G91\nM07\nG06 R20 R40 P10 F3000\nM08\nM02\n", true},
    {"DashedArc", "G91\nG09 L5 D3\nM07\nG02 X0 Y0 I40 J0 F3000\nM08\nM02\n", false},
    {"HelicalArc", "G91\nM07\nG02 X0 Y0 I40 J0 Z5 F3000\nM08\nM02\n", false},
};

std::string ProgramOf(const Cut& c) {
    if (c.program) return c.program;
    std::string p = "G91\nM07\nG01 X0.2 F3000\n";
    for (int i = 1; i < 800; ++i) p += "G01 X0.2\n";
    return p + "M08\nM02\n";
}


// What the card ran of one run: where it ended, from where it began, and what it cut lit.
struct Ran {
    long long end[kCardAxes] = {};
    double litMm = 0;   // X, Y, Z path with the laser bit or the gate
    double litDeg = 0;  // C turned lit
};

Ran RanSince(const cardsim::Card& card, size_t from, const cardsim::PulseTotals& at) {
    Ran out;
    const cardsim::PulseTotals now = card.Kept();
    for (int a = 0; a < kCardAxes; ++a) out.end[a] = now.pulses[a] - at.pulses[a];
    const auto runs = card.Runs();
    for (size_t i = from; i < runs.size(); ++i) {
        const auto& r = runs[i];
        if (r.dropped != cardsim::Dropped::kNo || (r.gate == 0 && (r.word & 0x0004) == 0)) continue;
        const double x = static_cast<double>(r.pulses[kAxisX]), y = static_cast<double>(r.pulses[kAxisY]),
                     z = static_cast<double>(r.pulses[kAxisZ]);
        out.litMm += std::sqrt(x * x + y * y + z * z) / 1000.0;  // 1 um per pulse
        out.litDeg += std::fabs(static_cast<double>(r.pulses[kAxisC])) / 1000.0;
    }
    return out;
}

// How the operator jogs in the pause: the arrow key, the panel's Y+ button in single-step mode
// (one press, one step), or the same button held in continuous mode.
enum class Jog { kKey, kButtonStep, kButtonHold };

const char* JogName(Jog j) {
    switch (j) {
        case Jog::kKey: return "Key";
        case Jog::kButtonStep: return "ButtonStep";
        case Jog::kButtonHold: return "ButtonHold";
    }
    return "?";
}

struct Cell {
    Cut cut;
    Jog jog;
};
std::string CellName(const Cell& c) { return std::string(c.cut.name) + "_" + JogName(c.jog); }
void PrintTo(const Cell& c, std::ostream* os) { *os << CellName(c); }

std::vector<Cell> AllCells() {
    std::vector<Cell> cells;
    for (Jog j : {Jog::kKey, Jog::kButtonStep, Jog::kButtonHold})
        for (const Cut& c : kCuts) cells.push_back({c, j});
    return cells;
}


class PauseJogContinue : public PausedRun, public ::testing::WithParamInterface<Cell> {};

TEST_P(PauseJogContinue, EndsWhereTheProgramSaysAndCutsAllOfItLit) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const Cut& c = GetParam().cut;
    const Jog jog = GetParam().jog;
    ASSERT_NO_FATAL_FAILURE(Open(ProgramOf(c)));
    cardsim::Card& card = server_.card();

    // The same program without a pause.
    size_t from = card.Runs().size();
    cardsim::PulseTotals at = card.Kept();
    Press(res::kPanelRun);
    ASSERT_TRUE(RunEnded());
    ASSERT_TRUE(CardIdle());
    const Ran plain = RanSince(card, from, at);
    ASSERT_GT(plain.litMm + plain.litDeg, 10.0) << "the cut never ran lit";

    from = card.Runs().size();
    at = card.Kept();
    Press(res::kPanelRun);
    // At its feed, with more queued than the card's stop margin: the pause has a ramp to run.
    ASSERT_TRUE(Eventually([&, started = Clock::now()] {
        const auto all = card.Runs();
        const std::vector<cardsim::SegmentRun> runs(all.begin() + static_cast<long>(from), all.end());
        return waysout::AtFeed(runs, 3000) && (!c.curve || waysout::MovesBegun(runs, Clock::now()) >= 150) &&
               waysout::DeepEnough(card.QueueLevel(), Clock::now() - started);
    }, 90s)) << "the cut never reached its feed with a queue";
    waysout::Measure("queue_at_pause", card.QueueLevel());
    Press(res::kPanelPause);
    ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1 && g_manualOpsAllowed.load() == 1; }, 60s));
    ASSERT_TRUE(CardIdle());
    {
        // Where the pause landed decides what it takes back: for the record.
        size_t dropped = 0;
        const auto all = card.Runs();
        for (size_t i = from; i < all.size(); ++i) dropped += all[i].dropped != cardsim::Dropped::kNo;
        waysout::Measure("segments_the_pause_took_back", static_cast<double>(dropped));
    }

    // Up, as long as the key or button is held, then the ramp down; or one step of 2.5 mm.
    long long yAtPause = 0;
    ASSERT_NO_FATAL_FAILURE(JogUpInPause(static_cast<PauseJog>(jog), &yAtPause));
    const long long jogged = card.Kept().pulses[kAxisY] - yAtPause;

    Tap(ui::VK_F11, 50ms);
    ASSERT_TRUE(RunEnded()) << "the run did not end; manual ops " << int(g_manualOpsAllowed.load()) << ", continue shown "
                            << g_continueFaceActive.load() << ", motion busy " << g_motionBusy.load()
                            << ", move finished " << g_moveFinished.load() << ", ready " << g_machineReady.load();
    ASSERT_TRUE(CardIdle());
    const Ran paused = RanSince(card, from, at);

    waysout::Measure("jogged_um", static_cast<double>(jogged));
    waysout::Measure("lit_mm_plain", plain.litMm);
    waysout::Measure("lit_mm_paused", paused.litMm);
    waysout::Measure("lit_deg_plain", plain.litDeg);
    waysout::Measure("lit_deg_paused", paused.litDeg);
    if (jog == Jog::kButtonStep) {
        EXPECT_EQ(jogged, 2500) << "the single step is not its 2.5 mm";
    }
    for (int a = 0; a < kCardAxes; ++a)
        EXPECT_EQ(paused.end[a], plain.end[a]) << "axis " << "XYZCAB"[a] << " after a jog of " << jogged << " um";
    EXPECT_NEAR(paused.litMm, plain.litMm, 0.5) << "mm cut lit";
    EXPECT_NEAR(paused.litDeg, plain.litDeg, 0.5) << "degrees of C turned lit";
}

INSTANTIATE_TEST_SUITE_P(Cuts, PauseJogContinue, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return CellName(info.param); });

}  // namespace

// ---------------------------------------------------------------- 回退 next to a corner

// Where the head stands when the pause comes: on the first edge with the sender already past
// the corner, or a little way past the corner with the sender still on that move.
enum class Corner { kBefore, kAfter };

struct BackCell {
    BackCut cut;
    Corner at;
    bool jog;  // the arrow key in the pause, before 回退
    bool resume = false;  // 继续 instead of 回退: the cut ends whole where the program says
    // At the retrace's wait the card falls silent (the position stands), then restarts during a
    // jog and the position is told unknown: 回退 and 继续 are refused there, and only 结束 ends the run.
    bool silentAtStart = false;
};
std::string BackCellName(const BackCell& c) {
    return std::string(c.cut.name) + (c.at == Corner::kBefore ? "_BeforeTheCorner" : "_PastTheCorner") +
           (c.jog ? "_Jogged" : "") + (c.resume ? "_Continued" : "") + (c.silentAtStart ? "_UnknownAtTheStart" : "");
}
void PrintTo(const BackCell& c, std::ostream* os) { *os << BackCellName(c); }

std::vector<BackCell> AllBackCells() {
    std::vector<BackCell> cells;
    for (const BackCut& c : {kBackCuts[0], kBackCuts[1]})
        for (Corner at : {Corner::kBefore, Corner::kAfter}) cells.push_back({c, at, false});
    cells.push_back({kBackCuts[0], Corner::kBefore, true});
    cells.push_back({kBackCuts[2], Corner::kBefore, false});
    for (const BackCut& c : {kBackCuts[3], kBackCuts[8], kBackCuts[9]}) cells.push_back({c, Corner::kBefore, false});
    for (const BackCut& c : {kBackCuts[4], kBackCuts[5], kBackCuts[6], kBackCuts[7]})
        for (Corner at : {Corner::kBefore, Corner::kAfter}) cells.push_back({c, at, false});
    // Back from the six-axis move with Z slower than the retrace of Y could take it.
    cells.push_back({kBackCuts[10], Corner::kAfter, false});
    // The pause before the corner took back what the card never ran of the edge: 继续 sends it again.
    for (const BackCut& c : {kBackCuts[1], kBackCuts[5], kBackCuts[6], kBackCuts[7]}) cells.push_back({c, Corner::kBefore, false, true});
    cells.push_back({kBackCuts[0], Corner::kBefore, false, false, true});
    return cells;
}

class BackAtACorner : public PausedRun, public ::testing::WithParamInterface<BackCell> {};

TEST_P(BackAtACorner, RetreatsFromTheHeadAlongWhatTheCardRan) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const BackCell& c = GetParam();
    if (const waysout::OpenCell* o = waysout::StillOpen(BackCellName(c))) GTEST_SKIP() << "still open: " << o->what;
    ASSERT_NO_FATAL_FAILURE(Open(BackProgram(c.cut)));
    ui::Invoke([&] { g_toolRadiusComp = c.cut.compensated ? 2.0f : 0.0f; });
    cardsim::Card& card = server_.card();
    const cardsim::PulseTotals at = card.Kept();
    std::atomic<int>* const pos[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
    int pos0[kCardAxes];
    for (int a = 0; a < kCardAxes; ++a) pos0[a] = pos[a]->load();
    // What the card kept, run or still queued: where the head stands once the card is idle.
    auto head = [&](int a) { return card.Kept().pulses[a] - at.pulses[a]; };
    // Where the head is now, from what the card has run of the cut.
    const size_t runFrom = card.FrameCount();
    auto ranNow = [&](int a) {
        const auto now = Clock::now();
        double p = 0;
        for (const auto& r : card.RunsSince(runFrom)) {
            if (r.start >= now) continue;
            const double span = std::chrono::duration<double>(r.end - r.start).count();
            const auto until = std::min(now, r.RanUntil());
            const double f = span > 0 ? std::chrono::duration<double>(until - r.start).count() / span : 1.0;
            p += static_cast<double>(r.pulses[a]) * std::clamp(f, 0.0, 1.0);
        }
        return static_cast<long long>(p);
    };
    // A compensated path's element runs while the pass reads the row after it.
    const char* const second = c.cut.compensated ? "X-50" : "80";
    auto senderOnSecond = [second] {
        const int row = g_currentLine.load();
        return row >= 0 && row < kMaxProgramLines && std::string(g_programLines[row].text).find(second) != std::string::npos;
    };

    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([&] {
        if (!senderOnSecond()) return false;
        const long long x = ranNow(kAxisX) - BackCutStart(c.cut, 0), y = ranNow(kAxisY) - BackCutStart(c.cut, 1);
        if (c.at == Corner::kBefore) return x >= 35000 && x <= 46000;
        return y - c.cut.firstY >= 3000 && y - c.cut.firstY <= 20000;
    }, 90s)) << "the pause's moment never came; head " << ranNow(kAxisX) << ", " << ranNow(kAxisY) << ", line "
             << g_currentLine.load();
    Press(res::kPanelPause);
    ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1 && g_manualOpsAllowed.load() == 1; }, 60s));
    ASSERT_TRUE(CardIdle());
    waysout::Measure("paused_at_x_um", static_cast<double>(head(kAxisX)));
    waysout::Measure("paused_at_y_um", static_cast<double>(head(kAxisY)));
    if (c.at == Corner::kBefore) {
        ASSERT_LT(head(kAxisX) - BackCutStart(c.cut, 0), 50000) << "the pause let the head reach the corner";
    }
    if (c.resume) {
        Tap(ui::VK_F11, 50ms);
        ASSERT_TRUE(RunEnded());
        ASSERT_TRUE(CardIdle());
        for (int a = 0; a < 2; ++a) EXPECT_EQ(head(a), BackCutEnd(c.cut, a)) << "axis " << "XY"[a] << " off the cut's end";
        for (int a = 0; a < kCardAxes; ++a)
            EXPECT_EQ(pos[a]->load() - pos0[a], head(a)) << "position counter of axis " << "XYZCAB"[a];
        return;
    }
    // A jog in the pause, however short, is undone before the retrace: it runs on the path.
    long long jogged[2] = {0, 0};
    if (c.jog) {
        const long long x = head(kAxisX), y = head(kAxisY);
        Tap(ui::VK_UP, 150ms);
        ASSERT_TRUE(Eventually([&] {
            bool idle = false;
            ui::Invoke([&] { idle = g_jogActive.load() == 0 && g_manualMoveBusy.load() == 0; });
            return head(kAxisY) != y && idle;
        }, 30s)) << "no jog in the pause";
        ASSERT_TRUE(CardIdle());
        jogged[0] = head(kAxisX) - x;
        jogged[1] = head(kAxisY) - y;
        waysout::Measure("jogged_um", static_cast<double>(jogged[1]));
    }

    // 回退: the card's head runs back from where it stands, X and Y never forward, to the cut's start
    // (without the rapid it waits where it stands: the retrace stops at the corner, ahead of it).
    const size_t backFrom = card.FrameCount();
    const long long paused[2] = {head(kAxisX) - jogged[0], head(kAxisY) - jogged[1]};
    const long long retraceEnd[2] = {c.cut.rapidFirst ? BackCutStart(c.cut, 0) : paused[0],
                                     c.cut.rapidFirst ? BackCutStart(c.cut, 1) : paused[1]};
    Tap(ui::VK_F10, 50ms);
    ASSERT_TRUE(Eventually([&] {
        return g_manualOpsAllowed.load() == 1 && card.QueueLevel() == 0 && card.FrameCount() > backFrom + 20 &&
               head(kAxisX) == retraceEnd[0] && head(kAxisY) == retraceEnd[1];
    }, 60s)) << "the retrace did not stop where it should: head " << head(kAxisX) << ", " << head(kAxisY);
    if (c.silentAtStart) {
        // The card queues only still frames at the wait: its silence there loses no step.
        card.SilenceFor(600);
        std::this_thread::sleep_for(1000ms);
        EXPECT_EQ(g_linkPositionUnknown.load(), 0) << "a silence with nothing moving queued lost the position";
        // A restart while a jog of the wait moves drops steps nobody can count.
        const size_t jogFrom = card.FrameCount();
        ui::SetKeyState(ui::VK_UP, true);
        const bool jogQueued = Eventually([&] {
            size_t moving = 0;
            for (const auto& r : card.Runs()) moving += r.frame >= jogFrom && waysout::Moving(r) ? 1 : 0;
            return moving > 0 && card.QueueLevel() > 1;
        }, 10s);
        card.Restart(50);
        ui::SetKeyState(ui::VK_UP, false);
        ASSERT_TRUE(jogQueued) << "no jog at the retrace's wait";
        ASSERT_TRUE(Eventually([] { return g_linkPositionUnknown.load() == 1 && g_linkLost.load() == 0; }, 30s))
            << "the restart left the position known; lost " << g_linkLost.load();
        ASSERT_TRUE(CardIdle());
        const size_t from = card.FrameCount();
        Press(res::kPanelBack);
        Tap(ui::VK_F10, 50ms);
        Tap(ui::VK_F11, 50ms);
        Press(res::kPanelContinue);
        card.WaitForFrames(from + 40, 3000);
        std::this_thread::sleep_for(500ms);
        size_t moving = 0;
        for (const auto& r : card.Runs()) moving += r.frame >= from && waysout::Moving(r) ? 1 : 0;
        EXPECT_EQ(moving, 0u) << "回退 or 继续 ran at the retrace's wait with the position unknown";
        Press(res::kPanelEnd);
        ASSERT_TRUE(RunEnded());
        return;
    }
    size_t forward = 0, moving = 0;
    std::string first;
    for (const auto& r : card.Runs()) {
        if (r.frame < backFrom || !waysout::Moving(r) || !waysout::Ran(r)) continue;
        ++moving;
        if ((r.pulses[kAxisX] > 0 || r.pulses[kAxisY] > 0) && forward++ == 0)
            first = "frame " + std::to_string(r.frame) + ": X " + std::to_string(r.pulses[kAxisX]) + ", Y " +
                    std::to_string(r.pulses[kAxisY]);
    }
    waysout::Measure("forward_segments_after_back", static_cast<double>(forward));
    if (c.cut.rapidFirst) {
        EXPECT_GT(moving, 0u) << "nothing ran back";
    }
    EXPECT_EQ(forward, 0u) << forward << " of " << moving << " segments after 回退 ran forward; the first, " << first;
    // And it runs back over the path the card ran, not beside it, Z included: every point it passes
    // lies near the path the cut ran, segment by segment (the way back from a jog aside by the jog).
    {
        // From p to the nearest point of the segment a-b.
        auto toSegment = [](const std::array<double, 3>& p, const std::array<double, 3>& a, const std::array<double, 3>& b) {
            double ab[3], ap[3], len2 = 0, t = 0;
            for (int i = 0; i < 3; ++i) {
                ab[i] = b[i] - a[i];
                ap[i] = p[i] - a[i];
                len2 += ab[i] * ab[i];
                t += ab[i] * ap[i];
            }
            t = len2 > 0 ? std::clamp(t / len2, 0.0, 1.0) : 0.0;
            return std::hypot(ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]);
        };
        std::vector<std::array<double, 3>> cut = {{0, 0, 0}};
        double x = 0, y = 0, z = 0, off = 0;
        for (const auto& r : card.Runs()) {
            if (r.frame < runFrom || !waysout::Ran(r)) continue;
            const double span = std::chrono::duration<double>(r.end - r.start).count();
            const double f = span > 0 ? std::chrono::duration<double>(r.RanUntil() - r.start).count() / span : 1.0;
            x += static_cast<double>(r.pulses[kAxisX]) * std::clamp(f, 0.0, 1.0);
            y += static_cast<double>(r.pulses[kAxisY]) * std::clamp(f, 0.0, 1.0);
            z += static_cast<double>(r.pulses[kAxisZ]) * std::clamp(f, 0.0, 1.0);
            if (r.frame < backFrom) {
                cut.push_back({x, y, z});
                continue;
            }
            double nearest = 1e18;
            for (size_t i = 1; i < cut.size(); ++i) nearest = std::min(nearest, toSegment({x, y, z}, cut[i - 1], cut[i]));
            off = std::max(off, nearest);
        }
        waysout::Measure("retrace_off_path_um", off);
        const double aside = std::hypot(static_cast<double>(jogged[0]), static_cast<double>(jogged[1]));
        EXPECT_LE(off, 100.0 + aside) << "the retrace ran up to " << off << " um beside the path the card ran";
    }

    // 继续 from the start cuts it all again and ends where the program says, the counters the card's.
    Tap(ui::VK_F11, 50ms);
    ASSERT_TRUE(RunEnded());
    ASSERT_TRUE(CardIdle());
    waysout::Measure("end_y_um", static_cast<double>(head(kAxisY)));
    for (int a = 0; a < 2; ++a) EXPECT_EQ(head(a), BackCutEnd(c.cut, a)) << "axis " << "XY"[a] << " off the cut's end";
    for (int a = 0; a < kCardAxes; ++a)
        EXPECT_EQ(pos[a]->load() - pos0[a], head(a)) << "position counter of axis " << "XYZCAB"[a];
}

INSTANTIATE_TEST_SUITE_P(Corners, BackAtACorner, ::testing::ValuesIn(AllBackCells()),
                         [](const ::testing::TestParamInfo<BackCell>& info) { return BackCellName(info.param); });
