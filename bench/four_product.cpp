// Speed of the four-product fold per frame, for VGA and 720p frames, sky-like noise and flat regions
// where every pixel ties with its maximum, both senses and the three kinds of frame (first, middle,
// last), beside a plain memory-streaming baseline that does per pixel what any fold must: a maximum, a
// sum and a sum of squares over planes of the same sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "capture/four_product.h"

namespace {

enum Content { kNoise = 0, kTies = 1 };
enum Kind { kFirst = 0, kMiddle = 1, kLast = 2 };

// Sky-like noise (a dim background with read noise), or flat regions of constant values (a saturated
// or dark area, or a night sky flattened by the camera) where each pixel equals its maximum in every
// frame. The noise frames are windows at different offsets into one long noise buffer, so that every
// frame of a block differs (a few frames cycled would tie with their own earlier maxima).
struct Frames {
    std::vector<uint8_t> buffer;
    size_t stride = 0;
    int count = 0;
    const uint8_t* Frame(int i) const { return buffer.data() + static_cast<size_t>(i % count) * stride; }
};

Frames MakeFrames(int cols, int rows, Content content) {
    const size_t n = static_cast<size_t>(cols) * rows;
    Frames frames;
    std::mt19937 rng(4242);
    if (content == kTies) {
        frames.count = 1;
        frames.buffer.resize(n);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                frames.buffer[static_cast<size_t>(r) * cols + c] =
                    static_cast<uint8_t>(30 + 50 * ((r / 16 + c / 16) % 4));
        return frames;
    }
    frames.count = 256;
    frames.stride = 4099; // not a multiple of the row length: each frame is a new draw for every pixel
    frames.buffer.resize(n + frames.stride * frames.count);
    std::normal_distribution<double> noise(40.0, 4.0);
    for (auto& b : frames.buffer) {
        const int v = static_cast<int>(noise(rng) + 0.5);
        b = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return frames;
}

void StampClock(void*, int32_t, capture::TimeStamp* ts) {
    *ts = {2011, 8, 12, 22, 30, 15, 123};
}

void BM_Fold(benchmark::State& state) {
    const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    const Content content = static_cast<Content>(state.range(2));
    const int32_t sense = static_cast<int32_t>(state.range(3));
    const Kind kind = static_cast<Kind>(state.range(4));
    auto frames = MakeFrames(cols, rows, content);
    auto fp = std::make_unique<capture::FourProduct>();
    capture::FourProduct_MemClear(fp.get());
    capture::FourProduct_MemSetup(fp.get(), sense, "/tmp/", rows, cols, 8);
    fp->blockClock = StampClock; // the UTC clock's cost is not the fold's
    // A whole block first, so that maxima and tie counts are those of a running block.
    for (int32_t f = 0; f < 255; ++f)
        capture::FourProduct_Compress(fp.get(), f, frames.Frame(f), rows, cols, cols);
    int32_t d = 1, i = 0;
    for (auto _ : state) {
        const int32_t counter = kind == kFirst ? 256 : kind == kLast ? 255 : d;
        capture::FourProduct_Compress(fp.get(), counter, frames.Frame(counter == 256 ? i : counter), rows,
                                      cols, cols);
        benchmark::ClobberMemory();
        i = (i + 1) % 256;
        d = d == 254 ? 1 : d + 1;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cols) * rows);
    capture::FourProduct_MemFree(fp.get());
}

// The baseline: stream the frame, a byte plane, and two 32-bit planes, keeping a maximum, a sum and a
// sum of squares. Vectorised like the fold's own passes (the benchmark itself is built at -O2).
__attribute__((noinline, optimize("O3"))) void StreamBaseline(const uint8_t* __restrict p,
                                                              uint8_t* __restrict mx,
                                                              uint32_t* __restrict sum,
                                                              uint32_t* __restrict sq, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = p[i];
        mx[i] = v > mx[i] ? v : mx[i];
        sum[i] += v;
        sq[i] += static_cast<uint16_t>(v * v);
    }
}

void BM_Baseline(benchmark::State& state) {
    const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    const size_t n = static_cast<size_t>(cols) * rows;
    auto frames = MakeFrames(cols, rows, kNoise);
    std::vector<uint8_t> mx(n, 0);
    std::vector<uint32_t> sum(n, 0), sq(n, 0);
    int i = 0;
    for (auto _ : state) {
        StreamBaseline(frames.Frame(i), mx.data(), sum.data(), sq.data(), n);
        benchmark::ClobberMemory();
        i = (i + 1) % 256;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void FoldArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cols", "rows", "ties", "sense", "kind"});
    for (auto size : {std::pair{640, 480}, std::pair{1280, 720}})
        for (int content : {kNoise, kTies})
            for (int sense : {1, -1})
                for (int kind : {kFirst, kMiddle, kLast})
                    b->Args({size.first, size.second, content, sense, kind});
}

} // namespace

BENCHMARK(BM_Baseline)
    ->ArgNames({"cols", "rows"})
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fold)->Apply(FoldArgs)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
