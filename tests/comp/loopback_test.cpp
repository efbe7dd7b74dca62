// A compensated program run with F4 in the whole program against the emulator on loopback: the
// pulses the card keeps for each move of the offset path and the coordinate bar at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "runner/runner.h"
#include "panel/panel_state.h"
#include "platform/net/udp.h"
#include "platform/ui/app.h"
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
// Signed pulses of X and Y per step, in order, merged while an axis keeps moving the same way
// alone.
std::vector<std::pair<long long, long long>> Merged(const std::vector<std::pair<long long, long long>>& steps) {
    std::vector<std::pair<long long, long long>> out;
    for (const auto& [x, y] : steps) {
        if (x == 0 && y == 0) continue;
        const bool sameAxes = !out.empty() && ((x != 0) == (out.back().first != 0)) &&
                              ((y != 0) == (out.back().second != 0)) && (x >= 0) == (out.back().first >= 0) &&
                              (y >= 0) == (out.back().second >= 0);
        if (sameAxes) {
            out.back().first += x;
            out.back().second += y;
        } else {
            out.emplace_back(x, y);
        }
    }
    return out;
}

// The strokes of the frames with steps the card received.
std::vector<std::pair<long long, long long>> Strokes(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<std::pair<long long, long long>> steps;
    for (const auto& raw : frames) {
        if (raw.size() != kFrameBytes || raw[2] != kSegmentFrameTag) continue;
        const CardSegmentFrame f = CardSegmentFrame::Decode(raw.data());
        steps.emplace_back((f.word & 0x0100 ? 1 : -1) * static_cast<long long>(f.group[kAxisX].count),
                           (f.word & 0x0200 ? 1 : -1) * static_cast<long long>(f.group[kAxisY].count));
    }
    return Merged(steps);
}

// The strokes the card ran from frame `from` on: a hold drops queued frames whose steps are sent
// again, and the frames alone would count those twice.
std::vector<std::pair<long long, long long>> RanStrokes(const std::vector<cardsim::SegmentRun>& runs, size_t from) {
    std::vector<std::pair<long long, long long>> steps;
    for (const auto& r : runs)
        if (r.frame >= from && r.dropped == cardsim::Dropped::kNo) steps.emplace_back(r.pulses[kAxisX], r.pulses[kAxisY]);
    return Merged(steps);
}

class CompOnLoopback : public CardOnLoopback {
protected:
};

// What the card kept of a run paused during the line `pauseLine`, stepped back for a few frames,
// paused again and continued, and the strokes it received.
struct Outcome {
    int result = -1;
    int stage = 0;
    long long keptX = 0, keptY = 0;
    std::vector<std::pair<long long, long long>> strokes;
};

TEST_F(CompOnLoopback, PauseBackAndContinueDuringACompensatedLineRunAsOnTheSamePathUncompensated) {
    ASSERT_TRUE(Start());
    ASSERT_EQ(g_cardPresent.load(), 1);
    ui::Invoke([&] { g_mainFrame->OnTimer(2); });  // the panel now, not from the frame's timer mid-run
    auto runPaused = [&](const std::string& program, int pauseLine) {
        Write("part.cnc", program);
        const std::string path = (dir_ / "part.cnc").string();
        ui::Invoke([&] {
            ASSERT_NE(g_document, nullptr);
            g_document->OnOpenDocument(path.c_str());
            g_headParkSlot = -1;
            g_toolRadiusComp = 2.0f;
        });
        const cardsim::PulseTotals base = server_.card().Kept();
        const size_t before = server_.card().FrameCount();
        std::atomic<int> stage{0}, framesIn{0}, framesBack{0};
        server_.card().SetFrameHook([&](size_t, const uint8_t* frame) {
            switch (stage.load()) {
            case 0:
                if (g_currentLine.load() == pauseLine && ++framesIn == 20) {
                    g_pauseEvent.Set();
                    stage = 1;
                }
                break;
            case 1:
                if (g_moveFinished.load() == 1) {
                    // As the panel's 回退 does: the keys stop jogging until the run holds again.
                    g_manualOpsAllowed = 0;
                    g_backEvent.Set();
                    stage = 2;
                }
                break;
            case 2:
                if (!Strokes({{frame, frame + kFrameBytes}}).empty() && ++framesBack == 5) {
                    g_pauseEvent.Set();
                    stage = 3;
                } else if (g_manualOpsAllowed.load() == 1) {
                    // The head stood short of the corner, on the program's first line: the
                    // retrace waits at the corner at once. It goes on from there.
                    g_continueEvent.Set();
                    stage = 4;
                }
                break;
            case 3:
                if (g_moveFinished.load() == 1) {
                    g_continueEvent.Set();
                    stage = 4;
                }
                break;
            default:
                break;
            }
        });
        Outcome o;
        std::thread run([&] {
            g_runMode = kRunWhole;
            g_runStartLine = 0;
            g_stopRequested = 0;  // as the run thread clears what the panel's last reset left
            g_stopEvent.Reset();
            o.result = RunPartProgram(nullptr, kRunWhole, 0, nullptr, 1);
        });
        run.join();
        server_.card().SetFrameHook(nullptr);
        o.stage = stage.load();
        o.keptX = server_.card().Kept().pulses[kAxisX] - base.pulses[kAxisX];
        o.keptY = server_.card().Kept().pulses[kAxisY] - base.pulses[kAxisY];
        o.strokes = RanStrokes(server_.card().Runs(), before);
        return o;
    };
    // Left of X10, Y10, X-10 with the tool radius 2: the head runs X8, Y8, X-8 and the lead-out
    // Y2; the second program is that offset path written out. The second move is held.
    // The first run after start-up keeps a few pulses less across a hold, compensated or not;
    // a short run first leaves both programs the same start.
    runPaused("G91\nG01 X1 Y0 F600\nG01 X-1 Y0\nM02\n", -1);
    const Outcome plain = runPaused("G91\nG01 X8 Y0 F600\nG01 X0 Y8\nG01 X-8 Y0\nG01 X0 Y2\nM02\n", 2);
    const Outcome comp = runPaused("G91\nG41 G01 X10 Y0 F600\nG01 X0 Y10\nG01 X-10 Y0\nG40\nM02\n", 3);
    EXPECT_EQ(comp.result, 0);
    EXPECT_EQ(comp.stage, 4);
    EXPECT_EQ(plain.stage, 4);
    ASSERT_EQ(comp.strokes.size(), 4u);
    EXPECT_EQ(comp.strokes[0], std::make_pair(8000LL, 0LL));
    EXPECT_EQ(comp.strokes[2], std::make_pair(-8000LL, 0LL));
    EXPECT_EQ(comp.strokes[3], std::make_pair(0LL, 2000LL));
    EXPECT_EQ(comp.keptX, 0);
    EXPECT_EQ(comp.keptY, 10000);
    EXPECT_EQ(plain.keptX, 0);
    EXPECT_EQ(plain.keptY, 10000);
}

TEST_F(CompOnLoopback, F4RunsTheLeftOffsetPathAndEndsOnTheProgrammedPoint) {
    Write("part.cnc", "G91\nG41 G01 X10 Y0 F600\nG01 X0 Y10\nG40\nM02\n");
    ASSERT_TRUE(Start());
    ASSERT_EQ(g_cardPresent.load(), 1);
    ASSERT_DOUBLE_EQ(g_mmPerPulseX.load(), 0.001);
    ASSERT_DOUBLE_EQ(g_mmPerPulseY.load(), 0.001);
    const std::string path = (dir_ / "part.cnc").string();
    ui::Invoke([&] {
        g_mainFrame->OnTimer(2);  // the operation panel (it stays for the rest of the process)
        ASSERT_NE(g_document, nullptr);
        g_document->OnOpenDocument(path.c_str());
        g_headParkSlot = -1;
        g_toolRadiusComp = 2.0f;
    });
    ASSERT_GE(g_lastLineIndex.load(), 4);
    const size_t before = server_.card().FrameCount();
    const cardsim::PulseTotals base = server_.card().Kept();
    ui::PostCommand(res::kCmdRunWhole);
    // Started (or already over and moved), then over.
    ASSERT_TRUE(Eventually([&] {
        return g_runLatch.load() == 1 || g_machineReady.load() == 0 ||
               server_.card().Kept().pulses[kAxisX] != base.pulses[kAxisX];
    }));
    ASSERT_TRUE(Eventually([] { return g_runLatch.load() == 0 && g_machineReady.load() == 1; }));
    ui::Invoke([] {});

    auto frames = server_.card().Frames();
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(std::min(before, frames.size())));
    const auto strokes = Strokes(frames);
    ASSERT_EQ(strokes.size(), 3u);
    EXPECT_EQ(strokes[0], std::make_pair(8000LL, 0LL));
    EXPECT_EQ(strokes[1], std::make_pair(0LL, 10000LL));
    EXPECT_EQ(strokes[2], std::make_pair(2000LL, 0LL));
    EXPECT_EQ(server_.card().Kept().pulses[kAxisX] - base.pulses[kAxisX], 10000);
    EXPECT_EQ(server_.card().Kept().pulses[kAxisY] - base.pulses[kAxisY], 10000);
    EXPECT_EQ(BarText(1326), "10.0000 ");
    EXPECT_EQ(BarText(1327), "10.0000 ");
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

}  // namespace
