// The relative four-axis move: jogs, back-off moves, returns and Z lifts, on the calling thread.
#include "motion/card_hold.h"
#include "motion/relative_move.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/geometry.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "platform/ui/app.h"
#include "platform/ui/keys.h"

namespace {

constexpr int kAxes = 4;           // X, Y, Z, C
constexpr int kFeedField = 1281;   // feed text of the position bar
constexpr double kTicksPerSecond = 50000000.0;
constexpr int kMaxPeriod = 65000;  // ticks
constexpr int kMaxSegmentCount = 65535;
constexpr int kStopRampSegments = 81;

// Toward zero; a value past the int range saturates rather than wraps.
int TruncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

struct MoveAxes {
    double delta[kAxes];      // mm (C: degrees), signed
    int dir[kAxes];           // +1, -1, 0 without motion
    float stepEq[kAxes];      // um per pulse (C: 1/1000 degree)
    double mmPerPulse[kAxes];
    float ratio[kAxes];       // rate of the axis per unit of pace rate
    int remaining[kAxes];     // pulses still to send
    bool finished[kAxes];
    double carry[kAxes];      // pulse fraction carried from segment to segment
    double rate[kAxes];       // pulses/s in the current segment
    int period[kAxes];        // ticks; kept while an axis's rate stays at or below 1 pulse/s
    int pulses[kAxes];        // pulses in the current segment
};

// Whole pulses of one axis for the whole move, the fraction carried into the next move.
int MovePulses(double delta, double mmPerPulse, double add, double& residue) {
    const double exact = std::fabs(delta) / mmPerPulse;
    int n = TruncToInt(exact + add);
    if (delta > 0) {
        residue += exact - n;
        if (residue >= 0.5) {
            ++n;
            residue -= 1.0;
        }
    } else if (delta < 0) {
        residue -= exact - n;
        if (residue <= -0.5) {
            ++n;
            residue += 1.0;
        }
    }
    if (std::fabs(residue) > 1.0) residue = 0.0;
    return n;
}

CardSegment MoveSegment(const int period[kAxes], const int pulses[kAxes], int word) {
    CardSegment s{};
    for (int a = 0; a < kAxes; ++a) s.axis[a] = {period[a], pulses[a], 0};
    s.axis[kAxisA] = {2, 0, 0};
    s.axis[kAxisB] = {100, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = word;
    s.timed = 0;
    return s;
}

void Send(const CardSegment& s, int card) {
    if (card == 2) SendSegmentPacketCard2(s);
    else SendSegment(s);
}

int OutputWordOf(int card) { return card == 2 ? g_outputWord2.load() : g_outputWord.load(); }

void StepAccounting(ui::Dc* dc, const MoveAxes& m, int type) {
    const int* p = m.pulses;
    if (p[0] > 0) (m.dir[0] > 0 ? StepXPlus : StepXMinus)(dc, p[0], type);
    if (p[1] > 0) (m.dir[1] > 0 ? StepYPlus : StepYMinus)(dc, p[1], type);
    if (p[2] > 0) (m.dir[2] > 0 ? StepZPlus : StepZMinus)(dc, p[2]);
    if (p[3] > 0) (m.dir[3] > 0 ? StepCPlus : StepCMinus)(dc, p[3]);
}

void DrawTrace(ui::Dc* dc) {
    PlotTraceLine(dc, g_tracePixelX.load() - g_simPixelX.load(),
                  g_simPixelY.load() - g_tracePixelY.load());
    g_simPixelX = g_tracePixelX.load();
    g_simPixelY = g_tracePixelY.load();
}

// Takes this segment's pulses off each axis; an axis with at most one pulse left sends it now
// (or gives back an overshoot) and is finished, so every axis sends exactly its count.
double TakePulses(MoveAxes& m) {
    for (int a = 0; a < kAxes; ++a) m.remaining[a] -= m.pulses[a];
    double sum = 0.0;
    for (int a = 0; a < kAxes; ++a) {
        const double mm = m.remaining[a] * m.mmPerPulse[a];
        sum += mm * mm;
    }
    for (int a = 0; a < kAxes; ++a) {
        if (m.finished[a] || m.remaining[a] > 1) continue;
        m.pulses[a] += m.remaining[a];
        m.remaining[a] = 0;
        m.finished[a] = true;
    }
    return std::sqrt(sum);
}

// Per-axis periods so that all axes of the segment end together.
void SetPeriods(MoveAxes& m, bool stopRamp) {
    for (int a = 0; a < kAxes; ++a) {
        if (m.rate[a] > 1.0) m.period[a] = TruncToInt(kTicksPerSecond / m.rate[a]);
    }
    const int candidates = stopRamp ? 3 : kAxes;
    int dominant = 0;
    double longest = m.pulses[0] * static_cast<double>(m.stepEq[0]);
    for (int a = 1; a < candidates; ++a) {
        const double travel = m.pulses[a] * static_cast<double>(m.stepEq[a]);
        if (travel > longest) {
            longest = travel;
            dominant = a;
        }
    }
    const double duration = static_cast<double>(m.period[dominant]) * m.pulses[dominant];
    for (int a = 0; a < kAxes; ++a) {
        if (a == dominant || m.pulses[a] <= 0) continue;
        if (stopRamp && a == 3 && longest <= 20.0) continue;
        m.period[a] = TruncToInt(duration / m.pulses[a] + (stopRamp ? 0.0 : 0.25));
    }
    if (stopRamp && m.pulses[0] > 0 && m.pulses[1] > 0) {
        for (int a = 0; a < kAxes; ++a) ++m.period[a];
    }
    for (int a = 0; a < kAxes; ++a) m.period[a] = std::min(m.period[a], kMaxPeriod);
}

void SegmentPulses(MoveAxes& m, double time, double carryLimit) {
    for (int a = 0; a < kAxes; ++a) {
        if (m.finished[a]) {
            m.pulses[a] = 0;
            continue;
        }
        const double exact = m.rate[a] * time;
        int p = std::min(TruncToInt(exact), kMaxSegmentCount);
        m.carry[a] += exact - p;
        if (m.carry[a] > carryLimit) {
            ++p;
            m.carry[a] -= 1.0;
        }
        m.pulses[a] = p;
    }
}

bool AnyLeft(const MoveAxes& m) {
    for (int a = 0; a < kAxes; ++a) {
        if (!m.finished[a]) return true;
    }
    return false;
}

void ShowFeed(ui::Dc* dc, float eq) {
    char text[32];
    std::snprintf(text, sizeof text, "%d ", TruncToInt(eq * g_moveRate * 0.06));
    SetCoordinateBarText(kFeedField, text);
    if (g_operatingMode.load() != kOperatingTeach) MoveHeadMarkerToPlotPos(dc);
}

bool EscPressed() { return (ui::GetAsyncKeyState(ui::VK_ESCAPE) & 0x8001) != 0; }

// Stop event seen: brakes over at most 81 segments of 5 ms and ends the move as aborted.
int StopRamp(ui::Dc* dc, MoveAxes& m, float eq, int aX, int S, double B, int type, int card) {
    const double decrement = std::max(g_moveRate * 0.0125, 4.0 * aX);
    for (int s = 0; s < kStopRampSegments && AnyLeft(m); ++s) {
        g_moveRate -= decrement;
        if (g_moveRate < S || g_moveRate < 800) break;
        for (int a = 0; a < kAxes; ++a) m.rate[a] = m.ratio[a] * g_moveRate;
        SegmentPulses(m, 0.005, 0.51);
        TakePulses(m);
        SetPeriods(m, true);
        StepAccounting(dc, m, type);
        Send(MoveSegment(m.period, m.pulses, OutputWordOf(card)), card);
        if (s % 10 == 0) ShowFeed(dc, eq);
        DrawTrace(dc);
        double sum = 0.0;
        for (int a = 0; a < kAxes; ++a) sum += static_cast<double>(m.remaining[a]) * m.remaining[a];
        if (std::sqrt(sum) * 0.001 * eq < B) break;
    }
    SwitchOffProcessOutputs();
    g_moveFinished = 1;
    g_stopEvent.Reset();
    g_runAbortLatch = 1;
    return 1;
}

}  // namespace

int MoveRelativeXYZC(ui::Dc* dc, double dX, double dY, double dZ, double dC, double feed, int type,
                     int card) {
    // --- start ---
    g_moveFlags[5] = 0;
    g_manualOpsAllowed = 0;
    g_markerSkip = 0;
    g_stopEvent.Reset();  // a stop asked before this move does not end it
    g_tracePixelX = TruncToInt((g_tracePulseX.load() * g_stepRatioXY.load() - g_viewMinX.load()) *
                               g_viewScale.load());
    g_tracePixelY = TruncToInt((g_tracePulseY.load() - g_viewMinY.load()) * g_viewScale.load());
    g_markerAnchorY = g_tracePixelY.load();
    g_markerAnchorX = g_tracePixelX.load() + 30;
    g_limitXPlusCount = g_limitXMinusCount = 0;
    g_limitYPlusCount = g_limitYMinusCount = 0;
    g_limitZPlusCount = g_limitZMinusCount = 0;
    g_primitiveDone = 1;
    const int finishedBefore = g_moveFinished.load();
    g_moveFinished = 0;
    const double L = std::sqrt(dX * dX + dY * dY + dZ * dZ + dC * dC);
    if (g_accelStepX.load() < 1) g_accelStepX = 1;

    // --- pacing axis and ramp step ---
    const int aX = g_accelStepX.load();
    const int aY = g_accelStepY.load();
    const float eqX = g_stepEqX.load();
    float eq;
    double ramp;
    if (dX == 0 && dY == 0 && dZ == 0) {
        eq = std::fabs(dC) > 0.0001 ? g_stepEqC.load() : eqX;
        ramp = 2.0 * aX;
    } else if (std::fabs(dX) < 0.01 && std::fabs(dY) < 0.01 && std::fabs(dC) < 0.01 && dZ != 0) {
        eq = g_stepEqZ.load() != 0.0f ? g_stepEqZ.load() : eqX;
        ramp = aX;
    } else if (std::fabs(dX) < 0.01 && dY != 0) {
        eq = g_stepEqY.load();
        ramp = 2.0 * aY;
    } else if (dX != 0 && std::fabs(dY) < 0.01) {
        eq = eqX;
        ramp = 2.0 * aX;
    } else {
        eq = eqX;
        ramp = 2.0 * std::min(aX, aY);
    }
    if (std::fabs(dX) > 0.1 && std::fabs(dY) > 0.1 && std::fabs(dZ) > 0.1 && std::fabs(dC) > 0.1) {
        eq = eqX;
        ramp = 3.0 * aX;
    }
    if (g_pathControl == 64 || g_pathControl == 60) ramp = 1.5 * aX;
    g_moveStepEq = eq;

    MoveAxes m{};
    m.delta[0] = dX;
    m.delta[1] = dY;
    m.delta[2] = dZ;
    m.delta[3] = dC;
    m.stepEq[0] = eqX;
    m.stepEq[1] = g_stepEqY.load();
    m.stepEq[2] = g_stepEqZ.load();
    m.stepEq[3] = g_stepEqC.load();
    m.mmPerPulse[0] = g_mmPerPulseX.load();
    m.mmPerPulse[1] = g_mmPerPulseY.load();
    m.mmPerPulse[2] = g_mmPerPulseZ.load();
    m.mmPerPulse[3] = g_mmPerPulseC.load();

    // --- ratios to the pacing axis ---
    if (L >= 1e-6) {
        for (int a = 0; a < kAxes; ++a) {
            // An axis without a step equivalent cannot be driven.
            if (!(m.stepEq[a] > 0.0f)) continue;
            m.ratio[a] = static_cast<float>(std::fabs(eq * m.delta[a] / (m.stepEq[a] * L)));
        }
    }

    // --- target, start rate and ramp length ---
    const double R = g_speedUnitMmPerSec.load() == 1 ? feed * 1000.0 / eq : feed * 50.0 / (3.0 * eq);
    const int S = g_startRateXY[0];
    const double startRate = std::min(R, static_cast<double>(S));
    if (g_machineType.load() == kMachineJet) ramp = std::clamp(4.0 * aX, 240.0, 300.0);
    const int n = TruncToInt((R - S) / ramp + 0.5);
    double D = (n + 1) * (S + n * ramp / 2) * eq * 0.00001;
    if (L - 2 * D <= 0) D = L / 2;

    // --- directions, then a segment without steps so the card has them before the first step ---
    int previousDir[3] = {g_lastDirX.load(), g_lastDirY.load(), g_lastDirZ.load()};
    void (*const setDir[kAxes])(int, int) = {SetDirX, SetDirY, SetDirZ, SetDirC};
    for (int a = 0; a < kAxes; ++a) {
        m.dir[a] = m.delta[a] > 0 ? 1 : (m.delta[a] < 0 ? -1 : 0);
        if (m.dir[a] != 0) setDir[a](m.dir[a], card);
    }
    {
        const int period[kAxes] = {card == 2 ? 100 : 110, 100, 100, 100};
        const int none[kAxes] = {0, 0, 0, 0};
        CardSegment s = MoveSegment(period, none, OutputWordOf(card));
        s.axis[kAxisA] = {2, 0, 0};
        Send(s, card);
    }

    // --- pulse counts of the whole move, fractions carried from move to move ---
    double* residue[kAxes] = {&g_residueX, &g_residueY, &g_residueZ, &g_residueC};
    int total[kAxes] = {0, 0, 0, 0};
    total[0] = MovePulses(dX, m.mmPerPulse[0], 0.1, *residue[0]);
    total[1] = MovePulses(dY, m.mmPerPulse[1], 0.1, *residue[1]);
    if (m.stepEq[2] > 1e-5f) total[2] = MovePulses(dZ, m.mmPerPulse[2], 0.0, *residue[2]);
    if (m.stepEq[3] > 1e-8f) total[3] = MovePulses(dC, m.mmPerPulse[3], 0.0, *residue[3]);
    for (int a = 0; a < kAxes; ++a) {
        g_moveTotalPulses[a] = total[a];
        m.remaining[a] = total[a];
        m.finished[a] = total[a] == 0;
    }

    // --- backlash after a reversal of X, Y or Z ---
    {
        const float backlash[3] = {g_backlashX.load(), g_backlashY.load(), g_backlashZ.load()};
        int counts[kAxes] = {0, 0, 0, 0};
        bool any = false;
        for (int a = 0; a < 3; ++a) {
            if (m.dir[a] * previousDir[a] == -1 && m.stepEq[a] > 0.0f) {
                counts[a] = TruncToInt(backlash[a] / m.stepEq[a]);
            }
            any = any || counts[a] >= 1;
        }
        if (g_pathControl != 64 && any) {
            CardSegment s{};
            for (int a = 0; a < kAxes; ++a) s.axis[a] = {card == 2 ? 2000 : 4000, counts[a], 0};
            s.axis[kAxisC].count = 0;
            s.axis[kAxisA] = {card == 2 ? 2 : 1000, 0, 0};
            s.axis[kAxisB] = {card == 2 ? 100 : 2, 0, 0};
            s.idle[0] = s.idle[1] = {2, 0, 0};
            s.word = OutputWordOf(card);
            Send(s, card);
        }
    }

    // --- entry speed and braking distance ---
    if (g_currentSpeed <= startRate) {
        if (g_cornerSeverity < 0.99) g_currentSpeed = startRate;
        else g_currentSpeed = std::max(g_currentSpeed, 0.7 * startRate);
    }
    g_currentSpeed = std::min(g_currentSpeed, R);
    double B = (feed > 20000 && feed < 40000) ? D + feed * 0.000003 : D + 0.6;
    if (L > 100) B += 0.6;
    if (aX < 90) B = D - 0.08;
    B = std::min(B, L);
    g_moveRate = startRate;

    // --- segment loop ---
    double remainingLen = L;
    bool braking = false;
    int k = 0;
    double Dd = 0.0;
    double stretched = 0.0;
    for (int i = 0; AnyLeft(m); ++i) {
        if (EscPressed()) {
            // The second card has no take-back; it only stops being sent to.
            if (card != 2) StopOnEsc();
            SwitchOffProcessOutputs();
            g_runAbortLatch = 1;
            g_moveFinished = 1;
            return 1;
        }
        if (i % 8 == 0) {
            if (g_stopEvent.Wait(0)) return StopRamp(dc, m, eq, aX, S, B, type, card);
            ui::PeekMessage(nullptr);
        }

        for (int a = 0; a < kAxes; ++a) {
            m.rate[a] = m.ratio[a] * g_moveRate;
            g_segmentHistoryRates[a] = m.rate[a];
        }
        g_axisHeldRate[kAxisX] = m.rate[0];
        g_axisHeldRate[kAxisY] = m.rate[1];

        double time = (L - remainingLen > D && remainingLen > B) ? 0.011 : 0.01;
        if (stretched > 0.002) time = stretched;
        stretched = 0.0;
        SegmentPulses(m, time, 0.5);

        if (CheckAxisLimits(dc, dX, dY, dZ, dC, 0.0, 0.0) == 1) {
            g_moveFinished = 1;
            return 1;
        }
        remainingLen = TakePulses(m);
        SetPeriods(m, false);
        StepAccounting(dc, m, type);
        Send(MoveSegment(m.period, m.pulses, OutputWordOf(card)), card);
        if (i % 10 == 0) ShowFeed(dc, eq);
        DrawTrace(dc);
        if (!AnyLeft(m)) break;

        g_targetRate = R;
        const double pace = g_moveRate;
        if (remainingLen > B) {
            g_moveRate = std::min(pace + ramp, R);
        } else {
            if (!braking) {
                braking = true;
                k = TruncToInt((pace - S) / ramp);
                if (k < -1) {
                    g_moveRate = pace + ramp;
                    Dd = 0.0;
                } else {
                    k = std::max(k, 0);
                    Dd = ((k + 1) * static_cast<double>(S) + (k + 1) * k * ramp / 2) * eq * 0.00001;
                }
                if (i > 1 && Dd > 0.01) {
                    double t = (remainingLen - Dd) * 1000.0 / (((k + 1) * ramp + S) * eq);
                    t = std::min(t, 0.098);
                    if (t >= 0.00025) {
                        stretched = t;
                        g_moveRate = std::min((k + 2) * ramp + S, g_moveRate + 2 * ramp);
                    }
                }
                if (remainingLen < Dd && remainingLen > 0.01) {
                    double q = (Dd - remainingLen) * 1000.0 / (eq * time);
                    if (k > 0) q /= k;
                    q = std::clamp(q, -ramp, ramp);
                    g_moveRate = std::clamp((k + 1) * ramp + g_endRate - q, pace - ramp, pace + ramp);
                }
            } else {
                g_moveRate = pace - ramp;
            }
            g_moveRate = std::max(std::min(g_moveRate, R + ramp), static_cast<double>(S));
        }
        g_stepCounter = g_stepCounter.load() + 1;
    }

    // --- normal end ---
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    ShowAllCoordinates();
    g_lastMoveSeverity = g_cornerSeverity;
    g_currentSpeed = g_moveRate;
    g_continuePrev = 0;
    g_runDirection = 1;
    g_moveFinished = finishedBefore;
    return 0;
}

namespace {

// What a continue cuts again once the move's outputs are back on (see RecutPauseRamp).
UnsentSegments s_recut;

// The pause's ramp ran a lit cut, and the head stands where it left it but for the operator's
// jogs (a lost link, a back-run or another move since leave it behind).
bool PauseRampStillAhead() {
    static std::atomic<int>* const pos[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
    bool lit = false;
    for (int i = 0; i < g_pauseRamp.n; ++i) lit = lit || (g_pauseRamp.word[i] & 0x0004) != 0;
    if (!lit) return false;
    for (int a = 0; a < kCardAxes; ++a) {
        const int jog = a < kAxes ? g_stepCount[a].load() : 0;
        if (pos[a]->load() - jog != g_pauseRampEnd[a]) return false;
    }
    return true;
}

// The lit ramp a retrace set out from (see KeepPauseRampBehindRetrace), and where it ended.
UnsentSegments s_behind;
int s_behindEnd[kCardAxes] = {};

int StepSignOf(uint16_t word, int a) { return (word & (0x0100 << a)) ? 1 : -1; }

// The head stands on the ramp the retrace set out from, short of its end: the ramp from where the
// laser went off up to the head becomes the pause's ramp, ending exactly at the head. False when
// the head stands on none of it (the retrace ran back past its start, or left it).
bool RampBehindRetraceToHead(const int head[kCardAxes]) {
    const UnsentSegments r = s_behind;
    s_behind.n = 0;
    if (r.n == 0) return false;
    long long at[kCardAxes];
    for (int a = 0; a < kCardAxes; ++a) {
        at[a] = s_behindEnd[a];
        for (int i = 0; i < r.n; ++i) at[a] -= StepSignOf(r.word[i], a) * r.count[a][i];
    }
    // The segment the head lies nearest, and how far along it.
    int best = -1;
    double bestGap = 0;
    long long from[kCardAxes];
    for (int a = 0; a < kCardAxes; ++a) from[a] = at[a];
    long long bestFrom[kCardAxes] = {};
    for (int i = 0; i < r.n; ++i) {
        double d[kCardAxes], h[kCardAxes], dd = 0, hd = 0;
        for (int a = 0; a < kCardAxes; ++a) {
            d[a] = static_cast<double>(StepSignOf(r.word[i], a) * r.count[a][i]);
            h[a] = static_cast<double>(head[a] - from[a]);
            dd += d[a] * d[a];
            hd += d[a] * h[a];
        }
        const double t = dd > 0 ? std::clamp(hd / dd, 0.0, 1.0) : 0.0;
        double gap = 0;
        for (int a = 0; a < kCardAxes; ++a) gap += (h[a] - t * d[a]) * (h[a] - t * d[a]);
        if (best < 0 || gap < bestGap) {
            best = i;
            bestGap = gap;
            std::copy(std::begin(from), std::end(from), std::begin(bestFrom));
        }
        for (int a = 0; a < kCardAxes; ++a) from[a] += static_cast<long long>(d[a]);
    }
    constexpr double kOnRamp = 100;  // steps off the ramp's path the head may stand
    if (best < 0 || bestGap > kOnRamp * kOnRamp) return false;
    bool atEnd = true;
    for (int a = 0; a < kCardAxes; ++a) atEnd = atEnd && head[a] == s_behindEnd[a];
    if (atEnd) {
        g_pauseRamp = r;
        std::copy(std::begin(s_behindEnd), std::end(s_behindEnd), std::begin(g_pauseRampEnd));
        return true;
    }
    UnsentSegments part;
    for (int i = 0; i < best; ++i) {
        int p[kCardAxes], c[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) p[a] = r.period[a][i], c[a] = r.count[a][i];
        part.Add(p, c, r.word[i]);
    }
    // The last piece runs from its segment's start exactly to the head.
    int p[kCardAxes], c[kCardAxes];
    uint16_t word = r.word[best];
    bool moves = false;
    for (int a = 0; a < kCardAxes; ++a) {
        const long long d = head[a] - bestFrom[a];
        p[a] = r.period[a][best];
        c[a] = static_cast<int>(std::min<long long>(std::llabs(d), 65535));
        moves = moves || c[a] != 0;
        if (d > 0) word = static_cast<uint16_t>(word | (0x0100 << a));
        else if (d < 0) word = static_cast<uint16_t>(word & ~(0x0100 << a));
    }
    if (moves) part.Add(p, c, word);
    if (part.n == 0) return false;
    g_pauseRamp = part;
    std::copy(head, head + kCardAxes, std::begin(g_pauseRampEnd));
    return true;
}

}  // namespace

void KeepPauseRampBehindRetrace() {
    s_behind.n = 0;
    if (!PauseRampStillAhead()) return;
    s_behind = g_pauseRamp;
    std::copy(std::begin(g_pauseRampEnd), std::end(g_pauseRampEnd), std::begin(s_behindEnd));
}

void ForgetPauseRampBehindRetrace() { s_behind.n = 0; }

void ReturnToPausePoint(ui::Dc* dc, int card) {
    s_recut.n = 0;
    if (!PauseRampStillAhead()) {
        // Paused on the way back: the stretch of the ramp the retrace did not run back over.
        static std::atomic<int>* const pos[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
        int head[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) head[a] = pos[a]->load() - (a < kAxes ? g_stepCount[a].load() : 0);
        g_pauseRamp.n = 0;
        RampBehindRetraceToHead(head);
    }
    s_behind.n = 0;
    const bool ramp = PauseRampStillAhead();
    g_pauseRamp.n = ramp ? g_pauseRamp.n : 0;
    const int jog[kAxes] = {g_stepCount[0].load(), g_stepCount[1].load(), g_stepCount[2].load(), g_stepCount[3].load()};
    if (std::any_of(std::begin(jog), std::end(jog), [](int j) { return j != 0; })) {
        if (ReturnFromPauseJogs(dc, card) != 0) {
            g_pauseRamp.n = 0;
            return;
        }
    }
    if (!ramp || card == 2) {
        g_pauseRamp.n = 0;
        return;
    }
    // Back over the ramp's stretch, dark, piece by piece the way it came.
    UnsentSegments back;
    for (int i = g_pauseRamp.n; i-- > 0;) {
        int p[kCardAxes], c[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) {
            p[a] = g_pauseRamp.period[a][i];
            c[a] = g_pauseRamp.count[a][i];
        }
        back.Add(p, c, static_cast<uint16_t>((g_pauseRamp.word[i] ^ 0x3F00) & ~0x0004));
    }
    ResendUnsent(back, dc, 0x3F04);  // the gas as it is now
    s_recut = g_pauseRamp;
    g_pauseRamp.n = 0;
}

void RecutPauseRamp(ui::Dc* dc) {
    if (s_recut.n == 0) return;
    ResendUnsent(s_recut, dc);
}

bool ResendFirstWhereDark(UnsentSegments& replay, ui::Dc* dc) {
    const bool dark = s_recut.n > 0 ? (s_recut.word[0] & 0x0004) == 0 : replay.n > 0 && (replay.word[0] & 0x0004) == 0;
    if (!dark) return false;
    RecutPauseRamp(dc);
    ResendUnsent(replay, dc);
    return true;
}

int ReturnFromPauseJogs(ui::Dc* dc, int card) {
    const int jog[4] = {g_stepCount[0].load(), g_stepCount[1].load(), g_stepCount[2].load(), g_stepCount[3].load()};
    const int sumX = g_holdJogSumX.exchange(0), sumY = g_holdJogSumY.exchange(0);
    if (std::none_of(std::begin(jog), std::end(jog), [](int j) { return j != 0; })) return 0;
    // Taken back here: the end of the run must not undo them again.
    g_pulseSumX -= sumX;
    g_pulseSumY -= sumY;
    const int r = MoveRelativeXYZC(dc, -jog[0] * g_mmPerPulseX.load(), -jog[1] * g_mmPerPulseY.load(),
                                   -jog[2] * g_mmPerPulseZ.load(), -jog[3] * g_mmPerPulseC.load(), 0.6 * g_rapidSpeed.load(), 3,
                                   card);
    if (r != 0) return r;
    // The relative move carries pulse fractions from move to move: the pulses it left over go
    // straight, so the head stands exactly where it paused, and no later return finds them again.
    int rest[kCardAxes] = {};
    for (int a = 0; a < kAxes; ++a) rest[a] = -g_stepCount[a].load();
    if (card != 2) {
        SendStepsStraight(rest);
        for (auto& c : g_stepCount) c = 0;
    }
    return 0;
}
