// Card exchanges per second against the emulator in fast mode, beside a bare UDP echo between
// two loopback sockets, and the cost of one link exchange over one bare echo between two
// processes: a child process answers every datagram with 14 bytes, and the link and a bare
// client (send, then a blocking receive) take turns with it. The ratio comes from short blocks
// of each run in turn many times (a slow spell of the machine falls on both) and is the median
// of the blocks' ratios. Every thread and the child run on one CPU: where the scheduler put the
// answering side (the same core as the caller or another) otherwise decides the ratio.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/card_link.h"
#include "core/state.h"
#include "platform/net/udp.h"
#include "tools/cardsim/server.h"

extern char** environ;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// The child: answers every datagram with 14 bytes until killed. Prints its port first.
int EchoServer() {
    net::UdpSocket s;
    if (!s.Open() || !s.Bind(kLoopback, 0)) return 1;
    std::printf("%u\n", s.LocalPort());
    std::fflush(stdout);
    uint8_t buf[64];
    for (;;) {
        size_t size = 0;
        uint32_t from = 0;
        uint16_t port = 0;
        if (s.Receive(buf, sizeof buf, size, 1000, &from, &port) == net::RecvStatus::kOk) s.SendTo(buf, 14, from, port);
    }
}

// The echo process, started from this program.
class EchoProcess {
public:
    explicit EchoProcess(const char* self) {
        int fd[2];
        if (::pipe(fd) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
        posix_spawn_file_actions_addclose(&fa, fd[0]);
        char* argv[] = {const_cast<char*>(self), const_cast<char*>("--echo-server"), nullptr};
        if (posix_spawn(&pid_, self, &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fd[1]);
        char line[32] = {};
        size_t n = 0;
        while (pid_ > 0 && n + 1 < sizeof line && ::read(fd[0], line + n, 1) == 1 && line[n] != '\n') ++n;
        ::close(fd[0]);
        port_ = static_cast<uint16_t>(std::atoi(line));
    }
    ~EchoProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

const char* g_self = nullptr;

// The link opened on the emulator, in fast mode, on free loopback ports.
class Link {
public:
    // On the emulator, or on a bare echo at echoPort.
    bool Open(uint16_t echoPort = 0) {
        if (echoPort == 0) {
            if (!server_.Start(kLoopback, 0)) return false;
            server_.card().SetMode(cardsim::Mode::kFast);
            server_.card().KeepFrames(false);  // counted only: a long run does not grow
        }
        net::UdpSocket probe;
        probe.Open();
        probe.Bind(kLoopback, 0);
        const std::string local = std::to_string(probe.LocalPort());
        probe.Close();
        setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
        setenv("ORVEX_CARD_PORT", std::to_string(echoPort ? echoPort : server_.Port()).c_str(), 1);
        setenv("ORVEX_LOCAL_PORT", local.c_str(), 1);
        if (InitCardSocket() != 0) return false;
        open_ = true;
        g_cardPresent = 1;
        g_maxSegmentPulses = 50000;
        segment_ = MakeIdleSegment(0);
        segment_.axis[kAxisX] = {2000, 50, 0};
        return true;
    }
    ~Link() {
        if (open_) CloseCardSocket();
        if (server_.Port() != 0) server_.Stop();
    }
    // One exchange; false when it failed.
    bool Exchange() { return SendSegmentPacket(segment_) == 0; }
    size_t FramesReceived() { return server_.card().FrameCount(); }

private:
    cardsim::Server server_;
    CardSegment segment_{};
    bool open_ = false;
};

// A client socket and an echo thread that answers each datagram with 14 bytes.
class Echo {
public:
    bool Open() {
        if (!echo_.Open() || !echo_.Bind(kLoopback, 0) || !client_.Open() || !client_.Bind(kLoopback, 0)) return false;
        client_.Connect(kLoopback, echo_.LocalPort());
        thread_ = std::thread([this] {
            uint8_t buf[64];
            while (!stop_.load()) {
                size_t size = 0;
                uint32_t from = 0;
                uint16_t port = 0;
                if (echo_.Receive(buf, sizeof buf, size, 50, &from, &port) == net::RecvStatus::kOk)
                    echo_.SendTo(buf, 14, from, port);
            }
        });
        return true;
    }
    ~Echo() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // One echo of a frame-sized datagram; false when no 14-byte answer came.
    bool Exchange() {
        uint8_t frame[kFrameBytes] = {};
        uint8_t reply[64];
        client_.Send(frame, sizeof frame);
        size_t size = 0;
        return client_.Receive(reply, sizeof reply, size, 1000) == net::RecvStatus::kOk && size == kReplyBytes;
    }

private:
    net::UdpSocket echo_, client_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A bare client of the echo process on the socket calls themselves: send, then a blocking
// receive.
class BareClient {
public:
    ~BareClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(kLoopback);
        sa.sin_port = htons(port);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    bool Exchange() {
        uint8_t frame[kFrameBytes] = {};
        uint8_t reply[64];
        if (::send(fd_, frame, sizeof frame, 0) != static_cast<ssize_t>(sizeof frame)) return false;
        return ::recv(fd_, reply, sizeof reply, 0) == kReplyBytes;
    }

private:
    int fd_ = -1;
};

void BM_CardExchange(benchmark::State& state) {
    Link link;
    if (!link.Open()) {
        state.SkipWithError("link to the emulator did not open");
        return;
    }
    const size_t framesBefore = link.FramesReceived();
    int64_t failures = 0;
    for (auto _ : state) failures += link.Exchange() ? 0 : 1;
    state.SetItemsProcessed(state.iterations());
    // Every iteration must have been a whole exchange with the card, not a time-out.
    if (failures != 0) state.SkipWithError("exchanges failed");
    else if (link.FramesReceived() - framesBefore < static_cast<size_t>(state.iterations()))
        state.SkipWithError("the card did not receive every frame");
}

void BM_BareUdpEcho(benchmark::State& state) {
    Echo echo;
    if (!echo.Open()) {
        state.SkipWithError("echo sockets did not open");
        return;
    }
    int64_t failures = 0;
    for (auto _ : state) failures += echo.Exchange() ? 0 : 1;
    state.SetItemsProcessed(state.iterations());
    if (failures != 0) state.SkipWithError("echoes went unanswered");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double g_ratio = 0.0, g_ratioLow = 0.0, g_ratioHigh = 0.0;  // of the last interleaved run
int g_rounds = 0;

// Blocks of 200 link exchanges and 200 bare echoes in turn against the echo process, the order
// swapped every round; each iteration is one round. The ratio of each round's two blocks, and
// their median, go out.
void BM_ExchangeOverEcho(benchmark::State& state) {
    EchoProcess echoProcess(g_self);
    Link link;
    BareClient echo;
    if (echoProcess.Port() == 0 || !link.Open(echoProcess.Port()) || !echo.Open(echoProcess.Port())) {
        state.SkipWithError("the echo process or the sockets did not open");
        return;
    }
    constexpr int kBlock = 200;
    using Clock = std::chrono::steady_clock;
    auto timeBlock = [&](auto& side) {
        const auto start = Clock::now();
        for (int i = 0; i < kBlock; ++i)
            if (!side.Exchange()) return -1.0;
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> ratios;
    bool linkFirst = true;
    for (auto _ : state) {
        double tl = 0, te = 0;
        if (linkFirst) {
            tl = timeBlock(link);
            te = timeBlock(echo);
        } else {
            te = timeBlock(echo);
            tl = timeBlock(link);
        }
        linkFirst = !linkFirst;
        if (tl < 0 || te <= 0) {
            state.SkipWithError("an exchange or an echo failed");
            return;
        }
        ratios.push_back(tl / te);
    }
    g_ratio = Median(ratios);
    g_ratioLow = *std::min_element(ratios.begin(), ratios.end());
    g_ratioHigh = *std::max_element(ratios.begin(), ratios.end());
    g_rounds = static_cast<int>(ratios.size());
    state.counters["ratio"] = g_ratio;
    state.counters["rounds"] = g_rounds;
}

BENCHMARK(BM_CardExchange)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_BareUdpEcho)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_ExchangeOverEcho)->UseRealTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--echo-server") == 0) return EchoServer();
    g_self = argv[0];
    // Threads made later (the emulator's, the echo's) inherit the main thread's CPU.
    const int cpu = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu < 0 ? 0 : cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) std::printf("could not keep the threads on one CPU\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_rounds > 0)
        std::printf("card exchange / bare echo between two processes: median %.2f of %d interleaved rounds "
                    "(%.2f .. %.2f), limit 1.20 %s\n",
                    g_ratio, g_rounds, g_ratioLow, g_ratioHigh, g_ratio <= 1.2 ? "ok" : "TOO SLOW");
    benchmark::Shutdown();
    return 0;
}
