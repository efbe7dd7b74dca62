// The linear executors' machine (1 um and 0.001 degree per pulse, the card model in place of
// the socket) with the arc state of a fresh run.
#pragma once
#include <gtest/gtest.h>

#include "motion/arc_shared.h"
#include "motion/tangential_line.h"
#include "tests/motion/linear_fixture.h"

namespace arctest {

using lintest::Frame;

class ArcFixture : public lintest::LinearFixture {
protected:
    void SetUp() override {
        LinearFixture::SetUp();
        arc::g_arcMessageBox = lintest::RecordMessage;
        g_stepTrackState = 0;
        g_stepDisplayMode = 1;
        g_arcSecondAxisC = 0;
        g_outputWord2 = 0;
        g_stepResidueX = g_stepResidueY = 0.0;
        for (double& r : g_pulseRemainder) r = 0.0;
        g_lastMoveSeverity = 1.0;
        g_cornerSeverity = 1.0;
        g_cornerSpeedFactor = 0.0;
        g_segAngle = 0.0;
        g_bevelConeAngle = 0.0;
        g_stepCounter = 0;
        g_arcSplitPiece = 0;
        g_arcSplitPoint1[0] = g_arcSplitPoint1[1] = 0.0;
        g_arcSplitPoint2[0] = g_arcSplitPoint2[1] = 0.0;
        g_arcStartAbs[0] = g_arcStartAbs[1] = 0.0;
        g_smallCircleRadius = 0.0f;
        g_seamFineTuneOn = 0;
        g_manualOpsAllowed = 0;
        for (auto& p : g_movePulses) p = 0;
        LoadRows({"G02 X10 Y0 I5 J0 Z10 F3000", "M02"});
        g_currentLine = 0;
    }
    void TearDown() override {
        arc::g_arcMessageBox = lintest::RecordMessage;
        LinearFixture::TearDown();
    }
    // The tangential arc starts from the tangent state the last one left: a fresh one.
    static void FreshTangent() {
        g_tangentAngle = g_tangentAnglePrev = 0;
        g_tangentPathX = g_tangentPathY = 0;
        g_tangentMachX = g_tangentMachY = 0;
        g_tangentCarryX = g_tangentCarryY = g_tangentCarryC = g_tangentArcCarryC = 0;
        g_tangentPulsesX = g_tangentPulsesY = g_tangentPulsesC = 0;
    }
    // Sum of the step counts per triple over the frames with steps.
    std::vector<long long> CountSums() {
        std::vector<long long> sum(kCardAxes, 0);
        for (const Frame& f : MoveFrames())
            for (int a = 0; a < kCardAxes; ++a) sum[a] += f.count[a];
        return sum;
    }
};

}  // namespace arctest
