// The platform services the run stands on: the shiftable UTC clock, files and folders, events, and
// console reads that never hang at the end of the input.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "temp_cleanup.h"

namespace {

TEST(Clock, ParsesIsoTimesAndRefusesMalformedOnes) {
    int64_t us = 0;
    ASSERT_TRUE(platform::ParseIsoUtc("1970-01-01T00:00:00", &us));
    EXPECT_EQ(us, 0);
    ASSERT_TRUE(platform::ParseIsoUtc("2011-08-12T22:30:15.123", &us));
    EXPECT_EQ(us, 1313188215123000LL);
    ASSERT_TRUE(platform::ParseIsoUtc("2000-02-29T12:00:00.5", &us));
    EXPECT_EQ(us % 1000000, 500000);
    for (const char* bad : {"", "2011-08-12", "2011-13-12T00:00:00", "2011-08-12T24:00:00",
                            "2011-08-12T22:30:15x", "2011-08-12T22:30:15.", "junk"})
        EXPECT_FALSE(platform::ParseIsoUtc(bad, &us)) << bad;
}

TEST(Clock, CivilDaysRoundTrip) {
    for (int64_t z : {-719468LL, -1LL, 0LL, 10957LL, 11016LL, 20000LL, 2932896LL}) {
        int y, m, d;
        platform::CivilFromDays(z, &y, &m, &d);
        EXPECT_EQ(platform::DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)), z);
    }
    EXPECT_EQ(platform::DaysFromCivil(2000, 3, 1), 11017);
}

TEST(Clock, ShiftedStartRunsOnFromTheGivenTime) {
    platform::ClockSetUtcStart(1313188215); // 2011-08-12 22:30:15
    int64_t a = platform::UtcMicros();
    EXPECT_GE(a, 1313188215000000LL);
    EXPECT_LT(a, 1313188216000000LL);
    EXPECT_GE(platform::CalendarSeconds(), 1313188215);
    platform::ClockSetUtcOffset(0);
    EXPECT_GT(platform::CalendarSeconds(), 1700000000);
}

TEST(Files, FoldersListingCopyMoveAndFreeSpace) {
    std::string root = temp_cleanup::RemoveAtExit(
        (std::filesystem::temp_directory_path() / ("kvr_fs_" + std::to_string(getpid()))).string());
    std::filesystem::remove_all(root);
    std::string deep = root + "/a/b/c/";
    ASSERT_TRUE(platform::MakeFolders(deep));
    EXPECT_TRUE(platform::FolderExists(deep));
    for (const char* n : {"FF002_b.bin", "FF001_a.bin", "CAL001.txt", "FF003_c.txt"})
        std::ofstream(deep + n) << n;
    auto names = platform::ListFiles(deep, "FF", ".bin");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "FF001_a.bin");
    EXPECT_EQ(names[1], "FF002_b.bin");
    EXPECT_EQ(platform::FileSize(deep + "CAL001.txt"), 10);
    EXPECT_EQ(platform::FileSize(deep + "missing"), -1);
    EXPECT_EQ(platform::FileSize(deep), -1);
    ASSERT_TRUE(platform::CopyFile(deep + "CAL001.txt", root + "/copy.txt"));
    EXPECT_TRUE(platform::FileExists(deep + "CAL001.txt"));
    ASSERT_TRUE(platform::MoveFile(deep + "FF001_a.bin", root + "/moved.bin"));
    EXPECT_FALSE(platform::FileExists(deep + "FF001_a.bin"));
    EXPECT_EQ(platform::FileSize(root + "/moved.bin"), 11);
    EXPECT_FALSE(platform::CopyFile(deep + "missing", root + "/x"));
    // A folder not yet created is measured on the volume of its nearest existing parent.
    EXPECT_GT(platform::FreeBytes(root + "/not/yet/there/"), 0);
    EXPECT_EQ(platform::WithTrailingSlash("/x"), "/x/");
    EXPECT_EQ(platform::WithTrailingSlash("/x/"), "/x/");
    std::string prog = platform::ProgramFolder();
    EXPECT_EQ(prog.back(), '/');
    EXPECT_TRUE(platform::FolderExists(prog));
    std::filesystem::remove_all(root);
}

TEST(Events, AutoResetManualResetAndTimedWaits) {
    platform::Event a, m;
    platform::EventInit(a, false, true);
    platform::EventInit(m, true, true);
    EXPECT_TRUE(platform::EventWait(a, 0));
    EXPECT_FALSE(platform::EventWait(a, 0)); // consumed by the first wait
    EXPECT_TRUE(platform::EventWait(m, 0));
    EXPECT_TRUE(platform::EventWait(m, 0)); // stays set
    platform::EventReset(m);
    EXPECT_FALSE(platform::EventWait(m, 20));
    std::thread t([&] {
        platform::SleepMs(30);
        platform::EventSet(a);
    });
    EXPECT_TRUE(platform::EventWait(a, platform::kWaitInfinite));
    t.join();
    std::atomic<bool> ran{false};
    ASSERT_TRUE(platform::StartThread(
        [&] {
            ran = true;
            platform::EventSet(m);
        },
        platform::ThreadPriority::Idle));
    EXPECT_TRUE(platform::EventWait(m, 5000));
    EXPECT_TRUE(ran);
}

// Console reads come from file descriptor 0; each case runs in a child with a pipe there.
void WithInput(const char* text) {
    int fds[2];
    if (pipe(fds) != 0) _exit(90);
    if (write(fds[1], text, std::strlen(text)) < 0) _exit(91);
    close(fds[1]);
    dup2(fds[0], 0);
}

TEST(ConsoleDeathTest, TokensAreBoundedAndEndOfInputNeverHangs) {
    EXPECT_EXIT(
        {
            WithInput("  first\n\tsecond-token-that-is-long third");
            char buf[8];
            bool ok = platform::ConsoleReadToken(buf, sizeof buf) && std::strcmp(buf, "first") == 0;
            ok = ok && platform::ConsoleReadToken(buf, sizeof buf) && std::strcmp(buf, "second-") == 0;
            ok = ok && platform::ConsoleReadToken(buf, sizeof buf) && std::strcmp(buf, "third") == 0;
            ok = ok && !platform::ConsoleReadToken(buf, sizeof buf);
            platform::ConsoleWaitForEnter(); // at the end of the input: returns at once
            ok = ok && platform::ConsoleReadKey(0) == platform::kKeyEof;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            WithInput("abc\rrest");
            platform::ConsoleWaitForEnter(); // CR is a carriage return as well as LF
            char buf[16];
            bool ok = platform::ConsoleReadToken(buf, sizeof buf) && std::strcmp(buf, "rest") == 0;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
