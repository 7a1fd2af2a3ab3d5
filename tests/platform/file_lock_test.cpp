// Lock files: one holder at a time, the holder's process id in the file for the one refused, and the
// lock let go when its holder ends however it ends (a crash, kill -9), so no stale lock blocks a night.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string LockPath() {
    return (std::filesystem::temp_directory_path() / ("kvr_lock_" + std::to_string(getpid()) + ".lock"))
        .string();
}

TEST(FileLock, OneHolderAtATimeAndTheRefusedOneLearnsWho) {
    std::string path = LockPath();
    std::remove(path.c_str());
    long holder = -2;
    int error = 0;
    int fd = platform::TakeLockFile(path, &holder, &error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(ReadAll(path), std::to_string(getpid()) + "\n");
    EXPECT_TRUE(platform::FileLockedByOther(path));
    // A second taker (another open file, as another process would have) is refused and told the id.
    EXPECT_EQ(platform::TakeLockFile(path, &holder, &error), -1);
    EXPECT_EQ(holder, static_cast<long>(getpid()));
    platform::ReleaseLockFile(fd);
    EXPECT_FALSE(platform::FileLockedByOther(path));
    int again = platform::TakeLockFile(path, &holder, &error);
    EXPECT_GE(again, 0);
    platform::ReleaseLockFile(again);
    std::remove(path.c_str());
}

TEST(FileLock, AHolderKilledWithoutCleaningUpLetsGo) {
    std::string path = LockPath();
    std::remove(path.c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long h = 0;
        int e = 0;
        if (platform::TakeLockFile(path, &h, &e) < 0) _exit(3);
        (void)!write(ready[1], "x", 1);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    long holder = 0;
    int error = 0;
    EXPECT_EQ(platform::TakeLockFile(path, &holder, &error), -1);
    EXPECT_EQ(holder, static_cast<long>(child));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The file (with the dead holder's id) is still there; the lock is not.
    int fd = platform::TakeLockFile(path, &holder, &error);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ReadAll(path), std::to_string(getpid()) + "\n");
    platform::ReleaseLockFile(fd);
    std::remove(path.c_str());
}

TEST(FileLock, AnOpenLogIsHeldWhileOpen) {
    std::string path = LockPath() + ".log";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(platform::FileLockedByOther(path));
    EXPECT_TRUE(platform::LockOpenFile(f));
    EXPECT_TRUE(platform::FileLockedByOther(path));
    std::fclose(f);
    EXPECT_FALSE(platform::FileLockedByOther(path));
    EXPECT_FALSE(platform::FileLockedByOther(path + ".missing"));
    std::remove(path.c_str());
}

} // namespace
