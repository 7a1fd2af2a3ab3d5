// The end-of-night calibration in a whole run: two simulated cameras draw the catalogue's stars where
// the sample station's CAL files put them (KVR_Calibrate stars), the program folder's
// CalibrationSettings.txt turns the calibration on, and the wrap-up writes a new CAL file per camera
// with one capture-log line each; the catalogue's stars in the field are found in the files searched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "detect/star_health.h"
#include "run_harness.h"

namespace {

struct Removed {
    std::vector<std::string> folders;
    ~Removed() {
        std::error_code ec;
        for (const std::string& f : folders) std::filesystem::remove_all(f, ec);
    }
};

TEST(NightCalibrationE2E, WrapUpWritesANewCalFilePerCameraAndLogsIt) {
    Removed removed;
    std::string prog = e2e::TempFolder("nightcal_prog");
    removed.folders.push_back(prog);
    for (const char* f : {"KVR_CaptureTwoAndDetect", "LASTSETTINGS.txt", "ReprocessParameters.txt"})
        std::filesystem::copy_file(e2e::Bin(f), prog + f);
    std::filesystem::permissions(prog + "KVR_CaptureTwoAndDetect", std::filesystem::perms::owner_all);
    std::ofstream(prog + "CalibrationSettings.txt") << "On = 1\nResidual (arcmin) = 3.0\nOrder = 3\n"
                                                       "Magnitude = 6.0\nFiles tried = 2\n";
    std::string root = e2e::StationRoot("nightcal");
    removed.folders.push_back(root);

    const char* start = "2026-12-15T01:00:00";
    std::string devices;
    for (int c = 1; c <= 2; ++c) {
        std::string cal = root + "ORVE/Cal/CAL00" + std::to_string(c) + "_20191201_030000_000.txt";
        e2e::Program stars = e2e::RunPiped(e2e::Bin("KVR_Calibrate"), {"stars", cal, start}, {}, "", 60000);
        ASSERT_EQ(stars.exitCode, 0) << stars.output;
        std::string path = root + "stars" + std::to_string(c) + ".txt";
        std::ofstream(path) << stars.output;
        if (c > 1) devices += ";";
        devices += "sim:speed=4,meteors=0,satellites=0,stars=" + path;
    }
    e2e::Program p = e2e::RunPiped(
        prog + "KVR_CaptureTwoAndDetect", {"1", "1", "2", "0.006", root},
        {"KVR_VIDEO_DEVICES=" + devices, "KVR_DISPLAY=none", std::string("KVR_UTC_START=") + start}, "",
        300000);
    SCOPED_TRACE(p.output);
    ASSERT_EQ(p.exitCode, 0);
    std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
    for (int c = 1; c <= 2; ++c) {
        std::string line = " Night calibration camera 00" + std::to_string(c) + ": CAL00" +
                           std::to_string(c) + "_20261215_0100";
        size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        std::string name = log.substr(at + line.find("CAL00"), 30);
        EXPECT_TRUE(std::filesystem::exists(root + "ORVE/Cal/" + name)) << name;
        // The new CAL file, fitted to the stars the old one put in the sky, points where the old one did.
        EXPECT_EQ(log.find(" Camera 00" + std::to_string(c) + " moved"), std::string::npos) << log;
    }
    // The sky was clear: nearly every catalogue star the cameras can show is found in every file searched
    // (a file's chance finds on a sky of this many stars are about a tenth), and no stretch is lost.
    std::istringstream lines(log);
    std::string line;
    int files = 0;
    while (std::getline(lines, line)) {
        char name[256];
        detect::StarHealth h;
        if (!detect::ParseStarHealthLine(line.c_str(), name, sizeof name, &h)) continue;
        files++;
        EXPECT_GE(h.predicted, detect::kStarMinPredicted) << line;
        EXPECT_GE(h.found, 0.9 * h.predicted) << line;
    }
    EXPECT_GE(files, 4) << log;
    std::string summary = e2e::ReadFile(e2e::NightFolder(root, "ArchivedFiles") + "NightSummary.txt");
    EXPECT_NE(summary.find(" Stars in the field, camera 001"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Stars lost"), std::string::npos) << summary;
}

} // namespace
