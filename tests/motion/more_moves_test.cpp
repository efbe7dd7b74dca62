// The six-value, extra-axes, tangential-line, six-axis and B-spline executors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/stage_power.h"
#include "motion/bspline_span.h"
#include "motion/extra_axes_move.h"
#include "motion/six_axis_move.h"
#include "motion/tangential_line.h"
#include "tests/motion/linear_fixture.h"

namespace {

using lintest::Frame;

class MoreMoves : public lintest::LinearFixture {
protected:
    void SetInputBit(int bit) {
        uint8_t in[4] = {0, 0, 0, 0};
        if (bit >= 0) in[3 - bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
        card().SetInputs(in);
        for (int i = 0; i < 3; ++i) {
            SendSegment(MakeIdleSegment(0));
            ScanCardInputs();
        }
    }
};

// ---------------------------------------------------------------- six-value move

TEST_F(MoreMoves, SixValueMoveStopsAtAnActiveALimit) {
    SetInputBit(kLimitAPlus);
    Settle();
    EXPECT_EQ(ExecLinearMoveMultiAxis(nullptr, 0, 0, 0, 5, 0, 0, 0, 0, 600, 1, nullptr, 1), 1);
    EXPECT_TRUE(MoveFrames().empty());
    SetInputBit(-1);
}

TEST_F(MoreMoves, SixValueBackRunTakesAAlongWithX) {
    card().SetMode(cardsim::Mode::kRealTime);
    Settle();
    bool paused = false, backed = false;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 30) {
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && !backed && g_moveFinished.load() == 1) {
            g_backEvent.Set();
            backed = true;
        }
    });
    ASSERT_EQ(ExecLinearMoveMultiAxis(nullptr, 10, 0, 0, 20, 0, 0, 0, 0, 1200, 3, nullptr, 1), 0);
    card().SetFrameHook(nullptr);
    ASSERT_TRUE(backed);
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], 0);
    EXPECT_EQ(kept[kAxisA], 0);
}

TEST_F(MoreMoves, SixValueRotaryAxesCountByTheirSpeedRatios) {
    g_speedRatioAWork = g_speedRatioADry = g_speedRatioBWork = g_speedRatioBDry = 2.0f;
    g_stageRemaining = 0.0f;
    float seen = -1.0f;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (n == skip_ + 1) seen = g_stageRemaining.load();  // raised to the path length at the start
    });
    ASSERT_EQ(ExecLinearMoveMultiAxis(nullptr, 0, 0, 0, 20, 0, 0, 0, 0, 600, 3, nullptr, 1), 0);
    card().SetFrameHook(nullptr);
    EXPECT_NEAR(seen, 10.0f, 0.05f);  // 20 degrees at ratio 2 count as 10
    EXPECT_EQ(Kept()[kAxisA], 20000);
}

// ---------------------------------------------------------------- extra axes

TEST_F(MoreMoves, ExtraAxesWithoutASecondCard) {
    EXPECT_EQ(ExecLinearMoveExtraAxes(nullptr, 0.00005, 0, 0, 0, 600, 3, 0), 0);
    EXPECT_TRUE(Frames().empty());

    g_outputWord2 = 0;
    g_posU = 0;
    EXPECT_EQ(ExecLinearMoveExtraAxes(nullptr, 5, 0, -2, 0, 600, 3, 0), 1);
    EXPECT_EQ(g_outputWord2.load() & 0x0F00, 0x0100);  // U plus, W minus
    EXPECT_EQ(g_posU.load(), 0);
    EXPECT_TRUE(MoveFrames().empty());  // nothing went to the first card

    g_stepEqW = 2.0f;
    ExecLinearMoveExtraAxes(nullptr, 0, 0, 3, 0, 600, 3, 0);
    EXPECT_FLOAT_EQ(g_moveStepEq.load(), 2.0f);

    // 0.4 pulse twice: nothing to send, then one pulse (which the missing card refuses).
    g_residueU = 0.0;
    EXPECT_EQ(ExecLinearMoveExtraAxes(nullptr, 0.0004, 0, 0, 0, 600, 3, 0), 0);
    EXPECT_EQ(ExecLinearMoveExtraAxes(nullptr, 0.0004, 0, 0, 0, 600, 3, 0), 1);
}

TEST_F(MoreMoves, ExtraAxesPlanning) {
    ExecLinearMoveExtraAxes(nullptr, 10, 0, 0, 0, 600, 1, 0);  // a jog step
    EXPECT_DOUBLE_EQ(LastExtraAxesPlan().Vs, 2000);
    EXPECT_DOUBLE_EQ(LastExtraAxesPlan().Ve, 1600);

    struct Case {
        double feed, margin;
    } cases[] = {{30000, 0.49}, {20000, 0.1}, {40000, 0.1}};
    for (const Case& c : cases) {
        g_cornerSeverity = 1.0;
        g_pathControl = 0;
        ExecLinearMoveExtraAxes(nullptr, 2000, 0, 0, 0, c.feed, 3, 0);
        EXPECT_NEAR(LastExtraAxesPlan().Db - LastExtraAxesPlan().D, c.margin, 1e-9) << c.feed;
    }
}

// ---------------------------------------------------------------- tangential line

class TangentialLine : public MoreMoves {
protected:
    void SetUp() override {
        MoreMoves::SetUp();
        g_tangentAngle = g_tangentAnglePrev = 0.0;
        g_tangentPathX = g_tangentPathY = 0.0;
        g_tangentMachX = g_tangentMachY = 0;
        g_tangentCarryX = g_tangentCarryY = g_tangentCarryC = 0.0;
        g_tangentPulsesX = g_tangentPulsesY = g_tangentPulsesC = 0;
    }
};

TEST_F(TangentialLine, StraightAlongXAtZeroAngle) {
    ASSERT_EQ(ExecLinearMoveTangential(nullptr, 10, 0, 600, 3, 1), 0);
    const auto frames = MoveFrames();
    ASSERT_FALSE(frames.empty());
    // (The link shortens the first step after a direction change a little.)
    for (size_t i = 1; i + 1 < frames.size(); ++i) {
        EXPECT_EQ(frames[i].count[kAxisX], 100);
        EXPECT_EQ(frames[i].period[kAxisX], 5000);
        EXPECT_EQ(frames[i].count[kAxisC], 0);
    }
    EXPECT_EQ(g_tangentPulsesX, 10000);
}

TEST_F(TangentialLine, QuarterTurnMovesPathXAlongMinusY) {
    g_tangentAngle = g_tangentAnglePrev = 1.57079632679485;
    ASSERT_EQ(ExecLinearMoveTangential(nullptr, 1, 0, 600, 3, 1), 0);
    EXPECT_EQ(g_tangentPulsesX, 0);
    EXPECT_NEAR(g_tangentPulsesY, -1000, 1);
    EXPECT_EQ(g_tangentPulsesC, 0);
}

TEST_F(TangentialLine, StepPrimitiveTurnsTheShortWayAndHoldsOnePulseReversals) {
    g_tangentAnglePrev = 6.28;
    g_tangentAngle = 0.01;
    OutputTangentialStep(nullptr, 0, 0, 1);
    // -6.27 rad is +0.0132 rad the short way: 756 thousandths of a degree.
    EXPECT_NEAR(g_tangentPulsesC, 756, 1);
    g_tangentAngle = g_tangentAnglePrev = 0.0;

    OutputTangentialStep(nullptr, 5, 0, 1);
    OutputTangentialStep(nullptr, -1, 0, 1);
    EXPECT_EQ(g_tangentPulsesX, 5);  // the one-pulse reversal is held back
    OutputTangentialStep(nullptr, 3, 0, 1);
    EXPECT_EQ(g_tangentPulsesX, 7);  // and paid out with the next step
}

TEST_F(TangentialLine, OverrideHalvesTheFeedFromTheFirstSegment) {
    g_feedOverride = 0.5;
    ASSERT_EQ(ExecLinearMoveTangential(nullptr, 2, 0, 600, 3, 1), 0);
    EXPECT_EQ(MoveFrames().front().count[kAxisX], 50);
}

// ---------------------------------------------------------------- six-axis move

TEST_F(MoreMoves, SixAxisMoveRunsEachAxisOnItsOwnRamp) {
    g_startSpeed = 150.0f;  // a quarter of X's feed
    ASSERT_EQ(ExecLinearMoveSixAxis(nullptr, 10, 600, 0, 0, 0, 0, 0, 0, 90, 1800, 0, 0, 3, 1), 0);
    const auto frames = MoveFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().count[kAxisX], 25);   // 2,500 pulses/s
    EXPECT_EQ(frames.front().count[kAxisA], 75);   // 7,500 pulses/s
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], 10000);
    EXPECT_EQ(kept[kAxisA], 90000);
    // X ends before A: the axes are not tied together.
    size_t lastX = 0, lastA = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].count[kAxisX] > 0) lastX = i;
        if (frames[i].count[kAxisA] > 0) lastA = i;
    }
    EXPECT_LT(lastX, lastA);
}

TEST_F(MoreMoves, SixAxisCountsGoToTheNearestPulseAndSettingsKeepTheirNewValues) {
    ASSERT_EQ(ExecLinearMoveSixAxis(nullptr, 0.0006, 600, 0.0004, 600, 1, 600, 0, 0, 0, 0, 0, 0, 3, 1), 0);
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], 1);
    EXPECT_EQ(kept[kAxisY], 0);
    EXPECT_EQ(g_startRateZ.load(), 2500);  // a quarter of Z's 10,000 pulses/s, kept
    EXPECT_EQ(g_accelStepZ.load(), 20);
}

TEST_F(MoreMoves, SixAxisPauseAndContinueKeepEachAxisAtItsRate) {
    card().SetMode(cardsim::Mode::kRealTime);
    g_startSpeed = 150.0f;
    Settle();
    size_t pausedAt = 0;
    bool continued = false;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (pausedAt == 0 && n == skip_ + 80) {
            g_pauseEvent.Set();
            pausedAt = n - skip_;
        } else if (pausedAt != 0 && !continued && g_moveFinished.load() == 1) {
            g_continueEvent.Set();
            continued = true;
        }
    });
    ASSERT_EQ(ExecLinearMoveSixAxis(nullptr, 20, 600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1), 0);
    card().SetFrameHook(nullptr);
    ASSERT_TRUE(continued);
    // The first steps after the hold run at the feed's 100 pulses per 10 ms, with no new ramp.
    const auto frames = Frames();
    size_t i = pausedAt, idle = 0;
    for (; i < frames.size() && idle < 5; ++i) idle = lintest::HasSteps(frames[i]) ? 0 : idle + 1;  // into the hold
    while (i < frames.size() && !lintest::HasSteps(frames[i])) ++i;                                // to the continue
    ASSERT_LT(i, frames.size());
    EXPECT_EQ(frames[i].count[kAxisX], 100);
    EXPECT_EQ(Kept()[kAxisX], 20000);
}

// X and Y on their own feeds, paused and continued with the laser on (the sender blends) or off:
// every pulse reaches the card once, and the position counters follow the card.
TEST_F(MoreMoves, SixAxisPausesKeepTheCardsTotalsExact) {
    card().SetMode(cardsim::Mode::kRealTime);
    struct Case {
        const char* name;
        int pauses;
    } cases[] = {{"pause once", 1}, {"pause twice", 2}};
    for (bool laser : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (laser ? ", laser on" : ", laser off"));
            g_outputWord = laser ? 0x000C : 0;
            g_laserOn = laser ? 1 : 0;
            g_lastDirX = g_lastDirY = 1;
            while (card().QueueLevel() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Settle();
            const int pos0[2] = {g_posX.load(), g_posY.load()};
            g_moveFinished = 0;
            int paused = 0, continued = 0;
            size_t pauseAt = skip_ + 30;
            card().SetFrameHook([&](size_t n, const uint8_t*) {
                // A pause only once the move runs again: the continue may still wait in its event.
                if (paused == continued && paused < c.pauses && n >= pauseAt && g_moveFinished.load() == 0) {
                    // Once the card ran part of its queue at full feed: a deep take-back.
                    if (paused == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    g_pauseEvent.Set();
                    ++paused;
                } else if (paused > continued && g_moveFinished.load() == 1) {
                    g_continueEvent.Set();
                    ++continued;
                    pauseAt = n + 5;  // the next pause comes while the axes run again
                }
            });
            const int r = ExecLinearMoveSixAxis(nullptr, 20, 1200, 5, 300, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1);
            card().SetFrameHook(nullptr);
            EXPECT_EQ(r, 0);
            EXPECT_EQ(continued, c.pauses);
            bool held = false;
            double fastestX = 0;
            for (const Frame& f : Frames()) {
                held = held || (f.command && f.code == kCardHold && f.holdCount > 0);
                if (!f.command && f.count[kAxisX] > 0) fastestX = std::max(fastestX, 50000000.0 / f.period[kAxisX]);
            }
            EXPECT_TRUE(held);  // the card's queue was taken back
            // The blending shifts a few steps between neighbours, but X keeps to its feed.
            EXPECT_LT(fastestX, 1.2 * 20000);
            g_laserOn = 0;  // as the M08 after it: the delay line no longer blends
            const auto kept = Kept();
            EXPECT_EQ(kept[kAxisX], 20000);
            EXPECT_EQ(kept[kAxisY], 5000);
            EXPECT_EQ(g_posX.load() - pos0[0], kept[kAxisX]);
            EXPECT_EQ(g_posY.load() - pos0[1], kept[kAxisY]);
        }
    }
    g_outputWord = 0;
    g_laserOn = 0;
}

TEST_F(MoreMoves, SixAxisRatesBelowOnePulsePerStepStillEnd) {
    struct Case {
        const char* what;
        double dX, FX, dA, FA;
        float startSpeed;
    } cases[] = {
        {"X with a start speed below a pulse per step", 0.05, 600, 0, 0, 0.01f},
        {"A with a feed below a pulse per step", 10, 600, 0.05, 0.1, 150.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        g_startSpeed = c.startSpeed;
        // Esc as a last resort, so that a move without end fails instead of hanging.
        std::atomic<bool> done{false}, pressed{false};
        std::thread guard([&] {
            for (int i = 0; i < 1500 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!done.load()) {
                pressed = true;
                ui::SetKeyState(ui::VK_ESCAPE, true);
                ui::SetKeyState(ui::VK_ESCAPE, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const int r = ExecLinearMoveSixAxis(nullptr, c.dX, c.FX, 0, 0, 0, 0, 0, 0, c.dA, c.FA, 0, 0, 3, 1);
        done = true;
        guard.join();
        EXPECT_FALSE(pressed.load());
        EXPECT_EQ(r, 0);
        const auto kept = Kept();
        EXPECT_EQ(kept[kAxisX], std::llround(c.dX * 1000));
        EXPECT_EQ(kept[kAxisA], std::llround(c.dA * 1000));
    }
}

TEST_F(MoreMoves, SixAxisRefusesAnAxisWithoutFeed) {
    EXPECT_EQ(ExecLinearMoveSixAxis(nullptr, 10, 600, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1), 1);
    EXPECT_EQ(lintest::Messages().size(), 1u);
    EXPECT_TRUE(MoveFrames().empty());
}

TEST_F(MoreMoves, SixAxisCLimitStopsOnlyTheMoveTowardsIt) {
    SetInputBit(kLimitCPlus);
    Settle();
    EXPECT_EQ(ExecLinearMoveSixAxis(nullptr, 0, 0, 0, 0, 0, 0, 5, 600, 0, 0, 0, 0, 3, 1), 1);
    EXPECT_TRUE(MoveFrames().empty());
    EXPECT_EQ(ExecLinearMoveSixAxis(nullptr, 0, 0, 0, 0, 0, 0, -1, 600, 0, 0, 0, 0, 3, 1), 0);
    SetInputBit(-1);
}

// ---------------------------------------------------------------- B-spline span

class BSpline : public MoreMoves {
protected:
    void SetUp() override {
        MoreMoves::SetUp();
        const double knots[6] = {0, 1, 2, 3, 4, 5};
        for (int i = 0; i < 6; ++i) g_splineKnots[i] = knots[i];
        g_splineLastX = g_splineLastY = 0.0;
        g_startSpeed = 300.0f;
        g_pathSpeed = 300.0f;
    }
    // Control points along X whose span runs from about 0 to `len` mm.
    int Span(double len, double feed) {
        double x0, y0;
        BSplinePoint(pts(len), zeros, g_splineKnots[2], &x0, &y0);
        g_splineLastX = x0 - 0.01;  // the first chord reaches the span's start
        return ExecBSplineSpan(nullptr, -len, 0, 0, 0, len, 0, 2 * len, 0, 1, 1, feed, 3, nullptr, 1);
    }
    const double* pts(double len) {
        p_[0] = -len;
        p_[1] = 0;
        p_[2] = len;
        p_[3] = 2 * len;
        return p_;
    }
    double p_[4];
    const double zeros[4] = {0, 0, 0, 0};
};

TEST_F(BSpline, ChordCountFollowsLengthAndFeed) {
    struct Case {
        double len;
        size_t chords;
    } cases[] = {{10, 160}, {0.2, 10}};
    for (const Case& c : cases) {
        Settle();
        ASSERT_EQ(Span(c.len, 600), 0);
        SendSegment(MakeIdleSegment(g_outputWord.load()));  // the held chord goes out
        EXPECT_EQ(MoveFrames().size(), c.chords) << c.len;
    }
}

TEST_F(BSpline, NothingToDo) {
    g_splineLastX = 5.0;
    EXPECT_EQ(ExecBSplineSpan(nullptr, 0, 0, 0, 0, 5.005, 0, 5.005, 0, 1, 1, 600, 3, nullptr, 1), 0);
    g_splineKnots[3] = g_splineKnots[2];
    g_splineLastX = 0.0;
    EXPECT_EQ(ExecBSplineSpan(nullptr, 0, 0, 1, 0, 2, 0, 3, 0, 1, 1, 600, 3, nullptr, 1), 0);
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(ExecBSplineSpan(nullptr, 0, 0, 1, 0, 2, 0, 3, 0, 1, 1, 0, 3, nullptr, 1), 1);  // no feed
}

TEST_F(BSpline, ALongChordGoesAsARemainderAndTenParts) {
    g_startSpeed = 10.0f;  // chords of 0.025 mm at 10 mm/min: 150 ms each
    g_pathSpeed = 10.0f;
    g_accelStepX = 1;
    g_splinePulsesX = 0;
    ASSERT_EQ(Span(0.5, 600), 0);  // 20 chords
    // At least the slow first chords go as a remainder and ten parts (the speed then grows).
    EXPECT_GE(Frames().size(), 20u + 3u * 10u);
    EXPECT_EQ(Kept()[kAxisX], g_splinePulsesX);
}

TEST_F(BSpline, AJogInThePauseIsUndoneOnContinue) {
    g_pauseEvent.Set();
    bool jogged = false;
    int held = 0;
    card().SetFrameHook([&](size_t, const uint8_t*) {
        if (!jogged && g_manualOpsAllowed.load() == 1 && ++held == 5) {
            g_stepCount[0] = 3;  // however small
            g_continueEvent.Set();
            jogged = true;
        }
    });
    ASSERT_EQ(Span(2, 600), 0);
    card().SetFrameHook(nullptr);
    bool returned = false;
    for (const Frame& f : Frames()) returned = returned || (!f.command && f.period[kAxisX] == 110 && !lintest::HasSteps(f));
    EXPECT_TRUE(returned);
}

}  // namespace
