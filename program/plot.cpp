// Pixel plotting of the program preview: DDA lines, the coloured and dotted pixel setter, unit
// steps, arcs by small rotations and uniform cubic B-spline segments.
#include "program/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/axis_counters.h"
#include "core/geometry.h"
#include "core/options.h"
#include "platform/ui/window.h"

std::atomic<int> g_viewOffsetX{0}, g_viewOffsetY{0};
std::atomic<int> g_viewOffsetZ{0};
std::atomic<int> g_previewPenPulseX{0};
std::atomic<int> g_previewPenPulseY{0};
std::atomic<int> g_previewPenPulseZ{0};
std::atomic<int> g_plotLineStyle{21};
std::atomic<int> g_plotColorOverride{96};

float g_previewMoveStepEq = 1.0f;
double g_previewStepResidueX = 0;
double g_previewStepResidueY = 0;
double g_previewPathAngle = 0;
double g_previewSplinePrevX = 0;
double g_previewSplinePrevY = 0;

namespace {

constexpr double kPi = 3.1415926535897;
constexpr double kTwoPi = 6.2831853071794;

// PlotPixel's own state: every call counts; the last point suppresses repeats.
long long s_pixelCounter = 0;
int s_lastPixelX = INT32_MIN;
int s_lastPixelY = INT32_MIN;

// The open batch: the surface whose lock is held and its pixels.
ui::Surface* s_batchSurface = nullptr;
std::unique_lock<std::mutex> s_batchLock;
bool s_batchPaused = false;

constexpr ui::COLORREF kTypeColors[5] = {kPlotRed, kPlotYellow, kPlotMagenta, kPlotGreen, kPlotCyan};

// What one primitive call plots with: the colour and style rule resolved once (its inputs do
// not change within a call) and where the pixels go.
struct Ink {
    ui::Dc* dc = nullptr;
    bool dotted = false;
    ui::COLORREF colour = 0;
    uint32_t pixel = 0;
    uint32_t* bits = nullptr;  // the open batch's pixels when dc draws into it
    int w = 0, h = 0;
};

Ink MakeInk(ui::Dc* dc, int type) {
    Ink ink;
    ink.dc = dc;
    ink.dotted = g_plotLineStyle.load() == 22;
    ui::COLORREF c;
    if (g_pickCount == g_pickSelected + 1) c = kPlotWhite;  // the stretch after the picked pierce point
    else c = ink.dotted ? kPlotGrey : kPlotWhite;
    if (g_plotColorOverride.load() == 95) c = kPlotYellow;
    else if (type >= 0 && type <= 4) c = kTypeColors[type];
    ink.colour = c;
    ink.pixel = ui::ToPixel(c);
    if (dc != nullptr && s_batchSurface != nullptr && !s_batchPaused && dc->GetSurface() == s_batchSurface) {
        ink.bits = s_batchSurface->BitsLocked();
        ink.w = s_batchSurface->WidthLocked();
        ink.h = s_batchSurface->HeightLocked();
    }
    return ink;
}

// One call of the pixel setter: every call counts, a repeat of the last point sets nothing,
// dotted lines show every 7th call; the pixel lies 30 to the right of the pen.
inline void Put(Ink& ink, int x, int y) {
    ++s_pixelCounter;
    if (x == s_lastPixelX && y == s_lastPixelY) return;
    s_lastPixelX = x;
    s_lastPixelY = y;
    if (ink.dotted) {
        if (s_pixelCounter < 7) return;
        s_pixelCounter = 0;
    }
    x += 30;
    if (ink.bits != nullptr) {
        if (x >= 0 && y >= 0 && x < ink.w && y < ink.h) ink.bits[static_cast<size_t>(y) * ink.w + x] = ink.pixel;
    } else if (ink.dc != nullptr) {
        ink.dc->SetPixel(x, y, ink.colour);
    }
}

// Unit steps on local pens; the atomics are written back by the caller.
inline void StepLocal(Ink& ink, int& x, int& y, int dx, int dy, int n) {
    for (int i = 0; i < n; ++i) {
        x += dx;
        y += dy;
        Put(ink, x, y);
    }
}

// Moves the pen by whole pixels, x first, then y.
inline void MovePen(Ink& ink, int& x, int& y, int mx, int my) {
    if (mx > 0) StepLocal(ink, x, y, 1, 0, mx);
    else if (mx < 0) StepLocal(ink, x, y, -1, 0, -mx);
    if (my > 0) StepLocal(ink, x, y, 0, 1, my);
    else if (my < 0) StepLocal(ink, x, y, 0, -1, -my);
}

// A line that lies wholly outside the surface sets nothing, but its calls still count: the
// counter and the last point end as the pixel loop would leave them. Of the n + 1 calls the
// first may repeat the last point, the second always repeats the first (the pen has not moved
// yet), and each later one is a new pixel; the last call is one step short of the end.
void SkipHiddenLine(bool dotted, int h, int v, int sx, int sy, long long ax, long long ay, long long n) {
    auto call = [&](bool fresh) {
        ++s_pixelCounter;
        if (fresh && dotted && s_pixelCounter >= 7) s_pixelCounter = 0;
    };
    call(!(h == s_lastPixelX && v == s_lastPixelY));
    if (n >= 1) call(false);
    const long long fresh = n - 1;
    if (fresh > 0) {
        if (!dotted) {
            s_pixelCounter += fresh;
        } else if (s_pixelCounter + 1 >= 7) {
            s_pixelCounter = (fresh - 1) % 7;
        } else {
            const long long toReset = 7 - s_pixelCounter;
            s_pixelCounter = fresh < toReset ? s_pixelCounter + fresh : (fresh - toReset) % 7;
        }
    }
    if (n == 0) {
        s_lastPixelX = h;
        s_lastPixelY = v;
    } else {
        s_lastPixelX = static_cast<int>(h + sx * ax - (ax > 0 ? sx : 0));
        s_lastPixelY = static_cast<int>(v - sy * ay + (ay > 0 ? sy : 0));
    }
}

// Residue correction at 0.51: a carried fraction beyond it becomes one pixel.
inline void CorrectResidue(int& pix, double& res) {
    if (res > 0.51) {
        pix += 1;
        res -= 1;
    } else if (res < -0.51) {
        pix -= 1;
        res += 1;
    }
}

// The arc plotter of both senses. The clockwise one rotates with positive angles (y down),
// corrects residues up to twice, holds an axis already home near the end, and tests the end
// before moving; the counter-clockwise one after.
void PlotArc(ui::Dc* dc, int ex, int ey, int cx, int cy, int type, bool cw) {
    const double r0 = std::hypot(static_cast<double>(cx), static_cast<double>(cy));
    if (r0 <= 0.0001) return;
    const double ux = static_cast<double>(ex) + cx, uy = static_cast<double>(ey) + cy;
    const double r1 = std::hypot(ux, uy);
    if (r1 <= 0.0001) return;
    double s = (uy * cx - ux * cy) / (r0 * r1);
    if (!cw) s = -s;
    const double c = (uy * cy + ux * cx) / (r0 * r1);
    double a;
    if (s > 0.9999) a = 1.5707963;
    else if (s < -0.9999) a = -1.5707963;
    else a = std::asin(s);
    double sweep;
    if (c >= 0) sweep = a > 0 ? a : a + kTwoPi;
    else sweep = kPi - a;
    if (cw) g_previewPathAngle = sweep;

    double stepEq = g_previewMoveStepEq;
    if (!(stepEq > 1e-6)) stepEq = 1.0;  // a zero step equivalent would stall the arc
    const double feed = g_workFeed.load();
    double v = g_speedUnitMmPerSec.load() == 1 ? feed * 1000.0 / stepEq : feed * 50.0 / (3.0 * stepEq);
    if (!(v >= 20000.0)) v = 20000.0;
    double step = v * stepEq * 6.0 / (r0 * 1000000.0);
    if (step < 0.000017) step = 0.000017;

    auto rotate = [&](double ang, double& rx, double& ry) {
        const double co = std::cos(ang), si = std::sin(ang);
        if (cw) {
            rx = cx * co - cy * si;
            ry = cx * si + cy * co;
        } else {
            rx = cx * co + cy * si;
            ry = -cx * si + cy * co;
        }
    };

    Ink ink = MakeInk(dc, type);
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    double px0, py0;
    rotate(step, px0, py0);
    double fx = px0 - cx, fy = py0 - cy;
    int mx = PreviewInt(fx), my = PreviewInt(fy);
    double resX = fx - mx, resY = fy - my;
    MovePen(ink, x, y, mx, my);
    int remX = ex - mx, remY = ey - my;
    double remaining = sweep - step;
    double total = step;
    double prevX = px0, prevY = py0;

    // The loop ends by its own tests; the bound only guards against a stalled angle.
    const long long maxIter = static_cast<long long>(sweep / step) + 64;
    for (long long iter = 0; iter < maxIter; ++iter) {
        double st = step;
        remaining -= step;
        if (remaining * r0 < 0.01) {
            st += remaining;
            remaining = 0;
        }
        total += st;
        double nx, ny;
        rotate(total, nx, ny);
        const double dx = nx - prevX, dy = ny - prevY;
        prevX = nx;
        prevY = ny;
        int pxs = PreviewInt(dx), pys = PreviewInt(dy);
        resX += dx - pxs;
        resY += dy - pys;
        CorrectResidue(pxs, resX);
        CorrectResidue(pys, resY);
        if (cw) {
            CorrectResidue(pxs, resX);
            CorrectResidue(pys, resY);
        }
        if (cw && remX == 0 && remY == 0 && remaining < 0.5) break;
        int moveX, moveY;
        if (remaining * r0 < 0.001) {
            moveX = remX;
            moveY = remY;
            remX = 0;
            remY = 0;
        } else {
            if (cw && remX == 0 && remaining < 0.1) pxs = 0;
            if (cw && remY == 0 && remaining < 0.1) pys = 0;
            const int beforeX = remX, beforeY = remY;
            moveX = pxs;
            moveY = pys;
            remX -= pxs;
            remY -= pys;
            if (std::abs(remX) <= 1 && remaining < 0.17) {
                moveX = beforeX;
                remX = 0;
            }
            if (std::abs(remY) <= 1 && remaining < 0.17) {
                moveY = beforeY;
                remY = 0;
            }
        }
        MovePen(ink, x, y, moveX, moveY);
        if (!cw && remX == 0 && remY == 0 && remaining < 0.5) break;
    }
    g_viewOffsetX = x;
    g_viewOffsetY = y;
}

}  // namespace

void BeginPlotBatch(ui::Dc* dc) {
    EndPlotBatch();
    if (dc == nullptr || dc->GetSurface() == nullptr) return;
    s_batchSurface = dc->GetSurface();
    s_batchLock = std::unique_lock<std::mutex>(s_batchSurface->Mutex());
    s_batchPaused = false;
}

void PausePlotBatch() {
    if (s_batchSurface == nullptr || s_batchPaused) return;
    s_batchSurface->TouchLocked();
    s_batchLock.unlock();
    s_batchPaused = true;
}

void ResumePlotBatch() {
    if (s_batchSurface == nullptr || !s_batchPaused) return;
    s_batchLock.lock();
    s_batchPaused = false;
}

void EndPlotBatch() {
    if (s_batchSurface == nullptr) return;
    if (!s_batchPaused) {
        s_batchSurface->TouchLocked();
        s_batchLock.unlock();
    }
    s_batchLock = std::unique_lock<std::mutex>();
    s_batchSurface = nullptr;
    s_batchPaused = false;
    ui::NotifyChanged();
}

void ResetPlotPixelCounter() {
    s_pixelCounter = 0;
    s_lastPixelX = INT32_MIN;
    s_lastPixelY = INT32_MIN;
}

void PlotPixel(ui::Dc* dc, int x, int y, int type) {
    Ink ink = MakeInk(dc, type);
    Put(ink, x, y);
}

void PlotLineDda(ui::Dc* dc, int dx, int dy, int type) {
    if (g_simMirror.load() == 1) {
        dx = -dx;
        dy = -dy;
    }
    const bool turning = g_turningLayout.load() == 3;
    std::atomic<int>& penH = turning ? g_viewOffsetZ : g_viewOffsetX;
    std::atomic<int>& penV = turning ? g_viewOffsetX : g_viewOffsetY;
    int h = penH.load(), v = penV.load();
    const int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
    const int sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
    const long long ax = std::llabs(static_cast<long long>(dx));
    const long long ay = std::llabs(static_cast<long long>(dy));
    const long long n = ax > ay ? ax : ay;
    long long e1 = 0, e2 = 0;
    Ink ink = MakeInk(dc, type);
    if (ink.bits != nullptr) {
        const long long endH = h + sx * ax, endV = v - sy * ay;
        const long long left = std::min<long long>(h, endH) + 30, right = std::max<long long>(h, endH) + 30;
        const long long top = std::min<long long>(v, endV), bottom = std::max<long long>(v, endV);
        if (right < 0 || left >= ink.w || bottom < 0 || top >= ink.h) {
            SkipHiddenLine(ink.dotted, h, v, sx, sy, ax, ay, n);
            penH = static_cast<int>(endH);
            penV = static_cast<int>(endV);
            return;
        }
    }
    for (long long i = 0; i <= n; ++i) {
        Put(ink, h, v);
        e1 += ax;
        if (e1 > n) {
            h += sx;
            e1 -= n;
        }
        e2 += ay;
        if (e2 > n) {
            v -= sy;  // dy counts upwards, the screen downwards
            e2 -= n;
        }
    }
    penH = h;
    penV = v;
}

void StepPenYPlus(ui::Dc* dc, int n, int type) {
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    Ink ink = MakeInk(dc, type);
    StepLocal(ink, x, y, 0, 1, n);
    g_viewOffsetY = y;
}

void StepPenYMinus(ui::Dc* dc, int n, int type) {
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    Ink ink = MakeInk(dc, type);
    StepLocal(ink, x, y, 0, -1, n);
    g_viewOffsetY = y;
}

void StepPenXPlus(ui::Dc* dc, int n, int type) {
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    Ink ink = MakeInk(dc, type);
    StepLocal(ink, x, y, 1, 0, n);
    g_viewOffsetX = x;
}

void StepPenXMinus(ui::Dc* dc, int n, int type) {
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    Ink ink = MakeInk(dc, type);
    StepLocal(ink, x, y, -1, 0, n);
    g_viewOffsetX = x;
}

void PlotArcCw(ui::Dc* dc, int ex, int ey, int cx, int cy, int type) { PlotArc(dc, ex, ey, cx, cy, type, true); }

void PlotArcCcw(ui::Dc* dc, int ex, int ey, int cx, int cy, int type) { PlotArc(dc, ex, ey, cx, cy, type, false); }

void PlotBSplineSegment(ui::Dc* dc, SplinePoint p0, SplinePoint p1, SplinePoint p2, SplinePoint p3) {
    g_previewMoveStepEq =
        std::fabs(p2.y - p1.y) > std::fabs(p2.x - p1.x) ? g_stepEqY.load() : g_stepEqX.load();
    if (g_turningLayout.load() == 3) return;
    int n = PreviewInt(24.0 * std::hypot(p2.x - p1.x, p2.y - p1.y));
    if (n < 1) n = 1;
    double mmPerPulse = g_mmPerPulseY.load();
    if (!(mmPerPulse > 1e-9)) mmPerPulse = 0.001;  // a missing setting must not divide by zero
    const float scale = static_cast<float>(g_viewScale.load());
    const bool mirror = g_simMirror.load() == 1;
    float carryX[2] = {0, 0}, carryY[2] = {0, 0};
    const double inc = 1.0 / n;
    double t = 0;
    for (int k = 1; k <= n; ++k) {
        t += inc;
        const double t2 = t * t, t3 = t2 * t;
        const double b0 = 1 - 3 * t + 3 * t2 - t3;
        const double b1 = 3 * t3 - 6 * t2 + 4;
        const double b2 = -3 * t3 + 3 * t2 + 3 * t + 1;
        const double b3 = t3;
        const double x = (b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x) * 0.16666666666666666;
        const double y = (b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y) * 0.16666666666666666;
        const double dxm = x - g_previewSplinePrevX, dym = y - g_previewSplinePrevY;
        g_previewSplinePrevX = x;
        g_previewSplinePrevY = y;
        const double fx = dxm / mmPerPulse, fy = dym / mmPerPulse;
        int ix = PreviewInt(fx), iy = PreviewInt(fy);
        g_previewStepResidueX += fx - ix;
        g_previewStepResidueY += fy - iy;
        CorrectResidue(ix, g_previewStepResidueX);
        CorrectResidue(iy, g_previewStepResidueY);
        // Pen pixel from the pen pulses, then the pulse move in pixels.
        float posX[2] = {static_cast<float>(g_previewPenPulseX.load() - g_viewMinX.load()) * scale, 0};
        float posY[2] = {static_cast<float>(g_previewPenPulseY.load() - g_viewMinY.load()) * scale, 0};
        g_viewOffsetX = PreviewInt(RoundCarry(posX));
        g_viewOffsetY = PreviewInt(RoundCarry(posY));
        carryX[0] = static_cast<float>(ix) * scale;
        carryY[0] = static_cast<float>(iy) * scale;
        const int mx = PreviewInt(RoundCarry(carryX));
        const int my = PreviewInt(RoundCarry(carryY));
        PlotLineDda(dc, mx, my, 1);
        if (mirror) {
            g_previewPenPulseX -= ix;
            g_previewPenPulseY += iy;
        } else {
            g_previewPenPulseX += ix;
            g_previewPenPulseY -= iy;
        }
    }
}
