// Wall time per step of the plane arc executor against the in-process card in fast mode, the
// exchange included: a small circle in 1 ms steps and a large arc in 10 ms steps.
#include <benchmark/benchmark.h>

#include "core/card_link.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "program/store.h"
#include "tools/cardsim/inprocess.h"

namespace {

void SetUpMachine() {
    g_cardPresent = 1;
    g_maxSegmentPulses = 50000;
    g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = g_stepEqA = g_stepEqB = 1.0f;
    g_mmPerPulseX = g_mmPerPulseY = g_mmPerPulseZ = g_mmPerPulseC = g_mmPerPulseA = g_mmPerPulseB = 0.001;
    g_accelStepX = 100;
    g_startRateXY[0] = 2000;
    g_feedOverride = 1.0;
    g_cornerSeverity = 1.0;
    g_pathControl = 0;
    g_smallCircleRadius = 0.0f;
    g_motionBusy = 1;
    SetProgramRow(0, "G02 X0 Y0 I2 J0 F3000");
    SetProgramRow(1, "M02");
    g_lastLineIndex = 1;
    g_currentLine = 0;
}

// range(0): 0 the small circle (radius 2 mm at 3000 mm/min: 1 ms steps), 1 a quarter arc of
// radius 50 mm (10 ms steps).
void BM_ArcStep(benchmark::State& state) {
    SetUpMachine();
    cardsim::InProcessCard card;
    card.card().SetMode(cardsim::Mode::kFast);
    card.card().KeepFrames(false);
    const bool small = state.range(0) == 0;
    const size_t first = card.card().FrameCount();
    for (auto _ : state) {
        if (small) ExecArcMove(nullptr, 0, 0, -2, 0, 3000, 3, 1, 1, -1, 1);
        else ExecArcMove(nullptr, 50, 50, -50, 0, 3000, 3, 1, 1, -1, 1);
    }
    state.counters["per_step"] = benchmark::Counter(static_cast<double>(card.card().FrameCount() - first),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    g_motionBusy = 0;
}

BENCHMARK(BM_ArcStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
