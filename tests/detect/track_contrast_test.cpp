// A detection that stands out no more than the sky beside it, in frames where the block's maxima crowd,
// is sky noise and is not written; a meteor in the same frames, a fireball whose glow fills the sides and
// a track on a quiet sky are kept. Nor is a slow light that the walk measured in two frames only.
#include "detect/track_contrast.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "detect/detection_log.h"
#include "ff_fixture.h"

namespace {

constexpr int kRows = 120, kCols = 160;

// A sky dimming over the block: half of the pixels hold their maximum, 2.5 to 3.5 deviations up (the sky's
// mean is 20, its deviation 10), somewhere in frames 0..9.
void CrowdTheBlocksStart(fixture::FFPlanes& p) {
    uint32_t state = 12345;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            state = state * 1664525u + 1013904223u;
            if ((state >> 16) % 2) continue;
            fixture::Put(p, r, c, (int)((state >> 20) % 10), (uint8_t)(45 + (state >> 8) % 11));
        }
}

// Entries along a line from (40, 60) at 3 pixels a frame down-right, frames 0..9.
void Entries(detect::MeteorDetection* d) {
    *d = detect::MeteorDetection{};
    for (int t = 0; t < 10; ++t) {
        d->frame[t] = t;
        d->column[t] = 40 + 3.0 * t;
        d->row[t] = 60 + 1.0 * t;
        d->intensity[t] = 200;
    }
    d->segments = 10;
}

// A light on the entries' line, `width` rows wide, its maximum `value` in each entry's frame.
void Light(fixture::FFPlanes& p, int width, uint8_t value) {
    for (int t = 0; t < 10; ++t)
        for (int s = 0; s < 3; ++s)
            for (int w = -width / 2; w <= width / 2; ++w)
                fixture::Put(p, 60 + t + w, 40 + 3 * t + s, t, value);
}

TEST(TrackContrast, NoiseWhereTheBlocksMaximaCrowdIsNoTrack) {
    struct Case {
        const char* what;
        bool crowded;
        int width;     // rows of the light on the line (0: none)
        uint8_t value; // its maximum
        bool noise;
    };
    const Case cases[] = {
        {"a chance alignment of the crowded noise", true, 0, 0, true},
        {"a faint meteor in the crowded frames", true, 3, 70, false},
        {"a fireball whose glow fills the sides", true, 25, 250, false},
        {"a faint meteor on a quiet sky", false, 3, 70, false},
        {"an alignment of noise with nothing beside it", false, 1, 45, false},
    };
    auto d = std::make_unique<detect::MeteorDetection>();
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
        if (c.crowded) CrowdTheBlocksStart(p);
        if (c.width > 0) Light(p, c.width, c.value);
        Entries(d.get());
        const detect::TrackContrast tc = detect::MeasureTrackContrast(fixture::ViewOf(p), *d);
        EXPECT_EQ(detect::SkyNoise(tc), c.noise)
            << c.what << ": on " << tc.on << " beside " << tc.beside << " peak " << tc.peak;
        detect::DropSkyNoise(fixture::ViewOf(p), d.get(), 1);
        EXPECT_EQ(d->verdict, c.noise ? detect::Verdict::Noise : detect::Verdict::Written) << c.what;
        EXPECT_STREQ(d->rule, c.noise ? detect::kRuleSkyNoise : nullptr) << c.what;
    }
}

TEST(TrackContrast, ASlowLightSeenInTwoFramesOnlyIsNotWritten) {
    struct Case {
        const char* what;
        int entries;
        double vx, vy; // pixels a frame
        bool dropped;
    };
    const Case cases[] = {
        {"two entries 2 pixels apart (a twinkle, a flash or noise)", 2, 2.0, 0.5, true},
        {"two entries 5.5 pixels apart", 2, 5.0, 2.0, true},
        {"two entries of a fast short meteor, 20 pixels apart", 2, 18.0, 8.0, false},
        {"three entries at 2 pixels a frame", 3, 2.0, 0.5, false},
    };
    auto d = std::make_unique<detect::MeteorDetection>();
    for (const Case& c : cases) {
        // A bright light on a quiet sky where each entry lies: nothing but its two frames tells against it.
        fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
        *d = detect::MeteorDetection{};
        for (int t = 0; t < c.entries; ++t) {
            d->frame[t] = 50 + t;
            d->column[t] = 40 + c.vx * t;
            d->row[t] = 60 + c.vy * t;
            d->intensity[t] = 900;
            for (int r = -1; r <= 1; ++r)
                for (int k = -1; k <= 1; ++k)
                    fixture::Put(p, (int)d->row[t] + r, (int)d->column[t] + k, 50 + t, 200);
        }
        d->segments = c.entries;
        EXPECT_EQ(detect::SlowGlimpse(*d), c.dropped) << c.what;
        detect::DropSkyNoise(fixture::ViewOf(p), d.get(), 1);
        EXPECT_EQ(d->verdict, c.dropped ? detect::Verdict::Noise : detect::Verdict::Written) << c.what;
        EXPECT_STREQ(d->rule, c.dropped ? detect::kRuleSlowGlimpse : nullptr) << c.what;
    }
}

TEST(TrackContrast, OnlyDetectionsStillToBeWrittenAreDropped) {
    fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
    CrowdTheBlocksStart(p);
    std::vector<detect::MeteorDetection> table(2);
    Entries(&table[0]);
    Entries(&table[1]);
    detect::Drop(&table[1], detect::Verdict::Joined, detect::kRuleSameLine);
    detect::DropSkyNoise(fixture::ViewOf(p), table.data(), 2);
    EXPECT_EQ(table[0].verdict, detect::Verdict::Noise);
    EXPECT_EQ(table[1].verdict, detect::Verdict::Joined);
    EXPECT_STREQ(table[1].rule, detect::kRuleSameLine);
}

} // namespace
