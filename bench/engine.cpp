// Speed of the streak-detection engine on one FF file folded from the simulated sky camera: the whole
// scan as the detection worker runs it (engine start, 141 spin-up calls, 128 frame pairs and the flush)
// at 640 x 480, 1280 x 720 and 1920 x 1080 (goals on one core: 1.2 s a file at 1280 x 720, 2.5 s at
// 1920 x 1080; real time at 25 frames per second is 10.24 s a file), and at 640 x 480 its stages one at
// a time: the row scan of a pair, the vote of a pair, the peak examination of an accumulation and the
// spin-up steps. Also reports the memory the engine holds: the static EngineState and the image-sized
// tables of each size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "capture/four_product.h"
#include "capture/frame_fold.h"
#include "detect/scan_ff_image.h"
#include "detect/slow_streaks.h"
#include "engine/engine_state.h"
#include "engine/hough.h"
#include "engine/primary_filter.h"
#include "engine/scan_driver.h"
#include "engine/spin_up.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640, kHeight = 480;

struct SimSource {
    const platform::SimSky* sky;
    int64_t next, end;
};

int ReadSimFrame(void* context, uint8_t* image, int64_t* utcMicros) {
    SimSource* s = static_cast<SimSource*>(context);
    if (s->next >= s->end) return 0;
    platform::SimSkyFrame(*s->sky, s->next, image);
    *utcMicros = 1765843200000000LL + s->next * 40000;
    ++s->next;
    return 1;
}

// One FF file of a simulated night with meteors, read back as the detection worker reads it; one per
// size, made at its first use.
capture::FourProduct* TestFile(int width = kWidth, int height = kHeight) {
    static std::map<std::pair<int, int>, capture::FourProduct*> files;
    capture::FourProduct*& ff = files[{width, height}];
    if (ff) return ff;
    const std::string folder = (fs::temp_directory_path() / "kvr_bench_engine/").string();
    fs::remove_all(folder);
    fs::create_directories(folder);
    platform::SimSkyOptions o;
    o.seed = 7;
    o.width = width;
    o.height = height;
    o.meteorsPerHour = 900;
    platform::SimSky sky;
    platform::SimSkyInit(sky, o);
    capture::FourProduct* fp = new capture::FourProduct;
    capture::FourProduct_MemClear(fp);
    capture::FourProduct_MemSetup(fp, 1, folder.c_str(), height, width, 8);
    SimSource src{&sky, 0, 256};
    capture::FrameSource fsrc{&src, ReadSimFrame};
    std::vector<uint8_t> frame((size_t)width * height);
    capture::FoldReport report{};
    if (!capture::FoldFramesToFF(fp, fsrc, frame.data(), &report, nullptr)) std::abort();
    capture::FourProduct_MemFree(fp);
    delete fp;
    std::string path;
    for (const auto& e : fs::directory_iterator(folder)) path = e.path().string();
    ff = new capture::FourProduct;
    capture::FourProduct_MemClear(ff);
    capture::FourProduct_ReadFF(path.c_str(), ff);
    fs::remove_all(folder);
    return ff;
}

// LASTSETTINGS.txt beside the program, or the file KVR_ENGINE_SETTINGS names.
std::string Settings() {
    const char* s = std::getenv("KVR_ENGINE_SETTINGS");
    return s ? s : platform::ProgramFolder() + "LASTSETTINGS.txt";
}

// A whole file scanned, leaving the engine as after the file's last pair.
void ScanWholeFile(std::vector<detect::ScannedCandidate>* out, int width = kWidth, int height = kHeight) {
    out->clear();
    engine::state.verbose = 0;
    capture::FourProduct* ff = TestFile(width, height);
    // The excess images' dither draws restart as after a fresh read of the file.
    ff->tieCursor = 0;
    detect::ScanFFImage(ff, Settings().c_str(), 10, out);
}

// Args: width, height.
void BM_ScanFile(benchmark::State& state) {
    const int width = (int)state.range(0), height = (int)state.range(1);
    std::vector<detect::ScannedCandidate> cands;
    cands.reserve(64);
    ScanWholeFile(&cands, width, height); // makes the file and sizes the tables outside the timing
    for (auto _ : state) {
        ScanWholeFile(&cands, width, height);
        benchmark::DoNotOptimize(cands.data());
    }
    state.counters["candidates"] = (double)cands.size();
    state.counters["engine_MB"] = (double)sizeof(engine::EngineState) / (1024.0 * 1024.0);
    // Frame ring (32 slots), excess images (16) with a bit per pixel each, thresholds, accumulators
    // and differences.
    const double perPixel =
        2.0 * engine::fg_nbuf + 2.0 * 2 * engine::maxframe + 2 * engine::maxframe / 8.0 + 2 + 4 + 2;
    state.counters["image_tables_MB"] = perPixel * width * height / (1024.0 * 1024.0);
}
BENCHMARK(BM_ScanFile)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The search for tracks too slow for the engine, over the planes of one file (runs after every scan).
// Args: width, height.
void BM_SlowStreaks(benchmark::State& state) {
    const int width = (int)state.range(0), height = (int)state.range(1);
    capture::FourProduct* ff = TestFile(width, height);
    detect::SlowStreakWork work;
    const detect::BlockContext block = detect::MakeBlockContext(ff, 25.0);
    int32_t found = detect::FindSlowStreaks(block, &work); // sizes the working images outside the timing
    for (auto _ : state) {
        found = detect::FindSlowStreaks(block, &work);
        benchmark::DoNotOptimize(found);
    }
    state.counters["tracks"] = (double)found;
}
BENCHMARK(BM_SlowStreaks)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

// The same search where the sky brightens through the block's last 24 frames: every pixel not lit by a
// star or a meteor (6 deviations up or more) holds its maximum there, 3 to 5 deviations above its mean,
// so the fast and slow gatherings are made again over the crowd. Args: width, height.
void BM_SlowStreaksCrowded(benchmark::State& state) {
    const int width = (int)state.range(0), height = (int)state.range(1);
    capture::FourProduct* ff = TestFile(width, height);
    const size_t n = (size_t)width * height;
    uint8_t *mx = ff->maxPixel[0], *mf = ff->maxFrame[0];
    const std::vector<uint8_t> keptMax(mx, mx + n), keptFrame(mf, mf + n); // the file's own planes
    for (size_t i = 0; i < n; ++i) {
        const int dev = std::max<int>(1, ff->stdPixel[0][i]), ave = ff->avePixel[0][i];
        if (mx[i] - ave >= 6 * dev) continue;
        const uint32_t h = (uint32_t)i * 2654435761u;
        mf[i] = (uint8_t)(232 + (h >> 8) % 24);
        mx[i] = (uint8_t)std::min(255, ave + (int)(3 + (h >> 20) % 3) * dev);
    }
    detect::SlowStreakWork work;
    const detect::BlockContext block = detect::MakeBlockContext(ff, 25.0);
    int32_t found = detect::FindSlowStreaks(block, &work);
    for (auto _ : state) {
        found = detect::FindSlowStreaks(block, &work);
        benchmark::DoNotOptimize(found);
    }
    state.counters["tracks"] = (double)found;
    std::copy(keptMax.begin(), keptMax.end(), mx);
    std::copy(keptFrame.begin(), keptFrame.end(), mf);
}
BENCHMARK(BM_SlowStreaksCrowded)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// Puts the excess images of frames f and f + 1 of the file into ring slots 0 and 1.
void LoadPair(int32_t f) {
    capture::FourProduct* ff = TestFile();
    std::vector<int16_t> img((size_t)kWidth * kHeight);
    for (int k = 0; k < 2; ++k) {
        capture::FourProduct_ExcessImage(ff, img.data(), f + k);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                engine::RingSlot(k)[r * engine::state.stride + c] = (uint16_t)img[(size_t)r * kWidth + c];
    }
}

// The row scan of one pair of the block (frames 100 and 101) against the file's thresholds.
void BM_PairRowScan(benchmark::State& state) {
    std::vector<detect::ScannedCandidate> cands;
    ScanWholeFile(&cands);
    LoadPair(100);
    int32_t occupied = 0;
    for (auto _ : state) {
        engine::Clear_Block_Table();
        occupied = engine::Pair_Row_Scan(0, 1, 0, engine::state.curbank);
    }
    state.counters["blocks"] = occupied;
}
BENCHMARK(BM_PairRowScan)->Unit(benchmark::kMicrosecond);

// The same pair rebuilt and outlined as ScanFFImage makes it (the dither value everywhere, the frames'
// own pixels listed with their raises), so that the scan works through the listed pixels.
void BM_PairRowScanOutlined(benchmark::State& state) {
    std::vector<detect::ScannedCandidate> cands;
    ScanWholeFile(&cands);
    capture::FourProduct* ff = TestFile();
    static std::vector<int16_t> raises; // read by the scans while the slots hold the frames
    raises.assign((size_t)kWidth * kHeight, 0);
    engine::state.ringpos = 0; // the pair goes into slots 0 and 1
    uint16_t *a, *b;
    engine::Next_Pair_Slots(&a, &b);
    uint16_t* slots[2] = {a, b};
    engine::SparseFrame outline[2];
    for (int k = 0; k < 2; ++k) {
        const int32_t frame = 100 + k;
        capture::ExcessImageHeld held;
        int16_t* raise = raises.data() + ff->frameStart[frame];
        capture::FourProduct_ExcessImageOver(ff, reinterpret_cast<int16_t*>(slots[k]), frame, &held, raise);
        outline[k] = {1, (uint16_t)held.base, ff->pixelsByFrame + ff->frameStart[frame],
                      ff->frameCount[frame], raise};
    }
    engine::Describe_Pair_Slots(outline[0], outline[1]);
    int32_t occupied = 0;
    for (auto _ : state) {
        engine::Clear_Block_Table();
        occupied = engine::Pair_Row_Scan(0, 1, 0, engine::state.curbank);
    }
    state.counters["blocks"] = occupied;
    state.counters["bases_differ"] = outline[0].base != outline[1].base;
}
BENCHMARK(BM_PairRowScanOutlined)->Unit(benchmark::kMicrosecond);

// The vote of the busiest pair of eight pairs of the block.
void BM_HoughVote(benchmark::State& state) {
    std::vector<detect::ScannedCandidate> cands;
    ScanWholeFile(&cands);
    engine::EngineState& E = engine::state;
    int best = 0, bestOcc = -1;
    for (int i = 0; i < 8; ++i) {
        LoadPair(30 * i);
        engine::Clear_Block_Table();
        int occ = engine::Pair_Row_Scan(0, 1, 6, E.curbank);
        if (occ > bestOcc) bestOcc = occ, best = i;
    }
    LoadPair(30 * best);
    engine::Clear_Block_Table();
    engine::Pair_Row_Scan(0, 1, 6, E.curbank);
    for (auto _ : state) engine::Hough_Vote(E.curbank);
    state.counters["blocks"] = bestOcc;
}
BENCHMARK(BM_HoughVote)->Unit(benchmark::kMicrosecond);

// One accumulation's peak search and the examination of its peaks (12 with maxpeaks 10).
void BM_PeakExamination(benchmark::State& state) {
    std::vector<detect::ScannedCandidate> cands;
    ScanWholeFile(&cands);
    engine::EngineState& E = engine::state;
    int examined = 0;
    for (auto _ : state) {
        engine::Hough_Peak_Search(0, E.donebank);
        examined = std::min<int>(E.npeaks, 4 * E.peaks_per_call);
        for (int d = 0; d < examined; ++d) engine::Hough_Detect(d);
    }
    state.counters["peaks"] = examined;
}
BENCHMARK(BM_PeakExamination)->Unit(benchmark::kMillisecond);

// The spin-up steps: the first primary step, a later primary step, and a secondary step (bank
// rebuild from eight pairs and the cell statistics update).
void BM_SpinUpPrimaryFirst(benchmark::State& state) {
    std::vector<detect::ScannedCandidate> cands;
    ScanWholeFile(&cands);
    for (auto _ : state) engine::Primary_Filter_Spin_Up();
}
BENCHMARK(BM_SpinUpPrimaryFirst)->Unit(benchmark::kMillisecond);

void BM_SpinUpPrimaryStep(benchmark::State& state) {
    std::vector<detect::ScannedCandidate> cands;
    ScanWholeFile(&cands);
    engine::EngineState& E = engine::state;
    E.pairtable[E.curbank][0].pos[0] = E.ringpos - 2;
    E.pairtable[E.curbank][0].pos[1] = E.ringpos - 1;
    for (auto _ : state) engine::Primary_Filter_Frame_Update();
}
BENCHMARK(BM_SpinUpPrimaryStep)->Unit(benchmark::kMillisecond);

void BM_SpinUpSecondaryStep(benchmark::State& state) {
    std::vector<detect::ScannedCandidate> cands;
    ScanWholeFile(&cands);
    engine::EngineState& E = engine::state;
    for (auto _ : state) {
        engine::Rebuild_Hough_Bank(E.curbank);
        engine::Hough_Cell_Stats_Update(E.curbank);
    }
}
BENCHMARK(BM_SpinUpSecondaryStep)->Unit(benchmark::kMillisecond);

void BM_SecondaryFilterSpinUp(benchmark::State& state) {
    std::vector<detect::ScannedCandidate> cands;
    ScanWholeFile(&cands);
    for (auto _ : state) engine::Secondary_Filter_Spin_Up();
}
BENCHMARK(BM_SecondaryFilterSpinUp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::printf("Engine state (all tables, frame ring, banks, images): %.1f MB in one static EngineState\n",
                (double)sizeof(engine::EngineState) / (1024.0 * 1024.0));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
