// Time of a full program preview (both passes: extents, then drawing pixel by pixel) of a
// nesting of small parts, up to the full 65,535-row store (the series shows how the time grows
// with the program), and of a full store of cuts across the whole picture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/options.h"
#include "platform/ui/dc.h"
#include "program/preview.h"
#include "program/store.h"

namespace {

// Rows of one part, in incremental mode: a rapid to the pierce point, a square with a rounded
// corner, a round hole, laser off. 11 rows.
int AddPart(int row, double dx, double dy) {
    char buf[72];
    std::snprintf(buf, sizeof buf, "G00 X%.3f Y%.3f", dx, dy);
    SetProgramRow(row++, buf);
    SetProgramRow(row++, "M07 F80.0 Z1.00 P0.500 N1");
    SetProgramRow(row++, "G01 X6 F1000");
    SetProgramRow(row++, "G03 X2 Y2 I0 J2");
    SetProgramRow(row++, "G01 Y6");
    SetProgramRow(row++, "G01 X-8");
    SetProgramRow(row++, "G01 Y-8");
    SetProgramRow(row++, "M08");
    SetProgramRow(row++, "G00 X3 Y4");
    SetProgramRow(row++, "M07");
    SetProgramRow(row++, "G02 X0 Y0 I1.5 J0");
    return row;
}

// A square nesting of parts on a 12 mm pitch filling `rows` rows, closed by M02 and the empty
// row after it.
void MakeProgram(int rows) {
    const int partRows = 12;  // the part and its closing M08
    const int parts = (rows - 2) / partRows;
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(parts))));
    int row = 0;
    double x = 0, y = 0;  // where the last part started
    for (int p = 0; p < parts; ++p) {
        const double tx = (p % columns) * 12.0, ty = (p / columns) * 12.0;
        // The part ends 3, 4 from its start; the next starts from there.
        row = AddPart(row, tx - x, ty - y);
        SetProgramRow(row++, "M08");
        x = tx + 3;
        y = ty + 4;
    }
    while (row < rows - 2) SetProgramRow(row++, "M09");
    SetProgramRow(row++, "M02");
    SetProgramRow(row, "");
    g_lastLineIndex = row;
}

void BM_FullPreview(benchmark::State& state) {
    g_stepEqX = 1.0f;
    g_stepEqY = 1.0f;
    g_mmPerPulseX = 0.001;
    g_mmPerPulseY = 0.001;
    g_mmPerPulseZ = 0.001;
    g_moveStepEq = 1.0f;
    g_workFeed = 6000.0f;
    MakeProgram(static_cast<int>(state.range(0)));
    ui::Surface surface(1280, 640, 0x5A2E21);
    ui::Dc dc(&surface);
    for (auto _ : state) {
        DrawProgramPreview(&dc);
        benchmark::DoNotOptimize(g_pickTotal);
    }
    state.SetComplexityN(state.range(0));
    state.counters["rows"] = static_cast<double>(g_lastLineIndex.load() + 1);
    state.counters["ns_per_row"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * (g_lastLineIndex.load() + 1),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FullPreview)
    ->Arg(8192)
    ->Arg(16384)
    ->Arg(32768)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The heaviest drawing of a full store: every row a cut across the whole picture (about 640
// pixels each, 42 million pixels in all).
void BM_FullWidthLines(benchmark::State& state) {
    g_stepEqX = 1.0f;
    g_stepEqY = 1.0f;
    g_mmPerPulseZ = 0.001;
    const int rows = 65535;
    SetProgramRow(0, "M07");
    for (int r = 1; r < rows - 2; ++r) SetProgramRow(r, (r % 2) ? "G01 X100 Y0" : "G01 X-100 Y0");
    SetProgramRow(rows - 2, "M02");
    SetProgramRow(rows - 1, "");
    g_lastLineIndex = rows - 1;
    ui::Surface surface(1280, 640, 0x5A2E21);
    ui::Dc dc(&surface);
    for (auto _ : state) DrawProgramPreview(&dc);
}

BENCHMARK(BM_FullWidthLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
