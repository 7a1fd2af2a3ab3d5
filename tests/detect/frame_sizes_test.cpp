// Frame sizes through detection: the sizes that worked before the engine followed the image size give
// the very log they gave then (kept in fixtures/), larger sizes find and measure their meteors in
// full-resolution pixels, and a folder of mixed sizes is searched file by file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ff_fixture.h"
#include "log_parse.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"
#include "sim_night.h"

namespace {

// A folder of its own under the temp folder, removed with everything in it when the test ends.
struct ScratchFolder {
    std::string path;
    explicit ScratchFolder(const std::string& name) {
        path = std::string(::testing::TempDir()) + "kvr_sizes_" + std::to_string(getpid()) + "_" + name + "/";
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int RunCommand(const std::string& command, std::string* output) {
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The kept logs were made at 25 frames per second for these uncalibrated cameras.
const std::string kTool = std::string(KVR_BIN_DIR) + "/KVR_Reprocess --fps 25";

// A synthetic night of one size written as FF files of camera 3 into folder.
struct NightSpec {
    int32_t width, height;
    uint64_t seed;
    int32_t blocks;
};

platform::SimSky MakeSky(const NightSpec& n) {
    platform::SimSky sky;
    platform::SimSkyOptions o;
    o.seed = n.seed;
    o.width = n.width;
    o.height = n.height;
    o.rate = 25.0;
    o.meteorsPerHour = 1500.0;
    o.satellitesPerHour = 0.0;
    platform::SimSkyInit(sky, o);
    return sky;
}

int32_t WriteNight(const platform::SimSky& sky, int32_t blocks, const std::string& folder,
                   int64_t startSecond) {
    return fixture::WriteSimNight(sky, 3, 8, blocks, folder, startSecond * 1000000);
}

using log_test::Detection;
using log_test::ParseLog;

// Where the meteor's centre is at the middle of frame f (pixel coordinates, as the log gives them).
void TrackPoint(const platform::SimMeteor& m, double f, double* x, double* y) {
    double k = f + 0.5 - (double)m.firstFrame;
    *x = m.x0 + m.dx * k;
    *y = m.y0 + m.dy * k;
}

// The log without the two lines that change from run to run: the processing date and the FF folder.
std::string StableLog(const std::string& text) {
    std::stringstream in(text), out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Processed with KVR", 0) == 0 || line.rfind("FF  folder = ", 0) == 0) continue;
        out << line << "\n";
    }
    return out.str();
}

TEST(FrameSizes, SizesOfBeforeGiveTheSameLogByteForByte) {
    // Nights of the sizes the engine took before; their logs were made with that engine.
    const struct Case {
        NightSpec night;
        const char* fixture;
    } cases[] = {
        {{640, 480, 31, 4}, "detections_640x480.txt"},
        {{720, 480, 32, 2}, "detections_720x480.txt"},
        {{320, 240, 33, 3}, "detections_320x240.txt"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder(c.fixture);
        platform::SimSky sky = MakeSky(c.night);
        ASSERT_EQ(WriteNight(sky, c.night.blocks, folder.path, 1313188200), c.night.blocks) << c.fixture;
        std::string log = folder.path + "log.txt", output;
        ASSERT_EQ(RunCommand(kTool + " --out " + log + " " + folder.path + " </dev/null 2>&1", &output), 0)
            << output;
        std::string expected = ReadAll(std::string(KVR_SOURCE_DIR) + "/tests/detect/fixtures/" + c.fixture);
        ASSERT_FALSE(expected.empty()) << c.fixture;
        EXPECT_EQ(StableLog(ReadAll(log)), expected) << c.fixture;
    }
}

TEST(FrameSizes, LargerSizesFindTheirMeteorsWhereTheyAre) {
    // One block of each size with many meteors; the bright ones (peak signal-to-noise of 8 or more,
    // wholly inside the block) must be found, and every segment written for one of them must lie on its
    // track, in the camera's own pixels, near where the meteor was in that frame.
    const NightSpec nights[] = {
        {1280, 720, 41, 1},
        {1920, 1080, 42, 1},
        {720, 576, 43, 1},
    };
    for (const NightSpec& n : nights) {
        SCOPED_TRACE(testing::Message() << n.width << "x" << n.height);
        ScratchFolder folder(std::to_string(n.width) + "x" + std::to_string(n.height));
        platform::SimSky sky;
        platform::SimSkyOptions o;
        o.seed = n.seed;
        o.width = n.width;
        o.height = n.height;
        o.rate = 25.0;
        o.meteorsPerHour = 3000.0;
        o.satellitesPerHour = 0.0;
        platform::SimSkyInit(sky, o);
        ASSERT_EQ(WriteNight(sky, n.blocks, folder.path, 1313188200), n.blocks);
        std::string log = folder.path + "log.txt", output;
        ASSERT_EQ(RunCommand(kTool + " --out " + log + " " + folder.path + " </dev/null 2>&1", &output), 0)
            << output;
        EXPECT_NE(output.find("1 searched, 0 skipped by size"), std::string::npos) << output;
        std::vector<Detection> detections = ParseLog(ReadAll(log));
        std::vector<platform::SimMeteor> truth;
        platform::SimSkyMeteors(sky, 0, 255, &truth);
        int bright = 0, found = 0;
        int segments = 0, onSpot = 0;
        for (const platform::SimMeteor& m : truth) {
            if (m.peakSigma < 8.0 || m.firstFrame < 0 || m.lastFrame > 255) continue;
            ++bright;
            // The detection whose middle segment is where this meteor was in that segment's frame.
            const Detection* match = nullptr;
            for (const Detection& d : detections) {
                if (d.frame.empty()) continue;
                size_t k = d.frame.size() / 2;
                double x, y;
                TrackPoint(m, d.frame[k], &x, &y);
                if (d.frame[k] >= m.firstFrame - 1 && d.frame[k] <= m.lastFrame + 1 &&
                    std::hypot(x - d.col[k], y - d.row[k]) < 6.0 + std::hypot(m.dx, m.dy)) {
                    match = &d;
                    break;
                }
            }
            if (!match) continue;
            ++found;
            for (size_t j = 0; j < match->frame.size(); ++j) {
                // Segments are measured in every frame of the detection; the meteor's own frames,
                // without its faint first and last, are where a position is known.
                if (match->frame[j] <= m.firstFrame || match->frame[j] >= m.lastFrame) continue;
                double x, y;
                TrackPoint(m, match->frame[j], &x, &y);
                ++segments;
                if (std::hypot(x - match->col[j], y - match->row[j]) < 2.0) ++onSpot;
            }
        }
        std::printf(
            "%dx%d: %zu detections, bright meteors %d, found %d; segments in their meteor's frames %d, "
            "within 2 pixels of the meteor's place %d\n",
            n.width, n.height, detections.size(), bright, found, segments, onSpot);
        ASSERT_GE(bright, 3);
        EXPECT_GE(found * 10, bright * 7);
        EXPECT_GE(onSpot * 10, segments * 9);
    }
}

TEST(FrameSizes, MixedSizesInOneFolderAreEachSearchedOrSkippedWithTheirReason) {
    // The 640x480 night of the fixture, with files of other sizes before and after it.
    ScratchFolder folder("mixed");
    platform::SimSky sky = MakeSky({640, 480, 31, 4});
    ASSERT_EQ(WriteNight(sky, 4, folder.path, 1313188200), 4);
    fixture::WriteFF(fixture::QuietPlanes(1440, 2560, 8), folder.path,
                     "FF003_20110812_222900_000_0000000.bin");
    fixture::WriteFF(fixture::QuietPlanes(120, 160, 8), folder.path, "FF003_20110812_223100_000_0000000.bin");
    fixture::WriteFF(fixture::QuietPlanes(720, 1280, 8), folder.path,
                     "FF003_20110812_223200_000_0000000.bin");
    std::string log = folder.path + "log.txt", output;
    ASSERT_EQ(RunCommand(kTool + " --out " + log + " " + folder.path + " </dev/null 2>&1", &output), 0)
        << output;
    EXPECT_NE(output.find(" Skipped " + folder.path +
                          "FF003_20110812_222900_000_0000000.bin: 2560 x 1440 frames are wider than the "
                          "detection engine takes (at most 1920 columns)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(" Skipped " + folder.path +
                          "FF003_20110812_223100_000_0000000.bin: 160 x 120 frames are narrower than the "
                          "detection engine takes (at least 320 columns)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(" 7 FF files: "), std::string::npos) << output;
    // The night's files were searched as on their own: the same meteors, byte for byte.
    EXPECT_EQ(StableLog(ReadAll(log)),
              ReadAll(std::string(KVR_SOURCE_DIR) + "/tests/detect/fixtures/detections_640x480.txt"));
}

} // namespace
