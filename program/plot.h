// Pixel plotting of the program preview: the pen pixel, DDA lines, the coloured and dotted
// pixel setter, unit steps, arcs by small rotations and uniform cubic B-spline segments.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/ui/dc.h"

// --- pen of the preview ---
extern std::atomic<int> g_viewOffsetX, g_viewOffsetY;  // pixels, pen (x right, y down)
extern std::atomic<int> g_viewOffsetZ;                 // pixels, pen's horizontal in the turning layout
extern std::atomic<int> g_previewPenPulseX;            // preview pulses, screen orientation
extern std::atomic<int> g_previewPenPulseY;            // preview pulses, screen orientation
extern std::atomic<int> g_previewPenPulseZ;            // preview pulses, turning layout

// --- colour and style inputs of PlotPixel ---
extern std::atomic<int> g_plotLineStyle;      // 21 solid, 22 dotted (every 7th pixel)
extern std::atomic<int> g_plotColorOverride;  // 95: every pixel yellow; 96: layer colours

// Pick table state that colours the stretch after the selected pierce point.
extern int g_pickCount;     // entries written by the running preview, 0..999
extern int g_pickSelected;  // entry chosen by the last click, -1 none

// Plot state of the preview's own (never the executors' values, so a repaint during a run
// leaves the run's carries alone).
extern double g_previewPathAngle;     // radians, sweep of the last clockwise arc

// Colours of the types 0..4 (Windows colours 0x00BBGGRR).
constexpr ui::COLORREF kPlotRed = ui::RGB(255, 0, 0);
constexpr ui::COLORREF kPlotYellow = ui::RGB(255, 255, 0);
constexpr ui::COLORREF kPlotMagenta = ui::RGB(255, 0, 255);
constexpr ui::COLORREF kPlotGreen = ui::RGB(0, 255, 0);
constexpr ui::COLORREF kPlotCyan = ui::RGB(0, 255, 255);
constexpr ui::COLORREF kPlotWhite = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kPlotGrey = ui::RGB(185, 185, 185);

// The preview's pens and extents change many times a row, written by the drawing thread alone:
// a relaxed store keeps them atomic without a fence per write.
template <class T, class V>
inline void StoreRelaxed(std::atomic<T>& a, V v) {
    a.store(static_cast<T>(v), std::memory_order_relaxed);
}

// Whole value of a pulse or pixel count, truncated toward zero and held within +-1e9 so that a
// wild coordinate can never overflow the pen's sums (NaN gives 0).
inline int PreviewInt(double v) {
    // Selects rather than branches: the pens call this several times a block.
    double c = v > 1e9 ? 1e9 : v;
    c = c < -1e9 ? -1e9 : c;
    return static_cast<int>(v == v ? c : 0.0);
}

// Holds the surface's lock across many pixels; PlotPixel then writes straight into it.
// Text and other Dc calls must not run while a batch is open (PausePlotBatch first).
void BeginPlotBatch(ui::Dc* dc);
void PausePlotBatch();
void ResumePlotBatch();
void EndPlotBatch();

// Restarts the pixel counter and forgets the last pixel and the arc paths kept for arcs of the
// same shape (start of a preview).
void ResetPlotPixelCounter();
// Pixels the primitives visited since that restart, with the steps and jumps of arcs and
// splines: only pixels that could land on the surface are visited, the others are counted
// without a walk.
long long PlotPixelsVisited();
// The pixel setter's own state, as a finished preview leaves it (a view that shows a kept
// picture puts it back).
struct PlotCounters {
    long long counter = 0, lastX = 0, lastY = 0, visited = 0;
};
PlotCounters SavePlotCounters();
void RestorePlotCounters(const PlotCounters& c);

// A line from the pen pixel by (dx, dy) pixels, y counting upwards; the pen ends on the end
// pixel, which is left for the next line to set.
void PlotLineDda(ui::Dc* dc, int dx, int dy, int type);
// One pixel at pen coordinates (x, y), set at (x + 30, y) with the colour and dotted rules.
void PlotPixel(ui::Dc* dc, int x, int y, int type);
// n unit moves of the pen pixel, setting the pixel after each.
void StepPenYPlus(ui::Dc* dc, int n, int type);
void StepPenYMinus(ui::Dc* dc, int n, int type);
void StepPenXPlus(ui::Dc* dc, int n, int type);
void StepPenXMinus(ui::Dc* dc, int n, int type);
// Arcs from the pen pixel by (ex, ey), (cx, cy) being start minus centre; screen orientation.
void PlotArcCw(ui::Dc* dc, int ex, int ey, int cx, int cy, int type);
void PlotArcCcw(ui::Dc* dc, int ex, int ey, int cx, int cy, int type);

