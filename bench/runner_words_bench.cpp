// A long part program of short feed moves through the runner: the time per line of the whole
// run (runner and executors), and of the runner alone with the executors' moves recorded only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "core/card_link.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "program/preview.h"
#include "program/store.h"
#include "runner/run_moves.h"
#include "runner/runner.h"

namespace {

constexpr int kLines = 65535;
long g_frames = 0;  // frames the recorder answered

// G91, 0.01 mm feed moves, M02 (the last row is the program's end line).
void LoadProgram() {
    SetProgramRow(0, "G91");
    SetProgramRow(1, "G01 X0.01 F600");
    for (int i = 2; i < kLines - 2; ++i) SetProgramRow(i, "G01 X0.01");
    SetProgramRow(kLines - 2, "M02");
    SetProgramRow(kLines - 1, "M02");
    g_lastLineIndex = kLines - 1;
}

void Machine() {
    // The card is a recorder that answers at once with an empty queue and quiet inputs.
    g_cardPresent = 1;
    SetCardExchange([](const uint8_t*, uint8_t reply[kReplyBytes]) {
        ++g_frames;
        for (int i = 0; i < kReplyBytes; ++i) reply[i] = 0;
        return ExchangeResult::kOk;
    });
    for (auto* m : {&g_mmPerPulseX, &g_mmPerPulseY, &g_mmPerPulseZ, &g_mmPerPulseC, &g_mmPerPulseA, &g_mmPerPulseB})
        *m = 0.001;
    for (auto* e : {&g_stepEqX, &g_stepEqY, &g_stepEqZ, &g_stepEqC, &g_stepEqA, &g_stepEqB}) *e = 1.0f;
    g_moveStepEq = 1.0f;
    g_rapidSpeed = 6000.0f;
    g_workFeed = 600.0f;
    g_startRateXY[0] = 100;
    g_startRateXY[1] = 1000;
    g_machineType = kMachineLaser;
    g_runMode = kRunWhole;
    g_firstRunPending = 0;
    g_headParkSlot = -1;
    g_parkOffsetX = 0;
    g_parkOffsetY = 0;
    g_runStartLine = 0;
}

void RunOnce(benchmark::State& state) {
    g_frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int r = RunPartProgram(nullptr, kRunWhole, 0, nullptr, 1);
    const auto t1 = std::chrono::steady_clock::now();
    if (r != 0) state.SkipWithError("the run did not end normally");
    state.counters["frames_per_line"] = static_cast<double>(g_frames) / kLines;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
}

// Runner and executors.
void BM_RunnerAndExecutorsPerLine(benchmark::State& state) {
    Machine();
    LoadProgram();
    runner::SetMoveHook({});
    for (auto _ : state) RunOnce(state);
    state.counters["per_line"] =
        benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The runner alone: every move is taken by a hook that only counts it.
void BM_RunnerAlonePerLine(benchmark::State& state) {
    Machine();
    LoadProgram();
    long moves = 0;
    runner::SetMoveHook([&](const runner::RunnerMove&) {
        ++moves;
        return 0;
    });
    for (auto _ : state) RunOnce(state);
    runner::SetMoveHook({});
    benchmark::DoNotOptimize(moves);
    state.counters["per_line"] =
        benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RunnerAndExecutorsPerLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunnerAlonePerLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
