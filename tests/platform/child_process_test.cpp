// The station's one way of running another program: output, limits, the stop signal, the process
// group and the descriptors a child may see.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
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

namespace {

// A tool stopped by a signal, and the helper it had running.
struct StoppedTool {
    pid_t tool = -1;     // the forked tool, -1 once reaped
    std::string pidFile; // the helper's pid
    int status = 0;      // the tool's wait status

    // The tool, forked: its stop handling as toolSetup leaves it, then one helper (whose pid goes to
    // pidFile) that would sleep for five minutes. The tool exits with RunChild's result: 42 when the
    // helper was stopped by the station's stop signal, 0 when RunChild returned otherwise.
    void Start(const std::string& name, void (*toolSetup)()) {
        pidFile = Folder() + name + ".pid";
        std::filesystem::remove(pidFile); // a repeated run's
        tool = fork();
        if (tool == 0) {
            // The test program's own handling (another test's SignalsInstall) is not the tool's.
            for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
            SignalStopClear();
            toolSetup();
            ChildSpec s;
            s.argv = {"/bin/sh", "-c", "echo $$ > " + pidFile + "; exec sleep 300"};
            s.output = ChildOutput::Discard;
            ChildResult r = RunChild(s);
            _exit(r.stopped ? 42 : 0);
        }
    }

    pid_t Helper() { return std::stoi(Read(pidFile)); }

    // Waits (bounded) for the tool to end; false when it is still running.
    bool Ended(int64_t ms) {
        const int64_t until = SteadyMillis() + ms;
        while (SteadyMillis() < until) {
            if (waitpid(tool, &status, WNOHANG) == tool) {
                tool = -1;
                return true;
            }
            SleepMs(10);
        }
        return false;
    }

    // Nothing is left running, whatever the test found.
    ~StoppedTool() {
        if (tool > 0) {
            kill(tool, SIGKILL);
            waitpid(tool, nullptr, 0);
        }
        std::string pid = Read(pidFile);
        if (pid.empty()) return;
        if (Read("/proc/" + std::to_string(std::stoi(pid)) + "/cmdline").rfind("sleep", 0) == 0)
            kill(std::stoi(pid), SIGKILL);
    }
};

void AsATool() {
    SignalsInstallForTool();
}

void AsAToolUnderNohup() {
    signal(SIGHUP, SIG_IGN);
    SignalsInstallForTool();
}

void AsTheNightRun() {
    SignalsInstall();
    SignalsInstallForTool();
}

} // namespace

// A tool an operator stops (Ctrl-C, SIGTERM, the terminal's hang-up) ends as the signal's default
// action ends it, and the helper it had running, in a process group of its own that the signal does
// not reach, is stopped with it instead of running on as an orphan with no one to keep its limit. A
// tool started ignoring SIGHUP (nohup) goes on ignoring it.
TEST(ChildProcess, AToolStoppedByASignalStopsItsChildren) {
    struct Case {
        const char* name;
        int signal; // sent to the tool
        void (*setup)();
        bool nohup; // started ignoring SIGHUP: SIGTERM is sent after it
        int endsBy; // the signal the tool must end by
    } cases[] = {
        {"ctrl_c", SIGINT, AsATool, false, SIGINT},
        {"term", SIGTERM, AsATool, false, SIGTERM},
        {"hangup", SIGHUP, AsATool, false, SIGHUP},
        {"hangup_nohup", SIGHUP, AsAToolUnderNohup, true, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoppedTool t;
        t.Start(c.name, c.setup);
        ASSERT_GT(t.tool, 0);
        ASSERT_TRUE(WaitForFile(t.pidFile, 20000)) << "the helper did not start";
        const pid_t helper = t.Helper();
        kill(t.tool, c.signal);
        // An ignored signal is dropped when sent, and one handled is pending before the next is sent
        // (SIGHUP, the lower number, is delivered first): the tool's ending tells which it was.
        if (c.nohup) kill(t.tool, SIGTERM);
        ASSERT_TRUE(t.Ended(20000)) << "the tool did not end";
        ASSERT_TRUE(WIFSIGNALED(t.status)) << "exit status " << WEXITSTATUS(t.status);
        EXPECT_EQ(WTERMSIG(t.status), c.endsBy);
        EXPECT_TRUE(ProcessGone(helper, 10000)) << "the helper " << helper << " runs on as an orphan";
    }
}

// The night run keeps its own stop: the signal only raises the flag, and the wait stops the helper in
// order (SignalsInstallForTool leaves the station's handling alone).
TEST(ChildProcess, TheNightRunKeepsItsOwnStopWithTheToolStopAsked) {
    StoppedTool t;
    t.Start("night", AsTheNightRun);
    ASSERT_GT(t.tool, 0);
    ASSERT_TRUE(WaitForFile(t.pidFile, 20000)) << "the helper did not start";
    const pid_t helper = t.Helper();
    kill(t.tool, SIGINT);
    ASSERT_TRUE(t.Ended(20000)) << "the night did not end";
    ASSERT_TRUE(WIFEXITED(t.status)) << "ended by signal " << WTERMSIG(t.status);
    EXPECT_EQ(WEXITSTATUS(t.status), 42) << "the helper was not stopped by the station's stop";
    EXPECT_TRUE(ProcessGone(helper, 10000));
}
