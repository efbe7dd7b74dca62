// Moves that must end or be refused, and stop when told, run through the runner against the
// card emulator on loopback: what the card gets, what the operator is told, and that no piece
// counts for a run that did not finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "core/machine_files.h"
#include "core/options.h"
#include "platform/ui/keys.h"
#include "tests/runner/words_loopback.h"

namespace {

class MovesOnLoopback : public WordsOnLoopback {
protected:
    // The run with Esc pressed after `seconds` as a last resort, so that a move that never ends
    // fails the test instead of hanging it.
    int RunGuarded(double seconds = 30) {
        std::atomic<bool> done{false}, pressed{false};
        std::thread guard([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (!done.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            while (!done.load()) {
                pressed = true;
                ui::SetKeyState(ui::VK_ESCAPE, true);
                ui::SetKeyState(ui::VK_ESCAPE, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const int r = RunOnThread();
        done = true;
        guard.join();
        EXPECT_FALSE(pressed.load()) << "the run did not end by itself";
        return r;
    }

    bool BoxHas(const std::string& text) {
        for (const std::string& b : Boxes())
            if (b.find(text) != std::string::npos) return true;
        return false;
    }

    static bool HasSteps(const uint8_t* raw) {
        if (raw[2] != kSegmentFrameTag) return false;
        const CardSegmentFrame f = CardSegmentFrame::Decode(raw);
        for (const auto& g : f.group)
            if (g.count) return true;
        return false;
    }
};

TEST_F(MovesOnLoopback, ArcAtOverrideZeroStandsStillExchangingWithTheCardThenFinishes) {
    StartWith("G91\nG02 X10 Y0 I5 J0 F600\nM02\n");
    std::atomic<int> stage{0}, inArc{0}, held{0}, heldWithSteps{0};
    server_.card().SetFrameHook([&](size_t, const uint8_t* raw) {
        if (raw[2] != kSegmentFrameTag) return;
        switch (stage.load()) {
        case 0:
            if (g_currentLine.load() == 1 && HasSteps(raw) && ++inArc == 20) {
                g_feedOverride = 0.0;
                stage = 1;
            }
            break;
        case 1:
            // The segments already on their way may still carry steps.
            if (++held > 5 && HasSteps(raw)) ++heldWithSteps;
            if (held.load() == 60) {
                g_feedOverride = 1.0;
                stage = 2;
            }
            break;
        default:
            break;
        }
    });
    EXPECT_EQ(RunGuarded(), 0);
    server_.card().SetFrameHook(nullptr);
    EXPECT_EQ(stage.load(), 2);
    EXPECT_EQ(heldWithSteps.load(), 0);
    EXPECT_EQ(Kept(kAxisX), 10000);
    EXPECT_EQ(Kept(kAxisY), 0);
}

TEST_F(MovesOnLoopback, SixAxisLineWithAStartRateBelowOnePulsePerStepEnds) {
    StartWith("G91\nG01 X10 F600 A0.05 F0.1\nM02\n");
    EXPECT_EQ(RunGuarded(), 0);
    EXPECT_EQ(Kept(kAxisX), 10000);
    EXPECT_EQ(Kept(kAxisA), std::lround(0.05 / g_mmPerPulseA.load()));
}

TEST_F(MovesOnLoopback, LinesThatCannotRunAreRefusedNamingTheLineAndCountNoPiece) {
    struct Case {
        const char* program;
        const char* message;
    } cases[] = {
        {"G91\nG06 R1 R5 F300\nM02\n", "G06 R1 R5 F300"},        // helix without pitch
        {"G91\nG16 R10 R20 P2 F0\nM02\n", "第2行 速度为0, 不能运行: F0"},  // spiral without feed
        {"G91\nG51 P0\nG01 X5 F600\nM02\n", "第2行 比例为0: G51 P0"},
        {"G91\nG02 X10 Y0 R2 F600\nM02\n", "第2行 G02、G03圆弧半径错误: R2"},
        // Seen by the check: refused before the cut before it runs.
        {"G91\nG01 X5 F600\nG02 X10 Y0 R2\nM02\n", "第3行 G02、G03圆弧半径错误: R2"},
        {"G90\nG01 X5 F600\nG03 X0 Y0 R1\nM02\n", "第3行 G02、G03圆弧半径错误: R1"},
        {"G91\nG16 R0 R5 P0\nM02\n", "第2行 螺旋线起始半径为0: G16 R0"},
        {"G91\nG04 P99999999999\nG01 X5 F600\nM02\n", "第2行 数值超出范围: P99999999999"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        if (first) StartWith(c.program);
        else Reopen(c.program);
        first = false;
        const int pieces = g_pieceCount.load();
        const size_t boxes = Boxes().size();
        RunGuarded();
        EXPECT_GT(Boxes().size(), boxes);
        EXPECT_TRUE(BoxHas(c.message));
        for (int axis : {kAxisX, kAxisY, kAxisC}) EXPECT_EQ(Kept(axis), 0) << axis;
        EXPECT_EQ(g_pieceCount.load(), pieces);
    }
}

TEST_F(MovesOnLoopback, EscInASpiralAbortsTheRun) {
    StartWith("G91\nG16 R10 R20 P0.5 F600\nG01 X5 F600\nM02\n");
    const int pieces = g_pieceCount.load();
    std::atomic<int> frames{0};
    server_.card().SetFrameHook([&](size_t, const uint8_t* raw) {
        if (g_currentLine.load() == 1 && HasSteps(raw) && ++frames == 20) {
            ui::SetKeyState(ui::VK_ESCAPE, true);
            ui::SetKeyState(ui::VK_ESCAPE, false);
        }
    });
    EXPECT_EQ(RunGuarded(), 1);
    server_.card().SetFrameHook(nullptr);
    EXPECT_GE(frames.load(), 20);
    EXPECT_EQ(g_pieceCount.load(), pieces);
    // The line after the spiral never ran: X holds only what the spiral moved, well below 5 mm.
    EXPECT_LT(std::llabs(Kept(kAxisX)), 1000);
}

}  // namespace
