// An aeroplane's light flashing along a slow track is dropped; meteors, even flaring ones, are kept.
#include "detect/blinking_light.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "detect/detection_log.h"

namespace {

// Per-frame intensities from `first` on; 0 is a frame without an entry (the walk's hole).
struct Case {
    const char* what;
    int first;
    std::vector<int> intensity;
    bool blinking;
    double speed = 2.5; // pixels a frame
};

// Turns a list of intensities into a detection. Holes are skipped, so the entries lie packed while
// their frame numbers jump: {80, 0, 90} from frame 30 gives two entries, at frames 30 and 32.
void Fill(detect::MeteorDetection* d, const Case& c) {
    *d = detect::MeteorDetection{};
    int n = 0;
    for (size_t k = 0; k < c.intensity.size(); ++k) {
        if (c.intensity[k] == 0) continue;
        d->frame[n] = c.first + (double)k;
        // The factors 0.8 and 0.6 form a direction of length one, so the light moves exactly
        // c.speed pixels a frame: at 2.5 that is 2 columns right and 1.5 rows up.
        d->column[n] = 100.0 + 0.8 * c.speed * (double)k;
        d->row[n] = 200.0 - 0.6 * c.speed * (double)k;
        d->intensity[n] = c.intensity[k];
        ++n;
    }
    // The count of measured entries, not the length of the list with its holes.
    d->segments = n;
}

// A steady dim light of `dim` with a flash of 3 frames at `flash` every 30 frames, phase first.
std::vector<int> Plane(int frames, int phase, int dim, int flash) {
    std::vector<int> v((size_t)frames);
    // Phase 5 puts flashes at frames 5 to 7, 35 to 37 and 65 to 67. Elsewhere 0 to 39 is added to
    // the dim level as a flicker that is the same on every run. The phase must not exceed 30, or
    // the remainder could turn negative.
    for (int k = 0; k < frames; ++k) v[(size_t)k] = (k + 30 - phase) % 30 < 3 ? flash : dim + (k * 37) % 40;
    return v;
}

// The plane's light with the frames below `below` left unmeasured, and holes (first frame, count).
std::vector<int> Holes(std::vector<int> v, int below, std::vector<std::pair<int, int>> holes = {}) {
    // The limit is applied first, then the listed holes. With flashes of 600 on a dim light of at
    // most 149, a limit of 400 leaves nothing but the flashes; a limit of 0 removes nothing.
    for (int& x : v)
        if (x < below) x = 0;
    for (auto [first, count] : holes)
        for (int k = first; k < first + count && k < (int)v.size(); ++k) v[(size_t)k] = 0;
    return v;
}

// v with the entries from frame k on set to the given values.
std::vector<int> With(std::vector<int> v, int k, std::vector<int> values) {
    // The new values must fit inside v, as it is not extended. In the dip case they replace frames
    // 30 to 32 with 545, 174 and 430: the 174 lies above a third of 430, about 143.
    for (size_t i = 0; i < values.size(); ++i) v[(size_t)k + i] = values[i];
    return v;
}

// Several cases come in pairs that differ in the one thing deciding the answer. The same three
// flashes count as blinking at 2.5 pixels a frame but not at 10, and a single flash counts beside
// 26 dim entries but not beside 10. A changed threshold should be checked against both sides of
// such a pair.
TEST(BlinkingLight, FlashesAtOnePeriodOnADimTrackAreAnAeroplane) {
    // In the case with a missing flash, the light flashes at frames 0, 30, 60, 90 and 120, and the
    // hole at 30 to 32 removes the second. The gaps left are 60, 30 and 30, still multiples of one
    // period.
    const Case cases[] = {
        {"three flashes a second apart on a measured dim light", 60, Plane(75, 5, 110, 900), true},
        {"two flashes, the dim light between them measured", 10, Plane(40, 3, 90, 700), true},
        {"two flashes, dim light beside one only, a hole between",
         119,
         {43, 50, 463, 529, 344, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,
          0,  0,  0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 425, 375, 654, 46},
         true},
        {"three such flashes on a light 10 pixels a frame: a fast fireball's flares", 60,
         Plane(75, 5, 110, 900), false, 10.0},
        {"three flashes between holes only, at one period", 22, Holes(Plane(63, 0, 110, 600), 400), true},
        {"flashes among short runs of the dim light between holes", 0,
         Holes(Plane(100, 20, 90, 750), 0, {{3, 4}, {24, 9}, {36, 3}, {55, 4}, {66, 3}, {86, 3}}), true},
        {"flashes whose middle frame dips between holes (the FF kept fewer of its pixels)",
         98,
         {62, 0,  772, 234, 839, 0, 53, 0, 0, 59,  27,  25,  87, 33, 24, 57, 27,  32,  38,  39, 25, 29,
          0,  56, 0,   31,  27,  0, 90, 0, 0, 617, 385, 889, 0,  39, 24, 63, 13,  31,  91,  30, 24, 60,
          30, 24, 0,   0,   0,   0, 0,  0, 0, 0,   0,   39,  99, 0,  0,  0,  560, 651, 634, 0,  27, 51},
         true},
        {"a flash whose dip is more than a third of its last frame", 0,
         With(Holes(Plane(100, 0, 40, 600), 0, {{33, 2}, {63, 2}}), 30, {545, 174, 430}), true},
        {"a meteor's smooth rise and fall",
         20,
         {60, 120, 200, 320, 450, 520, 480, 400, 300, 190, 110, 70},
         false},
        {"a fireball with two flares on its light curve",
         40,
         {300, 420, 560, 700, 1500, 2600, 1500, 900, 1000, 1100, 1150, 1200, 1700, 2800, 1800, 1150, 900, 600,
          400},
         false},
        {"a faint meteor joined from two short pieces across a hole",
         30,
         {80, 95, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 85, 100, 90},
         false},
        {"one flash only: a meteor flaring once is kept",
         0,
         {100, 110, 900, 950, 800, 120, 105, 100, 95},
         false},
        {"one flash beside a long measured dim light: the walk followed it towards the next flash",
         3,
         {918, 691, 1221, 79,  121, 154, 93,  126, 220, 84,  152, 115, 141, 137, 224,
          136, 167, 116,  125, 114, 114, 109, 97,  154, 106, 182, 153, 109, 118},
         true},
        {"one flash beside eleven dim entries is too little to tell",
         3,
         {918, 691, 1221, 79, 121, 154, 93, 126, 220, 84, 152, 115, 141},
         false},
        {"one flash with holes on both sides: the long dim light must be measured beside it",
         0,
         {120, 130, 110, 125, 115, 120, 130, 110, 125, 115, 120, 130, 0, 0, 900, 950, 880, 0, 0, 118},
         false},
        {"flashes at no common period (10 and then 15 frames apart)",
         0,
         {100, 900, 900, 100, 100, 100, 100, 100, 100, 100, 100, 900, 900, 100, 100,
          100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 900, 900, 100},
         false},
        {"a flash missing from a run at one period (60, 30 and 30 frames apart)", 0,
         Holes(Plane(130, 0, 110, 800), 0, {{30, 3}}), true},
        {"a bright entry between the flashes is no dim light",
         0,
         {100, 900, 900, 100, 100, 100, 100, 600, 100, 100, 100, 100, 900, 900, 100},
         false},
    };
    // One record serves all cases. Fill resets it whole, so entries of a long case cannot remain
    // behind a shorter one.
    auto d = std::make_unique<detect::MeteorDetection>();
    for (const Case& c : cases) {
        Fill(d.get(), c);
        EXPECT_EQ(detect::BlinkingLight(*d, detect::ThresholdsInFrames(25.0)), c.blinking) << c.what;
    }
}

TEST(BlinkingLight, OnlyBlinkingDetectionsStillToBeWrittenAreDropped) {
    std::vector<detect::MeteorDetection> table(3);
    Fill(&table[0], {"aeroplane", 0, Plane(70, 2, 100, 800), true});
    Fill(&table[1], {"meteor", 0, {60, 200, 450, 520, 300, 90}, false});
    // The same light as table[0], so only the verdict given beforehand can make the outcome
    // differ.
    Fill(&table[2], {"aeroplane already joined into another", 0, Plane(70, 2, 100, 800), true});
    // This must happen after Fill, which would wipe the verdict. The later pass has to keep both
    // the verdict and its rule, or the reason for the first drop would be lost.
    detect::Drop(&table[2], detect::Verdict::Joined, detect::kRulePieceOfAnother);
    detect::DropBlinkingLights(table.data(), 3, detect::ThresholdsInFrames(25.0));
    EXPECT_EQ(table[0].verdict, detect::Verdict::Craft);
    EXPECT_STREQ(table[0].rule, detect::kRuleBlinkingLight);
    // The test never sets this verdict: the meteor simply has to come through as one still to be
    // written.
    EXPECT_EQ(table[1].verdict, detect::Verdict::Written);
    EXPECT_EQ(table[2].verdict, detect::Verdict::Joined);
    EXPECT_STREQ(table[2].rule, detect::kRulePieceOfAnother);
}

} // namespace
