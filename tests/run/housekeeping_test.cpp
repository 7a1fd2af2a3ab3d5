// Housekeeping on a tree of fake nights: both rules, oldest first, folders with meteors kept unless
// asked, tonight's folders and anything not named by a start stamp left alone, one line per removal;
// the rule's text; the removal of meteor-free FF files after detection.
#include "run/housekeeping.h"

#include <gtest/gtest.h>

#include <sys/file.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kMeteorBlock = "\n-------------------------------------------------------\nFF001_x.bin\n";

class FakeNights : public ::testing::Test {
  protected:
    std::string root;
    std::vector<std::string> lines;
    std::function<void(const char*)> log = [this](const char* l) { lines.emplace_back(l); };

    void SetUp() override {
        root = (fs::temp_directory_path() / ("kvr_housekeeping_" + std::to_string(getpid()))).string() + "/";
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // One night: a captured folder with bytes of FF data, and an archived one whose detection log has
    // meteors or not (archived = false: no archive folder, as with archive flag 0 or -1).
    void Night(const std::string& stamp, int bytes, bool archived, bool meteors) {
        std::string c = root + "ORVE/CapturedFiles/" + stamp + "/";
        fs::create_directories(c);
        std::ofstream(c + "FF001_data.bin") << std::string(bytes, 'x');
        std::string logText = std::string("Meteor Count = 000000\n-----\n") + (meteors ? kMeteorBlock : "");
        if (archived) {
            std::string a = root + "ORVE/ArchivedFiles/" + stamp + "/";
            fs::create_directories(a);
            std::ofstream(a + "KVRdetectinfo_00010002_2026_12_01.txt") << logText;
        } else {
            std::ofstream(c + "KVRdetectinfo_00010002_2026_12_01.txt") << logText;
        }
    }
    bool Captured(const std::string& stamp) { return fs::exists(root + "ORVE/CapturedFiles/" + stamp); }
    bool Archived(const std::string& stamp) { return fs::exists(root + "ORVE/ArchivedFiles/" + stamp); }
};

TEST_F(FakeNights, KeepTheLastNightsRemovesOlderOnesButNeverAnArchiveWithMeteors) {
    Night("2026_12_01_17_00_00", 100, true, true);  // meteors: archive kept, captured folder removed
    Night("2026_12_02_17_00_00", 100, true, false); // both removed
    Night("2026_12_03_17_00_00", 100, false, true); // archive flag 0: the capture folder holds the log
    Night("2026_12_04_17_00_00", 100, true, false); // kept (one of the last two)
    Night("2026_12_05_17_00_00", 100, true, false); // kept
    Night("2026_12_06_17_00_00", 100, true, false); // tonight
    fs::create_directories(root + "ORVE/CapturedFiles/notes"); // not a night: never touched
    run::HousekeepingRule rule;
    rule.keepNights = 2;
    int32_t removed = run::ApplyHousekeeping(root, "2026_12_06_17_00_00", rule, 1LL << 40, log);
    EXPECT_EQ(removed, 3);
    EXPECT_FALSE(Captured("2026_12_01_17_00_00"));
    EXPECT_TRUE(Archived("2026_12_01_17_00_00"));
    EXPECT_FALSE(Captured("2026_12_02_17_00_00"));
    EXPECT_FALSE(Archived("2026_12_02_17_00_00"));
    EXPECT_TRUE(Captured("2026_12_03_17_00_00"));
    for (const char* s : {"2026_12_04_17_00_00", "2026_12_05_17_00_00", "2026_12_06_17_00_00"}) {
        EXPECT_TRUE(Captured(s)) << s;
        EXPECT_TRUE(Archived(s)) << s;
    }
    EXPECT_TRUE(fs::exists(root + "ORVE/CapturedFiles/notes"));
    // One line per removal, oldest first, naming the folder.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("CapturedFiles/2026_12_01_17_00_00/"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("CapturedFiles/2026_12_02_17_00_00/"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("ArchivedFiles/2026_12_02_17_00_00/"), std::string::npos) << lines[2];
    EXPECT_NE(lines[0].find("older than the last 2 nights"), std::string::npos) << lines[0];

    // Asked to, the nights with meteors go too.
    lines.clear();
    rule.removeMeteorNights = true;
    EXPECT_EQ(run::ApplyHousekeeping(root, "2026_12_06_17_00_00", rule, 1LL << 40, log), 2);
    EXPECT_FALSE(Archived("2026_12_01_17_00_00"));
    EXPECT_FALSE(Captured("2026_12_03_17_00_00"));
    EXPECT_TRUE(Captured("2026_12_04_17_00_00"));
}

TEST_F(FakeNights, FreeSpaceRuleRemovesOldestFoldersUntilEnoughIsFree) {
    Night("2026_12_01_17_00_00", 1000, true, true);
    Night("2026_12_02_17_00_00", 1000, true, false);
    Night("2026_12_03_17_00_00", 1000, true, false);
    Night("2026_12_04_17_00_00", 1000, true, false);
    run::HousekeepingRule rule;
    rule.minFreeGB = 2500e-9; // 2500 bytes
    // Nothing to do while enough is free.
    EXPECT_EQ(run::ApplyHousekeeping(root, "2026_12_05_17_00_00", rule, 2500, log), 0);
    EXPECT_TRUE(lines.empty());
    // 400 bytes free: the captured folders of nights 1 and 2 (1000 bytes of FF data each) and then
    // night 2's archive (its small log) are not enough, so night 3's captured folder goes too; night
    // 1's archive (meteors) stays.
    int32_t removed = run::ApplyHousekeeping(root, "2026_12_05_17_00_00", rule, 400, log);
    EXPECT_EQ(removed, 4);
    EXPECT_FALSE(Captured("2026_12_01_17_00_00"));
    EXPECT_TRUE(Archived("2026_12_01_17_00_00"));
    EXPECT_FALSE(Captured("2026_12_02_17_00_00"));
    EXPECT_FALSE(Archived("2026_12_02_17_00_00"));
    EXPECT_FALSE(Captured("2026_12_03_17_00_00"));
    EXPECT_TRUE(Archived("2026_12_03_17_00_00"));
    EXPECT_TRUE(Captured("2026_12_04_17_00_00"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find("CapturedFiles/2026_12_03_17_00_00/"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("less than 2.5e-06 GB free"), std::string::npos) << lines[3];
}

TEST(HousekeepingRule, ItemsAreReadAndBadOnesNamed) {
    struct Case {
        const char* text;
        bool ok;
        int32_t nights;
        double free;
        bool meteors, meteorFree;
        const char* named;
    } cases[] = {
        {nullptr, true, 0, 0, false, false, ""},
        {"", true, 0, 0, false, false, ""},
        {"nights=14", true, 14, 0, false, false, ""},
        {"free=50,meteors=1,meteorfree=1", true, 0, 50, true, true, ""},
        {"nights=7,free=2.5", true, 7, 2.5, false, false, ""},
        {"nights=-1", false, 0, 0, false, false, "nights=-1"},
        {"nights=7x", false, 0, 0, false, false, "nights=7x"},
        {"free=", false, 0, 0, false, false, "free="},
        {"meteors=2", false, 0, 0, false, false, "meteors=2"},
        {"keep=3", false, 0, 0, false, false, "keep=3"},
        // Numbers written loosely are refused, never rounded or read in another base.
        {"meteors=0.5", false, 0, 0, false, false, "meteors=0.5"},
        {"meteorfree=1.0", false, 0, 0, false, false, "meteorfree=1.0"},
        {"nights=1.9", false, 0, 0, false, false, "nights=1.9"},
        {"nights=0x10", false, 0, 0, false, false, "nights=0x10"},
        {"nights=+3", false, 0, 0, false, false, "nights=+3"},
        {"nights= 3", false, 0, 0, false, false, "nights= 3"},
        {"free=0x10", false, 0, 0, false, false, "free=0x10"},
        {"free=inf", false, 0, 0, false, false, "free=inf"},
        {"free=nan", false, 0, 0, false, false, "free=nan"},
        {"free=G", false, 0, 0, false, false, "free=G"},
        {"free=.5", false, 0, 0, false, false, "free=.5"},
        {"free=0.5", true, 0, 0.5, false, false, ""},
        {"nights=100000", true, 100000, 0, false, false, ""},
        {"nights=100001", false, 0, 0, false, false, "nights=100001"},
        {"nights=99999999999999999999", false, 0, 0, false, false, "nights=99999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        run::HousekeepingRule rule;
        char message[256] = {};
        ASSERT_EQ(run::ParseHousekeepingRule(c.text, &rule, message, sizeof message), c.ok) << message;
        if (!c.ok) {
            EXPECT_NE(std::string(message).find(c.named), std::string::npos) << message;
            continue;
        }
        EXPECT_EQ(rule.keepNights, c.nights);
        EXPECT_DOUBLE_EQ(rule.minFreeGB, c.free);
        EXPECT_EQ(rule.removeMeteorNights, c.meteors);
        EXPECT_EQ(rule.removeMeteorFreeFF, c.meteorFree);
    }
}

TEST(HousekeepingRule, DetectionLogWithMeteorsIsRecognisedByBlocksOrCount) {
    EXPECT_FALSE(run::DetectionLogHasMeteors(
        "Meteor Count = 000000\n-----------------------------------------------------\n"));
    EXPECT_TRUE(run::DetectionLogHasMeteors("Meteor Count = 000003\n"));
    // A night cut short before its count was written still has its blocks.
    EXPECT_TRUE(run::DetectionLogHasMeteors("Meteor Count = 000000" + kMeteorBlock));
}

TEST_F(FakeNights, MeteorFreeFFfilesRemovedOnlyWhenSearchedWithoutMeteors) {
    std::string folder = root + "night/";
    fs::create_directories(folder);
    std::vector<std::string> names = {"FF001_a.bin", "FF002_b.bin", "FF001_c.bin", "FF002_d.bin"};
    for (const std::string& n : names) std::ofstream(folder + n) << "ff";
    // a: no meteor; b: meteor; c: not searched; d: no meteor.
    EXPECT_EQ(run::RemoveMeteorFreeFFfiles(folder, names, {0, 1, -1, 0}, log), 2);
    EXPECT_FALSE(fs::exists(folder + "FF001_a.bin"));
    EXPECT_TRUE(fs::exists(folder + "FF002_b.bin"));
    EXPECT_TRUE(fs::exists(folder + "FF001_c.bin"));
    EXPECT_FALSE(fs::exists(folder + "FF002_d.bin"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(folder + "FF001_a.bin"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(folder + "FF002_d.bin"), std::string::npos) << lines[1];
}

// With archive flag 1 or 2 the log that names a night's meteor files is in ArchivedFiles, and a night
// ended before its archive step (a kill, a power cut) has no archive copies yet: its captured folder
// then holds the only copies of the logged files. KVR_Reprocess's logs name files the same way.
TEST_F(FakeNights, CapturedFilesThatALogNamesStayUntilTheirArchiveCopyIsWhole) {
    const std::string ff = "FF001_20261201_170500_000_0000256.bin";
    const std::string block = "\n-------------------------------------------------------\n" + ff + "\n";
    struct Case {
        const char* what;
        const char* logFolder; // "ArchivedFiles" or "CapturedFiles"
        const char* logName;
        int archiveCopy; // -1: none, else its size in bytes (the captured file has 1000)
        bool capturedKept;
    } cases[] = {
        {"archive log, no copy (killed before the archive step)", "ArchivedFiles",
         "KVRdetectinfo_00010002_2026_12_01.txt", -1, true},
        {"archive log, copy cut short (disk full)", "ArchivedFiles", "KVRdetectinfo_00010002_2026_12_01.txt",
         400, true},
        {"archive log, whole copy", "ArchivedFiles", "KVRdetectinfo_00010002_2026_12_01.txt", 1000, false},
        {"reprocessed log in the captured folder", "CapturedFiles", "KVRreprocessed_00010002_2026_12_01.txt",
         -1, true},
        {"reprocessed log in the archive, no copy", "ArchivedFiles", "KVRreprocessed_00010002_2026_12_01.txt",
         -1, true},
        {"reprocessed log in the archive, whole copy", "ArchivedFiles",
         "KVRreprocessed_00010002_2026_12_01.txt", 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        const std::string stamp = "2026_12_01_17_00_00";
        std::string captured = root + "ORVE/CapturedFiles/" + stamp + "/";
        std::string archived = root + "ORVE/ArchivedFiles/" + stamp + "/";
        fs::create_directories(captured);
        fs::create_directories(archived);
        std::ofstream(captured + ff) << std::string(1000, 'x');
        std::ofstream(captured + "FF002_20261201_170505_000_0000000.bin") << std::string(1000, 'y');
        // The night log of the run itself (no meteors when the reprocessed log is the one that names).
        std::ofstream(archived + "KVRdetectinfo_00010002_2026_12_01.txt") << "Meteor Count = 000000\n-----\n";
        std::ofstream(root + "ORVE/" + c.logFolder + "/" + stamp + "/" + c.logName)
            << "Meteor Count = 000000\n-----\n" + block + "CAL001_x.txt\n";
        if (c.archiveCopy >= 0) std::ofstream(archived + ff) << std::string(c.archiveCopy, 'x');
        Night("2026_12_02_17_00_00", 100, true, false); // a newer night, kept by nights=1
        run::HousekeepingRule rule;
        rule.keepNights = 1;
        rule.minFreeGB = 1e6; // and as much space as can be had
        lines.clear();
        run::ApplyHousekeeping(root, "2026_12_03_17_00_00", rule, 0, log);
        EXPECT_EQ(fs::exists(captured + ff), c.capturedKept);
        // An archive whose log names the meteor's file is kept either way.
        if (std::string(c.logFolder) == "ArchivedFiles") {
            EXPECT_TRUE(fs::exists(archived));
        }
    }
}

// A start that fails (no camera, a camera that cannot be set up) leaves a stamped folder with only its
// start-up files. It is not a night: it neither pushes a real night out of the last N, nor is it kept.
TEST_F(FakeNights, StartsThatCapturedNothingAreNotNightsAndTheirFoldersGo) {
    auto FailedStart = [this](const std::string& stamp) {
        std::string c = root + "ORVE/CapturedFiles/" + stamp + "/";
        std::string a = root + "ORVE/ArchivedFiles/" + stamp + "/";
        fs::create_directories(c);
        fs::create_directories(a);
        std::ofstream(c + "CaptureStats.log") << " ====> ERROR: Unable to set up video device 1 \n";
        std::ofstream(a + "LASTSETTINGS.txt") << "settings";
        std::ofstream(a + "ReprocessParameters.txt") << "parameters";
        std::ofstream(a + "KVRdetectinfo_00010002_2026_12_01.txt") << "Meteor Count = 000000\n-----\n";
        std::ofstream(a + "KVRdetectinfo_00010002_2026_12_01.csv") << "station_code,ff_file\n";
        std::ofstream(a + "KVRdetectinfo_00010002_2026_12_01.jsonl") << "";
    };
    Night("2026_12_01_17_00_00", 100, true, false); // an older night: beyond the last one
    Night("2026_12_02_17_00_00", 100, true, false); // the last real night
    FailedStart("2026_12_03_17_00_00");
    FailedStart("2026_12_04_17_00_00");
    FailedStart("2026_12_05_17_00_00");
    // Not only start-up files: something of the operator's, kept.
    std::ofstream(root + "ORVE/ArchivedFiles/2026_12_05_17_00_00/notes.txt") << "mine";
    FailedStart("2026_12_06_17_00_00"); // tonight
    run::HousekeepingRule none;
    EXPECT_EQ(run::ApplyHousekeeping(root, "2026_12_06_17_00_00", none, 1LL << 40, log), 0);
    EXPECT_TRUE(Captured("2026_12_03_17_00_00"));

    run::HousekeepingRule rule;
    rule.keepNights = 1;
    run::ApplyHousekeeping(root, "2026_12_06_17_00_00", rule, 1LL << 40, log);
    EXPECT_FALSE(Captured("2026_12_01_17_00_00"));
    EXPECT_TRUE(Captured("2026_12_02_17_00_00"));
    EXPECT_TRUE(Archived("2026_12_02_17_00_00"));
    for (const char* s : {"2026_12_03_17_00_00", "2026_12_04_17_00_00"}) {
        EXPECT_FALSE(Captured(s)) << s;
        EXPECT_FALSE(Archived(s)) << s;
    }
    EXPECT_TRUE(Archived("2026_12_05_17_00_00"));
    EXPECT_TRUE(fs::exists(root + "ORVE/ArchivedFiles/2026_12_05_17_00_00/notes.txt"));
    EXPECT_TRUE(Captured("2026_12_06_17_00_00"));
    EXPECT_TRUE(Archived("2026_12_06_17_00_00"));
    bool said = false;
    for (const std::string& l : lines)
        said = said || (l.find("CapturedFiles/2026_12_03_17_00_00/") != std::string::npos &&
                        l.find("captured nothing") != std::string::npos);
    EXPECT_TRUE(said);
}

// A night folder whose capture log another run holds open (locked) is that run's live night.
TEST_F(FakeNights, AFolderALiveRunHoldsIsLeftAlone) {
    Night("2026_12_01_17_00_00", 100, true, false);
    Night("2026_12_02_17_00_00", 100, true, false);
    std::string held = root + "ORVE/CapturedFiles/2026_12_01_17_00_00/CaptureStats.log";
    std::ofstream(held) << "capturing\n";
    int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    run::HousekeepingRule rule;
    rule.keepNights = 1;
    rule.minFreeGB = 1e6;
    run::ApplyHousekeeping(root, "2026_12_03_17_00_00", rule, 0, log);
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(Archived("2026_12_01_17_00_00")); // the whole night is the live run's
    close(fd);
    // Let go, the night is an old one like any other.
    run::ApplyHousekeeping(root, "2026_12_03_17_00_00", rule, 0, log);
    EXPECT_FALSE(Captured("2026_12_01_17_00_00"));
}

// Free space that cannot be read is no figure to remove folders by.
TEST_F(FakeNights, UnknownFreeSpaceRemovesNothing) {
    Night("2026_12_01_17_00_00", 100, true, false);
    Night("2026_12_02_17_00_00", 100, true, false);
    run::HousekeepingRule rule;
    rule.minFreeGB = 50;
    EXPECT_EQ(run::ApplyHousekeeping(root, "2026_12_03_17_00_00", rule, -1, log), 0);
    EXPECT_TRUE(Captured("2026_12_01_17_00_00"));
    EXPECT_TRUE(Archived("2026_12_01_17_00_00"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("free space"), std::string::npos) << lines[0];
    // The nights rule does not need the figure.
    lines.clear();
    rule.keepNights = 1;
    EXPECT_EQ(run::ApplyHousekeeping(root, "2026_12_03_17_00_00", rule, -1, log), 2);
    EXPECT_FALSE(Captured("2026_12_01_17_00_00"));
}

} // namespace
