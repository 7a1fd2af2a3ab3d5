// Meteor segment measurement: the centroid passes, the walk both ways and its ends.
#include "detect/meteor_segments.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "ff_fixture.h"

namespace {

constexpr int32_t kRows = 48, kCols = 96, kN = 5; // 32 frames

// A meteor two rows high and two columns wide moving 5 columns per frame along row 20, visible in
// frames first..last; at frame f its left column is 10 + 5 (f - first).
fixture::FFPlanes MovingMeteor(int32_t first, int32_t last, int32_t step = 5) {
    auto p = fixture::QuietPlanes(kRows, kCols, kN);
    for (int32_t f = first; f <= last; ++f) {
        int32_t c = 10 + step * (f - first);
        for (int32_t r = 20; r <= 21; ++r)
            for (int32_t dc = 0; dc <= 1; ++dc) fixture::Put(p, r, c + dc, f, 200);
    }
    return p;
}

struct Walk {
    int32_t n;
    std::vector<detect::MeteorSegment> table;
};

Walk Measure(const fixture::FFPlanes& planes, const char* name, int32_t seed, int32_t last, int32_t seedrow,
             int32_t seedcol, int32_t length, int32_t maxsegments, double phi, int32_t threshold = 100) {
    auto rec = fixture::ReadBack(fixture::WriteFF(planes, fixture::TempFolder(), name));
    EXPECT_TRUE(rec);
    Walk w;
    w.table.resize(2 * (maxsegments > 0 ? maxsegments : 0) + 1);
    w.n = detect::KVR_GetMeteorSegments(&rec->fp, seed, last, threshold, seedrow, seedcol, length,
                                        maxsegments, w.table.data(), phi);
    return w;
}

std::vector<double> Frames(const Walk& w) {
    std::vector<double> f;
    for (int32_t k = 0; k < w.n; ++k) f.push_back(w.table[k].frame);
    return f;
}

TEST(MeteorSegments, MeteorInFrames10To14ReportedAt12GivesFiveSegmentsInOrder) {
    auto p = MovingMeteor(10, 14);
    // Reported at frame 12 at its left column 20; 10 pixels over two frames, moving along +columns.
    Walk w = Measure(p, "FF001_20110812_223015_123_0000000.bin", 12, 31, 20, 20, 10, 20, 90.0);
    ASSERT_EQ(w.n, 5);
    EXPECT_EQ(Frames(w), (std::vector<double>{10, 11, 12, 13, 14}));
    for (int32_t k = 0; k < 5; ++k) {
        const auto& s = w.table[k];
        double col = 10 + 5 * k + 0.5;
        EXPECT_NEAR(s.col, col, 0.3) << "frame " << s.frame;
        EXPECT_NEAR(s.row, 20.5, 0.3);
        EXPECT_EQ(s.intensity, 4 * 180);     // demeaned: 200 - 20 over four pixels
        EXPECT_EQ(s.intensityOdd, 2 * 180);  // row 21
        EXPECT_EQ(s.intensityEven, 2 * 180); // row 20
        EXPECT_NEAR(s.rowOdd, 21.0, 0.3);
        EXPECT_NEAR(s.rowEven, 20.0, 0.3);
    }
}

TEST(MeteorSegments, WalkEnds) {
    struct Case {
        const char* what;
        int32_t first, last, seed, lastAllowed, maxsegments;
        std::vector<double> frames;
    };
    const Case cases[] = {
        {"seed at frame 0: nothing backward", 0, 4, 0, 31, 20, {0, 1, 2, 3, 4}},
        {"seed at the last frame: nothing forward", 27, 31, 31, 31, 20, {27, 28, 29, 30, 31}},
        {"last allowed frame cuts the forward walk", 10, 14, 12, 12, 20, {10, 11, 12}},
        {"maxsegments 1: one each side", 10, 14, 12, 31, 1, {11, 12, 13}},
        {"maxsegments 0: the seed alone", 10, 14, 12, 31, 0, {12}},
    };
    for (const Case& c : cases) {
        auto p = MovingMeteor(c.first, c.last);
        int32_t seedcol = 10 + 5 * (c.seed - c.first);
        Walk w = Measure(p, "FF001_20110812_223015_123_0000000.bin", c.seed, c.lastAllowed, 20, seedcol, 10,
                         c.maxsegments, 90.0);
        EXPECT_EQ(Frames(w), c.frames) << c.what;
    }
}

TEST(MeteorSegments, ImageEdgeEndsTheWalk) {
    // Moving 30 columns per frame, each frame's streak 30 columns long and 4 rows high from column 10 + 30 (f
    // - 10): the prediction for frame 13 (column ~112) is outside the 96 columns.
    auto p = fixture::QuietPlanes(kRows, kCols, kN);
    for (int32_t f = 10; f <= 12; ++f)
        for (int32_t r = 20; r <= 23; ++r)
            for (int32_t c = 10 + 30 * (f - 10); c < 40 + 30 * (f - 10) && c < kCols; ++c)
                fixture::Put(p, r, c, f, 200);
    Walk w = Measure(p, "FF001_20110812_223015_123_0000000.bin", 10, 31, 20, 10, 60, 20, 90.0);
    EXPECT_EQ(Frames(w), (std::vector<double>{10, 11, 12}));
}

TEST(MeteorSegments, LengthZeroPredictsTheLastCentroidWithANineWideWindow) {
    // A stationary source in frames 10..14 at rows 20-21, columns 30-31.
    auto p = fixture::QuietPlanes(kRows, kCols, kN);
    for (int32_t f = 10; f <= 14; ++f) {
        // A different pixel pair each frame so that each frame has its own maxima, drifting by one
        // column: the 9-wide window follows it.
        fixture::Put(p, 20, 30 + (f - 10), f, 200);
        fixture::Put(p, 21, 30 + (f - 10), f, 200);
    }
    Walk w = Measure(p, "FF001_20110812_223015_123_0000000.bin", 12, 31, 20, 32, 0, 20, 0.0);
    EXPECT_EQ(Frames(w), (std::vector<double>{10, 11, 12, 13, 14}));
    EXPECT_NEAR(w.table[0].col, 30.0, 0.3);
    EXPECT_NEAR(w.table[4].col, 34.0, 0.3);
}

TEST(MeteorSegments, OneBrightFieldOnlyEndsTheWalk) {
    auto p = MovingMeteor(10, 14);
    // In frame 13 only the odd row (21) is bright: the even-rows intensity falls below the threshold.
    for (int32_t dc = 0; dc <= 1; ++dc) {
        size_t i = (size_t)20 * kCols + 25 + dc;
        p.maxPixel[i] = p.avePixel[i];
    }
    Walk w = Measure(p, "FF001_20110812_223015_123_0000000.bin", 12, 31, 20, 20, 10, 20, 90.0);
    EXPECT_EQ(Frames(w), (std::vector<double>{10, 11, 12}));
    // With a threshold of 0 the empty field passes (and so do the empty frames before frame 10).
    Walk w0 = Measure(p, "FF001_20110812_223015_123_0000000.bin", 12, 14, 20, 20, 10, 20, 90.0, 0);
    auto f0 = Frames(w0);
    ASSERT_GE(f0.size(), 5u);
    EXPECT_EQ(std::vector<double>(f0.end() - 3, f0.end()), (std::vector<double>{12, 13, 14}));
}

// SegmentCentroid on hand-made images.
struct Images {
    std::vector<int16_t> flat, demeaned;
    Images() : flat(40 * 40, 0), demeaned(40 * 40, 0) {}
    detect::SegmentImages View() const { return {flat.data(), demeaned.data(), 40, 40}; }
    void Set(int r, int c, int16_t v, int16_t d) {
        flat[r * 40 + c] = v;
        demeaned[r * 40 + c] = d;
    }
};

TEST(SegmentCentroid, WeightOf255GrowsTheWindowForTheRemainingPasses) {
    Images im;
    im.Set(20, 20, 255, 50);
    im.Set(20, 30, 100, 7); // 10 columns away: outside half window 4, inside half window 12
    auto r = detect::SegmentCentroid(im.View(), 20, 20, 9, detect::kAllRows);
    EXPECT_NEAR(r.col, (255.0 * 20 + 100.0 * 30) / 355.0, 1e-9);
    EXPECT_DOUBLE_EQ(r.row, 20.0);
    EXPECT_EQ(r.intensity, 57);
    // Below 255 the window stays 9 wide.
    im.Set(20, 20, 254, 50);
    r = detect::SegmentCentroid(im.View(), 20, 20, 9, detect::kAllRows);
    EXPECT_DOUBLE_EQ(r.col, 20.0);
    EXPECT_EQ(r.intensity, 50);
}

TEST(SegmentCentroid, PassWithoutWeightsRecentresAtTheOrigin) {
    Images im;
    im.Set(2, 3, 50, 9); // far from (20, 20), within 4 of (0, 0)
    auto r = detect::SegmentCentroid(im.View(), 20, 20, 9, detect::kAllRows);
    EXPECT_DOUBLE_EQ(r.row, 2.0);
    EXPECT_DOUBLE_EQ(r.col, 3.0);
    EXPECT_EQ(r.intensity, 9);
}

TEST(SegmentCentroid, RowSelectorsAndNegativeWeights) {
    Images im;
    im.Set(20, 20, 100, 10); // even row
    im.Set(21, 22, 100, 20); // odd row
    im.Set(19, 18, -5, 3);   // negative weight: no centroid weight, but its intensity counts
    auto odd = detect::SegmentCentroid(im.View(), 20, 20, 9, detect::kOddRows);
    EXPECT_DOUBLE_EQ(odd.row, 21.0);
    EXPECT_DOUBLE_EQ(odd.col, 22.0);
    EXPECT_EQ(odd.intensity, 23);
    auto even = detect::SegmentCentroid(im.View(), 20, 20, 9, detect::kEvenRows);
    EXPECT_DOUBLE_EQ(even.row, 20.0);
    EXPECT_EQ(even.intensity, 10);
    auto all = detect::SegmentCentroid(im.View(), 20, 20, 9, detect::kAllRows);
    EXPECT_DOUBLE_EQ(all.row, 20.5);
    EXPECT_DOUBLE_EQ(all.col, 21.0);
    EXPECT_EQ(all.intensity, 33);
}

} // namespace

namespace fast {

constexpr int32_t kRows = 64, kCols = 320, kN = 8; // 256 frames, as the station's blocks

// A quiet night's image as the camera gives it: every pixel has its maximum, 2.75 standard deviations
// over its mean, in one frame of the block picked at random, so every frame holds about one pixel in 256
// above the mean by chance. A meteor moving `speed` columns a frame along rows top..top + 2 (by the
// field's bottom edge unless told) shows in frames 10..14 (its streak in frame f from column
// 10 + speed (f - 10), speed columns long), its pixels at `grey`.
fixture::FFPlanes NoisyNightWithFastMeteor(int32_t speed, int32_t grey = 200, int32_t top = 59) {
    auto p = fixture::QuietPlanes(kRows, kCols, kN, 20, 4);
    uint64_t h = 0x1234567;
    for (size_t i = 0; i < p.maxPixel.size(); ++i) {
        h = h * 6364136223846793005ULL + 1442695040888963407ULL;
        p.maxPixel[i] = 31;
        p.maxFrame[i] = (uint8_t)(h >> 56);
    }
    for (int32_t f = 10; f <= 14; ++f)
        for (int32_t r = top; r <= top + 2; ++r)
            for (int32_t c = 10 + speed * (f - 10); c < 10 + speed * (f - 9) && c < kCols; ++c)
                fixture::Put(p, r, c, f, (uint8_t)grey);
    return p;
}

} // namespace fast

TEST(MeteorSegments, FastMeteorGivesNoSegmentAfterItsLastFrame) {
    // Reported at frame 12 with its track length (twice the speed), moving along +columns; the segment
    // threshold 6 is the station's (1.5 x the median deviation of 4). Each speed's window sums noise of
    // its own area; the walk must end with the meteor at frame 14 whatever the speed.
    for (int32_t speed : {4, 8, 20, 34}) {
        SCOPED_TRACE(speed);
        auto p = fast::NoisyNightWithFastMeteor(speed);
        const int32_t seedcol = 10 + 2 * speed + speed / 2;
        Walk w =
            Measure(p, "FF001_20110812_223015_123_0000000.bin", 12, 255, 60, seedcol, 2 * speed, 20, 90.0, 6);
        EXPECT_EQ(Frames(w), (std::vector<double>{10, 11, 12, 13, 14}));
    }
}

TEST(MeteorSegments, FastMeteorsWalkEndsWhereTheMeasuredPlaceTurnsBack) {
    // Past the meteor's end the wide window of a fast meteor finds the glow left on its track behind it:
    // the light of a frame beyond either end lies back along the way the meteor came (rows 62..63 beside its
    // streak, so the streak's own pixels keep their frames). Its sum passes the threshold, but its centroid
    // steps back against the motion, and the walk ends there.
    const struct {
        const char* what;
        int32_t speed, glowFrame, glowFirstCol, glowLastCol;
    } cases[] = {
        {"after the end, 8 px/frame", 8, 15, 40, 48},
        {"after the end, 20 px/frame", 20, 15, 90, 100},
        {"before the start, walking backwards", 8, 9, 12, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = fast::NoisyNightWithFastMeteor(c.speed);
        for (int32_t r = 62; r <= 63; ++r)
            for (int32_t col = c.glowFirstCol; col <= c.glowLastCol; ++col)
                fixture::Put(p, r, col, c.glowFrame, 120);
        const int32_t seedcol = 10 + 2 * c.speed + c.speed / 2;
        Walk w = Measure(p, "FF001_20110812_223015_123_0000000.bin", 12, 255, 60, seedcol, 2 * c.speed, 20,
                         90.0, 6);
        EXPECT_EQ(Frames(w), (std::vector<double>{10, 11, 12, 13, 14}));
    }
}

TEST(MeteorSegments, FastMeteorsWalkDropsTheFadedFramesAtItsEnd) {
    // Beside a bright fast meteor's end the sky's noise crowds by chance into the predicted place: a
    // clump of maxima in the frame after its end, ahead along its motion. The clump passes the window's
    // threshold and does not turn back, but it holds under a twentieth of the meteor's light, and the walk
    // drops it. A faint meteor's frames (all alike) all stay; so does a faint light before the start (a
    // meteor's light rises there from nothing) and one whose window the field's edge cuts (a meteor
    // leaving the field shows only the part of its streak still inside).
    const struct {
        const char* what;
        int32_t speed, meteorGrey, top, clumpFrame, clumpFirstCol, clumpGrey;
        std::vector<double> frames;
    } cases[] = {
        {"after the end, 8 px/frame", 8, 250, 28, 15, 56, 90, {10, 11, 12, 13, 14}},
        {"after the end, 20 px/frame", 20, 250, 28, 15, 111, 130, {10, 11, 12, 13, 14}},
        {"before the start, 8 px/frame", 8, 250, 28, 9, 6, 90, {9, 10, 11, 12, 13, 14}},
        {"faint meteor: clump a twentieth or more", 8, 60, 28, 15, 56, 90, {10, 11, 12, 13, 14, 15}},
        {"at the field's edge", 8, 250, 59, 15, 56, 90, {10, 11, 12, 13, 14, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = fast::NoisyNightWithFastMeteor(c.speed, c.meteorGrey, c.top);
        for (int32_t r = c.top + 1; r <= c.top + 2; ++r)
            fixture::Put(p, r, c.clumpFirstCol, c.clumpFrame, (uint8_t)c.clumpGrey);
        const int32_t seedcol = 10 + 2 * c.speed + c.speed / 2;
        Walk w = Measure(p, "FF001_20110812_223015_123_0000000.bin", 12, 255, c.top + 1, seedcol, 2 * c.speed,
                         20, 90.0, 6);
        EXPECT_EQ(Frames(w), c.frames);
    }
}

TEST(MeteorSegments, WindowThresholdIsAMarginOverWhatChancePutsIntoTheWindow) {
    const struct {
        int32_t threshold;
        double pixels, chance;
        int32_t expected;
    } cases[] = {
        {20, 81, 0.03, 20},  {20, 361, 0.03, 21}, {20, 4761, 0.03, 285}, {20, 2380.5, 0.03, 142},
        {20, 4761, 0.0, 20}, {-5, 81, 0.03, -5},  {0, 4761, 0.03, 0},    {20, 4761, 1e9, INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect::ThresholdForWindow(c.threshold, c.pixels, c.chance), c.expected)
            << c.threshold << " " << c.pixels << " " << c.chance;
}

TEST(MeteorSegments, ChanceExcessIsTheMeanExcessOfTheMaximaOverTheBlocksFrames) {
    auto p = fixture::QuietPlanes(kRows, kCols, kN);                  // 32 frames
    for (int32_t c = 0; c < kCols; ++c) fixture::Put(p, 3, c, 7, 84); // one row 64 over its mean
    auto rec = fixture::ReadBack(
        fixture::WriteFF(p, fixture::TempFolder(), "FF001_20110812_223015_123_0000000.bin"));
    ASSERT_TRUE(rec);
    EXPECT_DOUBLE_EQ(detect::ChanceExcessPerPixel(&rec->fp), 64.0 / kRows / 32.0);
}
