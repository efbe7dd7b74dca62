// Time of a full program preview (both passes: extents, then drawing pixel by pixel) of a
// nesting of the demo's part at the demo's settings, up to the full 65,535-row store (the
// series shows how the time grows with the program), of a full store of cuts across the whole
// picture, and of the shared program at zooms 1, 4 and 16 against the floor (reading the file and
// finding its line ends) in interleaved rounds, the view centred on the program at each zoom.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/shared_program.h"
#include "core/axis_counters.h"
#include "core/options.h"
#include "platform/ui/dc.h"
#include "program/draw_view.h"
#include "program/plot.h"
#include "program/preview.h"
#include "program/report.h"
#include "program/store.h"

namespace {

// The part of the demo program, as a nesting program carries it in absolute mode: a 50 x 30 mm
// plate with one rounded corner, cut at the demo's feed, and a round hole of 15 mm. 12 rows.
constexpr double kPartWidth = 50.0, kPartHeight = 30.0;  // mm
constexpr double kPitchX = 55.0, kPitchY = 35.0;          // mm, a 5 mm web between parts
constexpr int kPartRows = 12;
constexpr uint32_t kBackground = 0x5A2E21;

int AddPart(int row, double ox, double oy) {
    char buf[72];
    auto put = [&row](const char* text) { SetProgramRow(row++, text); };
    std::snprintf(buf, sizeof buf, "G00 X%.3f Y%.3f", ox, oy);
    put(buf);
    put("M07");
    std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f F1200", ox + kPartWidth, oy);
    put(buf);
    std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f", ox + kPartWidth, oy + kPartHeight - 8);
    put(buf);
    std::snprintf(buf, sizeof buf, "G03 X%.3f Y%.3f I-8 J0", ox + kPartWidth - 8, oy + kPartHeight);
    put(buf);
    std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f", ox, oy + kPartHeight);
    put(buf);
    std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f", ox, oy);
    put(buf);
    put("M08");
    std::snprintf(buf, sizeof buf, "G00 X%.3f Y%.3f", ox + 32.5, oy + 15);
    put(buf);
    put("M07");
    std::snprintf(buf, sizeof buf, "G02 X%.3f Y%.3f I-7.5 J0 F1200", ox + 32.5, oy + 15);
    put(buf);
    put("M08");
    return row;
}

struct Nest {
    int columns = 0, lines = 0;  // parts across and up
    double width = 0, height = 0;  // mm, from the program zero
};

// A nesting of parts filling `rows` rows, about as wide as the view against its height,
// closed by M02 and the empty row after it.
Nest MakeProgram(int rows) {
    const int parts = (rows - 3) / kPartRows;
    Nest n;
    n.columns = std::max(1, static_cast<int>(std::lround(std::sqrt(parts * 2.0 * kPitchY / kPitchX))));
    n.lines = (parts + n.columns - 1) / n.columns;
    int row = 0;
    SetProgramRow(row++, "G90");
    for (int p = 0; p < parts; ++p) row = AddPart(row, 10 + (p % n.columns) * kPitchX, 10 + (p / n.columns) * kPitchY);
    while (row < rows - 2) SetProgramRow(row++, "M09");
    SetProgramRow(row++, "M02");
    SetProgramRow(row, "");
    g_lastLineIndex = row;
    n.width = 10 + (std::min(parts, n.columns) - 1) * kPitchX + kPartWidth;
    n.height = 10 + (n.lines - 1) * kPitchY + kPartHeight;
    return n;
}

// The demo machine's settings: 1 um per pulse, feed 1200 mm/min.
void DemoSettings() {
    g_stepEqX = 1.0f;
    g_stepEqY = 1.0f;
    g_mmPerPulseX = 0.001;
    g_mmPerPulseY = 0.001;
    g_mmPerPulseZ = 0.001;
    g_moveStepEq = 1.0f;
    g_workFeed = 1200.0f;
}

int DrawnPixels(const ui::Surface& surface) {
    int w = 0, h = 0;
    std::vector<uint32_t> px = surface.Copy(&w, &h);
    return static_cast<int>(std::count_if(px.begin(), px.end(), [](uint32_t p) { return p != kBackground; }));
}

void BM_FullPreview(benchmark::State& state) {
    DemoSettings();
    const int rows = static_cast<int>(state.range(0));
    const Nest nest = MakeProgram(rows);
    ui::Surface surface(1280, 640, kBackground);
    ui::Dc dc(&surface);
    // Once before timing: the program must be what it claims, a nest from the program zero
    // to its far corner, drawn over the view.
    DrawProgramPreview(&dc);
    const double extentX = (g_viewMaxX.load() - static_cast<double>(g_viewMinX.load())) * 0.001;
    const double extentY = (g_viewMaxY.load() - static_cast<double>(g_viewMinY.load())) * 0.001;
    if (g_lastLineIndex.load() + 1 != rows) {
        state.SkipWithError("program rows");
        return;
    }
    if (std::fabs(extentX - nest.width) > 1.0 || std::fabs(extentY - nest.height) > 1.0) {
        std::fprintf(stderr, "extent %.1f x %.1f mm, nest %.1f x %.1f mm\n", extentX, extentY, nest.width, nest.height);
        state.SkipWithError("preview extents are not the nest's");
        return;
    }
    const int drawn = DrawnPixels(surface);
    if (drawn < 1280 * 640 / 20) {
        state.SkipWithError("the nest covers too little of the view");
        return;
    }
    for (auto _ : state) {
        DrawProgramPreview(&dc);
        benchmark::DoNotOptimize(g_pickTotal);
    }
    state.SetComplexityN(state.range(0));
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["parts"] = static_cast<double>((rows - 3) / kPartRows);
    state.counters["drawn_px"] = drawn;
    state.counters["ns_per_row"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * rows,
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
    DemoSettings();
    const int rows = 65535;
    SetProgramRow(0, "M07");
    for (int r = 1; r < rows - 2; ++r) SetProgramRow(r, (r % 2) ? "G01 X100 Y0" : "G01 X-100 Y0");
    SetProgramRow(rows - 2, "M02");
    SetProgramRow(rows - 1, "");
    g_lastLineIndex = rows - 1;
    ui::Surface surface(1280, 640, kBackground);
    ui::Dc dc(&surface);
    DrawProgramPreview(&dc);
    if (std::fabs((g_viewMaxX.load() - static_cast<double>(g_viewMinX.load())) * 0.001 - 100.0) > 1.0) {
        state.SkipWithError("preview extent is not the cut's 100 mm");
        return;
    }
    for (auto _ : state) DrawProgramPreview(&dc);
}

BENCHMARK(BM_FullWidthLines)->Unit(benchmark::kMillisecond);

class CountingSink : public prog::ReportSink {
public:
    void DrawText(int, int, std::string_view) override { ++reports; }
    void Message(std::string_view) override { ++reports; }
    int reports = 0;
};

// The pen's pixels over every row of one preview: the program's box on the screen, seen or not.
struct PixelBox {
    long long minX = LLONG_MAX, minY = LLONG_MAX, maxX = LLONG_MIN, maxY = LLONG_MIN;
    double MidX() const { return (static_cast<double>(minX) + maxX) / 2.0; }
    double MidY() const { return (static_cast<double>(minY) + maxY) / 2.0; }
};

PixelBox PreviewBox(ui::Dc* dc) {
    PixelBox b;
    SetPreviewRowHook([&b](int, double, double) {
        const long long x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
        b.minX = std::min(b.minX, x);
        b.maxX = std::max(b.maxX, x);
        b.minY = std::min(b.minY, y);
        b.maxY = std::max(b.maxY, y);
    });
    DrawProgramPreview(dc);
    SetPreviewRowHook(nullptr);
    return b;
}

// Pans the view, as the operator would, until the middle of the program lies in the middle of
// the surface at the zoom set; the program's box on the screen then, or nothing when it does not
// come within a pan step of it. Unpanned, the view cuts half the program off at zoom 1, and
// past it shows little but an axis: a pass that draws almost nothing.
std::optional<PixelBox> CentreOnProgram(ui::Dc* dc, int width, int height) {
    g_viewPanX = 0;
    g_viewPanY = 0;
    const PixelBox at0 = PreviewBox(dc);
    const double stepPx = g_viewPanStep.load() * g_viewScale.load();  // a pan step moves the picture so far
    if (!(stepPx > 0) || at0.minX > at0.maxX) return std::nullopt;
    g_viewPanX = static_cast<int>(std::lround((width / 2.0 - at0.MidX()) / stepPx));
    g_viewPanY = static_cast<int>(std::lround((height / 2.0 - at0.MidY()) / stepPx));
    const PixelBox centred = PreviewBox(dc);
    if (std::fabs(centred.MidX() - width / 2.0) > stepPx || std::fabs(centred.MidY() - height / 2.0) > stepPx)
        return std::nullopt;
    return centred;
}

// The shared program at a zoom, the view centred on it.
void BM_SharedProgramPreview(benchmark::State& state) {
    const std::string path = benchshared::SharedProgramPath();
    if (path.empty()) {
        state.SkipWithError("no shared program (its generator is not beside the source tree)");
        return;
    }
    DemoSettings();
    g_rapidSpeed = 100000.0f;
    CountingSink sink;
    prog::SetReportSink(&sink);
    LoadProgramLines(path.c_str());
    prog::SetReportSink(nullptr);
    if (sink.reports != 0 || g_lastLineIndex.load() < 65000) {
        state.SkipWithError("the shared program does not load clean");
        return;
    }
    g_simZoom = static_cast<double>(state.range(0));
    ui::Surface surface(1280, 640, kBackground);
    ui::Dc dc(&surface);
    const std::optional<PixelBox> box = CentreOnProgram(&dc, 1280, 640);
    if (!box) {
        state.SkipWithError("the view can't be centred on the program");
        return;
    }
    // Centring drew the unpanned picture too: the timed previews and the count of drawn pixels
    // each start from a clear view, as a repaint does.
    ui::Surface view(1280, 640, kBackground);
    ui::Dc viewDc(&view);
    std::vector<double> floor, preview;
    for (auto _ : state) {
        floor.push_back(benchshared::Time([&] { benchmark::DoNotOptimize(benchshared::Floor(path)); }));
        preview.push_back(benchshared::Time([&] { DrawProgramPreview(&viewDc); }));
        state.SetIterationTime(preview.back() / 1000.0);
    }
    ui::Surface once(1280, 640, kBackground);
    ui::Dc onceDc(&once);
    DrawProgramPreview(&onceDc);
    const double f = benchshared::Median(floor), p = benchshared::Median(preview);
    state.counters["floor_ms"] = f;
    state.counters["preview_ms"] = p;
    state.counters["preview_x_floor"] = f > 0 ? p / f : 0.0;
    state.counters["drawn_px"] = DrawnPixels(once);
    // The program's size on the screen, of which the 1280 x 640 view shows the middle.
    state.counters["program_w_px"] = static_cast<double>(box->maxX - box->minX);
    state.counters["program_h_px"] = static_cast<double>(box->maxY - box->minY);
    g_simZoom = 1.0;
    g_viewPanX = 0;
    g_viewPanY = 0;
}

BENCHMARK(BM_SharedProgramPreview)
    ->ArgName("zoom")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(31)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
