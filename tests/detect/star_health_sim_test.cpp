// The stars' health over a simulated night of the sample station's camera 1: the simulated sky camera
// (its sky, noise, fixed pattern and hot pixels) draws the stars of the station's CAL file where the sky
// puts them, blocks of the night are measured as the detection worker measures its files, and the
// night's stretches of lost stars are found: none on a clear night, one under a passing cloud, the whole
// night for a camera turned a degree from its CAL file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "astro/cal_file.h"
#include "capture/time_stamp.h"
#include "detect/star_health.h"
#include "platform/sim_sky.h"

namespace {

constexpr double kRad = 0.017453292519943295;
constexpr int32_t kWidth = 640, kHeight = 480;
constexpr int32_t kFramesPerBlock = 256;
constexpr int32_t kFramesTaken = 8; // of each block, spread over it, for the max plane
constexpr int32_t kBlocks = 60;     // 60 blocks of 8.5 s: 8.5 minutes of night

std::unique_ptr<astro::CalRecord> SampleCal() {
    auto cal = std::make_unique<astro::CalRecord>();
    const std::string path = std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return nullptr;
    const bool ok = astro::ParseCALfile(f, path.c_str(), cal.get());
    std::fclose(f);
    return ok ? std::move(cal) : nullptr;
}

// The simulated camera (its sky, noise, fixed pattern and hot pixels), without stars yet.
std::unique_ptr<platform::SimSky> Camera() {
    platform::SimSkyOptions o;
    o.seed = 7;
    o.width = kWidth;
    o.height = kHeight;
    o.rate = 29.97;
    o.meteorsPerHour = 0;
    o.satellitesPerHour = 0;
    o.fixedStarsGiven = true;
    auto sky = std::make_unique<platform::SimSky>();
    platform::SimSkyInit(*sky, o);
    return sky;
}

// The camera's stars at jd: the rows of drawCal's star table placed through drawCal, dimmed by
// `extinction` magnitudes; brightness from the CAL file's photometric fit (its log sum column, the light
// of the star summed), spread by the simulated camera's point-spread function of 1.1 pixels.
void PlaceStars(platform::SimSky* sky, const astro::CalRecord& drawCal, double jd, double extinction) {
    const double psfArea = 2.0 * M_PI * 1.1 * 1.1;
    sky->options.fixedStars.clear();
    for (int32_t k = 0; k < detect::StarRows(drawCal); ++k) {
        double x, y;
        if (!detect::StarPlace(drawCal, jd, k, &x, &y)) continue;
        const double light = std::pow(10.0, drawCal.star[k][9] - 0.4 * extinction);
        sky->options.fixedStars.push_back({x, y, light / psfArea});
    }
    platform::SimSkyPlaceFixedStars(*sky);
}

// The max plane of block b of sky.
void MaxPlane(const platform::SimSky& sky, int32_t b, std::vector<uint8_t>* plane,
              std::vector<uint8_t>* frame) {
    std::fill(plane->begin(), plane->end(), 0);
    for (int32_t i = 0; i < kFramesTaken; ++i) {
        platform::SimSkyFrame(sky, (int64_t)b * kFramesPerBlock + i * (kFramesPerBlock / kFramesTaken),
                              frame->data());
        for (size_t p = 0; p < plane->size(); ++p) (*plane)[p] = std::max((*plane)[p], (*frame)[p]);
    }
}

TEST(StarHealthSimNight, ClearCloudedAndTurnedCamera) {
    std::unique_ptr<astro::CalRecord> cal = SampleCal();
    ASSERT_TRUE(cal) << "the sample station's CAL file of camera 1 cannot be read";
    ASSERT_GT(detect::StarRows(*cal), 20);
    const double night = capture::JulianDate({2026, 12, 15, 1, 0, 0, 0});
    const double blockDays = kFramesPerBlock / cal->frameRate / 86400.0;

    // A camera turned a degree: its picture is that of a CAL file pointing a degree further north.
    auto turnedCal = std::make_unique<astro::CalRecord>(*cal);
    turnedCal->decCenterRad += 1.0 * kRad;

    struct Case {
        const char* name;
        const astro::CalRecord* drawn;
        int32_t cloudFrom, cloudTo; // blocks under the cloud (none when cloudFrom > cloudTo)
        int32_t stretches;
    } cases[] = {
        {"clear", cal.get(), 1, 0, 0},
        {"a cloud passing", cal.get(), 15, 54, 1},
        {"turned a degree", turnedCal.get(), 1, 0, 1},
    };
    std::vector<uint8_t> plane((size_t)kWidth * kHeight), frame(plane.size());
    std::unique_ptr<platform::SimSky> sky = Camera();
    // The sky's stars as the station reads them from the catalogue: here the CAL file's own stars.
    auto catalogue = std::make_unique<detect::SkyStars>();
    std::vector<double> ra, dec, mag;
    for (int32_t k = 0; k < detect::StarRows(*cal); ++k) {
        ra.push_back(cal->star[k][4]);
        dec.push_back(cal->star[k][5]);
        mag.push_back(cal->star[k][7]);
    }
    detect::SetSkyStars(catalogue.get(), ra.data(), dec.data(), mag.data(), (int32_t)ra.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<detect::StarSample> samples;
        int64_t predicted = 0, found = 0;
        for (int32_t b = 0; b < kBlocks; ++b) {
            const bool covered = b >= c.cloudFrom && b <= c.cloudTo;
            const double jd = detect::BlockMiddle(*cal, night + b * blockDays, kFramesPerBlock);
            // The sky turns: the stars are placed anew for each block (they stand still within it, as
            // they move under a pixel in its 8.5 s). A thick cloud: 6 magnitudes, 0.4% of the light (a
            // thin veil of 1-2 magnitudes only dims the stars and is not what this finds).
            PlaceStars(sky.get(), *c.drawn, jd, covered ? 6.0 : 0.0);
            MaxPlane(*sky, b, &plane, &frame);
            const detect::StarHealth h =
                detect::MeasureSkyStarHealth(*cal, *catalogue, jd, plane.data(), kWidth, kHeight);
            ASSERT_GE(h.predicted, detect::kStarMinPredicted) << "block " << b;
            samples.push_back({(jd - night) * 86400.0, h.predicted, h.found});
            if (!covered) predicted += h.predicted, found += h.found;
            if (!covered && c.drawn == cal.get()) {
                EXPECT_GE(h.found, 0.9 * h.predicted) << "block " << b << " of clear sky";
                EXPECT_LT(h.offset, 1.5) << "block " << b;
            }
        }
        detect::StarStretch stretch[4];
        const int32_t n = detect::FindStarsLost(samples.data(), (int32_t)samples.size(), stretch, 4);
        ASSERT_EQ(n, c.stretches);
        if (c.cloudFrom <= c.cloudTo) {
            // The stretch is the cloud's, to the block.
            EXPECT_NEAR(stretch[0].startSeconds, samples[c.cloudFrom].seconds, 1.0);
            EXPECT_NEAR(stretch[0].endSeconds, samples[c.cloudTo].seconds, 1.0);
            EXPECT_EQ(stretch[0].files, c.cloudTo - c.cloudFrom + 1);
        } else if (n == 1) {
            EXPECT_EQ(stretch[0].files, kBlocks);
        } else {
            std::printf("  clear night: %lld of %lld stars found\n", (long long)found, (long long)predicted);
        }
    }
}

} // namespace
