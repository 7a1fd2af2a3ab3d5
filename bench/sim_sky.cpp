// Speed of the simulated sky camera: one frame of the seeded night, plain and with real noise (two of
// these cameras run at video rate beside capture and detection), the night's set-up, the meteor list of a
// block, and the kit's frame copy into a ring slot.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/sim_sky.h"
#include "platform/video_kit.h"

namespace {

platform::SimSkyOptions Options(int w, int h) {
    platform::SimSkyOptions o;
    o.width = w;
    o.height = h;
    o.meteorsPerHour = 600;
    return o;
}

void BM_SimSkyFrame(benchmark::State& state) {
    platform::SimSky sky;
    platform::SimSkyInit(sky, Options((int)state.range(0), (int)state.range(1)));
    std::vector<uint8_t> grey((size_t)sky.width * sky.height);
    int64_t n = 0;
    for (auto _ : state) {
        platform::SimSkyFrame(sky, n++, grey.data());
        benchmark::DoNotOptimize(grey.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimSkyFrame)
    ->Args({640, 480})
    ->Args({720, 576})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);

// The real-noise sky's frame (noise=real): its slow and fast deviates, tiles and artefacts.
void BM_SimSkyFrameRealNoise(benchmark::State& state) {
    platform::SimSky sky;
    platform::SimSkyOptions o = Options((int)state.range(0), (int)state.range(1));
    o.realNoise = true;
    platform::SimSkyInit(sky, o);
    std::vector<uint8_t> grey((size_t)sky.width * sky.height);
    int64_t n = 0;
    for (auto _ : state) {
        platform::SimSkyFrame(sky, n++, grey.data());
        benchmark::DoNotOptimize(grey.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimSkyFrameRealNoise)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_SimSkyInit(benchmark::State& state) {
    for (auto _ : state) {
        platform::SimSky sky;
        platform::SimSkyInit(sky, Options(640, 480));
        benchmark::DoNotOptimize(sky.sky.data());
    }
}
BENCHMARK(BM_SimSkyInit)->Unit(benchmark::kMillisecond);

void BM_SimSkyMeteorsOfABlock(benchmark::State& state) {
    platform::SimSky sky;
    platform::SimSkyInit(sky, Options(640, 480));
    std::vector<platform::SimMeteor> ms;
    int64_t first = 0;
    for (auto _ : state) {
        platform::SimSkyMeteors(sky, first, first + 255, &ms);
        first += 256;
        benchmark::DoNotOptimize(ms.data());
    }
}
BENCHMARK(BM_SimSkyMeteorsOfABlock);

void BM_CopyFrameBGRSwapFlip(benchmark::State& state) {
    std::vector<uint8_t> src(640 * 480 * 3, 7), dst(src.size());
    const bool swap = state.range(0) != 0;
    for (auto _ : state) {
        platform::CopyFrameBGR(src.data(), dst.data(), 640, 480, swap, true);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)src.size());
}
BENCHMARK(BM_CopyFrameBGRSwapFlip)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
