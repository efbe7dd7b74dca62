// The curve words in the whole program (headless) against the card emulator on loopback: an
// oscillation from the caret-line command and a Bezier curve with F4, their pulses on the card
// and the curve drawn on the drawing view.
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

}  // namespace
