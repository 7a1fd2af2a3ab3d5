// The sky-to-pixel direction of the calibration: it must undo the station's own pixel-to-sky chain.
#include "astro/plate_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "astro/astro.h"
#include "astro/camera_calibration.h"
#include "astro/sky_coords.h"

using namespace astro;

namespace {

const double kDeg = 3.14159265358979323846 / 180.0;

std::unique_ptr<CalRecord> SampleCal() {
    auto cal = std::make_unique<CalRecord>();
    ReadCALfile((std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt").c_str(),
                cal.get());
    return cal;
}

TEST(PlateFit, StandardCoordinatesRoundTripThroughStandardToRaDec) {
    struct Case {
        double xi, eta, a0, d0;
    };
    for (Case c : {Case{0, 0, 1.0, 0.5}, Case{0.3, -0.2, 6.2, 1.4}, Case{-0.7, 0.5, 0.01, -1.2},
                   Case{1.2, 0.9, 3.0, 0.0}}) {
        double ra, dec, xi, eta;
        StandardToRaDec(c.xi, c.eta, c.a0, c.d0, &ra, &dec);
        ASSERT_TRUE(RaDecToStandard(ra, dec, c.a0, c.d0, &xi, &eta));
        EXPECT_NEAR(xi, c.xi, 1e-9) << c.a0 << " " << c.d0;
        EXPECT_NEAR(eta, c.eta, 1e-9);
    }
    double xi, eta;
    EXPECT_FALSE(RaDecToStandard(1.0 + 3.14159, -0.3, 1.0, 0.3, &xi, &eta))
        << "the far side has no tangent point";
}

TEST(PlateFit, PixelOfTheSampleCameraUndoesItsPlatePolynomial) {
    auto cal = SampleCal();
    for (double x : {0.0, 17.5, 320.0, 511.25, 639.0})
        for (double y : {0.0, 240.0, 333.3, 479.0}) {
            double ra, dec, px, py;
            PixelToRaDec(*cal, x, y, &ra, &dec);
            ASSERT_TRUE(RaDecToPixel(*cal, ra, dec, &px, &py)) << x << " " << y;
            EXPECT_NEAR(px, x, 1e-6);
            EXPECT_NEAR(py, y, 1e-6);
        }
}

TEST(PlateFit, AzimuthAndElevationRoundTrip) {
    for (double az : {0.5, 90.0, 200.0, 359.0})
        for (double el : {5.0, 45.0, 89.0}) {
            double ra, dec, az2, el2;
            AzElToRaDec(az * kDeg, el * kDeg, 45.25 * kDeg, 2.0, &ra, &dec);
            RaDecToAzEl(ra, dec, 45.25 * kDeg, 2.0, &az2, &el2);
            EXPECT_NEAR(std::remainder(az2 - az * kDeg, 2 * 3.14159265358979323846), 0.0, 1e-7)
                << az << " " << el;
            EXPECT_NEAR(el2, el * kDeg, 1e-7);
        }
}

TEST(PlateFit, FitRecoversAPolynomialFromExactPairsAndRefusesTooFew) {
    auto truth = SampleCal();
    std::vector<PlateStar> pairs;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 9; ++j) {
            double x = 10 + i * 55, y = 10 + j * 57, ra, dec;
            PixelToRaDec(*truth, x, y, &ra, &dec);
            pairs.push_back({x, y, 1, ra / kDeg, dec / kDeg, 3, 0, 0, 0, true});
        }
    auto fit = std::make_unique<CalRecord>(*truth);
    for (int k = 0; k < 10; ++k) fit->xiCoef[k] = fit->etaCoef[k] = 0;
    fit->xiCoef[1] = fit->etaCoef[2] = 1.7e-3;
    ASSERT_TRUE(FitPlatePolynomial(fit.get(), 3, pairs));
    for (int k = 0; k < 10; ++k) {
        EXPECT_NEAR(fit->xiCoef[k], truth->xiCoef[k],
                    1e-9 * std::pow(320.0, -(k >= 6   ? 3
                                             : k >= 3 ? 2
                                                      : k >= 1)));
        EXPECT_NEAR(fit->etaCoef[k], truth->etaCoef[k],
                    1e-9 * std::pow(320.0, -(k >= 6   ? 3
                                             : k >= 3 ? 2
                                                      : k >= 1)));
    }
    pairs.resize(11);
    EXPECT_FALSE(FitPlatePolynomial(fit.get(), 3, pairs)) << "ten terms need more than eleven stars";
}

} // namespace

namespace {

// A wide lens as real 89-degree cameras draw the sky: the angle from the optical axis grows a little
// faster than the distance from the optical centre (theta = s r (1 + k1 r^2 + k2 r^4)), and the optical
// centre lies off the image centre. Pixel to sky through the axis's own tangent plane; with refraction,
// the place found there is where the air shows the star, and its true place lies lower by Saemundsson's
// refraction (another formula than the station's), R = 1.02 cot(h + 10.3 / (h + 5.11)) arcminutes at
// the true elevation h in degrees.
struct TruthLens {
    double centreX, centreY; // optical centre, pixels
    double scale;            // radians per pixel at the optical centre
    double k1, k2;           // pixel^-2, pixel^-4
    double roll;             // radians
    double ra0, dec0;        // the optical axis on the sky, radians
    bool refracted;
    double latitude, lst; // radians, of the site and the moment, for the refraction
};

// The true place of pixel (x, y); *elevation receives the apparent elevation (radians) when refracted.
void TruthSky(const TruthLens& t, double x, double y, double* ra, double* dec, double* elevation = nullptr) {
    double u = x - t.centreX, v = t.centreY - y, r2 = u * u + v * v;
    double theta = t.scale * std::sqrt(r2) * (1 + t.k1 * r2 + t.k2 * r2 * r2);
    double phi = std::atan2(v, u) + t.roll;
    StandardToRaDec(std::tan(theta) * std::cos(phi), std::tan(theta) * std::sin(phi), t.ra0, t.dec0, ra, dec);
    if (!t.refracted) return;
    double az, el;
    RaDecToAzEl(*ra, *dec, t.latitude, t.lst, &az, &el);
    if (elevation) *elevation = el;
    double h = el / kDeg;
    for (int i = 0; i < 5; ++i) h = el / kDeg - 1.02 / std::tan((h + 10.3 / (h + 5.11)) * kDeg) / 60.0;
    AzElToRaDec(az, h * kDeg, t.latitude, t.lst, ra, dec);
}

struct WideFieldCase {
    const char* name;
    double emptyCornerReach; // no stars in the top right quarter beyond this fraction of its corner
    bool everyQuarter;       // ... nor in any other quarter
    int wrongPairs;          // image stars in that quarter placed 6 pixels off their catalogue star
    double axisElevation;    // degrees, of a camera seen through the air at a site; 0: a sky without air
    double maxMissArcmin;    // over the whole image above the horizon, corners included
};

class WideField : public testing::TestWithParam<WideFieldCase> {};

// The stars of a wide 1280 x 720 field, paired and fitted from a first-order model of the image centre (as
// the blind solve gives it): the fitted chain must follow the lens over the whole image, out to the
// corners and into corners the stars do not reach, and keep wrong pairs there from bending it.
TEST_P(WideField, FitFollowsTheLensToTheCorners) {
    const WideFieldCase& c = GetParam();
    const int width = 1280, height = 720;
    TruthLens lens{612.0, 398.0, 1.1e-3, 1.5e-7, 1.3e-13, 0.52, 3.4, 0.35, false, 0, 0};
    const capture::TimeStamp night{2019, 12, 1, 3, 0, 0, 0};
    const double latitude = 45.25, longitudeWest = -5.5;
    if (c.axisElevation > 0) { // looking toward azimuth 200, the image's up toward the zenith
        lens.refracted = true;
        lens.latitude = latitude * kDeg;
        lens.lst = GreenwichSiderealTime(capture::JulianDate(night), longitudeWest) * kDeg;
        AzElToRaDec(200 * kDeg, c.axisElevation * kDeg, lens.latitude, lens.lst, &lens.ra0, &lens.dec0);
        double zx, zy;
        ASSERT_TRUE(RaDecToStandard(lens.lst, lens.latitude, lens.ra0, lens.dec0, &zx, &zy));
        lens.roll = std::atan2(zy, zx) - std::atan2(1.0, 0.0);
    }
    const double cx = width / 2.0, cy = height / 2.0, corner = std::hypot(cx, cy);
    std::vector<FoundStar> found;
    std::vector<CatalogueStar> catalogue;
    uint32_t seed = 12345;
    auto jitter = [&seed]() { // -0.5 .. 0.5, the same on every run
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0 - 0.5;
    };
    int wrong = 0;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 14; ++j) {
            double x = (i + 0.5 + 0.8 * jitter()) * width / 24.0,
                   y = (j + 0.5 + 0.8 * jitter()) * height / 14.0;
            bool topRight = c.everyQuarter || (x >= cx && y < cy);
            bool outer = std::hypot(x - cx, y - cy) > c.emptyCornerReach * corner;
            if (topRight && outer) continue;
            double ra, dec, elevation = 1;
            TruthSky(lens, x, y, &ra, &dec, &elevation);
            if (elevation < 1 * kDeg) continue; // no stars below the horizon and in its haze
            catalogue.push_back({ra / kDeg, dec / kDeg, 3.0 + 3.0 * (0.5 + jitter())});
            double off = 0;
            if (topRight && std::hypot(x - cx, y - cy) > 0.5 * corner && wrong < c.wrongPairs)
                off = 6.0, ++wrong;
            // Centroids good to about 0.15 pixel.
            found.push_back({x + off + 0.3 * jitter(), y + 0.3 * jitter(), 100, 10});
        }
    ASSERT_EQ(wrong, c.wrongPairs);
    // The first model: the lens's local first order at the image centre, as the blind solve finds it.
    auto cal = std::make_unique<CalRecord>();
    std::memset(cal.get(), 0, sizeof *cal);
    cal->xCenter = cx;
    cal->yCenter = cy;
    double ra0, dec0, raX, decX, raY, decY;
    TruthSky(lens, cx, cy, &ra0, &dec0);
    TruthSky(lens, cx + 1, cy, &raX, &decX);
    TruthSky(lens, cx, cy - 1, &raY, &decY);
    cal->raCenterRad = ra0;
    cal->decCenterRad = dec0;
    cal->raCenter = ra0 / kDeg;
    cal->decCenter = dec0 / kDeg;
    ASSERT_TRUE(RaDecToStandard(raX, decX, ra0, dec0, &cal->xiCoef[1], &cal->etaCoef[1]));
    ASSERT_TRUE(RaDecToStandard(raY, decY, ra0, dec0, &cal->xiCoef[2], &cal->etaCoef[2]));
    cal->fitorder = 1;
    if (lens.refracted) { // the site and moment, which the calibration knows
        cal->calTime = night;
        cal->latitude = latitude;
        cal->longitude = longitudeWest;
    }
    MatchOptions o;
    o.rotationSearchDeg = 2.0;
    o.scaleSearch = 0.03;
    o.shiftSearch = 0.03;
    PlateFitReport report;
    std::sort(catalogue.begin(), catalogue.end(),
              [](const CatalogueStar& a, const CatalogueStar& b) { return a.mag < b.mag; });
    ASSERT_TRUE(MatchAndFitPlate(cal.get(), 3, width, height, found, catalogue, o, &report));
    double worst = 0, worstX = 0, worstY = 0;
    for (int i = 0; i <= 16; ++i)
        for (int j = 0; j <= 9; ++j) {
            double x = i * (width - 1) / 16.0, y = j * (height - 1) / 9.0, ra, dec, tra, tdec, elevation = 1;
            TruthSky(lens, x, y, &tra, &tdec, &elevation);
            if (elevation < 0) continue;
            PixelToRaDec(*cal, x, y, &ra, &dec);
            double miss = AngularSeparation(ra, dec, tra, tdec) / kDeg * 60.0;
            if (miss > worst) worst = miss, worstX = x, worstY = y;
        }
    std::printf("%s: %d stars used, worst miss %.2f arcmin at column %.0f, row %.0f\n", c.name, report.used,
                worst, worstX, worstY);
    EXPECT_LT(worst, c.maxMissArcmin) << "at column " << worstX << ", row " << worstY;
}

// The limits: a centroid of 0.15 pixel is 0.6 arcminute at 4 arcminutes a pixel; where stars hold the fit
// it misses by little more, and in empty corners (stars to 0.6 of the way, the least the fit limits
// accept) the miss of the lens's smooth drawing stays within a pixel (4 arcminutes) out to the corner.
INSTANTIATE_TEST_SUITE_P(Lenses, WideField,
                         testing::Values(WideFieldCase{"OffCentreAxis", 2.0, false, 0, 0, 1.5},
                                         WideFieldCase{"EmptyCorner", 0.6, false, 0, 0, 4.0},
                                         WideFieldCase{"WrongPairsInASparseCorner", 0.7, false, 3, 0, 4.0},
                                         WideFieldCase{"EveryCornerEmpty", 0.6, true, 0, 0, 4.0},
                                         WideFieldCase{"DownToTheHorizon", 2.0, false, 0, 27.0, 1.5}),
                         [](const testing::TestParamInfo<WideFieldCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
