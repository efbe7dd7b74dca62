// The emulator's UDP loop on loopback.
#include "tools/cardsim/server.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "platform/sys/threads.h"

namespace cardsim {

bool Server::Start(uint32_t address, uint16_t port) {
    Stop();
    if (!net::IsLoopback(address)) return false;  // a test tool never answers on a network
    if (!socket_.Open() || !socket_.Bind(address, port)) {
        socket_.Close();
        return false;
    }
    port_ = socket_.LocalPort();
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void Server::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    socket_.Close();
}

void Server::Loop() {
    // A card's queue drains whatever the PC does: above the threads that feed it, so that a
    // busy machine does not hold its frames back (where the system allows it).
    sys::EnterRealTime("cardsim", sys::kFeedPriority + 5);
    using Clock = std::chrono::steady_clock;
    // Late replies wait here while the card keeps taking frames, as a slow return path would.
    struct Pending {
        Clock::time_point due;
        uint8_t reply[14];
        uint32_t to;
        uint16_t port;
    };
    std::deque<Pending> pending;
    uint8_t buf[2048];
    while (!stop_.load()) {
        const auto now = Clock::now();
        while (!pending.empty() && pending.front().due <= now) {
            const Pending& p = pending.front();
            socket_.SendTo(p.reply, sizeof p.reply, p.to, p.port);
            pending.pop_front();
        }
        int waitMs = 50;
        if (!pending.empty())
            waitMs = static_cast<int>(std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - now).count(), 1, 50));
        size_t size = 0;
        uint32_t from = 0;
        uint16_t fromPort = 0;
        if (socket_.Receive(buf, sizeof buf, size, waitMs, &from, &fromPort) != net::RecvStatus::kOk) continue;
        if (size > sizeof buf) size = sizeof buf;
        uint8_t reply[14];
        if (!card_.Answer(buf, size, reply)) continue;
        if (!net::IsLoopback(from)) continue;
        const int delay = card_.ReplyDelayMs();
        if (delay <= 0 && pending.empty()) {
            socket_.SendTo(reply, sizeof reply, from, fromPort);
            continue;
        }
        Pending p{Clock::now() + std::chrono::milliseconds(std::max(delay, 0)), {}, from, fromPort};
        std::copy(reply, reply + 14, p.reply);
        pending.push_back(p);  // replies keep their order
    }
}

}  // namespace cardsim
