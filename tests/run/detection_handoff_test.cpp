// The main thread's side of detection against a stand-in worker: which queued FF file goes to the
// worker when, what the drain hands over and collects, and what the archive copies or moves.
#include "run/detection_handoff.h"

#include "platform/sync.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

// A worker that records every path it is handed and finds a meteor in the files named in `meteors`.
struct StandInWorker {
    run::RunState* r;
    std::set<std::string> meteors;
    std::vector<std::string> handed;
    std::mutex m;
    std::atomic<bool> stop{false};
    std::thread t;

    void Start() {
        t = std::thread([this] {
            while (!stop) {
                if (!platform::EventWait(r->handoff.detectStartEvent, 20)) continue;
                std::string path = r->handoff.detectPath;
                std::string name = path.substr(path.rfind('/') + 1);
                {
                    std::lock_guard<std::mutex> lk(m);
                    handed.push_back(name);
                }
                if (meteors.count(name)) r->handoff.meteorCount += 1;
                platform::EventSet(r->handoff.detectDoneEvent);
            }
        });
    }
    ~StandInWorker() {
        stop = true;
        if (t.joinable()) t.join();
    }
};

struct HandoffFixture : ::testing::Test {
    run::RunState* r = new run::RunState();
    std::string folder;
    StandInWorker worker;

    void SetUp() override {
        folder = (std::filesystem::temp_directory_path() /
                  ("kvr_handoff_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                     .string() +
                 "/";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder + "cap");
        std::filesystem::create_directories(folder + "arch");
        std::snprintf(r->folders.captureFolder, sizeof r->folders.captureFolder, "%scap/", folder.c_str());
        std::snprintf(r->folders.archiveFolder, sizeof r->folders.archiveFolder, "%sarch/", folder.c_str());
        r->cfg.camera1 = 1;
        r->cfg.camera2 = 2;
        r->cfg.archiveFlag = 0;
        r->shared.FFlist = static_cast<char(*)[capture::kFFlistEntrySize]>(
            std::calloc(capture::kFFlistEntries, capture::kFFlistEntrySize));
        r->shared.FFlistCount = -2;
        r->shared.captureLog = std::fopen((folder + "cap/CaptureStats.log").c_str(), "w");
        r->detectIndex = -2;
        r->timing.secondsPerBlock = 1;
        r->timing.elapsedSeconds = 10;
        r->watchdogMs = 5000;
        detect::DetectionHandoffInit(&r->handoff);
        ASSERT_TRUE(detect::OpenDetectionLogChecked(&r->detectionLog, (folder + "arch/log.txt").c_str(),
                                                    r->folders.archiveFolder, folder.c_str()));
        worker.r = r;
        worker.Start();
    }
    void TearDown() override {
        worker.stop = true;
        if (worker.t.joinable()) worker.t.join();
        if (r->shared.captureLog) std::fclose(r->shared.captureLog);
        std::free(r->shared.FFlist);
        delete r;
        std::filesystem::remove_all(folder);
    }

    void Queue(const std::string& name) {
        capture::FFlistAppend(&r->shared, name.c_str());
        std::ofstream(std::string(r->folders.captureFolder) + name) << name;
    }
    void WaitIdle() { ASSERT_TRUE(platform::EventWait(r->handoff.detectDoneEvent, 5000)); }
    std::vector<std::string> Handed() {
        std::lock_guard<std::mutex> lk(worker.m);
        return worker.handed;
    }
    std::string Log() {
        std::fflush(r->shared.captureLog);
        std::ifstream f(folder + "cap/CaptureStats.log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

const std::string A0 = "FF001_20110812_223015_123_0000000.bin";
const std::string B0 = "FF002_20110812_223019_390_0000000.bin";
const std::string A1 = "FF001_20110812_223023_656_0000256.bin";
const std::string B1 = "FF002_20110812_223027_923_0000256.bin";

TEST_F(HandoffFixture, DuringCaptureTheOldestFileGoesOverButNeverTheNewest) {
    Queue(A0);
    run::DetectionHandoffPass(*r); // one name: it is the newest, nothing is handed over
    EXPECT_EQ(r->detectIndex, -2);
    Queue(B0);
    r->timing.elapsedSeconds = 2; // not yet 2.5 blocks of capture
    run::DetectionHandoffPass(*r);
    EXPECT_EQ(r->detectIndex, -2);
    r->timing.elapsedSeconds = 3;
    run::DetectionHandoffPass(*r);
    EXPECT_EQ(r->detectIndex, -1);
    WaitIdle();
    platform::EventSet(r->handoff.detectDoneEvent);
    run::DetectionHandoffPass(*r); // B0 is the newest: A0's result is not collected yet
    EXPECT_EQ(r->detectIndex, -1);
    Queue(A1);
    run::DetectionHandoffPass(*r);
    EXPECT_EQ(r->detectIndex, 0);
    WaitIdle();
    EXPECT_EQ(Handed(), (std::vector<std::string>{A0, B0}));
    EXPECT_EQ(r->handoff.detectCal, &r->cal[1]); // B0 is camera 2's
    EXPECT_NE(Log().find(" FF detection done for  " + A0 + "\n"), std::string::npos);
}

TEST_F(HandoffFixture, CaptureOnlyHandsNothingOver) {
    r->cfg.archiveFlag = -1;
    for (const std::string& n : {A0, B0, A1}) Queue(n);
    run::DetectionHandoffPass(*r);
    EXPECT_EQ(r->detectIndex, -2);
    EXPECT_TRUE(Handed().empty());
}

TEST_F(HandoffFixture, DrainWithOneNameHandsNothingOver) {
    Queue(A0);
    run::DetectionWrapUp(*r);
    EXPECT_TRUE(Handed().empty());
    EXPECT_EQ(Log().find("FF detection done"), std::string::npos);
    EXPECT_NE(Log().find(" Finishing Detection Processing \n"), std::string::npos);
}

TEST_F(HandoffFixture, DrainWithTwoNamesHandsOverTheFirstOnly) {
    Queue(A0);
    Queue(B0);
    worker.meteors = {A0};
    run::DetectionWrapUp(*r);
    EXPECT_EQ(Handed(), std::vector<std::string>{A0});
    EXPECT_EQ(r->detectIndex, 0);
    EXPECT_EQ(r->detectionFlags[0], 1);
    std::string log = Log();
    EXPECT_NE(log.find(" FF detection done for  " + A0 + "\n"), std::string::npos);
    EXPECT_EQ(log.find(B0), std::string::npos);
    std::ifstream f(folder + "arch/log.txt");
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first, "Meteor Count = 000001");
}

TEST_F(HandoffFixture, MoveArchivesOnlyTheFilesWhoseDetectionRaisedTheCount) {
    r->cfg.archiveFlag = 2;
    for (const std::string& n : {A0, B0, A1, B1}) Queue(n);
    worker.meteors = {B0, A1};
    run::DetectionWrapUp(*r); // hands A0, B0, A1 over; B1 is the newest
    EXPECT_EQ(Handed(), (std::vector<std::string>{A0, B0, A1}));
    run::ArchiveDetections(*r);
    std::string cap = r->folders.captureFolder, arch = r->folders.archiveFolder;
    EXPECT_TRUE(std::filesystem::exists(cap + A0));
    EXPECT_FALSE(std::filesystem::exists(cap + B0));
    EXPECT_TRUE(std::filesystem::exists(arch + B0));
    EXPECT_TRUE(std::filesystem::exists(arch + A1));
    EXPECT_FALSE(std::filesystem::exists(arch + A0));
    EXPECT_TRUE(std::filesystem::exists(cap + B1));
    EXPECT_TRUE(std::filesystem::exists(arch + "CaptureStats.log"));
}

} // namespace
