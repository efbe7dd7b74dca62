// Shared fixture of the preview tests: a surface and its context, the settings the preview
// reads set to plain values, and a helper that puts a program into the line store.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/options.h"
#include "core/state.h"
#include "platform/ui/dc.h"
#include "program/draw_view.h"
#include "program/plot.h"
#include "program/preview.h"
#include "program/store.h"
#include "resources/resources.h"
#include "runner/runner.h"

namespace previewtest {

constexpr uint32_t kBlack = 0x000000;

// The settings the preview reads, set to plain values (1 µm per pulse, no zoom, pan or turn).
inline void SetPreviewDefaults() {
    ui::SetResources(&OrvexResources());
    g_stepEqX = 1.0f;
    g_stepEqY = 1.0f;
    g_mmPerPulseX = 0.001;
    g_mmPerPulseY = 0.001;
    g_mmPerPulseZ = 0.001;
    g_moveStepEq = 1.0f;
    g_workFeed = 600.0f;
    g_speedUnitMmPerSec = 0;
    g_simZoom = 1.0;
    g_simMirror = 0;
    g_turningLayout = 0;
    g_coordRotation = 0.0;
    g_headParkSlot = -1;
    g_viewPanX = 0;
    g_viewPanY = 0;
    g_previewLayer = 0;
    g_plotColorOverride = 96;
    g_plotLineStyle = 21;
    g_pickSelected = -1;
    g_pickTotal = 0;
    g_cameraViewOn = 0;
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetPreviewDefaults();
        g_chineseUi = 1;
    }

    // Rows 0..n-1 as given and an empty row after them, as the loader leaves a program.
    static void Program(const std::vector<std::string>& rows) {
        int n = 0;
        for (const std::string& r : rows) SetProgramRow(n++, r.c_str());
        SetProgramRow(n, "");
        g_lastLineIndex = n;
    }

    void Draw() { DrawProgramPreview(&dc); }

    int Count(ui::COLORREF c) const {
        int w, h, n = 0;
        const uint32_t pix = ui::ToPixel(c);
        for (uint32_t p : surface.Copy(&w, &h))
            if (p == pix) ++n;
        return n;
    }
    int NonBlack() const {
        int w, h, n = 0;
        for (uint32_t p : surface.Copy(&w, &h))
            if (p != kBlack) ++n;
        return n;
    }
    ui::COLORREF At(int x, int y) const { return ui::FromPixel(surface.Pixel(x, y)); }

    ui::Surface surface{1400, 900, kBlack};
    ui::Dc dc{&surface};
};

}  // namespace previewtest
