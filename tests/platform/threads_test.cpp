// Real-time priority of the feeding threads: granted where the system allows it, with what the
// thread starts back at normal priority; refused with the reason where the user's limits forbid
// it, and the refusal told once. The window's threads run under the feeding threads. Each case
// runs in a child process of its own: the memory lock and the refusal's notice are once per
// process.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/sys/threads.h"
#include "tests/common/thread_policy.h"
#include "tests/common/without_realtime.h"

namespace {

int Policy() { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }
int Priority() {
    sched_param p{};
    return sched_getparam(0, &p) == 0 ? p.sched_priority : -1;
}
std::string OwnName() {
    std::ifstream in("/proc/thread-self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}
// The policy of a child this process starts: reset on fork means normal.
int ChildPolicy() {
    const pid_t pid = fork();
    if (pid == 0) _exit(Policy() == SCHED_OTHER ? 0 : 1);
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// The policy of a thread this thread starts.
int ThreadChildPolicy() {
    int policy = -1;
    std::thread([&] { policy = Policy(); }).join();
    return policy;
}

// What a grant says holds for the thread: its policy, its priority, its name; and what it
// starts is not real-time.
int GrantHolds(const sys::RealTimeGrant& g, int level, const char* name = "orvex-feed-thre") {
    if (OwnName() != name) return 10;  // cut at 15 bytes
    if (g.priority) {
        if (Policy() != SCHED_FIFO) return 11;
        if (Priority() != level || g.level != level) return 12;
        if (ChildPolicy() != 0 || ThreadChildPolicy() != SCHED_OTHER) return 13;
    } else if (Policy() != SCHED_OTHER || g.refusal.empty()) {
        return 14;
    }
    return 0;
}

TEST(RealTime, GrantSaysWhatTheThreadGot) {
    const pid_t pid = fork();
    if (pid == 0) {
        const sys::RealTimeGrant g = sys::EnterRealTime("orvex-feed-thread");
        if (g.memoryLocked != (g.refusal.find("memory") == std::string::npos)) _exit(20);
        _exit(GrantHolds(g, sys::kFeedPriority));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RealTime, RefusedUnderTheUsersLimits) {
    const int rc = testrt::InChildWithoutRealTime([] {
        const sys::RealTimeGrant g = sys::EnterRealTime("orvex-feed-thread");
        if (g.priority || g.memoryLocked) return 1;
        if (g.refusal.find("rtprio limit 0") == std::string::npos) return 2;
        if (g.refusal.find("memlock limit 64 kB") == std::string::npos) return 3;
        if (int r = GrantHolds(g, 0)) return r;
        // Told once, however many threads meet it.
        if (!sys::FirstRealTimeRefusal() || sys::FirstRealTimeRefusal()) return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// A user allowed less than the feed's priority gets the most the limit allows, where the system
// grants real-time at all.
TEST(RealTime, RtprioLimitBelowTheFeedsPriorityGivesTheLimit) {
    const int rc = testrt::InChildWithoutRealTime(
        [] {
            const sys::RealTimeGrant g = sys::EnterRealTime("orvex-feed-thread");
            if (g.memoryLocked) return 1;
            if (!g.priority && g.refusal.find("rtprio limit 20") == std::string::npos) return 2;
            return GrantHolds(g, 20);
        },
        20);
    if (rc == 100) GTEST_SKIP() << "the rtprio limit cannot be raised to 20 here";
    EXPECT_EQ(rc, 0);
}

// The window's threads: under the feeding threads whatever the user's rtprio limit, at normal
// priority when the limit leaves nothing under the feed, and what they start at normal priority.
TEST(RealTime, WindowThreadsRunUnderTheFeed) {
    const bool granted = testrt::RealTimeGrantedHere();
    struct Case {
        rlim_t rtprio;  // 99: the limits as the test runs
        int window;     // the window thread's level where real-time is granted here, 0 for none
        int feed;
    };
    for (const Case c : {Case{99, sys::kWindowPriority, sys::kFeedPriority}, Case{20, 19, 20}, Case{1, 0, 1},
                         Case{0, 0, 0}}) {
        SCOPED_TRACE("rtprio limit " + std::to_string(c.rtprio));
        const auto check = [&]() -> int {
            const sys::RealTimeGrant w = sys::EnterWindowPriority("orvex-ui");
            const int window = granted ? c.window : 0;
            if (w.priority != (window > 0)) return 1;
            if (c.rtprio != 99 && !w.priority &&
                w.refusal.find("rtprio limit " + std::to_string(c.rtprio)) == std::string::npos)
                return 2;
            if (int r = GrantHolds(w, window, "orvex-ui")) return r;
            int feed = -1;
            std::thread([&] {
                const sys::RealTimeGrant f = sys::EnterRealTime("orvex-feed-thread");
                feed = f.priority ? f.level : 0;
            }).join();
            return feed == (granted ? c.feed : 0) ? 0 : 4;
        };
        int rc = 0;
        if (c.rtprio == 99) {
            const pid_t pid = fork();
            if (pid == 0) _exit(check());
            int status = 0;
            rc = waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 101;
        } else {
            rc = testrt::InChildWithoutRealTime(check, c.rtprio);
        }
        if (rc == 100) continue;  // the limit cannot be raised here
        EXPECT_EQ(rc, 0);
    }
}

}  // namespace
