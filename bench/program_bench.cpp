// Time to load and check a full-size program, on the shared program and on our own (65,535 rows
// of mixed straight and arc moves, lines as long as real ones), each against the floor (reading
// the file and finding its line ends) in interleaved rounds; and the first load in a fresh
// process, where the stores have not been touched yet.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/resident.h"
#include "bench/shared_program.h"
#include "core/options.h"
#include "motion/tokenizer.h"
#include "program/checker.h"
#include "program/report.h"
#include "program/row_scan.h"
#include "program/store.h"


namespace {

using benchshared::Median;
using benchshared::Time;

// Counts what the store and the checker report: a clean program reports nothing.
class CountingSink : public prog::ReportSink {
public:
    void DrawText(int, int, std::string_view) override { ++reports; }
    void Message(std::string_view) override { ++reports; }
    int reports = 0;
};

// The machine's G00 speed, above every F word of the programs, so that no row is a feed error.
constexpr float kRapidSpeed = 10000.0f;

std::string MakeProgram() {
    std::string path = (std::filesystem::temp_directory_path() / ("orvex_bench_" + std::to_string(::getpid()) + ".nc")).string();
    std::ofstream out(path, std::ios::binary);
    out << "G90\n";
    // 65,532 moves, then M02 and the empty row after it: 65,535 rows, none of them an error.
    const char* cycle[4] = {"G00 X100.000 Y100.000\n", "G01 X110.000 Y100.000 F1000\n",
                            "G02 X120.000 Y100.000 I5.000 J0.000 F800\n", "G03 X110.000 Y100.000 I-5.000 J0.000\n"};
    for (int i = 0; i < 65532; ++i) out << cycle[i % 4];
    out << "M02\n";
    return path;
}

const std::string& OwnPath() {
    static const std::string path = MakeProgram();
    return path;
}

// The program under test: 0 our own, 1 the shared one (empty when it is absent).
std::string ProgramPath(int which) { return which == 0 ? OwnPath() : benchshared::SharedProgramPath(); }

// Loads the program (loading checks it too); false unless the checker found nothing.
bool LoadClean(const std::string& path) {
    g_rapidSpeed = kRapidSpeed;
    CountingSink sink;
    prog::SetReportSink(&sink);
    BlankFillProgramLines();
    LoadProgramLines(path.c_str());
    const int errors = CheckProgram();
    prog::SetReportSink(nullptr);
    return errors == 0 && sink.reports == 0 && g_lastLineIndex.load() > 60000;
}

// Rounds of the floor, the load with its check, and the check alone, in turn.
void BM_LoadAndCheck(benchmark::State& state) {
    const std::string path = ProgramPath(static_cast<int>(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("no shared program (its generator is not beside the source tree)");
        return;
    }
    static const long rssBefore = ResidentKb();  // before the first pass touched any row
    if (!LoadClean(path)) {
        state.SkipWithError("the program does not load clean");
        return;
    }
    CountingSink sink;
    prog::SetReportSink(&sink);
    std::vector<double> floor, load, check;
    for (auto _ : state) {
        floor.push_back(Time([&] { benchmark::DoNotOptimize(benchshared::Floor(path)); }));
        load.push_back(Time([&] {
            BlankFillProgramLines();
            LoadProgramLines(path.c_str());
        }));
        check.push_back(Time([&] { benchmark::DoNotOptimize(CheckProgram()); }));
        state.SetIterationTime(load.back() / 1000.0);
    }
    prog::SetReportSink(nullptr);
    if (sink.reports != 0) state.SkipWithError("loading reported errors");
    const double f = Median(floor), l = Median(load);
    state.counters["rows"] = g_lastLineIndex.load() + 1;
    state.counters["floor_ms"] = f;
    state.counters["load_check_ms"] = l;
    state.counters["check_ms"] = Median(check);
    state.counters["load_check_x_floor"] = f > 0 ? l / f : 0.0;
    // Growth of the process against the rows the program fills: the store, the rows' scan
    // records and the row-to-editor-line map; the loader keeps no file copy.
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - rssBefore);
    state.counters["rows_kb"] = static_cast<double>(g_lastLineIndex.load() + 1) *
                                (sizeof(ProgramLine) + rowscan::RecordTableBytes() / kMaxProgramLines + sizeof(int)) /
                                1024.0;
}
BENCHMARK(BM_LoadAndCheck)->ArgName("shared")->Arg(0)->Arg(1)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The child's side of a first load: the floor, then the load with its check, in milliseconds,
// the load's page faults and the reports, on one line of stdout.
int FirstLoadChild(const char* path) {
    g_rapidSpeed = kRapidSpeed;
    CountingSink sink;
    prog::SetReportSink(&sink);
    const double f = Time([&] { benchmark::DoNotOptimize(benchshared::Floor(path)); });
    const long faults = MinorFaults();
    const double l = Time([&] { LoadProgramLines(path); });
    const long loadFaults = MinorFaults() - faults;
    prog::SetReportSink(nullptr);
    std::printf("%.4f %.4f %ld %d\n", f, l, loadFaults, sink.reports);
    return 0;
}

// Runs this program as a child that loads `path` once; false when it could not.
bool SpawnFirstLoad(const std::string& path, double* floorMs, double* loadMs, double* faults) {
    const std::optional<std::string> out = benchshared::FirstLoadInChild(path);
    int reports = -1;
    return out && std::sscanf(out->c_str(), "%lf %lf %lf %d", floorMs, loadMs, faults, &reports) == 4 && reports == 0;
}

// The first load in a fresh process, our program and the shared one in turn.
void BM_FirstLoadFreshProcess(benchmark::State& state) {
    const std::string shared = benchshared::SharedProgramPath();
    std::vector<double> floor[2], warm[2], load[2], faults[2];
    for (auto _ : state) {
        for (int which = 0; which < 2; ++which) {
            const std::string path = ProgramPath(which);
            if (path.empty()) continue;
            double f = 0, l = 0, n = 0;
            if (!SpawnFirstLoad(path, &f, &l, &n)) {
                state.SkipWithError("a child's first load failed or reported errors");
                return;
            }
            // The same floor here, warm: what the child's would be on an idle machine.
            warm[which].push_back(Time([&] { benchmark::DoNotOptimize(benchshared::Floor(path)); }));
            floor[which].push_back(f);
            load[which].push_back(l);
            faults[which].push_back(n);
        }
        state.SetIterationTime(load[0].back() / 1000.0);
    }
    const char* names[2] = {"own", "shared"};
    std::vector<double> ratios;
    std::string floorNote;
    for (int which = 0; which < 2; ++which) {
        if (load[which].empty()) continue;
        const double f = Median(floor[which]), l = Median(load[which]);
        ratios.push_back(f > 0 ? l / f : 0.0);
        if (floorNote.empty()) floorNote = benchshared::BusyFloorNote(f, Median(warm[which]));
        state.counters[std::string(names[which]) + "_floor_ms"] = f;
        state.counters[std::string(names[which]) + "_warm_floor_ms"] = Median(warm[which]);
        state.counters[std::string(names[which]) + "_first_load_ms"] = l;
        state.counters[std::string(names[which]) + "_x_floor"] = f > 0 ? l / f : 0.0;
        // Page faults of the load itself: each costs far more than the bytes it maps.
        state.counters[std::string(names[which]) + "_load_faults"] = Median(faults[which]);
    }
    const std::string below = benchshared::BusyRatioNote(ratios);
    state.SetLabel(below.empty() ? floorNote : below);
}
BENCHMARK(BM_FirstLoadFreshProcess)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--first-load") == 0) return FirstLoadChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(OwnPath());
    return 0;
}
