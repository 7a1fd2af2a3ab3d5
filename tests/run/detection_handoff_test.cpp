// The main thread's side of detection against a stand-in worker: which queued FF file goes to the
// worker when, what the drain hands over and collects, and what the archive copies or moves.
#include "run/detection_handoff.h"

#include "platform/signals.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

// A worker that records every path it is handed and finds a meteor in the files named in `meteors`. A
// meteor of a file named in `held` waits for the next hand-off (a file, or the night's end with no path)
// and is credited to its own file then.
struct StandInWorker {
    run::RunState* r;
    std::set<std::string> meteors, held;
    std::string holding;
    int ends = 0; // hand-offs without a file
    std::vector<std::string> handed;
    std::mutex m;
    std::atomic<bool> stop{false};
    std::thread t;

    void Start() {
        t = std::thread([this] {
            while (!stop) {
                if (!platform::EventWait(r->handoff.detectStartEvent, 20)) continue;
                std::string path = r->handoff.detectPath;
                r->handoff.credits = 0;
                if (!holding.empty()) {
                    r->handoff.meteorCount += 1;
                    detect::HeldCredit& c = r->handoff.credit[r->handoff.credits++];
                    std::snprintf(c.ffName, sizeof c.ffName, "%s", holding.c_str());
                    c.meteors = 1;
                    holding.clear();
                }
                if (path.empty()) {
                    ++ends;
                    platform::EventSet(r->handoff.detectDoneEvent);
                    continue;
                }
                std::string name = path.substr(path.rfind('/') + 1);
                {
                    std::lock_guard<std::mutex> lk(m);
                    handed.push_back(name);
                }
                if (meteors.count(name)) r->handoff.meteorCount += 1;
                if (held.count(name)) holding = name;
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
        r->shared.FFwritten = static_cast<uint8_t*>(std::calloc(capture::kFFlistEntries, 1));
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
        std::free(r->shared.FFwritten);
        delete r;
        std::filesystem::remove_all(folder);
    }

    // Queues a name as a capture thread does at a block's end; `written`: its writer has also finished.
    int32_t Queue(const std::string& name, bool written = true) {
        int32_t entry = -1;
        capture::FFlistAppend(&r->shared, name.c_str(), &entry);
        if (written) MarkWritten(entry, name);
        return entry;
    }
    void MarkWritten(int32_t entry, const std::string& name) {
        std::ofstream(std::string(r->folders.captureFolder) + name) << name;
        r->shared.FFwritten[entry] = 1;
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

// At the drain every writer has finished: the queue is searched to its newest entry, so the night's
// last FF file is searched too.
TEST_F(HandoffFixture, DrainSearchesEveryQueuedFileUpToTheNewest) {
    struct Case {
        std::vector<std::string> queued;
        std::vector<std::string> meteors;
        std::string firstLine;
    } cases[] = {
        {{}, {}, "Meteor Count = 000000"},
        {{A0}, {A0}, "Meteor Count = 000001"},
        {{A0, B0}, {B0}, "Meteor Count = 000001"},
        {{A0, B0, A1}, {A0, A1}, "Meteor Count = 000002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued.size());
        TearDown(); // a fresh run and worker for every case
        r = new run::RunState();
        worker.handed.clear();
        worker.stop = false;
        SetUp();
        for (const std::string& n : c.queued) Queue(n);
        worker.meteors = std::set<std::string>(c.meteors.begin(), c.meteors.end());
        run::DetectionWrapUp(*r);
        EXPECT_EQ(Handed(), c.queued);
        EXPECT_EQ(r->detectIndex, static_cast<int32_t>(c.queued.size()) - 1);
        std::string log = Log();
        EXPECT_NE(log.find(" Finishing Detection Processing \n"), std::string::npos);
        for (size_t i = 0; i < c.queued.size(); ++i) {
            EXPECT_NE(log.find(" FF detection done for  " + c.queued[i] + "\n"), std::string::npos);
            EXPECT_EQ(r->detectionFlags[i], worker.meteors.count(c.queued[i]) ? 1 : 0) << c.queued[i];
        }
        std::ifstream f(folder + "arch/log.txt");
        std::string first;
        std::getline(f, first);
        EXPECT_EQ(first, c.firstLine);
    }
}

// Camera 2's block ends within a frame of camera 1's: camera 1's block is then the entry before the
// newest while its write has not started. It must wait for its write, and the queue's order is kept.
TEST_F(HandoffFixture, OnlyFilesWhoseWriteHasFinishedGoToTheWorker) {
    Queue(A0);
    Queue(B0);
    int32_t a1 = Queue(A1, false);
    Queue(B1);
    run::DetectionHandoffPass(*r); // A0
    WaitIdle();
    run::DetectionHandoffPass(*r); // B0
    WaitIdle();
    run::DetectionHandoffPass(*r); // A1 is not written: nothing
    run::DetectionHandoffPass(*r);
    EXPECT_EQ(r->detectIndex, 0);
    EXPECT_EQ(Handed(), (std::vector<std::string>{A0, B0}));
    MarkWritten(a1, A1);
    run::DetectionHandoffPass(*r);
    EXPECT_EQ(r->detectIndex, 1);
    WaitIdle();
    EXPECT_EQ(Handed(), (std::vector<std::string>{A0, B0, A1}));
}

// A stop during the drain lets the file with the worker finish and collects its result: its meteors
// are in the log, so it must be among the archived files.
TEST_F(HandoffFixture, DrainStoppedBySignalCollectsTheFileWithTheWorker) {
    r->cfg.archiveFlag = 1;
    for (const std::string& n : {A0, B0, A1}) Queue(n);
    worker.meteors = {A0};
    run::DetectionHandoffPass(*r); // A0 goes to the worker during capture
    ASSERT_EQ(r->detectIndex, -1);
    platform::SignalsInstall();
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(platform::SignalStopRequested());
    run::DetectionWrapUp(*r);
    platform::SignalStopClear();
    EXPECT_EQ(Handed(), std::vector<std::string>{A0}); // nothing more after the stop
    EXPECT_EQ(r->detectIndex, 0);
    EXPECT_EQ(r->detectionFlags[0], 1);
    EXPECT_NE(Log().find(" FF detection done for  " + A0 + "\n"), std::string::npos);
    run::ArchiveDetections(*r);
    EXPECT_TRUE(std::filesystem::exists(std::string(r->folders.archiveFolder) + A0));
}

TEST_F(HandoffFixture, MoveArchivesOnlyTheFilesWhoseDetectionRaisedTheCount) {
    r->cfg.archiveFlag = 2;
    for (const std::string& n : {A0, B0, A1, B1}) Queue(n);
    worker.meteors = {B0, A1};
    run::DetectionWrapUp(*r);
    EXPECT_EQ(Handed(), (std::vector<std::string>{A0, B0, A1, B1}));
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

// A meteor that the worker held for its camera's next block is written while a later file is searched, or
// at the night's end: it is its own file's, which is archived and counted, not the file being searched.
TEST_F(HandoffFixture, AHeldMeteorIsCreditedToTheFileItWasFoundIn) {
    r->cfg.archiveFlag = 2;
    for (const std::string& n : {A0, B0, A1, B1}) Queue(n);
    worker.held = {A0, B1}; // A0's comes with B0's hand-off, B1's only at the night's end
    worker.meteors = {A1};
    run::DetectionWrapUp(*r);
    EXPECT_EQ(Handed(), (std::vector<std::string>{A0, B0, A1, B1}));
    EXPECT_EQ(worker.ends, 1);
    const int32_t flags[] = {1, 0, 1, 1}; // A0, B0, A1, B1
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r->detectionFlags[i], flags[i]) << i;
        EXPECT_EQ(r->ops.tally.meteors[i], flags[i]) << i;
    }
    std::ifstream f(folder + "arch/log.txt");
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first, "Meteor Count = 000003");
    run::ArchiveDetections(*r);
    const std::string cap = r->folders.captureFolder, arch = r->folders.archiveFolder;
    EXPECT_TRUE(std::filesystem::exists(arch + A0));
    EXPECT_TRUE(std::filesystem::exists(cap + B0));
    EXPECT_TRUE(std::filesystem::exists(arch + B1));
}

} // namespace
