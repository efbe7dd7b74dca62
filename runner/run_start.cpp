// Start sequences of the run modes: the return to the start point, the jet's zero move, the
// path trace, the card start, the park-offset move and the frame check.
#include <cstring>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/machine_files.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tangential_line.h"
#include "panel/panel_state.h"
#include "program/preview.h"
#include "program/row_scan.h"
#include "program/store.h"
#include "runner/run_internal.h"
#include "runner/run_moves.h"

namespace runner {

namespace {

// Carries out what a run mode needs before its line loop. RunStartSequence hands the return mode
// to ReturnToStart, which ends the run; other modes get the trace position, the card's queue start
// and the park-offset move, after which the frame check drives its rectangle and ends the run, or
// kGoOn lets the line loop follow. Moves go through the run_moves entries, where a result of 1
// drops the moves still to come. Arrays per axis are indexed X, Y, Z, C, A, B here, and kPositions
// sets that order for the counters.
std::atomic<int>* const kPositions[6] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};

// Takes the index order of kPositions, so counter k times MmPerPulse(k) is a travel in mm, or
// degrees for the rotary axes. Index 5 (B) lands in the default case.
double MmPerPulse(int axis) {
    switch (axis) {
    case 0: return g_mmPerPulseX.load();
    case 1: return g_mmPerPulseY.load();
    case 2: return g_mmPerPulseZ.load();
    case 3: return g_mmPerPulseC.load();
    case 4: return g_mmPerPulseA.load();
    default: return g_mmPerPulseB.load();
    }
}

void SetDir(int axis, int dir, int card) {
    switch (axis) {
    case 0: SetDirX(dir, card); break;
    case 1: SetDirY(dir, card); break;
    case 2: SetDirZ(dir, card); break;
    case 3: SetDirC(dir, card); break;
    case 4: SetDirA(dir, card); break;
    default: SetDirB(dir, card); break;
    }
}

// Mode 110: back to the point where the last run started.
RunExit ReturnToStart(RunContext& c) {
    c.st.returnSpeed = static_cast<int>(0.8 * g_rapidSpeed.load());
    g_cornerSeverity = 1.0;
    // The counters alone can't tell whether the head is at the start: a work offset word zeroes
    // them elsewhere and records the distance in g_runOriginShift, so both must be zero to skip
    // the return.
    bool allZero = true;
    for (auto* p : kPositions) allZero = allZero && p->load() == 0;
    for (const auto& s : g_runOriginShift) allZero = allZero && s.load() == 0.0;
    if (allZero || g_waitAbortRequest.load() == 1) return RunExit::kEndOfRun;

    g_machineReady = 0;
    g_waitAbortRequest = 1;
    g_operatingMode = kOperatingNormal;
    SwitchOffProcessOutputs();
    g_runStartLine = 0;
    g_runMode = kRunDry;  // the output primitives stay quiet during the return
    g_stopRequested = 1;
    g_manualJogEnabled = 1;
    g_runAborted = 1;
    g_residueX = 0;
    g_residueY = 0;
    for (auto& v : g_jogTotal) v = 0;
    g_pulseSumX = 0;
    g_pulseSumY = 0;
    g_laserOn = 0;
    g_stopEvent.Reset();

    g_tracePulseX = g_posX.load();
    g_tracePulseY = g_posY.load();
    g_rapidCallMode = kRunDry;

    // Example for X: a counter of 5000 at 0.002 mm per pulse is 10 mm, and with an origin shift of
    // 30 mm the delta is -40 mm.
    double* d = g_returnDelta;
    // Back to where the run started, also where a work offset word since moved the counters' zero.
    for (int k = 0; k < 6; ++k) d[k] = -(kPositions[k]->load() * MmPerPulse(k)) - g_runOriginShift[k].load();
    // Pending tangent pulses in X or Y replace the counter-based X, Y and C deltas and suppress Z
    // travel; A and B keep theirs.
    if (g_tangentPulsesX != 0 || g_tangentPulsesY != 0) {
        d[0] = -(g_tangentPulsesX * g_mmPerPulseX.load());
        d[1] = -(g_tangentPulsesY * g_mmPerPulseY.load());
        d[3] = -(g_tangentPulsesC * g_mmPerPulseC.load());
        d[2] = 0;
    }
    // Directions are set before any move goes out; an axis with no travel keeps the direction it
    // had.
    for (int k = 0; k < 6; ++k) {
        if (d[k] > 0) SetDir(k, 1, c.card);
        else if (d[k] < 0) SetDir(k, -1, c.card);
    }

    const double speed = c.st.returnSpeed;
    const int type = g_rapidCallMode.load();
    const float lift = g_returnLiftZ.load();
    if (lift > 0.2f) {  // the setting is a float: 0.2 as entered does not lift
        SetDirZ(1, c.card);
        if (RelativeMove(c.dc, 0, 0, lift, 0, speed, type, c.card) == 1) return RunExit::kEndOfRun;
        // The call takes its axes as X, Y, Z, A, B, C while d holds C before A and B, hence d[4],
        // d[5], d[3]. Z stays 0 because the head travels lifted.
        if (LinearMoveMultiAxis(c.dc, d[0], d[1], 0, d[4], d[5], d[3], speed, type, c.card) == 1)
            return RunExit::kEndOfRun;
        SetDirZ(-1, c.card);
        // Takes the lift back as well as the Z delta: with d[2] = -5 and a lift of 2, Z goes +2
        // and then -7, which nets -5.
        if (RelativeMove(c.dc, 0, 0, d[2] - lift, 0, speed, type, c.card) == 1) return RunExit::kEndOfRun;
    } else if (LinearMoveMultiAxis(c.dc, d[0], d[1], d[2], d[4], d[5], d[3], speed, type, c.card) == 1) {
        return RunExit::kEndOfRun;
    }

    // Reached only when no move returned 1, so an interrupted return keeps its counters.
    for (auto* p : kPositions) *p = 0;
    for (double& v : g_lastProgPos) v = 0;
    // The head stands where the run started: so does the offset the counters count from.
    bool shifted = false;
    for (auto& s : g_runOriginShift) shifted = shifted || s.exchange(0.0) != 0.0;
    if (shifted) {
        for (int k = 0; k < 6; ++k) g_activeWcsOffset[k] = g_runStartWcsOffset[k].load();
        g_currentWcs = g_runStartWcs.load();
    }
    ShowAllCoordinates();
    EnablePanelControl(kPanelRunButton, true);
    g_manualJogEnabled = 1;
    g_motionBusy = 0;
    g_waitAbortRequest = 0;
    g_machineReady = 1;
    g_tracePulseX = 0;
    g_tracePulseY = 0;
    // Pixel of trace pulse 0: with a view minimum of -50 and a scale of 2 it is 100.
    g_tracePixelX = static_cast<int>(-g_viewMinX.load() * g_viewScale.load());
    g_tracePixelY = static_cast<int>(-g_viewMinY.load() * g_viewScale.load());
    MoveHeadMarkerToPlotPos(c.dc);
    return RunExit::kEndOfRun;
}

// One leg of the frame check.
struct Leg {
    char axis;     // 'X' or 'Y'
    double width;  // the leg's distance as a fraction of W (X) or H (Y)
};

RunExit FrameCheck(RunContext& c) {
    g_cornerSeverity = 1.0;
    g_cornerSpeedFactor = 0;
    // Factor from preview units to mm: at a step equivalent of 2, an extent of 50000 becomes 100
    // mm.
    const double eq = g_previewStepEq.load() * 0.001;
    const double w = (g_viewMaxX.load() - g_viewMinX.load()) * eq;
    const double h = (g_viewMaxY.load() - g_viewMinY.load()) * eq;
    const double frameSpeed = 0.8 * g_rapidSpeed.load();

    // Indexed by park slot, which tells where on the frame the head stands: 0 to 2 on the low X
    // side, 3 to 5 mid-width, 6 to 8 on the high X side, with Y rising within each three. The legs
    // of a row must sum to zero in X and Y so that the head ends where it began. Slot 1 with W 100
    // and H 60 runs Y+30, X+100, Y-60, X-100, Y+30.
    static const std::vector<Leg> kLegs[9] = {
        {{'Y', 1}, {'X', 1}, {'Y', -1}, {'X', -1}},
        {{'Y', 0.5}, {'X', 1}, {'Y', -1}, {'X', -1}, {'Y', 0.5}},
        {{'X', 1}, {'Y', -1}, {'X', -1}, {'Y', 1}},
        {{'X', -0.5}, {'Y', 1}, {'X', 1}, {'Y', -1}, {'X', -0.5}},
        {{'Y', 0.5}, {'X', 0.5}, {'Y', -1}, {'X', -1}, {'Y', 1}, {'X', 0.5}, {'Y', -0.5}},
        {{'X', 0.5}, {'Y', -1}, {'X', -1}, {'Y', 1}, {'X', 0.5}},
        {{'X', -1}, {'Y', 1}, {'X', 1}, {'Y', -1}},
        {{'Y', -0.5}, {'X', -1}, {'Y', 1}, {'X', 1}, {'Y', -0.5}},
        {{'Y', -1}, {'X', -1}, {'Y', 1}, {'X', 1}},
    };
    // False means a leg returned 1 and the legs after it were not sent.
    auto run = [&](const std::vector<Leg>& legs) {
        for (const Leg& leg : legs) {
            const double dx = leg.axis == 'X' ? leg.width * w : 0;
            const double dy = leg.axis == 'Y' ? leg.width * h : 0;
            if (LinearMove(c.dc, dx, dy, 0, 0, frameSpeed, kRunFrameCheck, c.card) == 1) return false;
        }
        return true;
    };

    const int slot = g_headParkSlot.load();
    if (slot >= 0 && slot <= 8) {
        run(kLegs[slot]);
        return RunExit::kEndOfRun;
    }
    // No park slot: to the program's minimum corner, around, and back.
    const double parkSpeed = 0.9 * g_rapidSpeed.load();
    // The approach is undone in reverse order: with a park offset of 10 and a minimum of 5, X goes
    // -10, +5, around the frame, -5, +10.
    const double px = g_parkOffsetX.load() * eq, py = g_parkOffsetY.load() * eq;
    const double mx = g_viewMinX.load() * eq, my = g_viewMinY.load() * eq;
    if (LinearMove(c.dc, -px, -py, 0, 0, parkSpeed, kRunFrameCheck, c.card) == 1) return RunExit::kEndOfRun;
    if (LinearMove(c.dc, mx, my, 0, 0, frameSpeed, kRunFrameCheck, c.card) == 1) return RunExit::kEndOfRun;
    if (!run(kLegs[0])) return RunExit::kEndOfRun;
    if (LinearMove(c.dc, -mx, -my, 0, 0, frameSpeed, kRunFrameCheck, c.card) == 1) return RunExit::kEndOfRun;
    LinearMove(c.dc, px, py, 0, 0, parkSpeed, kRunFrameCheck, c.card);
    return RunExit::kEndOfRun;
}

}  // namespace

RunExit RunStartSequence(RunContext& c) {
    const int mode = c.mode;
    if (mode == kRunReturnToStart) return ReturnToStart(c);

    // The jet lights up before its first rapid: one zero move settles the card first.
    if (g_machineType.load() == kMachineJet) {
        const int last = g_lastLineIndex.load();
        for (int i = 0; i <= last && i < kMaxProgramLines; ++i) {
            // Tested before the M words, so a row holding both G00 and M07 ends the search without
            // the zero move.
            if (rowscan::RowHolds(i, "G00")) break;
            if (rowscan::RowHolds(i, "M09") || rowscan::RowHolds(i, "M07")) {
                if (LinearMove(c.dc, 0, 0, 0, 0, 0.9 * g_rapidSpeed.load(), mode, c.card) == 1)
                    return RunExit::kEndOfRun;
                break;
            }
        }
    }

    // The path trace starts at the preview's marker.
    g_tracePulseX = static_cast<int>(g_traceOriginX.load() / g_stepRatioXY.load() + g_posX.load());
    // Trace Y runs opposite to machine Y, so the position is subtracted here but added for X.
    g_tracePulseY = g_traceOriginY.load() - g_posY.load();
    if (mode >= kRunDry && mode <= kRunWhole && g_turningLayout.load() == 3)
        g_tracePulseX = static_cast<int>(1.4 * g_viewMaxX.load() + 0.6 * g_viewMinX.load() + 100);
    // Must follow the turning-layout override, which changes the trace X used here. X is in pulses
    // and needs the step ratio; Y is used as it stands.
    g_simPixelX = static_cast<int>((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) *
                                   g_viewScale.load());
    g_simPixelY = static_cast<int>((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());

    // The card starts its queue: command 7 follows after 30 replies.
    g_queueStartArmed = 0;
    // With blocks already queued no start is sent and g_queueStartArmed stays 0.
    if (g_cardQueueLevel.load() < 1) {
        SendCardCommand(kCardRunStart);
        g_queueStartArmed = 1;
        g_repliesSinceStart = 0;
    }

    if (mode >= kRunDry && mode <= kRunWhole) {
        // The park offset is in pulses: 500 at 0.002 mm per pulse gives a move of -1 mm.
        const int ox = g_parkOffsetX.load(), oy = g_parkOffsetY.load();
        if (ox >= 1 || ox <= -1 || oy >= 1 || oy <= -1) {
            if (LinearMove(c.dc, -ox * g_mmPerPulseX.load(), -oy * g_mmPerPulseY.load(), 0, 0,
                           0.9 * g_rapidSpeed.load(), mode, c.card) == 1)
                return RunExit::kEndOfRun;
        }
    }

    // Cleared only here, after mode 110 has branched off, so ReturnToStart still sees the values
    // left by the run before it.
    g_tangentPulsesX = 0;
    g_tangentPulsesY = 0;
    g_tangentPulsesC = 0;

    if (mode == kRunFrameCheck) return FrameCheck(c);
    return RunExit::kGoOn;
}

}  // namespace runner
