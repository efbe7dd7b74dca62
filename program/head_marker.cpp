// The head marker of the teach view: scale fit and the XOR marker's move.
#include "program/head_marker.h"

#include "program/document.h"
#include "program/plot.h"
#include "program/preview.h"
#include "program/teach_data.h"

// Fits the teach view around the head and keeps an XOR marker on its pixel. ComputeHeadMarkerPos
// must run before MoveHeadMarker, which reads the pixel it leaves in g_viewOffsetX/Y.
std::atomic<float> g_teachViewMinX{0}, g_teachViewMaxX{0};
std::atomic<float> g_teachViewMinY{0}, g_teachViewMaxY{0};
std::atomic<float> g_teachViewScale{1.0f};
std::atomic<int> g_teachViewOriginX{20};
std::atomic<int> g_teachViewOriginY{380};
std::atomic<int> g_teachFitAxis{1};
std::atomic<unsigned char> g_teachAutoFit{0};
std::atomic<unsigned char> g_headMarkerShown{0};
std::atomic<int> g_headMarkerX{0}, g_headMarkerY{0};

// The limits only widen here, so a head that moves back in does not rescale the view.
void ComputeHeadMarkerPos() {
    const double hx = g_headPosX.load(), hy = g_headPosY.load();
    if (hx < g_teachViewMinX.load()) g_teachViewMinX = static_cast<float>(hx);
    if (hx > g_teachViewMaxX.load()) g_teachViewMaxX = static_cast<float>(hx);
    if (hy < g_teachViewMinY.load()) g_teachViewMinY = static_cast<float>(hy);
    if (hy > g_teachViewMaxY.load()) g_teachViewMaxY = static_cast<float>(hy);
    // With min X at 0 this caps the X scale at 325 / 201, about 1.62 pixels per mm.
    if (g_teachViewMaxX.load() < 200.0f) g_teachViewMaxX = 200.0f;

    const float sx = 325.0f / (g_teachViewMaxX.load() - g_teachViewMinX.load() + 1.0f);
    const float sy = 325.0f / (g_teachViewMaxY.load() - g_teachViewMinY.load() + 1.0f);
    float s = g_teachFitAxis.load() == 2 ? sy : sx;
    if (g_teachAutoFit.load()) {
        // The smaller scale fits both axes: X 0..200 and Y 0..400 give 1.62 and 0.81, so Y wins.
        // The stored axis still applies once auto fit is off.
        if (sx > sy && sy > 0.0001f) {
            s = sy;
            g_teachFitAxis = 2;
        } else {
            s = sx;
            g_teachFitAxis = 1;
        }
    }
    if (s < 0.00001f) s = 2.0f;
    g_viewOffsetX = PreviewInt(s * (hx - g_teachViewMinX.load()) + g_teachViewOriginX.load());
    // Pixel rows grow downward, so a larger Y lands higher up.
    g_viewOffsetY = PreviewInt(s * (g_teachViewMinY.load() - hy) + g_teachViewOriginY.load());
    g_teachViewScale = static_cast<float>(s * g_simZoom.load());
}

void MoveHeadMarker(ui::Dc* dc) {
    const int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    // A second XOR draw on the same pixel would wipe the marker out.
    if (x == g_headMarkerX.load() && y == g_headMarkerY.load()) return;
    if (g_headMarkerShown.load()) DrawHeadMarker(dc, 8, g_headMarkerX.load(), g_headMarkerY.load());
    DrawHeadMarker(dc, 7, x, y);
    g_headMarkerX = x;
    g_headMarkerY = y;
}
