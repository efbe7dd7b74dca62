// A TCP stream socket that reports connect, data and close as notifications, like a socket
// bound to a window: a watcher thread sees the events and hands each notification to a
// dispatcher (the UI thread's queue, say), or calls it itself when there is none.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace net {

class AsyncSocket {
public:
    // Runs one notification; it may run later on another thread.
    using Dispatcher = std::function<void(std::function<void()>)>;

    AsyncSocket() = default;
    // A derived class calls Close() in its own destructor, so no notification reaches it
    // half destroyed.
    virtual ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // Set before Connect.
    void SetDispatcher(Dispatcher dispatcher);

    // A non-blocking IPv4 stream socket; false when the system gives none.
    bool Create();
    // Starts connecting to address:port (host byte order). OnConnect tells how it ended; false
    // when it could not start (no socket, or refused at once).
    bool Connect(uint32_t address, uint16_t port);
    // Bytes sent, or -1 (LastError tells why; EAGAIN when the buffer is full).
    long Send(const void* data, size_t size);
    // Bytes read, 0 when the peer closed, -1 when nothing is there or on error. Reading lets the
    // next OnReceive come.
    long Receive(void* buffer, size_t capacity);
    // Stops the watcher and closes; no notification runs after it returns, except ones
    // already handed to the dispatcher, which are then dropped.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int LastError() const { return lastError_.load(); }

protected:
    // error is 0 or an errno value.
    virtual void OnConnect(int error) { (void)error; }
    virtual void OnReceive(int error) { (void)error; }
    virtual void OnClose(int error) { (void)error; }

private:
    void Watch();
    void Notify(void (AsyncSocket::*handler)(int), int error);

    int fd_ = -1;
    int wake_[2] = {-1, -1};  // a pipe that ends the watcher's wait
    std::thread watcher_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> readArmed_{true};
    std::atomic<int> lastError_{0};
    Dispatcher dispatcher_;
    // Shared with posted notifications: false once the socket is closed.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace net
