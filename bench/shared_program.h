// The shared large program (65,534 lines of G00, G01 and G02 with I J), written at build time
// from ../shared/bench/bigprogram.py beside the source tree, and what the benchmarks measure it
// against: the floor (reading the file and finding its line ends) and medians of interleaved
// rounds.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// Milliseconds a call takes.
template <class F>
double Time(F&& f) {
    const auto t0 = Clock::now();
    f();
    return Ms(Clock::now() - t0);
}

}  // namespace benchshared
