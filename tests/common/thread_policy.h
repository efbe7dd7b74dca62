// The scheduling of this process's threads by name, and whether the system grants real-time
// priority here at all (asked in a child, so that this process keeps its own state).
#pragma once
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sys/threads.h"

namespace testrt {

// The policy of the first thread named `name` (SCHED_OTHER, SCHED_FIFO, ...), -1 when none is.
inline int ThreadPolicy(const std::string& name) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        if (!std::getline(in, comm) || comm != name) continue;
        const int policy = sched_getscheduler(std::stoi(task.path().filename().string()));
        return policy < 0 ? -1 : (policy & ~SCHED_RESET_ON_FORK);
    }
    return -1;
}

inline bool RealTimeGrantedHere() {
    static const bool granted = [] {
        const pid_t pid = fork();
        if (pid == 0) _exit(sys::EnterRealTime(nullptr).priority ? 0 : 1);
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return granted;
}

// What a feeding thread runs at here: real-time where the system grants it.
inline int FeedPolicyHere() { return RealTimeGrantedHere() ? SCHED_FIFO : SCHED_OTHER; }

}  // namespace testrt
