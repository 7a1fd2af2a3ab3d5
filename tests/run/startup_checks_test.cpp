// The start-up checks' pure parts: a camera number without a row of the site table, and the frame-rate
// warning with its tolerance and the shift it reports.
#include "run/startup_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(StartupChecks, CameraWithoutASiteRowIsRefusedNamingTheFile) {
    const std::string folder = std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/";
    std::FILE* f = std::fopen((folder + "CameraSites.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    auto sites = std::make_unique<astro::CameraSiteTable>();
    astro::CameraSitesError err;
    ASSERT_TRUE(astro::ParseCameraSites(f, folder, sites.get(), &err)) << err.message;
    std::fclose(f);
    char message[600] = "";
    for (int32_t camera : {1, 2})
        EXPECT_TRUE(run::CheckCameraRow(*sites, camera, "/st/CameraSites.txt", message, sizeof message))
            << camera;
    EXPECT_STREQ(sites->site[1].cameraFile, "Camera001.txt");
    for (int32_t camera : {0, 3, 999}) {
        EXPECT_FALSE(run::CheckCameraRow(*sites, camera, "/st/CameraSites.txt", message, sizeof message));
        std::string expected =
            " ====> ERROR: Camera number " + std::to_string(camera) + " has no row in /st/CameraSites.txt";
        EXPECT_EQ(std::string(message).rfind(expected, 0), 0u) << message;
    }
}

TEST(StartupChecks, FrameRateWarningAboveOnePercent) {
    struct Case {
        double fileRate, deviceRate;
        bool warned;
    } cases[] = {
        {29.97, 30.0, false},                       // 0.1%: the NTSC rate against its round figure
        {25.0, 25.0, false},  {30.0, 30.29, false}, // just under 1%
        {30.0, 30.31, true},  {25.0, 30.0, true},
        {30.0, 25.0, true},   {25.0, 0.0, false}, // the device does not say
    };
    for (const Case& c : cases) {
        char message[600] = "";
        EXPECT_EQ(run::FrameRateWarning(2, "Camera002.txt", c.fileRate, 2, c.deviceRate, 256, message,
                                        sizeof message),
                  c.warned)
            << c.fileRate << " " << c.deviceRate << " " << message;
    }
    char message[600] = "";
    ASSERT_TRUE(run::FrameRateWarning(2, "Camera002.txt", 29.97, 2, 25.0, 256, message, sizeof message));
    // The last of 256 frames: 255 / 25 - 255 / 29.97 = 1.69 s.
    EXPECT_STREQ(message,
                 " ====> WARNING: Camera 2: Camera002.txt gives 29.97 frames per second, video device 2 "
                 "delivers 25.00: meteor times within each FF file are off by up to 1.69 s; set the file's "
                 "rate to the device's \n");
}

} // namespace
