// Every way a run ends from outside the program: the signals, the window manager's close and the
// loss of the X server, on the real program in the middle of a cut, against the emulator's
// real-time queue on loopback: one test per way, move and feed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/options.h"
#include "tests/common/child_process.h"
#include "tests/common/thread_policy.h"
#include "tests/common/wait.h"
#include "tests/waysout/x_close.h"
#include "tests/waysout/ways_out.h"
#include "tools/cardsim/server.h"

namespace {

using namespace waysout;
namespace fs = std::filesystem;

enum class Way { kSignal, kClose, kXLoss };

// What the program does when the way out comes: a run of the cut, or homing or a held jog.
enum class Manual { kNone, kHoming, kJogKey, kJogButton };

struct Cell {
    const char* way;
    Way kind;
    int signal;
    Move move;
    int feed;
    bool early = false;  // 1.5 s into a line, the card's queue still shallow: the ramp is checked
    Manual manual = Manual::kNone;
    // Homing stopped at the X- limit switch and its box stands (in a window) when the way comes.
    bool atBox = false;
};

// Homing's speed in the run host.
constexpr int kHomingSpeed = 3000;
// Homing and the jogs end with the program this soon.
constexpr auto kManualEndsWithin = 2500ms;

const char* ManualName(Manual m) {
    switch (m) {
        case Manual::kHoming: return "Homing";
        case Manual::kJogKey: return "JogKey";
        case Manual::kJogButton: return "JogButton";
        case Manual::kNone: break;
    }
    return "";
}

// The run host's action for the cell.
const char* ManualAction(Manual m) {
    switch (m) {
        case Manual::kHoming: return "home";
        case Manual::kJogKey: return "jogkey";
        case Manual::kJogButton: return "jogbutton";
        case Manual::kNone: break;
    }
    return "";
}

std::string CellName(const Cell& c) {
    if (c.manual != Manual::kNone) return std::string(c.way) + (c.atBox ? "AtTheBox_" : "_") + ManualName(c.manual);
    return std::string(c.way) + (c.early ? "Early_" : "_") + MoveName(c.move) + "_F" + std::to_string(c.feed);
}
void PrintTo(const Cell& c, std::ostream* os) { *os << CellName(c); }

std::vector<Cell> AllCells() {
    struct W {
        const char* name;
        Way kind;
        int signal;
    } ways[] = {{"Sigterm", Way::kSignal, SIGTERM}, {"Sigint", Way::kSignal, SIGINT},
                {"Sighup", Way::kSignal, SIGHUP},   {"Sigquit", Way::kSignal, SIGQUIT},
                {"WindowClose", Way::kClose, 0},    {"XServerLost", Way::kXLoss, 0}};
    std::vector<Cell> cells;
    for (const W& w : ways)
        for (Move m : {Move::kLine, Move::kArc, Move::kShortLines, Move::kSpiral, Move::kHelix, Move::kDashedArc})
            for (int feed : {1200, 3000}) cells.push_back({w.name, w.kind, w.signal, m, feed, false});
    // Every decelerating way out early in a line; the window's close ends without a ramp. SIGTERM
    // early in every move, at the feed whose ramp is longest.
    for (const W& w : ways)
        if (w.kind != Way::kClose)
            for (int feed : {1200, 3000}) cells.push_back({w.name, w.kind, w.signal, Move::kLine, feed, true});
    for (Move m : {Move::kArc, Move::kShortLines, Move::kSpiral, Move::kHelix, Move::kDashedArc})
        cells.push_back({"Sigterm", Way::kSignal, SIGTERM, m, 3000, true});
    for (const W& w : ways)
        for (Manual m : {Manual::kHoming, Manual::kJogKey, Manual::kJogButton})
            cells.push_back({w.name, w.kind, w.signal, Move::kLine, 1200, false, m});
    cells.push_back({"Sigterm", Way::kSignal, SIGTERM, Move::kLine, 1200, false, Manual::kHoming, true});
    return cells;
}


// The policy of the program's thread `tid`, or of its first thread named `name`; -1 when none is.
int ProgramThreadPolicy(pid_t program, pid_t tid, const std::string& name = "") {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(program) + "/task", ec)) {
        const pid_t t = std::stoi(task.path().filename().string());
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (name.empty() ? t != tid : comm != name) continue;
        const int policy = sched_getscheduler(t);
        return policy < 0 ? -1 : (policy & ~SCHED_RESET_ON_FORK);
    }
    return -1;
}

class WaysOutOfTheProgram : public ::testing::TestWithParam<Cell> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-waysout-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::copy(ORVEX_SOURCE_DIR "/demo", dir_, fs::copy_options::recursive);
        ASSERT_TRUE(server_.Start(0x7F000001u, 0));
        server_.card().SetMode(cardsim::Mode::kRealTime);
    }
    void TearDown() override {
        child::EndChild(program_);
        child::EndXvfb(xvfb_);
        server_.Stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // An X server of this test's own; its display name, or empty when there is none.
    std::string StartXvfb() { return child::StartXvfb(xvfb_); }

    fs::path dir_;
    cardsim::Server server_;
    pid_t program_ = 0, xvfb_ = 0;
};

TEST_P(WaysOutOfTheProgram, DarkAtOnceAndTheSavedPositionIsTheCards) {
#if defined(__SANITIZE_THREAD__)
    // The card's 0.3 s and the ramp are the real-time program's; the race checker slows it too much.
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const Cell& c = GetParam();
    if (const OpenCell* o = StillOpen(CellName(c))) GTEST_SKIP() << "still open: " << o->what;
    std::map<std::string, std::string> vars = {
        {"ORVEX_CARD_ADDRESS", "127.0.0.1"}, {"ORVEX_CARD_PORT", std::to_string(server_.Port())},
        {"ORVEX_LOCAL_PORT", "0"}, {"ORVEX_REGISTRY", (dir_ / "registry").string()},
        {"ASAN_OPTIONS", "detect_leaks=0"}, {"ORVEX_HEADLESS", "1"}, {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""}, {"ORVEX_RUN_HOST_ACTION", ManualAction(c.manual)}};
    std::string display;
    if (c.kind != Way::kSignal || c.atBox) {
#ifndef ORVEX_HAVE_X11
        if (c.kind == Way::kClose) GTEST_SKIP() << "built without Xlib";
#endif
        if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        display = StartXvfb();
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        vars["ORVEX_HEADLESS"] = "";
        vars["DISPLAY"] = display;
        vars["QT_QPA_PLATFORM"] = "xcb";
    }
    { std::ofstream(dir_ / "cut.cnc", std::ios::binary) << Program(c.move, c.feed); }
    // The X- limit switch is made where the head reaches 15 mm below the start: a limit stops the
    // card at once, so a switch that followed what the PC sent would open again as the stop drops it.
    constexpr long long kLimitAt = -15000;
    if (c.atBox) server_.card().SetSwitchAt(0, kLimitAt);
    // A card that answers late keeps the queue shallow, as early in a cut on a busy PC.
    if (c.early) server_.card().SetReplyDelayMs(kShallowReplyDelayMs);
    child::Environment env(vars);
    program_ = child::Spawn({ORVEX_RUN_HOST, (dir_ / "cut.cnc").string()}, env.get(), dir_ / "stdout.txt", dir_,
                            dir_ / "stderr.txt");
    ASSERT_GT(program_, 0);

    // Half a second of the cut ran and the card queues a good stretch ahead; homing runs at its
    // speed, a jog at its own, with a queue.
    bool underWay = false;
    const auto started = Clock::now();
    const auto startBy = started + 120s;
    while (!underWay && Clock::now() < startBy && child::WaitChild(program_, 20ms) == -1) {
        const auto runs = server_.card().Runs();
        const int level = server_.card().QueueLevel();
        switch (c.manual) {
            case Manual::kHoming:
                if (c.atBox) {
                    // At the switch and still for a second: the box names X and its limit.
                    underWay = server_.card().Kept().pulses[0] <= kLimitAt && level == 0 && !runs.empty() &&
                               Clock::now() - runs.back().RanUntil() > 1s;
                    break;
                }
                underWay = AtFeed(runs, kHomingSpeed) && level > 7;
                break;
            case Manual::kJogKey:
            case Manual::kJogButton:
                underWay = MovesBegun(runs, Clock::now()) >= 60 && DeepEnough(level, Clock::now() - started);
                break;
            case Manual::kNone:
                underWay = c.early ? EarlyInTheCut(runs, c.feed)
                                   : UnderWay(runs, c.move, c.feed) && DeepEnough(level, Clock::now() - started);
                break;
        }
    }
    if (c.early) std::printf("the card queues %d segments at the event\n", server_.card().QueueLevel());
    ASSERT_TRUE(underWay) << "the cut never reached its feed with a queue deep enough\n"
                          << child::ReadAll(dir_ / "stdout.txt") << child::ReadAll(dir_ / "stderr.txt");

    // A close from the window passes through the window's threads: real-time where the feed is.
    EXPECT_EQ(ProgramThreadPolicy(program_, 0, "orvex-ui"), testrt::FeedPolicyHere()) << "the UI thread";
    if (!display.empty()) {
        EXPECT_EQ(ProgramThreadPolicy(program_, program_), testrt::FeedPolicyHere()) << "the Qt thread";
    }

    // A loaded PC may have stalled the program's feed meanwhile, the card running its queue dry:
    // the event must find the card cutting, or there is no stop to judge. (A run the stall paused
    // does not go on by itself: the checks below then judge what the event found.)
    if (c.manual == Manual::kNone) {
        auto movesNow = [this] {
            const auto now = Clock::now();
            for (const auto& r : server_.card().Runs())
                if (Moving(r) && r.start <= now && r.RanUntil() > now) return true;
            return false;
        };
        if (!movesNow()) {
            const bool again = Eventually(movesNow, 5s);
            std::printf("the card stood at the cell's moment; %s\n", again ? "the cut went on" : "it stands still");
        }
    }
    StopSpan w;
    server_.card().SetReplyDelayMs(0);
    w.event = Clock::now();
    switch (c.kind) {
        case Way::kSignal: ASSERT_EQ(::kill(program_, c.signal), 0); break;
        case Way::kClose:
            // From when the close goes out, not from the search for the window before it.
            ASSERT_TRUE(CloseLikeTheWindowManager(display, program_, &w.event)) << "no window of the program on " << display;
            break;
        case Way::kXLoss: child::EndXvfb(xvfb_); break;
    }
    const int status = child::WaitChild(program_, 30s);
    ASSERT_NE(status, -1) << "the program did not end";
    program_ = 0;
    const auto ended = Clock::now();
    Measure("exit_ms", static_cast<double>(Ms(ended - w.event)));
    if (c.manual != Manual::kNone) {
        EXPECT_LE(ended - w.event, kManualEndsWithin) << "the program ended " << Ms(ended - w.event) << " ms after";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), c.kind == Way::kXLoss ? 1 : 0);
    ASSERT_TRUE(Eventually([this] { return server_.card().QueueLevel() == 0; }, 60s));

    const std::vector<cardsim::SegmentRun> runs = server_.card().Runs();
    const std::vector<Received> frames = ReceivedFrames(server_.card());
    ExpectFramesDarkFromTheEvent(runs, frames, w, c.move == Move::kDashedArc, c.early);
    {
        SCOPED_TRACE("the card dark");
        ExpectCardDark(runs, w);
    }
    if (Curve(c.move) || c.early || c.move == Move::kDashedArc || (c.manual != Manual::kNone && !c.atBox)) {
        // A curve or a dashed arc stopped by the way out ramps down along its path, a line stopped
        // early from the speed the card runs however shallow its queue; the demo's settings give
        // the ramp's step and floor.
        SCOPED_TRACE("the ramp");
        ASSERT_TRUE(ReadOptions((dir_ / "Options.dat").string()));
        ExpectRamp(runs, w, std::clamp(g_accelStepX.load() * 6.0, 1600.0, 9000.0),
                   std::max(static_cast<double>(g_startRateXY[0]), 1001.0));
    }
    {
        SCOPED_TRACE("outputs at the end");
        for (size_t i = frames.size(); i-- > 0;)
            if (frames[i].Segment()) {
                EXPECT_FALSE(frames[i].Lit()) << "the last segment frame has an output on";
                break;
            }
    }
    if (c.manual == Manual::kNone) {
        // The run never reached its program's end: the saved counters count no part.
        const std::vector<double> counts = Fields(dir_ / "times.dat", 0);
        ASSERT_GE(counts.size(), 4u) << "times.dat";
        EXPECT_EQ(counts[2], 0) << "计件";
        EXPECT_EQ(counts[3], 0) << "总数";
    }
    {
        // The demo starts at 0 on every axis: the saved position is the card's whole total, or
        // the file says that the position is unknown.
        SCOPED_TRACE("saved files");
        const std::vector<double> unknown = Fields(dir_ / "softlimit.dat", 3);
        Measure("position_unknown_told", unknown.size() == 1 && unknown[0] == 1.0 ? 1 : 0);
        const cardsim::PulseTotals k = server_.card().Kept();
        if (unknown.empty()) ExpectSavedSoftLimit(dir_ / "softlimit.dat", std::vector<long long>(k.pulses, k.pulses + 6));
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, WaysOutOfTheProgram, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return CellName(info.param); });

}  // namespace
