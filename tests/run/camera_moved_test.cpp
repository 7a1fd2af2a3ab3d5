// "Camera moved": the night's new CAL file compared with the one the night ran on, through the file as
// written and read back, and its line in the night summary.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "astro/cal_writer.h"
#include "astro/plate_fit.h"
#include "detect/star_health.h"
#include "run/end_of_night_calibration.h"
#include "run/night_summary.h"

namespace {

constexpr double kRad = 0.017453292519943295;

// Builds a calibration record for a 640x360 image centred on pixel (320, 180), varying only in
// declination and time. Right ascension stays fixed because a step in declination keeps its full
// size on the sky: one degree is 60 arcmin, while one degree of right ascension at declination 50
// would span only about 39.
std::unique_ptr<astro::CalRecord> MakeCal(double decDeg, const capture::TimeStamp& t) {
    auto cal = std::make_unique<astro::CalRecord>();
    std::strcpy(cal->calName, "CAL001_20261216_220000_000.txt");
    cal->calTime = t;
    cal->latitude = 51.0;
    cal->longitude = -1.0;
    cal->height = 50.0;
    cal->frameRate = 25.0;
    cal->raCenter = 100.0;
    cal->decCenter = decDeg;
    // The pointing is held in degrees and again in radians; both pairs must describe the same
    // direction.
    cal->raCenterRad = 100.0 * kRad;
    cal->decCenterRad = decDeg * kRad;
    cal->xCenter = 320.0;
    cal->yCenter = 180.0;
    // 4 arcmin expressed in radians, the same for both axes.
    cal->xiCoef[1] = 4.0 / 60.0 * kRad;
    cal->etaCoef[2] = 4.0 / 60.0 * kRad;
    cal->fitorder = 3;
    return cal;
}

TEST(CameraMoved, NewCalFileTurnedADegreeIsSeen) {
    const std::string folder = testing::TempDir() + "camera_moved/";
    std::filesystem::create_directories(folder);
    // Both records share this time and the same site, so declination is the only pointing
    // difference between them.
    const capture::TimeStamp t = {2026, 12, 16, 22, 0, 0, 0};
    auto last = MakeCal(50.0, t);
    struct Case {
        const char* name;
        double decDeg;
        bool moved;
    } cases[] = {{"kept its pointing", 50.0, false}, {"turned a degree", 51.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto next = MakeCal(c.decDeg, t);
        astro::CalFileExtras extras;
        extras.camera = 1;
        extras.width = 640;
        extras.height = 360;
        astro::PlateFitReport report = {};
        astro::FillCalSummary(next.get(), 640, 360, report);
        std::string error, path = folder + c.name + ".txt";
        ASSERT_TRUE(astro::WriteCALfile(path, *next, extras, report, &error)) << error;
        const double arcmin = run::CalFileMovedArcmin(*last, path);
        // A negative result means no comparison was possible. Without this check a failed read
        // would pass as "kept its pointing", since a negative number is also below the limit.
        EXPECT_GE(arcmin, 0.0);
        EXPECT_EQ(arcmin > detect::kCameraMovedArcmin, c.moved) << arcmin;
        if (c.moved) {
            EXPECT_NEAR(arcmin, 60.0, 1.0);
        }
    }
    EXPECT_LT(run::CalFileMovedArcmin(*last, folder + "missing.txt"), 0.0);
}

TEST(CameraMoved, SaidInTheNightSummary) {
    run::NightSummary s;
    s.cam[0].camera = 1;
    s.cam[1].camera = 2;
    EXPECT_EQ(run::FormatNightSummary(s).find("moved"), std::string::npos);
    // 61.04 is printed with one decimal as 61.0, and camera 2 as 002.
    s.camerasMoved[0] = {2, 61.04};
    s.camerasMovedCount = 1;
    EXPECT_NE(run::FormatNightSummary(s).find(
                  " Camera 002 moved: its new CAL file points 61.0 arcmin from the last "
                  "(limit 10 arcmin)\n"),
              std::string::npos)
        << run::FormatNightSummary(s);
}

} // namespace
