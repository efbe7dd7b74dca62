// A half circle run with F4 in the whole program (headless) against the card emulator on
// loopback: the card's pulses, the coordinate bar and the trace on the drawing view.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/geometry.h"
#include "core/mainframe.h"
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
#include "tests/common/frame_power.h"
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/server.h"
#include "tests/common/wait.h"
#include "tools/cardsim/card_model.h"

namespace {

using namespace std::chrono_literals;
using ui::COLORREF;
class ArcOnLoopback : public CardOnLoopback {
protected:
};

using framepower::Power;
using framepower::PowerOf;

// A dashed chord arc (and a plain lit line for reference) run whole against the card's real-time
// queue: the moving frames it sent.
class DashedArcOnLoopback : public ArcOnLoopback, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ArcOnLoopback::SetUp();
        server_.card().SetMode(cardsim::Mode::kRealTime);
    }
    std::vector<CardSegmentFrame> RunProgram(const std::string& name, const std::string& text) {
        Write(name, text);
        const std::string path = (dir_ / name).string();
        ui::Invoke([&] { g_document->OnOpenDocument(path.c_str()); });
        EXPECT_TRUE(Eventually([] { return g_machineReady.load() == 1 && g_lastLineIndex.load() > 0; }));
        const size_t first = server_.card().FrameCount();
        ui::PostCommand(res::kCmdRunWhole);  // F4
        EXPECT_TRUE(Eventually([] { return g_runLatch.load() == 1 || g_operatePanel.RunThreadAlive(); }));
        EXPECT_TRUE(Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }, 120s));
        EXPECT_TRUE(Eventually([this] { return server_.card().QueueLevel() == 0; }, 30s));
        return framepower::MovingFrames(server_.card().Frames(), first);
    }
};

// Every lit piece of the dashes carries the laser bit, the gate and the power and duty M07 set,
// as a lit line gets them; every dark piece has laser, gate and PWM off. The pieces run at the
// feed for about 10 ms each, and the card's replies keep up: no link fault.
TEST_P(DashedArcOnLoopback, LitPiecesCarryM07sPowerAndThePiecesRunAtTheFeed) {
    const int feed = GetParam();
    ASSERT_TRUE(Start());
    ASSERT_EQ(g_cardPresent.load(), 1);
    ASSERT_TRUE(Eventually([] {
        bool created = false;
        ui::Invoke([&] { created = g_operatePanel.IsCreated(); });
        return created && g_machineReady.load() == 1;
    }));
    g_headParkSlot = -1;
    const std::string f = std::to_string(feed);

    // The line's pieces at its full feed give the frame M07 makes.
    const std::vector<CardSegmentFrame> line = RunProgram("line.cnc", "G91\nM07\nG01 X100 F" + f + "\nM08\nM02\n");
    ASSERT_GE(line.size(), 20u);
    const Power lit = PowerOf(line[line.size() / 2]);
    ASSERT_TRUE(lit.laser && lit.gate != 0 && lit.pwmOn > 0) << lit;

    const cardsim::PulseTotals base = server_.card().Kept();
    const std::vector<CardSegmentFrame> arc =
        RunProgram("dash.cnc", "G91\nG09 L5 D3\nM07\nG02 X0 Y0 I100 J0 F" + f + "\nM08\nM02\n");
    const cardsim::PulseTotals kept = server_.card().Kept();
    EXPECT_EQ(kept.pulses[kAxisX] - base.pulses[kAxisX], 0);
    EXPECT_EQ(kept.pulses[kAxisY] - base.pulses[kAxisY], 0);

    size_t litPieces = 0, darkPieces = 0, atFeed = 0, over = 0, pinned = 0;
    std::vector<double> lengths;
    for (size_t i = 0; i < arc.size(); ++i) {
        const Power p = PowerOf(arc[i]);
        if (p.laser) {
            ++litPieces;
            EXPECT_EQ(p, lit) << "lit piece " << i << " of " << arc.size();
        } else {
            ++darkPieces;
            EXPECT_EQ(p.gate, 0u) << "dark piece " << i;
            EXPECT_EQ(p.pwmOn, 0) << "dark piece " << i;
            EXPECT_EQ(arc[i].word & 0x000C, 0) << "dark piece " << i;
        }
        // The longer axis sets the piece's time; the path's length over it is the speed.
        const auto& gx = arc[i].group[kAxisX];
        const auto& gy = arc[i].group[kAxisY];
        const double ms = std::max(gx.period * gx.count, gy.period * gy.count) * 20e-6;
        const double mmPerMin = std::hypot(gx.count, gy.count) * 0.001 / ms * 60000.0;
        pinned += (gx.count >= gy.count ? gx.period : gy.period) >= 65500 ? 1 : 0;
        lengths.push_back(ms);
        atFeed += std::abs(mmPerMin - feed) < 0.03 * feed ? 1 : 0;
        over += mmPerMin > 1.03 * feed ? 1 : 0;
    }
    // A dash of 5 mm is 3 mm lit, 2 mm dark, both in pieces.
    EXPECT_GT(litPieces, darkPieces);
    EXPECT_GT(darkPieces, 100u);
    EXPECT_EQ(pinned, 0u);
    // About 10 ms a piece: the last of a dash's part takes up to half a piece more, the arc's last
    // piece at the floor rate a little longer still.
    ASSERT_FALSE(lengths.empty());
    std::sort(lengths.begin(), lengths.end());
    EXPECT_NEAR(lengths[lengths.size() / 2], 10.0, 0.5);
    EXPECT_LE(lengths.back(), 20.0);
    // The pieces ramp a step each up to the feed, run a stretch at it and never beyond.
    EXPECT_GT(atFeed, 100u) << "pieces at F" << feed;
    EXPECT_EQ(over, 0u) << "pieces above F" << feed;
    EXPECT_EQ(g_linkLost.load(), 0);
    for (const std::string& b : Boxes()) EXPECT_EQ(b.find("板卡网络通讯故障"), std::string::npos) << b;
}

INSTANTIATE_TEST_SUITE_P(Feeds, DashedArcOnLoopback, ::testing::Values(1200, 3000),
                         [](const ::testing::TestParamInfo<int>& info) { return "F" + std::to_string(info.param); });

TEST_F(ArcOnLoopback, HalfCircleWithF4EndsTenMillimetresOnAndDrawsTheArc) {
    Write("half.cnc", "G91\nG02 X10 Y0 I5 J0 F600\nM02\n");
    ASSERT_TRUE(Start());
    ASSERT_EQ(g_cardPresent.load(), 1);
    ASSERT_DOUBLE_EQ(g_mmPerPulseX.load(), 0.001);
    // The panel is made by the user-interface thread on the frame's first timer tick.
    ASSERT_TRUE(Eventually([] {
        bool created = false;
        ui::Invoke([&] { created = g_operatePanel.IsCreated(); });
        return created && g_machineReady.load() == 1;
    }));
    const std::string path = (dir_ / "half.cnc").string();
    std::vector<COLORREF> before;
    int width = 0, height = 0;
    ui::Invoke([&] {
        ASSERT_NE(g_document, nullptr);
        g_document->OnOpenDocument(path.c_str());
        g_headParkSlot = -1;
        ui::View* pane = ui::MainFrame()->SplitterPane(1);
        ASSERT_NE(pane, nullptr);
        ui::Dc dc = pane->GetDC();
        DrawProgramPreview(&dc);
        width = dc.Width();
        height = dc.Height();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) before.push_back(dc.GetPixel(x, y));
    });
    ASSERT_GE(g_lastLineIndex.load(), 2);
    const cardsim::PulseTotals base = server_.card().Kept();
    const size_t firstFrame = server_.card().FrameCount();

    ui::PostCommand(res::kCmdRunWhole);  // F4
    ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 1 || g_operatePanel.RunThreadAlive(); }));
    ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 0 && !g_operatePanel.RunThreadAlive(); }));

    const cardsim::PulseTotals kept = server_.card().Kept();
    EXPECT_EQ(kept.pulses[kAxisX] - base.pulses[kAxisX], 10000);
    EXPECT_EQ(kept.pulses[kAxisY] - base.pulses[kAxisY], 0);
    // The highest Y reached, from the frames' counts and direction bits.
    long long y = 0, top = 0;
    const auto frames = server_.card().Frames();
    for (size_t i = firstFrame; i < frames.size(); ++i) {
        if (frames[i][2] != kSegmentFrameTag) continue;
        const CardSegmentFrame f = CardSegmentFrame::Decode(frames[i].data());
        y += (f.word & 0x0200 ? 1 : -1) * static_cast<long long>(f.group[kAxisY].count);
        top = std::max(top, y);
    }
    EXPECT_EQ(top, 5000);

    std::string shownX, shownY;
    std::map<COLORREF, std::vector<std::pair<int, int>>> changed;
    double scale = 0;
    int endX = 0, endY = 0;
    ui::Invoke([&] {
        shownX = g_positionBar.GetDlgItem(1326).GetWindowText();
        shownY = g_positionBar.GetDlgItem(1327).GetWindowText();
        ui::Dc dc = ui::MainFrame()->SplitterPane(1)->GetDC();
        ASSERT_EQ(dc.Width(), width);
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px) {
                const COLORREF c = dc.GetPixel(px, py);
                if (c != before[static_cast<size_t>(py) * width + px]) changed[c].push_back({px, py});
            }
        scale = g_viewScale.load();
        endX = g_tracePixelX.load() + 30;
        endY = g_tracePixelY.load();
    });
    EXPECT_EQ(shownX, "10.0000 ");
    EXPECT_EQ(shownY, "0.0000 ");

    // The trace in the forward colour (dotted: the laser is off) on a half circle of the
    // program's size; where it falls on the preview's own pixels nothing changes.
    const std::vector<std::pair<int, int>>* trace = &changed[0x00FF0000];
    ASSERT_GE(trace->size(), 100u);
    // The half circle ends r to the right of its centre: every part of it has trace dots (one
    // every 7 pixels, the laser being off) next to it.
    const double r = 5000 * scale;
    const double cx = endX - r, cy = endY;
    for (int deg = 10; deg <= 170; deg += 10) {
        const double a = deg * 3.14159265358979 / 180;
        const double ex = cx - r * std::cos(a), ey = cy - r * std::sin(a);
        bool near = false;
        for (auto [px, py] : *trace) near = near || std::hypot(px - ex, py - ey) < 6;
        EXPECT_TRUE(near) << deg << " degrees: " << ex << "," << ey;
    }
    // And nothing of it reaches above the top of the circle.
    for (auto [px, py] : *trace) EXPECT_GE(py, cy - r - 3) << px << "," << py;
}

}  // namespace
