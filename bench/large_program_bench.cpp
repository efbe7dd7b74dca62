// A large nesting program (G00, G01 and G02 with I and J) from 1,000 to 65,534 lines, and the
// shared program: load and check, one full preview, and the corner look-ahead of every cut (G01,
// G02; a rapid is not planned), each from where the move before it ended, with the state a run of
// the program on the demo machine has: its settings file, the start rate it gives, the path
// control a run starts with, the laser off (the programs light nothing) and the corner blend each
// cut's plan leaves for the next.
// Each round runs the floor (reading the file and finding its line ends) and then each stage
// once, so that the load of the machine falls on all of them alike; the counters are the medians
// of the rounds and their ratios to the floor's median. The nest repeats on one sheet of 20 x 12
// parts, so a part keeps its size on the screen (about 20 pixels) whatever the program's length.
// Apart, the first load and preview of the shared program in a fresh process, where nothing has
// touched the stores yet.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/resident.h"
#include "bench/shared_program.h"
#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tokenizer.h"
#include "platform/ui/dc.h"
#include "program/checker.h"
#include "program/draw_view.h"
#include "program/plot.h"
#include "program/preview.h"
#include "program/report.h"
#include "program/store.h"
#include "runner/runner.h"


namespace {

using Clock = benchshared::Clock;

class CountingSink : public prog::ReportSink {
public:
    void DrawText(int, int, std::string_view) override { ++reports; }
    void Message(std::string_view) override { ++reports; }
    int reports = 0;
};

// Parts of 4 moves on a 30 x 20 mm pitch: a rapid to the corner, two cuts and a clockwise half
// circle back over the top. `lines` lines in all, the last one M02.
std::string MakeProgram(int lines) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("orvex_large_" + std::to_string(::getpid()) + "_" + std::to_string(lines) + ".nc"))
                                 .string();
    std::ofstream out(path, std::ios::binary);
    out << "G90\n";
    int written = 1, part = 0;
    char buf[96];
    while (written < lines - 1) {
        const int slot = part % (20 * 12);
        const double ox = 10.0 + (slot % 20) * 30.0, oy = 10.0 + (slot / 20) * 20.0;
        ++part;
        const int kind = (written - 1) % 4;
        if (kind == 0) std::snprintf(buf, sizeof buf, "G00 X%.3f Y%.3f\n", ox, oy);
        if (kind == 1) std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f F1200\n", ox + 20.0, oy);
        if (kind == 2) std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f\n", ox + 20.0, oy + 10.0);
        if (kind == 3) std::snprintf(buf, sizeof buf, "G02 X%.3f Y%.3f I-10 J0\n", ox, oy + 10.0);
        if (kind != 3) --part;  // one part spans four lines
        out << buf;
        ++written;
    }
    out << "M02\n";
    return path;
}

void Machine() {
    // The demo machine's settings, as a run reads them: 1 um a pulse, start speed 300 mm/min
    // (5,000 pulses a second), its accelerations and small-circle limits.
    if (!ReadOptions(ORVEX_SOURCE_DIR "/demo/Options.dat")) std::fprintf(stderr, "demo settings not read\n");
    g_rapidSpeed = 100000.0f;
    g_softLimitOn = 0;
    g_turningLayout = 0;
    g_stepEqX = g_stepEqY = g_stepEqZ = g_stepEqC = g_stepEqA = g_stepEqB = 1.0f;
    g_mmPerPulseX = g_mmPerPulseY = g_mmPerPulseZ = 0.001;
    g_moveStepEq = 1.0f;
    g_workFeed = 1200.0f;
    g_simZoom = 1.0;
    g_simMirror = 0;
    g_coordRotation = 0.0;
    g_headParkSlot = -1;
    g_plotColorOverride = 96;
    g_cameraViewOn = 0;
}

// The corner blend the plan of a cut leaves for the next look-ahead, from the cut's feed.
double FeedBlendGain(double feed) {
    const double lead = g_speedUnitMmPerSec.load() == 1 ? (feed < 10 ? 0 : (feed - 8) * g_accelY.load() * 0.0625)
                                                         : (feed < 600 ? 0 : (feed - 400) * g_accelY.load() * 0.000833333);
    return std::min(lead, 15.0);
}

// What a run of the program has when its first cut is planned, as a run of it against the card
// emulator shows at each cut: the laser off (neither program has an M07, so the look-ahead of
// every cut stops at its first test and each corner is a full stop, as in the run), the path
// control the run's start sets (10: neither program has a G64 or G60, and a move row changes it
// only after a G60), no corner blend yet (the plan of each cut sets it from the cut's feed for the
// next one), the speed and end rate the rapid to the first part leaves (the corner speed's rate,
// at least 0.6 of the start rate) and no cut counted yet.
double RapidEndRate() {
    const double eq = g_stepEqX.load();
    const double corner = !(eq > 0.0) ? 0.0
                          : g_speedUnitMmPerSec.load() == 1 ? g_cornerSpeed.load() * 1000.0 / eq
                                                             : g_cornerSpeed.load() * 50.0 / (3.0 * eq);
    return std::max(corner, 0.6 * g_startRateXY[0]);
}

void RunningCut() {
    g_operatingMode = kOperatingRun;
    g_motionBusy = 1;
    g_runMode = kRunWhole;
    g_laserOn = 0;
    g_lookAheadArmed = 1;
    g_pathControl = 10;
    g_cornerBlendGain = 0.0f;
    g_currentSpeed = RapidEndRate();
    g_endRate = RapidEndRate();
    g_movesSinceCutStart = 0;
    g_distanceMode = 90;
}

void StopRunning() {
    g_operatingMode = kOperatingNormal;
    g_motionBusy = 0;
    g_laserOn = 0;
    g_lookAheadArmed = 0;
}

// A row of the program: the kind of cut a run plans (0 none, a rapid included; 1 straight,
// 2 clockwise arc) and the absolute point where it ends, mm.
struct Move {
    int kind = 0;
    double x = 0, y = 0;
};

// The moves of the program's own text; X and Y carry on where a row leaves them out.
std::vector<Move> ReadMoves(const std::string& path) {
    std::vector<Move> moves;
    std::ifstream in(path);
    double x = 0, y = 0;
    for (std::string l; std::getline(in, l);) {
        Move m;
        m.kind = l.rfind("G01", 0) == 0 ? 1 : l.rfind("G02", 0) == 0 ? 2 : 0;
        if (const size_t at = l.find('X'); at != std::string::npos) x = std::strtod(l.c_str() + at + 1, nullptr);
        if (const size_t at = l.find('Y'); at != std::string::npos) y = std::strtod(l.c_str() + at + 1, nullptr);
        m.x = x;
        m.y = y;
        moves.push_back(m);
    }
    return moves;
}

struct LookAheadTally {
    long moves = 0;        // cuts planned
    long fullHorizon = 0;  // moves that looked the full 15 lines ahead
    double lines = 0;      // lines looked ahead, all moves together
};

// The look-ahead of every move row, as the runner asks for it: the run starts at the program
// zero, and each move from where the one before it ended; each cut is counted before its
// look-ahead, as its plan counts it.
LookAheadTally LookAheadEveryMove(const std::vector<Move>& moves) {
    LookAheadTally t;
    for (double& v : g_lastProgPos) v = 0.0;
    g_prevCornerSeverity = 0;  // as a run's start leaves them
    g_lookAheadLines = 0;
    const int last = g_lastLineIndex.load();
    for (int r = 0; r < last && r < static_cast<int>(moves.size()); ++r) {
        if (moves[r].kind != 0 && r >= 2) {
            ++g_movesSinceCutStart;
            g_currentLine = r;
            LookAheadCornerSpeed(1200.0, moves[r].kind, r);
            g_cornerBlendGain = static_cast<float>(FeedBlendGain(1200.0));  // the cut's plan, for the next
            ++t.moves;
            t.lines += g_lookAheadLines;
            t.fullHorizon += g_lookAheadLines >= 15;
        }
        g_lastProgPos[0] = moves[r].x;
        g_lastProgPos[1] = moves[r].y;
    }
    return t;
}

using benchshared::Floor;
using benchshared::Median;
using benchshared::Ms;

void BM_LargeProgram(benchmark::State& state) {
    // Sizes run smallest first in one process: the growth shows the stores touched only as far
    // as each program reaches.
    static const long rssAtStart = ResidentKb();
    // 0: the shared program.
    const bool shared = state.range(0) == 0;
    const std::string path = shared ? benchshared::SharedProgramPath() : MakeProgram(static_cast<int>(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("no shared program (its generator is not beside the source tree)");
        return;
    }
    const int lines = shared ? 65534 : static_cast<int>(state.range(0));
    Machine();
    CountingSink sink;
    prog::SetReportSink(&sink);
    ui::Surface surface(1280, 640, 0);
    ui::Dc dc(&surface);

    // The moves, read once from the file's own text.
    const std::vector<Move> programMoves = ReadMoves(path);

    std::vector<double> floor, load, check, preview, look;
    LookAheadTally tally;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(Floor(path));
        auto t1 = Clock::now();
        LoadProgramLines(path.c_str());  // loading checks the program too
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(CheckProgram());  // the check alone, to see the load's share
        auto t2b = Clock::now();
        DrawProgramPreview(&dc);
        auto t3 = Clock::now();
        RunningCut();
        tally = LookAheadEveryMove(programMoves);
        StopRunning();
        auto t4 = Clock::now();
        floor.push_back(Ms(t1 - t0));
        load.push_back(Ms(t2 - t1));
        check.push_back(Ms(t2b - t2));
        preview.push_back(Ms(t3 - t2b));
        look.push_back(Ms(t4 - t3));
        state.SetIterationTime(std::chrono::duration<double>((t4 - t0) - (t2b - t2)).count());
    }
    prog::SetReportSink(nullptr);
    if (!shared) std::filesystem::remove(path);
    if (g_lastLineIndex.load() + 1 < lines) state.SkipWithError("program not loaded whole");
    if (sink.reports != 0) state.SkipWithError("the program reports errors");

    const double f = Median(floor), l = Median(load), p = Median(preview), a = Median(look);
    state.counters["rows"] = g_lastLineIndex.load() + 1;
    state.counters["start_rate"] = g_startRateXY[0];  // pulses/s of the start speed
    state.counters["plan_from_rate"] = RapidEndRate();  // pulses/s the first cut is planned from
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - rssAtStart);
    state.counters["floor_ms"] = f;
    state.counters["load_check_ms"] = l;
    state.counters["check_ms"] = Median(check);
    state.counters["preview_ms"] = p;
    const double moves = static_cast<double>(tally.moves);
    state.counters["lookahead_us_move"] = moves > 0 ? a * 1000.0 / moves : 0.0;
    state.counters["lookahead_lines_move"] = moves > 0 ? tally.lines / moves : 0.0;
    state.counters["lookahead_full_share"] = moves > 0 ? static_cast<double>(tally.fullHorizon) / moves : 0.0;
    state.counters["load_check_x_floor"] = f > 0 ? l / f : 0.0;
    state.counters["preview_x_floor"] = f > 0 ? p / f : 0.0;
    state.counters["lookahead_x_floor"] = f > 0 ? a / f : 0.0;
    state.counters["load_ns_row"] = l * 1e6 / lines;
    state.counters["preview_ns_row"] = p * 1e6 / lines;
}

BENCHMARK(BM_LargeProgram)
    ->Arg(1000)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(65534)
    ->Arg(0)
    ->Iterations(21)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The child's side of a first load: the floor, the load with its check and one preview, in
// milliseconds, then the load's page faults and the reports, on one line of stdout.
int FirstLoadChild(const char* path) {
    Machine();
    CountingSink sink;
    prog::SetReportSink(&sink);
    ui::Surface surface(1280, 640, 0);
    ui::Dc dc(&surface);
    auto faults = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_minflt;
    };
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(Floor(path));
    const auto t1 = Clock::now();
    const long f0 = faults();
    LoadProgramLines(path);
    const long f1 = faults();
    const auto t2 = Clock::now();
    DrawProgramPreview(&dc);
    const auto t3 = Clock::now();
    prog::SetReportSink(nullptr);
    std::printf("%.4f %.4f %.4f %ld %d\n", Ms(t1 - t0), Ms(t2 - t1), Ms(t3 - t2), f1 - f0, sink.reports);
    return 0;
}

// The first load and preview of the shared program, each in a process of its own.
void BM_SharedFirstLoadFreshProcess(benchmark::State& state) {
    const std::string path = benchshared::SharedProgramPath();
    if (path.empty()) {
        state.SkipWithError("no shared program (its generator is not beside the source tree)");
        return;
    }
    std::vector<double> floor, warm, load, preview, faults;
    for (auto _ : state) {
        const std::optional<std::string> out = benchshared::FirstLoadInChild(path);
        // The same floor here, warm, beside each child: what the child's would be on an idle machine.
        warm.push_back(benchshared::Time([&] { benchmark::DoNotOptimize(Floor(path)); }));
        double f = 0, l = 0, p = 0, k = 0;
        int reports = -1;
        if (!out || std::sscanf(out->c_str(), "%lf %lf %lf %lf %d", &f, &l, &p, &k, &reports) != 5 || reports != 0) {
            state.SkipWithError("a child's first load failed or reported errors");
            return;
        }
        floor.push_back(f);
        load.push_back(l);
        preview.push_back(p);
        faults.push_back(k);
        state.SetIterationTime((l + p) / 1000.0);
    }
    const double f = Median(floor), l = Median(load), p = Median(preview);
    state.counters["floor_ms"] = f;
    state.counters["warm_floor_ms"] = Median(warm);
    state.counters["first_load_check_ms"] = l;
    state.counters["first_preview_ms"] = p;
    state.counters["first_load_faults"] = Median(faults);
    state.counters["first_load_x_floor"] = f > 0 ? l / f : 0.0;
    state.SetLabel(benchshared::FreshProcessNote({f > 0 ? l / f : 0.0}, f, Median(warm)));
}
BENCHMARK(BM_SharedFirstLoadFreshProcess)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--first-load") == 0) return FirstLoadChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
