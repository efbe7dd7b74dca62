// The oscillation, helix and spiral against the card model: blocks, timing, ends and the order
// of what the delay line held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/geometry.h"
#include "core/options.h"
#include "motion/curve_moves.h"
#include "platform/ui/dc.h"
#include "tests/arcs/arc_fixture.h"

namespace {

using lintest::Frame;

class SpecialMoves : public arctest::ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        g_skipEmptyHeld = 0;
    }
    // Frames of a phase step: timed waits (no steps, B period of the wait) and X blocks.
    static bool IsWait(const Frame& f) {
        return !f.command && !lintest::HasSteps(f) && f.period[kAxisX] == 100 && f.period[kAxisB] != 10;
    }
    static int SignedX(const Frame& f) { return (f.word & 0x0100) ? f.count[kAxisX] : -f.count[kAxisX]; }
};

TEST_F(SpecialMoves, OscillationStepCountFollowsThePeriod) {
    struct Case {
        double period;
        int steps;
    } cases[] = {{0.05, 9}, {0.1, 9}, {1, 99}, {3, 299}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        Settle();
        EXPECT_EQ(ExecOscillateX(1, 0.0, c.period), 0);
        // An amplitude of 0 sends only the timed 10 ms blocks.
        int waits = 0;
        for (const Frame& f : Frames()) {
            EXPECT_FALSE(lintest::HasSteps(f));
            if (IsWait(f)) {
                ++waits;
                EXPECT_EQ(f.period[kAxisB], 7800);
            }
        }
        EXPECT_EQ(waits, c.steps);
    }
}

TEST_F(SpecialMoves, OscillationSwingsDownTwiceTheAmplitudeAndComesBack) {
    EXPECT_EQ(ExecOscillateX(1, 2.0, 1.0), 0);
    long long x = 0, lowest = 0;
    int lowestAt = -1, step = 0;
    for (const Frame& f : Frames()) {
        if (IsWait(f)) continue;
        if (!lintest::HasSteps(f)) continue;
        x += SignedX(f);
        ++step;
        if (x < lowest) lowest = x, lowestAt = step;
        for (int a = kAxisY; a < kCardAxes; ++a) EXPECT_EQ(f.count[a], 0);
    }
    EXPECT_NEAR(lowest, -4000, 2);
    EXPECT_NEAR(lowestAt, 50, 1);
    EXPECT_LE(std::llabs(x), 5);
    EXPECT_EQ(g_posX.load(), x);  // the counters follow the swing, to its last pulse
}

TEST_F(SpecialMoves, AShortStepIsAWaitAndPulsesOfOnePointThreeMilliseconds) {
    // 10 um of amplitude: every step moves 0 or 1 pulse.
    EXPECT_EQ(ExecOscillateX(1, 0.01, 1.0), 0);
    const auto frames = Frames();
    int moves = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (!lintest::HasSteps(f)) continue;
        ++moves;
        const int n = f.count[kAxisX];
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 7);
        EXPECT_EQ(f.period[kAxisX], 65000);
        ASSERT_GE(i, 1u);
        EXPECT_EQ(frames[i - 1].period[kAxisB], static_cast<int>((10 - 1.3 * n) * 780));
    }
    EXPECT_GT(moves, 10);
}

TEST_F(SpecialMoves, StopDuringTheOscillationEndsItWithOne) {
    g_outputWord = 0x000C;
    g_laserOn = 1;
    g_stopEvent.Set();
    EXPECT_EQ(ExecOscillateX(1, 2.0, 3600.0), 1);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_TRUE(MoveFrames().empty());
    // A stop later on ends it at the next tenth step.
    g_runAbortLatch = 0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (n == skip_ + 100) g_stopEvent.Set();
    });
    EXPECT_EQ(ExecOscillateX(1, 2.0, 3600.0), 1);
    card().SetFrameHook(nullptr);
    EXPECT_LT(Frames().size(), 150u);
}

TEST_F(SpecialMoves, HelixTurnsCWhileXMovesOutToTheSecondRadius) {
    // From radius 1 to 2 at 1 mm per turn: one more turn of C, X out by 1 mm.
    EXPECT_EQ(ExecHelixMove(nullptr, 1.0, 2.0, 1.0, 300.0, 3), 0);
    const auto kept = Kept();
    EXPECT_NEAR(kept[kAxisC], 360000, 1);  // the last block closes to the end
    EXPECT_NEAR(kept[kAxisX], 1000, 1);
    EXPECT_EQ(kept[kAxisY], 0);
    EXPECT_EQ(g_posC.load(), kept[kAxisC]);
    EXPECT_EQ(g_posX.load(), kept[kAxisX]);
    const auto moves = MoveFrames();
    for (size_t i = 0; i < moves.size(); ++i) {
        const Frame& f = moves[i];
        EXPECT_EQ(f.word & 0x0900, 0x0900);  // X and C forward
        // Every block lasts 14 ms on the axis that leads; the last, held back in the delay
        // line, slows before the idle that follows it, as a line's last segment does.
        if (i + 1 < moves.size()) {
            EXPECT_NEAR(f.period[kAxisC] * f.count[kAxisC], 700000, 7000);
        }
    }
}

TEST_F(SpecialMoves, HelixAndSpiralEndsWithoutBlocks) {
    struct Case {
        const char* what;
        bool helix;
        double r0, r1, pitch;
    } cases[] = {
        {"helix end not beyond the first step", true, 1.0, 1.0, 1.0},
        {"helix negative pitch", true, 1.0, 5.0, -1.0},
        {"helix second radius 0", true, 0.0, 0.0, 1.0},
        {"spiral end not beyond the first step", false, 10.0, 10.0, 2.0},
        {"spiral first radius 0", false, 0.0, 10.0, 2.0},
        {"spiral negative first radius", false, -1.0, 10.0, 2.0},
        {"spiral negative pitch", false, 10.0, 20.0, -2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        const int r = c.helix ? ExecHelixMove(nullptr, c.r0, c.r1, c.pitch, 300.0, 3)
                              : ExecSpiralMove(nullptr, c.r0, c.r1, c.pitch, 300.0, 3);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(MoveFrames().empty());
        EXPECT_EQ(g_runAbortLatch.load(), 0);
    }
}

TEST_F(SpecialMoves, EscAbortsHelixSpiralAndOscillation) {
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind == 0 ? "helix" : kind == 1 ? "spiral" : "oscillation");
        Settle();
        g_runAbortLatch = 0;
        g_outputWord = 0x000C;
        g_laserOn = 1;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (n == skip_ + 20) {
                ui::SetKeyState(ui::VK_ESCAPE, true);
                ui::SetKeyState(ui::VK_ESCAPE, false);
            }
        });
        // Slow enough not to end by themselves within the test.
        const int r = kind == 0   ? ExecHelixMove(nullptr, 0.0, 10.0, 0.001, 300.0, 3)
                      : kind == 1 ? ExecSpiralMove(nullptr, 10.0, 20.0, 0.001, 600.0, 3)
                                  : ExecOscillateX(1, 2.0, 3600.0);
        card().SetFrameHook(nullptr);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(g_runAbortLatch.load(), 1);
        EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
        // Seen before the next block: dark from there on, down the stop ramp. The helix's C
        // runs 150,000 steps/s here, a ramp of some ninety blocks.
        const auto frames = Frames();
        EXPECT_LE(frames.size(), kind == 0 ? 140u : 45u);
        for (size_t i = 22; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].word & 0x000C, 0) << i;
            EXPECT_EQ(frames[i].gate, 0) << i;
        }
    }
}

// With nothing queued on the card there is nothing to take back: the helix and the spiral run
// on along their path, dark, down from their speed by the ramp's step a segment (C at 150,000
// steps/s, the spiral's X and Y turning back on the way). After a pause the cut still ends
// exactly where it ends without one; after 结束 the counters keep what the card ran.
TEST_F(SpecialMoves, WithNothingQueuedAStopOrPauseRampsDownAlongThePath) {
    struct Case {
        const char* what;
        std::function<int()> run;
    } cases[] = {
        {"helix", [] { return ExecHelixMove(nullptr, 5.0, 8.0, 1.0, 3000.0, 3); }},
        {"spiral", [] { return ExecSpiralMove(nullptr, 10.0, 14.0, 2.0, 3000.0, 3); }},
    };
    const double step = 1600, floorRate = 2000;  // the fixture's ramp step and start rate
    std::atomic<int>* const pos[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        g_outputWord = 0x0004;
        g_laserOn = 1;
        ASSERT_EQ(c.run(), 0);
        const auto whole = Kept();
        for (bool pause : {false, true}) {
            SCOPED_TRACE(pause ? "pause, then continue" : "stop");
            Settle();
            int pos0[kCardAxes];
            for (int a = 0; a < kCardAxes; ++a) pos0[a] = pos[a]->load();
            g_runAbortLatch = 0;
            g_moveFinished = 0;
            g_outputWord = 0x0004;
            g_laserOn = 1;
            size_t event = 0;
            bool continued = false;
            card().SetFrameHook([&](size_t n, const uint8_t*) {
                if (event == 0 && n == skip_ + 60) {
                    event = n - skip_;
                    (pause ? g_pauseEvent : g_stopEvent).Set();
                } else if (pause && event != 0 && !continued && g_moveFinished.load() == 1) {
                    g_continueEvent.Set();
                    continued = true;
                }
            });
            const int r = c.run();
            card().SetFrameHook(nullptr);
            g_stopEvent.Reset();
            EXPECT_EQ(r, pause ? 0 : 1);
            const auto frames = Frames();
            // The moving frames after the event up to the first still one: the held block, then
            // the ramp.
            std::vector<double> rates;
            for (size_t i = event + 1; i < frames.size() && !frames[i].command && lintest::HasSteps(frames[i]); ++i) {
                EXPECT_EQ(frames[i].word & 0x000C, 0) << i;
                EXPECT_EQ(frames[i].gate, 0) << i;
                int dom = 0;
                for (int a = 1; a < kCardAxes; ++a)
                    if (frames[i].count[a] > frames[i].count[dom]) dom = a;
                rates.push_back(50000000.0 / frames[i].period[dom]);
            }
            ASSERT_GE(rates.size(), 20u);
            EXPECT_GT(rates.front(), 30000);
            for (size_t i = 1; i < rates.size(); ++i) EXPECT_LE(rates[i - 1] - rates[i], step * 1.02) << i;
            EXPECT_LE(rates.back(), floorRate + step);
            const auto kept = Kept();
            if (pause) {
                EXPECT_TRUE(continued);
                for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(kept[a], whole[a]) << "axis " << a;
            } else {
                for (int a = 0; a < kCardAxes; ++a) EXPECT_EQ(pos[a]->load() - pos0[a], kept[a]) << "axis " << a;
            }
        }
    }
    g_outputWord = 0;
    g_laserOn = 0;
}

// A pause in the swing, on a card that queues in real time: what it queues is taken back and
// ramps down dark, nothing lit goes out until Continue, and the swing then ends where it ends
// without the pause.
TEST_F(SpecialMoves, OscillationPausedAndContinuedEndsWhereItWould) {
    card().SetMode(cardsim::Mode::kRealTime);
    Settle();
    g_outputWord = 0x0004;
    g_laserOn = 1;
    ASSERT_EQ(ExecOscillateX(1, 2.0, 1.0), 0);
    while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto whole = Kept();
    Settle();
    g_outputWord = 0x0004;
    g_laserOn = 1;
    size_t paused = 0, continued = 0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (paused == 0 && n == skip_ + 60) {
            paused = n - skip_;
            g_pauseEvent.Set();
        } else if (paused != 0 && continued == 0 && g_moveFinished.load() == 1) {
            continued = n - skip_;
            g_continueEvent.Set();
        }
    });
    EXPECT_EQ(ExecOscillateX(1, 2.0, 1.0), 0);
    card().SetFrameHook(nullptr);
    ASSERT_NE(continued, 0u);
    EXPECT_TRUE(SawCommand(kCardHold));
    const auto frames = Frames();
    for (size_t i = paused + 2; i < continued && i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].word & 0x000C, 0) << i;
        EXPECT_EQ(frames[i].gate, 0) << i;
    }
    while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Kept()[kAxisX], whole[kAxisX]);
    g_outputWord = 0;
    g_laserOn = 0;
}

TEST_F(SpecialMoves, LinesThatWouldNeverEndOrCannotBeSentAreRefused) {
    LoadRows({"G06 R1 R5 P0 F300", "M02"});
    g_currentLine = 0;
    struct Case {
        const char* what;
        int kind;  // 0 helix, 1 spiral, 2 oscillation
        double a, b, pitch, feed;
        const char* message;
    } cases[] = {
        {"helix pitch 0", 0, 1.0, 5.0, 0.0, 300.0, "pitch"},
        {"helix pitch below a pulse of a turn", 0, 1.0, 5.0, 1e-13, 300.0, "pitch"},
        {"helix feed 0", 0, 1.0, 5.0, 1.0, 0.0, "feed"},
        {"spiral pitch 0", 1, 10.0, 20.0, 0.0, 600.0, "pitch"},
        {"spiral feed 0", 1, 10.0, 20.0, 2.0, 0.0, "feed"},
        {"spiral negative feed", 1, 10.0, 20.0, 2.0, -600.0, "feed"},
        // 1000 pulses at most in a segment: 200 mm swung in 0.1 s is far more in 10 ms.
        {"oscillation over the segment limit", 2, 200.0, 0.1, 0, 0, "amplitude"},
    };
    g_chineseUi = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        lintest::Messages().clear();
        const int r = c.kind == 0   ? ExecHelixMove(nullptr, c.a, c.b, c.pitch, c.feed, 3)
                      : c.kind == 1 ? ExecSpiralMove(nullptr, c.a, c.b, c.pitch, c.feed, 3)
                                    : ExecOscillateX(1, c.a, c.b);
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(MoveFrames().empty());
        EXPECT_EQ(g_posX.load(), 0);
        EXPECT_EQ(g_posC.load(), 0);
        ASSERT_EQ(lintest::Messages().size(), 1u);
        EXPECT_NE(lintest::Messages()[0].find(c.message), std::string::npos) << lintest::Messages()[0];
        EXPECT_NE(lintest::Messages()[0].find("G06 R1 R5 P0 F300"), std::string::npos);
    }
}

TEST_F(SpecialMoves, StopOrEmergencyEndsHelixAndSpiralWithOne) {
    for (bool helix : {true, false}) {
        SCOPED_TRACE(helix ? "helix" : "spiral");
        Settle();
        g_runAbortLatch = 0;
        g_stopEvent.Set();
        EXPECT_EQ(helix ? ExecHelixMove(nullptr, 0.0, 10.0, 0.001, 300.0, 3)
                        : ExecSpiralMove(nullptr, 10.0, 20.0, 0.001, 600.0, 3),
                  1);
        EXPECT_EQ(g_runAbortLatch.load(), 1);
        EXPECT_TRUE(MoveFrames().empty());
    }
    g_runAbortLatch = 0;
    g_emergencyCount = 2;
    EXPECT_EQ(ExecHelixMove(nullptr, 0.0, 10.0, 0.001, 300.0, 3), 1);
    g_emergencyCount = 0;
}

TEST_F(SpecialMoves, SpiralFirstStepRunsAlongTheStartCircleAtTheFeed) {
    EXPECT_EQ(ExecSpiralMove(nullptr, 10.0, 12.0, 2.0, 600.0, 3), 0);
    const auto moves = MoveFrames();
    ASSERT_GT(moves.size(), 10u);
    // 600 mm/min for 14 ms: 0.14 mm, all but a trace along +Y at (r0, 0).
    EXPECT_NEAR(moves[0].count[kAxisY], 140, 2);
    EXPECT_LE(moves[0].count[kAxisX], 4);
    EXPECT_TRUE(moves[0].word & 0x0200);
    for (const Frame& f : moves) {
        const int lead = std::max(f.count[kAxisX], f.count[kAxisY]);
        const int p = f.count[kAxisX] >= f.count[kAxisY] ? f.period[kAxisX] : f.period[kAxisY];
        EXPECT_NEAR(static_cast<double>(p) * lead, 700000, 7000);
    }
    // The last block ends on the spiral's end: r1 from the centre (r0 in -X from the start)
    // after (r1 - r0) / pitch turns, one turn here, so 2 mm on in X.
    const auto kept = Kept();
    EXPECT_NEAR(kept[kAxisX], 2000, 1);
    EXPECT_NEAR(kept[kAxisY], 0, 1);
}

TEST_F(SpecialMoves, HelixAndSpiralTraceTheHeadOnTheLiveTrace) {
    // As on the other moves, the trace follows the head's counters block by block and ends
    // where the head stands; nothing goes to a fixed place of the view.
    struct Case {
        bool helix;
        double r0, r1, pitch;
    } cases[] = {{true, 1.0, 2.0, 1.0}, {false, 10.0, 20.0, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.helix ? "helix" : "spiral");
        ui::Surface surface(500, 500);
        ui::Dc dc(&surface);
        g_stepRatioXY = 1.0;
        g_viewScale = 200.0 / (40.0 / g_mmPerPulseX.load());  // the spiral's 40 mm in 200 pixels
        g_viewMinX = 0;
        g_viewMinY = 0;
        g_laserOn = 1;
        const int startPulseX = static_cast<int>(250 / g_viewScale.load()), startPulseY = startPulseX;
        g_tracePulseX = startPulseX;
        g_tracePulseY = startPulseY;
        g_simPixelX = g_tracePixelX = 250;
        g_simPixelY = g_tracePixelY = 250;
        const int x0 = g_posX.load(), y0 = g_posY.load();
        EXPECT_EQ(c.helix ? ExecHelixMove(&dc, c.r0, c.r1, c.pitch, 3000.0, 3)
                          : ExecSpiralMove(&dc, c.r0, c.r1, c.pitch, 3000.0, 3),
                  0);
        EXPECT_EQ(g_tracePulseX.load() - startPulseX, g_posX.load() - x0);
        EXPECT_EQ(startPulseY - g_tracePulseY.load(), g_posY.load() - y0);  // the trace's Y runs down
        EXPECT_EQ(g_simPixelX.load(), g_tracePixelX.load());
        EXPECT_EQ(g_simPixelY.load(), g_tracePixelY.load());
        int drawn = 0;
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 500; ++x) drawn += surface.Pixel(x, y) != 0xFFFFFF;
        EXPECT_GT(drawn, c.helix ? 3 : 50);
        g_laserOn = 0;
    }
}

TEST_F(SpecialMoves, WhatTheDelayLineHeldGoesOutFirstAndTheBlocksInOrder) {
    for (bool helix : {true, false}) {
        SCOPED_TRACE(helix ? "helix, through the delay line" : "oscillation, straight to the card");
        Settle();
        CardSegment held = MakeIdleSegment(g_outputWord.load());
        held.axis[kAxisY] = {1000, 123, 0};
        SendSegment(held);
        EXPECT_EQ(helix ? ExecHelixMove(nullptr, 1.0, 1.2, 1.0, 300.0, 3) : ExecOscillateX(1, 2.0, 0.5), 0);
        const size_t before = card().FrameCount();
        SendSegment(MakeIdleSegment(g_outputWord.load()));
        const auto moves = MoveFrames();
        ASSERT_GE(moves.size(), 3u);
        EXPECT_EQ(moves[0].count[kAxisY], 123);
        for (size_t i = 1; i < moves.size(); ++i) EXPECT_EQ(moves[i].count[kAxisY], 0);
        if (helix) {
            // The helix's last block was held: the next segment sends it.
            EXPECT_EQ(card().FrameCount(), before + 1);
            EXPECT_GT(moves.back().count[kAxisC], 0);
        } else {
            // The empty segment left in the delay line is not sent after the oscillation.
            EXPECT_EQ(card().FrameCount(), before);
        }
    }
}

std::map<int, std::vector<std::string>> g_barTexts;  // coordinate bar texts written, by control
void RecordBarText(int id, const char* text) { g_barTexts[id].push_back(text); }

// The coordinate display follows the head while the curve runs, whatever the move loops' step
// counter stood at before (a jog leaves it anywhere): the helix's C and X, the spiral's X and Y,
// the oscillation's X.
TEST_F(SpecialMoves, TheCoordinateDisplayFollowsTheHeadWhileTheCurveRuns) {
    struct Case {
        const char* what;
        std::vector<int> ids;  // 1326 X, 1327 Y, 1329 C
        std::function<int()> run;
    } cases[] = {
        {"helix", {1326, 1329}, [] { return ExecHelixMove(nullptr, 1.0, 2.0, 1.0, 300.0, 3); }},
        {"spiral", {1326, 1327}, [] { return ExecSpiralMove(nullptr, 1.0, 3.0, 1.0, 300.0, 3); }},
        {"oscillation", {1326}, [] { return ExecOscillateX(1, 2.0, 1.0); }},
    };
    SetCoordinateBarWriter(RecordBarText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        g_stepCounter = 7;
        g_barTexts.clear();
        ASSERT_EQ(c.run(), 0);
        for (int id : c.ids) {
            const std::vector<std::string>& texts = g_barTexts[id];
            const std::set<std::string> distinct(texts.begin(), texts.end());
            EXPECT_GE(distinct.size(), 4u) << "control " << id << " showed " << distinct.size() << " positions";
        }
    }
    SetCoordinateBarWriter(nullptr);
}

}  // namespace

