// Capture devices: the settings file, set-up with its checks and frame-rate measurement (on simulated
// cameras), the two-slot ring and the grey frame, device selection with its prompts and fatal ends,
// and the compressors' set-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture_device.h"
#include "platform/sim_sky.h"
#include "platform/video_kit.h"
#include "temp_cleanup.h"

using namespace capture;

namespace {

// Registering the path for removal is part of asking for it, so a test needs no clean-up code. The
// same name gives the same path each time, which lets a test read files that a child process wrote
// under that name.
std::string TempPath(const std::string& name) {
    return temp_cleanup::RemoveAtExit(testing::TempDir() + "capdev_" + name);
}

// Opening truncates, so cases in a loop can write one path again and again; binary mode keeps the
// line ends exactly as given.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// 77 differs from the values the reader falls back to (30, 480, 640, 0 and -1), so a field that
// still holds 77 was not written at all.
FrameGrabConfig Sentinel() {
    FrameGrabConfig c;
    c.useDefaults = c.frameRate = c.rows = c.cols = c.swapRedBlue = c.flipImage = c.connection =
        c.videoFormat = 77;
    return c;
}

// Puts a list of devices in the environment for the life of the object. The variable has to be set
// before countDevices, which takes the list from it. Declare this before a DeviceHolder: locals
// are destroyed in reverse order, so the capture device is freed before its underlying device is
// closed here.
struct SimDevices {
    explicit SimDevices(const std::string& list) {
        setenv("KVR_VIDEO_DEVICES", list.c_str(), 1);
        count = platform::countDevices(false);
    }
    ~SimDevices() {
        for (int i = 0; i < count; ++i) platform::closeDevice(i);
        unsetenv("KVR_VIDEO_DEVICES");
    }
    int count;
};

// Frees the device also when an ASSERT leaves the test early. The braces zero the structure, so
// ringBuffer is null if set-up never gets as far as a buffer.
struct DeviceHolder {
    CaptureDevice dev{};
    ~DeviceHolder() { CaptureDevice_Free(&dev); }
};

// The arguments follow the settings file, with connection and format before swap and flip, but the
// structure holds swap and flip first. The initialiser does the reordering, so keep the two orders
// apart when adding a field. useDefaults is 0, so the given values count.
FrameGrabConfig Config(int rate, int rows, int cols, int connection, int format, int swap, int flip) {
    return FrameGrabConfig{0, rate, rows, cols, swap, flip, connection, format};
}

} // namespace

// ---- Settings file ----

TEST(FrameGrabConfigFile, MissingFileSwitchesToDefaultsAndTouchesNothingElse) {
    FrameGrabConfig c = Sentinel();
    std::string stem = TempPath("no_such_settings");
    testing::internal::CaptureStdout();
    ReadFrameGrabConfig(&c, stem);
    std::string out = testing::internal::GetCapturedStdout();
    // The caller passes the path without its extension; the reader adds ".txt" and names the full
    // file in the message.
    EXPECT_EQ(out, "====> Could not find settings file " + stem + ".txt, switching to default settings\n");
    EXPECT_EQ(c.useDefaults, 1);
    EXPECT_EQ(c.frameRate, 77);
    EXPECT_EQ(c.rows, 77);
    EXPECT_EQ(c.flipImage, 77);
}

// The wanted values are in the structure's order, not the file's. In "long labels" the numbers
// come as 15, -1, -1, 0, 17, 2, 0, and the last four are connection, format, swap and flip, so the
// structure reads 2, 0, 0, 17 at its end. In "huge" a number too big for 32 bits stops at the
// nearest limit instead of wrapping round.
TEST(FrameGrabConfigFile, ReadsSevenValuesInFileOrder) {
    struct Case {
        const char* name;
        std::string text;
        FrameGrabConfig want; // useDefaults, frameRate, rows, cols, swap, flip, connection, format
    } cases[] = {
        {"full",
         "Rate = 25\nRows = 576\nCols = 720\nConnection = 2\nFormat = 1\nSwap = 1\nFlip = 1\n",
         {0, 25, 576, 720, 1, 1, 2, 1}},
        // A value that does not scan keeps its field; the next entries still read.
        {"garbled",
         "Rate = fast\nRows = 240\nCols = 320\nConnection = -1\nFormat = 3\nSwap = 0\nFlip = 1\n",
         {0, 30, 240, 320, 0, 1, -1, 3}},
        // A short file keeps the station's defaults for what it lacks.
        {"short", "Rate = 25\nRows = 288\nCols = 352\n", {0, 25, 288, 352, 0, 0, -1, 0}},
        {"empty", "", {0, 30, 480, 640, 0, 0, -1, 0}},
        // Labels of any length, over several lines, are skipped.
        {"long labels",
         std::string(600, 'L') + "\nmore label text\n= 15\n" + std::string(300, 'x') +
             "=-1 cols=-1 c=0 f=17 s=2 f=0",
         {0, 15, -1, -1, 2, 0, 0, 17}},
        {"huge",
         "a=99999999999999999999 b=-99999999999 c=1 d=1 e=1 f=1 g=1",
         {0, INT32_MAX, INT32_MIN, 1, 1, 1, 1, 1}},
    };
    for (const Case& k : cases) {
        std::string stem = TempPath("settings");
        WriteFile(temp_cleanup::RemoveAtExit(stem + ".txt"), k.text);
        // Starting from 77 in each case proves that the reader sets every field, from the file or
        // from its defaults, and that useDefaults is actively put to 0 when the file exists, even
        // an empty one.
        FrameGrabConfig c = Sentinel();
        ReadFrameGrabConfig(&c, stem);
        EXPECT_EQ(c.useDefaults, k.want.useDefaults) << k.name;
        EXPECT_EQ(c.frameRate, k.want.frameRate) << k.name;
        EXPECT_EQ(c.rows, k.want.rows) << k.name;
        EXPECT_EQ(c.cols, k.want.cols) << k.name;
        EXPECT_EQ(c.connection, k.want.connection) << k.name;
        EXPECT_EQ(c.videoFormat, k.want.videoFormat) << k.name;
        EXPECT_EQ(c.swapRedBlue, k.want.swapRedBlue) << k.name;
        EXPECT_EQ(c.flipImage, k.want.flipImage) << k.name;
    }
}

// The values asked for equal the reader's own fallbacks (see the "empty" case above). What shows
// that the file was found is useDefaults at 0 and no field left at 77, since a missing file gives
// 1 and leaves the rest alone.
TEST(FrameGrabConfigFile, ShippedFileAsksFor30FpsAt640x480) {
    FrameGrabConfig c = Sentinel();
    ReadFrameGrabConfig(&c, std::string(KVR_SOURCE_DIR) + "/config/program/FrameGrabConfig");
    EXPECT_EQ(c.useDefaults, 0);
    EXPECT_EQ(c.frameRate, 30);
    EXPECT_EQ(c.rows, 480);
    EXPECT_EQ(c.cols, 640);
    EXPECT_EQ(c.connection, -1);
    EXPECT_EQ(c.videoFormat, 0);
    EXPECT_EQ(c.swapRedBlue, 0);
    EXPECT_EQ(c.flipImage, 0);
}

// ---- Frame rate, ring and grey frame ----

TEST(CaptureDeviceRate, ThirtyFramesTimedRoundHalfDown) {
    // The rate is 30 frames x 1000 / milliseconds. 800 ms gives 37.5, and the half goes down to
    // 37; 1001 ms gives 29.97 and goes up to 30. 0 ms must not divide by zero: it gives 30000, the
    // rate of 30 frames in 1 ms.
    struct Case {
        int64_t ms;
        int32_t fps;
    } cases[] = {{1000, 30}, {1200, 25}, {1250, 24}, {800, 37}, {1001, 30}, {3000, 10}, {0, 30000}};
    for (const Case& c : cases) EXPECT_EQ(FrameRateFromMillis(c.ms), c.fps) << c.ms << " ms";
}

TEST(CaptureDeviceRing, GreenPlaneReadsTheGreenByteOfTheNamedSlot) {
    const int rows = 3, cols = 4, n = rows * cols;
    // Each slot is 3 x 4 pixels of 3 bytes. Green runs 0 to 11 in slot 0 and 100 to 111 in slot 1,
    // blue 200 to 211, and red is 250. The ranges do not overlap, so a wrong channel or a wrong
    // slot cannot pass by chance.
    std::vector<uint8_t> ring(2 * n * 3);
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < n; ++i) {
            ring[(size_t)(s * n + i) * 3 + 0] = (uint8_t)(200 + i);     // blue
            ring[(size_t)(s * n + i) * 3 + 1] = (uint8_t)(s * 100 + i); // green
            ring[(size_t)(s * n + i) * 3 + 2] = (uint8_t)(250);         // red
        }
    // The vector owns the ring, so this device must not go through CaptureDevice_Free or into a
    // DeviceHolder.
    CaptureDevice dev{0, rows, cols, 0, 0, 30, 2, 1, ring.data()};
    std::vector<uint8_t> grey(n);
    // The slot is the counter modulo the two ring slots, whatever ringPos says: 7 reads slot 1
    // although the ring has no eighth slot.
    for (int32_t counter : {0, 1, 2, 3, 7}) {
        CaptureDevice_GreenPlane(counter, dev, grey.data());
        for (int i = 0; i < n; ++i) ASSERT_EQ(grey[i], (counter % 2) * 100 + i) << "counter " << counter;
    }
    // Slot 1 starts 12 x 3 = 36 bytes into the ring, and slot 2 wraps round to the start.
    EXPECT_EQ(CaptureDevice_Slot(dev, 1), ring.data() + n * 3);
    EXPECT_EQ(CaptureDevice_Slot(dev, 2), ring.data());
}

// ---- Set-up on simulated cameras ----

TEST(CaptureDeviceSetup, DefaultsOpenTheDeviceAsItIsAndMeasureItsRate) {
    SimDevices sims("sim:size=160x120,rate=30,speed=4");
    DeviceHolder h;
    FrameGrabConfig cfg = Sentinel();
    cfg.useDefaults = 1; // other fields hold garbage that must not matter
    testing::internal::CaptureStdout();
    ASSERT_EQ(videoDeviceSetup(&h.dev, 0, cfg), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.dev.deviceIndex, 0);
    EXPECT_EQ(h.dev.rows, 120);
    EXPECT_EQ(h.dev.cols, 160);
    EXPECT_EQ(h.dev.swapRedBlue, 0);
    EXPECT_EQ(h.dev.flipImage, 0);
    EXPECT_EQ(h.dev.ringSlots, 2);
    // Set-up leaves the position on the last slot because a grab moves it on before storing: (1 +
    // 1) % 2 = 0 makes slot 0 the first to be filled.
    EXPECT_EQ(h.dev.ringPos, 1);
    ASSERT_NE(h.dev.ringBuffer, nullptr);
    // 120 frames per second delivered; a busy machine can only make it look slower.
    EXPECT_GE(h.dev.fps, 10);
    EXPECT_LE(h.dev.fps, 130);
    // The rate is measured and varies from run to run, so the expected line is built from the
    // value the device now holds. The size is printed as columns x rows, the reverse of the field
    // order.
    char want[128];
    std::snprintf(want, sizeof want, " Video device 0 is size 160 x 120 and operates at %i fps \n\n",
                  h.dev.fps);
    EXPECT_NE(out.find(want), std::string::npos) << out;

    // The first grab lands in slot 0, the next in slot 1.
    while (!CaptureDevice_FrameReady(&h.dev)) {
    }
    ASSERT_EQ(CaptureDevice_GrabFrame(&h.dev), 1);
    EXPECT_EQ(h.dev.ringPos, 0);
    while (!CaptureDevice_FrameReady(&h.dev)) {
    }
    ASSERT_EQ(CaptureDevice_GrabFrame(&h.dev), 1);
    EXPECT_EQ(h.dev.ringPos, 1);
    std::vector<uint8_t> grey(160 * 120);
    // After a grab ringPos names the slot just filled, so it can be passed as the counter to get
    // the newest frame.
    CaptureDevice_GreenPlane(h.dev.ringPos, h.dev, grey.data());
    const uint8_t* slot = CaptureDevice_Slot(h.dev, 1);
    long sum = 0;
    for (size_t i = 0; i < grey.size(); ++i) {
        ASSERT_EQ(grey[i], slot[3 * i + 1]);
        sum += grey[i];
    }
    EXPECT_GT(sum / (long)grey.size(), 10); // a night sky, not an empty buffer
}

// A size of -1 asks for none, and the device keeps its own: the second case ends at 48 rows and 64
// columns. A size the device does not take fails the set-up instead of being accepted as it came,
// with one line for each wrong dimension and then the general error.
TEST(CaptureDeviceSetup, SettingsAreAppliedAndChecked) {
    struct Case {
        const char* name;
        FrameGrabConfig cfg;
        int result;
        std::vector<std::string> lines; // expected in the output
        // The size expected after a successful set-up. Refused cases hold 0, which is never
        // compared. The value 120 also selects the simulated camera without a fixed size in the
        // loop below.
        int rows, cols;
    } cases[] = {
        {"requested size",
         Config(30, 120, 160, -1, 0, 1, 1),
         1,
         {" Video device 0 is size 160 x 120"},
         120,
         160},
        {"own size with an input",
         Config(30, -1, -1, 0, 5, 0, 0),
         1,
         {" Video device 0 is size 64 x 48"},
         48,
         64},
        {"sim with fixed size refuses another",
         Config(30, 480, 640, -1, 0, 0, 0),
         0,
         {" ===> ERROR: Did not setup up device 0 to desired cols = 640  Actual cols = 64\n",
          " ===> ERROR: Did not setup up device 0 to desired rows = 480  Actual rows = 48\n",
          " ===> ERROR: Did not setup up device 0 properly in videoDeviceSetup\n"},
         0,
         0},
        {"unknown standard",
         Config(30, -1, -1, -1, 18, 0, 0),
         0,
         {" ===> ERROR: Did not setup up device 0 to video format 18 in videoDeviceSetup\n",
          " ===> ERROR: Did not setup up device 0 properly in videoDeviceSetup\n"},
         0,
         0},
    };
    for (const Case& k : cases) {
        // The first case lets the device follow the request; the others have a fixed 64 x 48.
        SimDevices sims(k.rows == 120 ? "sim:speed=8" : "sim:size=64x48,speed=8");
        DeviceHolder h;
        testing::internal::CaptureStdout();
        int result = videoDeviceSetup(&h.dev, 0, k.cfg);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, k.result) << k.name << "\n" << out;
        for (const std::string& line : k.lines)
            EXPECT_NE(out.find(line), std::string::npos) << k.name << "\n" << out;
        if (result == 1) {
            EXPECT_EQ(h.dev.rows, k.rows) << k.name;
            EXPECT_EQ(h.dev.cols, k.cols) << k.name;
            // Any positive setting counts as on, so the device holds 1 where the file may hold a
            // larger number.
            EXPECT_EQ(h.dev.swapRedBlue, k.cfg.swapRedBlue > 0) << k.name;
            EXPECT_EQ(h.dev.flipImage, k.cfg.flipImage > 0) << k.name;
        }
    }
}

TEST(CaptureDeviceSetup, FlipAndSwapReachTheFetchAndTheRingHoldsExactlyTwoFrames) {
    SimDevices sims("sim:seed=21,size=48x32,rate=30,speed=8");
    DeviceHolder h;
    testing::internal::CaptureStdout();
    ASSERT_EQ(videoDeviceSetup(&h.dev, 0, Config(30, 32, 48, -1, 0, 1, 1)), 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(h.dev.swapRedBlue, 1);
    ASSERT_EQ(h.dev.flipImage, 1);
    platform::SimSky sky;
    platform::SimSkyOptions o;
    std::string error;
    // A second sky with the same seed, size and rate draws the same frames as the camera. The
    // speed is left out, as it sets the pace of delivery and not the picture.
    ASSERT_TRUE(platform::SimSkyParseOptions("seed=21,size=48x32,rate=30", &o, &error));
    platform::SimSkyInit(sky, o);
    std::vector<uint8_t> grey(48 * 32), frame(48 * 32);
    for (int grab = 0; grab < 2; ++grab) { // both slots, the second ending at the ring's end
        while (!CaptureDevice_FrameReady(&h.dev)) {
        }
        ASSERT_EQ(CaptureDevice_GrabFrame(&h.dev), 1);
        CaptureDevice_GreenPlane(h.dev.ringPos, h.dev, grey.data());
        // The grey frame is a frame of the night upside down, green byte for green byte.
        bool found = false;
        // The number of the grabbed frame is unknown, because set-up has already used up frames to
        // time the rate, so the night is searched from its start. At 30 x 8 = 240 frames a second,
        // 5000 frames cover about 20 seconds of delivery.
        for (int64_t n = 0; n < 5000 && !found; ++n) {
            platform::SimSkyFrame(sky, n, frame.data());
            found = true;
            // Row y of the grey frame has to equal row 31 - y of the sky: row 0 is compared with
            // bytes 1488 to 1535, the last row of 48. The swap of red and blue leaves the green
            // byte in its place, so only the flip shows here.
            for (int y = 0; y < 32 && found; ++y)
                found = std::equal(frame.begin() + (31 - y) * 48, frame.begin() + (32 - y) * 48,
                                   grey.begin() + y * 48);
        }
        EXPECT_TRUE(found) << "grab " << grab;
    }
}

TEST(CaptureDeviceSetup, DeviceThatFallsSilentFailsInsteadOfHanging) {
    // Silent from the start, and silent while its rate is being timed.
    for (const char* sim : {"sim:size=32x32,stall=0", "sim:size=32x32,speed=8,stall=20"}) {
        // The rate is timed over 30 frames, so a camera that stalls at 20 can never complete the
        // timing.
        SimDevices sims(sim);
        DeviceHolder h;
        FrameGrabConfig cfg = Sentinel();
        cfg.useDefaults = 1;
        testing::internal::CaptureStdout();
        // The last argument is the longest wait for a frame in milliseconds. It keeps the test
        // short and is quoted in the error.
        EXPECT_EQ(videoDeviceSetup(&h.dev, 0, cfg, 300), 0) << sim;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(" ===> ERROR: Device 0 delivered no frame for 300 ms in videoDeviceSetup\n"),
                  std::string::npos)
            << sim << "\n"
            << out;
        EXPECT_NE(out.find(" ===> ERROR: Did not setup up device 0 properly in videoDeviceSetup\n"),
                  std::string::npos)
            << sim;
    }
}

TEST(CaptureDeviceSetup, DeviceThatCannotOpenFails) {
    SimDevices devs("/dev/video-kvr-missing");
    DeviceHolder h;
    testing::internal::CaptureStdout();
    EXPECT_EQ(videoDeviceSetup(&h.dev, 0, Config(30, 480, 640, -1, 0, 0, 0)), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("/dev/video-kvr-missing"), std::string::npos) << out;
    EXPECT_NE(out.find(" ===> ERROR: Did not setup up device 0 properly in videoDeviceSetup\n"),
              std::string::npos)
        << out;
    // A failed open leaves no ring behind, so the holder's clean-up finds the null pointer it
    // started with.
    EXPECT_EQ(h.dev.ringBuffer, nullptr);
}

// ---- Selection and the fatal ends of start-up (in child processes) ----

namespace {

// Runs the camera selection with the given devices and typed input, stdout and the capture log going
// to files; ends with 10 x device1 + device2 when it returns.
void RunSelection(const char* devices, const std::string& input, const std::string& tag);

// The files of a child's run named tag, removed at the end by the parent (the child ends with _exit).
std::string Tag(const std::string& tag) {
    // Called only to register the names in the parent; the returned paths are dropped. A new file
    // written by a child needs its ending added here.
    for (const char* end : {"_in", "_out", "_log", "_nofolder/"}) TempPath(tag + end);
    return tag;
}

// The order matters: standard input and output are redirected before the selection reads or
// prints. _exit runs no exit handlers and flushes no streams, so the log is closed and stdout
// flushed by hand first. Fatal ends leave from inside SelectCaptureDevices and never reach the
// last lines.
void RunSelection(const char* devices, const std::string& input, const std::string& tag) {
    WriteFile(TempPath(tag + "_in"), input);
    int fd = open(TempPath(tag + "_in").c_str(), O_RDONLY);
    dup2(fd, 0);
    // 99 stands apart from the codes the tests expect, so a failed redirection is not taken for a
    // result.
    if (!std::freopen(TempPath(tag + "_out").c_str(), "w", stdout)) _exit(99);
    setenv("KVR_VIDEO_DEVICES", devices, 1);
    std::FILE* log = std::fopen(TempPath(tag + "_log").c_str(), "w");
    int32_t d1 = -1, d2 = -1;
    // 3 and 5 are the camera numbers shown in the prompts. They differ from 1 and 2 so that the
    // tests can tell the number of a camera from its place in the pair.
    SelectCaptureDevices(3, 5, log, &d1, &d2);
    std::fclose(log);
    std::fflush(stdout);
    _exit(10 * d1 + d2);
}

} // namespace

TEST(CaptureDeviceSelection, TwoDevicesAreCamerasOneAndTwo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Tag("two");
    // Exit code 1 is 10 x 0 + 1: the first camera gets device 0 and the second device 1. The input
    // is empty, so a prompt could not be answered.
    EXPECT_EXIT(RunSelection("sim;sim", "", "two"), testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(TempPath("two_log")), "");
    EXPECT_NE(ReadFile(TempPath("two_out")).find("  1 sim sim"), std::string::npos); // the kit's listing
}

TEST(CaptureDeviceSelection, MoreThanTwoAskUntilValidAndDistinct) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Camera 1: 7 (out of range), x (not a number), 2. Camera 2: 2 (taken), -1, 0.
    Tag("three");
    // Exit code 20 is 10 x 2 + 0: device 2 for the first camera and device 0 for the second.
    EXPECT_EXIT(RunSelection("sim;sim;sim", "7\nx\n2\n2\n-1\n0\n", "three"), testing::ExitedWithCode(20), "");
    std::string log = ReadFile(TempPath("three_log"));
    std::string line = "\a There are more than 2 video devices on this computer\n";
    // Six questions are asked but only three lines logged: one for each question about the first
    // camera, none for the second.
    EXPECT_EQ(log, line + line + line);
    std::string out = ReadFile(TempPath("three_out"));
    std::string ask1 = "\a There are more than 2 video devices on this computer, select for camera 3: ";
    std::string ask2 = "\a                                                       select for camera 5: ";
    size_t n1 = 0, n2 = 0;
    // Each search starts one character after the last hit, so the loop counts how often the
    // question was printed, once for each answer typed.
    for (size_t p = out.find(ask1); p != std::string::npos; p = out.find(ask1, p + 1)) ++n1;
    for (size_t p = out.find(ask2); p != std::string::npos; p = out.find(ask2, p + 1)) ++n2;
    EXPECT_EQ(n1, 3u);
    EXPECT_EQ(n2, 3u);
}

TEST(CaptureDeviceSelection, FatalEndsWriteTheLogAndExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each fatal end has its own exit code. 9 is out of range for three devices, and the second 1
    // is already taken; in both cases the input then ends, which must stop the run instead of
    // asking for ever. The log counts the cameras as 1 and 2, while the prompts show the numbers 3
    // and 5.
    struct Case {
        const char* devices;
        const char* input;
        int code;
        const char* log;
        const char* console;
    } cases[] = {
        {"", "", 23, " ====> ERROR: No video digitizer device found on this computer\n",
         " ====> ERROR: No video digitizer device found on this computer\n"},
        {"sim", "", 24, " ====> ERROR: Only 1 video device on this computer, use KVR_CaptureAndDetect\n",
         "\a Only 1 video device on this computer, use KVR_CaptureAndDetect"},
        // Input ends before a choice: the run cannot go on.
        {"sim;sim;sim", "9\n", 25, "No video device chosen for camera 1", "select for camera 3: "},
        {"sim;sim;sim", "1\n1\n", 26, "No video device chosen for camera 2", "select for camera 5: "},
    };
    for (const Case& c : cases) {
        // The exit code in the tag gives each case its own files, so one child's output is not
        // read as another's.
        std::string tag = Tag("fatal" + std::to_string(c.code));
        EXPECT_EXIT(RunSelection(c.devices, c.input, tag), testing::ExitedWithCode(c.code), "") << c.devices;
        EXPECT_NE(ReadFile(TempPath(tag + "_log")).find(c.log), std::string::npos) << c.devices;
        std::string out = ReadFile(TempPath(tag + "_out"));
        EXPECT_NE(out.find(c.console), std::string::npos) << c.devices << "\n" << out;
        if (c.code == 24) {
            EXPECT_EQ(out.substr(out.size() - 2), "ct"); // no line end after the message
        }
    }
}

namespace {

void RunSetup(const char* devices, const std::string& tag) {
    if (!std::freopen(TempPath(tag + "_out").c_str(), "w", stdout)) _exit(99);
    setenv("KVR_VIDEO_DEVICES", devices, 1);
    // This run skips the selection, so the devices have to be counted here before set-up can open
    // them by index.
    platform::countDevices(false);
    std::FILE* log = std::fopen(TempPath(tag + "_log").c_str(), "w");
    FrameGrabConfig cfg;
    CaptureDevice d1{}, d2{};
    // The program folder of the test: no FrameGrabConfig.txt there, so each device is taken as it is.
    SetupCaptureDevices(TempPath(tag + "_nofolder/"), 0, 1, log, &cfg, &d1, &d2);
    std::fclose(log);
    std::fflush(stdout);
    // 0 means that the settings fell back to defaults and that each device kept its own width, 320
    // for the first and 640 for the second, so swapped devices would end with 98.
    _exit(cfg.useDefaults == 1 && d1.cols == 320 && d2.cols == 640 ? 0 : 98);
}

} // namespace

TEST(CaptureDeviceSelection, SetupFailureOfEitherDeviceEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The log is compared whole, so a good run must leave it empty. The first case also shows that
    // 320 columns, the smallest width accepted, passes; in the last case the second device has
    // only 64.
    struct Case {
        const char* devices;
        int code;
        const char* log;
    } cases[] = {
        {"sim:size=320x240,speed=8;sim:size=640x480,speed=8", 0, ""},
        {"/dev/video-kvr-missing;sim", 25, " ====> ERROR: Unable to set up video device 1 \n"},
        {"sim:size=320x240,speed=8;/dev/video-kvr-missing", 26,
         " ====> ERROR: Unable to set up video device 2 \n"},
        // A size the detection engine cannot take ends the run before capture.
        {"sim:size=320x240,speed=8;sim:size=64x48,speed=8", kExitFrameSizeRefused,
         " ====> ERROR: Video device 2 refused: 64 x 48 frames are narrower than the detection engine takes "
         "(at least 320 columns) \n"},
    };
    for (const Case& c : cases) {
        std::string tag = Tag("setup" + std::to_string(c.code));
        EXPECT_EXIT(RunSetup(c.devices, tag), testing::ExitedWithCode(c.code), "") << c.devices;
        EXPECT_EQ(ReadFile(TempPath(tag + "_log")), c.log) << c.devices;
        // A failure has to reach the console as well as the log, with the same text.
        if (c.code) {
            EXPECT_NE(ReadFile(TempPath(tag + "_out")).find(c.log), std::string::npos) << c.devices;
        }
        std::remove(TempPath(tag + "_log").c_str());
        std::remove(TempPath(tag + "_out").c_str());
    }
}

// ---- Compressors ----

TEST(CaptureDeviceCompressors, SizedFromTheDevicesWithTheRunSense) {
    auto worker = std::make_unique<FourProduct>();
    auto fp1 = std::make_unique<FourProduct>();
    auto fp2 = std::make_unique<FourProduct>();
    // The two sizes differ so that mixed-up devices would show. The ring pointers are null because
    // only the dimensions matter here and no camera is opened.
    CaptureDevice d1{0, 48, 64, 0, 0, 30, 2, 1, nullptr}, d2{1, 24, 32, 0, 0, 30, 2, 1, nullptr};
    std::vector<uint8_t> g1, g2;
    std::string folder = testing::TempDir();
    // The folder is later compared as a whole string, so it gets its closing slash here, but only
    // if it lacks one.
    if (folder.back() != '/') folder += '/';
    SetupCompressors(worker.get(), fp1.get(), fp2.get(), d1, d2, -1, 12, 34, folder, &g1, &g2);
    // The grey frames hold one byte per pixel: 48 x 64 = 3072 and 24 x 32 = 768.
    EXPECT_EQ(g1.size(), 48u * 64u);
    EXPECT_EQ(g2.size(), 24u * 32u);
    EXPECT_EQ(fp1->nrows, 48);
    EXPECT_EQ(fp1->ncols, 64);
    EXPECT_EQ(fp2->nrows, 24);
    EXPECT_EQ(fp2->ncols, 32);
    EXPECT_EQ(fp1->cameraNumber, 12);
    EXPECT_EQ(fp2->cameraNumber, 34);
    EXPECT_EQ(fp1->sense, -1);
    EXPECT_EQ(fp2->sense, -1);
    EXPECT_EQ(fp1->framesPerBlock, 256);
    EXPECT_EQ(fp2->framesPerBlock, 256);
    EXPECT_EQ(std::string(fp1->folder), folder);
    // The smart pointers release only the structures themselves; the memory that set-up attached
    // to them has to be freed first, for the worker too.
    FourProduct_MemFree(worker.get());
    FourProduct_MemFree(fp1.get());
    FourProduct_MemFree(fp2.get());
}
