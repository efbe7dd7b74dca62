// Space arcs through three points: no circle, the half circle through its pass point, G12 and
// G13 alike, exact totals, the override at 0, pause then Home, and back in the helical Z mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/options.h"
#include "motion/space_arc.h"
#include "tests/arcs2/arc_fixture.h"

namespace {

using arctest::ArcFixture;
using arctest::Frame;

class SpaceArc : public ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        g_moveStepEq = 1.0f;
        LoadRows({"G12 X5 Y5 X10 Y0 F3000", "M02"});
        Settle();
    }
    // Tests that run several arcs call this before each one, so that remainders, directions and
    // outputs left by one arc cannot alter the pulses of the next. Settle() comes last, once the
    // state is clean.
    void FreshCarries() {
        g_residueX = g_residueY = g_residueZ = 0;
        g_stepResidueX = g_stepResidueY = 0;
        for (double& r : g_pulseRemainder) r = 0;
        g_lastDirX = g_lastDirY = g_lastDirZ = 1;
        g_prevDirX = g_prevDirY = g_prevDirZ = 1;
        g_outputWord = 0;
        g_stepCounter = 0;
        Settle();
    }
    // Positions of the axes after every move frame, from the counts and direction bits.
    std::vector<std::array<long long, 3>> Path() {
        std::vector<std::array<long long, 3>> out;
        std::array<long long, 3> p{};
        for (const Frame& f : MoveFrames()) {
            // Bits 0x0100, 0x0200 and 0x0400 give the direction of X, Y and Z, set meaning plus. A
            // word of 0x0100 with counts 20, 5, 0 moves p by +20, -5, 0. p is kept between frames,
            // so each entry is a position relative to the arc's start.
            for (int a = 0; a < 3; ++a) p[a] += (f.word & (0x0100 << a)) ? f.count[a] : -f.count[a];
            out.push_back(p);
        }
        return out;
    }
};

// The start is the origin, so the cases are two straight lines, a pass point on the start and a
// pass point on the end. None fixes a circle; both executors must return 0, as for a finished arc,
// without sending a move or setting the X limit mask.
TEST_F(SpaceArc, PointsWithoutACircleSendNothing) {
    struct Case {
        double p[3], e[3];
    } cases[] = {{{5, 0, 0}, {10, 0, 0}}, {{5, 5, 5}, {10, 10, 10}}, {{0, 0, 0}, {10, 0, 0}}, {{5, 5, 0}, {5, 5, 0}}};
    for (const Case& c : cases) {
        EXPECT_EQ(ExecSpaceArc3Points(nullptr, c.p[0], c.p[1], c.p[2], c.e[0], c.e[1], c.e[2], 3000, 3, 1, 1, 1), 0);
        EXPECT_EQ(ExecSpaceArcBasic(nullptr, c.p[0], c.p[1], c.p[2], c.e[0], c.e[1], c.e[2], 3000, 3, 1, 1), 0);
    }
    EXPECT_TRUE(MoveFrames().empty());
    EXPECT_EQ(g_limitMaskX.load(), 0);
}

TEST_F(SpaceArc, HalfCirclePassesItsPassPoint) {
    ASSERT_EQ(ExecSpaceArc3Points(nullptr, 5, 5, 0, 10, 0, 0, 3000, 3, 1, 1, 1), 0);
    const auto path = Path();
    ASSERT_FALSE(path.empty());
    long long topY = 0, xAtTop = 0;
    // The points (0,0), (5,5), (10,0) lie on a circle of radius 5 mm about (5,0). An arc taken the
    // other way round would stay below Y0 and leave topY at 0.
    for (const auto& p : path)
        if (p[1] > topY) topY = p[1], xAtTop = p[0];
    EXPECT_NEAR(topY, 5000, 3);
    // X may be looser than Y because the circle is flat at its top: 150 pulses to the side it is
    // only 150 * 150 / (2 * 5000) = 2.25 pulses lower.
    EXPECT_NEAR(xAtTop, 5000, 150);
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], 10000);
    EXPECT_EQ(kept[kAxisY], 0);
}

// The three points already fix the circle and the way round it, so the word passed as 1 or -1 must
// not change the motion. Counts, periods and the three direction bits are compared; the other bits
// of the word are masked out.
TEST_F(SpaceArc, G12AndG13SendTheSameSegments) {
    std::vector<std::vector<int>> runs;
    for (int word : {1, -1}) {
        FreshCarries();
        ASSERT_EQ(ExecSpaceArc3Points(nullptr, 3, 4, 1, 8, 1, 2, 3000, 3, word, 1, 1), 0);
        std::vector<int> flat;
        for (const Frame& f : MoveFrames())
            for (int a = 0; a < 3; ++a) flat.insert(flat.end(), {f.count[a], f.period[a], f.word & (0x0100 << a)});
        runs.push_back(flat);
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Two runs that sent nothing would also compare equal.
    EXPECT_FALSE(runs[0].empty());
}

TEST_F(SpaceArc, PulsesSentEqualTheTotals) {
    struct Case {
        double p[3], e[3];
        bool basic;
    } cases[] = {
        {{5, 5, 0}, {10, 0, 0}, false},
        {{5, 5, 2}, {10, 0, 4}, false},     // Z rises with the angle
        {{2, 6, 7}, {10, 0, 3}, false},     // pass Z above the end Z: the tilted circle
        {{0.4, 0.4, 0}, {0.8, 0, 0}, false},  // radius 0.4 mm
        {{-0.3, 0.5, 0.2}, {0.1, 0.9, 0.3}, false},
        {{5, 5, 2}, {10, 0, 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.e[0] << "," << c.e[1] << "," << c.e[2] << (c.basic ? " basic" : ""));
        FreshCarries();
        const int r = c.basic ? ExecSpaceArcBasic(nullptr, c.p[0], c.p[1], c.p[2], c.e[0], c.e[1], c.e[2], 3000, 3, 1, 1)
                              : ExecSpaceArc3Points(nullptr, c.p[0], c.p[1], c.p[2], c.e[0], c.e[1], c.e[2], 3000, 3, 1, 1, 1);
        ASSERT_EQ(r, 0);
        const auto kept = Kept();
        // Rounded rather than cut off, since a product such as 0.3 * 1000 may come out a hair
        // below the whole number in floating point.
        for (int a = 0; a < 3; ++a) EXPECT_EQ(kept[a], static_cast<long long>(std::llround(c.e[a] * 1000))) << a;
    }
}

TEST_F(SpaceArc, EarlyWireOffClearsThePacketLatchOnlyWithARetractTime) {
    // The next line switches the laser off within the early wire-off distance.
    LoadRows({"G12 X5 Y5 X10 Y0 F3000", "M08", "M02"});
    g_currentLine = 0;
    g_currentLayer = 0;
    // Far longer than the arc, whose half circle of radius 5 measures about 15.7, so the early
    // switch-off falls due within this move. Entry 0 goes with the current layer set above.
    g_wireEarlyOffDist[0] = 100.0f;
    for (int retractMs : {0, 5}) {
        SCOPED_TRACE(retractMs);
        FreshCarries();
        g_wireFeedMode = 1;
        g_wireRetractMs = retractMs;
        // Both flags start opposite to the value that the early switch-off gives them, so a result
        // left by the first round cannot pass for one of the second.
        g_stageDone = 0;
        g_packetLatch = 1;
        ASSERT_EQ(ExecSpaceArc3Points(nullptr, 5, 5, 0, 10, 0, 0, 3000, 3, 1, 1, 1), 0);
        EXPECT_EQ(g_stageDone.load(), 1);
        // The stage is marked done either way; the latch falls only for the retract time of 5 and
        // stays 1 for 0.
        EXPECT_EQ(g_packetLatch.load(), retractMs > 1 ? 0 : 1);
    }
    g_wireFeedMode = 0;
    g_wireRetractMs = 0;
    g_wireEarlyOffDist[0] = 0.0f;
    g_stageDone = 0;
}

TEST_F(SpaceArc, OverrideAtZeroHoldsAndGoesOnAtTheRateItHad) {
    // The hold lasts from frame 30 to frame 70 and is lifted from inside the hook, so the arc must
    // keep sending frames while it stands still.
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (n == skip_ + 30) g_feedOverride = 0.0;
        if (n == skip_ + 70) g_feedOverride = 1.0;
    });
    ASSERT_EQ(ExecSpaceArc3Points(nullptr, 10, 10, 0, 20, 0, 0, 3000, 3, 1, 1, 1), 0);
    card().SetFrameHook(nullptr);
    g_feedOverride = 1.0;
    const auto frames = Frames();
    ASSERT_GT(frames.size(), 100u);
    // The segment already on its way may still carry steps; then only still segments.
    for (size_t i = 33; i < 70; ++i) EXPECT_FALSE(lintest::HasSteps(frames[i])) << i;
    // Frame 28 lies before the hold and frame 80 ten frames after its release. The X and Y counts
    // are added as a rough measure of pace; with 100 before, 78 to 122 is accepted after, which
    // leaves room for the changing direction of the path.
    const Frame& before = frames[28];
    const Frame& after = frames[80];
    const int sBefore = before.count[0] + before.count[1];
    const int sAfter = after.count[0] + after.count[1];
    EXPECT_NEAR(sAfter, sBefore, sBefore / 5 + 2);  // neither stalled nor jumped
    EXPECT_EQ(Kept()[kAxisX], 20000);
}

class SpaceArcHold : public SpaceArc {
protected:
    void SetUp() override {
        SpaceArc::SetUp();
        // Pause and take-back concern segments still queued in the card, so these tests need its
        // real-time queue.
        card().SetMode(cardsim::Mode::kRealTime);
        g_modalMotion = 0;
        Settle();
    }
};

// Home in the pause ends the arc, nothing moving; the panel runs the return once the run is over.
TEST_F(SpaceArcHold, PauseThenHomeEndsTheRunForThePanelsReturn) {
    g_returnAfterRun = 0;
    bool paused = false, homed = false;
    // Home is pressed only once g_moveFinished reads 1 after the pause, not in the frame that sets
    // the pause. The flags make each step happen once, though the hook goes on being called for
    // later frames.
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 40) {
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && !homed && g_moveFinished.load() == 1) {
            ui::SetKeyState(ui::VK_HOME, true);
            ui::SetKeyState(ui::VK_HOME, false);
            homed = true;
        }
    });
    EXPECT_EQ(ExecSpaceArc3Points(nullptr, 5, 5, 2, 10, 0, 4, 3000, 3, 1, 1, 1), 1);
    card().SetFrameHook(nullptr);
    EXPECT_TRUE(homed);
    // Read and cleared in one step, so the request does not outlive this test.
    EXPECT_EQ(g_returnAfterRun.exchange(0), 1);
    EXPECT_EQ(g_runAbortLatch.load(), 1);
    // The head stays where the pause left it: the card's position is the counters'.
    const auto kept = Kept();
    // Rules out an arc that never left its start, for which the comparison below would hold
    // trivially.
    EXPECT_NE(kept[kAxisX], 0);
    EXPECT_EQ(g_posX.load(), kept[kAxisX]);
}

// Z climbs to 4 mm along with the angle, so the way back has to unwind it together with X and Y.
// The retraced arc returns 0, unlike the one ended by Home, and g_runDirection tells the caller
// that it went backwards.
TEST_F(SpaceArcHold, BackRetracesZWithXAndY) {
    bool paused = false, back = false;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 40) {
            g_pauseEvent.Set();
            paused = true;
        } else if (paused && !back && g_moveFinished.load() == 1) {
            g_backEvent.Set();
            back = true;
        }
    });
    EXPECT_EQ(ExecSpaceArc3Points(nullptr, 5, 5, 2, 10, 0, 4, 3000, 3, 1, 1, 1), 0);
    card().SetFrameHook(nullptr);
    EXPECT_TRUE(back);
    EXPECT_EQ(g_runDirection.load(), -1);
    const auto kept = Kept();
    // Kept() sums signed pulses, so forward and return motion must cancel to the last pulse.
    EXPECT_EQ(kept[kAxisX], 0);
    EXPECT_EQ(kept[kAxisY], 0);
    EXPECT_EQ(kept[kAxisZ], 0);
    g_runDirection = 1;
    g_continuePrev = 0;
    g_moveInterruptState = 3;
}

}  // namespace
