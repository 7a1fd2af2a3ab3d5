// A slow light running on over a block's end waits for the camera's next block: dropped when its light
// goes on there as a craft's does, written and credited to its own file when it ends there as a meteor's,
// and written as it is when no next block follows on.
#include "detect/held_detections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "detect/steady_light.h"
#include "ff_fixture.h"

namespace {

constexpr int kRows = 200, kCols = 320;
const char kBlockName[] = "FF001_20251216_000008_533_0000256.bin";

// A light on row 100 moving vx pixels a frame, at column x0 in frame 0 of the first block (frame 256 is
// the next block's frame 0), lit in frames first..last of the block drawn, counted from offset.
void Draw(fixture::FFPlanes& p, double x0, double vx, int first, int last, int offset) {
    for (int t = first; t <= last; ++t) {
        const int c = (int)(x0 + vx * (t + offset));
        if (c >= 0 && c < kCols) fixture::Put(p, 100, c, t, 80);
    }
}

// The walk's measurement of that light in frames first..last, with a steady intensity, or one that rises
// and falls.
std::unique_ptr<detect::MeteorDetection> Measured(double x0, double vx, int first, int last, int camera = 1,
                                                  bool risesAndFalls = false) {
    auto d = std::make_unique<detect::MeteorDetection>();
    std::snprintf(d->ffName, sizeof d->ffName, "%s", kBlockName);
    d->camera = camera;
    int n = 0;
    for (int t = first; t <= last; ++t, ++n) {
        d->frame[n] = t;
        d->column[n] = (int)(x0 + vx * t);
        d->row[n] = 100;
        d->intensity[n] = risesAndFalls ? 60 + 12 * (t - first) : 300;
    }
    d->segments = n;
    return d;
}

struct Blocks {
    std::string folder = fixture::TempFolder();
    std::unique_ptr<fixture::FFRecord> Write(const fixture::FFPlanes& p, const std::string& name, int first) {
        return fixture::ReadBack(fixture::WriteFF(p, folder, name, first));
    }
};

// A light entering the field (at column 0) in frame 196 and still lit at the block's end, moving a pixel a
// frame; measured in frames 200..240.
constexpr double kX0 = -196.0, kV = 1.0;

TEST(HeldDetections, OnlyASlowLightRunningOnOverTheBlocksEndWaits) {
    struct Case {
        const char* what;
        double x0, vx;
        int lastLit; // last frame the light is drawn
        int first, last;
        bool over;
        int lit = -1; // frames the light shone in the block (-1: not checked)
    } cases[] = {
        {"a slow light lit to the block's end", kX0, kV, 255, 200, 240, true, 60},
        {"a slow light that ends in the field", kX0, kV, 245, 200, 240, false},
        {"a light faster than a craft's", -196.0 * 6, 6.0, 255, 240, 248, false},
    };
    Blocks b;
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
        Draw(p, c.x0, c.vx, 196, c.lastLit, 0);
        auto ff = b.Write(p, kBlockName, 256);
        ASSERT_NE(ff, nullptr);
        int32_t lit = 0;
        EXPECT_EQ(detect::OverBlockEnd(&ff->fp, *Measured(c.x0, c.vx, c.first, c.last), &lit), c.over)
            << c.what;
        if (c.lit >= 0) {
            EXPECT_EQ(lit, c.lit) << c.what;
        }
    }
}

TEST(HeldDetections, TheNextBlockTellsACraftFromAMeteor) {
    struct Case {
        const char* what;
        int litInNext; // the light's last frame in the next block (-1: not lit there)
        bool steady;   // the measured light is steady (else it rises and falls)
        int nextFirst; // the next block's first frame counter (512 follows on)
        bool readable; // false: the next block could not be read
        int written;   // of the light's detection: 1 written at the release, 0 dropped
    } cases[] = {
        // 60 frames lit in the held block: 200 frames or more in the next, 240 or more in both, or 112 or
        // more in both with a steady light, make a craft.
        {"an aeroplane crossing on through the next block", 255, true, 512, true, 0},
        {"a light that rises and falls, crossing on through the next block", 255, false, 512, true, 0},
        // 60 + 191 frames: eight seconds over both blocks, whatever the light does.
        {"a light that rises and falls, going on 190 frames into the next block", 190, false, 512, true, 0},
        {"a steady light going on 80 frames into the next block", 79, true, 512, true, 0},
        {"a meteor rising and falling, ending 80 frames into the next block", 79, false, 512, true, 1},
        {"a steady meteor ending 40 frames into the next block", 39, true, 512, true, 1},
        {"the craft's light, but the next block does not follow on", 255, true, 768, true, 1},
        {"the next block could not be read", 255, true, 512, false, 1},
    };
    Blocks b;
    fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
    Draw(p, kX0, kV, 196, 255, 0);
    auto ff = b.Write(p, kBlockName, 256);
    ASSERT_NE(ff, nullptr);
    for (const Case& c : cases) {
        auto h = std::make_unique<detect::HeldDetections>();
        std::atomic<int32_t> count{0};
        ASSERT_TRUE(detect::HoldDetection(h.get(), &ff->fp, *Measured(kX0, kV, 200, 240, 1, !c.steady), 60,
                                          nullptr, &count));
        // A meteor of the file after it in its order waits with it only to keep that order: it is written
        // whatever the next block shows.
        ASSERT_TRUE(detect::HoldDetection(h.get(), &ff->fp, *Measured(kX0, kV, 200, 240),
                                          detect::kHeldUnjudged, nullptr, &count));
        EXPECT_EQ(count.load(), 0) << c.what; // nothing written while they wait
        fixture::FFPlanes n = fixture::QuietPlanes(kRows, kCols, 8);
        if (c.litInNext >= 0) Draw(n, kX0, kV, 0, c.litInNext, 256);
        auto next = b.Write(n, "FF001_20251216_000017_066_0000512.bin", c.nextFirst);
        ASSERT_NE(next, nullptr);
        // Another camera's next block releases nothing.
        EXPECT_EQ(detect::ReleaseHeld(h.get(), 2, &next->fp, nullptr, &count), 0) << c.what;
        detect::ClearHeldCredits(h.get());
        EXPECT_EQ(detect::ReleaseHeld(h.get(), 1, c.readable ? &next->fp : nullptr, nullptr, &count),
                  c.written + 1)
            << c.what;
        EXPECT_EQ(count.load(), c.written + 1) << c.what;
        ASSERT_EQ(h->credits, 1) << c.what;
        EXPECT_STREQ(h->credit[0].ffName, kBlockName) << c.what;
        EXPECT_EQ(h->credit[0].meteors, c.written + 1) << c.what;
        // Released once: nothing is left for the night's end.
        EXPECT_EQ(detect::FlushHeld(h.get(), nullptr, &count), 0) << c.what;
    }
}

TEST(HeldDetections, AFlashAtTheBlocksEndThatFlashesAgainInTheNextBlockIsAnAeroplanes) {
    // The detection: a flash in frames 240..242 moving 2 pixels a frame, at column 100 in frame 240.
    constexpr double x0 = 100.0 - 2.0 * 240, vx = 2.0;
    struct Case {
        const char* what;
        int again;  // the next block's frame where the light flashes again (-1: it does not)
        int onFrom; // the next block's first frame where the light shines on up to that flash (-1: dim)
        bool craft;
    } cases[] = {
        {"flashing again 30 frames later, in the next block", 14, -1, true},
        {"flashing again 60 frames later, no strobe's period", 44, -1, false},
        {"not lit in the next block (a short meteor)", -1, -1, false},
        {"a meteor's light on through the next block's start to a bright end", 14, 0, false},
    };
    Blocks b;
    fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
    Draw(p, x0, vx, 240, 242, 0);
    auto ff = b.Write(p, kBlockName, 256);
    ASSERT_NE(ff, nullptr);
    auto d = Measured(x0, vx, 240, 242);
    for (const Case& c : cases) {
        fixture::FFPlanes n = fixture::QuietPlanes(kRows, kCols, 8);
        if (c.again >= 0) Draw(n, x0, vx, c.again, c.again + 2, 256);
        if (c.onFrom >= 0) Draw(n, x0, vx, c.onFrom, c.again - 1, 256);
        auto next = b.Write(n, "FF001_20251216_000017_066_0000512.bin", 512);
        ASSERT_NE(next, nullptr);
        const detect::PlaneView view = detect::PlanesOf(&next->fp);
        EXPECT_EQ(detect::FlashesAgainAfterBlockEnd(view, *d, detect::ThresholdsInFrames(25.0)), c.craft)
            << c.what;
        EXPECT_EQ(detect::CraftAfterBlockEnd(view, *d, 16, detect::ThresholdsInFrames(25.0)), c.craft)
            << c.what;
    }
    // A light measured up to the block's last frames may be a meteor running on into the next block: one
    // flash there does not tell; a strobe flashes once more a period later.
    const struct {
        const char* what;
        std::vector<int> flashes; // the next block's frames where the light flashes
        bool craft;
    } toEnd[] = {
        {"one flash in the next block", {26}, false},
        {"two flashes at the period of the one measured", {26, 56}, true},
        {"a second flash off that period", {26, 66}, false},
    };
    for (const auto& c : toEnd) {
        fixture::FFPlanes n = fixture::QuietPlanes(kRows, kCols, 8);
        for (int f : c.flashes) Draw(n, x0, vx, f, f + 2, 256);
        auto next = b.Write(n, "FF001_20251216_000017_066_0000512.bin", 512);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(detect::FlashesAgainAfterBlockEnd(detect::PlanesOf(&next->fp), *Measured(x0, vx, 252, 254),
                                                    detect::ThresholdsInFrames(25.0)),
                  c.craft)
            << c.what;
    }
}

TEST(HeldDetections, TheNightsEndWritesWhatIsStillHeld) {
    Blocks b;
    fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
    Draw(p, kX0, kV, 196, 255, 0);
    auto ff = b.Write(p, kBlockName, 256);
    ASSERT_NE(ff, nullptr);
    auto h = std::make_unique<detect::HeldDetections>();
    std::atomic<int32_t> count{0};
    // The block's slot holds kHeldPerBlock; the one after that is to be written at once.
    for (int i = 0; i < detect::kHeldPerBlock; ++i)
        ASSERT_TRUE(
            detect::HoldDetection(h.get(), &ff->fp, *Measured(kX0, kV, 200, 240), 60, nullptr, &count));
    EXPECT_FALSE(detect::HoldDetection(h.get(), &ff->fp, *Measured(kX0, kV, 200, 240), 60, nullptr, &count));
    auto other = Measured(kX0, kV, 200, 240, 2); // camera 2's, held in a slot of its own
    std::snprintf(other->ffName, sizeof other->ffName, "FF002_20251216_000008_600_0000256.bin");
    ASSERT_TRUE(detect::HoldDetection(h.get(), &ff->fp, *other, 60, nullptr, &count));
    detect::ClearHeldCredits(h.get());
    EXPECT_EQ(detect::FlushHeld(h.get(), nullptr, &count), detect::kHeldPerBlock + 1);
    EXPECT_EQ(count.load(), detect::kHeldPerBlock + 1);
    ASSERT_EQ(h->credits, 2);
    EXPECT_STREQ(h->credit[0].ffName, kBlockName);
    EXPECT_EQ(h->credit[0].meteors, detect::kHeldPerBlock);
    EXPECT_STREQ(h->credit[1].ffName, other->ffName);
    EXPECT_EQ(h->credit[1].meteors, 1);
}

} // namespace
