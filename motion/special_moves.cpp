// The X oscillation, the polar helix and the X-Y spiral: fixed-time blocks sent straight to
// the card, past the delay line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "motion/card_hold.h"
#include "core/axis_counters.h"
#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "motion/arc_frame.h"
#include "motion/curve_moves.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/motion_state.h"
#include "platform/ui/dc.h"
#include "program/store.h"

namespace {

using arc::Trunc;

constexpr int kBlockTicks = 700000;  // 14 ms of the 50 MHz clock: one helix or spiral block
constexpr double kDegToRad = 0.01745329251994278;
constexpr double kMinPitch = 1e-9;  // mm per turn; below it the radius never grows

// The block layout of the direct senders: (1000, 0, 0) on X..A, (2, 0, 0) on the sixth axis
// and the spare slots, the current output word, flag 0.
CardSegment DirectBlock() {
    CardSegment s{};
    for (int a = 0; a <= kAxisA; ++a) s.axis[a] = {1000, 0, 0};
    s.axis[kAxisB] = {2, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = g_outputWord.load();
    s.timed = 0;
    return s;
}

void SendDirect(const CardSegment& s) { SendSegmentPacket(s); }

// The oscillation's blocks: (100, 0, 0) on X..C, (2, 0, 0) on A and the spares.
CardSegment OscillationBlock() {
    CardSegment s = DirectBlock();
    for (int a = 0; a <= kAxisC; ++a) s.axis[a] = {100, 0, 0};
    s.axis[kAxisA] = {2, 0, 0};
    return s;
}

// A poll, not a wait: the card's reply paces the loop.
bool StopOrEmergency() { return g_stopEvent.Wait(0) || g_emergencyCount.load() > 1; }

int StopEnd() {
    SwitchOffProcessOutputs();
    g_runAbortLatch = 1;
    return 1;
}

// Esc aborts the run, as in every other move; the next move starts from this one's rate.
int EscEnd(int period) {
    StopOnEsc();
    SwitchOffProcessOutputs();
    g_currentSpeed = period > 0 ? static_cast<double>(50000000 / period) : 0.0;
    g_continuePrev = 0;
    g_runDirection = 1;
    g_runAbortLatch = 1;
    g_moveFinished = 1;
    return 1;
}

// A line that cannot end or cannot be sent is refused before anything moves; the message
// names the line.
int Refuse(const char* zh, const char* en) {
    const int row = g_currentLine.load();
    char text[200];
    std::snprintf(text, sizeof text, arc::Text(zh, en), row >= 0 && row < kMaxProgramLines ? g_programLines[row].text : "");
    linear::g_moveMessageBox(text);
    return 1;
}

int RefuseFeed() { return Refuse("速度为0, 不能运行: %s", "The feed is 0, the line cannot run: %s"); }
int RefusePitch() { return Refuse("螺距为0, 不能运行: %s", "The pitch is 0, the line cannot run: %s"); }

void LineTo(ui::Dc* dc, double x, double y) {
    if (dc) dc->LineTo(Trunc(x), Trunc(y));
}

// Both axes of a block end together: the axis with more pulses keeps its period.
void EqualTime(int& pA, int nA, int& pB, int nB) {
    const long long tA = static_cast<long long>(pA) * nA, tB = static_cast<long long>(pB) * nB;
    if (tA <= 0 || tB <= 0 || std::llabs(tA - tB) <= 10) return;
    if (nA > nB + 1) pB = static_cast<int>(tA / nB);
    else pA = static_cast<int>(tB / nA);
}

}  // namespace

namespace curve {

void FlushBeforeDirectBlocks() {
    SendSegment(MakeStillSegment(1000));
    g_skipEmptyHeld = 1;
}

}  // namespace curve

int ExecOscillateX(int spare, double amplitude, double period) {
    (void)spare;
    if (period < 0.1) period = 0.1;
    const double eqX = g_stepEqX.load();
    const double scale = amplitude * 1000.0 / eqX;
    // The largest 10 ms step of the swing must fit one segment: the link drops a count over
    // its limit, and X would end displaced.
    const double widest = std::fabs(scale) * 2.0 * std::sin(std::min(3.1415926535897 * 0.01 / period, 1.5707963267949));
    if (!std::isfinite(scale) || widest + 1.0 > g_maxSegmentPulses.load())
        return Refuse("摆动幅度太大, 不能运行: %s", "The oscillation amplitude is too large, the line cannot run: %s");
    double prev = scale;
    double phase = 0.01;
    double residue = 0;
    int dir = 1;
    curve::FlushBeforeDirectBlocks();
    for (int step = 0; phase <= period - 0.001; ++step) {
        if (step % 10 == 0) {
            ScanCardInputs();
            if (StopOrEmergency()) return StopEnd();
            if (arc::EscPressed()) {
                StopOnEsc();
                SwitchOffProcessOutputs();
                g_runAbortLatch = 1;
                g_moveFinished = 1;
                return 1;
            }
        }
        const double x = std::cos(phase * 6.2831853071794 / period) * scale;
        const double d = x - prev;
        if (d != 0) {
            dir = d > 0 ? 1 : -1;
            SetDirX(dir, 1);
        }
        int n = Trunc(d);
        residue += d - n;
        if (residue > 0.5) {
            n += 1;
            residue -= 1.0;
        } else if (residue < -0.5) {
            n -= 1;
            residue += 1.0;
        }
        n = std::abs(n);
        // The position counters follow the swing the card runs.
        if (n > 0) (dir > 0 ? StepXPlus : StepXMinus)(nullptr, n, 100);
        if (n < 8) {
            // A short step: a timed block fills the 10 ms that the pulses leave, 1.3 ms each.
            CardSegment wait = OscillationBlock();
            wait.axis[kAxisB] = {Trunc((10.0 - 1.3 * n) * 780.0), 0, 0};
            wait.timed = 1;
            SendDirect(wait);
            if (n >= 1) {
                CardSegment move = OscillationBlock();
                move.axis[kAxisX] = {65000, n, 0};
                move.axis[kAxisB] = {10, 0, 0};
                SendDirect(move);
            }
        } else {
            CardSegment move = OscillationBlock();
            move.axis[kAxisX] = {500000 / n, n, 0};
            move.axis[kAxisB] = {10, 0, 0};
            SendDirect(move);
        }
        phase += 0.01;
        prev = x;
    }
    return 0;
}

int ExecHelixMove(ui::Dc* dc, double r0, double r1, double pitch, double feed, int type) {
    // No radius to reach, or a radius that shrinks as C turns: nothing to move.
    if (pitch < 0 || !(r1 > 0) || !std::isfinite(pitch) || !std::isfinite(r0) || !std::isfinite(r1)) return 0;
    // Without a pitch the radius never grows and C turns for ever; without a feed the same.
    if (pitch < kMinPitch) return RefusePitch();
    if (!(feed > 0.0) || !std::isfinite(feed)) return RefuseFeed();
    g_outputWord.fetch_or(0x0100 | 0x0800);
    g_moveStepEq = g_stepEqX.load();
    const float W = static_cast<float>(2.0 * r1);
    const double k = pitch / 360.0;
    for (auto* c : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount,
                    &g_limitZPlusCount, &g_limitZMinusCount})
        *c = 0;
    g_primitiveDone = 1;
    double r = r0, q = r0;
    double theta = k > 1e-12 ? r0 / k : 0.0;  // degrees
    double eC = 0, eX = 0;
    int pC = 0, pX = 0;
    const double eqC = g_stepEqC.load(), eqX = g_stepEqX.load();
    if (arc::EscPressed()) return EscEnd(pC);
    curve::FlushBeforeDirectBlocks();
    for (int i = 0;; ++i) {
        if (i % 10 == 0 && StopOrEmergency()) return StopEnd();
        double omega = r < 0.4 ? 150.0 : feed * 3.0 / (r * 3.1415926535897);
        if (omega > 150.0) omega = 150.0;
        // The first two blocks run at half and four fifths of the speed.
        const double delta = omega * (i == 0 ? 0.007 : (i == 1 ? 0.0112 : 0.014));
        theta += delta;
        r = theta * k;
        const double dr = r - q;
        q = r;
        const double rad = theta * kDegToRad;
        LineTo(dc, r * std::cos(rad) * 200.0 / W + 250.0, r * std::sin(rad) * 200.0 / W + 220.0);
        if (r >= W / 2.0) return 0;

        const double cC = delta * 1000.0 / eqC, cX = dr * 1000.0 / eqX;
        int nC = Trunc(cC), nX = Trunc(cX);
        eC += cC - nC;
        eX += cX - nX;
        if (eC > 0.51) {
            nC += 1;
            eC -= 1.0;
        }
        if (eX > 0.51) {
            nX += 1;
            eX -= 1.0;
        }
        if (CheckAxisLimits(dc, 1.0, 0, 0, 1.0, 0, 0) == 1) return 1;
        if (nC >= 1) pC = kBlockTicks / nC;
        if (nX >= 1) pX = kBlockTicks / nX;
        EqualTime(pC, nC, pX, nX);
        StepCPlus(dc, nC);
        StepXPlus(dc, nX, type);
        CardSegment s = DirectBlock();
        s.axis[kAxisX] = {pX, nX, 0};
        s.axis[kAxisC] = {pC, nC, 0};
        SendDirect(s);
        if (arc::EscPressed()) return EscEnd(pC);
    }
}

int ExecSpiralMove(ui::Dc* dc, double r0, double r1, double pitch, double feed, int type) {
    // The first angle divides by the start radius; a shrinking spiral has no end.
    if (!(r0 > 0) || pitch < 0 || !std::isfinite(pitch) || !std::isfinite(r0) || !std::isfinite(r1)) return 0;
    if (pitch < kMinPitch) return RefusePitch();
    if (!(feed > 0.0) || !std::isfinite(feed)) return RefuseFeed();
    const float v = static_cast<float>(feed / 60.0);
    float r = static_cast<float>(r0);
    float xp = static_cast<float>(r0), yp = 0.0f;
    float t = 0.0f;
    double eX = 0, eY = 0;
    int pX = 0, pY = 0;
    for (auto* c : {&g_limitXPlusCount, &g_limitXMinusCount, &g_limitYPlusCount, &g_limitYMinusCount,
                    &g_limitZPlusCount, &g_limitZMinusCount})
        *c = 0;
    g_primitiveDone = 1;
    const double mmX = g_mmPerPulseX.load(), mmY = g_mmPerPulseY.load();
    if (arc::EscPressed()) return EscEnd(pX);
    curve::FlushBeforeDirectBlocks();
    for (int i = 0;; ++i) {
        if (i % 10 == 0 && StopOrEmergency()) return StopEnd();
        t += 0.014f;
        const float alpha = v * t / r;
        r = static_cast<float>(r0 + pitch * alpha * 0.15915494309190006);
        const float x = r * std::cos(alpha), y = r * std::sin(alpha);
        LineTo(dc, x + 250.0, y + 220.0);
        if (r >= r1) return 0;

        const double ux = (x - xp) / mmX, uy = (y - yp) / mmY;
        int nx = Trunc(ux), ny = Trunc(uy);
        eX += ux - nx;
        eY += uy - ny;
        if (eX > 0.51) {
            nx += 1;
            eX -= 1.0;
        }
        if (eY > 0.51) {
            ny += 1;
            eY -= 1.0;
        }
        if (eX < -0.5) {
            nx -= 1;
            eX += 1.0;
        }
        if (eY < -0.5) {
            ny -= 1;
            eY += 1.0;
        }
        if (nx > 0) SetDirX(1, 1);
        if (nx < 0) SetDirX(-1, 1);
        if (ny > 0) SetDirY(1, 1);
        if (ny < 0) SetDirY(-1, 1);
        xp = x;
        yp = y;
        if (CheckAxisLimits(dc, nx, ny, 0, 0, 0, 0) == 1) return 1;
        const int ax = std::abs(nx), ay = std::abs(ny);
        g_stepPulsesFirst = static_cast<uint16_t>(ax);
        g_stepPulsesSecond = static_cast<uint16_t>(ay);
        if (ax >= 1) pX = kBlockTicks / ax;
        if (ay >= 1) pY = kBlockTicks / ay;
        EqualTime(pX, ax, pY, ay);
        if (nx >= 0) StepXPlus(dc, ax, type);
        else StepXMinus(dc, ax, type);
        if (ny > 0) StepYPlus(dc, ay, type);
        else StepYMinus(dc, ay, type);
        CardSegment s = DirectBlock();
        s.axis[kAxisX] = {pX, ax, 0};
        s.axis[kAxisY] = {pY, ay, 0};
        SendDirect(s);
        if (arc::EscPressed()) return EscEnd(pX);
    }
}
