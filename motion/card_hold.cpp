// The take-back asks the card for its queue just before the hold and checks the hold's reply:
// the level of the last segment's reply can be stale by the time the hold goes out, and a card
// that drained further drops fewer segments than asked. Replaying more than it dropped would
// send the difference twice.
#include "motion/card_hold.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>

#include "core/card_link.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "runner/runner.h"


namespace {
constexpr int kHoldPiece = 64;  // segments one hold frame asks the card to drop
}  // namespace

namespace {

// The run ends while the card still runs the last of its queue and nothing of it was taken back:
// the ramp follows those segments, dark, instead of the card stopping from speed.
void RampPastQueue(int viaDelayLine) {
    if (!g_cardPresent.load() || g_linkLost.load() != 0) return;
    CardLinkLock lock;
    const int level = SendHoldCommandLevel(0);
    // Whatever the card does now, the segment the sender still holds never goes out: the stop
    // event is taken by now, and the link would send it lit, at the cut's speed, to a card that
    // stands (its queue ran dry while this side was late).
    OutputsOffNow(0x0004);
    g_laserOn = 0;
    int held[kCardAxes];
    DropHeldSegment(held);
    if (level <= 0) return;  // it stands, or nobody knows
    DecelerateToStop(kHistoryNewest + 1, kHistoryNewest + 1, viaDelayLine, true);
}

int TakeBack(int limit, int margin, int viaDelayLine, RunOut runOut);

}  // namespace

int TakeBackQueued(int limit, int margin, int viaDelayLine, RunOut runOut) {
    // A move's stop: an earlier pause's ramp is no longer where the head stands.
    if (viaDelayLine) {
        g_pauseRamp.n = 0;
        g_holdJogSumX = 0;
        g_holdJogSumY = 0;
    }
    if (g_cardModeFlag.load() == 1) return 0;
    // After a lost link the history no longer tells what the card queues: what it still has
    // runs, and stays counted.
    if (g_linkLossPending.load() != 0) return 0;
    CardLinkLock lock;
    const int dropped = TakeBack(limit, margin, viaDelayLine, runOut);
    if (dropped == 0 && runOut == RunOut::kAlways) RampPastQueue(viaDelayLine);
    return dropped;
}

namespace {

int TakeBack(int limit, int margin, int viaDelayLine, RunOut runOut) {
    // The queue only drains after a reply: when the last level leaves nothing, nothing is asked.
    if (std::min(static_cast<int>(g_cardQueueLevel.load()) - margin, limit) <= 0) return 0;
    // No other exchange between the question and the hold.
    CardLinkLock lock;
    // A hold of 0 drops nothing and reports what the card queues now.
    const int queued = SendHoldCommandLevel(0);
    const auto asked = std::chrono::steady_clock::now();
    // A move takes back only segments the history still knows; older ones run out. (The jogs
    // cut by the card's count alone, as they always have.)
    const int known = viaDelayLine ? HistoryEntriesKnown() : kHistoryNewest;
    const int want = std::min({queued - margin, limit, kHistoryNewest, known});
    if (want <= 0) return 0;
    // The hold goes in pieces, each sized by the level the last reply gave: a hold that reaches
    // the card late while it drains must still leave it something, or what it had run meanwhile
    // is known to nobody. A deep queue asked for whole would be emptied by a short stall.
    // (The jogs hold in one frame, as they always have.)
    const int piece = viaDelayLine ? kHoldPiece : want;
    int dropped = 0;
    int level = queued;
    while (dropped < want) {
        const int n = std::min({piece, want - dropped, level - margin});
        if (n <= 0) break;
        const int left = SendHoldCommandLevel(n);
        if (left == 0) {
            // The card ran dry before the hold arrived, so it dropped only what was still queued.
            // The queued segments are the newest history entries; count the ones the time since
            // the question could have run (the oldest taken as just started).
            const double elapsed =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - asked).count();
            int ran = 0;
            double t = 0;
            for (int i = kHistoryNewest + 1 - queued; i <= kHistoryNewest && ran < queued; ++i) {
                t += HistoryEntryNs(i);
                if (t > elapsed) break;
                ++ran;
            }
            dropped = std::clamp(queued - ran, dropped, dropped + n);
            break;
        }
        dropped += n;
        if (left < 0) break;  // no reply: the link's account says the position is unknown
        level = left;
    }
    if (dropped <= 0) return 0;
    // The newest step is still in the sender's delay line, past what the card dropped: the
    // ramp would push it out first, and a continue would then run its stretch twice.
    // Every stop ramps down dark: only the segments the card keeps still cut.
    OutputsOffNow(0x0004);
    g_laserOn = 0;
    int held[kCardAxes], heldOwn[kCardAxes], heldPeriod[kCardAxes];
    const float heldAngle = g_arcAngleStep;
    // Sent again after a continue as it was cut: the darkening above is the stop's, not the cut's.
    const uint16_t heldWord = HeldWordAsCut();
    std::copy(std::begin(g_heldPeriod), std::end(g_heldPeriod), heldPeriod);
    HeldOwnSteps(heldOwn);
    DropHeldSegment(held);
    std::fill(std::begin(g_unsentPulses), std::end(g_unsentPulses), 0);
    g_unsentArcAngle = 0;
    g_unsentSegments.n = 0;
    DecelerateToStop(kHistoryNewest + 1 - dropped, kHistoryNewest + 1, viaDelayLine, runOut != RunOut::kNo);
    int heldCount[kCardAxes];
    for (int a = 0; a < kCardAxes; ++a) heldCount[a] = std::abs(held[a]);
    if (std::any_of(std::begin(heldCount), std::end(heldCount), [](int c) { return c != 0; }))
        g_unsentSegments.Add(heldPeriod, heldCount, heldWord);
    // The angle goes with the held step's own steps, as in the history.
    const bool heldOnPath = heldOwn[kAxisX] != 0 || heldOwn[kAxisY] != 0;
    for (int a = 0; a < kCardAxes; ++a) {
        g_unsentPulses[a] += held[a];
        g_unsentOffPath[a] += held[a] - (heldOnPath ? heldOwn[a] : 0);
    }
    if (heldOnPath) g_unsentArcAngle += heldAngle;
    return dropped;
}

}  // namespace

namespace {

// The dominant rate of the newest moving segment the card was sent (steps/s), 0 when the history
// knows none: with a shallow queue, the speed the card runs last.
double NewestMovingRate() {
    CardLinkLock lock;
    const int known = HistoryEntriesKnown();
    for (int i = kHistoryNewest; i > kHistoryNewest - known && i >= 0; --i) {
        int dom = 0;
        for (int a = 1; a < kCardAxes; ++a)
            if (g_segmentHistory.count[a][i] > g_segmentHistory.count[dom][i]) dom = a;
        if (g_segmentHistory.count[dom][i] == 0) continue;
        return g_segmentHistory.period[dom][i] > 1 ? 50000000.0 / g_segmentHistory.period[dom][i] : 0.0;
    }
    return 0.0;
}

// The card queues too few segments to drop any but still runs them: the segment the sender holds
// never goes out, and the laser goes off at once. False when the card stood already or did not
// answer.
bool TakeBackHeldOnly() {
    if (!g_cardPresent.load() || g_linkLost.load() != 0 || g_cardModeFlag.load() == 1 ||
        g_linkLossPending.load() != 0)
        return false;
    CardLinkLock lock;
    const int before = g_cardQueueLevel.load();  // as the last reply gave it
    const int level = SendHoldCommandLevel(0);
    if (level < 0) return false;
    bool heldMoves = false;
    for (int a = 0; a < kCardAxes; ++a) heldMoves = heldMoves || g_heldCount[a] != 0;
    // A card that stands already has nothing to ramp down; but the move's held segment never goes
    // out after the question, lit and at speed. A shallow queue that ran dry just as the question
    // came was running a moment ago: the ramp runs on from the speed it last ran.
    if (level == 0 && !heldMoves) return false;
    g_rampEndRate = level > 0 || before > 0 ? NewestMovingRate() : 0.0;
    // The held segment's word as it was cut: a dash sent again is lit as it was.
    const uint16_t heldWord = g_heldWord;
    OutputsOffNow(0x0004);
    g_laserOn = 0;
    int held[kCardAxes], heldOwn[kCardAxes], heldPeriod[kCardAxes];
    const float heldAngle = g_arcAngleStep;
    std::copy(std::begin(g_heldPeriod), std::end(g_heldPeriod), heldPeriod);
    HeldOwnSteps(heldOwn);
    DropHeldSegment(held);
    std::fill(std::begin(g_unsentPulses), std::end(g_unsentPulses), 0);
    std::fill(std::begin(g_unsentOffPath), std::end(g_unsentOffPath), 0);
    g_unsentArcAngle = 0;
    g_unsentSegments.n = 0;
    int heldCount[kCardAxes];
    for (int a = 0; a < kCardAxes; ++a) heldCount[a] = std::abs(held[a]);
    if (std::none_of(std::begin(heldCount), std::end(heldCount), [](int c) { return c != 0; })) return true;
    g_unsentSegments.Add(heldPeriod, heldCount, heldWord);
    const bool heldOnPath = heldOwn[kAxisX] != 0 || heldOwn[kAxisY] != 0;
    for (int a = 0; a < kCardAxes; ++a) {
        g_unsentPulses[a] = held[a];
        g_unsentOffPath[a] = held[a] - (heldOnPath ? heldOwn[a] : 0);
    }
    if (heldOnPath) g_unsentArcAngle = heldAngle;
    return true;
}

}  // namespace

int TakeBackForPause(int limit) {
    g_rampEndRate = 0;
    const int dropped = TakeBackQueued(limit);
    if (dropped > 0 || limit <= 0) return dropped;
    if (!TakeBackHeldOnly()) {
        g_rampEndRate = 0;
        return 0;
    }
    return g_unsentSegments.n > 0 ? 1 : 0;
}

double RampOnRate() {
    const double rate = g_rampEndRate;
    return rate > RampFloorRate() + RampStepRate() ? rate : 0.0;
}

namespace {
// What a take-back of `segments` left unsent, split into the path's own steps and the rest.
PathTakeBack UnsentPath(int segments) {
    PathTakeBack t;
    t.segments = segments;
    if (t.segments <= 0) return t;
    t.angle = g_unsentArcAngle;
    for (int a = 0; a < kCardAxes; ++a) {
        t.offPath[a] = g_unsentOffPath[a];
        t.own[a] = g_unsentPulses[a] - g_unsentOffPath[a];
    }
    return t;
}
}  // namespace

PathTakeBack TakeBackPathForPause(int limit) { return UnsentPath(TakeBackForPause(limit)); }

PathTakeBack TakeBackPath(int limit) { return UnsentPath(TakeBackQueued(limit)); }

void StopOnEsc() {
    CardLinkLock lock;
    OutputsOffNow(0x000C);
    g_laserOn = 0;
    // The run ends, so nothing taken back is resumed: any queued entry may go.
    if (TakeBackQueued(kHistoryNewest, kCardStopMargin, 1, RunOut::kAlways) == 0) {
        int held[kCardAxes];
        DropHeldSegment(held);
    }
    M08LaserOff();
    M10GasOff();
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    SendSegment(MakeIdleSegment(g_outputWord.load()));
}

bool LinkLostHoldsPause(bool& seen) {
    // Nor may anything move while the position is unknown: only a stop ends such a pause.
    const bool lost = g_linkLost.load() != 0 || g_linkPositionUnknown.load() != 0;
    // 继续 or 回退 asked while the card did not answer waits for it, but not on a position nobody
    // knows: dropped, so that they do not act by themselves once the operator zeroes or homes.
    if (g_linkPositionUnknown.load() != 0) {
        g_continueEvent.Reset();
        g_backEvent.Reset();
    }
    // The loss paused the run behind the operator's back: the panel shows the pause, so that
    // Continue, Back and Stop answer as after the pause button.
    const bool loss = lost || g_linkLossPending.load() != 0;
    if (loss && !seen && g_continueFaceActive.load() == 0) g_operatePanel.PauseRun();
    seen = seen || loss;
    // Every pause's wait passes here: the editor shows the row the head stopped on.
    if (!lost) MarkPausedHeadRow();
    return lost;
}

bool SafetyEndsPause(ui::Dc* dc, double dX, double dY, double dZ, double dC) {
    if (g_linkLost.load() != 0) return false;  // the inputs are as old as the card's last reply
    if (g_limitAsJogButtons.load() != 0 && g_emergencyCount.load() <= 1) return false;
    return CheckAxisLimits(dc, dX, dY, dZ, dC, 0, 0) == 1;
}

namespace {
// What the card never ran after the losses of the last pause, segment by segment (oldest first),
// their sum, and the resume's straight steps they are part of: a straight send of exactly those
// runs the losses' steps along their own path, which may turn a corner or follow an arc.
std::vector<std::array<int, kCardAxes>> s_lossPath;
int s_lossSum[kCardAxes] = {};
int s_resumeSteps[kCardAxes] = {};
}  // namespace

bool TakeLinkLossSteps(bool seen, int unsent[kCardAxes]) {
    std::fill(unsent, unsent + kCardAxes, 0);
    s_lossPath.clear();
    std::fill(std::begin(s_lossSum), std::end(s_lossSum), 0);
    if (!seen) return false;
    TakeLinkUnsent(unsent, &s_lossPath);
    std::copy(unsent, unsent + kCardAxes, s_lossSum);
    std::copy(unsent, unsent + kCardAxes, s_resumeSteps);
    g_pauseEvent.Reset();  // the loss's own pause request is this pause
    return true;
}

void TakeResumeSteps(bool linkLossSeen, const int offPath[kCardAxes], int unsent[kCardAxes]) {
    TakeLinkLossSteps(linkLossSeen, unsent);
    for (int a = 0; a < kCardAxes; ++a) unsent[a] += offPath[a];
    std::copy(unsent, unsent + kCardAxes, s_resumeSteps);
}

namespace {

// `unsent` as one straight move from the start rate and back down to it.
void SendStraightRun(const int unsent[kCardAxes]) {
    int left[kCardAxes];
    int dom = 0;
    for (int a = 0; a < kCardAxes; ++a) {
        left[a] = std::abs(unsent[a]);
        if (left[a] > left[dom]) dom = a;
    }
    if (left[dom] == 0) return;
    const int total = left[dom];
    const double floorRate = RampFloorRate(), step = RampStepRate();
    constexpr double kTopRate = 20000;  // steps/s; a short correction, not a cut at feed
    const float angle = g_arcAngleStep;
    g_arcAngleStep = 0;  // a chord of the path already swept: no angle of the arc's
    uint16_t word = static_cast<uint16_t>(g_outputWord.load());
    for (int a = 0; a < kCardAxes; ++a) {
        const uint16_t bit = static_cast<uint16_t>(0x0100 << a);
        if (unsent[a] > 0) word |= bit;
        else if (unsent[a] < 0) word = static_cast<uint16_t>(word & ~bit);
    }
    double rate = floorRate;
    int done = 0;
    while (left[dom] > 0) {
        // Down to the start rate by the end: the steps left must cover the ramp down.
        const double downSteps = (rate * rate - floorRate * floorRate) / (2.0 * step) * 0.01;
        if (left[dom] <= downSteps) rate = std::max(rate - step, floorRate);
        else if (rate + step <= kTopRate) rate += step;
        const int n = std::clamp(static_cast<int>(rate * 0.01), 1, left[dom]);
        const int next = done + n;
        CardSegment s = MakeStillSegment(100);
        const int domPeriod = static_cast<int>(50000000.0 / rate);
        const long long T = static_cast<long long>(domPeriod) * n;
        for (int a = 0; a < kCardAxes; ++a) {
            // Each axis's share so far, so the straight line's steps add up exactly.
            const int share = a == dom ? n
                                       : static_cast<int>(static_cast<long long>(std::abs(unsent[a])) * next / total -
                                                          static_cast<long long>(std::abs(unsent[a])) * done / total);
            if (share <= 0) continue;
            s.axis[a] = {static_cast<int>(std::min<long long>(T / share, 65500)), share, 0};
            left[a] -= share;
        }
        s.word = word;
        SendSegment(s);
        done = next;
    }
    g_arcAngleStep = angle;
}

}  // namespace

void SendStepsStraight(const int unsent[kCardAxes]) {
    int rest[kCardAxes];
    bool any = false, alongPath = !s_lossPath.empty();
    for (int a = 0; a < kCardAxes; ++a) {
        rest[a] = unsent[a] - s_lossSum[a];
        any = any || unsent[a] != 0;
        alongPath = alongPath && unsent[a] == s_resumeSteps[a];
    }
    if (!any) return;
    // The losses' steps go their own way first: the segments the card dropped may have turned a
    // corner or followed an arc, and a chord across would cut beside the part.
    if (alongPath) {
        // Segments in one direction go as one straight run: a line's go at the usual pace.
        auto parallel = [](const std::array<int, kCardAxes>& u, const std::array<int, kCardAxes>& v) {
            for (int a = 0; a < kCardAxes; ++a) {
                if ((u[a] > 0) != (v[a] > 0) || (u[a] < 0) != (v[a] < 0)) return false;
                for (int b = a + 1; b < kCardAxes; ++b)
                    if (static_cast<long long>(u[a]) * v[b] != static_cast<long long>(u[b]) * v[a]) return false;
            }
            return true;
        };
        std::array<int, kCardAxes> run{};
        for (const auto& steps : s_lossPath) {
            if (std::all_of(steps.begin(), steps.end(), [](int v) { return v == 0; })) continue;
            if (!parallel(run, steps) && std::any_of(run.begin(), run.end(), [](int v) { return v != 0; })) {
                SendStraightRun(run.data());
                run = {};
            }
            for (int a = 0; a < kCardAxes; ++a) run[a] += steps[a];
        }
        SendStraightRun(run.data());
        SendStraightRun(rest);
    } else {
        SendStraightRun(unsent);
    }
    s_lossPath.clear();
    std::fill(std::begin(s_lossSum), std::end(s_lossSum), 0);
    // The idle sends the last correction: it goes with no angle of the arc's.
    const float angle = g_arcAngleStep;
    g_arcAngleStep = 0;
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    g_arcAngleStep = angle;
    CountStepsSentAgain(unsent);
}
