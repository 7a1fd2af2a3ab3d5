// The after-night program: its settings, and how it is run: with the folder as its one argument, its
// exit status reported, no descriptor of the station's, standard input empty, and stopped with what it
// started once its time limit passes (also when it ignores SIGTERM).
#include "run/after_night.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(AfterNight, Settings) {
    struct Case {
        const char* program;
        const char* limit;
        bool ok;
        int64_t limitMs;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, 1800000},      {"/bin/true", nullptr, true, 1800000},
        {"/bin/true", "", true, 1800000},       {"/bin/true", "600", true, 600000},
        {"/bin/true", "86400", true, 86400000}, {"/bin/true", "0", false, 0},
        {"/bin/true", "-5", false, 0},          {"/bin/true", "10s", false, 0},
        {"/bin/true", "86401", false, 0},       {"/bin/true", "abc", false, 0},
    };
    for (const Case& c : cases) {
        run::AfterNightSettings s;
        char message[160] = {};
        EXPECT_EQ(run::ParseAfterNightSettings(c.program, c.limit, &s, message, sizeof message), c.ok)
            << (c.limit ? c.limit : "(unset)");
        if (c.ok) {
            EXPECT_EQ(s.limitMs, c.limitMs);
            EXPECT_EQ(s.program, c.program ? c.program : "");
        } else {
            EXPECT_NE(std::string(message).find(std::string("KVR_AFTER_NIGHT_LIMIT=") + c.limit),
                      std::string::npos)
                << message;
        }
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Scripts : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        dir = (fs::temp_directory_path() / ("kvr_afternight_" + std::to_string(getpid()))).string() + "/";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Script(const std::string& name, const std::string& body) {
        std::string path = dir + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    // Waits (bounded) until the file has a whole line.
    std::string WaitForLine(const std::string& path) {
        for (int i = 0; i < 3000; ++i) {
            std::string s = ReadAll(path);
            if (!s.empty() && s.back() == '\n') return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }
};

TEST_F(Scripts, ItGetsTheFolderAndItsExitStatusIsReported) {
    const std::string folder = dir + "ORVE/ArchivedFiles/2026_12_15_02_00_00 with space/";
    std::string program =
        Script("upload.sh", "printf '%s|%s\\n' \"$#\" \"$1\" > " + dir + "arg.txt\nexit 3\n");
    run::ProgramRun r = run::RunProgramOnFolder(program, folder, 60000, 2000);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(run::ProgramEnding(r, 60000), "exit status 3");
    EXPECT_EQ(ReadAll(dir + "arg.txt"), "1|" + folder + "\n");
}

TEST_F(Scripts, ItHasNoDescriptorOfTheStationsAndAnEmptyInput) {
    // A descriptor the station holds open without close-on-exec (a log, an FF file).
    int fd = open((dir + "held.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 37), 37);
    std::string program =
        Script("look.sh", "if [ -e /proc/$$/fd/37 ]; then echo open; else echo closed; fi > " + dir +
                              "fd.txt\n"
                              "readlink /proc/$$/fd/0 >> " +
                              dir + "fd.txt\n");
    // The station's own input is a pipe nobody writes to (a terminal, a service's socket): the program
    // must not read from it.
    int savedInput = dup(STDIN_FILENO);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    dup2(input[0], STDIN_FILENO);
    run::ProgramRun r = run::RunProgramOnFolder(program, dir, 60000, 2000);
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    close(input[0]);
    close(input[1]);
    close(37);
    close(fd);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadAll(dir + "fd.txt"), "closed\n/dev/null\n");
}

// Waits (bounded) until process pid is gone or a zombie waiting for its reaper.
bool Gone(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Scripts, WhatItLeftRunningInTheBackgroundIsStoppedWhenItEnds) {
    const std::string pidFile = dir + "child.pid";
    std::string program = Script("leave.sh", "sleep 1000 &\necho $! > " + pidFile + "\nexit 0\n");
    run::ProgramRun r = run::RunProgramOnFolder(program, dir, 60000, 2000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.timedOut);
    std::string line = WaitForLine(pidFile);
    ASSERT_FALSE(line.empty());
    pid_t child = std::stoi(line);
    EXPECT_TRUE(Gone(child)) << "pid " << child;
    kill(child, SIGKILL);
}

TEST_F(Scripts, AtItsTimeLimitItAndWhatItStartedAreStopped) {
    struct Case {
        const char* what;
        const char* trap; // the script's own handling of SIGTERM
    };
    const Case cases[] = {{"ends on SIGTERM", ""}, {"ignores SIGTERM", "trap '' TERM\n"}};
    for (const Case& c : cases) {
        const std::string pidFile = dir + "child.pid";
        fs::remove(pidFile);
        std::string program = Script("slow.sh", std::string(c.trap) + "sleep 1000 &\necho $! > " + pidFile +
                                                    "\nwait\nsleep 1000\n");
        run::ProgramRun r = run::RunProgramOnFolder(program, dir, 300, 200);
        EXPECT_TRUE(r.started) << c.what;
        EXPECT_TRUE(r.timedOut) << c.what;
        EXPECT_EQ(r.exitCode, -1) << c.what;
        EXPECT_EQ(run::ProgramEnding(r, 300000), "stopped after its time limit of 300 s") << c.what;
        // The sleep it left in the background is gone too (at most a zombie waiting for its reaper).
        std::string line = WaitForLine(pidFile);
        ASSERT_FALSE(line.empty()) << c.what;
        pid_t child = std::stoi(line);
        bool gone = Gone(child);
        EXPECT_TRUE(gone) << c.what << ": pid " << child;
        if (!gone) kill(child, SIGKILL);
    }
}

TEST_F(Scripts, AProgramThatCannotBeStartedIsSaidSo) {
    run::ProgramRun r = run::RunProgramOnFolder(dir + "no-such-program", dir, 60000, 2000);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(run::ProgramEnding(r, 60000), "could not be started");
}

} // namespace
