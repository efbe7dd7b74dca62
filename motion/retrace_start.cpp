// Where a retrace starts after a pause whose take-back reached into the moves before.
#include "motion/retrace_start.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>

#include "core/card_link.h"
#include "core/log.h"
#include "core/state.h"
#include "motion/card_hold.h"
#include "motion/motion_state.h"
#include "motion/relative_move.h"

namespace {
// Steps per axis, signed the way the path runs forward, between the head and the end of the next
// move the retrace reaches. Only the run thread touches it.
int s_shortfall[kCardAxes] = {};

// Of a path `at` (mm, at angle 0 to `sweep` along it), the angle whose point lies nearest `head`;
// `gap` gets the distance (mm).
double NearestAlongArc(const std::function<void(double, double[3])>& at, double sweep, double step,
                       const double head[3], double* gap) {
    auto dist = [&](double phi) {
        double p[3];
        at(phi, p);
        return std::hypot(p[0] - head[0], p[1] - head[1], p[2] - head[2]);
    };
    if (!(sweep > 0)) {
        *gap = dist(0);
        return 0;
    }
    step = std::clamp(step, sweep / 100000.0, sweep);
    double best = 0, bestGap = dist(0);
    for (double phi = step;; phi += step) {
        phi = std::min(phi, sweep);
        const double g = dist(phi);
        if (g < bestGap) best = phi, bestGap = g;
        if (phi >= sweep) break;
    }
    // Narrow it down between the neighbours tried.
    double lo = std::max(best - step, 0.0), hi = std::min(best + step, sweep);
    for (int i = 0; i < 60; ++i) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (dist(m1) <= dist(m2)) hi = m2;
        else lo = m1;
    }
    const double phi = (lo + hi) / 2;
    if (dist(phi) < bestGap) best = phi, bestGap = dist(phi);
    *gap = bestGap;
    return best;
}

}  // namespace

void SetRetraceShortfall(const UnsentSegments& unrun) {
    // Setting out from a forward pause: its lit ramp stays behind the retrace.
    if (g_continuePrev.load() != 1) KeepPauseRampBehindRetrace();
    std::fill(std::begin(s_shortfall), std::end(s_shortfall), 0);
    for (int i = 0; i < unrun.n; ++i)
        for (int a = 0; a < kCardAxes; ++a) {
            const int c = unrun.count[a][i];
            s_shortfall[a] += (unrun.word[i] & (0x0100 << a)) ? c : -c;
        }
}

void TakeRetraceShortfall(int extent[kCardAxes], int axes) {
    for (int a = 0; a < std::min(axes, kCardAxes); ++a) {
        if (extent[a] == 0 || s_shortfall[a] == 0) continue;
        const int left = extent[a] - s_shortfall[a];
        if (left != 0 && (left > 0) != (extent[a] > 0)) {
            // The head stands before this move's start on this axis: none of it is run back.
            s_shortfall[a] = -left;
            extent[a] = 0;
        } else {
            extent[a] = left;
            s_shortfall[a] = 0;
        }
    }
}

void RetraceShortfall(int out[kCardAxes]) { std::copy(std::begin(s_shortfall), std::end(s_shortfall), out); }

void SpendRetraceShortfall(const int ran[kCardAxes]) {
    for (int a = 0; a < kCardAxes; ++a) s_shortfall[a] -= ran[a];
}

void ClearRetraceShortfall() { std::fill(std::begin(s_shortfall), std::end(s_shortfall), 0); }

void CloseRetraceShortfall() {
    SendStepsStraight(s_shortfall);
    ClearRetraceShortfall();
}

double SkipAlongArc(const std::function<void(double, double[3])>& at, double sweepLeft, double step,
                    const double head[3], double tol, const bool axes[kCardAxes], const int whole[kCardAxes],
                    int ran[kCardAxes]) {
    double gap = 0;
    const double phi = NearestAlongArc(at, sweepLeft, step, head, &gap);
    // Nearest at the far end, the head stands on the move before: none of this one runs back.
    const bool on = gap <= tol && phi < sweepLeft - step / 2;
    for (int a = 0; a < kCardAxes; ++a) ran[a] = on ? (axes[a] ? s_shortfall[a] : 0) : whole[a];
    SpendRetraceShortfall(ran);
    return on ? phi : sweepLeft;
}

namespace {
// The card's moving frames taken when 回退 was last asked (-1: not asked in this wait).
std::atomic<long long> s_movesAtBack{-1};
}  // namespace

void SayWhyNoBack(NoBack why) {
    struct Words {
        const char* zh;
        const char* en;
    };
    static constexpr Words kWords[] = {
        {"不能回退: 程序有跳转", "No way back: the program jumps"},
        {"不能回退: 此段无回退", "No way back in this move"},
        {"不能回退: 加工已结束", "No way back: the run has ended"},
        {"此段尚未切割: 再按回退继续后退", "This cut was not begun: press Back again to go on back"},
        {"不能回退: 已到程序起点", "No way back: at the program's start"},
    };
    const Words& w = kWords[static_cast<int>(why)];
    SetStatusText(0, g_chineseUi.load() == 1 ? w.zh : w.en);
}

void NoteBackAsked() { s_movesAtBack = g_cardMovesTaken.load(); }

void SayIfBackRanNothing() {
    const long long at = s_movesAtBack.exchange(-1);
    if (at >= 0 && g_cardMovesTaken.load() == at) SayWhyNoBack(NoBack::kCutNotBegun);
}

void SayAtProgramStart() {
    s_movesAtBack = -1;
    SayWhyNoBack(NoBack::kAtProgramStart);
}
