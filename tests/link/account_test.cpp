// The account's reading of a hold the card answers with an empty queue.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/card_account.h"
#include "tests/link/link_fixture.h"

using namespace linktest;

namespace {

// A hold of the newest n answered "none left": the card either had exactly n (the rest ran) or
// fewer (nobody knows how many ran). Only the time since its level tells the two apart: five
// queued 100 ms segments, the oldest running at the level.
TEST(AccountHold, AnEmptyAnswerIsExactOnlyWhileTheTimeLeavesTheCardTheHeldSegments) {
    struct Case {
        int waitMs;
        int n;
        bool exact;
    };
    const Case cases[] = {
        {0, 4, true},     // only the running one can have ended: all but it went
        {0, 5, false},    // all five: the running one may have ended first, or gone with them
        {150, 3, true},   // the oldest two may have ended; the newest three certainly went
        {150, 4, false},  // four: the second may have run to its end before the hold came
    };
    void (*const notice)(const char*) = g_linkLossNotice;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wait " << c.waitMs << " ms, hold " << c.n);
        ResetLinkState();
        g_linkLossNotice = [](const char*) {};
        CardLinkLock lock;
        for (int i = 1; i <= 5; ++i) {
            const int count[kCardAxes] = {100 * i, 0, 0, 0, 0, 0};
            AccountSent(count, 0x0100, 100e6);
        }
        AccountQueued(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMs));
        int dropped[kCardAxes] = {};
        EXPECT_EQ(AccountHeld(c.n, 0, dropped), c.exact);
        EXPECT_EQ(g_linkPositionUnknown.load(), c.exact ? 0 : 1);
        EXPECT_EQ(AccountLive(), 0);
        if (c.exact) {
            int newest = 0;
            for (int i = 5; i > 5 - c.n; --i) newest += 100 * i;
            EXPECT_EQ(dropped[0], newest) << "the newest n went, the rest ran";
        }
    }
    g_linkLossNotice = notice;
}

// A drop nobody can count (the whole queue went, how much had run unknown) leaves the position
// known only where none of what the card may still queue moves: a pause's still frames.
TEST(AccountHold, AnUncountedDropKeepsThePositionOnlyWhereNothingQueuedMoves) {
    struct Case {
        const char* what;
        std::vector<int> x;  // steps of each queued segment in X, oldest first
        bool known;
    };
    const Case cases[] = {
        {"still frames only", {0, 0, 0}, true},
        {"the ramp's last segment, then still frames", {57, 0, 0}, false},
        {"a moving segment behind still frames", {0, 0, 40}, false},
    };
    void (*const notice)(const char*) = g_linkLossNotice;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLinkState();
        g_linkLossNotice = [](const char*) {};
        CardLinkLock lock;
        for (int x : c.x) {
            const int count[kCardAxes] = {x, 0, 0, 0, 0, 0};
            AccountSent(count, 0x0100, 10e6);
        }
        const int n = static_cast<int>(c.x.size());
        AccountQueued(n);
        int dropped[kCardAxes] = {};
        EXPECT_EQ(AccountHeld(n, 0, dropped), c.known);
        EXPECT_EQ(g_linkPositionUnknown.load(), c.known ? 0 : 1);
        EXPECT_EQ(AccountLive(), 0);
        EXPECT_EQ(dropped[0], 0);
    }
    g_linkLossNotice = notice;
}

}  // namespace
