// The emulator on a loopback UDP port: every datagram goes to the card model, every reply back
// to its sender.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/net/udp.h"
#include "tools/cardsim/card_model.h"

namespace cardsim {

class Server {
public:
    ~Server() { Stop(); }
    // Listens on address:port (port 0: any free port). Refuses any address outside 127.0.0.0/8.
    bool Start(uint32_t address, uint16_t port);
    void Stop();
    uint16_t Port() const { return port_; }
    Card& card() { return card_; }

private:
    void Loop();

    Card card_;
    net::UdpSocket socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    uint16_t port_ = 0;
};

}  // namespace cardsim
