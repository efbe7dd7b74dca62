// Real-time scheduling of the threads that feed the motion card and of the window's threads, and
// the process's memory lock.
#include "platform/sys/threads.h"

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace sys {
namespace {

bool HasCapability(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return ((data[cap / 32].effective >> (cap % 32)) & 1u) != 0;
}

std::string LimitText(rlim_t value) { return value == RLIM_INFINITY ? "unlimited" : std::to_string(value); }

std::once_flag g_lockOnce;
std::atomic<bool> g_locked{false};
std::string g_lockRefusal;  // written once, under the once flag, before any reader passes it
std::atomic<bool> g_refusalTold{false};

void LockMemory() {
    rlimit limit{};
    const bool unlimited = getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
    // Under a finite limit a later allocation past it would fail: lock all or nothing.
    if (!unlimited && !HasCapability(CAP_IPC_LOCK)) {
        g_lockRefusal = "memory not locked (memlock limit " + LimitText(limit.rlim_cur / 1024) + " kB)";
        return;
    }
    // Each page as it is first touched: a sanitizer build maps terabytes it never touches.
    if (mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0)
        g_locked = true;
    else
        g_lockRefusal = std::string("memory not locked (") + std::strerror(errno) + ")";
}

}  // namespace

void NameThread(const char* name) {
    if (!name) return;
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

namespace {

// `underTheFeed`: where the user's rtprio limit holds the feeding threads to it, one less.
RealTimeGrant Enter(const char* name, int priority, bool underTheFeed) {
    RealTimeGrant grant;
    NameThread(name);
    std::call_once(g_lockOnce, LockMemory);
    grant.memoryLocked = g_locked.load();

    int level = std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    rlimit rtprio{};
    getrlimit(RLIMIT_RTPRIO, &rtprio);
    if (underTheFeed && rtprio.rlim_cur <= static_cast<rlim_t>(level) && !HasCapability(CAP_SYS_NICE))
        level = static_cast<int>(rtprio.rlim_cur) - 1;
    sched_param param{};
    param.sched_priority = level;
    // Pid 0 is the calling thread; what it starts is not real-time unless it asks itself.
    int rc = level > 0 ? sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) : -1;
    int err = rc == 0 ? 0 : level > 0 ? errno : EPERM;
    if (rc != 0 && err == EPERM && !underTheFeed && rtprio.rlim_cur > 0 &&
        rtprio.rlim_cur < static_cast<rlim_t>(level)) {
        level = static_cast<int>(rtprio.rlim_cur);  // the highest the user may have
        param.sched_priority = level;
        rc = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
        err = rc == 0 ? 0 : errno;
    }
    if (rc == 0) {
        grant.priority = true;
        grant.level = level;
    } else {
        grant.refusal = "SCHED_FIFO " + std::to_string(level > 0 ? level : priority) + " refused (" +
                        std::strerror(err) + ", rtprio limit " + LimitText(rtprio.rlim_cur) + ")";
    }
    if (!grant.memoryLocked) grant.refusal += (grant.refusal.empty() ? "" : "; ") + g_lockRefusal;
    return grant;
}

}  // namespace

RealTimeGrant EnterRealTime(const char* name, int priority) { return Enter(name, priority, false); }

RealTimeGrant EnterWindowPriority(const char* name) { return Enter(name, kWindowPriority, true); }

bool FirstRealTimeRefusal() { return !g_refusalTold.exchange(true); }

}  // namespace sys
