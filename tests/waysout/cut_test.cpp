// What the cut itself gets, judged on what the card emulator's real-time queue ran, for every kind
// of move: the laser's power on every lit frame from the first one, the same segments every time
// a program runs, dark soon after F9, and no crawl before a long move's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"
#include "platform/ui/window.h"
#include "program/document.h"
#include "program/preview.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tests/common/card_on_loopback.h"
#include "tests/common/frame_power.h"
#include "tests/common/wait.h"
#include "tests/waysout/ways_out.h"

namespace {

using namespace waysout;

enum class Cut { kLine, kArc, kShortLines, kSpiral, kHelix, kDashedArc, kHelicalArc, kSpaceArc, kTangentialArc, kRapid, kSixAxis };

const char* CutName(Cut c) {
    switch (c) {
        case Cut::kLine: return "Line";
        case Cut::kArc: return "Arc";
        case Cut::kShortLines: return "ShortLines";
        case Cut::kSpiral: return "Spiral";
        case Cut::kHelix: return "Helix";
        case Cut::kDashedArc: return "DashedArc";
        case Cut::kHelicalArc: return "HelicalArc";
        case Cut::kSpaceArc: return "SpaceArc";
        case Cut::kTangentialArc: return "TangentialArc";
        case Cut::kRapid: return "Rapid";
        case Cut::kSixAxis: return "SixAxis";
    }
    return "?";
}

// The cut as the first move after M07, about `mm` long (the spiral and the helix a turn or more).
std::string CutProgram(Cut c, int feed, double mm) {
    char line[96];
    const std::string f = " F" + std::to_string(feed) + "\n";
    const double r = mm / (2 * 3.14159265358979);  // a whole circle of that length
    std::string p = "G91\n";
    switch (c) {
        case Cut::kLine: std::snprintf(line, sizeof line, "M07\nG01 X%.3f", mm); p += line + f; break;
        case Cut::kRapid: std::snprintf(line, sizeof line, "G00 X%.3f\n", mm); p += line; break;
        case Cut::kArc: std::snprintf(line, sizeof line, "M07\nG02 X0 Y0 I%.3f J0", r); p += line + f; break;
        case Cut::kDashedArc:
            std::snprintf(line, sizeof line, "G09 L5 D3\nM07\nG02 X0 Y0 I%.3f J0", r);
            p += line + f;
            break;
        case Cut::kHelicalArc:
            std::snprintf(line, sizeof line, "M07\nG02 X0 Y0 I%.3f J0 Z5", r);
            p += line + f;
            break;
        case Cut::kSpaceArc:
            // A half circle through its top: the same length.
            std::snprintf(line, sizeof line, "M07\nG12 X%.3f Y%.3f Z0 X%.3f Y0 Z0", 2 * r, 2 * r, 4 * r);
            p += line + f;
            break;
        case Cut::kTangentialArc:
            // A half circle of the same length, C turning half a turn with its tangent (a whole
            // circle turns C by nothing).
            std::snprintf(line, sizeof line, "G11\nM07\nG02 X%.3f Y0 I%.3f J0", 4 * r, 2 * r);
            p += line + f;
            break;
        case Cut::kSixAxis:
            // A feed of its own for each axis, each on its own ramp, behind a line whose last
            // step the blending joins to it.
            std::snprintf(line, sizeof line, "M07\nG01 X5 F%d\nG01 Y%.3f F%d Z1 F%d\n", feed, mm, feed, feed);
            p += line;
            break;
        case Cut::kShortLines: {
            p += "M07\n";
            const int n = static_cast<int>(mm / 0.2);
            for (int i = 0; i < n; ++i) p += i == 0 ? "G01 X0.2" + f : std::string("G01 X0.2\n");
            break;
        }
        case Cut::kSpiral:
            // From radius 10 outward, 10 mm a turn.
            std::snprintf(line, sizeof line, "M07\nG16 R10 R%.0f P10", std::max(20.0, std::sqrt(100 + mm * 10 / 3.14159)));
            p += line + f;
            break;
        case Cut::kHelix:
            std::snprintf(line, sizeof line, "M07\nG06 R20 R%.0f P10", std::max(30.0, 20 + mm / 100));
            p += line + f;
            break;
    }
    return p + (c == Cut::kRapid ? "M02\n" : "M08\nM02\n");
}

struct Cell {
    Cut cut;
    int feed;
};
std::string CellName(const Cell& c) { return std::string(CutName(c.cut)) + "_F" + std::to_string(c.feed); }
void PrintTo(const Cell& c, std::ostream* os) { *os << CellName(c); }
std::string ParamName(const ::testing::TestParamInfo<Cell>& info) { return CellName(info.param); }

using framepower::Power;
using framepower::PowerOf;

// One moving segment as the card ran it: its counts and periods per axis, and its length.
struct Piece {
    unsigned count[kCardAxes] = {};
    unsigned period[kCardAxes] = {};
    long long pulses[kCardAxes] = {};
    double seconds = 0;
    bool lit = false;
    bool operator==(const Piece& o) const {
        return std::equal(count, count + kCardAxes, o.count) && std::equal(period, period + kCardAxes, o.period);
    }
    // mm/min along X, Y and Z at 1 µm per pulse.
    double PathSpeed() const {
        const double mm = std::hypot(pulses[0], pulses[1], pulses[2]) * 0.001;
        return seconds > 0 ? mm / seconds * 60.0 : 0.0;
    }
};

// The program started against the emulator's real-time queue, its panel up.
class CutMachine : public CardOnLoopback {
protected:
    void SetUp() override {
        CardOnLoopback::SetUp();
        server_.card().SetMode(cardsim::Mode::kRealTime);
        ASSERT_TRUE(Start());
        ASSERT_EQ(g_cardPresent.load(), 1);
        ASSERT_DOUBLE_EQ(g_mmPerPulseX.load(), 0.001);
        ASSERT_TRUE(Eventually([] {
            bool created = false;
            ui::Invoke([&] { created = g_operatePanel.IsCreated() && ui::MainFrame(); });
            return created && g_machineReady.load() == 1;
        }, 60s));
        ui::Invoke([&] { panel_ = g_operatePanel.GetSafeHwnd(); });
        g_headParkSlot = -1;
    }
    void TearDown() override {
        ui::ClearKeyState();
        CardOnLoopback::TearDown();
    }

    void Open(const std::string& text) {
        Write("cut.cnc", text);
        const std::string path = (dir_ / "cut.cnc").string();
        ui::Invoke([&] { g_document->OnOpenDocument(path.c_str()); });
        ASSERT_TRUE(Eventually([] { return g_machineReady.load() == 1 && g_lastLineIndex.load() > 0; }, 60s));
    }
    bool RunIdle() { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }
    // Starts the opened program (F4); the index of its first frame.
    size_t StartRun() {
        const size_t first = server_.card().FrameCount();
        ui::PostCommand(res::kCmdRunWhole);
        EXPECT_TRUE(Eventually([] { return g_runLatch.load() == 1 || g_operatePanel.RunThreadAlive(); }, 60s));
        return first;
    }
    bool RunEnded() {
        return Eventually([this] { return RunIdle(); }, 180s) &&
               Eventually([this] { return server_.card().QueueLevel() == 0; }, 60s);
    }
    // Runs the program whole; the moving segments it sent, as the card ran them.
    std::vector<Piece> RunWhole(const std::string& text) {
        Open(text);
        const size_t first = StartRun();
        EXPECT_TRUE(RunEnded()) << "the run did not end";
        return PiecesFrom(first);
    }
    std::vector<Piece> PiecesFrom(size_t first) {
        std::vector<Piece> out;
        for (const cardsim::SegmentRun& r : server_.card().Runs()) {
            if (r.frame < first || !Moving(r)) continue;
            const std::vector<uint8_t> bytes = server_.card().Frames()[r.frame];
            const CardSegmentFrame f = CardSegmentFrame::Decode(bytes.data());
            Piece p;
            for (int a = 0; a < kCardAxes; ++a) {
                p.count[a] = f.group[a].count;
                p.period[a] = f.group[a].count ? f.group[a].period : 0;
                p.pulses[a] = r.pulses[a];
            }
            p.seconds = static_cast<double>(r.ticks) * 20e-9;
            p.lit = r.Lit();
            out.push_back(p);
        }
        return out;
    }
    // The moving segment frames from `first` on, as sent.
    std::vector<CardSegmentFrame> MovingFrames(size_t first) {
        return framepower::MovingFrames(server_.card().Frames(), first);
    }
    void Esc() {
        ui::SetKeyState(ui::VK_ESCAPE, true);
        ui::PostMessage(panel_, ui::WM_KEYDOWN, ui::VK_ESCAPE);
        ui::Invoke([] {});
        ui::SetKeyState(ui::VK_ESCAPE, false);
    }

    ui::Hwnd panel_ = 0;
};

class CutOnLoopback : public CutMachine, public ::testing::WithParamInterface<Cell> {};

constexpr Cut kCutting[] = {Cut::kLine,      Cut::kArc,        Cut::kShortLines, Cut::kSpiral,
                            Cut::kHelix,     Cut::kDashedArc,  Cut::kHelicalArc, Cut::kSpaceArc};

std::vector<Cell> Cells(std::initializer_list<int> feeds) {
    std::vector<Cell> cells;
    for (Cut c : kCutting)
        for (int f : feeds) cells.push_back({c, f});
    return cells;
}

// ---------------------------------------------------------------- power

// A program whose first cut after M07 is this move: every lit frame carries the laser bit, the
// gate and the power and duty M07 and the laser settings give, from the first lit frame on, as
// the middle of a lit line has them; every moving frame without the laser bit has no PWM on-time.
class PowerOnEveryLitFrame : public CutOnLoopback {};

TEST_P(PowerOnEveryLitFrame, FromTheFirst) {
    const Cell c = GetParam();
    // As a program just started: no move has set the power stage yet.
    g_powerStage = 0;
    Open(CutProgram(c.cut, c.feed, 60));
    const size_t first = StartRun();
    ASSERT_TRUE(RunEnded());
    const std::vector<CardSegmentFrame> cut = MovingFrames(first);

    Open(CutProgram(Cut::kLine, c.feed, 30));
    const size_t lineFirst = StartRun();
    ASSERT_TRUE(RunEnded());
    const std::vector<CardSegmentFrame> line = MovingFrames(lineFirst);
    ASSERT_GE(line.size(), 20u);
    const Power want = PowerOf(line[line.size() / 2]);
    ASSERT_TRUE(want.laser && want.gate != 0 && want.pwmOn > 0 && want.da1 > 2) << want;

    size_t litFrames = 0, unpowered = 0, firstBad = 0;
    Power bad;
    for (size_t i = 0; i < cut.size(); ++i) {
        const Power p = PowerOf(cut[i]);
        if (!p.laser) {
            EXPECT_EQ(p.pwmOn, 0) << "dark frame " << i;
            continue;
        }
        ++litFrames;
        if (!(p == want) && unpowered++ == 0) {
            firstBad = i;
            bad = p;
        }
    }
    Measure("lit_frames", static_cast<double>(litFrames));
    Measure("lit_frames_off_power", static_cast<double>(unpowered));
    EXPECT_GT(litFrames, 20u);
    EXPECT_EQ(unpowered, 0u) << unpowered << " of " << litFrames << " lit frames without the cut's power; the first, frame "
                             << firstBad << ": " << bad << "; a lit line has " << want;
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerOnEveryLitFrame, ::testing::ValuesIn(Cells({3000})), ParamName);

// ---------------------------------------------------------------- runs alike

// The same program run three times without a restart: every run sends the same segments (counts
// and periods) from its first on, none faster than the programmed feed.
class RunsAlike : public CutOnLoopback {};

TEST_P(RunsAlike, SegmentForSegment) {
    const Cell c = GetParam();
    const std::string program = CutProgram(c.cut, c.feed, 31.4);  // an r5 circle
    std::vector<std::vector<Piece>> runs;
    for (int k = 0; k < 3; ++k) {
        runs.push_back(RunWhole(program));
        ASSERT_FALSE(runs.back().empty()) << "run " << k + 1 << " moved nothing";
    }
    if (c.cut == Cut::kTangentialArc) {
        ASSERT_TRUE(std::any_of(runs[0].begin(), runs[0].end(), [](const Piece& p) { return p.count[3] != 0; }))
            << "C did not follow the tangent: not the tangential arc";
    }
    for (size_t k = 1; k < runs.size(); ++k) {
        const auto& a = runs[0];
        const auto& b = runs[k];
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
        if (at == a.size() && at == b.size()) continue;
        auto show = [](const std::vector<Piece>& v, size_t i) {
            if (i >= v.size()) return std::string("none");
            char text[160];
            std::snprintf(text, sizeof text, "X %u/%u Y %u/%u Z %u/%u C %u/%u, %.2f ms, %.0f mm/min", v[i].count[0],
                          v[i].period[0], v[i].count[1], v[i].period[1], v[i].count[2], v[i].period[2],
                          v[i].count[3], v[i].period[3], v[i].seconds * 1000, v[i].PathSpeed());
            return std::string(text);
        };
        ADD_FAILURE() << "run " << k + 1 << " differs from run 1 at segment " << at << " of " << a.size() << "/"
                      << b.size() << ": run 1 " << show(a, at) << "; run " << k + 1 << " " << show(b, at);
    }
    // Along X, Y and Z (a turning C has its own rate); a piece of a few pulses rounds its time.
    size_t over = 0;
    double fastest = 0;
    for (const auto& run : runs)
        for (const Piece& p : run) {
            if (p.pulses[3] != 0 || std::hypot(p.pulses[0], p.pulses[1], p.pulses[2]) < 5) continue;
            fastest = std::max(fastest, p.PathSpeed());
            over += p.PathSpeed() > c.feed * 1.03 ? 1 : 0;
        }
    Measure("fastest_mm_per_min", fastest);
    EXPECT_EQ(over, 0u) << over << " segments above F" << c.feed << "; the fastest at " << fastest << " mm/min";
}

INSTANTIATE_TEST_SUITE_P(Cuts, RunsAlike, ::testing::ValuesIn(Cells({1200})), ParamName);
INSTANTIATE_TEST_SUITE_P(Moves, RunsAlike, ::testing::Values(Cell{Cut::kTangentialArc, 1200}), ParamName);

// ---------------------------------------------------------------- F9

// F9 in a cut well under way: the card is dark within 0.3 s, and no lit frame follows the first
// reaction, in every move as in a line.
class DarkSoonAfterF9 : public CutOnLoopback {};

TEST_P(DarkSoonAfterF9, AsALine) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing-bound: not run under ThreadSanitizer";
#endif
    const Cell c = GetParam();
    Open(CutProgram(c.cut, c.feed, c.cut == Cut::kShortLines ? 120 : 300));
    const size_t first = StartRun();
    ASSERT_TRUE(Eventually([&, started = Clock::now()] {
        size_t begun = 0;
        const auto now = Clock::now();
        for (const auto& r : server_.card().Runs()) begun += r.frame >= first && Moving(r) && Ran(r) && r.start <= now;
        return begun >= 80 && DeepEnough(server_.card().QueueLevel(), now - started);
    }, 90s)) << "the cut never got under way with a queue";
    ASSERT_TRUE(RunIdle() == false) << "the cut ended before F9";
    StopSpan w;
    w.event = Clock::now();
    ui::SetKeyState(ui::VK_F9, true);
    ui::SetKeyState(ui::VK_F9, false);
    // Held: 继续 offered (the helical arc keeps its move open while it holds).
    ASSERT_TRUE(Eventually([] { return g_continueFaceActive.load() == 1; }, 60s))
        << "F9 never held the run; run " << (RunIdle() ? "ended" : "going") << ", continue shown "
        << g_continueFaceActive.load() << ", move finished " << g_moveFinished.load();
    ASSERT_TRUE(Eventually([this] { return server_.card().QueueLevel() == 0; }, 60s));
    w.until = Clock::now();
    Esc();
    ASSERT_TRUE(RunEnded());
    const bool dashed = c.cut == Cut::kDashedArc;
    ExpectNoLitFrameAfterReaction(ReceivedFrames(server_.card()), w, dashed);
    ExpectCardDark(server_.card().Runs(), w);
}

INSTANTIATE_TEST_SUITE_P(Cuts, DarkSoonAfterF9, ::testing::ValuesIn(Cells({3000})), ParamName);
INSTANTIATE_TEST_SUITE_P(Slow, DarkSoonAfterF9, ::testing::Values(Cell{Cut::kDashedArc, 1200}), ParamName);

// ---------------------------------------------------------------- the end of a long move

// A long move ramps down into its end: from its peak on it spends no more than 0.5 s below the
// start speed (a ramp that ends early crawls the rest, laser on). So does the rest of a move that
// 继续 resumes, after a pause (F9) or after a pause, 回退 (F10) and a pause on the way back.
enum class Resumed { kNo, kAfterPause, kAfterBack };

struct CrawlCell {
    Cut cut;
    int feed;
    Resumed resumed = Resumed::kNo;
};
std::string CrawlCellName(const CrawlCell& c) {
    static const char* const kHow[] = {"", "_Continued", "_ContinuedAfterBack"};
    return CellName({c.cut, c.feed}) + kHow[static_cast<int>(c.resumed)];
}
void PrintTo(const CrawlCell& c, std::ostream* os) { *os << CrawlCellName(c); }

class NoCrawlAtTheEnd : public CutMachine, public ::testing::WithParamInterface<CrawlCell> {
protected:
    void Key(int vk) {
        ui::SetKeyState(vk, true);
        ui::SetKeyState(vk, false);
    }
    // F9 once `segments` moving segments of the run have begun; true once the run holds.
    bool PauseAfter(size_t first, size_t segments) {
        if (!Eventually([&] {
                size_t begun = 0;
                const auto now = Clock::now();
                for (const auto& r : server_.card().Runs()) begun += r.frame >= first && Moving(r) && Ran(r) && r.start <= now;
                return begun >= segments;
            }, 90s))
            return false;
        Key(ui::VK_F9);
        return Eventually([this] {
            return g_continueFaceActive.load() == 1 && g_manualOpsAllowed.load() == 1 && server_.card().QueueLevel() == 0;
        }, 60s);
    }
};

TEST_P(NoCrawlAtTheEnd, RampsDownIntoItsEnd) {
    const CrawlCell c = GetParam();
    std::vector<Piece> pieces;
    if (c.resumed == Resumed::kNo) {
        pieces = RunWhole(CutProgram(c.cut, c.feed, 150));
    } else {
        Open(CutProgram(c.cut, c.feed, 300));
        const size_t first = StartRun();
        // 3 s into the cut.
        ASSERT_TRUE(PauseAfter(first, 300)) << "the first pause never held the run";
        if (c.resumed == Resumed::kAfterBack) {
            // Back for a second, then a pause on the way back.
            const size_t back = server_.card().FrameCount();
            Key(ui::VK_F10);
            ASSERT_TRUE(PauseAfter(back, 100)) << "the pause on the way back never held the run";
        }
        const size_t resumed = server_.card().FrameCount();
        Key(ui::VK_F11);
        ASSERT_TRUE(RunEnded()) << "the continued run did not end";
        pieces = PiecesFrom(resumed);
    }
    ASSERT_GE(pieces.size(), 20u);
    const double startSpeed = g_startSpeed.load();
    size_t peak = 0;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].PathSpeed() > pieces[peak].PathSpeed()) peak = i;
    double slow = 0, slowMm = 0;
    for (size_t i = peak; i < pieces.size(); ++i)
        if (pieces[i].PathSpeed() < startSpeed) {
            slow += pieces[i].seconds;
            slowMm += pieces[i].PathSpeed() / 60.0 * pieces[i].seconds;
        }
    // The figures the braking point comes from, for the record.
    Measure("ramp_step_pulses_per_s", g_accelStepX.load());
    Measure("start_rate_pulses_per_s", g_startRateXY[0]);
    Measure("corner_speed", g_cornerSpeed.load());
    Measure("start_speed_mm_per_min", startSpeed);
    Measure("peak_mm_per_min", pieces[peak].PathSpeed());
    Measure("below_start_speed_s", slow);
    Measure("below_start_speed_mm", slowMm);
    EXPECT_LE(slow, 0.5) << "the last " << slowMm << " mm ran below the start speed (" << startSpeed
                         << " mm/min) for " << slow << " s; the peak was " << pieces[peak].PathSpeed() << " mm/min";
}

std::vector<CrawlCell> CrawlCells() {
    std::vector<CrawlCell> cells = {{Cut::kLine, 3000}, {Cut::kArc, 3000}, {Cut::kRapid, 3000},
                                    {Cut::kLine, 1200}, {Cut::kSixAxis, 3000}};
    // (The helix's speed is its C's: its path in X, Y and Z is slow by nature.)
    for (Cut cut : {Cut::kLine, Cut::kArc, Cut::kDashedArc, Cut::kHelicalArc, Cut::kSpiral, Cut::kSixAxis})
        cells.push_back({cut, 3000, Resumed::kAfterPause});
    // The moves that have a way back.
    for (Cut cut : {Cut::kLine, Cut::kArc, Cut::kHelicalArc, Cut::kSixAxis})
        cells.push_back({cut, 3000, Resumed::kAfterBack});
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Moves, NoCrawlAtTheEnd, ::testing::ValuesIn(CrawlCells()),
                         [](const ::testing::TestParamInfo<CrawlCell>& info) { return CrawlCellName(info.param); });

}  // namespace
