// Full disks, made real with small tmpfs mounts (as root; skipped with a message otherwise): a night
// whose archive runs out of space keeps every captured FF file and every logged meteor and ends with
// the full-disk exit code, and a start without room for one block is refused with a message.
#include "e2e/run_harness.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

using e2e::Bin;

constexpr int kExitDiskFull = 31; // the README's exit code of a full disk

struct Mounts {
    std::vector<std::string> paths;
    ~Mounts() {
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }
    // A tmpfs of the given size at path; false (with the reason printed) when this is not possible.
    bool Mount(const std::string& path, long bytes) {
        if (geteuid() != 0) {
            std::printf("[ SKIPPED  ] not root: no small file system can be mounted for a full disk\n");
            return false;
        }
        std::filesystem::create_directories(path);
        std::string size = "size=" + std::to_string(bytes);
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()) != 0) {
            std::printf("[ SKIPPED  ] mount of a tmpfs at %s failed: %s\n", path.c_str(),
                        std::strerror(errno));
            return false;
        }
        paths.push_back(path);
        return true;
    }
};

std::vector<std::string> Env(const std::string& devices) {
    return {"KVR_VIDEO_DEVICES=" + devices, "KVR_DISPLAY=none"};
}

// A start on a volume with less free space than the 100 MB the station keeps plus one block is refused
// with a message (it used to capture "for -0.005926 hours" and end with 0).
TEST(FullDiskE2E, AStartWithoutRoomForOneBlockIsRefused) {
    std::string root = e2e::TempFolder("fulldisk_start");
    Mounts mounts;
    if (!mounts.Mount(root, 32L << 20)) GTEST_SKIP() << "needs root and tmpfs";
    std::filesystem::create_directories(root + "ORVE");
    std::filesystem::copy(std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal", root + "ORVE/Cal",
                          std::filesystem::copy_options::recursive);
    e2e::Program p = e2e::RunPiped(Bin("KVR_CaptureTwoAndDetect"), {"1", "1", "2", "0", root},
                                   Env("sim:speed=8;sim:speed=8"), "\n", 120000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(p.exitCode, kExitDiskFull);
    EXPECT_NE(
        p.output.find(" ====> ERROR: Not enough free disk space on " + root + " for one block of FF files"),
        std::string::npos);
    EXPECT_EQ(p.output.find("limit this collection duration"), std::string::npos);
    EXPECT_EQ(p.output.find("Enter CTRL-P twice"), std::string::npos) << "nothing captured";
    std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
    EXPECT_NE(log.find("Not enough free disk space"), std::string::npos) << log;
}

// A station that keeps its disk with housekeeping (free=) is judged full only after housekeeping has run:
// an old night filling the volume is removed and the night captures (refused at once before, every night,
// with the old night never removed).
TEST(FullDiskE2E, HousekeepingMakesRoomBeforeTheDiskIsJudgedFull) {
    std::string root = e2e::TempFolder("fulldisk_housekeeping");
    Mounts mounts;
    if (!mounts.Mount(root, 128L << 20)) GTEST_SKIP() << "needs root and tmpfs";
    std::filesystem::create_directories(root + "ORVE");
    std::filesystem::copy(std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal", root + "ORVE/Cal",
                          std::filesystem::copy_options::recursive);
    // An old night of 40 MB: 94 MB stay free, less than the 100 MB kept free and one block.
    std::string old = root + "ORVE/CapturedFiles/2020_01_01_00_00_00/";
    std::filesystem::create_directories(old);
    {
        std::ofstream ff(old + "FF001_20200101_000000_000_0000000.bin", std::ios::binary);
        std::string megabyte(1 << 20, '\0');
        for (int i = 0; i < 40; ++i) ff << megabyte;
    }
    std::vector<std::string> env = Env("sim:speed=8,stopafter=300;sim:speed=8");
    env.push_back("KVR_HOUSEKEEPING=free=0.11");
    e2e::Program p =
        e2e::RunPiped(Bin("KVR_CaptureTwoAndDetect"), {"-1", "1", "2", "0", root}, env, "\n", 120000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_EQ(p.output.find("Not enough free disk space"), std::string::npos);
    EXPECT_NE(p.output.find(" Housekeeping removed " + old), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(old));
}

// A fault night whose archive volume is full (a 256 KB tmpfs: the detection log and its exports fit, no
// 320 x 240 FF file of 300 KB does): every archive copy fails, is said on the console and in CaptureStats.log
// and counted in the night summary; every captured FF file stays whole where it was written, so every meteor
// the log names is still on disk; no partial copy stands in the archive; and the run ends non-zero.
TEST(FullDiskE2E, AFullArchiveKeepsEveryCapturedFileAndEndsNonZero) {
    std::string root = e2e::StationRoot("fulldisk_night");
    Mounts mounts;
    if (!mounts.Mount(root + "ORVE/ArchivedFiles", 256L << 10)) GTEST_SKIP() << "needs root and tmpfs";
    // Settings of 320 x 240 cameras: a cheap night.
    std::string settings = e2e::TempFolder("fulldisk_settings");
    for (const char* f : {"LASTSETTINGS.txt", "ReprocessParameters.txt"})
        std::filesystem::copy_file(Bin(f), settings + f);
    std::ofstream(settings + "FrameGrabConfig.txt") << "rate = 30\nrows = 240\ncols = 320\ninput = -1\n"
                                                       "standard = 0\nswap = 0\nflip = 0\n";
    std::vector<std::string> env = Env("sim:size=320x240,speed=8,seed=61,meteors=3000,stopafter=768;"
                                       "sim:size=320x240,speed=8,seed=62,meteors=3000");
    env.push_back("KVR_PROGRAM_DIR=" + settings);
    e2e::Program p =
        e2e::RunPiped(Bin("KVR_CaptureTwoAndDetect"), {"1", "1", "2", "0.05", root}, env, "", 300000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(p.exitCode, kExitDiskFull);
    EXPECT_NE(p.output.find(" Done with Processing "), std::string::npos);
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    std::string archive = e2e::NightFolder(root, "ArchivedFiles");
    ASSERT_FALSE(night.empty());
    ASSERT_FALSE(archive.empty());

    // Every captured FF file whole.
    const uintmax_t kFileSize = 20 + 4 * 320 * 240;
    std::vector<std::string> captured = e2e::FFNames(night);
    ASSERT_GE(captured.size(), 4u);
    for (const std::string& n : captured) EXPECT_EQ(std::filesystem::file_size(night + n), kFileSize) << n;
    // Every meteor of the log names a file that is still on disk, whole.
    std::string logPath;
    for (const auto& e : std::filesystem::directory_iterator(archive))
        if (e.path().filename().string().rfind("KVRdetectinfo_", 0) == 0 && e.path().extension() == ".txt")
            logPath = e.path().string();
    ASSERT_FALSE(logPath.empty());
    std::set<std::string> withMeteors;
    for (const std::string& line : e2e::Lines(e2e::ReadFile(logPath)))
        if (line.rfind("FF00", 0) == 0) withMeteors.insert(line.substr(0, line.find(' ')));
    ASSERT_FALSE(withMeteors.empty()) << "the night must have meteors to archive";
    for (const std::string& n : withMeteors) {
        EXPECT_TRUE(std::filesystem::exists(night + n)) << n;
        EXPECT_EQ(std::filesystem::file_size(night + n), kFileSize) << n;
        // The copy failed: said with its reason, and no cut copy stands for it.
        EXPECT_NE(p.output.find(" ====> ERROR: " + n + " not archived ("), std::string::npos) << n;
        EXPECT_FALSE(std::filesystem::exists(archive + n)) << n;
    }
    std::string log = e2e::ReadFile(night + "CaptureStats.log");
    EXPECT_NE(log.find(" not archived ("), std::string::npos) << log;
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
    std::string summary = e2e::ReadFile(archive + "NightSummary.txt");
    EXPECT_NE(summary.find(" Archive copies failed " + std::to_string(withMeteors.size())), std::string::npos)
        << summary;
    // The CSV holds whole rows only.
    std::string csvPath = logPath.substr(0, logPath.size() - 4) + ".csv";
    std::vector<std::string> rows = e2e::Lines(e2e::ReadFile(csvPath));
    ASSERT_FALSE(rows.empty());
    size_t fields = std::count(rows[0].begin(), rows[0].end(), ',');
    for (const std::string& row : rows)
        if (!row.empty()) {
            EXPECT_EQ((size_t)std::count(row.begin(), row.end(), ','), fields) << row;
        }
}

} // namespace
