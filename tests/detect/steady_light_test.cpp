// A satellite's or an aeroplane's light that goes on along its track is dropped; a meteor, whose light is
// gone before and after it or fades out in the field, is kept.
#include "detect/steady_light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "detect/blinking_light.h"
#include "detect/detection_log.h"
#include "ff_fixture.h"

namespace {

constexpr int kRows = 200, kCols = 320;

// A light moving (vx, vy) pixels a frame from (x0, y0) at frame 0, lit in frames first..last while in
// the field: each frame leaves its maximum in the pixel it is on.
struct Light {
    double x0, y0, vx, vy;
    int first, last;
    int value = 80; // the light's maximum (the quiet sky's mean is 20, its deviation 10)
    int across = 1; // pixels a frame, side by side across the track
};

// The detection the walk measured: the light's place in frames first..last.
struct Case {
    const char* what;
    Light light;
    int first, last;
    bool steady;
    int before, after;          // frames found beyond the ends (-1: not checked)
    bool risesAndFalls = false; // the measured intensities rise and fall once (else they are steady)
};

void Draw(fixture::FFPlanes& p, const Light& l) {
    for (int t = l.first; t <= l.last; ++t) {
        const int c = (int)(l.x0 + l.vx * t), r = (int)(l.y0 + l.vy * t);
        for (int k = 0; k < l.across; ++k)
            if (c >= 0 && c < kCols && r + k >= 0 && r + k < kRows)
                fixture::Put(p, r + k, c, t, (uint8_t)l.value);
    }
}

void Measure(detect::MeteorDetection* d, const Light& l, int first, int last, bool risesAndFalls = false) {
    *d = detect::MeteorDetection{};
    int n = 0;
    for (int t = first; t <= last; ++t, ++n) {
        d->frame[n] = t;
        d->column[n] = (int)(l.x0 + l.vx * t);
        d->row[n] = (int)(l.y0 + l.vy * t);
        const double u = (t - first + 0.5) / (last - first + 1.0);
        d->intensity[n] = risesAndFalls ? (int)(50.0 + 400.0 * std::sin(3.14159265 * u)) : 300;
    }
    d->segments = n;
}

TEST(SteadyLight, ALightThatGoesOnAlongItsTrackIsACraft) {
    const Case cases[] = {
        {"a satellite across the whole block, measured for five frames",
         {20, 100, 1.0, 0.25, 0, 255},
         100,
         104,
         true,
         100,
         151},
        {"an aeroplane entering the field in the block",
         {-80, 60, 1.0, 0.4, 0, 255},
         150,
         154,
         true,
         70,
         101},
        {"a meteor whose light is gone a few frames beyond the walk",
         {20, 100, 1.0, 0.25, 95, 112},
         100,
         104,
         false,
         5,
         8},
        {"a long slow meteor fading out in the field, most of it measured",
         {20, 100, 1.0, 0.25, 60, 150},
         70,
         140,
         false,
         10,
         10},
        {"a faint craft lost in the field at both ends, far beyond a short measured piece",
         {20, 100, 1.0, 0.25, 60, 150},
         100,
         104,
         true,
         40,
         46},
        {"the same light beyond a piece of a quarter of its span or more",
         {20, 100, 1.0, 0.25, 60, 150},
         90,
         110,
         false,
         30,
         40},
        {"a dim satellite: two pixels a frame, 1.5 deviations above their means",
         {20, 100, 1.0, 0.25, 0, 255, 35, 2},
         100,
         104,
         true,
         100,
         151},
        {"one such pixel a frame is what chance leaves anywhere: no trail",
         {20, 100, 1.0, 0.25, 0, 255, 35, 1},
         100,
         104,
         false,
         0,
         0},
        {"an aeroplane's flash by the field's edge near the block's start: followed out at both ends",
         {306, 100, 1.0, 0.25, 0, 255},
         4,
         7,
         true,
         4,
         6},
        {"the same light fading out in the field: one end out needs the longer trail",
         {290, 100, 1.0, 0.25, 0, 13},
         4,
         7,
         false,
         4,
         6},
        {"out at both ends, but no more light beyond the walk than in it",
         {306, 100, 1.0, 0.25, 0, 255},
         2,
         9,
         false,
         2,
         4},
        {"a slow light measured through the whole block", {20, 100, 0.5, 0.25, 0, 255}, 2, 253, true, -1, -1},
        {"a slow meteor measured through most of the block",
         {20, 100, 0.5, 0.25, 20, 235},
         20,
         235,
         false,
         -1,
         -1},
        {"a light too fast for a craft", {5, 20, 5.5, 2.0, 0, 52}, 20, 24, false, -1, -1},
        {"a steady light crossing the field for 160 frames, measured over most of it",
         {-80, 100, 2.0, 0.25, 0, 255},
         45,
         195,
         true,
         -1,
         -1},
        {"a long meteor over the same crossing rises and falls",
         {-80, 100, 2.0, 0.25, 0, 255},
         45,
         195,
         false,
         -1,
         -1,
         true},
        {"a steady crossing of 80 frames is as short as a long meteor's",
         {-160, 100, 4.0, 0.25, 0, 255},
         45,
         115,
         false,
         -1,
         -1},
        {"a light followed out of the block at its start and its end lasted the whole block",
         {20, 100, 0.5, 0.25, 0, 255},
         30,
         200,
         true,
         15, // the light moves on to a new pixel every other frame
         28,
         true},
        {"a detection in one frame has no motion to follow",
         {20, 100, 1.0, 0.25, 0, 255},
         100,
         100,
         false,
         0,
         0},
    };
    const std::string folder = fixture::TempFolder();
    auto d = std::make_unique<detect::MeteorDetection>();
    int k = 0;
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
        Draw(p, c.light);
        auto ff = fixture::ReadBack(
            fixture::WriteFF(p, folder, "FF001_20251216_000000_000_000000" + std::to_string(k++) + ".bin"));
        ASSERT_NE(ff, nullptr) << c.what;
        Measure(d.get(), c.light, c.first, c.last, c.risesAndFalls);
        if (c.first == c.last) {
            d->frame[1] = c.first; // a second entry in the same frame
            d->column[1] = d->column[0] + 1;
            d->row[1] = d->row[0];
            d->segments = 2;
        }
        const detect::LightTrail trail = detect::FollowLight(&ff->fp, *d);
        if (c.before >= 0) {
            EXPECT_EQ(trail.before, c.before) << c.what;
            EXPECT_EQ(trail.after, c.after) << c.what;
        }
        EXPECT_EQ(detect::SteadyLight(&ff->fp, *d, detect::ThresholdsInFrames(25.0)), c.steady) << c.what;
    }
}

// Two short runs of entries with a hole between: an aeroplane's two flashes when the light in the hole is
// a third of theirs or less, two pieces of one meteor when it is about as bright.
TEST(SteadyLight, TwoFlashesOverADimLightAreAnAeroplane) {
    struct Run {
        int first, last;
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;
        int hole; // the light's maximum in the frames between the runs (0: none)
        bool aeroplane;
        double vx = 1.0;      // pixels a frame along the rows
        int firstLevel = 900; // the first run's entries
        int beside = 0;       // entries in the frames just before and after the first run (0: none)
    };
    const Case cases[] = {
        {"two 3-frame flashes 30 frames apart over a dim light", {{5, 7}, {35, 37}}, 45, true},
        {"a fainter flash switched on and off", {{5, 7}, {35, 37}}, 45, true, 1.0, 500, 100},
        {"two flares of a slow fireball, the first swelling and fading over its own light",
         {{5, 7}, {35, 37}},
         45,
         false,
         1.0,
         500,
         250},
        {"the same with no light found between them", {{5, 7}, {35, 37}}, 0, true},
        {"two pieces of a meteor as bright between them", {{5, 7}, {35, 37}}, 140, false},
        {"three runs", {{5, 7}, {35, 37}, {65, 67}}, 45, false},
        {"two flashes with faint entries of the dim light beside them",
         {{5, 7}, {9, 9}, {35, 37}, {39, 39}},
         45,
         true},
        {"runs longer than a flash", {{5, 10}, {35, 40}}, 45, false},
        {"runs too close for two flashes", {{5, 7}, {12, 14}}, 45, false},
        {"two flares of a fireball 9 pixels a frame over its fainter light",
         {{5, 7}, {25, 27}},
         45,
         false,
         9.0},
    };
    const std::string folder = fixture::TempFolder();
    auto d = std::make_unique<detect::MeteorDetection>();
    int k = 0;
    for (const Case& c : cases) {
        const Light l = {20, 100, c.vx, 0.25, 0, 255};
        fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
        const int first = c.runs.front().first, last = c.runs.back().last;
        for (int t = first; t <= last; ++t) {
            bool inRun = false;
            for (const Run& r : c.runs) inRun = inRun || (r.last > r.first && t >= r.first && t <= r.last);
            const int value = inRun ? 150 : c.hole;
            if (value > 0) Draw(p, {l.x0, l.y0, l.vx, l.vy, t, t, value});
        }
        auto ff = fixture::ReadBack(fixture::WriteFF(
            p, folder, "FF001_20251216_000000_000_00001" + std::to_string(10 + k++) + ".bin"));
        ASSERT_NE(ff, nullptr) << c.what;
        *d = detect::MeteorDetection{};
        auto add = [&](int t, int intensity) {
            const int n = d->segments++;
            d->frame[n] = t;
            d->column[n] = (int)(l.x0 + l.vx * t);
            d->row[n] = (int)(l.y0 + l.vy * t);
            d->intensity[n] = intensity;
        };
        for (const Run& r : c.runs) {
            const bool first = &r == &c.runs.front();
            if (first && c.beside > 0) add(r.first - 1, c.beside);
            for (int t = r.first; t <= r.last; ++t)
                add(t, r.last == r.first ? 60 : first ? c.firstLevel : 900); // a single frame: the dim light
            if (first && c.beside > 0) add(r.last + 1, c.beside);
        }
        EXPECT_EQ(detect::FlashesOverDimLight(&ff->fp, *d, detect::ThresholdsInFrames(25.0)), c.aeroplane)
            << c.what;
    }
}

// Two flashes over a dim light: an aeroplane's when its dim light goes on along the track beyond them, a
// fireball's two flares over its own fainter light when its light ends where the walk ended.
TEST(SteadyLight, TwoFlashesAreAnAeroplaneOnlyWhereItsLightGoesOn) {
    struct Case {
        const char* what;
        int litFirst, litLast; // frames of the light in the FF file
        bool aeroplane;
    };
    const Case cases[] = {
        {"an aeroplane crossing the field, two of its flashes measured", 0, 255, true},
        {"a fireball flaring twice, its light only where the walk measured it", 100, 140, false},
        {"the fireball with a faint tail 12 frames beyond the walk", 100, 152, false},
        {"a light going on 25 frames beyond the walk: more than half its span", 100, 165, true},
    };
    const std::string folder = fixture::TempFolder();
    int k = 0;
    for (const Case& c : cases) {
        const Light l = {20, 100, 1.0, 0.25, c.litFirst, c.litLast, 60};
        fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
        Draw(p, l);
        auto ff = fixture::ReadBack(fixture::WriteFF(
            p, folder, "FF001_20251216_000000_000_00002" + std::to_string(10 + k++) + ".bin"));
        ASSERT_NE(ff, nullptr) << c.what;
        std::vector<detect::MeteorDetection> table(1);
        Measure(&table[0], l, 100, 140);
        for (int e = 0; e < table[0].segments; ++e) // flashes in frames 100..102 and 130..132
            table[0].intensity[e] = e % 30 < 3 ? 900 : 100 + (e * 37) % 40;
        ASSERT_TRUE(detect::BlinkingLight(table[0], detect::ThresholdsInFrames(25.0)))
            << c.what << ": the entries alone look like an aeroplane";
        detect::DropBlinkingLights(table.data(), 1, detect::ThresholdsInFrames(25.0), &ff->fp);
        EXPECT_EQ(table[0].verdict, c.aeroplane ? detect::Verdict::Craft : detect::Verdict::Written)
            << c.what;
        EXPECT_STREQ(table[0].rule, c.aeroplane ? detect::kRuleBlinkingLight : nullptr) << c.what;
    }
}

TEST(SteadyLight, OnlySteadyLightsStillToBeWrittenAreDropped) {
    const Light satellite = {20, 100, 1.0, 0.25, 0, 255}, meteor = {40, 20, 2.0, 1.0, 30, 50};
    fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
    Draw(p, satellite);
    Draw(p, meteor);
    auto ff = fixture::ReadBack(
        fixture::WriteFF(p, fixture::TempFolder(), "FF001_20251216_000000_000_0000256.bin"));
    ASSERT_NE(ff, nullptr);
    std::vector<detect::MeteorDetection> table(3);
    Measure(&table[0], satellite, 120, 126);
    Measure(&table[1], meteor, 30, 50);
    Measure(&table[2], satellite, 60, 66);
    detect::Drop(&table[2], detect::Verdict::Joined, detect::kRuleSameLine);
    detect::DropSteadyLights(&ff->fp, table.data(), 3, detect::ThresholdsInFrames(25.0));
    EXPECT_EQ(table[0].verdict, detect::Verdict::Craft);
    EXPECT_STREQ(table[0].rule, detect::kRuleSteadyLight);
    EXPECT_EQ(table[1].verdict, detect::Verdict::Written);
    EXPECT_EQ(table[2].verdict, detect::Verdict::Joined);
    EXPECT_STREQ(table[2].rule, detect::kRuleSameLine);
}

// An aeroplane's flash that the walk measured along a line of its own, beside the rest of its light that
// the checks told to be a craft's: the flash lies on the craft's place in the craft's time.
TEST(SteadyLight, AFlashOnACraftsLightIsTheCrafts) {
    const Light aeroplane = {20, 100, 1.5, 0.5, 0, 255};
    struct Case {
        const char* what;
        Light piece; // the piece's entries follow this motion
        int first, last;
        bool craft;
    };
    const Case cases[] = {
        {"the flash, measured along a line of its own",
         {95.0 - 1.0 * 50, 125.0, 1.0, 0.0, 0, 255},
         50,
         54,
         true},
        {"the flash just after the craft's measured frames", {20, 100, 1.5, 0.5, 0, 255}, 83, 86, true},
        {"a meteor crossing the craft's track where the craft was long before",
         {95.0 - 4.0 * 150, 125.0, 4.0, 0.0, 0, 255},
         148,
         152,
         false},
        {"a meteor beside the craft in its time",
         {85.0 - 3.0 * 50, 145.0 - 2.0 * 50, 3.0, 2.0, 0, 255},
         48,
         52,
         false},
    };
    for (const Case& c : cases) {
        std::vector<detect::MeteorDetection> table(2);
        Measure(&table[0], aeroplane, 30, 78);
        detect::Drop(&table[0], detect::Verdict::Craft, detect::kRuleSteadyLight);
        Measure(&table[1], c.piece, c.first, c.last);
        detect::DropCraftPieces(table.data(), 2, detect::ThresholdsInFrames(25.0));
        EXPECT_EQ(table[1].verdict, c.craft ? detect::Verdict::Craft : detect::Verdict::Written) << c.what;
        EXPECT_STREQ(table[1].rule, c.craft ? detect::kRuleCraftPiece : nullptr) << c.what;
        EXPECT_EQ(table[0].verdict, detect::Verdict::Craft) << c.what;
    }
}

// A light running in over the block's start that the camera's block before shows for over five seconds is
// a craft's; a meteor that began a little before the block's start, or a light without a block before,
// is kept.
TEST(SteadyLight, ALightLongInTheBlockBeforeIsACraft) {
    // In the file: 1 pixel a frame from (200, 100) at frame 0, lost in the field after frame 60, its
    // brightness rising and falling; in the block before the same motion, lit from litFrom to its end.
    const Light light = {200, 100, 1.0, 0.0, 0, 60};
    struct Case {
        const char* what;
        int litFrom; // -1: no block before
        bool craft;
    };
    const Case cases[] = {
        {"a light that entered the field 200 frames before the block's start", 0, true},
        {"a meteor that began 80 frames before the block's start", 176, false},
        {"no block before", -1, false},
    };
    const std::string folder = fixture::TempFolder();
    fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
    Draw(p, light);
    auto ff = fixture::ReadBack(fixture::WriteFF(p, folder, "FF001_20251216_000008_533_0000256.bin"));
    ASSERT_NE(ff, nullptr);
    auto d = std::make_unique<detect::MeteorDetection>();
    Measure(d.get(), light, 0, 60, true);
    for (const Case& c : cases) {
        std::unique_ptr<fixture::FFRecord> before;
        detect::PlaneView view;
        if (c.litFrom >= 0) {
            fixture::FFPlanes b = fixture::QuietPlanes(kRows, kCols, 8);
            Draw(b, {light.x0 - 256.0 * light.vx, light.y0, light.vx, light.vy, c.litFrom, 255});
            before = fixture::ReadBack(fixture::WriteFF(b, folder, "FF001_20251216_000000_000_0000000.bin"));
            ASSERT_NE(before, nullptr) << c.what;
            view = detect::PlanesOf(&before->fp);
        }
        EXPECT_EQ(detect::SteadyLight(&ff->fp, *d, detect::ThresholdsInFrames(25.0),
                                      c.litFrom >= 0 ? &view : nullptr),
                  c.craft)
            << c.what;
    }
}

// A lone flash of an aeroplane, whose dim light the walk does not find, flashes again on its track about a
// second before or after; a short meteor does not.
TEST(SteadyLight, AFlashThatFlashesAgainOnItsTrackIsAnAeroplanes) {
    // The detection: a flash in frames 100..102 moving 2 pixels a frame from (100, 80) at frame 100.
    const Light flash = {-100, 80, 2.0, 0.0, 100, 102, 200};
    struct Case {
        const char* what;
        int again; // first frame of the other flash on the track (-1: none)
        int value; // its maximum
        int shift; // rows off the track
        bool aeroplane;
        bool between = false; // the light shines on between the two (a meteor measured in pieces)
        bool cloud = false;   // a patch beside the track brightens in the other flash's frames
    } cases[] = {
        {"a meteor's light on to its bright end 30 frames later", 130, 200, 0, false, true},
        {"a cloud's edge brightening by the track 30 frames later", 130, 200, 0, false, false, true},
        {"flashing again 30 frames later", 130, 200, 0, true},
        {"flashing again 30 frames earlier", 70, 200, 0, true},
        {"a flash 30 frames later, far off the track", 130, 200, 40, false},
        {"a flash too faint to stand out 30 frames later", 130, 50, 0, false},
        {"a flash 100 frames later, no strobe's period", 200, 200, 0, false},
        {"a lone flash (a short meteor)", -1, 200, 0, false},
    };
    const std::string folder = fixture::TempFolder();
    auto d = std::make_unique<detect::MeteorDetection>();
    Measure(d.get(), flash, 100, 102);
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
        Draw(p, flash);
        if (c.again >= 0)
            Draw(p, {flash.x0, flash.y0 + c.shift, flash.vx, flash.vy, c.again, c.again + 2, c.value});
        if (c.between) Draw(p, {flash.x0, flash.y0, flash.vx, flash.vy, 103, c.again - 1, 200});
        for (int r = 84; c.cloud && r < 110; ++r)
            for (int col = 150; col < 170; ++col) fixture::Put(p, r, col, 125 + (col - 150) / 2, 150);
        auto ff = fixture::ReadBack(fixture::WriteFF(p, folder, "FF001_20251216_000008_533_0000256.bin"));
        ASSERT_NE(ff, nullptr) << c.what;
        EXPECT_EQ(detect::FlashesAgain(&ff->fp, *d, detect::ThresholdsInFrames(25.0)), c.aeroplane) << c.what;
    }
    // A long detection is not looked at: its own light tells.
    fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
    Draw(p, {flash.x0, flash.y0, flash.vx, flash.vy, 100, 112, 200});
    Draw(p, {flash.x0, flash.y0, flash.vx, flash.vy, 140, 142, 200});
    auto ff = fixture::ReadBack(fixture::WriteFF(p, folder, "FF001_20251216_000008_533_0000256.bin"));
    ASSERT_NE(ff, nullptr);
    Measure(d.get(), flash, 100, 112);
    EXPECT_FALSE(detect::FlashesAgain(&ff->fp, *d, detect::ThresholdsInFrames(25.0)));
}

// A slow aeroplane's lone flash moves less in its three frames than its light is wide: its entries measure a
// motion far off the craft's, and FlashesAgain looks for the next flash in the wrong place. The flashes
// around it, one period apart on one straight track, still tell it.
TEST(SteadyLight, ALoneFlashAmongFlashesAtOnePeriodOnOneTrackIsAnAeroplanes) {
    // The craft: 0.6 pixels a frame along row 80, its light two pixels across, passing column 100 at frame
    // 100. The detection: its flash in frames 100..102, measured as if moving 2.5 pixels a frame.
    const Light craft = {40, 80, 0.6, 0.0, 0, 0, 200, 2};
    const Light measured = {-150, 80, 2.5, 0.0, 100, 102, 200};
    struct Case {
        const char* what;
        std::vector<int> flashes; // first frames of the other flashes on the craft's track
        bool aeroplane;
        int offTrackFrame = -1; // this flash lies 20 rows off the track
        bool between = false;   // the light shines on from the detection to frame 129
        bool twinkles = false;  // a star 30 pixels away twinkles at frames 130 and 160
        bool busy = false;      // a cloud's edge: standing-out pixels all around, off the track
    } cases[] = {
        {"flashes 30 frames before and after", {70, 130}, true},
        {"two more flashes after", {130, 160}, true},
        {"two more flashes before", {40, 70}, true},
        {"one other flash only", {130}, false},
        {"the third flash off the period", {130, 175}, false},
        {"the third flash off the track", {70, 130}, false, 70},
        {"the light shining on between the flashes (a meteor in pieces)", {70, 130}, false, -1, true},
        {"a star twinkling near the flash", {}, false, -1, false, true},
        {"flashes among standing-out pixels all around", {70, 130}, false, -1, false, false, true},
    };
    const std::string folder = fixture::TempFolder();
    auto d = std::make_unique<detect::MeteorDetection>();
    Measure(d.get(), measured, 100, 102);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::FFPlanes p = fixture::QuietPlanes(kRows, kCols, 8);
        Light flash = craft;
        flash.first = 100, flash.last = 102;
        Draw(p, flash);
        for (int f : c.flashes) {
            Light other = craft;
            other.first = f, other.last = f + 2;
            if (f == c.offTrackFrame) other.y0 += 20;
            Draw(p, other);
        }
        if (c.between) {
            Light on = craft;
            on.first = 103, on.last = 129;
            Draw(p, on);
        }
        for (int f : {130, 160})
            for (int k = 0; c.twinkles && k < 2; ++k) fixture::Put(p, 80 + k, 130, f + k, 200);
        for (int r = 42; c.busy && r < 122; r += 5)
            for (int col = 60; col < 160; col += 5) fixture::Put(p, r, col, 120 + (r + col) % 20, 200);
        auto ff = fixture::ReadBack(fixture::WriteFF(p, folder, "FF001_20251216_000008_533_0000256.bin"));
        ASSERT_NE(ff, nullptr);
        EXPECT_EQ(detect::FlashesInSeries(&ff->fp, *d, detect::ThresholdsInFrames(25.0)), c.aeroplane);
        // The motion that the flash's own entries measure misses the other flashes.
        EXPECT_FALSE(detect::FlashesAgain(&ff->fp, *d, detect::ThresholdsInFrames(25.0)));
    }
}

} // namespace
