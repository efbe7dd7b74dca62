// The drawing view on a 65,534-line program (G00, G01, G02 with I and J):
// - a repaint of an unchanged view (erase and copy of the kept preview) against a paint that
//   draws the preview afresh, both against the floor: reading the program file and finding its
//   line ends. Repetitions are interleaved; the medians and their ratios to the floor close the
//   report.
// - the window open: orvex's start-up in the real window (offscreen Qt), each in a fresh
//   process, with a one-line program, this program and the shared program (made at build time
//   from the shared generator) on its command line, interleaved: the time from the spawn until
//   the editor and the drawing view both show the program, and until the UI and Qt threads are
//   idle, and the resident size then. The differences of the medians to the one-line program are
//   what a program adds; the first start-up of each is shown apart.
// - the whole repaint of the unchanged view in the real window: the model's paint, the front
//   end's copy and its paint.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/axis_counters.h"
#include "core/options.h"
#include "core/state.h"
#include "panel/panel_state.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"
#include "platform/ui/msgbox.h"
#include "program/draw_view.h"
#include "program/preview.h"
#include "program/store.h"
#include "bench/resident.h"
#include "resources/resources.h"
#include "tests/common/real_window.h"
#include "tools/cardsim/inprocess.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 65534;
constexpr int kViewW = 1280, kViewH = 640;

// A nesting of 50 x 30 mm parts with a rounded corner and a round hole, cut with G01 and G02
// (I and J), moved between with G00: kRows lines, M02 the last.
std::string ProgramText(int rows) {
    std::string out;
    char buf[96];
    int n = 0;
    auto put = [&](const char* line) {
        out += line;
        out += '\n';
        ++n;
    };
    put("G90");
    const int columns = 120;
    // Whole parts of 12 lines while they fit before the end word.
    for (int p = 0; p < (rows - 2) / 12; ++p) {
        const double ox = 10 + (p % columns) * 55.0, oy = 10 + (p / columns) * 35.0;
        std::snprintf(buf, sizeof buf, "G00 X%.3f Y%.3f", ox, oy);
        put(buf);
        put("M07");
        std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f F1200", ox + 50, oy);
        put(buf);
        std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f", ox + 50, oy + 22);
        put(buf);
        std::snprintf(buf, sizeof buf, "G02 X%.3f Y%.3f I-8 J0", ox + 42, oy + 30);
        put(buf);
        std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f", ox, oy + 30);
        put(buf);
        std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f", ox, oy);
        put(buf);
        put("M08");
        std::snprintf(buf, sizeof buf, "G00 X%.3f Y%.3f", ox + 32.5, oy + 15);
        put(buf);
        put("M07");
        std::snprintf(buf, sizeof buf, "G02 X%.3f Y%.3f I-7.5 J0", ox + 32.5, oy + 15);
        put(buf);
        put("M08");
    }
    while (n < rows - 1) put("M09");
    put("M02");
    return out;
}

fs::path ProgramFile() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("orvex-view-bench-" + std::to_string(::getpid()) + ".cnc");
        std::ofstream(p, std::ios::binary) << ProgramText(kRows);
        return p;
    }();
    return path;
}

// Rows as the loader leaves them: the program's lines and an empty row after them.
void StoreProgram(const std::string& text) {
    int row = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        SetProgramRow(row++, text.substr(at, end - at).c_str());
        at = end + 1;
    }
    SetProgramRow(row, "");
    g_lastLineIndex = row;
}

void DemoSettings() {
    g_stepEqX = 1.0f;
    g_stepEqY = 1.0f;
    g_mmPerPulseX = 0.001;
    g_mmPerPulseY = 0.001;
    g_mmPerPulseZ = 0.001;
    g_moveStepEq = 1.0f;
    g_workFeed = 1200.0f;
    g_simZoom = 1.0;
    g_operatingMode = kOperatingNormal;
}

// ---- repaint

void BM_Floor(benchmark::State& state) {
    const fs::path path = ProgramFile();
    std::vector<char> buf(static_cast<size_t>(fs::file_size(path)));
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(buf.data(), 1, buf.size(), f);
        std::fclose(f);
        size_t lines = 0;
        for (const char* p = buf.data(); (p = static_cast<const char*>(std::memchr(p, '\n', buf.data() + got - p)));
             ++p)
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
}

struct PaintedView {
    CCncDrawView view;
    PaintedView() {
        DemoSettings();
        std::ifstream in(ProgramFile(), std::ios::binary);
        StoreProgram(std::string(std::istreambuf_iterator<char>(in), {}));
        view.OnSize(kViewW, kViewH);
    }
    void Paint() {
        view.Invalidate(true);
        view.PaintNow();
    }
};

void BM_RepaintUnchanged(benchmark::State& state) {
    PaintedView v;
    v.Paint();
    v.Paint();  // from the layer the first one left
    const uint64_t draws = v.view.PreviewDraws();
    for (auto _ : state) v.Paint();
    if (v.view.PreviewDraws() != draws) state.SkipWithError("the unchanged view drew its preview again");
    state.counters["rows"] = g_lastLineIndex.load();
    state.counters["picks"] = g_pickTotal;
}

// Every paint a pan step apart: the preview is drawn afresh each time.
void BM_PaintAfterPan(benchmark::State& state) {
    PaintedView v;
    int k = 0;
    for (auto _ : state) {
        g_viewPanX = (++k & 1);
        v.Paint();
    }
    g_viewPanX = 0;
}

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintAfterPan)->Unit(benchmark::kMillisecond);

// Keeps the medians for the closing lines.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;  // ms
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// ---- window open (one start-up per process)

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The splitter's panes: the editor and the drawing view (null until the frame has them).
void Panes(ui::EditView** editor, CCncDrawView** view) {
    auto lk = ui::LockModel();
    *editor = nullptr;
    *view = nullptr;
    if (ui::Frame* f = ui::MainFrame()) {
        for (int i = 0; i < 2; ++i) {
            if (auto* e = dynamic_cast<ui::EditView*>(f->SplitterPane(i))) *editor = e;
            if (auto* v = dynamic_cast<CCncDrawView*>(f->SplitterPane(i))) *view = v;
        }
    }
}

// Both panes shown: the editor's widget has painted all the model's lines, and the view's widget
// has painted the surface as it was once the preview was drawn.
bool BothShown(uint64_t& drawnVersion, bool verbose) {
    ui::EditView* editor = nullptr;
    CCncDrawView* view = nullptr;
    Panes(&editor, &view);
    if (editor == nullptr || view == nullptr) return false;
    if (drawnVersion == 0 && view->PreviewDraws() > 0) {
        drawnVersion = view->GetSurface().Version();
        if (verbose) std::fprintf(stderr, "%.1f preview drawn\n", NowMs());
    }
    if (drawnVersion == 0) return false;
    const int lines = editor->GetLineCount();
    const qtfront::ShownState e = qtfront::Shown(editor->GetSafeHwnd());
    const qtfront::ShownState v = qtfront::Shown(view->GetSafeHwnd());
    if (verbose) std::fprintf(stderr, "%.1f editor %d/%d, view %llu/%llu\n", NowMs(), e.lines, lines,
                              static_cast<unsigned long long>(v.version), static_cast<unsigned long long>(drawnVersion));
    return e.visible && e.lines == lines && v.visible && v.version >= drawnVersion;
}

// One idle round: the UI thread and the Qt thread each take a call at once.
bool IdleNow() {
    const auto t = std::chrono::steady_clock::now();
    ui::Invoke([] {});
    qtfront::RunOnQtThread([] {});
    return std::chrono::steady_clock::now() - t < std::chrono::milliseconds(3);
}

// The child: orvex's start-up with the program until the editor and the view are both shown,
// and until both threads are idle after it. Prints the clock at those two points (ms of the
// steady clock, which the parent shares) and the resident size then (KiB). With repaints > 0,
// then times that many repaints of the unchanged view, from the model's paint until the front
// end has painted it, and prints their median (ms) instead.
int OpenOnce(const char* program, const char* folder, int repaints) {
    fs::current_path(folder);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (fs::path(folder) / "registry").c_str(), 1);
    cardsim::InProcessCard card;
    // A box at start-up would wait for the operator: answered at once, and told.
    ui::SetResponder([](const ui::Request& r) {
        std::fprintf(stderr, "start-up asked: %s\n", r.text.c_str());
        return r.kind == ui::Request::Kind::MessageBox ? ui::DefaultAnswer(r.flags) : static_cast<int>(ui::IDCANCEL);
    });

    RealWindow window(program, [] {
        if (std::getenv("ORVEX_VIEW_BENCH_VERBOSE")) std::fprintf(stderr, "%.1f start-up ran\n", NowMs());
    });
    if (std::getenv("ORVEX_VIEW_BENCH_VERBOSE")) std::fprintf(stderr, "%.1f main\n", NowMs());

    double shownAt = -1, idleAt = -1, repaintMs = -1;
    long residentKb = 0;
    std::thread watcher([&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint64_t drawnVersion = 0;
        const bool verbose = std::getenv("ORVEX_VIEW_BENCH_VERBOSE") != nullptr;
        // Asked every 2 ms: asking the Qt thread much more often would slow what it measures.
        while (std::chrono::steady_clock::now() < limit) {
            if (BothShown(drawnVersion, verbose)) {
                shownAt = NowMs();
                residentKb = ResidentKb();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (shownAt > 0 && std::chrono::steady_clock::now() < limit) {
            const double t = NowMs();
            if (IdleNow()) {
                idleAt = t;
                break;
            }
        }
        if (idleAt > 0 && repaints > 0) {
            ui::EditView* editor = nullptr;
            CCncDrawView* view = nullptr;
            Panes(&editor, &view);
            std::vector<double> times;
            for (int i = 0; i < repaints; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the refresh's pacing
                const double t = NowMs();
                ui::Invoke([view] {
                    view->Invalidate(true);
                    view->PaintNow();
                });
                const uint64_t painted = view->GetSurface().Version();
                while (qtfront::Shown(view->GetSafeHwnd()).version < painted)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                times.push_back(NowMs() - t);
            }
            std::sort(times.begin(), times.end());
            repaintMs = times[times.size() / 2];
        }
        ui::Post([] {
            if (ui::Frame* f = ui::MainFrame()) f->OnClose();
        });
    });
    window.Show("view_bench", watcher);
    if (repaints > 0) std::printf("%.4f\n", repaintMs);
    else std::printf("%.3f %.3f %ld\n", shownAt, idleAt, residentKb);
    std::fflush(stdout);
    std::_Exit(idleAt < 0 || (repaints > 0 && repaintMs < 0) ? 1 : 0);
}

struct Opened {
    double shownMs = -1, idleMs = -1, mb = 0, repaintMs = -1;
};

// Runs the child; times from just before the spawn.
Opened StartUp(const char* self, const fs::path& program, const fs::path& folder, int repaints = 0) {
    Opened o;
    int fd[2];
    if (::pipe(fd) != 0) return o;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
    posix_spawn_file_actions_addclose(&fa, fd[0]);
    const std::string p = program.string(), f = folder.string(), r = std::to_string(repaints);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--open-once"), const_cast<char*>(p.c_str()),
                    const_cast<char*>(f.c_str()), const_cast<char*>(r.c_str()), nullptr};
    pid_t pid = 0;
    const double t0 = NowMs();
    const int rc = posix_spawn(&pid, self, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fd[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd[0]);
    if (rc != 0) return o;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return o;
    // The last line is ours; the program may have written before it.
    const size_t nl = out.find_last_of('\n', out.size() >= 2 ? out.size() - 2 : 0);
    const char* line = out.c_str() + (nl == std::string::npos ? 0 : nl + 1);
    if (repaints > 0) {
        o.repaintMs = std::atof(line);
        return o;
    }
    double shown = 0, idle = 0;
    long kb = 0;
    if (std::sscanf(line, "%lf %lf %ld", &shown, &idle, &kb) != 3) return o;
    o.shownMs = shown - t0;
    o.idleMs = idle - t0;
    o.mb = kb / 1024.0;
    return o;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void WindowOpen(const char* self, int repetitions) {
    const fs::path folder = fs::temp_directory_path() / ("orvex-view-bench-dir-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::copy(ORVEX_SOURCE_DIR "/demo", folder, fs::copy_options::recursive);
    struct Kind {
        std::string name;
        fs::path path;
        std::vector<Opened> runs;
    };
    std::vector<Kind> kinds;
    kinds.push_back({"one-line program", folder / "one_line.cnc", {}});
    std::ofstream(kinds.back().path, std::ios::binary) << "M02\n";
    kinds.push_back({std::to_string(kRows) + " lines (own)", folder / "large.cnc", {}});
    fs::copy_file(ProgramFile(), kinds.back().path, fs::copy_options::overwrite_existing);
#ifdef ORVEX_SHARED_PROGRAM
    if (fs::exists(ORVEX_SHARED_PROGRAM)) {
        kinds.push_back({"shared program", folder / "shared.cnc", {}});
        fs::copy_file(ORVEX_SHARED_PROGRAM, kinds.back().path, fs::copy_options::overwrite_existing);
    }
#endif
    int failed = 0;
    for (int i = 0; i < repetitions; ++i) {
        for (Kind& k : kinds) {
            const Opened o = StartUp(self, k.path, folder);
            if (o.shownMs < 0) ++failed;
            else k.runs.push_back(o);
        }
    }
    std::printf("\nwindow open (offscreen), each in a fresh process: from the spawn until the editor and the view are "
                "both shown, and until both threads are idle; resident size when shown. Median of %d interleaved "
                "start-ups after the first, which is shown apart",
                repetitions);
    if (failed) std::printf(" (%d failed)", failed);
    std::printf("\n  %-24s %10s %10s %10s   %10s %10s\n", "", "shown ms", "idle ms", "MB", "first ms", "first MB");
    auto col = [](const std::vector<Opened>& runs, double Opened::*field) {
        std::vector<double> v;
        for (size_t i = runs.size() > 1 ? 1 : 0; i < runs.size(); ++i) v.push_back(runs[i].*field);
        return Median(v);
    };
    const Kind& base = kinds.front();
    for (const Kind& k : kinds) {
        if (k.runs.empty()) continue;
        std::printf("  %-24s %10.1f %10.1f %10.1f   %10.1f %10.1f\n", k.name.c_str(), col(k.runs, &Opened::shownMs),
                    col(k.runs, &Opened::idleMs), col(k.runs, &Opened::mb), k.runs.front().shownMs, k.runs.front().mb);
        if (&k != &base && !base.runs.empty()) {
            const double shown = col(k.runs, &Opened::shownMs) - col(base.runs, &Opened::shownMs);
            const double idle = col(k.runs, &Opened::idleMs) - col(base.runs, &Opened::idleMs);
            std::printf("  %-24s %+10.1f %+10.1f %+10.1f\n", "  added", shown, idle,
                        col(k.runs, &Opened::mb) - col(base.runs, &Opened::mb));
            // A program can't open sooner than one line: the one-line start-ups waited for a CPU.
            if (shown < 0 || idle < 0)
                std::printf("  %-24s %s\n", "", "below 0: the machine was busy while the one-line program opened, so "
                                               "this measured its scheduling, not the program; run it again on an idle "
                                               "machine");
        }
    }
    // The whole repaint of the unchanged view in the real window: the model's paint, the front
    // end's copy and its paint.
    const Opened r = StartUp(self, kinds.back().path, folder, 25);
    std::printf("\nrepaint of the unchanged view in the real window (%s), model paint to the front end's paint, "
                "median of 25: %.3f ms\n",
                kinds.back().name.c_str(), r.repaintMs);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--open-once") == 0) return OpenOnce(argv[2], argv[3], std::atoi(argv[4]));
    if (argc >= 3 && std::strcmp(argv[1], "--write-program") == 0) {
        std::ofstream(argv[2], std::ios::binary) << ProgramText(kRows);
        return 0;
    }
    bool windowOpen = true;
    int opens = 7;
    std::vector<char*> args = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-window-open") == 0) windowOpen = false;
        else if (std::strncmp(argv[i], "--window-opens=", 15) == 0) opens = std::max(1, std::atoi(argv[i] + 15));
        else args.push_back(argv[i]);
    }
    // Interleaved repetitions, medians only, unless asked otherwise.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char reps[] = "--benchmark_repetitions=15";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char minTime[] = "--benchmark_min_time=0.2";
    std::vector<char*> all = {args[0], interleave, reps, aggregates, minTime};
    all.insert(all.end(), args.begin() + 1, args.end());
    int n = static_cast<int>(all.size());
    benchmark::Initialize(&n, all.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto floor = reporter.medians.find("BM_Floor");
    if (floor != reporter.medians.end() && floor->second > 0) {
        std::printf("\nmedians against the floor (read the file, find its line ends: %.3f ms):\n", floor->second);
        for (const auto& [name, ms] : reporter.medians)
            std::printf("  %-22s %9.3f ms  %7.2f x floor\n", name.c_str(), ms, ms / floor->second);
    }
    if (windowOpen) WindowOpen(argv[0], opens);
    std::error_code ec;
    fs::remove(ProgramFile(), ec);
    benchmark::Shutdown();
    return 0;
}
