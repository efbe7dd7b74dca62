// The take-back asks the card for its queue just before the hold and checks the hold's reply:
// the level of the last segment's reply can be stale by the time the hold goes out, and a card
// that drained further drops fewer segments than asked. Replaying more than it dropped would
// send the difference twice.
#include "motion/card_hold.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "core/card_link.h"
#include "core/outputs.h"
#include "core/segment_pipeline.h"


int TakeBackQueued(int limit, int margin, int viaDelayLine) {
    if (g_cardModeFlag.load() == 1) return 0;
    // The queue only drains after a reply: when the last level leaves nothing, nothing is asked.
    if (std::min(static_cast<int>(g_cardQueueLevel.load()) - margin, limit) <= 0) return 0;
    // No other exchange between the question and the hold.
    CardLinkLock lock;
    // A hold of 0 drops nothing and reports what the card queues now.
    const int queued = SendHoldCommandLevel(0);
    const auto asked = std::chrono::steady_clock::now();
    const int n = std::min({queued - margin, limit, kHistoryNewest});
    if (n <= 0) return 0;
    const int left = SendHoldCommandLevel(n);
    int dropped = n;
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
        dropped = std::clamp(queued - ran, 0, n);
    }
    if (dropped <= 0) return 0;
    // The newest step is still in the sender's delay line, past what the card dropped: the
    // ramp would push it out first, and a continue would then run its stretch twice.
    int held[kCardAxes];
    const float heldAngle = g_arcAngleStep;
    DropHeldSegment(held);
    std::fill(std::begin(g_unsentPulses), std::end(g_unsentPulses), 0);
    g_unsentArcAngle = 0;
    DecelerateToStop(kHistoryNewest + 1 - dropped, kHistoryNewest + 1, viaDelayLine);
    for (int a = 0; a < kCardAxes; ++a) g_unsentPulses[a] += held[a];
    if (held[kAxisX] != 0 || held[kAxisY] != 0) g_unsentArcAngle += heldAngle;
    return dropped;
}

void StopOnEsc() {
    CardLinkLock lock;
    g_outputWord.fetch_and(~0x000C);
    g_laserOn = 0;
    g_heldWord = static_cast<uint16_t>(g_heldWord & ~0x000C);
    // The run ends, so nothing taken back is resumed: any queued entry may go.
    if (TakeBackQueued(kHistoryNewest) == 0) {
        int held[kCardAxes];
        DropHeldSegment(held);
    }
    M08LaserOff();
    M10GasOff();
    SendSegment(MakeIdleSegment(g_outputWord.load()));
    SendSegment(MakeIdleSegment(g_outputWord.load()));
}
