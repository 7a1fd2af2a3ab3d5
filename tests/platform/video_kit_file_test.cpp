// Recorded videos: the reader (grey and BGR frames, rate, creation time, scaling, bad files) and the
// file-replay video device (frames in order at the file's rate, silence at the end).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/video_file.h"
#include "platform/video_kit.h"
#include "platform/video_test_util.h"
#include "temp_cleanup.h"

using namespace platform;

namespace {

std::string Temp(const std::string& name) {
    return temp_cleanup::RemoveAtExit(testing::TempDir() + "vfile_" + name);
}

} // namespace

TEST(VideoFile, ReadsGreyFramesRateAndCreationTime) {
    struct Case {
        const char* name;
        bool mkv;
    } cases[] = {{"clip.y4m", false}, {"clip.mkv", true}};
    for (const Case& c : cases) {
        std::string path = Temp(c.name);
        ASSERT_TRUE(c.mkv ? video_test::WriteMkv(path, 40, 30, 25, 6, "2011-08-12T22:30:15.123000Z")
                          : video_test::WriteY4m(path, 40, 30, 25, 6))
            << c.name;
        VideoFileReader r;
        std::string error;
        ASSERT_TRUE(VideoFileOpen(path, VideoPixels::Grey8, 0, 0, &r, &error)) << error;
        EXPECT_EQ(r.width, 40);
        EXPECT_EQ(r.height, 30);
        EXPECT_DOUBLE_EQ(r.frameRate, 25.0) << c.name;
        EXPECT_EQ(r.hasCreationTime, c.mkv) << c.name;
        if (c.mkv) {
            EXPECT_EQ(r.creationMicros, 1313188215123000LL);
        }
        std::vector<uint8_t> frame(40 * 30);
        for (int k = 0; k < 6; ++k) {
            ASSERT_EQ(VideoFileRead(&r, frame.data(), &error), 1) << c.name << " frame " << k << error;
            EXPECT_EQ(frame, video_test::PatternFrame(40, 30, k)) << c.name << " frame " << k;
        }
        EXPECT_EQ(VideoFileRead(&r, frame.data(), &error), 0);
        EXPECT_EQ(VideoFileRead(&r, frame.data(), &error), 0); // stays at the end
        EXPECT_EQ(r.framesRead, 6);
        VideoFileClose(&r);
    }
}

TEST(VideoFile, BgrAndScaledFrames) {
    std::string path = Temp("bgr.y4m");
    ASSERT_TRUE(video_test::WriteY4m(path, 40, 30, 30, 2));
    VideoFileReader r;
    std::string error;
    ASSERT_TRUE(VideoFileOpen(path, VideoPixels::BGR24, 0, 0, &r, &error)) << error;
    std::vector<uint8_t> bgr(40 * 30 * 3);
    ASSERT_EQ(VideoFileRead(&r, bgr.data(), &error), 1);
    std::vector<uint8_t> want = video_test::PatternFrame(40, 30, 0);
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_NEAR(bgr[3 * i + 1], want[i], 2) << i;
        ASSERT_EQ(bgr[3 * i], bgr[3 * i + 1]);
    }
    VideoFileClose(&r);
    ASSERT_TRUE(VideoFileOpen(path, VideoPixels::Grey8, 20, 16, &r, &error)) << error;
    EXPECT_EQ(r.width, 20);
    EXPECT_EQ(r.height, 16);
    EXPECT_EQ(r.sourceWidth, 40);
    std::vector<uint8_t> small(20 * 16);
    EXPECT_EQ(VideoFileRead(&r, small.data(), &error), 1);
    VideoFileClose(&r);
}

TEST(VideoFile, FilesThatAreNoVideoSayWhyNamingThem) {
    std::string junk = Temp("junk.bin");
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("this is not a video at all", f);
    std::fclose(f);
    for (const std::string& path : {Temp("missing.mkv"), junk}) {
        VideoFileReader r;
        std::string error;
        EXPECT_FALSE(VideoFileOpen(path, VideoPixels::Grey8, 0, 0, &r, &error)) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(r.state, nullptr);
    }
}

TEST(VideoFile, CreationTimeForms) {
    struct Case {
        const char* text;
        bool ok;
        int64_t micros;
    } cases[] = {
        {"2011-08-12T22:30:15.123000Z", true, 1313188215123000LL},
        {"2011-08-12 22:30:15", true, 1313188215000000LL},
        {"2011-08-12T22:30:15.5", true, 1313188215500000LL},
        {"1970-01-01T00:00:00Z", true, 0},
        {"2011-13-12T22:30:15", false, 0},
        {"yesterday", false, 0},
        {"2011-08-12", false, 0},
    };
    for (const Case& c : cases) {
        int64_t m = -1;
        EXPECT_EQ(ParseCreationTime(c.text, &m), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(m, c.micros) << c.text;
        }
    }
}

TEST(FileDevice, ReplaysFramesInOrderAtTheFileRateThenFallsSilent) {
    std::string path = Temp("replay.y4m");
    ASSERT_TRUE(video_test::WriteY4m(path, 32, 24, 20, 8)); // 50 ms apart
    setenv("KVR_VIDEO_DEVICES", ("file:" + path + ";file:" + Temp("absent.mkv")).c_str(), 1);
    ASSERT_EQ(countDevices(false), 2);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(openDevice(1));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("absent.mkv"), std::string::npos) << out;

    ASSERT_TRUE(openDevice(0));
    EXPECT_EQ(frameWidth(0), 32);
    EXPECT_EQ(frameHeight(0), 24);
    std::vector<uint8_t> bgr(32 * 24 * 3);
    int64_t t0 = SteadyMillis();
    int next = 0; // frames arrive in order; a late fetch may skip one, never go back
    int fetched = 0;
    while (SteadyMillis() - t0 < 2000 && next < 8) {
        if (!hasNewFrame(0)) continue;
        ASSERT_TRUE(GetPixels(0, bgr.data(), false, true));
        // Flipped: the first row fetched is the last row of the frame.
        int k = -1;
        for (int cand = next; cand < 8 && k < 0; ++cand) {
            bool same = true;
            for (int x = 0; x < 32 && same; ++x) same = bgr[3 * x + 1] == video_test::Pattern(x, 23, cand);
            if (same) k = cand;
        }
        ASSERT_GE(k, next) << "frame out of order";
        next = k + 1;
        ++fetched;
    }
    int64_t took = SteadyMillis() - t0;
    EXPECT_EQ(next, 8);
    EXPECT_GE(fetched, 3);
    EXPECT_GE(took, 250); // 8 frames at 20 per second take about 350 ms
    SleepMs(150);
    EXPECT_FALSE(hasNewFrame(0)); // the end of the file: silent
    closeDevice(0);
    unsetenv("KVR_VIDEO_DEVICES");
}
