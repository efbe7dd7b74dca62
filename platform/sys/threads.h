// Thread priority: real-time scheduling for the threads that feed the motion card, and below them
// for the window's threads, where the system allows it, with the process's memory locked.
#pragma once
#include <string>

namespace sys {

// Under the kernel's interrupt threads (50 on a PREEMPT_RT kernel): the network's receive path
// must still reach a feeding thread that waits for the card's reply.
constexpr int kFeedPriority = 40;
// Well under the feed: a stop from the window must not wait behind other programs, and painting
// must never hold up a feeding thread.
constexpr int kWindowPriority = 20;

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

// As EnterRealTime at kWindowPriority (same memory lock, same refusal), but always under the
// feeding threads however the user's rtprio limit holds them: one less than that limit where it is
// kWindowPriority or lower (normal priority where it is 1). `name` may be null: the main thread
// keeps the process's name.
RealTimeGrant EnterWindowPriority(const char* name);

// Names the calling thread (up to 15 bytes, as ps -L shows it).
void NameThread(const char* name);

// True exactly once in the process: for the first caller whose grant was short of anything,
// so that a refusal is told once however many threads meet it.
bool FirstRealTimeRefusal();

}  // namespace sys
