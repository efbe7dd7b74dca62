// The Bezier curve and the ramped quarter circle against the card model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/stage_power.h"
#include "motion/bspline_span.h"
#include "motion/curve_moves.h"
#include "tests/arcs/arc_fixture.h"

namespace {

using lintest::Frame;

class Bezier : public arctest::ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        g_startSpeed = 100.0f;
        g_pathSpeed = 0.0f;
        g_splinePulsesX = g_splinePulsesY = 0;
        LoadRows({"G08 X15 Y0 X5 Y10 X10 Y10 F600", "M02"});
        g_currentLine = 0;
    }
    int Curve(double feed, int continues = 0) {
        return ExecBezierMove(nullptr, 0, 0, 5, 10, 10, 10, 15, 0, continues, feed, 3, 1, 1);
    }
};

TEST_F(Bezier, PulsesSentEndOnTheCurvesEndToTheNearestPulse) {
    struct Case {
        double p[8];
        double feed;
    } cases[] = {
        {{0, 0, 5, 10, 10, 10, 15, 0}, 600},
        {{0, 0, -3.3333, 7.1111, 12.777, -4.2, 9.87654, 3.21}, 1500},
        {{2, 1, 2, 8, -6, 8, -6, 1}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        Settle();
        g_splinePulsesX = g_splinePulsesY = 0;
        ASSERT_EQ(ExecBezierMove(nullptr, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7], 0, c.feed,
                                 3, 1, 1),
                  0);
        const auto kept = Kept();
        const double dx = (c.p[6] - c.p[0]) * 1000, dy = (c.p[7] - c.p[1]) * 1000;
        // The last chord takes what the carries held back: no part of a pulse is lost.
        EXPECT_NEAR(kept[kAxisX], dx, 0.5);
        EXPECT_NEAR(kept[kAxisY], dy, 0.5);
        EXPECT_EQ(g_splinePulsesX, kept[kAxisX]);
        EXPECT_EQ(g_splinePulsesY, kept[kAxisY]);
        EXPECT_EQ(g_posX.load() - 0, g_splinePulsesX);
        g_posX = 0;
        g_posY = 0;
    }
}

TEST_F(Bezier, APolygonShorterThanOneStepRunsStraightInOneStep) {
    // 600 mm/min covers 1/12 mm per step: a 0.03 mm polygon is one step.
    ASSERT_EQ(ExecBezierMove(nullptr, 0, 0, 0.01, 0.005, 0.02, 0.005, 0.03, 0, 0, 600, 3, 1, 1), 0);
    Kept();  // the delay line gives up the last segment
    const auto moves = MoveFrames();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].count[kAxisX], 30);
    EXPECT_EQ(moves[0].count[kAxisY], 0);
}

TEST_F(Bezier, WithTheContinueFlagTheSpeedStaysUpForTheNextCurve) {
    ASSERT_EQ(Curve(600, 0), 0);
    EXPECT_FLOAT_EQ(g_pathSpeed.load(), 100.0f);  // ramped down to the start speed
    Settle();
    ASSERT_EQ(Curve(600, 1), 0);
    EXPECT_GE(g_pathSpeed.load(), 600.0f);
    const int slowFirst = MoveFrames().front().period[kAxisY];
    // The next curve starts at the speed reached: its first step is six times shorter.
    Settle();
    ASSERT_EQ(Curve(600, 1), 0);
    const int fastFirst = MoveFrames().front().period[kAxisY];
    EXPECT_LT(fastFirst * 5, slowFirst);
}

std::vector<std::string> g_feedTexts;
void RecordBar(int id, const char* text) {
    if (id == 1281) g_feedTexts.push_back(text);
}

TEST_F(Bezier, TheOverrideChangesTheShownFeedNotTheSpeed) {
    std::vector<std::vector<int>> periods[2];
    std::vector<std::string> shown[2];
    SetCoordinateBarWriter(RecordBar);
    for (int k = 0; k < 2; ++k) {
        Settle();
        g_pathSpeed = 0.0f;
        g_feedOverride = k == 0 ? 1.0 : 0.5;
        g_feedTexts.clear();
        ASSERT_EQ(Curve(600), 0);
        Kept();
        for (const Frame& f : MoveFrames()) periods[k].push_back({f.period[kAxisX], f.count[kAxisX], f.period[kAxisY], f.count[kAxisY]});
        shown[k] = g_feedTexts;
    }
    SetCoordinateBarWriter(nullptr);
    // The first frame's X period is past the card's range and left to the delay line's clamp.
    ASSERT_EQ(periods[0].size(), periods[1].size());
    for (size_t i = 1; i < periods[0].size(); ++i) EXPECT_EQ(periods[0][i], periods[1][i]) << i;
    ASSERT_FALSE(shown[0].empty());
    EXPECT_NE(shown[0].front(), shown[1].front());
}

TEST_F(Bezier, AFeedOfZeroMovesNothingAndNamesTheLine) {
    EXPECT_EQ(Curve(0), 1);
    EXPECT_TRUE(MoveFrames().empty());
    ASSERT_EQ(lintest::Messages().size(), 1u);
    EXPECT_NE(lintest::Messages()[0].find("G08 X15 Y0 X5 Y10 X10 Y10 F600"), std::string::npos);
}

TEST_F(Bezier, SlowStepsConvertTheSpeedInTheFeedsUnit) {
    // One straight step of 0.5 mm at the start speed of 100 lasts 300 ms: ten equal segments,
    // each at the rate of the path speed in the feed's unit, 15 units faster than the one before.
    for (int unit : {0, 1}) {
        SCOPED_TRACE(unit);
        Settle();
        g_speedUnitMmPerSec = unit;
        g_pathSpeed = 0.0f;
        ASSERT_EQ(ExecBezierMove(nullptr, 0, 0, 0.1667, 0, 0.3333, 0, 0.5, 0, 0, 3000, 3, 1, 1), 0);
        Kept();
        const auto moves = MoveFrames();
        ASSERT_EQ(moves.size(), 10u);
        // The last one slowed in the delay line before the idle segment that pushed it out.
        for (int k = 0; k < 9; ++k) {
            const double speed = 100.0 + 15.0 * k;
            const double rate = unit == 1 ? speed * 1000 : speed * 50.0 / 3.0;
            EXPECT_EQ(moves[k].count[kAxisX], 50);
            EXPECT_NEAR(moves[k].period[kAxisX], 50000000.0 / rate, 1.0 + 50000000.0 / rate * 0.001);
        }
    }
    g_speedUnitMmPerSec = 0;
}

TEST_F(Bezier, StopWhileMovingEndsTheCurve) {
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (n == skip_ + 30) g_stopEvent.Set();
    });
    EXPECT_EQ(Curve(600), 1);
    card().SetFrameHook(nullptr);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_LT(Kept()[kAxisX], 15000);
    EXPECT_FALSE(g_stopEvent.Wait(0));
}

class BezierHeld : public Bezier {
protected:
    void SetUp() override {
        Bezier::SetUp();
        g_outputWord = 0x000C;  // laser and gas
        g_laserOn = 1;
    }
};

TEST_F(BezierHeld, PauseThenTheStartInputGoesOnWithLaserAndGasOff) {
    const uint8_t start[4] = {0, 0x08, 0, 0}, none[4] = {0, 0, 0, 0};
    bool paused = false, pressed = false, released = false;
    card().SetFrameHook([&](size_t n, const uint8_t* raw) {
        const Frame f = lintest::DecodeFrame(std::vector<uint8_t>(raw, raw + kFrameBytes));
        if (!paused && n == skip_ + 20) {
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && !pressed && g_manualOpsAllowed.load() == 1) {
            card().SetInputs(start);
            pressed = true;
        } else if (pressed && !released && lintest::HasSteps(f)) {
            card().SetInputs(none);
            released = true;
        }
    });
    EXPECT_EQ(Curve(600), 0);
    card().SetFrameHook(nullptr);
    EXPECT_TRUE(released);
    EXPECT_EQ(g_outputWord.load() & 0x000C, 0);
    EXPECT_EQ(g_outputWord.load() & 0x0040, 0x0040);  // the shutter turned with the laser on
    const auto kept = Kept();
    EXPECT_NEAR(kept[kAxisX], 15000, 1);
    EXPECT_NEAR(kept[kAxisY], 0, 1);
}

TEST_F(BezierHeld, PauseThenContinueRestoresTheOutputs) {
    bool paused = false, continued = false;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 20) {
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && !continued && g_manualOpsAllowed.load() == 1) {
            g_continueEvent.Set();
            continued = true;
        }
    });
    EXPECT_EQ(Curve(600), 0);
    card().SetFrameHook(nullptr);
    EXPECT_TRUE(continued);
    EXPECT_EQ(g_outputWord.load() & 0x00FF, 0x000C);
    EXPECT_EQ(g_moveInterruptState.load(), 3);
    EXPECT_NEAR(Kept()[kAxisX], 15000, 1);
}

TEST_F(BezierHeld, PauseThenF10StaysHeldUntilAStop) {
    bool paused = false;
    int heldFrames = 0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 20) {
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && (heldFrames > 0 || g_manualOpsAllowed.load() == 1)) {
            // F10 asks for the back-run (the panel takes the manual flag back): still held.
            ++heldFrames;
            if (heldFrames == 2) {
                ui::SetKeyState(ui::VK_F10, true);
                g_backEvent.Set();
            }
            if (heldFrames == 60) g_stopEvent.Set();
        }
    });
    EXPECT_EQ(Curve(600), 1);
    card().SetFrameHook(nullptr);
    ui::SetKeyState(ui::VK_F10, false);
    EXPECT_GE(heldFrames, 60);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    EXPECT_EQ(g_runDirection.load(), 1);
    g_backEvent.Reset();
}

class RampedCircle : public arctest::ArcFixture {};

TEST_F(RampedCircle, RadiusZeroIsRefusedWithItsMessage) {
    EXPECT_EQ(ExecCircleMoveRamped(nullptr, 1, 1, 0, 0, 600, 3, 1, 1), 1);
    ASSERT_EQ(lintest::Messages().size(), 1u);
    EXPECT_EQ(lintest::Messages()[0], "圆半径为零");
    EXPECT_TRUE(MoveFrames().empty());
}

TEST_F(RampedCircle, TheFallingAxisIsChosenByTheFirstSegment) {
    struct Case {
        const char* what;
        double r;       // mm: quarter circle from the top of the circle to its right
        int firstX, firstY;  // counts of the first segment with steps
        bool xExact;
    } cases[] = {
        // X total 12 is not triangular: X leads with the rest of 2, then falls from 4.
        {"X leads and falls", 0.012, 2, 0, true},
        // X total 10 is triangular: nothing is left for the first segment and Y falls.
        {"triangular X total", 0.010, 1, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        g_residueX = g_residueY = 0;
        ASSERT_EQ(ExecCircleMoveRamped(nullptr, c.r, -c.r, 0, c.r, 600, 3, 1, 1), 0);
        const auto moves = MoveFrames();
        ASSERT_FALSE(moves.empty());
        EXPECT_EQ(moves[0].count[kAxisX], c.firstX);
        EXPECT_EQ(moves[0].count[kAxisY], c.firstY);
        EXPECT_TRUE(moves[0].word & 0x0100);
        EXPECT_FALSE(moves[0].word & 0x0200);
        const auto kept = Kept();
        if (c.xExact) {
            EXPECT_EQ(kept[kAxisX], 12);
        }
    }
}

TEST_F(RampedCircle, EscStopsIt) {
    ui::SetKeyState(ui::VK_ESCAPE, true);
    ui::SetKeyState(ui::VK_ESCAPE, false);
    EXPECT_EQ(ExecCircleMoveRamped(nullptr, 5, -5, 0, 5, 600, 3, 1, 1), 1);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
}

}  // namespace
