// UDP datagram sockets on IPv4: bind, connect to one peer, send, and receive with a deadline.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// An IPv4 address in host byte order, or nothing when the text is not a dotted quad.
std::optional<uint32_t> ParseIPv4(std::string_view text);
std::string FormatIPv4(uint32_t address);
inline bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

enum class RecvStatus { kOk, kTimeout, kError };

// One UDP socket. Not copyable; closes itself.
class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket() { Close(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool Open();
    bool IsOpen() const { return fd_ >= 0; }
    // Binds to address:port (0 address = any interface, port 0 = any free port).
    bool Bind(uint32_t address, uint16_t port);
    // From now on only datagrams from address:port are received, and sends go there.
    bool Connect(uint32_t address, uint16_t port);
    bool SetBufferSizes(int sendBytes, int recvBytes);
    // The local port actually bound, 0 when unknown.
    uint16_t LocalPort() const;

    // Sends one datagram to the connected peer; false unless all bytes left.
    bool Send(const void* data, size_t size);
    // Sends one datagram to address:port (unconnected sockets).
    bool SendTo(const void* data, size_t size, uint32_t address, uint16_t port);
    // Waits up to timeoutMs for one datagram. size gets its length; fromAddress and fromPort,
    // when given, its sender.
    RecvStatus Receive(void* buffer, size_t capacity, size_t& size, int timeoutMs,
                       uint32_t* fromAddress = nullptr, uint16_t* fromPort = nullptr);
    // The longest a ReceiveOne waits (0: for ever).
    bool SetReceiveTimeout(int timeoutMs);
    // Waits for one datagram in a single blocking call, up to the receive time-out: the hot
    // path of a request and its answer, without a poll before each receive.
    RecvStatus ReceiveOne(void* buffer, size_t capacity, size_t& size);
    // Throws away every datagram (and pending error) already queued; returns how many.
    int Drain();
    // Stops both directions and closes.
    void Close();

private:
    int fd_ = -1;
};

}  // namespace net
