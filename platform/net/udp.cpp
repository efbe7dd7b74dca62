// UDP datagram sockets on IPv4 over the POSIX socket calls.
#include "platform/net/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace net {

std::optional<uint32_t> ParseIPv4(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view doesn't promise, hence the copy.
    std::string s(text);
    in_addr a{};
    if (s.empty() || inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

std::string FormatIPv4(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

static sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

bool UdpSocket::Open() {
    // Opening again drops the earlier descriptor, and with it its binding, peer and options.
    Close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0;
}

bool UdpSocket::Bind(uint32_t address, uint16_t port) {
    if (fd_ < 0) return false;
    sockaddr_in sa = MakeAddress(address, port);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool UdpSocket::Connect(uint32_t address, uint16_t port) {
    if (fd_ < 0) return false;
    sockaddr_in sa = MakeAddress(address, port);
    // Connecting a datagram socket sends nothing, so success doesn't show that the peer exists. A
    // refusal comes back as an error of a later call.
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool UdpSocket::SetBufferSizes(int sendBytes, int recvBytes) {
    if (fd_ < 0) return false;
    bool ok = ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes) == 0;
    // The call stands before && ok so that the receive size is set even when the send size failed.
    ok = ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recvBytes, sizeof recvBytes) == 0 && ok;
    return ok;
}

// After a Bind to port 0 this tells which port the system chose.
uint16_t UdpSocket::LocalPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool UdpSocket::Send(const void* data, size_t size) {
    if (fd_ < 0) return false;
    ssize_t n;
    do {
        n = ::send(fd_, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

bool UdpSocket::SendTo(const void* data, size_t size, uint32_t address, uint16_t port) {
    if (fd_ < 0) return false;
    sockaddr_in sa = MakeAddress(address, port);
    ssize_t n;
    do {
        n = ::sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

RecvStatus UdpSocket::Receive(void* buffer, size_t capacity, size_t& size, int timeoutMs,
                              uint32_t* fromAddress, uint16_t* fromPort) {
    size = 0;
    if (fd_ < 0) return RecvStatus::kError;
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a retry waits only for what is left: with 100 ms and a signal
    // after 30, the next poll gets about 70.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A negative time would make poll wait for ever. Zero still looks once, so a time-out of 0
        // picks up a datagram that is already queued.
        if (left < 0) left = 0;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR) continue;
            return RecvStatus::kError;
        }
        if (r == 0) return RecvStatus::kTimeout;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        // poll may report a datagram that is gone by the time it is read, for one a bad checksum;
        // without MSG_DONTWAIT the read could then block past the deadline.
        ssize_t n = ::recvfrom(fd_, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&sa), &len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return RecvStatus::kError;
        }
        // A 1500-byte datagram read into 512 bytes gives 1500 here with only 512 bytes stored, so
        // the caller compares size with its capacity before using the data.
        size = static_cast<size_t>(n);  // the real length, even when cut short
        if (fromAddress) *fromAddress = ntohl(sa.sin_addr.s_addr);
        if (fromPort) *fromPort = ntohs(sa.sin_port);
        return RecvStatus::kOk;
    }
}

bool UdpSocket::SetReceiveTimeout(int timeoutMs) {
    if (fd_ < 0) return false;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    // The rest below a second goes in as microseconds: 2500 ms become 2 s and 500000 us.
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

RecvStatus UdpSocket::ReceiveOne(void* buffer, size_t capacity, size_t& size) {
    size = 0;
    if (fd_ < 0) return RecvStatus::kError;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, capacity, MSG_TRUNC);
        if (n >= 0) {
            size = static_cast<size_t>(n);  // the real length, even when cut short
            return RecvStatus::kOk;
        }
        if (errno == EINTR) continue;  // a signal's handler ran; the time-out starts again
        // A receive time-out that runs out shows as EAGAIN, so it is told apart from a real error
        // here.
        return errno == EAGAIN || errno == EWOULDBLOCK ? RecvStatus::kTimeout : RecvStatus::kError;
    }
}

int UdpSocket::Drain() {
    if (fd_ < 0) return 0;
    int count = 0;
    unsigned char buf[2048];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        // An empty datagram returns 0 and counts too. One longer than the buffer is cut, its rest
        // is thrown away, and it counts once.
        if (n >= 0) {
            ++count;
            continue;
        }
        if (errno == EINTR) continue;
        // A queued error (a refused earlier send) is consumed by this call; go on draining.
        if (errno == ECONNREFUSED) continue;
        // Normally the queue is empty here (EAGAIN). Other errors end the loop as well, so a
        // lasting one can't keep it spinning.
        return count;
    }
}

void UdpSocket::Close() {
    // Makes a second call harmless, so Open and the destructor can call Close in any state.
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace net
