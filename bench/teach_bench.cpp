// A taught program loaded back into the teach table for correction and written out again, for
// 5,000 to 20,000 points (1,000 a block, one "M19" before each further block). The time should
// grow linearly with the points; 20,000 points stay under 50 ms on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/settings.h"
#include "core/state.h"
#include "panel/teach_program.h"
#include "panel/teach_record.h"
#include "program/store.h"

namespace {

void FillProgram(int points) {
    int row = 0;
    SetProgramRow(row++, "G90");
    SetProgramRow(row++, "G64");
    SetProgramRow(row++, "M07 F1000.00 Z50.00 P80.00 N1 L");
    char text[80];
    for (int i = 0; i < points; ++i) {
        if (i > 0 && i % 1000 == 0) SetProgramRow(row++, "M19");
        std::snprintf(text, sizeof text, "N%d G01 X%.4f Y%.4f", i + 1, 0.01 * i, 0.02 * (i % 500));
        SetProgramRow(row++, text);
    }
    SetProgramRow(row++, "M08");
    SetProgramRow(row++, "G00 X0 Y0 Z0 C0    A0 B0");
    SetProgramRow(row, "M02");
    g_lastLineIndex = row;
}

void BM_TeachLoadAndWrite(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    FillProgram(points);
    g_absCoordMode = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        EmptyTeachTable();
        const TeachLoadResult r = LoadProgramIntoTeachTable(g_lastLineIndex.load());
        if (r.status != TeachLoadResult::kLoaded) state.SkipWithError("program refused");
        const double d[6] = {};
        const std::string program = TeachTableToProgram(d, 0);
        bytes = program.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["points"] = points;
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TeachLoadAndWrite)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
