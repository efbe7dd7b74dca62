// Time to load and check a full-size program (65,535 rows of mixed straight and arc moves),
// and how much the process grows beyond the store while doing it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/resident.h"
#include "core/options.h"
#include "motion/tokenizer.h"
#include "program/checker.h"
#include "program/report.h"
#include "program/row_scan.h"
#include "program/store.h"

namespace {

// Counts what the store and the checker report: a clean program reports nothing.
class CountingSink : public prog::ReportSink {
public:
    void DrawText(int, int, std::string_view) override { ++reports; }
    void Message(std::string_view) override { ++reports; }
    int reports = 0;
};

// The machine's G00 speed, above every F word of the program, so that no row is a feed error.
constexpr float kRapidSpeed = 10000.0f;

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

const std::string& ProgramPath() {
    static const std::string path = MakeProgram();
    return path;
}

// Loads the program into the store; false (with the reason set on state) unless every row came
// in and the checker finds no error in it.
bool LoadCleanProgram(benchmark::State& state) {
    g_rapidSpeed = kRapidSpeed;
    CountingSink sink;
    prog::SetReportSink(&sink);
    BlankFillProgramLines();
    LoadProgramLines(ProgramPath().c_str());
    const int errors = CheckProgram();
    prog::SetReportSink(nullptr);
    if (g_lastLineIndex.load() != kMaxProgramLines - 1) {
        state.SkipWithError("program not loaded whole");
        return false;
    }
    if (errors != 0 || sink.reports != 0) {
        state.SkipWithError("the checker finds errors in the program");
        return false;
    }
    return true;
}

void BM_LoadAndCheck65535Rows(benchmark::State& state) {
    static const long rssBefore = ResidentKb();  // before the first pass touched any row
    if (!LoadCleanProgram(state)) return;
    CountingSink sink;
    prog::SetReportSink(&sink);
    for (auto _ : state) {
        // Loading checks the program too.
        BlankFillProgramLines();
        LoadProgramLines(ProgramPath().c_str());
        benchmark::DoNotOptimize(g_lastLineIndex.load());
    }
    prog::SetReportSink(nullptr);
    if (g_lastLineIndex.load() != kMaxProgramLines - 1) state.SkipWithError("program not loaded whole");
    if (sink.reports != 0) state.SkipWithError("loading reported errors");
    state.counters["rows"] = g_lastLineIndex.load() + 1;
    // Growth of the process against the static rows it fills: the store, the rows' scan records
    // and the row-to-editor-line map; the loader keeps no file copy.
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - rssBefore);
    state.counters["static_rows_kb"] =
        static_cast<double>(sizeof g_programLines + rowscan::RecordTableBytes() + sizeof g_rowEditorLine) / 1024.0;
}
BENCHMARK(BM_LoadAndCheck65535Rows)->Unit(benchmark::kMillisecond);

// Run alone too: the store is filled here, not by the benchmark before it.
void BM_Check65535Rows(benchmark::State& state) {
    if (!LoadCleanProgram(state)) return;
    int errors = 0;
    for (auto _ : state) {
        errors = CheckProgram();
        benchmark::DoNotOptimize(errors);
    }
    if (errors != 0) state.SkipWithError("the checker finds errors in the program");
    state.counters["rows"] = g_lastLineIndex.load() + 1;
}
BENCHMARK(BM_Check65535Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
