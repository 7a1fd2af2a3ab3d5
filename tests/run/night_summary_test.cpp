// The night summary's per-camera counts from the block queue and the detection outcomes.
#include "run/night_summary.h"

#include "detect/detection_worker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

TEST(NightSummary, CountsPerCameraFromTheQueueAndTheOutcomes) {
    auto names = std::make_unique<char[][capture::kFFlistEntrySize]>(capture::kFFlistEntries);
    auto tally = std::make_unique<run::NightTally>();
    struct Entry {
        int camera;
        int32_t outcome, meteors;
    } entries[] = {
        {1, detect::kFileProcessed, 2},
        {2, detect::kFileProcessed, 0},
        {1, detect::kFileMoon, 0},
        {2, detect::kFileWrongSize, 0},
        {1, detect::kFileUnreadable, 0},
        {2, run::kOutcomeNoCalibration, 0},
        {1, detect::kFileProcessed, 1},
        {2, detect::kFileProcessed, 3},
        // Not collected when the run ended (the drain was stopped):
        {1, 0, 0},
        {2, 0, 0},
        {2, 0, 0},
    };
    int32_t n = 0;
    for (const Entry& e : entries) {
        std::snprintf(names[n], capture::kFFlistEntrySize, "FF%03d_20261215_020000_000_%07d.bin", e.camera,
                      n * 256);
        run::TallyFile(tally.get(), n, e.outcome, e.meteors);
        ++n;
    }
    const int32_t cameras[2] = {1, 2}, writeSwitch[2] = {1, 1}, dropped[2] = {4, 0};
    run::NightSummary s;
    run::SummariseCameras(names.get(), n, *tally, 7, cameras, writeSwitch, dropped, &s);
    EXPECT_EQ(s.cam[0].written, 5);
    EXPECT_EQ(s.cam[1].written, 6);
    EXPECT_EQ(s.cam[0].meteors, 3);
    EXPECT_EQ(s.cam[1].meteors, 3);
    EXPECT_EQ(s.cam[0].searched, 2);
    EXPECT_EQ(s.cam[1].searched, 2);
    EXPECT_EQ(s.cam[0].skippedMoon, 1);
    EXPECT_EQ(s.cam[0].skippedUnreadable, 1);
    EXPECT_EQ(s.cam[1].skippedSize, 1);
    EXPECT_EQ(s.cam[1].skippedNoCal, 1);
    EXPECT_EQ(s.cam[0].backlog, 1);
    EXPECT_EQ(s.cam[1].backlog, 2);
    EXPECT_EQ(s.cam[0].dropped, 4);
    std::string text = run::FormatNightSummary(s);
    EXPECT_NE(text.find(" FF files written                          5           6\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" Not searched at the end                   1           2\n"), std::string::npos)
        << text;

    // A camera whose files are not written counts none.
    const int32_t oneWritten[2] = {1, 0};
    run::SummariseCameras(names.get(), n, *tally, 7, cameras, oneWritten, dropped, &s);
    EXPECT_EQ(s.cam[0].written, 5);
    EXPECT_EQ(s.cam[1].written, 0);
    EXPECT_EQ(s.cam[1].meteors, 0);
}

} // namespace

namespace {

// A night that could not keep everything says so at the summary's end; a night that kept everything
// has the summary it always had.
TEST(NightSummary, FailedArchiveCopiesAndWritesAreCountedOnlyWhenThereAreAny) {
    struct Case {
        int32_t ff, archive, writes;
        const char* lines; // "" when none
    };
    const Case cases[] = {
        {0, 0, 0, ""},
        {0, 3, 0, " Archive copies failed 3: the captured files stay in CapturedFiles\n"},
        {0, 0, 2, " Meteor log or export writes failed 2\n"},
        {4, 1, 1,
         " FF files written incompletely 4\n Archive copies failed 1: the captured files stay in "
         "CapturedFiles\n"
         " Meteor log or export writes failed 1\n"},
    };
    run::NightSummary plain;
    const std::string kept = run::FormatNightSummary(plain);
    for (const Case& c : cases) {
        run::NightSummary s;
        s.ffWriteFailures = c.ff;
        s.archiveFailures = c.archive;
        s.writeFailures = c.writes;
        EXPECT_EQ(run::FormatNightSummary(s), kept.substr(0, kept.size() - 1) + c.lines + "\n") << c.lines;
    }
}

} // namespace

namespace {

// Half an hour of files of camera 1 every 10.24 s from 22:00:00 UTC with a cloud over the stars from
// 22:10:00 to 22:20:00; camera 2 is clear. The summary names the cloud's stretch in UTC and leaves the
// clear camera without one; a night without star figures keeps its summary as it was.
TEST(NightSummary, StarsLostUnderACloudInUtc) {
    auto names = std::make_unique<char[][capture::kFFlistEntrySize]>(capture::kFFlistEntries);
    auto tally = std::make_unique<run::NightTally>();
    int32_t n = 0;
    for (int32_t i = 0; i < 176; ++i) {
        const int32_t t = 22 * 3600 + (i * 1024 + 50) / 100; // seconds of the day
        for (int camera = 1; camera <= 2; ++camera) {
            std::snprintf(names[n], capture::kFFlistEntrySize, "FF%03d_20261215_%02d%02d%02d_000_%07d.bin",
                          camera, t / 3600, t / 60 % 60, t % 60, i * 256);
            run::TallyFile(tally.get(), n, detect::kFileProcessed, 0);
            const bool cloud = camera == 1 && t >= 22 * 3600 + 600 && t < 22 * 3600 + 1200;
            run::TallyStars(tally.get(), n, 40, cloud ? 6 : 37, 2.5);
            ++n;
        }
    }
    const int32_t cameras[2] = {1, 2}, writeSwitch[2] = {1, 1}, dropped[2] = {0, 0};
    run::NightSummary s;
    run::SummariseCameras(names.get(), n, *tally, n - 1, cameras, writeSwitch, dropped, &s);
    ASSERT_EQ(s.cam[0].starsLostCount, 1);
    EXPECT_EQ(s.cam[1].starsLostCount, 0);
    std::string text = run::FormatNightSummary(s);
    EXPECT_NE(text.find(" Stars lost, camera 001: 22:10:0"), std::string::npos) << text;
    EXPECT_NE(text.find(" to 22:19:5"), std::string::npos) << text;
    EXPECT_EQ(text.find(" Stars lost, camera 002"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            " Stars in the field, camera 002: 6512 of 7040 found (92%) in 176 files, mean FWHM 2.50 px\n"),
        std::string::npos)
        << text;

    for (int32_t i = 0; i < n; ++i) run::TallyFile(tally.get(), i, detect::kFileProcessed, 0);
    run::SummariseCameras(names.get(), n, *tally, n - 1, cameras, writeSwitch, dropped, &s);
    EXPECT_EQ(run::FormatNightSummary(s).find("Stars"), std::string::npos);
}

} // namespace
