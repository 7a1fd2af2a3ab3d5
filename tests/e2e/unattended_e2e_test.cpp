// Whole-program runs of a station left alone night after night, in the ways that used to lose data: a
// night killed before its archive step and then tidied by the next night's housekeeping, a second run
// started on the same ORVE tree, failed starts taken for nights, and a restart into the same night folder.
#include "e2e/run_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kProgram = e2e::Bin("KVR_CaptureTwoAndDetect");

// A station whose cameras are 320 x 240 (a program folder whose capture settings take each camera's own
// size): a quarter of the drawing and the detection of the usual size, so that each night here takes
// seconds, also under the sanitizers.
std::string SmallStation(const std::string& name) {
    std::string root = e2e::StationRoot(name);
    std::string program = root + "program/";
    fs::create_directories(program);
    for (const char* f : {"LASTSETTINGS.txt", "ReprocessParameters.txt"})
        fs::copy_file(e2e::Bin(f), program + f);
    std::ofstream(program + "FrameGrabConfig.txt")
        << "rate = 30\nrows = -1\ncols = -1\ninput = -1\nstandard = 0\nswap = 0\nflip = 0\n";
    return root;
}

// A file's detection may wait long for the CPU on a busy machine (and under the sanitizers): the
// watchdogs are lengthened so that only a stuck worker, not a slow one, ends a night.
std::vector<std::string> SimEnv(const std::string& root, const std::string& devices, const std::string& utc,
                                std::vector<std::string> extra = {}) {
    extra.push_back("KVR_PROGRAM_DIR=" + root + "program/");
    extra.push_back("KVR_VIDEO_DEVICES=" + devices);
    extra.push_back("KVR_DISPLAY=none");
    extra.push_back("KVR_WATCHDOG_MS=900000");
    extra.push_back("KVR_UTC_START=" + utc);
    return extra;
}

struct FolderGuard {
    std::string path;
    ~FolderGuard() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const std::string kBlockLine(55, '-');

// The FF files a detection log names (the line after each block's line of hyphens).
std::set<std::string> LoggedFiles(const std::string& logText) {
    std::set<std::string> out;
    std::vector<std::string> lines = e2e::Lines(logText);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == kBlockLine) out.insert(lines[i + 1].substr(0, lines[i + 1].find(' ')));
    return out;
}

size_t Blocks(const std::string& logText) {
    size_t n = 0;
    for (const std::string& l : e2e::Lines(logText)) n += l == kBlockLine;
    return n;
}

// The one file of folder whose name starts with prefix and ends with suffix, or "".
std::string FileIn(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0 && n.size() >= suffix.size() &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            return e.path().string();
    }
    return "";
}

std::vector<std::string> Folders(const std::string& root, const std::string& kind) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(root + "ORVE/" + kind, ec))
        if (e.is_directory()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A night killed (kill -9) during its detection drain, after meteors were logged but before its
// archive step: its log (in the archive) names FF files whose only copies are in the captured folder. The
// next night's housekeeping, told to free as much space as it can, must keep every one of them; and the dead
// run's lock on the tree must not stop the next night.
TEST(UnattendedE2E, AKilledNightsLoggedFilesSurviveTheNextHousekeeping) {
    std::string root = SmallStation("killednight");
    FolderGuard guard{root};
    e2e::Program first = e2e::Start(kProgram, {"1", "1", "2", "1", root},
                                    SimEnv(root,
                                           "sim:size=320x240,speed=8,seed=51,meteors=3000,stopafter=900;sim:"
                                           "size=320x240,speed=8,seed=52,meteors=3000",
                                           "2026-12-15T02:00:00"),
                                    false);
    e2e::CloseInput(first);
    ASSERT_TRUE(e2e::WaitFor(first, " Enter CTRL-P twice anytime to stop capture ", 60000)) << first.output;
    std::string archive = e2e::NightFolder(root, "ArchivedFiles");
    std::string captured = e2e::NightFolder(root, "CapturedFiles");
    ASSERT_FALSE(archive.empty());
    std::string logPath = FileIn(archive, "KVRdetectinfo_", ".txt");
    ASSERT_FALSE(logPath.empty());
    // Wait (bounded) for the first meteor block on disk, then kill the night outright.
    for (int i = 0; i < 30000 && Blocks(e2e::ReadFile(logPath)) == 0 && !first.exited; ++i)
        e2e::Pump(first, 10);
    kill(first.pid, SIGKILL);
    e2e::Finish(first, 10000);
    std::set<std::string> logged = LoggedFiles(e2e::ReadFile(logPath));
    ASSERT_FALSE(logged.empty()) << first.output;
    for (const std::string& ff : logged) {
        ASSERT_TRUE(fs::exists(captured + ff)) << ff;
        ASSERT_FALSE(fs::exists(archive + ff)) << ff; // never archived: the captured file is the only copy
    }

    e2e::Program next = e2e::RunPiped(
        kProgram, {"-1", "1", "2", "1", root},
        SimEnv(root, "sim:size=320x240,speed=8,seed=53,stopafter=300;sim:size=320x240,speed=8,seed=54",
               "2026-12-16T02:00:00", {"KVR_HOUSEKEEPING=free=1000000"}),
        "", 300000);
    SCOPED_TRACE(next.output);
    ASSERT_EQ(next.exitCode, 0);
    for (const std::string& ff : logged) EXPECT_TRUE(fs::exists(captured + ff)) << ff;
    EXPECT_TRUE(fs::exists(logPath));
}

// A second run started on a tree where a night is being captured is refused before it creates or
// removes anything, naming the running one; the running night goes on and ends as usual.
TEST(UnattendedE2E, ASecondRunOnTheSameTreeIsRefusedAndTheLiveNightGoesOn) {
    std::string root = SmallStation("secondrun");
    FolderGuard guard{root};
    e2e::Program first =
        e2e::Start(kProgram, {"-1", "1", "2", "1", root},
                   SimEnv(root, "sim:size=320x240,speed=4,seed=61;sim:size=320x240,speed=4,seed=62",
                          "2026-12-15T02:00:00"),
                   false);
    e2e::CloseInput(first);
    ASSERT_TRUE(e2e::WaitFor(first, " Enter CTRL-P twice anytime to stop capture ", 60000)) << first.output;
    std::string live = e2e::NightFolder(root, "CapturedFiles");
    ASSERT_FALSE(live.empty());
    for (int i = 0; i < 1200 && e2e::FFNames(live).empty() && !first.exited; ++i) e2e::Pump(first, 100);
    ASSERT_FALSE(e2e::FFNames(live).empty()) << first.output;

    e2e::Program second = e2e::RunPiped(
        kProgram, {"-1", "1", "2", "1", root},
        SimEnv(root, "sim:size=320x240,speed=8,seed=63,stopafter=300;sim:size=320x240,speed=8,seed=64",
               "2026-12-16T02:00:00", {"KVR_HOUSEKEEPING=free=1000000"}),
        "", 300000);
    EXPECT_EQ(second.exitCode, 30) << second.output;
    EXPECT_NE(second.output.find("process " + std::to_string(first.pid)), std::string::npos) << second.output;
    EXPECT_NE(second.output.find(root + "ORVE/"), std::string::npos) << second.output;
    // Nothing of the second run's, and the live night untouched.
    EXPECT_EQ(Folders(root, "CapturedFiles").size(), 1u);
    EXPECT_TRUE(fs::exists(live + "CaptureStats.log"));
    EXPECT_FALSE(e2e::FFNames(live).empty());

    kill(first.pid, SIGTERM);
    int code = e2e::Finish(first, 120000);
    SCOPED_TRACE(first.output);
    EXPECT_EQ(code, 0);
    EXPECT_NE(first.output.find(" Done with Processing "), std::string::npos);
    EXPECT_FALSE(e2e::FFNames(live).empty());
}

// Two starts that fail at camera set-up (exit 25), then a real night, all with nights=1: the last
// real night before them is still the last night, and the failed starts' folders are gone.
TEST(UnattendedE2E, FailedStartsAreNotNightsAndTheirFoldersGo) {
    std::string root = SmallStation("failedstarts");
    FolderGuard guard{root};
    const std::string real = "2026_12_10_02_00_00";
    fs::create_directories(root + "ORVE/CapturedFiles/" + real);
    std::ofstream(root + "ORVE/CapturedFiles/" + real + "/FF001_20261210_020000_000_0000000.bin")
        << std::string(4096, 'x');
    const std::string rule = "KVR_HOUSEKEEPING=nights=1";
    for (const char* utc : {"2026-12-11T02:00:00", "2026-12-12T02:00:00"}) {
        e2e::Program failed =
            e2e::RunPiped(kProgram, {"1", "1", "2", "1", root},
                          SimEnv(root, "file:" + root + "missing.avi;sim", utc, {rule}), "", 120000);
        ASSERT_EQ(failed.exitCode, 25) << failed.output;
        EXPECT_TRUE(fs::exists(root + "ORVE/CapturedFiles/" + real)) << utc << failed.output;
    }
    EXPECT_EQ(Folders(root, "CapturedFiles").size(), 3u);

    e2e::Program night = e2e::RunPiped(
        kProgram, {"-1", "1", "2", "1", root},
        SimEnv(root, "sim:size=320x240,speed=8,seed=71,stopafter=300;sim:size=320x240,speed=8,seed=72",
               "2026-12-13T02:00:00", {rule}),
        "", 300000);
    SCOPED_TRACE(night.output);
    ASSERT_EQ(night.exitCode, 0);
    EXPECT_EQ(Folders(root, "CapturedFiles"), (std::vector<std::string>{real, "2026_12_13_02_00_00"}));
    EXPECT_TRUE(Folders(root, "ArchivedFiles").empty()); // the failed starts' archives, removed too
    std::string log = e2e::ReadFile(root + "ORVE/CapturedFiles/2026_12_13_02_00_00/CaptureStats.log");
    EXPECT_NE(log.find(" Housekeeping removed " + root + "ORVE/CapturedFiles/2026_12_11_02_00_00/"),
              std::string::npos)
        << log;
}

// A run restarted into its night's folder (the same start stamp: a clock set back at boot) continues
// the detection log, its exports and the capture log: what the first run logged is all still there,
// and the count line counts both runs' meteors.
TEST(UnattendedE2E, ARestartIntoTheSameFolderKeepsWhatWasLogged) {
    std::string root = SmallStation("restart");
    FolderGuard guard{root};
    auto Run = [&root](int seed) {
        std::string devices = "sim:size=320x240,speed=8,seed=" + std::to_string(seed) +
                              ",meteors=3000,stopafter=300;" +
                              "sim:size=320x240,speed=8,seed=" + std::to_string(seed + 1) + ",meteors=3000";
        return e2e::RunPiped(kProgram, {"0", "1", "2", "1", root},
                             SimEnv(root, devices, "2026-12-15T02:00:00.000"), "", 300000);
    };
    e2e::Program first = Run(81);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    std::string logPath = FileIn(night, "KVRdetectinfo_", ".txt");
    ASSERT_FALSE(logPath.empty());
    std::string base = logPath.substr(0, logPath.size() - 4);
    const std::string log1 = e2e::ReadFile(logPath), csv1 = e2e::ReadFile(base + ".csv"),
                      json1 = e2e::ReadFile(base + ".jsonl"),
                      capture1 = e2e::ReadFile(night + "CaptureStats.log");
    ASSERT_GT(Blocks(log1), 0u) << first.output;

    e2e::Program second = Run(83);
    SCOPED_TRACE(second.output);
    ASSERT_EQ(second.exitCode, 0);
    ASSERT_EQ(Folders(root, "CapturedFiles").size(), 1u) << "the restart did not reuse the stamp";
    const std::string log2 = e2e::ReadFile(logPath), csv2 = e2e::ReadFile(base + ".csv"),
                      json2 = e2e::ReadFile(base + ".jsonl"),
                      capture2 = e2e::ReadFile(night + "CaptureStats.log");
    // Everything of the first run, as it was (but the count line), with the second run's after it.
    ASSERT_GE(log2.size(), log1.size());
    EXPECT_EQ(log2.substr(22, log1.size() - 22), log1.substr(22));
    char count[32];
    std::snprintf(count, sizeof count, "Meteor Count = %06zu\n", Blocks(log2));
    EXPECT_EQ(log2.substr(0, 22), count);
    EXPECT_GT(Blocks(log2), Blocks(log1));
    EXPECT_EQ(csv2.substr(0, csv1.size()), csv1);
    EXPECT_EQ(csv2.find("station_code,", 1), std::string::npos); // one header
    EXPECT_EQ(e2e::Lines(json2).size(), Blocks(log2));
    EXPECT_EQ(json2.substr(0, json1.size()), json1);
    EXPECT_EQ(capture2.substr(0, capture1.size()), capture1);
    EXPECT_GT(capture2.size(), capture1.size());
}

} // namespace
