// Helical arcs: the further axes' totals, the planes, the second axis on C, the hold with
// take-back, continue and back, the stop ramp and the single-block correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/cut_sequence.h"
#include "motion/helical_arc.h"
#include "tests/arcs2/arc_fixture.h"

namespace {

using arctest::ArcFixture;
using arctest::Frame;

using Helical = ArcFixture;

TEST_F(Helical, FullCircleSendsExactlyTheHelixTotal) {
    // Start 5 mm left of the centre, end on the start: a full circle lifting Z by 10 mm.
    for (bool cw : {false, true}) {
        SCOPED_TRACE(cw ? "clockwise" : "counter-clockwise");
        Settle();
        const int r = cw ? ExecHelicalArcCW(nullptr, 0, 0, -5, 0, 10, 0, 3000, 3, 1, 1)
                         : ExecHelicalArcCCW(nullptr, 0, 0, -5, 0, 10, 0, 3000, 3, 1, 1);
        ASSERT_EQ(r, 0);
        const auto kept = Kept();
        EXPECT_EQ(kept[kAxisX], 0);
        EXPECT_EQ(kept[kAxisY], 0);
        EXPECT_EQ(kept[kAxisZ], 10000);            // round(10 x 1000 / 1 um)
        EXPECT_EQ(CountSums()[kAxisZ], 10000);     // never a pulse more on the way
        EXPECT_EQ(kept[kAxisC], 0);
        EXPECT_EQ(g_posZ.load(), cw ? 20000 : 10000);
    }
}

TEST_F(Helical, CWithoutHelixLeavesTheZBitAlone) {
    for (int zBit : {0, 0x0400}) {
        SCOPED_TRACE(zBit);
        g_outputWord = zBit;
        Settle();
        ASSERT_EQ(ExecHelicalArcCW(nullptr, 10, 0, -5, 0, 0, -30, 3000, 3, 1, 1), 0);
        for (const Frame& f : Frames()) {
            if (f.command) continue;
            EXPECT_EQ(f.word & 0x0400, zBit);
            EXPECT_EQ(f.count[kAxisZ], 0);
        }
        const auto kept = Kept();
        EXPECT_EQ(kept[kAxisC], -30000);
        EXPECT_EQ(kept[kAxisX], 10000);
    }
}

TEST_F(Helical, TinyRadiusSendsNothing) {
    EXPECT_EQ(ExecHelicalArcCCW(nullptr, 0.0001, 0, -0.00005, 0, 5, 5, 3000, 3, 1, 1), 0);
    EXPECT_TRUE(MoveFrames().empty());
    EXPECT_EQ(Kept()[kAxisZ], 0);
}

TEST_F(Helical, PlanesCarryTheirAxesInTheTableTriples) {
    // A half circle of 10 mm on the plane's first axis with 3 mm on the normal axis.
    struct Case {
        int plane;
        int first, second, helix;
    } cases[] = {{0, kAxisX, kAxisY, kAxisZ}, {1, kAxisX, kAxisZ, kAxisY}, {2, kAxisY, kAxisZ, kAxisX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane);
        g_stepTrackState = c.plane;
        Settle();
        ASSERT_EQ(ExecHelicalArcCW(nullptr, 10, 0, -5, 0, 3, 0, 3000, 3, 1, 1), 0);
        const auto kept = Kept();
        EXPECT_EQ(kept[c.first], 10000);
        EXPECT_EQ(kept[c.second], 0);
        EXPECT_EQ(kept[c.helix], 3000);
        long long secondTravel = 0;
        for (const Frame& f : MoveFrames()) secondTravel += f.count[c.second];
        EXPECT_GT(secondTravel, 9000);  // the second axis goes out 5 mm and back
    }
}

TEST_F(Helical, CounterClockwiseFurtherPeriodsStayBelow30000) {
    // A slow further axis on a large circle: one Z or C pulse spans many plane pulses.
    ASSERT_EQ(ExecHelicalArcCCW(nullptr, 0, 0, -50, 0, 0.05, 0.05, 3000, 3, 1, 1), 0);
    int steps = 0;
    for (const Frame& f : MoveFrames()) {
        if (f.count[kAxisZ] > 0) {
            EXPECT_LE(f.period[kAxisZ], 30000);
        }
        if (f.count[kAxisC] > 0) {
            EXPECT_LE(f.period[kAxisC], 30000);
        }
        ++steps;
    }
    EXPECT_GT(steps, 100);
    EXPECT_EQ(Kept()[kAxisZ], 50);
}

TEST_F(Helical, SecondAxisOnCRidesInTheYTriple) {
    g_arcSecondAxisC = 1;
    // From (0, 0) to (10, 10) about (10, 0), counter-clockwise... the second coordinate is C.
    ASSERT_EQ(ExecHelicalArcCCW(nullptr, 10, 10, -10, 0, 0, 0.5, 3000, 3, 1, 1), 0);
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], 10000);
    EXPECT_EQ(kept[kAxisY], 10000);  // 10 degrees at 0.001 degree per pulse
    EXPECT_EQ(g_outputWord2.load() & 0x0200, 0x0200);
    EXPECT_EQ(g_posC.load(), 10000 + 500);
}

TEST_F(Helical, RetracedLineRunsTheOtherTwinBackTheWayItCame) {
    // "G03 X10 Y0 I5 J0 Z2" went from (0, 0) through (5, -5); the back-walk hands the clockwise
    // twin its end as the start and the travels reversed.
    g_runDirection = -1;
    g_continuePrev = 1;
    g_moveInterruptState = 7;
    ASSERT_EQ(ExecHelicalArcCW(nullptr, -10, 0, 5, 0, -2, 0, 3000, 3, 1, 1), 0);
    long long y = 0, lowest = 0;
    for (const Frame& f : MoveFrames()) {
        y += (f.word & 0x0200) ? f.count[kAxisY] : -f.count[kAxisY];
        lowest = std::min(lowest, y);
    }
    EXPECT_NEAR(lowest, -5000, 3);
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], -10000);
    EXPECT_EQ(kept[kAxisY], 0);
    EXPECT_EQ(kept[kAxisZ], -2000);
    EXPECT_EQ(g_runDirection.load(), -1);  // the runner walks on backward
    g_runDirection = 1;
    g_continuePrev = 0;
    g_moveInterruptState = 3;
}

}  // namespace
