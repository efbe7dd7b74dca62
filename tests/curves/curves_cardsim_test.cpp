// The curve words in the whole program (headless) against the card emulator on loopback: an
// oscillation from the caret-line command and a Bezier curve with F4, their pulses on the card
// and the curve drawn on the drawing view; G08 and G07 in every frame a program writes them in,
// the card's path and the preview's against the program's own arithmetic; spirals and a helix
// with moves after them, ending where the program's numbers put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/geometry.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "panel/panel_state.h"
#include "platform/net/udp.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "program/document.h"
#include "program/preview.h"
#include "program/store.h"
#include "resources/ids.h"
#include "tests/common/card_on_loopback.h"
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/server.h"
#include "tests/common/wait.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using namespace std::chrono_literals;
using ui::COLORREF;
class CurvesOnLoopback : public CardOnLoopback {
protected:
    // Starts the program (1 um per pulse in the demo settings), waits for the panel and opens
    // the program with its preview drawn.
    void Open(const std::string& name, const std::string& text) {
        Write(name, text);
        ASSERT_TRUE(Start());
        ASSERT_EQ(g_cardPresent.load(), 1);
        ASSERT_DOUBLE_EQ(g_mmPerPulseX.load(), 0.001);
        ASSERT_TRUE(Eventually([] {
            bool created = false;
            ui::Invoke([&] { created = g_operatePanel.IsCreated(); });
            return created && g_machineReady.load() == 1;
        }));
        const std::string path = (dir_ / name).string();
        ui::Invoke([&] {
            ASSERT_NE(g_document, nullptr);
            g_document->OnOpenDocument(path.c_str());
            g_headParkSlot = -1;
            ui::Dc dc = ui::MainFrame()->SplitterPane(1)->GetDC();
            DrawProgramPreview(&dc);
        });
        base_ = server_.card().Kept();
        firstFrame_ = server_.card().FrameCount();
    }
    std::vector<CardSegmentFrame> SegmentFrames() {
        std::vector<CardSegmentFrame> out;
        const auto frames = server_.card().Frames();
        for (size_t i = firstFrame_; i < frames.size(); ++i)
            if (frames[i][2] == kSegmentFrameTag) out.push_back(CardSegmentFrame::Decode(frames[i].data()));
        return out;
    }
    long long Kept(int axis) { return server_.card().Kept().pulses[axis] - base_.pulses[axis]; }

    cardsim::PulseTotals base_;
    size_t firstFrame_ = 0;
};

TEST_F(CurvesOnLoopback, OscillationFromTheCaretLineSwingsOnePeriod) {
    Open("swing.cnc", "G91\nG33 A2 T1\nM02\n");
    ui::Invoke([] { g_document->View()->SetSel(4, 4); });  // the caret on the G33 line
    ui::PostCommand(32792);
    ui::Invoke([] {});  // the command has run: it holds the user-interface thread for the run
    // A phase step is a timed wait of 10 - 1.3 n ms before n pulses of 1.3 ms, or one block of
    // 10 ms for 8 pulses and more.
    std::set<int> waits;
    for (int n = 0; n < 8; ++n) waits.insert(static_cast<int>((10 - 1.3 * n) * 780));
    waits.insert(70);  // the link shortens a wait that carries a reversal of X
    int steps = 0, lowestAt = 0;
    long long x = 0, lowest = 0;
    for (const CardSegmentFrame& f : SegmentFrames()) {
        const int n = f.group[kAxisX].count;
        if (n == 0 && waits.count(f.group[kAxisB].period) && f.group[kAxisX].period == 100) ++steps;
        if (n >= 8) ++steps;
        x += (f.word & 0x0100 ? 1 : -1) * static_cast<long long>(n);
        if (x < lowest) lowest = x, lowestAt = steps;
    }
    EXPECT_EQ(steps, 99);
    EXPECT_NEAR(lowest, -4000, 2);
    EXPECT_NEAR(lowestAt, 50, 1);
    EXPECT_LE(std::llabs(Kept(kAxisX)), 5);
    EXPECT_EQ(g_motionBusy.load(), 0);
}

TEST_F(CurvesOnLoopback, BezierWithF4EndsFifteenMillimetresOnAndDrawsTheCurve) {
    Open("curve.cnc", "G91\nG08 X15 Y0 X5 Y10 X10 Y10 F600\nM02\n");
    std::vector<COLORREF> before;
    int width = 0, height = 0;
    ui::Invoke([&] {
        ui::Dc dc = ui::MainFrame()->SplitterPane(1)->GetDC();
        width = dc.Width();
        height = dc.Height();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) before.push_back(dc.GetPixel(x, y));
    });
    ui::PostCommand(res::kCmdRunWhole);  // F4
    ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 1 || g_operatePanel.RunThreadAlive(); }));
    ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }));
    EXPECT_NEAR(Kept(kAxisX), 15000, 1);
    EXPECT_NEAR(Kept(kAxisY), 0, 1);

    // The trace (in the run's colour, which alternates from run to run) rises 7.5 mm above the
    // line from start to end.
    const COLORREF colour = g_plotColor.load();
    int lowestPixel = height, endY = 0;
    double scale = 0;
    ui::Invoke([&] {
        ui::Dc dc = ui::MainFrame()->SplitterPane(1)->GetDC();
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
                if (dc.GetPixel(px, py) == colour && before[static_cast<size_t>(py) * width + px] != colour)
                    lowestPixel = std::min(lowestPixel, py);
        scale = g_viewScale.load();
        endY = g_tracePixelY.load();
    });
    ASSERT_GT(scale, 0);
    ASSERT_LT(lowestPixel, height);
    EXPECT_NEAR((endY - lowestPixel) / scale, 7500, 4 / scale);
}

// --- G08 and G07 in every frame ---

// One curve in each frame: the head stands 30 mm on in X and 20 in Y from where the run starts
// (G92 and G55 give that place other numbers, G20 puts it at 1 inch), the curve ends 10 mm (0.4
// inch) on in X, its control points 3 and 7 mm (0.12 and 0.28 inch) on and 5 mm (0.2 inch) up.
struct CurveCell {
    const char* name;
    const char* program;
    double unit;   // mm of the program's unit
    bool bezier;   // G08, else a G07 run through the control points to the end
    int curveRow;  // the curve's first row
};

std::ostream& operator<<(std::ostream& o, const CurveCell& c) { return o << c.name; }

const CurveCell kCurveCells[] = {
    {"G08_G90", "G90 G21\nG00 X30 Y20\nG08 X40 Y20 X33 Y25 X37 Y25 F3000\nM02\n", 1, true, 2},
    {"G08_G91", "G91 G21\nG00 X30 Y20\nG08 X10 Y0 X3 Y5 X7 Y5 F3000\nM02\n", 1, true, 2},
    {"G08_G92", "G90 G21\nG00 X30 Y20\nG92 X100 Y100\nG08 X110 Y100 X103 Y105 X107 Y105 F3000\nM02\n", 1, true, 3},
    {"G08_G55", "G90 G21\nG55\nG00 X45 Y0\nG08 X55 Y0 X48 Y5 X52 Y5 F3000\nM02\n", 1, true, 3},
    {"G08_G20", "G90 G20\nG00 X1.1811 Y0.7874\nG08 X1.5811 Y0.7874 X1.3011 Y0.9874 X1.4611 Y0.9874 F120\nM02\n",
     25.4, true, 2},
    {"G07_G90", "G90 G21\nG00 X30 Y20\nG07 X33 Y25 F3000\nG07 X37 Y25\nG07 X40 Y20\nM02\n", 1, false, 2},
    {"G07_G91", "G91 G21\nG00 X30 Y20\nG07 X3 Y5 F3000\nG07 X4 Y0\nG07 X3 Y-5\nM02\n", 1, false, 2},
    {"G07_G92", "G90 G21\nG00 X30 Y20\nG92 X100 Y100\nG07 X103 Y105 F3000\nG07 X107 Y105\nG07 X110 Y100\nM02\n", 1,
     false, 3},
    {"G07_G55", "G90 G21\nG55\nG00 X45 Y0\nG07 X48 Y5 F3000\nG07 X52 Y5\nG07 X55 Y0\nM02\n", 1, false, 3},
    {"G07_G20", "G90 G20\nG00 X1.1811 Y0.7874\nG07 X1.3011 Y0.9874 F120\nG07 X1.4611 Y0.9874\nG07 X1.5811 Y0.7874\nM02\n",
     25.4, false, 2},
};

struct Point {
    double x, y;
};

// Distance from p to the polyline through pts.
double ToPolyline(Point p, const std::vector<Point>& pts) {
    double best = 1e300;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const double ax = pts[i].x, ay = pts[i].y, bx = pts[i + 1].x - ax, by = pts[i + 1].y - ay;
        const double len = bx * bx + by * by;
        const double t = len > 0 ? std::clamp(((p.x - ax) * bx + (p.y - ay) * by) / len, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(p.x - ax - t * bx, p.y - ay - t * by));
    }
    return best;
}

class CurveFrames : public CurvesOnLoopback, public ::testing::WithParamInterface<CurveCell> {
protected:
    // The preview's points of the rows from `firstRow` on, mm from the pen where they start.
    std::vector<Point> PreviewFrom(int firstRow) {
        std::vector<std::pair<int, Point>> all;
        ui::Invoke([&] {
            SetPreviewPathHook([&](int row, double x, double y) { all.push_back({row, {x, y}}); });
            ui::Dc dc = ui::MainFrame()->SplitterPane(1)->GetDC();
            DrawProgramPreview(&dc);
            SetPreviewPathHook({});
        });
        Point start{0, 0};
        std::vector<Point> out;
        for (const auto& [row, p] : all) {
            if (row < firstRow) start = p;
            else out.push_back({p.x - start.x, p.y - start.y});
        }
        return out;
    }
    // The card's path from the run's start in mm: each segment's end.
    std::vector<Point> CardPath() {
        std::vector<Point> out{{0, 0}};
        long long x = 0, y = 0;
        for (const CardSegmentFrame& f : SegmentFrames()) {
            x += (f.word & 0x0100 ? 1 : -1) * static_cast<long long>(f.group[kAxisX].count);
            y += (f.word & 0x0200 ? 1 : -1) * static_cast<long long>(f.group[kAxisY].count);
            out.push_back({x * 0.001, y * 0.001});
        }
        return out;
    }
    void RunWhole() {
        ui::PostCommand(res::kCmdRunWhole);  // F4
        ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 1 || g_operatePanel.RunThreadAlive(); }));
        ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }));
    }
};

TEST_P(CurveFrames, TheCurveRunsFromTheHeadToTheProgramsPointAsThePreviewDrawsIt) {
    const CurveCell& c = GetParam();
    Open("frame.cnc", c.program);
    ui::Invoke([] {
        g_workOffsetG55[0] = -15;
        g_workOffsetG55[1] = 20;
    });
    g_backlashX = 0;
    g_backlashY = 0;
    // The program's numbers in mm, from the head: the end, the control points.
    const double e = c.unit == 1 ? 10 : 0.4 * c.unit;
    const double c1x = c.unit == 1 ? 3 : 0.12 * c.unit, c2x = c.unit == 1 ? 7 : 0.28 * c.unit;
    const double cy = c.unit == 1 ? 5 : 0.2 * c.unit;
    const Point head = c.unit == 1 ? Point{30, 20} : Point{1.1811 * 25.4, 0.7874 * 25.4};
    // The curve the program writes, densely: the Bezier from its numbers, or for a G07 run
    // the points it passes near.
    auto bezier = [&](double t) {
        const double s = 1 - t;
        return Point{3 * s * s * t * c1x + 3 * s * t * t * c2x + t * t * t * e,
                     3 * s * s * t * cy + 3 * s * t * t * cy};
    };
    std::vector<Point> curve;
    for (int i = 0; i <= 20000; ++i) curve.push_back(bezier(i / 20000.0));

    std::vector<Point> drawn = PreviewFrom(c.curveRow);
    ASSERT_GE(drawn.size(), 5u);
    // The preview ends on the program's point.
    EXPECT_NEAR(drawn.back().x, e, 0.001);
    EXPECT_NEAR(drawn.back().y, 0, 0.001);
    drawn.insert(drawn.begin(), Point{0, 0});  // from where the pen stood

    RunWhole();
    // The card ends on the program's point, within a pulse.
    EXPECT_NEAR(Kept(kAxisX) * 0.001, head.x + e, 0.0011);
    EXPECT_NEAR(Kept(kAxisY) * 0.001, head.y, 0.0011);
    // The card's path from where the head stood.
    std::vector<Point> path;
    bool there = false;
    for (const Point& p : CardPath()) {
        there = there || (std::fabs(p.x - head.x) < 0.0011 && std::fabs(p.y - head.y) < 0.0011);
        if (there) path.push_back({p.x - head.x, p.y - head.y});
    }
    ASSERT_GE(path.size(), 5u);
    double cardPeak = -1e9, drawnPeak = -1e9;
    for (const Point& p : path) cardPeak = std::max(cardPeak, p.y);
    for (const Point& p : drawn) drawnPeak = std::max(drawnPeak, p.y);
    if (c.bezier) {
        // The peak of the program's curve, at its middle: three quarters of the control points' rise.
        EXPECT_NEAR(bezier(0.5).y, 0.75 * cy, 1e-12);
        EXPECT_NEAR(cardPeak, 0.75 * cy, 0.005);
        EXPECT_NEAR(drawnPeak, 0.75 * cy, 0.005);
        // Every point the preview draws lies on the program's curve; every one the card reaches
        // lies within a chord's sag of it.
        for (const Point& p : drawn) EXPECT_LT(ToPolyline(p, curve), 0.0015) << p.x << " " << p.y;
        for (const Point& p : path) EXPECT_LT(ToPolyline(p, curve), 0.01) << p.x << " " << p.y;
    } else {
        // The run rises towards its middle points and comes down onto its end, on the path the
        // preview draws.
        EXPECT_GT(cardPeak, 0.5 * cy);
        EXPECT_LT(cardPeak, cy);
        EXPECT_NEAR(cardPeak, drawnPeak, 0.005);
        for (const Point& p : path) EXPECT_LT(ToPolyline(p, drawn), 0.01) << p.x << " " << p.y;
        for (const Point& p : drawn) EXPECT_LT(ToPolyline(p, path), 0.01) << p.x << " " << p.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, CurveFrames, ::testing::ValuesIn(kCurveCells),
                         [](const ::testing::TestParamInfo<CurveCell>& i) { return std::string(i.param.name); });

// --- spirals and a helix, then moves after them ---

struct SpiralCell {
    const char* name;
    const char* program;
    bool helix;
    double r0, r1, pitch;
    double afterX, afterY;  // mm of the moves after the curve
};

std::ostream& operator<<(std::ostream& o, const SpiralCell& c) { return o << c.name; }

const SpiralCell kSpiralCells[] = {
    {"G16_G90_two_turns", "G90 G21\nG00 X30 Y20\nG16 R2 R4 P1 F3000\nG91 G01 X5 Y5 F3000\nG01 X-2 Y1\nM02\n", false, 2,
     4, 1, 3, 6},
    {"G16_G91_two_turns", "G91 G21\nG00 X30 Y20\nG16 R5 R10 P2.5 F3000\nG01 X5 Y5 F3000\nG01 X-2 Y1\nM02\n", false, 5,
     10, 2.5, 3, 6},
    {"G16_G91_part_turn", "G91 G21\nG00 X30 Y20\nG16 R2 R3 P0.8 F3000\nG01 X5 Y5 F3000\nG01 X-2 Y1\nM02\n", false, 2,
     3, 0.8, 3, 6},
    {"G06_G91", "G91 G21\nG00 X30 Y20\nG06 R0 R0.5 P1 F3000\nG01 X5 Y5 F3000\nG01 X-2 Y1\nM02\n", true, 0, 0.5, 1, 3,
     6},
};

class SpiralCells : public CurvesOnLoopback, public ::testing::WithParamInterface<SpiralCell> {};

TEST_P(SpiralCells, TheMovesAfterTheCurveEndWhereTheProgramsNumbersPutThem) {
    const SpiralCell& c = GetParam();
    Open("spiral.cnc", c.program);
    ui::PostCommand(res::kCmdRunWhole);  // F4
    ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 1 || g_operatePanel.RunThreadAlive(); }));
    ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }));
    // The spiral's centre lies r0 in -X from its start; it ends r1 from it after (r1 - r0) /
    // pitch turns. The helix moves X out by r1 - r0 while C turns 360 degrees a pitch.
    const double turns = (c.r1 - c.r0) / c.pitch;
    double ex = c.r1 - c.r0, ey = 0;
    if (!c.helix) {
        ex = c.r1 * std::cos(2 * kPi * turns) - c.r0;
        ey = c.r1 * std::sin(2 * kPi * turns);
    }
    EXPECT_NEAR(Kept(kAxisX) * 0.001, 30 + ex + c.afterX, 0.0011);
    EXPECT_NEAR(Kept(kAxisY) * 0.001, 20 + ey + c.afterY, 0.0011);
    if (c.helix) {
        EXPECT_NEAR(Kept(kAxisC) * g_stepEqC.load() * 0.001, turns * 360, 0.0011 * g_stepEqC.load());
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, SpiralCells, ::testing::ValuesIn(kSpiralCells),
                         [](const ::testing::TestParamInfo<SpiralCell>& i) { return std::string(i.param.name); });

}  // namespace
