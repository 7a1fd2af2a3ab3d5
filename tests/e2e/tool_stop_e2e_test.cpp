// An operator's tool stopped while its helper program runs: KVR_Calibrate stars with a stand-in
// catalogue tool (query-starkd, first in PATH) that would sleep for five minutes. The helper runs in a
// process group of its own, so the signal to the tool does not reach it; the tool must stop it, and
// still end by the signal, as it did before it ran helpers.
#include "e2e/run_harness.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The stand-in's sleep, should the test fail with it running.
struct KillLeftover {
    std::string marker;
    ~KillLeftover() {
        std::string pid = e2e::ReadFile(marker);
        if (pid.empty()) return;
        if (e2e::ReadFile("/proc/" + std::to_string(std::stoi(pid)) + "/cmdline").rfind("sleep", 0) == 0)
            kill(std::stoi(pid), SIGKILL);
    }
};

TEST(ToolStopE2E, CtrlCToKVR_CalibrateStopsTheCatalogueTool) {
    const std::string base = e2e::TempFolder("toolstop_calibrate");
    const std::string fakeBin = base + "fakebin/", index = base + "index/";
    KillLeftover leftover{base + "starkd.pid"};
    std::filesystem::create_directories(fakeBin);
    std::filesystem::create_directories(index);
    std::ofstream(index + "index-4107.fits") << "not read by the stand-in\n";
    std::ofstream(fakeBin + "query-starkd")
        << "#!/bin/sh\necho $$ > " << leftover.marker << "\nexec sleep 300\n";
    std::filesystem::permissions(fakeBin + "query-starkd", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    e2e::Program p =
        e2e::Start(e2e::Bin("KVR_Calibrate"),
                   {"stars", std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt",
                    "2019-12-01T03:00:00", "--index-folder", index},
                   {"PATH=" + fakeBin + ":" + (path ? path : "/usr/bin:/bin")}, false);
    bool started = false;
    for (int i = 0; i < 600 && !started && !p.exited; ++i) {
        e2e::Pump(p, 50);
        started = !e2e::ReadFile(leftover.marker).empty();
    }
    ASSERT_TRUE(started) << p.output;
    const pid_t helper = std::stoi(e2e::ReadFile(leftover.marker));
    kill(p.pid, SIGINT);
    EXPECT_EQ(e2e::Finish(p, 20000), 128 + SIGINT) << "ended as Ctrl-C ends it\n" << p.output;
    EXPECT_TRUE(e2e::ProcessGone(helper, 10000)) << "query-starkd " << helper << " runs on as an orphan";
}

} // namespace
