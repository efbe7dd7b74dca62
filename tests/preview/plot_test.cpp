// The preview's plot primitives: DDA lines, the pixel setter's colours and dots, arcs, spline
// segments.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "preview_fixture.h"

namespace previewtest {
namespace {

class PlotTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        ResetPlotPixelCounter();
        g_pickCount = 0;
        Pen(100, 100);
    }
    static void Pen(int x, int y) {
        g_viewOffsetX = x;
        g_viewOffsetY = y;
    }
};

TEST_F(PlotTest, LineSetsStartAndLeavesEndForTheNextLine) {
    PlotLineDda(&dc, 3, 0, 0);
    EXPECT_EQ(g_viewOffsetX.load(), 103);
    EXPECT_EQ(g_viewOffsetY.load(), 100);
    // Pixels sit 30 to the right of the pen.
    EXPECT_EQ(At(130, 100), kPlotRed);
    EXPECT_EQ(At(131, 100), kPlotRed);
    EXPECT_EQ(At(132, 100), kPlotRed);
    EXPECT_EQ(At(133, 100), ui::FromPixel(kBlack));
    EXPECT_EQ(Count(kPlotRed), 3);
}

TEST_F(PlotTest, LineYCountsUpwardsAndZeroMoveSetsThePenOnce) {
    PlotLineDda(&dc, 0, 5, 1);
    EXPECT_EQ(g_viewOffsetY.load(), 95);
    EXPECT_EQ(Count(kPlotYellow), 5);
    PlotLineDda(&dc, 0, 0, 1);  // the end pixel, not set before
    EXPECT_EQ(At(130, 95), kPlotYellow);
    PlotLineDda(&dc, 0, 0, 1);  // the same point again: nothing new
    EXPECT_EQ(Count(kPlotYellow), 6);
}

TEST_F(PlotTest, MirroredLineTurnsBy180Degrees) {
    g_simMirror = 1;
    PlotLineDda(&dc, 4, 2, 0);
    EXPECT_EQ(g_viewOffsetX.load(), 96);
    EXPECT_EQ(g_viewOffsetY.load(), 102);
}

TEST_F(PlotTest, DottedStyleShowsEverySeventhCallAndRepeatsCount) {
    g_plotLineStyle = 22;
    PlotLineDda(&dc, 70, 0, 3);
    // 71 calls, one of them a repeat of the start pixel: ten pixels are set.
    EXPECT_EQ(Count(kPlotGreen), 10);
    ResetPlotPixelCounter();
    surface = ui::Surface(1400, 900, kBlack);
    for (int i = 0; i < 6; ++i) PlotPixel(&dc, 5, 5, 3);  // six calls, one new point
    EXPECT_EQ(Count(kPlotGreen), 0);
    PlotPixel(&dc, 6, 5, 3);  // the seventh call: set
    EXPECT_EQ(At(36, 5), kPlotGreen);
}

TEST_F(PlotTest, LineOutsideTheSurfaceLeavesTheDotsWhereDrawingItWould) {
    // The same two lines on a wide surface (the first one visible) and on a narrow one (the
    // first one wholly outside): the second line's dots must fall alike.
    struct Case {
        int dx, dy, style;
    };
    const Case cases[] = {{1000, 37, 22}, {999, -400, 22}, {0, 0, 22}, {1, 0, 22},  {2, 0, 22},
                          {7, 0, 22},     {13, 13, 22},    {600, 3, 21}, {5, 600, 22}, {-3, 0, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx * 10000 + c.dy);
        std::vector<uint32_t> second[2];
        for (int pass = 0; pass < 2; ++pass) {
            ui::Surface s(pass == 0 ? 3000 : 200, 900, kBlack);
            ui::Dc d(&s);
            ResetPlotPixelCounter();
            for (int k = 0; k < c.dx % 5 + 2; ++k) PlotPixel(&d, 1000 + k, 890, 0);  // some history
            BeginPlotBatch(&d);
            Pen(300 + (c.dx < 0 ? 400 : 0), 450);
            g_plotLineStyle = c.style;
            PlotLineDda(&d, c.dx, c.dy, 0);
            g_plotLineStyle = 22;
            Pen(50, 20);
            PlotLineDda(&d, 100, 5, 1);
            EndPlotBatch();
            int w, h;
            const auto px = s.Copy(&w, &h);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 200; ++x) second[pass].push_back(px[y * w + x]);
        }
        EXPECT_EQ(second[0], second[1]);
    }
}

TEST_F(PlotTest, LinesAndStepsCrossingTheEdgeSetWhatTheWholeWalkWould) {
    // The walk as the line plotter is specified: n + 1 calls of the pixel setter, the end pixel
    // left for the next line. Its dots and pixels are what the clipped plotter must leave.
    auto walk = [](ui::Dc* d, int dx, int dy, int type) {
        const int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
        const long long ax = std::llabs(dx), ay = std::llabs(dy), n = std::max(ax, ay);
        int x = g_viewOffsetX.load(), y = g_viewOffsetY.load();
        long long e1 = 0, e2 = 0;
        for (long long i = 0; i <= n; ++i) {
            PlotPixel(d, x, y, type);
            if ((e1 += ax) > n) x += sx, e1 -= n;
            if ((e2 += ay) > n) y -= sy, e2 -= n;
        }
        g_viewOffsetX = x;
        g_viewOffsetY = y;
    };
    auto steps = [](ui::Dc* d, int mx, int my, int n, int type) {
        for (int k = 0; k < n; ++k) {
            g_viewOffsetX += mx;
            g_viewOffsetY += my;
            PlotPixel(d, g_viewOffsetX.load(), g_viewOffsetY.load(), type);
        }
    };
    struct Case {
        int x, y, dx, dy, style;
    };
    const Case cases[] = {
        {-400, 50, 1500, 7, 22},    // enters from the left, leaves on the right
        {100, -300, 13, -900, 22},  // enters from the top (dy counts upwards)
        {100, 50, -1300, 1100, 21}, // leaves through the left and the top
        {-200, 300, 900, 700, 22},  // starts below and left, crosses a corner
        {50, 60, 3, 2, 22},         // wholly on the surface
        {-500, 20, 400, 0, 22},     // wholly off the surface
        {170, 119, 1, 0, 22},       // ends on the last column
        {20, 10, 37, -101, 21},     // wholly on the surface, solid, y the longer axis
        {160, 5, -150, -110, 22},   // wholly on the surface, dotted, y turning most calls
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " by " + std::to_string(c.dx) + "," +
                     std::to_string(c.dy));
        std::vector<uint32_t> result[2];
        int penX[2], penY[2];
        for (int pass = 0; pass < 2; ++pass) {
            ui::Surface s(200, 120, kBlack);
            ui::Dc d(&s);
            ResetPlotPixelCounter();
            g_plotLineStyle = 21;
            PlotPixel(&d, 40, 40, 2);  // some history for the dots
            for (bool batch : {false, true}) {
                if (batch) BeginPlotBatch(&d);
                g_plotLineStyle = c.style;
                Pen(c.x, c.y);
                if (pass == 0) walk(&d, c.dx, c.dy, 0);
                else PlotLineDda(&d, c.dx, c.dy, 0);
                // unit steps back across the same edges, then a dotted line to show the count
                g_plotLineStyle = 22;
                if (pass == 0) steps(&d, c.dx > 0 ? -1 : 1, 0, std::abs(c.dx), 1);
                else if (c.dx > 0) StepPenXMinus(&d, c.dx, 1);
                else StepPenXPlus(&d, -c.dx, 1);
                if (pass == 0) steps(&d, 0, c.dy > 0 ? 1 : -1, std::abs(c.dy), 3);
                else if (c.dy > 0) StepPenYPlus(&d, c.dy, 3);
                else StepPenYMinus(&d, -c.dy, 3);
                Pen(10, 100 - (batch ? 10 : 0));
                if (pass == 0) walk(&d, 150, 3, 4);
                else PlotLineDda(&d, 150, 3, 4);
                if (batch) EndPlotBatch();
            }
            int w, h;
            result[pass] = s.Copy(&w, &h);
            penX[pass] = g_viewOffsetX.load();
            penY[pass] = g_viewOffsetY.load();
        }
        EXPECT_TRUE(result[0] == result[1]);
        EXPECT_EQ(penX[0], penX[1]);
        EXPECT_EQ(penY[0], penY[1]);
    }
}

TEST_F(PlotTest, WildLineVisitsNoMorePixelsThanTheViewHolds) {
    ui::Surface s(200, 120, kBlack);
    ui::Dc d(&s);
    Pen(10, 60);
    ResetPlotPixelCounter();
    PlotLineDda(&d, 1000000000, 3, 0);
    EXPECT_LE(PlotPixelsVisited(), 200);
    EXPECT_EQ(g_viewOffsetX.load(), 1000000000);  // the pen held within the pulse range
    EXPECT_EQ(g_viewOffsetY.load(), 57);
    int w, h, red = 0;
    for (uint32_t p : s.Copy(&w, &h)) red += p == ui::ToPixel(kPlotRed);
    EXPECT_EQ(red, 160);  // pen x 10..169 lands on columns 40..199
    StepPenXMinus(&d, 2000000000, 1);
    EXPECT_LE(PlotPixelsVisited(), 400);
    EXPECT_EQ(g_viewOffsetX.load(), -1000000000);
}

TEST_F(PlotTest, PixelColourRule) {
    struct Case {
        int type, style, override_, pickCount, pickSelected;
        ui::COLORREF want;
    };
    const Case cases[] = {
        {0, 21, 96, 0, 5, kPlotRed},     {1, 21, 96, 0, 5, kPlotYellow}, {2, 21, 96, 0, 5, kPlotMagenta},
        {3, 21, 96, 0, 5, kPlotGreen},   {4, 21, 96, 0, 5, kPlotCyan},   {2, 21, 95, 0, 5, kPlotYellow},
        {7, 21, 96, 0, 5, kPlotWhite},   {7, 22, 96, 0, 5, kPlotGrey},   {7, 22, 96, 3, 2, kPlotWhite},
        {0, 22, 96, 3, 2, kPlotRed},
        {7, 22, 96, 0, -1, kPlotWhite},  // no pick yet: the stretch before the first pierce point
    };
    int x = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(x);
        g_plotLineStyle = c.style;
        g_plotColorOverride = c.override_;
        g_pickCount = c.pickCount;
        g_pickSelected = c.pickSelected;
        ResetPlotPixelCounter();
        for (int k = 0; k < 7; ++k) PlotPixel(&dc, x, 10 + k, c.type);  // the 7th shows when dotted
        EXPECT_EQ(At(x + 30, 16), c.want);
        ++x;
    }
}

TEST_F(PlotTest, FullCircleReturnsToItsStartOnTheRadius) {
    for (bool cw : {true, false}) {
        SCOPED_TRACE(cw);
        surface = ui::Surface(1400, 900, kBlack);
        Pen(300, 200);
        ResetPlotPixelCounter();
        // Start 50 pixels right of the centre; the end equals the start.
        if (cw) PlotArcCw(&dc, 0, 0, 50, 0, 0);
        else PlotArcCcw(&dc, 0, 0, 50, 0, 0);
        EXPECT_NEAR(g_viewOffsetX.load(), 300, 2);
        EXPECT_NEAR(g_viewOffsetY.load(), 200, 2);
        int w, h, n = 0;
        auto px = surface.Copy(&w, &h);
        for (int y = 0; y < h; ++y)
            for (int xx = 0; xx < w; ++xx)
                if (px[y * w + xx] != kBlack) {
                    ++n;
                    const double r = std::hypot(xx - 30 - 250.0, y - 200.0);
                    ASSERT_NEAR(r, 50.0, 1.6) << xx << "," << y;
                }
        EXPECT_GT(n, 250);  // a closed ring of about 2 pi 50 pixels
        EXPECT_LT(n, 420);
    }
}

TEST_F(PlotTest, QuarterArcsTurnTheirWayAndEndOnTheEndPoint) {
    // From the top of a circle of radius 40 around (300, 240) to its right side.
    struct Case {
        bool cw;
        int ex, ey;
        bool upperRight;  // the pixels lie above-right of the centre
    };
    const Case cases[] = {{true, 40, 40, true}, {false, -40, 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cw);
        surface = ui::Surface(1400, 900, kBlack);
        ResetPlotPixelCounter();
        Pen(300, 200);
        if (c.cw) PlotArcCw(&dc, c.ex, c.ey, 0, -40, 1);
        else PlotArcCcw(&dc, c.ex, c.ey, 0, -40, 1);
        EXPECT_EQ(g_viewOffsetX.load(), 300 + c.ex);
        EXPECT_EQ(g_viewOffsetY.load(), 200 + c.ey);
        int w, h, wrongSide = 0;
        auto px = surface.Copy(&w, &h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (px[y * w + x] != kBlack) {
                    const bool wrongX = c.upperRight ? x - 30 < 300 : x - 30 > 300;
                    if (wrongX || y > 241) ++wrongSide;
                }
        EXPECT_EQ(wrongSide, 0);
    }
}

TEST_F(PlotTest, ArcOfAShapeDrawnBeforeSetsWhatItsFirstDrawingSet) {
    // An arc is drawn where it lies (pass 0) and again after the same shape was drawn wholly on
    // the surface (pass 1): the pixels, dots, counters and pen must not tell them apart, on the
    // surface, a pixel from its edge, across it and far off it.
    struct Case {
        bool cw;
        int ex, ey, cx, cy, style;
    };
    const Case cases[] = {
        {true, 0, 0, 23, 0, 22},     // full circle, dotted
        {false, -9, 9, 9, 0, 21},    // quarter, solid
        {true, 10, 0, 5, 0, 22},     // half circle of the shared program's holes
        {false, 3, -17, -6, 11, 22}, // end off the radius
        {true, -5, -2, 2, 4, 21},    // small, most of a turn
    };
    struct Place {
        int x, y;
    };
    const Place places[] = {{100, 60}, {-6, 40}, {-29 + 23 + 23, 60}, {150, 112}, {-120, 60}, {100, 300}};
    for (const Case& c : cases) {
        for (const Place& at : places) {
            SCOPED_TRACE(std::to_string(c.ex) + "," + std::to_string(c.ey) + " centre " + std::to_string(c.cx) + "," +
                         std::to_string(c.cy) + " at " + std::to_string(at.x) + "," + std::to_string(at.y));
            std::vector<uint32_t> result[2];
            PlotCounters counters[2];
            int penX[2], penY[2];
            for (int pass = 0; pass < 2; ++pass) {
                ResetPlotPixelCounter();
                const PlotCounters fresh = SavePlotCounters();
                g_plotLineStyle = c.style;
                if (pass == 1) {
                    ui::Surface other(400, 300, kBlack);
                    ui::Dc od(&other);
                    BeginPlotBatch(&od);
                    Pen(150, 150);
                    if (c.cw) PlotArcCw(&od, c.ex, c.ey, c.cx, c.cy, 1);
                    else PlotArcCcw(&od, c.ex, c.ey, c.cx, c.cy, 1);
                    EndPlotBatch();
                    RestorePlotCounters(fresh);
                }
                ui::Surface s(200, 120, kBlack);
                ui::Dc d(&s);
                BeginPlotBatch(&d);
                PlotPixel(&d, 3, 3, 1);  // some history for the dots
                Pen(at.x, at.y);
                if (c.cw) PlotArcCw(&d, c.ex, c.ey, c.cx, c.cy, 1);
                else PlotArcCcw(&d, c.ex, c.ey, c.cx, c.cy, 1);
                EndPlotBatch();
                int w, h;
                result[pass] = s.Copy(&w, &h);
                counters[pass] = SavePlotCounters();
                penX[pass] = g_viewOffsetX.load();
                penY[pass] = g_viewOffsetY.load();
            }
            EXPECT_TRUE(result[0] == result[1]);
            EXPECT_EQ(counters[0].counter, counters[1].counter);
            EXPECT_EQ(counters[0].lastX, counters[1].lastX);
            EXPECT_EQ(counters[0].lastY, counters[1].lastY);
            EXPECT_EQ(counters[0].visited, counters[1].visited);
            EXPECT_EQ(penX[0], penX[1]);
            EXPECT_EQ(penY[0], penY[1]);
        }
    }
}

TEST_F(PlotTest, ArcOfNoRadiusDrawsNothing) {
    PlotArcCw(&dc, 5, 5, 0, 0, 0);
    PlotArcCcw(&dc, 0, 0, 0, 0, 0);
    EXPECT_EQ(NonBlack(), 0);
    EXPECT_EQ(g_viewOffsetX.load(), 100);
}

TEST_F(PlotTest, ClockwiseArcPublishesItsSweepToThePreviewOnly) {
    PlotArcCw(&dc, 40, 40, 0, -40, 0);
    EXPECT_NEAR(g_previewPathAngle, 1.5707963, 1e-6);
}

}  // namespace
}  // namespace previewtest
