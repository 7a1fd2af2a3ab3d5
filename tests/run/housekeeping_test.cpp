// Housekeeping on a tree of fake nights: both rules, oldest first, folders with meteors kept unless
// asked, tonight's folders and anything not named by a start stamp left alone, one line per removal;
// the rule's text; the removal of meteor-free FF files after detection.
#include "run/housekeeping.h"

#include <gtest/gtest.h>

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

} // namespace
