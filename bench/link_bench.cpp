// Card exchanges per second against the emulator in fast mode, beside a bare UDP echo between
// two loopback sockets; prints the cost of one link exchange over one echo from the medians of
// repetitions run interleaved, so that a slow moment of the machine hits both sides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/card_link.h"
#include "core/state.h"
#include "platform/net/udp.h"
#include "tools/cardsim/server.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

void BM_CardExchange(benchmark::State& state) {
    cardsim::Server server;
    if (!server.Start(kLoopback, 0)) {
        state.SkipWithError("emulator did not start");
        return;
    }
    server.card().SetMode(cardsim::Mode::kFast);
    server.card().KeepFrames(false);  // counted only: a long run does not grow
    net::UdpSocket probe;
    probe.Open();
    probe.Bind(kLoopback, 0);
    const std::string local = std::to_string(probe.LocalPort());
    probe.Close();
    setenv("ORVEX_CARD_ADDRESS", "127.0.0.1", 1);
    setenv("ORVEX_CARD_PORT", std::to_string(server.Port()).c_str(), 1);
    setenv("ORVEX_LOCAL_PORT", local.c_str(), 1);
    if (InitCardSocket() != 0) {
        state.SkipWithError("link did not open");
        return;
    }
    g_cardPresent = 1;
    g_maxSegmentPulses = 50000;
    CardSegment s = MakeIdleSegment(0);
    s.axis[kAxisX] = {2000, 50, 0};
    const size_t framesBefore = server.card().FrameCount();
    int failures = 0;
    for (auto _ : state) failures += SendSegmentPacket(s);
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = failures;
    // Every iteration must have been a whole exchange with the card, not a time-out.
    if (failures != 0) state.SkipWithError("exchanges failed");
    else if (server.card().FrameCount() - framesBefore < static_cast<size_t>(state.iterations()))
        state.SkipWithError("the card did not receive every frame");
    CloseCardSocket();
    server.Stop();
}

void BM_BareUdpEcho(benchmark::State& state) {
    net::UdpSocket echo, client;
    echo.Open();
    echo.Bind(kLoopback, 0);
    client.Open();
    client.Bind(kLoopback, 0);
    client.Connect(kLoopback, echo.LocalPort());
    std::atomic<bool> stop{false};
    std::thread server([&] {
        uint8_t buf[64];
        while (!stop.load()) {
            size_t size = 0;
            uint32_t from = 0;
            uint16_t port = 0;
            if (echo.Receive(buf, sizeof buf, size, 50, &from, &port) == net::RecvStatus::kOk)
                echo.SendTo(buf, 14, from, port);
        }
    });
    uint8_t frame[54] = {};
    uint8_t reply[64];
    int64_t answered = 0;
    for (auto _ : state) {
        client.Send(frame, sizeof frame);
        size_t size = 0;
        if (client.Receive(reply, sizeof reply, size, 1000) == net::RecvStatus::kOk && size == 14) ++answered;
    }
    state.SetItemsProcessed(state.iterations());
    stop = true;
    server.join();
    if (answered != state.iterations()) state.SkipWithError("echoes went unanswered");
}

constexpr int kRepetitions = 12;
BENCHMARK(BM_CardExchange)->UseRealTime()->MinTime(0.25)->Repetitions(kRepetitions);
BENCHMARK(BM_BareUdpEcho)->UseRealTime()->MinTime(0.25)->Repetitions(kRepetitions);

// Keeps each repetition's time per iteration, in the order they ran, so the ratio can be
// printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
            if (r.error_occurred) failed = true;
            else perIteration[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> perIteration;
    bool failed = false;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The two benchmarks' repetitions run interleaved unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::vector<double>& link = reporter.perIteration["BM_CardExchange"];
    const std::vector<double>& echo = reporter.perIteration["BM_BareUdpEcho"];
    int rc = 0;
    if (reporter.failed) {
        std::printf("a benchmark failed; no ratio\n");
        rc = 1;
    } else if (!link.empty() && !echo.empty()) {
        // The repetitions of the two ran in a shuffled order: a slow spell of the machine falls
        // on both alike, and the medians leave it out.
        const double ratio = Median(link) / Median(echo);
        std::printf("card exchange / bare echo: %.2f (medians of %zu and %zu interleaved repetitions: "
                    "%.1f us / %.1f us), limit 1.50 %s\n",
                    ratio, link.size(), echo.size(), Median(link) / 1000, Median(echo) / 1000,
                    ratio <= 1.5 ? "ok" : "TOO SLOW");
    }
    benchmark::Shutdown();
    return rc;
}
