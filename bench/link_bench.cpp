// Card exchanges per second against the emulator in fast mode, beside a bare UDP echo between
// two loopback sockets; prints the cost of one link exchange over one echo.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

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
    int failures = 0;
    for (auto _ : state) failures += SendSegmentPacket(s);
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = failures;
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
    for (auto _ : state) {
        client.Send(frame, sizeof frame);
        size_t size = 0;
        client.Receive(reply, sizeof reply, size, 1000);
        benchmark::DoNotOptimize(size);
    }
    state.SetItemsProcessed(state.iterations());
    stop = true;
    server.join();
}

BENCHMARK(BM_CardExchange)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareUdpEcho)->UseRealTime()->MinTime(1.0);

// Remembers each benchmark's time per iteration so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                perIteration[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perIteration;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto link = reporter.perIteration.find("BM_CardExchange");
    const auto echo = reporter.perIteration.find("BM_BareUdpEcho");
    if (link != reporter.perIteration.end() && echo != reporter.perIteration.end() && echo->second > 0) {
        const double ratio = link->second / echo->second;
        std::printf("card exchange / bare echo: %.2f (limit 1.50) %s\n", ratio, ratio <= 1.5 ? "ok" : "TOO SLOW");
    }
    benchmark::Shutdown();
    return 0;
}
