// Part programs of feed moves, a dwell and a subprogram run on a thread of the test, as the
// panel's run thread calls the runner, against the card emulator on loopback: the pulses the
// card keeps, also after a pause, a retrace into the line before and a continue.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/card_link.h"
#include "core/state.h"
#include "motion/motion_state.h"
#include "platform/net/udp.h"
#include "platform/ui/app.h"
#include "program/document.h"
#include "program/preview.h"
#include "program/store.h"
#include "runner/runner.h"
#include "tests/core/startup_fixture.h"
#include "tools/cardsim/server.h"
#include "tests/common/wait.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

class WordsOnLoopback : public StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        CopyDemo();
        ::setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
        ::setenv("ORVEX_LOCAL_PORT", std::to_string(FreePort()).c_str(), 1);
        ASSERT_TRUE(server_.Start(kLoopback, 0));
        ::setenv("ORVEX_CARD_PORT", std::to_string(server_.Port()).c_str(), 1);
    }
    void TearDown() override {
        server_.card().SetFrameHook(nullptr);
        StartupFixture::TearDown();
        server_.Stop();
    }

    // Starts the program (1 µm per pulse in the demo settings) and opens the program text.
    void StartWith(const std::string& program) {
        Write("part.cnc", program);
        ASSERT_TRUE(Start());
        ASSERT_EQ(g_cardPresent.load(), 1);
        const std::string path = (dir_ / "part.cnc").string();
        ui::Invoke([&] {
            ASSERT_NE(g_document, nullptr);
            g_document->OnOpenDocument(path.c_str());
            g_headParkSlot = -1;
            g_parkOffsetX = 0;
            g_parkOffsetY = 0;
        });
        ASSERT_GE(g_lastLineIndex.load(), 1);
        base_ = server_.card().Kept();
    }

    // RunPartProgram in the whole-program mode on a thread of its own.
    int RunOnThread() {
        int result = -1;
        std::thread run([&] {
            g_runMode = kRunWhole;
            g_runStartLine = 0;  // a start from the first line, as the panel makes it
            result = RunPartProgram(nullptr, kRunWhole, 0, nullptr, 1);
        });
        run.join();
        return result;
    }

    long long Kept(int axis) { return server_.card().Kept().pulses[axis] - base_.pulses[axis]; }

    cardsim::Server server_;
    cardsim::PulseTotals base_;
};

const char* const kFourXThenY = "G91\nG01 X2 F600\nG01 X2\nG01 X2\nG01 X2\nG01 Y5\nM02\n";

TEST_F(WordsOnLoopback, FeedMovesKeepTheirPulses) {
    StartWith(kFourXThenY);
    EXPECT_EQ(RunOnThread(), 0);
    EXPECT_EQ(Kept(kAxisX), 8000);
    EXPECT_EQ(Kept(kAxisY), 5000);
}

TEST_F(WordsOnLoopback, PauseBackIntoTheLineBeforeAndContinueKeepThePulses) {
    StartWith(kFourXThenY);
    std::atomic<int> stage{0};
    std::atomic<int> framesInY{0}, framesBack{0};
    server_.card().SetFrameHook([&](size_t, const uint8_t*) {
        const int line = g_currentLine.load();
        switch (stage.load()) {
        case 0:
            if (line == 5 && ++framesInY == 20) {
                g_pauseEvent.Set();
                stage = 1;
            }
            break;
        case 1:
            if (g_moveFinished.load() == 1) {
                g_backEvent.Set();
                stage = 2;
            }
            break;
        case 2:
            // Retracing into the X line before the Y line: hold it there, then go on.
            if (line == 4 && ++framesBack == 5) {
                g_pauseEvent.Set();
                stage = 3;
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
    EXPECT_EQ(RunOnThread(), 0);
    server_.card().SetFrameHook(nullptr);
    EXPECT_EQ(stage.load(), 4);
    EXPECT_EQ(Kept(kAxisX), 8000);
    EXPECT_EQ(Kept(kAxisY), 5000);
}

TEST_F(WordsOnLoopback, DwellBeforeTheYLineSendsItsBlocksBetweenTheMoves) {
    StartWith("G91\nG01 X2 F600\nG01 X2\nG01 X2\nG01 X2\nG04 K500\nG01 Y5\nM02\n");
    const size_t before = server_.card().FrameCount();
    EXPECT_EQ(RunOnThread(), 0);
    auto frames = server_.card().Frames();
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(std::min(before, frames.size())));
    // Frames of the sixth axis at 7800 without steps, and where they lie among the moves.
    size_t dwell = 0, lastX = 0, firstY = frames.size(), firstDwell = frames.size(), lastDwell = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& raw = frames[i];
        if (raw.size() != kFrameBytes || raw[2] != kSegmentFrameTag) continue;
        const CardSegmentFrame f = CardSegmentFrame::Decode(raw.data());
        if (f.group[kAxisX].count) lastX = i;
        if (f.group[kAxisY].count && firstY == frames.size()) firstY = i;
        bool steps = false;
        for (const auto& g : f.group) steps = steps || g.count;
        if (!steps && f.group[kAxisB].period == 7800) {
            ++dwell;
            firstDwell = std::min(firstDwell, i);
            lastDwell = i;
        }
    }
    EXPECT_EQ(dwell, 55u);
    EXPECT_GT(firstDwell, lastX);
    EXPECT_LT(lastDwell, firstY);
    EXPECT_EQ(Kept(kAxisX), 8000);
    EXPECT_EQ(Kept(kAxisY), 5000);
}

TEST_F(WordsOnLoopback, SubprogramBodyRunsThreeTimesAndTheRunEndsByItself) {
    StartWith("G91\nL5 3\nM02\nQ5\nG01 X1 F600\nM17\nM02\n");
    EXPECT_EQ(RunOnThread(), 0);
    EXPECT_EQ(Kept(kAxisX), 3000);
    EXPECT_EQ(g_machineReady.load(), 1);
}

}  // namespace
