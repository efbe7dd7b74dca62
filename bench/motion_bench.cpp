// Corner look-ahead before every move of a long program of short segments.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/card_link.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "program/store.h"

namespace {

// A cut of `lines` rows: G91, M07, short segments that zigzag gently with a sharp turn every
// seventh move, M08 and M02.
void LoadZigzag(int lines) {
    SetProgramRow(0, "G91");
    SetProgramRow(1, "M07");
    char row[72];
    for (int i = 2; i < lines - 2; ++i) {
        if (i % 7 == 0) std::snprintf(row, sizeof row, "G01 X-0.03 Y0.04");
        else std::snprintf(row, sizeof row, "G01 X0.05 Y%.3f", (i % 2) ? 0.004 : -0.004);
        SetProgramRow(i, row);
    }
    SetProgramRow(lines - 2, "M08");
    SetProgramRow(lines - 1, "M02");
    g_lastLineIndex = lines - 1;
}

void BM_LookAheadEveryMove(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    LoadZigzag(lines);
    g_distanceMode = 91;
    g_operatingMode = kOperatingRun;
    g_motionBusy = 1;
    g_runMode = kRunWhole;
    g_laserOn = 1;
    g_lookAheadArmed = 1;
    g_pathControl = 64;
    g_cornerBlendGain = 10.0f;
    g_accelStepX = 100;  // pulses/s per ramp pass, the floor the settings reader applies
    g_moveStepEq = 1.0f;
    g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = g_stepEqA = g_stepEqB = 1.0f;
    g_smallCircleRadius = 0.0f;
    g_movesSinceCutStart = 5;
    g_delayM07 = g_delayM08 = g_delayM09 = g_delayM10 = g_delayM91 = g_delayM92 = 0;
    g_startRateXY[0] = 2000;
    g_currentSpeed = 60000.0;
    g_endRate = 20000.0;

    const int moves = lines - 4;
    // Once before timing: every move must take the whole path (a braking distance and the full
    // horizon of lines walked), not the early stop result, or this measures nothing.
    int full = 0;
    for (int line = 2; line < lines - 2; ++line) {
        g_currentLine = line;
        g_lookAheadLines = 0;
        g_brakeDistance = 0.0;
        LookAheadCornerSpeed(6000.0, 1, line);
        if (g_lookAheadLines == 15 && g_brakeDistance > 0.0) ++full;
    }
    if (full < moves - 20) {  // the last moves see the program end within their horizon
        state.SkipWithError("the look-ahead does not walk its whole horizon on this program");
        return;
    }
    state.counters["full_horizon_moves"] = full;
    for (auto _ : state) {
        for (int line = 2; line < lines - 2; ++line) {
            g_currentLine = line;
            LookAheadCornerSpeed(6000.0, 1, line);
            benchmark::DoNotOptimize(g_cornerSpeedFactor);
        }
    }
    state.SetItemsProcessed(state.iterations() * moves);
    state.SetComplexityN(lines);
    // Seconds per move (shown with an SI prefix: 900n is 0.9 us).
    state.counters["per_move"] = benchmark::Counter(
        moves, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);

    g_operatingMode = kOperatingNormal;
    g_motionBusy = 0;
    g_laserOn = 0;
    g_lookAheadArmed = 0;
}

BENCHMARK(BM_LookAheadEveryMove)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(32768)
    ->Arg(kMaxProgramLines)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
