// The capture control's frame callback on 640 x 480 24-bit frames, both mirrors on and all
// five marks set: the work the streaming thread does per frame before the picture is shown.
// The target is under 2 ms a frame.
#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

#include "capture/grabber.h"

namespace {

void BM_FrameCallbackMirrorsAndMarks(benchmark::State& state) {
    viskel::CGrabberCallback cb;
    cb.SetFormat(640, 480, 24);
    cb.SetMirror(true, true);
    cb.SetRect(viskel::RECT{100, 80, 540, 400}, 0xFF0000);
    cb.SetCircle(viskel::RECT{220, 140, 420, 340}, 0xFFFF00);
    cb.SetCross(viskel::POINT{320, 240}, 0x00FF00);
    cb.SetCrossRect(viskel::RECT{260, 180, 380, 300}, 0xFF00FF);
    cb.SetCircleCross(viskel::RECT{280, 200, 360, 280}, 0x0000FF, 0x00FFFF, 20);
    std::vector<uint8_t> frame(viskel::FrameBytes(640, 480, 24));
    std::iota(frame.begin(), frame.end(), 0);
    for (auto _ : state) {
        cb.BufferCB(0, frame.data(), frame.size());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_FrameCallbackMirrorsAndMarks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
