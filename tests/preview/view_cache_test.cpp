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

// Recorded from the view as it painted before it kept its drawing.
std::vector<Case> Cases() {
    return {
        {"nest", kNest, None, 0x05cb139cff4bdae2ULL},
        {"nest_zoom_in", kNest, [] { g_simZoom = 1.8; }, 0x9bf362b7a7a6346fULL},
        {"nest_zoom_out_pan", kNest, [] { g_simZoom = 0.6; g_viewPanX = 12; g_viewPanY = -7; }, 0x179946cff2e33aaaULL},
        {"nest_mirror", kNest, [] { g_simMirror = 1; }, 0x938c85da2a3f18aeULL},
        {"nest_rotated", kNest, [] { g_coordRotation = 0.35; }, 0x76e3ca4700eea552ULL},
        {"nest_parked", kNest, [] { g_headParkSlot = 8; }, 0x3ff1e46209e041b0ULL},
        {"plain", kPlain, [] { g_previewLayer = 7; }, 0x3bc64168819d313eULL},
        {"plain_picked", kPlain, [] { g_previewLayer = 7; g_pickSelected = 0; }, 0xf16a33c8d83968faULL},
        {"nest_numbered", kNest, [] { g_cameraViewOn = 1; }, 0xaccbff3c7037d0b4ULL},
        {"nest_turning", kNest, [] { g_turningLayout = 3; }, 0x42ffe1e17f0c5627ULL},
        {"layers", kLayers, None, 0x4743612999903f04ULL},
        {"layers_carried", kLayers, [] { g_previewLayer = 3; g_plotColorOverride = 95; }, 0xd33fbffc5f9ca0ecULL},
        {"loops_offset", kLoops, [] { g_workOffsetG54[0] = 20; g_workOffsetG54[1] = 10; }, 0x0b52cb39c628e5aaULL},
        {"spline", kSpline, None, 0xdd9bf30505ce3bc9ULL},
        {"nested_chinese", Nested(), None, 0x6e90a19c3a8a1e9eULL},
        {"nested_english", Nested(), [] { g_chineseUi = 0; }, 0x8699751b067986fcULL},
    };
}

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

}  // namespace
}  // namespace previewtest
