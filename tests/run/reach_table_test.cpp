// A coordinate past the machine's reach, by every road a program takes there, run with the panel's
// 运行 against the emulator's real-time queue: refused before anything moves, the box naming the
// line and the word, no frame moving the head or lit. And the roads that only a run meets (a call
// repeated until stopped, a jump back, the panel's repetitions): the run stops at the move that
// would pass the reach, before it, told, dark. The reach counts from the machine's zero, where
// G92, G68, G51 and the work offsets take the head: programs whose numbers pass it while the head
// stays within run to their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/reach.h"
#include "panel/panel_state.h"
#include "runner/run_moves.h"
#include "runner/runner.h"
#include "tests/run/paused_run.h"

namespace {

struct Refused {
    const char* name;
    std::string program;
    const char* said;           // the box of the refused run
    double mmPerPulseX = 0.001;  // set after the load, before 运行
    float g55X = 0;              // mm, G55's X origin
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

const char kTypo[] = "G90\nG00 X5 Y5\nM07\nG01 X15 Y5 F1500\nM08\nG00 X3000000 Y5\nG00 X0 Y0\nM02\n";

std::vector<Refused> RefusedCells() {
    return {
        {"RapidTypo", kTypo, "第6行 坐标超出行程范围: X3000000"},
        {"RapidFiveMillion", "G90\nG00 X5 Y5\nG00 X5000000 Y5\nM02\n", "第3行 坐标超出行程范围: X5000000"},
        {"FeedLit", "G90\nG00 X5 Y5\nM07\nG01 X3000000 F1500\nM08\nM02\n", "第4行 坐标超出行程范围: X3000000"},
        {"YBelow", "G90\nG01 X5 Y-100001 F1500\nM02\n", "第2行 坐标超出行程范围: Y-100001"},
        {"ZWord", "G90\nG00 Z200000\nM02\n", "第2行 坐标超出行程范围: Z200000"},
        {"CWord", "G90\nG00 C2000000\nM02\n", "第2行 坐标超出行程范围: C2000000"},
        {"ModalAxisWord", "G90\nG01 X5 F1500\nX5000000\nM02\n", "第3行 坐标超出行程范围: X5000000"},
        {"ArcEnd", "G90\nM07\nG02 X200000 Y0 I100000 J0 F1500\nM08\nM02\n", "第3行 坐标超出行程范围: X200000"},
        {"ArcCentre", "G90\nM07\nG02 X0 Y0 I60000 J0 F1500\nM08\nM02\n", "第3行 坐标超出行程范围: I60000 J0"},
        {"ArcRadiusLongWay", "G90\nM07\nG02 X10 Y0 R-150000 F1500\nM08\nM02\n", "第3行 坐标超出行程范围: R-150000"},
        {"G92", "G90\nG00 X5 Y5\nG92 X3000000 Y5\nG00 X0 Y0\nM02\n", "第3行 坐标超出行程范围: X3000000"},
        {"WorkOffset", "G90\nG00 X5 Y5\nG55\nG00 X10 Y10\nM02\n", "第3行 坐标超出行程范围: G55 X3000000.000", 0.001, 3e6f},
        {"IncrementsSummed", "G91\nG00 X60000\nG00 X-10\nG00 X50000\nM02\n", "第4行 坐标超出行程范围: X50000"},
        {"RepeatedCall", "G91\nL1 3\nM02\nQ1\nG00 X40000\nM17\n", "第2行 坐标超出行程范围: L1 3"},
        // At 10 nm a pulse the counters hold 10737 mm either way.
        {"PastTheCounters", "G90\nG00 X5 Y5\nG00 X20000\nM02\n", "第3行 坐标超出行程范围: X20000", 0.00001},
        // What an array with a distance of 1e30 once wrote: a word is read to its 13th character.
        {"ArrayWritten", "G90\nG00 X5 Y5\nG00 X1000000015047466219876688855040.0000 Y5\nM02\n",
         "第3行 坐标超出行程范围: X100000001504"},
        // Counted from the machine's zero.
        {"G92MovesTheZeroBack", "G90\nG00 X10 Y0\nG92 X-60000 Y0\nG00 X60000 Y0\nG00 X0\nM02\n",
         "第4行 坐标超出行程范围: X60000"},
        {"G92ThenIncrements", "G90\nG92 X-99990\nG91\nG00 X199980\nM02\n", "第4行 坐标超出行程范围: X199980"},
        {"Turned", "G90\nG68 P45\nG00 X99000 Y99000\nM02\n", "第3行 坐标超出行程范围: Y99000"},
        {"Scaled", "G90\nG00 X10\nG51 P2\nG00 X50010\nM02\n", "第4行 坐标超出行程范围: X50010"},
        {"FromAWorkOffsetsOrigin", "G90\nG55\nG01 X50001 Y10 F3000\nM02\n", "第3行 坐标超出行程范围: X50001", 0.001,
         50000},
    };
}

class ReachRefusedBeforeAnythingMoves : public PausedRun, public ::testing::WithParamInterface<Refused> {
protected:
    void TearDown() override {
        g_workOffsetG55[0] = 0;
        PausedRun::TearDown();
    }
};

TEST_P(ReachRefusedBeforeAnythingMoves, NamesLineAndWordAndNothingMovesOrLights) {
    const Refused& c = GetParam();
    Open(c.program);
    ui::Invoke([&] {
        g_mmPerPulseX = c.mmPerPulseX;
        g_workOffsetG55[0] = c.g55X;
    });
    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    const cardsim::PulseTotals at = card.Kept();
    const size_t boxes = Boxes().size();
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([&] { return Boxes().size() > boxes; }, 60s)) << "no box";
    EXPECT_EQ(Boxes()[boxes], c.said);
    ASSERT_TRUE(RunEnded());
    for (const auto& r : card.Runs()) {
        if (r.frame < from) continue;
        EXPECT_FALSE(cutsheet::LitRun(r)) << "a frame lit";
        for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(r.pulses[a], 0) << "axis " << "XYZCAB"[a] << " moved";
    }
    const cardsim::PulseTotals now = card.Kept();
    for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(now.pulses[a], at.pulses[a]);
}

INSTANTIATE_TEST_SUITE_P(Reach, ReachRefusedBeforeAnythingMoves, ::testing::ValuesIn(RefusedCells()),
                         [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Roads only the run meets. The moves stand in for the executors (the head would take minutes to
// cross the reach): each moves the counters at once, as the card would have run it.
struct Repeated {
    const char* name;
    std::string program;
    int repeats;               // the panel's 加工次数
    const char* said;
    int movesBeforeStop;       // travelling moves the run made before it stopped
    float g55X = 0;            // mm, G55's X origin
};
void PrintTo(const Repeated& c, std::ostream* os) { *os << c.name; }

std::vector<Repeated> RepeatedCells() {
    return {
        {"CallUntilStopped", "G91\nL1\nM02\nQ1\nM07\nG01 X30000 F6000\nM08\nM17\n", 1, "第6行 坐标超出行程范围: X30000", 3},
        {"JumpBack", "G91\nLABL A1\nG00 Y-30000\nGOTO A1\nM02\n", 1, "第3行 坐标超出行程范围: Y-30000", 3},
        {"ArcCallUntilStopped", "G91\nL1\nM02\nQ1\nM07\nG02 X20000 Y0 I10000 J0 F6000\nM08\nM17\n", 1,
         "第6行 坐标超出行程范围: X20000", 5},
        {"ProgramRepeated", "G91\nG00 X5 Y5\nM07\nG01 X40000 F6000\nM08\nM02\n", 3, "第4行 坐标超出行程范围: X40000", 5},
        // From the machine's zero, not from the origin of the work offset (50 m out).
        {"JumpBackFromAWorkOffset", "G90\nG55\nG91\nLABL A1\nG00 X30000\nGOTO A1\nM02\n", 1,
         "第5行 坐标超出行程范围: X30000", 2, 50000},
    };
}

// The moves stand in for the executors: each moves the counters at once, as the card would have
// run it, and the farthest the head went from the machine's zero is kept.
class HookedRun : public PausedRun {
protected:
    void SetUp() override {
        PausedRun::SetUp();
        runner::SetMoveHook([this](const runner::RunnerMove& m) {
            std::atomic<int>* const pos[6] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
            const bool arc = m.kind == runner::RunnerMove::kArc;
            bool travels = false;
            for (int k = 0; k < (arc ? 2 : 6); ++k) {
                *pos[k] += static_cast<int>(std::lround(m.d[k] / 0.001));
                travels = travels || std::fabs(m.d[k]) > 1e-9;
                std::lock_guard lock(mutex_);
                farthest_ = std::max(farthest_, std::fabs(g_activeWcsOffset[k].load() + g_repeatOrigin[k].load() +
                                                          pos[k]->load() * 0.001));
            }
            std::lock_guard lock(mutex_);
            if (travels) ++moves_;
            return 0;
        });
    }
    void TearDown() override {
        runner::SetMoveHook({});
        g_repeatCount = 1;
        g_workOffsetG55[0] = 0;
        for (auto& o : g_activeWcsOffset) o = 0.0f;
        PausedRun::TearDown();
    }
    std::mutex mutex_;
    int moves_ = 0;
    double farthest_ = 0;  // mm from the machine's zero, on any axis
};

class ReachStopsTheRepetition : public HookedRun, public ::testing::WithParamInterface<Repeated> {};

TEST_P(ReachStopsTheRepetition, StopsBeforeTheMoveThatWouldPassToldAndDark) {
    const Repeated& c = GetParam();
    Open(c.program);
    ui::Invoke([&] {
        g_repeatCount = c.repeats;
        g_workOffsetG55[0] = c.g55X;
    });
    const size_t boxes = Boxes().size();
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([&] { return Boxes().size() > boxes; }, 60s)) << "no box";
    EXPECT_EQ(Boxes()[boxes], c.said);
    ASSERT_TRUE(RunEnded());
    std::lock_guard lock(mutex_);
    EXPECT_EQ(moves_, c.movesBeforeStop);
    EXPECT_LE(farthest_, 100000.0);
    EXPECT_EQ(g_outputWord.load() & 0x0004, 0) << "the laser stayed on";
    EXPECT_EQ(g_laserOn.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Reach, ReachStopsTheRepetition, ::testing::ValuesIn(RepeatedCells()),
                         [](const ::testing::TestParamInfo<Repeated>& info) { return std::string(info.param.name); });


// The machine's "positions.dat": G54 to G59, the stored position, the active offset; G55's X given.
std::string Positions(float g55X) {
    std::string text;
    for (int line = 0; line < 8; ++line) {
        char row[120];
        std::snprintf(row, sizeof row, "%f,0.000000,0.000000,0.000000,0.000000,0.000000\n", line == 1 ? g55X : 0.0f);
        text += row;
    }
    return text + "none\n";
}

// Programs whose numbers pass the reach while the head, on the machine, stays within it: the
// check, the load and the run let them run to their end.
struct Within {
    const char* name;
    std::string program;
    double farthest;  // mm from the machine's zero the head goes
    float g55X = 0;
};
void PrintTo(const Within& c, std::ostream* os) { *os << c.name; }

std::vector<Within> WithinCells() {
    return {
        {"G92MovesTheZeroForward", "G90\nG92 X90000\nG00 X110000\nM02\n", 20000},
        {"TurnedWithin", "G90\nG68 P45\nG00 X120000\nM02\n", 84852.814},
        {"TurnedBackAboutAShiftedZero", "G90\nG92 X-99990 Y0\nG68 P180\nG00 X-100010 Y0\nM02\n", 20},
        {"ScaledFromWhereTheHeadStands", "G90\nG00 X60000\nG51 P2\nG00 X70000\nM02\n", 80000},
        {"AWorkOffsetBringsItBack", "G90\nG55\nG01 X-140000 F3000\nM02\n", 90000, 50000},
    };
}

class ReachLetsTheHeadStayWithin : public HookedRun, public ::testing::WithParamInterface<Within> {};

TEST_P(ReachLetsTheHeadStayWithin, RunsToTheEndWithoutABox) {
    const Within& c = GetParam();
    Write("positions.dat", Positions(c.g55X));
    Open(c.program);
    ASSERT_TRUE(Boxes().empty()) << Boxes()[0];
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([] { return g_programRanToEnd.load() == 1; }, 60s)) << "the run did not end";
    ASSERT_TRUE(RunEnded());
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
    std::lock_guard lock(mutex_);
    EXPECT_NEAR(farthest_, c.farthest, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Reach, ReachLetsTheHeadStayWithin, ::testing::ValuesIn(WithinCells()),
                         [](const ::testing::TestParamInfo<Within>& info) { return std::string(info.param.name); });

// A program named on the command line, with a work offset past the reach in the machine's files:
// the load refuses it, and so does 运行, before anything moves.
class ReachAtTheCommandLineLoad : public PausedRun {};

TEST_F(ReachAtTheCommandLineLoad, AnOriginPastTheReachIsRefusedAtTheLoad) {
    Write("positions.dat", Positions(3e6f));
    Write("cut.cnc", "G90\nG00 X5 Y5\nG55\nG00 X10 Y10\nM02\n");
    ASSERT_TRUE(Start((dir_ / "cut.cnc").string()));
    ASSERT_EQ(g_cardPresent.load(), 1);
    ASSERT_TRUE(Eventually([] {
        bool ready = false;
        ui::Invoke([&] { ready = g_machineReady.load() == 1 && g_operatePanel.IsCreated(); });
        return ready && g_lastLineIndex.load() > 0;
    }, 60s));
    ui::Invoke([&] { panel_ = g_operatePanel.GetSafeHwnd(); });
    const std::string said = "第3行 坐标超出行程范围: G55 X3000000.000";
    const std::vector<std::string> atLoad = Boxes();
    EXPECT_NE(std::find(atLoad.begin(), atLoad.end(), "CNC程序中有语法错误，请先校验程序\n" + said), atLoad.end())
        << "the load told nothing";

    cardsim::Card& card = server_.card();
    const size_t from = card.FrameCount();
    const cardsim::PulseTotals at = card.Kept();
    Press(res::kPanelRun);
    ASSERT_TRUE(Eventually([&] { return Boxes().size() > atLoad.size(); }, 60s)) << "no box";
    EXPECT_EQ(Boxes()[atLoad.size()], said);
    ASSERT_TRUE(RunEnded());
    for (const auto& r : card.Runs()) {
        if (r.frame < from) continue;
        for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(r.pulses[a], 0) << "axis " << "XYZCAB"[a] << " moved";
    }
    const cardsim::PulseTotals now = card.Kept();
    for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(now.pulses[a], at.pulses[a]);
}

}  // namespace
