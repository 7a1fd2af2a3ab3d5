// The sun, the twilight night window, the nutation, the moon and the moon-in-field test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "astro/astro.h"

using namespace astro;

namespace {

const double kDegToRad = 3.141592654 / 180.0;

// Julian date of a UTC time with milliseconds.
double Jd(int y, int mo, int d, int h, int mi, int s, int ms) {
    return capture::JulianDate(y, mo, d, h, mi, s, ms);
}

// Half a millisecond, in days.
const double kHalfMs = 0.0005 / 86400.0;

} // namespace

TEST(SunLongitude, AtTheEpoch) {
    EXPECT_NEAR(SunLongitude(2451545.0), 280.3821, 5e-5);
}

TEST(SunLongitude, RefersToTheEquinoxOf2000) {
    // A year's precession (0.01397 degrees) is taken off for every year after 2000.
    double j = Jd(2020, 3, 20, 4, 0, 0, 0); // near the March equinox
    double l = SunLongitude(j);
    EXPECT_NEAR(l > 180 ? l - 360 : l, -0.28, 0.05);
}

struct CrossingCase {
    int year, month, day;
    double altitude, latitude, longitude;
    int sinking[4], rising[4]; // hour, minute, second, millisecond on that date
};

class SunsetSunriseTest : public testing::TestWithParam<CrossingCase> {};

TEST_P(SunsetSunriseTest, WorkedExamples) {
    const CrossingCase& c = GetParam();
    double s, e;
    SunCrossing crossing = SunsetSunrise(c.year, c.month, c.day, c.altitude, c.latitude * kDegToRad,
                                         c.longitude * kDegToRad, &s, &e);
    EXPECT_EQ(crossing, SunCrossing::Crosses);
    EXPECT_NEAR(s, Jd(c.year, c.month, c.day, c.sinking[0], c.sinking[1], c.sinking[2], c.sinking[3]),
                kHalfMs);
    EXPECT_NEAR(e, Jd(c.year, c.month, c.day, c.rising[0], c.rising[1], c.rising[2], c.rising[3]), kHalfMs);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, SunsetSunriseTest,
    testing::Values(CrossingCase{2011, 8, 12, -12, 39.0, 77.0, {1, 11, 47, 627}, {9, 13, 23, 633}},
                    CrossingCase{2011, 12, 21, -18, 51.5, 0.0, {17, 56, 8, 798}, {5, 57, 54, 251}}));

TEST(SunsetSunrise, SunThatNeverReachesTheAltitude) {
    double s, e;
    // Midsummer at 70 degrees north: the sun never sinks to -12; both times at the lowest sun, local
    // midnight (longitude 0: about 0 h UT).
    EXPECT_EQ(SunsetSunrise(2011, 6, 21, -12, 70 * kDegToRad, 0, &s, &e), SunCrossing::AlwaysAbove);
    EXPECT_NEAR(s, e, 1e-9);
    double frac = s - Jd(2011, 6, 21, 0, 0, 0, 0);
    EXPECT_TRUE(frac < 0.02 || frac > 0.98) << frac;
    // Midwinter at 80 degrees north: it never rises to -12; both times at local noon.
    EXPECT_EQ(SunsetSunrise(2011, 12, 21, -12, 80 * kDegToRad, 0, &s, &e), SunCrossing::AlwaysBelow);
    EXPECT_NEAR(s, e, 1e-9);
    EXPECT_NEAR(s - Jd(2011, 12, 21, 12, 0, 0, 0), 0.0, 0.02);
}

// --- night window ------------------------------------------------------------------------------------

TEST(SunsetSunrise, LongitudeFarOutOfRangeStillGivesTimesWithinTheDay) {
    // A site longitude of 1e306 radians (1e308 degrees read from a damaged table) must not send the
    // reduction into the day on a search without end.
    double sinking = 0.0, rising = 0.0;
    SunsetSunrise(2011, 8, 12, -12.0, 39.0 * kDegToRad, 1e306, &sinking, &rising);
    const double j0 = capture::JulianDate(2011, 8, 12, 0, 0, 0, 0);
    EXPECT_GE(sinking, j0);
    EXPECT_LE(sinking, j0 + 1.0);
    EXPECT_GE(rising, j0);
    EXPECT_LE(rising, j0 + 1.0);
}

// Twilight mode runs wherever the sun really sinks through the altitude on the date, at any latitude,
// and refuses (with the sun's extreme and an altitude that works) only where it does not.
struct TwilightCase {
    const char* what;
    int month, day;
    double altitude, latitude; // degrees, north positive
    bool refused;
};

class NightWindowAtLatitude : public testing::TestWithParam<TwilightCase> {};

TEST_P(NightWindowAtLatitude, RunsWhereTheSunCrossesTheAltitude) {
    const TwilightCase& c = GetParam();
    capture::TimeStamp t0 = {2026, c.month, c.day, 12, 0, 0, 0};
    double j0 = capture::JulianDate(t0);
    NightWindow w = ComputeNightWindow(t0, j0, c.altitude, c.latitude * kDegToRad, 0.0);
    double lowest, highest;
    SunAltitudeRange(2026, c.month, c.day, c.latitude * kDegToRad, &lowest, &highest);
    EXPECT_EQ(w.refuse, c.refused) << "lowest " << lowest << " highest " << highest;
    EXPECT_EQ(c.altitude > lowest && c.altitude < highest, !c.refused);
    if (!c.refused) {
        EXPECT_EQ(w.message, nullptr);
        EXPECT_GT(w.durationSeconds, 0.0);
        EXPECT_LT(w.durationSeconds, 86400.0);
        EXPECT_GE(w.nightStart, j0);
        return;
    }
    EXPECT_STREQ(w.message, " ERROR ===> Twilight calculation does not work above certain latitudes\n");
    EXPECT_NE(std::string(w.advice).find("2026-"), std::string::npos) << w.advice;
    // The altitude the refusal names gives the same date a night.
    if (w.workingAltitude != 0.0) {
        NightWindow again = ComputeNightWindow(t0, j0, w.workingAltitude, c.latitude * kDegToRad, 0.0);
        EXPECT_FALSE(again.refuse) << w.advice;
        EXPECT_GT(again.durationSeconds, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NightWindowAtLatitude,
    testing::Values(TwilightCase{"north_december_60", 12, 18, -12, 60.0, false},
                    TwilightCase{"north_december_60_astronomical", 12, 18, -18, 60.0, false},
                    TwilightCase{"north_june_60_white_night", 6, 18, -12, 60.0, true},
                    TwilightCase{"north_june_50_astronomical", 6, 18, -18, 50.1, true},
                    TwilightCase{"north_march_60", 3, 20, -12, 60.0, false},
                    TwilightCase{"north_august_60", 8, 12, -12, 60.0, false},
                    TwilightCase{"north_december_56", 12, 18, -12, 56.0, false},
                    TwilightCase{"north_june_70_midnight_sun", 6, 18, -6, 70.0, true},
                    TwilightCase{"north_december_80_polar_night", 12, 18, -12, 80.0, true},
                    TwilightCase{"south_june_60", 6, 18, -12, -60.0, false},
                    TwilightCase{"south_december_60_white_night", 12, 18, -12, -60.0, true},
                    TwilightCase{"south_june_45", 6, 18, -18, -45.0, false}),
    [](const testing::TestParamInfo<TwilightCase>& i) { return std::string(i.param.what); });

TEST(NightWindow, SixtyNorthInDecemberGivesTheNightKVRSkyGives) {
    // 18 December, 60 N 9 E, -12 degrees: the sun sinks through -12 at about 16:10 UT and rises through
    // it at about 06:29 UT the next morning.
    capture::TimeStamp t0 = {2026, 12, 18, 12, 0, 0, 0};
    double j0 = capture::JulianDate(t0);
    NightWindow w = ComputeNightWindow(t0, j0, -12, 60.0 * kDegToRad, -9.0 * kDegToRad);
    ASSERT_FALSE(w.refuse);
    const double fiveMinutes = 5.0 / 1440.0;
    EXPECT_NEAR(w.nightStart, Jd(2026, 12, 18, 16, 10, 0, 0), fiveMinutes);
    EXPECT_NEAR(w.nightEnd, Jd(2026, 12, 19, 6, 29, 0, 0), fiveMinutes);
    EXPECT_NEAR(w.durationSeconds / 3600.0, 14.3, 0.1);
}

TEST(NightWindow, WhiteNightRefusalSaysWhichAltitudeWouldWork) {
    capture::TimeStamp t0 = {2026, 6, 18, 12, 0, 0, 0};
    NightWindow w = ComputeNightWindow(t0, capture::JulianDate(t0), -12, 60.0 * kDegToRad, 0.0);
    ASSERT_TRUE(w.refuse);
    // At 60 N in mid-June the sun's lowest is 60 + 23.4 - 90 = -6.6 degrees: -6 is the first whole degree
    // it sinks through.
    EXPECT_NEAR(w.lowestSunAltitude, -6.6, 0.1);
    EXPECT_EQ(w.workingAltitude, -6.0);
    EXPECT_STREQ(w.advice, " The sun does not sink to -12.0 degrees on 2026-06-18 at latitude 60.00 N (its "
                           "lowest is -6.6 degrees): a sun altitude of -6 or higher gives a night\n");
    // Under the midnight sun no altitude below the horizon works.
    NightWindow m = ComputeNightWindow(t0, capture::JulianDate(t0), -6, 70.0 * kDegToRad, 0.0);
    ASSERT_TRUE(m.refuse);
    EXPECT_EQ(m.workingAltitude, 0.0);
    EXPECT_NE(std::string(m.advice).find("no sun altitude below the horizon gives a night"),
              std::string::npos)
        << m.advice;
}

TEST(NightWindow, StartedInTheAfternoonWaitsForTheNight) {
    // 12 August 2011, 39 N 77 W, -12 degrees: the night runs from 01:11:47.627 to 09:13:23.633 UT
    // (21:11 to 05:13 local time). Started at 18:00 UT (14:00 local).
    capture::TimeStamp t0 = {2011, 8, 12, 18, 0, 0, 0};
    double j0 = capture::JulianDate(t0);
    NightWindow w = ComputeNightWindow(t0, j0, -12, 39.0 * kDegToRad, 77.0 * kDegToRad);
    ASSERT_FALSE(w.refuse);
    // The sinking of 12 August (01:11 UT) is behind; the next night starts on 13 August.
    double s, e;
    SunsetSunrise(2011, 8, 12, -12, 39.0 * kDegToRad, 77.0 * kDegToRad, &s, &e);
    EXPECT_DOUBLE_EQ(w.nightEnd, e + 1.0);
    EXPECT_DOUBLE_EQ(w.nightStart, s + 1.0);
    EXPECT_GT(w.nightStart, j0);
    EXPECT_NEAR(w.waitSeconds, (s + 1.0 - j0) * 86400.0, 1e-3);
    EXPECT_NEAR(w.durationSeconds, (e - s) * 86400.0, 1e-3);
    EXPECT_NEAR(w.durationSeconds / 3600.0, 8.03, 0.01);
}

TEST(NightWindow, StartedInsideTheNightCapturesAtOnceForTheWholeNight) {
    // 03:00 local time is 07:00 UT at 77 W: inside the night of 12 August.
    capture::TimeStamp t0 = {2011, 8, 12, 7, 0, 0, 0};
    double j0 = capture::JulianDate(t0);
    NightWindow w = ComputeNightWindow(t0, j0, -12, 39.0 * kDegToRad, 77.0 * kDegToRad);
    ASSERT_FALSE(w.refuse);
    double s, e;
    SunsetSunrise(2011, 8, 12, -12, 39.0 * kDegToRad, 77.0 * kDegToRad, &s, &e);
    EXPECT_DOUBLE_EQ(w.nightEnd, e);
    EXPECT_DOUBLE_EQ(w.nightStart, s);
    EXPECT_LT(w.nightStart, j0);
    EXPECT_EQ(w.waitSeconds, 0.0);
    EXPECT_NEAR(w.durationSeconds, (e - s) * 86400.0, 1e-3);
}

TEST(NightWindow, EveningAtGreenwichTakesTheNightThatCrossesMidnight) {
    // 21 December 2011, 51.5 N 0, -12 (51.5 is within the limit of 54.5). Started at 12:00 UT, before the
    // sun sinks on the 21st; the night ends with the rising on the 22nd.
    capture::TimeStamp t0 = {2011, 12, 21, 12, 0, 0, 0};
    double j0 = capture::JulianDate(t0);
    NightWindow w = ComputeNightWindow(t0, j0, -12, 51.5 * kDegToRad, 0.0);
    ASSERT_FALSE(w.refuse);
    double s, e;
    SunsetSunrise(2011, 12, 21, -12, 51.5 * kDegToRad, 0.0, &s, &e);
    EXPECT_GT(s, j0);
    EXPECT_LT(e, j0);
    EXPECT_DOUBLE_EQ(w.nightStart, s);
    EXPECT_DOUBLE_EQ(w.nightEnd, e + 1.0);
    EXPECT_NEAR(w.durationSeconds, (e + 1.0 - s) * 86400.0, 1e-3);
    EXPECT_NEAR(w.waitSeconds, (s - j0) * 86400.0, 1e-3);
}

// --- nutation and moon --------------------------------------------------------------------------------

TEST(Nutation, WorkedExample) {
    double dpsi, deps;
    Nutation(2446895.5, &dpsi, &deps);
    EXPECT_NEAR(dpsi, -0.0010522, 5e-8);
    EXPECT_NEAR(deps, 0.0026229, 5e-8);
}

TEST(MoonPositionAndPhase, WorkedExample) {
    double jd = 2448724.5 - 0.0007660185185185185;
    double ra, dec, fraction;
    MoonPositionAndPhase(jd, &ra, &dec, &fraction);
    EXPECT_NEAR(ra, 134.68841, 5e-6);
    EXPECT_NEAR(dec, 13.76813, 5e-6);
    EXPECT_NEAR(fraction, 0.6801, 5e-5);

    double dpsi, deps;
    Nutation(2448724.5, &dpsi, &deps);
    MoonPositionResult p = MoonPosition(2448724.5, dpsi);
    EXPECT_NEAR(p.distance, 368409.7, 0.05);
    EXPECT_NEAR(p.longitude, 133.167265, 1e-5);
    EXPECT_NEAR(p.latitude, -3.229126, 1e-5);
    EXPECT_NEAR(std::hypot(std::hypot(p.x, p.y), p.z), p.distance, 1e-6);
}

TEST(MoonPositionAndPhase, FullAndNewMoon) {
    double ra, dec, fraction;
    MoonPositionAndPhase(Jd(2024, 4, 23, 23, 49, 0, 0), &ra, &dec, &fraction); // full moon
    EXPECT_GT(fraction, 0.99);
    MoonPositionAndPhase(Jd(2024, 4, 8, 18, 21, 0, 0), &ra, &dec, &fraction); // new moon (eclipse)
    EXPECT_LT(fraction, 0.01);
}

// --- moon in the field ---------------------------------------------------------------------------------

namespace {

// A camera calibrated at jd whose field centre is offset from the moon by offsetDeg in declination.
std::unique_ptr<CalRecord> CameraOnTheMoon(double jd, double offsetDeg, double fovHeight) {
    double ra, dec, fraction;
    MoonPositionAndPhase(jd, &ra, &dec, &fraction);
    auto cal = std::make_unique<CalRecord>();
    capture::CalendarFromJulian(jd - 0.25, &cal->calTime); // calibrated six hours earlier
    double jCal = capture::JulianDate(cal->calTime);
    cal->raCenterRad = ra * 3.141592654 / 180 - (jd - jCal) * 6.300387726895508;
    cal->decCenterRad = (dec + offsetDeg) * 3.141592654 / 180;
    cal->fovHeight = fovHeight;
    return cal;
}

} // namespace

TEST(MoonInField, Decision) {
    const double jd = 2448724.5; // fraction about 0.68
    struct Case {
        const char* what;
        double offsetDeg, fovHeight, threshold;
        bool inField;
    } cases[] = {
        {"moon at the centre, brighter than the threshold", 0.0, 45.0, 0.5, true},
        {"moon inside half the field height", 20.0, 45.0, 0.5, true},
        {"moon beyond half the field height", 23.0, 45.0, 0.5, false},
        {"moon fainter than the threshold", 0.0, 45.0, 0.7, false},
        {"threshold 0: any moon in the field", 0.0, 45.0, 0.0, true},
        {"threshold 1: never", 0.0, 45.0, 1.0, false},
        {"uncalibrated camera: field height 0", 0.0, 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cal = CameraOnTheMoon(jd, c.offsetDeg, c.fovHeight);
        testing::internal::CaptureStdout();
        bool in = MoonInField(*cal, jd, c.threshold);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(in, c.inField);
        if (c.inField) {
            char expected[256];
            std::snprintf(expected, sizeof expected,
                          "\n The Moon is within the FOV and fraction illuminated 0.68 > threshold %4.2f\n"
                          " This file will not be reprocessed for detection - skipping to next FF\n",
                          c.threshold);
            EXPECT_EQ(out, expected);
        } else {
            EXPECT_EQ(out, "");
        }
    }
}
