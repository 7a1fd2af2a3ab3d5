// Whole-program runs of KVR_CaptureTwoAndDetect with simulated cameras: the argument forms and prompts,
// refusals before anything is created, the devices' exit codes, the stop keys typed on a terminal, the
// stop signals, silent cameras, and the FF files and capture log of a run.
#include "e2e/run_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace {

using e2e::Bin;

// Most tests start this binary directly. The two that vary FrameGrabConfig.txt run a copy from a
// temporary folder instead, because the program reads that file from its own folder.
const std::string kProgram = Bin("KVR_CaptureTwoAndDetect");

// Builds the NAME=value list for a run. The extra entries are taken by value and come first, with
// the device list and the display setting appended after them. Devices are separated by
// semicolons, and options follow a colon, as in "sim:speed=4,seed=5;sim".
std::vector<std::string> SimEnv(const std::string& devices, std::vector<std::string> extra = {}) {
    extra.push_back("KVR_VIDEO_DEVICES=" + devices);
    extra.push_back("KVR_DISPLAY=none");
    return extra;
}

// Each case feeds the answers through a pipe and then looks for the prompt texts in the output. A
// prompt that wrongly appears fails notAsked, and one that wrongly stays away fails asked.
TEST(CaptureRunE2E, PromptsAskOnlyWhatTheArgumentFormLeavesOpen) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> asked, notAsked;
    };
    const std::string flagQ = " Enter the archive flag (0=NO, 1=COPY, 2=MOVE, -1=NoDetect): ";
    const std::string cam1Q = " Enter the 1st camera number: ";
    const std::string cam2Q = " Enter the 2nd camera number: ";
    const std::string hoursQ = " Enter the duration in hours: ";
    const std::string rootQ = " Enter the ORVE directory location (without \\ORVE): ";
    // The root folder holds a file where the capture folder should go: the run stops at the capture
    // log (exit 22) right after the configuration, which is what these cases look at.
    std::string root = e2e::StationRoot("prompts");
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the first run starts.
    std::ofstream(root + "ORVE/CapturedFiles") << "not a folder";
    // With flag -1, the duration is not asked even when the arguments leave it out, as in the
    // third case. The first two cases give the same answers on one line and on separate lines, so
    // either kind of whitespace must work. In the last case six arguments are one too many: they
    // are dropped and all five questions are asked, as with no arguments.
    std::vector<Case> cases = {
        {{"-1"}, "1 2 " + root + "\n", {cam1Q, cam2Q, rootQ}, {flagQ, hoursQ}},
        {{"-1", "ignored"}, "1\n2\n" + root + "\n", {cam1Q, cam2Q, rootQ}, {flagQ, hoursQ}},
        {{"-1", "1", "2"}, root + "\n", {rootQ}, {flagQ, cam1Q, hoursQ}},
        {{"-1", "1", "2", "0.5"}, root + "\n", {rootQ}, {flagQ, cam1Q, hoursQ}},
        {{}, "-1\n1\n2\n0\n" + root + "\n", {flagQ, cam1Q, cam2Q, hoursQ, rootQ}, {}},
        {{"-1", "1", "2", "0", root, "1"},
         "-1\n1\n2\n0\n" + root + "\n",
         {flagQ, cam1Q, cam2Q, hoursQ, rootQ},
         {}},
    };
    for (const Case& c : cases) {
        e2e::Program p = e2e::RunPiped(kProgram, c.args, SimEnv("sim;sim"), c.input, 30000);
        SCOPED_TRACE(p.output);
        // Code 22 also shows that the answers were enough to complete the configuration, since a
        // run that was still waiting for input would not reach the capture log.
        EXPECT_EQ(p.exitCode, 22);
        EXPECT_NE(p.output.find(" Cannot open log file1 " + root + "ORVE/CapturedFiles/"), std::string::npos);
        for (const std::string& q : c.asked) EXPECT_NE(p.output.find(q), std::string::npos) << q;
        for (const std::string& q : c.notAsked) EXPECT_EQ(p.output.find(q), std::string::npos) << q;
    }
}

TEST(CaptureRunE2E, RefusesBadCameraNumbersAndLongRootsBeforeCreatingAnything) {
    // A bare temporary folder is used rather than a station root, so an ORVE folder found there
    // afterwards must have been made by the program.
    std::string root = e2e::TempFolder("refuse");
    std::string longRoot = root + std::string(200, 'x');
    // The first two rows put the bad zero in each camera position in turn, so both arguments are
    // checked. 1000 is refused for being too large, and -1234 is reported without its sign, as
    // 1234. The last row has valid cameras, which leaves the length of the root as the reason for
    // refusal.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"0", "0", "2", "0.1", root}, "Camera number 0 is not valid"},
        {{"0", "1", "0", "0.1", root}, "Camera number 0 is not valid"},
        {{"0", "1000", "2", "0.1", root}, "Camera number 1000 is not valid"},
        {{"0", "1", "-1234", "0.1", root}, "Camera number 1234 is not valid"},
        {{"0", "1", "2", "0.1", longRoot}, "too long"},
    };
    for (const auto& c : cases) {
        e2e::Program p = e2e::RunPiped(kProgram, c.args, SimEnv("sim;sim"), "", 20000);
        EXPECT_EQ(p.exitCode, 28) << p.output;
        EXPECT_NE(p.output.find(c.message), std::string::npos) << p.output;
        EXPECT_FALSE(std::filesystem::exists(root + "ORVE")) << p.output;
    }
}

// Failures of the device list are told apart by exit code: 23 for no device, 24 for a single one,
// 25 when the first cannot be set up and 26 when the second cannot. The message must reach both
// the console and the capture log, so the log is already open when the devices are tried.
TEST(CaptureRunE2E, DeviceCountsAndFailedSetUpsEndWithTheirCodes) {
    struct Case {
        std::string devices;
        int code;
        // The two texts are kept apart because they can differ: with one device the console line
        // starts with a bell character and has no "====> ERROR:" prefix, while the log line has
        // the prefix.
        std::string console, log;
    } cases[] = {
        {"", 23, " ====> ERROR: No video digitizer device found on this computer\n",
         " ====> ERROR: No video digitizer device found on this computer\n"},
        {"sim", 24, "\a Only 1 video device on this computer, use KVR_CaptureAndDetect",
         " ====> ERROR: Only 1 video device on this computer, use KVR_CaptureAndDetect\n"},
        {"file:/nonexistent/night.mp4;sim", 25, " ====> ERROR: Unable to set up video device 1 \n",
         " ====> ERROR: Unable to set up video device 1 \n"},
        {"sim;file:/nonexistent/night.mp4", 26, " ====> ERROR: Unable to set up video device 2 \n",
         " ====> ERROR: Unable to set up video device 2 \n"},
    };
    for (const auto& c : cases) {
        // The exit code goes into the folder name, which gives each case a station of its own and
        // keeps one case's log out of another's check.
        std::string root = e2e::StationRoot("devices" + std::to_string(c.code));
        // An empty list leaves the kit to the V4L2 devices of the machine: none on a build machine.
        e2e::Program p = e2e::RunPiped(kProgram, {"-1", "1", "2", "0.1", root}, SimEnv(c.devices), "", 60000);
        SCOPED_TRACE(p.output);
        if (c.code == 23 && p.exitCode != 23 && std::filesystem::exists("/dev/video0"))
            GTEST_SKIP() << "camera present";
        EXPECT_EQ(p.exitCode, c.code);
        EXPECT_NE(p.output.find(c.console), std::string::npos);
        std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
}

// Each size breaks one width rule and keeps the others. 2560 and 160 are multiples of 4 but lie
// outside 320 to 1920, while 1366 lies inside that range but leaves 2 when divided by 4. The bad
// camera is tried in both positions, so the device number in the message is checked too.
TEST(CaptureRunE2E, CamerasOfSizesTheEngineCannotTakeAreRefusedBeforeCapture) {
    struct Case {
        std::string devices, line;
    } cases[] = {
        {"sim:size=2560x1440;sim",
         " ====> ERROR: Video device 1 refused: 2560 x 1440 frames are wider than the detection engine takes "
         "(at most 1920 columns) \n"},
        {"sim;sim:size=160x120", " ====> ERROR: Video device 2 refused: 160 x 120 frames are narrower than "
                                 "the detection engine takes "
                                 "(at least 320 columns) \n"},
        {"sim;sim:size=1366x768",
         " ====> ERROR: Video device 2 refused: 1366 x 768 frames are of a width the detection engine cannot "
         "take (a multiple of 4 columns) \n"},
    };
    // A program folder whose capture settings take each camera's own size.
    std::string prog = e2e::TempFolder("progfolder_sizes");
    // Removes the program folder on every way out of the test, including an exception from
    // copy_file. The error_code overload matters here: a filesystem error thrown from a destructor
    // would end the whole test process.
    struct RemovedAtEnd {
        std::string path;
        ~RemovedAtEnd() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } cleanup{prog};
    for (const char* f : {"KVR_CaptureTwoAndDetect", "LASTSETTINGS.txt", "ReprocessParameters.txt"})
        std::filesystem::copy_file(Bin(f), prog + f);
    // This replaces the permission bits instead of adding to them, leaving read, write and execute
    // for the owner alone.
    std::filesystem::permissions(prog + "KVR_CaptureTwoAndDetect", std::filesystem::perms::owner_all);
    std::ofstream(prog + "FrameGrabConfig.txt")
        << "rate = 30\nrows = -1\ncols = -1\ninput = -1\nstandard = 0\nswap = 0\nflip = 0\n";
    for (const auto& c : cases) {
        std::string root = e2e::StationRoot("refused_size");
        // Flag 0 keeps detection on, unlike the -1 of the capture-only runs, so the limits of the
        // detection engine apply to this run.
        e2e::Program p = e2e::RunPiped(prog + "KVR_CaptureTwoAndDetect", {"0", "1", "2", "0.1", root},
                                       SimEnv(c.devices), "", 120000);
        SCOPED_TRACE(p.output);
        EXPECT_EQ(p.exitCode, 29);
        EXPECT_NE(p.output.find(c.line), std::string::npos);
        std::string night = e2e::NightFolder(root, "CapturedFiles");
        EXPECT_NE(e2e::ReadFile(night + "CaptureStats.log").find(c.line), std::string::npos);
        // Nothing was captured.
        int ffFiles = 0;
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test. The bool result adds 1 for each FF file and 0 for anything else, such as
        // CaptureStats.log.
        for (const auto& e : std::filesystem::directory_iterator(night))
            ffFiles += e.path().filename().string().rfind("FF", 0) == 0;
        EXPECT_EQ(ffFiles, 0);
        // The cases share one station name, so the finished folder is removed before the next case
        // asks for it again.
        std::filesystem::remove_all(root);
    }
}

// A run on a terminal: Enter starts it, Ctrl-P then another key continues, Ctrl-P twice stops it.
TEST(CaptureRunE2E, CtrlPTwiceOnATerminalStopsAnOpenRunWithItsFiles) {
    std::string root = e2e::StationRoot("ctrlp");
    // The final true puts the program on a terminal, which it needs in order to wait for Enter and
    // read single keys. Duration 0 sets no end of its own, so the run lasts until the disk limit
    // or, as here, the stop keys.
    e2e::Program p = e2e::Start(kProgram, {"-1", "1", "2", "0", root},
                                SimEnv("sim:speed=4,seed=5;sim:speed=4,seed=6"), true);
    // The key may be typed only once the program is asking for it. A missing prompt ends the test
    // here instead of leaving later steps to time out one by one.
    ASSERT_TRUE(e2e::WaitFor(p, " Enter CR when ready to start capture \n", 60000)) << p.output;
    EXPECT_NE(p.output.find(" Disk space will limit this collection duration to "), std::string::npos);
    e2e::Type(p, "\r");
    ASSERT_TRUE(e2e::WaitFor(p, " Enter CTRL-P twice anytime to stop capture ", 30000)) << p.output;
    // Wait until camera 1's second block has been written.
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    // Polls up to 600 times and does not fail by itself if the files stay away. The size checks on
    // cam further down catch that case. Four files are awaited because the cameras alternate, so
    // two of them should belong to camera 1.
    for (int i = 0; i < 600 && e2e::FFNames(night).size() < 4; ++i) e2e::Pump(p, 100);
    // Hex 10 is the code a terminal sends for Ctrl-P. This first press only opens the question,
    // and the "x" below must resume capture without losing the run.
    e2e::Type(p, "\x10");
    ASSERT_TRUE(e2e::WaitFor(p, "Else any other key to continue capturing", 10000)) << p.output;
    e2e::Type(p, "x");
    ASSERT_TRUE(e2e::WaitFor(p, " Continuing with video capture,  enter CTRL-P to halt", 10000)) << p.output;
    e2e::Type(p, "\x10");
    // The pause keeps the two presses apart, so that the second arrives as the answer to the
    // question raised by the first.
    e2e::Pump(p, 300);
    e2e::Type(p, "\x10");
    int code = e2e::Finish(p, 120000);
    SCOPED_TRACE(p.output);
    ASSERT_EQ(code, 0);
    EXPECT_NE(p.output.find(" Done with Processing "), std::string::npos);
    EXPECT_NE(p.output.find(" Camera 1 number of dropped frames = "), std::string::npos);

    // FF files of both cameras, full size, frame numbers counting blocks of 256.
    std::vector<std::string> names = e2e::FFNames(night);
    // The name is fixed in width, which the substr calls below rely on: the camera digit is at
    // position 4, the date starts at 6, the time at 15, the milliseconds at 22 and the frame
    // number at 26. A change of layout must be carried into those offsets.
    std::regex nameRe("FF00([12])_(\\d{8})_(\\d{6})_(\\d{3})_(\\d{7})\\.bin");
    std::vector<std::string> cam[2];
    for (const std::string& n : names) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(n, m, nameRe)) << n;
        EXPECT_EQ(std::filesystem::file_size(night + n), 1228820u) << n;
        // The pattern admits only '1' or '2' here, so subtracting '1' gives index 0 or 1 and stays
        // inside the array.
        cam[m[1].str()[0] - '1'].push_back(n);
    }
    // These have to be assertions that stop the test, because cam[0][1] and cam[1][0] are read
    // below without another check.
    ASSERT_GE(cam[0].size(), 2u);
    ASSERT_GE(cam[1].size(), 1u);
    // The frame number in a name is that of the block's first frame, so a camera's files must read
    // 0000000, 0000256, 0000512 and so on. A gap or a repeat means a lost or doubled block. The
    // check depends on FFNames listing each camera's files in capture order.
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < cam[k].size(); ++i)
            EXPECT_EQ(std::stol(cam[k][i].substr(26, 7)), static_cast<long>(256 * i)) << cam[k][i];
    // Camera 2 runs half a block behind: its block 0 starts after camera 1's, before camera 1's block 1.
    EXPECT_GT(cam[1][0].substr(6, 19), cam[0][0].substr(6, 19));
    // The 19 characters from position 6 hold date, time and milliseconds in fixed-width digits, so
    // comparing them as text gives the order in time.
    EXPECT_LT(cam[1][0].substr(6, 19), cam[0][1].substr(6, 19));

    // The capture log: "Cap1 frame 127 mod 128" first, writes bracketed, the wrap-up lines at the end.
    std::vector<std::string> log = e2e::Lines(e2e::ReadFile(night + "CaptureStats.log"));
    // Guards log[0], as the size check below guards log[1].
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(
        std::regex_match(log[0], std::regex(" Disk space will limit this collection duration to .* hours")))
        << log[0];
    ASSERT_GT(log.size(), 2u);
    // The second number is the count of frames held in the current block, (frame + 1) mod 256:
    // frame 127 gives 128, half a block, and frame 255 gives 0, a full one.
    EXPECT_TRUE(std::regex_match(
        log[1], std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Cap1 frame 127 mod 128")))
        << log[1];
    std::string all = e2e::ReadFile(night + "CaptureStats.log");
    EXPECT_NE(all.find(" Cap1 frame 255 mod 0\n"), std::string::npos);
    EXPECT_NE(all.find(" Cap2 frame 127 mod 128\n"), std::string::npos);
    EXPECT_NE(all.find(" Write1 start\n"), std::string::npos);
    EXPECT_NE(all.find(" Write1 finis\n"), std::string::npos);
    // Compares the first occurrence of each line: the first block of camera 1 has to be full
    // before its writing may begin.
    EXPECT_LT(all.find(" Cap1 frame 255 mod 0\n"), all.find(" Write1 start\n"));
    EXPECT_NE(all.find(" Capture/Writing Threads Completed \n"), std::string::npos);
    EXPECT_NE(all.find("\n Camera 2 Number of dropped frames = "), std::string::npos);
    // Capture only: no detection log, no archive folder.
    EXPECT_EQ(all.find(" Finishing Detection Processing "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root + "ORVE/ArchivedFiles"));
}

TEST(CaptureRunE2E, SigtermDuringCaptureWindsDownWithExitZero) {
    std::string root = e2e::StationRoot("sigterm");
    // Without a terminal the run starts without waiting for Enter. It is set for one hour, far
    // longer than the test waits, so an exit in time must come from the signal.
    e2e::Program p = e2e::Start(kProgram, {"-1", "1", "2", "1", root},
                                SimEnv("sim:speed=4,seed=7;sim:speed=4,seed=8"), false);
    ASSERT_TRUE(e2e::WaitFor(p, " Enter CTRL-P twice anytime to stop capture ", 60000)) << p.output;
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    // Two finished files are awaited before the signal, so the count at the end shows that
    // stopping keeps what was already written.
    for (int i = 0; i < 600 && e2e::FFNames(night).size() < 2; ++i) e2e::Pump(p, 100);
    kill(p.pid, SIGTERM);
    int code = e2e::Finish(p, 120000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(code, 0);
    EXPECT_NE(p.output.find(" Done with Processing "), std::string::npos);
    std::string log = e2e::ReadFile(night + "CaptureStats.log");
    EXPECT_NE(log.find(" Capture/Writing Threads Completed \n"), std::string::npos);
    EXPECT_GE(e2e::FFNames(night).size(), 2u);
}

// KVR_WATCHDOG_MS shortens the silence that is tolerated, but the messages still say 2 minutes.
// Camera 1 delivers 600 frames more than camera 2, and that gap must outlast the 3000 ms for
// camera 2 to be reported alone first. The run is set for one hour, so its end must come from both
// cameras being silent.
TEST(CaptureRunE2E, SilentCamerasAreLoggedAndBothSilentStopTheRun) {
    std::string root = e2e::StationRoot("stall");
    // Camera 2 stops after 300 frames; camera 1 after 900: first camera 2's line, then both silent.
    e2e::Program p = e2e::RunPiped(
        kProgram, {"-1", "1", "2", "1", root},
        SimEnv("sim:speed=4,seed=9,stall=900;sim:speed=4,seed=10,stall=300", {"KVR_WATCHDOG_MS=3000"}), "",
        180000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(p.exitCode, 0);
    std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
    size_t cam2 = log.find(" ====> No frame grab complete signal on camera 2 for 2 minutes\n");
    // The text runs on into "Stopping capture", which ties the stop directly to the report that
    // all cameras are silent.
    size_t all =
        log.find(" ====> No frame grab complete signal on all cameras for 2 minutes\n\n Stopping capture\n");
    EXPECT_NE(cam2, std::string::npos) << log;
    EXPECT_NE(all, std::string::npos) << log;
    EXPECT_LT(cam2, all);
    EXPECT_NE(p.output.find(" ====> No frame grab complete signal on all cameras for 2 minutes\n"),
              std::string::npos);
}

// The settings file of the program folder: missing, and garbled.
TEST(CaptureRunE2E, FrameGrabConfigMissingOrGarbled) {
    // The three blocks share this folder and depend on their order: the first needs the settings
    // file to be absent, and the later ones each overwrite it.
    std::string prog = e2e::TempFolder("progfolder");
    for (const char* f : {"KVR_CaptureTwoAndDetect", "LASTSETTINGS.txt", "ReprocessParameters.txt"})
        std::filesystem::copy_file(Bin(f), prog + f);
    std::filesystem::permissions(prog + "KVR_CaptureTwoAndDetect", std::filesystem::perms::owner_all);
    {
        std::string root = e2e::StationRoot("nograbconfig");
        // 0.008 hours is 28.8 seconds, longer than the 10.8 seconds of the blocks below, because
        // this run must also leave at least one FF file.
        e2e::Program p = e2e::RunPiped(prog + "KVR_CaptureTwoAndDetect", {"-1", "1", "2", "0.008", root},
                                       SimEnv("sim:speed=4;sim:speed=4"), "", 120000);
        SCOPED_TRACE(p.output);
        EXPECT_EQ(p.exitCode, 0);
        // The message carries the folder of the copied program, which shows that the settings are
        // looked for beside the binary and not in the station root.
        EXPECT_NE(p.output.find("====> Could not find settings file " + prog +
                                "FrameGrabConfig.txt, switching to default settings\n"),
                  std::string::npos);
        EXPECT_FALSE(e2e::FFNames(e2e::NightFolder(root, "CapturedFiles")).empty());
    }
    {
        // A size the camera cannot give: set-up of device 1 fails with its messages.
        std::ofstream(prog + "FrameGrabConfig.txt")
            << "rate = 30\nrows = 123\ncols = 77\ninput = -1\nstandard = 0\n"
               "swap = 0\nflip = 0\n";
        std::string root = e2e::StationRoot("badgrabconfig");
        e2e::Program p =
            e2e::RunPiped(prog + "KVR_CaptureTwoAndDetect", {"-1", "1", "2", "0.003", root},
                          SimEnv("sim:speed=4,size=640x480;sim:speed=4,size=640x480"), "", 60000);
        SCOPED_TRACE(p.output);
        // Code 25 stands for video device 1, while the messages checked below call the same device
        // 0: the set-up messages count from zero. The actual 480 rows come from the simulated size
        // of 640x480.
        EXPECT_EQ(p.exitCode, 25);
        EXPECT_NE(p.output.find(
                      " ===> ERROR: Did not setup up device 0 to desired rows = 123  Actual rows = 480\n"),
                  std::string::npos);
        EXPECT_NE(p.output.find(" ===> ERROR: Did not setup up device 0 properly in videoDeviceSetup\n"),
                  std::string::npos);
    }
    {
        // Garbage without any "=": nothing scans, the station's defaults stay and the night runs.
        std::ofstream(prog + "FrameGrabConfig.txt") << "this file lost its contents\n";
        std::string root = e2e::StationRoot("garbledgrabconfig");
        e2e::Program p = e2e::RunPiped(prog + "KVR_CaptureTwoAndDetect", {"-1", "1", "2", "0.003", root},
                                       SimEnv("sim:speed=4;sim:speed=4"), "", 120000);
        SCOPED_TRACE(p.output);
        // A clean exit is the whole check here: a settings file that cannot be read must not cost
        // the night.
        EXPECT_EQ(p.exitCode, 0);
    }
}

} // namespace

namespace {

// Twilight mode at the sample station (45.25 N): started inside the night it captures at once for the
// rest of the night; started in the afternoon it waits for the sun.
TEST(CaptureRunE2E, TwilightModeStartsInsideTheNightAndWaitsInTheAfternoon) {
    {
        std::string root = e2e::StationRoot("twilight_night");
        // A negative duration is taken as a sun altitude in degrees, here -12, and KVR_UTC_START
        // sets the time at which the program believes it starts.
        e2e::Program p =
            e2e::Start(kProgram, {"-1", "1", "2", "-12", root},
                       SimEnv("sim:speed=4;sim:speed=4", {"KVR_UTC_START=2026-12-15T01:00:00"}), false);
        ASSERT_TRUE(e2e::WaitFor(p, " CAPTURE STARTED ", 60000)) << p.output;
        // The remaining night would last hours, so the signal ends the run as soon as capture is
        // known to have begun.
        kill(p.pid, SIGTERM);
        EXPECT_EQ(e2e::Finish(p, 60000), 0) << p.output;
        EXPECT_EQ(p.output.find("WAITING for sun"), std::string::npos) << p.output;
        // The sun rises through -12 degrees near 06:00 UTC in mid-December there: capture lasts until
        // then, about five hours, not a whole night's length into the day.
        std::smatch m;
        // Must stop the test on a mismatch, since stod throws on an empty capture. From 01:00 to
        // about 06:00 is 5 hours, and the bounds allow half an hour either way.
        ASSERT_TRUE(std::regex_search(p.output, m, std::regex("UTC, ([0-9.]+) hours"))) << p.output;
        double hours = std::stod(m[1].str());
        EXPECT_GT(hours, 4.5);
        EXPECT_LT(hours, 5.5);
    }
    {
        std::string root = e2e::StationRoot("twilight_afternoon");
        e2e::Program p =
            e2e::Start(kProgram, {"-1", "1", "2", "-12", root},
                       SimEnv("sim:speed=4;sim:speed=4", {"KVR_UTC_START=2026-12-15T12:00:00"}), false);
        ASSERT_TRUE(e2e::WaitFor(p, "\nWAITING for sun to drop lower before capture start\n", 60000))
            << p.output;
        // The signal arrives during the wait for the sun, so this also checks that the waiting
        // state can be stopped and ends with code 0.
        kill(p.pid, SIGTERM);
        EXPECT_EQ(e2e::Finish(p, 60000), 0) << p.output;
        EXPECT_EQ(p.output.find(" CAPTURE STARTED "), std::string::npos) << p.output;
    }
}

// At 60 N twilight mode runs whenever the sun really sinks through the altitude (a December night) and
// refuses a white night (June) with the altitude that would work.
TEST(CaptureRunE2E, TwilightModeAtSixtyNorthRunsInDecemberAndRefusesTheWhiteNight) {
    std::string root = e2e::StationRoot("twilight_north");
    std::string sites = e2e::ReadFile(root + "ORVE/Cal/CameraSites.txt");
    // Moves every matching latitude to 60 N. The new text has the same 7 characters, which keeps
    // the columns of the file in place, and it does not contain the text searched for, so the loop
    // comes to an end.
    for (size_t at; (at = sites.find("45.2500")) != std::string::npos;) sites.replace(at, 7, "60.0000");
    std::ofstream(root + "ORVE/Cal/CameraSites.txt") << sites;
    struct Case {
        const char* start;
        int code;
    } cases[] = {{"KVR_UTC_START=2026-12-15T01:00:00", 0}, {"KVR_UTC_START=2026-06-15T01:00:00", 27}};
    for (const Case& c : cases) {
        e2e::Program p = e2e::Start(kProgram, {"-1", "1", "2", "-12", root},
                                    SimEnv("sim:speed=4;sim:speed=4", {c.start}), false);
        // Only the December run has to be stopped by a signal. The June run must end by itself
        // with code 27, before any capture.
        if (c.code == 0) {
            ASSERT_TRUE(e2e::WaitFor(p, " CAPTURE STARTED ", 60000)) << p.output;
            kill(p.pid, SIGTERM);
        }
        EXPECT_EQ(e2e::Finish(p, 60000), c.code) << p.output;
        // The lowest altitude follows from latitude plus solar declination minus 90: in mid-June
        // about 60 + 23.3 - 90 = -6.7 degrees. That never reaches -12 but does pass -6, hence the
        // altitude the message suggests.
        if (c.code == 27) {
            EXPECT_NE(p.output.find(
                          " ERROR ===> Twilight calculation does not work above certain latitudes\n"
                          " The sun does not sink to -12.0 degrees on 2026-06-15 at latitude 60.00 N (its "
                          "lowest is -6.7 degrees): a sun altitude of -6 or higher gives a night\n"),
                      std::string::npos)
                << p.output;
        } else {
            EXPECT_NE(p.output.find(" Night with the sun below -12.0 degrees: "), std::string::npos)
                << p.output;
        }
    }
}

} // namespace

namespace {

// A stop signal while the program waits at a prompt ends it instead of leaving it waiting.
TEST(CaptureRunE2E, SignalAtAPromptEndsTheProgram) {
    e2e::Program p = e2e::Start(kProgram, {}, SimEnv("sim;sim"), false);
    // Waiting for the prompt first makes sure that the signal arrives while the program is blocked
    // on input. No input is ever sent, so only the signal can end the run.
    ASSERT_TRUE(e2e::WaitFor(p, " Enter the archive flag (0=NO, 1=COPY, 2=MOVE, -1=NoDetect): ", 20000))
        << p.output;
    kill(p.pid, SIGINT);
    EXPECT_EQ(e2e::Finish(p, 20000), 0) << p.output;
    EXPECT_NE(p.output.find(" Stopped by signal before the run was configured"), std::string::npos)
        << p.output;
}

} // namespace
