// Helpers of the tests that drive the program across threads and the loopback card: wait for a
// condition with a bound, and pick a free loopback port.
#pragma once
#include <unistd.h>

#include <atomic>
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

// A loopback UDP port free a moment ago: bound once, then let go. It lies below the kernel's
// range for port 0, so an emulator of another test bound to port 0 cannot take it before its
// user binds it; each process walks its own stretch, away from its neighbours' pids.
inline uint16_t FreePort() {
    static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 37u};
    for (int tries = 0; tries < 2000; ++tries) {
        const auto port = static_cast<uint16_t>(20000 + next.fetch_add(1) % 12000);
        net::UdpSocket s;
        s.Open();
        if (s.Bind(0x7F000001, port)) return port;
    }
    net::UdpSocket s;
    s.Open();
    s.Bind(0x7F000001, 0);
    return s.LocalPort();
}
