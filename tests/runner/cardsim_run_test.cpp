// The runner in the whole program against the emulator on loopback: the caret-line command on a
// work-offset line, and a frame check run on a thread as the panel's run thread calls it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/state.h"
#include "platform/net/udp.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "program/document.h"
#include "program/preview.h"
#include "program/store.h"
#include "runner/runner.h"
#include "tests/common/card_on_loopback.h"
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/server.h"
#include "tests/common/wait.h"

namespace {

// X pulses the card received each way, from the frames' counts and direction bits.
std::pair<long long, long long> XPulsesEachWay(const std::vector<std::vector<uint8_t>>& frames) {
    // Frame counts carry no sign, so the direction bit picks the sum each count goes to. A move of
    // 20000 out and 20000 back gives {20000, 20000}, where a net count would show 0.
    long long plus = 0, minus = 0;
    for (const auto& raw : frames) {
        // Size is tested first, so a short frame is never indexed or decoded; frames with another
        // tag hold no segment and are passed over.
        if (raw.size() != kFrameBytes || raw[2] != kSegmentFrameTag) continue;
        const CardSegmentFrame f = CardSegmentFrame::Decode(raw.data());
        (f.word & 0x0100 ? plus : minus) += f.group[kAxisX].count;
    }
    return {plus, minus};
}

// Each test calls StartWith before its own motion, because Kept measures from the card totals that
// StartWith stores last.
class RunnerOnLoopback : public CardOnLoopback {
protected:

    // Starts the program (1 µm per pulse in the demo settings) and opens the program text.
    void StartWith(const std::string& program) {
        Write("part.cnc", program);
        ASSERT_TRUE(Start());
        ASSERT_EQ(g_cardPresent.load(), 1);
        ASSERT_DOUBLE_EQ(g_mmPerPulseX.load(), 0.001);
        const std::string path = (dir_ / "part.cnc").string();
        ui::Invoke([&] {
            ASSERT_NE(g_document, nullptr);
            g_document->OnOpenDocument(path.c_str());
            g_headParkSlot = -1;  // no park slot
            // The preview leaves the program's extent for the frame check.
            if (ui::View* pane = ui::MainFrame()->SplitterPane(1)) {
                ui::Dc dc = pane->GetDC();
                DrawProgramPreview(&dc);
            }
        });
        // The index counts from 0, so 1 means at least two program rows were loaded.
        ASSERT_GE(g_lastLineIndex.load(), 1);
        base_ = server_.card().Kept();
    }

    // Net signed pulses since StartWith: a path that returns to its start reads 0, however far it
    // went.
    long long Kept(int axis) { return server_.card().Kept().pulses[axis] - base_.pulses[axis]; }

    cardsim::PulseTotals base_;
};

TEST_F(RunnerOnLoopback, CaretLineOnAWorkOffsetLineMovesToTheOffset) {
    // Written before the start, so that the program finds it there; the 100 in the second row is
    // the G55 X offset checked below.
    Write("positions.dat",
          "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n"
          "100.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n"
          "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n"
          "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n"
          "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n"
          "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n"
          "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n"
          "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n"
          "none\n");
    StartWith("G55\nM02\n");
    // The offset is loaded but not yet active, so the command still has the whole 100 mm to go.
    ASSERT_EQ(g_workOffsetG55[0], 100.0f);
    ASSERT_EQ(g_activeWcsOffset[0], 0.0f);
    ui::Invoke([] {
        // An empty selection at position 0 puts the caret on the first line, G55.
        auto* view = g_document->View();
        view->SetSel(0, 0);
    });
    ui::PostCommand(32792);
    ui::Invoke([] {});  // the command has run: it blocks the user-interface thread for the run
    // 100 mm at 0.001 mm per pulse is 100000 pulses.
    EXPECT_EQ(Kept(kAxisX), 100000);
    for (int a : {kAxisY, kAxisZ, kAxisC, kAxisA, kAxisB}) EXPECT_EQ(Kept(a), 0) << a;
    EXPECT_EQ(g_motionBusy.load(), 0);
    EXPECT_EQ(g_posX.load(), 0);  // the offset's point is the new origin
}

TEST_F(RunnerOnLoopback, FrameCheckOnTheRunThreadTracesTheRectangleAndComesBack) {
    StartWith("G91\nG01 X20 F600\nG01 Y10\nG01 X-20\nG01 Y-10\nM02\n");
    // The rectangle to trace, in pulses: 20 mm by 10 mm is 20000 by 10000.
    ASSERT_EQ(g_viewMaxX.load() - g_viewMinX.load(), 20000);
    ASSERT_EQ(g_viewMaxY.load() - g_viewMinY.load(), 10000);
    const size_t before = server_.card().FrameCount();
    // Starts at -1 so that the 0 expected below can only come from the run; it is read after the
    // join, when the thread has finished writing it.
    int result = -1;
    std::thread run([&] {
        g_runMode = kRunFrameCheck;
        result = RunPartProgram(nullptr, kRunFrameCheck, 0, nullptr, 1);
    });
    run.join();
    EXPECT_EQ(result, 0);
    auto frames = server_.card().Frames();
    // Drops the frames sent before the run; the min keeps the erase within the list if it is
    // shorter than the earlier count.
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(std::min(before, frames.size())));
    const auto [plus, minus] = XPulsesEachWay(frames);
    // One X side is traced forwards and the opposite one backwards, 20000 pulses each; the net
    // check below could not tell this from no motion at all.
    EXPECT_EQ(plus, 20000);
    EXPECT_EQ(minus, 20000);
    for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(Kept(a), 0) << a;
    EXPECT_EQ(g_machineReady.load(), 1);
}

TEST_F(RunnerOnLoopback, SingleBlockRunKeepsAnUncorrectedProgramByteForByteAndReloadsIt) {
    StartWith("G91\r\nG92 X1 ; origin\r\n\r\nM02\r\n");
    int result = -1;
    std::thread run([&] { result = RunPartProgram(nullptr, kRunSingleBlockCorrect, 0, nullptr, 1); });
    run.join();
    EXPECT_EQ(result, 0);
    // Binary mode keeps each CR LF as stored, so the comparison covers line ends too.
    std::ifstream in(dir_ / "part.cnc", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "G91\r\nG92 X1 ; origin\r\n\r\nM02\r\n");
    std::string shown;
    ui::Invoke([&] { shown = g_document->View()->GetWindowText(); });
    EXPECT_NE(shown.find("G92 X1 ; origin"), std::string::npos);
    // The test does not set the mode itself, unlike the frame check above.
    EXPECT_EQ(g_runMode.load(), kRunSingleBlockCorrect);
    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_EQ(g_machineReady.load(), 1);
}

}  // namespace
