// Helical arcs: the further axes' totals, the planes, the second axis on C, the hold with
// take-back, continue and back, the stop ramp and the single-block correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/cut_sequence.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "motion/arc_frame.h"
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

TEST_F(Helical, StepsWithoutPlanePulsesSendNothing) {
    // At 1 mm/min a 10 ms step moves a fifth of a pulse: most steps carry no plane pulse, and the
    // helix waits for the steps that do.
    ASSERT_EQ(ExecHelicalArcCCW(nullptr, 1, -1, -1, 0, 1, 0, 1, 3, 1, 1), 0);
    int furtherOnly = 0;
    for (const Frame& f : MoveFrames())
        if (f.count[kAxisX] + f.count[kAxisY] == 0) ++furtherOnly;
    EXPECT_EQ(furtherOnly, 0);
    const auto kept = Kept();
    EXPECT_EQ(kept[kAxisX], 1000);
    EXPECT_EQ(kept[kAxisY], -1000);
    EXPECT_EQ(kept[kAxisZ], 1000);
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

TEST_F(Helical, PitchTableCorrectsTheStepsAsThePlaneArcDoes) {
    // X reads 0.05 mm long at 10 mm: each step's X gains what the correction moved since the
    // step before, and the lookup follows the pulses sent. The rates do not depend on it, so the
    // runs with and without the table step alike and differ only by the correction.
    const double speed = g_currentSpeed;
    auto run = [this, speed](bool helical, int on, float& applied) {
        g_currentSpeed = speed;  // each run starts as the first did
        g_pitchCompOn = on;
        g_pitchCountX = 1;
        g_pitchCountY = 0;
        g_pitchPosX[0] = 0.0f;
        g_pitchErrX[0] = 0.0f;
        g_pitchPosX[1] = 10.0f;
        g_pitchErrX[1] = 0.05f;
        g_pitchCompPosX = g_pitchCompPosY = 0.0f;
        g_pitchCorrX = g_pitchCorrY = g_pitchCorrAppliedX = g_pitchCorrAppliedY = 0.0f;
        g_stepResidueX = g_stepResidueY = 0.0;
        g_stepCounter = 0;
        Settle();
        const int r = helical ? ExecHelicalArcCCW(nullptr, 10, 0, -5, 0, 2, 0, 3000, 3, 1, 1)
                              : ExecArcMove(nullptr, 10, 0, -5, 0, 3000, 3, 0, 0, 1, 1);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(Kept()[kAxisX], 10000);
        applied = g_pitchCorrAppliedX.load();
        g_pitchCompOn = 0;
        std::vector<long long> x;  // X reached after each move frame
        long long sum = 0;
        for (const Frame& f : MoveFrames()) {
            sum += (f.word & 0x0100) ? f.count[kAxisX] : -f.count[kAxisX];
            x.push_back(sum);
        }
        return x;
    };
    long long lowest[2] = {0, 0};
    for (bool helical : {false, true}) {
        SCOPED_TRACE(helical ? "helical" : "plane");
        float applied = 0;
        const std::vector<long long> plain = run(helical, 0, applied);
        EXPECT_EQ(applied, 0.0f);
        const std::vector<long long> corrected = run(helical, 1, applied);
        EXPECT_NEAR(applied, -0.05f, 0.001f);
        ASSERT_EQ(plain.size(), corrected.size());
        for (size_t k = 0; k < plain.size(); ++k) lowest[helical] = std::min(lowest[helical], corrected[k] - plain[k]);
        EXPECT_NEAR(lowest[helical], -50, 3);  // 0.05 mm short of the nominal path near X 10
    }
    EXPECT_NEAR(lowest[1], lowest[0], 1);
}

}  // namespace
