// The noise figures of an FF block, the peer-style fold, and the simulated sky's real-noise option
// measured against the figures of real recordings that it is drawn from.
#include "platform/sim_noise_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim_sky.h"

namespace {

using platform::NoiseFigures;
using platform::NoisePlanes;

// Four planes of rows x cols, filled by the test.
struct Planes {
    int32_t rows, cols;
    std::vector<uint8_t> max, frame, mean, std;
    Planes(int32_t r, int32_t c, uint8_t m, uint8_t s)
        : rows(r), cols(c), max((size_t)r * c, m), frame((size_t)r * c, 0), mean((size_t)r * c, m),
          std((size_t)r * c, s) {}
    NoisePlanes View() const {
        NoisePlanes p;
        p.rows = rows;
        p.cols = cols;
        p.max = max.data();
        p.frame = frame.data();
        p.mean = mean.data();
        p.std = std.data();
        return p;
    }
};

TEST(NoiseFigures, ExcessTailCountsEachLevel) {
    // Mean 20, deviation 2: the maximum 10 above the mean on a quarter of the pixels (excess 5), 4
    // above on the rest (excess 2).
    Planes p(64, 64, 20, 2);
    for (size_t i = 0; i < p.max.size(); ++i) p.max[i] = i % 4 == 0 ? 30 : 24;
    NoiseFigures f;
    platform::MeasureNoiseFigures(p.View(), &f);
    EXPECT_DOUBLE_EQ(f.excessOver[0], 0.25); // >= 3
    EXPECT_DOUBLE_EQ(f.excessOver[2], 0.25); // >= 5
    EXPECT_DOUBLE_EQ(f.excessOver[3], 0.0);  // >= 6
    EXPECT_DOUBLE_EQ(f.excessP50, 2.0);
    EXPECT_DOUBLE_EQ(f.stdP50, 2.0);
}

TEST(NoiseFigures, FramesSharedByTilesAreToldFromFramesSharedAcrossTheirEdges) {
    struct Case {
        const char* name;
        std::function<uint8_t(int32_t x, int32_t y)> frame;
        double inside, across8;
    };
    const Case cases[] = {
        // Every 8 x 8 tile its own frame: neighbours inside agree, across an edge never.
        {"per tile", [](int32_t x, int32_t y) { return (uint8_t)((x / 8 * 7 + y / 8 * 13) % 256); }, 1.0,
         0.0},
        // Tiles shifted by four pixels: half the inside pairs straddle the shifted edges, every pair
        // across a tile edge lies inside a shifted tile.
        {"shifted tiles",
         [](int32_t x, int32_t y) { return (uint8_t)(((x + 4) / 8 * 7 + (y + 4) / 8 * 13) % 256); },
         6.0 / 7.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Planes p(64, 64, 20, 2);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) p.frame[(size_t)y * 64 + x] = c.frame(x, y);
        NoiseFigures f;
        platform::MeasureNoiseFigures(p.View(), &f);
        EXPECT_NEAR(f.agreeInside, c.inside, 1e-9);
        EXPECT_NEAR(f.agreeAcross8, c.across8, 1e-9);
    }
}

TEST(NoiseFigures, LoneHotPixelIsCountedAndAStarIsNot) {
    Planes p(64, 64, 20, 2);
    p.mean[(size_t)20 * 64 + 20] = p.max[(size_t)20 * 64 + 20] = 60; // alone
    // A star: a 3 x 3 blob, its neighbours lit too.
    for (int32_t v = -1; v <= 1; ++v)
        for (int32_t u = -1; u <= 1; ++u) {
            const size_t i = (size_t)(40 + v) * 64 + 40 + u;
            p.mean[i] = p.max[i] = (u || v) ? 45 : 70;
        }
    NoiseFigures f;
    platform::MeasureNoiseFigures(p.View(), &f);
    EXPECT_DOUBLE_EQ(f.hotShare, 1.0 / (64.0 * 64.0));
    EXPECT_DOUBLE_EQ(f.hotRiseP50, 40.0);
}

TEST(NoiseFigures, SkippedPixelsAreLeftOut) {
    Planes p(64, 64, 20, 2);
    std::vector<uint8_t> skip(p.max.size(), 0);
    for (size_t i = 0; i < p.max.size(); i += 2) p.max[i] = 40, skip[i] = 1; // a "meteor" on half the pixels
    NoisePlanes v = p.View();
    NoiseFigures f;
    platform::MeasureNoiseFigures(v, &f);
    EXPECT_DOUBLE_EQ(f.excessOver[3], 0.5);
    v.skip = skip.data();
    platform::MeasureNoiseFigures(v, &f);
    EXPECT_DOUBLE_EQ(f.excessOver[3], 0.0);
}

TEST(PeerFold, LeavesOutTheFourHighestAndTakesATiedFrame) {
    platform::PeerFold fold;
    platform::PeerFoldInit(fold, 1, 2);
    // Pixel 0: 10 in every frame but 50 in frames 3 and 7 and 30 in 5 and 9 (the four highest); pixel 1:
    // 10 and 12 alternating.
    for (int k = 0; k < 20; ++k) {
        uint8_t g[2] = {(uint8_t)(k == 3 || k == 7   ? 50
                                  : k == 5 || k == 9 ? 30
                                                     : 10),
                        (uint8_t)(k % 2 ? 12 : 10)};
        platform::PeerFoldAdd(fold, g);
    }
    const NoisePlanes p = platform::PeerFoldFinish(fold);
    EXPECT_EQ(p.frames, 20);
    EXPECT_EQ(p.max[0], 50);
    EXPECT_TRUE(p.frame[0] == 3 || p.frame[0] == 7) << (int)p.frame[0];
    EXPECT_EQ(p.mean[0], 10);
    EXPECT_EQ(p.std[0], 1); // no spread left: the floor
    EXPECT_EQ(p.max[1], 12);
    EXPECT_EQ(p.frame[1] % 2, 1);
    // Left: six 12s and ten 10s: mean 10.75, deviation 0.97.
    EXPECT_EQ(p.mean[1], 11);
    EXPECT_EQ(p.std[1], 1);
}

// One folded block of a meteor-free simulated night, measured.
NoiseFigures FoldedBlock(bool realNoise, int32_t w, int32_t h) {
    platform::SimSkyOptions o;
    o.seed = 9;
    o.width = w;
    o.height = h;
    o.rate = 25.0;
    o.meteorsPerHour = 0;
    o.satellitesPerHour = 0;
    o.realNoise = realNoise;
    platform::SimSky sky;
    platform::SimSkyInit(sky, o);
    platform::PeerFold fold;
    platform::PeerFoldInit(fold, h, w);
    std::vector<uint8_t> grey((size_t)w * h);
    for (int k = 0; k < 256; ++k) {
        platform::SimSkyFrame(sky, k, grey.data());
        platform::PeerFoldAdd(fold, grey.data());
    }
    NoiseFigures f;
    platform::MeasureNoiseFigures(platform::PeerFoldFinish(fold), &f);
    return f;
}

// The figures that make false detections on real skies, each within a band around the real record:
// the tail of the excess, how the frames of the maxima cluster in space, and the bright pixels' tiles.
// The bands allow one small block's scatter (about 50,000 pixels; the tail's share at 10 deviations is
// a few dozen pixels) and the simulation's own misfit, which bench_sky_noise_real shows in full.
struct Band {
    const char* name;
    std::function<double(const NoiseFigures&)> get;
    double low, high; // as factors of the record's figure
};

const std::vector<Band>& Bands() {
    static const std::vector<Band> b = {
        // The bulk of the excess fits worst (a simulated maximum stands 1.5 to 2 deviations above the
        // mean, a real one 1.3): a known misfit, bounded here so that it does not grow.
        {"median excess", [](const NoiseFigures& f) { return f.excessP50; }, 0.75, 1.6},
        {"excess >= 4", [](const NoiseFigures& f) { return f.excessOver[1]; }, 0.33, 3.0},
        {"excess >= 6", [](const NoiseFigures& f) { return f.excessOver[3]; }, 0.33, 3.0},
        {"excess >= 10", [](const NoiseFigures& f) { return f.excessOver[5]; }, 0.33, 3.0},
        {"same frame inside a tile", [](const NoiseFigures& f) { return f.agreeInside; }, 0.5, 2.0},
        {"same frame across a tile edge", [](const NoiseFigures& f) { return f.agreeAcross8; }, 0.33, 2.0},
        {"bright pixels' tile in their frame", [](const NoiseFigures& f) { return f.brightTileSameFrame; },
         0.33, 3.0},
        {"median deviation", [](const NoiseFigures& f) { return f.stdP50; }, 0.66, 1.5},
    };
    return b;
}

bool InBand(const Band& b, const NoiseFigures& f) {
    const double v = b.get(f), r = b.get(platform::kRealNoiseFigures);
    return v >= b.low * r && v <= b.high * r;
}

TEST(SimSkyRealNoise, FoldedBlockShowsTheRealRecordsFigures) {
    const NoiseFigures f = FoldedBlock(true, 320, 176);
    for (const Band& b : Bands())
        EXPECT_TRUE(InBand(b, f)) << b.name << ": " << b.get(f) << " against the record's "
                                  << b.get(platform::kRealNoiseFigures);
}

TEST(SimSkyRealNoise, ThePlainSkyDoesNotShowThem) {
    // The bands tell the two skies apart: the plain sky's white noise has no tail, no clusters.
    const NoiseFigures f = FoldedBlock(false, 320, 176);
    int outside = 0;
    for (const Band& b : Bands()) outside += !InBand(b, f);
    EXPECT_GE(outside, 5);
}

TEST(SimSkyRealNoise, OptionParsesAndIsOffByDefault) {
    platform::SimSkyOptions o;
    std::string error;
    EXPECT_FALSE(o.realNoise);
    ASSERT_TRUE(platform::SimSkyParseOptions("seed=3,noise=real", &o, &error)) << error;
    EXPECT_TRUE(o.realNoise);
    ASSERT_TRUE(platform::SimSkyParseOptions("noise=plain", &o, &error)) << error;
    EXPECT_FALSE(o.realNoise);
    EXPECT_FALSE(platform::SimSkyParseOptions("noise=loud", &o, &error));
    EXPECT_NE(error.find("noise=loud"), std::string::npos) << error;
}

TEST(SimSkyRealNoise, FramesDependOnlyOnSeedAndFrameNumber) {
    platform::SimSkyOptions o;
    o.width = 96;
    o.height = 64;
    o.realNoise = true;
    platform::SimSky a, b;
    platform::SimSkyInit(a, o);
    platform::SimSkyInit(b, o);
    std::vector<uint8_t> fa(96 * 64), fb(96 * 64), other(96 * 64);
    platform::SimSkyFrame(a, 41, fa.data());
    platform::SimSkyFrame(b, 3, other.data()); // another frame first
    platform::SimSkyFrame(b, 41, fb.data());
    EXPECT_EQ(fa, fb);
    EXPECT_NE(fa, other);
}

} // namespace
