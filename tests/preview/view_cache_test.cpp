// The drawing view's picture of the program: what a paint shows for a set of programs and
// view settings (pixels recorded before the view kept its drawing), a repaint of an unchanged
// view shows the same and leaves the same state behind as a fresh drawing, every input of the
// picture brings a fresh drawing, and a run's trace and the head marker lie over it as before.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/card_link.h"
#include "core/geometry.h"
#include "core/machine_files.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "preview_fixture.h"
#include "program/head_marker.h"
#include "program/run_trace.h"

namespace previewtest {
namespace {

constexpr int kViewW = 900, kViewH = 600;

const std::vector<std::string> kNest = {
    "G90",          "G00 X10 Y10",  "M07 N1",       "G01 X60 Y10 F1200",
    "G01 X60 Y32",  "G03 X52 Y40 I-8 J0",           "G01 X10 Y40",  "G01 X10 Y10",
    "M08",          "G00 X35 Y25",  "M07 N3",       "G02 X35 Y25 I-7.5 J0 F1200",
    "M08",          "G00 X80 Y10",  "M07 N2",       "G01 X120 Y10", "G02 X130 Y20 I0 J10",
    "G01 X130 Y50", "G03 X100 Y50 I-15 J0",         "M08",          "M02"};

const std::vector<std::string> kLayers = {"G91", "M07 N5", "G01 X30",  "G95",     "G01 Y30", "G96",
                                          "M07 N4", "G01 X-30", "M07 N2", "G01 Y-30", "M09",  "G00 X50",
                                          "M07",    "G03 X20 Y0 I10 J0", "M02"};

// Pierce points without a layer: the lines take the picked stretch's white or the plain colours.
const std::vector<std::string> kPlain = {"G91", "G00 X5 Y5", "M07", "G01 X30", "G01 Y20", "M08", "G00 X10",
                                         "M07", "G01 X-20 Y10", "G02 X10 Y0 I5 J0", "M08", "M02"};

const std::vector<std::string> kLoops = {"G90",    "G54",     "G00 X5 Y5", "L1 3",    "G00 X0 Y0",
                                         "M02",    "Q1",      "G91",       "M07 N2",  "G01 X10",
                                         "G01 Y10", "G02 X10 Y0 I5 J0", "G00 X5 Y-10", "M17"};

const std::vector<std::string> kSpline = {"G91",        "M07",         "G08 X10 Y0 X10 Y10 X10 Y0",
                                          "G07 X10 Y-10", "G07 X10 Y5", "G07 X5 Y10",
                                          "G01 X-20 Y0", "M02"};

// Eleven loops, each calling the next: the picture stops at the tenth with a note.
std::vector<std::string> Nested() {
    std::vector<std::string> rows = {"G91", "M07", "L1 1", "M02"};
    for (int k = 1; k <= 11; ++k) {
        rows.push_back("Q" + std::to_string(k));
        rows.push_back("G01 X5 Y3");
        rows.push_back("L" + std::to_string(k + 1) + " 1");
        rows.push_back("M17");
    }
    return rows;
}

uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

// Pixels and text runs of a surface.
uint64_t PictureHash(const ui::Surface& s) {
    int w = 0, h = 0;
    const std::vector<uint32_t> px = s.Copy(&w, &h);
    uint64_t hash = 1469598103934665603ULL;
    hash = Fnv(hash, &w, sizeof w);
    hash = Fnv(hash, &h, sizeof h);
    hash = Fnv(hash, px.data(), px.size() * sizeof(uint32_t));
    for (const ui::TextRun& r : s.TextRuns()) {
        const int v[5] = {r.x, r.y, r.width, r.height, static_cast<int>(r.color)};
        hash = Fnv(hash, v, sizeof v);
        hash = Fnv(hash, r.text.data(), r.text.size());
    }
    return hash;
}

struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::function<void()> settings;
    uint64_t golden;
};

void None() {}

// Recorded from the view as it painted before it kept its drawing (arcs and splines as they
// step by pixels).
std::vector<Case> Cases() {
    return {
        {"nest", kNest, None, 0x8929e845ea737492ULL},
        {"nest_zoom_in", kNest, [] { g_simZoom = 1.8; }, 0x76d1aab9e787535dULL},
        {"nest_zoom_out_pan", kNest, [] { g_simZoom = 0.6; g_viewPanX = 12; g_viewPanY = -7; }, 0x12266286774622f8ULL},
        {"nest_mirror", kNest, [] { g_simMirror = 1; }, 0x7242eac9c79ba68eULL},
        {"nest_rotated", kNest, [] { g_coordRotation = 0.35; }, 0xc31ce1a95912f2c9ULL},
        {"nest_parked", kNest, [] { g_headParkSlot = 8; }, 0x0790fda822b04408ULL},
        {"plain", kPlain, [] { g_previewLayer = 7; }, 0x09e51f0c16d991d2ULL},
        {"plain_picked", kPlain, [] { g_previewLayer = 7; g_pickSelected = 0; }, 0x1fa59d17b6d8afd2ULL},
        {"nest_numbered", kNest, [] { g_cameraViewOn = 1; }, 0xa95bb8b432ac9bbcULL},
        {"nest_turning", kNest, [] { g_turningLayout = 3; }, 0x9596cb09fc40d31fULL},
        {"layers", kLayers, None, 0xd5c2c45b1d074f86ULL},
        {"layers_carried", kLayers, [] { g_previewLayer = 3; g_plotColorOverride = 95; }, 0x90f529c0f7edd22bULL},
        {"loops_offset", kLoops, [] { g_workOffsetG54[0] = 20; g_workOffsetG54[1] = 10; }, 0x1dc4752560456eecULL},
        {"spline", kSpline, None, 0xc249b44e4548c0e0ULL},
        {"nested_chinese", Nested(), None, 0x4b63bdbb60d3e91aULL},
        {"nested_english", Nested(), [] { g_chineseUi = 0; }, 0xb8087cae955230c8ULL},
    };
}

// What a preview leaves for the run, the picks and the next preview.
struct After {
    std::vector<double> values;
    std::vector<float> picks;
    bool operator==(const After&) const = default;
};

After StateAfter() {
    After a;
    a.values = {g_viewScale.load(),        double(g_viewMinX),        double(g_viewMaxX),
                double(g_viewMinY),        double(g_viewMaxY),        double(g_viewMinZ),
                double(g_viewMaxZ),        double(g_parkOffsetX),     double(g_parkOffsetY),
                g_viewPanStep.load(),      double(g_viewHalfWidth),   double(g_viewHalfHeight),
                double(g_traceOriginX),    double(g_traceOriginY),    double(g_tracePulseX),
                g_tracePulseY.load(),      double(g_tracePixelX),     double(g_tracePixelY),
                double(g_viewOffsetX),     double(g_viewOffsetY),     double(g_viewOffsetZ),
                double(g_previewPenPulseX), double(g_previewPenPulseY), double(g_previewPenPulseZ),
                double(g_previewLayer),    double(g_plotColorOverride), double(g_plotLineStyle),
                double(g_pickTotal),       double(g_pickCount),       double(g_previewNestingStopRow),
                double(PlotPixelsVisited()), g_programMinX.load(),    g_programMaxX.load(),
                g_programMinY.load(),      g_programMaxY.load(),      double(g_scanModalMotion),
                g_previewPathAngle,
                g_previewStepEq.load(),    g_simZoom.load(),          double(g_toolMarkX),
                double(g_programUsesM50)};
    for (int i = 0; i < g_pickTotal && i < kPickEntries; ++i) {
        a.picks.push_back(static_cast<float>(g_pickLine[i]));
        a.picks.push_back(g_pickX[i]);
        a.picks.push_back(g_pickY[i]);
    }
    return a;
}

// What a run moves between paints.
void Scribble() {
    g_viewOffsetX = -5;
    g_viewOffsetY = 4321;
    g_tracePulseX = 12345;
    g_tracePixelX = 77;
    g_viewScale = 0.0;
    g_pickTotal = 0;
    g_previewPenPulseX = 99;
    g_plotLineStyle = 22;
    ResetPlotPixelCounter();
}

// The inputs a preview carries into the next one.
struct Carried {
    int layer = g_previewLayer.load(), colour = g_plotColorOverride.load();
    double zoom = g_simZoom.load();
    void Put() const {
        g_previewLayer = layer;
        g_plotColorOverride = colour;
        g_simZoom = zoom;
    }
};

class ViewCacheTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        g_operatingMode = kOperatingNormal;
        g_laserOn = 0;
        for (float* o : {g_workOffsetG54, g_workOffsetG55}) o[0] = o[1] = o[2] = 0;
        view.OnSize(kViewW, kViewH);
    }
    // A paint as the message loop does it: erase, then draw.
    uint64_t Paint(CCncDrawView& v, bool erase = true) {
        v.Invalidate(erase);
        v.PaintNow();
        return PictureHash(v.GetSurface());
    }
    CCncDrawView view;
};

TEST_F(ViewCacheTest, PaintsTheRecordedPictures) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        SetUp();
        Program(c.rows);
        c.settings();
        CCncDrawView v;
        v.OnSize(kViewW, kViewH);
        const uint64_t first = Paint(v);
        int w = 0, h = 0, drawn = 0;
        for (uint32_t p : v.GetSurface().Copy(&w, &h)) drawn += p != ui::ToPixel(kDrawViewBackground);
        EXPECT_GT(drawn, 300);
        EXPECT_EQ(first, c.golden);
    }
}


// A drawing straight into an erased surface from the given carried state: the picture and the
// state it leaves.
struct Fresh {
    uint64_t picture;
    After after;
};
Fresh FreshDrawing(const Carried& from, int w = kViewW, int h = kViewH) {
    from.Put();
    ui::Surface s(w, h, ui::ToPixel(kDrawViewBackground));
    ui::Dc d(&s);
    d.SetBkMode(ui::TRANSPARENT);
    DrawProgramPreview(&d);
    return Fresh{PictureHash(s), StateAfter()};
}

TEST_F(ViewCacheTest, RepaintOfAnUnchangedViewCopiesTheKeptPictureAndState) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        SetUp();
        Program(c.rows);
        c.settings();
        CCncDrawView v;
        v.OnSize(kViewW, kViewH);
        Paint(v);
        Paint(v);  // from the layer and colour the first one left
        const uint64_t draws = v.PreviewDraws();
        const Carried from;
        Scribble();
        const uint64_t kept = Paint(v);
        EXPECT_EQ(v.PreviewDraws(), draws);
        const After afterKept = StateAfter();
        const Fresh fresh = FreshDrawing(from);
        EXPECT_EQ(kept, fresh.picture);
        EXPECT_TRUE(afterKept == fresh.after);
    }
}

struct Cause {
    const char* name;
    std::function<void(CCncDrawView&)> change;
    bool changesPicture;
};

TEST_F(ViewCacheTest, EachInputOfThePictureBringsAFreshDrawing) {
    const std::vector<Cause> causes = {
        {"row edited", [](CCncDrawView&) { SetProgramRow(4, "G01 X60 Y36"); }, true},
        // Rows nine words long four rows apart: their words meet the same places of a digest.
        {"rows swapped", [](CCncDrawView&) { SetProgramRow(4, "M08"); SetProgramRow(8, "G01 X60 Y32"); }, true},
        {"new program", [](CCncDrawView&) { Program(kLayers); }, true},
        {"row added", [](CCncDrawView&) { std::vector<std::string> r = kNest; r.insert(r.end() - 1, "G01 X150 Y60"); Program(r); }, true},
        {"zoom", [](CCncDrawView&) { g_simZoom = 1.3; }, true},
        {"pan x", [](CCncDrawView&) { g_viewPanX = 9; }, true},
        {"pan y", [](CCncDrawView&) { g_viewPanY = -11; }, true},
        {"mirror", [](CCncDrawView&) { g_simMirror = 1; }, true},
        {"rotation", [](CCncDrawView&) { g_coordRotation = -0.2; }, true},
        {"turning layout", [](CCncDrawView&) { g_turningLayout = 3; }, true},
        {"parking point", [](CCncDrawView&) { g_headParkSlot = 4; }, true},
        {"layer colour carried", [](CCncDrawView&) { g_previewLayer = 4; }, true},
        {"yellow override", [](CCncDrawView&) { g_plotColorOverride = 95; }, true},
        {"picked pierce point", [](CCncDrawView&) { g_previewLayer = 7; Program(kPlain); }, true},
        {"block numbers", [](CCncDrawView&) { g_cameraViewOn = 1; }, true},
        {"step equivalent X", [](CCncDrawView&) { g_stepEqX = 2.0f; SetProgramRow(5, "G03 X52 Y40 I-8 J0 C1"); }, true},
        {"step equivalent Y", [](CCncDrawView&) { g_stepEqY = 2.0f; }, true},
        {"view size", [](CCncDrawView& v) { v.OnSize(700, 480); }, true},
        {"language", [](CCncDrawView&) { g_chineseUi = 0; }, false},
        {"Z pulses", [](CCncDrawView&) { g_mmPerPulseZ = 0.002; }, false},
        {"arc step pacing", [](CCncDrawView&) { g_moveStepEq = 2.0f; g_workFeed = 3000.0f; g_speedUnitMmPerSec = 1; }, false},
        {"work offset", [](CCncDrawView&) { g_workOffsetG54[0] = 3; }, false},
    };
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.name);
        SetUp();
        Program(kNest);
        CCncDrawView v;
        v.OnSize(kViewW, kViewH);
        Paint(v);
        const uint64_t before = Paint(v);
        cause.change(v);
        if (std::string(cause.name) == "picked pierce point") {
            Paint(v);
            Paint(v);
            g_pickSelected = 1;
        }
        const uint64_t draws = v.PreviewDraws();
        const Carried from;
        const uint64_t painted = Paint(v);
        EXPECT_EQ(v.PreviewDraws(), draws + 1);
        const After after = StateAfter();
        const Fresh fresh = FreshDrawing(from, v.GetSurface().Width(), v.GetSurface().Height());
        EXPECT_EQ(painted, fresh.picture);
        EXPECT_TRUE(after == fresh.after);
        if (cause.changesPicture) {
            EXPECT_NE(painted, before);
        }
    }
}

// The run draws its trace and the head marker straight into the view: over a kept picture
// they look as over a fresh one, and a repaint, erasing or not, puts them back over the picture.
TEST_F(ViewCacheTest, TraceAndHeadMarkerLieOverTheKeptPictureAsOverAFreshOne) {
    Program(kNest);
    g_previewLayer = 1;  // the layer the program leaves: no drawing changes the inputs
    // The run starts from the state the last paint left.
    g_tracePixelDrawer = KeepTracePixel;  // as the application sets it
    g_motionBusy = 1;
    auto run = [](CCncDrawView& v) {
        g_laserOn = 1;
        g_plotColor = ui::RGB(255, 0, 0);
        g_simPixelX = g_tracePixelX.load();
        g_simPixelY = g_tracePixelY.load();
        ui::Dc d = v.GetDC();
        PlotTraceLine(&d, 120, 45);
        PlotTraceLine(&d, -30, 80);
        g_headMarkerShown = 0;
        g_headMarkerX = -1;
        g_headMarkerY = -1;
        MoveHeadMarker(&d);
        g_laserOn = 0;
    };
    CCncDrawView& kept = view;
    const uint64_t first = Paint(kept);
    Scribble();
    EXPECT_EQ(Paint(kept), first);
    EXPECT_EQ(kept.PreviewDraws(), 1u);
    run(kept);
    const uint64_t traced = PictureHash(kept.GetSurface());
    EXPECT_NE(traced, first);

    CCncDrawView fresh;
    fresh.OnSize(kViewW, kViewH);
    EXPECT_EQ(Paint(fresh), first);
    run(fresh);
    EXPECT_EQ(PictureHash(fresh.GetSurface()), traced);

    const uint64_t draws = kept.PreviewDraws();
    EXPECT_EQ(Paint(kept, false), traced);
    EXPECT_EQ(Paint(kept), traced);
    EXPECT_EQ(kept.PreviewDraws(), draws);

    // With no run moving the head a repaint takes the marker away and keeps the trace; the
    // next run starts a trace of its own.
    g_motionBusy = 0;
    const uint64_t afterRun = Paint(kept);
    EXPECT_NE(afterRun, traced);
    EXPECT_NE(afterRun, first);
    EXPECT_EQ(Paint(kept), afterRun);
    ForgetTrace();
    EXPECT_EQ(Paint(kept), first);
    g_tracePixelDrawer = nullptr;
}

// Teach-in draws its own picture; back to the program, the kept preview comes back.
TEST_F(ViewCacheTest, TeachInBetweenPaintsKeepsThePreview) {
    Program(kNest);
    g_previewLayer = 1;
    const uint64_t first = Paint(view);
    g_operatingMode = kOperatingTeach;
    g_laserOn = 1;
    Paint(view);
    EXPECT_NE(PictureHash(view.GetSurface()), first);
    g_operatingMode = kOperatingNormal;
    g_laserOn = 0;
    EXPECT_EQ(Paint(view), first);
    EXPECT_EQ(view.PreviewDraws(), 1u);
}

// A trace kept from a run follows the picture when it is zoomed after the run: drawn over the
// path, it still lies on the path of the zoomed picture.
TEST_F(ViewCacheTest, KeptTraceFollowsTheZoomedPicture) {
    Program(kNest);
    g_previewLayer = 1;
    Paint(view);
    auto yellow = [](const ui::Surface& s, int* w, int* h) {
        const std::vector<uint32_t> all = s.Copy(w, h);
        std::vector<bool> on(all.size());
        for (size_t i = 0; i < all.size(); ++i) on[i] = all[i] == ui::ToPixel(kPlotYellow);
        return on;
    };
    int w = 0, h = 0;
    const std::vector<bool> path = yellow(view.GetSurface(), &w, &h);
    ui::Dc dc = view.GetDC();
    size_t traced = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i]) KeepTracePixel(&dc, static_cast<int>(i % w), static_cast<int>(i / w), ui::RGB(0, 0, 255)), ++traced;
    ASSERT_GT(traced, 100u);

    g_simZoom = 1.5;
    Paint(view);
    CCncDrawView fresh;  // the zoomed picture without the trace
    fresh.OnSize(kViewW, kViewH);
    Paint(fresh);
    const std::vector<bool> zoomed = yellow(fresh.GetSurface(), &w, &h);
    const std::vector<uint32_t> shown = view.GetSurface().Copy(&w, &h);
    size_t blue = 0, off = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (shown[static_cast<size_t>(y) * w + x] != ui::ToPixel(ui::RGB(0, 0, 255))) continue;
            ++blue;
            bool near = false;
            for (int dy = -2; dy <= 2 && !near; ++dy)
                for (int dx = -2; dx <= 2 && !near; ++dx)
                    near = x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h &&
                           zoomed[static_cast<size_t>(y + dy) * w + x + dx];
            off += near ? 0 : 1;
        }
    EXPECT_GT(blue, 100u);  // part of the zoomed picture lies off the view
    EXPECT_EQ(off, 0u);
    ForgetTrace();
    g_simZoom = 1.0;
}

// The run may draw while a paint draws the preview off the view: after the erase, its pixels
// stay on top of the preview, drawn afresh or kept.
TEST_F(ViewCacheTest, RunPixelsDrawnDuringAPaintStayOnTopOfThePreview) {
    Program(kNest);
    g_previewLayer = 1;
    const uint64_t first = Paint(view);
    // A pixel of the preview's path.
    int px = -1, py = -1;
    {
        int w = 0, h = 0;
        const std::vector<uint32_t> all = view.GetSurface().Copy(&w, &h);
        for (size_t i = 0; i < all.size() && px < 0; ++i)
            if (all[i] == ui::ToPixel(kPlotYellow)) px = static_cast<int>(i % w), py = static_cast<int>(i / w);
    }
    ASSERT_GE(px, 0);
    const ui::COLORREF dot = ui::RGB(0, 0, 255);
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept" : "drawn afresh");
        if (!kept) g_simZoom = 1.0000001;  // an input changed: drawn afresh, same pixels
        ui::Dc dc = view.GetDC();
        view.OnEraseBkgnd(dc);
        KeepTracePixel(&dc, px, py, dot);  // as the run draws
        const uint64_t draws = view.PreviewDraws();
        view.OnDraw(dc);
        EXPECT_EQ(view.PreviewDraws(), draws + (kept ? 0 : 1));
        EXPECT_EQ(ui::FromPixel(view.GetSurface().Pixel(px, py)), dot);
    }
    g_simZoom = 1.0;
    ForgetTrace();
    // Without an erase the preview lies over what the view holds.
    EXPECT_EQ(Paint(view), first);
    ui::Dc dc = view.GetDC();
    dc.SetPixel(px, py, dot);
    view.OnDraw(dc);
    EXPECT_EQ(PictureHash(view.GetSurface()), first);
}

}  // namespace
}  // namespace previewtest
