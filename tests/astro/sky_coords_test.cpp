// Sidereal time and the coordinate conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "astro/astro.h"

using namespace astro;

TEST(GreenwichSiderealTime, AtTheEpochAndWithALongitude) {
    EXPECT_NEAR(GreenwichSiderealTime(2451545.0, 0.0), 280.46061837, 1e-9);
    EXPECT_NEAR(GreenwichSiderealTime(2451545.0, 100.0), 180.46061837, 1e-9);
    // Reduced into [0, 360) from either side.
    EXPECT_NEAR(GreenwichSiderealTime(2451545.0, 300.0), 340.46061837, 1e-9);
    double g = GreenwichSiderealTime(2460000.25, -170.0);
    EXPECT_GE(g, 0.0);
    EXPECT_LT(g, 360.0);
}

TEST(StandardToRaDec, PlateCentreIsTheCentre) {
    double ra, dec;
    StandardToRaDec(0.0, 0.0, -0.5, 0.7, &ra, &dec);
    EXPECT_NEAR(ra, 2 * M_PI - 0.5, 1e-8);
    EXPECT_NEAR(dec, 0.7, 1e-15);
    StandardToRaDec(0.0, 0.0, 7.0, -0.2, &ra, &dec);
    EXPECT_NEAR(ra, 7.0 - 6.283185308, 1e-15);
}

TEST(StandardToRaDec, XiGrowsTowardSmallerRightAscension) {
    double ra, dec;
    StandardToRaDec(0.01, 0.0, 1.0, 0.0, &ra, &dec);
    EXPECT_NEAR(ra, 1.0 - std::atan(0.01), 1e-12);
    StandardToRaDec(0.0, 0.01, 1.0, 0.0, &ra, &dec);
    EXPECT_NEAR(dec, std::atan(0.01), 1e-12);
}

TEST(RaDecToAzEl, MeridianAndEast) {
    double az, el;
    const double phi = 45.0 * M_PI / 180;
    RaDecToAzEl(1.0, 0.2, phi, 1.0, &az, &el); // on the meridian south of the zenith
    EXPECT_NEAR(az, 3.141592654, 1e-9);
    EXPECT_NEAR(el, M_PI / 2 - phi + 0.2, 1e-12);
    RaDecToAzEl(1.0 + M_PI / 2, 0.0, phi, 1.0, &az, &el); // H = -pi/2, d = 0: rising in the east
    EXPECT_NEAR(az, 3.141592654 - M_PI / 2, 1e-9);
    EXPECT_NEAR(el, 0.0, 1e-12);
    RaDecToAzEl(1.0 - 20 * M_PI, 0.0, phi, 1.0 + M_PI / 2, &az, &el); // far-off hour angles are brought back
    EXPECT_NEAR(az, 3.141592654 + M_PI / 2, 1e-9);
}

TEST(AngularSeparation, OfADirectionWithItselfIsZero) {
    // cos(a - a) rounds so that the sum slightly exceeds 1 for these values without the clamp.
    for (double dec : {0.3, 0.7853981633974483, 1.2})
        EXPECT_EQ(AngularSeparation(2.0, dec, 2.0, dec), 0.0) << dec;
    EXPECT_NEAR(AngularSeparation(0.0, 0.0, M_PI, 0.0), M_PI, 1e-12);
    EXPECT_NEAR(AngularSeparation(0.0, 0.0, 0.5, 0.0), 0.5, 1e-12);
}

TEST(MeteorPosition, FollowsTheFieldCentreAtTheSiderealRate) {
    auto cal = std::make_unique<CalRecord>();
    cal->calTime = {2011, 8, 12, 3, 15, 0, 0};
    cal->fitorder = 1;
    cal->xCenter = 320;
    cal->yCenter = 240;
    cal->xiCoef[1] = 0.0017;
    cal->etaCoef[2] = 0.0017;
    cal->raCenterRad = 1.0;
    cal->decCenterRad = 0.5;
    cal->frameRate = 25.0;
    cal->longitude = 77.0;
    cal->latitude = 39.0;
    double j = capture::JulianDate(cal->calTime);

    // At the calibration time the centre pixel is the calibrated centre.
    MeteorSkyPosition p = MeteorPosition(*cal, j, 0.0, 320.0, 240.0);
    EXPECT_NEAR(p.ra, 1.0 * 57.29577951, 1e-9);
    EXPECT_NEAR(p.dec, 0.5 * 57.29577951, 1e-9);
    EXPECT_EQ(p.xi, 0.0);
    double az, el;
    RaDecToAzEl(1.0, 0.5, 39.0 / 57.29577951, GreenwichSiderealTime(j, 77.0) / 57.29577951, &az, &el);
    EXPECT_NEAR(p.azimuth, az * 57.29577951, 1e-9);
    EXPECT_NEAR(p.elevation, el * 57.29577951, 1e-9);

    // A fixed camera keeps its azimuth and elevation while the sky turns: an hour and 25 frames later
    // the same pixel points the same way.
    MeteorSkyPosition later = MeteorPosition(*cal, j + 1.0 / 24, 25.0, 400.0, 100.0);
    MeteorSkyPosition now = MeteorPosition(*cal, j, 0.0, 400.0, 100.0);
    EXPECT_NEAR(later.azimuth, now.azimuth, 2e-3);
    EXPECT_NEAR(later.elevation, now.elevation, 2e-3);
    EXPECT_NEAR(later.ra - now.ra, 15.04 * (1 + 1.0 / 3600), 0.01);
}
