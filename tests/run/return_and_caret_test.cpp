// 回起点 in a retrace (at its wait at the cut's start and while it moves), by every way the
// operator asks it, and a run from the caret after every way a run ends early: against the
// emulator's real-time queue, judged by what the card ran.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/input_scan.h"
#include "core/machine_files.h"
#include "tests/run/paused_run.h"
#include "tests/waysout/ways_out.h"

namespace {

constexpr int kReturnButton = 1050;  // 回起点
constexpr int kBitLimitXPlus = 2, kBitStop = 20, kBitReturn = 21;

void InputBit(int bit, uint8_t inputs[4]) {
    std::fill(inputs, inputs + 4, 0);
    inputs[3 - bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
}

bool Lit(const cardsim::SegmentRun& r) { return r.gate != 0 || (r.word & 0x0004) != 0; }

// The link's frame that comes right after the card restarts.
enum class Next {
    kQueuePoll,    // the question of a full queue, after the segment that filled it
    kSegment,      // a segment, after the question that found room in the queue
};

const char* NextName(Next n) {
    switch (n) {
        case Next::kQueuePoll: return "BeforeTheQueuePoll";
        case Next::kSegment: return "BeforeASegment";
    }
    return "?";
}

class RunOnCard : public PausedRun {
protected:
    void TearDown() override {
        const uint8_t none[4] = {};
        server_.card().SetInputs(none);
        server_.card().SetFrameHook(nullptr);
        PausedRun::TearDown();
    }
    // The card restarts, silent for `ms` (or only falls silent, as a pulled cable), right after
    // the first frame it answers from now on that the link follows with a frame of kind `next`.
    void RestartBefore(Next next, int ms, bool silenceOnly = false) {
        cardsim::Card& card = server_.card();
        restartedAt_ = 0;
        card.SetFrameHook([this, &card, next, ms, silenceOnly](size_t count, const uint8_t* f) {
            if (restartedAt_.load() != 0) return;
            const bool segment = f[2] == kSegmentFrameTag;
            const int code = segment ? -1 : f[17];
            bool now = false;
            switch (next) {
                case Next::kQueuePoll: now = segment && card.QueueLevel() > 124; break;
                case Next::kSegment: now = code == kCardStatus && card.QueueLevel() <= 124; break;
            }
            if (!now) return;
            if (silenceOnly) card.SilenceFor(ms);
            else card.Restart(ms);
            restartedAt_ = count;
        });
    }
    // Once the card restarted: whether the link's next frame was of kind `next`.
    bool NextFrameWas(Next next) {
        const size_t i = restartedAt_.load();
        server_.card().WaitForFrames(i + 1, 10000);
        const auto frames = server_.card().Frames();
        if (i == 0 || i >= frames.size()) return false;
        const std::vector<uint8_t>& f = frames[i];
        const bool segment = f[2] == kSegmentFrameTag;
        switch (next) {
            case Next::kQueuePoll: return !segment && f[17] == kCardStatus;
            case Next::kSegment: return segment;
        }
        return false;
    }
    // Lit segments with steps the card ran from frame `from` on.
    size_t LitMovesRanSince(size_t from) {
        size_t n = 0;
        for (const auto& r : server_.card().Runs())
            if (r.frame >= from && Lit(r) && waysout::Moving(r) && waysout::Ran(r)) ++n;
        return n;
    }
    // A box told the operator that the position is unknown.
    bool ToldUnknown() {
        return Eventually([&] {
            for (const std::string& b : Boxes())
                if (b.find(PositionUnknownText()) != std::string::npos) return true;
            return false;
        }, 10s);
    }
    // The restart (or silence) was seen: the run paused with the card answering again, the
    // position unknown and the operator told so, and the card took no lit move after it.
    void ExpectRestartSeen(const std::string& state) {
        ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1 && g_linkLost.load() == 0; }, 30s))
            << "the restart did not pause the run: " << state << "\nnow: " << State();
        EXPECT_EQ(g_linkPositionUnknown.load(), 1) << "the restart left the position known";
        EXPECT_TRUE(ToldUnknown()) << "nobody was told the position is unknown";
        EXPECT_EQ(LitMovesRanSince(restartedAt_.load()), 0u) << "the card cut on after it restarted";
    }
    // The card's head from where it stood when the program was opened, pulses.
    long long Head(int axis) { return server_.card().Kept().pulses[axis] - open_.pulses[axis]; }
    size_t LitFramesSince(size_t from) {
        size_t n = 0;
        for (const auto& r : server_.card().Runs())
            if (r.frame >= from && Lit(r)) ++n;
        return n;
    }
    void OpenProgram(const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(Open(text));
        open_ = server_.card().Kept();
    }
    // A key as the window gives it: its state, and its message to the panel.
    void Key(int vk) {
        ui::SetKeyState(vk, true);
        ui::PostMessage(panel_, ui::WM_KEYDOWN, vk);
        ui::Invoke([] {});
        std::this_thread::sleep_for(50ms);
        ui::SetKeyState(vk, false);
    }
    void Input(int bit, std::chrono::milliseconds held) {
        uint8_t on[4];
        InputBit(bit, on);
        const uint8_t none[4] = {};
        server_.card().SetInputs(on);
        std::this_thread::sleep_for(held);
        server_.card().SetInputs(none);
    }
    std::string State() {
        return "line " + std::to_string(g_currentLine.load()) + ", run latch " + std::to_string(g_runLatch.load()) +
               ", manual ops " + std::to_string(g_manualOpsAllowed.load()) + ", return after run " +
               std::to_string(g_returnAfterRun.load()) + ", head " + std::to_string(Head(kAxisX)) + ", " +
               std::to_string(Head(kAxisY)) + ", status \"" + StatusText() + "\"";
    }
    cardsim::PulseTotals open_{};
    std::atomic<size_t> restartedAt_{0};  // frames the card had answered when it restarted
};

// ---------------------------------------------------------------- 回起点 in a retrace

enum class Way { kButton, kF12, kInput, kHome };
enum class Where { kAtTheWait, kWhileMoving };

struct ReturnCell {
    const BackCut* cut;
    Where where;
    Way way;
};

const char* WayName(Way w) {
    switch (w) {
        case Way::kButton: return "Button";
        case Way::kF12: return "F12";
        case Way::kInput: return "ReturnInput";
        case Way::kHome: return "Home";
    }
    return "?";
}

std::vector<ReturnCell> ReturnCells() {
    // Every move kind with a way back, each way at each place across the table; Home where a
    // move reads it (the line, the space arc, the six-axis move).
    const BackCut* line = &kBackCuts[0];
    const BackCut* arc = &kBackCuts[1];
    const BackCut* space = &kBackCuts[6];
    const BackCut* six = &kBackCuts[7];
    return {
        {line, Where::kAtTheWait, Way::kButton},  {line, Where::kWhileMoving, Way::kF12},
        {line, Where::kAtTheWait, Way::kHome},    {arc, Where::kAtTheWait, Way::kF12},
        {arc, Where::kWhileMoving, Way::kInput},  {space, Where::kAtTheWait, Way::kInput},
        {space, Where::kWhileMoving, Way::kHome}, {six, Where::kAtTheWait, Way::kHome},
        {six, Where::kWhileMoving, Way::kButton},
    };
}

class ReturnInRetrace : public RunOnCard, public ::testing::WithParamInterface<ReturnCell> {};

TEST_P(ReturnInRetrace, EndsTheRunAndTakesTheHeadToWhereTheRunStarted) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const ReturnCell& c = GetParam();
    // Paused on the first edge, the retrace runs back along it to the cut's start at (5, 5).
    ASSERT_NO_FATAL_FAILURE(OpenProgram(BackProgram(*c.cut)));
    const size_t from = server_.card().FrameCount();
    const int pieces = g_pieceCount.load();
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([&] { return RanNow(from, kAxisX) >= 5000 + 25000; }, 60s)) << State();
    Press(res::kPanelPause);
    ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1 && g_manualOpsAllowed.load() == 1; }, 60s));
    ASSERT_TRUE(CardIdle());
    const size_t backFrom = server_.card().FrameCount();
    Tap(ui::VK_F10, 50ms);
    if (c.where == Where::kAtTheWait) {
        ASSERT_TRUE(Eventually([&] {
            if (g_manualOpsAllowed.load() != 1 || server_.card().QueueLevel() != 0) return false;
            return server_.card().FrameCount() > backFrom + 20 && Head(kAxisX) == 5000 && Head(kAxisY) == 5000;
        }, 60s)) << "the retrace never waited at the cut's start: " << State();
    } else {
        ASSERT_TRUE(Eventually([&] { return RanNow(backFrom, kAxisX) <= -4000; }, 60s))
            << "the retrace never moved: " << State();
        ASSERT_GT(RanNow(from, kAxisX), 5000 + 3000) << "the retrace already stood at the cut's start";
    }
    const size_t asked = server_.card().FrameCount();
    ClearStatus();
    switch (c.way) {
        case Way::kButton: Press(kReturnButton); break;
        case Way::kF12: Key(ui::VK_F12); break;
        case Way::kInput: Input(kBitReturn, 300ms); break;
        case Way::kHome: Key(ui::VK_HOME); break;
    }
    const bool home = Eventually([&] {
        return Head(kAxisX) == 0 && Head(kAxisY) == 0 && Head(kAxisZ) == 0 && g_runLatch.load() == 0 &&
               !g_operatePanel.RunThreadAlive() && g_returnAfterRun.load() == 0 && server_.card().QueueLevel() == 0;
    }, 60s);
    EXPECT_TRUE(home) << "回起点 left the head off where the run started: " << State();
    EXPECT_EQ(LitFramesSince(asked), 0u) << "lit frames after 回起点";
    EXPECT_EQ(g_pieceCount.load(), pieces) << "a run 回起点 ended counts no part";
    EXPECT_EQ(g_posX.load(), 0);
    EXPECT_EQ(g_posY.load(), 0);
}

std::string ReturnCellName(const ::testing::TestParamInfo<ReturnCell>& info) {
    const ReturnCell& c = info.param;
    return std::string(c.cut->name) + (c.where == Where::kAtTheWait ? "_AtTheWait_" : "_WhileMoving_") + WayName(c.way);
}

INSTANTIATE_TEST_SUITE_P(Retrace, ReturnInRetrace, ::testing::ValuesIn(ReturnCells()), ReturnCellName);

// ---------------------------------------------------------------- run from the caret

enum class End { kEsc, kEndButton, kPauseThenEsc, kStopInput, kLimit, kCardLost, kCardRestart };

const char* EndName(End e) {
    switch (e) {
        case End::kEsc: return "Esc";
        case End::kEndButton: return "EndButton";
        case End::kPauseThenEsc: return "PauseThenEsc";
        case End::kStopInput: return "StopInput";
        case End::kLimit: return "Limit";
        case End::kCardLost: return "CardLost";
        case End::kCardRestart: return "CardRestart";
    }
    return "?";
}

// A rectangle and a circle in absolute words, its first cut started 10 mm off the origin.
const char kParts[] =
    "G90\nG00 X10 Y10\nM07\nG01 X60 Y10 F1200\nG01 X60 Y40\nG01 X10 Y40\nG01 X10 Y10\nM08\n"
    "G00 X100 Y25\nM07\nG02 X100 Y25 I-15 J0 F1200\nM08\nG00 X0 Y0\nM02\n";

struct P2 {
    double x, y;
};

class CaretAfterEarlyEnd : public RunOnCard, public ::testing::WithParamInterface<End> {
protected:
    // The lit path the card ran from frame `from` on, sampled every 0.1 mm, mm from the origin.
    std::vector<P2> LitPath(size_t from, const cardsim::PulseTotals& origin, const cardsim::PulseTotals& at) {
        std::vector<P2> out;
        double x = (at.pulses[kAxisX] - origin.pulses[kAxisX]) / 1000.0;
        double y = (at.pulses[kAxisY] - origin.pulses[kAxisY]) / 1000.0;
        for (const auto& r : server_.card().Runs()) {
            if (r.frame < from) continue;
            const double span = std::chrono::duration<double>(r.end - r.start).count();
            const double f = span > 0 ? std::clamp(std::chrono::duration<double>(r.RanUntil() - r.start).count() / span, 0.0, 1.0)
                                      : (r.dropped == cardsim::Dropped::kNo ? 1.0 : 0.0);
            const double dx = r.pulses[kAxisX] * f / 1000.0, dy = r.pulses[kAxisY] * f / 1000.0;
            const double len = std::hypot(dx, dy);
            if (Lit(r) && len > 0) {
                const int n = std::max(1, static_cast<int>(std::ceil(len / 0.1)));
                for (int i = 0; i <= n; ++i) out.push_back({x + dx * i / n, y + dy * i / n});
            }
            x += dx;
            y += dy;
        }
        return out;
    }
};

// Distance from p to the program's cuts: the rectangle and the circle.
double OffTheParts(const P2& p) {
    auto seg = [&](P2 a, P2 b) {
        const double vx = b.x - a.x, vy = b.y - a.y;
        const double t = std::clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
        return std::hypot(p.x - a.x - t * vx, p.y - a.y - t * vy);
    };
    double d = std::min({seg({10, 10}, {60, 10}), seg({60, 10}, {60, 40}), seg({60, 40}, {10, 40}), seg({10, 40}, {10, 10})});
    return std::min(d, std::fabs(std::hypot(p.x - 85, p.y - 25) - 15));
}

TEST_P(CaretAfterEarlyEnd, TheRestLandsWhereTheProgramPutsIt) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const End end = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenProgram(kParts));
    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    const int pieces = g_pieceCount.load();
    Press(res::kPanelRun);
    // On the rectangle's second edge (X 60, Y from 10 to 40), halfway up.
    ASSERT_TRUE(Eventually([&] { return RanNow(from, kAxisY) >= 10000 + 14000 && RanNow(from, kAxisX) >= 55000; }, 60s))
        << State();
    uint8_t none[4] = {};
    switch (end) {
        case End::kEsc: Key(ui::VK_ESCAPE); break;
        case End::kEndButton: Press(res::kPanelEnd); break;
        case End::kPauseThenEsc:
            Press(res::kPanelPause);
            ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1 && g_manualOpsAllowed.load() == 1; }, 60s));
            ASSERT_TRUE(CardIdle());
            Key(ui::VK_ESCAPE);
            break;
        case End::kStopInput: Input(kBitStop, 300ms); break;
        case End::kLimit: {
            uint8_t on[4];
            InputBit(kBitLimitXPlus, on);
            card.SetInputs(on);
            break;
        }
        // A pulled cable: silent long enough to be heard however loaded the machine (a restart of a
        // few ms that a late sender takes for its own lateness goes unseen).
        case End::kCardLost: card.SilenceFor(600); break;
        // Down 0.5 s with the queue full, before the link's question of it.
        case End::kCardRestart:
            RestartBefore(Next::kQueuePoll, 500);
            ASSERT_TRUE(Eventually([&] { return restartedAt_.load() != 0; }, 30s)) << "the queue never filled: " << State();
            break;
    }
    const bool lost = end == End::kCardLost || end == End::kCardRestart;
    if (end == End::kCardRestart) {
        ASSERT_NO_FATAL_FAILURE(ExpectRestartSeen(State()));
    }
    if (lost) {
        // The loss pauses the run and tells the position unknown; Esc ends it there.
        ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1 && g_linkLost.load() == 0; }, 60s)) << State();
        Key(ui::VK_ESCAPE);
    }
    ASSERT_TRUE(RunEnded()) << State();
    ASSERT_TRUE(CardIdle());
    card.SetInputs(none);
    EXPECT_EQ(g_pieceCount.load(), pieces) << "a run ended early counts no part";
    if (end == End::kLimit) {
        // Off the switch: the limit counts only while it is on.
        std::this_thread::sleep_for(300ms);
    }
    const long long stopX = Head(kAxisX), stopY = Head(kAxisY);
    ASSERT_GT(stopY, 10000 + 5000) << "the run ended off the second edge";
    // A silent card runs on what it queued, and a restart waits for a full queue, on a loaded
    // machine past the corner: where a lost card stopped, the caret run is refused anyway.
    if (!lost) {
        ASSERT_LT(stopY, 40000 - 2000) << "the run ended off the second edge";
    }

    // Run from the caret: the editor marks the line the head stood on.
    const size_t rest = card.FrameCount();
    const cardsim::PulseTotals atRest = card.Kept();
    ClearStatus();
    if (!lost) ui::PostCommand(32830);  // Ctrl+D, with the keyboard on the drawing
    if (lost) {
        // Where the head stands nobody knows: the command is refused, saying what to do first.
        ASSERT_EQ(g_linkPositionUnknown.load(), 1) << "the restart left the position known";
        const size_t boxes = Boxes().size();
        auto told = [&] {
            const std::vector<std::string> b = Boxes();
            return StatusText() == PositionUnknownText() || (b.size() > boxes && b.back() == PositionUnknownText());
        };
        ui::PostCommand(32830);
        EXPECT_TRUE(Eventually(told, 10s)) << "the refusal says nothing: " << State();
        std::this_thread::sleep_for(500ms);
        for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(card.Kept().pulses[a], atRest.pulses[a]) << "the refused run moved the head";
        EXPECT_EQ(g_runLatch.load(), 0);
        return;
    }
    ASSERT_TRUE(Eventually([] { return g_runLatch.load() != 0; }, 10s)) << "run from the caret did not start: " << State();
    ASSERT_TRUE(RunEnded()) << State();
    ASSERT_TRUE(CardIdle());
    EXPECT_EQ(g_pieceCount.load(), pieces + 1) << "the rest, cut to the program's end, counts the part once";
    const std::vector<P2> lit = LitPath(rest, open_, atRest);
    ASSERT_FALSE(lit.empty()) << "the rest cut nothing; the head stopped at " << stopX << ", " << stopY;
    double worst = 0;
    P2 at{0, 0};
    double circle = 0;
    for (const P2& p : lit) {
        const double d = OffTheParts(p);
        if (d > worst) worst = d, at = p;
        if (p.x > 70) circle += 0.1;
    }
    EXPECT_LT(worst, 0.5) << "lit " << worst << " mm off the program's cuts at (" << at.x << ", " << at.y
                          << "); the head had stopped at " << stopX << ", " << stopY;
    EXPECT_GT(circle, 80.0) << "the circle was not cut where the program puts it";
    EXPECT_EQ(Head(kAxisX), 0) << "the program ends at its origin";
    EXPECT_EQ(Head(kAxisY), 0) << "the program ends at its origin";
}

INSTANTIATE_TEST_SUITE_P(EarlyEnd, CaretAfterEarlyEnd,
                         ::testing::Values(End::kEsc, End::kEndButton, End::kPauseThenEsc, End::kStopInput, End::kLimit,
                                           End::kCardLost, End::kCardRestart),
                         [](const ::testing::TestParamInfo<End>& info) { return std::string(EndName(info.param)); });

// ---------------------------------------------------------------- a card restart in a cut

// A line of 100 mm, a half circle, a line back, lit at F1200: the card's queue fills on the line.
const char kEdgeAndArc[] = "G90\nG00 X5 Y5\nM07\nG01 X105 Y5 F1200\nG03 X105 Y45 I0 J20\nG01 X5 Y45\nM08\nG00 X0 Y0\nM02\n";
// The same line ending the program: its last second is all sent before the card runs it.
const char kEdgeLast[] = "G90\nG00 X5 Y5\nM07\nG01 X105 Y5 F1200\nM08\nM02\n";

// kRunOut: the program all sent, the card running out the last cut while only questions go out.
// kBackRunOut: 回退 from the line's middle, all of its way back sent, the card running it out.
enum class On { kLine, kArc, kRunOut, kBackRunOut };
enum class Queue { kFull, kShallow };  // shallow: the card's replies 8 ms late

struct RestartCell {
    On on;
    Queue queue;
    Next next;  // with a full queue: the frame after the restart
    int downMs;
    bool silenceOnly = false;  // a pulled cable: the card keeps its queue
};

std::string RestartCellName(const ::testing::TestParamInfo<RestartCell>& info) {
    const RestartCell& c = info.param;
    return std::string(c.on == On::kLine ? "Line_" : c.on == On::kArc ? "Arc_" : c.on == On::kRunOut ? "RunOut_" : "BackRunOut_") +
           (c.on == On::kRunOut || c.on == On::kBackRunOut ? std::string("AllSent")
            : c.queue == Queue::kShallow ? std::string("ShallowQueue")
                                         : NextName(c.next)) +
           (c.silenceOnly ? "_Silent" : "_Down") + std::to_string(c.downMs) + "ms";
}

class RestartInACut : public RunOnCard, public ::testing::WithParamInterface<RestartCell> {};

TEST_P(RestartInACut, PausesTheRunAndTellsThePositionUnknown) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const RestartCell& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenProgram(c.on == On::kRunOut ? kEdgeLast : kEdgeAndArc));
    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    if (c.queue == Queue::kShallow) card.SetReplyDelayMs(waysout::kShallowReplyDelayMs);
    const int pieces = g_pieceCount.load();
    Press(res::kPanelRun);
    // Lit, halfway along the line or a quarter into the half circle; or the last line lit with
    // 5 to 15 mm of it left, the program all sent.
    ASSERT_TRUE(Eventually([&] {
        switch (c.on) {
            case On::kLine:
            case On::kBackRunOut: return RanNow(from, kAxisX) >= 55000;
            case On::kArc: return RanNow(from, kAxisX) >= 115000;
            case On::kRunOut:
                return RanNow(from, kAxisX) >= 90000 && RanNow(from, kAxisX) <= 100000;
        }
        return false;
    }, 60s)) << State();
    if (c.on == On::kBackRunOut) {
        Press(res::kPanelPause);
        ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1 && g_manualOpsAllowed.load() == 1; }, 60s));
        ASSERT_TRUE(CardIdle());
        Tap(ui::VK_F10, 50ms);
        // 5 to 12 mm short of the cut's start: the way back is all sent.
        ASSERT_TRUE(Eventually([&] { return RanNow(from, kAxisX) <= 17000 && RanNow(from, kAxisX) >= 10000; }, 60s))
            << State();
    }
    const bool runsOut = c.on == On::kRunOut || c.on == On::kBackRunOut;
    if (c.queue == Queue::kShallow || runsOut) {
        restartedAt_ = card.FrameCount();
        card.Restart(c.downMs);
    } else {
        RestartBefore(c.next, c.downMs, c.silenceOnly);
    }
    ASSERT_TRUE(Eventually([&] { return restartedAt_.load() != 0; }, 30s)) << "the queue never filled: " << State();
    if (c.queue == Queue::kFull && !runsOut) {
        ASSERT_TRUE(NextFrameWas(c.next)) << "the restart came before another frame";
    }
    const cardsim::PulseTotals lost = card.LostByRestart();
    if (!c.silenceOnly) {
        ASSERT_TRUE(lost.pulses[kAxisX] != 0 || lost.pulses[kAxisY] != 0) << "the restart lost no move";
    }
    if (runsOut) {
        // The run has no move left to pause in, or pauses where the way back ends: the position is
        // told unknown.
        ASSERT_TRUE(Eventually([] { return g_linkPositionUnknown.load() == 1; }, 30s))
            << "the restart left the position known: " << State();
        EXPECT_TRUE(ToldUnknown()) << "nobody was told the position is unknown";
        if (Eventually([] { return g_continueFaceActive.load() == 1; }, 2s)) Key(ui::VK_ESCAPE);
    } else {
        ASSERT_NO_FATAL_FAILURE(ExpectRestartSeen(State()));
        card.SetReplyDelayMs(0);
        Key(ui::VK_ESCAPE);
    }
    ASSERT_TRUE(RunEnded()) << State();
    EXPECT_EQ(LitMovesRanSince(restartedAt_.load()), 0u) << "the card cut on after it restarted";
    EXPECT_EQ(g_pieceCount.load(), pieces) << "a part the restart left uncut was counted";
}

// Every length from a short restart to one longer than the link waits for late replies, before each
// kind of exchange a full queue makes, in the line and the arc, and with the queue shallow; and a
// silence before each.
INSTANTIATE_TEST_SUITE_P(
    Restart, RestartInACut,
    ::testing::Values(RestartCell{On::kLine, Queue::kFull, Next::kQueuePoll, 50},
                      RestartCell{On::kLine, Queue::kFull, Next::kQueuePoll, 200},
                      RestartCell{On::kLine, Queue::kFull, Next::kQueuePoll, 500},
                      RestartCell{On::kLine, Queue::kFull, Next::kQueuePoll, 800},
                      RestartCell{On::kLine, Queue::kFull, Next::kQueuePoll, 1500},
                      RestartCell{On::kLine, Queue::kFull, Next::kSegment, 500},
                      RestartCell{On::kArc, Queue::kFull, Next::kQueuePoll, 500},
                      RestartCell{On::kArc, Queue::kFull, Next::kSegment, 200},
                      RestartCell{On::kLine, Queue::kShallow, Next::kSegment, 200},
                      RestartCell{On::kArc, Queue::kShallow, Next::kSegment, 800},
                      // The pulled cable of the run from the caret, before each kind of frame.
                      RestartCell{On::kLine, Queue::kFull, Next::kQueuePoll, 600, true},
                      RestartCell{On::kArc, Queue::kFull, Next::kSegment, 600, true},
                      // The end of the last cut lost while the run waits for the card to run it out.
                      RestartCell{On::kRunOut, Queue::kFull, Next::kQueuePoll, 500},
                      RestartCell{On::kRunOut, Queue::kFull, Next::kQueuePoll, 50},
                      RestartCell{On::kBackRunOut, Queue::kFull, Next::kQueuePoll, 500},
                      RestartCell{On::kBackRunOut, Queue::kFull, Next::kQueuePoll, 50}),
    RestartCellName);

// ---------------------------------------------------------------- a restart in the last millimetres

// Two cuts of 60 mm at F3000: the last runs from X 75 to 135, all sent a second before its end.
const char kTwoCutsFast[] =
    "G91\nG00 X5 Y5\nM07\nG01 X60 F3000\nM08\nG00 X10 Y10\nM07\nG01 X60 F3000\nM08\nM02\n";

struct LastCutRestart {
    int atMm;    // the card restarts once its head passes this X
    int downMs;  // and stays silent this long
    bool silentOnly = false;  // a pulled cable: the card runs its queue out unheard
};

class RestartAtTheLastCutsEnd : public RunOnCard, public ::testing::WithParamInterface<LastCutRestart> {};

// However late in the last cut the card restarts, the run has not ended before it ran all it was
// sent: the restart is its loss, told with the position unknown, and no part counts.
TEST_P(RestartAtTheLastCutsEnd, CountsNoPartAndTellsThePositionUnknown) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const LastCutRestart& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenProgram(kTwoCutsFast));
    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    const int pieces = g_pieceCount.load(), total = g_totalCount.load();
    const size_t boxes = Boxes().size();
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([&] { return RanNow(from, kAxisX) >= c.atMm * 1000LL; }, 60s)) << State();
    restartedAt_ = card.FrameCount();
    if (c.silentOnly) {
        card.SilenceFor(c.downMs);
    } else {
        card.Restart(c.downMs);
        ASSERT_NE(card.LostByRestart().pulses[kAxisX], 0) << "the restart came after the last move: " << RanNow(from, kAxisX);
    }
    ASSERT_TRUE(Eventually([] { return g_linkPositionUnknown.load() == 1; }, 30s))
        << "the restart left the position known: " << State();
    EXPECT_TRUE(ToldUnknown()) << "nobody was told the position is unknown";
    bool lossBox = false;
    for (size_t i = boxes; i < Boxes().size(); ++i) lossBox = lossBox || Boxes()[i].find("板卡网络通讯故障") != std::string::npos;
    EXPECT_TRUE(lossBox) << "no box told of the lost card";
    if (Eventually([] { return g_continueFaceActive.load() == 1; }, 2s)) Key(ui::VK_ESCAPE);
    ASSERT_TRUE(RunEnded()) << State();
    if (!c.silentOnly) {
        EXPECT_EQ(LitMovesRanSince(restartedAt_.load()), 0u) << "the card cut on after it restarted";
    }
    EXPECT_EQ(g_pieceCount.load(), pieces) << "计件 counted a part the restart left uncut";
    EXPECT_EQ(g_totalCount.load(), total) << "总数 counted a part the restart left uncut";
    // What the window saves as the position is marked as nobody's to trust.
    EXPECT_EQ(g_linkPositionUnknown.load(), 1) << "the run's end took the position for known";
}

// 10, 7, 5 and 2 mm before the end, the card down from a blink to longer than the run waits for an
// answer; and a pulled cable there, after which nobody can tell what the card ran.
INSTANTIATE_TEST_SUITE_P(Restart, RestartAtTheLastCutsEnd,
                         ::testing::Values(LastCutRestart{125, 200}, LastCutRestart{128, 50}, LastCutRestart{128, 1000},
                                           LastCutRestart{130, 200}, LastCutRestart{133, 50}, LastCutRestart{133, 1000},
                                           LastCutRestart{130, 600, true}),
                         [](const ::testing::TestParamInfo<LastCutRestart>& info) {
                             return "X" + std::to_string(info.param.atMm) + (info.param.silentOnly ? "_Silent" : "_Down") +
                                    std::to_string(info.param.downMs) + "ms";
                         });

}  // namespace
