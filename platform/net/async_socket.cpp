/*
 * Turns the poll events of one non-blocking TCP socket into OnConnect, OnReceive and OnClose.
 * Create makes the socket and a wake pipe, Connect starts the watcher thread, and Watch passes
 * events to Notify. After reporting data the watcher stays quiet about more until Receive arms it
 * again through readArmed_ and the pipe.
 */
#include "platform/net/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace net {

AsyncSocket::~AsyncSocket() { Close(); }

void AsyncSocket::SetDispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

bool AsyncSocket::Create() {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        lastError_ = errno;
        return false;
    }
    // The pipe must not block, because Watch empties it by reading until a read fails.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        lastError_ = errno;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Each socket gets a new flag. Notifications still queued from the one before hold the old
    // flag, which Close set to false, so they stay dropped after a reopen.
    alive_ = std::make_shared<std::atomic<bool>>(true);
    return true;
}

bool AsyncSocket::Connect(uint32_t address, uint16_t port) {
    // The thread stays joinable after Watch has returned, so a second attempt needs Create again,
    // even when the first connect failed.
    if (fd_ < 0 || watcher_.joinable()) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        lastError_ = errno;
        return false;
    }
    stopping_ = false;
    readArmed_ = true;
    watcher_ = std::thread([this] { Watch(); });
    return true;
}

long AsyncSocket::Send(const void* data, size_t size) {
    if (fd_ < 0) return -1;
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0) lastError_ = errno;
    return n;
}

long AsyncSocket::Receive(void* buffer, size_t capacity) {
    if (fd_ < 0) return -1;
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n < 0) lastError_ = errno;
    readArmed_ = true;
    if (wake_[1] >= 0) {
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
    }
    return n;
}

void AsyncSocket::Close() {
    alive_->store(false);
    stopping_ = true;
    if (wake_[1] >= 0) {
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
    }
    // A handler called directly runs on the watcher thread and may call Close; a thread can't join
    // itself, so it is detached there.
    if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
    else if (watcher_.joinable()) watcher_.detach();
    for (int* fd : {&fd_, &wake_[0], &wake_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void AsyncSocket::Notify(void (AsyncSocket::*handler)(int), int error) {
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    auto call = [this, alive, handler, error] {
        if (alive->load()) (this->*handler)(error);
    };
    if (dispatcher_) dispatcher_(std::move(call));
    else call();
}

void AsyncSocket::Watch() {
    bool connecting = true;
    while (!stopping_) {
        // With no events asked for, unread data doesn't end the wait; otherwise poll would return
        // again and again until the owner reads.
        pollfd fds[2] = {{fd_, short(connecting ? POLLOUT : (readArmed_ ? POLLIN : 0)), 0},
                         {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            char sink[64];
            while (::read(wake_[0], sink, sizeof sink) > 0) {
            }
        }
        if (stopping_) return;
        const short ev = fds[0].revents;
        if (ev == 0) continue;
        if (connecting) {
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
            Notify(&AsyncSocket::OnConnect, error);
            if (error != 0) return;  // a failed connect tells nothing more
            connecting = false;
            continue;
        }
        if (ev & (POLLERR | POLLHUP | POLLIN)) {
            char probe;
            // Peeking tells data from an orderly close (0) and leaves the byte for Receive.
            const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                // Cleared before the notification, because the handler may call Receive at once;
                // clearing it afterwards would undo that arming and no further data would be
                // reported.
                readArmed_ = false;  // until the owner reads
                Notify(&AsyncSocket::OnReceive, 0);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                Notify(&AsyncSocket::OnClose, n == 0 ? 0 : errno);
                return;
            }
        }
    }
}

}  // namespace net
