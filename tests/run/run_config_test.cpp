// The run configuration from the entries, and the night's folders.
#include "run/run_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes a run's settings from argument text to folder names in three stages: TakeRunEntries parses
// argv into RunEntries, SettleRunConfig checks these and derives a RunConfig, and BuildRunFolders
// joins that with a start time. A null return from SettleRunConfig means accepted; otherwise the
// text in msg tells the refused value. Entries() fills the parsed form directly, leaving the write
// switches at their defaults, so the later stages can be tested without argument text.
run::RunEntries Entries(int32_t flag, int32_t c1, int32_t c2, double hours, const char* root) {
    run::RunEntries e;
    e.archiveFlag = flag;
    e.camera1 = c1;
    e.camera2 = c2;
    e.hours = hours;
    std::snprintf(e.root, sizeof e.root, "%s", root);
    return e;
}

TEST(RunConfig, ArgumentFormsFillTheEntries) {
    struct Case {
        // In argv order: program, archive flag, two cameras, hours, root, then two optional write
        // switches that count as 1 when left out. Text after a number is dropped for a camera, so
        // "7x" gives 7.
        std::vector<const char*> args;
        int32_t flag, c1, c2;
        double hours;
        const char* root;
        int32_t w1, w2;
    } cases[] = {
        {{"p", "0", "-1", "2", "8", "/data"}, 0, -1, 2, 8, "/data", 1, 1},
        {{"p", "2", "3", "4", "0.5", "/d", "0", "1"}, 2, 3, 4, 0.5, "/d", 0, 1},
        {{"p", "1", "7x", "8", "-12", "/d"}, 1, 7, 8, -12, "/d", 1, 1},
    };
    for (const Case& c : cases) {
        run::RunEntries e;
        std::vector<char*> argv;
        // The cast only fits argv's type: string literals may not be modified, so TakeRunEntries
        // must not write into its arguments.
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        run::TakeRunEntries(static_cast<int>(argv.size()), argv.data(), &e);
        EXPECT_EQ(e.archiveFlag, c.flag);
        EXPECT_EQ(e.camera1, c.c1);
        EXPECT_EQ(e.camera2, c.c2);
        EXPECT_DOUBLE_EQ(e.hours, c.hours);
        EXPECT_STREQ(e.root, c.root);
        EXPECT_EQ(e.writeSwitch[0], c.w1);
        EXPECT_EQ(e.writeSwitch[1], c.w2);
    }
}

TEST(RunConfig, SignsMagnitudesDurationAndTwilight) {
    run::RunConfig cfg;
    char msg[256];
    ASSERT_EQ(run::SettleRunConfig(Entries(0, -1, 2, 8, "D/Data"), &cfg, msg, sizeof msg), nullptr);
    // The sign of the first camera becomes the sense and its magnitude the camera number: -1 gives
    // sense -1 and camera 1.
    EXPECT_EQ(cfg.sense, -1);
    EXPECT_EQ(cfg.camera1, 1);
    EXPECT_EQ(cfg.camera2, 2);
    EXPECT_DOUBLE_EQ(cfg.durationSeconds, 28800);
    EXPECT_STREQ(cfg.rootFolder, "D/Data/");

    ASSERT_EQ(run::SettleRunConfig(Entries(1, 3, -4, -12, "/r/"), &cfg, msg, sizeof msg), nullptr);
    EXPECT_EQ(cfg.sense, 1);
    // The second camera's sign is dropped: 3 and -4 give sense 1 and camera 4.
    EXPECT_EQ(cfg.camera2, 4);
    // Negative hours are still converted (-12 * 3600 = -43200), and the same -12 is also kept as
    // the sun's altitude, so both fields must be set together.
    EXPECT_DOUBLE_EQ(cfg.durationSeconds, -43200);
    EXPECT_DOUBLE_EQ(cfg.sunAltitude, -12);
    // A root that already ends in a slash gets no second one, while "D/Data" above gains one.
    EXPECT_STREQ(cfg.rootFolder, "/r/");
}

TEST(RunConfig, RefusedEntries) {
    run::RunConfig cfg;
    char msg[256];
    EXPECT_NE(run::SettleRunConfig(Entries(0, 0, 2, 1, "/r"), &cfg, msg, sizeof msg), nullptr);
    EXPECT_NE(run::SettleRunConfig(Entries(0, 1, 0, 1, "/r"), &cfg, msg, sizeof msg), nullptr);
    // The magnitude must lie from 1 to 999: 0 and 1000 are refused, -999 and 999 accepted.
    EXPECT_NE(run::SettleRunConfig(Entries(0, 1000, 2, 1, "/r"), &cfg, msg, sizeof msg), nullptr);
    EXPECT_NE(std::strstr(msg, "1000"), nullptr);
    EXPECT_EQ(run::SettleRunConfig(Entries(0, -999, 999, 1, "/r"), &cfg, msg, sizeof msg), nullptr);
    std::string longRoot(300, 'a');
    EXPECT_NE(run::SettleRunConfig(Entries(0, 1, 2, 1, longRoot.c_str()), &cfg, msg, sizeof msg), nullptr);
    EXPECT_NE(std::strstr(msg, "too long"), nullptr);
}

// Values that would start a night that ends at once, never ends, writes nothing for a camera or puts
// the ORVE tree at the file system's root: each refused with a message naming the value.
TEST(RunConfig, AbsurdDurationWriteSwitchOrEmptyRootRefused) {
    struct Case {
        const char* hours;
        const char* write1;
        const char* write2;
        const char* root;
        // Searched for as a part of msg, so a case may give only the start of the expected text.
        const char* message; // nullptr: accepted
    } cases[] = {
        {"nan", "1", "1", "/r", "Duration nan hours is not valid"},
        {"inf", "1", "1", "/r", "Duration inf hours is not valid"},
        {"-inf", "1", "1", "/r", "Duration -inf hours is not valid"},
        {"1", "yes", "1", "/r", "Write switch \"yes\" of camera 1 is not valid (0 or 1)"},
        {"1", "1", "2", "/r", "Write switch \"2\" of camera 2 is not valid (0 or 1)"},
        {"1", "1", "", "/r", "Write switch \"\" of camera 2 is not valid"},
        {"1", "1x", "1", "/r", "Write switch \"1x\" of camera 1"},
        {"1", "1", "1", "", "The ORVE directory location \"\" is empty"},
        {"0.5", "0", "1", "/r", nullptr},
        {"-12", "1", "0", "r", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hours) + " " + c.write1 + " " + c.write2 + " [" + c.root + "]");
        // Everything goes in as text because the refusals quote what was typed: "1x" must reach
        // SettleRunConfig unshortened, unlike a camera number.
        std::vector<std::string> args = {"p", "0", "1", "2", c.hours, c.root, c.write1, c.write2};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged and alive while
        // argv is in use.
        for (std::string& a : args) argv.push_back(a.data());
        run::RunEntries e;
        run::TakeRunEntries(static_cast<int>(argv.size()), argv.data(), &e);
        run::RunConfig cfg;
        char msg[256];
        const char* refused = run::SettleRunConfig(e, &cfg, msg, sizeof msg);
        // Accepted cases end here, since msg is compared only after a refusal. They show that
        // negative hours, a relative root and one camera switched off are valid.
        if (!c.message) {
            EXPECT_EQ(refused, nullptr) << msg;
            continue;
        }
        ASSERT_NE(refused, nullptr);
        EXPECT_NE(std::strstr(msg, c.message), nullptr) << msg;
    }
}

TEST(RunConfig, FoldersForEachArchiveFlagAndEitherRootForm) {
    // The last value, 123, does not appear in the folder names, which stop at the seconds.
    capture::TimeStamp T0 = {2011, 8, 12, 22, 30, 15, 123};
    struct Case {
        int32_t flag;
        const char* root;
        const char* archive;
    } cases[] = {
        {-1, "/st", "/st/ORVE/CapturedFiles/2011_08_12_22_30_15/"},
        {0, "/st/", "/st/ORVE/CapturedFiles/2011_08_12_22_30_15/"},
        {1, "/st", "/st/ORVE/ArchivedFiles/2011_08_12_22_30_15/"},
        {2, "/st/", "/st/ORVE/ArchivedFiles/2011_08_12_22_30_15/"},
    };
    for (const Case& c : cases) {
        run::RunConfig cfg;
        run::RunFolders f;
        char msg[256];
        ASSERT_EQ(run::SettleRunConfig(Entries(c.flag, 1, 2, 1, c.root), &cfg, msg, sizeof msg), nullptr);
        ASSERT_TRUE(run::BuildRunFolders(cfg, T0, "/prog/", &f, msg, sizeof msg));
        // The capture folder is the same for each flag. Only flags 1 and 2 move the archive folder
        // to ArchivedFiles; with -1 and 0 both names are equal.
        EXPECT_STREQ(f.captureFolder, "/st/ORVE/CapturedFiles/2011_08_12_22_30_15/");
        EXPECT_STREQ(f.archiveFolder, c.archive);
        EXPECT_STREQ(f.calFolder, "/st/ORVE/Cal/");
        // J0 comes from the same T0 as the folder names, so the two describe one start time.
        EXPECT_DOUBLE_EQ(f.J0, capture::JulianDate(T0));
    }
}

} // namespace
