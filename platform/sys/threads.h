// Thread priority: real-time scheduling for the threads that feed the motion card, where the
// system allows it, with the process's memory locked.
#pragma once
#include <string>

namespace sys {

// Under the kernel's interrupt threads (50 on a PREEMPT_RT kernel): the network's receive path
// must still reach a feeding thread that waits for the card's reply.
constexpr int kFeedPriority = 40;

struct RealTimeGrant {
    bool priority = false;      // the thread runs SCHED_FIFO
    int level = 0;              // its priority, 1..99
    bool memoryLocked = false;  // the process's pages stay in memory (mlockall)
    std::string refusal;        // what was refused and why, empty when everything was granted
};

// Names the calling thread and puts it on SCHED_FIFO at
// `priority`, or at the highest the user's rtprio limit allows below it. Threads it starts later
// run at normal priority (reset on fork). The first call in the process also locks the
// process's memory, current and future pages, each as it is first touched; that needs the
// memlock limit unlimited or the capability. A thread that runs at this priority must never
// spin: each of its waits has to sleep or block. Any thread, any number of times.
RealTimeGrant EnterRealTime(const char* name, int priority = kFeedPriority);

// Names the calling thread (up to 15 bytes, as ps -L shows it).
void NameThread(const char* name);

// True exactly once in the process: for the first caller whose grant was short of anything,
// so that a refusal is told once however many threads meet it.
bool FirstRealTimeRefusal();

}  // namespace sys
