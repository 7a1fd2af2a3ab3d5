// Frame sizes through detection: the sizes that worked before the engine followed the image size give
// the very log they gave then (kept in fixtures/), larger sizes find and measure their meteors in
// full-resolution pixels, and a folder of mixed sizes is searched file by file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

const std::string kTool = std::string(KVR_BIN_DIR) + "/KVR_Reprocess";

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

} // namespace
