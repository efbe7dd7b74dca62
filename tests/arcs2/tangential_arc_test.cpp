// The tangential-axis arc: C follows the turn of the path in proportion to the sweep, lands on
// a full turn exactly, and a pause takes back the queued steps and goes on slower.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/cut_sequence.h"
#include "motion/lookahead.h"
#include "motion/tangential_arc.h"
#include "motion/tangential_line.h"
#include "tests/arcs2/arc_fixture.h"

namespace {

using arctest::ArcFixture;
using arctest::Frame;

class TangentialArc : public ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        LoadRows({"G02 X-10 Y-10 I-10 J0 F3000", "M02"});
        g_lookAheadArmed = 0;
        FreshTangent();
        Settle();
    }
    // Signed C pulses per move frame.
    std::vector<long long> CSteps() {
        std::vector<long long> out;
        for (const Frame& f : MoveFrames()) out.push_back((f.word & 0x0800) ? f.count[kAxisC] : -f.count[kAxisC]);
        return out;
    }
};

TEST_F(TangentialArc, CTurnsWithTheSweep) {
    ASSERT_EQ(ExecArcMoveTangential(nullptr, -10, -10, 10, 0, 3000, 3, 1, -1, 1), 0);
    const auto c = CSteps();
    ASSERT_GT(c.size(), 20u);
    long long sum = 0, half = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_LE(c[i], 0) << "frame " << i;  // all in the minus direction
        sum += c[i];
        if (i + 1 == c.size() / 2) half = sum;
    }
    EXPECT_NEAR(sum, -90000, 2);
    EXPECT_NEAR(half, -45000, 2500);  // in proportion to the angle swept
    EXPECT_NEAR(g_posC.load(), -90000, 2);
}

TEST_F(TangentialArc, TinyRadiusSendsNothing) {
    EXPECT_EQ(ExecArcMoveTangential(nullptr, 0, 0, 0.00005, 0, 3000, 3, 1, -1, 1), 0);
    EXPECT_TRUE(MoveFrames().empty());
}

TEST_F(TangentialArc, CArrivingNearAFullTurnLandsOnIt) {
    // A slow C: 0.0005 rad on a 1 m radius turns C by 28.6 pulses, about half a pulse a step.
    struct Case {
        int from;
    } cases[] = {{-359975}, {-359968}};  // on its own C would end 3.6 pulses past the turn / 3.4 short
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        g_posC = c.from;
        ASSERT_EQ(ExecArcMoveTangential(nullptr, 1000 * std::cos(0.0005) - 1000, -1000 * std::sin(0.0005), 1000, 0, 600,
                                        3, 1, -1, 1),
                  0);
        EXPECT_EQ(g_posC.load(), -360000);
    }
}

TEST_F(TangentialArc, PauseTakesBackAndFinishesSlowerButNotBelowTheStartRate) {
    card().SetMode(cardsim::Mode::kRealTime);
    Settle();
    bool paused = false, continued = false;
    size_t pausedAt = 0;
    card().SetFrameHook([&](size_t n, const uint8_t*) {
        if (!paused && n == skip_ + 15) {
            g_pauseEvent.Set();
            paused = true;
            pausedAt = n;
        } else if (paused && !continued && g_manualOpsAllowed.load() == 1 && n > pausedAt + 100) {
            g_continueEvent.Set();
            continued = true;
        }
    });
    ASSERT_EQ(ExecArcMoveTangential(nullptr, -10, -10, 10, 0, 3000, 3, 1, -1, 1), 0);
    card().SetFrameHook(nullptr);
    ASSERT_TRUE(continued);
    ASSERT_GT(MoveFrames().size(), 20u);
    bool held = false;
    for (const Frame& f : Frames()) held = held || (f.command && f.code == kCardHold);
    EXPECT_TRUE(held);
    const auto frames = MoveFrames();
    // Path pulses per step early on and near the end (before the last few short steps).
    auto pace = [](const Frame& f) { return std::hypot(f.count[kAxisX], f.count[kAxisY]); };
    const double before = pace(frames[10]);
    const double after = pace(frames[frames.size() - 8]);
    EXPECT_LT(after, before - 5);
    EXPECT_GT(after, 2000 * 0.01 - 2);  // the start rate: 2000 pulses/s in 10 ms steps
    // The card dropped the queued steps; what it kept is the whole turn.
    EXPECT_NEAR(Kept()[kAxisC], -90000, 3);
    EXPECT_NEAR(g_posC.load(), -90000, 3);
}

}  // namespace
