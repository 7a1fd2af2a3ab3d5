// The sample station in config/ORVE/Cal: its site table and CAL files are found for runs from 2020 on
// and describe two cameras of about 58 x 46 degrees looking up at 50 degrees elevation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "astro/astro.h"

using namespace astro;

namespace {

struct SampleStation {
    std::string calFolder;
    std::unique_ptr<CameraSiteTable> sites = std::make_unique<CameraSiteTable>();
    std::unique_ptr<CalRecord> cal[2] = {std::make_unique<CalRecord>(), std::make_unique<CalRecord>()};
    std::string out;
};

SampleStation Calibrate(const capture::TimeStamp& T0) {
    SampleStation s;
    testing::internal::CaptureStdout();
    StartupCalibration(std::string(KVR_SOURCE_DIR) + "/config/", 1, 2, T0, &s.calFolder, s.sites.get(),
                       s.cal[0].get(), s.cal[1].get());
    s.out = testing::internal::GetCapturedStdout();
    return s;
}

double Separation(double az1, double el1, double az2, double el2) {
    const double r = 57.29577951;
    return AngularSeparation(az1 / r, el1 / r, az2 / r, el2 / r) * r;
}

} // namespace

TEST(SampleStation, CalibratesBothCamerasForRunsFrom2020On) {
    for (capture::TimeStamp t0 :
         {capture::TimeStamp{2020, 1, 1, 0, 0, 0, 0}, capture::TimeStamp{2026, 12, 15, 2, 0, 0, 0},
          capture::TimeStamp{2045, 6, 30, 23, 0, 0, 0}}) {
        SampleStation s = Calibrate(t0);
        EXPECT_EQ(s.sites->siteCount, 2);
        for (int c = 0; c < 2; c++) {
            SCOPED_TRACE(c + 1);
            EXPECT_EQ(std::string(s.cal[c]->calName).substr(0, 6), c == 0 ? "CAL001" : "CAL002");
            EXPECT_EQ(s.cal[c]->fitorder, 3);
            EXPECT_EQ(s.cal[c]->inverseReady, 1);
            EXPECT_DOUBLE_EQ(s.cal[c]->frameRate, s.sites->site[c + 1].siteFrameRate);
            EXPECT_NEAR(s.cal[c]->latitude, s.sites->site[c + 1].siteLatitude * 180 / 3.141592654, 1e-6);
            EXPECT_NEAR(s.cal[c]->longitude, s.sites->site[c + 1].siteLongitude * 180 / 3.141592654, 1e-6);
        }
        EXPECT_EQ(s.out.find("MISSING"), std::string::npos) << s.out;
        EXPECT_EQ(s.out.find("CORRUPT"), std::string::npos) << s.out;
    }
}

TEST(SampleStation, CamerasLookWhereTheirCalFilesSay) {
    SampleStation s = Calibrate({2026, 12, 15, 2, 0, 0, 0});
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(c + 1);
        const CalRecord& cal = *s.cal[c];
        // At any time the centre pixel points to the azimuth and elevation written in the file.
        for (double days : {0.0, 365.25 * 7 + 0.3}) {
            double j = capture::JulianDate(cal.calTime) + days;
            MeteorSkyPosition centre = MeteorPosition(cal, j, 0.0, cal.xCenter, cal.yCenter);
            EXPECT_LT(Separation(centre.azimuth, centre.elevation, cal.calValue14, cal.calValue15), 0.05);
            EXPECT_NEAR(centre.elevation, 50.0, 0.5);
        }
        // The field spans about 58 x 46 degrees and the top of the image is higher in the sky.
        double j = capture::JulianDate(cal.calTime) + 2500.4;
        MeteorSkyPosition left = MeteorPosition(cal, j, 0.0, 0.0, 240.0);
        MeteorSkyPosition right = MeteorPosition(cal, j, 0.0, 640.0, 240.0);
        MeteorSkyPosition top = MeteorPosition(cal, j, 0.0, 320.0, 0.0);
        MeteorSkyPosition bottom = MeteorPosition(cal, j, 0.0, 320.0, 480.0);
        double width = Separation(left.azimuth, left.elevation, right.azimuth, right.elevation);
        double height = Separation(top.azimuth, top.elevation, bottom.azimuth, bottom.elevation);
        EXPECT_NEAR(width, cal.fovWidth, 0.5);
        EXPECT_NEAR(height, cal.fovHeight, 0.5);
        EXPECT_GT(top.elevation, bottom.elevation + 40.0);
        // The inverse polynomial brings a corner's standard coordinates back to the pixel.
        double xi, eta;
        Polyxy2Standard(cal, &xi, &eta, 40.0, 440.0);
        const double t[10] = {1,         xi,           eta,           xi * xi,        xi * eta,
                              eta * eta, xi * xi * xi, xi * xi * eta, xi * eta * eta, eta * eta * eta};
        double dx = 0, dy = 0;
        for (int i = 0; i < 10; i++) {
            dx += cal.xInvCoef[i] * t[i];
            dy += cal.yInvCoef[i] * t[i];
        }
        EXPECT_NEAR(dx, 40.0 - cal.xCenter, 0.5);
        EXPECT_NEAR(dy, cal.yCenter - 440.0, 0.5);
    }
    // Camera 1 looks north-east, camera 2 north-west.
    EXPECT_NEAR(s.cal[0]->calValue14, 45.0, 1.0);
    EXPECT_NEAR(s.cal[1]->calValue14, 315.0, 1.0);
}
