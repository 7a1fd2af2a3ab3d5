// The cost of putting each FF file and each meteor block on the disk: the station's writes (which
// sync the file's data and, for a new file, its folder) beside the same bytes written without a sync.
// The difference is what durability costs per FF file and per meteor block.
//
// Files go to KVR_BENCH_DIR when set, else to the temp folder; it must be on the disk the station
// writes to (a tmpfs makes every sync free). The folder is removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/four_product.h"
#include "detect/detection_log.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 480, kCols = 640;

const std::string& Folder() {
    static const std::string folder = [] {
        const char* dir = std::getenv("KVR_BENCH_DIR");
        fs::path p = fs::path(dir != nullptr && dir[0] != '\0' ? dir : fs::temp_directory_path().string()) /
                     "kvr_bench_durability";
        fs::remove_all(p);
        fs::create_directories(p);
        return p.string() + "/";
    }();
    return folder;
}

void Stamp(void*, int32_t, capture::TimeStamp* ts) {
    *ts = {2011, 8, 12, 22, 30, 15, 123};
}

// A VGA record with one block folded from noise, ready to write.
struct Record {
    capture::FourProduct fp;
    Record() {
        capture::FourProduct_MemClear(&fp);
        capture::FourProduct_MemSetup(&fp, 1, Folder().c_str(), kRows, kCols, 8);
        fp.blockClock = Stamp;
        std::vector<uint8_t> frame(static_cast<size_t>(kRows) * kCols);
        uint32_t seed = 99;
        for (int f = 0; f <= 256; ++f) {
            for (auto& b : frame) {
                seed = seed * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(30 + (seed >> 28));
            }
            capture::FourProduct_Compress(&fp, f, frame.data(), kRows, kCols, kCols);
        }
    }
    ~Record() { capture::FourProduct_MemFree(&fp); }
};

// The station's FF write: create, write, sync the data, close, sync the folder.
void BM_FFFileSynced(benchmark::State& state) {
    auto r = std::make_unique<Record>();
    const int set = r->fp.writeIndex;
    for (auto _ : state)
        if (!capture::FourProduct_WriteFFset(&r->fp, set)) state.SkipWithError("FF write failed");
    std::remove(r->fp.fullName[set]);
}

// The same bytes written and closed without any sync.
void BM_FFFileUnsynced(benchmark::State& state) {
    auto r = std::make_unique<Record>();
    const int set = r->fp.writeIndex;
    const size_t n = static_cast<size_t>(kRows) * kCols;
    const std::string path = Folder() + "unsynced.bin";
    char header[20] = {};
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            state.SkipWithError("cannot create the file");
            break;
        }
        std::fwrite(header, 1, sizeof header, f);
        for (const uint8_t* plane :
             {r->fp.maxPixel[set], r->fp.maxFrame[set], r->fp.avePixel[set], r->fp.stdPixel[set]})
            std::fwrite(plane, 1, n, f);
        std::fclose(f);
    }
    std::remove(path.c_str());
}

std::unique_ptr<detect::MeteorDetection> Meteor(int segments) {
    auto d = std::make_unique<detect::MeteorDetection>();
    *d = {};
    std::snprintf(d->ffName, sizeof d->ffName, "FF001_20110812_223015_123_0000256.bin");
    std::snprintf(d->calName, sizeof d->calName, "CAL001_20110812_031500_250.txt");
    d->camera = 1;
    d->meteor = 1;
    d->segments = segments;
    d->fps = 29.97;
    for (int k = 0; k < segments; ++k) {
        d->frame[k] = 40 + k;
        d->column[k] = 321.25 + 3 * k;
        d->row[k] = 87.5 + 2 * k;
        d->intensity[k] = 1234;
    }
    return d;
}

// The station's meteor block: written, flushed and synced.
void BM_MeteorBlockSynced(benchmark::State& state) {
    const std::string path = Folder() + "synced_log.txt";
    detect::DetectionLog log;
    if (!detect::OpenDetectionLogChecked(&log, path.c_str(), "/ff/", "/cal/")) {
        state.SkipWithError("cannot create the log");
        return;
    }
    auto d = Meteor(static_cast<int>(state.range(0)));
    for (auto _ : state) detect::WriteDetection(&log, *d);
    detect::CloseDetectionLog(&log);
    std::remove(path.c_str());
}

// The same block's lines (the log's own formats) written and flushed to the kernel only.
void BM_MeteorBlockFlushed(benchmark::State& state) {
    const std::string path = Folder() + "flushed_log.txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        state.SkipWithError("cannot create the log");
        return;
    }
    auto d = Meteor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::fputs("-------------------------------------------------------\n", f);
        std::fprintf(
            f, "%-38s\n%-27s\n%04li %04li %04li %07.2lf %05.1lf %05.1lf %05.1lf %05.1lf %06.1lf %06.1lf\n",
            d->ffName, d->calName, static_cast<long>(d->camera), static_cast<long>(d->meteor),
            static_cast<long>(d->segments), d->fps, d->hnr, d->mle, d->bin, d->pixelsPerFrame, d->rho,
            d->phi);
        for (int k = 0; k < d->segments; ++k)
            std::fprintf(f, "%06.1lf %07.2lf %07.2lf %06.2lf %06.2lf %06.2lf %06.2lf %06li\n", d->frame[k],
                         d->column[k], d->row[k], d->ra[k], d->dec[k], d->azimuth[k], d->elevation[k],
                         static_cast<long>(d->intensity[k]));
        std::fflush(f);
    }
    std::fclose(f);
    std::remove(path.c_str());
}

BENCHMARK(BM_FFFileSynced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFFileUnsynced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeteorBlockSynced)->Arg(10)->Arg(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeteorBlockFlushed)->Arg(10)->Arg(60)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
