// The detection log: header, meteor blocks, the count rewrite, the name and the failure to create.
#include "detect/detection_log.h"

#define SYNC_PROBE_DEFINE
#include "sync_probe.h"
#include "temp_cleanup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>

namespace {

std::string TempPath(const char* name) {
    return temp_cleanup::RemoveAtExit(std::string(::testing::TempDir()) + "kvr_detlog_" +
                                      std::to_string(getpid()) + "_" + name);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

const std::string k53(53, '-');
const std::string k55(55, '-');

// The meteor of the log's own example: camera 1, meteor 2, five entries at 29.97 fps.
std::unique_ptr<detect::MeteorDetection> ExampleMeteor() {
    auto d = std::make_unique<detect::MeteorDetection>();
    *d = {};
    std::snprintf(d->ffName, sizeof d->ffName, "FF001_20110812_223015_123_0000256.bin");
    std::snprintf(d->calName, sizeof d->calName, "CAL001_20110812_031500_250.txt");
    d->camera = 1;
    d->meteor = 2;
    d->segments = 5;
    d->fps = 29.97;
    d->hnr = 12.3;
    d->mle = 8.5;
    d->bin = 3.2;
    d->pixelsPerFrame = 4.5;
    d->rho = -123.4;
    d->phi = 45.0;
    for (int k = 0; k < 5; ++k) {
        d->frame[k] = 40.5 + k;
        d->column[k] = 321.25;
        d->row[k] = 87.5;
        d->ra[k] = 283.12;
        d->dec[k] = 45.67;
        d->azimuth[k] = 310.5;
        d->elevation[k] = 52.25;
        d->intensity[k] = 1234;
    }
    return d;
}

TEST(DetectionLog, NameCarriesCamerasAndStartDate) {
    char name[256];
    capture::TimeStamp T0 = {2011, 8, 12, 22, 30, 15, 0};
    ASSERT_TRUE(detect::DetectionLogName(name, sizeof name, "/a/b/", 1, 2, T0));
    EXPECT_STREQ(name, "/a/b/KVRdetectinfo_00010002_2011_08_12.txt");
    char small[16];
    EXPECT_FALSE(detect::DetectionLogName(small, sizeof small, "/a/b/", 1, 2, T0));
}

TEST(DetectionLog, EmptyNightHasTheElevenHeaderLinesOnly) {
    std::string path = TempPath("empty.txt");
    detect::DetectionLog log;
    ASSERT_TRUE(detect::OpenDetectionLogChecked(&log, path.c_str(), "/arch/", "/cal/"));
    detect::WriteMeteorCount(&log, 0);
    detect::CloseDetectionLog(&log);
    auto lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Meteor Count = 000000");
    EXPECT_EQ(lines[1], k53);
    EXPECT_EQ(lines[2].rfind("Processed with KVR 1.3 on ", 0), 0u) << lines[2];
    // ctime form: "Www Mmm dd hh:mm:ss yyyy"
    EXPECT_EQ(lines[2].size(), std::string("Processed with KVR 1.3 on ").size() + 24) << lines[2];
    EXPECT_EQ(lines[3], k53);
    EXPECT_EQ(lines[4], "FF  folder = /arch/");
    EXPECT_EQ(lines[5], "CAL folder = /cal/");
    EXPECT_EQ(lines[6], k53);
    EXPECT_EQ(lines[7], "FF  file processed");
    EXPECT_EQ(lines[8], "CAL file processed");
    EXPECT_EQ(lines[9], "Cam# Meteor# #Segments fps hnr mle bin Pix/fm Rho Phi");
    EXPECT_EQ(lines[10], "Per segment:  Frame# Col Row RA Dec Azim Elev Inten");
    std::remove(path.c_str());
}

TEST(DetectionLog, MeteorBlockLinesAndFlushBeforeClose) {
    std::string path = TempPath("block.txt");
    detect::DetectionLog log;
    ASSERT_TRUE(detect::OpenDetectionLogChecked(&log, path.c_str(), "/arch/", "/cal/"));
    auto d = ExampleMeteor();
    detect::WriteDetection(&log, *d);
    // The block is on disk while the log is still open.
    auto lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 11u + 4u + 5u);
    EXPECT_EQ(lines[11], k55);
    EXPECT_EQ(lines[12], "FF001_20110812_223015_123_0000256.bin ");
    EXPECT_EQ(lines[13], "CAL001_20110812_031500_250.txt"); // longer than 27: printed whole
    EXPECT_EQ(lines[14], "0001 0002 0005 0029.97 012.3 008.5 003.2 004.5 -123.4 0045.0");
    EXPECT_EQ(lines[15], "0040.5 0321.25 0087.50 283.12 045.67 310.50 052.25 001234");
    EXPECT_EQ(lines[19], "0044.5 0321.25 0087.50 283.12 045.67 310.50 052.25 001234");
    detect::CloseDetectionLog(&log);
    std::remove(path.c_str());
}

// Each meteor block and the final count are on the disk (not only handed to the kernel) as soon as
// they are written, and the new log's name is in its folder from the start.
TEST(DetectionLog, BlocksAndCountAreSyncedToTheDisk) {
    std::string path = TempPath("synced.txt");
    detect::DetectionLog log;
    sync_probe::Take();
    ASSERT_TRUE(detect::OpenDetectionLogChecked(&log, path.c_str(), "/arch/", "/cal/"));
    std::vector<sync_probe::Sync> syncs = sync_probe::Take();
    EXPECT_GE(sync_probe::Find(syncs, std::filesystem::path(path).parent_path().string(), true), 0)
        << "the folder of the new log was not synced";
    auto d = ExampleMeteor();
    for (int i = 1; i <= 2; ++i) {
        d->meteor = i;
        detect::WriteDetection(&log, *d);
        syncs = sync_probe::Take();
        long at = sync_probe::Find(syncs, path, false);
        ASSERT_GE(at, 0) << "meteor block " << i << " was not synced";
        EXPECT_EQ(syncs[at].size, static_cast<int64_t>(ReadAll(path).size())) << "meteor block " << i;
    }
    detect::WriteMeteorCount(&log, 2);
    syncs = sync_probe::Take();
    EXPECT_GE(sync_probe::Find(syncs, path, false), 0) << "the final count was not synced";
    detect::CloseDetectionLog(&log);
    std::remove(path.c_str());
}

TEST(DetectionLog, SignsZerosAndUncalibratedPadding) {
    std::string path = TempPath("signs.txt");
    detect::DetectionLog log;
    ASSERT_TRUE(detect::OpenDetectionLogChecked(&log, path.c_str(), "/arch/", "/cal/"));
    auto d = ExampleMeteor();
    std::snprintf(d->calName, sizeof d->calName, "Uncalibrated");
    d->phi = -45.0;
    d->rho = 0.0;
    d->segments = 1;
    detect::WriteDetection(&log, *d);
    detect::CloseDetectionLog(&log);
    auto lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 11u + 4u + 1u);
    EXPECT_EQ(lines[13], "Uncalibrated               "); // 27 columns
    EXPECT_EQ(lines[14], "0001 0002 0001 0029.97 012.3 008.5 003.2 004.5 0000.0 -045.0");
    std::remove(path.c_str());
}

// A right ascension or an azimuth a hair under 360 degrees is written as 0, the same direction, so that
// every written angle lies in 0 up to 360; one under half a hundredth short of it stays as it is.
TEST(DetectionLog, AnglesJustUnder360AreWrittenAsZero) {
    std::string path = TempPath("turn.txt");
    detect::DetectionLog log;
    ASSERT_TRUE(detect::OpenDetectionLogChecked(&log, path.c_str(), "/arch/", "/cal/"));
    auto d = ExampleMeteor();
    d->segments = 2;
    d->ra[0] = 359.997, d->azimuth[0] = 359.9951;
    d->ra[1] = 359.994, d->azimuth[1] = 0.001;
    detect::WriteDetection(&log, *d);
    detect::CloseDetectionLog(&log);
    auto lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 11u + 4u + 2u);
    EXPECT_EQ(lines[15], "0040.5 0321.25 0087.50 000.00 045.67 000.00 052.25 001234");
    EXPECT_EQ(lines[16], "0041.5 0321.25 0087.50 359.99 045.67 000.00 052.25 001234");
    std::remove(path.c_str());
}

TEST(DetectionLog, CountRewriteChangesOnlyTheFirstLine) {
    std::string path = TempPath("count.txt");
    detect::DetectionLog log;
    ASSERT_TRUE(detect::OpenDetectionLogChecked(&log, path.c_str(), "/arch/", "/cal/"));
    auto d = ExampleMeteor();
    for (int i = 0; i < 12; ++i) {
        d->meteor = i + 1;
        detect::WriteDetection(&log, *d);
    }
    std::string before = ReadAll(path);
    detect::WriteMeteorCount(&log, 12);
    detect::CloseDetectionLog(&log);
    std::string after = ReadAll(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 22), "Meteor Count = 000012\n");
    EXPECT_EQ(after.substr(22), before.substr(22));
    // Writes after closing are ignored, not a crash.
    detect::WriteDetection(&log, *d);
    detect::WriteMeteorCount(&log, 13);
    EXPECT_EQ(ReadAll(path), after);
    std::remove(path.c_str());
}

TEST(DetectionLogDeathTest, CannotOpenMessageNamesThePath) {
    // The message goes to stdout; run the fatal path with stdout sent to a file and read it back.
    std::string out = TempPath("fatal_out.txt");
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            std::freopen(out.c_str(), "w", stdout);
            detect::DetectionLog log;
            detect::OpenDetectionLog(&log, "/nonexistent-folder/log.txt", "/a/", "/c/");
        },
        ::testing::ExitedWithCode(1), "");
    std::string text = ReadAll(out);
    EXPECT_NE(text.find(" Cannot open KVR detection log file /nonexistent-folder/log.txt for writing \n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n Enter any number and CR to exit program \n"), std::string::npos);
    std::remove(out.c_str());
}

// A run restarted into its night's folder (the same start stamp: a clock set back at boot) continues
// the night's log: nothing already logged is lost, and the count line counts the blocks of both runs,
// also when the first run was killed before it wrote its count.
TEST(DetectionLog, ARestartContinuesTheLogAndItsCount) {
    for (bool firstEnded : {true, false}) {
        SCOPED_TRACE(firstEnded ? "first run ended" : "first run killed");
        std::string path = TempPath(firstEnded ? "continued_ended.txt" : "continued_killed.txt");
        std::remove(path.c_str());
        auto d = ExampleMeteor();
        char why[512] = {};
        detect::DetectionLog first;
        ASSERT_TRUE(detect::OpenOrContinueDetectionLogChecked(&first, path.c_str(), "/arch/", "/cal/", why,
                                                              sizeof why))
            << why;
        detect::WriteDetection(&first, *d);
        detect::WriteDetection(&first, *d);
        if (firstEnded) detect::WriteMeteorCount(&first, 2);
        detect::CloseDetectionLog(&first);
        std::string before = ReadAll(path);

        detect::DetectionLog second;
        ASSERT_TRUE(detect::OpenOrContinueDetectionLogChecked(&second, path.c_str(), "/arch/", "/cal/", why,
                                                              sizeof why))
            << why;
        // The earlier blocks are counted at once: a second run killed now leaves a right count.
        EXPECT_EQ(ReadAll(path).substr(0, 22), "Meteor Count = 000002\n");
        d->meteor = 7;
        detect::WriteDetection(&second, *d);
        detect::WriteMeteorCount(&second, 1); // the second run's own count
        detect::CloseDetectionLog(&second);
        std::string after = ReadAll(path);
        ASSERT_GT(after.size(), before.size());
        EXPECT_EQ(after.substr(0, 22), "Meteor Count = 000003\n");
        EXPECT_EQ(after.substr(22, before.size() - 22), before.substr(22));
        auto lines = Lines(after.substr(before.size()));
        ASSERT_EQ(lines.size(), 4u + 5u);
        EXPECT_EQ(lines[0], k55);
        EXPECT_EQ(lines[3].substr(0, 10), "0001 0007 ");
        std::remove(path.c_str());
    }
}

// A file in the log's place that this station did not write whole is neither continued nor replaced.
TEST(DetectionLog, ALogNotWrittenWholeIsRefusedAndLeftAsItIs) {
    std::string good = TempPath("whole.txt");
    std::remove(good.c_str());
    char why[512] = {};
    {
        detect::DetectionLog log;
        ASSERT_TRUE(detect::OpenOrContinueDetectionLogChecked(&log, good.c_str(), "/arch/", "/cal/", why,
                                                              sizeof why));
        detect::WriteDetection(&log, *ExampleMeteor());
        detect::CloseDetectionLog(&log);
    }
    const std::string whole = ReadAll(good);
    const size_t lastRow = whole.rfind("0044.5 ");
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"someone else's file", "shopping list\n"},
        {"cut inside a line", whole.substr(0, whole.size() - 10)},
        {"cut after a line, block short of its rows", whole.substr(0, lastRow)},
        {"header only in part", whole.substr(0, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = TempPath("refused.txt");
        std::ofstream(path, std::ios::binary) << c.text;
        detect::DetectionLog log;
        why[0] = '\0';
        EXPECT_FALSE(detect::OpenOrContinueDetectionLogChecked(&log, path.c_str(), "/arch/", "/cal/", why,
                                                               sizeof why));
        EXPECT_EQ(log.file, nullptr);
        EXPECT_NE(std::string(why).find(path), std::string::npos) << why;
        EXPECT_EQ(ReadAll(path), c.text);
        std::remove(path.c_str());
    }
    std::remove(good.c_str());
}

} // namespace
