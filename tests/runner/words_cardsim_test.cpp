// Part programs of feed moves, a dwell and a subprogram run on a thread of the test, as the
// panel's run thread calls the runner, against the card emulator on loopback: the pulses the
// card keeps, also after a pause, a retrace into the line before and a continue.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/input_scan.h"
#include "tests/common/wait.h"
#include "tests/runner/words_loopback.h"

namespace {

const char* const kFourXThenY = "G91\nG01 X2 F600\nG01 X2\nG01 X2\nG01 X2\nG01 Y5\nM02\n";

TEST_F(WordsOnLoopback, FeedMovesKeepTheirPulses) {
    StartWith(kFourXThenY);
    EXPECT_EQ(RunOnThread(), 0);
    EXPECT_EQ(Kept(kAxisX), 8000);
    EXPECT_EQ(Kept(kAxisY), 5000);
}

TEST_F(WordsOnLoopback, PauseBackIntoTheLineBeforeAndContinueKeepThePulses) {
    // The last X line longer than the card's queue: the head still runs it when the sender is in Y.
    StartWith("G91\nG01 X2 F600\nG01 X2\nG01 X2\nG01 X20\nG01 Y5\nM02\n");
    std::atomic<int> stage{0};
    std::atomic<int> framesInY{0}, framesBack{0};
    const int result = RunWithHook([&](size_t, const uint8_t*) {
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
    EXPECT_EQ(result, 0);
    EXPECT_EQ(stage.load(), 4);
    EXPECT_EQ(Kept(kAxisX), 26000);
    EXPECT_EQ(Kept(kAxisY), 5000);
}

// A rapid to the contour, the contour, a rapid home: pause in the given line once the head has
// passed `pauseAtX` pulses, run back (twice: on into the line before), then continue, in one or
// more rounds. The head must cut the contour where it lies and end at the program's end point.
const char* const kRapidContour =
    "G90\nG00 X2 Y2\nG01 X4 Y2 F3000\nG01 X4 Y3\nG01 X2 Y3\nG01 X2 Y2\nG00 X0 Y0\nM02\n";

struct BackCase {
    const char* name;
    int pauseLine;
    long long pauseAtX;
    int backs;   // 1: back to the start of the paused line; 2: on through the line before
    int rounds;  // pauses in the line, each after the continue of the one before
};

TEST_F(WordsOnLoopback, PauseBackAndContinueCutTheContourInPlaceAndEndAtTheProgramEnd) {
    const BackCase cases[] = {
        {"back in the first rapid", 1, 800, 1, 1},
        {"back in the first cut", 2, 3000, 1, 1},
        {"back from the first cut through the rapid", 2, 3000, 2, 1},
        // The second retrace passes the rapid that the first one ran again.
        {"twice back from the first cut through the rapid", 2, 3000, 2, 2},
    };
    bool started = false;
    for (const BackCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        if (!started) {
            StartWith(kRapidContour);
            started = true;
        } else {
            Reopen(kRapidContour);
        }
        std::atomic<int> stage{0}, round{1};
        std::atomic<long long> maxX{0}, maxY{0};
        const int result = RunWithHook([&](size_t, const uint8_t*) {
            const long long x = Kept(kAxisX), y = Kept(kAxisY);
            if (x > maxX.load()) maxX = x;
            if (y > maxY.load()) maxY = y;
            switch (stage.load()) {
            case 0:
                if (g_currentLine.load() == bc.pauseLine && g_runDirection.load() == 1 && x > bc.pauseAtX) {
                    g_pauseEvent.Set();
                    stage = 1;
                }
                break;
            case 1:
                if (g_moveFinished.load() == 1 && g_manualOpsAllowed.load() == 1) {
                    g_backEvent.Set();
                    stage = 2;
                }
                break;
            case 2:
                // Retracing (the back was taken): the next request waits for the start of the line.
                if (g_moveInterruptState.load() == 7) {
                    if (bc.backs == 2) {
                        g_backEvent.Set();
                        stage = 3;
                    } else {
                        g_continueEvent.Set();
                        stage = 4;
                    }
                }
                break;
            case 3:
                if (g_runDirection.load() == -1 && g_currentLine.load() == bc.pauseLine - 1) {
                    g_continueEvent.Set();
                    stage = 4;
                }
                break;
            case 4:
                // Going forward again: the next round pauses in the same line.
                if (round.load() < bc.rounds && g_moveInterruptState.load() == 3 && g_runDirection.load() == 1 &&
                    x < bc.pauseAtX) {
                    ++round;
                    stage = 0;
                }
                break;
            default:
                break;
            }
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(stage.load(), 4);
        EXPECT_EQ(round.load(), bc.rounds);
        EXPECT_EQ(maxX.load(), 4000);
        EXPECT_EQ(maxY.load(), 3000);
        EXPECT_EQ(Kept(kAxisX), 0);
        EXPECT_EQ(Kept(kAxisY), 0);
        EXPECT_EQ(g_posX.load(), 0);
        EXPECT_EQ(g_posY.load(), 0);
    }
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
