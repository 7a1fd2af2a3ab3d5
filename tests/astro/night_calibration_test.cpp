// The end-of-night calibration: its settings file, and the choice of the night's quietest files, trying
// the next when one cannot be calibrated.
#include "astro/night_calibration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "astro/astro.h"
#include "astro_test_util.h"
#include "sim_field.h"

using namespace astro;
using astro_test::ScratchFolder;

namespace {

// Three outcomes are told apart: false when there is no file, true with a problem text when a
// value is bad, and true with no problem when all is well. The same s serves every case, so after
// the good first case the bad ones must actively set enabled back to 0.
TEST(NightCalibrationSettings, ReadsTheFileAndTurnsTheOptionOffForBadValues) {
    ScratchFolder dir("night_settings");
    const std::string path = dir.str() + "CalibrationSettings.txt";
    NightCalibrationSettings s;
    std::string problem;
    EXPECT_FALSE(ReadNightCalibrationSettings(path, &s, &problem)) << "no file: the option is off";
    EXPECT_EQ(s.enabled, 0);

    struct Case {
        const char* values[5];
        const char* problem; // "" when good
    };
    // Each bad case changes one value of the good first case, so the problem text can only be
    // about that value. A fit order of 4 is refused, as are a residual of 0 and zero files tried.
    for (const Case& c :
         {Case{{"1", "1.5", "2", "5.5", "4"}, ""}, Case{{"2", "1.5", "2", "5.5", "4"}, "on/off"},
          Case{{"1", "0", "2", "5.5", "4"}, "largest residual"},
          Case{{"1", "1.5", "4", "5.5", "4"}, "fit order"},
          Case{{"1", "1.5", "2", "5.5", "0"}, "files tried"}}) {
        std::string text;
        // These labels differ from those in the next test, and both files are read alike: the
        // order of the lines decides, not the wording before the equals sign.
        const char* labels[5] = {"On (0/1)", "Residual (arcmin)", "Order", "Magnitude", "Files"};
        for (int i = 0; i < 5; ++i) text += std::string(labels[i]) + " = " + c.values[i] + "\n";
        astro_test::WriteText(path, text);
        // Text left over from the case before could otherwise satisfy or spoil the checks below.
        problem.clear();
        ASSERT_TRUE(ReadNightCalibrationSettings(path, &s, &problem));
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(s.enabled, 1);
            EXPECT_DOUBLE_EQ(s.maxResidualArcmin, 1.5);
            EXPECT_EQ(s.order, 2);
            EXPECT_DOUBLE_EQ(s.magLimit, 5.5);
            EXPECT_EQ(s.filesTried, 4);
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_EQ(s.enabled, 0);
        }
    }
}

// The wrap-up's time limit is an optional sixth value: ten minutes when left out, refused outside
// 1..43200 s (a limit past half a day would not bound the night's end).
TEST(NightCalibrationSettings, TheTimeLimitIsOptionalAndChecked) {
    ScratchFolder dir("night_settings_limit");
    const std::string path = dir.str() + "CalibrationSettings.txt";
    const std::string five = "On = 1\nResidual = 1.5\nOrder = 2\nMagnitude = 5.5\nFiles = 4\n";
    struct Case {
        const char* sixth;
        // No valid limit is negative, so the sign is free to mark a refusal.
        double seconds; // < 0: refused
    };
    // An empty sixth line leaves the file with five values and gives 600 s. The value 2.5 shows
    // that fractions are kept; 0 and 90000 fall on either side of the accepted range.
    for (const Case& c :
         {Case{"", 600}, Case{"Time limit (s) = 30\n", 30}, Case{"Time limit (s) = 2.5\n", 2.5},
          Case{"Time limit (s) = 0\n", -1}, Case{"Time limit (s) = 90000\n", -1}}) {
        astro_test::WriteText(path, five + c.sixth);
        NightCalibrationSettings s;
        std::string problem;
        ASSERT_TRUE(ReadNightCalibrationSettings(path, &s, &problem));
        if (c.seconds > 0) {
            EXPECT_EQ(problem, "") << c.sixth;
            EXPECT_EQ(s.enabled, 1);
            EXPECT_DOUBLE_EQ(s.timeLimitSeconds, c.seconds) << c.sixth;
        } else {
            EXPECT_NE(problem.find("time limit"), std::string::npos) << c.sixth << problem;
            EXPECT_EQ(s.enabled, 0);
        }
    }
}

TEST(NightCalibration, TriesTheQuietestFilesUntilOneGivesACalFile) {
    ScratchFolder night("night_files");
    ScratchFolder cal("night_cal");
    // The calibration writes its result into the folder it is given, so it works on a scratch copy
    // and the source tree stays unchanged.
    for (const char* name : {"CameraSites.txt", "Camera001.txt", "Camera002.txt"})
        std::filesystem::copy_file(std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/" + name,
                                   cal.str() + name);
    auto truth = std::make_unique<CalRecord>();
    ReadCALfile((std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt").c_str(),
                truth.get());
    // An overcast block (no stars, so the quietest) and a clear one a minute later.
    std::string cloudy = astro_test::RenderStarField(*truth, {}, 640, 480, 1, night.str(), 3);
    // Moves the clear block to 03:01:00. The CAL file takes its name from the time of the block
    // used, so 030100 in the name below proves that the clear block was fitted and not the cloudy
    // one.
    truth->calTime.minute = 1;
    std::string clear = astro_test::RenderStarField(*truth, astro_test::FieldCatalogue(*truth, 60, 6.0), 640,
                                                    480, 1, night.str(), 4);
    // The clear file is listed first on purpose: QuietestFiles must reverse the two, so the order
    // cannot simply come from the input. Asking for 5 with two names returns just the two, as full
    // paths.
    std::vector<std::string> names = {std::filesystem::path(clear).filename().string(),
                                      std::filesystem::path(cloudy).filename().string()};
    EXPECT_EQ(QuietestFiles(night.str(), names, 5), (std::vector<std::string>{cloudy, clear}));

    NightCalibrationSettings s;
    s.enabled = 1;
    // With one try only the cloudy file is reached, and it has no stars to fit.
    s.filesTried = 1;
    std::FILE* sink = std::fopen("/dev/null", "w");
    NightCalibrationResult one = CalibrateNight(night.str(), names, 1, cal.str(), "", s, sink);
    EXPECT_FALSE(one.written);
    // Calling rfind with position 0 can match only at the very start, so comparing with 0 tests
    // for a prefix.
    EXPECT_EQ(one.line.rfind(" Night calibration camera 001: no new CAL file (only ", 0), 0u) << one.line;

    // The second try goes on from the failed cloudy file to the clear one.
    s.filesTried = 2;
    NightCalibrationResult two = CalibrateNight(
        night.str(), names, 1, cal.str(),
        std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt", s, sink);
    std::fclose(sink);
    EXPECT_TRUE(two.written);
    EXPECT_EQ(
        two.line.rfind(" Night calibration camera 001: CAL001_20191201_030100_000.txt written from ", 0), 0u)
        << two.line;
    EXPECT_TRUE(std::filesystem::exists(cal.str() + "CAL001_20191201_030100_000.txt"));
}

// The end of the night holds its fits to the limits of KVR_Calibrate: a block under thin cloud, where
// only the brightest stars come through (enough to fit a third order but too few to trust), gives no
// CAL file, and the capture-log line names the failed limit.
TEST(NightCalibration, AFitBelowTheLimitsWritesNoCalFile) {
    ScratchFolder night("night_thin_cloud");
    ScratchFolder cal("night_thin_cloud_cal");
    // The sample CAL file is not copied. The block below keeps its time of 03:00:00, so a file
    // written from it would have the sample's name, and a copy would make the last check fail.
    for (const char* name : {"CameraSites.txt", "Camera001.txt", "Camera002.txt"})
        std::filesystem::copy_file(std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/" + name,
                                   cal.str() + name);
    auto truth = std::make_unique<CalRecord>();
    ReadCALfile((std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt").c_str(),
                truth.get());
    // Fainter stars have larger magnitudes, so a limit of 4.4 in place of the 6.0 used above
    // leaves far fewer stars in the field.
    std::string thin = astro_test::RenderStarField(*truth, astro_test::FieldCatalogue(*truth, 60, 4.4), 640,
                                                   480, 1, night.str(), 6);
    NightCalibrationSettings s;
    s.enabled = 1;
    s.filesTried = 1;
    std::FILE* sink = std::fopen("/dev/null", "w");
    NightCalibrationResult r = CalibrateNight(night.str(), {std::filesystem::path(thin).filename().string()},
                                              1, cal.str(), "", s, sink);
    std::fclose(sink);
    EXPECT_FALSE(r.written);
    // The reason must be the star count. Without this check the test would also pass if the
    // calibration had failed earlier for some other cause.
    EXPECT_NE(r.line.find("stars used, fewer than the limit 40"), std::string::npos) << r.line;
    EXPECT_FALSE(std::filesystem::exists(cal.str() + "CAL001_20191201_030000_000.txt"));
}

} // namespace
