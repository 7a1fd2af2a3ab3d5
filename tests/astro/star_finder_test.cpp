// The star finder on a small drawn image: stars are found at their centres; hot pixels, saturated
// stars, burnt-in text bands and the frame's edges are left out.
#include "astro/star_finder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace astro;

namespace {

struct Drawn {
    double x, y, amplitude;
};

std::vector<float> Image(int w, int h, const std::vector<Drawn>& stars) {
    std::vector<float> img((size_t)w * h);
    uint32_t seed = 99;
    for (float& v : img) {
        seed = seed * 1664525u + 1013904223u;
        v = 20.0f + (float)((seed >> 24) % 5) - 2.0f; // sky 20 with a little noise
    }
    for (const Drawn& s : stars)
        for (int y = (int)s.y - 4; y <= (int)s.y + 4; ++y)
            for (int x = (int)s.x - 4; x <= (int)s.x + 4; ++x) {
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                float& v = img[(size_t)y * w + x];
                v = std::min(255.0f, v + (float)(s.amplitude * std::exp(-d2 / (2 * 1.1 * 1.1))));
            }
    return img;
}

TEST(StarFinder, FindsStarsAtTheirCentresAndLeavesOutWhatIsNotAStar) {
    const int w = 200, h = 150;
    std::vector<Drawn> stars = {{50.3, 60.7, 80}, {120.6, 40.2, 40}, {150.5, 110.5, 120}};
    std::vector<float> img = Image(w, h, stars);
    std::vector<Drawn> more = {{90.0, 100.0, 900}, // saturated
                               {30.2, 5.4, 80},    // in the text band at the top
                               {196.0, 80.0, 80}}; // on the edge
    std::vector<float> all = Image(w, h, [&] {
        std::vector<Drawn> v = stars;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    }());
    all[(size_t)20 * w + 170] = 200.0f; // hot pixel
    StarFinderOptions o;
    o.border = 6;
    o.textTop = 12;
    double noise = 0;
    std::vector<FoundStar> found = FindStars(all.data(), w, h, o, &noise);
    EXPECT_GT(noise, 0.5);
    EXPECT_LT(noise, 3.0);
    ASSERT_EQ(found.size(), stars.size());
    for (const Drawn& s : stars) {
        bool seen = false;
        for (const FoundStar& f : found)
            if (std::hypot(f.x - s.x, f.y - s.y) < 0.15) seen = true;
        EXPECT_TRUE(seen) << s.x << " " << s.y;
    }
    EXPECT_GT(found[0].flux, found[1].flux) << "brightest first";
    EXPECT_GT(found[1].flux, found[2].flux);
}

TEST(StarFinder, AnEmptySkyHasNoStars) {
    std::vector<float> img = Image(160, 120, {});
    EXPECT_TRUE(FindStars(img.data(), 160, 120, StarFinderOptions{}).empty());
}

} // namespace
