// Cost of the per-file engine start for a 640 x 480 FF file (the detection worker pays it once per
// file), whole and by its parts: reading the settings, the dimension checks with the random table,
// the Hough tables, the block neighbours and the slant offsets.
#include "engine/engine_start.h"
#include "engine/dimensions.h"
#include "engine/engine_state.h"
#include "engine/hough_arrays.h"
#include "engine/scan_settings.h"
#include "platform/fs.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <unistd.h>

namespace {

std::string SettingsPath() {
    return platform::ProgramFolder() + "LASTSETTINGS.txt";
}

// The start prints its mode's lines; keep them off the benchmark's report.
struct QuietStdout {
    int saved;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        std::FILE* null = std::fopen("/dev/null", "w");
        dup2(fileno(null), 1);
        std::fclose(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void BM_ScanStart640x480(benchmark::State& st) {
    engine::state.verbose = 0;
    std::string path = SettingsPath();
    QuietStdout quiet;
    for (auto _ : st) {
        engine::ResetFrameRing();
        engine::ScanBanner();
        engine::ScanStart(480, path, 640, 640, 10);
        benchmark::DoNotOptimize(engine::state.nrho);
    }
}
BENCHMARK(BM_ScanStart640x480)->Unit(benchmark::kMillisecond);

void BM_ReadScanSettings(benchmark::State& st) {
    std::string path = SettingsPath();
    for (auto _ : st) {
        engine::ReadScanSettings(path);
        benchmark::DoNotOptimize(engine::state.settings.kprimary);
    }
}
BENCHMARK(BM_ReadScanSettings)->Unit(benchmark::kMicrosecond);

void BM_StartParts(benchmark::State& st) {
    engine::state.verbose = 0;
    {
        QuietStdout quiet;
        engine::ScanStart(480, SettingsPath(), 640, 640, 10);
    }
    const int part = (int)st.range(0);
    for (auto _ : st) {
        switch (part) {
        case 0:
            engine::ScanDimensions();
            break;
        case 1:
            engine::Preset_Hough_Arrays();
            break;
        case 2:
            engine::Preset_Block_Neighbours();
            break;
        case 3:
            engine::Preset_Presum();
            break;
        case 4:
            engine::ResetScanState();
            break;
        }
        benchmark::ClobberMemory();
    }
    static const char* names[] = {"ScanDimensions", "Preset_Hough_Arrays", "Preset_Block_Neighbours",
                                  "Preset_Presum", "ResetScanState"};
    st.SetLabel(names[part]);
}
BENCHMARK(BM_StartParts)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
