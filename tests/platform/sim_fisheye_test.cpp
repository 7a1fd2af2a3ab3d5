// The hard sky's fisheye fireballs: a fireball follows a great circle of the sky, drawn curved by the
// lens, and the truth's middle point is where the picture shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/sim_sky.h"

namespace {

platform::SimSkyOptions FireballNight(bool fisheye) {
    platform::SimSkyOptions o;
    o.seed = 5;
    o.width = 640;
    o.height = 480;
    o.rate = 30.0;
    o.meteorsPerHour = 3000;
    o.satellitesPerHour = 0;
    o.hard.on = true;
    o.hard.fireballShare = 1.0;
    o.hard.fisheyeFireballs = fisheye;
    return o;
}

// Distance of (x, y) from the straight line through the track's ends.
double OffChord(const platform::SimMeteor& m, double x, double y) {
    const double ex = m.x1 - m.x0, ey = m.y1 - m.y0, len = std::hypot(ex, ey);
    return std::fabs((x - m.x0) * ey - (y - m.y0) * ex) / len;
}

bool Inside(double x, double y) {
    return x > 10 && y > 10 && x < 630 && y < 470;
}

TEST(SimSkyFisheye, FireballsCurveAndAreDrawnWhereTheTruthSays) {
    platform::SimSky sky;
    platform::SimSkyInit(sky, FireballNight(true));
    std::vector<platform::SimMeteor> meteors;
    platform::SimSkyMeteors(sky, 0, 6000, &meteors);
    std::vector<uint8_t> grey(640 * 480);
    int long_ = 0, bent = 0;
    for (const platform::SimMeteor& m : meteors) {
        ASSERT_TRUE(m.curved);
        const int64_t dur = m.lastFrame - m.firstFrame + 1;
        if (dur < 20 || std::hypot(m.x1 - m.x0, m.y1 - m.y0) < 150 || !Inside(m.x0, m.y0) ||
            !Inside(m.x1, m.y1) || !Inside(m.xMid, m.yMid))
            continue;
        ++long_;
        const double off = OffChord(m, m.xMid, m.yMid);
        bent += off > 3.0;
        // The middle frame is lit at the truth's middle (the streak of that frame passes there), well
        // above the same place before the fireball came (a faint fireball lights its middle by 30 grey
        // levels or more on its centre line; the noise of a 5 x 5 box's brightest pixel is a few levels).
        auto brightest = [&](int64_t frame) {
            platform::SimSkyFrame(sky, frame, grey.data());
            int lit = 0;
            for (int y = (int)m.yMid - 2; y <= (int)m.yMid + 2; ++y)
                for (int x = (int)m.xMid - 2; x <= (int)m.xMid + 2; ++x)
                    lit = std::max<int>(lit, grey[y * 640 + x]);
            return lit;
        };
        EXPECT_GE(brightest(m.firstFrame + dur / 2) - brightest(m.firstFrame - 1), 12)
            << "fireball from frame " << m.firstFrame << " at " << m.xMid << "," << m.yMid;
    }
    ASSERT_GE(long_, 3);
    EXPECT_GE(bent, 1) << "no long fireball bends off its chord by more than 3 pixels";
}

TEST(SimSkyFisheye, OffByDefaultTheTracksAreStraight) {
    platform::SimSky sky;
    platform::SimSkyInit(sky, FireballNight(false));
    std::vector<platform::SimMeteor> meteors;
    platform::SimSkyMeteors(sky, 0, 6000, &meteors);
    ASSERT_FALSE(meteors.empty());
    for (const platform::SimMeteor& m : meteors) EXPECT_FALSE(m.curved);
}

} // namespace
