// The chord arc executors: dashes of laser-on and laser-off segments per chord, exact totals,
// the bound of the laser-on part, and the hold that resumes on the start input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "motion/chord_arc.h"
#include "runner/runner.h"
#include "tests/arcs/arc_fixture.h"
#include "tests/waysout/ways_out.h"

namespace {

using arctest::ArcFixture;
using lintest::Frame;

class ChordArc : public ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        g_chordLength = 1.0;
        g_chordOnFraction = 0.5;
        g_chordArcMode = 1;
        LoadRows({"G09 L1 D0.5", "G03 X-10 Y10 I-10 J0", "M02"});
        g_currentLine = 1;
    }
};

// The dashes as the card gets them: runs of lit and of dark frames, their steps summed.
struct DashRun {
    bool lit;
    long long x = 0, y = 0;
};
std::vector<DashRun> Dashes(const std::vector<Frame>& frames) {
    std::vector<DashRun> runs;
    for (const Frame& f : frames) {
        const bool lit = (f.word & 0x0004) != 0;
        if (runs.empty() || runs.back().lit != lit) runs.push_back({lit});
        runs.back().x += (f.word & 0x0100) ? f.count[kAxisX] : -f.count[kAxisX];
        runs.back().y += (f.word & 0x0200) ? f.count[kAxisY] : -f.count[kAxisY];
    }
    return runs;
}

TEST_F(ChordArc, QuarterCircleIsCutInDashesOfHalfTheChord) {
    ASSERT_EQ(ExecChordArcCCW(nullptr, -10, 10, 10, 0, 600, 3, 1, 1), 0);
    const auto frames = MoveFrames();
    const auto dashes = Dashes(frames);
    ASSERT_GE(dashes.size(), 2u);
    // First chord: X -49, Y 998; laser on for (25, 499), off for (24, 499).
    EXPECT_TRUE(dashes[0].lit);
    EXPECT_EQ(dashes[0].x, -25);
    EXPECT_EQ(dashes[0].y, 499);
    EXPECT_FALSE(dashes[1].lit);
    EXPECT_EQ(dashes[1].x, -24);
    EXPECT_EQ(dashes[1].y, 499);
    EXPECT_NEAR(dashes.size() / 2.0, 16, 1);
    // Each frame's gate goes with its own laser bit, through the sender's delay line.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].gate != 0, (frames[i].word & 0x0004) != 0) << i;
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], -10000);
    EXPECT_EQ(kept[kAxisY], 10000);
    EXPECT_EQ(g_runDirection.load(), 1);
}

// A dashed full circle (G09 L5 D3, G02 X0 Y0 I100 J0) runs at the programmed feed in segments of
// about 10 ms, as every other move does: a dash in one segment of half a second holds the card's
// replies back behind it.
TEST_F(ChordArc, DashesRunAtTheFeedInSegmentsOfAboutTenMs) {
    for (int feed : {1200, 3000}) {
        SCOPED_TRACE(testing::Message() << "F" << feed);
        g_chordLength = 5.0;
        g_chordOnFraction = 0.6;
        g_accelStepX = 500;  // at the feed within a second
        g_residueX = g_residueY = 0;
        g_outputWord = 0;
        g_laserOn = 0;
        Settle();
        ASSERT_EQ(ExecChordArcCW(nullptr, 0, 0, -100, 0, feed, 3, 1, 1), 0);
        const double fullMmPerMin = feed;
        std::vector<double> atFeedMs;
        double fastest = 0;
        long long lit = 0, all = 0;
        const auto frames = MoveFrames();
        for (const Frame& f : frames) {
            long long ticks = 0;
            for (int a = 0; a < kCardAxes; ++a) ticks = std::max(ticks, static_cast<long long>(f.period[a]) * f.count[a]);
            const double ms = ticks * 20e-6;
            EXPECT_LE(ms, 16.0) << "steps " << f.count[kAxisX] << " " << f.count[kAxisY];
            const double mm = std::hypot(f.count[kAxisX], f.count[kAxisY]) * 0.001;
            const double mmPerMin = mm / (ms * 0.001) * 60.0;
            fastest = std::max(fastest, mmPerMin);
            if (mmPerMin > 0.97 * fullMmPerMin && mm > 0.1) atFeedMs.push_back(ms);
            all += f.count[kAxisX] + f.count[kAxisY];
            if (f.word & 0x0004) lit += f.count[kAxisX] + f.count[kAxisY];
        }
        EXPECT_NEAR(fastest, fullMmPerMin, 0.03 * fullMmPerMin);
        // Most of the circle runs at the feed, in segments of 10 ms (a dash's last one 5 to 15).
        ASSERT_GT(atFeedMs.size(), frames.size() / 2);
        std::sort(atFeedMs.begin(), atFeedMs.end());
        EXPECT_NEAR(atFeedMs[atFeedMs.size() / 2], 10.0, 0.5);
        EXPECT_NEAR(static_cast<double>(lit) / all, 0.6, 0.01);
        const auto kept = Kept();
        EXPECT_EQ(kept[kAxisX], 0);
        EXPECT_EQ(kept[kAxisY], 0);
    }
}

TEST_F(ChordArc, LaserOnPartNeverExceedsTheChord) {
    struct Case {
        double fraction;
        bool cw;
    } cases[] = {{1.0, false}, {1.0, true}, {0.0, false}, {0.3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fraction << (c.cw ? " cw" : " ccw"));
        g_chordOnFraction = c.fraction;
        g_residueX = g_residueY = 0;
        Settle();
        // A full circle of radius 5 about a centre 5 mm to the right.
        const int r = c.cw ? ExecChordArcCW(nullptr, 0, 0, -5, 0, 900, 3, 1, 1)
                           : ExecChordArcCCW(nullptr, 0, 0, -5, 0, 900, 3, 1, 1);
        ASSERT_EQ(r, 0);
        long long onX = 0, allX = 0;
        for (const Frame& f : Frames()) {
            if (f.command) continue;
            EXPECT_LT(f.count[kAxisX], 2000);  // a negative part would wrap to 16 bits
            EXPECT_LT(f.count[kAxisY], 2000);
            allX += f.count[kAxisX];
            if (f.word & 0x0004) onX += f.count[kAxisX];
        }
        if (c.fraction == 0.0) {
            EXPECT_EQ(onX, 0);
        }
        if (c.fraction == 1.0) {
            EXPECT_EQ(onX, allX);
        }
        const auto kept = Kept();
        EXPECT_EQ(kept[kAxisX], 0);
        EXPECT_EQ(kept[kAxisY], 0);
    }
}

TEST_F(ChordArc, EndOnTheCentreIsRefusedAndTinyRadiusMovesNothing) {
    EXPECT_EQ(ExecChordArcCW(nullptr, 5, 0, -5, 0, 600, 3, 1, 1), 1);
    ASSERT_FALSE(lintest::Messages().empty());
    EXPECT_EQ(lintest::Messages().back(), "圆弧半径太小");
    EXPECT_EQ(ExecChordArcCCW(nullptr, 0, 0, 0.00005, 0, 600, 3, 1, 1), 0);
    EXPECT_TRUE(MoveFrames().empty());
}

TEST_F(ChordArc, BothDirectionsResumeOnTheStartInput) {
    for (bool cw : {false, true}) {
        SCOPED_TRACE(cw ? "cw" : "ccw");
        g_residueX = g_residueY = 0;
        g_manualOpsAllowed = 0;
        Settle();
        bool paused = false, started = false, released = false;
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (!paused && n == skip_ + 12) {
                g_pauseEvent.Set();
                paused = true;
            } else if (paused && !started && g_manualOpsAllowed.load() == 1) {
                const uint8_t start[4] = {0, 0x08, 0, 0};  // bit 19
                card().SetInputs(start);
                started = true;
            } else if (started && !released && g_pauseInputCount.load() <= -4000) {
                const uint8_t none[4] = {0, 0, 0, 0};
                card().SetInputs(none);
                released = true;
            }
        });
        const int r = cw ? ExecChordArcCW(nullptr, 10, 10, -10, 0, 600, 3, 1, 1)
                         : ExecChordArcCCW(nullptr, -10, 10, 10, 0, 600, 3, 1, 1);
        card().SetFrameHook(nullptr);
        const uint8_t none[4] = {0, 0, 0, 0};
        card().SetInputs(none);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(released);
        const auto kept = Kept();
        EXPECT_EQ(kept[kAxisX], cw ? 10000 : -10000);
        EXPECT_EQ(kept[kAxisY], 10000);
    }
}

// A pause in the middle of a chord arc, against the card's real-time queue: the card drops the
// dashes it queues and ramps down dark, Continue switches the gas on again and sends them again,
// dashed as they were, and the arc ends exactly where it must.
TEST_F(ChordArc, PauseTakesTheQueuedDashesBackAndContinueCutsThemAsTheyWereWithGas) {
    using Clock = std::chrono::steady_clock;
    card().SetMode(cardsim::Mode::kRealTime);
    g_chordLength = 0.2;
    g_accelStepX = 300;  // up to speed within the first few millimetres
    g_outputWord = 0x000C;
    g_laserOn = 1;
    Settle();
    std::atomic<bool> paused{false}, continued{false}, standing{false};
    Clock::time_point pausedAt, continuedAt = Clock::time_point::max();
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n >= skip_ + 200 && card().QueueLevel() >= 20) {
            pausedAt = Clock::now();
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && !continued && g_manualOpsAllowed.load() == 1 && card().QueueLevel() == 0) {
            continuedAt = Clock::now();
            standing = g_moveFinished.load() == 1;  // what the panel's jogs wait for
            continued = true;
            g_continueEvent.Set();
        }
    });
    // A quarter circle about (50, 0), clockwise from its west point to its north point.
    const int r = ExecChordArcCW(nullptr, 50, 50, -50, 0, 1200, 3, 1, 1);
    card().SetFrameHook(nullptr);
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(continued) << "the arc ended before the pause";
    EXPECT_TRUE(standing) << "the pause never told the panel that the head stands";

    const auto runs = card().Runs();
    waysout::StopSpan w{pausedAt, continuedAt};
    {
        SCOPED_TRACE("the card dark");
        waysout::ExpectCardDark(runs, w);
    }
    {
        SCOPED_TRACE("the ramp");
        waysout::ExpectRamp(runs, w, std::clamp(300 * 6.0, 1600.0, 9000.0), 2000.0);
    }
    // Half of every chord lit, the dashes sent again included (the ramp's short stretch aside),
    // and the gas on again after Continue.
    long long lit = 0, all = 0;
    size_t withoutGas = 0;
    for (const auto& run : runs) {
        if (!waysout::Ran(run)) continue;
        if (run.start > continuedAt && waysout::Moving(run) && !(run.word & 0x0008)) ++withoutGas;
        all += std::abs(run.pulses[kAxisX]) + std::abs(run.pulses[kAxisY]);
        if (run.word & 0x0004) lit += std::abs(run.pulses[kAxisX]) + std::abs(run.pulses[kAxisY]);
    }
    ASSERT_GT(all, 0);
    EXPECT_NEAR(static_cast<double>(lit) / all, 0.5, 0.03);
    EXPECT_EQ(withoutGas, 0u);
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], 50000);
    EXPECT_EQ(kept[kAxisY], 50000);
    g_outputWord = 0;
    g_laserOn = 0;
}

}  // namespace
