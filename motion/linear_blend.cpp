// Corner blending of the linear moves: the last step of a move already sends the first pulses of
// the next one, and the next move takes them off its first steps.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/segment_pipeline.h"
#include "core/state.h"
#include "core/card_link.h"
#include "motion/linear_move.h"
#include "motion/linear_work.h"
#include "motion/lookahead.h"
#include "motion/motion_state.h"
#include "program/store.h"

namespace linear {

namespace {

// Ticks of the segment as it stands: the dominant axis's count x period, or the longest axis.
double Duration(const Move& m) {
    if (m.s[m.dominant] > 0) return static_cast<double>(m.s[m.dominant]) * m.period[m.dominant];
    double longest = 0;
    for (int k = 0; k < m.axes; ++k)
        if (m.s[k] > 0) longest = std::max(longest, static_cast<double>(m.s[k]) * m.period[k]);
    return longest;
}

bool Opposite(double u, double w, double margin) { return (u > margin && w < 0) || (u < -margin && w > 0); }

// Pre-start pulses sent so far by this move, per axis: only those are handed on as a carry.
bool g_preStarted[kAxes];

}  // namespace

void Retime(Move& m, int a, double duration) {
    if (m.s[a] > 0 && duration > 0) m.period[a] = std::max(1, static_cast<int>(duration / m.s[a]));
    if (m.period[a] > 1) g_segmentHistoryRates[a] = kTicksPerSecond / m.period[a];
}

int CarryInAxis(int& s, int r, int& q, int i, double prevDelta, double delta) {
    if (q == 0) return 0;
    int action = 0;
    if (q < 0) {
        // The previous move went against this one: its pulses are made up here.
        if (q >= -18 || i > 0) {
            s -= q;
            q = 0;
        } else if (4 * s < r) {
            const int take = q * 3 / 4;
            s -= take;
            q -= take;
        } else {
            s -= q;
            q = 0;
        }
        if (std::fabs(delta) < 0.001) action = 2;
    } else if ((prevDelta > 0 && delta <= 0) || (prevDelta < 0 && delta >= 0)) {
        if (s < q) {
            const int t = q - s;
            if (t < s) {
                s = 0;
                q = t;
            } else {
                const int old = q;
                if (s > 0) {
                    q = s - 1;
                    s = old - 2 * s + 1;
                } else {
                    q = 0;
                    s = old;
                }
                action = 1;
            }
        } else {
            s -= q;
            q = 0;
        }
    } else {
        if (q >= 16 && i == 0 && 4 * s < r) {
            const int take = std::min(s, static_cast<int>(0.8 * q + 3));
            s -= take;
            q -= take;
        } else if (s < q) {
            q -= s;
            s = 0;
        } else {
            s -= q;
            q = 0;
        }
    }
    return action;
}

void CarryIn(Move& m) {
    if (m.i == 0)
        for (bool& p : g_preStarted) p = false;
    if (m.i >= 5) return;
    const double duration = Duration(m);
    for (int a = 0; a < m.axes; ++a) {
        int q = static_cast<int>(g_blendCarryPulses[a]);
        if (q == 0) continue;
        const int action = CarryInAxis(m.s[a], m.remaining[a], q, m.i, g_prevMoveDelta[a], m.d[a]);
        m.s[a] = std::clamp(m.s[a], 0, kMaxSegmentCount);
        g_blendCarryPulses[a] = q;
        if (action == 1) SetAxisDir(m, a, m.d[a] > 0 ? -1 : 1);
        if (action == 2) SetAxisDir(m, a, Sign(g_prevMoveDelta[a]));
        if (m.s[a] > 0) Retime(m, a, duration);
    }
    if (m.i == 1)
        for (int a = 0; a < m.axes; ++a) SetAxisDir(m, a, m.dirNow[a]);
}

void PreStart(Move& m) {
    if (m.i == 0)
        for (int a = 0; a < kAxes; ++a) m.switched[a] = false;
    if (!(g_laserOn.load() == 1 || g_runMode.load() == kRunDry)) return;
    // Only a straight line's first steps take back what is sent ahead of the corner: before an arc
    // or any other move the line ends on its own point, where that move starts.
    if (g_blendCarryRow.load(std::memory_order_relaxed) != g_currentLine.load())
        for (int32_t& p : g_cornerBlendPulses) p = 0;
    const double v = g_moveRate;
    const double lw = v * m.eq * 0.000014;  // mm one 14 ms step covers
    const double R = m.R;
    if (lw < R && R < 2 * lw) {
        g_blendState = -1;
        return;
    }
    if (R >= lw) return;
    const double duration = Duration(m);
    for (int a = 0; a < m.axes; ++a) {
        int p = g_cornerBlendPulses[a];
        const double u = g_segEndDir[a], w = g_nextSegDir[a];
        if (R > 0.001) {
            // The last step: part of the next move's pulses go with it.
            if (std::abs(p) < 13) {
                // Too few to blend: the move ends exactly and nothing is carried.
                if (a == kAxisX) g_blendState = 1;
                continue;
            }
            if (p < 0 && m.s[a] + m.remaining[a] < -p) {
                p = -p + (std::fabs(w) > 0.5 ? m.s[a] : 0);
                m.b[a] = m.s[a] + m.remaining[a];
                m.s[a] = 0;
                m.remaining[a] = 0;
                SetAxisDir(m, a, Sign(w));
                m.switched[a] = true;
            } else {
                if (m.s[a] == 0 && m.remaining[a] == 0) SetAxisDir(m, a, Sign(w));
                if (Opposite(u, w, 0.01)) m.b[a] = std::fabs(w) + 0.005 >= std::fabs(u) ? p / 2 : -p;
                else m.b[a] = p / 5;
                m.s[a] = std::clamp(m.s[a] + m.b[a], 0, kMaxSegmentCount);
                Retime(m, a, duration);
            }
            g_cornerBlendPulses[a] = p;
            g_preStarted[a] = true;
            g_blendState = 1;
            m.s1[a] = m.s[a];
            continue;
        }
        if (m.remaining[a] == 0 && std::abs(p) >= 13) {
            // The move's own pulses are all sent: the rest of the blend pulses follow.
            g_blendState = 2;
            int s = m.s[a];
            const int b = m.b[a];
            if (p < 0 && s < b - p) p = b - s;
            s = p + s - b;
            if (!m.switched[a]) {
                const int k = p / 3;
                const int x = static_cast<int>(m.rate[a] * m.stepTime);
                const int e = p + x - b;
                const int diff = static_cast<int>(std::fabs(w * v * m.stepTime)) - p;
                if (std::abs(p) < 9 || duration >= 300000 || s < 1) {
                    if (p > 10) {
                        if (diff < m.s1[a]) {
                            p -= k;
                            s -= k;
                        }
                        if (2 * e < diff && (e < 2 * m.s1[a] || e < 40)) {
                            const int add = 3 * e < diff ? k + 8 : k;
                            p += add;
                            s += add;
                        }
                    } else if (p < -10 && ((u > 0.15 && w >= 0) || (u < -0.15 && w <= 0))) {
                        if (2 * diff < e) {
                            const int q = p / 4;
                            p += q;
                            s += q;
                        } else if (diff + 100 < e) {
                            p -= 9;
                            s -= 9;
                        }
                    } else if (s < 5 && p < -5 && ((u > 0 && w < -0.1) || (u < 0 && w > 0.1))) {
                        p -= s;
                        s = 0;
                    }
                } else {
                    const int q = duration < 200000 ? p / 2 : p / 3;
                    p -= q;
                    s -= q;
                }
            }
            m.s[a] = std::clamp(s, 0, kMaxSegmentCount);
            Retime(m, a, duration);
            if (p < 0 && Opposite(u, w, 0.0)) {
                if (m.s[a] == 0) SetAxisDir(m, a, Sign(w));
                p = -p;
            }
            g_cornerBlendPulses[a] = p;
            g_preStarted[a] = true;
        }
        // A step that still carries the move's own pulses keeps the move's direction.
        if (m.s[a] == 0 || (std::fabs(m.d[a]) < 0.002 && g_preStarted[a])) SetAxisDir(m, a, Sign(w));
    }
}

void HandOver(Move& m) {
    for (int a = 0; a < m.axes; ++a) {
        int p = g_cornerBlendPulses[a];
        const double w = g_nextSegDir[a];
        if (p < 0 && Opposite(m.d[a], w, 0.0)) p = -p;
        // Only pulses this move really sent ahead belong to the next one.
        g_blendCarryPulses[a] = g_preStarted[a] ? p : 0;
        g_cornerBlendPulses[a] = 0;
        g_preStarted[a] = false;
        g_prevMoveDelta[a] = m.d[a];
        g_prevSegDir[a] = g_segEndDir[a];
    }
}

}  // namespace linear
