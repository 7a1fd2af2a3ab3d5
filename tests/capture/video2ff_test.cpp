// Runs the real KVR_Video2FF over raw frames and checks its FF files byte by byte against what the
// compressor holds for the same frames, and its errors for bad input, sizes and folders.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture/four_product.h"
#include "capture_test_util.h"

using namespace capture;

namespace {

struct RunResult {
    // Stays -1 when the tool could not be started or did not exit by itself; no case expects that
    // value.
    int code;
    std::string output;
};

// The arguments pass through a shell, so a test can add a redirection such as "< file" to them.
// Standard error is merged into the same text, which lets one search find results and messages
// alike. Arguments are not quoted here, so paths must not contain blanks.
RunResult RunTool(const std::string& args) {
    // The folding is tested on small frames, below the sizes the detection engine takes.
    std::string command = std::string(KVR_BIN_DIR "/KVR_Video2FF --any-size ") + args + " 2>&1";
    RunResult r{-1, ""};
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) r.output += buffer;
    // The output is read to its end before this call; closing earlier could cut the tool off while
    // it still writes.
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep the compiler from reading this as a function declaration. A file
    // that cannot be opened gives an empty vector, which the callers' size checks then report.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads a little-endian 32-bit number. The caller must have checked that b holds at + 4 bytes. The
// top byte is made unsigned before the shift, since a value of 128 or more would not fit a signed
// int.
int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}

// 2011-08-12T22:30:15.123 UTC in microseconds.
constexpr int64_t kStartMicros = 1313188215123000LL;

struct ToolClock {
    double rate;
};

// Gives the in-process compressor the time the tool should arrive at by itself: counter / rate
// seconds after the start, rounded to whole microseconds. A counter of 256 at 29.97 is 8541875 us,
// so 22:30:15.123 becomes 22:30:23.664. A different rounding could change the millisecond in a
// file name, and the file would not be found.
void ToolBlockTime(void* context, int32_t counter, TimeStamp* ts) {
    const double rate = static_cast<ToolClock*>(context)->rate;
    TimeStampFromMicros(kStartMicros + std::llround(counter * 1e6 / rate), ts);
}

} // namespace

// The same frames go through the tool and through a FourProduct in this process. Each file of the
// tool is opened under the name the FourProduct holds, so the names are compared along with the
// contents.
TEST(Video2FF, FilesMatchTheCompressorPlaneByPlane) {
    struct Case {
        int cols, rows, n;
        bool minimum, ties, useStdin;
        int camera, blocks, extra;
        double rate;
    } cases[] = {
        {33, 21, 4, false, true, false, 1, 2, 5, 25.0},  {33, 21, 4, true, false, false, 7, 2, 0, 30.0},
        {40, 30, 8, false, false, false, 2, 1, 3, 30.0}, {40, 30, 8, true, true, true, 12, 2, 0, 29.97},
        {1030, 3, 6, false, true, true, 1, 1, 1, 50.0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << index);
        capture_test::Scratch scratchDir;
        const std::string scratch = scratchDir.path;
        const std::string input = scratch + "frames_" + std::to_string(index) + ".raw";
        // The index goes up here, so the seed below is 1001 for the first case. Seeds are fixed,
        // and a failure can be repeated with the same frames.
        const std::string out = scratch + "out" + std::to_string(index++) + "/";
        // In the first case a block is 1 << 4 = 16 frames and the total 2 * 16 + 5 = 37; the last
        // five fill no block and must give no file.
        const int perBlock = 1 << c.n, total = c.blocks * perBlock + c.extra;
        std::mt19937 rng(1000 + index);
        std::vector<std::vector<uint8_t>> frames(total);
        {
            // The inner scope closes the stream, so the whole recording is on disk before the tool
            // starts.
            std::ofstream raw(input, std::ios::binary);
            for (auto& f : frames) {
                capture_test::MakeFrame(rng, c.rows, c.cols, c.ties, &f);
                raw.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
            }
        }
        char rate[32];
        // %g keeps six significant digits. A rate with more would reach the tool rounded, while
        // ToolClock below uses the full value, and the block times could drift apart.
        std::snprintf(rate, sizeof rate, "%g", c.rate);
        std::string args = "--raw " + std::to_string(c.cols) + "x" + std::to_string(c.rows) + " --camera " +
                           std::to_string(c.camera) + (c.minimum ? " --min" : "") + " --powerof2 " +
                           std::to_string(c.n) + " --start 2011-08-12T22:30:15.123 --rate " + rate + " " +
                           (c.useStdin ? "- " + out + " < " + input : input + " " + out);
        RunResult r = RunTool(args);
        ASSERT_EQ(r.code, 0) << r.output;
        if (c.extra > 0) {
            EXPECT_NE(r.output.find("partial block of " + std::to_string(c.extra) + " frames"),
                      std::string::npos)
                << r.output;
        }

        auto fp = capture_test::NewFourProduct();
        // Minimum folding is asked for by a negative camera number here and by --min on the
        // command line.
        FourProduct_MemSetup(fp.get(), c.minimum ? -c.camera : c.camera, out.c_str(), c.rows, c.cols, c.n);
        ToolClock clock{c.rate};
        // The clock is set before the first frame goes in, because the block names depend on it.
        fp->blockClock = ToolBlockTime;
        fp->clockContext = &clock;
        const size_t r1 = static_cast<size_t>(c.rows) * c.cols;
        int files = 0;
        for (int f = 0; f < total; ++f) {
            FourProduct_Compress(fp.get(), f, frames[f].data(), c.rows, c.cols, c.cols);
            // Only the last frame of a block goes on to the checks: f = 15 and 31 with blocks of
            // 16. Left-over frames never get there.
            if (f % perBlock != perBlock - 1) continue;
            // Name and planes are read straight after the block's last frame, before another call
            // can start filling buffers again.
            const int k = fp->fillIndex;
            std::vector<uint8_t> bytes = ReadBytes(fp->fullName[k]);
            // Five 32-bit numbers make 20 bytes, then come four planes of one byte per pixel: 20 +
            // 4 * 693 = 2792 for 33x21. The test stops here on a wrong size, since the reads below
            // rely on it.
            ASSERT_EQ(bytes.size(), 20 + 4 * r1) << fp->fullName[k];
            EXPECT_EQ(Le32(bytes, 0), c.rows);
            EXPECT_EQ(Le32(bytes, 4), c.cols);
            EXPECT_EQ(Le32(bytes, 8), c.n);
            // The header holds the number of the block's first frame: 16 when f is 31.
            EXPECT_EQ(Le32(bytes, 12), f + 1 - perBlock);
            // The header's camera number is positive in minimum mode too, although the set-up took
            // it negative.
            EXPECT_EQ(Le32(bytes, 16), c.camera);
            // This is the order of the planes in the file. Plane p starts at 20 + p * r1, so at
            // 33x21 plane 1 starts at byte 713.
            const uint8_t* planes[4] = {fp->maxPixel[k], fp->maxFrame[k], fp->avePixel[k], fp->stdPixel[k]};
            for (int p = 0; p < 4; ++p)
                EXPECT_TRUE(std::equal(planes[p], planes[p] + r1, bytes.begin() + 20 + p * r1))
                    << "plane " << p;
            ++files;
        }
        // Counting the folder catches surplus files, such as one written for the partial block,
        // which the loop above would not open.
        size_t written = 0;
        for (const auto& e : std::filesystem::directory_iterator(out))
            written += e.path().extension() == ".bin";
        EXPECT_EQ(written, static_cast<size_t>(files));
        EXPECT_EQ(files, c.blocks);
    }
}

TEST(Video2FF, BlockNamesCarryTheRecordingTime) {
    capture_test::Scratch scratchDir;
    const std::string scratch = scratchDir.path;
    const std::string input = scratch + "flat.raw";
    {
        std::ofstream raw(input, std::ios::binary);
        // Only the names matter here, so each frame is flat. 48 frames make three blocks of 16.
        std::vector<char> frame(8 * 4, 20);
        for (int f = 0; f < 48; ++f) raw.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
    RunResult r = RunTool("--raw 8x4 --camera 3 --powerof2 4 --rate 25 --start 2011-08-12T23:59:59.500 " +
                          input + " " + scratch + "out");
    ASSERT_EQ(r.code, 0) << r.output;
    // Blocks start at frames 0, 16 and 32: 0, 0.64 and 1.28 s after the start, across midnight.
    for (const char* name : {"FF003_20110812_235959_500_0000000.bin", "FF003_20110813_000000_140_0000016.bin",
                             "FF003_20110813_000000_780_0000032.bin"})
        EXPECT_TRUE(std::filesystem::exists(scratch + "out/" + name)) << name << "\n" << r.output;
    // Here the camera number and rate are left to the tool. The expected names show camera 1, 533
    // ms for frame 16, as 16 / 30 s gives, and 5000000 added to the frame number by --min.
    r = RunTool("--raw 8x4 --min --powerof2 4 --start 2011-08-12T22:30:15 " + input + " " + scratch + "min");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(scratch + "min/FF001_20110812_223015_000_5000000.bin")) << r.output;
    EXPECT_TRUE(std::filesystem::exists(scratch + "min/FF001_20110812_223015_533_5000016.bin")) << r.output;
}

TEST(Video2FF, ClearErrors) {
    capture_test::Scratch scratchDir;
    const std::string scratch = scratchDir.path;
    const std::string input = scratch + "short.raw";
    {
        std::ofstream raw(input, std::ios::binary);
        raw.write(std::string(16 * 10 + 7, '\1').data(), 16 * 10 + 7); // 10 frames of 4x4 and 7 bytes
    }
    // A plain file used as a parent folder makes creating the output folder fail whatever rights
    // the user running the test has.
    const std::string aFile = scratch + "plainfile";
    std::ofstream(aFile) << "x";
    // Code 0 rows are warnings on a run that still succeeds. The input's 167 bytes give ten 4x4
    // frames and 7 bytes over, or two whole 8x8 frames of 64 bytes, but not one 41x41 frame of
    // 1681 bytes, which is an error.
    struct Case {
        std::string args;
        int code;
        const char* says;
    } cases[] = {
        {"--raw 4x4 " + scratch + "missing.raw " + scratch + "o1", 1, "cannot open input file"},
        {"--raw 4by4 " + input + " " + scratch + "o2", 1, "bad frame size '4by4'"},
        {"--raw 0x4 " + input + " " + scratch + "o2", 1, "bad frame size"},
        {"--raw 100000x100000 " + input + " " + scratch + "o2", 1, "too large"},
        {"--raw 4x4 " + input + " " + aFile + "/sub", 1, "cannot create output folder"},
        {"--raw 4x4 --powerof2 9 " + input + " " + scratch + "o3", 1, "bad --powerof2 '9'"},
        {"--raw 4x4 --camera 0 " + input + " " + scratch + "o3", 1, "bad camera number '0'"},
        {"--raw 4x4 --rate -2 " + input + " " + scratch + "o3", 1, "bad frame rate '-2'"},
        {"--raw 4x4 --start 2011-13-01T00:00:00 " + input + " " + scratch + "o3", 1, "bad start time"},
        {"--raw 4x4 " + input, 1, "INPUT and OUTFOLDER are required"},
        {input + " " + scratch + "o3", 1, "--raw COLSxROWS is required"},
        {"--raw 4x4 --powerof2 4 " + input + " " + scratch + "o4", 0, "ended inside a frame: 7 bytes"},
        {"--raw 8x8 " + input + " " + scratch + "o5", 0, "A partial block of 2 frames"},
        {"--raw 41x41 " + input + " " + scratch + "o6", 1, "holds less than one 41x41 frame"},
    };
    for (const Case& c : cases) {
        RunResult r = RunTool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
    // Ten frames are less than one block of 16: nothing is written.
    EXPECT_TRUE(std::filesystem::is_empty(scratch + "o4"));
}

// Times no FF name can hold (a start near year 9999, a tiny rate, a year before 0000) are refused with
// the value named and exit 1; blocks before such a time stay written, and no malformed name appears.
TEST(Video2FF, TimesOutsideWhatAnFFNameHoldsAreRefused) {
    capture_test::Scratch scratchDir;
    const std::string scratch = scratchDir.path;
    const std::string input = scratch + "flat.raw";
    {
        std::ofstream raw(input, std::ios::binary);
        std::vector<char> frame(8 * 4, 20);
        for (int f = 0; f < 48; ++f) raw.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
    // The time of each frame counts, not just a block's start. In the late case the second block
    // starts at 0.64 s, still in year 9999, but its frame 25 does not fit, so only the first block
    // is written. In the slow case frame 1 already fails and no block is completed.
    struct Case {
        std::string options, folder;
        const char* says;
        std::vector<std::string> written;
    } cases[] = {
        // Frame 25 is one second after the start: the first moment of year 10000.
        {"--rate 25 --start 9999-12-31T23:59:59",
         "late",
         "frame 25 at 25 frames per second from 9999-12-31T23:59:59.000 falls outside",
         {"FF001_99991231_235959_000_0000000.bin"}},
        {"--rate 1e-300 --start 2011-08-12T22:30:15",
         "slow",
         "frame 1 at 1e-300 frames per second from 2011-08-12T22:30:15.000 falls outside",
         {}},
        {"--rate 25 --start -001-12-31T23:59:59", "early", "start time '-001-12-31T23:59:59' is outside", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        RunResult r = RunTool("--raw 8x4 --powerof2 4 " + c.options + " " + input + " " + scratch + c.folder);
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        std::vector<std::string> names;
        // A refusal may come before the folder is made. With the error code the iterator is then
        // simply empty instead of throwing, and the empty list matches.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(scratch + c.folder, ec))
            names.push_back(e.path().filename().string());
        // Folder order is unspecified, so this comparison holds because a case expects at most one
        // file. With more, the names would need sorting.
        EXPECT_EQ(names, c.written);
    }
}

namespace {

TEST(Video2FF, FrameSizesOfTheStationOnlyUnlessAskedFor) {
    capture_test::Scratch scratch;
    // RunTool cannot serve here because it passes --any-size on every run, which would switch off
    // the limits under test.
    const std::string tool = std::string(KVR_BIN_DIR "/KVR_Video2FF ");
    struct Case {
        int cols, rows;
        bool anySize;
        int code;
        std::string says;
    } cases[] = {
        {1920, 1080, false, 0, "16 frames of 1920x1080 read, 1 FF files"},
        {1280, 720, false, 0, "16 frames of 1280x720 read, 1 FF files"},
        {720, 576, false, 0, "16 frames of 720x576 read, 1 FF files"},
        {2560, 1440, false, 1,
         "2560 x 1440 frames are wider than the detection engine takes (at most 1920 columns); --any-size "
         "folds "
         "them all the same"},
        {160, 120, false, 1,
         "160 x 120 frames are narrower than the detection engine takes (at least 320 columns)"},
        {160, 120, true, 0, "16 frames of 160x120 read, 1 FF files"},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string out = scratch.path + "o" + std::to_string(k++);
        // Sixteen frames, exactly one block at --powerof2 4.
        const size_t bytes = (size_t)c.cols * c.rows * 16;
        // The zeros come through a pipe, so no large input has to be stored: 1920x1080 needs about
        // 33 MB. The shell reports the status of the last command, the tool, so head being cut off
        // by an early refusal does not change the code.
        std::string command = "head -c " + std::to_string(bytes) + " /dev/zero | " + tool +
                              (c.anySize ? "--any-size " : "") + "--raw " + std::to_string(c.cols) + "x" +
                              std::to_string(c.rows) + " --powerof2 4 - " + out + " 2>&1";
        std::string output;
        std::FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
        int status = pclose(p);
        SCOPED_TRACE(output);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code) << c.cols << "x" << c.rows;
        EXPECT_NE(output.find(c.says), std::string::npos);
        if (c.code != 0) {
            EXPECT_FALSE(std::filesystem::exists(out)); // refused before anything is made
            continue;
        }
        // The FF file holds the whole frame.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(out)) names.push_back(e.path().string());
        // A wrong count stops the test before names[0] is used.
        ASSERT_EQ(names.size(), 1u);
        std::vector<uint8_t> b = ReadBytes(names[0]);
        ASSERT_GE(b.size(), 20u);
        EXPECT_EQ(Le32(b, 0), c.rows);
        EXPECT_EQ(Le32(b, 4), c.cols);
        // For 1920x1080 this is 20 + 4 * 2073600 = 8294420 bytes.
        EXPECT_EQ(b.size(), 20u + 4u * (size_t)c.cols * c.rows);
    }
}

} // namespace
