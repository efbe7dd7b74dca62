// The tangential-axis arc: C follows the turn of the path in proportion to the sweep, lands on
// a full turn exactly, and a pause takes back the queued steps and goes on slower.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/cut_sequence.h"
#include "motion/lookahead.h"
#include "motion/tangential_arc.h"
#include "motion/tangential_line.h"
#include "panel/operate_panel.h"
#include "motion/motion_state.h"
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
    // The arc has no way back: 回退 in its pause leaves the pause, and its 继续, as they are.
    for (const bool backFirst : {false, true}) {
        SCOPED_TRACE(backFirst ? "回退, then 继续" : "继续");
        card().SetMode(cardsim::Mode::kRealTime);
        Settle();
        const size_t framesBefore = Frames().size();
        const long long cBefore = Kept()[kAxisC], posCBefore = g_posC.load();
        bool paused = false, continued = false;
        size_t pausedAt = 0;
        g_runInProgram = 1;  // a run holds the pause
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (!paused && n == skip_ + framesBefore + 15) {
                g_operatePanel.OnPause();
                paused = true;
                pausedAt = n;
            } else if (paused && !continued && g_manualOpsAllowed.load() == 1 && n > pausedAt + 100) {
                if (backFirst) g_operatePanel.OnBefore();
                g_operatePanel.OnContinue();
                continued = true;
            }
        });
        // A pause that holds on after 继续 ends the arc stopped, rather than the test never.
        std::atomic<bool> done{false};
        std::thread watch([&] {
            for (int i = 0; i < 3000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done.load()) g_stopEvent.Set();
        });
        const int result = ExecArcMoveTangential(nullptr, -10, -10, 10, 0, 3000, 3, 1, -1, 1);
        done = true;
        watch.join();
        card().SetFrameHook(nullptr);
        ASSERT_EQ(result, 0) << "the arc's pause held on after 继续";
        g_runInProgram = 0;
        ASSERT_TRUE(continued);
        EXPECT_FALSE(g_backEvent.Wait(0)) << "回退 left a way back for a later pause";
        const std::vector<Frame> all = Frames();
        bool held = false;
        for (size_t i = framesBefore; i < all.size(); ++i) held = held || (all[i].command && all[i].code == kCardHold);
        EXPECT_TRUE(held);
        std::vector<Frame> frames;
        for (size_t i = framesBefore; i < all.size(); ++i)
            if (lintest::HasSteps(all[i])) frames.push_back(all[i]);
        ASSERT_GT(frames.size(), 20u);
        // Path pulses per step early on and near the end (before the last few short steps).
        auto pace = [](const Frame& f) { return std::hypot(f.count[kAxisX], f.count[kAxisY]); };
        const double before = pace(frames[10]);
        const double after = pace(frames[frames.size() - 8]);
        EXPECT_LT(after, before - 5);
        EXPECT_GT(after, 2000 * 0.01 - 2);  // the start rate: 2000 pulses/s in 10 ms steps
        // The card dropped the queued steps; what it kept is the whole turn.
        EXPECT_NEAR(Kept()[kAxisC] - cBefore, -90000, 3);
        EXPECT_NEAR(g_posC.load() - posCBefore, -90000, 3);
    }
}

}  // namespace
