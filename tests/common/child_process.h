// Real child processes for end-to-end tests: spawned with an environment of their own, waited
// for with a time limit, killed when a test gives up; and the card emulator's recorded frames.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/card_link.h"

extern char** environ;

namespace child {

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for the child to end; its status, or -1 after the time-out.
inline int WaitChild(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

inline void EndChild(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

// Ends an X server as a closed session would, letting it take its lock and socket away: a killed
// one leaves them, and a server starting beside it may lose its own socket to the clean-up.
inline void EndXvfb(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (WaitChild(pid, std::chrono::seconds(5)) != -1) pid = 0;
    EndChild(pid);
}

// Every thread's stack of a child that would not end, for the failure message (gdb if present).
inline std::string ThreadStacks(pid_t pid) {
    if (pid <= 0 || !std::filesystem::exists("/usr/bin/gdb")) return {};
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("orvex-stacks-" + std::to_string(pid) + ".txt");
    const std::string p = std::to_string(pid);
    std::vector<std::string> args = {"/usr/bin/gdb", "-batch", "-nx", "-p", p, "-ex", "thread apply all bt 30"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t gdb = 0;
    const int rc = ::posix_spawn(&gdb, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    if (WaitChild(gdb, std::chrono::seconds(60)) == -1) EndChild(gdb);
    std::string text = ReadAll(out);
    std::filesystem::remove(out);
    return text;
}

// This process's environment with some names set (an empty value removes the name).
class Environment {
public:
    explicit Environment(const std::map<std::string, std::string>& set) {
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (!set.count(name)) entries_.push_back(entry);
        }
        for (const auto& [name, value] : set)
            if (!value.empty()) entries_.push_back(name + "=" + value);
        for (std::string& e : entries_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// Starts args[0] with standard output to out (and standard error to err when given), in folder
// dir when given; the pid, or -1.
inline pid_t Spawn(std::vector<std::string> args, char** envp, const std::filesystem::path& out,
                   const std::filesystem::path& dir = {}, const std::filesystem::path& err = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline std::vector<uint8_t> HexBytes(const std::string& line) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < line.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    return out;
}

// The frames of an emulator record file, one hexadecimal line each (its closing line left out).
inline std::vector<std::string> RecordedFrames(const std::filesystem::path& record) {
    std::vector<std::string> frames;
    std::istringstream in(ReadAll(record));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.rfind("kept", 0) != 0) frames.push_back(line);
    return frames;
}

// The segment frame of a recorded line, if it is one.
inline std::optional<CardSegmentFrame> SegmentOf(const std::string& hexLine) {
    const std::vector<uint8_t> b = HexBytes(hexLine);
    if (b.size() != kFrameBytes || b[2] != kSegmentFrameTag) return std::nullopt;
    return CardSegmentFrame::Decode(b.data());
}

inline bool Steps(const CardSegmentFrame& f) {
    for (const auto& g : f.group)
        if (g.count != 0) return true;
    return false;
}

// True when the frame is a segment with no steps, the laser gate shut and output word 0.
inline bool AllOff(const std::string& hexLine) {
    const auto f = SegmentOf(hexLine);
    return f && !Steps(*f) && f->word == 0 && f->gate == 0;
}

// True when the frame is a segment that moves an axis or has the laser gate open, the laser or
// the gas on.
inline bool Active(const std::string& hexLine) {
    const auto f = SegmentOf(hexLine);
    return f && (Steps(*f) || f->gate != 0 || (f->word & 0x000c) != 0);
}

// Starts the emulator on a free loopback port, recording every frame; its pid (-1 on failure)
// and its port ("" when it never reported one).
inline pid_t StartCardsim(const std::string& cardsim, const std::string& mode, const std::filesystem::path& record,
                          const std::filesystem::path& out, std::string& port) {
    Environment env({});
    const pid_t pid = Spawn({cardsim, "--address", "127.0.0.1", "--port", "0", "--mode", mode, "--record",
                             record.string()},
                            env.get(), out);
    port.clear();
    for (int i = 0; i < 200 && pid > 0; ++i) {
        const std::string text = ReadAll(out);
        const size_t colon = text.rfind(':');
        if (colon != std::string::npos && text.find('\n', colon) != std::string::npos) {
            port = std::to_string(std::atoi(text.c_str() + colon + 1));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
}

// True when process `pid` holds the sockets bound to `path` and to its abstract twin: a client
// tries the abstract one first.
inline bool ListensOn(pid_t pid, const std::string& path) {
    std::map<std::string, std::string> inodeOf;  // socket name -> "socket:[inode]"
    std::istringstream table(ReadAll("/proc/net/unix"));
    for (std::string line; std::getline(table, line);) {
        const size_t at = line.rfind(' ');
        if (at == std::string::npos) continue;
        const std::string name = line.substr(at + 1);
        if (name != path && name != "@" + path) continue;
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 7 && fields >> field; ++i) {
        }
        inodeOf[name] = "socket:[" + field + "]";
    }
    std::vector<std::string> held;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        held.push_back(std::filesystem::read_symlink(fd.path(), ec).string());
    const std::string names[] = {path, "@" + path};
    for (const std::string& name : names) {
        auto it = inodeOf.find(name);
        if (it == inodeOf.end() || std::find(held.begin(), held.end(), it->second) == held.end()) return false;
    }
    return true;
}

// True when a client reaching the display by its socket file gets through. An old server's
// clean-up can unlink the file a new one just bound: /proc still names the socket, but no
// client finds it by path.
inline bool PathAccepts(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return false;
    }
    std::copy(path.begin(), path.end(), addr.sun_path);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// An X server of the caller's own (its pid into `server`); its display name, or empty when none
// started.
inline std::string StartXvfb(pid_t& server) {
    // Servers that pick their display themselves all try the lowest free numbers, and one starting
    // beside another can take the other's socket file on its way past. Each test asks for a
    // number of its own, spread by its pid; a number in use makes the server give up, and the
    // next is tried. The one this test started must own the display's lock and socket.
    for (int attempt = 0; attempt < 12; ++attempt) {
        const int display = 100 + static_cast<int>((static_cast<unsigned>(::getpid()) * 37u + attempt * 101u) % 900u);
        int fds[2];
        if (::pipe(fds) != 0) return "";
        Environment env({});
        server = Spawn({"/usr/bin/Xvfb", ":" + std::to_string(display), "-displayfd", std::to_string(fds[1]),
                        "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                       env.get(), "/dev/null");
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            EndChild(server);
            continue;
        }
        const std::string socket = "/tmp/.X11-unix/X" + number;
        if (ListensOn(server, socket) && PathAccepts(socket)) return ":" + number;
        EndXvfb(server);
    }
    return "";
}

}  // namespace child
