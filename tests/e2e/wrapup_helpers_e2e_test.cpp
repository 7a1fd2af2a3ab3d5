// The night's wrap-up with a plate solver that never returns: the helper programs of the end-of-night
// calibration (solve-field, query-starkd) are stand-in scripts, first in PATH, that ignore SIGTERM and
// loop for ever. The wrap-up must end within the calibration's time limit, a SIGTERM to the station
// must end it at once, and the archive step must have run before either.
#include "e2e/run_harness.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using e2e::Bin;

struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
        std::error_code ec;
        for (const std::string& p : paths) std::filesystem::remove_all(p, ec);
    }
};

struct HungSolverNight {
    std::string base, prog, root, fakeBin, marker;
    Cleanup cleanup;

    // keepCal: the sample station's CAL files stay (the calibration starts from them and runs
    // query-starkd); without them the blind solve runs solve-field.
    HungSolverNight(const std::string& name, const std::string& timeLimit, bool keepCal) {
        base = e2e::TempFolder(name);
        cleanup.paths.push_back(base);
        prog = base + "prog/";
        fakeBin = base + "fakebin/";
        marker = base + "solver.pid";
        std::filesystem::create_directories(prog);
        std::filesystem::create_directories(fakeBin);
        for (const char* f : {"KVR_CaptureTwoAndDetect", "LASTSETTINGS.txt", "ReprocessParameters.txt"})
            std::filesystem::copy_file(Bin(f), prog + f);
        std::filesystem::permissions(prog + "KVR_CaptureTwoAndDetect", std::filesystem::perms::owner_all);
        // 320 x 240 cameras: a cheap night.
        std::ofstream(prog + "FrameGrabConfig.txt") << "rate = 30\nrows = 240\ncols = 320\ninput = -1\n"
                                                       "standard = 0\nswap = 0\nflip = 0\n";
        std::ofstream(prog + "CalibrationSettings.txt")
            << "On = 1\nResidual (arcmin) = 3.0\nOrder = 3\nMagnitude = 6.0\nFiles tried = 2\n"
               "Time limit of the calibration (s) = "
            << timeLimit << "\n";
        for (const char* tool : {"solve-field", "query-starkd"}) {
            std::string path = fakeBin + tool;
            std::ofstream(path) << "#!/bin/sh\necho $$ >> " << marker
                                << "\ntrap '' TERM\nwhile :; do sleep 1; done\n";
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        root = e2e::StationRoot(name + "_root");
        cleanup.paths.push_back(root);
        if (!keepCal)
            for (const auto& e : std::filesystem::directory_iterator(root + "ORVE/Cal"))
                if (e.path().filename().string().rfind("CAL", 0) == 0) std::filesystem::remove(e.path());
    }

    e2e::Program Start() {
        const char* path = std::getenv("PATH");
        return e2e::Start(
            prog + "KVR_CaptureTwoAndDetect", {"1", "1", "2", "0.05", root},
            {"KVR_VIDEO_DEVICES=sim:size=320x240,speed=8,seed=5,meteors=0,satellites=0,stopafter=600;"
             "sim:size=320x240,speed=8,seed=6,meteors=0,satellites=0",
             "KVR_DISPLAY=none", "PATH=" + fakeBin + ":" + (path ? path : "/usr/bin:/bin")},
            false);
    }

    // The pids the stand-in solver wrote, each of which must be gone with its group.
    std::vector<pid_t> SolverPids() {
        std::vector<pid_t> pids;
        for (const std::string& l : e2e::Lines(e2e::ReadFile(marker)))
            if (!l.empty()) pids.push_back(std::stoi(l));
        return pids;
    }

    // The archive step ran: the capture log's copy is in the archive folder, and it holds the wrap-up's
    // calibration lines.
    void ExpectArchivedWith(const std::string& line) {
        std::string archive = e2e::NightFolder(root, "ArchivedFiles");
        ASSERT_FALSE(archive.empty());
        std::string copy = e2e::ReadFile(archive + "CaptureStats.log");
        EXPECT_NE(copy.find(" Capture/Writing Threads Completed"), std::string::npos) << copy;
        EXPECT_NE(copy.find(line), std::string::npos) << copy;
        EXPECT_TRUE(std::filesystem::exists(archive + "NightSummary.txt"));
    }
};

// No signal: the calibration's 2 s limit stops the solver (it ignores SIGTERM: SIGKILL after the
// grace), the second camera is not tried past the limit, and the night ends normally.
TEST(WrapUpHelpersE2E, AHungSolverIsStoppedAtTheCalibrationsTimeLimit) {
    HungSolverNight night("hungsolver_limit", "2", false);
    e2e::Program p = night.Start();
    int code = e2e::Finish(p, 240000);
    SCOPED_TRACE(p.output);
    ASSERT_EQ(code, 0);
    EXPECT_NE(p.output.find(" Done with Processing "), std::string::npos);
    std::string log = e2e::ReadFile(e2e::NightFolder(night.root, "CapturedFiles") + "CaptureStats.log");
    EXPECT_NE(p.output.find("solve-field stopped after its time limit of"), std::string::npos);
    EXPECT_NE(log.find(" Night calibration camera 002: no new CAL file (its time limit of 2 s has passed)"),
              std::string::npos)
        << log;
    night.ExpectArchivedWith(" Night calibration camera 002: no new CAL file");
    ASSERT_FALSE(night.SolverPids().empty());
    for (pid_t pid : night.SolverPids()) EXPECT_TRUE(e2e::ProcessGone(pid, 5000)) << pid;
}

// A SIGTERM while the catalogue tool hangs (limit ten minutes) ends the wrap-up at once: the tool's
// group is stopped, no further helper starts, and the night ends normally with its archive.
TEST(WrapUpHelpersE2E, SigtermDuringAHungCatalogueToolEndsTheWrapUp) {
    HungSolverNight night("hungsolver_term", "600", true);
    e2e::Program p = night.Start();
    bool started = false;
    for (int i = 0; i < 3000 && !started && !p.exited; ++i) {
        e2e::Pump(p, 100);
        started = !night.SolverPids().empty();
    }
    ASSERT_TRUE(started) << p.output;
    kill(p.pid, SIGTERM);
    // Well inside the ten-minute limit (the harness stretches this wait threefold at most).
    int code = e2e::Finish(p, 120000);
    SCOPED_TRACE(p.output);
    ASSERT_EQ(code, 0);
    EXPECT_NE(p.output.find(" Done with Processing "), std::string::npos);
    std::string log = e2e::ReadFile(e2e::NightFolder(night.root, "CapturedFiles") + "CaptureStats.log");
    EXPECT_NE(p.output.find("query-starkd stopped by the station's stop signal"), std::string::npos);
    EXPECT_NE(
        log.find(" Night calibration camera 002: no new CAL file (stopped by the station's stop signal)"),
        std::string::npos)
        << log;
    night.ExpectArchivedWith(" Night calibration camera 001: no new CAL file");
    EXPECT_EQ(night.SolverPids().size(), 1u) << "no helper started after the stop";
    for (pid_t pid : night.SolverPids()) EXPECT_TRUE(e2e::ProcessGone(pid, 5000)) << pid;
}

} // namespace
