// The platform services the run stands on: the shiftable UTC clock, files and folders, events, and
// console reads that never hang at the end of the input.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <sstream>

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

// A step of the wall clock (the test signal does what an NTP step does) moves UTC and leaves the
// monotonic clock, on which every duration is measured, where it was.
TEST(Clock, StepMovesUtcOnlyNotTheMonotonicClock) {
    platform::ClockStepOnSignal(SIGUSR2, 180 * 1000000LL);
    int64_t steady0 = platform::SteadyMillis();
    int64_t utc0 = platform::UtcMicros();
    ASSERT_EQ(raise(SIGUSR2), 0);
    int64_t utc1 = platform::UtcMicros();
    int64_t steady1 = platform::SteadyMillis();
    platform::ClockSetUtcOffset(0);
    signal(SIGUSR2, SIG_DFL);
    EXPECT_GE(utc1 - utc0, 180 * 1000000LL);
    EXPECT_LT(steady1 - steady0, 180 * 1000LL);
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

// A copy is checked: a full disk (/dev/full), a folder that does not exist, a missing original or a
// copy onto itself each fail with the reason, leave no partial copy behind and never touch the original.
TEST(Files, CopyIsCheckedAndSaysWhyItFailed) {
    std::string root =
        std::filesystem::temp_directory_path().string() + "/kvr_copy_" + std::to_string(getpid());
    std::filesystem::create_directories(root);
    temp_cleanup::RemoveAtExit(root);
    const std::string original = root + "/FF001_original.bin";
    const std::string bytes(3 * 1024 * 1024 + 17, 'x'); // more than one pass of the copy's buffer
    std::ofstream(original, std::ios::binary) << bytes;
    std::ofstream(root + "/old.bin") << "an older copy";
    struct Case {
        std::string src, dst;
        bool ok;
        const char* reason;
    };
    const Case cases[] = {
        {original, root + "/old.bin", true, ""},
        {original, "/dev/full", false, "No space left on device"},
        {original, root + "/no/such/folder/copy.bin", false, "cannot create"},
        {root + "/missing.bin", root + "/copy.bin", false, "cannot read"},
        {original, original, false, "the same file"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(platform::CopyFile(c.src, c.dst, &why), c.ok) << c.dst;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.dst << ": " << why;
        if (c.ok) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(platform::FileSize(c.dst), (int64_t)bytes.size());
        }
        EXPECT_EQ(platform::FileSize(original), (int64_t)bytes.size()) << "the original is kept";
    }
    EXPECT_FALSE(std::filesystem::exists(root + "/copy.bin"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full")) << "a device is never removed";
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

// A wait for the operator must end when nobody can answer: a standard input that was closed at start
// (its descriptor would be taken by the next file opened) or that fails to read. Each child has an
// alarm so that a wait that never ends fails instead of hanging the test.
TEST(ConsoleDeathTest, ClosedOrUnreadableInputIsTheEndOfTheInput) {
    EXPECT_EXIT(
        {
            alarm(20);
            close(0);
            platform::ConsoleEnsureInput();
            int fd = open("/dev/null", O_WRONLY); // a log opened later must not become the console
            bool ok = fd > 0;
            platform::ConsoleWaitForEnter();
            ok = ok && platform::ConsoleReadKey(0) == platform::kKeyEof;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    struct Case {
        const char* path;
        int flags;
    } cases[] = {{"/dev/null", O_WRONLY}, {"/", O_RDONLY}}; // EBADF, EISDIR
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                alarm(20);
                int fd = open(c.path, c.flags);
                if (fd < 0 || dup2(fd, 0) != 0) _exit(2);
                platform::ConsoleWaitForEnter();
                _exit(platform::ConsoleReadKey(0) == platform::kKeyEof ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.path;
    }
}

// "Enter any number and CR" waits for a number: an Enter alone or a word does not end it.
TEST(ConsoleDeathTest, WaitForNumberSkipsEverythingButANumber) {
    struct Case {
        const char* input;
        const char* next; // the token read after the wait ("" for none)
    } cases[] = {
        {"\n\nabc\n-x\n42\nrest", "rest"},
        {"\r7 after", "after"},
        {"1e3\nz", "z"},
        {"\nno number at all\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                alarm(20);
                WithInput(c.input);
                platform::ConsoleWaitForNumber();
                char buf[16] = {};
                bool got = platform::ConsoleReadToken(buf, sizeof buf);
                _exit((got ? std::strcmp(buf, c.next) == 0 : c.next[0] == '\0') ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.input;
    }
}

// Once a fatal log is set (the night's capture log), a fatal end leaves its message there, with the
// lines the failing thread printed just before it, before it waits for the operator.
TEST(ExitDeathTest, FatalEndsAreWrittenToTheFatalLog) {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kvr_platform_fatal_" + std::to_string(getpid()) + ".log");
    struct Remove {
        std::filesystem::path p;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove(p, ec);
        }
    } remove{path};
    EXPECT_EXIT(
        {
            WithInput("\nword\n");
            static std::mutex lock;
            std::FILE* log = std::fopen(path.c_str(), "w");
            if (!log) _exit(2);
            platform::ConsoleTeeInstall();
            platform::ExitSetFatalLog(log, &lock);
            std::printf(" ===> /prog/LASTSETTINGS.txt file is NOT version compatible 0.000000 \n");
            platform::FatalWaitExit("\n Enter any number and CR to exit program \n", 1);
        },
        ::testing::ExitedWithCode(1), "");
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), " ===> /prog/LASTSETTINGS.txt file is NOT version compatible 0.000000 \n"
                          "\n Enter any number and CR to exit program \nExiting program.\n");
}

// A fatal end whose message asks for "any number" waits for a number; any other waits for Enter. What
// the wait left unread is read by an exit hook, which tells the two apart.
TEST(ExitDeathTest, FatalEndsWaitForWhatTheirMessageAsksFor) {
    struct Case {
        const char* message;
        const char* next;
    } cases[] = {
        {"\n Enter any number and CR to exit program \n", "rest"},
        {" Cannot open calibration file x for reading \n\n Enter CR to exit program \n", "word"},
    };
    for (const Case& c : cases) {
        static const char* expected;
        expected = c.next;
        EXPECT_EXIT(
            {
                WithInput("\nword\n7\nrest\n");
                platform::ExitRegisterHook([] {
                    char buf[16] = {};
                    bool got = platform::ConsoleReadToken(buf, sizeof buf);
                    _exit(got && std::strcmp(buf, expected) == 0 ? 0 : 1);
                });
                platform::FatalWaitExit(c.message, 2);
            },
            ::testing::ExitedWithCode(0), "")
            << c.message;
    }
}

// SIGHUP (a closed terminal) is a stop like SIGTERM; SIGPIPE (a console nobody reads) is ignored.
TEST(SignalsDeathTest, HangUpStopsAndABrokenPipeIsHarmless) {
    EXPECT_EXIT(
        {
            platform::SignalsInstall();
            int fds[2];
            if (pipe(fds) != 0) _exit(2);
            close(fds[0]);
            bool ok = write(fds[1], "x", 1) < 0 && errno == EPIPE;
            ok = ok && !platform::SignalStopRequested();
            raise(SIGHUP);
            ok = ok && platform::SignalStopRequested();
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
