// The station's one way of running another program: output, limits, the stop signal, the process
// group and the descriptors a child may see.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "temp_cleanup.h"

using namespace platform;

namespace {

std::string Folder() {
    std::string f =
        std::filesystem::temp_directory_path().string() + "/kvr_child_" + std::to_string(getpid());
    std::filesystem::create_directories(f);
    temp_cleanup::RemoveAtExit(f);
    return f + "/";
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (bounded) until path exists and is not empty.
bool WaitForFile(const std::string& path, int64_t ms) {
    const int64_t until = SteadyMillis() + ms;
    while (SteadyMillis() < until) {
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) > 0 && !ec) return true;
        SleepMs(10);
    }
    return false;
}

// True once pid is gone (or only a zombie waiting for its new parent), within ms.
bool ProcessGone(pid_t pid, int64_t ms) {
    const int64_t until = SteadyMillis() + ms;
    while (SteadyMillis() < until) {
        std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z'))
            return true;
        SleepMs(10);
    }
    return false;
}

// A program that never returns and ignores SIGTERM; its background child's pid goes to pidFile.
ChildSpec Hanging(const std::string& pidFile) {
    ChildSpec s;
    s.argv = {"/bin/sh", "-c",
              "trap '' TERM; sleep 1000 & echo $! > " + pidFile + "; while :; do wait; done"};
    s.graceMs = 300;
    return s;
}

} // namespace

TEST(ChildProcess, CapturesOutputAndExitStatus) {
    ChildSpec s;
    s.argv = {"/bin/sh", "-c", "echo one; echo two >&2; exit 3"};
    ChildResult r = RunChild(s);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "one\n");
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(ChildEnding(r, s), "exit status 3");
}

TEST(ChildProcess, ArgumentsAreNeverReadByAShell) {
    ChildSpec s;
    s.argv = {"/bin/echo", "a; touch /tmp/kvr_child_never", "$(id)"};
    ChildResult r = RunChild(s);
    EXPECT_EQ(r.output, "a; touch /tmp/kvr_child_never $(id)\n");
    EXPECT_FALSE(std::filesystem::exists("/tmp/kvr_child_never"));
}

TEST(ChildProcess, AProgramThatCannotBeStartedSaysSo) {
    ChildSpec s;
    s.argv = {"kvr-no-such-program-anywhere"};
    ChildResult r = RunChild(s);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(ChildEnding(r, s), "could not be started");
}

TEST(ChildProcess, OutputAppendedToAFile) {
    std::string path = Folder() + "out.txt";
    std::ofstream(path) << "before\n";
    ChildSpec s;
    s.argv = {"/bin/echo", "after"};
    s.output = ChildOutput::File;
    s.outputPath = path;
    EXPECT_EQ(RunChild(s).exitCode, 0);
    EXPECT_EQ(Read(path), "before\nafter\n");
}

// A hung helper that ignores SIGTERM ends at its wall-clock limit, and so does what it started.
TEST(ChildProcess, AHungChildAndItsGroupAreKilledAtTheLimit) {
    std::string pidFile = Folder() + "limit.pid";
    ChildSpec s = Hanging(pidFile);
    s.limitMs = 500;
    ChildResult r = RunChild(s);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL) << "SIGTERM is ignored: SIGKILL after the grace";
    EXPECT_EQ(ChildEnding(r, s), "stopped after its time limit of 0 s");
    ASSERT_TRUE(WaitForFile(pidFile, 5000));
    EXPECT_TRUE(ProcessGone(std::stoi(Read(pidFile)), 5000)) << "the child's own child was left running";
}

// The station's stop signal stops a helper that has no limit.
TEST(ChildProcess, TheStopSignalStopsTheChild) {
    SignalsInstall();
    std::string pidFile = Folder() + "stop.pid";
    ChildSpec s = Hanging(pidFile);
    std::thread stopper([&] {
        if (WaitForFile(pidFile, 20000)) kill(getpid(), SIGTERM);
    });
    ChildResult r = RunChild(s);
    stopper.join();
    EXPECT_TRUE(SignalStopRequested());
    // A stop already requested keeps the next helper from starting at all.
    ChildResult again = RunChild(s);
    SignalStopClear();
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(ChildEnding(r, s), "stopped by the station's stop signal");
    EXPECT_TRUE(ProcessGone(std::stoi(Read(pidFile)), 5000));
    EXPECT_FALSE(again.started);
    EXPECT_TRUE(again.stopped);
}

// The station's open files (here one opened without close-on-exec) are not the child's.
TEST(ChildProcess, NoDescriptorButTheThreeStandardOnesIsInherited) {
    int fd = open((Folder() + "held.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 3);
    ChildSpec s;
    s.argv = {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink $f; done"};
    ChildResult r = RunChild(s);
    close(fd);
    EXPECT_EQ(r.output.find("held.txt"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("/dev/null"), std::string::npos) << "standard input: " << r.output;
}

// Its own process group: a signal to the station's group does not reach it, and it is stopped as one.
TEST(ChildProcess, RunsInItsOwnProcessGroup) {
    ChildSpec s;
    s.argv = {"/bin/sh", "-c", "cut -d' ' -f5 /proc/$$/stat"};
    ChildResult r = RunChild(s);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(std::stol(r.output), (long)getpgrp());
}
