// The stars as a measure of a camera's health: found, lost under cloud, off their places when the camera
// turned, soft out of focus; the stretches of lost stars; the "camera moved" angle.
#include "detect/star_health.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "astro/sky_coords.h"
#include "capture/time_stamp.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 360;
constexpr double kScale = 4.0 / 60.0 * 0.017453292519943295; // 4 arcmin per pixel
constexpr double kRad = 0.017453292519943295;

// A first-order CAL record at a fixed site and time, pointing at (ra, dec) degrees.
astro::CalRecord MakeCal(double raDeg, double decDeg) {
    astro::CalRecord cal = {};
    std::strcpy(cal.calName, "CAL_000001_20261217_220000_000.txt");
    cal.calTime = {2026, 12, 17, 22, 0, 0, 0};
    cal.latitude = 51.0;
    cal.longitude = -1.0;
    cal.frameRate = 25.0;
    cal.raCenter = raDeg;
    cal.decCenter = decDeg;
    cal.raCenterRad = raDeg * kRad;
    cal.decCenterRad = decDeg * kRad;
    cal.xCenter = kWidth / 2.0;
    cal.yCenter = kHeight / 2.0;
    cal.xiCoef[1] = kScale;
    cal.etaCoef[2] = kScale;
    cal.fitorder = 1;
    return cal;
}

// The sky positions (at Julian date jd) of a grid of pixels of a camera pointing as cal, written as
// cal's star table; the pixels go to xs, ys.
void FillStarTable(astro::CalRecord* cal, double jd, std::vector<double>* xs, std::vector<double>* ys) {
    int32_t k = 0;
    for (int32_t row = 30; row < kHeight - 20; row += 50) {
        for (int32_t col = 30; col < kWidth - 20; col += 60) {
            const double x = col + 0.3, y = row + 0.6;
            double xi = kScale * (x - cal->xCenter), eta = kScale * (cal->yCenter - y), ra, dec;
            astro::StandardToRaDec(xi, eta, astro::FieldCenterRa(*cal, jd), cal->decCenterRad, &ra, &dec);
            cal->star[k][0] = x;
            cal->star[k][1] = y;
            cal->star[k][4] = ra / kRad;
            cal->star[k][5] = dec / kRad;
            xs->push_back(x);
            ys->push_back(y);
            k++;
        }
    }
    cal->starIndex = k;
}

// A max plane: noisy background with Gaussian stars of deviation sigma (pixels) and peak amplitude
// (DN), each moved by (shiftX, shiftY) pixels.
std::vector<uint8_t> DrawPlane(const std::vector<double>& xs, const std::vector<double>& ys, double amplitude,
                               double sigma, double shiftX, double shiftY) {
    std::vector<double> sky(kWidth * kHeight);
    uint64_t state = 12345;
    for (double& v : sky) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        v = 40.0 + 3.0 * (((state >> 33) % 1000) / 1000.0 - 0.5) * 3.46;
    }
    for (size_t i = 0; i < xs.size(); i++) {
        const double x0 = xs[i] + shiftX, y0 = ys[i] + shiftY;
        for (int32_t y = (int32_t)y0 - 8; y <= (int32_t)y0 + 8; y++)
            for (int32_t x = (int32_t)x0 - 8; x <= (int32_t)x0 + 8; x++)
                if (x >= 0 && x < kWidth && y >= 0 && y < kHeight)
                    sky[y * kWidth + x] += amplitude * std::exp(-((x - x0) * (x - x0) + (y - y0) * (y - y0)) /
                                                                (2 * sigma * sigma));
    }
    std::vector<uint8_t> plane(sky.size());
    for (size_t i = 0; i < sky.size(); i++) plane[i] = (uint8_t)std::fmin(255.0, std::lround(sky[i]));
    return plane;
}

TEST(StarHealth, FoundLostTurnedAndSoft) {
    astro::CalRecord cal = MakeCal(100.0, 50.0);
    // The file is an hour after the calibration: the sky has turned by 15 degrees under the camera.
    const double jd = capture::JulianDate(cal.calTime) + 1.0 / 24.0;
    std::vector<double> xs, ys;
    FillStarTable(&cal, jd, &xs, &ys);
    const int32_t n = (int32_t)xs.size();
    // One degree is 15 pixels at 4 arcmin per pixel: far outside the search radius.
    const double turned = 60.0 / 4.0;

    struct Case {
        const char* name;
        double amplitude, sigma, shiftX;
        int32_t minFound, maxFound;
        double minFwhm, maxFwhm;
    } cases[] = {
        {"clear", 80.0, 0.9, 0.0, n, n, 1.5, 3.0},
        {"cloud", 0.0, 0.9, 0.0, 0, 0, 0.0, 0.0},
        {"turned a degree", 80.0, 0.9, turned, 0, 0, 0.0, 0.0},
        {"out of focus", 80.0, 2.2, 0.0, n, n, 3.5, 9.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> plane = DrawPlane(xs, ys, c.amplitude, c.sigma, c.shiftX, 0.0);
        detect::StarHealth h = detect::MeasureStarHealth(cal, jd, plane.data(), kWidth, kHeight);
        EXPECT_EQ(h.predicted, n);
        EXPECT_GE(h.found, c.minFound);
        EXPECT_LE(h.found, c.maxFound);
        EXPECT_GE(h.fwhm, c.minFwhm);
        EXPECT_LE(h.fwhm, c.maxFwhm);
        if (h.found > 0) {
            EXPECT_LT(h.offset, 1.0);
        }
    }
    // Measured at the calibration's own time the same plane's stars are 15 degrees off: none is found.
    std::vector<uint8_t> plane = DrawPlane(xs, ys, 80.0, 0.9, 0.0, 0.0);
    detect::StarHealth early =
        detect::MeasureStarHealth(cal, capture::JulianDate(cal.calTime), plane.data(), kWidth, kHeight);
    EXPECT_LT(early.found, n / 4);
}

// Of the catalogue's stars, those the camera can show are looked for: brighter than the median of the
// CAL file's table once dimmed by the extinction of their airmass, and inside the field.
TEST(StarHealth, CatalogueStarsTheCameraCanShow) {
    astro::CalRecord cal = MakeCal(100.0, 50.0);
    const double jd = capture::JulianDate(cal.calTime) + 1.0 / 24.0;
    std::vector<double> xs, ys;
    FillStarTable(&cal, jd, &xs, &ys);
    const int32_t n = (int32_t)xs.size();
    for (int32_t k = 0; k < n; k++) cal.star[k][7] = k < n / 2 ? 4.0 : 6.0; // median 6.0 (upper middle)
    const double limit = detect::VisibleMagnitude(cal);
    ASSERT_DOUBLE_EQ(limit, 6.0);
    const double lst = astro::GreenwichSiderealTime(jd, cal.longitude) * kRad;
    // The table's stars as the catalogue, each given a magnitude by its case (row k % 4).
    std::vector<double> ra, dec, mag;
    int32_t expected = 0;
    for (int32_t k = 0; k < n; k++) {
        ra.push_back(cal.star[k][4]);
        dec.push_back(cal.star[k][5]);
        double az, el;
        astro::RaDecToAzEl(ra.back() * kRad, dec.back() * kRad, cal.latitude * kRad, lst, &az, &el);
        ASSERT_GT(el, detect::kStarMinElevationDeg * kRad) << "the field stands high at this time";
        const double dimming = detect::kExtinctionPerAirmass * (1.0 / std::sin(el) - 1.0);
        switch (k % 4) {
        case 0:
            mag.push_back(limit - 1.0);
            expected++;
            break; // bright
        case 1:
            mag.push_back(limit + 0.5);
            break; // fainter than the limit
        case 2:
            mag.push_back(limit - dimming + 0.05);
            break; // dimmed past it by the air
        default:
            mag.push_back(limit - dimming - 0.05);
            expected++;
            break; // just visible through it
        }
    }
    // And a bright star on the far side of the sky.
    ra.push_back(cal.raCenter + 180.0);
    dec.push_back(-cal.decCenter);
    mag.push_back(1.0);
    auto sky = std::make_unique<detect::SkyStars>();
    detect::SetSkyStars(sky.get(), ra.data(), dec.data(), mag.data(), (int32_t)ra.size());
    std::vector<uint8_t> plane = DrawPlane(xs, ys, 80.0, 0.9, 0.0, 0.0);
    detect::StarHealth h = detect::MeasureSkyStarHealth(cal, *sky, jd, plane.data(), kWidth, kHeight);
    EXPECT_EQ(h.predicted, expected);
    EXPECT_EQ(h.found, expected);
    EXPECT_LT(h.offset, 1.0);
    // Without a star table there is no limit and nothing is looked for.
    cal.starIndex = 0;
    EXPECT_EQ(detect::MeasureSkyStarHealth(cal, *sky, jd, plane.data(), kWidth, kHeight).predicted, 0);
}

TEST(StarHealth, LineIsReadBack) {
    detect::StarHealth h = {57, 41, 2.46, 0.73};
    char line[400], name[64];
    detect::FormatStarHealthLine(line, sizeof line, "FF_000001_20261217_230000_000_0001024.bin", h);
    EXPECT_STREQ(line,
                 "Star health FF_000001_20261217_230000_000_0001024.bin predicted 57 found 41 fwhm 2.46 px "
                 "offset 0.73 px\n");
    detect::StarHealth back = {};
    ASSERT_TRUE(detect::ParseStarHealthLine(line, name, sizeof name, &back));
    EXPECT_STREQ(name, "FF_000001_20261217_230000_000_0001024.bin");
    EXPECT_EQ(back.predicted, 57);
    EXPECT_EQ(back.found, 41);
    EXPECT_FALSE(
        detect::ParseStarHealthLine("Ref file is of size 12 bytes for x\n", name, sizeof name, &back));
}

TEST(StarHealth, CloudStretchesInSeconds) {
    // Files every 10.24 s for an hour; a cloud from 600 s to 1500 s, a short dip (2 minutes) at 2500 s,
    // and two files of few predicted stars inside the cloud that must not break it.
    std::vector<detect::StarSample> s;
    for (int32_t i = 0; i < 352; i++) {
        const double t = i * 10.24;
        int32_t predicted = 40, found = 38;
        if (t >= 600.0 && t < 1500.0) found = 5;
        if (t >= 2500.0 && t < 2620.0) found = 3;
        if (i == 100 || i == 101) predicted = 4, found = 4;
        s.push_back({t, predicted, found});
    }
    detect::StarStretch out[4];
    const int32_t n = detect::FindStarsLost(s.data(), (int32_t)s.size(), out, 4);
    ASSERT_EQ(n, 1);
    EXPECT_NEAR(out[0].startSeconds, 600.0, 10.24);
    EXPECT_NEAR(out[0].endSeconds, 1500.0, 10.24);
    EXPECT_GT(out[0].files, 80);
}

TEST(StarHealth, CameraMovedAngle) {
    astro::CalRecord a = MakeCal(100.0, 50.0);
    // The same camera a day and 4 minutes later, pointing where it did: its field centre's right
    // ascension has followed the sky.
    astro::CalRecord same = a;
    same.calTime = {2026, 12, 18, 22, 0, 0, 0};
    same.raCenter = 100.0 + 360.0 * (366.2422 / 365.2422 - 1.0);
    EXPECT_LT(detect::CalPointingChangeArcmin(a, same), 1.0);
    astro::CalRecord turned = same;
    turned.decCenter += 1.0;
    EXPECT_NEAR(detect::CalPointingChangeArcmin(a, turned), 60.0, 1.0);
    EXPECT_GT(detect::CalPointingChangeArcmin(a, turned), detect::kCameraMovedArcmin);
}

} // namespace
