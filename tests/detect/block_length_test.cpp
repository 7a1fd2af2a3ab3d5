// Blocks shorter than 256 frames (KVR_Video2FF --powerof2 folds 16 to 128): the FF planes' search measures
// a block against its own length, so a meteor in a short block is found as it is in a long one, and the
// time thresholds are taken in frames of the file's own rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "detect/detection_thresholds.h"
#include "detect/slow_streaks.h"
#include "ff_fixture.h"

namespace {

// A sky whose pixels hold their maxima evenly over the block's frames, half a deviation above their
// means (too little for any gathering to mark), as the noise of a real sky does.
fixture::FFPlanes EvenSky(int32_t N) {
    fixture::FFPlanes p = fixture::QuietPlanes(200, 320, N);
    const uint32_t frames = 1u << N;
    for (size_t i = 0; i < p.maxPixel.size(); ++i) {
        const uint32_t h = (uint32_t)i * 2654435761u;
        p.maxFrame[i] = (uint8_t)((h >> 8) % frames);
        p.maxPixel[i] = (uint8_t)(p.avePixel[i] + 5);
    }
    return p;
}

using fixture::Track;

TEST(BlockLength, AShortBlockIsSearchedAsALongOne) {
    struct Case {
        const char* what;
        int32_t N;     // the block holds 2^N frames
        Track track;   // frames counted in the block
        int32_t found; // tracks the planes' search takes
    };
    // The coherent pass takes a short meteor at the noise floor only where the block's maxima do not crowd
    // into its frames; a faint track coming in over the field's edge only when it ends well inside the
    // block. Both measured against 256 frames, a block of 64 had every frame crowded (the meteor was lost)
    // and no end near its last frame (the craft's piece was taken).
    const Case cases[] = {
        {"a short meteor 2.4 deviations up, in a block of 256 frames",
         8,
         {60, 50, 3.0, 1.0, 100, 105, 44, 3},
         1},
        {"the same meteor in a block of 64 frames", 6, {60, 50, 3.0, 1.0, 30, 35, 44, 3}, 1},
        {"the same meteor in a block of 128 frames", 7, {60, 50, 3.0, 1.0, 60, 65, 44, 3}, 1},
        {"a faint track in over the field's edge ending 10 frames before a 256-frame block's end",
         8,
         {0, 50, 2.0, 0.5, 200, 245, 80, 2},
         0},
        {"the same ending 10 frames before a 64-frame block's end", 6, {0, 50, 2.0, 0.5, 8, 53, 80, 2}, 0},
        {"the same ending well inside a 64-frame block", 6, {0, 50, 2.0, 0.5, 2, 40, 80, 2}, 1},
    };
    static const std::string folder = fixture::TempFolder();
    int k = 0;
    for (const Case& c : cases) {
        fixture::FFPlanes p = EvenSky(c.N);
        fixture::DrawTrack(p, c.track);
        auto ff = fixture::ReadBack(fixture::WriteFF(
            p, folder, "FF001_20251216_000000_000_00001" + std::to_string(10 + k++) + ".bin"));
        ASSERT_NE(ff, nullptr) << c.what;
        ASSERT_EQ(ff->fp.framesPerBlock, 1 << c.N) << c.what;
        detect::SlowStreakWork work;
        EXPECT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), c.found) << c.what;
    }
}

// The time thresholds in frames: at the real recordings' 25 frames a second each is the count of frames the
// search used before its times were kept in seconds; at other rates the same times; a rate missing or
// absurd is taken as 25.
TEST(BlockLength, TimeThresholdsFollowTheFrameRate) {
    const detect::FrameThresholds at25 = detect::ThresholdsInFrames(25.0);
    const struct {
        const char* name;
        int32_t frames, expected;
    } counts[] = {
        {"slowTimeGap", at25.slowTimeGap, 4},
        {"faintTimeGap", at25.faintTimeGap, 3},
        {"edgeTrackBlockMargin", at25.edgeTrackBlockMargin, 16},
        {"runOnSkip", at25.runOnSkip, 4},
        {"runOn", at25.runOn, 24},
        {"coherentMax", at25.coherentMax, 24},
        {"steadyTrail", at25.steadyTrail, 16},
        {"steadyEdgeTrail", at25.steadyEdgeTrail, 8},
        {"steadyLongTrail", at25.steadyLongTrail, 48},
        {"steadyBlockEdge", at25.steadyBlockEdge, 8},
        {"steadyCrossing", at25.steadyCrossing, 100},
        {"craftBefore", at25.craftBefore, 160},
        {"craftAfter", at25.craftAfter, 200},
        {"craftBothBlocks", at25.craftBothBlocks, 240},
        {"craftAcrossEnd", at25.craftAcrossEnd, 112},
        {"meteorStart", at25.meteorStart, 64},
        {"flash", at25.flash, 4},
        {"minFlashSpacing", at25.minFlashSpacing, 8},
        {"blinkTrail", at25.blinkTrail, 8},
        {"flashAgainMin", at25.flashAgainMin, 15},
        {"flashAgainMax", at25.flashAgainMax, 48},
        {"flashAgain", at25.flashAgain, 3},
        {"flashAgainSpan", at25.flashAgainSpan, 8},
        {"pieceGap", at25.pieceGap, 45},
        {"craftSlack", at25.craftSlack, 8},
    };
    for (const auto& c : counts) EXPECT_EQ(c.frames, c.expected) << c.name;

    const detect::FrameThresholds at50 = detect::ThresholdsInFrames(50.0);
    EXPECT_EQ(at50.craftAfter, 400);
    EXPECT_EQ(at50.flashAgainMin, 30);
    // Counts of the sampling stay counts of frames at any rate.
    EXPECT_EQ(at50.flash, 4);
    EXPECT_EQ(at50.steadyEdgeTrail, 8);
    for (const double absurd : {0.0, -30.0, 1e6, std::nan("")})
        EXPECT_EQ(detect::ThresholdsInFrames(absurd).craftAfter, 200) << absurd;
}

} // namespace
