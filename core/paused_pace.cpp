// The pace of a paused run's waits.
#include "core/paused_pace.h"

#include <chrono>
#include <thread>

#include "core/card_link.h"

// Retries the lost card, then holds the calling thread to a deadline of its own.
void PacePausedPass(int passMs) {
    RetryLostCard();
    using Clock = std::chrono::steady_clock;
    thread_local Clock::time_point next{};
    const auto pass = std::chrono::milliseconds(passMs);
    const auto now = Clock::now();
    if (now < next) {
        std::this_thread::sleep_until(next);
        // Stepping from the deadline keeps oversleep from adding up.
        next += pass;
    } else {
        next = now + pass;
    }
}
