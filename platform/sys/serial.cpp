// A serial port on termios: raw bytes, settings text, a reader thread that reports arrivals.
#include "platform/sys/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>

#include "platform/sys/registry.h"

namespace sys {

namespace {

constexpr size_t kMaxBuffered = 65536;  // bytes kept unread; later ones are dropped
constexpr int kBurstGapMs = 4;          // a quiet line this long ends a burst (about 8 chars at 19200)
// Bounds a whole SetOutput call, not each wait within it.
constexpr int kWriteTimeoutMs = 2000;

// B0 stands for an unsupported rate, and ParseSerialSettings refuses it. It must not reach
// ApplySettings, because termios takes an output speed of B0 as a request to hang up.
speed_t SpeedOf(int baud) {
    switch (baud) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return B0;
    }
}

bool ParseInt(std::string_view s, int& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The number must fill the field: for "8x" from_chars stops at the 'x' and the field is
    // refused.
    return ec == std::errc() && p == s.data() + s.size();
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Port 1 is looked up as the value "COM1" of the key "Serial"; when that is absent or empty, it is
// "/dev/ttyS0". The store is read on each call, so a changed entry counts from the next open.
std::string SerialDevicePath(int port) {
    if (port < 1) return {};
    const std::string name = "COM" + std::to_string(port);
    if (auto v = RegGetValue("Serial", name); v && !v->empty()) return *v;
    return "/dev/ttyS" + std::to_string(port - 1);
}

// Takes exactly four fields: "9600,n,8,1" is 9600 baud, no parity, 8 data bits and 1 stop bit.
// `out` is written only once every field has passed, so a caller's settings survive a bad text.
bool ParseSerialSettings(std::string_view text, SerialSettings& out) {
    std::string_view parts[4];
    size_t n = 0;
    while (n < 4) {
        const size_t comma = text.find(',');
        parts[n++] = text.substr(0, comma);
        if (comma == std::string_view::npos) {
            text = {};
            break;
        }
        text.remove_prefix(comma + 1);
        if (n == 4) return false;  // a fifth field
    }
    if (n != 4) return false;
    SerialSettings s;
    if (!ParseInt(parts[0], s.baud) || SpeedOf(s.baud) == B0) return false;
    std::string_view p = parts[1];
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    if (p.size() != 1) return false;
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'N' (0x4E) becomes 'n'
    // (0x6E).
    const char c = static_cast<char>(p[0] | 0x20);
    if (c != 'n' && c != 'e' && c != 'o') return false;
    s.parity = c;
    if (!ParseInt(parts[2], s.dataBits) || s.dataBits < 5 || s.dataBits > 8) return false;
    if (!ParseInt(parts[3], s.stopBits) || (s.stopBits != 1 && s.stopBits != 2)) return false;
    out = s;
    return true;
}

SerialPort::SerialPort() { ParseSerialSettings(settingsText_, settings_); }

// Closing joins the reader; destroying a std::thread that is still joinable would end the program.
SerialPort::~SerialPort() { SetPortOpen(false); }

bool SerialPort::SetCommPort(int port) {
    std::lock_guard lock(mutex_);
    if (fd_.load() >= 0 || port < 1) return false;
    port_ = port;
    return true;
}

int SerialPort::GetCommPort() const {
    std::lock_guard lock(mutex_);
    return port_;
}

bool SerialPort::ApplySettings(int fd, const SerialSettings& s) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD turns
    // the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // The character size is a field of several bits, so it must be cleared before a CS value is
    // or-ed in. The parity and stop bits are cleared so that nothing of the earlier settings
    // remains.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (s.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (s.parity == 'e') t.c_cflag |= PARENB;
    if (s.parity == 'o') t.c_cflag |= PARENB | PARODD;
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    // With software flow control on, the bytes 0x11 and 0x13 would be taken out of the data as XON
    // and XOFF.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with what is there, or with 0 bytes. ReaderLoop
    // therefore takes 0 as a quiet line, not as its end.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t speed = SpeedOf(s.baud);
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool SerialPort::SetPortOpen(bool open) {
    if (!open) {
        // Must come before the lock: the reader takes mutex_ to store bytes, so joining it with
        // mutex_ held could wait forever. Once it has been joined, nothing polls the descriptor
        // that is closed below.
        StopReader();
        std::lock_guard lock(mutex_);
        int fd = fd_.exchange(-1);
        CloseFd(fd);
        received_.clear();
        return true;
    }
    std::lock_guard lock(mutex_);
    if (fd_.load() >= 0) return true;
    const std::string path = SerialDevicePath(port_);
    if (path.empty()) return false;
    // O_NOCTTY keeps the port from becoming this process's controlling terminal. O_NONBLOCK keeps
    // the open from waiting for a carrier and makes a full output queue return EAGAIN, on which
    // the time limit in SetOutput rests.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Only a terminal device is a serial line; anything else named by the setting is refused.
    if (!::isatty(fd) || !ApplySettings(fd, settings_)) {
        CloseFd(fd);
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseFd(fd);
        return false;
    }
    received_.clear();
    lastEvent_ = 0;
    // Set before the thread starts, since ReaderLoop reads fd_ once at its beginning.
    fd_ = fd;
    reader_ = std::thread([this] { ReaderLoop(); });
    return true;
}

bool SerialPort::GetPortOpen() const { return fd_.load() >= 0; }

// An open port takes the new settings at once. If the text or the device refuses them, the stored
// settings and text stay as they were.
bool SerialPort::SetSettings(std::string_view text) {
    SerialSettings s;
    if (!ParseSerialSettings(text, s)) return false;
    std::lock_guard lock(mutex_);
    const int fd = fd_.load();
    if (fd >= 0 && !ApplySettings(fd, s)) return false;
    settings_ = s;
    settingsText_ = std::string(text);
    return true;
}

std::string SerialPort::GetSettings() const {
    std::lock_guard lock(mutex_);
    return settingsText_;
}

void SerialPort::SetInputMode(int mode) {
    std::lock_guard lock(mutex_);
    inputMode_ = mode;
}
int SerialPort::GetInputMode() const {
    std::lock_guard lock(mutex_);
    return inputMode_;
}
void SerialPort::SetRThreshold(int bytes) {
    std::lock_guard lock(mutex_);
    // 0 turns the callback off; bytes are still collected for GetInput.
    threshold_ = bytes < 0 ? 0 : bytes;
}
int SerialPort::GetRThreshold() const {
    std::lock_guard lock(mutex_);
    return threshold_;
}
void SerialPort::SetInputLen(int bytes) {
    std::lock_guard lock(mutex_);
    inputLen_ = bytes < 0 ? 0 : bytes;
}
int SerialPort::GetInputLen() const {
    std::lock_guard lock(mutex_);
    return inputLen_;
}

std::vector<uint8_t> SerialPort::GetInput() {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> out;
    if (fd_.load() < 0) return out;
    // A length of 0 takes everything. With a length of 10 and 25 bytes waiting, 10 are returned
    // and 15 stay; with only 4 waiting, all 4 are returned.
    const size_t n = inputLen_ > 0 && static_cast<size_t>(inputLen_) < received_.size() ? inputLen_ : received_.size();
    out.assign(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// mutex_ is held until the last byte is handed over, so the output of two callers does not mix;
// other methods that take mutex_ wait meanwhile. When it returns false, part of the data may
// already have gone out.
bool SerialPort::SetOutput(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    const int fd = fd_.load();
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Worked out anew in each round, so that many short waits together still keep to the one
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

int SerialPort::GetCommEvent() const { return lastEvent_.load(); }

// ReaderLoop calls a copy, on the reader thread, so the old function may still be running, or
// about to run, after it has been replaced here.
void SerialPort::SetOnComm(std::function<void()> onComm) {
    std::lock_guard lock(mutex_);
    onComm_ = std::move(onComm);
}

// The byte wakes the reader from either of its polls. It is never read, so the pipe stays readable
// and a reader that is busy at the moment still finds it at its next poll. The pipe is closed only
// after the join, as the reader polls it until then.
void SerialPort::StopReader() {
    if (!reader_.joinable()) return;
    const char b = 1;
    (void)!::write(wake_[1], &b, 1);
    reader_.join();
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

void SerialPort::ReaderLoop() {
    const int fd = fd_.load();
    bool lineAlive = true;  // a hung-up line is no longer polled, so the loop does not spin
    uint8_t buf[512];
    for (;;) {
        // poll skips an entry with a negative descriptor, so after a hang-up the loop sleeps until
        // StopReader wakes it.
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {lineAlive ? fd : -1, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[0].revents) return;
        if (!p[1].revents) continue;
        bool got = false;
        // Read the whole burst: a packet split across reads would look like two short ones.
        for (;;) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0) {
                got = true;
                std::lock_guard lock(mutex_);
                // Cannot go below 0, because no more than `room` bytes are ever added. With 65400
                // bytes held and 512 read, 136 are kept and the rest are dropped.
                const size_t room = kMaxBuffered - received_.size();
                received_.insert(received_.end(), buf, buf + (static_cast<size_t>(r) < room ? r : room));
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            // A raw terminal with nothing waiting reads 0 bytes; only an error ends the line.
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                lineAlive = false;
                break;
            }
            pollfd q[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
            // Waits for the next piece of the burst; silence, a wake-up from StopReader or a
            // hang-up without data ends it.
            if (::poll(q, 2, kBurstGapMs) <= 0 || q[0].revents || !(q[1].revents & POLLIN)) break;
        }
        if (!got) {
            if (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) lineAlive = false;
            continue;
        }
        std::function<void()> cb;
        {
            std::lock_guard lock(mutex_);
            // Tested once per burst against all unread bytes. With a threshold of 10, a burst of 6
            // reports nothing, and a second one of 6 makes 12 and reports once. Bytes left unread
            // count again at the next burst.
            if (threshold_ <= 0 || received_.size() < static_cast<size_t>(threshold_)) continue;
            lastEvent_ = kComEvReceive;
            cb = onComm_;
        }
        // Called without mutex_, so that the callback can fetch the bytes with GetInput and does
        // not hold up other threads.
        if (cb) cb();
    }
}

}  // namespace sys
