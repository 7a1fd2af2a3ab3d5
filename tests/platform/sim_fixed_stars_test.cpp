// The simulated camera's stars file: stars drawn where the file puts them and nowhere else, moving
// with the sky when the file gives their motion; a file that cannot be read is refused with its line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/sim_sky.h"

using namespace platform;

namespace {

struct StarsFile {
    std::string path;
    explicit StarsFile(const std::string& text) {
        path = (std::filesystem::temp_directory_path() / ("kvr_stars_" + std::to_string(getpid()) + ".txt"))
                   .string();
        std::ofstream(path) << text;
    }
    ~StarsFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

TEST(SimFixedStars, DrawsTheFilesStarsInsteadOfRandomOnes) {
    StarsFile f("# column row amplitude\n40.0 30.0 150\n\n100.5 70.25 120\n");
    SimSkyOptions o;
    std::string error;
    ASSERT_TRUE(SimSkyParseOptions("size=160x120,meteors=0,satellites=0,stars=" + f.path, &o, &error))
        << error;
    ASSERT_EQ(o.fixedStars.size(), 2u);
    SimSky sky;
    SimSkyInit(sky, o);
    EXPECT_EQ(sky.stars.size(), 2u);
    std::vector<uint8_t> frame(160 * 120);
    SimSkyFrame(sky, 0, frame.data());
    auto at = [&](int x, int y) { return (int)frame[(size_t)y * 160 + x]; };
    EXPECT_GT(at(40, 30), at(44, 34) + 60);
    EXPECT_GT(at(100, 70), at(104, 74) + 40);
    int bright = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            if (at(x, y) > 150 && std::hypot(x - 40, y - 30) > 4 && std::hypot(x - 100.5, y - 70.25) > 4)
                bright++;
    EXPECT_EQ(bright, 0) << "no other stars";
}

// A star with a motion (the sky turning) is drawn where it has moved to by each frame's delivery time:
// frame n of a camera of rate r delivered at speed s comes n / (r s) seconds after frame 0.
TEST(SimFixedStars, MovingStarsFollowTheirMotionInDeliveryTime) {
    StarsFile f("# column row amplitude columns/s rows/s\n40.0 30.0 150 0.5 -0.25\n");
    SimSkyOptions o;
    std::string error;
    ASSERT_TRUE(
        SimSkyParseOptions("size=160x120,rate=10,speed=2,meteors=0,satellites=0,stars=" + f.path, &o, &error))
        << error;
    SimSky sky;
    SimSkyInit(sky, o);
    std::vector<uint8_t> frame(160 * 120);
    auto peak = [&](int64_t n, int* px, int* py) {
        SimSkyFrame(sky, n, frame.data());
        int best = -1;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                if (frame[(size_t)y * 160 + x] > best) best = frame[(size_t)y * 160 + x], *px = x, *py = y;
    };
    int x = 0, y = 0;
    peak(0, &x, &y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
    peak(400, &x, &y); // 20 s: 10 columns right, 5 rows up
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 25);
}

TEST(SimFixedStars, RefusesAnUnreadableFileNamingTheLine) {
    SimSkyOptions o;
    std::string error;
    EXPECT_FALSE(SimSkyParseOptions("stars=/nonexistent/kvr_stars.txt", &o, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    StarsFile f("10 10 50\n10 ten 50\n");
    EXPECT_FALSE(SimSkyParseOptions("stars=" + f.path, &o, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    // Four numbers (a motion needs both of its columns), and a motion no sky has.
    for (const char* text : {"10 10 50 0.1\n", "10 10 50 40 0\n"}) {
        StarsFile g(text);
        EXPECT_FALSE(SimSkyParseOptions("stars=" + g.path, &o, &error)) << text;
        EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    }
}

} // namespace
