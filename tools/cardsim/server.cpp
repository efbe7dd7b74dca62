// The emulator's UDP loop on loopback.
#include "tools/cardsim/server.h"

#include <chrono>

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
    uint8_t buf[2048];
    while (!stop_.load()) {
        size_t size = 0;
        uint32_t from = 0;
        uint16_t fromPort = 0;
        if (socket_.Receive(buf, sizeof buf, size, 50, &from, &fromPort) != net::RecvStatus::kOk) continue;
        if (size > sizeof buf) size = sizeof buf;
        uint8_t reply[14];
        if (!card_.Answer(buf, size, reply)) continue;
        if (int delay = card_.ReplyDelayMs(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (net::IsLoopback(from)) socket_.SendTo(reply, sizeof reply, from, fromPort);
    }
}

}  // namespace cardsim
