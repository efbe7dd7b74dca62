// The tangential-axis arc: C follows the path's direction over the sweep; each step's X-Y
// travel goes to the tangential step primitive, which turns it into C's frame; a hold takes
// back the queued steps and continues at a lowered rate.
#include "motion/tangential_arc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/cut_sequence.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/paused_pace.h"
#include "core/segment_pipeline.h"
#include "core/settings.h"
#include "core/stage_power.h"
#include "core/state.h"
#include "motion/arc_shared.h"
#include "motion/card_hold.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "motion/run_input_poll.h"
#include "motion/tangential.h"
#include "motion/tangential_line.h"
#include "panel/operate_panel.h"
#include "platform/ui/keys.h"
#include "program/store.h"
#include "runner/runner.h"

namespace {

using namespace arcs2;

constexpr int kConsumed = -5000;
constexpr int kNoResult = -1;
constexpr double kDegPerRad = 57.295779513;
constexpr double kRadPerDeg = 0.017453292519943;

void SendIdle() { SendSegment(MakeIdleSegment(g_outputWord.load())); }

struct Tangential {
    ui::Dc* dc = nullptr;
    double dX = 0, dY = 0, cX = 0, cY = 0, feed = 0;
    int type = 3, dir = -1, card = 1;

    double r = 0, theta = 0, delta = 0, cr = 0;
    int RX = 0, RY = 0, CR = 0;
    double Xf = 0, eff = 0;
    double phi = 0, Px = 0, Py = 0;
    double u = 0, v = 0;
    int steps = 0;

    bool Backward() const {
        const int rd = g_runDirection.load();
        const int cp = g_continuePrev.load();
        return (rd == 1 && cp == 1) || (rd == -1 && cp == 0);
    }
    void Point(double p, double& x, double& y) const {
        const bool plain = (dir == -1) == (g_runDirection.load() != -1);
        const double a = plain ? p : p + kPi;
        x = -r * std::cos(a);
        y = r * std::sin(a);
    }
    // C turns by whole pulses: +n plus, -n minus.
    void TurnCSigned(int pulses) {
        if (pulses == 0) return;
        g_tangentAngle += pulses * g_mmPerPulseC.load() * kRadPerDeg;
        SetDirC(pulses > 0 ? 1 : -1, card);
    }
    // C turns by whole pulses in the sense of the arc's turn.
    void TurnC(int pulses) {
        if (delta > 0) TurnCSigned(pulses);
        else if (delta < 0) TurnCSigned(-std::abs(pulses));
    }

    int Run();
    int Step();
    int Hold();
    int End();
};

int Tangential::Run() {
    const int row = g_currentLine.load();
    LookAheadCornerSpeed(feed, dir == -1 ? 2 : 3, row);
    if (g_tangentRestart.load() == 1) {
        g_tangentRestart = 0;
        g_cutStartTangent = g_segStartTangent;
    }
    g_arcAngle = 0;
    g_m08LeadDistance = g_laserOffLeadMs.load() * 0.02;
    g_m92LeadDistance = g_shutterCloseDelayAbs.load() * 0.01;
    g_moveFlags[5] = 0;
    g_markerSkip = 0;
    if (g_moveInterruptState.load() > 0) g_breakPointA = row;
    if (g_moveFlags[0].load() == 0) {
        if (RowHolds(row - 1, "M07") && g_delayM07.load() > 1 && !RowHolds(row - 1, "P") && !RowHolds(row - 1, "F"))
            g_currentSpeed = g_startRateXY[0];
        if (RowHolds(row - 1, "M91")) g_currentSpeed = g_startRateXY[0];
    }
    g_markerAnchorX = g_tracePixelX.load() + 30;
    g_markerAnchorY = g_tracePixelY.load();
    for (auto* k : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount,
                    &g_limitZPlusCount, &g_limitZMinusCount})
        *k = 0;
    g_arcPulsesSentX = 0;
    g_arcPulsesSentY = 0;
    g_primitiveDone = 1;
    g_moveFinished = 0;
    g_moveTotalPulsesX = MoveTotal(dX, g_mmPerPulseX.load(), g_residueX, true);
    g_moveTotalPulsesY = MoveTotal(dY, g_mmPerPulseY.load(), g_residueY, true);
    RX = g_moveTotalPulsesX;
    RY = g_moveTotalPulsesY;

    const double ex = dX + cX, ey = dY + cY;
    r = std::sqrt(cX * cX + cY * cY);
    if (r <= 0.0001) return 0;
    if (r <= g_smallCircleRadius.load() && g_smallCircleSpeedLimit.load() < feed) feed = g_smallCircleSpeedLimit.load();
    const double re = std::sqrt(ex * ex + ey * ey);
    const double rr = re > 1e-12 ? r * re : 1.0;
    double s = dir == -1 ? (ex * cY - ey * cX) / rr : (ey * cX - ex * cY) / rr;
    s = std::clamp(s, -1.0, 1.0);
    const double cs = (ex * cX + ey * cY) / rr;
    const double a = std::asin(s);
    theta = cs < 0 ? kPi - a : (a > 0 ? a : a + kTwoPi);
    if (theta <= 0.01 && std::fabs(dX) < 0.001 && std::fabs(dY) < 0.001) theta = kTwoPi;
    g_arcSweepLeft = static_cast<float>(theta);
    const double thetaW = std::max(theta, 0.0001);
    // The turn of the path over the arc: from the direction at its start to the one at its
    // end. The look-ahead's next direction is the next move's (or the cut start's before a
    // laser-off line), so the arc's own end direction comes from its sweep.
    delta = dir == -1 ? -theta : theta;
    if (dir == -1) {
        if (delta > 0.1) delta -= kTwoPi;
        if (delta < -6.2) delta += kTwoPi;
    } else {
        if (delta < -0.1) delta += kTwoPi;
        if (delta > 6.2) delta -= kTwoPi;
    }
    const double mmC = g_mmPerPulseC.load();
    const double c = mmC > 0 ? delta * kDegPerRad / mmC : 0.0;
    int nC0 = Trunc(c);
    g_tangentArcCarryC += c - nC0;
    if (g_tangentArcCarryC > 0.5) {
        g_tangentArcCarryC -= 1.0;
        ++nC0;
    } else if (g_tangentArcCarryC < -0.5) {
        g_tangentArcCarryC += 1.0;
        --nC0;
    }
    CR = std::abs(nC0);
    cr = std::fabs(delta / thetaW);
    const double eq = std::max(g_stepEqX.load(), g_stepEqY.load());
    g_moveStepEq = static_cast<float>(eq);
    g_arcPulseAngle = eq * 0.001 / r;
    g_arcPulseAngle10 = 10.0 * g_arcPulseAngle;

    Xf = RateOf(feed, eq);
    const double start = g_startRateXY[0];
    const double Xo = std::max(arc::WithOverride(Xf), 20.0);
    double r0 = std::min(Xo, start);
    if (Xf <= start) r0 = Xf;
    if (g_lastMoveSeverity <= 0.3) r0 = g_currentSpeed;
    g_currentSpeed = std::max(g_currentSpeed, r0);
    if (g_accelStepX.load() == 0) g_accelStepX = 1;
    if (r <= g_smallCircleRadius.load() && feed >= g_smallCircleSpeedLimit.load() - 1) feed = g_smallCircleSpeedLimit.load();

    double p0;
    const double as = std::asin(std::clamp(cX / r, -1.0, 1.0));
    if (dir == -1) {
        if (std::fabs(cY) < 0.001) p0 = cX > 0 ? 3.1415927f : 0.0;
        else p0 = cY > 0 ? as + kHalfPi : kThreeHalfPi - as;
    } else {
        if (std::fabs(cY) < 0.001) p0 = cX < 0 ? 3.1415927f : 0.0;
        else p0 = cY > 0 ? as + kThreeHalfPi : kHalfPi - as;
    }
    if (g_runDirection.load() == -1) p0 -= kPi;
    if (p0 - g_segAngle > 6.2) p0 -= kTwoPi;
    if (p0 - g_segAngle < -6.2) p0 += kTwoPi;
    phi = p0;
    g_arcAngle = static_cast<float>(p0);
    g_prevSegAngle = p0 + thetaW > 6.283 ? p0 - kTwoPi : p0;
    Point(phi, Px, Py);

    if (g_pathControl == 64 || g_pathControl == 60 || g_moveFlags[0].load() == 1) {
        g_currentSpeed = std::min(g_currentSpeed, Xf);
        if (g_machineType.load() > 0 && RowHolds(row + 1, "M08")) {
            g_pathControl = 0;
            g_cornerSeverity = 1.0;
            g_cornerSpeedFactor = 0.0;
        }
    }
    if (g_pathControl == 60 && g_moveFlags[0].load() == 0) g_pathControl = 0;
    g_stepRate = Xf;
    steps = 0;
    eff = g_stepRate;
    for (;;) {
        const int res = Step();
        if (res != kNoResult) return res;
    }
}

int Tangential::Step() {
    const int n = g_stepCounter.load() + 1;
    g_stepCounter = n;
    arc::WatchPlasmaArc();
    if (EscPressed()) {
        StopOnEsc();
        SwitchOffProcessOutputs();
        g_runAbortLatch = 1;
        g_moveFinished = 1;
        return 1;
    }
    const double ov = g_feedOverride.load();
    if (ov > 0 && ov < 2.1) eff = ov * g_stepRate;
    if (CheckAxisLimits(dc, u, v, 0, 0, 0, 0) == 1) return 1;
    if (g_machineType.load() > 0 && g_limitZPlusCount.load() > 4) {
        StopCard();
        SwitchOffProcessOutputs();
        return 1;
    }
    arc::OverrideRequests();
    if (n % 10 == 0 && g_emergencyCount.load() > 1) {
        EmergencyStop();
        return 1;
    }
    PauseOnInput(kConsumed, false);
    // Every step: a segment sent after the stop would cut.
    if (g_stopEvent.Wait(0)) {
        SwitchOffProcessOutputs(arc::HoldForStop(nullptr));
        M08LaserOff();
        M10GasOff();
        SendIdle();
        g_runAbortLatch = 1;
        return 1;
    }
    // The pause key every step: a step sent after it runs lit when the card's queue is shallow.
    {
        if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
        if (g_pauseEvent.Wait(0)) {
            const int h = Hold();
            if (h != kNoResult) return h;
        }
    }
    if (arc::OverrideHolds()) {
        // Past the delay line, as this arc's steps go.
        SendSegmentPacket(MakeIdleSegment(g_outputWord.load()));
        return kNoResult;
    }

    const double eq = g_moveStepEq.load();
    double d = std::min(eq * eff * 0.01 / (r * 1000.0), 0.1);
    g_arcStepAngle = static_cast<float>(d);
    float left = g_arcSweepLeft - static_cast<float>(d);
    if (r * left < 0.005) {
        d += left;
        left = 0;
    }
    g_arcSweepLeft = left;
    if (Backward()) d = -d;
    g_arcStepAngle = static_cast<float>(d);
    phi += dir == -1 ? d : -d;
    g_arcAngle = static_cast<float>(phi);
    double qx, qy;
    Point(phi, qx, qy);
    u = (qx - Px) / g_mmPerPulseX.load();
    v = (qy - Py) / g_mmPerPulseY.load();

    // C pulses of the step, in proportion to the angle swept.
    const double mmC = g_mmPerPulseC.load();
    const double c = mmC > 0 ? d * cr * kDegPerRad / mmC : 0.0;
    int nC = Trunc(c);
    g_pulseRemainder[0] += c - nC;
    if (g_pulseRemainder[0] > 0.5) {
        ++nC;
        g_pulseRemainder[0] -= 1.0;
    } else if (g_pulseRemainder[0] < -0.5) {
        --nC;
        g_pulseRemainder[0] += 1.0;
    }
    CR -= std::abs(nC);
    const double cDeg = g_posC.load() * mmC + 360.0;
    if (CR <= 5 && std::fabs(cDeg) <= 0.2) {
        // Arriving at a full turn: the last pulses land exactly on it, from either side (a C
        // already past it comes back rather than running on).
        const int past = Trunc(cDeg / mmC + (cDeg >= 0 ? 0.4 : -0.4));
        nC = std::abs(past);
        CR = 0;
        TurnCSigned(-past);
    } else {
        if (CR < 2) {
            nC += CR;
            CR = 0;
        }
        TurnC(nC);
    }
    const int next = g_currentLine.load() + 1;
    if (CR == 0 && nC == 0) {
        if (RowHolds(next, "G03")) SetDirC(delta < 0 ? 1 : -1, card);
        if (RowHolds(next, "G02")) SetDirC(delta < 0 ? 1 : -1, card);
    }

    Px = qx;
    Py = qy;
    const bool reversal = g_moveStartReversal == 1;
    int nx = StepPulses(u, g_stepResidueX, 0.51, reversal ? 0 : 2);
    int ny = StepPulses(v, g_stepResidueY, 0.51, reversal ? 0 : 2);
    if (reversal) {
        if (g_prevDirX.load() * g_lastDirX.load() < 0) g_stepResidueX += nx, nx = 0;
        if (g_prevDirY.load() * g_lastDirY.load() < 0) g_stepResidueY += ny, ny = 0;
    }
    const float sl = g_arcSweepLeft;
    if (RX == 0 && sl < 0.1f && r * sl < 1) nx = 0;
    if (RY == 0 && sl < 0.1f && r * sl < 1) ny = 0;
    if (r < 1) {
        if (RX == 0 && sl <= 0.17f) nx = 0;
        if (RY == 0 && sl <= 0.17f) ny = 0;
    }
    if (RX == 0 && RY == 0 && sl < 0.5f) return End();
    RX -= nx;
    RY -= ny;
    // No correction here, but the lookup position must follow so later moves look up the right place.
    arc::PitchTrackStep(nx, ny, g_mmPerPulseX.load(), g_mmPerPulseY.load());
    if (r * sl < 1.2 && sl < 0.08f) {
        if (std::abs(RX) <= 1) nx += RX, RX = 0;
        if (std::abs(RY) <= 1) ny += RY, RY = 0;
        if (sl < g_arcPulseAngle) {
            nx += RX, RX = 0;
            ny += RY, RY = 0;
        }
        if (Sign(nx) * Sign(RX) < 0) nx += RX, RX = 0;
        if (Sign(ny) * Sign(RY) < 0) ny += RY, RY = 0;
        if (RX == 0 && RY == 0 && CR != 0) {
            TurnC(CR);
            CR = 0;
        }
    }
    g_arcPulsesSentX += nx;
    g_arcPulsesSentY += ny;
    g_stepPulsesFirst = static_cast<uint16_t>(std::abs(nx));
    g_stepPulsesSecond = static_cast<uint16_t>(std::abs(ny));
    if (nx < 0) StepXMinus(dc, -nx, type);
    else if (nx > 0) StepXPlus(dc, nx, type);
    if (ny > 0) StepYPlus(dc, ny, type);
    else if (ny < 0) StepYMinus(dc, -ny, type);
    g_arcAngleStep = g_arcStepAngle;
    OutputTangentialStep(dc, nx, ny, card);
    ++steps;
    if (RX == 0 && RY == 0 && g_arcSweepLeft < 0.01f) return End();
    if (g_stepCounter.load() % 6 == 0) arc::FeedAndMarker(dc, eff, false, false);
    g_stepRateLimit = Xf;
    return kNoResult;
}

int Tangential::Hold() {
    g_manualOpsAllowed = 1;
    // Saved before the take-back, whose ramp switches the laser off.
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) {
        g_savedOutputWord = OutputWordAtPause();
        g_pausedOutputWord = OutputWordAtPause();  // a retrace's continue relights from it
    }
    const int n = TakeBackQueued(steps);
    if (n > 0) {
        MoveHeadMarkerToCounters(dc);  // the marker stands where the head stopped
        g_stepRate = std::max(g_stepRate - n * g_accelStepX.load() * 2.5, static_cast<double>(g_startRateXY[0]));
        eff = g_stepRate;
        const float taken = g_unsentArcAngle;
        g_arcSweepLeft += std::fabs(taken);
        phi += dir == -1 ? -taken : taken;
        g_arcAngle = static_cast<float>(phi);
        RX += g_unsentPulses[kAxisX];
        RY += g_unsentPulses[kAxisY];
        const int backC = std::abs(g_unsentPulses[kAxisC]);
        CR += backC;
        // The step primitive's own position goes back with what the card never ran, so the
        // resumed steps neither repeat nor skip it.
        g_tangentMachX -= g_unsentPulses[kAxisX];
        g_tangentMachY -= g_unsentPulses[kAxisY];
        g_tangentPulsesX -= g_unsentPulses[kAxisX];
        g_tangentPulsesY -= g_unsentPulses[kAxisY];
        g_tangentPulsesC -= g_unsentPulses[kAxisC];
        const double back = backC * g_mmPerPulseC.load() * kRadPerDeg;
        g_tangentAngle += delta > 0 ? -back : back;
        g_tangentAnglePrev = g_tangentAngle;
        const double th = g_tangentAngle;
        const double mx = g_tangentMachX * g_mmPerPulseX.load(), my = g_tangentMachY * g_mmPerPulseY.load();
        g_tangentPathX = mx * std::cos(th) - my * std::sin(th);
        g_tangentPathY = mx * std::sin(th) + my * std::cos(th);
        Point(phi, Px, Py);
        steps = 0;
    }
    const int mt = g_machineType.load();
    M08LaserOff();
    if (mt != kMachineOxy) M10GasOff();
    g_laserOn = 0;
    NoOpOutputOn();
    for (int k = 0; k < 66; ++k) SendStill(100);
    ShowAllCoordinates();
    g_limitZMinusCount = 0;
    for (auto& c : g_stepCount) c = 0;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;

    int pass = 0;
    bool go = false;
    bool linkLossSeen = false;
    // No way back: 回退 leaves the pause as it is (and its 继续 with it), and says so.
    const PauseWithoutBack noBack;
    while (!go) {
        PacePausedPass();
        ++pass;
        // A lost card holds the arc here until it answers: nothing may move before.
        const bool cardLost = LinkLostHoldsPause(linkLossSeen);
        if (mt != kMachineJet && !cardLost && PollRunInputs(dc, dX, dY, 0, 0, card) == 3) break;
        const int key = PollJogKeys(dc);
        if (key == 10) g_operatePanel.OnBefore();
        if (key == 11) g_operatePanel.OnContinue();
        if (g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_stopEvent.Reset();
            g_runAbortLatch = 1;
            return 1;
        }
        if (pass >= 20) {
            pass = 1;
            if (!cardLost && g_continueEvent.Wait(0)) go = true;
            else SendIdle();
        }
    }
    int unsent[kCardAxes];
    const bool lossSteps = TakeLinkLossSteps(linkLossSeen, unsent);
    const int row = g_currentLine.load();
    g_runStartLine = row;
    g_manualOpsAllowed = 0;
    // Dark to where the laser went off, whatever the operator jogged meanwhile.
    ReturnToPausePoint(dc, card);
    LookAheadCornerSpeed(feed, (RowHolds(row, "G03") || RowHolds(row, "G3")) ? 3 : 2, row);
    g_moveFlags[5] = 1;
    g_markerSkip = 0;
    g_continuePrev = 0;
    g_moveInterruptState = 3;
    g_plotColor = arc::kPenForward;
    SendIdle();
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    // Lit again when it was lit at the pause.
    if (mt == kMachineLaser && g_continuePrev.load() != 1 && (g_savedOutputWord.load() & 0x0004) != 0) {
        ResumePausedOutputs(g_savedOutputWord.load());
        NoOpOutputOn();
    }
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
    RecutPauseRamp(dc);
    // The arc goes on by angle from where its steps were counted; the steps the card never
    // ran after the loss go first, straight, so the card gets there too.
    if (lossSteps) SendStepsStraight(unsent);
    return kNoResult;
}

int Tangential::End() {
    g_lastMoveSeverity = g_cornerSeverity;
    if (RowHolds(g_currentLine.load() + 1, "I")) g_currentSpeed = g_stepRate;
    g_segAngle = phi > 6.283 ? phi - kTwoPi : phi;
    g_continuePrev = 0;
    g_runDirection = 1;
    if (std::fabs(g_bevelConeAngle) < 0.0009) g_segAngle = 0;
    g_moveEndDirection = 1;
    if (g_pathControl == 0) g_moveFlags[0] = 0;
    g_tangentEndX += dX;
    g_tangentEndY += dY;
    arc::FeedAndMarker(dc, 0, false, true);
    return 0;
}

}  // namespace

int ExecArcMoveTangential(ui::Dc* dc, double dX, double dY, double cX, double cY, double feed, int type, int,
                          int dir, int card) {
    StartStagePower();
    Tangential t;
    t.dc = dc;
    t.dX = dX;
    t.dY = dY;
    t.cX = cX;
    t.cY = cY;
    t.feed = feed;
    t.type = type;
    t.dir = dir == -1 ? -1 : 1;
    t.card = card;
    return t.Run();
}
