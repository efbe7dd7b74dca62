// The shared large program (65,534 lines of G00, G01 and G02 with I J), written at build time
// from ../shared/bench/bigprogram.py beside the source tree, and what the benchmarks measure it
// against: the floor (reading the file and finding its line ends) and medians of interleaved
// rounds.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef ORVEX_SHARED_PROGRAM
#define ORVEX_SHARED_PROGRAM ""
#endif

namespace benchshared {

using Clock = std::chrono::steady_clock;

// The generated program's path; empty when the generator was not beside the source tree.
inline std::string SharedProgramPath() {
    const std::string path = ORVEX_SHARED_PROGRAM;
    if (path.empty() || !std::filesystem::exists(path)) return {};
    return path;
}

// What any reader of a program must do at least: read the file and find its line ends.
inline long Floor(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::vector<char> buf(ec ? 0 : static_cast<size_t>(size));
    const size_t n = std::fread(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    long ends = 0;
    const char* p = buf.data();
    const char* end = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
        ++ends;
        ++p;
    }
    return ends;
}

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A load in a fresh process can come out faster than the floor beside it only when the machine
// was busy: one of the two then waited for a CPU and the other did not, so the ratio measured
// the scheduler, not the load. The benchmarks print this beside such a ratio.
inline std::string BusyRatioNote(const std::vector<double>& ratios) {
    for (double r : ratios)
        if (r > 0 && r < 1)
            return "x_floor below 1: the machine was busy, so this measured its scheduling, not the load; run it "
                   "again on an idle machine";
    return {};
}

// A fresh process reads the file into memory it touches for the first time, which costs it a few
// times the warm floor at most. A fresh floor far above that waited for a CPU: every ratio to it
// then comes out too small, however the load itself went.
constexpr double kBusyFloorFactor = 4.0;

inline std::string BusyFloorNote(double freshFloorMs, double warmFloorMs) {
    if (!(warmFloorMs > 0) || !(freshFloorMs > kBusyFloorFactor * warmFloorMs)) return {};
    char text[240];
    std::snprintf(text, sizeof text,
                  "floor %.1f ms in the fresh process against %.2f ms warm: the machine was busy, so the x_floor "
                  "ratios are too small; run it again on an idle machine",
                  freshFloorMs, warmFloorMs);
    return text;
}

// The note a fresh-process ratio needs: a ratio below 1 first, else a floor measured busy.
inline std::string FreshProcessNote(const std::vector<double>& ratios, double freshFloorMs, double warmFloorMs) {
    const std::string below = BusyRatioNote(ratios);
    return below.empty() ? BusyFloorNote(freshFloorMs, warmFloorMs) : below;
}

// Milliseconds a call takes.
template <class F>
double Time(F&& f) {
    const auto t0 = Clock::now();
    f();
    return Ms(Clock::now() - t0);
}

// Runs this program again as `self --first-load path` and returns what the child printed, or
// nothing when it could not run or failed: a first load is measured in a process of its own.
inline std::optional<std::string> FirstLoadInChild(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char self[] = "/proc/self/exe";
    char flag[] = "--first-load";
    std::vector<char> arg(path.begin(), path.end());
    arg.push_back('\0');
    char* argv[] = {self, flag, arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

}  // namespace benchshared
