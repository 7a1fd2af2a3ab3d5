// Whole-program runs of KVR_CaptureTwoAndDetect through the unlucky paths of a night: a stop on a
// block's last frame, a step of the wall clock, a hang-up, a console nobody reads, a closed standard
// input, and absurd run values refused before anything is created.
#include "e2e/run_harness.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using e2e::Bin;

const std::string kProgram = Bin("KVR_CaptureTwoAndDetect");

std::vector<std::string> SimEnv(const std::string& devices, std::vector<std::string> extra = {}) {
    extra.push_back("KVR_VIDEO_DEVICES=" + devices);
    extra.push_back("KVR_DISPLAY=none");
    return extra;
}

// Removes a test's folders when the test ends, also when it fails.
struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
        std::error_code ec;
        for (const std::string& p : paths) std::filesystem::remove_all(p, ec);
    }
};

// Seconds of the day of a capture-log line's UTC stamp ("yyyy-mm-dd hh:mm:ss.mmm text"), -1 without one.
double StampSeconds(const std::string& line) {
    int y, mo, d, h, mi, se, ms;
    if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &y, &mo, &d, &h, &mi, &se, &ms) != 7)
        return -1;
    return d * 86400.0 + h * 3600.0 + mi * 60.0 + se + ms / 1000.0;
}

// The dropped-frame counts of both cameras from the console.
std::vector<long> DroppedCounts(const std::string& output) {
    std::vector<long> out;
    std::regex re(" Camera ([12]) number of dropped frames = (\\d+)");
    for (std::sregex_iterator it(output.begin(), output.end(), re), end; it != end; ++it)
        out.push_back(std::stol((*it)[2].str()));
    return out;
}

// Capture stopped right after camera 1's block 0 ended: the block must be written, searched and the
// wrap-up must run in full (it used to wait for a write that never started and end with exit 7). The
// watchdogs are lifted: on a busy machine one file's detection may take minutes.
TEST(RunFaultsE2E, StopOnABlocksLastFrameWritesAndSearchesThatBlock) {
    std::string root = e2e::StationRoot("blockstop");
    Cleanup cleanup{{root}};
    e2e::Program p = e2e::RunPiped(
        kProgram, {"1", "1", "2", "1", root},
        SimEnv("sim:speed=4,seed=21,stopafter=256;sim:speed=4,seed=22", {"KVR_WATCHDOG_MS=900000"}), "",
        1200000);
    SCOPED_TRACE(p.output);
    ASSERT_EQ(p.exitCode, 0);
    EXPECT_NE(p.output.find(" Done with Processing "), std::string::npos);
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    std::string archive = e2e::NightFolder(root, "ArchivedFiles");
    std::vector<std::string> names = e2e::FFNames(night);
    // Camera 2 runs half a block behind: only camera 1's block 0 has ended.
    ASSERT_EQ(names, std::vector<std::string>{names.empty() ? "" : names[0]});
    EXPECT_TRUE(std::regex_match(names[0], std::regex("FF001_\\d{8}_\\d{6}_\\d{3}_0000000\\.bin")))
        << names[0];
    EXPECT_EQ(std::filesystem::file_size(night + names[0]), 1228820u);
    std::string log = e2e::ReadFile(night + "CaptureStats.log");
    EXPECT_NE(log.find(" Cap1 frame 255 mod 0\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(" Cap1 frame 256 "), std::string::npos) << log;
    EXPECT_NE(log.find(" Write1 finis\n"), std::string::npos) << log;
    // The night's last (here: only) file is searched, and the wrap-up's later steps all ran.
    EXPECT_NE(log.find(" FF detection done for  " + names[0] + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n Camera 2 Number of dropped frames = "), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(archive + "CameraTimeOffsets.txt"));
    EXPECT_TRUE(std::filesystem::exists(archive + "CaptureStats.log"));
}

// A forward step of the wall clock during capture (what an NTP step does) must neither end the night
// nor count the skipped time as dropped frames.
TEST(RunFaultsE2E, WallClockStepDuringCaptureChangesNothing) {
    std::string root = e2e::StationRoot("clockstep");
    Cleanup cleanup{{root}};
    e2e::Program p =
        e2e::Start(kProgram, {"-1", "1", "2", "0.01", root},
                   SimEnv("sim:speed=4,seed=23;sim:speed=4,seed=24", {"KVR_UTC_STEP=180"}), false);
    ASSERT_TRUE(e2e::WaitFor(p, " Enter CTRL-P twice anytime to stop capture ", 60000)) << p.output;
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    for (int i = 0; i < 1200 && e2e::FFNames(night).empty() && !p.exited; ++i) e2e::Pump(p, 100);
    ASSERT_FALSE(e2e::FFNames(night).empty()) << p.output;
    kill(p.pid, SIGUSR1); // the wall clock jumps 180 s ahead
    int code = e2e::Finish(p, 300000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(code, 0);
    std::string log = e2e::ReadFile(night + "CaptureStats.log");
    EXPECT_EQ(log.find("No frame grab complete signal"), std::string::npos) << log;
    // Capture went on after the step: the capture log's stamps jump by the step, and frames were still
    // folded after it.
    std::vector<std::string> lines = e2e::Lines(log);
    double previous = -1;
    int jump = -1;
    for (size_t i = 0; i < lines.size() && jump < 0; ++i) {
        double t = StampSeconds(lines[i]);
        if (t < 0) continue;
        if (previous >= 0 && t - previous > 100) jump = static_cast<int>(i);
        previous = t;
    }
    ASSERT_GE(jump, 0) << log;
    int foldedAfter = 0;
    for (size_t i = static_cast<size_t>(jump); i < lines.size(); ++i)
        foldedAfter += lines[i].find(" Cap1 frame ") != std::string::npos ||
                       lines[i].find(" Cap2 frame ") != std::string::npos;
    EXPECT_GE(foldedAfter, 2) << log;
    // The 180 s skipped by the wall clock are not taken for 5000-odd dropped frames.
    std::vector<long> dropped = DroppedCounts(p.output);
    ASSERT_EQ(dropped.size(), 2u);
    for (long d : dropped) EXPECT_LT(d, 29.97 * 90);
}

// A hang-up (terminal closed, ssh dropped) and a console reader that goes away end the night in order
// with its wrap-up instead of killing the station.
TEST(RunFaultsE2E, HangUpStopsInOrderAndALostConsoleIsHarmless) {
    {
        std::string root = e2e::StationRoot("hangup");
        Cleanup cleanup{{root}};
        e2e::Program p = e2e::Start(kProgram, {"-1", "1", "2", "1", root},
                                    SimEnv("sim:speed=4,seed=25;sim:speed=4,seed=26"), false);
        ASSERT_TRUE(e2e::WaitFor(p, " Enter CTRL-P twice anytime to stop capture ", 60000)) << p.output;
        kill(p.pid, SIGHUP);
        EXPECT_EQ(e2e::Finish(p, 120000), 0) << p.output;
        EXPECT_NE(p.output.find(" Done with Processing "), std::string::npos) << p.output;
        std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
        EXPECT_NE(log.find(" Capture/Writing Threads Completed \n"), std::string::npos) << log;
    }
    {
        std::string root = e2e::StationRoot("lostconsole");
        Cleanup cleanup{{root}};
        e2e::Program p = e2e::Start(kProgram, {"-1", "1", "2", "0.003", root},
                                    SimEnv("sim:speed=4,seed=27;sim:speed=4,seed=28"), false);
        ASSERT_TRUE(e2e::WaitFor(p, " Enter CTRL-P twice anytime to stop capture ", 60000)) << p.output;
        close(p.outFd); // the reader of the console goes away; the next line meets a broken pipe
        p.outFd = -1;
        int status = 0;
        ASSERT_EQ(waitpid(p.pid, &status, 0), p.pid);
        p.exited = true;
        e2e::CloseInput(p);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
        EXPECT_NE(log.find("\n Camera 2 Number of dropped frames = "), std::string::npos) << log;
    }
}

// Started with its standard input closed (`<&-`), an open run must not take the detection log for the
// console: "Enter CR when ready" sees the end of the input and capture starts.
TEST(RunFaultsE2E, ClosedStandardInputIsAnEmptyInput) {
    std::string root = e2e::StationRoot("closedstdin");
    Cleanup cleanup{{root}};
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" <&-", kProgram, "0", "1", "2", "0", root};
    e2e::Program p = e2e::Start("/bin/sh", args, SimEnv("sim:speed=4,seed=29;sim:speed=4,seed=30"), false);
    ASSERT_TRUE(e2e::WaitFor(p, " CAPTURE STARTED ", 60000)) << p.output;
    kill(p.pid, SIGTERM);
    EXPECT_EQ(e2e::Finish(p, 120000), 0) << p.output;
    EXPECT_NE(p.output.find(" Done with Processing "), std::string::npos) << p.output;
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    for (const auto& e : std::filesystem::directory_iterator(night)) {
        std::string n = e.path().filename().string();
        if (n.rfind("KVRdetectinfo_", 0) != 0 || e.path().extension() != ".txt") continue;
        EXPECT_EQ(e2e::Lines(e2e::ReadFile(e.path().string())).at(0).rfind("Meteor Count = ", 0), 0u);
    }
}

// Absurd run values are refused with exit 28 and a message naming the value, before any folder exists.
TEST(RunFaultsE2E, AbsurdRunValuesAreRefusedBeforeAnythingIsCreated) {
    std::string root = e2e::TempFolder("absurd");
    Cleanup cleanup{{root}};
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"0", "1", "2", "nan", root}, "Duration nan hours is not valid"},
        {{"0", "1", "2", "inf", root}, "Duration inf hours is not valid"},
        {{"0", "1", "2", "0.1", root, "yes", "1"}, "Write switch \"yes\" of camera 1 is not valid (0 or 1)"},
        {{"0", "1", "2", "0.1", root, "1", "2"}, "Write switch \"2\" of camera 2 is not valid (0 or 1)"},
        {{"0", "1", "2", "0.1", ""}, "The ORVE directory location \"\" is empty"},
    };
    for (const auto& c : cases) {
        e2e::Program p = e2e::RunPiped(kProgram, c.args, SimEnv("sim;sim"), "", 20000);
        EXPECT_EQ(p.exitCode, 28) << p.output;
        EXPECT_NE(p.output.find(c.message), std::string::npos) << p.output;
        EXPECT_FALSE(std::filesystem::exists(root + "ORVE")) << p.output;
    }
}

// An engine stop in the middle of an unattended night (here: a settings file of an unknown version)
// must leave its reason in the capture log, not only on a console nobody watches.
TEST(RunFaultsE2E, EngineStopLeavesItsMessageInTheCaptureLog) {
    std::string prog = e2e::TempFolder("badsettings");
    std::string root = e2e::StationRoot("badsettings_root");
    Cleanup cleanup{{prog, root}};
    for (const char* f : {"KVR_CaptureTwoAndDetect", "ReprocessParameters.txt", "FrameGrabConfig.txt"})
        std::filesystem::copy_file(Bin(f), prog + f);
    std::filesystem::permissions(prog + "KVR_CaptureTwoAndDetect", std::filesystem::perms::owner_all);
    std::ofstream(prog + "LASTSETTINGS.txt") << "KVR Skyrake engine settings, version = 9.9\n";
    e2e::Program p = e2e::RunPiped(prog + "KVR_CaptureTwoAndDetect", {"0", "1", "2", "1", root},
                                   SimEnv("sim:speed=4,seed=31,stopafter=256;sim:speed=4,seed=32",
                                          {"KVR_STATUS_FILE=" + prog + "status.json"}),
                                   "", 300000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(p.exitCode, 1);
    // A monitoring tool reading the status file sees the program ended, and how.
    std::string status = e2e::ReadFile(prog + "status.json");
    EXPECT_NE(status.find("\"state\": \"ended\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"exit_code\": 1}"), std::string::npos) << status;
    std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
    const std::string reason = "LASTSETTINGS.txt file is NOT version compatible";
    EXPECT_NE(p.output.find(reason), std::string::npos);
    size_t at = log.find(reason);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("Exiting program.\n", at), std::string::npos) << log;
}

// A fault night: two cameras, camera 2 stalls early, a queued FF file is damaged before the detection
// reaches it, capture stops on camera 1's block boundary, and (as root) the station's root is a small
// file system that holds little more than the 100 MB the station keeps free. Every block that ended is
// an FF file, every FF file is searched or logged as skipped, every log line of the wrap-up is on disk,
// and the night ends with exit code 0.
TEST(RunFaultsE2E, FaultNightKeepsEveryBlockFileAndLogLine) {
    std::string base = e2e::TempFolder("faultnight");
    std::string prog = base + "prog/", root = base + "station/";
    Cleanup cleanup{{base}}; // runs after the unmount below (destroyed in reverse order)
    struct Unmount {
        std::string path;
        bool mounted = false;
        ~Unmount() {
            if (mounted) umount2(path.c_str(), MNT_DETACH);
        }
    } disk{root};
    std::filesystem::create_directories(prog);
    std::filesystem::create_directories(root);
    bool smallDisk = false;
    if (geteuid() == 0) {
        // 100 MB kept free by the station, and room for 30 FF files of 320 x 240.
        std::string size = "size=" + std::to_string(100000000 + 30 * 307220 + 4 * 1024 * 1024);
        disk.mounted = mount("tmpfs", root.c_str(), "tmpfs", 0, size.c_str()) == 0;
        smallDisk = disk.mounted;
    }
    if (!smallDisk) std::printf("[ NOTE     ] not root or no tmpfs: the nearly full disk is left out\n");
    std::filesystem::create_directories(root + "ORVE");
    std::filesystem::copy(std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal", root + "ORVE/Cal",
                          std::filesystem::copy_options::recursive);
    for (const char* f : {"KVR_CaptureTwoAndDetect", "LASTSETTINGS.txt", "ReprocessParameters.txt"})
        std::filesystem::copy_file(Bin(f), prog + f);
    std::filesystem::permissions(prog + "KVR_CaptureTwoAndDetect", std::filesystem::perms::owner_all);
    std::ofstream(prog + "FrameGrabConfig.txt") << "rate = 30\nrows = 240\ncols = 320\ninput = -1\n"
                                                   "standard = 0\nswap = 0\nflip = 0\n";
    // Camera 1 stops after exactly 18 blocks: at the simulator's 120 frames per second at least 38 s,
    // more than the 30 s after which camera 2's silence is logged.
    const int kBlocks1 = 18;
    const uintmax_t kFileSize = 20 + 4 * 320 * 240;
    e2e::Program p = e2e::Start(prog + "KVR_CaptureTwoAndDetect", {"1", "1", "2", "1", root},
                                SimEnv("sim:speed=4,seed=41,stopafter=" + std::to_string(256 * kBlocks1) +
                                           ";sim:speed=4,seed=42,stall=600",
                                       {"KVR_WATCHDOG_MS=30000"}),
                                false);
    ASSERT_TRUE(e2e::WaitFor(p, " Enter CTRL-P twice anytime to stop capture ", 60000)) << p.output;
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    std::string archive = e2e::NightFolder(root, "ArchivedFiles");

    // Damage a written FF file that the detection has not reached: with the program stopped, pick a
    // whole file at least three places after the last one whose detection is done.
    std::string damaged;
    for (int attempt = 0; attempt < 600 && damaged.empty() && !p.exited; ++attempt) {
        e2e::Pump(p, 100);
        if (e2e::FFNames(night).size() < 4) continue;
        kill(p.pid, SIGSTOP);
        int status = 0;
        if (waitpid(p.pid, &status, WUNTRACED) != p.pid || !WIFSTOPPED(status)) break;
        std::vector<std::string> names = e2e::FFNames(night);
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return a.substr(6) < b.substr(6); });
        std::string log = e2e::ReadFile(night + "CaptureStats.log");
        long done = -1;
        for (size_t i = 0; i < names.size(); ++i)
            if (log.find(" FF detection done for  " + names[i] + "\n") != std::string::npos) done = (long)i;
        for (size_t i = static_cast<size_t>(done + 3); i < names.size() && damaged.empty(); ++i)
            if (std::filesystem::file_size(night + names[i]) == kFileSize) damaged = names[i];
        if (!damaged.empty()) std::filesystem::resize_file(night + damaged, kFileSize / 2);
        kill(p.pid, SIGCONT);
    }
    ASSERT_FALSE(damaged.empty()) << p.output;
    int code = e2e::Finish(p, 600000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(code, 0); // the README's normal end

    std::string log = e2e::ReadFile(night + "CaptureStats.log");
    std::string corrupt = e2e::ReadFile(night + "FFCorruptFilesLog.txt");
    std::vector<std::string> names = e2e::FFNames(night);
    // Camera 1: exactly its blocks, in order, the last one ending on the stop.
    std::vector<std::string> cam1, cam2;
    for (const std::string& n : names) (n.rfind("FF001", 0) == 0 ? cam1 : cam2).push_back(n);
    ASSERT_EQ(cam1.size(), static_cast<size_t>(kBlocks1)) << log;
    for (int i = 0; i < kBlocks1; ++i) EXPECT_EQ(std::stol(cam1[i].substr(26, 7)), 256L * i) << cam1[i];
    EXPECT_NE(log.find(" Cap1 frame " + std::to_string(256 * kBlocks1 - 1) + " mod 0\n"), std::string::npos);
    // Camera 2: an FF file for every block end it logged, and the stall logged.
    std::regex end2(" Cap2 frame (\\d+) mod 0\n");
    size_t ends2 = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), end2), e; it != e; ++it, ++ends2) {
        char frame[24];
        std::snprintf(frame, sizeof frame, "%07ld", std::stol((*it)[1].str()) - 255);
        bool found = false;
        for (const std::string& n : cam2) found = found || n.substr(26, 7) == std::string(frame);
        EXPECT_TRUE(found) << "camera 2 block " << frame;
    }
    EXPECT_EQ(cam2.size(), ends2);
    EXPECT_NE(log.find(" ====> No frame grab complete signal on camera 2 for 2 minutes\n"),
              std::string::npos);
    // Every FF file searched; the damaged one (and only a damaged one) logged as skipped with its reason.
    for (const std::string& n : names) {
        EXPECT_NE(log.find(" FF detection done for  " + n + "\n"), std::string::npos) << n;
        if (n == damaged) {
            EXPECT_NE(corrupt.find(n), std::string::npos) << corrupt;
        } else {
            EXPECT_EQ(std::filesystem::file_size(night + n), kFileSize) << n;
            // A whole file is named there only as the reference size.
            for (const std::string& line : e2e::Lines(corrupt)) {
                if (line.find(n) == std::string::npos) continue;
                EXPECT_EQ(line.rfind("Ref file is of size ", 0), 0u) << line;
            }
        }
    }
    // The wrap-up's lines are all on disk, in order, and the archive holds the log as it was then.
    size_t at = 0;
    for (const std::string& line : {std::string(" Capture/Writing Threads Completed \n"),
                                    std::string(" Finishing Detection Processing \n"),
                                    std::string("\n Camera 1 Number of dropped frames = "),
                                    std::string("\n Camera 2 Number of dropped frames = ")}) {
        size_t next = log.find(line, at);
        EXPECT_NE(next, std::string::npos) << line << log;
        if (next != std::string::npos) at = next;
    }
    EXPECT_EQ(DroppedCounts(p.output).size(), 2u);
    EXPECT_NE(e2e::ReadFile(archive + "CaptureStats.log").find(" Finishing Detection Processing \n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(archive + "CameraTimeOffsets.txt"));
    // The detection log's count is the number of meteors it holds.
    for (const auto& e : std::filesystem::directory_iterator(archive)) {
        std::string n = e.path().filename().string();
        if (n.rfind("KVRdetectinfo_", 0) != 0 || e.path().extension() != ".txt") continue;
        std::string text = e2e::ReadFile(e.path().string());
        size_t meteors = 0;
        for (size_t pos = 0; (pos = text.find("-------------------------------------------------------\nFF",
                                              pos)) != std::string::npos;
             ++pos)
            ++meteors;
        char count[32];
        std::snprintf(count, sizeof count, "Meteor Count = %06zu\n", meteors);
        EXPECT_EQ(text.rfind(count, 0), 0u) << text.substr(0, 40);
    }
    if (smallDisk) {
        EXPECT_NE(log.find(" Disk space will limit this collection duration to "), std::string::npos);
    }
}

} // namespace
