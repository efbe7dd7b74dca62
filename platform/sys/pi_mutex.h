// Mutexes whose holder inherits the priority of the threads that wait for them.
#pragma once
#include <pthread.h>

namespace sys {

// A real-time thread that waits here lifts the holder to its own priority until it lets go, so a
// normal-priority holder cannot be kept off the CPU by other programs while the feed waits.
// Lockable (lock, try_lock, unlock), for std::lock_guard, std::scoped_lock and
// std::condition_variable_any.
class PiMutex {
public:
    PiMutex() : PiMutex(false) {}
    ~PiMutex();
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;
    void lock();
    void unlock();
    bool try_lock();

protected:
    explicit PiMutex(bool recursive);

private:
    pthread_mutex_t mutex_;
};

// The same; the thread that holds it may lock it again.
class PiRecursiveMutex : public PiMutex {
public:
    PiRecursiveMutex() : PiMutex(true) {}
};

}  // namespace sys
