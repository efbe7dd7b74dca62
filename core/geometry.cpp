// Circle centre, vector angle, carried rounding, the live path trace, the laser-on block and
// the yes/no box.
#include "core/geometry.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/ui/dc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"

std::atomic<int> g_simPixelX{0}, g_simPixelY{0};
std::atomic<uint32_t> g_plotColor{0x000000FF};

namespace {

constexpr double kPi = 3.1415926535897;
std::mutex g_plotMutex;  // the pixel plotter's memory
// Far outside the screen, so the first pixel plotted cannot pass for a repeat.
int g_lastPlotX = -1000000, g_lastPlotY = -1000000;
int g_newPixelCount = 0;

// Vertical lines are exactly (1, 0), horizontal ones (0, 1), and sloped ones have b = -1;
// CircleCenterFrom3Points compares against these exact values.
struct Line {
    double a, b, c;
};

// Perpendicular bisector of the chord p-q as a x + b y + c = 0.
Line Bisector(double x1, double y1, double x2, double y2) {
    // Tested first, so two coinciding points also end here, and the division by y2 - y1 below
    // never meets a near-zero divisor.
    if (std::fabs(y1 - y2) < 0.001) return {1, 0, -(x1 + x2) / 2};
    if (std::fabs(x1 - x2) >= 0.001) {
        const double s = -(x2 - x1) / (y2 - y1);
        return {s, -1, (y1 + y2) / 2 - s * (x1 + x2) / 2};
    }
    return {0, 1, -(y1 + y2) / 2};
}

}  // namespace

void CircleCenterFrom3Points(double x1, double y1, double x2, double y2, double x3, double y3, double* cx,
                             double* cy) {
    const Line l1 = Bisector(x1, y1, x2, y2);
    const Line l2 = Bisector(x2, y2, x3, y3);
    const double a = l1.a, b = l1.b, c = l1.c, A = l2.a, B = l2.b, C = l2.c;
    const double d = a * B - A * b;
    // Cramer's rule: for (0,0), (2,0), (2,2) the bisectors are x = 1 and y = 1, d is 1 and the
    // centre is (1, 1).
    if (std::fabs(d) >= 1e-9) {
        *cx = (C * b - c * B) / d;
        *cy = (c * A - a * C) / d;
        return;
    }
    // Parallel bisectors: each rule that applies overwrites.
    if (a == 1 && b == 0) {
        *cx = -c;
        if (std::fabs(B) > 0.00001) *cy = (-C - A * *cx) / B;
    }
    if (a == 0 && b == 1) {
        *cy = -c;
        if (std::fabs(A) > 0.00001) *cx = (-C - B * *cy) / A;
    }
    // The second chord's rules come last and win: for (0,0), (2,0), (4,0) cx becomes 1, then 3,
    // and cy keeps the caller's value. Parallel sloped bisectors match no rule.
    if (A == 1 && B == 0) {
        *cx = -C;
        if (std::fabs(b) > 0.00001) *cy = (-c - a * *cx) / b;
    }
    if (A == 0 && B == 1) {
        *cy = -C;
        if (std::fabs(a) > 0.00001) *cx = (-c - b * *cy) / a;
    }
}

double VectorAngle(double dx, double dy) {
    const bool zx = std::fabs(dx) < 0.001, zy = std::fabs(dy) < 0.001;
    if (zx && zy) return 0.0;
    if (zx) return dy > 0 ? 1.57079632679485 : 4.712388980384549;
    if (zy) return dx > 0 ? 0.0 : kPi;
    // Neither component is near zero here, so the division holds; the signs then place the acute
    // angle in its quadrant. (-1, -1) gives π + π/4, about 3.927.
    const double a = std::atan(std::fabs(dy / dx));
    if (dx > 0 && dy > 0) return a;
    if (dx < 0 && dy > 0) return kPi - a;
    if (dx < 0 && dy < 0) return kPi + a;
    return 6.2831853071794 - a;
}

void PlotTracePixel(ui::Dc* dc, int x, int y) {
    bool draw;
    {
        std::lock_guard<std::mutex> lock(g_plotMutex);
        if (x == g_lastPlotX && y == g_lastPlotY) return;
        g_lastPlotX = x;
        g_lastPlotY = y;
        bool seventh = false;
        // Pixels drawn with the laser on count too, so the first dot after a cut comes one to
        // seven pixels on.
        if (++g_newPixelCount >= 7) {
            g_newPixelCount = 0;
            seventh = true;
        }
        // Moves without the laser show dotted.
        draw = g_laserOn.load() == 1 || g_runMode.load() == kRunSimulation || seventh;
    }
    // The last position and the count have advanced even when nothing is drawn; drawing itself
    // runs outside the lock.
    if (!draw || !dc || !dc->Valid()) return;
    if (const TracePixelDrawer keep = g_tracePixelDrawer.load()) keep(dc, x + 30, y, g_plotColor.load());
    else dc->SetPixel(x + 30, y, g_plotColor.load());
}

void PlotTraceLine(ui::Dc* dc, int dx, int dy) {
    const bool turning = g_turningLayout.load() == 3;
    std::atomic<int>& penH = turning ? g_tracePixelZ : g_simPixelX;
    std::atomic<int>& penV = turning ? g_tracePixelX : g_simPixelY;
    const int adx = std::abs(dx), ady = std::abs(dy);
    const int n = std::max(adx, ady);
    const int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
    const int sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
    int e1 = 0, e2 = 0;
    // The pen moves after each plot. For (4, 2), n is 4: it steps sideways at i = 1 to 4 and
    // vertically at i = 2 and 4, ending exactly on the end point, which the next call plots first.
    // Nothing steps at i = 0; PlotTracePixel drops the resulting repeat.
    for (int i = 0; i <= n; ++i) {
        PlotTracePixel(dc, penH.load(), penV.load());
        e1 += adx;
        e2 += ady;
        if (e1 > n) {
            penH += sx;
            e1 -= n;
        }
        if (e2 > n) {
            penV -= sy;  // screen y grows downwards
            e2 -= n;
        }
    }
}

void WriteLaserOnBlock(FILE* file) {
    const int count = g_laserOnWordCount.load();
    // A count of 3 writes words 0 and 1; a count of 0 or 1 writes nothing.
    for (int i = 0; i < count - 1 && i < kLaserWords; ++i) std::fprintf(file, "%s\n", g_laserOnWords[i]);
}

bool ConfirmBox(const char* question) {
    return ui::MessageBox("Confirm ? ", question, ui::MB_YESNO) == ui::IDYES;
}

int IntersectBisectors(double dx1, double dy1, double dx2, double dy2, double* cx, double* cy) {
    // Each bisector as a x + b y + c = 0; kind 1 vertical, 2 horizontal, 0 sloped.
    auto bisector = [](double mx, double my, double dx, double dy, double* a, double* b, double* c) {
        if (std::fabs(dy) < 0.001) {
            *a = 1;
            *b = 0;
            *c = -mx;
            return 1;
        }
        if (std::fabs(dx) < 0.001) {
            *a = 0;
            *b = 1;
            *c = -my;
            return 2;
        }
        *a = -dx / dy;
        *b = -1;
        *c = my - *a * mx;
        return 0;
    };
    double a1, b1, c1, a2, b2, c2;
    const int k1 = bisector(dx1 / 2, dy1 / 2, dx1, dy1, &a1, &b1, &c1);
    const int k2 = bisector(dx1 + dx2 / 2, dy1 + dy2 / 2, dx2, dy2, &a2, &b2, &c2);
    const double det = a1 * b2 - a2 * b1;
    if (std::fabs(det) >= 1e-9) {
        *cx = (c2 * b1 - c1 * b2) / det;
        *cy = (c1 * a2 - a1 * c2) / det;
        return 0;
    }
    // Parallel bisectors: the second chord overwrites the first, so chords (4, 0) and (2, 0) set
    // cx to 2, then 5, and leave cy alone. Two sloped ones change neither output.
    if (k1 == 1) *cx = dx1 / 2;
    if (k1 == 2) *cy = dy1 / 2;
    if (k2 == 1) *cx = dx1 + dx2 / 2;
    if (k2 == 2) *cy = dy1 + dy2 / 2;
    return 0;
}
