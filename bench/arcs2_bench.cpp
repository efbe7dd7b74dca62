// Wall time per step of the helical, space and tangential-axis arcs against the in-process card
// in fast mode, the exchange included (each step is one segment frame).
#include <benchmark/benchmark.h>

#include "core/card_link.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/arc_shared.h"
#include "motion/helical_arc.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/space_arc.h"
#include "motion/tangential_arc.h"
#include "program/store.h"
#include "tools/cardsim/inprocess.h"

namespace {

void SetUpMachine() {
    g_cardPresent = 1;
    g_maxSegmentPulses = 50000;
    g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = g_stepEqA = g_stepEqB = 1.0f;
    g_mmPerPulseX = g_mmPerPulseY = g_mmPerPulseZ = g_mmPerPulseC = g_mmPerPulseA = g_mmPerPulseB = 0.001;
    g_moveStepEq = 1.0f;
    g_accelStepX = 100;
    g_startRateXY[0] = 2000;
    g_feedOverride = 1.0;
    g_cornerSeverity = 1.0;
    g_pathControl = 0;
    g_smallCircleRadius = 0.0f;
    g_motionBusy = 1;
    SetProgramRow(0, "G02 X0 Y0 I20 J0 Z10 F3000");
    SetProgramRow(1, "M02");
    g_lastLineIndex = 1;
    g_currentLine = 0;
}

// range(0): 0 a helical circle (radius 20 mm, Z 10 mm, C 30 degrees), 1 a space arc through
// three points with Z rising, 2 a tangential-axis quarter arc of radius 50 mm.
void BM_Arcs2Step(benchmark::State& state) {
    SetUpMachine();
    cardsim::InProcessCard card;
    card.card().SetMode(cardsim::Mode::kFast);
    card.card().KeepFrames(false);
    const size_t first = card.card().FrameCount();
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: ExecHelicalArcCW(nullptr, 0, 0, -20, 0, 10, 30, 3000, 3, 1, 1); break;
        case 1: ExecSpaceArc3Points(nullptr, 20, 20, 5, 40, 0, 10, 3000, 3, 1, 1, 1); break;
        default: ExecArcMoveTangential(nullptr, 50, 50, -50, 0, 3000, 3, 1, -1, 1); break;
        }
    }
    state.counters["per_step"] = benchmark::Counter(static_cast<double>(card.card().FrameCount() - first),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    g_motionBusy = 0;
}

BENCHMARK(BM_Arcs2Step)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
