// CPU time of the linear executors per segment, with a recorder answering in place of the card.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include "core/card_link.h"
#include "core/options.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/linear_move.h"
#include "motion/motion_state.h"
#include "program/store.h"

namespace {

std::atomic<long> g_segments{0};

// 1 um per pulse on every axis, a 2,000 pulses/s start rate, the card answering at once.
void SetUpMachine() {
    g_cardPresent = 1;
    g_maxSegmentPulses = 50000;
    g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = g_stepEqA = g_stepEqB = 1.0f;
    g_mmPerPulseX = g_mmPerPulseY = g_mmPerPulseZ = g_mmPerPulseC = g_mmPerPulseA = g_mmPerPulseB = 0.001;
    g_accelStepX = g_accelStepY = g_accelStepZ = g_accelStepC = 100;
    g_startRateXY[0] = 2000;
    g_cornerSpeed = 600.0f;
    g_feedOverride = 1.0;
    g_pathControl = 60;
    g_motionBusy = 1;
    SetProgramRow(0, "G01 X10 Y5 F3000");
    SetProgramRow(1, "M02");
    g_lastLineIndex = 1;
    g_currentLine = 0;
    SetCardExchange([](const uint8_t frame[kFrameBytes], uint8_t reply[kReplyBytes]) {
        if (frame[2] == kSegmentFrameTag) g_segments.fetch_add(1, std::memory_order_relaxed);
        std::memset(reply, 0, kReplyBytes);
        return ExchangeResult::kOk;
    });
}

// Moves of 1 to 500 mm along a diagonal at 3000 mm/min: range(0) selects the executor.
void BM_LinearMovePerSegment(benchmark::State& state) {
    SetUpMachine();
    const bool sixAxes = state.range(0) == 6;
    const double lengths[] = {1, 5, 20, 100, 500};
    g_segments = 0;
    for (auto _ : state) {
        for (double L : lengths) {
            const double dX = L * 0.8, dY = L * 0.6;
            if (sixAxes) ExecLinearMoveMultiAxis(nullptr, dX, dY, 0, L * 0.1, 0, 0, 0, 0, 3000, 3, nullptr, 1);
            else ExecLinearMove(nullptr, dX, dY, 0, 0, 3000, 3, nullptr, 1);
        }
    }
    // CPU seconds per segment sent (shown with an SI prefix: 5u is 5 us).
    state.counters["per_segment"] = benchmark::Counter(static_cast<double>(g_segments.load()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    SetCardExchange(nullptr);
    g_motionBusy = 0;
}

BENCHMARK(BM_LinearMovePerSegment)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
