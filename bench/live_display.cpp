// What the live display costs the capture loop: the display duties run on the main thread between a
// frame's fold and its hand-off, so each must stay far below a frame interval (33 ms at 30 frames per
// second, 8 ms at the simulated cameras' raised speeds). Measured off-screen, with and without
// snapshots (whose PNG encoding runs on the kit's own thread), and the PNG encoding itself.
#include "run/live_display.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kCols = 640, kRows = 480;

run::LiveDisplay& Display() {
    static run::LiveDisplay d;
    static bool open = false;
    if (!open) {
        setenv("KVR_DISPLAY", "none", 1);
        run::LiveDisplay_Open(d, kCols, kRows, kCols, kRows);
        run::LiveDisplay_CaptureStarted(d);
        open = true;
    }
    return d;
}

std::vector<uint8_t> Sky() {
    std::vector<uint8_t> g(kCols * kRows);
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(20 + (i * 2654435761u >> 28));
    return g;
}

void BM_loadGrey(benchmark::State& state) {
    run::LiveDisplay& d = Display();
    std::vector<uint8_t> g = Sky();
    for (auto _ : state) {
        run::loadGrey(d.image[0], g.data());
        benchmark::DoNotOptimize(d.image[0].pixels.data());
    }
}
BENCHMARK(BM_loadGrey);

// One block's refresh of camera 1: the five duties at positions 250 to 254.
void BM_BlockDuties(benchmark::State& state) {
    bool snapshots = state.range(0) != 0;
    std::string dir = (std::filesystem::temp_directory_path() / "kvr_bench_live_display").string();
    if (snapshots) {
        std::filesystem::create_directories(dir);
        setenv("KVR_SNAPSHOT_DIR", dir.c_str(), 1);
    } else {
        unsetenv("KVR_SNAPSHOT_DIR");
    }
    run::LiveDisplay& d = Display();
    std::vector<uint8_t> g = Sky();
    const char* name = "FF001_20110812_223015_123_0000256.bin";
    for (auto _ : state)
        for (int32_t m = 250; m <= 254; ++m) run::LiveDisplay_FrameDuty(d, 1, m, g.data(), name);
    unsetenv("KVR_SNAPSHOT_DIR");
}
BENCHMARK(BM_BlockDuties)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DrawName(benchmark::State& state) {
    run::LiveDisplay& d = Display();
    const char* name = "FF001_20110812_223015_123_0000256.bin";
    for (auto _ : state) run::LiveDisplay_FrameDuty(d, 1, 253, nullptr, name);
}
BENCHMARK(BM_DrawName)->Unit(benchmark::kMicrosecond);

// The snapshot writer's work for one 640 x 480 picture (on its own thread during a run).
void BM_SnapshotPNG(benchmark::State& state) {
    run::LiveDisplay& d = Display();
    std::string path = (std::filesystem::temp_directory_path() / "kvr_bench_snapshot.png").string();
    std::string error;
    for (auto _ : state) platform::ImageWritePNG(d.window[0]->canvas, path, &error);
}
BENCHMARK(BM_SnapshotPNG)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
