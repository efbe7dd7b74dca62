// Where a retrace starts after a pause whose take-back reached into the moves before.
#include "motion/retrace_start.h"

#include <algorithm>
#include <iterator>

#include "motion/card_hold.h"

namespace {
// Steps per axis, signed the way the path runs forward, between the head and the end of the next
// move the retrace reaches. Only the run thread touches it.
int s_shortfall[kCardAxes] = {};
}  // namespace

void SetRetraceShortfall(const UnsentSegments& unrun) {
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
