// Orvex's own CPU during a run: the application in the real window (offscreen Qt) runs a
// program of short G01 chords and G02 arcs at F1200 against the card emulator in real time, a
// separate process on loopback. Two shorter runs first find the pace the corners allow, and the
// program measured is made as long as that pace covers in the time asked for (60 s unless told).
// Each thread's CPU time is read before and after the run; the report splits it into the Qt
// side (its thread and the toolkit's own threads), the UI thread (together the UI side) and the
// rest (the run thread, the link), per segment that moved (as the card's record counts them)
// and as a share of one core.
// Repetitions each start a fresh process; the medians close the report, with the floor the
// link's own pace sets: the same exchanges with a bare UDP echo.
//   run_cpu_bench [--runs=N] [--seconds=S]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/card_link.h"
#include "core/state.h"
#include "platform/qt/frontend.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/frontend.h"
#include "platform/ui/msgbox.h"
#include "program/store.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tests/common/real_window.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Chords of about 10 mm around circles and a half-circle arc now and then, at F1200: at least
// length mm of cut; *written gets the length written.
std::string RunProgram(double length, double* written) {
    std::string out = "G21 G90\nG00 X50 Y50\n";
    char buf[96];
    double done = 0, angle = 0;
    int n = 0;
    while (done < length) {
        if (++n % 10 == 0) {
            std::snprintf(buf, sizeof buf, "G02 X%.3f Y%.3f I5.000 J0.000 F1200\n", 50 + 20 * std::cos(angle) + 10,
                          50 + 20 * std::sin(angle));
            out += buf;
            std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f\n", 50 + 20 * std::cos(angle), 50 + 20 * std::sin(angle));
            out += buf;
            done += M_PI * 5 + 10;
            continue;
        }
        angle += 0.5;
        std::snprintf(buf, sizeof buf, "G01 X%.3f Y%.3f F1200\n", 50 + 20 * std::cos(angle), 50 + 20 * std::sin(angle));
        out += buf;
        done += 2 * 20 * std::sin(0.25);
    }
    out += "M02\n";
    *written = done;
    return out;
}

pid_t Tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::string ThreadName(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
    std::string name;
    std::ifstream(path) >> name;
    return name;
}

// CPU time of each thread of this process, ns.
std::map<pid_t, double> ThreadCpu() {
    std::map<pid_t, double> out;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const pid_t tid = std::atoi(e->d_name);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
        unsigned long long ns = 0;
        if (FILE* f = std::fopen(path, "r")) {
            if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
            std::fclose(f);
        }
        out[tid] = static_cast<double>(ns);
    }
    ::closedir(d);
    return out;
}

// Times a thread was switched out (it waited, or was preempted), for the thread report.
long Switches(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
    std::ifstream in(path);
    long total = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("ctxt_switches:") != std::string::npos) total += std::atol(line.c_str() + line.find(':') + 1);
    return total;
}

// The whole process's CPU time, ms, threads that ended included.
double ProcessCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ThisThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Result {
    double seconds = 0, qtMs = 0, uiMs = 0, restMs = 0;
    int minLevel = 0;  // the card's lowest queue level in the middle of the run
};

// The child: one run in the real window; prints "seconds qt-ms ui-ms rest-ms".
int RunOnce(const char* folder, int cardPort) {
    fs::current_path(folder);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
    ::setenv("ORVEX_CARD_PORT", std::to_string(cardPort).c_str(), 1);
    ::setenv("ORVEX_LOCAL_PORT", "0", 1);
    ::setenv("ORVEX_REGISTRY", (fs::path(folder) / "registry").c_str(), 1);
    ui::SetResponder([](const ui::Request& r) {
        std::fprintf(stderr, "asked: %s\n", r.text.c_str());
        return r.kind == ui::Request::Kind::MessageBox ? ui::DefaultAnswer(r.flags) : static_cast<int>(ui::IDCANCEL);
    });
    std::atomic<pid_t> uiTid{0};
    RealWindow window((fs::path(folder) / "run.cnc").string(), [&] { uiTid = Tid(); });
    Result res;
    bool ok = false;
    std::thread operatorThread([&] {
        const pid_t self = Tid();
        auto until = [](auto cond, int seconds) {
            const auto limit = Clock::now() + std::chrono::seconds(seconds);
            while (!cond()) {
                if (Clock::now() > limit) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return true;
        };
        ok = until([&] { return window.Started() && g_machineReady.load() == 1 && g_lastLineIndex.load() > 3; }, 60);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the window settles
        std::map<pid_t, long> switches;
        for (const auto& [tid, ns] : ThreadCpu()) switches[tid] = Switches(tid);
        const auto before = ThreadCpu();
        const double processBefore = ProcessCpuMs(), selfBefore = ThisThreadCpuMs();
        const auto t0 = Clock::now();
        ok = ok && qtfront::TriggerMenuCommand(res::kCmdRunWhole);
        ok = ok && until([] { return g_motionBusy.load() == 1; }, 10);
        // The card's queue level as its replies tell it, sampled through the run: in the middle
        // of the run it must never run dry (the pacing only moves when frames leave).
        std::vector<std::pair<double, int>> levels;
        ok = ok && until(
                       [&] {
                           levels.emplace_back(std::chrono::duration<double>(Clock::now() - t0).count(),
                                               g_cardQueueLevel.load());
                           return g_motionBusy.load() == 0 && g_machineReady.load() == 1;
                       },
                       600);
        // (this thread's own waits are left out below)
        res.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        res.minLevel = 127;
        for (const auto& [at, level] : levels)
            if (at > 0.2 * res.seconds && at < 0.8 * res.seconds) res.minLevel = std::min(res.minLevel, level);
        const auto after = ThreadCpu();
        const double processMs = ProcessCpuMs() - processBefore, selfMs = ThisThreadCpuMs() - selfBefore;
        for (const auto& [tid, ns] : after) {
            const auto b = before.find(tid);
            const double ms = (ns - (b == before.end() ? 0.0 : b->second)) / 1e6;
            // Our own threads keep the process's name; the toolkit names its own (its pool's
            // threads convert images for the Qt thread).
            const std::string name = ThreadName(tid);
            const bool toolkit = name != ThreadName(::getpid());
            if (tid == self) continue;
            if (std::getenv("ORVEX_RUN_BENCH_THREADS") && ms > 1)
                std::fprintf(stderr, "thread %d %s%s: %.1f ms, %ld switches\n", tid, name.c_str(),
                             tid == ::getpid() ? " (Qt)" : tid == uiTid.load() ? " (UI)" : "", ms,
                             Switches(tid) - switches[tid]);
            if (tid == ::getpid() || toolkit) res.qtMs += ms;
            else if (tid == uiTid.load()) res.uiMs += ms;
        }
        // The run thread has ended by now: the rest is what the process spent besides the UI
        // side and this thread.
        res.restMs = std::max(0.0, processMs - selfMs - res.qtMs - res.uiMs);
        if (std::getenv("ORVEX_RUN_BENCH_THREADS"))
            std::fprintf(stderr, "process %.1f ms, operator %.1f ms\n", processMs, selfMs);
        ui::Post([] {
            if (ui::Frame* f = ui::MainFrame()) f->OnClose();
        });
    });
    window.Show("run_cpu_bench", operatorThread);
    std::printf("%.3f %.3f %.3f %.3f %d\n", res.seconds, res.qtMs, res.uiMs, res.restMs, res.minLevel);
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
}

// Spawns argv with its standard output into a pipe; the pipe's read end in *out.
pid_t Spawn(std::vector<std::string> args, int* out) {
    int fd[2];
    if (::pipe(fd) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
    posix_spawn_file_actions_addclose(&fa, fd[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fd[1]);
    *out = fd[0];
    return pid;
}

std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

double ThreadCpuUs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// The pace's own price, without Orvex: this thread's CPU per exchange of a frame with a bare UDP
// echo in another process on loopback, each exchange after a sleep of gapUs (0: straight after
// the last reply). Negative when the echo could not be set up.
double BareExchangeCpuUs(int gapUs, int count) {
    const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&at), &len) != 0)
        return -1;
    const pid_t echo = ::fork();
    if (echo == 0) {
        unsigned char b[512];
        for (;;) {
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t k = ::recvfrom(server, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (k == 1) _exit(0);
            if (k > 0) ::sendto(server, b, kReplyBytes, 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }
    ::close(server);
    const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    double us = -1;
    if (echo > 0 && client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        unsigned char frame[kFrameBytes] = {}, reply[512];
        const double t0 = ThreadCpuUs();
        for (int i = 0; i < count; ++i) {
            if (gapUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
            ::send(client, frame, sizeof frame, 0);
            ::recv(client, reply, sizeof reply, 0);
        }
        us = (ThreadCpuUs() - t0) / count;
        ::send(client, frame, 1, 0);
    }
    if (client >= 0) ::close(client);
    if (echo > 0) ::waitpid(echo, nullptr, 0);
    return us;
}

struct RunRecord {
    Result r;
    double segments = 0;  // segment frames that moved an axis, as the card recorded them
    long segmentFrames = 0, otherFrames = 0;
};

// One run of folder/run.cnc in a fresh process against a fresh card; nothing when it failed.
std::optional<RunRecord> OneRun(const char* self, const fs::path& folder) {
    // A fresh card per run; its record tells the segments that moved.
    const fs::path record = folder / "frames.hex";
    fs::remove(record);
    int cardOut = -1;
    const pid_t card = Spawn({ORVEX_CARDSIM, "--address", "127.0.0.1", "--port", "0", "--mode", "realtime",
                              "--record", record.string()},
                             &cardOut);
    const std::string listening = card > 0 ? ReadLine(cardOut) : "";
    const size_t colon = listening.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(listening.c_str() + colon + 1);
    if (port <= 0) {
        std::printf("the card emulator did not start (%s)\n", listening.c_str());
        return std::nullopt;
    }
    int out = -1;
    const pid_t child = Spawn({self, "--run-once", folder.string(), std::to_string(port)}, &out);
    std::string all, line;
    char buf[256];
    ssize_t n;
    while (out >= 0 && (n = ::read(out, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    if (out >= 0) ::close(out);
    // The last line is ours; the application may have written before it.
    const size_t nl = all.find_last_of('\n', all.size() >= 2 ? all.size() - 2 : 0);
    line = all.substr(nl == std::string::npos ? 0 : nl + 1);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    ::kill(card, SIGTERM);
    ::waitpid(card, nullptr, 0);
    ::close(cardOut);
    RunRecord run;
    std::ifstream frames(record);
    for (std::string f; std::getline(frames, f);) {
        // byte 2 tags a segment; bytes 18 and 19 of each 6-byte axis group count its steps
        if (f.size() < 2 * kFrameBytes || f.compare(4, 2, "fd") != 0) {
            ++run.otherFrames;
            continue;
        }
        ++run.segmentFrames;
        bool steps = false;
        for (int g = 0; g < 6; ++g) steps = steps || f.compare(2 * (18 + 6 * g), 4, "0000") != 0;
        run.segments += steps ? 1 : 0;
    }
    Result& r = run.r;
    if (child <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || run.segments == 0 ||
        std::sscanf(line.c_str(), "%lf %lf %lf %lf %d", &r.seconds, &r.qtMs, &r.uiMs, &r.restMs, &r.minLevel) != 5 ||
        !(r.seconds > 0)) {
        std::printf("  a run failed: %s\n", line.c_str());
        return std::nullopt;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--run-once") == 0) return RunOnce(argv[2], std::atoi(argv[3]));
    int runs = 3;
    double seconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(1.0, std::atof(argv[i] + 10));
    }
    const fs::path folder = fs::temp_directory_path() / ("orvex-run-cpu-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::copy(ORVEX_SOURCE_DIR "/demo", folder, fs::copy_options::recursive);

    // The pace first: two shorter runs of the same kind of program, the second twice as long,
    // tell the time a run takes besides its cut (starting and ending it) and the pace of the cut.
    // A loaded machine can fail one run (the card's queue runs dry while the PC is busy
    // elsewhere): each of these gets three tries.
    auto timed = [&](double mm, double* written) -> std::optional<double> {
        std::ofstream(folder / "run.cnc", std::ios::binary) << RunProgram(mm, written);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (const std::optional<RunRecord> run = OneRun(argv[0], folder)) return run->r.seconds;
            if (attempt < 3) std::printf("  trying that run again (%d of 3)\n", attempt + 1);
        }
        return std::nullopt;
    };
    double shortMm = 0, longerMm = 0;
    const std::optional<double> shortS = timed(std::max(20.0, seconds / 2), &shortMm);
    const std::optional<double> longerS = shortS ? timed(2 * shortMm, &longerMm) : std::nullopt;
    if (!longerS) {
        std::printf("the first runs, which find the pace, failed three times each\n");
        return 1;
    }
    double pace = (longerMm - shortMm) / (*longerS - *shortS), fixedS = *shortS - shortMm / pace;
    if (!(pace > 0) || !(fixedS >= 0) || fixedS >= seconds) {  // too noisy to split
        pace = longerMm / *longerS;
        fixedS = 0;
    }
    double lengthMm = 0;
    std::ofstream(folder / "run.cnc", std::ios::binary) << RunProgram((seconds - fixedS) * pace, &lengthMm);

    std::vector<double> perSegment, share, uiPerSegment, runPerSegment, runSeconds;
    std::vector<double> segmentFramesPerSegment, otherFramesPerSegment;
    int lowestLevel = 127;
    std::printf("run of a %.0f mm program, about %.0f s (%.1f s to start and end a run, then %.2f mm/s, as runs of "
                "%.0f and %.0f mm took %.1f and %.1f s), against the card emulator in real time (%d runs, fresh "
                "processes)\n",
                lengthMm, fixedS + lengthMm / pace, fixedS, pace, shortMm, longerMm, *shortS, *longerS, runs);
    std::printf("  %8s %9s %9s %9s %9s %9s %9s %9s\n", "run s", "segments", "qt ms", "ui ms", "rest ms", "ms/seg", "% core",
                "min queue");
    for (int i = 0; i < runs; ++i) {
        const std::optional<RunRecord> run = OneRun(argv[0], folder);
        if (!run) continue;
        const Result& r = run->r;
        const double segments = run->segments;
        const double total = r.qtMs + r.uiMs + r.restMs;
        std::printf("  %8.2f %9.0f %9.1f %9.1f %9.1f %9.3f %9.2f %9d\n", r.seconds, segments, r.qtMs, r.uiMs, r.restMs,
                    total / segments, total / (r.seconds * 10.0), r.minLevel);
        perSegment.push_back(total / segments);
        uiPerSegment.push_back((r.qtMs + r.uiMs) / segments);
        runPerSegment.push_back(r.restMs / segments);
        share.push_back(total / (r.seconds * 10.0));
        runSeconds.push_back(r.seconds);
        segmentFramesPerSegment.push_back(static_cast<double>(run->segmentFrames) / segments);
        otherFramesPerSegment.push_back(static_cast<double>(run->otherFrames) / segments);
        lowestLevel = std::min(lowestLevel, r.minLevel);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (perSegment.empty()) return 1;
    std::printf("medians: run %.1f s; CPU %.3f ms per segment (UI side %.3f: Qt and UI threads; run side %.3f), "
                "%.2f %% of a core\n",
                Median(runSeconds), Median(perSegment), Median(uiPerSegment), Median(runPerSegment), Median(share));
    std::printf("lowest queue level in the middle of a run: %d\n", lowestLevel);
    // The floor of the run side: the card link's pace (a frame per segment, and while the queue
    // is full a status poll after each 5 ms sleep) exchanged with a bare echo instead of Orvex;
    // medians of five rounds, since a wake-up's price varies from one moment to the next.
    std::vector<double> polledUs, straightUs;
    for (int round = 0; round < 5; ++round) {
        polledUs.push_back(BareExchangeCpuUs(5000, 200));
        straightUs.push_back(BareExchangeCpuUs(0, 2000));
    }
    const double polled = Median(polledUs), straight = Median(straightUs);
    const double polls = Median(otherFramesPerSegment), frames = Median(segmentFramesPerSegment);
    if (polled > 0 && straight > 0) {
        const double floorMs = (polls * polled + frames * straight) / 1000.0;
        std::printf("the link's pace alone against a bare UDP echo: %.2f polls after a 5 ms sleep (%.1f us each) and "
                    "%.2f frames straight after a reply (%.1f us each) per segment = %.3f ms per segment; "
                    "run side %.2f x that floor\n",
                    polls, polled, frames, straight, floorMs, Median(runPerSegment) / floorMs);
    }
    return 0;
}
