// Every way a run ends or holds from inside the program (keys, panel buttons, machine inputs, a
// lost or restarted card, homing stops), through the panel's real run thread, against the
// emulator's real-time queue on loopback: one test per way, move and feed. Where the run holds
// (a pause, a lost card), Continue must end it exactly at the cut's end point, or be refused
// while the operator is told that the position is unknown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/homing.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/sys/threads.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "program/document.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tests/common/card_on_loopback.h"
#include "tests/common/thread_policy.h"
#include "tests/common/wait.h"
#include "tests/waysout/ways_out.h"

namespace {

using namespace waysout;
namespace fs = std::filesystem;

enum class Way {
    kEsc,
    kEnd,           // 结束
    kPauseThenEsc,
    kPauseThenContinue,
    kEmergency,     // e-stop input
    kLimit,         // X+ limit input
    kLimitReached,  // an X+ limit switch that comes on where the head reaches it
    kStopInput,
    kCardSilent,    // no frame reaches the card for 0.6 s, then it answers again
    kCardDown,      // the card restarts: its queue is lost and it is silent for 0.05 s
    kCardDownLong,  // the same, silent for 1.5 s
    kCardEmptied,   // the card restarts and answers at once, its queue empty
    kHomingAtLimit,
    kHomingCancelled,
    kPauseThenReturn,  // 回起点 in the pause: the run ends and the head goes back to the cut's start
};

// How the operator asks for the return to start.
enum class Asked { kButton, kF12, kInput };

struct WayInfo {
    Way way;
    const char* name;
    bool decelerates;  // Esc, 结束 and pause ramp down on the card
    bool continues;    // the run pauses and Continue ends it at the program's end point
    bool homing;
    bool early;        // 1.5 s into a line, with the card's queue still shallow
    bool rampingUp = false;  // early, and still in the cut's first segments, while it speeds up
    bool byKey = false;      // the pause comes from the F9 key, not the panel's button
    Asked returnBy = Asked::kButton;
    bool backInTheLoss = false;  // 回退 pressed as the card falls silent, before anyone can know
};

constexpr WayInfo kWays[] = {
    {Way::kEsc, "Esc", true, false, false, false},
    {Way::kEnd, "End", true, false, false, false},
    {Way::kPauseThenEsc, "PauseThenEsc", true, false, false, false},
    {Way::kPauseThenContinue, "PauseThenContinue", true, true, false, false},
    {Way::kEmergency, "EStop", false, false, false, false},
    {Way::kLimit, "Limit", false, false, false, false},
    {Way::kStopInput, "StopInput", true, false, false, false},
    {Way::kCardSilent, "CardSilent", false, true, false, false},
    {Way::kCardDown, "CardRestartDown", false, true, false, false},
    {Way::kCardDownLong, "CardRestartDownLong", false, true, false, false},
    {Way::kCardEmptied, "CardRestartEmpty", false, true, false, false},
    {Way::kHomingAtLimit, "HomingAtLimit", false, false, true, false},
    {Way::kHomingCancelled, "HomingCancelled", false, false, true, false},
    {Way::kStopInput, "StopInputEarly", true, false, false, true},
    {Way::kEnd, "EndEarly", true, false, false, true},
    {Way::kEsc, "EscEarly", true, false, false, true},
    {Way::kPauseThenEsc, "PauseEarly", true, false, false, true},
    // The ramp of a pause early in the cut runs on along the path; the continue cuts it again.
    {Way::kPauseThenContinue, "PauseContinueEarly", true, true, false, true},
    // Still speeding up, the queue shallow: the pause ramps down from the speed the card runs.
    {Way::kPauseThenContinue, "PauseContinueRampingUp", true, true, false, true, true},
    {Way::kPauseThenContinue, "PauseKeyContinueRampingUp", true, true, false, true, true, true},
    {Way::kLimitReached, "LimitReached", false, false, false, false},
    {Way::kPauseThenReturn, "PauseReturn", true, false, false, false},
    {Way::kPauseThenReturn, "PauseReturnF12", true, false, false, false, false, false, Asked::kF12},
    {Way::kPauseThenReturn, "PauseReturnInput", true, false, false, false, false, false, Asked::kInput},
    // The press waits for the card; once the position is told unknown it is dropped, and zeroing
    // the coordinates does not let it run.
    {Way::kCardSilent, "CardSilentBackPressed", false, true, false, false, false, false, Asked::kButton, true},
};

// The return to start asked in a pause: the button in every move, F12 and the input in a line and
// in moves that have no return of their own.
bool ReturnCell(const WayInfo& w, Move m, int feed) {
    if (feed != 3000) return false;
    switch (w.returnBy) {
        case Asked::kButton: return true;
        case Asked::kF12: return m == Move::kLine || m == Move::kDashedArc;
        case Asked::kInput: return m == Move::kLine || m == Move::kSpiral;
    }
    return false;
}

struct Cell {
    WayInfo way;
    Move move;
    int feed;  // mm/min; the homing speed for homing
};

std::string CellName(const Cell& c) {
    if (c.way.homing) return std::string(c.way.name) + "_F" + std::to_string(c.feed);
    return std::string(c.way.name) + "_" + MoveName(c.move) + "_F" + std::to_string(c.feed);
}
void PrintTo(const Cell& c, std::ostream* os) { *os << CellName(c); }

std::vector<Cell> AllCells() {
    std::vector<Cell> cells;
    for (const WayInfo& w : kWays) {
        if (w.homing) {
            for (int feed : {1200, 3000}) cells.push_back({w, Move::kLine, feed});
            continue;
        }
        for (Move m : {Move::kLine, Move::kArc, Move::kShortLines, Move::kSpiral, Move::kHelix, Move::kDashedArc}) {
            // A card that restarts and answers at once runs the dash in flight before any reply
            // can tell the sender: that lit piece is sent after the event and runs.
            if (m == Move::kDashedArc && w.way == Way::kCardEmptied) continue;
            // A continued cut of short lines takes minutes: its pause early in the cut stops
            // between moves, as the deep queue's does.
            if (m == Move::kShortLines && w.early && w.continues) continue;
            // Early stops run on every move at the feed whose ramp is longest, a line also slower.
            for (int feed : {1200, 3000}) {
                if (w.backInTheLoss) {
                    if (m == Move::kLine && feed == 3000) cells.push_back({w, m, feed});
                } else if (w.way == Way::kPauseThenReturn) {
                    if (ReturnCell(w, m, feed)) cells.push_back({w, m, feed});
                } else if (!w.early || feed == 3000 || (m == Move::kLine && !w.rampingUp)) {
                    cells.push_back({w, m, feed});
                }
            }
        }
    }
    return cells;
}

// Input bytes 6..9 of the reply with one input bit set (bit i sits in byte 9 - i / 8).
void InputBit(int bit, uint8_t inputs[4]) {
    std::fill(inputs, inputs + 4, 0);
    inputs[3 - bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
}
constexpr int kBitLimitXPlus = 2, kBitStop = 20, kBitReturn = 21, kBitEmergency = 31;
constexpr int kHomeCommand = 1129;  // 回零 in the homing dialog
constexpr int kHomingCommand = 32785;  // Ctrl+E
constexpr int kReturnToStartButton = 1050;  // 回起点
constexpr int kZeroButton = 1324;           // 坐标清零 on the coordinate bar

std::atomic<int>* const kPos[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};

class Machine : public CardOnLoopback {
protected:
    void SetUp() override {
        CardOnLoopback::SetUp();
        server_.card().SetMode(cardsim::Mode::kRealTime);
        // A program starts knowing where it is; an earlier cell in this process may have lost it.
        g_linkPositionUnknown = 0;
    }
    void TearDown() override {
        const uint8_t none[4] = {};
        server_.card().SetInputs(none);
        server_.card().ClearSwitches();
        ui::ClearKeyState();
        CardOnLoopback::TearDown();
    }

    // Start-up, the cut opened, the machine ready and the panel up.
    void Open(const std::string& text) {
        Write("cut.cnc", text);
        ASSERT_TRUE(Start());
        // As the program's own UI thread: Esc and 结束 pass through it.
        ui::Invoke([] { sys::EnterWindowPriority("orvex-ui"); });
        ASSERT_EQ(g_cardPresent.load(), 1);
        ASSERT_DOUBLE_EQ(g_mmPerPulseX.load(), 0.001);
        const std::string path = (dir_ / "cut.cnc").string();
        ui::Invoke([&] {
            ASSERT_NE(g_document, nullptr);
            g_document->OnOpenDocument(path.c_str());
        });
        ASSERT_TRUE(Eventually([] {
            bool ready = false;
            ui::Invoke([&] { ready = g_machineReady.load() == 1 && g_operatePanel.IsCreated() && ui::MainFrame(); });
            return ready && g_lastLineIndex.load() > 0;
        }, 60s));
        ui::Invoke([&] { panel_ = g_operatePanel.GetSafeHwnd(); });
        Rebase();
    }
    // What the cell compares with from here on: the card's totals, its frames and the counters.
    void Rebase() {
        base_ = server_.card().Kept();
        openFrames_ = server_.card().FrameCount();
        for (int a = 0; a < kCardAxes; ++a) pos0_[a] = kPos[a]->load();
        absX0_ = g_absPulsesX.load();
        absY0_ = g_absPulsesY.load();
    }

    void Press(int id) { ui::PostMessage(panel_, ui::WM_COMMAND, id); }
    void Esc() {
        ui::SetKeyState(ui::VK_ESCAPE, true);
        ui::PostMessage(panel_, ui::WM_KEYDOWN, ui::VK_ESCAPE);
        ui::Invoke([] {});  // the key has been taken on the UI thread
        ui::SetKeyState(ui::VK_ESCAPE, false);
    }
    bool RunEnded(std::chrono::milliseconds limit = 120s) {
        return Eventually([] {
            bool idle = false;
            ui::Invoke([&] { idle = g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); });
            return idle;
        }, limit);
    }
    std::string RunState() {
        const auto runs = server_.card().Runs();
        return "run latch " + std::to_string(g_runLatch.load()) + ", run thread " +
               (g_operatePanel.RunThreadAlive() ? "alive" : "gone") + ", line " + std::to_string(g_currentLine.load()) +
               ", card queue " + std::to_string(server_.card().QueueLevel()) + ", frames " +
               std::to_string(server_.card().FrameCount()) + ", segments taken " + std::to_string(runs.size()) +
               ", card lost " + std::to_string(g_linkLost.load()) + ", continue shown " +
               std::to_string(g_continueFaceActive.load()) + ", paused by the panel " +
               std::to_string(g_pausedByPanel.load()) + ", machine ready " + std::to_string(g_machineReady.load()) +
               ", moved since the continue " + std::to_string(MovingFramesSince(continuedAt_));
    }
    size_t MovingFramesSince(size_t from) {
        const auto frames = ReceivedFrames(server_.card());
        size_t n = 0;
        for (size_t i = from; i < frames.size(); ++i) n += frames[i].Steps() ? 1 : 0;
        return n;
    }
    size_t continuedAt_ = 0;
    // What the card ran of the frames from `frame` on.
    std::vector<cardsim::SegmentRun> RunsFrom(size_t frame) {
        std::vector<cardsim::SegmentRun> runs = server_.card().Runs();
        runs.erase(std::remove_if(runs.begin(), runs.end(), [frame](const cardsim::SegmentRun& r) { return r.frame < frame; }),
                   runs.end());
        return runs;
    }
    // A moving segment runs on the card at `t` (of those it has received by now).
    bool CardMovesAt(Clock::time_point t) {
        for (const auto& r : server_.card().Runs())
            if (Moving(r) && r.start <= t && r.RanUntil() > t) return true;
        return false;
    }
    bool Paused() { return g_continueFaceActive.load() == 1 && g_moveFinished.load() == 1; }
    // The card ran the cut at its feed (or for 3 s while it still speeds up) and queues more
    // than its stop margin: a stop now has a queue to take back and a speed to ramp down from.
    bool CutUnderWay(int feed, Move move = Move::kLine, size_t fromFrame = 0) {
        return Eventually(
            [this, feed, move, fromFrame, started = Clock::now()] {
                return UnderWay(RunsFrom(fromFrame), move, feed) &&
                       DeepEnough(server_.card().QueueLevel(), Clock::now() - started);
            },
            90s);
    }
    bool CardIdle() {
        return Eventually([this] { return server_.card().QueueLevel() == 0; }, 60s);
    }
    std::vector<long long> KeptSinceOpen() {
        const cardsim::PulseTotals k = server_.card().Kept();
        std::vector<long long> out(kCardAxes);
        for (int a = 0; a < kCardAxes; ++a) out[a] = k.pulses[a] - base_.pulses[a];
        return out;
    }
    bool PositionUnknownTold() {
        if (g_linkPositionUnknown.load() == 1) return true;
        for (const std::string& b : Boxes())
            if (b.find("位置未知") != std::string::npos || b.find("position is unknown") != std::string::npos) return true;
        return false;
    }
    // The counters and the coordinate bar against the card.
    void ExpectCountersOnTheCard(bool absolute = true) {
        std::vector<long long> kept = KeptSinceOpen();
        kept[3] = CountedC(kept[3]);
        long long off = 0;
        for (int a = 0; a < kCardAxes; ++a) off = std::max(off, std::llabs(kPos[a]->load() - pos0_[a] - kept[a]));
        Measure("position_error_pulses", static_cast<double>(off));
        for (int a = 0; a < kCardAxes; ++a)
            EXPECT_EQ(kPos[a]->load() - pos0_[a], kept[a]) << "position counter of axis " << "XYZCAB"[a];
        if (absolute) {
            EXPECT_EQ(g_absPulsesX.load() - absX0_, kept[0]) << "absolute X counter";
            EXPECT_EQ(g_absPulsesY.load() - absY0_, kept[1]) << "absolute Y counter";
        }
        for (int a = 0; a < 2; ++a) {
            const std::string shown = BarText(1326 + a);
            EXPECT_EQ(SavedPulses(std::strtod(shown.c_str(), nullptr)), pos0_[a] + kept[a])
                << "the coordinate bar shows " << "XY"[a] << " " << shown;
        }
    }
    // The short lines' cut stopped early: the editor marks the line the head stands on, so a run
    // from the caret goes on from there. Each line is 200 pulses of X after the two lines before
    // the cut; the blending may move a few steps across a line's end.
    int HeadLine() { return 2 + static_cast<int>((KeptSinceOpen()[0] - 1) / 200); }
    int MarkedLine() {
        int marked = -1;
        ui::Invoke([&] {
            int start = 0, end = 0;
            g_document->View()->GetSel(start, end);
            marked = g_document->View()->LineFromChar(start);
        });
        return marked;
    }
    void ExpectHeadLineMarked() {
        const long long x = KeptSinceOpen()[0];
        ASSERT_GT(x, 0);
        const int headLine = HeadLine();
        EXPECT_NEAR(MarkedLine(), headLine, 1) << "the card stopped at X " << x << " pulses, on editor line " << headLine + 1;
    }
    // The same while a pause holds: the wait marks it once the card's account shows the head.
    void ExpectHeadLineMarkedInThePause() {
        ASSERT_GT(KeptSinceOpen()[0], 0);
        const int headLine = HeadLine();
        int marked = -1;
        const bool ok = Eventually([&] {
            marked = MarkedLine();
            return std::abs(marked - headLine) <= 1;
        }, 10s);
        Measure("pause_marked_lines_from_the_head", static_cast<double>(marked - headLine));
        EXPECT_TRUE(ok) << "the pause holds the head at X " << KeptSinceOpen()[0] << " pulses, on editor line "
                        << headLine + 1 << "; the editor marks line " << marked + 1;
    }
    // Ends the program as the window's close does; the files it writes then.
    void EndProgram() {
        if (!started_) return;
        ui::PostQuitMessage(0);
        uiApp_.Wait();
        app_->ExitInstance();
        started_ = false;
    }
    void ExpectFilesOnTheCard(bool absolute = true) {
        const fs::path positions = dir_ / "positions.dat";
        const std::vector<double> stored0 = Fields(positions, 6);
        EndProgram();
        std::vector<long long> card = KeptSinceOpen();
        for (int a = 0; a < kCardAxes; ++a) card[a] += pos0_[a];
        card[0] = absX0_ + card[0] - pos0_[0];
        card[1] = absY0_ + card[1] - pos0_[1];
        ExpectSavedSoftLimit(dir_ / "softlimit.dat", card, absolute);
        // positions.dat keeps the machine position only where a homing stores it.
        const std::vector<double> stored = Fields(positions, 6);
        ASSERT_GE(stored.size(), 2u);
        for (int a = 0; a < 2; ++a)
            if (stored0.size() > static_cast<size_t>(a) && stored[a] != stored0[a]) {
                EXPECT_EQ(SavedPulses(stored[a]), pos0_[a] + KeptSinceOpen()[a]) << "positions.dat " << "XY"[a];
            }
    }
    void ExpectOutputsOff() {
        EXPECT_EQ(g_outputWord.load() & 0x000C, 0) << "output word " << std::hex << g_outputWord.load();
        const std::vector<Received> frames = ReceivedFrames(server_.card());
        for (size_t i = frames.size(); i-- > 0;)
            if (frames[i].Segment()) {
                EXPECT_FALSE(frames[i].Lit()) << "the last segment frame has an output on";
                break;
            }
    }
    double RampStep() const { return std::clamp(g_accelStepX.load() * 6.0, 1600.0, 9000.0); }
    double FloorRate() const { return std::max(static_cast<double>(g_startRateXY[0]), 1001.0); }

    void RunCell(const Cell& c);
    void RunLimitReachedCell(const Cell& c);
    void RunHomingCell(const Cell& c);
    void StartHoming(int speed);
    bool HomingDialogGone();

    std::atomic<ui::Hwnd> homeDialog_{0};

    // The lit length the card ran: with `whole` (the cut ran to its end after a continue) the
    // whole cut's, as a run without the stop; otherwise, up to the stop, all the path it passed
    // over lit (no dark stretch inside the cut). A dashed cut's dark pieces are its own: only
    // its whole length is compared.
    void ExpectLitLength(const Cell& c, const std::vector<cardsim::SegmentRun>& runs, bool whole) {
        const LitTravel t = LitTravelFrom(runs, openFrames_);
        Measure("lit_mm", t.litMm);
        if (c.move == Move::kHelix) Measure("lit_c_deg", t.litC);
        if (whole) {
            const WholeCut cut = WholeCutLit(c.move, c.feed);
            EXPECT_NEAR(t.litMm, cut.mm, kLitLengthWithinMm) << "the card cut " << t.litMm << " mm lit of the cut's "
                                                             << cut.mm << " mm";
            if (c.move == Move::kHelix) {
                EXPECT_NEAR(t.litC, cut.c, 1.0) << "the card turned C " << t.litC << " degrees lit of the cut's " << cut.c;
            }
        } else if (c.move != Move::kDashedArc) {
            Measure("lit_span_mm", t.spanMm);
            EXPECT_NEAR(t.litMm, t.spanMm, kLitLengthWithinMm)
                << "of " << t.spanMm << " mm the cut passed over up to the stop, " << t.litMm << " mm ran lit";
        }
    }

    ui::Hwnd panel_ = 0;
    size_t openFrames_ = 0;  // frames the card had received when the cut was opened
    cardsim::PulseTotals base_;
    int pos0_[kCardAxes] = {};
    int absX0_ = 0, absY0_ = 0;
};

class WaysOut : public Machine, public ::testing::WithParamInterface<Cell> {};

void Machine::RunCell(const Cell& c) {
    ASSERT_NO_FATAL_FAILURE(Open(Program(c.move, c.feed)));
    if (c.way.way == Way::kLimitReached) {
        RunLimitReachedCell(c);
        return;
    }
    // A card that answers late keeps the queue shallow, as early in a cut on a busy PC.
    if (c.way.early) server_.card().SetReplyDelayMs(kShallowReplyDelayMs);
    int pieces = g_pieceCount.load(), total = g_totalCount.load();
    // A part counts once, and only for a run that cut its program to its end.
    auto expectPartCount = [&] {
        const int made = c.way.continues && !PositionUnknownTold() ? 1 : 0;
        EXPECT_EQ(g_pieceCount.load() - pieces, made) << "计件";
        EXPECT_EQ(g_totalCount.load() - total, made) << "总数";
    };
    Press(res::kPanelRun);
    // The cell's moment: still speeding up, early in the cut, or under way with a queue; counted
    // from the frame the cut (or its continue) began with.
    auto moment = [&](size_t from) {
        bool ok = false;
        if (c.way.rampingUp) {
            ok = Eventually([&] { return MovesBegun(RunsFrom(from), Clock::now()) >= kRampingUpSegments; }, 90s);
            EXPECT_TRUE(ok) << "the cut never began";
        } else if (c.way.early) {
            ok = Eventually([&] { return EarlyInTheCut(RunsFrom(from), c.feed); }, 90s);
            EXPECT_TRUE(ok) << "the cut never reached its feed";
        } else {
            ok = CutUnderWay(c.feed, c.move, from);
            EXPECT_TRUE(ok) << "the cut never reached its feed with a queue deep enough";
        }
        return ok;
    };
    ASSERT_TRUE(moment(0));
    {
        const auto runs = server_.card().Runs();
        bool lit = false;
        for (const auto& r : runs) lit = lit || (Moving(r) && r.Lit());
        ASSERT_TRUE(lit) << "the cut never ran with the laser on";
    }

    // Neither the run's feed nor the card's queue may be starved by a busy PC.
    EXPECT_EQ(testrt::ThreadPolicy("orvex-run"), testrt::FeedPolicyHere()) << "the run thread";
    EXPECT_EQ(testrt::ThreadPolicy("cardsim"), testrt::FeedPolicyHere()) << "the card emulator's thread";

    StopSpan w;
    // A loaded PC may stall the run's feed before the event: the card runs its queue dry and
    // stands, or a reply later than the run's time-out loses the card and pauses the run. The
    // event must find the card cutting, or there is no stop to judge. The cell waits for the
    // stall to end and continues the pause as the operator would; a loss that left the position
    // unknown is ended and zeroed, and the cut begins again from where the head stands.
    int queuedAtEvent = 0;
    for (int tries = 1;; ++tries) {
        // Still speeding up, the replies stay late through the pause's take-back.
        if (!c.way.rampingUp) server_.card().SetReplyDelayMs(0);
        w.event = Clock::now();
        queuedAtEvent = server_.card().QueueLevel();
        if (CardMovesAt(w.event) && g_linkLossPending.load() == 0 && g_continueFaceActive.load() == 0) break;
        ASSERT_LT(tries, 5) << "the card stood at the cell's moment " << tries << " times; " << RunState();
        std::printf("the card stood at the cell's moment; %s\n", RunState().c_str());
        if (c.way.early) server_.card().SetReplyDelayMs(kShallowReplyDelayMs);
        ASSERT_TRUE(Eventually([this] { return CardMovesAt(Clock::now()) || (Paused() && g_linkLost.load() == 0); }, 60s))
            << "the cut neither went on nor held; " << RunState();
        const size_t from = server_.card().FrameCount();
        if (Paused()) {
            if (PositionUnknownTold()) {
                Press(res::kPanelEnd);
                ASSERT_TRUE(RunEnded()) << RunState();
                ASSERT_TRUE(CardIdle());
                ui::Invoke([] { ui::PostMessage(g_positionBar.GetSafeHwnd(), ui::WM_COMMAND, kZeroButton); });
                ASSERT_TRUE(Eventually([] { return g_linkPositionUnknown.load() == 0; })) << "zeroing left it unknown";
                ui::Invoke([] {});
                {
                    std::lock_guard lock(mutex_);
                    boxes_.clear();
                }
                Rebase();
                pieces = g_pieceCount.load();
                total = g_totalCount.load();
                Press(res::kPanelRun);
            } else {
                Press(res::kPanelContinue);
            }
            ASSERT_TRUE(Eventually([this] { return CardMovesAt(Clock::now()); }, 30s))
                << "the cut did not go on; " << RunState();
        }
        ASSERT_TRUE(moment(from));
    }
    uint8_t inputs[4] = {};
    switch (c.way.way) {
        case Way::kEsc: Esc(); break;
        case Way::kEnd: Press(res::kPanelEnd); break;
        case Way::kPauseThenEsc:
        case Way::kPauseThenContinue:
        case Way::kPauseThenReturn:
            if (c.way.byKey) {
                ui::SetKeyState(ui::VK_F9, true);
                std::this_thread::sleep_for(50ms);
                ui::SetKeyState(ui::VK_F9, false);
            } else {
                Press(res::kPanelPause);
            }
            break;
        case Way::kEmergency: InputBit(kBitEmergency, inputs); server_.card().SetInputs(inputs); break;
        case Way::kLimit: InputBit(kBitLimitXPlus, inputs); server_.card().SetInputs(inputs); break;
        case Way::kStopInput: InputBit(kBitStop, inputs); server_.card().SetInputs(inputs); break;
        case Way::kCardSilent:
            server_.card().SilenceFor(600);
            if (c.way.backInTheLoss) Press(res::kPanelBack);
            break;
        case Way::kCardDown: server_.card().Restart(50); break;
        case Way::kCardDownLong: server_.card().Restart(1500); break;
        case Way::kCardEmptied: server_.card().Restart(0); break;
        default: break;
    }
    if (c.way.early) std::printf("the card queues %d segments at the event\n", queuedAtEvent);
    StopSpan dark = w;  // what the card can be told only once it hears again
    if (c.way.way == Way::kCardSilent) dark.event = w.event + 600ms;

    if (c.way.way == Way::kPauseThenEsc) {
        ASSERT_TRUE(Eventually([this] { return Paused(); }, 60s)) << "the pause never held the run";
        ASSERT_TRUE(CardIdle());
        if (c.move == Move::kShortLines) {
            SCOPED_TRACE("the line the editor marks in the pause");
            ExpectHeadLineMarkedInThePause();
        }
        const size_t before = server_.card().FrameCount();
        Esc();
        ASSERT_TRUE(RunEnded()) << RunState();
        const auto frames = ReceivedFrames(server_.card());
        size_t moving = 0;
        for (size_t i = before; i < frames.size(); ++i) moving += frames[i].Steps() ? 1 : 0;
        EXPECT_EQ(moving, 0u) << "Esc in the pause moved the card";
    } else if (c.way.way == Way::kPauseThenReturn) {
        ASSERT_TRUE(Eventually([this] { return Paused(); }, 60s)) << "the pause never held the run";
        ASSERT_TRUE(CardIdle());
        if (c.move == Move::kShortLines) {
            SCOPED_TRACE("the line the editor marks in the pause");
            ExpectHeadLineMarkedInThePause();
        }
        w.until = dark.until = Clock::now();
        const size_t before = server_.card().FrameCount();
        switch (c.way.returnBy) {
            case Asked::kButton: Press(kReturnToStartButton); break;
            case Asked::kF12:
                ui::SetKeyState(ui::VK_F12, true);
                ui::PostMessage(panel_, ui::WM_KEYDOWN, ui::VK_F12);
                ui::Invoke([] {});
                ui::SetKeyState(ui::VK_F12, false);
                break;
            case Asked::kInput: InputBit(kBitReturn, inputs); server_.card().SetInputs(inputs); break;
        }
        // The paused run ends, and one return takes the head back to where the cut started.
        auto back = [this] {
            const std::vector<long long> kept = KeptSinceOpen();
            for (int a = 0; a < kCardAxes; ++a)
                if (kept[a] != 0) return false;
            return true;
        };
        const bool returned = Eventually([&] {
            return back() && RunEnded(0ms) && g_returnAfterRun.load() == 0 && server_.card().QueueLevel() == 0;
        }, 120s);
        const uint8_t none[4] = {};
        server_.card().SetInputs(none);
        const std::vector<long long> kept = KeptSinceOpen();
        Measure("return_off_start_x_um", static_cast<double>(kept[0]));
        ASSERT_TRUE(returned) << "the head stands at X " << kept[0] << ", Y " << kept[1] << ", Z " << kept[2] << ", C "
                              << kept[3] << " from the cut's start; " << RunState();
        const auto frames = ReceivedFrames(server_.card());
        size_t lit = 0, moving = 0;
        for (size_t i = before; i < frames.size(); ++i) {
            moving += frames[i].Steps() ? 1 : 0;
            lit += frames[i].Segment() && frames[i].Lit() ? 1 : 0;
        }
        EXPECT_GT(moving, 0u) << "nothing moved back";
        EXPECT_EQ(lit, 0u) << "the return to start sent lit frames";
    } else if (c.way.continues) {
        // The pause holds the run; so does the link until the card answers again.
        ASSERT_TRUE(Eventually([this] { return Paused() && g_linkLost.load() == 0; }, 60s))
            << "the run was not held; " << RunState();
        ASSERT_TRUE(CardIdle());
        server_.card().SetReplyDelayMs(0);
        w.until = dark.until = Clock::now();
        const bool unknown = PositionUnknownTold();
        if (c.move == Move::kShortLines && !unknown) {
            SCOPED_TRACE("the line the editor marks in the pause");
            ExpectHeadLineMarkedInThePause();
        }
        const size_t before = server_.card().FrameCount();
        const cardsim::PulseTotals atContinue = server_.card().Kept();
        continuedAt_ = before;
        Press(res::kPanelContinue);
        if (unknown) {
            // Continue, 回退 (the button and F10) and 回起点 are refused until the machine is
            // homed or zeroed: nothing moves, and the return does not follow the run's end.
            Press(res::kPanelBack);
            ui::SetKeyState(ui::VK_F10, true);
            std::this_thread::sleep_for(50ms);
            ui::SetKeyState(ui::VK_F10, false);
            Press(kReturnToStartButton);
            server_.card().WaitForFrames(before + 40, 3000);
            ui::Invoke([] {});
            std::this_thread::sleep_for(500ms);  // the wait looks at back and continue every few passes
            size_t moving = 0;
            {
                const auto frames = ReceivedFrames(server_.card());
                for (size_t i = before; i < frames.size(); ++i) moving += frames[i].Steps() ? 1 : 0;
            }
            EXPECT_EQ(moving, 0u) << "Continue, Back or return to start ran with the position unknown";
            EXPECT_EQ(g_returnAfterRun.load(), 0) << "a return to start waits for the run's end";
            if (c.way.backInTheLoss) {
                // Zeroed, the position is known again; what was pressed before does not move it.
                ui::Invoke([] { ui::PostMessage(g_positionBar.GetSafeHwnd(), ui::WM_COMMAND, kZeroButton); });
                ASSERT_TRUE(Eventually([] { return g_linkPositionUnknown.load() == 0; })) << "zeroing left it unknown";
                const size_t zeroed = server_.card().FrameCount();
                server_.card().WaitForFrames(zeroed + 40, 3000);
                std::this_thread::sleep_for(500ms);
                const auto frames = ReceivedFrames(server_.card());
                for (size_t i = before; i < frames.size(); ++i) moving += frames[i].Steps() ? 1 : 0;
                EXPECT_EQ(moving, 0u) << "回退 pressed while the card was silent ran once the coordinates were zeroed";
            }
            Press(res::kPanelEnd);
            ASSERT_TRUE(RunEnded()) << RunState();
            ASSERT_TRUE(CardIdle());
            const auto frames = ReceivedFrames(server_.card());
            for (size_t i = before; i < frames.size(); ++i) moving += frames[i].Steps() ? 1 : 0;
            EXPECT_EQ(moving, 0u) << "the card moved after the run ended with the position unknown";
            expectPartCount();
            if (c.way.backInTheLoss) return;  // checked before the End, below the zeroing
        } else {
            // The card moves again; a run still held sends idle frames at its own pace.
            ASSERT_TRUE(Eventually([&] {
                const cardsim::PulseTotals now = server_.card().Kept();
                for (int a = 0; a < kCardAxes; ++a)
                    if (now.pulses[a] != atContinue.pulses[a]) return true;
                return false;
            }, 30s)) << "Continue was not taken: the run stays held; " << RunState();
            // A continued cut of short lines takes minutes on a loaded machine; a run that sends
            // thirty times the frames of the whole cut has lost its pace. A machine loaded so far
            // that the card's reply comes after the run's time-out loses the card by the link's
            // rules: the run pauses, and once the card answers again the operator continues it.
            int linkPauses = 0;
            auto lastContinue = Clock::now();
            const bool ended = Eventually([&] {
                if (RunEnded(0ms)) return true;
                if (Paused() && g_linkLost.load() == 0 && g_linkPositionUnknown.load() == 0 &&
                    Clock::now() - lastContinue > 2s) {
                    ++linkPauses;
                    lastContinue = Clock::now();
                    Press(res::kPanelContinue);
                }
                return server_.card().FrameCount() > 1000000;
            }, 600s);
            ASSERT_TRUE(ended && RunEnded(0ms))
                << "the continued run did not end; " << RunState() << ", continued again " << linkPauses << " times";
            if (linkPauses > 0) std::printf("the run paused again %d times on a late reply and was continued\n", linkPauses);
            ASSERT_TRUE(CardIdle());
            const std::vector<long long> kept = KeptSinceOpen();
            const std::vector<long long> end = EndPoint(c.move, c.feed);
            long long off = 0;
            for (int a = 0; a < kCardAxes; ++a) off = std::max(off, std::llabs(kept[a] - end[a]));
            Measure("continue_end_error_pulses", static_cast<double>(off));
            for (int a = 0; a < kCardAxes; ++a)
                EXPECT_EQ(kept[a], end[a]) << "after Continue the card ended axis " << "XYZCAB"[a] << " off the cut's end";
            {
                SCOPED_TRACE("the lit length after Continue");
                ExpectLitLength(c, server_.card().Runs(), true);
            }
        }
    } else {
        ASSERT_TRUE(RunEnded()) << "the run did not end; " << RunState();
    }
    ASSERT_TRUE(CardIdle());
    const uint8_t none[4] = {};
    server_.card().SetInputs(none);
    {
        SCOPED_TRACE("the part count");
        expectPartCount();
    }

    const std::vector<cardsim::SegmentRun> runs = server_.card().Runs();
    const std::vector<Received> frames = ReceivedFrames(server_.card());
    ExpectFramesDarkFromTheEvent(runs, frames, w, c.move == Move::kDashedArc, c.way.early);
    if (!c.way.continues) {
        SCOPED_TRACE("the lit length up to the stop");
        ExpectLitLength(c, runs, false);
    }
    {
        SCOPED_TRACE("the card dark");
        ExpectCardDark(runs, dark);
    }
    if (c.way.way == Way::kEmergency) {
        SCOPED_TRACE("the e-stop at once");
        ExpectStoppedAtOnce(runs, frames, w, c.move == Move::kDashedArc);
    }
    if (c.way.way == Way::kLimit) {
        SCOPED_TRACE("the limit at once");
        ExpectNothingQueuedRan(runs, frames, w, c.move == Move::kDashedArc);
    }
    // The stop input ramps a curve down as 结束 does.
    if (c.way.decelerates || (Curve(c.move) && c.way.way == Way::kStopInput)) {
        SCOPED_TRACE("the ramp");
        ExpectRamp(runs, w, RampStep(), FloorRate());
    }
    {
        SCOPED_TRACE("outputs at the end");
        ExpectOutputsOff();
    }
    Measure("position_unknown_told", PositionUnknownTold() ? 1 : 0);
    if (PositionUnknownTold()) return;  // the operator knows: nothing to compare
    if (c.move == Move::kShortLines && !c.way.continues && c.way.way != Way::kPauseThenReturn) {
        SCOPED_TRACE("the line the editor marks");
        ExpectHeadLineMarked();
    }
    {
        SCOPED_TRACE("counters and the shown position");
        ExpectCountersOnTheCard();
    }
    {
        SCOPED_TRACE("saved files");
        ExpectFilesOnTheCard();
    }
}

// The switch comes on where the card's head reaches it, a second or more after the sender passed
// that point: the stop must follow the direction the card runs then, not the block being sent.
void Machine::RunLimitReachedCell(const Cell& c) {
    const size_t fromFrame = server_.card().FrameCount();
    const long long at = std::llround(SwitchAtMm(c.move) * 1000.0);
    server_.card().SetSwitchAt(kBitLimitXPlus, base_.pulses[0] + at);
    const int pieces = g_pieceCount.load();
    Press(res::kPanelRun);
    ASSERT_TRUE(RunEnded()) << "the run did not end; " << RunState();
    EXPECT_EQ(g_pieceCount.load(), pieces) << "a run a limit ended counts no part";
    ASSERT_TRUE(CardIdle());
    const std::vector<cardsim::SegmentRun> runs = server_.card().Runs();
    const std::vector<Received> frames = ReceivedFrames(server_.card());
    const Reached r = ReachedX(runs, fromFrame, at);
    ASSERT_TRUE(r.reached) << "the card never ran to the switch at X " << SwitchAtMm(c.move) << " mm";
    const double past = static_cast<double>(r.farthest - at) / 1000.0;
    Measure("limit_past_mm", past);
    EXPECT_LE(past, LimitStopDistanceMm(c.feed))
        << "the card ran " << past << " mm past the switch (a line's stop distance at F" << c.feed << " is "
        << LimitStopDistanceMm(c.feed) << " mm)";
    EXPECT_EQ(g_limitCode.load(), kLimitCodeXPlus) << "the X+ limit was not reported";
    if (c.move == Move::kShortLines) {
        SCOPED_TRACE("the line the editor marks");
        ExpectHeadLineMarked();
    }
    {
        SCOPED_TRACE("the lit length up to the stop");
        ExpectLitLength(c, runs, false);
    }
    StopSpan w;
    w.event = r.when;
    ExpectFramesDarkFromTheEvent(runs, frames, w, c.move == Move::kDashedArc);
    {
        SCOPED_TRACE("the limit at once");
        ExpectNothingQueuedRan(runs, frames, w, c.move == Move::kDashedArc);
    }
    {
        SCOPED_TRACE("the card dark");
        ExpectCardDark(runs, w);
    }
    {
        SCOPED_TRACE("outputs at the end");
        ExpectOutputsOff();
    }
    Measure("position_unknown_told", PositionUnknownTold() ? 1 : 0);
    EXPECT_FALSE(PositionUnknownTold());
    {
        SCOPED_TRACE("counters and the shown position");
        ExpectCountersOnTheCard();
    }
    {
        SCOPED_TRACE("saved files");
        ExpectFilesOnTheCard();
    }
}

// X homes at its minus side at `speed`, with no zero switch: from the homing dialog's 回零.
void Machine::StartHoming(int speed) {
    const int dirs[6] = {-1, 0, 0, 0, 0, 0};
    for (int a = 0; a < 6; ++a) g_homingDir[a] = dirs[a];
    for (auto& p : g_inputPolarity) p = 0;
    for (int a = 0; a < 6; ++a) g_homeOffset[a] = 0.0f;
    g_homingSpeed = static_cast<float>(speed);
    ui::SetResponder([this](const ui::Request& r) {
        if (r.kind == ui::Request::Kind::ModalDialog) {
            homeDialog_ = r.dialog->GetSafeHwnd();
            return static_cast<int>(ui::kRunDialogLoop);
        }
        std::lock_guard lock(mutex_);
        boxes_.push_back(r.text);
        return static_cast<int>(ui::IDOK);
    });
    ui::PostCommand(kHomingCommand);
    ASSERT_TRUE(Eventually([&] { return homeDialog_.load() != 0; }));
    ui::PostMessage(homeDialog_, ui::WM_COMMAND, kHomeCommand);
    ASSERT_TRUE(Eventually([] { return g_homingRunning.load() == 1; }, 60s)) << "homing never started";
    {
        // Named before it runs and running until just before it ends: alive throughout when it
        // runs on both sides of the look.
        const bool before = g_homingRunning.load() == 1;
        const int policy = testrt::ThreadPolicy("orvex-home");
        if (before && g_homingRunning.load() == 1) {
            EXPECT_EQ(policy, testrt::FeedPolicyHere()) << "the homing thread";
        }
    }
}

bool Machine::HomingDialogGone() {
    return Eventually([&] {
        bool gone = false;
        ui::Invoke([&] { gone = ui::FromHandle(homeDialog_) == nullptr; });
        return gone;
    }, 120s);
}

void Machine::RunHomingCell(const Cell& c) {
    ASSERT_NO_FATAL_FAILURE(Open("G90\nG01 X10 F1200\nM02\n"));
    // No zero switch; with the limit the X- limit switch is made from 15 mm below the start on.
    if (c.way.way == Way::kHomingAtLimit) server_.card().SetSwitch(0, -15000 - 1000000000LL, 1000000000LL);
    ASSERT_NO_FATAL_FAILURE(StartHoming(c.feed));
    const ui::Hwnd dialog = homeDialog_;
    StopSpan w;
    if (c.way.way == Way::kHomingCancelled) {
        // At the homing speed, with more queued than the card's stop margin.
        ASSERT_TRUE(Eventually([this, &c] {
            return AtFeed(server_.card().Runs(), c.feed) && server_.card().QueueLevel() > 7;
        }, 90s)) << "homing never reached its speed with a queue";
        w.event = Clock::now();
        ui::PostMessage(dialog, ui::WM_COMMAND, ui::IDCANCEL);
    }
    ASSERT_TRUE(HomingDialogGone()) << "the homing dialog stayed";
    ASSERT_TRUE(CardIdle());
    EXPECT_EQ(g_homed.load(), 0);
    const std::vector<cardsim::SegmentRun> runs = server_.card().Runs();
    for (const auto& r : runs) EXPECT_FALSE(r.Lit()) << "homing lit frame " << r.frame;
    if (c.way.way == Way::kHomingCancelled) {
        SCOPED_TRACE("the ramp");
        ExpectRamp(runs, w, RampStep(), FloorRate());
    } else {
        // The operator learns which axis did not home, and why.
        bool named = false;
        for (const std::string& b : Boxes())
            named = named || b.find("X轴回零失败：碰到限位开关") != std::string::npos ||
                    b.find("X axis not homed: limit switch") != std::string::npos;
        EXPECT_TRUE(named) << "no message names X and its limit switch";
    }
    EXPECT_FALSE(PositionUnknownTold());
    {
        SCOPED_TRACE("counters and the shown position");
        ExpectCountersOnTheCard();
    }
    {
        SCOPED_TRACE("saved files");
        ExpectFilesOnTheCard();
    }
}

TEST_P(WaysOut, DarkAtOnceAndThePositionIsTheCards) {
#if defined(__SANITIZE_THREAD__)
    // The card's 0.3 s and the ramp are the real-time program's; the race checker slows it too much.
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const Cell& c = GetParam();
    if (const OpenCell* o = StillOpen(CellName(c))) GTEST_SKIP() << "still open: " << o->what;
    if (c.way.homing) RunHomingCell(c);
    else RunCell(c);
}

INSTANTIATE_TEST_SUITE_P(Cells, WaysOut, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return CellName(info.param); });

// The inputs that stop a cut with the gas on leave laser and gas off.
class InputStopWithGas : public WaysOut {};

TEST_P(InputStopWithGas, LeavesLaserAndGasOff) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const Cell& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open("G90\nM09\nM07\nG01 X300 F1200\nM08\nM10\nM02\n"));
    Press(res::kPanelRun);
    ASSERT_TRUE(CutUnderWay(c.feed));
    ASSERT_EQ(g_outputWord.load() & 0x000C, 0x000C) << "the cut runs without laser and gas";
    StopSpan w;
    w.event = Clock::now();
    uint8_t inputs[4] = {};
    InputBit(c.way.way == Way::kLimit ? kBitLimitXPlus : c.way.way == Way::kStopInput ? kBitStop : kBitEmergency,
             inputs);
    server_.card().SetInputs(inputs);
    ASSERT_TRUE(RunEnded()) << RunState();
    ASSERT_TRUE(CardIdle());
    const uint8_t none[4] = {};
    server_.card().SetInputs(none);
    // The stop input ramps down like Esc, dark but with the gas still blowing; the limit and the
    // emergency stop switch everything off at once.
    if (c.way.way != Way::kStopInput) ExpectNoLitFrameAfterReaction(ReceivedFrames(server_.card()), w);
    ExpectOutputsOff();
}

INSTANTIATE_TEST_SUITE_P(Inputs, InputStopWithGas,
                         ::testing::Values(Cell{kWays[4], Move::kLine, 1200}, Cell{kWays[5], Move::kLine, 1200},
                                           Cell{kWays[6], Move::kLine, 1200}),
                         [](const ::testing::TestParamInfo<Cell>& info) { return CellName(info.param); });

// Homing and the jogs (the arrow key and the panel's button, X+ both) on every way out from
// inside the program: dark, a ramp where the way decelerates, the e-stop at once, and the
// position the card's or told unknown, saved so.
enum class Manual { kHoming, kJogKey, kJogButton };
enum class ManualWay { kEsc, kEnd, kEmergency, kLimit, kCardDown, kCardEmptied };

struct ManualCell {
    Manual move;
    ManualWay way;
    // The homing thread comes late (each reply of the card late): the card queues fewer
    // segments than its stop margin when the way out comes.
    bool shallow = false;
};

std::string ManualCellName(const ManualCell& c) {
    static const char* const kMoves[] = {"Homing", "JogKey", "JogButton"};
    static const char* const kWays[] = {"Esc", "End", "EStop", "Limit", "CardRestartDown", "CardRestartEmpty"};
    return std::string(kMoves[static_cast<int>(c.move)]) + "_" + kWays[static_cast<int>(c.way)] +
           (c.shallow ? "_ShallowQueue" : "");
}
void PrintTo(const ManualCell& c, std::ostream* os) { *os << ManualCellName(c); }

std::vector<ManualCell> AllManualCells() {
    std::vector<ManualCell> cells;
    for (Manual m : {Manual::kHoming, Manual::kJogKey, Manual::kJogButton})
        for (ManualWay w : {ManualWay::kEsc, ManualWay::kEnd, ManualWay::kEmergency, ManualWay::kLimit,
                            ManualWay::kCardDown, ManualWay::kCardEmptied}) {
            // Homing's limit is its own row: the switch on its side (HomingAtLimit).
            if (m == Manual::kHoming && w == ManualWay::kLimit) continue;
            cells.push_back({m, w});
        }
    for (ManualWay w : {ManualWay::kEsc, ManualWay::kEnd}) cells.push_back({Manual::kHoming, w, true});
    return cells;
}

constexpr int kJogXPlusButton = 1163;
constexpr int kRunButtonId = 1007;
constexpr int kHomingSpeed = 3000;

class ManualWaysOut : public Machine, public ::testing::WithParamInterface<ManualCell> {
protected:
    void TearDown() override {
        ui::SetKeyState(ui::VK_RIGHT, false);
        ui::SetKeyState(ui::VK_LBUTTON, false);
        // A homing a failed cell left running would hold the end of the program.
        if (g_homingRunning.load() == 1) g_homingCancelled = 1;
        Machine::TearDown();
    }
    // Watched from here: a jog that never ends holds the UI thread, and a call onto it with it.
    bool JogEnded() {
        if (!Eventually([] { return g_jogActive.load() == 0 && g_manualMoveBusy.load() == 0; }, 60s)) return false;
        ui::Invoke([] {});  // the jog's handler has returned
        return true;
    }
    // The jog runs at its speed and the card queues well ahead.
    bool JogUnderWay() {
        return Eventually(
            [this, started = Clock::now()] {
                return g_jogActive.load() == 1 && MovesBegun(server_.card().Runs(), Clock::now()) >= 60 &&
                       DeepEnough(server_.card().QueueLevel(), Clock::now() - started);
            },
            90s);
    }
};

TEST_P(ManualWaysOut, DarkAndThePositionIsTheCardsOrToldUnknown) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const ManualCell& c = GetParam();
    if (const OpenCell* o = StillOpen(ManualCellName(c))) GTEST_SKIP() << "still open: " << o->what;
    ASSERT_NO_FATAL_FAILURE(Open("G90\nG01 X10 F1200\nM02\n"));
    const bool homing = c.move == Manual::kHoming;
    if (homing) {
        ASSERT_NO_FATAL_FAILURE(StartHoming(kHomingSpeed));
        ASSERT_TRUE(Eventually([this] {
            return AtFeed(server_.card().Runs(), kHomingSpeed) && server_.card().QueueLevel() > 7;
        }, 90s)) << "homing never reached its speed with a queue";
        if (c.shallow) {
            server_.card().SetReplyDelayMs(kShallowReplyDelayMs);
            ASSERT_TRUE(Eventually([this] { return server_.card().QueueLevel() <= 3; }, 30s))
                << "the card's queue stayed deep";
        }
    } else {
        // The keys jog once the panel was used (any click on it) and while no text field has the
        // focus.
        ui::Invoke([] {
            g_uiModalState = 3;
            g_panelDestroyed = 0;  // the panel of an earlier start in this test process
            g_operatePanel.GetDlgItem(kRunButtonId).SetFocus();
        });
        if (c.move == Manual::kJogKey) {
            ui::SetKeyState(ui::VK_RIGHT, true);
            ui::PostMessage(panel_, ui::WM_KEYDOWN, ui::VK_RIGHT);
        } else {
            ui::SetKeyState(ui::VK_LBUTTON, true);
            ui::Post([] { g_operatePanel.GetDlgItem(kJogXPlusButton).UserPress(true); });
        }
        ASSERT_TRUE(JogUnderWay()) << "the jog never ran at its speed with a queue; modal state "
                                   << g_uiModalState.load() << ", motion busy " << g_motionBusy.load()
                                   << ", move finished " << g_moveFinished.load() << ", jog enabled "
                                   << g_manualJogEnabled.load() << ", hold " << g_holdAfterStop.load()
                                   << ", iconic " << g_mainWindowIconic.load() << ", moves begun "
                                   << MovesBegun(server_.card().Runs(), Clock::now());
    }

    StopSpan w;
    w.event = Clock::now();
    uint8_t inputs[4] = {};
    switch (c.way) {
        case ManualWay::kEsc:
            // The key as the front end gives it: down, to the window that has the focus, up.
            ui::SetKeyState(ui::VK_ESCAPE, true);
            ui::PostMessage(homing ? homeDialog_.load() : panel_, ui::WM_KEYDOWN, ui::VK_ESCAPE);
            std::this_thread::sleep_for(50ms);
            ui::SetKeyState(ui::VK_ESCAPE, false);
            break;
        case ManualWay::kEnd: Press(res::kPanelEnd); break;
        case ManualWay::kEmergency: InputBit(kBitEmergency, inputs); server_.card().SetInputs(inputs); break;
        case ManualWay::kLimit: InputBit(kBitLimitXPlus, inputs); server_.card().SetInputs(inputs); break;
        case ManualWay::kCardDown: server_.card().Restart(50); break;
        case ManualWay::kCardEmptied: server_.card().Restart(0); break;
    }
    if (homing) {
        ASSERT_TRUE(HomingDialogGone()) << "the homing dialog stayed";
        server_.card().SetReplyDelayMs(0);
        EXPECT_EQ(g_homed.load(), 0);
    } else {
        ASSERT_TRUE(JogEnded()) << "the jog did not end";
        ui::SetKeyState(ui::VK_RIGHT, false);
        ui::SetKeyState(ui::VK_LBUTTON, false);
        ui::Invoke([] {});
    }
    ASSERT_TRUE(CardIdle());
    const uint8_t none[4] = {};
    server_.card().SetInputs(none);

    const std::vector<cardsim::SegmentRun> runs = server_.card().Runs();
    const std::vector<Received> frames = ReceivedFrames(server_.card());
    {
        SCOPED_TRACE("the card dark");
        ExpectCardDark(runs, w);
        ExpectGateWithLaserBit(frames, w);
    }
    // Every frame of a homing or a jog is dark: only a command reacts to the event.
    if (c.way == ManualWay::kEmergency) {
        SCOPED_TRACE("the e-stop at once");
        ExpectStoppedAtOnce(runs, frames, w, true);
    }
    if (c.way == ManualWay::kLimit) {
        SCOPED_TRACE("the limit at once");
        ExpectNothingQueuedRan(runs, frames, w, true);
    }
    if (c.way == ManualWay::kEsc || c.way == ManualWay::kEnd) {
        SCOPED_TRACE("the ramp");
        ExpectRamp(runs, w, RampStep(), FloorRate());
    }
    {
        SCOPED_TRACE("outputs at the end");
        ExpectOutputsOff();
    }
    Measure("position_unknown_told", PositionUnknownTold() ? 1 : 0);
    if (PositionUnknownTold()) {
        // Saved with the position, for the next start.
        EndProgram();
        const std::vector<double> flag = Fields(dir_ / "softlimit.dat", 3);
        ASSERT_EQ(flag.size(), 1u) << "softlimit.dat does not say the position is unknown";
        EXPECT_EQ(flag[0], 1.0);
        return;
    }
    EXPECT_NE(c.way, ManualWay::kCardEmptied) << "a card that lost its queue left the position known";
    {
        SCOPED_TRACE("counters and the shown position");
        ExpectCountersOnTheCard();
    }
    {
        SCOPED_TRACE("saved files");
        ExpectFilesOnTheCard();
        EXPECT_TRUE(Fields(dir_ / "softlimit.dat", 3).empty()) << "softlimit.dat says the position is unknown";
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, ManualWaysOut, ::testing::ValuesIn(AllManualCells()),
                         [](const ::testing::TestParamInfo<ManualCell>& info) { return ManualCellName(info.param); });

// A position saved as unknown comes back so: told at start-up and in the status bar, return to
// start and a run from a line refused, until zeroing makes it known and the file loses the mark.
class PositionUnknownAtStart : public Machine {};

TEST_F(PositionUnknownAtStart, ToldAndTrustedByNothingUntilZeroed) {
    std::string soft;
    {
        std::ifstream in(dir_ / "softlimit.dat", std::ios::binary);
        soft.assign(std::istreambuf_iterator<char>(in), {});
    }
    Write("softlimit.dat", soft + "1\n");
    ASSERT_NO_FATAL_FAILURE(Open("G90\nG01 X10 F1200\nM02\n"));
    EXPECT_EQ(g_linkPositionUnknown.load(), 1);
    EXPECT_EQ(g_homed.load(), 0);
    std::string pane;
    ui::Invoke([&] { pane = g_mainFrame->GetPaneText(0); });
    EXPECT_NE(pane.find("位置未知"), std::string::npos) << "status bar: " << pane;
    EXPECT_TRUE(Eventually([this] {
        for (const std::string& b : Boxes())
            if (b.find("位置未知") != std::string::npos) return true;
        return false;
    })) << "nobody was told at start-up";

    const size_t before = server_.card().FrameCount();
    Press(kReturnToStartButton);
    ui::Invoke([] {});
    std::this_thread::sleep_for(300ms);
    const auto frames = ReceivedFrames(server_.card());
    size_t moving = 0;
    for (size_t i = before; i < frames.size(); ++i) moving += frames[i].Steps() ? 1 : 0;
    EXPECT_EQ(moving, 0u) << "return to start moved with the position unknown";
    EXPECT_EQ(g_runLatch.load(), 0);

    ui::Invoke([] { ui::PostMessage(g_positionBar.GetSafeHwnd(), ui::WM_COMMAND, kZeroButton); });
    ASSERT_TRUE(Eventually([] { return g_linkPositionUnknown.load() == 0; })) << "zeroing left it unknown";
    EndProgram();
    EXPECT_TRUE(Fields(dir_ / "softlimit.dat", 3).empty()) << "the mark stayed after zeroing";
    EXPECT_EQ(Fields(dir_ / "softlimit.dat", 0).size(), 27u);
}

}  // namespace
