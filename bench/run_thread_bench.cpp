// Repetitions per second of the panel's run thread: a repeat count of 1,000 of a two-line program
// without a dwell between pieces against the in-process card in its fast mode. Argument 1 calls
// the runner for each repetition; argument 0 puts a runner that returns at once in its place, so
// that the thread's own work per repetition (combo text, counters, piece edits) shows alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/card_link.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/ui/app.h"
#include "program/store.h"
#include "resources/resources.h"
#include "tools/cardsim/inprocess.h"

namespace {

constexpr int kRepeats = 1000;

int ReturnAtOnce(ui::Dc*, int, int, ui::Window*, int) { return 0; }

void BM_RunThreadRepetitions(benchmark::State& state) {
    ui::SetResources(&OrvexResources());
    ui::App app;
    app.Start();
    cardsim::InProcessCard card;
    card.card().SetMode(cardsim::Mode::kFast);
    card.card().KeepFrames(false);
    g_cardPresent = 1;
    // No counters or positions files; the panel's soft-limit file goes to a scratch file.
    g_timesPath.clear();
    g_positionsPath.clear();
    const std::string softLimit = std::filesystem::temp_directory_path() / "orvex-run-thread-bench-softlimit.dat";
    g_softLimitPath = softLimit;
    SetProgramRow(0, "G91");
    SetProgramRow(1, "M02");
    g_lastLineIndex = 1;
    g_timesF5 = 0.0f;
    SetProgramRunner(state.range(0) == 1 ? nullptr : &ReturnAtOnce);
    ui::Invoke([] { g_operatePanel.CreatePanel(nullptr); });

    long repetitions = 0;
    for (auto _ : state) {
        const int before = g_totalCount.load();
        bool started = false;
        ui::Invoke([&] {
            // As F4 starts a run: after the last run's end-of-run reset.
            g_repeatCount = kRepeats;
            g_runMode = kRunWhole;
            g_runAbortLatch = 0;
            started = g_operatePanel.OnRun();
        });
        if (!started) {
            state.SkipWithError("the run did not start");
            break;
        }
        while (g_runLatch.load() != 0 || g_operatePanel.RunThreadAlive())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        repetitions += g_totalCount.load() - before;
    }
    state.counters["repetitions_per_s"] = benchmark::Counter(static_cast<double>(repetitions), benchmark::Counter::kIsRate);
    state.counters["pieces_per_run"] =
        benchmark::Counter(static_cast<double>(repetitions), benchmark::Counter::kAvgIterations);

    ui::Invoke([] { g_operatePanel.DestroyWindow(); });
    SetProgramRunner(nullptr);
    std::filesystem::remove(softLimit);
    app.Quit();
    app.Wait();
}
BENCHMARK(BM_RunThreadRepetitions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
