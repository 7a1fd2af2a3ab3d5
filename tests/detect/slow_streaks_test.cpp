// Meteors found in the FF planes: a bright track crawling at about a pixel a frame, which the engine's
// velocity search never measures, becomes a candidate and a written detection, and so does a fast track
// a little above the noise, also in interlaced video; stars, hot pixels, cloud edges, flickering or sweeping
// lights, faint or short tracks do not.
#include "detect/slow_streaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "detect/detection_log.h"
#include "detect/detection_worker.h"
#include "detect/meteor_segments.h"
#include "detect/reprocess_parameters.h"
#include "detect/sky_mask.h"
#include "detect/steady_light.h"
#include "ff_fixture.h"

namespace {

using fixture::Track;

std::unique_ptr<fixture::FFRecord> Fixture(const fixture::FFPlanes& p, int k) {
    static const std::string folder = fixture::TempFolder();
    return fixture::ReadBack(
        fixture::WriteFF(p, folder, "FF001_20251216_000000_000_00000" + std::to_string(10 + k) + ".bin"));
}

TEST(SlowStreaks, OnlyASteadilyMovingBrightSlowLineIsATrack) {
    struct Case {
        const char* what;
        std::vector<Track> tracks;
        int found;
    };
    const Case cases[] = {
        {"a bright meteor at one pixel a frame", {{60, 50, 1.0, 0.5, 100, 140}}, 1},
        {"a fireball at a third of a pixel a frame", {{100, 100, 0.33, 0.0, 20, 80}}, 1},
        {"a faint slow track (6 deviations at its brightest, 2.4 at its ends) in the field and the block",
         {{60, 50, 1.0, 0.5, 100, 140, 80}},
         1},
        {"a faint slow track coming in over the field's edge is left to the engine",
         {{0, 50, 1.0, 0.5, 100, 140, 80}},
         0},
        {"a faint track at 2 pixels a frame coming in over the field's edge, ending inside it",
         {{0, 50, 2.0, 0.5, 100, 140, 80}},
         1},
        {"the same track ending inside the field 10 frames before the block's end",
         {{0, 50, 2.0, 0.5, 200, 245, 80}},
         0},
        {"a short faint meteor (8 frames at 3 pixels a frame)", {{60, 50, 3.0, 1.0, 100, 107, 80}}, 1},
        {"a faint light at half a pixel a frame (a satellite's pace) is left to the engine",
         {{60, 50, 0.5, 0.0, 60, 180, 80}},
         0},
        {"a short faint meteor at 3.6 pixels a frame, with maxima in 3 frames",
         {{60, 50, 3.4, 1.2, 100, 102, 80}},
         1},
        {"a faint light in two frames at 3 pixels a frame is no track",
         {{60, 50, 3.0, 1.0, 100, 101, 80}},
         0},
        {"a short fast faint meteor with maxima in two frames (20 pixels a frame)",
         {{60, 50, 18.0, 8.0, 100, 101, 70}},
         1},
        {"a track of five pixels a frame", {{20, 20, 5.0, 0.0, 10, 40}}, 1},
        {"a fast track (20 pixels a frame) seven deviations up at its brightest",
         {{20, 30, 18.0, 8.0, 60, 75, 95}},
         1},
        {"a fast track in one field of interlaced video", {{100, 10, 3.0, 15.0, 30, 41, 200, 1, 2}}, 1},
        {"a fast track (20 pixels a frame) five deviations up, gathered as a faint track",
         {{20, 30, 18.0, 8.0, 60, 75, 70}},
         1},
        {"a fast track (20 pixels a frame) 2.4 deviations up, its maxima in step along it",
         {{20, 30, 18.0, 8.0, 60, 75, 44}},
         1},
        {"a short meteor 2.4 deviations up at its brightest, found by the order of its maxima",
         {{60, 50, 3.0, 1.0, 100, 105, 44, 3}},
         1},
        {"a light as faint in step along 60 frames (a satellite's piece) is no track",
         {{60, 50, 1.0, 0.5, 100, 160, 44, 3}},
         0},
        {"a track of 80 pixels a frame is no meteor", {{0, 40, 80.0, 10.0, 10, 13}}, 0},
        {"a slow light of three frames is no track", {{60, 50, 1.0, 0.0, 100, 102}}, 0},
        {"a bright short meteor (4 frames at 3 pixels a frame), its light 5 pixels wide",
         {{60, 50, 3.0, 1.0, 100, 103, 250, 5}},
         1},
        {"as wide a light over 7 frames is left to the engine (an aeroplane's flash passes for such a track)",
         {{60, 50, 3.0, 1.0, 100, 106, 250, 5}},
         0},
    };
    int k = 0;
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(200, 320, 8);
        for (const Track& t : c.tracks) fixture::DrawTrack(p, t);
        auto ff = Fixture(p, k++);
        ASSERT_NE(ff, nullptr) << c.what;
        detect::SlowStreakWork work;
        ASSERT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), c.found) << c.what;
        if (c.found == 0) continue;
        // The candidate moves as the track does: (sin phi, cos phi) x half its length a frame.
        const Track& t = c.tracks[0];
        const engine::StreakCandidate& cand = work.found[0].candidate;
        const double a = cand.phi * M_PI / 180.0, h = cand.length * 0.5;
        EXPECT_NEAR(h * std::sin(a), t.vx, 0.6) << c.what;
        EXPECT_NEAR(h * std::cos(a), t.vy, 0.6) << c.what;
        // Seeded at its brightest, in the middle of its life, on the track.
        const int seed = work.found[0].seedFrame;
        EXPECT_NEAR(seed, (t.first + t.last) / 2, 3) << c.what;
        const double x = t.x0 + t.vx * (seed - t.first), y = t.y0 + t.vy * (seed - t.first);
        EXPECT_NEAR(cand.peakcol, x, 2.5) << c.what;
        EXPECT_NEAR(cand.peakrow, y, 3.5) << c.what;
        // The line (rho, phi) passes through the track.
        const double colCenter = (320 - 1) * 0.5, rowCenter = (200 - 1) * 0.5;
        EXPECT_NEAR(std::cos(a) * (x - colCenter) - std::sin(a) * (y - rowCenter), cand.rho, 2.5) << c.what;
    }
}

TEST(SlowStreaks, StarsHotPixelsCloudEdgesAndSweepingLightsAreNoTracks) {
    fixture::FFPlanes p = fixture::QuietPlanes(200, 320, 8);
    // A twinkling star: its pixels peak in unrelated frames.
    const int frames[25] = {3,   200, 57,  140, 9,   91, 250, 33, 176, 120, 64,  18, 230,
                            101, 45,  160, 77,  211, 5,  150, 88, 27,  190, 133, 240};
    for (int i = 0; i < 25; ++i) fixture::Put(p, 50 + i / 5, 50 + i % 5, frames[i], 220);
    // Hot pixels.
    for (int i = 0; i < 20; ++i) fixture::Put(p, 150, 20 + 7 * i, 100, 255);
    // A cloud edge drifting across a 40 x 40 patch at half a pixel a frame: smooth in time, but wide.
    for (int r = 100; r < 140; ++r)
        for (int c = 200; c < 240; ++c) fixture::Put(p, r, c, (c - 200) * 2, 120);
    // A wire lit by flickering light: its pixels hold their maxima over a few frames, later along the wire
    // on the whole but in no steady motion.
    for (int i = 0; i < 60; ++i) fixture::Put(p, 20 + i / 3, 100 + i, 100 + i / 15 + (i * 7) % 4, 200);
    // A bright band eight rows wide sweeping along the rows at six pixels a frame (headlights on a cloud).
    for (int r = 160; r < 168; ++r)
        for (int c = 200; c < 260; ++c) fixture::Put(p, r, c, 30 + (c - 200) / 6, 200);
    auto ff = Fixture(p, 20);
    ASSERT_NE(ff, nullptr);
    detect::SlowStreakWork work;
    EXPECT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), 0);
}

// A pixel of noise beside a fast track, holding its maximum a frame after the track's last, joins its
// group: it gives no entry after the track's end. 40 pixels off the track's motion, it is none of its
// frames; on the motion right beside the end, a few grey levels against the track's frames of thousands,
// it is noise where the meteor has faded.
TEST(SlowStreaks, AStrayPixelAfterAFastTrackGivesNoEntry) {
    const struct {
        const char* what;
        int row, col, grey;
    } cases[] = {
        {"off the motion", 102, 190, 120},
        {"beside the end, faint", 100, 221, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::FFPlanes p = fixture::QuietPlanes(200, 320, 8);
        const Track t = {20, 100, 20.0, 0.0, 60, 69};
        fixture::DrawTrack(p, t);
        fixture::Put(p, c.row, c.col, t.last + 1, (uint8_t)c.grey);
        auto ff = Fixture(p, 21);
        ASSERT_NE(ff, nullptr);
        detect::SlowStreakWork work;
        ASSERT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), 1);
        const detect::SlowStreak& found = work.found[0];
        ASSERT_GE(found.frames, 5);
        for (int e = 0; e < found.frames; ++e) {
            EXPECT_LE(found.segment[e].frame, t.last) << "entry " << e;
            EXPECT_NEAR(found.segment[e].col, t.x0 + t.vx * (found.segment[e].frame - t.first + 0.5), 12.0)
                << "entry " << e;
        }
    }
}

// Noise pixels beside a faint fast track's end that hold their maxima a frame or three after its last
// frame join its group; they must not pull its motion off the line.
TEST(SlowStreaks, StrayNoiseAfterAFaintFastTrackLeavesItsMotion) {
    fixture::FFPlanes p = fixture::QuietPlanes(200, 320, 8);
    const Track t = {20, 100, 20.0, 0.0, 60, 61, 70};
    fixture::DrawTrack(p, t);
    const int strays[][3] = {{101, 61, 62}, {102, 62, 63}, {103, 63, 64}}; // row, column, frame
    for (const auto& s : strays) fixture::Put(p, s[0], s[1], s[2], 55);
    auto ff = Fixture(p, 22);
    ASSERT_NE(ff, nullptr);
    detect::SlowStreakWork work;
    ASSERT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), 1);
    const detect::SlowStreak& found = work.found[0];
    const double a = found.candidate.phi * M_PI / 180.0, h = found.candidate.length * 0.5;
    EXPECT_NEAR(h * std::sin(a), t.vx, 1.0);
    EXPECT_NEAR(h * std::cos(a), t.vy, 1.0);
    for (int e = 0; e < found.frames; ++e) EXPECT_LE(found.segment[e].frame, t.last) << "entry " << e;
}

// Pixels barely above their means make a track only when their maximum frames follow its motion, frame
// by frame, over a few frames of a block whose maxima are spread over its frames.
TEST(SlowStreaks, BarelyLitPixelsAreATrackOnlyWhenTheirMaximaAreInStep) {
    // The quiet planes' pixels (never lit) hold their maxima evenly over the block, or all in its last
    // quarter (a short block at the night's end).
    const auto spread = [](fixture::FFPlanes& p, int frames) {
        for (size_t i = 0; i < p.maxFrame.size(); ++i) p.maxFrame[i] = (uint8_t)(256 - frames + i % frames);
    };
    const Track meteor = {60, 50, 3.0, 1.0, 200, 205, 44, 3}; // 2.4 deviations at its brightest
    struct Case {
        const char* what;
        void (*draw)(fixture::FFPlanes&, const Track&);
        int blockFrames; // frames the quiet pixels' maxima are spread over
        int found;
    };
    const Case cases[] = {
        {"a short faint meteor", [](fixture::FFPlanes& p, const Track& t) { fixture::DrawTrack(p, t); }, 256,
         1},
        {"the same meteor where the block's maxima crowd into its last 64 frames",
         [](fixture::FFPlanes& p, const Track& t) { fixture::DrawTrack(p, t); }, 64, 0},
        // A blob of 24 pixels lit in frame 202, with a stray pixel a frame before at its left and one a
        // frame after at its right: only the strays give it a motion.
        {"a flash of one frame with a stray pixel at each side",
         [](fixture::FFPlanes& p, const Track&) {
             for (int r = 100; r < 104; ++r)
                 for (int c = 100; c < 106; ++c) fixture::Put(p, r, c, 202, 44);
             fixture::Put(p, 101, 98, 201, 44);
             fixture::Put(p, 102, 107, 203, 44);
         },
         256, 0},
        // A line two rows wide whose maxima run on at about 1.7 pixels a frame but turn back twice, as
        // noise joined in a chain does: neighbours are always within a frame of each other, and the line
        // is straight enough along for a track, but its maxima lie 1.2 frames (rms) off its motion.
        {"a line whose maxima wander in time",
         [](fixture::FFPlanes& p, const Track&) {
             const int frames[] = {200, 199, 200, 201, 202, 203, 204, 205, 206, 205,
                                   204, 203, 204, 205, 206, 207, 208, 209, 210, 209};
             for (int k = 0; k < 20; ++k)
                 for (int a = 0; a < 2; ++a) fixture::Put(p, 100 + a, 100 + k, frames[k], 44);
         },
         256, 0},
    };
    int k = 30;
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(200, 320, 8);
        spread(p, c.blockFrames);
        c.draw(p, meteor);
        auto ff = Fixture(p, k++);
        ASSERT_NE(ff, nullptr) << c.what;
        detect::SlowStreakWork work;
        EXPECT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), c.found) << c.what;
    }
}

// Runs the whole search of one file on the planes p; returns the detections to be written. With before,
// the same worker first searches those planes as the camera's file whose block starts at frame
// beforeFirst; p's block starts at frame 256.
std::vector<detect::MeteorDetection>
SearchPlanes(const fixture::FFPlanes& p, const fixture::FFPlanes* before = nullptr, int32_t beforeFirst = 0,
             const fixture::FFPlanes* next = nullptr, const detect::SkyMask* mask = nullptr) {
    detect::ReprocessParameters params{};
    detect::ReadReprocessParameters(std::string(KVR_SOURCE_DIR) + "/config/program/ReprocessParameters.txt",
                                    params);
    detect::DetectionWorker* w = detect::NewDetectionWorkerWith(
        params, (std::string(KVR_SOURCE_DIR) + "/config/program/LASTSETTINGS.txt").c_str());
    w->mask = mask;
    astro::CalRecord cal{};
    astro::SetUncalibrated(&cal, capture::TimeStamp{2025, 12, 16, 0, 0, 0, 0}, 25.0);
    std::vector<detect::MeteorDetection> table((size_t)params.maxmeteors);
    std::vector<detect::MeteorSegment> segments(2 * (size_t)params.maxsegments + 1);
    // What the search writes; the search of the camera's next block judges p's lights that run on over
    // p's end, as in the run, and the end of the files writes what is still held.
    std::vector<detect::MeteorDetection> copies;
    detect::DetectionLog log;
    log.copies = &copies;
    const std::string folder = fixture::TempFolder();
    struct File {
        const fixture::FFPlanes* planes;
        std::string name;
        int32_t first;
    };
    const std::string name = "FF001_20251216_000000_000_0000256.bin";
    const File files[] = {{before, "FF001_20251216_000000_000_0000000.bin", beforeFirst},
                          {&p, name, 256},
                          {next, "FF001_20251216_000000_000_0000512.bin", 512}};
    for (const File& f : files) {
        if (!f.planes) continue;
        const std::string path = fixture::WriteFF(*f.planes, folder, f.name, f.first);
        if (capture::FourProduct_ReadFFChecked(path.c_str(), &w->ff) != capture::kFFReadOk) {
            ADD_FAILURE() << "cannot read back " << path;
            break;
        }
        detect::FileScan s = {};
        s.cal = &cal;
        std::snprintf(s.ffName, sizeof s.ffName, "%s", f.name.c_str());
        s.camera = 1;
        s.lastFrame = w->ff.framesPerBlock - 1;
        s.table = table.data();
        s.segments = segments.data();
        detect::SearchBlock(w, &s, &log, nullptr);
    }
    detect::FinishHeldDetections(w, &log, nullptr);
    std::vector<detect::MeteorDetection> written;
    for (const detect::MeteorDetection& d : copies)
        if (name == d.ffName) written.push_back(d);
    detect::FreeDetectionWorker(w);
    return written;
}

// A light moving (vx, vy) pixels a frame from (x0, y0) at frame `first`, two rows wide, whose maximum in
// frame f is value(f) grey levels (the quiet sky's mean is 20, its deviation 10).
template <class Value>
void DrawLight(fixture::FFPlanes& p, double x0, double y0, double vx, double vy, int first, int last,
               Value value) {
    for (int f = first; f <= last; ++f)
        for (int s = 0; s < 4; ++s) {
            const double k = (f - first) + s / 4.0;
            const int c = (int)std::lround(x0 + vx * k), r = (int)std::lround(y0 + vy * k);
            for (int a = 0; a < 2; ++a)
                if (c >= 0 && c < p.ncols && r + a >= 0 && r + a < p.nrows)
                    fixture::Put(p, r + a, c, f, value(f));
        }
}

// A faint track coming in over the field's edge and ending inside it is a meteor's only when its light
// ends there: a satellite's goes on beyond, too dim to gather (1.6 deviations up here) but lit in step
// with its motion. Pixels as dim beyond it whose maxima are out of step are noise.
TEST(SlowStreaks, AFaintTrackFromTheFieldsEdgeIsNoneWhenItsLightRunsOnInStep) {
    struct Case {
        const char* what;
        int beyondShift; // frames between the dim pixels' maxima beyond frame 140 and the motion's; -1 none
        int found;
    };
    const Case cases[] = {
        {"nothing beyond its end", -1, 1},
        {"its light on in step beyond its end", 0, 0},
        {"dim pixels beyond its end, their maxima 40 frames off the motion", 40, 1},
    };
    int k = 50;
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(480, 640, 8);
        DrawLight(p, 0, 100, 2.0, 0.5, 100, 140, [](int) { return (uint8_t)60; });
        if (c.beyondShift >= 0)
            for (int f = 141; f <= 240; ++f) {
                const int col = (int)std::lround(2.0 * (f - 100)),
                          row = (int)std::lround(100 + 0.5 * (f - 100));
                for (int a = 0; a < 2; ++a) fixture::Put(p, row + a, col, (f + c.beyondShift) % 256, 36);
            }
        auto ff = Fixture(p, k++);
        ASSERT_NE(ff, nullptr) << c.what;
        detect::SlowStreakWork work;
        EXPECT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), c.found) << c.what;
    }
}

// Faint slow tracks gathered from the planes are checked by their light before they are written: a
// meteor's fades out in the field and the block, or rises or falls where it runs to the block's end; a
// satellite's runs on to the block's ends or the field's edges, steady, far beyond the piece that stood
// out enough to be gathered.
TEST(SlowStreaks, AFaintTrackIsWrittenOnlyWhenItsLightIsAMeteors) {
    struct Case {
        const char* what;
        void (*draw)(fixture::FFPlanes&);
        bool written;
        int first, last; // frames of the meteor's entries
    };
    const Case cases[] = {
        {"a faint meteor in the middle of the field and the block",
         [](fixture::FFPlanes& p) {
             fixture::DrawTrack(p, {200, 100, 1.0, 0.5, 100, 140, 80});
         },
         true, 100, 140},
        {"a faint meteor brightening up to the block's end",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 200, 100, 1.0, 0.5, 180, 255, [](int f) { return (uint8_t)(45 + (f - 180) / 2); });
         },
         true, 180, 255},
        // 0.5 pixels a frame, 1.8 deviations up outside frames 60..200 (too little to be gathered, enough
        // to be followed), 4 inside.
        {"a satellite's dim light crossing the block, the middle of it standing out",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 100, 350, 0.5, 0.0, 0, 255,
                       [](int f) { return (uint8_t)(f >= 60 && f <= 200 ? 60 : 38); });
         },
         false, 0, 0},
        // Begun inside the field, a steady light out over the block's end is the next block's to judge
        // (these are searched without one): a meteor's light may rise and fall beyond the block.
        {"a steady faint light from the middle of the field to the block's end",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 200, 100, 1.0, 0.5, 150, 255, [](int) { return (uint8_t)60; });
         },
         true, 150, 255},
        {"a steady faint light from the field's edge to the block's end",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 0, 100, 1.0, 0.5, 100, 255, [](int) { return (uint8_t)60; });
         },
         false, 0, 0},
        // The piece's own light rises (as a meteor's can), but the satellite's dim light runs on from the
        // block's start to far beyond it.
        {"a piece of a satellite's light, rising, with its dim light on far beyond it",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 100, 350, 1.0, 0.0, 0, 200,
                       [](int f) { return (uint8_t)(f >= 100 && f <= 130 ? 45 + 1.5 * (f - 100) : 38); });
         },
         false, 0, 0},
        // Three pieces, each rising, of a satellite's light from the block's start: joined, they would
        // cover more frames than the light beyond them.
        {"a satellite's light from the block's start, standing out in three rising pieces",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 100, 350, 1.0, 0.0, 0, 200, [](int f) {
                 const int k = (f - 20) % 50;
                 return (uint8_t)(f >= 20 && f < 170 && k < 40 ? 45 + k : 38);
             });
         },
         false, 0, 0},
        // A meteor may come in over the field's edge or leave over it; a light crawling in over it is far
        // more often a satellite's.
        {"a faint meteor coming in over the field's edge, fading out inside it",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 0, 100, 2.0, 0.5, 100, 140, [](int) { return (uint8_t)60; });
         },
         true, 100, 140},
        {"a faint meteor leaving over the field's edge",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 560, 100, 2.0, 0.5, 100, 139, [](int) { return (uint8_t)60; });
         },
         true, 100, 139},
        {"a faint light crawling in over the field's edge, a satellite's more often than a meteor's",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 0, 100, 1.0, 0.5, 100, 160, [](int) { return (uint8_t)60; });
         },
         false, 0, 0},
        // A pixel a frame across the field's corner, from its left edge to its top, standing out over most
        // of its crossing.
        {"a faint light crossing the field's corner from edge to edge",
         [](fixture::FFPlanes& p) {
             DrawLight(p, 0, 150, 0.7, -0.7, 20, 234,
                       [](int f) { return (uint8_t)(f >= 60 && f <= 200 ? 55 : 38); });
         },
         false, 0, 0},
    };
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(480, 640, 8);
        c.draw(p);
        const std::vector<detect::MeteorDetection> written = SearchPlanes(p);
        ASSERT_EQ(written.size(), c.written ? 1u : 0u) << c.what;
        if (!c.written) continue;
        const detect::MeteorDetection& d = written[0];
        EXPECT_GE(d.segments, 10) << c.what;
        for (int e = 0; e < d.segments; ++e) {
            EXPECT_GE(d.frame[e], c.first) << c.what;
            EXPECT_LE(d.frame[e], c.last + 1) << c.what;
            EXPECT_NEAR(d.row[e], 100 + 0.5 * (d.frame[e] - c.first), 3.0) << c.what << ", entry " << e;
        }
    }
}

// A faint light of steady brightness begun inside the field and running out over the block's end: the
// camera's next block tells a craft's light, going on there, from a meteor's, which ends there.
TEST(SlowStreaks, ASteadyFaintLightOutOverTheBlocksEndIsJudgedByTheNextBlock) {
    // 1 pixel a frame from (200, 100) at frame 200; in the next block from (256, 128) at its frame 0.
    fixture::FFPlanes p = fixture::QuietPlanes(480, 640, 8);
    DrawLight(p, 200, 100, 1.0, 0.5, 200, 255, [](int) { return (uint8_t)60; });
    struct Case {
        const char* what;
        int litInNext; // its last lit frame in the next block
        bool written;
    };
    const Case cases[] = {
        {"a satellite going on across the next block", 230, false},
        {"a meteor ending 20 frames into the next block", 20, true},
    };
    for (const Case& c : cases) {
        fixture::FFPlanes n = fixture::QuietPlanes(480, 640, 8);
        DrawLight(n, 256, 128, 1.0, 0.5, 0, c.litInNext, [](int) { return (uint8_t)60; });
        const std::vector<detect::MeteorDetection> written = SearchPlanes(p, nullptr, 0, &n);
        ASSERT_EQ(written.size(), c.written ? 1u : 0u) << c.what;
        if (c.written) {
            EXPECT_GE(written[0].frame[0], 198) << c.what;
        }
    }
}

// A faint light of steady brightness running in over the block's start, from the block before: a meteor
// when in the camera's block before its light began a few frames back inside the field, a satellite when
// it runs on there from the field's edge, and a satellite still (as without a block before) when the
// block before is not the one right before the file or shows nothing of it.
TEST(SlowStreaks, ASteadyFaintLightFromTheBlocksStartIsAMeteorWhenItBeganInTheBlockBefore) {
    // In the file: 1 pixel a frame from (40, 100) at frame 0, fading out in the field after frame 80.
    const auto draw = [](fixture::FFPlanes& p) {
        DrawLight(p, 40, 100, 1.0, 0.5, 0, 80, [](int) { return (uint8_t)60; });
    };
    // In the block before: the same motion, lit in frames first..255 (its frame 256 is the file's 0).
    const auto before = [](int first) {
        fixture::FFPlanes b = fixture::QuietPlanes(480, 640, 8);
        DrawLight(b, 40 - 1.0 * (256 - first), 100 - 0.5 * (256 - first), 1.0, 0.5, first, 255,
                  [](int) { return (uint8_t)60; });
        return b;
    };
    struct Case {
        const char* what;
        int litFrom;     // first lit frame in the block before (256: not lit there)
        int beforeFirst; // the block before's first frame
        bool written;
    };
    const Case cases[] = {
        {"a meteor that began 12 frames before the block's start", 244, 0, true},
        {"a satellite entering the field 40 frames before the block's start", 0, 0, false},
        {"a light not found in the block before", 256, 0, false},
        {"the meteor, but with a block missing between the two files", 244, -256, false},
    };
    fixture::FFPlanes p = fixture::QuietPlanes(480, 640, 8);
    draw(p);
    ASSERT_EQ(SearchPlanes(p).size(), 0u) << "a steady light from the block's start, no block before";
    for (const Case& c : cases) {
        const fixture::FFPlanes b = before(c.litFrom);
        const std::vector<detect::MeteorDetection> written = SearchPlanes(p, &b, c.beforeFirst);
        ASSERT_EQ(written.size(), c.written ? 1u : 0u) << c.what;
        if (c.written) {
            EXPECT_LE(written[0].frame[0], 2) << c.what;
        }
    }
}

// A faint track of two frames on the motion of a brighter detection of the file (a long meteor standing
// out again for two frames further on) is no meteor of its own and gives that detection no entries.
TEST(SlowStreaks, AFaintTwoFrameGlimpseOfAnotherMeteorIsTakenBack) {
    fixture::FFPlanes p = fixture::QuietPlanes(480, 640, 8);
    const Track meteor = {100, 200, 8.0, 2.0, 100, 110, 200};
    fixture::DrawTrack(p, meteor);
    fixture::DrawTrack(
        p, {meteor.x0 + 25 * meteor.vx, meteor.y0 + 25 * meteor.vy, meteor.vx, meteor.vy, 125, 126, 70});
    const std::vector<detect::MeteorDetection> written = SearchPlanes(p);
    ASSERT_EQ(written.size(), 1u);
    const detect::MeteorDetection& d = written[0];
    EXPECT_GE(d.segments, 5);
    for (int e = 0; e < d.segments; ++e) {
        EXPECT_GE(d.frame[e], meteor.first) << "entry " << e;
        EXPECT_LE(d.frame[e], meteor.last + 1) << "entry " << e;
    }
}

// The whole search: a bright meteor crawling across the field is written (before the slow-track search
// the engine reported nothing for it), also one crawling so slowly that its own light, lingering on each
// pixel for frames, swells the pixels' deviations until its maxima stand only 7 of them above their
// means (the sky's typical deviation is 10 grey levels, the maxima 90 to 230 above it).
TEST(SlowStreaks, ABrightSlowMeteorIsWritten) {
    struct Case {
        const char* what;
        Track meteor;
        bool swollen; // the track's pixels' deviations swollen by its own light
    };
    const Case cases[] = {
        {"a meteor of 1.3 pixels a frame", {200, 150, 1.2, 0.4, 90, 150}, false},
        {"a fireball of 0.6 pixels a frame, its deviations swollen",
         {200, 150, 0.6, 0.2, 60, 200, 250},
         true},
    };
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(480, 640, 8);
        fixture::DrawTrack(p, c.meteor);
        if (c.swollen)
            for (size_t i = 0; i < p.maxPixel.size(); ++i)
                if (p.maxPixel[i] > p.avePixel[i]) {
                    p.avePixel[i] = (uint8_t)(p.avePixel[i] + 2);
                    p.stdPixel[i] = (uint8_t)((p.maxPixel[i] - p.avePixel[i]) / 7);
                }
        const std::vector<detect::MeteorDetection> written = SearchPlanes(p);
        ASSERT_EQ(written.size(), 1u) << c.what;
        const detect::MeteorDetection& d = written[0];
        const Track& m = c.meteor;
        EXPECT_GE(d.segments, 10) << c.what;
        for (int e = 0; e < d.segments; ++e) {
            EXPECT_GE(d.frame[e], m.first) << c.what;
            EXPECT_LE(d.frame[e], m.last) << c.what;
            const double k = d.frame[e] - m.first;
            EXPECT_NEAR(d.column[e], m.x0 + m.vx * k, 3.0) << c.what << ", entry " << e;
            EXPECT_NEAR(d.row[e], m.y0 + m.vy * k, 3.0) << c.what << ", entry " << e;
        }
    }
}

// Where the sky brightens through the block's last 24 frames, every pixel holds its maximum there, 3 to 5
// deviations above its mean: half of them stand out by kSlowLitSigma, and a meteor crossing those frames
// joined their crowd, so no gathering told it apart and the meteor was lost. Among the brightest of their
// frames' pixels its pixels stand out alone, and the crowd alone gives no track. A meteor before the
// brightening is found by both gatherings and reported once.
TEST(SlowStreaks, AMeteorWhereTheSkyBrightensStandsOutOfTheCrowd) {
    struct Case {
        const char* what;
        bool crowd;
        int first; // the meteor's first frame, -1 for none
        int found;
    };
    const Case cases[] = {
        {"the meteor under a quiet sky", false, 232, 1},
        {"the meteor where the sky brightens", true, 232, 1},
        {"the meteor before the sky brightens", true, 100, 1},
        {"the brightening sky alone", true, -1, 0},
    };
    int k = 70;
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(200, 320, 8);
        if (c.crowd)
            for (size_t i = 0; i < p.maxPixel.size(); ++i) {
                const uint32_t h = (uint32_t)i * 2654435761u;
                p.maxFrame[i] = (uint8_t)(232 + (h >> 8) % 24);
                p.maxPixel[i] = (uint8_t)(p.avePixel[i] + 30 + (h >> 20) % 21);
            }
        const Track meteor = {150, 100, 0.5, 7.0, c.first, c.first + 2, 150}; // 9 to 13 deviations up
        if (c.first >= 0) fixture::DrawTrack(p, meteor);
        auto ff = Fixture(p, k++);
        ASSERT_NE(ff, nullptr) << c.what;
        detect::SlowStreakWork work;
        const int32_t n = detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work);
        ASSERT_EQ(n, c.found) << c.what;
        if (n == 1) {
            const engine::StreakCandidate& t = work.found[0].candidate;
            EXPECT_NEAR(std::abs(t.length) / 2.0, std::hypot(meteor.vx, meteor.vy), 1.0) << c.what;
            EXPECT_NEAR(t.peakcol, meteor.x0 + meteor.vx, 2.0) << c.what;
            EXPECT_NEAR(t.peakrow, meteor.y0 + meteor.vy * 1.5, 5.0) << c.what;
        }
        EXPECT_EQ(SearchPlanes(p).size(), (size_t)c.found) << c.what;
    }
}

// A long slow meteor (1.3 pixels a frame for 61 frames) whose light dips under the slow pass's floor every
// eighth frame: the slow pass, joining touching pixels only, took the one piece bright enough for it (a
// flare of 10 deviations), and the faint pass, which gathers the whole track, left it alone for its
// brightness. The piece alone, its light running on beyond its ends, was dropped as a craft's, and the
// meteor was lost. The faint group now takes the piece's place.
TEST(SlowStreaks, ALongSlowMeteorBrokenUnderTheSlowFloorIsMeasuredWhole) {
    fixture::FFPlanes p = fixture::QuietPlanes(480, 640, 8);
    const int first = 100, last = 160;
    const double x0 = 200, y0 = 150, vx = 1.2, vy = -0.5;
    DrawLight(p, x0, y0, vx, vy, first, last, [](int f) {
        if (f >= 130 && f <= 133) return (uint8_t)120; // the flare: 10 deviations up
        return (uint8_t)(f % 8 == 0 ? 50 : 75);        // 3 deviations at the dips, 5.5 between
    });
    auto ff = Fixture(p, 80);
    ASSERT_NE(ff, nullptr);
    detect::SlowStreakWork work;
    ASSERT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), 1);
    const detect::SlowStreak& t = work.found[0];
    ASSERT_GE(t.frames, 50);
    EXPECT_LE(t.segment[0].frame, first + 2);
    EXPECT_GE(t.segment[t.frames - 1].frame, last - 2);

    const std::vector<detect::MeteorDetection> written = SearchPlanes(p);
    ASSERT_EQ(written.size(), 1u);
    const detect::MeteorDetection& d = written[0];
    EXPECT_GE(d.segments, 50);
    for (int e = 0; e < d.segments; ++e) {
        EXPECT_GE(d.frame[e], first);
        EXPECT_LE(d.frame[e], last);
        EXPECT_NEAR(d.column[e], x0 + vx * (d.frame[e] - first), 3.0) << "entry " << e;
        EXPECT_NEAR(d.row[e], y0 + vy * (d.frame[e] - first), 3.0) << "entry " << e;
    }
}

// A compressed video's noise: short faint groups of maxima in step, each inside one of the codec's
// blocks, scattered over the field. One alone looks like a short faint meteor; a dozen in one file are
// what that file's noise gives by chance, and its scrambled planes give as many. None is written, while
// a faint meteor across many blocks, standing out well above them, still is.
TEST(SlowStreaks, FaintTracksAreWrittenOnlyAboveWhatTheFilesOwnNoiseGivesByChance) {
    // 4 frames at 1.75 pixels a frame, 3 rows wide, 3 deviations up at the brightest, inside one 8 x 8
    // tile of the codec's grid.
    const auto group = [](int tileCol, int tileRow, int first) {
        return Track{tileCol * 8.0 + 0.2, tileRow * 8.0 + 2.0, 1.75, 0.0, first, first + 3, 60, 3};
    };
    fixture::FFPlanes alone = fixture::QuietPlanes(480, 640, 8);
    fixture::DrawTrack(alone, group(24, 20, 40));
    auto one = Fixture(alone, 60);
    ASSERT_NE(one, nullptr);
    detect::SlowStreakWork work;
    ASSERT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&one->fp, 25.0), &work), 1)
        << "one such group alone is a faint track";

    fixture::FFPlanes p = fixture::QuietPlanes(480, 640, 8);
    for (int k = 0; k < 12; ++k) fixture::DrawTrack(p, group(3 + 6 * k, 2 + 4 * k, 10 + 15 * k));
    auto noisy = Fixture(p, 61);
    ASSERT_NE(noisy, nullptr);
    EXPECT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&noisy->fp, 25.0), &work), 0)
        << "the file's chance groups are not written";
    // A faint meteor of 16 frames at 3 pixels a frame across the same file.
    fixture::DrawTrack(p, Track{100, 420, 3.0, 0.5, 200, 215, 100, 3});
    auto withMeteor = Fixture(p, 62);
    ASSERT_NE(withMeteor, nullptr);
    ASSERT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&withMeteor->fp, 25.0), &work), 1);
    EXPECT_NEAR(work.found[0].candidate.peakrow, 424, 8);
    work.chanceTest = false;
    EXPECT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&withMeteor->fp, 25.0), &work), 13)
        << "without the chance test";
}

// The camera's mask: a bright slow meteor and a fast one that the engine finds are written over the sky,
// and not where the mask says ground; the planes' search marks no masked pixel.
TEST(SlowStreaks, AMaskedPixelNeverStartsATrack) {
    struct Case {
        const char* what;
        Track meteor;
    };
    const Case cases[] = {
        {"a slow meteor (1.3 pixels a frame) found in the planes", {200, 150, 1.2, 0.4, 90, 150}},
        {"a fast meteor (8 pixels a frame) found by the engine", {150, 120, 8.0, 3.0, 90, 120, 250, 3}},
    };
    for (const Case& c : cases) {
        fixture::FFPlanes p = fixture::QuietPlanes(480, 640, 8);
        fixture::DrawTrack(p, c.meteor);
        detect::SkyMask sky;
        sky.path = "test mask", sky.nrows = 480, sky.ncols = 640;
        sky.sky.assign((size_t)480 * 640, 1);
        EXPECT_EQ(SearchPlanes(p, nullptr, 0, nullptr, &sky).size(), 1u) << c.what << " under a sky mask";
        // The ground: every row from 100 down.
        for (size_t i = (size_t)100 * 640; i < sky.sky.size(); ++i) sky.sky[i] = 0;
        EXPECT_EQ(SearchPlanes(p, nullptr, 0, nullptr, &sky).size(), 0u) << c.what << " over the ground";
        auto ff = Fixture(p, 70);
        ASSERT_NE(ff, nullptr);
        detect::SlowStreakWork work;
        work.sky = sky.sky.data();
        EXPECT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), 0)
            << c.what << ": the planes' search";
    }
}

} // namespace

namespace {

// A fireball's lit head `radius` pixels round, its centre at path(u) at frame first + u: every pixel
// within the radius holds its maximum in the frame the head passed nearest, brightest at the centre
// (peak(u) grey levels) and falling to the sky's at the rim. The head lingers on its pixels for frames,
// and its light swells their means and deviations: each lit pixel stands 7 of its deviations up.
template <class Path, class Peak, class Radius>
void DrawHead(fixture::FFPlanes& p, Path path, Peak peak, int first, int last, Radius radiusAt) {
    std::vector<double> nearest(p.maxPixel.size(), 1e9);
    for (int f = first; f <= last; ++f) {
        double x, y;
        path(f - first, &x, &y);
        const double radius = radiusAt(f - first);
        for (int r = (int)(y - radius) - 1; r <= (int)(y + radius) + 1; ++r)
            for (int c = (int)(x - radius) - 1; c <= (int)(x + radius) + 1; ++c) {
                if (r < 0 || c < 0 || r >= p.nrows || c >= p.ncols) continue;
                const double d = std::hypot(c - x, r - y);
                const size_t i = (size_t)r * p.ncols + c;
                if (d > radius || d >= nearest[i]) continue;
                nearest[i] = d;
                fixture::Put(p, r, c, f, (uint8_t)(20 + (peak(f - first) - 20) * (1.0 - d / (radius + 1))));
            }
    }
    for (size_t i = 0; i < p.maxPixel.size(); ++i)
        if (p.maxPixel[i] > p.avePixel[i] + 10) {
            p.avePixel[i] = (uint8_t)(p.avePixel[i] + 2);
            p.stdPixel[i] = (uint8_t)std::max(1, (p.maxPixel[i] - p.avePixel[i]) / 7);
        }
}

} // namespace

// A slow fireball seen on an all-sky lens: its saturated head lights a disc 8 pixels across, it speeds up
// from 0.3 to 0.9 pixels a frame and its track curves. The slow pass took no group that wide for a line,
// and the engine measures little that slow: the fireball came out cut to its last, fastest 29 frames of
// 101; flaring at its end (the glow 40 pixels across for its last 6 frames, which joins the head's pixels
// into one wide group) it was lost. The centres of its frames' pixels follow one smooth curve: one
// detection along its track, covering most of its frames, each entry on the lit head. A lit disc that
// spreads where it stands (a glow brightening outwards) is no track, however its pixels' maxima are
// ordered: its frames' centres stay at its middle.
TEST(SlowStreaks, ASlowFireballsWideHeadIsOneDetectionAlongItsCurvedTrack) {
    const int first = 60, last = 160;
    auto path = [](double u, double* x, double* y) {
        *x = 60 + 0.2 * u + 0.003 * u * u;  // 0.28 pixels a frame at the start, 0.94 at the end,
        *y = 60 + 0.2 * u + 0.0015 * u * u; // the direction turning by 13 degrees
    };
    auto peak = [](double u) { return 150.0 + 100.0 * std::sin(M_PI * u / 100.0); };
    struct Case {
        const char* what;
        int flareFrom; // frames after the first from which the glow spreads
    };
    const Case cases[] = {{"crawling", last - first + 1}, {"flaring at its end", last - first - 5}};
    for (const Case& c : cases) {
        auto radius = [&c](double u) { return u < c.flareFrom ? 4.0 : 20.0; };
        fixture::FFPlanes p = fixture::QuietPlanes(240, 320, 8);
        DrawHead(p, path, peak, first, last, radius);
        const std::vector<detect::MeteorDetection> written = SearchPlanes(p);
        ASSERT_EQ(written.size(), 1u) << c.what;
        const detect::MeteorDetection& d = written[0];
        EXPECT_GE(d.segments, (int)(0.8 * (last - first + 1))) << c.what;
        for (int e = 0; e < d.segments; ++e) {
            double x, y;
            path(d.frame[e] - first, &x, &y);
            EXPECT_LE(std::hypot(d.column[e] - x, d.row[e] - y), radius(d.frame[e] - first))
                << c.what << ", entry " << e << ", frame " << d.frame[e];
        }
    }

    // A glow swelling where it stands: its pixels' maxima ordered outwards from its centre.
    fixture::FFPlanes glow = fixture::QuietPlanes(240, 320, 8);
    DrawHead(
        glow, [](double, double* x, double* y) { *x = 160, *y = 120; }, [](double) { return 250.0; }, first,
        first, [](double) { return 30.0; });
    for (int r = 0; r < glow.nrows; ++r)
        for (int c = 0; c < glow.ncols; ++c) {
            const size_t i = (size_t)r * glow.ncols + c;
            if (glow.maxPixel[i] > glow.avePixel[i])
                glow.maxFrame[i] = (uint8_t)(first + (int)std::lround(std::hypot(c - 160, r - 120)));
        }
    // The planes' search takes no track from it (the engine's rule, seeing the ring's light sweep outwards
    // in every direction, is another matter).
    auto ff = Fixture(glow, 90);
    ASSERT_NE(ff, nullptr);
    detect::SlowStreakWork work;
    EXPECT_EQ(detect::FindSlowStreaks(detect::MakeBlockContext(&ff->fp, 25.0), &work), 0);
}
