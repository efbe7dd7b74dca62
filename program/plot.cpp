// Pixel plotting of the program preview: DDA lines, the coloured and dotted pixel setter, unit
// steps, arcs by small rotations and uniform cubic B-spline segments.
#include "program/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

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

double g_previewPathAngle = 0;

namespace {

constexpr double kPi = 3.1415926535897;
constexpr double kTwoPi = 6.2831853071794;

// PlotPixel's own state: every call counts; the last point suppresses repeats.
long long s_pixelCounter = 0;
long long s_lastPixelX = INT64_MIN;
long long s_lastPixelY = INT64_MIN;
long long s_pixelsVisited = 0;  // calls that could land on the surface, since the last reset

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
    int w = 0, h = 0;          // the surface's size (0 without one)
    struct ArcRecorder* trace = nullptr;  // takes the pixel calls of an arc being kept
};

// An arc's path as the unit moves of its pixel calls, kept for arcs of the same shape: a nest
// repeats its holes and corners, and at one scale they round to a few pixel shapes. The steps
// depend on the shape alone, so a kept path draws the same pixels wherever the arc lies wholly
// on the surface (there it makes no jump and no call is left out).
struct ArcPath {
    int ex = 0, ey = 0, cx = 0, cy = 0;
    bool cw = false;
    bool kept = false;
    double sweep = 0;
    long long minX = 0, maxX = 0, minY = 0, maxY = 0;  // pen offsets from the start, with the start
    std::vector<uint8_t> moves;                        // 0 +x, 1 -x, 2 +y, 3 -y
};
constexpr int kArcPaths = 128;
constexpr size_t kArcPathMoves = 1024;
ArcPath s_arcPaths[kArcPaths];  // user-interface thread only, as the pixel setter's state
constexpr int kMoveX[4] = {1, -1, 0, 0};
constexpr int kMoveY[4] = {0, 0, 1, -1};

ArcPath& ArcSlot(int ex, int ey, int cx, int cy, bool cw) {
    uint32_t hash = static_cast<uint32_t>(ex) * 0x9E3779B1u;
    hash = (hash ^ static_cast<uint32_t>(ey)) * 0x85EBCA77u;
    hash = (hash ^ static_cast<uint32_t>(cx)) * 0xC2B2AE3Du;
    hash = (hash ^ static_cast<uint32_t>(cy) ^ (cw ? 0x5bd1e995u : 0u)) * 0x27D4EB2Fu;
    return s_arcPaths[(hash >> 16) % kArcPaths];
}

// Takes the pixel calls of an arc as unit moves from its start; any other move (a jump, or
// calls left out off the surface) spoils the path.
struct ArcRecorder {
    long long x0 = 0, y0 = 0;  // the start pen
    long long x = 0, y = 0;    // the last call
    long long minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool spoilt = false;
    std::vector<uint8_t>* moves = nullptr;
    void Add(long long nx, long long ny) {
        if (spoilt) return;
        const long long dx = nx - x, dy = ny - y;
        int code = -1;
        if (dy == 0 && (dx == 1 || dx == -1)) code = dx > 0 ? 0 : 1;
        else if (dx == 0 && (dy == 1 || dy == -1)) code = dy > 0 ? 2 : 3;
        if (code < 0 || moves->size() >= kArcPathMoves) {
            spoilt = true;
            return;
        }
        moves->push_back(static_cast<uint8_t>(code));
        x = nx;
        y = ny;
        minX = std::min(minX, x - x0);
        maxX = std::max(maxX, x - x0);
        minY = std::min(minY, y - y0);
        maxY = std::max(maxY, y - y0);
    }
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
    } else if (dc != nullptr && dc->Valid()) {
        ink.w = dc->Width();
        ink.h = dc->Height();
    }
    return ink;
}

// One call of the pixel setter: every call counts, a repeat of the last point sets nothing,
// dotted lines show every 7th call; the pixel lies 30 to the right of the pen.
inline void Put(Ink& ink, int x, int y) {
    if (ink.trace != nullptr) ink.trace->Add(x, y);
    ++s_pixelsVisited;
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

// Calls of the pixel setter that land off the surface set nothing, but they still count: these
// leave the counter and the last point as the calls would.
void CountRepeatCalls(long long k) { s_pixelCounter += k; }

void CountFreshCalls(bool dotted, long long k) {
    if (k <= 0) return;
    if (!dotted) {
        s_pixelCounter += k;
    } else if (s_pixelCounter + 1 >= 7) {
        s_pixelCounter = (k - 1) % 7;
    } else {
        const long long toReset = 7 - s_pixelCounter;
        s_pixelCounter = k < toReset ? s_pixelCounter + k : (k - toReset) % 7;
    }
}

// Narrows the calls [k0, k1] to those whose position p0 + s m(k) lies within [lo, hi], m being
// the non-decreasing count of steps made before call k; firstAtLeast(t) is the first call with
// m >= t (past k1 when there is none).
template <class FirstAtLeast>
void ClipCalls(long long p0, int s, long long lo, long long hi, FirstAtLeast firstAtLeast, long long& k0,
               long long& k1) {
    if (s == 0) {
        if (p0 < lo || p0 > hi) k0 = k1 + 1;
        return;
    }
    const long long mlo = s > 0 ? lo - p0 : p0 - hi;
    const long long mhi = s > 0 ? hi - p0 : p0 - lo;
    if (mhi < 0) {
        k0 = k1 + 1;
        return;
    }
    k0 = std::max(k0, firstAtLeast(mlo));
    k1 = std::min(k1, firstAtLeast(mhi + 1) - 1);
}

// Unit steps on local pens; the atomics are written back by the caller. Only the steps that can
// land on the surface are walked; the others are counted.
inline void StepLocal(Ink& ink, int& x, int& y, int dx, int dy, int n) {
    if (n <= 0) return;
    // call k (1..n) is at (x + k dx, y + k dy)
    const long long x0 = x, y0 = y;
    long long k0 = 1, k1 = n;
    auto first = [n](long long t) { return std::clamp<long long>(t, 1, static_cast<long long>(n) + 1); };
    ClipCalls(x0, dx, -30, ink.w - 31LL, first, k0, k1);
    ClipCalls(y0, dy, 0, ink.h - 1LL, first, k0, k1);
    auto skip = [&](long long a, long long b) {  // calls a..b, none on the surface
        if (a > b) return;
        if (x0 + a * dx == s_lastPixelX && y0 + a * dy == s_lastPixelY) CountRepeatCalls(1);
        else CountFreshCalls(ink.dotted, 1);
        CountFreshCalls(ink.dotted, b - a);  // each later step is a new point
        s_lastPixelX = x0 + b * dx;
        s_lastPixelY = y0 + b * dy;
    };
    if (k0 > k1) {
        skip(1, n);
    } else {
        skip(1, k0 - 1);
        for (long long k = k0; k <= k1; ++k) Put(ink, static_cast<int>(x0 + k * dx), static_cast<int>(y0 + k * dy));
        skip(k1 + 1, n);
    }
    x = PreviewInt(static_cast<double>(x0 + static_cast<long long>(n) * dx));
    y = PreviewInt(static_cast<double>(y0 + static_cast<long long>(n) * dy));
}

// Moves the pen by whole pixels, x first, then y.
inline void MovePen(Ink& ink, int& x, int& y, int mx, int my) {
    if (mx > 0) StepLocal(ink, x, y, 1, 0, mx);
    else if (mx < 0) StepLocal(ink, x, y, -1, 0, -mx);
    if (my > 0) StepLocal(ink, x, y, 0, 1, my);
    else if (my < 0) StepLocal(ink, x, y, 0, -1, -my);
}

// Steps an axis of a DDA line has made before call i of its n + 1: the accumulator gains a per
// call and moves the pen only past n, so ceil(i a / n) - 1 of them.
inline long long DdaMoves(long long i, long long a, long long n) {
    if (i <= 0 || a == 0) return 0;
    return (i * a - 1) / n;
}

// The first call of a DDA line before which the axis has made t steps (n + 1 when none).
inline long long DdaFirstAtLeast(long long t, long long a, long long n) {
    if (t <= 0) return 0;
    if (a == 0) return n + 1;
    return std::min((t * n + a) / a, n + 1);
}

// One call's move of a DDA line's pen: each axis's accumulator gains its share, and the axis
// steps when it passes n.
struct DdaPen {
    long long h, v, e1, e2;
    long long ax, ay, n;
    int sx, sy;
    void Step() {
        e1 += ax;
        if (e1 > n) {
            h += sx;
            e1 -= n;
        }
        e2 += ay;
        if (e2 > n) {
            v -= sy;
            e2 -= n;
        }
    }
};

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

// Moves the pen by whole pixels, y first, then x.
inline void MovePenYFirst(Ink& ink, int& x, int& y, int mx, int my) {
    if (my > 0) StepLocal(ink, x, y, 0, 1, my);
    else if (my < 0) StepLocal(ink, x, y, 0, -1, -my);
    if (mx > 0) StepLocal(ink, x, y, 1, 0, mx);
    else if (mx < 0) StepLocal(ink, x, y, -1, 0, -mx);
}

// One unit move of the pen and its pixel call (a pen near the view only).
inline void UnitStep(Ink& ink, int& x, int& y, int dx, int dy) {
    x += dx;
    y += dy;
    Put(ink, x, y);
}

// Pixels from the pen to the view (Chebyshev distance; 0 on it), the view being where Put can
// land: x in [-30, w - 31], y in [0, h - 1]. Without a surface nothing is near.
inline long long DistanceToView(const Ink& ink, int x, int y) {
    if (ink.w <= 0 || ink.h <= 0) return INT64_MAX / 4;
    const long long dx = std::max({-30LL - x, static_cast<long long>(x) - (ink.w - 31LL), 0LL});
    const long long dy = std::max({-static_cast<long long>(y), static_cast<long long>(y) - (ink.h - 1LL), 0LL});
    return std::max(dx, dy);
}

// The arc plotter of both senses. The clockwise one rotates with positive angles (y down),
// corrects residues up to twice, holds an axis already home near the end, and tests the end
// before moving; the counter-clockwise one after.
// The step comes from the radius: a chord of half a pixel (at most 0.1 radians), so a step moves
// each axis by at most one pixel and the chord error stays far below half a pixel; the rotation
// is carried by a fixed small rotation, one sine and cosine per arc. Where the pen is far from
// the view, the arc jumps ahead by what cannot reach the view, up to the next turn of an axis,
// and the pixel calls it leaves out are counted as the unit steps would count them.
void PlotArc(ui::Dc* dc, int ex, int ey, int cx, int cy, int type, bool cw) {
    ArcPath& path = ArcSlot(ex, ey, cx, cy, cw);
    const bool known = path.kept && path.ex == ex && path.ey == ey && path.cx == cx && path.cy == cy && path.cw == cw;
    if (known) {
        Ink ink = MakeInk(dc, type);
        int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
        if (ink.w > 0 && ink.h > 0 && x + path.minX >= -30 && x + path.maxX <= ink.w - 31LL && y + path.minY >= 0 &&
            y + path.maxY <= ink.h - 1LL) {
            if (cw) g_previewPathAngle = path.sweep;
            for (const uint8_t m : path.moves) {
                x += kMoveX[m];
                y += kMoveY[m];
                Put(ink, x, y);
            }
            StoreRelaxed(g_viewOffsetX, x);
            StoreRelaxed(g_viewOffsetY, y);
            return;
        }
    }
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

    const double step = std::min(0.5 / r0, 0.1);
    const double sense = cw ? 1.0 : -1.0;  // the angle's sign in screen coordinates (y down)
    const double stepCos = std::cos(step), stepSin = sense * std::sin(step);
    auto rotate = [&](double ang, double& rx, double& ry) {
        const double co = std::cos(ang), si = sense * std::sin(ang);
        rx = cx * co - cy * si;
        ry = cx * si + cy * co;
    };

    Ink ink = MakeInk(dc, type);
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    // A new arc short enough to keep is taken down as it is drawn.
    ArcRecorder recorder;
    if (!known && ink.w > 0 && ink.h > 0 && sweep * r0 * 1.5 + 8 < static_cast<double>(kArcPathMoves)) {
        path.kept = false;
        path.moves.clear();
        recorder.x0 = recorder.x = x;
        recorder.y0 = recorder.y = y;
        recorder.moves = &path.moves;
        ink.trace = &recorder;
    }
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

    // Jumps: a pen this far from the view may skip (D - 4) pixels of arc, which cannot reach it.
    constexpr long long kNear = 8;
    constexpr double kQuarter = 1.5707963267948966;

    // The loop ends by its own tests; the bound only guards against a stalled angle.
    const long long maxIter = static_cast<long long>(sweep / step) + 64;
    for (long long iter = 0; iter < maxIter; ++iter) {
        const long long far = DistanceToView(ink, x, y);
        if (far > kNear) {
            // Up to the next angle where an axis turns, so the skipped stretch is monotone on
            // both axes and its unit steps number |moveX| + |moveY|.
            const double phi = std::atan2(prevY, prevX);
            const double toTurn = cw ? (std::floor(phi / kQuarter) + 1) * kQuarter - phi
                                     : phi - (std::ceil(phi / kQuarter) - 1) * kQuarter;
            double jump = std::min({static_cast<double>(far - 4) / r0, toTurn, remaining - 2 * step});
            if (jump >= 4 * step) {
                const double after = total + jump;
                double nx, ny;
                rotate(after, nx, ny);
                const double tx = nx - cx, ty = ny - cy;
                int offX = PreviewInt(std::floor(tx + 0.5)), offY = PreviewInt(std::floor(ty + 0.5));
                // The end rules, as the steps would apply them where the jump lands.
                const double remainingAfter = remaining - jump;
                if (remainingAfter < 0.17 && std::abs(ex - offX) <= 1) offX = ex;
                if (remainingAfter < 0.17 && std::abs(ey - offY) <= 1) offY = ey;
                if (cw && remainingAfter < 0.1 && remX == 0) offX = ex;
                if (cw && remainingAfter < 0.1 && remY == 0) offY = ey;
                const int moveX = offX - (ex - remX), moveY = offY - (ey - remY);
                ++s_pixelsVisited;  // a jump is work too
                recorder.spoilt = true;
                {
                    // The corner of the two straight runs stays off the view: the first run keeps
                    // the coordinate that puts the pen off it.
                    const bool offOnY = y < 0 || y > ink.h - 1;
                    if (offOnY) MovePen(ink, x, y, moveX, moveY);
                    else MovePenYFirst(ink, x, y, moveX, moveY);
                    remX -= moveX;
                    remY -= moveY;
                    resX = tx - offX;
                    resY = ty - offY;
                    total = after;
                    remaining -= jump;
                    prevX = nx;
                    prevY = ny;
                    continue;
                }
            }
        }

        double st = step;
        remaining -= step;
        bool last = false;
        if (remaining * r0 < 0.01) {
            st += remaining;
            remaining = 0;
            last = true;
        }
        total += st;
        double nx, ny;
        if (last) {
            rotate(total, nx, ny);
        } else {
            nx = prevX * stepCos - prevY * stepSin;
            ny = prevX * stepSin + prevY * stepCos;
        }
        const double dx = nx - prevX, dy = ny - prevY;
        prevX = nx;
        prevY = ny;
        const double resXBefore = resX, resYBefore = resY;
        int pxs = PreviewInt(dx), pys = PreviewInt(dy);
        const int truncX = pxs, truncY = pys;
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
        if (std::abs(moveX) + std::abs(moveY) == 1) {
            UnitStep(ink, x, y, moveX, moveY);
        } else if (std::abs(moveX) == 1 && std::abs(moveY) == 1 && truncX == 0 && truncY == 0 && dx != 0 && dy != 0) {
            // Both axes crossed within the step: the one whose residue passed its threshold
            // first moves first, as a finer step would have drawn it.
            const double atX = (moveX * 0.51 - resXBefore) / dx, atY = (moveY * 0.51 - resYBefore) / dy;
            if (atY < atX) {
                UnitStep(ink, x, y, 0, moveY);
                UnitStep(ink, x, y, moveX, 0);
            } else {
                UnitStep(ink, x, y, moveX, 0);
                UnitStep(ink, x, y, 0, moveY);
            }
        } else {
            MovePen(ink, x, y, moveX, moveY);
        }
        if (!cw && remX == 0 && remY == 0 && remaining < 0.5) break;
    }
    StoreRelaxed(g_viewOffsetX, x);
    StoreRelaxed(g_viewOffsetY, y);
    // Kept when every call was a unit move, the last one left the pen where it ended, and every
    // call lay a pixel inside the surface's edge: a call next to one of them cannot have left
    // the surface, so none was left out.
    const long long x0 = recorder.x0, y0 = recorder.y0;
    if (ink.trace != nullptr && !recorder.spoilt && recorder.x == x && recorder.y == y && x0 + recorder.minX >= -29 &&
        x0 + recorder.maxX <= ink.w - 32LL && y0 + recorder.minY >= 1 && y0 + recorder.maxY <= ink.h - 2LL) {
        path.ex = ex;
        path.ey = ey;
        path.cx = cx;
        path.cy = cy;
        path.cw = cw;
        path.sweep = sweep;
        path.minX = recorder.minX;
        path.maxX = recorder.maxX;
        path.minY = recorder.minY;
        path.maxY = recorder.maxY;
        path.kept = true;
    }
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
    for (ArcPath& path : s_arcPaths) path.kept = false;
    s_pixelCounter = 0;
    s_lastPixelX = INT64_MIN;
    s_lastPixelY = INT64_MIN;
    s_pixelsVisited = 0;
}

long long PlotPixelsVisited() { return s_pixelsVisited; }

PlotCounters SavePlotCounters() { return PlotCounters{s_pixelCounter, s_lastPixelX, s_lastPixelY, s_pixelsVisited}; }

void RestorePlotCounters(const PlotCounters& c) {
    s_pixelCounter = c.counter;
    s_lastPixelX = c.lastX;
    s_lastPixelY = c.lastY;
    s_pixelsVisited = c.visited;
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
    const long long h0 = penH.load(), v0 = penV.load();
    const int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
    const int sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
    const long long ax = std::llabs(static_cast<long long>(dx));
    const long long ay = std::llabs(static_cast<long long>(dy));
    const long long n = ax > ay ? ax : ay;
    // Call i of the n + 1 is at (H(i), V(i)); dy counts upwards, the screen downwards.
    auto H = [&](long long i) { return h0 + sx * DdaMoves(i, ax, n); };
    auto V = [&](long long i) { return v0 - sy * DdaMoves(i, ay, n); };
    Ink ink = MakeInk(dc, type);
    // The last call's pixel: an axis of a steps makes a - 1 of them by call n.
    const long long hLast = h0 + sx * (ax > 0 ? ax - 1 : 0);
    const long long vLast = v0 - sy * (ay > 0 ? ay - 1 : 0);

    // Only the calls that can land on the surface are walked: a wild line never walks more
    // pixels than the view holds. The pen moves one way on each axis, so a line whose first and
    // last calls both land on the surface needs no clip.
    long long i0 = 0, i1 = n;
    const bool onSurface = n > 0 && std::min(h0, hLast) >= -30 && std::max(h0, hLast) <= ink.w - 31LL &&
                           std::min(v0, vLast) >= 0 && std::max(v0, vLast) <= ink.h - 1LL;
    if (!onSurface) {
        ClipCalls(h0, sx, -30, ink.w - 31LL, [&](long long t) { return DdaFirstAtLeast(t, ax, n); }, i0, i1);
        ClipCalls(v0, -sy, 0, ink.h - 1LL, [&](long long t) { return DdaFirstAtLeast(t, ay, n); }, i0, i1);
    }
    // The calls a..b - 1 land off the surface and are only counted. Call 1 always repeats
    // call 0 (the pen has not moved yet); every later one is a new pixel.
    auto skip = [&](long long a, long long b) {
        if (a >= b) return;
        long long c = a;
        if (c == 0) {
            if (H(0) == s_lastPixelX && V(0) == s_lastPixelY) CountRepeatCalls(1);
            else CountFreshCalls(ink.dotted, 1);
            c = 1;
        }
        if (c == 1 && c < b) {
            CountRepeatCalls(1);
            c = 2;
        }
        CountFreshCalls(ink.dotted, b - c);
        s_lastPixelX = H(b - 1);
        s_lastPixelY = V(b - 1);
    };
    if (i0 > i1) {
        skip(0, n + 1);
    } else {
        skip(0, i0);
        DdaPen pen{h0, v0, 0, 0, ax, ay, n, sx, sy};
        if (i0 > 0) {
            pen = {H(i0), V(i0), i0 * ax - n * DdaMoves(i0, ax, n), i0 * ay - n * DdaMoves(i0, ay, n), ax, ay, n, sx, sy};
        }
        long long i = i0;
        for (; i <= i1 && (i < 2 || ink.bits == nullptr); ++i) {
            Put(ink, static_cast<int>(pen.h), static_cast<int>(pen.v));
            pen.Step();
        }
        if (i <= i1) {
            // From call 2 on the major axis moves every call, so no call repeats the one before,
            // and the clip keeps every call on the surface: the pixels go straight in. Each
            // accumulator now lies in [1, n] (0 for an axis that does not move), so the minor
            // axis moves once more per call as its accumulator passes n.
            const long long calls = i1 - i + 1;
            s_pixelsVisited += calls;
            s_lastPixelX = i1 == n ? hLast : H(i1);
            s_lastPixelY = i1 == n ? vLast : V(i1);
            const long long w = ink.w;
            const uint32_t pixel = ink.pixel;
            const bool hMajor = ax == n;
            const long long dMajor = hMajor ? sx : -sy * w;
            const long long dMinor = hMajor ? -sy * w : sx;
            const long long a = hMajor ? ay : ax;
            long long e = hMajor ? pen.e2 : pen.e1;
            uint32_t* const bits = ink.bits + 30;
            long long at = pen.v * w + pen.h;  // an index: past the last call it may leave the surface
            if (!ink.dotted) {
                s_pixelCounter += calls;
                for (long long k = 0; k < calls; ++k) {
                    bits[at] = pixel;
                    e += a;
                    const bool turn = e > n;
                    at += dMajor + (turn ? dMinor : 0);
                    e -= turn ? n : 0;
                }
            } else {
                // Dotted: every 7th call sets its pixel, so the pen jumps from one to the next:
                // the major axis by 7, the minor one by 7a / n and once more when the remainder
                // carries its accumulator past n.
                const long long counter = s_pixelCounter;
                const long long first = counter >= 6 ? 0 : 6 - counter;  // the first call that sets
                if (first < calls) {
                    {
                        const long long total = e + first * a;
                        const long long turns = total > n ? (total - 1) / n : 0;
                        e = total - turns * n;
                        at += first * dMajor + turns * dMinor;
                    }
                    const long long q7 = 7 * a / n, r7 = 7 * a - q7 * n;
                    const long long jump = 7 * dMajor + q7 * dMinor;
                    for (long long k = first;; k += 7) {
                        bits[at] = pixel;
                        if (k + 7 >= calls) break;
                        e += r7;
                        const bool turn = e > n;
                        at += jump + (turn ? dMinor : 0);
                        e -= turn ? n : 0;
                    }
                    s_pixelCounter = (calls - 1 - first) % 7;
                } else {
                    s_pixelCounter = counter + calls;
                }
            }
        }
        skip(i1 + 1, n + 1);
    }
    // After its n + 1 calls the pen has made every step of both axes.
    StoreRelaxed(penH, PreviewInt(static_cast<double>(h0 + sx * ax)));
    StoreRelaxed(penV, PreviewInt(static_cast<double>(v0 - sy * ay)));
}

void StepPenYPlus(ui::Dc* dc, int n, int type) {
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    Ink ink = MakeInk(dc, type);
    StepLocal(ink, x, y, 0, 1, n);
    StoreRelaxed(g_viewOffsetY, y);
}

void StepPenYMinus(ui::Dc* dc, int n, int type) {
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    Ink ink = MakeInk(dc, type);
    StepLocal(ink, x, y, 0, -1, n);
    StoreRelaxed(g_viewOffsetY, y);
}

void StepPenXPlus(ui::Dc* dc, int n, int type) {
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    Ink ink = MakeInk(dc, type);
    StepLocal(ink, x, y, 1, 0, n);
    StoreRelaxed(g_viewOffsetX, x);
}

void StepPenXMinus(ui::Dc* dc, int n, int type) {
    int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
    Ink ink = MakeInk(dc, type);
    StepLocal(ink, x, y, -1, 0, n);
    StoreRelaxed(g_viewOffsetX, x);
}

void PlotArcCw(ui::Dc* dc, int ex, int ey, int cx, int cy, int type) { PlotArc(dc, ex, ey, cx, cy, type, true); }

void PlotArcCcw(ui::Dc* dc, int ex, int ey, int cx, int cy, int type) { PlotArc(dc, ex, ey, cx, cy, type, false); }

