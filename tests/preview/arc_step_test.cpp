// The preview's arcs step by their radius in pixels: against the feed-stepped plotter they
// replaced, the pixels that move stay within one pixel of the old ones and of the true arc, and
// an arc far off the view is not walked pixel by pixel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "preview_fixture.h"

namespace previewtest {
namespace {

using Pixel = std::pair<int, int>;

// The arc plotter as it stepped before, by the feed (0.12 pixel per step at F1200 and 1 um per
// pulse) with a sine and cosine per step: the pen pixels it set, from the pen at (0, 0).
std::set<Pixel> FeedSteppedArc(int ex, int ey, int cx, int cy, bool cw) {
    std::set<Pixel> set;
    const double r0 = std::hypot(double(cx), double(cy));
    const double ux = double(ex) + cx, uy = double(ey) + cy;
    const double r1 = std::hypot(ux, uy);
    double s = (uy * cx - ux * cy) / (r0 * r1);
    if (!cw) s = -s;
    const double c = (uy * cy + ux * cx) / (r0 * r1);
    const double a = s > 0.9999 ? 1.5707963 : s < -0.9999 ? -1.5707963 : std::asin(s);
    const double sweep = c >= 0 ? (a > 0 ? a : a + 6.2831853071794) : 3.1415926535897 - a;
    const double step = 20000.0 * 6.0 / (r0 * 1000000.0);
    auto rotate = [&](double ang, double& rx, double& ry) {
        const double co = std::cos(ang), si = (cw ? 1 : -1) * std::sin(ang);
        rx = cx * co - cy * si;
        ry = cx * si + cy * co;
    };
    auto correct = [](int& pix, double& res) {
        if (res > 0.51) ++pix, res -= 1;
        else if (res < -0.51) --pix, res += 1;
    };
    int x = 0, y = 0;
    auto move = [&](int mx, int my) {
        for (; mx != 0; mx -= (mx > 0 ? 1 : -1)) x += mx > 0 ? 1 : -1, set.insert({x, y});
        for (; my != 0; my -= (my > 0 ? 1 : -1)) y += my > 0 ? 1 : -1, set.insert({x, y});
    };
    double px, py;
    rotate(step, px, py);
    const int mx = int(px - cx), my = int(py - cy);
    double resX = px - cx - mx, resY = py - cy - my;
    move(mx, my);
    int remX = ex - mx, remY = ey - my;
    double remaining = sweep - step, total = step;
    for (long long iter = 0; iter < static_cast<long long>(sweep / step) + 64; ++iter) {
        double st = step;
        remaining -= step;
        if (remaining * r0 < 0.01) st += remaining, remaining = 0;
        total += st;
        double nx, ny;
        rotate(total, nx, ny);
        const double dx = nx - px, dy = ny - py;
        px = nx, py = ny;
        int pxs = int(dx), pys = int(dy);
        resX += dx - pxs, resY += dy - pys;
        correct(pxs, resX), correct(pys, resY);
        if (cw) correct(pxs, resX), correct(pys, resY);
        if (cw && remX == 0 && remY == 0 && remaining < 0.5) break;
        int moveX, moveY;
        if (remaining * r0 < 0.001) {
            moveX = remX, moveY = remY, remX = remY = 0;
        } else {
            if (cw && remX == 0 && remaining < 0.1) pxs = 0;
            if (cw && remY == 0 && remaining < 0.1) pys = 0;
            const int bx = remX, by = remY;
            moveX = pxs, moveY = pys, remX -= pxs, remY -= pys;
            if (std::abs(remX) <= 1 && remaining < 0.17) moveX = bx, remX = 0;
            if (std::abs(remY) <= 1 && remaining < 0.17) moveY = by, remY = 0;
        }
        move(moveX, moveY);
        if (!cw && remX == 0 && remY == 0 && remaining < 0.5) break;
    }
    return set;
}

class ArcStepTest : public PreviewTest {
protected:
    // The pen pixels the plotter sets from the pen at (x0, y0), relative to it.
    std::set<Pixel> Plotted(int x0, int y0, int ex, int ey, int cx, int cy, bool cw) {
        surface = ui::Surface(2000, 1400, kBlack);
        ResetPlotPixelCounter();
        g_viewOffsetX = x0;
        g_viewOffsetY = y0;
        if (cw) PlotArcCw(&dc, ex, ey, cx, cy, 0);
        else PlotArcCcw(&dc, ex, ey, cx, cy, 0);
        std::set<Pixel> set;
        int w, h;
        const std::vector<uint32_t> px = surface.Copy(&w, &h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (px[static_cast<size_t>(y) * w + x] != kBlack) set.insert({x - 30 - x0, y - y0});
        return set;
    }
};

TEST_F(ArcStepTest, PixelsThatMoveStayWithinOnePixelOfTheOldOnesAndOfTheTrueArc) {
    struct Case {
        int ex, ey, cx, cy;  // end minus start, start minus centre
        bool cw;
    };
    const Case cases[] = {
        {10, 0, -5, 0, true},      {11, 0, -5, 0, true},     {176, 0, -88, 0, true},  {0, 0, 40, 0, false},
        {0, 0, 0, -250, true},     {40, 40, 0, -40, true},   {-40, 40, 0, -40, false}, {187, 113, -150, 37, false},
        {-3, 6, 3, 0, true},       {1, 1, 1, 0, false},      {600, 0, -300, 1, true}, {17, -29, 17, 0, false},
    };
    int moved = 0, all = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ex << ' ' << c.ey << ' ' << c.cx << ' ' << c.cy << ' ' << c.cw);
        const std::set<Pixel> before = FeedSteppedArc(c.ex, c.ey, c.cx, c.cy, c.cw);
        const std::set<Pixel> after = Plotted(1000, 600, c.ex, c.ey, c.cx, c.cy, c.cw);
        EXPECT_EQ(g_viewOffsetX.load(), 1000 + c.ex);
        EXPECT_EQ(g_viewOffsetY.load(), 600 + c.ey);
        const double r0 = std::hypot(c.cx, c.cy), r1 = std::hypot(c.ex + c.cx, c.ey + c.cy);
        auto near = [](const std::set<Pixel>& set, Pixel p) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (set.count({p.first + dx, p.second + dy})) return true;
            return false;
        };
        for (const Pixel& p : after) {
            if (!before.count(p)) {
                // The centre lies at minus (cx, cy) from the start; the radius runs from r0 to r1.
                const double r = std::hypot(p.first + c.cx, p.second + c.cy);
                EXPECT_LE(r, std::max(r0, r1) + 1.0) << p.first << ',' << p.second;
                EXPECT_GE(r, std::min(r0, r1) - 1.0) << p.first << ',' << p.second;
                ++moved;
                EXPECT_TRUE(near(before, p)) << "new pixel " << p.first << ',' << p.second;
            }
        }
        for (const Pixel& p : before) {
            if (!after.count(p)) {
                EXPECT_TRUE(near(after, p)) << "lost pixel " << p.first << ',' << p.second;
            }
        }
        all += static_cast<int>(after.size());
    }
    // The step change moves a few pixels along the diagonals, never the arc.
    std::printf("arc pixels %d, moved by the radius step %d\n", all, moved);
    EXPECT_LT(moved, all / 10);
}

TEST_F(ArcStepTest, ArcFarOffTheViewIsNotWalkedAndEndsOnItsEnd) {
    struct Case {
        int x0, y0, ex, ey, cx, cy;
        bool cw;
    };
    const Case cases[] = {
        {-5000000, 300, 0, 0, 1000000, 0, true},              // a full circle wholly off the view
        {700, 450, 0, 0, 0, -2000000, false},                  // a huge circle through the view
        {700, -100000, 200000, 0, -100000, 0, true},           // a half circle bending into the view
        {-400000000, 0, 800000000, 0, -400000000, 5, false},   // the preview's wildest pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x0);
        surface = ui::Surface(1400, 900, kBlack);
        ResetPlotPixelCounter();
        g_viewOffsetX = c.x0;
        g_viewOffsetY = c.y0;
        if (c.cw) PlotArcCw(&dc, c.ex, c.ey, c.cx, c.cy, 0);
        else PlotArcCcw(&dc, c.ex, c.ey, c.cx, c.cy, 0);
        EXPECT_EQ(g_viewOffsetX.load(), c.x0 + c.ex);
        EXPECT_EQ(g_viewOffsetY.load(), c.y0 + c.ey);
        // No more pixel calls than a few times round the view.
        EXPECT_LT(PlotPixelsVisited(), 4 * (1400 + 900));
    }
}

TEST_F(ArcStepTest, ArcLeavingTheViewDrawsItsVisiblePartAsOnAWiderView) {
    // A circle of radius 300 about (330, 400): on a surface of 400 x 900 most of it is off.
    std::vector<uint32_t> wide, narrow;
    int w, h;
    for (int width : {1400, 400}) {
        surface = ui::Surface(width, 900, kBlack);
        ResetPlotPixelCounter();
        g_viewOffsetX = 630;
        g_viewOffsetY = 400;
        PlotArcCw(&dc, 0, 0, 300, 0, 2);
        (width == 1400 ? wide : narrow) = surface.Copy(&w, &h);
        EXPECT_EQ(g_viewOffsetX.load(), 630);
    }
    int differ = 0, drawn = 0;
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 400; ++x) {
            drawn += narrow[static_cast<size_t>(y) * 400 + x] != kBlack;
            differ += narrow[static_cast<size_t>(y) * 400 + x] != wide[static_cast<size_t>(y) * 1400 + x];
        }
    EXPECT_GT(drawn, 300);
    EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace previewtest
