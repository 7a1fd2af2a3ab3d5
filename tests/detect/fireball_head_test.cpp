// A fireball's lit head: the tracks the search measures inside it, in its frames, are the fireball's; a
// second meteor crossing its path, a track beside it beyond its head, and a track beside a thin meteor
// are meteors of their own.
#include "detect/fireball_head.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "detect/detection_log.h"
#include "ff_fixture.h"

namespace {

// The fireball: its centre moves 1.5 pixels a frame to the right along row 100 from column 40 at frame
// 20, for 60 frames.
constexpr int kFirst = 20, kLast = 79;
constexpr double kRow = 100, kCol0 = 40, kSpeed = 1.5;

// Planes holding a head `radius` pixels round along the fireball's track: each pixel within the radius
// holds its maximum in the frame the head passed nearest.
fixture::FFPlanes HeadPlanes(double radius) {
    fixture::FFPlanes p = fixture::QuietPlanes(200, 200, 8);
    for (int r = 0; r < p.nrows; ++r)
        for (int c = 0; c < p.ncols; ++c) {
            if (std::fabs(r - kRow) > radius) continue;
            const int f = (int)std::lround(kFirst + (c - kCol0) / kSpeed);
            if (f < kFirst || f > kLast) continue;
            fixture::Put(p, r, c, f, (uint8_t)(250 - 150 * std::fabs(r - kRow) / (radius + 1)));
        }
    return p;
}

// A track measured in `frames` frames from `from`, moving (vc, vr) a frame from (c0, r0).
void Fill(detect::MeteorDetection* d, int meteor, int from, int frames, double c0, double r0, double vc,
          double vr) {
    *d = detect::MeteorDetection{};
    d->meteor = meteor;
    d->segments = frames;
    d->mle = 40;
    for (int k = 0; k < frames; ++k) {
        d->frame[k] = from + k;
        d->column[k] = c0 + vc * k;
        d->row[k] = r0 + vr * k;
        d->intensity[k] = 1000;
    }
}

} // namespace

TEST(FireballHead, TracksInsideAFireballsHeadAreMergedIntoIt) {
    struct Case {
        const char* what;
        double radius;         // the head's, pixels
        int from, frames;      // the other track's frames
        double c0, r0, vc, vr; // its motion
        bool merged;
    };
    const double at30 = kCol0 + kSpeed * (30 - kFirst); // the fireball's column at frame 30
    const Case cases[] = {
        {"a side track along the head, 5 pixels off its centre", 8, 30, 12, at30 - 3, kRow + 5, kSpeed, 0.3,
         true},
        {"a walk seeded on the glow falling in with the head", 8, 30, 12, at30 + 25, kRow + 20, kSpeed - 2.0,
         -2.0, true},
        {"a meteor crossing the fireball's path", 8, 30, 12, at30 + 6, kRow - 30, 0.0, 5.0, false},
        {"a track beside the head, beyond its width", 8, 30, 12, at30, kRow + 30, kSpeed, 0.0, false},
        {"a track 5 pixels beside a thin meteor", 1, 30, 12, at30, kRow + 5, kSpeed, 0.0, false},
        {"a track running on beyond the fireball's frames", 8, 70, 20, kCol0 + kSpeed * 50, kRow + 3, kSpeed,
         0.0, false},
    };
    for (const Case& c : cases) {
        const fixture::FFPlanes p = HeadPlanes(c.radius);
        std::vector<detect::MeteorDetection> t(2);
        Fill(&t[0], 1, kFirst, kLast - kFirst + 1, kCol0, kRow, kSpeed, 0.0);
        Fill(&t[1], 2, c.from, c.frames, c.c0, c.r0, c.vc, c.vr);
        detect::MergeHeadTracks(fixture::ViewOf(p), t.data(), 2);
        EXPECT_EQ(t[1].verdict, c.merged ? detect::Verdict::Joined : detect::Verdict::Written) << c.what;
        EXPECT_STREQ(t[1].rule, c.merged ? detect::kRuleFireballHead : nullptr) << c.what;
        EXPECT_EQ(t[0].verdict, detect::Verdict::Written) << c.what;
    }
}

// The head's radius is measured on the planes: a wide head's is its lit disc's, a thin meteor's a pixel
// or two.
TEST(FireballHead, TheHeadsRadiusIsMeasuredOnThePlanes) {
    for (double radius : {1.0, 8.0, 14.0}) {
        const fixture::FFPlanes p = HeadPlanes(radius);
        auto d = std::make_unique<detect::MeteorDetection>();
        Fill(d.get(), 1, kFirst, kLast - kFirst + 1, kCol0, kRow, kSpeed, 0.0);
        std::vector<double> radii((size_t)d->segments);
        detect::HeadRadii(fixture::ViewOf(p), *d, radii.data());
        EXPECT_NEAR(radii[30], std::max(detect::kThresholds.headMinRadius, radius), 0.35 * radius + 0.5)
            << radius;
    }
}
