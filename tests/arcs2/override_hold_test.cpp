// An override of 0 holds every arc executor where it stands, still exchanging with the card,
// and the arc runs on to its totals once the override comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "motion/arc_frame.h"
#include "motion/helical_arc.h"
#include "motion/lookahead.h"
#include "motion/space_arc.h"
#include "motion/tangential_arc.h"
#include "motion/tangential_line.h"
#include "tests/arcs2/arc_fixture.h"

namespace {

using arctest::Frame;

class OverrideHold : public arctest::ArcFixture {
protected:
    void SetUp() override {
        ArcFixture::SetUp();
        LoadRows({"G02 X-10 Y-10 I-10 J0 F3000", "M02"});
        g_lookAheadArmed = 0;
        FreshTangent();
    }
    void TearDown() override {
        // Needed beside the release in the hook: an arc that ended before the releasing frame
        // would leave the override at 0 for the next test.
        g_feedOverride = 1.0;
        ArcFixture::TearDown();
    }
};

TEST_F(OverrideHold, EveryArcExecutorStandsStillAtZeroAndEndsOnItsTotals) {
    struct Case {
        const char* what;
        std::function<int()> run;
        long long x, y;
    } cases[] = {
        {"tangential", [] { return ExecArcMoveTangential(nullptr, -10, -10, 10, 0, 3000, 3, 1, -1, 1); }, 10000,
         -10000},
        {"plane", [] { return ExecArcMove(nullptr, 10, 0, -5, 0, 3000, 3, 0, 0, -1, 1); }, 10000, 0},
        {"helical", [] { return ExecHelicalArcCW(nullptr, 10, 0, -5, 0, 2, 0, 3000, 3, 1, 1); }, 10000, 0},
        {"space", [] { return ExecSpaceArc3Points(nullptr, 5, 5, 0, 10, 0, 0, 3000, 3, 1, 1, 1); }, 10000, 0},
        {"space basic", [] { return ExecSpaceArcBasic(nullptr, 5, 5, 0, 10, 0, 0, 3000, 3, 1, 1); }, 10000, 0},
    };
    constexpr size_t kHeld = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        // A remainder left by the executor before could shift the exact totals compared below.
        g_stepResidueX = g_stepResidueY = 0.0;
        g_feedOverride = 0.0;
        // The release depends on frames still going out during the hold: an executor that stopped
        // sending would never bring n to skip_ + 40, and its run would not return. n counts from
        // before this case, Frames() from skip_.
        card().SetFrameHook([&](size_t n, const uint8_t*) {
            if (n == skip_ + kHeld) g_feedOverride = 1.0;
        });
        EXPECT_EQ(c.run(), 0);
        card().SetFrameHook(nullptr);
        const auto frames = Frames();
        ASSERT_GT(frames.size(), kHeld + 10);
        for (size_t i = 0; i < kHeld; ++i) EXPECT_FALSE(lintest::HasSteps(frames[i])) << i;
        // Frame 40 triggers the release, so motion is asked for only at frame 45, leaving a few
        // segments for it to take effect.
        EXPECT_TRUE(lintest::HasSteps(frames[kHeld + 5]));
        const auto kept = Kept();
        // Exact pulses, 1000 per mm. The tangential case ends at X-10 yet expects +10000, because
        // its card axes turn with the head.
        EXPECT_EQ(kept[kAxisX], c.x);
        EXPECT_EQ(kept[kAxisY], c.y);
    }
}

}  // namespace
