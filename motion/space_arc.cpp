// Space arcs through three points: the circle in space, the step loop with its end rules that
// send exactly the totals, the hold with a return to the program zero, back and continue, and
// the stop ramp; and the older twin without checks.
#include "motion/space_arc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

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
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"
#include "motion/retrace_start.h"
#include "motion/run_input_poll.h"
#include "motion/tangential.h"
#include "panel/operate_panel.h"
#include "platform/ui/keys.h"
#include "program/store.h"
#include "runner/runner.h"

namespace {

using namespace arcs2;

constexpr int kConsumed = -5000;
constexpr int kNoResult = -1;

void SendIdle() { SendSegment(MakeIdleSegment(g_outputWord.load())); }

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y, k * a.z}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Norm(Vec a) { return std::sqrt(Dot(a, a)); }
double Det3(Vec r0, Vec r1, Vec r2) { return Dot(r0, Cross(r1, r2)); }
// acos of a value that rounding may have pushed past +-1.
double SafeAcos(double v) { return std::acos(std::clamp(v, -1.0, 1.0)); }

struct Space {
    // --- the call ---
    ui::Dc* dc = nullptr;
    Vec P1, P2;
    double feed = 0;
    int type = 3, arcWord = 1, card = 1;
    bool basic = false;

    // --- the circle ---
    Vec C, u, v;
    double R = 0, theta = 0, theta1 = 0;
    double mm[3] = {0.001, 0.001, 0.001};
    int total[3] = {}, rem[3] = {};
    Vec prev;                 // previous arc point relative to the centre
    double travelled = 0;     // signed sum of the step angles: the position along the arc
    bool helicalZ = false;
    double zr = 0;            // mm of Z per radian in the helical Z mode

    // --- rates ---
    double rate = 0, vMin = 0, vEnd = 0, a = 1, dMin = 0.001, eff = 0;
    int steps = 0;
    // What the last take-back found the card never ran when it reached past the arc's start:
    // sent again as it was on continuing; 回退 starts short of the arc by it.
    UnsentSegments replay;
    bool plasmaOnce = true;
    double travel[3] = {};
    int n[3] = {};
    int period[3] = {65000, 65000, 65000};

    bool Backward() const {
        const int rd = g_runDirection.load();
        const int cp = g_continuePrev.load();
        return (rd == 1 && cp == 1) || (rd == -1 && cp == 0);
    }
    double Psi() const {
        if (basic) return g_runDirection.load() == -1 ? g_arcAngle : g_arcAngle + kPi;
        return arcWord == 1 ? g_arcAngle : g_arcAngle + kPi;
    }
    void Advance(double d) { g_arcAngle = static_cast<float>(g_arcAngle + (basic ? -d : d)); }
    Vec PointNow() const { return PointAt(0); }
    // The point a further step of signed angle `d` reaches.
    Vec PointAt(double d) const {
        const double psi = Psi() + (basic ? -d : d);
        Vec p = (-R * std::cos(psi)) * u + (R * std::sin(psi)) * v;
        if (helicalZ) p.z = zr * (travelled + d) + (-C.z);  // relative to the centre: the start is at -C
        return p;
    }
    void SetDir(int axis, int d) {
        if (d == 0) return;
        if (axis == 0) SetDirX(d, card);
        else if (axis == 1) SetDirY(d, card);
        else SetDirZ(d, card);
    }
    int LastDir(int axis) const {
        return axis == 0 ? g_lastDirX.load() : (axis == 1 ? g_lastDirY.load() : g_lastDirZ.load());
    }
    int PrevDir(int axis) const {
        return axis == 0 ? g_prevDirX.load() : (axis == 1 ? g_prevDirY.load() : g_prevDirZ.load());
    }
    double& Residue(int axis) { return axis == 0 ? g_stepResidueX : (axis == 1 ? g_stepResidueY : g_pulseRemainder[3]); }
    void StepAxis(int axis, int count, int dir) {
        if (count == 0) return;
        if (axis == 0) (dir > 0 ? StepXPlus : StepXMinus)(dc, count, type);
        else if (axis == 1) (dir > 0 ? StepYPlus : StepYMinus)(dc, count, type);
        else (dir > 0 ? StepZPlus : StepZMinus)(dc, count);
    }
    // The step's exact travel in pulses from the previous point to the point now.
    void Travel(Vec p) {
        const double d[3] = {p.x - prev.x, p.y - prev.y, p.z - prev.z};
        for (int k = 0; k < 3; ++k) {
            travel[k] = d[k] / mm[k];
            if (travel[k] != 0) SetDir(k, Sign(travel[k]));
        }
    }

    int Setup();
    int Run();
    int Polls();
    int Step();
    void SpeedUpdate(double L);
    int End();
    int Hold();
    void Back();
    void ToStartUnrun();  // the card ran none of the arc: it stands at its start, none of it sent
    void SkipRetraceShortfall();  // a retrace reaching it starts where the head stands on it
    void Continue();
    void CommonResume();
    int StopRamp();
    void RampAlongPath();
    int Abort() {
        arc::ClearLimitMasks();
        return 1;
    }
};

int Space::Setup() {
    if (!basic) ArmLimitMasks();
    // The centre: on the bisecting planes of the two chords and in the plane of the points.
    const Vec nrm = Cross(P1, P2);
    const Vec r0 = 2.0 * P1, r1 = 2.0 * P2;
    double det = Det3(r0, r1, nrm);
    if (std::fabs(det) < 1e-6) det = 1.0;
    const double b0 = Dot(P1, P1), b1 = Dot(P2, P2);
    const Vec cols[3] = {{r0.x, r1.x, nrm.x}, {r0.y, r1.y, nrm.y}, {r0.z, r1.z, nrm.z}};
    const Vec rhs{b0, b1, 0};
    C.x = Det3(rhs, cols[1], cols[2]) / det;
    C.y = Det3(cols[0], rhs, cols[2]) / det;
    C.z = Det3(cols[0], cols[1], rhs) / det;
    R = Norm(C);
    if (R < 0.001) return 0;
    const double R2 = R * R;
    theta1 = SafeAcos(1.0 - Dot(P1, C) / R2);
    const double theta2 = SafeAcos(Dot(P1 - C, P2 - C) / R2);
    theta = theta1 + theta2;
    u = (-1.0 / R) * C;
    const Vec m = basic ? Cross(P1, P2) : Cross(P2, P1);
    const double mn = Norm(m);
    if (mn < 0.001) return 0;
    v = Cross((1.0 / mn) * m, u);
    return kNoResult;
}

int Space::Run() {
    if (Setup() != kNoResult) {
        arc::ClearLimitMasks();
        return 0;
    }
    g_moveFinished = 0;
    g_manualOpsAllowed = 0;
    mm[0] = g_mmPerPulseX.load();
    mm[1] = g_mmPerPulseY.load();
    mm[2] = g_mmPerPulseZ.load();
    const double ends[3] = {P2.x, P2.y, P2.z};
    double* residues[3] = {&g_residueX, &g_residueY, &g_residueZ};
    for (int k = 0; k < 3; ++k) {
        const double t = ends[k] / mm[k];
        int tot = t >= 0 ? Trunc(t + 0.05) : Trunc(t - 0.05);
        double& r = *residues[k];
        r += t - tot;
        if (r >= 0.5) {
            ++tot;
            r -= 1.0;
        } else if (r <= -0.5) {
            --tot;
            r += 1.0;
        }
        total[k] = tot;
        rem[k] = tot;
    }

    // Rates.
    double eq = g_moveStepEq.load();
    if (!(eq > 0)) eq = g_stepEqX.load() > 0 ? g_stepEqX.load() : 1.0;
    rate = RateOf(feed, eq);
    const double r = std::max(arc::WithOverride(rate), 20.0);
    const double start = g_startRateXY[0];
    vMin = std::min(r, start);
    if (g_accelStepX.load() == 0) g_accelStepX = 1;
    a = g_accelStepX.load();
    if (basic) {
        g_stepRate = vMin;
    } else {
        g_stepRate = vMin;
        if (g_currentSpeed <= vMin) g_currentSpeed = vMin;
        if (g_currentSpeed > rate) g_currentSpeed = rate;
        if (g_lastMoveSeverity <= 0.3) g_stepRate = g_currentSpeed;
    }
    if (rate <= start) g_stepRate = rate;
    vEnd = std::max(rate * g_cornerSpeedFactor, vMin);
    if (g_cornerSeverity > 0.7) {
        const double cs = g_cornerSpeed.load();
        const double floor = g_speedUnitMmPerSec.load() == 1 ? 0.1 : 10.0;
        if (cs < vMin && cs > floor) vMin = RateOf(cs, g_stepEqX.load());
        vEnd = vMin;
    }
    g_arcSweepLeft = static_cast<float>(theta);
    dMin = std::max((mm[0] + mm[1]) / R, 0.001);

    const int row = g_currentLine.load();
    if (!basic && (RowHolds(row + 1, "M08") || RowHolds(row + 1, "M8"))) {
        const double len = theta * R;
        const double overlap = g_weldCloseOverlap.load();
        g_stageRemaining = static_cast<float>(std::fabs(len - overlap) > 0.2 ? len + overlap : len);
        if (RowHolds(row + 1, "M08")) g_stageRemaining = static_cast<float>(len);
    }

    // Helical Z: Z rises evenly with the angle when the pass point's Z lies on that line.
    if (!basic) {
        double z1 = 0;
        if (std::fabs(theta) > 0.001) zr = P2.z / std::fabs(theta);
        if (std::fabs(theta1) > 0.001) z1 = P1.z / std::fabs(theta1);
        else zr = 0;
        const double big = std::max(std::fabs(z1), std::fabs(zr));
        double q = big > 0 ? std::min(std::fabs(z1), std::fabs(zr)) / big : 1.0;
        if (std::fabs(zr) <= 0.0001) q = 1.0;
        helicalZ = !((P1.z > 0 && P2.z < P1.z) || (P1.z < 0 && P2.z > P1.z) || q < 0.9);
    }

    if (basic) g_arcAngle = g_runDirection.load() == -1 ? static_cast<float>(-kPi) : 0.0f;
    else g_arcAngle = arcWord == 1 ? static_cast<float>(kPi) : 0.0f;
    travelled = 0;
    prev = PointNow();
    if (helicalZ) prev.z = -C.z;
    if (g_runDirection.load() == -1) SkipRetraceShortfall();

    g_stepCounter = g_stepCounter.load() + 1;
    steps = 0;
    eff = g_stepRate;
    if (EscPressed()) {
        StopOnEsc();
        SwitchOffProcessOutputs();
        g_runAbortLatch = 1;
        g_moveFinished = 1;
        return Abort();
    }
    for (;;) {
        if (!basic) {
            const int p = Polls();
            if (p != kNoResult) return p;
        } else {
            // Nothing else is polled here, but 结束 and the program's end still stop the arc.
            if (g_stopEvent.Wait(0)) return StopRamp();
            const double ov = g_feedOverride.load();
            if (ov > 0 && ov < 2.1) eff = ov * g_stepRate;
        }
        if (arc::OverrideHolds()) {
            SendIdle();
            g_stepCounter = g_stepCounter.load() + 1;
            if (EscPressed()) {
                SwitchOffProcessOutputs();
                g_runAbortLatch = 1;
                g_moveFinished = 1;
                return Abort();
            }
            continue;
        }
        const int s = Step();
        if (s != kNoResult) return s;
    }
}

int Space::Polls() {
    const double ov = g_feedOverride.load();
    if (ov > 0 && ov < 2.1) eff = ov * g_stepRate;
    const int n = g_stepCounter.load();
    if (n % 4 == 0) {
        linear::DropOneInputMessage();
        if (g_emergencyCount.load() > 1) {
            EmergencyStop();
            return Abort();
        }
        if (g_stopInputCount.load() > 8) {
            TakeBackQueued(steps, kCardStopMargin, 1, RunOut::kAlways);
            return Abort();
        }
    }
    if (n > 100) {
        PauseOnInput(kConsumed, true);
    }
    // Every step: a segment sent after the stop would cut.
    if (g_stopEvent.Wait(0)) return StopRamp();
    {
        if (PollJogKeys(dc) == 9 && g_footPauseDisabled.load() != 1) g_operatePanel.OnPause();
        if (g_pauseEvent.Wait(0)) {
            const int h = Hold();
            if (h != kNoResult) return h;
        }
    }
    if (arc::RestartAfterHold(a)) eff = g_stepRate;
    return kNoResult;
}

int Space::Step() {
    const double eq = g_moveStepEq.load() > 0 ? g_moveStepEq.load() : 1.0;
    auto sweep = [&](double d) {
        g_stageRemaining = static_cast<float>(std::max(g_stageRemaining.load() - d * R, 0.0));
        g_cutTravelLength = static_cast<float>(g_cutTravelLength.load() + d * R);
        float left = g_arcSweepLeft - static_cast<float>(d);
        if (left * R < 0.005) {
            d += left;
            left = 0;
        }
        g_arcSweepLeft = left;
        if (Backward()) d = -d;
        travelled += d;
        g_arcStepAngle = static_cast<float>(d);
        Advance(d);
        Travel(PointNow());
        return d;
    };
    double d = sweep(std::min(eq * eff * 0.01 / (R * 1000.0), 0.1));
    // The first step of a run starts from rest: it reverses no step before it, whatever way the
    // last run or jog left the marks (else every later run starts differently from the first).
    if (steps == 0 && !MovedSinceHistoryReset()) {
        g_prevDirX = g_lastDirX.load();
        g_prevDirY = g_lastDirY.load();
        g_prevDirZ = g_lastDirZ.load();
    }
    // An axis that reverses moves about 1.3 pulses in this step, so the card's backlash
    // handling sees a short, slow reversal.
    const bool revX = g_prevDirX.load() * g_lastDirX.load() == -1;
    const bool revY = g_prevDirY.load() * g_lastDirY.load() == -1;
    if (revX || revY) {
        travelled -= d;
        double f = std::fabs(d);
        if (revX && std::fabs(travel[0]) > 1.3 && std::fabs(travel[0]) < 20) f = std::fabs(d * 1.3 / travel[0]);
        if (revY && std::fabs(travel[1]) > 1.3 && std::fabs(travel[1]) < 20) f = std::fabs(d * 1.3 / travel[1]);
        Advance(-d);
        g_arcSweepLeft += static_cast<float>(std::fabs(d));
        d = sweep(std::min(f, 0.1));
    }
    prev = PointNow();
    for (int k = 0; k < 3; ++k) n[k] = StepPulses(travel[k], Residue(k), 0.5, 1);
    if (n[2] != 0) SetDirZ(Sign(n[2]), card);
    // An axis that reverses with a single pulse waits one step: the pulse goes back into the
    // carry. More would trickle out of the carry a pulse a step, the frames that far off the arc.
    for (int k = 0; k < 3; ++k) {
        if (PrevDir(k) * LastDir(k) == -1 && std::abs(n[k]) <= 1) {
            Residue(k) += n[k];
            n[k] = 0;
        }
    }
    g_prevDirX = g_lastDirX.load();
    g_prevDirY = g_lastDirY.load();
    g_prevDirZ = g_lastDirZ.load();

    const float sl = g_arcSweepLeft;
    const double L = sl * R;
    for (int k = 0; k < 3; ++k)
        if (rem[k] == 0 && sl < 0.1f && L < 1.0) n[k] = 0;
    if (rem[0] == 0 && rem[1] == 0 && rem[2] == 0 && sl < (basic ? 0.4f : 0.1f)) return End();
    for (int k = 0; k < 3; ++k) rem[k] -= n[k];
    if (L < 0.9 && sl < 0.06f) {
        for (int k = 0; k < 3; ++k) {
            if (std::abs(rem[k]) <= 1 || sl < dMin || Sign(n[k]) * Sign(rem[k]) < 0) {
                n[k] += rem[k];
                rem[k] = 0;
                if (n[k] != 0) SetDir(k, Sign(n[k]));
            }
        }
    }
    if (!basic) {
        if (CheckAxisLimits(dc, travel[0], travel[1], 0, 0, 0, 0) == 1) return Abort();
        if (L >= 0.9 && sl >= 0.06f) {
            const int N = g_seamFineTuneSteps.load();
            if (N != 0) {
                if (ui::GetAsyncKeyState(ui::VK_RIGHT) & 0x8000) n[0] += N, g_pulseSumX += N;
                else if (ui::GetAsyncKeyState(ui::VK_LEFT) & 0x8000) n[0] -= N, g_pulseSumX -= N;
                else if (ui::GetAsyncKeyState(ui::VK_UP) & 0x8000) n[1] += N, g_pulseSumY += N;
                else if (ui::GetAsyncKeyState(ui::VK_DOWN) & 0x8000) n[1] -= N, g_pulseSumY -= N;
                if (g_limitXMinusCount.load() > 0) n[0] += N, g_pulseSumX += N;
                else if (g_limitXPlusCount.load() > 0) n[0] -= N, g_pulseSumX -= N;
                if (g_limitYMinusCount.load() > 0) n[1] += 2 * N, g_pulseSumY += 2 * N;
                else if (g_limitYPlusCount.load() > 0) n[1] -= 2 * N, g_pulseSumY -= 2 * N;
                SetDir(0, Sign(n[0]));
                SetDir(1, Sign(n[1]));
            }
        }
    }
    g_stepPulsesFirst = static_cast<uint16_t>(std::abs(n[0]));
    g_stepPulsesSecond = static_cast<uint16_t>(std::abs(n[1]));
    g_stepPulsesThird = static_cast<uint16_t>(std::abs(n[2]));
    if (!(rem[0] == 0 && rem[1] == 0)) {
        for (int k = 0; k < 3; ++k) period[k] = std::abs(n[k]) >= 2 ? 500000 / std::abs(n[k]) : 65000;
    }
    for (int k = 0; k < 3; ++k) StepAxis(k, std::abs(n[k]), Sign(n[k]));
    CardSegment s = MakeIdleSegment(g_outputWord.load());
    for (int k = 0; k < 3; ++k) s.axis[k] = {Period16(period[k]), std::abs(n[k]), 0};
    s.axis[kAxisC] = {1000, 0, 0};
    s.axis[kAxisA] = {1000, 0, 0};
    s.axis[kAxisB] = {2, 0, 0};
    g_arcAngleStep = g_arcStepAngle;
    SendSegment(s);
    if (g_stepCounter.load() % 6 == 0) arc::FeedAndMarker(dc, eff, true, false);
    SpeedUpdate(L);
    ++steps;
    g_stepCounter = g_stepCounter.load() + 1;
    if (EscPressed()) {
        StopOnEsc();
        SwitchOffProcessOutputs();
        g_runAbortLatch = 1;
        g_moveFinished = 1;
        return Abort();
    }
    return kNoResult;
}

void Space::SpeedUpdate(double L) {
    // The override scales the limit only while it lies in its range, as it does the rate.
    g_stepRateLimit = arc::WithOverride(rate);
    const double eq = g_moveStepEq.load() > 0 ? g_moveStepEq.load() : 1.0;
    const int k = std::max(Trunc((g_stepRate - vEnd) / a), 2);
    const double B = k * (vEnd + g_stepRate) * 0.5 * eq * (basic ? 1e-5 : 9.5e-6) / R;
    g_stagePathSpeed = static_cast<float>(eq * g_stepRate * 0.06);
    if (g_wireFeedMode.load() > 0 && g_stageDone.load() == 0) {
        const int layer = std::clamp(g_currentLayer.load(), 0, 9);
        const double E = g_wireEarlyOffDist[layer];
        const int row = g_currentLine.load();
        auto wireOff = [] {
            g_stageDone = 1;
            if (g_wireRetractMs.load() > 1) g_packetLatch = 0;
        };
        if ((RowHolds(row + 2, "M08") || RowHolds(row + 2, "M8")) && E > 0.01 && L + g_nextMoveLength <= E) wireOff();
        if ((RowHolds(row + 1, "M08") || RowHolds(row + 1, "M8")) && E > 0.01 && L <= E) wireOff();
    }
    const int mt = g_machineType.load();
    if (g_arcSweepLeft > B) {
        if (mt == kMachinePlasma && g_laserOn.load() == 1 && g_stepRate > 0.95 * rate) g_outputWord.fetch_or(0x0040);
        g_stepRate = std::min(g_stepRate + a, g_stepRateLimit);
    } else {
        if (plasmaOnce) {
            plasmaOnce = false;
            if (mt == kMachinePlasma) g_outputWord.fetch_and(~0x0040);
        }
        const double sev = g_cornerSeverity;
        if (g_pathControl != 64 && g_moveFlags[0].load() == 0) {
            if (sev > 0.2) g_stepRate -= a;
            else if (sev > 0.1) g_stepRate -= 0.5 * a;
            else g_stepRate -= a * sev;
        } else {
            g_stepRate -= (sev > 0.3 ? sev : sev - 0.15) * a;
            if (rate * g_cornerSpeedFactor > g_stepRate) g_stepRate += 1.2 * a * sev;
        }
    }
    g_stepRate = std::clamp(g_stepRate, vMin, std::max(vMin, rate));
}

int Space::End() {
    if (!basic) g_currentSpeed = g_stepRate;
    g_lastMoveSeverity = g_cornerSeverity;
    ShowAllCoordinates();
    arc::ClearLimitMasks();
    if (g_moveInterruptState.load() == 7) {
        g_laserOn = 0;
        g_runStartLine = g_currentLine.load() - 1;
        g_markerSkip = 1;
        g_primitiveDone = 1;
        g_runDirection = -1;
        g_continuePrev = 1;
        g_moveEndDirection = 1;
        UpdateTangentialAngle();
        return 0;
    }
    g_moveEndDirection = -1;
    g_continuePrev = 0;
    g_runDirection = 1;
    if (g_pathControl == 0) g_moveFlags[0] = 0;
    arc::FeedAndMarker(dc, 0, false, true);
    g_simPixelX = g_tracePixelX.load();
    g_simPixelY = g_tracePixelY.load();
    return 0;
}

int Space::Hold() {
    g_manualOpsAllowed = 1;
    // Saved before the take-back, whose ramp switches the laser off.
    if (g_markerSkip.load() != 1 && g_runDirection.load() != -1) {
        g_savedOutputWord = OutputWordAtPause();
        g_pausedOutputWord = OutputWordAtPause();  // a retrace's continue relights from it
    }
    // Going forward the queue can reach back past the arc's start: then every segment the card
    // never ran goes again as it was, ahead of the rest of the arc.
    const bool forward = g_continuePrev.load() != 1 && g_runDirection.load() != -1;
    const int taken = TakeBackQueued(forward ? kHistoryNewest : steps - 3);
    replay.n = 0;
    if (taken > steps) {
        replay = g_unsentSegments;
        MoveHeadMarkerToCounters(dc);
    } else if (taken > 0) {
        MoveHeadMarkerToCounters(dc);  // the marker stands where the head stopped
        const float taken = g_unsentArcAngle;
        g_arcSweepLeft += std::fabs(taken);
        g_arcAngle -= taken;
        travelled -= taken;
        for (int a2 = 0; a2 < 3; ++a2) rem[a2] += g_unsentPulses[a2];
        prev = PointNow();
        steps = 0;
    }
    g_stepRate = vMin;
    M08LaserOff();
    M10GasOff();
    g_laserOn = 0;
    NoOpOutputOn();
    for (int i = 0; i < 26; ++i) {
        SendIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ShowAllCoordinates();
    g_limitZMinusCount = 0;
    for (auto& c : g_stepCount) c = 0;
    g_startInputCount = kConsumed;
    g_startInput2Count = kConsumed;
    g_moveFinished = 1;

    int pass = 0;
    bool linkLossSeen = false;
    for (;;) {
        PacePausedPass();
        ++pass;
        if (g_stopInputCount.load() > 9) return Abort();
        // A lost card holds the arc here until it answers: nothing may move before.
        const bool cardLost = LinkLostHoldsPause(linkLossSeen);
        if (!cardLost && (g_returnInputCount.load() > 2 || (ui::GetAsyncKeyState(ui::VK_HOME) & 0x000F) != 0 ||
                          g_returnToStartEvent.Wait(0))) {
            // The run ends here; the panel then runs the return to start, as at rest.
            g_returnAfterRun = 1;
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            return Abort();
        }
        SendIdle();
        ScanCardInputs();
        if (!cardLost && g_startInputCount.load() > 2) {
            g_startInputCount = -50000;
            g_pauseInputCount = -5000;
            g_operatePanel.OnContinue();
        }
        const int key = PollJogKeys(dc);
        if (key == 10) g_operatePanel.OnBefore();
        if (key == 11) g_operatePanel.OnContinue();
        if (g_stopEvent.Wait(0)) {
            SwitchOffProcessOutputs();
            g_stopEvent.Reset();
            g_runAbortLatch = 1;
            return Abort();
        }
        if (pass >= 20 && !cardLost) {
            pass = 1;
            const bool back = g_backEvent.Wait(0);
            if (back || g_continueEvent.Wait(0)) {
                int unsent[kCardAxes];
                const bool lossSteps = TakeLinkLossSteps(linkLossSeen, unsent);
                if (back) {
                    if (g_continuePrev.load() != 1) KeepPauseRampBehindRetrace();
                    // Nothing the card never ran goes forward: the way back starts where its head stands.
                    if (replay.n > 0) {
                        SetRetraceShortfall(replay);
                        replay.n = 0;
                        ToStartUnrun();
                    }
                    Back();
                } else {
                    Continue();
                    ResendUnsent(replay, dc);
                }
                // The arc goes on by angle: the steps the card never ran after the loss go
                // first, straight, so the card gets to where the angle stands.
                if (lossSteps) SendStepsStraight(unsent);
                return kNoResult;
            }
        }
        if (g_waitAbortRequest.load() == 1) {
            g_waitAbortRequest = 0;
            return Abort();
        }
    }
}

void ReverseDirectionBits(int card) {
    const int w = g_outputWord.load();
    SetDirX((w & 0x0100) ? -1 : 1, card);
    SetDirY((w & 0x0200) ? -1 : 1, card);
    SetDirZ((w & 0x0400) ? -1 : 1, card);
    SetDirC((w & 0x0800) ? -1 : 1, card);
}

void Space::ToStartUnrun() {
    int sent[kCardAxes] = {};
    for (int k = 0; k < 3; ++k) sent[k] = total[k] - rem[k];
    SpendRetraceShortfall(sent);
    for (int k = 0; k < 3; ++k) rem[k] = total[k];
    g_arcSweepLeft += static_cast<float>(std::fabs(travelled));
    Advance(-travelled);
    travelled = 0;
    prev = PointNow();
    steps = 0;
}

void Space::SkipRetraceShortfall() {
    int sf[kCardAxes];
    RetraceShortfall(sf);
    if (std::all_of(std::begin(sf), std::end(sf), [](int c) { return c == 0; })) return;
    // The head stands short of the sender's point by the shortfall.
    const double head[3] = {prev.x - sf[0] * mm[0], prev.y - sf[1] * mm[1], prev.z - sf[2] * mm[2]};
    const double way = Backward() ? -1.0 : 1.0;  // a step's signed angle per angle swept
    auto at = [this, way](double phi, double p[3]) {
        const Vec q = PointAt(way * phi);
        p[0] = q.x;
        p[1] = q.y;
        p[2] = q.z;
    };
    const bool axes[kCardAxes] = {true, true, true, false, false, false};
    const int whole[kCardAxes] = {-rem[0], -rem[1], -rem[2], 0, 0, 0};
    int ran[kCardAxes];
    const double phi = SkipAlongArc(at, g_arcSweepLeft, 0.05 / R, head, std::max(0.2, 0.02 * R), axes, whole, ran);
    // The retrace runs back what is left. The totals and the sweep stay the whole arc's: the
    // stretch the head never ran counts as run, so a continue from a pause in the retrace runs
    // on to the arc's end. What the chord and the shortfall differ by folds into the last steps.
    for (int k = 0; k < 3; ++k) rem[k] += ran[k];
    g_arcSweepLeft = std::max(static_cast<float>(g_arcSweepLeft - phi), 0.0f);
    Advance(way * phi);
    travelled += way * phi;
    prev = PointNow();
}

void Space::Back() {
    g_moveFinished = 0;
    ReturnFromPauseJogs(dc, card);  // every jog, however short
    g_laserOn = 0;
    g_moveFlags[5] = 1;
    g_markerSkip = 1;
    if (g_continuePrev.load() == 0) {
        g_arcSweepLeft = static_cast<float>(theta - g_arcSweepLeft);
        const int s = g_runDirection.load() == 1 ? -1 : 1;
        for (int k = 0; k < 3; ++k) rem[k] += s * total[k];
    }
    if (g_runDirection.load() == 1) ReverseDirectionBits(card);
    g_moveInterruptState = 7;
    g_continuePrev = 1;
    g_plotColor = arc::kPenBackward;
    SendIdle();
    CommonResume();
}

void Space::Continue() {
    const int row = g_currentLine.load();
    g_runStartLine = row;
    g_manualOpsAllowed = 0;
    g_moveFinished = 0;
    LookAheadCornerSpeed(feed, (RowHolds(row, "G13") || RowHolds(row, "G3")) ? 3 : 2, row);
    g_moveFlags[5] = 1;
    g_markerSkip = 0;
    // Dark to where the laser went off, whatever the operator jogged meanwhile.
    ReturnToPausePoint(dc, card);
    ResendFirstWhereDark(replay, dc);
    if (g_savedOutputWord.load() & 0x0004) g_laserOn = 1;
    SendIdle();
    if (g_continuePrev.load() == 1) {
        g_arcSweepLeft = static_cast<float>(theta - g_arcSweepLeft);
        const int s = g_runDirection.load() == 1 ? 1 : -1;
        for (int k = 0; k < 3; ++k) rem[k] += s * total[k];
    }
    const int w = g_outputWord.load();
    SetDirX((w & 0x0100) ? 1 : -1, card);
    SetDirY((w & 0x0200) ? 1 : -1, card);
    SetDirZ((w & 0x0400) ? 1 : -1, card);
    SetDirC((w & 0x0800) ? 1 : -1, card);
    if (g_runDirection.load() != 1) g_primitiveDone = 0;
    g_continuePrev = 0;
    g_moveInterruptState = 3;
    g_plotColor = arc::kPenForward;
    SendIdle();
    g_startInputCount = kConsumed;
    CommonResume();
    RecutPauseRamp(dc);
}

void Space::CommonResume() {
    g_startInput2Count = kConsumed;
    g_moveFinished = 0;
    g_motionBusy = 1;
    if (g_machineType.load() == kMachineLaser && g_continuePrev.load() != 1 && g_modalMotion.load() != 0) {
        g_laserPowerPercent = static_cast<float>(g_laserPowerRatio.load() * 9.0);
        ResumePausedOutputs(g_savedOutputWord.load());
        NoOpOutputOn();
    }
    if (g_outputWord.load() & 0x0004) g_laserOn = 1;
}

int Space::StopRamp() {
    SwitchOffProcessOutputs(arc::HoldForStop([this] { RampAlongPath(); }));
    M08LaserOff();
    if (g_delayM10.load() < 2) M10GasOff();
    SendIdle();
    g_runAbortLatch = 1;
    return Abort();
}

void Space::RampAlongPath() {
    const double eq = g_moveStepEq.load() > 0 ? g_moveStepEq.load() : 1.0;
    const double dec = std::max(0.01 * g_stepRate, 2.0 * a);
    // The fold-in angle of this arc's own radius: ten pulses of the pacing axis.
    const double pulseAngle = eq * 0.001 / R;
    const double pulseAngle10 = 10.0 * pulseAngle;
    const double eqs[3] = {g_stepEqX.load(), g_stepEqY.load(), g_stepEqZ.load()};
    for (int pass = 0; pass < 101; ++pass) {
        g_stepRate -= dec;
        if (g_stepRate < vMin) break;
        double d = std::min(eq * g_stepRate * 0.01 / (R * 1000.0), 0.1);
        float left = g_arcSweepLeft - static_cast<float>(d);
        if (left * R < 0.005) {
            d += left;
            left = 0;
        }
        g_arcSweepLeft = left;
        if (Backward()) d = -d;
        travelled += d;
        g_arcStepAngle = static_cast<float>(d);
        Advance(d);
        const Vec p = PointNow();
        Travel(p);
        prev = p;
        for (int k = 0; k < 3; ++k) n[k] = StepPulses(travel[k], Residue(k), 0.51, 1);
        const float sl = g_arcSweepLeft;
        if (R < 1)
            for (int k = 0; k < 3; ++k)
                if (rem[k] == 0 && sl <= 0.17f) n[k] = 0;
        if (rem[0] == 0 && rem[1] == 0 && rem[2] == 0 && sl < 0.1f) break;
        for (int k = 0; k < 3; ++k) rem[k] -= n[k];
        if (sl < pulseAngle10) {
            for (int k = 0; k < 3; ++k) {
                if (std::abs(rem[k]) <= 1 || sl < dMin) {
                    n[k] += rem[k];
                    rem[k] = 0;
                }
            }
        }
        int per[3];
        for (int k = 0; k < 3; ++k) per[k] = std::fabs(travel[k]) <= 0.8 ? 30000 : Trunc(500000.0 / std::fabs(travel[k]) + 0.5);
        int dom = 0;
        for (int k = 1; k < 3; ++k)
            if (std::abs(n[k]) * eqs[k] > std::abs(n[dom]) * eqs[dom]) dom = k;
        for (int k = 0; k < 3; ++k)
            if (k != dom && n[k] != 0)
                per[k] = static_cast<int>(std::min<long long>(static_cast<long long>(per[dom]) * std::abs(n[dom]) / std::abs(n[k]), 65000));
        if (n[0] != 0 || n[1] != 0 || n[2] != 0) {
            for (int k = 0; k < 3; ++k) {
                if (n[k] != 0) SetDir(k, Sign(n[k]));
                StepAxis(k, std::abs(n[k]), Sign(n[k]));
            }
            CardSegment s = MakeIdleSegment(g_outputWord.load());
            for (int k = 0; k < 3; ++k) s.axis[k] = {Period16(std::min(per[k], 65000)), std::abs(n[k]), 0};
            s.axis[kAxisC] = {100, 0, 0};
            s.axis[kAxisA] = {1000, 0, 0};
            s.axis[kAxisB] = {2, 0, 0};
            g_arcAngleStep = g_arcStepAngle;
            SendSegment(s);
        }
        arc::DrawTrace(dc);
        for (int k = 0; k < 3; ++k)
            if (travel[k] != 0) {
                if (k == 0) g_lastDirX = Sign(travel[k]);
                else if (k == 1) g_lastDirY = Sign(travel[k]);
                else g_lastDirZ = Sign(travel[k]);
            }
        if (g_moveInterruptState.load() > 0) {
            const double part = g_continuePrev.load() == 1 ? theta - g_arcSweepLeft : g_arcSweepLeft;
            g_breakPointB = Trunc(100.0 * part) & 0xFFFF;
        }
    }
}

int RunSpace(bool basic, ui::Dc* dc, double px, double py, double pz, double ex, double ey, double ez, double feed,
             int type, int arcWord, int card) {
    StartStagePower();
    const ExactSegments exact;  // each frame ends on the arc, lit as dark
    Space s;
    s.basic = basic;
    s.dc = dc;
    s.P1 = {px, py, pz};
    s.P2 = {ex, ey, ez};
    s.feed = feed;
    s.type = type;
    s.arcWord = arcWord == -1 ? -1 : 1;
    s.card = card;
    return s.Run();
}

}  // namespace

int ExecSpaceArc3Points(ui::Dc* dc, double passX, double passY, double passZ, double endX, double endY,
                        double endZ, double feed, int type, int arcWord, int, int card) {
    return RunSpace(false, dc, passX, passY, passZ, endX, endY, endZ, feed, type, arcWord, card);
}

int ExecSpaceArcBasic(ui::Dc* dc, double passX, double passY, double passZ, double endX, double endY,
                      double endZ, double feed, int type, int, int card) {
    return RunSpace(true, dc, passX, passY, passZ, endX, endY, endZ, feed, type, 1, card);
}
