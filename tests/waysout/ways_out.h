// Every way a run ends, judged on what the card emulator ran: the cuts and feeds of the table,
// and the checks each way out must pass (no lit frame after the reaction, the card dark within
// 0.3 s, the ramp where the stop decelerates, the position equal to the card's).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/card_link.h"
#include "tools/cardsim/card_model.h"

namespace waysout {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The card must be dark this soon after the event.
constexpr auto kDarkWithin = 300ms;
// Segments the card queues before the event: more than its stop margin, something to take back.
constexpr int kDeepEnough = 12;

// A loaded machine may never keep a dozen short lines queued ahead: after half a minute a few
// segments are enough to take back.
inline bool DeepEnough(int level, Clock::duration waited) {
    return level >= kDeepEnough || (waited >= std::chrono::seconds(30) && level >= 4);
}

// The early stop: 1.5 s into the cut, at its feed, while the card still queues only a few dozen
// segments, fewer than a ramp down from the feed takes.
constexpr auto kEarlyInTheCut = std::chrono::milliseconds(1500);
// Moving segments the card has begun when a stop comes while the cut still speeds up.
constexpr size_t kRampingUpSegments = 20;
// Each reply that late keeps the queue that shallow up to the event: the sender gains only a
// little on the card's 10 ms segments.
constexpr int kShallowReplyDelayMs = 8;

enum class Move { kLine, kArc, kShortLines, kSpiral, kHelix, kDashedArc };

// The spiral and the helix run their fixed-time blocks of a curve; their stop ramps along it.
inline bool Curve(Move m) { return m == Move::kSpiral || m == Move::kHelix; }

inline const char* MoveName(Move m) {
    switch (m) {
        case Move::kLine: return "Line";
        case Move::kArc: return "Arc";
        case Move::kShortLines: return "ShortLines";
        case Move::kSpiral: return "Spiral";
        case Move::kHelix: return "Helix";
        case Move::kDashedArc: return "DashedArc";
    }
    return "?";
}

// The cut of a cell: laser on by the cut's start sequence, the move at the feed, laser off.
inline std::string Program(Move m, int feed) {
    std::string p;
    char line[64];
    switch (m) {
        case Move::kLine:
            std::snprintf(line, sizeof line, "G01 X300 F%d\n", feed);
            p = std::string("G90\nM07\n") + line;
            break;
        case Move::kArc:
            std::snprintf(line, sizeof line, "G02 X200 Y0 I100 J0 F%d\n", feed);
            p = std::string("G90\nM07\n") + line;
            break;
        case Move::kShortLines:
            p = "G91\nM07\n";
            for (int i = 0; i < 3000; ++i) {
                std::snprintf(line, sizeof line, i == 0 ? "G01 X0.2 F%d\n" : "G01 X0.2\n", feed);
                p += line;
            }
            break;
        case Move::kSpiral:
            std::snprintf(line, sizeof line, "G16 R10 R40 P10 F%d\n", feed);
            p = std::string("G91\nM07\n") + line;
            break;
        case Move::kHelix:
            std::snprintf(line, sizeof line, "G06 R20 R40 P10 F%d\n", feed);
            p = std::string("G91\nM07\n") + line;
            break;
        case Move::kDashedArc:
            // A full circle cut as chords of 5 mm, each lit for its first 3 mm.
            std::snprintf(line, sizeof line, "G02 X0 Y0 I100 J0 F%d\n", feed);
            p = std::string("G91\nG09 L5 D3\nM07\n") + line;
            break;
    }
    return p + "M08\nM02\n";
}

// Where an X+ limit switch that the head reaches sits in each cut, mm from the cut's start: the
// cut crosses it moving X+, well after it reached its feed and before its end.
inline double SwitchAtMm(Move m) {
    switch (m) {
        case Move::kLine: return 150;
        case Move::kArc: return 190;  // where the arc still runs at almost half its feed in X
        case Move::kShortLines: return 150;
        case Move::kSpiral: return 15;  // in its third turn, short of that turn's X extreme
        case Move::kHelix: return 10;   // its X grows by the pitch every turn
        case Move::kDashedArc: return 190;
    }
    return 0;
}

// How far past a limit switch a line at this feed may run: the reply that shows it, the stop's
// exchange and the rest of the segment the card runs then, at the feed (1 mm at F3000).
inline double LimitStopDistanceMm(int feed) { return feed / 60.0 * 0.02; }

// Where the cut ends, pulses per axis from its start (1 µm per pulse in the demo settings, C
// 0.001 degree). The spiral and the helix end on their end radius whatever the feed: the spiral
// three turns out on X, the helix two turns round on C.
inline std::vector<long long> EndPoint(Move m, int /*feed*/) {
    switch (m) {
        case Move::kLine: return {300000, 0, 0, 0, 0, 0};
        case Move::kArc: return {200000, 0, 0, 0, 0, 0};
        case Move::kShortLines: return {600000, 0, 0, 0, 0, 0};
        case Move::kSpiral: return {30000, 0, 0, 0, 0, 0};
        case Move::kHelix: return {20000, 0, 0, 720000, 0, 0};
        case Move::kDashedArc: return {0, 0, 0, 0, 0, 0};
    }
    return {};
}

inline long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// One figure of the running cell on its own line ("[measure] <cell> <what>=<value>"), so the
// figures of a whole table can be gathered from the test log.
inline void Measure(const char* what, double value) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::printf("[measure] %s/%s %s=%g\n", info ? info->test_suite_name() : "?", info ? info->name() : "?", what,
                value);
}

inline bool Moving(const cardsim::SegmentRun& r) {
    for (long long p : r.pulses)
        if (p != 0) return true;
    return false;
}
// The segment ran on the card, at least in part.
inline bool Ran(const cardsim::SegmentRun& r) { return r.RanUntil() > r.start; }

// The card's X position (pulses from the run's first frame on) over the segments it ran, in
// their order: when it first reached `at`, and the farthest it came. The running segment moves
// in proportion to its time.
struct Reached {
    bool reached = false;
    Clock::time_point when;
    long long farthest = 0;
};
inline Reached ReachedX(const std::vector<cardsim::SegmentRun>& runs, size_t fromFrame, long long at) {
    Reached out;
    double x = 0;
    out.farthest = 0;
    for (const auto& r : runs) {
        if (r.frame < fromFrame || !Ran(r) || r.pulses[0] == 0) continue;
        const double span = std::chrono::duration<double>(r.end - r.start).count();
        const double ran = span > 0 ? std::chrono::duration<double>(r.RanUntil() - r.start).count() / span : 1.0;
        const double next = x + static_cast<double>(r.pulses[0]) * std::min(ran, 1.0);
        if (!out.reached && next >= static_cast<double>(at) && r.pulses[0] > 0) {
            out.reached = true;
            const double f = (static_cast<double>(at) - x) / static_cast<double>(r.pulses[0]);
            out.when = r.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(f * span));
        }
        x = next;
        out.farthest = std::max(out.farthest, static_cast<long long>(std::llround(x)));
    }
    return out;
}

// The travel of what the card ran from frame `fromFrame` on, as path length (X, Y and Z, mm at
// 1 µm per pulse) and C (degrees at 0.001 per pulse): of its lit segments, and of all its moving
// segments from the first lit one to the last (what the cut passed over). A dropped segment
// counts for the part of its time it ran.
struct LitTravel {
    double litMm = 0, litC = 0;    // lit
    double spanMm = 0, spanC = 0;  // from the first lit segment to the last, lit or dark
};
inline LitTravel LitTravelFrom(const std::vector<cardsim::SegmentRun>& runs, size_t fromFrame) {
    LitTravel t;
    double mm = 0, c = 0, atLastLitMm = 0, atLastLitC = 0, firstLitMm = -1, firstLitC = 0;
    for (const auto& r : runs) {
        if (r.frame < fromFrame || !Moving(r) || !Ran(r)) continue;
        const double span = std::chrono::duration<double>(r.end - r.start).count();
        const double f =
            span > 0 ? std::min(1.0, std::chrono::duration<double>(r.RanUntil() - r.start).count() / span) : 1.0;
        const double dx = r.pulses[0] * f / 1000.0, dy = r.pulses[1] * f / 1000.0, dz = r.pulses[2] * f / 1000.0;
        const double dmm = std::sqrt(dx * dx + dy * dy + dz * dz), dc = std::fabs(r.pulses[3] * f / 1000.0);
        if (r.Lit() && firstLitMm < 0) firstLitMm = mm, firstLitC = c;
        mm += dmm;
        c += dc;
        if (r.Lit()) {
            t.litMm += dmm;
            t.litC += dc;
            atLastLitMm = mm;
            atLastLitC = c;
        }
    }
    if (firstLitMm >= 0) {
        t.spanMm = atLastLitMm - firstLitMm;
        t.spanC = atLastLitC - firstLitC;
    }
    return t;
}

// The lit length of a whole cut run without a stop (mm of path; degrees of C for the helix), as
// measured on the emulator: the line, the arc and the short lines are their geometry; the spiral
// and the helix end with their last whole block, which the feed decides.
struct WholeCut {
    double mm, c;
};
inline WholeCut WholeCutLit(Move m, int feed) {
    switch (m) {
        case Move::kLine: return {300.0, 0};
        case Move::kArc: return {100.0 * 3.14159265358979, 0};
        case Move::kShortLines: return {600.0, 0};
        case Move::kSpiral: return feed == 1200 ? WholeCut{472.28, 0} : WholeCut{472.05, 0};
        // X grows by the pitch while C turns twice.
        case Move::kHelix: return feed == 1200 ? WholeCut{19.992, 719.699} : WholeCut{19.975, 719.084};
        // Three fifths of the circle, each 5 mm chord lit for its first 3 mm.
        case Move::kDashedArc: return {376.98, 0};
    }
    return {0, 0};
}
// How far the lit length may differ from the cut's: a few pulses per segment of rounding.
constexpr double kLitLengthWithinMm = 0.5;

// Segments with steps the card has begun by now.
inline size_t MovesBegun(const std::vector<cardsim::SegmentRun>& runs, Clock::time_point now) {
    size_t n = 0;
    for (const auto& r : runs) n += Moving(r) && Ran(r) && r.start <= now ? 1 : 0;
    return n;
}

// The card runs the cut at nine tenths of its feed (mm/min at 1 µm per pulse), or has run it
// for 3 s while still speeding up, after half a second at least.
inline bool AtFeed(const std::vector<cardsim::SegmentRun>& runs, int feed) {
    const auto now = Clock::now();
    size_t begun = 0;
    double rate = 0;
    for (const auto& r : runs)
        if (Moving(r) && Ran(r) && r.start <= now) {
            ++begun;
            rate = r.Rate();
        }
    return begun >= 50 && (rate >= feed * 1000.0 / 60.0 * 0.9 || begun >= 300);
}

// The cut is well under way: at its feed (see AtFeed) and, for a curve, which runs at its feed
// from its first block, two seconds of it begun, as a line's cut takes to reach its feed.
inline bool UnderWay(const std::vector<cardsim::SegmentRun>& runs, Move m, int feed) {
    return AtFeed(runs, feed) && (!Curve(m) || MovesBegun(runs, Clock::now()) >= 150);
}

// The card began the cut's first step kEarlyInTheCut ago or more, and runs at its feed.
inline bool EarlyInTheCut(const std::vector<cardsim::SegmentRun>& runs, int feed) {
    for (const auto& r : runs)
        if (Moving(r) && Ran(r)) return Clock::now() - r.start >= kEarlyInTheCut && AtFeed(runs, feed);
    return false;
}

// One frame as the card received it, with its arrival.
struct Received {
    std::vector<uint8_t> bytes;
    Clock::time_point at;
    bool Command() const { return bytes.size() == kFrameBytes && bytes[2] == kCommandFrameTag; }
    bool Segment() const { return bytes.size() == kFrameBytes && bytes[2] == kSegmentFrameTag; }
    bool Lit() const {
        if (!Segment()) return false;
        const CardSegmentFrame f = CardSegmentFrame::Decode(bytes.data());
        return f.gate != 0 || (f.word & 0x000C) != 0;
    }
    bool Steps() const {
        if (!Segment()) return false;
        const CardSegmentFrame f = CardSegmentFrame::Decode(bytes.data());
        for (const auto& g : f.group)
            if (g.count != 0) return true;
        return false;
    }
};

inline std::vector<Received> ReceivedFrames(const cardsim::Card& card) {
    const auto raw = card.Frames();
    std::vector<Received> out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) out.push_back({raw[i], card.ArrivalTime(i)});
    return out;
}

// The stretch a check looks at: from the event up to `until` (a continue; the end otherwise).
struct StopSpan {
    Clock::time_point event;
    Clock::time_point until = Clock::time_point::max();
};

// A segment frame as the checks see it: its steps, word and gate.
inline std::string Describe(const Received& r) {
    if (!r.Segment()) return "not a segment";
    const CardSegmentFrame f = CardSegmentFrame::Decode(r.bytes.data());
    char text[160];
    std::snprintf(text, sizeof text, "steps %u %u %u, word 0x%04x, gate %u, da %u/%u", f.group[0].count,
                  f.group[1].count, f.group[2].count, f.word, static_cast<unsigned>(f.gate),
                  static_cast<unsigned>(f.da1), static_cast<unsigned>(f.da2));
    return text;
}

// The first frame from the event on that reacts to it: a command other than the status question a
// full queue asks, or (outside a dashed cut, whose dark dashes are part of the cut) a dark segment.
inline size_t FirstReaction(const std::vector<Received>& frames, StopSpan w, bool dashed) {
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].at >= w.event && ((frames[i].Command() && frames[i].bytes[17] != kCardStatus) ||
                                        (!dashed && frames[i].Segment() && !frames[i].Lit())))
            return i;
    return frames.size();
}

// The first frame after the event that reacts to it (a command other than the status question a
// full queue asks, or a dark segment) comes within 0.3 s, and no lit segment frame follows it
// inside the window. A dashed cut sends dark segments as part of the cut: there only a command
// reacts.
inline void ExpectNoLitFrameAfterReaction(const std::vector<Received>& frames, StopSpan w, bool dashed = false) {
    const size_t reaction = FirstReaction(frames, w, dashed);
    ASSERT_LT(reaction, frames.size()) << "no command and no dark frame reached the card after the event";
    Measure("reaction_ms", static_cast<double>(Ms(frames[reaction].at - w.event)));
    EXPECT_LE(frames[reaction].at - w.event, kDarkWithin)
        << "the first reaction reached the card " << Ms(frames[reaction].at - w.event) << " ms after the event";
    size_t lit = 0, first = 0;
    for (size_t i = reaction + 1; i < frames.size() && frames[i].at < w.until; ++i)
        if (frames[i].Lit()) {
            if (lit++ == 0) first = i;
        }
    std::string between;
    for (size_t i = reaction; lit != 0 && i <= first; ++i)
        between += "\n  " + std::to_string(i) + ": " +
                   (frames[i].Command() ? "command " + std::to_string(frames[i].bytes[17]) : Describe(frames[i]));
    EXPECT_EQ(lit, 0u) << lit << " lit segment frames after the reaction (frame " << reaction << ", "
                       << (frames[reaction].Command() ? "command " + std::to_string(frames[reaction].bytes[17])
                                                      : std::string("dark segment"))
                       << "); the first is frame " << first << ", " << Ms(frames[first].at - w.event)
                       << " ms after the event: " << Describe(frames[first]) << between;
}

// Every frame carries its own laser state: in every moving segment frame the gate is open
// exactly where the laser bit is set, with no PWM on-time without that bit, and from the event
// on no segment frame has the gate on without the laser bit.
inline void ExpectGateWithLaserBit(const std::vector<Received>& frames, StopSpan w) {
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].Segment()) continue;
        const CardSegmentFrame f = CardSegmentFrame::Decode(frames[i].bytes.data());
        const bool bit = (f.word & 0x0004) != 0;
        const bool pwm = f.pwmOnHigh != 0 || f.pwmOnLow != 0;
        const bool wrong = frames[i].Steps() ? (f.gate != 0) != bit || (pwm && !bit)
                                             : frames[i].at >= w.event && f.gate != 0 && !bit;
        if (wrong && bad++ == 0) first = i;
    }
    EXPECT_EQ(bad, 0u) << bad << " frames whose gate or PWM disagrees with their laser bit; the first is frame "
                       << first << ": " << (bad ? Describe(frames[first]) : std::string());
}

// No segment frame that reached the card after the event (and `heard` more, the time the
// program takes to hear of it at all: a key through the window's thread, an input in the next
// reply) ran on it lit: a frame sent before the move saw the event is taken back with the queue,
// or goes out dark.
inline void ExpectNoLitRunSentAfter(const std::vector<cardsim::SegmentRun>& runs, const std::vector<Received>& frames,
                                    StopSpan w, Clock::duration heard = Clock::duration::zero()) {
    size_t lit = 0;
    Clock::duration last{};
    for (const auto& r : runs)
        if (r.frame < frames.size() && frames[r.frame].at >= w.event && frames[r.frame].at < w.until && r.Lit() &&
            Ran(r)) {
            last = std::max(last, frames[r.frame].at - w.event);
            if (frames[r.frame].at >= w.event + heard) ++lit;
        }
    Measure("lit_sent_after_event_ms", static_cast<double>(Ms(last)));
    EXPECT_EQ(lit, 0u) << lit << " lit segments sent " << Ms(heard) << " ms or more after the event ran on the card, "
                       << "the last sent " << Ms(last) << " ms after it";
}
// Time the program may take to hear of an event before its frames go dark.
constexpr auto kHeardWithin = std::chrono::milliseconds(30);

// The frame checks every cell makes from the event on: nothing lit after the reaction, no lit dash
// sent after the event that ran, and each moving frame's gate with its laser bit. `shallow`: early
// in a cut the card queues too little to take back, so what the move sent before it could hear of
// the event runs as sent; from then on, however shallow the queue, what it sends runs dark.
inline void ExpectFramesDarkFromTheEvent(const std::vector<cardsim::SegmentRun>& runs,
                                         const std::vector<Received>& frames, StopSpan w, bool dashed,
                                         bool shallow = false) {
    {
        SCOPED_TRACE("frames after the event");
        ExpectNoLitFrameAfterReaction(frames, w, dashed);
    }
    if (dashed || shallow) {
        SCOPED_TRACE("lit segments sent after the event");
        ExpectNoLitRunSentAfter(runs, frames, w, shallow ? kHeardWithin : Clock::duration::zero());
    }
    {
        SCOPED_TRACE("the gate and the laser bit");
        ExpectGateWithLaserBit(frames, w);
    }
}

// The e-stop and a limit leave nothing queued: of the moving segments that began on the card after
// the first reaction reached it, none ran longer than 1 ms (a segment that began in the instant
// before the hold came is dropped by it). The segment the card was running may end.
inline void ExpectNothingQueuedRan(const std::vector<cardsim::SegmentRun>& runs, const std::vector<Received>& frames,
                                   StopSpan w, bool dashed) {
    const size_t reaction = FirstReaction(frames, w, dashed);
    ASSERT_LT(reaction, frames.size()) << "no command and no dark frame reached the card after the event";
    size_t ran = 0;
    for (const auto& r : runs)
        if (Moving(r) && r.start > frames[reaction].at && r.RanUntil() - r.start > 1ms) ++ran;
    Measure("segments_begun_after_reaction", static_cast<double>(ran));
    EXPECT_EQ(ran, 0u) << ran << " moving segments began on the card after the stop reached it and ran";
}

// The e-stop acts at once (`dashed`: the cut's own frames are dark, so only a command reacts):
// from its first reaction every segment frame is all off (no laser or gas
// bit, gate shut, no PWM on-time), and the card runs no step of a segment that reached it after the
// input came on: it stands within 0.3 s, having dropped what it still queued.
inline void ExpectStoppedAtOnce(const std::vector<cardsim::SegmentRun>& runs, const std::vector<Received>& frames,
                                StopSpan w, bool dashed) {
    const size_t reaction = FirstReaction(frames, w, dashed);
    ASSERT_LT(reaction, frames.size()) << "no command and no dark frame reached the card after the event";
    size_t notOff = 0, first = 0;
    for (size_t i = reaction; i < frames.size(); ++i) {
        if (!frames[i].Segment()) continue;
        const CardSegmentFrame f = CardSegmentFrame::Decode(frames[i].bytes.data());
        if ((f.word & 0x000C) != 0 || f.gate != 0 || f.pwmOnHigh != 0 || f.pwmOnLow != 0)
            if (notOff++ == 0) first = i;
    }
    Measure("estop_frames_not_off", static_cast<double>(notOff));
    EXPECT_EQ(notOff, 0u) << notOff << " segment frames with an output on from the reaction (frame " << reaction
                          << ") on; the first is frame " << first << ": "
                          << (notOff ? Describe(frames[first]) : std::string());
    size_t ranAfter = 0;
    Clock::time_point still = w.event;
    for (const auto& r : runs) {
        if (!Moving(r) || !Ran(r)) continue;
        still = std::max(still, r.RanUntil());
        if (r.frame < frames.size() && frames[r.frame].at >= w.event) ++ranAfter;
    }
    Measure("estop_moves_sent_after_ran", static_cast<double>(ranAfter));
    Measure("estop_still_ms", static_cast<double>(Ms(still - w.event)));
    EXPECT_EQ(ranAfter, 0u) << ranAfter << " moving segments sent after the e-stop input came on ran on the card";
    EXPECT_LE(still - w.event, kDarkWithin) << "the card moved until " << Ms(still - w.event) << " ms after the input";
    ExpectNothingQueuedRan(runs, frames, w, dashed);
}

// No segment the card kept with the laser, the gas or the gate on runs past event + 0.3 s.
inline void ExpectCardDark(const std::vector<cardsim::SegmentRun>& runs, StopSpan w) {
    size_t lit = 0;
    Clock::time_point last = w.event;
    for (const auto& r : runs) {
        if (!r.Lit() || !Ran(r) || r.start >= w.until) continue;
        if (r.RanUntil() > w.event + kDarkWithin) {
            ++lit;
            last = std::max(last, r.RanUntil());
        }
    }
    Clock::time_point litUntil = w.event;
    for (const auto& r : runs)
        if (r.Lit() && Ran(r) && r.start < w.until) litUntil = std::max(litUntil, r.RanUntil());
    Measure("dark_ms", static_cast<double>(Ms(litUntil - w.event)));
    EXPECT_EQ(lit, 0u) << lit << " lit segments ran past event + 0.3 s on the card, the last until "
                       << Ms(last - w.event) << " ms after the event";
}

// After a decelerating stop the card's speed falls over the ramp: between consecutive moving
// segments that ran, no fall larger than the ramp's step (a few per cent for period rounding),
// and it stops from no more than the floor rate plus one step.
inline void ExpectRamp(const std::vector<cardsim::SegmentRun>& runs, StopSpan w, double step, double floorRate) {
    std::vector<double> rates;
    // From the last segment begun before the event: the speed the card had then.
    size_t from = 0;
    for (size_t i = 0; i < runs.size(); ++i)
        if (Moving(runs[i]) && Ran(runs[i]) && runs[i].start <= w.event) from = i;
    for (size_t i = from; i < runs.size(); ++i) {
        const auto& r = runs[i];
        // A dropped segment's start is only when it would have run: it says nothing of the span.
        if (!Moving(r) || !Ran(r)) continue;
        if (r.start >= w.until) break;
        rates.push_back(r.Rate());
    }
    ASSERT_GE(rates.size(), 2u) << "nothing moved after the event";
    const double slack = step * 0.05 + 20;
    std::string list;
    for (size_t i = 0; i < rates.size() && i < 40; ++i) list += " " + std::to_string(static_cast<long>(rates[i]));
    double largest = 0;
    size_t at = 0;
    for (size_t i = 1; i < rates.size(); ++i)
        // At the floor rate the card may stop at once.
        if (rates[i - 1] > floorRate + step + slack && rates[i - 1] - rates[i] > largest) {
            largest = rates[i - 1] - rates[i];
            at = i;
        }
    Measure("ramp_largest_fall", largest);
    Measure("ramp_stop_from", rates.back());
    Measure("ramp_floor_plus_step", floorRate + step);
    if (largest > 0) {
        EXPECT_LE(largest, step + slack)
            << "the card's speed fell by " << largest << " steps/s from one segment to the next (" << rates[at - 1]
            << " to " << rates[at] << ", segment " << at << " of " << rates.size()
            << " after the event); the ramp's step is " << step << "\nrates after the event:" << list;
    }
    EXPECT_LE(rates.back(), floorRate + step + slack)
        << "rates after the event:" << list << "\nthe card stopped from " << rates.back() << " steps/s (floor " << floorRate << ", step " << step << "); "
        << rates.size() << " moving segments ran after the event, from " << rates.front();
}

// The field list of one line of a settings file (comma separated), empty when missing.
inline std::vector<double> Fields(const std::filesystem::path& file, int line) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    for (int i = 0; i <= line && std::getline(in, text); ++i) {
    }
    std::vector<double> out;
    if (!in && text.empty()) return out;
    std::istringstream s(text);
    s.imbue(std::locale::classic());
    for (std::string item; std::getline(s, item, ',');) out.push_back(std::strtod(item.c_str(), nullptr));
    return out;
}

// The C counter for the card's C: a run's end counts a C that stands on a whole turn (up to
// 0.01 degree past it) from 0 again, as the operator sees it.
inline long long CountedC(long long cardC) { return cardC != 0 && std::llabs(cardC % 360000) < 10 ? 0 : cardC; }

// Whole pulses of a saved millimetre value (1 µm per pulse), rounded.
inline long long SavedPulses(double mm) { return std::llround(mm * 1000.0); }

// softlimit.dat keeps the absolute X and Y (fields 2, 3) and the axis positions X, Y, Z, C
// (fields 6 to 9): each must equal the card's, given in pulses per axis.
// `absolute` false leaves the absolute pair out (a homing that did not home sets it anew later).
inline void ExpectSavedSoftLimit(const std::filesystem::path& file, const std::vector<long long>& card,
                                 bool absolute = true) {
    const std::vector<double> f = Fields(file, 0);
    ASSERT_GE(f.size(), 9u) << file << " has no first line";
    if (absolute) {
        EXPECT_EQ(SavedPulses(f[1]), card[0]) << "softlimit.dat absolute X " << f[1] << " mm";
        EXPECT_EQ(SavedPulses(f[2]), card[1]) << "softlimit.dat absolute Y " << f[2] << " mm";
    }
    for (int a = 0; a < 4; ++a)
        EXPECT_EQ(SavedPulses(f[5 + a]), a == 3 ? CountedC(card[a]) : card[a]) << "softlimit.dat axis " << "XYZC"[a] << " " << f[5 + a] << " mm";
}

// Cells whose way out still breaks what the test checks, with what they show; they are skipped
// with that text until the fault is mended, so that the rest keeps guarding what holds.
struct OpenCell {
    const char* prefix;  // the cell's name starts with it
    const char* what;
};
inline const OpenCell* StillOpen(const std::string& cell) {
    static const OpenCell open[] = {
        {nullptr, nullptr},
    };
    // ORVEX_WAYSOUT_ALL=1 runs the open cells too, to see what they show now.
    if (const char* all = std::getenv("ORVEX_WAYSOUT_ALL"); all && all[0] == '1') return nullptr;
    for (const OpenCell& o : open)
        if (o.what && cell.rfind(o.prefix, 0) == 0) return &o;
    return nullptr;
}

}  // namespace waysout
