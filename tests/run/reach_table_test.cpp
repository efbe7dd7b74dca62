// A coordinate past the machine's reach, by every road a program takes there, run with the panel's
// 运行 against the emulator's real-time queue: refused before anything moves, the box naming the
// line and the word, no frame moving the head or lit. And the roads that only a run meets (a call
// repeated until stopped, a jump back, the panel's repetitions): the run stops at the move that
// would pass the reach, before it, told, dark.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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
};
void PrintTo(const Repeated& c, std::ostream* os) { *os << c.name; }

std::vector<Repeated> RepeatedCells() {
    return {
        {"CallUntilStopped", "G91\nL1\nM02\nQ1\nM07\nG01 X30000 F6000\nM08\nM17\n", 1, "第6行 坐标超出行程范围: X30000", 3},
        {"JumpBack", "G91\nLABL A1\nG00 Y-30000\nGOTO A1\nM02\n", 1, "第3行 坐标超出行程范围: Y-30000", 3},
        {"ArcCallUntilStopped", "G91\nL1\nM02\nQ1\nM07\nG02 X20000 Y0 I10000 J0 F6000\nM08\nM17\n", 1,
         "第6行 坐标超出行程范围: X20000", 5},
        {"ProgramRepeated", "G91\nG00 X5 Y5\nM07\nG01 X40000 F6000\nM08\nM02\n", 3, "第4行 坐标超出行程范围: X40000", 5},
    };
}

class ReachStopsTheRepetition : public PausedRun, public ::testing::WithParamInterface<Repeated> {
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
                farthest_ = std::max(farthest_, std::fabs(g_repeatOrigin[k].load() + pos[k]->load() * 0.001));
            }
            std::lock_guard lock(mutex_);
            if (travels) ++moves_;
            return 0;
        });
    }
    void TearDown() override {
        runner::SetMoveHook({});
        g_repeatCount = 1;
        PausedRun::TearDown();
    }
    std::mutex mutex_;
    int moves_ = 0;
    double farthest_ = 0;  // mm from where the first repetition began, on any axis
};

TEST_P(ReachStopsTheRepetition, StopsBeforeTheMoveThatWouldPassToldAndDark) {
    const Repeated& c = GetParam();
    Open(c.program);
    ui::Invoke([&] { g_repeatCount = c.repeats; });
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

}  // namespace
