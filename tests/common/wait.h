// Helpers of the tests that drive the program across threads and the loopback card: wait for a
// condition with a bound, and pick a free loopback port.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/net/udp.h"

// True as soon as `f` holds; false when it still does not after `limit`.
template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

// A loopback UDP port free a moment ago: bound once, then let go.
inline uint16_t FreePort() {
    net::UdpSocket s;
    s.Open();
    s.Bind(0x7F000001, 0);
    return s.LocalPort();
}
