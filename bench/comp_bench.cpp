// Cutter compensation's cost per element: each line of a full-size compensated program of mixed
// lines and arcs is split, read into the window and its corner computed, with no card.
#include <benchmark/benchmark.h>

#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "platform/ui/msgbox.h"
#include "program/store.h"
#include "runner/comp.h"
#include "runner/words.h"

namespace {

void LoadMixedPath(int lines) {
    static const char* const kRows[] = {"G01 X10 Y0",          "G03 X5 Y5 I0 J5",    "G01 X0 Y10 F900",
                                        "G02 X-5 Y5 I-5 J0",   "G01 X-10 Y-3",       "G03 X-5 Y-5 R5",
                                        "G01 X0 Y-10",         "G02 X5 Y-2 I5 J0",   "G01 X5 Y-5"};
    for (int i = 0; i < lines; ++i) SetProgramRow(i, kRows[i % 9]);
    SetProgramRow(lines, "M02");
    g_lastLineIndex = lines;
}

void BM_CompCornersPerElement(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    LoadMixedPath(lines);
    ui::SetResponder([](const ui::Request&) { return ui::IDOK; });
    g_distanceMode = 91;
    g_moveInterruptState = 3;
    g_runDirection = 1;
    g_compSide = 41;
    g_compRadius = 1.5;
    for (auto _ : state) {
        RunState st;
        g_pathPointIndex = 0;
        for (int line = 0; line < lines; ++line) {
            g_currentLine = line;
            SplitLineIntoWords(line);
            int n = 0;
            while (n < kWordSlots && g_lineWords[n].text[0] != ' ' && g_lineWords[n].text[0] != '\0') ++n;
            g_lineWordCount = n;
            g_wordIndex = 0;
            runner::ReadCompElement(st);
            if (st.compSlot < 2) continue;
            runner::ComputeCompCorner(st);
            g_compWindow[0] = g_compWindow[1];
            st.compSlot = 1;
        }
        benchmark::DoNotOptimize(g_cornerP1[0]);
    }
    ui::SetResponder({});
    state.SetComplexityN(lines);
    // Seconds per element (shown with an SI prefix: 900n is 0.9 us).
    state.counters["per_element"] = benchmark::Counter(
        lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompCornersPerElement)
    ->RangeMultiplier(4)
    ->Range(1024, kMaxProgramLines - 1)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
