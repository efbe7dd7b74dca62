// Runner entry: the reset every call makes, the soft-limit pre-check, the stop pending at
// entry, the first-run homing and the clamps of speeds and scale factors.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/machine_files.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/handwheel_follow.h"
#include "motion/linear_move.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/tangential.h"
#include "motion/tokenizer.h"
#include "panel/homing.h"
#include "panel/panel_state.h"
#include "platform/sys/screen.h"
#include "platform/ui/dc.h"
#include "platform/ui/keys.h"
#include "platform/ui/msgbox.h"
#include "program/document.h"
#include "program/draw_view.h"
#include "program/run_trace.h"
#include "program/row_scan.h"
#include "program/teach_data.h"
#include "runner/comp.h"
#include "runner/run_internal.h"
#include "runner/words.h"

namespace runner {

namespace {

TextFont g_bigFont;  // the run's text font on the drawing pane

// What the cut sequences read of the running program.
void InstallCutSequenceContext() {
    CutSequenceContext ctx;
    ctx.rowText = [](int row) -> const char* {
        if (row < 0 || row >= kMaxProgramLines || row > g_lastLineIndex.load()) return "";
        return g_programLines[row].text;
    };
    ctx.textHolds = rowscan::TextHolds;
    ctx.currentRow = [] { return g_currentLine.load(); };
    ctx.lineNumber = EditorLineNumber;
    ctx.runDirection = [] { return g_runDirection.load(); };
    ctx.cornerSeverity = [] { return g_cornerSeverity; };
    ctx.setCurrentSpeed = [](double rate) { g_currentSpeed = rate; };
    ctx.clearMovesSinceCutStart = [] { g_movesSinceCutStart = 0; };
    SetCutSequenceContext(ctx);
}

// A path that does not fit is left empty rather than cut to another name.
void BuildPath(char (&out)[128], const char* name) {
    const size_t folder = std::strlen(g_workFolder), n = std::strlen(name);
    out[0] = '\0';
    if (folder + 1 + n >= sizeof out) return;
    std::memcpy(out, g_workFolder, folder);
    out[folder] = '\\';
    std::memcpy(out + folder + 1, name, n + 1);
}

// The first failing soft limit, or null.
const char* SoftLimitFailure() {
    if (g_softLimitMaxX.load() < g_programMaxX.load()) return "X超出正限位范围,请见参数菜单下软限位保护";
    if (g_softLimitMinX.load() > g_programMinX.load()) return "X超出负限位范围,请见参数菜单下软限位保护";
    if (g_softLimitMaxY.load() < g_programMaxY.load()) return "Y超出正限位范围,请见参数菜单下软限位保护";
    if (g_softLimitMinY.load() > g_programMinY.load()) return "Y超出负限位范围,请见参数菜单下软限位保护";
    return nullptr;
}

bool ValidLayer(int station, int layer) {
    return station >= 0 && station < kLaserSides && layer >= 0 && layer < kLaserLayers;
}

void TakeMachine() {
    g_machineReady = 0;
    g_moveFinished = 0;
    g_limitTripped = 0;
    g_limitHoldsRun = 0;
    g_motionBusy = 1;
}

}  // namespace

RunExit ResetRun(RunContext& c) {
    RunState& st = c.st;
    // Phase 1.
    g_prevCornerSeverity = 0;
    g_lookAheadLines = 0;
    g_brakeDistance = 0;
    g_residueX = g_residueY = g_residueZ = g_residueC = 0;
    g_residueA = g_residueB = 0;
    for (double& v : g_blendCarryPulses) v = 0;
    for (double& v : st.point) v = 0;
    g_stageDone = 0;
    g_cutTravelLength = 0;
    g_decelStopped = 0;
    g_teachEditMode = 0;
    g_currentLayer = 0;

    // A new run starts without the sideways offset the handwheel steered in the last one; the
    // runner's own nested call and a reset only keep it.
    if (c.mode != 200 && c.startLine != -10) ResetHandwheelOffsetState();

    g_currentSpeed = g_startRateXY[0];
    g_inputLatch[1] = -100;
    g_inputLatch[2] = -100;

    ComputeAxisSpeedLimits();

    g_pwmFrequency = g_layerPwmFreq[0][0];
    g_currentWireFeedSpeed = g_wireFeedSpeed[0];
    if (g_pwmFrequency.load() > 0.1f) g_pwmPeriodTicks = static_cast<int>(50000000.0f / g_pwmFrequency.load());

    st.seamStepPulses = static_cast<int64_t>(g_seamFineTuneValue.load() * 0.5 / g_mmPerPulseX.load());
    BuildPath(st.weldPath, "weld.txt");
    BuildPath(st.shujuPath, "shuju.txt");
    if (g_viewScale.load() < 1e-7) g_viewScale = 0.1;

    g_alignOffsetX = 0.0;
    g_alignOffsetY = 0.0;
    if (g_cardHold.load() == 1) ClearHoldFlag();
    g_handwheelBaseA = g_handwheelCounterA.load();

    ResetSegmentHistory();
    RestSegmentRates();
    g_cutStartCount = 0;
    g_pulseSumX = 0;
    g_pulseSumY = 0;
    g_pulseSumZ = 0;

    // The nested run of back travel rebuilds the compensation window mid-program: the head has
    // not moved, so the positions and their display stay. A run from the caret keeps the origin
    // of the run before it, the point 回起点 goes back to: after a run that ended early the rest
    // lands where the program puts it, not shifted by where the head stopped.
    if (c.mode != kRunReturnToStart && c.mode != kRunNested && c.mode != kRunFromCaret) {
        for (auto* p : {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB}) *p = 0;
        ShowAllCoordinates();
        for (int k = 0; k < 6; ++k) {
            g_runOriginShift[k] = 0.0;
            g_runStartWcsOffset[k] = g_activeWcsOffset[k].load();
        }
        g_runStartWcs = g_currentWcs.load();
    }
    for (double& v : g_lastProgPos) v = 0;

    int dA = 0, dB = 0, dC = 0;
    ReadHandwheelDeltas(&dA, &dB, &dC);
    ResetHandwheelBase();

    TakeMachine();

    const int s = g_laserStation.load();
    const int l = g_laserLayer.load();
    if (ValidLayer(s, l)) {
        g_laserPowerRatio = 0.1f * g_layerDaPower[s][l];
        g_layerValue = g_layerPwmDuty[s][l];
        g_pwmFrequency = g_layerPwmFreq[s][l];
        if (g_pwmFrequency.load() > 0.1f) g_pwmPeriodTicks = static_cast<int>(50000000.0f / g_pwmFrequency.load());
        g_currentLayer = s * 5 + l;
    }

    // A held or bouncing start or pause input is ignored for this many replies.
    g_startInputCount = -50000;
    g_startInput2Count = -50000;
    g_inputCount = -50000;
    g_pauseInputCount = -90000;

    g_jerkPercent = 100;
    for (auto& v : g_movePulses) v = 0;
    for (double& v : g_overlapPoint) v = 0;

    if (g_machineType.load() == kMachineLaser && g_m77AtEnd.load() == 1) M79Off();
    DrawHeadMarker(c.dc, 8, g_toolMarkX.load(), g_toolMarkY.load());  // XOR: erases the preview's
    ForgetTrace();  // this run's trace replaces the last one on the view's repaints
    KeepTraceOffset(g_activeWcsOffset[0], g_activeWcsOffset[1]);
    g_manualOpsAllowed = 0;
    g_stopRequested = 0;

    if (c.dc && c.dc->Valid()) {
        CreateTextFont(50, &g_bigFont, g_textBuf);
        g_bigFont.Select(*c.dc);
        c.dc->SetBkColor(0xC0C0C0);
        c.dc->SetTextColor(0x0000FF);
    }

    g_overlapPulsesZ = static_cast<int>(g_weldOverlapMotion.load() / g_mmPerPulseZ.load());
    g_pauseEvent.Reset();  // a pause asked before the run does not stop its first move
    g_inputPauseOwed = 0;
    {
        int stale[kCardAxes];
        TakeLinkUnsent(stale);  // steps a loss left to an ended run are not this run's
    }

    g_savedAbsPosX = static_cast<float>(g_absPulsesX.load() * g_mmPerPulseX.load());
    g_savedAbsPosY = static_cast<float>(g_absPulsesY.load() * g_mmPerPulseY.load());

    if (g_softLimitOn.load() == 1 && g_homingPending.load() == 0) {
        if (const char* text = SoftLimitFailure()) {
            ui::MessageBox(text);
            return RunExit::kReturn1;
        }
    }

    // Phase 2.
    g_segAngle = 0;
    g_prevSegAngle = 0;
    g_stepCounter = 0;
    g_shutterCount = 0;
    g_moveFinished = 0;
    g_runDirectionRequest = 0;
    g_stepTrackState = 0;
    g_moveFlags[0] = 0;
    g_moveFlags[3] = 0;
    g_waitAbortRequest = 0;
    g_chordArcMode = 0;
    g_noIntersection = 0;

    g_moveFlags[1] = 1;
    g_laserPowerPercent = 0.01f;
    g_skipNextHeadMarker = 1;
    g_runDirection = 1;
    g_pathControl = 64;

    for (double& v : g_lastProgPos) v = 0;
    for (double& v : st.point) v = 0;
    ResetFeedUnit();
    if (c.mode == kRunSingleBlockCorrect) {
        KeepRowsBeforeCorrection();
        // Presses made before the run are discarded; a Space typed into text is no press.
        if ((ui::KeyStateOutsideText(ui::VK_SPACE) & 1) == 0) ui::GetAsyncKeyState(ui::VK_RETURN);
    }
    st.p02 = RunState::P02{};
    st.p02Saved = RunState::P02{};

    if (c.startLine == kRunResetOnly) return RunExit::kReturn0;
    return RunExit::kGoOn;
}

RunExit StartRun(RunContext& c) {
    RunState& st = c.st;
    if (g_rapidSpeed.load() < 1.0f) g_rapidSpeed = 1.0f;
    g_startInputCount = -2000;

    g_m08LeadDistance = 0.01 * g_laserOffLeadMs.load();
    g_m92LeadDistance = 0.01 * g_shutterCloseDelayAbs.load();
    g_cornerSeverity = 1.0;
    g_cornerSpeedFactor = 0;
    g_m08LeadAngle = 0;
    g_m92LeadAngle = 0;

    ui::GetAsyncKeyState(ui::VK_ESCAPE);
    if (g_stopEvent.Wait(0)) {
        g_runAbortLatch = 1;
        SwitchOffProcessOutputs();
        return RunExit::kEndOfRun;
    }

    if (g_firstRunPending.exchange(0) == 1) {
        const char h = g_firstRunHomeChar.load();
        if (h == 'H' || h == 'h') {
            RunHoming(1, c.card);
            TakeMachine();  // homing released the machine
        }
    }

    g_pathControl = 10;
    if (g_currentSpeed > g_startRateXY[0]) g_currentSpeed = g_startRateXY[0];
    g_runDirection = 1;
    g_continuePrev = 0;
    sys::SetScreenBlankInhibit(true);

    if (c.mode < kRunNested)
        for (double& v : g_programTravel) v = 0;

    g_rapidCallMode = c.mode;
    g_moveInterruptState = c.mode;
    g_plotColor = g_plotColor.load() == 0xFF0000u ? 0x0000FFu : 0xFF0000u;
    st.rotation = g_coordRotation.load();
    g_backRunState = 0;

    auto keepScale = [](std::atomic<double>& s) {
        const double v = s.load();
        if (!(v >= 0.7 && v <= 1.5)) s = 1.0;
    };
    keepScale(g_axisScaleX);
    keepScale(g_axisScaleY);
    g_axisScaleZ = 1.0;
    g_axisScaleC = 1.0;
    if (g_workFeed.load() < 0.1f) g_workFeed = 600.0f;
    st.feed = g_workFeed.load();
    g_programFeed = st.feed;
    g_g51Scale = 1.0f;
    g_distanceMode = 91;

    // The executors' and the cut sequences' run-start values.
    InstallCutSequenceContext();
    ResetFeedOverride();
    for (double& v : g_programPos) v = 0;
    g_wireSuppressed = 0;
    g_wireDelayTimer = 0;
    g_wireLeadPending = 1;
    g_preheatDone = 0;
    g_cardModeDisplayBase = 32767;
    return RunExit::kGoOn;
}

}  // namespace runner
