// The sky-to-pixel direction of the calibration: it must undo the station's own pixel-to-sky chain.
#include "astro/plate_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "astro/astro.h"
#include "astro/camera_calibration.h"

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
