// KVR_Video2FF over recorded videos: the grey picture of a video folds into the same FF files as the
// same frames given raw, named from the video's creation time and rate unless --start and --rate say
// otherwise; a file that is no video is refused naming it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture_test_util.h"
#include "platform/video_test_util.h"

namespace {

struct ToolRun {
    int code;
    std::string output;
};

// The command line goes through a shell, which is what makes the "- ... < file" case below work,
// and both output streams land in one text.
ToolRun RunVideo2FF(const std::string& args) {
    // The folding is tested on small frames, below the sizes the detection engine takes.
    std::string command = std::string(KVR_BIN_DIR "/KVR_Video2FF --any-size ") + args + " 2>&1";
    ToolRun r{-1, ""};
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) r.output += buffer;
    int status = pclose(p);
    // A tool ended by a signal gives -1, which differs from the 0 and 1 the tests expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Sorted because a folder is listed in no fixed order. The fields are padded with zeros, so for
// one camera the names sort by time. A missing folder throws and fails the test.
std::vector<std::string> FFNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".bin") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as empty text, so two missing files would compare equal.
// Check the lists of names before comparing contents.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Video2FFVideo, VideoFoldsLikeItsRawFramesNamedFromItsCreationTime) {
    capture_test::Scratch scratch;
    const std::string dir = scratch.path;
    const int w = 40, h = 30, frames = 40; // two blocks of 16 and 8 frames left over
    // The .123 s of the creation time must come back in the file names. The raw run gets the same
    // start and rate as options.
    ASSERT_TRUE(video_test::WriteMkv(dir + "clip.mkv", w, h, 25, frames, "2011-08-12T22:30:15.123000Z"));
    {
        std::ofstream raw(dir + "clip.raw", std::ios::binary);
        for (int k = 0; k < frames; ++k) {
            // The byte comparison at the end holds only if the video gives back exactly these grey
            // values, so its coding must lose nothing.
            std::vector<uint8_t> f = video_test::PatternFrame(w, h, k);
            raw.write(reinterpret_cast<const char*>(f.data()), (std::streamsize)f.size());
        }
    }
    ToolRun v = RunVideo2FF("--camera 7 --powerof2 4 " + dir + "clip.mkv " + dir + "video");
    ASSERT_EQ(v.code, 0) << v.output;
    EXPECT_NE(v.output.find("40 frames of 40x30 read"), std::string::npos) << v.output;
    EXPECT_NE(v.output.find("partial block of 8 frames"), std::string::npos) << v.output;
    ToolRun r = RunVideo2FF("--raw 40x30 --camera 7 --powerof2 4 --start 2011-08-12T22:30:15.123 --rate 25 " +
                            dir + "clip.raw " + dir + "raw");
    ASSERT_EQ(r.code, 0) << r.output;
    // Block 1 starts at frame 16: 0.64 s after the recording's start.
    std::vector<std::string> want = {"FF007_20110812_223015_123_0000000.bin",
                                     "FF007_20110812_223015_763_0000016.bin"};
    // Both lists must match before the loop, which opens files by these names.
    ASSERT_EQ(FFNames(dir + "video"), want);
    ASSERT_EQ(FFNames(dir + "raw"), want);
    for (const std::string& name : want)
        EXPECT_EQ(Bytes(dir + "video/" + name), Bytes(dir + "raw/" + name)) << name;
}

TEST(Video2FFVideo, StartAndRateOptionsOverrideTheVideo) {
    capture_test::Scratch scratch;
    const std::string dir = scratch.path;
    // With no creation time in the file, the start can only come from --start. The 32 frames fill
    // two blocks exactly.
    ASSERT_TRUE(video_test::WriteY4m(dir + "clip.y4m", 16, 12, 25, 32)); // no creation time
    // Frame 16 at 10 frames a second is 1.6 s after 03:04:05, hence 030406_600. The video's own
    // rate of 25 would give 030405_640.
    ToolRun v =
        RunVideo2FF("--powerof2 4 --rate 10 --start 2020-01-02T03:04:05 " + dir + "clip.y4m " + dir + "out");
    ASSERT_EQ(v.code, 0) << v.output;
    std::vector<std::string> want = {"FF001_20200102_030405_000_0000000.bin",
                                     "FF001_20200102_030406_600_0000016.bin"};
    EXPECT_EQ(FFNames(dir + "out"), want);
}

// A file that does not decode and a file that is absent must both be named in the message.
// Standard input is refused without --raw, whatever it holds.
TEST(Video2FFVideo, InputThatIsNoVideoIsRefused) {
    capture_test::Scratch scratch;
    const std::string dir = scratch.path;
    std::ofstream(dir + "notes.txt") << "not a video";
    struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {dir + "notes.txt " + dir + "o1", dir + "notes.txt"},
        {dir + "missing.mkv " + dir + "o2", "cannot open video file " + dir + "missing.mkv"},
        {"- " + dir + "o3 < " + dir + "notes.txt", "--raw COLSxROWS is required for standard input"},
    };
    for (const Case& c : cases) {
        ToolRun r = RunVideo2FF(c.args);
        EXPECT_EQ(r.code, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
}
