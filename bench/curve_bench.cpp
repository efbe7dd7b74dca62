// Wall time per step of the Bezier and the spiral against the in-process card in fast mode, the
// exchange included; built into the arc step benchmark.
#include <benchmark/benchmark.h>

#include "core/card_link.h"
#include "core/options.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/curve_moves.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "program/store.h"
#include "tools/cardsim/inprocess.h"

namespace {

void SetUpCurveMachine() {
    g_cardPresent = 1;
    g_maxSegmentPulses = 50000;
    g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = g_stepEqA = g_stepEqB = 1.0f;
    g_mmPerPulseX = g_mmPerPulseY = g_mmPerPulseZ = g_mmPerPulseC = g_mmPerPulseA = g_mmPerPulseB = 0.001;
    g_accelStepX = 100;
    g_startRateXY[0] = 2000;
    g_startSpeed = 100.0f;
    g_feedOverride = 1.0;
    g_pathControl = 0;
    g_motionBusy = 1;
    SetProgramRow(0, "G08 X15 Y0 X5 Y10 X10 Y10 F3000");
    SetProgramRow(1, "M02");
    g_lastLineIndex = 1;
    g_currentLine = 0;
}

// The curve of the G08 example at 3000 mm/min (about 8 ms steps at full speed), continued so
// the speed stays up from one iteration to the next.
void BM_BezierStep(benchmark::State& state) {
    SetUpCurveMachine();
    cardsim::InProcessCard card;
    card.card().SetMode(cardsim::Mode::kFast);
    card.card().KeepFrames(false);
    const size_t first = card.card().FrameCount();
    for (auto _ : state) ExecBezierMove(nullptr, 0, 0, 5, 10, 10, 10, 15, 0, 1, 3000, 3, 1, 1);
    state.counters["per_step"] = benchmark::Counter(static_cast<double>(card.card().FrameCount() - first),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    g_motionBusy = 0;
}

// A spiral from 10 to 20 mm, 2 mm per turn, at 3000 mm/min: 14 ms blocks.
void BM_SpiralStep(benchmark::State& state) {
    SetUpCurveMachine();
    cardsim::InProcessCard card;
    card.card().SetMode(cardsim::Mode::kFast);
    card.card().KeepFrames(false);
    const size_t first = card.card().FrameCount();
    for (auto _ : state) ExecSpiralMove(nullptr, 10, 20, 2, 3000, 3);
    state.counters["per_step"] = benchmark::Counter(static_cast<double>(card.card().FrameCount() - first),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    g_motionBusy = 0;
}

BENCHMARK(BM_BezierStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpiralStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
