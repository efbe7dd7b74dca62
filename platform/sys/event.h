// Auto-reset events: a successful wait consumes the signal, as the run loops expect.
#pragma once
#include <condition_variable>
#include <mutex>

namespace sys {

class AutoResetEvent {
public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within timeoutMs (0 polls); the signal is consumed.
    // A negative timeout waits forever.
    bool Wait(int timeoutMs);
    // Whether it is signalled now; the signal stays for the waiter.
    bool Signalled();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace sys
