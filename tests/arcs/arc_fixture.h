// The linear executors' machine (1 um per pulse, the card model) set up for the arc executors.
#pragma once
#include <string>
#include <vector>

#include "motion/arc_frame.h"
#include "motion/arc_plan.h"
#include "tests/motion/linear_fixture.h"

namespace arctest {

// Puts the globals the arc executors share into one known state before each test, on top of the
// linear fixture's own setup, so no test inherits another's carries, masks or split piece.
class ArcFixture : public lintest::LinearFixture {
protected:
    void SetUp() override {
        LinearFixture::SetUp();
        arc::g_arcMessageBox = lintest::RecordMessage;
        g_segAngle = 0;
        g_prevSegAngle = 0;
        g_stepDisplayMode = 0;
        g_stepTrackState = 0;
        g_arcSecondAxisC = 0;
        g_arcSplitPiece = 0;
        g_lastMoveSeverity = 1.0;
        g_cornerSeverity = 1.0;
        g_cornerSpeedFactor = 0.0;
        g_pathControl = 0;
        g_moveFlags[0] = 0;
        g_smallCircleRadius = 0.0f;
        g_smallCircleSpeedLimit = 100000.0f;
        g_seamFineTuneOn = 0;
        g_seamFineTuneSteps = 0;
        g_pitchCompOn = 0;
        // Pulse fractions carry from step to step, so a leftover here would change the frames of
        // the next arc.
        g_stepResidueX = g_stepResidueY = 0;
        g_limitMaskX = g_limitMaskY = 0;
        g_delayM07 = 0;
        g_stopRequested = 0;
        for (auto& p : g_movePulses) p = 0;
        for (auto& p : g_inputPolarity) p = 0;
        // A clockwise half circle of 5 mm radius. I5 points from start to centre; the tests pass
        // ExecArcMove the reverse, -5.
        LoadRows({"G02 X10 Y0 I5 J0", "M02"});
        g_currentLine = 0;
        Settle();
    }
    void TearDown() override {
        arc::g_arcMessageBox = lintest::RecordMessage;
        LinearFixture::TearDown();
    }
    // Checks the command flag as well as the code, so a motion frame never matches.
    bool SawCommand(int code) {
        for (const lintest::Frame& f : Frames())
            if (f.command && f.code == code) return true;
        return false;
    }
};

}  // namespace arctest
