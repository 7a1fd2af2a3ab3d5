// Whole-program runs of the start-up checks: what the night would otherwise find after dusk (a camera
// without a site row, engine settings the detection stops on) is refused at start-up with a message
// naming the file, the item and the value; a frame rate that is not the device's and a camera without
// calibration are said before the wait for dusk, on the console and in the capture log. Every run here
// ends at start-up or in the wait for dusk, never in capture.
#include "e2e/run_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using e2e::Bin;

const std::string kProgram = Bin("KVR_CaptureTwoAndDetect");

// A settings folder with the shipped files, LASTSETTINGS.txt's item labelled `label` set to `value`.
std::string SettingsFolder(const std::string& name, const std::string& label, const std::string& value) {
    std::string prog = e2e::TempFolder(name);
    for (const char* f : {"LASTSETTINGS.txt", "ReprocessParameters.txt", "FrameGrabConfig.txt"})
        std::filesystem::copy_file(Bin(f), prog + f);
    if (label.empty()) return prog;
    std::string text = e2e::ReadFile(prog + "LASTSETTINGS.txt");
    size_t at = text.find(label);
    if (at == std::string::npos) return prog;
    size_t eq = text.find('=', at), end = text.find('\n', at);
    text.replace(eq + 1, end - eq - 1, " " + value);
    std::ofstream(prog + "LASTSETTINGS.txt", std::ios::trunc) << text;
    return prog;
}

std::vector<std::string> Env(const std::string& devices, const std::string& prog) {
    // Started in the afternoon in twilight mode: a run that got past start-up would wait for dusk.
    return {"KVR_VIDEO_DEVICES=" + devices, "KVR_DISPLAY=none", "KVR_UTC_START=2026-12-15T12:00:00",
            "KVR_PROGRAM_DIR=" + prog};
}

TEST(StartupChecksE2E, RefusalsComeAtStartUpNamingFileItemAndValue) {
    std::string root = e2e::StationRoot("startup_refusals");
    struct Case {
        const char* what;
        std::string camera2;
        std::string prog;
        std::string message;
        bool inCaptureLog;
    } cases[] = {
        {"camera without a site row", "3", SettingsFolder("startup_prog_plain", "", ""),
         " ====> ERROR: Camera number 3 has no row in " + root + "ORVE/Cal/CameraSites.txt", false},
        {"kprimary out of range", "2",
         SettingsFolder("startup_prog_kprimary", "Primary filter k 4 to 13", "99"),
         "LASTSETTINGS.txt: item 24 (kprimary, primary filter k) = 99 must be 4 to 13 \n", true},
        {"processing window below the frame", "2", SettingsFolder("startup_prog_window", "Top row", "600"),
         "LASTSETTINGS.txt: items 51 to 54 (processing window rows 600 to 9999, columns 0 to 9999) must keep "
         "a row and a column of the 640 x 480 frame \n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root + "ORVE/CapturedFiles");
        e2e::Program p = e2e::RunPiped(kProgram, {"0", "1", c.camera2, "-12", root},
                                       Env("sim:speed=4;sim:speed=4", c.prog), "", 30000);
        EXPECT_EQ(p.exitCode, 1) << p.output;
        EXPECT_NE(p.output.find(c.message), std::string::npos) << p.output;
        EXPECT_NE(p.output.find("Enter any number and CR to exit program"), std::string::npos) << p.output;
        // Before the night window, so before any wait for dusk or capture.
        EXPECT_EQ(p.output.find(" Night with the sun below"), std::string::npos) << p.output;
        EXPECT_EQ(p.output.find(" CAPTURE STARTED "), std::string::npos) << p.output;
        if (c.inCaptureLog) {
            std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
    }
}

TEST(StartupChecksE2E, RateAndCalibrationWarningsComeBeforeTheWaitForDusk) {
    // Camera 2 delivers 25 frames per second while its camera file says 29.97, and has no CAL file.
    std::string root = e2e::StationRoot("startup_warnings");
    std::filesystem::remove(root + "ORVE/Cal/CAL002_20191201_030000_000.txt");
    std::string prog = SettingsFolder("startup_prog_warnings", "", "");
    e2e::Program p = e2e::Start(kProgram, {"0", "1", "2", "-12", root},
                                Env("sim:speed=4;sim:speed=4,rate=25", prog), false);
    ASSERT_TRUE(e2e::WaitFor(p, "WAITING for sun to drop lower before capture start", 60000)) << p.output;
    kill(p.pid, SIGTERM);
    EXPECT_EQ(e2e::Finish(p, 60000), 0) << p.output;
    const std::string rate =
        " ====> WARNING: Camera 2: Camera002.txt gives 29.97 frames per second, video device 2 "
        "delivers 25.00: meteor times within each FF file are off by up to 1.69 s";
    const std::string cal = " ====> WARNING: Camera 2 has no usable CAL file in " + root +
                            "ORVE/Cal/: tonight its meteors are logged without sky positions";
    std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
    for (const std::string& w : {rate, cal}) {
        size_t at = p.output.find(w);
        EXPECT_NE(at, std::string::npos) << w << "\n" << p.output;
        EXPECT_LT(at, p.output.find("WAITING for sun")) << p.output;
        EXPECT_NE(log.find(w), std::string::npos) << w << "\n" << log;
    }
    // Camera 1 delivers what its CAL file says (30 against 29.97) and is calibrated: nothing said of it.
    EXPECT_EQ(p.output.find("WARNING: Camera 1"), std::string::npos) << p.output;
}

} // namespace
