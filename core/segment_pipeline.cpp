// The segment pipeline: the one-segment delay line with its reversal and speed blending, the
// segment history and the stop ramp.
#include "core/segment_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/axis_counters.h"
#include "core/input_scan.h"
#include "core/options.h"
#include "core/state.h"

int g_heldPeriod[kCardAxes] = {1000, 1000, 1000, 1000, 1000, 1000};
uint16_t g_heldCount[kCardAxes] = {};
uint16_t g_heldWord = 0;
bool g_heldLaser = false;
int g_heldDuration = 424000;
int g_newDuration = 424000;
int g_minDuration = 424000;
double g_axisHeldRate[kCardAxes] = {100, 100, 100, 100, 100, 100};
double g_axisPrevRate[kCardAxes] = {100, 100, 100, 100, 100, 100};
// Per thread: the rates go with the segment a thread hands in. A window's idle frame sent while a
// run stops must not overwrite the rates the run thread just set for its next segment.
thread_local double g_segmentHistoryRates[kCardAxes] = {100, 100, 100, 100, 100, 100};
std::atomic<int> g_skipEmptyHeld{0};
thread_local double g_rampEndRate = 0;
std::atomic<uint8_t> g_decelStopped{0};
std::atomic<int> g_segmentRow{-1};

double g_segEndDir[kCardAxes] = {};
double g_nextSegDir[kCardAxes] = {};
double g_prevSegDir[kCardAxes] = {};
std::atomic<int> g_blendState{0};
int g_axisJumpRate[kCardAxes] = {};
float g_arcAngleStep = 0.0f;

SegmentHistory g_segmentHistory;
float g_historyAngle[kHistoryEntries];
RampCopy g_rampCopy;
int g_unsentPulses[kCardAxes] = {};
float g_unsentArcAngle = 0.0f;
int g_unsentOffPath[kCardAxes] = {};
UnsentSegments g_unsentSegments;
UnsentSegments g_pauseRamp;
int g_pauseRampEnd[kCardAxes] = {};

namespace {

// The axis with the most steps in entry `i` of a per-axis count table.
template <size_t N>
int DominantAxis(const uint16_t (&count)[kCardAxes][N], int i) {
    int dom = 0;
    for (int a = 1; a < kCardAxes; ++a)
        if (count[a][i] > count[dom][i]) dom = a;
    return dom;
}

template <class T>
auto Val(const T& v) {
    if constexpr (requires { v.load(); }) return v.load();
    else return v;
}

constexpr double kClock = 50000000.0;  // the card's clock, ticks per second

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

std::atomic<int>* PositionCounter(int axis) {
    static std::atomic<int>* const counters[kCardAxes] = {&g_posX, &g_posY, &g_posZ, &g_posC, &g_posA, &g_posB};
    return counters[axis];
}

std::atomic<int>* WorkCounter(int axis) {
    static std::atomic<int>* const counters[kCardAxes] = {&g_workPulsesX, &g_workPulsesY, &g_workPulsesZ,
                                                          &g_workPulsesC, &g_workPulsesA, &g_workPulsesB};
    return counters[axis];
}

int DirBit(int axis) { return 0x0100 << axis; }

// Set while the stop ramp re-sends: its rates fall by design, and the blending would move steps
// between its entries and undo the ramp.
thread_local bool t_rampSending = false;
// Set while a RampAlongCurve lives on this thread.
thread_local bool t_rampAlongCurve = false;
// While a PauseRampRecord lives on this thread: 1 lit, 0 dark; else -1.
thread_local int t_pauseRampLit = -1;
// ExactSegments alive on this thread, and whether the held segment was handed in under one.
thread_local int t_exact = 0;
bool s_heldExact = false;

// Each segment's own steps as handed in (signed), for the held one and the history: a
// take-back tells an arc's own steps from those the blending moved across. Under the link lock.
int s_heldOwn[kCardAxes] = {};
// The held segment's laser bit as the cut handed it in: a stop darkens the frame, not what it cut.
bool s_heldCutLit = false;
int s_historyOwn[kCardAxes][kHistoryEntries] = {};
const int* s_sendingOwn = nullptr;  // set while the delay line sends its held segment
int s_heldRow = -1;                 // program row of the held segment
int s_sendingRow = -1;              // row of the segment the delay line sends now
thread_local int t_rowless = 0;     // RowlessSegments alive on this thread
// Entries recorded since the history was last reset. The card may still queue segments sent
// before a reset (the margin a stop ramp left running, the ramp itself): their entries are gone,
// so a take-back must not reach past the ones recorded since.
int s_historyKnown = 0;
bool s_movedSinceReset = false;  // a segment with pulses went out since the last reset
// The held segment went out at its move's end: the line holds nothing, and the next segment is
// neither blended with it nor preceded by an empty frame.
bool s_heldFlushed = false;
// Each entry's word as the move handed it in: the link darkens what a move still sends once a stop
// or a pause is asked, but a pause's ramp and what it leaves unsent are cut again as they were meant.
uint16_t s_historyCutWord[kHistoryEntries] = {};

int Signed(int count, uint16_t word, int axis) { return (word & DirBit(axis)) ? count : -count; }

// um from the point d to the nearer of the chords [-held, 0] and [0, fresh] (X, Y, Z in um).
double OffChords(const double held[3], const double fresh[3], const double d[3]) {
    auto from = [d](const double v[3], double sign) {
        double vv = 0, dv = 0;
        for (int k = 0; k < 3; ++k) {
            vv += v[k] * v[k];
            dv += sign * d[k] * v[k];
        }
        const double t = vv > 0 ? std::clamp(dv / vv, 0.0, 1.0) : 0.0;
        double e2 = 0;
        for (int k = 0; k < 3; ++k) {
            const double e = d[k] - sign * t * v[k];
            e2 += e * e;
        }
        return std::sqrt(e2);
    };
    return std::min(from(held, -1.0), from(fresh, 1.0));
}

}  // namespace

int ScaleByCount(int duration, int amount) {
    if (duration > 399999) return amount;
    return static_cast<int>(static_cast<long long>(duration) * amount / 400000);
}

void ResetSegmentHistory() {
    CardLinkLock lock;
    for (int a = 0; a < kCardAxes; ++a) {
        const uint16_t p = a == kAxisB ? 2 : 1000;
        for (int i = 0; i < kHistoryEntries; ++i) g_segmentHistory.period[a][i] = p;
        std::memset(g_segmentHistory.count[a], 0, sizeof g_segmentHistory.count[a]);
        std::memset(g_segmentHistory.spare[a], 0, sizeof g_segmentHistory.spare[a]);
        std::fill(std::begin(s_historyOwn[a]), std::end(s_historyOwn[a]), 0);
    }
    std::fill(std::begin(g_historyAngle), std::end(g_historyAngle), 0.0f);
    std::fill(std::begin(s_historyCutWord), std::end(s_historyCutWord), uint16_t{0});
    s_historyKnown = 0;
    s_movedSinceReset = false;
}

void RestSegmentRates() {
    CardLinkLock lock;
    for (int a = 0; a < kCardAxes; ++a)
        if (g_heldCount[a] != 0) return;
    for (int a = 0; a < kCardAxes; ++a) g_axisHeldRate[a] = g_axisPrevRate[a] = 100.0;
    g_heldDuration = g_newDuration = g_minDuration = 424000;
}

int HistoryEntriesKnown() {
    CardLinkLock lock;
    return s_historyKnown;
}

bool MovedSinceHistoryReset() {
    CardLinkLock lock;
    return s_movedSinceReset;
}

void ShiftSegmentHistory() {
    CardLinkLock lock;
    for (int a = 0; a < kCardAxes; ++a) {
        std::memmove(&g_segmentHistory.period[a][0], &g_segmentHistory.period[a][1], kHistoryNewest * sizeof(uint16_t));
        std::memmove(&g_segmentHistory.count[a][0], &g_segmentHistory.count[a][1], kHistoryNewest * sizeof(uint16_t));
        std::memmove(&g_segmentHistory.spare[a][0], &g_segmentHistory.spare[a][1], kHistoryNewest * sizeof(uint16_t));
        std::memmove(&s_historyOwn[a][0], &s_historyOwn[a][1], kHistoryNewest * sizeof(int));
    }
    std::memmove(&g_segmentHistory.word[0], &g_segmentHistory.word[1], kHistoryNewest * sizeof(uint16_t));
    std::memmove(&s_historyCutWord[0], &s_historyCutWord[1], kHistoryNewest * sizeof(uint16_t));
    std::memmove(&g_historyAngle[0], &g_historyAngle[1], kHistoryNewest * sizeof(float));
}

void RecordSegmentHistory(const int period[kCardAxes], const int count[kCardAxes],
                          const int spare[kCardAxes], uint16_t word, float angleStep, int cutWord) {
    CardLinkLock lock;
    ShiftSegmentHistory();
    s_historyKnown = std::min(s_historyKnown + 1, kHistoryNewest + 1);
    for (int a = 0; a < kCardAxes; ++a) s_movedSinceReset = s_movedSinceReset || count[a] != 0;
    for (int a = 0; a < kCardAxes; ++a) {
        g_segmentHistory.period[a][kHistoryNewest] = static_cast<uint16_t>(period[a]);
        g_segmentHistory.count[a][kHistoryNewest] = static_cast<uint16_t>(count[a]);
        g_segmentHistory.spare[a][kHistoryNewest] = static_cast<uint16_t>(spare[a]);
        s_historyOwn[a][kHistoryNewest] = s_sendingOwn ? s_sendingOwn[a] : Signed(count[a], word, a);
    }
    g_segmentHistory.word[kHistoryNewest] = word;
    s_historyCutWord[kHistoryNewest] = cutWord < 0 ? word : static_cast<uint16_t>(cutWord);
    // The angle goes with the arc's own steps: an idle that the blending gave steps has none,
    // and a step blended down to nothing keeps its own.
    if (s_sendingOwn) angleStep = s_sendingOwn[kAxisX] != 0 || s_sendingOwn[kAxisY] != 0 ? g_arcAngleStep : 0.0f;
    g_historyAngle[kHistoryNewest] = angleStep;
}

uint16_t NewestHistoryWord() {
    CardLinkLock lock;
    return g_segmentHistory.word[kHistoryNewest];
}

void ShiftCounters(const int steps[kCardAxes], int sign) {
    for (int a = 0; a < kCardAxes; ++a) {
        const int d = sign * steps[a];
        *PositionCounter(a) += d;
        *WorkCounter(a) += d;
    }
    const int x = sign * steps[kAxisX], y = sign * steps[kAxisY];
    g_relPulsesX += x;
    g_relPulsesY += y;
    g_relPulsesZ += sign * steps[kAxisZ];
    g_absPulsesX += x;
    g_absPulsesY += y;
    g_tracePulseX += x;
    g_tracePulseY = g_tracePulseY.load() - y;  // the trace's Y runs down the screen
    // A move draws its trace to the trace pixels: an axis it does not step would keep a stale one.
    RefreshTracePixels();
}

void AccumulateHistoryPosition(int index) {
    int steps[kCardAxes];
    for (int a = 0; a < kCardAxes; ++a) steps[a] = Signed(g_rampCopy.count[a][index], g_rampCopy.word[index], a);
    ShiftCounters(steps, 1);
}

namespace {

// One axis's step transfer between the held and the new segment.
class Blend {
public:
    Blend(int* np, uint16_t* nc, int* hp, uint16_t* hc, double* nr, double* hr, double* pr, int jump,
          double b, double c, double d)
        : n_(*nc), h_(*hc), np_(np), hp_(hp), nr_(nr), hr_(hr), pr_(pr), J_(jump), b_(b), c_(c), d_(d) {
        Hd_ = g_heldDuration;
        Nd_ = g_newDuration;
        Md_ = g_minDuration;
        phase_ = g_blendState.load();
        dA_ = std::fabs(b) - std::fabs(c);
        R1_ = std::clamp(static_cast<int>(*nr - *hr), -99000, 99000);
        R0_ = static_cast<int>(*hr - *pr);
        D2_ = R1_ - R0_;
    }

    void Run() {
        if (StageA()) return;
        StageC();
        StageD();
    }

    int n_, h_;

private:
    // --- cosine tests ---
    bool Up(double x) const { return (b_ >= 0 && c_ - b_ > x) || (b_ <= 0 && c_ - b_ < -x); }
    bool Up1(double x) const { return (b_ > 0.001 && c_ - b_ > x) || (b_ < -0.001 && c_ - b_ < -x); }
    bool Up2(double x) const { return (b_ > 0.01 && c_ - b_ > x) || (b_ < -0.01 && c_ - b_ < -x); }
    bool Down(double x) const { return (c_ >= 0 && b_ - c_ > x) || (c_ <= 0 && b_ - c_ < -x); }
    bool Down0(double x) const { return (c_ > 0 && b_ - c_ > x) || (c_ < 0 && b_ - c_ < -x); }
    bool DownLike() const { return (c_ >= 0 && b_ - c_ > 0) || (c_ <= 0 && b_ - c_ < 0); }
    bool GrewFromPrev(double x) const { return (d_ >= 0 && b_ - d_ > x) || (d_ <= 0 && b_ - d_ < -x); }
    bool FellFromPrev(double x) const { return (b_ >= 0 && d_ - b_ > x) || (b_ <= 0 && d_ - b_ < -x); }
    bool SignFlip() const { return (b_ > 0 && c_ < 0) || (b_ < 0 && c_ > 0); }
    bool DownAtLeast(double x) const { return (c_ >= 0 && b_ - c_ >= x) || (c_ <= 0 && b_ - c_ < -x); }
    bool UpAtLeast(double x) const { return (b_ >= 0 && c_ - b_ >= x) || (b_ <= 0 && c_ - b_ < -x); }

    int S(int duration, int amount) const { return ScaleByCount(duration, amount); }

    void Periods() {
        if (h_ > 1) *hp_ = (Hd_ + h_ / 2) / h_;
        if (n_ > 1) *np_ = Nd_ / n_;
    }
    void ToHeld(int k) {
        n_ -= k;
        h_ += k;
        Periods();
    }
    void ToNew(int k) {
        h_ -= k;
        n_ += k;
        Periods();
    }
    // Rates after an early return of stage B.
    void SetRates() {
        *hr_ = (h_ < 2 || *hp_ < 11) ? 100.0 : kClock / *hp_;
        *nr_ = (n_ > 1 && *np_ > 10) ? kClock / *np_ : 100.0;
    }

    // True when the blend ended early (rates set).
    bool StageA() {
        if (phase_ == 1 && dA_ > 0.12) {
            int k = dA_ > 0.3 ? n_ / 8 : dA_ > 0.22 ? n_ / 9 : dA_ > 0.16 ? n_ / 10 : n_ / 12;
            k = std::max(k, S(Hd_, D2_ / 225));
            k = std::min(k, n_ / 2);
            if (k >= 1) ToHeld(k);
            return false;
        }
        if (phase_ == 2) {
            if (D2_ > 1999 || !Up(0.04)) {
                if (D2_ > -2000 && Down(0.04)) {
                    int v, k;
                    if (Down(0.3)) { v = S(Hd_, -D2_ / 160); k = std::min(h_ / 4, 5 * v); }
                    else if (Down(0.13)) { v = S(Hd_, -D2_ / 190); k = std::min(h_ / 5, 5 * v); }
                    else if (Down(0.11)) { v = S(Hd_, -D2_ / 200); k = std::min(h_ / 6, 5 * v); }
                    else if (Down(0.091)) { v = S(Hd_, -D2_ / 210); k = std::min(h_ / 8, 5 * v); }
                    else if (Down(0.07)) { v = S(Hd_, -D2_ / 280); k = v < 0 ? 0 : h_ / 18; }
                    else { v = S(Hd_, -D2_ / 350); k = v < 0 ? 0 : h_ / 35; }
                    const int m = std::min(std::max(v, k), h_ / 2);
                    if (m > 0) ToNew(m);
                    return false;
                }
                return StageB();
            }
            int v, k;
            bool extra = false;
            if (Up(0.3)) { v = S(Hd_, D2_ / 125); k = n_ / 4; extra = true; }
            else if (Up(0.13)) { v = S(Hd_, D2_ / 142); k = n_ / 5; extra = true; }
            else if (Up(0.11)) { v = S(Hd_, D2_ / 210); k = n_ / 6; extra = true; }
            else if (Up(0.07)) { v = S(Hd_, D2_ / 240); k = n_ / 20; }
            else { v = S(Hd_, D2_ / 300); k = n_ / 32; }
            if (R1_ < 11) k = 0;
            if (extra && R0_ < -800) k += -R0_ / 800;
            const int m = std::min(std::max(v, k), 4 * n_ / 5);
            if (m > 0) ToHeld(m);
            return false;
        }
        return StageB();
    }

    bool StageB() {
        const int D2 = D2_;
        if (D2 > 100 && R0_ < 0 && R1_ > 0) {  // a valley of the rate
            int v, cap;
            if (phase_ == 1) {
                if (DownLike()) v = S(Hd_, D2 / 280);
                else if (!Up(0.04)) v = S(Hd_, D2 / 230);
                else if (Up(0.07)) v = S(Hd_, D2 / 195);
                else v = S(Hd_, D2 / 210);
                cap = 8 * n_ / 10;
            } else if (phase_ == 2) {
                const double s = b_ + c_;
                if ((s > -0.04 && b_ < -0.01 && c_ > 0.01) || (b_ > 0.01 && c_ < -0.01 && s < 0.04)) v = 0;
                else if ((c_ > 0.01 && s < -0.07) || (c_ < -0.01 && s > 0.07)) v = S(Hd_, D2 / 100);
                else if (Up1(0.3)) v = S(Hd_, D2 / 98);
                else if (Up1(0.13)) v = S(Hd_, D2 / 105);
                else if (Up1(0.12)) v = S(Hd_, D2 / 112);
                else if (Up1(0.09)) v = S(Hd_, D2 / 122);
                else if (Down0(0.02)) v = 0;
                else v = S(Hd_, D2 / 135);
                if ((c_ >= 0 && b_ - c_ > 0.02) || (c_ < 0 && b_ - c_ < -0.02)) v = 0;
                cap = 98 * n_ / 100;
            } else if (phase_ == 3) {
                if (GrewFromPrev(0.3)) v = S(Hd_, D2 / 200);
                else if (GrewFromPrev(0.15)) v = S(Hd_, D2 / 210);
                else if (!GrewFromPrev(0.06)) v = S(Hd_, D2 / 230);
                else v = S(Hd_, D2 / 220);
                cap = 8 * n_ / 10;
            } else {
                v = S(Md_, D2 / 212);
                cap = n_ / 3;
            }
            const int m = std::min(v, cap);
            if (m > 0) ToHeld(m);
            return false;
        }
        if (D2 > 100) {
            if (D2 < 801) return false;
            int base, amount;
            if (phase_ == 2) {
                base = Hd_;
                if (Up(0.13)) amount = D2 / 190;
                else if (Up(0.05)) amount = D2 / 220;
                else if (Down0(0.06)) {
                    const int x = Down0(0.14) ? (D2 + J_) / 450 : (D2 + J_) / 700;
                    const int v = std::min(S(Hd_, x), h_ / 4);
                    if (v > 0) ToNew(v);
                    SetRates();
                    return true;
                } else if (Down0(0.03)) amount = D2 / 960;
                else amount = D2 / 280;
            } else {
                base = Md_;
                amount = D2 / 380;
            }
            int v = S(base, amount);
            int cap = n_ / 2;
            if ((phase_ == 1 || phase_ == 2) && Up2(0.07)) {
                v += n_ / 5;
                cap = phase_ == 2 ? 3 * n_ / 5 : n_ / 2;
            }
            const int m = std::min(v, cap);
            if (m > 0) ToHeld(m);
            return false;
        }
        if (D2 > -101) return false;
        if (!(R0_ > 0 && R1_ < 0)) {
            if (D2 < -800 && *pr_ > 9000) {
                int v;
                if (phase_ == 1 || phase_ == 2) {
                    if (Down(0.3)) v = S(Hd_, -D2 / 150);
                    else if (DownAtLeast(0.13)) v = S(Hd_, -D2 / 160);
                    else if (DownAtLeast(0.05)) v = S(Hd_, -D2 / 200);
                    else if (!(phase_ == 2 && UpAtLeast(0.05))) v = S(Hd_, -D2 / 220);
                    else {
                        const int x = UpAtLeast(0.13) ? (D2 + J_) / 190 : (D2 + J_) / 400;
                        const int w = std::min(S(Hd_, x), n_ / 4);
                        if (w > 0) ToHeld(w);
                        SetRates();
                        return true;
                    }
                } else if (R0_ <= J_) {
                    v = phase_ == 3 ? S(Md_, -D2 / 260) : S(Md_, -D2 / 360);
                } else {
                    v = std::max(S(Md_, -D2 / 150), S(Md_, (R0_ - J_) / 100));
                }
                const int m = std::min(v, h_ / 3);
                if (m > 0) ToNew(m);
            } else if (R0_ > J_) {
                const int v = std::min(S(Md_, (R0_ - J_) / 110), h_ / 4);
                if (v > 0) ToNew(v);
            } else if (phase_ == 1 && SignFlip() && std::fabs(b_) > 0.01 && std::fabs(c_) > 0.01) {
                const int v = std::fabs(b_) <= std::fabs(c_) ? S(Md_, -D2 / 80) : 0;
                const int m = std::min(v, h_ / 4);
                if (m >= 1) ToNew(m);
            } else if (phase_ == 2 && Up1(0.12)) {
                const int v = std::min(S(Md_, (J_ / 2 + D2) / 480), n_ / 4);
                if (v >= 1) ToHeld(v);
            }
            return false;
        }
        // A peak of the rate.
        int v;
        if (phase_ == 1) {
            if (!SignFlip()) {
                if (DownLike()) v = S(Hd_, -D2 / 190);
                else if (!Up(0.004)) v = S(Md_, -D2 / 200);
                else v = S(Hd_, -D2 / 360);
            } else {
                v = std::fabs(c_) < std::fabs(b_) ? 0 : S(Md_, -D2 / 160);
            }
        } else if (phase_ == 3) {
            if (FellFromPrev(0.3)) v = S(Hd_, -D2 / 210);
            else if (FellFromPrev(0.13)) v = S(Hd_, -D2 / 235);
            else if (FellFromPrev(0.06)) v = S(Hd_, -D2 / 250);
            else v = S(Hd_, -D2 / 255);
        } else if (phase_ == 2) {
            if (SignFlip() && std::fabs(b_) > std::fabs(c_) + 0.001) v = 0;
            else if (Down(0.3)) v = S(Hd_, -D2 / 135);
            else if (Down(0.13)) v = S(Hd_, -D2 / 145);
            else if (Down(0.05)) v = S(Hd_, -D2 / 155);
            else if (!Up(0.07)) v = S(Hd_, -D2 / 240);
            else {
                const int x = Up(0.13) ? (D2 / 2 + J_) / 220 : (D2 / 2 + J_) / 240;
                const int w = std::min(S(Hd_, x), n_ / 3);
                if (w > 0) ToHeld(w);
                SetRates();
                return true;
            }
        } else {
            v = S(Md_, -D2 / 200);
        }
        const int m = std::min(v, 3 * h_ / 5);
        if (m > 0) ToNew(m);
        return false;
    }

    void StageC() {
        if (phase_ != -1 || dA_ <= 0.1) return;
        const int k = dA_ > 0.65 ? n_ / 10 : dA_ > 0.6 ? n_ / 11 : dA_ > 0.5 ? n_ / 12
                    : dA_ > 0.4 ? n_ / 13 : dA_ > 0.3 ? n_ / 14 : n_ / 15;
        if (k > 0) ToHeld(k);
    }

    // Rate-jump limiter.
    void StageD() {
        *hr_ = (h_ >= 2 && *hp_ > 10) ? kClock / *hp_ : 100.0;
        *nr_ = (n_ >= 2 && *np_ > 10) ? kClock / *np_ : 100.0;
        const double prev = *pr_;
        const int u = static_cast<int>(*hr_ - prev);
        if (u > J_ && prev > 2200) {
            const int k = std::min((u - J_) / 150, h_ / 4);
            if (k >= 1) {
                ToNew(k);
                Recompute();
            }
            return;
        }
        const int w = static_cast<int>(*nr_ - *hr_);
        const bool rising = (c_ >= 0 && c_ - b_ > 0.02) || (c_ <= 0 && c_ - b_ < -0.02);
        if (w < -J_ && prev > 14000 && !(phase_ == 2 && rising)) {
            const int k = std::min(-(w + J_) / 400, h_ / 4);
            if (k >= 1) {
                ToNew(k);
                Recompute();
            }
        }
    }
    void Recompute() {
        *hr_ = (h_ >= 2 && *hp_ > 10) ? kClock / *hp_ : 100.0;
        if (n_ >= 2) *nr_ = *np_ > 10 ? kClock / *np_ : 100.0;
    }

    int* np_;
    int* hp_;
    double* nr_;
    double* hr_;
    double* pr_;
    int J_;
    double b_, c_, d_;
    int Hd_, Nd_, Md_;
    int phase_;
    double dA_;
    int R1_, R0_, D2_;
};

}  // namespace

void BlendAxisSpeedChange(int* newPeriod, uint16_t* newCount, int* heldPeriod, uint16_t* heldCount,
                          double* newRate, double* heldRate, double* prevRate, int jumpRate, double dirCur,
                          double dirNext, double dirPrev, double /*stepEq*/) {
    Blend blend(newPeriod, newCount, heldPeriod, heldCount, newRate, heldRate, prevRate, jumpRate, dirCur, dirNext,
                dirPrev);
    blend.Run();
    // Counts stay within what a segment can carry.
    *newCount = static_cast<uint16_t>(std::clamp(blend.n_, 0, 65535));
    *heldCount = static_cast<uint16_t>(std::clamp(blend.h_, 0, 65535));
}

int SendSegment(const CardSegment& in) {
    LimitWatchScope watch;  // a limit stop waits until the delay line moved on
    CardLinkLock lock;
    const bool cardMode = g_cardModeFlag.load() == 1;
    if (in.timed == 1 && !cardMode) {
        CardSegment t = in;
        for (auto& a : t.axis) a.spare = 0;
        t.timed = 1;
        for (int i = 0; i < kCardAxes; ++i) g_axisHeldRate[i] = g_axisPrevRate[i] = 100.0;
        return SendSegmentPacket(t);  // the held segment stays held
    }

    int np[kCardAxes];
    uint16_t nc[kCardAxes];
    for (int i = 0; i < kCardAxes; ++i) {
        np[i] = in.axis[i].period;
        nc[i] = static_cast<uint16_t>(in.axis[i].count & 0xFFFF);
    }
    const int maxPulses = g_maxSegmentPulses.load();
    for (int i = 0; i <= kAxisA; ++i) {
        np[i] = Clamp(np[i], 30, 65500);
        if (nc[i] > (i <= kAxisZ ? maxPulses : 50000)) nc[i] = 0;
    }
    np[kAxisB] = Clamp(np[kAxisB], 2, 65500);
    if (nc[kAxisB] > 30000 || nc[kAxisB] == 0) {
        nc[kAxisB] = 0;
        np[kAxisB] = 2;
    }
    const uint16_t word = static_cast<uint16_t>(in.word & 0xFFFF);
    const bool laser = g_laserOn.load() != 0;
    if (t_pauseRampLit >= 0 && std::any_of(std::begin(nc), std::end(nc), [](uint16_t c) { return c != 0; })) {
        int p[kCardAxes], c[kCardAxes];
        for (int i = 0; i < kCardAxes; ++i) {
            p[i] = np[i];
            c[i] = nc[i];
        }
        g_pauseRamp.Add(p, c, static_cast<uint16_t>(t_pauseRampLit ? word | 0x0004 : word & ~0x0004));
    }
    double* newRate = g_segmentHistoryRates;
    int own[kCardAxes];
    for (int i = 0; i < kCardAxes; ++i) own[i] = Signed(nc[i], word, i);

    // No step crosses a switching of the laser: what was handed in lit is cut lit.
    const bool exact = t_exact > 0;
    if (laser && !t_rampSending && !s_heldFlushed && !exact && !s_heldExact && ((g_heldWord ^ word) & 0x0004) == 0) {
        long long duration = 420000;
        int largest = nc[kAxisX];
        if (nc[kAxisX] > 1) duration = static_cast<long long>(nc[kAxisX]) * np[kAxisX];
        for (int i = kAxisY; i < kCardAxes; ++i) {
            if (nc[i] > largest) {
                largest = nc[i];
                duration = static_cast<long long>(nc[i]) * np[i];
            }
        }
        g_newDuration = static_cast<int>(std::min<long long>(duration, 0x7FFFFFFF));
        g_minDuration = std::min(g_newDuration, g_heldDuration);
        for (int i = 0; i < kCardAxes; ++i)
            if (nc[i] < 2) newRate[i] = 100.0;

        // As they were: what the blending moved is given back where it bent the path too far.
        int np0[kCardAxes], hp0[kCardAxes];
        uint16_t nc0[kCardAxes], hc0[kCardAxes];
        double nr0[kCardAxes], hr0[kCardAxes];
        for (int i = 0; i < kCardAxes; ++i) {
            np0[i] = np[i], hp0[i] = g_heldPeriod[i];
            nc0[i] = nc[i], hc0[i] = g_heldCount[i];
            nr0[i] = newRate[i], hr0[i] = g_axisHeldRate[i];
        }
        const bool dualY = Val(g_dualY) != 0;
        for (int i = 0; i < kCardAxes; ++i) {
            if (i == kAxisY && dualY) continue;
            int n = nc[i], h = g_heldCount[i];
            if ((g_heldWord ^ word) & DirBit(i)) {
                // Steps on both sides of a reversal run in opposite directions: cancelling them
                // leaves the position as it was.
                bool changed = true, slowStart = false;
                if (h < n && h >= (i == kAxisB ? 13 : 12)) {
                    const int k = h - h / 12;
                    h = h / 12;
                    n -= k;
                } else if (h >= n && n < 12 && n >= 2) {
                    h -= n - 1;
                    n = 1;
                    np[i] = 60000;
                    slowStart = true;
                } else if (h >= n && n >= 12) {
                    const int k = n - n / 12;
                    n = n / 12;
                    h -= k;
                } else {
                    changed = false;
                }
                if (changed) {
                    if (h != 0) g_heldPeriod[i] = g_heldDuration / h;
                    if (n != 0 && !slowStart) np[i] = g_newDuration / n;
                    g_axisHeldRate[i] = (h >= 2 && g_heldPeriod[i] >= 2) ? kClock / g_heldPeriod[i] : 100.0;
                    newRate[i] = (n >= 2 && np[i] >= 2) ? kClock / np[i] : 100.0;
                }
                nc[i] = static_cast<uint16_t>(n);
                g_heldCount[i] = static_cast<uint16_t>(h);
            } else if (n != 0 || h != 0) {
                BlendAxisSpeedChange(&np[i], &nc[i], &g_heldPeriod[i], &g_heldCount[i], &newRate[i],
                                     &g_axisHeldRate[i], &g_axisPrevRate[i], g_axisJumpRate[i], g_segEndDir[i],
                                     g_nextSegDir[i], g_prevSegDir[i], 0.0);
            }
        }
        // The steps moved shift the held segment's end, where the two chords meet: it stays on one
        // of them within 1 um. Rounding a corner is the look-ahead's blend, within G64 P.
        const double eq[3] = {Val(g_stepEqX), Val(g_stepEqY), Val(g_stepEqZ)};
        double held[3], fresh[3], shift[3];
        for (int i = 0; i < 3; ++i) {
            held[i] = s_heldOwn[i] * eq[i];
            fresh[i] = own[i] * eq[i];
            shift[i] = Signed(g_heldCount[i] - hc0[i], g_heldWord, i) * eq[i];
        }
        if (OffChords(held, fresh, shift) > 1.0) {
            for (int i = 0; i < kCardAxes; ++i) {
                np[i] = np0[i], g_heldPeriod[i] = hp0[i];
                nc[i] = nc0[i], g_heldCount[i] = hc0[i];
                newRate[i] = nr0[i], g_axisHeldRate[i] = hr0[i];
            }
        }
    }

    bool newEmpty = true, heldEmpty = true;
    for (int i = 0; i < kCardAxes; ++i) {
        newEmpty = newEmpty && nc[i] == 0;
        heldEmpty = heldEmpty && g_heldCount[i] == 0;
    }
    // Before an idle segment the held one slows to two thirds of its rate (not the ramp's last
    // entry: the ramp already ends near the start rate).
    if (newEmpty && !t_rampSending) {
        for (int i = 0; i < kCardAxes; ++i)
            if (g_heldCount[i] > 2) g_heldPeriod[i] = std::min(g_heldPeriod[i] * 3 / 2, 65500);
    }

    int result = 0;
    if (!((g_skipEmptyHeld.load() == 1 || s_heldFlushed) && heldEmpty)) {
        CardSegment out{};
        for (int i = 0; i < kCardAxes; ++i) out.axis[i] = {g_heldPeriod[i], g_heldCount[i], 0};
        out.idle[0] = in.idle[0];
        out.idle[1] = in.idle[1];
        out.word = g_heldWord;
        out.timed = in.timed;
        s_sendingOwn = s_heldOwn;
        s_sendingRow = s_heldRow;
        result = SendSegmentPacket(out, g_heldLaser);
        s_sendingOwn = nullptr;
        s_sendingRow = -1;
    }

    for (int i = 0; i < kCardAxes; ++i) {
        g_axisPrevRate[i] = g_axisHeldRate[i];
        g_heldPeriod[i] = np[i];
        g_heldCount[i] = nc[i];
        g_axisHeldRate[i] = newRate[i];
        s_heldOwn[i] = own[i];
    }
    g_heldDuration = g_newDuration < 2 ? 424000 : g_newDuration;
    g_heldWord = word;
    s_heldRow = t_rowless > 0 ? -1 : g_segmentRow.load();
    s_heldCutLit = (word & 0x0004) != 0;
    g_heldLaser = laser;
    s_heldExact = exact;
    g_skipEmptyHeld = 0;
    s_heldFlushed = false;
    return result;
}

int FlushHeldSegment() {
    LimitWatchScope watch;
    CardLinkLock lock;
    if (std::all_of(std::begin(g_heldCount), std::end(g_heldCount), [](uint16_t c) { return c == 0; })) return 0;
    CardSegment out{};
    for (int i = 0; i < kCardAxes; ++i) out.axis[i] = {g_heldPeriod[i], g_heldCount[i], 0};
    out.idle[0] = out.idle[1] = {2, 0, 0};
    out.word = g_heldWord;
    s_sendingOwn = s_heldOwn;
    s_sendingRow = s_heldRow;
    const int result = SendSegmentPacket(out, g_heldLaser);
    s_sendingOwn = nullptr;
    s_sendingRow = -1;
    for (int i = 0; i < kCardAxes; ++i) {
        g_axisPrevRate[i] = g_axisHeldRate[i];
        g_heldCount[i] = 0;
        s_heldOwn[i] = 0;
    }
    s_heldFlushed = true;
    return result;
}

RowlessSegments::RowlessSegments() { ++t_rowless; }
RowlessSegments::~RowlessSegments() { --t_rowless; }
int SendingSegmentRow() { return s_sendingRow; }

int SendSegmentAsIs(const CardSegment& s) {
    const bool before = t_rampSending;
    t_rampSending = true;
    const int result = SendSegment(s);
    t_rampSending = before;
    return result;
}

PauseRampRecord::PauseRampRecord(bool lit) { t_pauseRampLit = lit ? 1 : 0; }
void PauseRampRecord::SetLit(bool lit) { t_pauseRampLit = lit ? 1 : 0; }
PauseRampRecord::~PauseRampRecord() {
    t_pauseRampLit = -1;
    for (int a = 0; a < kCardAxes; ++a) g_pauseRampEnd[a] = PositionCounter(a)->load();
}

ExactSegments::ExactSegments() { ++t_exact; }
ExactSegments::~ExactSegments() { --t_exact; }
RampAlongCurve::RampAlongCurve() : before_(t_rampAlongCurve) { t_rampAlongCurve = true; }
RampAlongCurve::~RampAlongCurve() { t_rampAlongCurve = before_; }

void DropHeldSegment(int steps[kCardAxes]) {
    CardLinkLock lock;
    for (int a = 0; a < kCardAxes; ++a) {
        const int n = g_heldCount[a];
        steps[a] = (g_heldWord & DirBit(a)) ? n : -n;
        g_heldCount[a] = 0;
        s_heldOwn[a] = 0;
    }
    ShiftCounters(steps, -1);
}

void OutputsOffNow(int bits) {
    CardLinkLock lock;
    g_outputWord.fetch_and(~bits);
    g_heldWord = static_cast<uint16_t>(g_heldWord & ~bits);
    if (bits & 0x0004) g_heldLaser = false;
}

uint16_t HeldWordAsCut() {
    CardLinkLock lock;
    return static_cast<uint16_t>(s_heldCutLit ? g_heldWord | 0x0004 : g_heldWord);
}

void HeldOwnSteps(int steps[kCardAxes]) {
    CardLinkLock lock;
    std::copy(std::begin(s_heldOwn), std::end(s_heldOwn), steps);
}

namespace {

// The ramp's tail past what the card dropped: segments in the direction and axis shares of
// `count`/`word`, from `rate` down by `step` each, until the floor. Dark: laser and gas as they
// are now. Their steps go onto the counters, as the card runs them. True when one was sent.
bool RampOnPast(const int count[kCardAxes], uint16_t word, double rate, double step, double floorRate,
                int viaDelayLine) {
    int dom = 0;
    for (int a = 1; a < kCardAxes; ++a)
        if (count[a] > count[dom]) dom = a;
    if (count[dom] <= 0) return false;
    bool sent = false;
    for (;;) {
        rate -= step;
        if (rate < floorRate) break;
        const int n = std::max(1, static_cast<int>(rate * 0.01));  // 10 ms at this rate
        const int domPeriod = static_cast<int>(kClock / rate);
        const long long T = static_cast<long long>(domPeriod) * n;
        CardSegment s{};
        int steps[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) {
            const int c = a == dom ? n
                                   : static_cast<int>((static_cast<long long>(count[a]) * n + count[dom] / 2) / count[dom]);
            int p = a == kAxisB ? 2 : 1000;
            if (a == dom) p = domPeriod;
            else if (c > 0) p = static_cast<int>(std::min<long long>(T / c, 65500));
            s.axis[a] = {p, c, 0};
            steps[a] = Signed(static_cast<uint16_t>(c), word, a);
        }
        s.idle[0] = s.idle[1] = {dom == kAxisB ? 100 : 2, 0, 0};
        s.word = static_cast<uint16_t>((word & ~0x000C) | (g_outputWord.load() & 0x000C));
        s.timed = 0;
        ShiftCounters(steps, 1);
        t_rampSending = true;
        {
            const RowlessSegments rowless;  // past what the card kept: no row's own
            if (viaDelayLine) SendSegment(s);
            else SendSegmentPacket(s);
        }
        t_rampSending = false;
        g_rampEndRate = kClock / domPeriod;
        sent = true;
    }
    return sent;
}

}  // namespace

void DecelerateToStop(int first, int end, int viaDelayLine, bool runOut) {
    if (g_limitStopped.load() == 1) return;
    for (int input : {kLimitXPlus, kLimitXMinus, kLimitYPlus, kLimitYMinus, kLimitZPlus, kLimitZMinus,
                      kLimitCPlus, kLimitCMinus, kLimitAPlus, kLimitAMinus})
        if (g_limitInputCount[input].load() > 0) return;  // a limit stopped it: no ramp into it
    first = std::clamp(first, 0, kHistoryEntries - 1);
    end = std::clamp(end, first, kHistoryEntries);

    CardLinkLock lock;
    // The re-sends below shift the history; the angles are taken along with the steps.
    static float rampAngle[kHistoryEntries];
    static int rampOwn[kCardAxes][kHistoryEntries];
    static uint16_t cutPeriod[kCardAxes][kHistoryEntries];  // ticks, as the cut sent them
    static uint16_t cutWord[kHistoryEntries];               // as the move meant them
    for (int i = first; i < end; ++i) {
        rampAngle[i] = g_historyAngle[i];
        cutWord[i] = s_historyCutWord[i];
        for (int a = 0; a < kCardAxes; ++a) cutPeriod[a][i] = g_segmentHistory.period[a][i];
        for (int a = 0; a < kCardAxes; ++a) rampOwn[a][i] = s_historyOwn[a][i];
        for (int a = 0; a < kCardAxes; ++a) {
            g_rampCopy.period[a][i] = g_segmentHistory.period[a][i];
            g_rampCopy.count[a][i] = g_segmentHistory.count[a][i];
        }
        g_rampCopy.word[i] = g_segmentHistory.word[i];
        // The card dropped these: the link's account took their steps off the counters.
    }
    // The last entry the card keeps running: where a ramp past the dropped ones starts from,
    // before the sends below shift it away.
    int keptCount[kCardAxes] = {}, keptPeriod[kCardAxes] = {};
    uint16_t keptWord = 0;
    if (first > 0) {
        for (int a = 0; a < kCardAxes; ++a) {
            keptCount[a] = g_segmentHistory.count[a][first - 1];
            keptPeriod[a] = g_segmentHistory.period[a][first - 1];
        }
        keptWord = g_segmentHistory.word[first - 1];
    }

    const int dom = DominantAxis(g_rampCopy.count, first);
    const int step = static_cast<int>(RampStepRate());
    const double floorRate = RampFloorRate();

    // Sends entry i again with its axis d at the rate.
    auto send = [&](int i, int d, double rate) -> double {
        const int domPeriod = static_cast<int>(kClock / rate);
        const long long T = static_cast<long long>(domPeriod) * g_rampCopy.count[d][i];
        CardSegment s{};
        for (int a = 0; a < kCardAxes; ++a) {
            int p = g_rampCopy.period[a][i];
            const int n = g_rampCopy.count[a][i];
            if (a == d) p = domPeriod;
            else if (n > 0) p = static_cast<int>(std::min<long long>(T / n, 65500));
            g_rampCopy.period[a][i] = static_cast<uint16_t>(std::min(p, 65535));
            s.axis[a] = {p, n, 0};
        }
        const int idle = d == kAxisB ? 100 : 2;
        s.idle[0] = s.idle[1] = {idle, 0, 0};
        s.word = g_rampCopy.word[i];
        // Laser and gas as they are now: a ramp after they went off stays dark.
        s.word = (s.word & ~0x000C) | (g_outputWord.load() & 0x000C);
        s.timed = 0;
        AccumulateHistoryPosition(i);
        t_rampSending = true;
        {
            const RowlessSegments rowless;  // taken back from rows the card may never reach
            if (viaDelayLine) SendSegment(s);
            else SendSegmentPacket(s);
        }
        t_rampSending = false;
        // The rate the whole period gives: a little above the one asked for.
        const double sent = kClock / domPeriod;
        if (g_rampCopy.count[d][i] > 0) g_rampEndRate = sent;
        return sent;
    };

    g_rampEndRate = 0;
    int stopped = first;
    bool rampEnded = false;  // the ramp's own end: the word changed, or it reached the floor
    double lastRate = 0;
    if (t_rampAlongCurve) {
        // From the speed the card runs last: the kept entry before the first dropped one.
        double rate = 0;
        int lastDom = -1;
        uint16_t lastWord = 0;
        if (first > 0) {
            const int kd = DominantAxis(g_segmentHistory.count, first - 1);
            if (g_segmentHistory.count[kd][first - 1] > 0 && g_segmentHistory.period[kd][first - 1] > 1) {
                rate = kClock / g_segmentHistory.period[kd][first - 1];
                lastDom = kd;
                lastWord = g_segmentHistory.word[first - 1];
            }
        }
        for (int i = first; i < end; ++i) {
            const int d = DominantAxis(g_rampCopy.count, i);
            if (g_rampCopy.count[d][i] == 0) {
                stopped = i + 1;  // a wait or an idle: nothing to slow down
                continue;
            }
            // The path turns back: its speed there was its own, not the ramp's to keep.
            if (d == lastDom && ((lastWord ^ g_rampCopy.word[i]) & DirBit(d)) != 0) break;
            const double own = g_rampCopy.period[d][i] > 1 ? kClock / g_rampCopy.period[d][i] : floorRate;
            if (rate <= 0) rate = own + step;
            rate = std::min(rate - step, own);
            if (rate < floorRate) {
                // A stretch the path itself runs slowly ends the ramp at its own speed.
                if (own < floorRate) {
                    send(i, d, own);
                    stopped = i + 1;
                }
                break;
            }
            // The next step falls from the rate sent: at a hundred thousand steps/s a period's
            // tick is a quarter of a step.
            rate = send(i, d, rate);
            lastDom = d;
            lastWord = g_rampCopy.word[i];
            stopped = i + 1;
        }
    } else if (first < end && g_rampCopy.period[dom][first] > 1) {
        double rate = kClock / g_rampCopy.period[dom][first];
        // The ramp falls from the speed the card runs last: the kept entry before the first
        // dropped one. On an arc the rates wobble by period rounding, and the dropped entry's
        // own rate may lie below it.
        if (first > 0) {
            const int kd = DominantAxis(g_segmentHistory.count, first - 1);
            if (g_segmentHistory.count[kd][first - 1] > 0 && g_segmentHistory.period[kd][first - 1] > 1)
                rate = std::min(kClock / g_segmentHistory.period[kd][first - 1], rate + step);
        }
        for (int i = first; i < end; ++i) {
            rate -= step;
            // The first entry follows the last one the card keeps running, not a stale copy.
            const uint16_t before = i == first ? (first > 0 ? g_segmentHistory.word[first - 1] : g_rampCopy.word[i])
                                               : g_rampCopy.word[i - 1];
            // Laser and gas go out as they are now (below), so only the other bits end the ramp:
            // a chord arc's dashes switch the laser at every chord.
            if (rate < floorRate || (g_motionBusy.load() && ((g_rampCopy.word[i] ^ before) & ~0x000C) != 0)) {
                rampEnded = true;
                break;
            }
            send(i, dom, rate);
            lastRate = rate;
            stopped = i + 1;
        }
    }
    // Too few dropped to ramp down in: the ramp goes on past them, dark, rather than leave the
    // card to stop from speed. (A curve's ramp ends on its own path.)
    bool ranOn = false;
    if (runOut && !t_rampAlongCurve && !rampEnded && stopped == end) {
        if (stopped > first) {
            int c[kCardAxes];
            for (int a = 0; a < kCardAxes; ++a) c[a] = g_rampCopy.count[a][stopped - 1];
            ranOn = RampOnPast(c, g_rampCopy.word[stopped - 1], lastRate, step, floorRate, viaDelayLine);
        } else if (first > 0 && first == end) {
            int kd = 0;
            for (int a = 1; a < kCardAxes; ++a)
                if (keptCount[a] > keptCount[kd]) kd = a;
            if (keptCount[kd] > 0 && keptPeriod[kd] > 1)
                ranOn = RampOnPast(keptCount, keptWord, kClock / keptPeriod[kd], step, floorRate, viaDelayLine);
        }
    }

    g_outputWord.fetch_and(~0x0004);
    g_laserOn = 0;
    t_rampSending = stopped > first || ranOn;
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    t_rampSending = false;
    SendSegment(MakeIdleSegment(g_outputWord.load()));

    std::fill(std::begin(g_unsentPulses), std::end(g_unsentPulses), 0);
    std::fill(std::begin(g_unsentOffPath), std::end(g_unsentOffPath), 0);
    g_unsentArcAngle = 0.0f;
    g_unsentSegments.n = 0;
    for (int i = stopped; i < end; ++i) {
        int p[kCardAxes], c[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) {
            p[a] = g_rampCopy.period[a][i];
            c[a] = g_rampCopy.count[a][i];
        }
        g_unsentSegments.Add(p, c, cutWord[i]);
        for (int a = 0; a < kCardAxes; ++a) {
            const int n = Signed(g_rampCopy.count[a][i], g_rampCopy.word[i], a);
            g_unsentPulses[a] += n;
            g_unsentOffPath[a] += n - (rampAngle[i] != 0.0f ? rampOwn[a][i] : 0);
        }
        g_unsentArcAngle += rampAngle[i];
    }
    // A pause's ramp, for the continue to cut again (a jog's ramp cuts nothing).
    if (viaDelayLine) g_pauseRamp.n = 0;
    if (!runOut && viaDelayLine) {
        for (int i = first; i < stopped; ++i) {
            int p[kCardAxes], c[kCardAxes];
            for (int a = 0; a < kCardAxes; ++a) {
                p[a] = cutPeriod[a][i];
                c[a] = g_rampCopy.count[a][i];
            }
            g_pauseRamp.Add(p, c, cutWord[i]);
        }
        for (int a = 0; a < kCardAxes; ++a) g_pauseRampEnd[a] = PositionCounter(a)->load();
    }
    ResetSegmentHistory();
    ShowAllCoordinates();
    g_outputWord.fetch_and(~0x0004);
    g_decelStopped = 1;
}

void UnsentSegments::Add(const int p[kCardAxes], const int c[kCardAxes], uint16_t w) {
    if (n >= kHistoryEntries + 1) return;
    for (int a = 0; a < kCardAxes; ++a) {
        period[a][n] = static_cast<uint16_t>(Clamp(p[a], 0, 65535));
        count[a][n] = static_cast<uint16_t>(Clamp(c[a], 0, 65535));
    }
    word[n] = w;
    ++n;
}

void ResendUnsent(UnsentSegments& u, ui::Dc* dc, uint16_t own) {
    const int laser = g_laserOn.load();
    const double step = RampStepRate(), floorRate = RampFloorRate();
    // Dominant steps still to go after each segment: the rate must come down to the floor by the end.
    long long left = 0;
    for (int i = 0; i < u.n; ++i) left += u.count[DominantAxis(u.count, i)][i];
    double rate = floorRate - step;
    for (int i = 0; i < u.n; ++i) {
        const int dom = DominantAxis(u.count, i);
        const int n = u.count[dom][i];
        left -= n;
        if (n == 0) continue;
        const double first = u.period[dom][i] > 1 ? kClock / u.period[dom][i] : floorRate;
        const double downSteps = (rate * rate - floorRate * floorRate) / (2.0 * step) * 0.01;
        if (static_cast<double>(left) <= downSteps) rate -= step;
        else rate += step;
        rate = std::clamp(rate, floorRate, std::max(first, floorRate));
        const int domPeriod = static_cast<int>(kClock / rate);
        const long long T = static_cast<long long>(domPeriod) * n;
        CardSegment s{};
        int steps[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) {
            const int c = u.count[a][i];
            int p = a == dom ? domPeriod : (c > 0 ? static_cast<int>(std::min<long long>(T / c, 65500)) : u.period[a][i]);
            if (a == kAxisB && c == 0) p = 2;
            s.axis[a] = {p, c, 0};
            steps[a] = Signed(c, u.word[i], a);
        }
        s.idle[0] = s.idle[1] = {dom == kAxisB ? 100 : 2, 0, 0};
        // Direction bits, laser and gas as the path had them (a stretch of a rapid stays dark, one of
        // a cut is lit with its gas, whatever the program has switched since), the other outputs as
        // they are now.
        s.word = static_cast<uint16_t>((u.word[i] & own) | (g_outputWord.load() & ~own & 0xFFFF));
        g_laserOn = (u.word[i] & 0x0004) ? 1 : 0;
        s.timed = 0;
        ShiftCounters(steps, 1);
        t_rampSending = true;
        SendSegment(s);
        t_rampSending = false;
        if (dc) TraceToCounters(dc);
    }
    g_laserOn = laser;
    u.n = 0;
}

double RampStepRate() { return std::clamp(Val(g_accelStepX) * 6.0, 1600.0, 9000.0); }
double RampFloorRate() { return std::max(static_cast<double>(Val(g_startRateXY[0])), 1001.0); }

bool NextRampSegment(double& rate, double step, double floorRate, const int left0[kCardAxes], int dom, int total,
                     int& done, int count[kCardAxes], int period[kCardAxes]) {
    rate -= step;
    if (rate < floorRate) return false;
    const int domPeriod = static_cast<int>(kClock / rate);
    rate = kClock / domPeriod;  // the next falls from the rate sent
    const int n = Clamp(static_cast<int>(rate * 0.01), 1, total - done);
    const int next = done + n;
    const long long T = static_cast<long long>(domPeriod) * n;
    for (int a = 0; a < kCardAxes; ++a) {
        // Each axis's share so far, so the stretch's steps add up exactly.
        count[a] = a == dom ? n
                            : static_cast<int>(static_cast<long long>(left0[a]) * next / total -
                                               static_cast<long long>(left0[a]) * done / total);
        period[a] = a == dom ? domPeriod : count[a] > 0 ? static_cast<int>(std::min<long long>(T / count[a], 65500)) : 0;
    }
    done = next;
    return true;
}

double RampAlongUnsent(UnsentSegments& u, double rate) {
    const double step = RampStepRate(), floorRate = RampFloorRate();
    PauseRampRecord record(false);
    bool sent = false;
    int i = 0;
    for (; i < u.n && rate > 0; ++i) {
        const int dom = DominantAxis(u.count, i);
        const int total = u.count[dom][i];
        int left0[kCardAxes];
        for (int a = 0; a < kCardAxes; ++a) left0[a] = u.count[a][i];
        record.SetLit((u.word[i] & 0x0004) != 0);
        int done = 0;
        while (done < total) {
            int count[kCardAxes], period[kCardAxes];
            if (!NextRampSegment(rate, step, floorRate, left0, dom, total, done, count, period)) {
                rate = 0;
                break;
            }
            CardSegment s{};
            int steps[kCardAxes] = {};
            for (int a = 0; a < kCardAxes; ++a) {
                const int c = count[a];
                s.axis[a] = {period[a] > 0 ? period[a] : a == kAxisB ? 2 : 1000, c, 0};
                steps[a] = Signed(c, u.word[i], a);
                u.count[a][i] = static_cast<uint16_t>(u.count[a][i] - c);
            }
            s.idle[0] = s.idle[1] = {dom == kAxisB ? 100 : 2, 0, 0};
            constexpr uint16_t kDirBits = 0x3F00;
            s.word = static_cast<uint16_t>((u.word[i] & kDirBits) | (g_outputWord.load() & ~kDirBits & ~0x000C & 0xFFFF));
            s.timed = 0;
            ShiftCounters(steps, 1);
            SendSegmentAsIs(s);
            sent = true;
        }
        if (done < total) break;  // the ramp ended in this entry: its rest stays
    }
    // Drop the entries the ramp ran whole.
    int out = 0;
    for (int k = 0; k < u.n; ++k) {
        bool any = false;
        for (int a = 0; a < kCardAxes; ++a) any = any || u.count[a][k] != 0;
        if (!any) continue;
        if (out != k) {
            for (int a = 0; a < kCardAxes; ++a) {
                u.period[a][out] = u.period[a][k];
                u.count[a][out] = u.count[a][k];
            }
            u.word[out] = u.word[k];
        }
        ++out;
    }
    u.n = out;
    // The ramp's last segment leaves the delay line as it is, not slowed before an idle (unless the
    // caller's ramp goes on past `u`).
    if (sent && (rate <= 0 || u.n > 0)) SendSegmentAsIs(MakeIdleSegment(g_outputWord.load()));
    return rate;
}

void TakeBackSegment(const int count[kCardAxes], uint16_t word, int unsent[kCardAxes]) {
    int steps[kCardAxes];
    for (int a = 0; a < kCardAxes; ++a) {
        steps[a] = (word & DirBit(a)) ? count[a] : -count[a];
        unsent[a] += steps[a];
    }
    ShiftCounters(steps, -1);
}

void CountStepsSentAgain(const int steps[kCardAxes]) { ShiftCounters(steps, 1); }

double HistoryEntryNs(int i) {
    long long ticks = 0;
    for (int a = 0; a < kCardAxes; ++a)
        ticks = std::max(ticks, static_cast<long long>(g_segmentHistory.period[a][i]) * g_segmentHistory.count[a][i]);
    if (g_segmentHistory.count[kAxisB][i] == 0)
        ticks = std::max(ticks, static_cast<long long>(g_segmentHistory.period[kAxisB][i]) * 64);
    return static_cast<double>(ticks) * 20.0;  // 20 ns ticks of the 50 MHz clock
}
