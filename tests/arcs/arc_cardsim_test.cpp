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
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/server.h"
#include "tests/common/wait.h"

namespace {

using namespace std::chrono_literals;
using ui::COLORREF;
class ArcOnLoopback : public CardOnLoopback {
protected:
};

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
