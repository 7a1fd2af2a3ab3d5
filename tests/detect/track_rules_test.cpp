// The table of the rules that keep a block's detections out of the log, applied whole and in its order:
// each rule still fires on the case it exists for (no earlier row takes that case) and names it, the
// meteor in the same case is written, and a plain meteor passes every row. And the table applies every
// rule that verdict.h names, but the three applied outside it.
#include "detect/track_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "detect/detection_log.h"
#include "detect/reprocess_parameters.h"
#include "detect/sky_mask.h"
#include "ff_fixture.h"

namespace {

constexpr int kRows = 200, kCols = 320;
constexpr double kFps = 25.0;

// A light moving (vx, vy) pixels a frame, at (x0, y0) in frame 0, lit in frames first..last while in
// the field: each frame leaves its maximum in the pixel it is on (and `across` - 1 pixels below it).
struct Light {
    double x0, y0, vx, vy;
    int first, last;
    int value = 80; // the light's maximum (the quiet sky's mean is 20, its deviation 10)
    int across = 1;
};

// The light at (c, r) in frame `first`.
Light From(double c, double r, double vx, double vy, int first, int last, int value = 80, int across = 1) {
    return {c - vx * first, r - vy * first, vx, vy, first, last, value, across};
}

void Draw(fixture::FFPlanes& p, const Light& l) {
    for (int t = l.first; t <= l.last; ++t) {
        const int c = (int)std::lround(l.x0 + l.vx * t), r = (int)std::lround(l.y0 + l.vy * t);
        for (int k = 0; k < l.across; ++k)
            if (c >= 0 && c < p.ncols && r + k >= 0 && r + k < p.nrows)
                fixture::Put(p, r + k, c, t, (uint8_t)l.value);
    }
}

// What a case holds: the block's planes (and the camera's block before, its mask when it has them) and
// the measured detections, among them the one the rule exists for and the meteor that stays written.
struct Scene {
    fixture::FFPlanes planes = fixture::QuietPlanes(kRows, kCols, 8);
    std::optional<fixture::FFPlanes> before;
    std::optional<detect::SkyMask> mask;
    std::vector<detect::MeteorDetection> table;
    int target = -1; // the detection the rule exists for
    int meteor = -1; // a meteor beside it (-1: none)
};

// A meteor's light over its frames: rising to its brightest and falling once.
std::vector<int> RisesAndFalls(int frames, int peak = 450) {
    std::vector<int> v((size_t)frames);
    for (int k = 0; k < frames; ++k)
        v[(size_t)k] = (int)(50.0 + (peak - 50.0) * std::sin(3.14159265 * (k + 0.5) / frames));
    return v;
}

std::vector<int> Steady(int frames, int level = 300) {
    return std::vector<int>((size_t)frames, level);
}

std::vector<int> Frames(int first, int last) {
    std::vector<int> v;
    for (int t = first; t <= last; ++t) v.push_back(t);
    return v;
}

// Adds the detection a walk measured on the motion of l in the given frames, with the intensities, its
// mle and seed frame (-1: the middle one); its line (rho, phi) is the entries' own, as the engine's Hough
// line is. Returns its index.
int Add(Scene* s, const Light& l, const std::vector<int>& frames, const std::vector<int>& intensity,
        double mle, int seed = -1) {
    s->table.emplace_back();
    detect::MeteorDetection& d = s->table.back();
    d = detect::MeteorDetection{};
    d.meteor = (int)s->table.size();
    d.fps = kFps;
    d.mle = mle;
    d.segments = (int)frames.size();
    double sc = 0, sr = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        d.frame[k] = frames[k];
        d.column[k] = l.x0 + l.vx * frames[k];
        d.row[k] = l.y0 + l.vy * frames[k];
        d.intensity[k] = intensity[k];
        sc += d.column[k], sr += d.row[k];
    }
    d.seedFrame = seed >= 0 ? seed : frames[frames.size() / 2];
    // The line through the entries' centre along the motion: its normal's angle and distance from the
    // image's corner, phi in [0, 180) degrees.
    const double speed = std::hypot(l.vx, l.vy);
    double nx = -l.vy / speed, ny = l.vx / speed;
    if (ny < 0 || (ny == 0 && nx < 0)) nx = -nx, ny = -ny;
    d.phi = std::atan2(ny, nx) * 180.0 / 3.14159265;
    d.rho = (sc * nx + sr * ny) / d.segments;
    return (int)s->table.size() - 1;
}

// A short fast meteor (7.6 pixels a frame for 12 frames) drawn on the planes and measured, rising and
// falling once: what no rule may drop.
int AddMeteor(Scene* s, double c = 40, double r = 30, int first = 40) {
    const Light l = From(c, r, 7.0, 3.0, first, first + 11, 120, 2);
    Draw(s->planes, l);
    return Add(s, l, Frames(first, first + 11), RisesAndFalls(12), 10.0);
}

// ---- The cases ----

void PlainMeteor(Scene* s) {
    s->target = AddMeteor(s);
}

// A car's lights moving along the ground below the tree line, where the mask is black.
void MaskGround(Scene* s) {
    s->mask.emplace();
    s->mask->nrows = kRows, s->mask->ncols = kCols;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) s->mask->sky.push_back(r < 170);
    const Light car = From(60, 185, 3.0, 0.0, 60, 79, 120, 2);
    Draw(s->planes, car);
    s->target = Add(s, car, Frames(60, 79), RisesAndFalls(20), 10.0);
    s->meteor = AddMeteor(s);
}

// One meteor found twice, in nearly the same time on its line (seeds 0.3 s apart): the weaker goes. The
// two walks measured different frames of it.
void SameLine(Scene* s) {
    const Light l = From(40, 30, 7.0, 3.0, 40, 55, 120, 2);
    Draw(s->planes, l);
    s->meteor = Add(s, l, Frames(40, 47), RisesAndFalls(8), 12.0, 44);
    s->target = Add(s, l, Frames(50, 55), RisesAndFalls(6), 8.0, 52);
}

// The usual duplicate: one meteor found twice on its line with seeds 0.1 s apart, the two walks measuring
// overlapping frames (so the two also share places); it is named for its line, not its places.
void SameLineOverlapping(Scene* s) {
    const Light l = From(40, 30, 7.0, 3.0, 40, 55, 120, 2);
    Draw(s->planes, l);
    s->meteor = Add(s, l, Frames(40, 55), RisesAndFalls(16), 12.0, 44);
    s->target = Add(s, l, Frames(44, 52), RisesAndFalls(9), 8.0, 47);
}

// A long meteor found by two candidates seeded 0.6 s apart (beyond the time the line test allows): the
// second walk measured part of the same track, at the same places in the same frames.
void SamePlace(Scene* s) {
    const Light l = From(40, 30, 7.0, 3.0, 40, 60, 120, 2);
    Draw(s->planes, l);
    s->meteor = Add(s, l, Frames(40, 60), RisesAndFalls(21), 12.0, 42);
    s->target = Add(s, l, Frames(50, 58), RisesAndFalls(9), 8.0, 57);
}

// A slow meteor measured in two pieces, its walk ended where it faded for a moment: the pieces follow one
// motion, and the weaker gives its entries to the stronger.
void PieceOfAnother(Scene* s) {
    const Light l = From(50, 150, 2.0, -1.0, 10, 80, 120, 2);
    Draw(s->planes, l);
    Light faded = l;
    faded.first = 31, faded.last = 47, faded.value = 40;
    Draw(s->planes, faded);
    const std::vector<int> light = RisesAndFalls(71);
    s->target = Add(s, l, Frames(10, 30), std::vector<int>(light.begin(), light.begin() + 21), 9.0);
    s->meteor = Add(s, l, Frames(48, 80), std::vector<int>(light.begin() + 38, light.end()), 12.0);
}

// A fast meteor, and a short faint stretch of it measured off along its line (its pixels kept their
// maxima 1.6 to 3.2 frames late, so the stretch's speed is measured low): on the longer track in its
// frames, but no piece of the same motion.
void OnLongerTrack(Scene* s) {
    const Light whole = From(30, 20, 4.8, 3.6, 20, 60, 120, 2);
    Draw(s->planes, whole);
    s->meteor = Add(s, whole, Frames(20, 60), RisesAndFalls(41), 14.0, 22);
    const Light late =
        From(whole.x0 + whole.vx * 40.4, whole.y0 + whole.vy * 40.4, 0.8 * whole.vx, 0.8 * whole.vy, 42, 50);
    s->target = Add(s, late, Frames(42, 50), RisesAndFalls(9, 200), 6.0, 46);
}

// A fireball whose head, 8 pixels round, moves 1.5 pixels a frame along row 100 for 60 frames; a walk
// seeded on the head's side measured a track along it 5 pixels off its centre.
void FireballHead(Scene* s) {
    constexpr int kFirst = 20, kLast = 79;
    constexpr double kRow = 100, kCol0 = 40, kSpeed = 1.5, kRadius = 8;
    s->planes = fixture::QuietPlanes(200, 200, 8);
    for (int r = 0; r < s->planes.nrows; ++r)
        for (int c = 0; c < s->planes.ncols; ++c) {
            if (std::fabs(r - kRow) > kRadius) continue;
            const int f = (int)std::lround(kFirst + (c - kCol0) / kSpeed);
            if (f < kFirst || f > kLast) continue;
            fixture::Put(s->planes, r, c, f, (uint8_t)(250 - 150 * std::fabs(r - kRow) / (kRadius + 1)));
        }
    const Light fireball = From(kCol0, kRow, kSpeed, 0.0, kFirst, kLast);
    s->meteor = Add(s, fireball, Frames(kFirst, kLast), RisesAndFalls(60, 5000), 40.0);
    const double at30 = kCol0 + kSpeed * (30 - kFirst);
    s->target = Add(s, From(at30 - 3, kRow + 5, kSpeed, 0.3, 30, 41), Frames(30, 41), Steady(12, 1000), 20.0);
}

// An aeroplane: a dim light 2.5 pixels a frame with a flash of 3 frames every 30 frames, measured over
// 75 frames (three flashes).
void BlinkingLight(Scene* s) {
    const Light l = From(40, 150, 2.0, -1.5, 60, 134);
    std::vector<int> light;
    for (int t = 60; t <= 134; ++t) {
        const bool flash = (t - 60 + 25) % 30 < 3;
        Light frame = l;
        frame.first = frame.last = t, frame.value = flash ? 150 : 60;
        Draw(s->planes, frame);
        light.push_back(flash ? 900 : 110 + ((t - 60) * 37) % 40);
    }
    s->target = Add(s, l, Frames(60, 134), light, 10.0);
    s->meteor = AddMeteor(s, 200, 20);
}

// A satellite crossing the whole block, measured for five frames where it was brightest.
void SteadyLight(Scene* s) {
    const Light satellite = {20, 100, 1.0, 0.25, 0, 255};
    Draw(s->planes, satellite);
    s->target = Add(s, satellite, Frames(100, 104), Steady(5), 8.0);
    s->meteor = AddMeteor(s);
}

// A light running in over the block's start and lost in the field after frame 60, its light rising and
// falling as a meteor's: the camera's block before shows it for the whole of that block.
void SteadyLightInTheBlockBefore(Scene* s) {
    const Light light = {200, 100, 1.0, 0.0, 0, 60};
    Draw(s->planes, light);
    s->before = fixture::QuietPlanes(kRows, kCols, 8);
    Draw(*s->before, {light.x0 - 256.0 * light.vx, light.y0, light.vx, light.vy, 0, 255});
    s->target = Add(s, light, Frames(0, 60), RisesAndFalls(61), 10.0);
    s->meteor = AddMeteor(s);
}

// An aeroplane's strobe measured as one detection: 3-frame flashes 30 frames apart over its dim light,
// which the walk did not measure between them.
void FlashesOverDimLight(Scene* s) {
    const Light l = {20, 100, 1.0, 0.25, 0, 255};
    std::vector<int> frames;
    for (int t = 5; t <= 37; ++t) {
        const bool flash = t <= 7 || t >= 35;
        Draw(s->planes, {l.x0, l.y0, l.vx, l.vy, t, t, flash ? 150 : 45});
        if (flash) frames.push_back(t);
    }
    s->target = Add(s, l, frames, Steady(6, 900), 8.0);
    s->meteor = AddMeteor(s);
}

// An aeroplane's lone flash (2 pixels a frame, frames 100..102) whose dim light the walk does not find: its
// light flashes again on its track 30 frames later.
void FlashesAgain(Scene* s) {
    const Light flash = {-100, 80, 2.0, 0.0, 100, 102, 200};
    Draw(s->planes, flash);
    Draw(s->planes, {flash.x0, flash.y0, flash.vx, flash.vy, 130, 132, 200});
    s->target = Add(s, flash, Frames(100, 102), Steady(3), 8.0);
    s->meteor = AddMeteor(s);
}

// A slow aeroplane's lone flash (0.6 pixels a frame, its light two pixels across) whose entries measure
// 2.5 pixels a frame: the flashes 30 frames before and after it lie on one straight track at one period.
void FlashesInSeries(Scene* s) {
    const Light craft = {40, 80, 0.6, 0.0, 0, 0, 200, 2};
    for (int first : {70, 100, 130}) {
        Light flash = craft;
        flash.first = first, flash.last = first + 2;
        Draw(s->planes, flash);
    }
    s->target = Add(s, {-150, 80, 2.5, 0.0, 100, 102, 200}, Frames(100, 102), Steady(3), 8.0);
    s->meteor = AddMeteor(s);
}

// Two places 2 pixels apart in two frames: a twinkle, a flash or the noise, however bright.
void SlowGlimpse(Scene* s) {
    const Light l = {-60, 60, 2.0, 0.5, 50, 51};
    for (int t = 50; t <= 51; ++t)
        for (int r = -1; r <= 1; ++r)
            for (int k = -1; k <= 1; ++k)
                fixture::Put(s->planes, (int)(l.y0 + l.vy * t) + r, (int)(l.x0 + l.vx * t) + k, t, 200);
    s->target = Add(s, l, Frames(50, 51), Steady(2, 900), 8.0);
    s->meteor = AddMeteor(s);
}

// A sky dimming over the block: half of the pixels hold their maximum, 2.5 to 3.5 deviations up,
// somewhere in frames 0..9. A chance alignment of that noise along a line is no brighter than the sky
// beside it; a faint meteor in the same frames, three pixels wide, is.
void SkyNoise(Scene* s) {
    s->planes = fixture::QuietPlanes(120, 160, 8);
    uint32_t state = 12345;
    for (int r = 0; r < s->planes.nrows; ++r)
        for (int c = 0; c < s->planes.ncols; ++c) {
            state = state * 1664525u + 1013904223u;
            if ((state >> 16) % 2) continue;
            fixture::Put(s->planes, r, c, (int)((state >> 20) % 10), (uint8_t)(45 + (state >> 8) % 11));
        }
    s->target = Add(s, From(40, 60, 3.0, 1.0, 0, 9), Frames(0, 9), Steady(10, 200), 8.0);
    const Light meteor = From(40, 20, 3.0, 1.0, 0, 9, 70, 3);
    for (int t = 0; t <= 9; ++t)
        for (int along = 0; along < 3; ++along)
            for (int w = -1; w <= 1; ++w) fixture::Put(s->planes, 20 + t + w, 40 + 3 * t + along, t, 70);
    s->meteor = Add(s, meteor, Frames(0, 9), RisesAndFalls(10), 10.0);
}

struct Case {
    const char* rule; // the rule the case exists for; null: the plain meteor, which no rule drops
    detect::Verdict verdict;
    void (*make)(Scene*);
};

using V = detect::Verdict;
const Case kCases[] = {
    {nullptr, V::Written, PlainMeteor},
    {detect::kRuleMaskGround, V::Craft, MaskGround},
    {detect::kRuleSameLine, V::Joined, SameLine},
    {detect::kRuleSameLine, V::Joined, SameLineOverlapping},
    {detect::kRuleSamePlace, V::Joined, SamePlace},
    {detect::kRulePieceOfAnother, V::Joined, PieceOfAnother},
    {detect::kRuleOnLongerTrack, V::Joined, OnLongerTrack},
    {detect::kRuleFireballHead, V::Joined, FireballHead},
    {detect::kRuleBlinkingLight, V::Craft, BlinkingLight},
    {detect::kRuleSteadyLight, V::Craft, SteadyLight},
    {detect::kRuleSteadyLight, V::Craft, SteadyLightInTheBlockBefore},
    {detect::kRuleFlashesOverDimLight, V::Craft, FlashesOverDimLight},
    {detect::kRuleFlashesAgain, V::Craft, FlashesAgain},
    {detect::kRuleFlashesInSeries, V::Craft, FlashesInSeries},
    {detect::kRuleSlowGlimpse, V::Noise, SlowGlimpse},
    {detect::kRuleSkyNoise, V::Noise, SkyNoise},
};

const char* VerdictName(detect::Verdict v) {
    switch (v) {
    case V::Written:
        return "written";
    case V::Joined:
        return "joined";
    case V::Craft:
        return "craft";
    case V::Noise:
        return "noise";
    }
    return "?";
}

// Every detection's verdict and rule, for the message of a failed case.
std::string Outcome(const std::vector<detect::MeteorDetection>& t) {
    std::ostringstream o;
    for (size_t i = 0; i < t.size(); ++i)
        o << "\n  detection " << i << ": " << VerdictName(t[i].verdict) << " ("
          << (t[i].rule ? t[i].rule : "-") << ")";
    return o.str();
}

TEST(TrackRules, EachRuleFiresOnItsCaseThroughTheWholeTable) {
    const std::string folder = fixture::TempFolder();
    const detect::ReprocessParameters params = fixture::SearchParameters();
    int k = 0;
    for (const Case& c : kCases) {
        ++k;
        Scene s;
        c.make(&s);
        SCOPED_TRACE(std::string("case ") + std::to_string(k) + ": " + (c.rule ? c.rule : "a plain meteor"));
        ASSERT_GE(s.target, 0);
        char name[64];
        std::snprintf(name, sizeof name, "FF001_20251216_0001%02d_000_0000256.bin", k);
        auto ff = fixture::ReadBack(fixture::WriteFF(s.planes, folder, name));
        ASSERT_NE(ff, nullptr);
        capture::FourProduct_StdMedian(&ff->fp);
        std::unique_ptr<fixture::FFRecord> before;
        detect::PlaneView beforeView{};
        if (s.before) {
            std::snprintf(name, sizeof name, "FF001_20251216_0000%02d_000_0000000.bin", k);
            before = fixture::ReadBack(fixture::WriteFF(*s.before, folder, name));
            ASSERT_NE(before, nullptr);
            beforeView = detect::PlanesOf(&before->fp);
        }
        const detect::RuleBlock b =
            detect::MakeRuleBlock(&ff->fp, detect::MakeBlockContext(&ff->fp, kFps),
                                  s.before ? &beforeView : nullptr, s.mask ? &*s.mask : nullptr, &params);
        detect::ApplyDetectionRules(b, s.table.data(), (int32_t)s.table.size());
        const detect::MeteorDetection& d = s.table[(size_t)s.target];
        EXPECT_EQ(d.verdict, c.verdict) << Outcome(s.table);
        EXPECT_STREQ(d.rule, c.rule) << Outcome(s.table);
        if (s.meteor >= 0) {
            EXPECT_EQ(s.table[(size_t)s.meteor].verdict, V::Written) << "the meteor" << Outcome(s.table);
            EXPECT_EQ(s.table[(size_t)s.meteor].rule, nullptr) << "the meteor" << Outcome(s.table);
        }
    }
}

// Rules that no case reaches through the whole table: an earlier row takes every shape of their case.
// "piece of a craft's light" (an aeroplane's flash that the walk measured apart, beside the detection of
// the rest of its light that the craft rules drop): a flash measured along a line of its own through the
// craft's places shares a place with the craft's entries in a frame (the duplicates' row: joined); set
// beyond that, 4.5 pixels across the craft's thin track, its bright pixels widen the head measured
// there (a fireball's head: joined); in the frames just after the craft's, it follows the craft's motion
// (the pieces' row: joined). The flash's own light is told by the craft rows before it: followed along
// the craft's light (a steady light), or, a lone flash of a blinking light whose dim light stays hidden,
// among the other flashes (flashes in series). Each drops the flash, under another name.
const char* const kUnreached[] = {detect::kRuleCraftPiece};

// Each row of the table, and each other name a table rule gives, has its case above, but the rules no
// case reaches (which then have none).
TEST(TrackRules, EachRowOfTheTableHasItsCase) {
    auto hasCase = [](const char* rule) {
        for (const Case& c : kCases)
            if (c.rule != nullptr && std::strcmp(c.rule, rule) == 0) return true;
        return false;
    };
    auto unreached = [](const char* rule) {
        for (const char* u : kUnreached)
            if (std::strcmp(u, rule) == 0) return true;
        return false;
    };
    for (int32_t r = 0; r < detect::kDetectionRuleCount; ++r) {
        const detect::DetectionRule& row = detect::kDetectionRules[r];
        EXPECT_NE(hasCase(row.name), unreached(row.name)) << row.name;
        if (row.also != nullptr) {
            EXPECT_NE(hasCase(row.also), unreached(row.also)) << row.also;
        }
        // Each row is a track rule or a table rule.
        EXPECT_NE(row.track == nullptr, row.table == nullptr) << row.name;
    }
}

// Every rule named in verdict.h is applied: by a row of the table (its name, or a table rule's other
// name), or by one of the three places outside it (the faint tracks' intake, the camera's next block).
// A name added to verdict.h that no row applies fails here.
TEST(TrackRules, TheTableAppliesEveryRuleButTheThreeOutsideIt) {
    const std::string path = std::string(KVR_SOURCE_DIR) + "/src/detect/verdict.h";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    const std::regex rule(R"re(constexpr\s+char\s+(kRule\w+)\[\]\s*=\s*"([^"]*)")re");
    const char* outside[] = {detect::kRuleFaintCraftLight, detect::kRuleFaintEngineTrack,
                             detect::kRuleCraftOverBlockEnd};
    int names = 0, outsideFound = 0;
    for (auto m = std::sregex_iterator(header.begin(), header.end(), rule); m != std::sregex_iterator();
         ++m) {
        ++names;
        const std::string name = (*m)[2];
        bool isOutside = false;
        for (const char* o : outside) isOutside = isOutside || name == o;
        outsideFound += isOutside;
        int rows = 0;
        for (int32_t r = 0; r < detect::kDetectionRuleCount; ++r) {
            const detect::DetectionRule& row = detect::kDetectionRules[r];
            rows += name == row.name || (row.also != nullptr && name == row.also);
        }
        if (isOutside) {
            EXPECT_EQ(rows, 0) << (*m)[1] << " \"" << name << "\" is applied outside the table";
        } else {
            EXPECT_EQ(rows, 1) << (*m)[1] << " \"" << name << "\": rows of the table that apply it";
        }
    }
    EXPECT_EQ(outsideFound, 3) << "the three rules outside the table are named in " << path;
    EXPECT_EQ(names - outsideFound, [] {
        int n = 0;
        for (int32_t r = 0; r < detect::kDetectionRuleCount; ++r)
            n += 1 + (detect::kDetectionRules[r].also != nullptr);
        return n;
    }()) << "every name of the table is one of verdict.h";
}

} // namespace
