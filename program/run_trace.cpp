// The run's trace and head marker kept for the drawing view's repaints.
#include "program/run_trace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "platform/sys/pi_mutex.h"
#include "program/preview.h"

namespace {

// The picture trace pixels were placed on: a pixel x is (origin + position - min) x scale.
struct Picture {
    const ui::Surface* surface = nullptr;
    double scale = 0;
    int minX = 0, minY = 0, originX = 0, originY = 0, mirror = 0;
    bool operator==(const Picture&) const = default;
};

Picture PictureNow(const ui::Surface* surface) {
    return Picture{surface,           g_viewScale.load(),     g_viewMinX.load(),  g_viewMinY.load(),
                   g_traceOriginX.load(), g_traceOriginY.load(), g_simMirror.load()};
}

struct Dot {
    int x, y;
    uint32_t pixel;
};

struct Piece {
    Picture picture;
    std::vector<Dot> dots;
};

struct Marker {
    const ui::Surface* surface;
    const ui::Surface* bitmap;
    int left, top;
};

// Enough for hours of trace; beyond it the pixels are still drawn, only not kept.
constexpr size_t kMaxDots = size_t{1} << 22;
// The trace is drawn 30 pixels right of its pixel counters.
constexpr int kTraceMargin = 30;

// The run thread keeps its pixels under it while a repaint holds it: the repaint goes on at the
// run thread's priority meanwhile.
sys::PiMutex g_keepMutex;
std::vector<Piece> g_pieces;
size_t g_dotCount = 0;
std::vector<Marker> g_markers;
// The kept trace drawn for the picture last shown, so that a repaint copies it in one go.
std::unique_ptr<ui::Surface> g_layer;
Picture g_layerPicture;
constexpr uint32_t kClear = 0xFF000000u;  // no drawn pixel has this value
// The work offset (mm) the kept trace's run started in; written by the run thread, read by the
// preview on the window's thread.
std::atomic<float> g_traceOffsetX{0}, g_traceOffsetY{0};
std::atomic<bool> g_traceOffsetKept{false};

uint32_t MarkerPixelAt(const ui::Surface* surface, int x, int y) {
    uint32_t v = 0;
    for (const Marker& m : g_markers)
        if (m.surface == surface && x >= m.left && y >= m.top && x < m.left + m.bitmap->Width() &&
            y < m.top + m.bitmap->Height())
            v ^= m.bitmap->Pixel(x - m.left, y - m.top);
    return v;
}

void XorMarkers(ui::Dc& dc) {
    for (const Marker& m : g_markers)
        if (m.surface == dc.GetSurface())
            dc.BitBlt(m.left, m.top, m.bitmap->Width(), m.bitmap->Height(), *m.bitmap, 0, 0, ui::SRCINVERT);
}

// Where a kept pixel falls on the picture now shown.
void MapDot(const Picture& from, const Picture& to, double x, double y, double* ox, double* oy) {
    const double px = (x - kTraceMargin) / from.scale + from.minX - from.originX;
    const double py = y / from.scale + from.minY - from.originY;
    *ox = (px + to.originX - to.minX) * to.scale + kTraceMargin;
    *oy = (py + to.originY - to.minY) * to.scale;
}

void PutDot(ui::Surface& layer, int x, int y, uint32_t pixel) {
    if (x < 0 || y < 0 || x >= layer.WidthLocked() || y >= layer.HeightLocked()) return;
    layer.BitsLocked()[static_cast<size_t>(y) * layer.WidthLocked() + x] = pixel;
}

// The kept trace on a layer of the view's size, untouched elsewhere. Neighbouring pixels of a
// piece drawn on another scale are joined, so a line stays a line when the picture grows.
void DrawKept(ui::Surface& layer, const Picture& now) {
    std::lock_guard<std::mutex> lk(layer.Mutex());
    for (const Piece& p : g_pieces) {
        if (p.picture.surface != now.surface || p.picture.mirror != now.mirror) continue;
        if (p.picture == now) {
            for (const Dot& d : p.dots) PutDot(layer, d.x, d.y, d.pixel);
            continue;
        }
        if (!(p.picture.scale > 0) || !(now.scale > 0)) continue;
        double lastX = 0, lastY = 0;
        const Dot* last = nullptr;
        for (const Dot& d : p.dots) {
            double x, y;
            MapDot(p.picture, now, d.x, d.y, &x, &y);
            const bool joined = last && last->pixel == d.pixel && std::abs(last->x - d.x) <= 1 &&
                                std::abs(last->y - d.y) <= 1;
            // Rounded up: a step of 1.3 pixels cut down to one left every third pixel out.
            const int steps =
                joined ? static_cast<int>(std::ceil(std::min(4096.0, std::max(std::abs(x - lastX), std::abs(y - lastY)))))
                       : 0;
            for (int i = 1; i <= steps; ++i)
                PutDot(layer, static_cast<int>(std::lround(lastX + (x - lastX) * i / steps)),
                       static_cast<int>(std::lround(lastY + (y - lastY) * i / steps)), d.pixel);
            PutDot(layer, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), d.pixel);
            lastX = x;
            lastY = y;
            last = &d;
        }
    }
}

}  // namespace

void KeepTracePixel(ui::Dc* dc, int x, int y, ui::COLORREF colour) {
    if (!dc || !dc->Valid()) return;
    std::lock_guard<sys::PiMutex> lk(g_keepMutex);
    const uint32_t pixel = ui::ToPixel(colour) & 0xFFFFFF;
    if (g_dotCount < kMaxDots) {
        const Picture now = PictureNow(dc->GetSurface());
        if (g_pieces.empty() || !(g_pieces.back().picture == now)) g_pieces.push_back(Piece{now, {}});
        g_pieces.back().dots.push_back(Dot{x, y, pixel});
        ++g_dotCount;
        if (g_layer && g_layerPicture == now) {
            std::lock_guard<std::mutex> layerLock(g_layer->Mutex());
            PutDot(*g_layer, x, y, pixel);
        }
    }
    // Under a marker the pixel goes in as the marker shows it, so that taking the marker away
    // leaves the trace, not a trace turned by the marker.
    dc->SetPixel(x, y, ui::FromPixel(pixel ^ MarkerPixelAt(dc->GetSurface(), x, y)));
}

void ToggleHeadMarker(ui::Dc* dc, const ui::Surface& bitmap, int left, int top) {
    if (!dc || !dc->Valid()) return;
    std::lock_guard<sys::PiMutex> lk(g_keepMutex);
    dc->BitBlt(left, top, bitmap.Width(), bitmap.Height(), bitmap, 0, 0, ui::SRCINVERT);
    const auto it = std::find_if(g_markers.begin(), g_markers.end(), [&](const Marker& m) {
        return m.surface == dc->GetSurface() && m.bitmap == &bitmap && m.left == left && m.top == top;
    });
    if (it != g_markers.end()) g_markers.erase(it);
    else g_markers.push_back(Marker{dc->GetSurface(), &bitmap, left, top});
}

void PlaceHeadMarker(ui::Dc* dc, const ui::Surface& bitmap, int left, int top) {
    if (!dc || !dc->Valid()) return;
    std::lock_guard<sys::PiMutex> lk(g_keepMutex);
    std::erase_if(g_markers, [&](const Marker& m) {
        if (m.surface != dc->GetSurface()) return false;
        dc->BitBlt(m.left, m.top, m.bitmap->Width(), m.bitmap->Height(), *m.bitmap, 0, 0, ui::SRCINVERT);
        return true;
    });
    dc->BitBlt(left, top, bitmap.Width(), bitmap.Height(), bitmap, 0, 0, ui::SRCINVERT);
    g_markers.push_back(Marker{dc->GetSurface(), &bitmap, left, top});
}

bool HeadMarkerShownAt(const ui::Dc* dc, int left, int top) {
    if (!dc) return false;
    std::lock_guard<sys::PiMutex> lk(g_keepMutex);
    return std::any_of(g_markers.begin(), g_markers.end(), [&](const Marker& m) {
        return m.surface == dc->GetSurface() && m.left == left && m.top == top;
    });
}

void ForgetTrace() {
    {
        std::lock_guard<sys::PiMutex> lk(g_keepMutex);
        g_pieces.clear();
        g_dotCount = 0;
        g_layer.reset();
    }
    g_traceOffsetKept = false;
}

void KeepTraceOffset(float x, float y) {
    g_traceOffsetX = x;
    g_traceOffsetY = y;
    g_traceOffsetKept = true;
}

void PictureOffset(float* x, float* y) {
    if (!g_traceOffsetKept.load()) {
        *x = g_activeWcsOffset[0];
        *y = g_activeWcsOffset[1];
        return;
    }
    *x = g_traceOffsetX.load();
    *y = g_traceOffsetY.load();
}

void ForgetHeadMarkers(const ui::Surface* surface) {
    std::lock_guard<sys::PiMutex> lk(g_keepMutex);
    std::erase_if(g_markers, [&](const Marker& m) { return m.surface == surface; });
}

void ForgetSurface(const ui::Surface* surface) {
    std::lock_guard<sys::PiMutex> lk(g_keepMutex);
    std::erase_if(g_markers, [&](const Marker& m) { return m.surface == surface; });
    std::erase_if(g_pieces, [&](const Piece& p) {
        if (p.picture.surface != surface) return false;
        g_dotCount -= p.dots.size();
        return true;
    });
    if (g_layerPicture.surface == surface) g_layer.reset();
}

void RepaintUnderTrace(ui::Dc& dc, bool erases, bool keepMarkers, const std::function<void()>& below) {
    if (!dc.Valid()) return below();
    std::lock_guard<sys::PiMutex> lk(g_keepMutex);
    // Markers lie over the picture by exclusive or: off before it is drawn, on again after.
    if (!erases) XorMarkers(dc);
    below();
    const bool kept = std::any_of(g_pieces.begin(), g_pieces.end(),
                                  [&](const Piece& p) { return p.picture.surface == dc.GetSurface(); });
    if (kept) {
        const Picture now = PictureNow(dc.GetSurface());
        if (!g_layer || !(g_layerPicture == now) || g_layer->Width() != dc.Width() ||
            g_layer->Height() != dc.Height()) {
            g_layer = std::make_unique<ui::Surface>(dc.Width(), dc.Height(), kClear);
            g_layerPicture = now;
            DrawKept(*g_layer, now);
        }
        dc.TransparentBlt(0, 0, g_layer->Width(), g_layer->Height(), *g_layer, 0, 0, kClear);
    }
    if (keepMarkers) XorMarkers(dc);
    else std::erase_if(g_markers, [&](const Marker& m) { return m.surface == dc.GetSurface(); });
}

std::vector<std::pair<int, int>> HeadMarkersOn(const ui::Surface* surface) {
    std::lock_guard<sys::PiMutex> lk(g_keepMutex);
    std::vector<std::pair<int, int>> out;
    for (const Marker& m : g_markers)
        if (m.surface == surface) out.emplace_back(m.left, m.top);
    return out;
}

size_t KeptTracePixels() {
    std::lock_guard<sys::PiMutex> lk(g_keepMutex);
    return g_dotCount;
}
