// The start-line pre-scan over a full-size program of moves, arcs and outputs, to its last line;
// Range() is the number of lines, so the time per line shows whether it grows linearly.
#include <benchmark/benchmark.h>

#include "core/settings.h"
#include "core/state.h"
#include "program/store.h"
#include "runner/runner.h"
#include "runner/start_scan.h"

namespace {

void LoadProgram(int lines) {
    static const char* const kRows[] = {"N10 G91", "G01 X10 Y5 F600", "G00 X-3", "X2 Y1", "G02 X10 Y0 I5 J0",
                                        "M07", "G03 X0 Y10 R6", "M08"};
    for (int i = 0; i < lines - 1; ++i) SetProgramRow(i, kRows[i % 8]);
    SetProgramRow(lines - 1, "M02");
    g_lastLineIndex = lines - 1;
}

void BM_ScanToStartLine(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    LoadProgram(lines);
    g_runMode = kRunWhole;
    g_runStartLine = lines + 1;  // past the end: the whole program is scanned
    for (auto _ : state) benchmark::DoNotOptimize(ScanToStartLine(nullptr, 5, 0));
    state.counters["per_line"] = benchmark::Counter(
        lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanToStartLine)->Arg(8192)->Arg(32768)->Arg(kMaxProgramLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
