// The capture and writer threads of one camera driven frame by frame as the main thread does, and the
// block queue's bound.
#include "capture/capture_threads.h"

#include "capture_test_util.h"
#include "platform/exit.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(CaptureThreads, BlockTimelineQueuesNamesAndWritesEachBlockAfterTheNextOneStarts) {
    std::string folder = capture_test::NewScratchFolder();
    // The threads never end: everything they touch lives for the rest of the process.
    static capture::CaptureShared* shared = new capture::CaptureShared();
    static capture::CaptureChannel* ch = new capture::CaptureChannel();
    static capture::FourProduct* fp = new capture::FourProduct();
    const int32_t rows = 6, cols = 8;
    shared->FFlist = static_cast<char(*)[capture::kFFlistEntrySize]>(
        std::calloc(capture::kFFlistEntries, capture::kFFlistEntrySize));
    shared->captureLog = std::fopen((folder + "CaptureStats.log").c_str(), "w");
    ASSERT_NE(shared->captureLog, nullptr);
    capture::FourProduct_MemClear(fp);
    capture::FourProduct_MemSetup(fp, 7, folder.c_str(), rows, cols, 8);
    fp->blockClock = capture_test::FixedClock;
    static std::vector<uint8_t> grey(rows * cols), bgr(rows * cols * 3);
    ch->k = 1;
    ch->fourProduct = fp;
    ch->rows = rows;
    ch->cols = cols;
    ch->grey = grey.data();
    capture::CreateFrameEvents(*ch);
    capture::CreateWriteEvents(*ch);
    ASSERT_TRUE(
        platform::StartThread([] { capture::CaptureThread(ch, shared); }, platform::ThreadPriority::Normal));
    ASSERT_TRUE(
        platform::StartThread([] { capture::WriterThread(ch, shared); }, platform::ThreadPriority::Normal));

    auto feed = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(platform::EventWait(ch->frameCompressedEvent, 10000));
            for (size_t p = 0; p < bgr.size(); ++p) bgr[p] = static_cast<uint8_t>(p * 7 + ch->frameCounter);
            ch->frameSlot = bgr.data();
            platform::EventSet(ch->frameGrabbedEvent);
        }
        ASSERT_TRUE(platform::EventWait(ch->frameCompressedEvent, 10000));
        platform::EventSet(ch->frameCompressedEvent); // leave it signalled for the next feed
    };

    feed(256); // frames 0..255: block 0 ends and is queued, its write not yet started
    EXPECT_EQ(shared->FFlistCount, -1);
    EXPECT_STREQ(shared->FFlist[0], "FF007_20110812_223015_123_0000000.bin");
    EXPECT_FALSE(std::filesystem::exists(folder + "FF007_20110812_223015_123_0000000.bin"));
    feed(1); // frame 256 starts block 1 and the write of block 0
    ASSERT_TRUE(platform::EventWait(ch->writeDoneEvent, 10000));
    platform::EventSet(ch->writeDoneEvent);
    EXPECT_EQ(std::filesystem::file_size(folder + "FF007_20110812_223015_123_0000000.bin"),
              20u + 4 * rows * cols);
    feed(255); // up to frame 511: block 1 queued after block 0's write is done
    EXPECT_EQ(shared->FFlistCount, 0);
    EXPECT_STREQ(shared->FFlist[1], "FF007_20110812_223015_123_0000256.bin");
    EXPECT_EQ(ch->frameCounter, 512);

    std::fflush(shared->captureLog);
    std::string log = ReadAll(folder + "CaptureStats.log");
    size_t first = log.find(" Cap1 frame 127 mod 128\n");
    size_t second = log.find(" Cap1 frame 255 mod 0\n");
    size_t start = log.find(" Write1 start\n");
    size_t finis = log.find(" Write1 finis\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_LT(second, start);
    EXPECT_LT(start, finis);
    EXPECT_NE(log.find(" Cap1 frame 511 mod 0\n"), std::string::npos);
    EXPECT_EQ(log.find("Write1", finis + 8), std::string::npos); // block 1 is not written yet
}

TEST(CaptureThreads, FullBlockQueueKeepsItsNamesAndRefusesMore) {
    capture::CaptureShared* shared = new capture::CaptureShared();
    std::vector<char> storage(static_cast<size_t>(capture::kFFlistEntries) * capture::kFFlistEntrySize);
    shared->FFlist = reinterpret_cast<char(*)[capture::kFFlistEntrySize]>(storage.data());
    char name[64];
    for (int32_t i = 0; i < capture::kFFlistEntries; ++i) {
        std::snprintf(name, sizeof name, "FF001_20110812_223015_123_%07d.bin", i * 256 % 10000000);
        ASSERT_TRUE(capture::FFlistAppend(shared, name)) << i;
    }
    EXPECT_EQ(shared->FFlistCount, capture::kFFlistEntries - 2);
    EXPECT_FALSE(capture::FFlistAppend(shared, "FF001_20110812_223015_123_9999999.bin"));
    EXPECT_EQ(shared->FFlistCount, capture::kFFlistEntries - 2);
    EXPECT_STREQ(shared->FFlist[capture::kFFlistEntries - 1], name);
    EXPECT_STREQ(shared->FFlist[0], "FF001_20110812_223015_123_0000000.bin");
    delete shared;
}

} // namespace

namespace {

// Capture stopped right after a block's last frame: the block's name is queued but its write would
// start only at the next frame. The wrap-up starts it, and the file holds that block.
TEST(CaptureThreads, PendingWriteOfTheLastBlockIsStartedAtTheStop) {
    capture_test::Scratch scratch;
    static capture::CaptureShared* shared = new capture::CaptureShared();
    static capture::CaptureChannel* ch = new capture::CaptureChannel();
    static capture::FourProduct* fp = new capture::FourProduct();
    const int32_t rows = 4, cols = 8;
    static std::vector<char> list(static_cast<size_t>(capture::kFFlistEntries) * capture::kFFlistEntrySize);
    static std::vector<uint8_t> written(capture::kFFlistEntries);
    shared->FFlist = reinterpret_cast<char(*)[capture::kFFlistEntrySize]>(list.data());
    shared->FFwritten = written.data();
    capture::FourProduct_MemClear(fp);
    capture::FourProduct_MemSetup(fp, 9, scratch.path.c_str(), rows, cols, 4); // 16-frame blocks
    fp->blockClock = capture_test::FixedClock;
    static std::vector<uint8_t> grey(rows * cols), bgr(rows * cols * 3);
    ch->k = 2;
    ch->fourProduct = fp;
    ch->rows = rows;
    ch->cols = cols;
    ch->grey = grey.data();
    capture::CreateFrameEvents(*ch);
    capture::CreateWriteEvents(*ch);
    ASSERT_TRUE(
        platform::StartThread([] { capture::CaptureThread(ch, shared); }, platform::ThreadPriority::Normal));
    ASSERT_TRUE(
        platform::StartThread([] { capture::WriterThread(ch, shared); }, platform::ThreadPriority::Normal));

    // Block 0 (frames 0..15) then block 1 (16..31); pixel 0's green value is 100 + frame in block 1, so
    // its maximum (131) is in block 1 at frame 15 and no other block has it.
    for (int f = 0; f < 32; ++f) {
        ASSERT_TRUE(platform::EventWait(ch->frameCompressedEvent, 60000));
        std::fill(bgr.begin(), bgr.end(), static_cast<uint8_t>(f % 7));
        bgr[1] = static_cast<uint8_t>(f < 16 ? 10 : 100 + f);
        ch->frameSlot = bgr.data();
        platform::EventSet(ch->frameGrabbedEvent);
    }
    ASSERT_TRUE(platform::EventWait(ch->frameCompressedEvent, 60000)); // frame 31 folded: the stop
    ASSERT_EQ(shared->FFlistCount, 0);
    const std::string name1 = "FF009_20110812_223015_123_0000016.bin";
    EXPECT_STREQ(shared->FFlist[1], name1.c_str());
    EXPECT_FALSE(capture::FFlistEntryWritten(shared, 1));
    // Block 1's end waited for block 0's write (taking its done signal) before queueing block 1.
    EXPECT_TRUE(capture::FFlistEntryWritten(shared, 0));
    EXPECT_TRUE(std::filesystem::exists(scratch.path + "FF009_20110812_223015_123_0000000.bin"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path + name1));

    capture::StartPendingWrite(ch);
    ASSERT_TRUE(platform::EventWait(ch->writeDoneEvent, 60000));
    EXPECT_TRUE(capture::FFlistEntryWritten(shared, 1));
    std::string ff = ReadAll(scratch.path + name1);
    ASSERT_EQ(ff.size(), 20u + 4 * rows * cols);
    EXPECT_EQ(static_cast<uint8_t>(ff[20]), 131);              // maximum of pixel 0
    EXPECT_EQ(static_cast<uint8_t>(ff[20 + rows * cols]), 15); // in the block's last frame
    EXPECT_EQ(static_cast<uint8_t>(ff[12]), 16);               // header: first frame 16
    EXPECT_FALSE(ch->writePending);
}

} // namespace

namespace {

// An FF file that cannot be written must be visible in the capture log, not only on the console: an
// incomplete write (a full disk) is logged and the night goes on; a file that cannot be created ends
// the night with its message in the log.
TEST(CaptureThreadsDeathTest, FFWriteFailuresReachTheCaptureLog) {
    capture_test::Scratch scratch;
    const std::string logPath = scratch.path + "CaptureStats.log";
    struct Case {
        const char* target; // where the block is written
        int code;           // exit code of the child
        std::string logged;
    } cases[] = {
        {"/dev/full", 0, " Incomplete write of FF file /dev/full \n"},
        {"/nonexistent-kvr-folder/FF.bin", 1,
         " Cannot open output file /nonexistent-kvr-folder/FF.bin for writing \nExiting program.\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                capture_test::ChildConsole();
                static capture::CaptureShared* shared = new capture::CaptureShared();
                static capture::CaptureChannel* ch = new capture::CaptureChannel();
                static capture::FourProduct* fp = new capture::FourProduct();
                static std::vector<uint8_t> written(capture::kFFlistEntries);
                shared->FFwritten = written.data();
                shared->captureLog = std::fopen(logPath.c_str(), "w");
                platform::ExitSetFatalLog(shared->captureLog, &shared->logLock);
                capture::FourProduct_MemClear(fp);
                capture::FourProduct_MemSetup(fp, 3, scratch.path.c_str(), 4, 8, 4);
                std::snprintf(fp->fullName[1], sizeof fp->fullName[1], "%s", c.target);
                ch->fourProduct = fp;
                capture::CreateWriteEvents(*ch);
                platform::EventWait(ch->writeDoneEvent, 0);
                if (!platform::StartThread([] { capture::WriterThread(ch, shared); },
                                           platform::ThreadPriority::Normal))
                    _exit(3);
                ch->writeSet = 1;
                ch->writeEntry = 5;
                platform::EventSet(ch->writeStartEvent);
                if (!platform::EventWait(ch->writeDoneEvent, 60000)) _exit(4);
                _exit(written[5] == 1 ? 0 : 5);
            },
            ::testing::ExitedWithCode(c.code), "")
            << c.target;
        std::string log = ReadAll(logPath);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

} // namespace
