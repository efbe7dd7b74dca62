// What the card ran of a run, as a sheet: the lit path sampled every 50 um, where lit frames stood,
// where the head ended; and the look-ups that compare two sheets (a run against the same program
// run plainly).
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "core/card_link.h"
#include "tools/cardsim/card_model.h"

namespace cutsheet {

struct P3 {
    double x, y, z;
};

// What the card ran of one run, from the frame it began at: the lit path sampled every 50 um, and
// where the head ended (pulses from where it began).
struct Sheet {
    std::vector<P3> lit;
    std::vector<P3> litStanding;  // where a lit frame stood still
    long long end[kCardAxes] = {};
    double litMm = 0;
};

inline void Note(const char* what, const std::string& state) { std::printf("[state] %s: %s\n", what, state.c_str()); }

inline bool LitRun(const cardsim::SegmentRun& r) { return r.gate != 0 || (r.word & 0x0004) != 0; }

// The share of a segment the card ran before a hold or stop dropped it.
inline double RanShare(const cardsim::SegmentRun& r) {
    const double span = std::chrono::duration<double>(r.end - r.start).count();
    if (span <= 0) return r.dropped == cardsim::Dropped::kNo ? 1.0 : 0.0;
    return std::clamp(std::chrono::duration<double>(r.RanUntil() - r.start).count() / span, 0.0, 1.0);
}

// `standingFrom`: lit standing frames count only from that frame on (what a 继续 lit where it stood).
inline Sheet SheetSince(const cardsim::Card& card, size_t fromFrame, const cardsim::PulseTotals& at, size_t standingFrom = 0) {
    Sheet s;
    const cardsim::PulseTotals now = card.Kept();
    for (int a = 0; a < kCardAxes; ++a) s.end[a] = now.pulses[a] - at.pulses[a];
    P3 p{0, 0, 0};
    for (const auto& r : card.Runs()) {
        if (r.frame < fromFrame) continue;
        const double f = RanShare(r);
        // A segment the hold dropped before the card began it never lit anything.
        if (r.dropped != cardsim::Dropped::kNo && f <= 0) continue;
        const P3 d{static_cast<double>(r.pulses[kAxisX]) * f / 1000.0, static_cast<double>(r.pulses[kAxisY]) * f / 1000.0,
                   static_cast<double>(r.pulses[kAxisZ]) * f / 1000.0};
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (LitRun(r) && len == 0 && r.frame >= standingFrom) s.litStanding.push_back(p);
        if (LitRun(r) && len > 0) {
            s.litMm += len;
            const int n = std::max(1, static_cast<int>(std::ceil(len / 0.05)));
            for (int i = 0; i <= n; ++i) {
                const double t = static_cast<double>(i) / n;
                s.lit.push_back({p.x + d.x * t, p.y + d.y * t, p.z + d.z * t});
            }
        }
        p = {p.x + d.x, p.y + d.y, p.z + d.z};
    }
    return s;
}

// What the card ran from frame `fromFrame` on, as stretches lit or dark: "lit (x, y, z)->(x, y, z)"
// in mm from where the run began, for a failure's message.
inline std::string Stretches(const cardsim::Card& card, size_t fromFrame) {
    std::string out;
    P3 p{0, 0, 0}, start{0, 0, 0};
    int lit = -1;
    auto close = [&] {
        if (lit < 0) return;
        char buf[128];
        std::snprintf(buf, sizeof buf, "\n  %s (%.2f, %.2f, %.2f)->(%.2f, %.2f, %.2f)", lit ? "lit " : "dark", start.x, start.y,
                      start.z, p.x, p.y, p.z);
        out += buf;
    };
    for (const auto& r : card.Runs()) {
        if (r.frame < fromFrame) continue;
        const double f = RanShare(r);
        if (f <= 0 || (r.pulses[kAxisX] == 0 && r.pulses[kAxisY] == 0 && r.pulses[kAxisZ] == 0)) continue;
        const int l = LitRun(r) ? 1 : 0;
        if (l != lit) {
            close();
            lit = l;
            start = p;
        }
        p = {p.x + static_cast<double>(r.pulses[kAxisX]) * f / 1000.0, p.y + static_cast<double>(r.pulses[kAxisY]) * f / 1000.0,
             p.z + static_cast<double>(r.pulses[kAxisZ]) * f / 1000.0};
    }
    close();
    return out;
}

// Nearest-sample look-ups over a grid of 0.5 mm cells.
class Near {
public:
    explicit Near(const std::vector<P3>& pts) : pts_(pts) {
        for (size_t i = 0; i < pts.size(); ++i) cells_[Key(Cell(pts[i].x), Cell(pts[i].y))].push_back(i);
    }
    // Whether a sample lies within `tol` mm (at most 0.5) of p.
    bool Within(const P3& p, double tol) const {
        const long long cx = Cell(p.x), cy = Cell(p.y);
        for (long long i = cx - 1; i <= cx + 1; ++i)
            for (long long j = cy - 1; j <= cy + 1; ++j) {
                const auto it = cells_.find(Key(i, j));
                if (it == cells_.end()) continue;
                for (size_t k : it->second) {
                    const P3& q = pts_[k];
                    if (std::hypot(p.x - q.x, p.y - q.y, p.z - q.z) <= tol) return true;
                }
            }
        return false;
    }

private:
    static long long Cell(double v) { return static_cast<long long>(std::floor(v / 0.5)); }
    static uint64_t Key(long long i, long long j) {
        return (static_cast<uint64_t>(i) << 32) ^ (static_cast<uint64_t>(j) & 0xFFFFFFFFu);
    }
    const std::vector<P3>& pts_;
    std::unordered_map<uint64_t, std::vector<size_t>> cells_;
};

// Stretches of `of` farther than tol from every sample of `from`, as "from..to" (mm along X, Y, Z).
inline std::string Strays(const std::vector<P3>& of, const std::vector<P3>& from, double tol, double* strayMm) {
    const Near near(from);
    std::string out;
    int shown = 0;
    bool in = false;
    P3 first{};
    *strayMm = 0;
    auto close = [&](const P3& last) {
        if (shown++ < 4) {
            char buf[160];
            std::snprintf(buf, sizeof buf, " (%.2f, %.2f, %.2f)..(%.2f, %.2f, %.2f)", first.x, first.y, first.z, last.x, last.y,
                          last.z);
            out += buf;
        }
    };
    for (size_t i = 0; i < of.size(); ++i) {
        const bool stray = !near.Within(of[i], tol);
        if (stray) *strayMm += 0.05;
        if (stray && !in) first = of[i];
        if (!stray && in) close(of[i - 1]);
        in = stray;
    }
    if (in) close(of.back());
    return out;
}

// A run with keys against the same program run plainly: nothing left uncut, nothing lit where the
// program is dark (moving, or standing at `standing`), the head ends where the program ends.
inline void ExpectSheetAsPlain(const Sheet& plain, const Sheet& keyed, const std::vector<P3>& standing,
                               const cardsim::Card& card, size_t from) {
    double uncut = 0, strayLit = 0;
    const std::string gaps = Strays(plain.lit, keyed.lit, 0.25, &uncut);
    const std::string extra = Strays(keyed.lit, plain.lit, 0.5, &strayLit);
    EXPECT_LT(uncut, 0.5) << "left uncut, mm: " << uncut << gaps << "\nthe card ran:" << Stretches(card, from);
    EXPECT_LT(strayLit, 0.5) << "lit where the program is dark, mm: " << strayLit << extra << "\nthe card ran:"
                             << Stretches(card, from);
    const Near near(plain.lit);
    int off = 0;
    for (const P3& q : standing) off += near.Within(q, 0.5) ? 0 : 1;
    EXPECT_EQ(off, 0) << "lit frames standing where the program is dark\nthe card ran:" << Stretches(card, from);
    for (int a = 0; a < kCardAxes; ++a)
        EXPECT_EQ(keyed.end[a], plain.end[a]) << "axis " << "XYZCAB"[a] << " ends off the program's end";
}

// The share of a segment the card has run by `now` (0 before it began).
inline double RanShareBy(const cardsim::SegmentRun& r, std::chrono::steady_clock::time_point now) {
    if (r.start >= now) return 0;
    const double span = std::chrono::duration<double>(r.end - r.start).count();
    const auto until = std::min(now, r.RanUntil());
    const double f = span > 0 ? std::chrono::duration<double>(until - r.start).count() / span : 1.0;
    return std::clamp(f, 0.0, 1.0);
}

// Where the card's head is now on `axis`, in pulses from frame `from` on: what it kept and ran,
// the running segment in proportion to its time.
inline long long HeadNow(const cardsim::Card& card, size_t from, int axis) {
    const auto now = std::chrono::steady_clock::now();
    double p = 0;
    for (const auto& r : card.RunsSince(from)) p += static_cast<double>(r.pulses[axis]) * RanShareBy(r, now);
    return static_cast<long long>(p);
}

// A run against the same program run plainly, its own lit standing frames judged.
inline void ExpectSameCut(const Sheet& plain, const Sheet& run, const cardsim::Card& card, size_t from) {
    ExpectSheetAsPlain(plain, run, run.litStanding, card, from);
}

}  // namespace cutsheet
