/*
 * Keeps one flag under a mutex: Set raises it and wakes one waiter, and a successful Wait lowers
 * it again, so several Sets before a Wait count as one.
 */
#include "platform/sys/event.h"

#include <chrono>

namespace sys {

void AutoResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

void AutoResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool AutoResetEvent::Wait(int timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs < 0)
        cv_.wait(lock, [this] { return signalled_; });
    else if (!signalled_ && timeoutMs > 0)
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; });
    // A zero timeout comes straight here without blocking.
    if (!signalled_) return false;
    signalled_ = false;
    return true;
}

bool AutoResetEvent::Signalled() {
    std::lock_guard lock(mutex_);
    return signalled_;
}

}  // namespace sys
