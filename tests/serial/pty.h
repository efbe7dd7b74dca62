// A pseudo-terminal that stands in for the far end of a serial line: the port under test opens
// its slave through the "Serial" registry mapping, the test reads and writes the master.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/registry.h"

class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (name) slave_ = name;
        // Raw on our side too, so the bytes the test writes reach the port unchanged.
        termios t{};
        if (::tcgetattr(master_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(master_, TCSANOW, &t);
        }
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    bool Ok() const { return master_ >= 0 && !slave_.empty(); }
    const std::string& SlavePath() const { return slave_; }

    // Maps COM<port> to this terminal in the registry store.
    bool MapPort(int port) const { return sys::RegSetValue("Serial", "COM" + std::to_string(port), slave_); }

    void Write(const std::vector<uint8_t>& bytes) const { (void)!::write(master_, bytes.data(), bytes.size()); }

    // Reads until `count` bytes came or the bound ran out; what came.
    std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
        std::vector<uint8_t> out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buf[256];
            const ssize_t r = ::read(master_, buf, sizeof buf);
            if (r > 0) out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    // Everything that arrives within `quiet` of the last byte (or none at all).
    std::vector<uint8_t> Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) const {
        std::vector<uint8_t> out;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
            uint8_t buf[256];
            const ssize_t r = ::read(master_, buf, sizeof buf);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// A registry store in a scratch folder for the test's lifetime.
class ScratchRegistry {
public:
    explicit ScratchRegistry(const std::string& tag) {
        dir_ = std::filesystem::temp_directory_path() / ("orvex-serial-" + tag + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("ORVEX_REGISTRY", (dir_ / "registry").c_str(), 1);
    }
    ~ScratchRegistry() {
        ::unsetenv("ORVEX_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};
