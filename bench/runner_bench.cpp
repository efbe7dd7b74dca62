// The runner's own cost per line: a full-size program of set-up words run with a recorder in
// place of the card.
#include <benchmark/benchmark.h>

#include "core/card_link.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/state.h"
#include "program/store.h"
#include "runner/runner.h"

namespace {

void LoadSetupWords() {
    static const char* const kRows[] = {"N10 G91", "G90", "G91", "G64", "N20 G641", "G90 G64"};
    for (int i = 0; i < kMaxProgramLines - 1; ++i) SetProgramRow(i, kRows[i % 6]);
    SetProgramRow(kMaxProgramLines - 1, "M02");
    g_lastLineIndex = kMaxProgramLines - 1;
}

void BM_RunnerSetupWordLines(benchmark::State& state) {
    LoadSetupWords();
    g_cardPresent = 1;
    SetCardExchange([](const uint8_t*, uint8_t reply[kReplyBytes]) {
        for (int i = 0; i < kReplyBytes; ++i) reply[i] = 0;
        return ExchangeResult::kOk;
    });
    g_runMode = kRunWhole;
    g_runElapsedSec = 5;  // the clock shows a long run: no extra idle segments at its end
    const int lines = kMaxProgramLines - 1;
    for (auto _ : state) benchmark::DoNotOptimize(RunPartProgram(nullptr, kRunWhole, 0, nullptr, 1));
    SetCardExchange({});
    // Seconds per line (shown with an SI prefix: 900n is 0.9 us).
    state.counters["per_line"] = benchmark::Counter(
        lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunnerSetupWordLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
