// Time to load and check a full-size program (65,535 rows of mixed straight and arc moves),
// and how much the process grows beyond the store while doing it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "motion/tokenizer.h"
#include "program/checker.h"
#include "program/store.h"

namespace {

std::string MakeProgram() {
    std::string path = (std::filesystem::temp_directory_path() / ("orvex_bench_" + std::to_string(::getpid()) + ".nc")).string();
    std::ofstream out(path, std::ios::binary);
    out << "G90\n";
    // 65,532 moves, then M02 and the empty row after it: 65,535 rows, none of them an error.
    const char* cycle[4] = {"G00 X0 Y0\n", "G01 X10 Y0 F1000\n", "G02 X20 Y0 I5 J0 F800\n", "G03 X10 Y0 I-5 J0\n"};
    for (int i = 0; i < 65532; ++i) out << cycle[i % 4];
    out << "M02\n";
    return path;
}

// Resident size now, in KiB.
long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_LoadAndCheck65535Rows(benchmark::State& state) {
    static const std::string path = MakeProgram();
    static const long rssBefore = ResidentKb();  // before the first pass touched any row
    for (auto _ : state) {
        BlankFillProgramLines();
        LoadProgramLines(path.c_str());
        benchmark::DoNotOptimize(g_lastLineIndex.load());
    }
    if (g_lastLineIndex.load() != kMaxProgramLines - 1) state.SkipWithError("program not loaded whole");
    state.counters["rows"] = g_lastLineIndex.load() + 1;
    // Growth of the process against the static rows it fills: the store, the spaced copy (the
    // checker splits every row) and the row-to-editor-line map; the loader keeps no file copy.
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - rssBefore);
    state.counters["static_rows_kb"] =
        static_cast<double>(sizeof g_programLines + sizeof g_spacedLines + sizeof g_rowEditorLine) / 1024.0;
}
BENCHMARK(BM_LoadAndCheck65535Rows)->Unit(benchmark::kMillisecond);

void BM_Check65535Rows(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CheckProgram());
}
BENCHMARK(BM_Check65535Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
