// The arithmetic of the night's pictures: the contrast stretch of a crop, the montage's grid and which
// meteors are faint (and get the deviation view).
#include "ffview_pictures.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// A crop of n pixels: background at level bg, a track of track pixels at level peak.
std::vector<uint8_t> Crop(size_t n, uint8_t bg, size_t track, uint8_t peak) {
    std::vector<uint8_t> v(n, bg);
    for (size_t i = 0; i < track; ++i) v[i * 7 % n] = peak;
    return v;
}

TEST(PictureLayout, StretchRunsFromTheBackgroundToTheTrack) {
    struct Case {
        const char* what;
        std::vector<uint8_t> values;
        int low, high;
    } cases[] = {
        // 64 x 64 crop, sky at 30, a faint track (3% of the pixels) at 45: black sky, white track.
        {"faint track", Crop(4096, 30, 120, 45), 30, 46},
        // The same with a bright track: its level sets the top.
        {"bright track", Crop(4096, 30, 120, 200), 30, 200},
        // A star of 4 pixels (0.1%) does not set the top; the span is kept at 16 levels.
        {"flat sky and a star", Crop(4096, 30, 4, 255), 30, 46},
        // A saturated crop: the span is kept below 255.
        {"white", std::vector<uint8_t>(100, 255), 239, 255},
        {"black", std::vector<uint8_t>(100, 0), 0, 16},
    };
    for (const Case& c : cases) {
        ffview::Stretch s = ffview::StretchLimits(c.values);
        EXPECT_EQ(s.low, c.low) << c.what;
        EXPECT_EQ(s.high, c.high) << c.what;
    }
    ffview::Stretch s{30, 46};
    EXPECT_EQ(ffview::Stretched(29, s), 0);
    EXPECT_EQ(ffview::Stretched(30, s), 0);
    EXPECT_EQ(ffview::Stretched(38, s), 127);
    EXPECT_EQ(ffview::Stretched(46, s), 255);
    EXPECT_EQ(ffview::Stretched(250, s), 255);
}

TEST(PictureLayout, MontageGridGrowsWithTheNightAndIsCapped) {
    struct Case {
        int n, columns, rows, tile, shown;
    } cases[] = {
        {0, 1, 1, 256, 0},      {1, 1, 1, 256, 1},      {2, 2, 1, 256, 2},       {4, 2, 2, 256, 4},
        {5, 3, 2, 256, 5},      {10, 4, 3, 256, 10},    {30, 6, 5, 205, 30},     {64, 8, 8, 152, 64},
        {100, 8, 13, 152, 100}, {240, 8, 30, 152, 240}, {5000, 8, 30, 152, 240},
    };
    for (const Case& c : cases) {
        ffview::MontageGrid g = ffview::MontageLayout(c.n);
        EXPECT_EQ(g.columns, c.columns) << c.n;
        EXPECT_EQ(g.rows, c.rows) << c.n;
        EXPECT_EQ(g.tile, c.tile) << c.n;
        EXPECT_EQ(g.shown, c.shown) << c.n;
        EXPECT_GE(g.columns * g.rows, g.shown) << c.n;
        // The montage stays a picture a screen or a phone can show: some 1300 pixels wide at most.
        EXPECT_LE(g.columns * (g.tile + 8) + 8, 1300) << c.n;
    }
}

TEST(PictureLayout, AMeteorIsFaintWhenItsTrackHidesInTheMaximumPlanesSpeckle) {
    // A 100 x 80 picture: maximum plane at 40 (sky), deviation 3 grey levels; a track on row 40 from
    // column 20 to 60 at the given level.
    constexpr int32_t kCols = 100, kRows = 80;
    struct Case {
        int track, deviation;
        bool faint;
    } cases[] = {
        {40, 3, true},  // not above the sky at all
        {51, 3, true},  // 11 levels: under 4 deviations (12)
        {52, 3, false}, // 12 levels: 4 deviations
        {90, 3, false}, // bright
        {43, 0, true},  // a deviation of 0 counts as one level: 3 levels are under 4
        {45, 0, false}, // and 5 are not
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> maxPlane(kCols * kRows, 40), stdPlane(kCols * kRows, c.deviation);
        ffview::LoggedMeteor m;
        for (int x = 20; x <= 60; x += 4) {
            for (int dx = 0; dx < 4; ++dx) maxPlane[40 * kCols + x + dx] = c.track;
            m.col.push_back(x + 0.4);
            m.row.push_back(40.2);
            m.frame.push_back(100 + x / 4.0);
        }
        ffview::Box b = ffview::CropAround(m, kCols, kRows);
        EXPECT_EQ(ffview::IsFaint(m, maxPlane.data(), stdPlane.data(), kCols, kRows, b), c.faint)
            << c.track << " " << c.deviation;
    }
}

} // namespace
