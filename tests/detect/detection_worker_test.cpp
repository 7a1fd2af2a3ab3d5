// The detection worker's per-file steps: size rules and FFCorruptFilesLog.txt, the moon skip, the
// candidate measurement with its segment entries, the duplicate merge, and the thread's hand-off.
#include "detect/detection_worker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "astro/cal_file.h"
#include "astro/sky_coords.h"
#include "detect/detection_log.h"
#include "detect/meteor_segments.h"
#include "detect/reprocess_parameters.h"
#include "detect/scan_ff_image.h"
#include "engine/engine_state.h"
#include "ff_fixture.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "sync_probe.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An uncalibrated camera record at 25 frames per second; fovHeight 360 puts the whole sky in its field.
std::unique_ptr<astro::CalRecord> Cal(double fovHeight = 0.0) {
    auto cal = std::make_unique<astro::CalRecord>();
    std::memset(cal.get(), 0, sizeof *cal);
    capture::TimeStamp T0 = {2011, 8, 12, 0, 0, 0, 0};
    astro::SetUncalibrated(cal.get(), T0, 25.0);
    cal->fovHeight = fovHeight;
    return cal;
}

struct Worker {
    detect::DetectionWorker* w;
    std::string folder;
    explicit Worker(const detect::ReprocessParameters& p) {
        folder = fixture::TempFolder() + "w" + std::to_string(counter++) + "/";
        platform::MakeFolders(folder);
        w = detect::NewDetectionWorkerWith(
            p, (std::string(KVR_SOURCE_DIR) + "/config/program/LASTSETTINGS.txt").c_str());
    }
    ~Worker() { detect::FreeDetectionWorker(w); }
    std::string CorruptLog() {
        std::fflush(w->corruptLog);
        return ReadAll(folder + "FFCorruptFilesLog.txt");
    }
    static int counter;
};
int Worker::counter = 0;

void WriteBytes(const std::string& path, size_t n) {
    std::vector<char> bytes(n, 0);
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)n);
}

// A 640 x 480 FF file (1228820 bytes) dated on the full moon of 13 August 2011.
std::string FullMoonFile(const std::string& folder, size_t extraBytes = 0) {
    auto p = fixture::QuietPlanes(480, 640, 8);
    std::string path = fixture::WriteFF(p, folder, "FF001_20110813_183000_000_0000256.bin");
    if (extraBytes) std::ofstream(path, std::ios::binary | std::ios::app).write("x", 1);
    return path;
}

TEST(DetectionWorker, SizeRulesAndTheCorruptLog) {
    Worker t(fixture::SearchParameters());
    auto cal = Cal(360.0); // moon always in the field: a file that passes the size rules is then skipped
    detect::DetectionLog log;
    std::atomic<int32_t> count{0};

    // 1. The first file is too small: reported, and the next file is again a reference candidate.
    std::string small = t.folder + "FF001_20110813_182900_000_0000000.bin";
    WriteBytes(small, 300000);
    EXPECT_EQ(detect::ProcessFFfile(t.w, small.c_str(), *cal, &log, &count), detect::kFileTooSmall);
    // 2. A missing file.
    std::string missing = t.folder + "FF001_20110813_182901_000_0000000.bin";
    EXPECT_EQ(detect::ProcessFFfile(t.w, missing.c_str(), *cal, &log, &count), detect::kFileNotFound);
    // 3. A full-size file becomes the reference (and is then skipped for the moon).
    std::string ref = FullMoonFile(t.folder);
    EXPECT_EQ(detect::ProcessFFfile(t.w, ref.c_str(), *cal, &log, &count), detect::kFileMoon);
    // 4. One byte more than the reference.
    std::string wrong = t.folder + "FF001_20110813_183100_000_0000512.bin";
    WriteBytes(wrong, 1228821);
    EXPECT_EQ(detect::ProcessFFfile(t.w, wrong.c_str(), *cal, &log, &count), detect::kFileWrongSize);
    // 5. A small file after the reference is a wrong-size file, not a reference candidate.
    EXPECT_EQ(detect::ProcessFFfile(t.w, small.c_str(), *cal, &log, &count), detect::kFileWrongSize);

    EXPECT_EQ(t.CorruptLog(), "Ref file size of 300000 bytes too small - less than 1/2res NTSC for "
                              "FF001_20110813_182900_000_0000000.bin\n"
                              "File not found = FF001_20110813_182901_000_0000000.bin\n"
                              "Ref file is of size 1228820 bytes for FF001_20110813_183000_000_0000256.bin\n"
                              "Wrong size file at 1228821 bytes for FF001_20110813_183100_000_0000512.bin\n"
                              "Wrong size file at 300000 bytes for FF001_20110813_182900_000_0000000.bin\n");
    EXPECT_EQ(count.load(), 0);
}

// Each corrupt-file line is on the disk as soon as it is written, and the new log's name in its folder.
TEST(DetectionWorker, CorruptFileLinesAreSyncedToTheDisk) {
    Worker t(fixture::SearchParameters());
    auto cal = Cal(360.0);
    detect::DetectionLog log;
    std::atomic<int32_t> count{0};
    sync_probe::Take();
    std::string missing = t.folder + "FF001_20110813_182901_000_0000000.bin";
    EXPECT_EQ(detect::ProcessFFfile(t.w, missing.c_str(), *cal, &log, &count), detect::kFileNotFound);
    std::vector<sync_probe::Sync> syncs = sync_probe::Take();
    const std::string corrupt = t.folder + "FFCorruptFilesLog.txt";
    EXPECT_GE(sync_probe::Find(syncs, t.folder, true), 0) << "the folder of the new log was not synced";
    long at = sync_probe::Find(syncs, corrupt, false);
    ASSERT_GE(at, 0) << "the corrupt-file line was not synced";
    EXPECT_EQ(syncs[at].size, static_cast<int64_t>(ReadAll(corrupt).size()));
    EXPECT_EQ(ReadAll(corrupt), "File not found = FF001_20110813_182901_000_0000000.bin\n");
}

TEST(DetectionWorker, MoonSkipDependsOnFieldAndThreshold) {
    struct Case {
        double fovHeight, threshold;
        detect::FileOutcome expected;
    };
    // A camera whose field takes in the whole sky skips the full-moon file unless the threshold is 1;
    // an uncalibrated camera (fovHeight 0) never has the moon in its field. A file that is not skipped
    // is read and scanned.
    const Case cases[] = {{360.0, 0.5, detect::kFileMoon},
                          {360.0, 1.0, detect::kFileProcessed},
                          {0.0, 0.0, detect::kFileProcessed}};
    for (const Case& c : cases) {
        auto p = fixture::SearchParameters();
        p.moonthreshold = c.threshold;
        Worker t(p);
        auto cal = Cal(c.fovHeight);
        detect::DetectionLog log;
        std::string path = FullMoonFile(t.folder);
        EXPECT_EQ(detect::ProcessFFfile(t.w, path.c_str(), *cal, &log, nullptr), c.expected)
            << c.fovHeight << " " << c.threshold;
    }
}

TEST(DetectionWorker, DamagedFileOfTheRightSizeIsSkippedNotFatal) {
    Worker t(fixture::SearchParameters());
    auto cal = Cal();
    detect::DetectionLog log;
    std::string path = t.folder + "FF001_20110813_183000_000_0000256.bin";
    WriteBytes(path, 1228820); // all zero: 0 rows
    EXPECT_EQ(detect::ProcessFFfile(t.w, path.c_str(), *cal, &log, nullptr), detect::kFileUnreadable);
    EXPECT_NE(t.CorruptLog().find("for FF001_20110813_183000_000_0000256.bin\n"), std::string::npos);
}

// A whole FF file of rows x cols (20 + 4 x rows x cols bytes) under the given name; cut to keepBytes when
// that is not 0 (a file a full disk cut short).
std::string FFFile(const std::string& folder, const std::string& name, int32_t rows, int32_t cols,
                   long keepBytes = 0) {
    std::string path = fixture::WriteFF(fixture::QuietPlanes(rows, cols, 8), folder, name);
    if (keepBytes > 0) {
        EXPECT_EQ(truncate(path.c_str(), keepBytes), 0);
    }
    return path;
}

TEST(DetectionWorker, OnlyAFileReadWholeBecomesItsCamerasReference) {
    Worker t(fixture::SearchParameters());
    auto cal = Cal(360.0); // a file that passes the size rules and is read is then skipped for the moon
    detect::DetectionLog log;
    struct Step {
        std::string name;
        int32_t rows, cols;
        long keepBytes;
        detect::FileOutcome expected;
    };
    const Step steps[] = {
        // Camera 1's first file, cut short by a full disk: unreadable, and not the reference.
        {"FF001_20110813_183000_000_0000000.bin", 480, 640, 815104, detect::kFileUnreadable},
        // A damaged header naming 1280 rows of 240 (the same length): the engine cannot take it.
        {"FF001_20110813_183010_000_0000256.bin", 1280, 240, 0, detect::kFileUnreadable},
        // The first whole file becomes the reference; the next whole file has its size.
        {"FF001_20110813_183020_000_0000512.bin", 480, 640, 0, detect::kFileMoon},
        {"FF001_20110813_183030_000_0000768.bin", 480, 640, 0, detect::kFileMoon},
        // Camera 2 of another size has a reference of its own, and holds its files to it.
        {"FF002_20110813_183000_000_0000000.bin", 240, 320, 0, detect::kFileMoon},
        {"FF002_20110813_183010_000_0000256.bin", 480, 640, 0, detect::kFileWrongSize},
        // After its reference a cut file of camera 1 is a wrong-size file, as before.
        {"FF001_20110813_183040_000_0001024.bin", 480, 640, 815104, detect::kFileWrongSize},
    };
    for (const Step& step : steps) {
        std::string path = FFFile(t.folder, step.name, step.rows, step.cols, step.keepBytes);
        EXPECT_EQ(detect::ProcessFFfile(t.w, path.c_str(), *cal, &log, nullptr), step.expected) << step.name;
    }
    EXPECT_EQ(t.CorruptLog(), "Unreadable file (has a length that disagrees with its header) for "
                              "FF001_20110813_183000_000_0000000.bin\n"
                              "Unreadable file (has a 1280 x 240 image the detection engine cannot take) for "
                              "FF001_20110813_183010_000_0000256.bin\n"
                              "Ref file is of size 1228820 bytes for FF001_20110813_183020_000_0000512.bin\n"
                              "Ref file is of size 307220 bytes for FF002_20110813_183000_000_0000000.bin\n"
                              "Wrong size file at 1228820 bytes for FF002_20110813_183010_000_0000256.bin\n"
                              "Wrong size file at 815104 bytes for FF001_20110813_183040_000_0001024.bin\n");
}

// The frame images of a file that cannot be had end the program with the worker's memory message and
// the engine stop. The child's address space is capped just above what it already uses, so the first
// large allocation after the file is read fails. (The sanitizers reserve their own address space up
// front and end the program themselves on a failed allocation, so this runs in the plain build only.)
TEST(DetectionWorkerDeathTest, ScanMemoryThatCannotBeHadStopsWithTheMemoryMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address space cap does not apply under AddressSanitizer";
#else
    auto p = fixture::SearchParameters();
    p.moonthreshold = 1.0;
    Worker t(p);
    auto cal = Cal();
    std::string path = FFFile(t.folder, "FF001_20110813_183000_000_0000000.bin", 480, 640);
    std::string out = t.folder + "stdout.txt";
    ASSERT_EQ(capture::FourProduct_ReadFFChecked(path.c_str(), &t.w->ff), capture::kFFReadOk);
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            std::freopen(out.c_str(), "w", stdout);
            std::setvbuf(stdin, nullptr, _IONBF, 0);
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            // Address space in use now, plus 256 KiB: the engine's tables for the image (its frame
            // ring, into which the scan rebuilds the frames, among them) do not fit.
            long pages = 0;
            std::FILE* statm = std::fopen("/proc/self/statm", "r");
            if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
            std::fclose(statm);
            rlimit cap = {};
            cap.rlim_cur = cap.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + 256 * 1024;
            if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(4);
            std::vector<detect::ScannedCandidate> found;
            detect::ScanFFImage(&t.w->ff, t.w->settingsPath, 10, &found);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    std::string text = ReadAll(out);
    EXPECT_EQ(text, " Not enough memory for the engine's tables of a 640 x 480 image \n"
                    "\n Enter any number and CR to exit program \n");
#endif
}

TEST(DetectionWorkerDeathTest, CorruptLogOrBuffersThatCannotBeMadeStopTheProgram) {
    struct Case {
        const char* what;
        bool badFolder;
        int32_t maxmeteors;
        const char* message;
    };
    const Case cases[] = {
        {"corrupt log", true, 50,
         " Cannot open FF corrupt log file /nonexistent-kvr-folder/FFCorruptFilesLog.txt for writing \n"},
        {"negative maxmeteors", false, -1, " ====> ERROR: Memory not allocated in Thread_ReprocessFFfile\n"},
    };
    for (const Case& c : cases) {
        auto p = fixture::SearchParameters();
        p.maxmeteors = c.maxmeteors;
        p.moonthreshold = 1.0;
        Worker t(p);
        if (c.badFolder)
            std::snprintf(t.w->corruptLogFolder, sizeof t.w->corruptLogFolder, "/nonexistent-kvr-folder/");
        auto cal = Cal();
        std::string path = FullMoonFile(t.folder);
        std::string out = t.folder + "stdout.txt";
        EXPECT_EXIT(
            {
                std::freopen("/dev/null", "r", stdin);
                std::freopen(out.c_str(), "w", stdout);
                detect::DetectionLog log;
                detect::ProcessFFfile(t.w, path.c_str(), *cal, &log, nullptr);
            },
            ::testing::ExitedWithCode(1), "")
            << c.what;
        std::string text = ReadAll(out);
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find("\n Enter any number and CR to exit program \n"), std::string::npos) << c.what;
    }
}

// ---- Candidates, segment entries and merge ----

// An FF file of 48 x 96, 64 frames, with a meteor in frames 40..42 moving 5 columns per frame: its
// odd row (21) at columns c, c+1 and its even row (20) at c+2, c+3, where c = 10 + 5 (f - 40).
struct CandidateFile {
    Worker t;
    std::unique_ptr<astro::CalRecord> cal = Cal();
    detect::FileScan s = {};
    std::vector<detect::MeteorDetection> table;
    std::vector<detect::MeteorSegment> segments;
    explicit CandidateFile(const detect::ReprocessParameters& p) : t(p) {
        auto planes = fixture::QuietPlanes(48, 96, 6);
        for (int32_t f = 40; f <= 42; ++f) {
            int32_t c = 10 + 5 * (f - 40);
            for (int32_t dc = 0; dc <= 1; ++dc) {
                fixture::Put(planes, 21, c + dc, f, 200);
                fixture::Put(planes, 20, c + 2 + dc, f, 150);
            }
        }
        std::string path = fixture::WriteFF(planes, t.folder, "FF007_20110812_223015_123_0000256.bin");
        EXPECT_EQ(capture::FourProduct_ReadFFChecked(path.c_str(), &t.w->ff), capture::kFFReadOk);
        table.resize(p.maxmeteors > 0 ? p.maxmeteors : 1);
        segments.resize(2 * p.maxsegments + 1);
        s.cal = cal.get();
        std::snprintf(s.ffName, sizeof s.ffName, "FF007_20110812_223015_123_0000256.bin");
        s.camera = 7;
        s.jFile = capture::JulianDate(2011, 8, 12, 22, 30, 15, 123);
        s.lastFrame = 63;
        s.threshold = 100;
        s.table = table.data();
        s.segments = segments.data();
    }
    engine::StreakCandidate Candidate(int32_t col = 21) const {
        engine::StreakCandidate c = {};
        c.status = 1;
        c.rho = -12.5f;
        c.phi = 90.0f;
        c.hnr = 12.3f;
        c.mle = 8.5f;
        c.bin = 3.25f;
        c.length = 10; // 5 pixels per frame
        c.peakrow = 20;
        c.peakcol = (int16_t)col;
        return c;
    }
};

TEST(DetectionWorker, CandidateRecordProgressive) {
    CandidateFile f(fixture::SearchParameters());
    f.t.w->params->interlace = 0;
    f.s.table[0] = {};
    detect::TakeCandidate(f.t.w, &f.s, f.Candidate(), 41);
    ASSERT_EQ(f.s.count, 1);
    const detect::MeteorDetection& d = f.s.table[0];
    EXPECT_STREQ(d.ffName, "FF007_20110812_223015_123_0000256.bin");
    EXPECT_STREQ(d.calName, "Uncalibrated");
    EXPECT_EQ(d.camera, 7);
    EXPECT_EQ(d.meteor, 1);
    EXPECT_EQ(d.segments, 3);
    EXPECT_DOUBLE_EQ(d.fps, 25.0);
    EXPECT_DOUBLE_EQ(d.pixelsPerFrame, 5.0);
    EXPECT_DOUBLE_EQ(d.rho, -12.5);
    EXPECT_DOUBLE_EQ(d.bin, 3.25);
    EXPECT_EQ(d.seedFrame, 41);
    EXPECT_EQ(d.verdict, detect::Verdict::Written);
    EXPECT_EQ(d.frame[0], 40.0);
    EXPECT_EQ(d.frame[2], 42.0);
    EXPECT_EQ(d.intensity[1], 2 * 180 + 2 * 130);
    // Sky positions come from the meteor position chain for each entry's frame and place.
    detect::FillSkyPositions(&f.s.table[0], *f.cal, f.s.jFile);
    for (int k = 0; k < 3; ++k) {
        auto sky = astro::MeteorPosition(*f.cal, f.s.jFile, d.frame[k], d.column[k], d.row[k]);
        EXPECT_DOUBLE_EQ(d.ra[k], sky.ra);
        EXPECT_DOUBLE_EQ(d.dec[k], sky.dec);
        EXPECT_DOUBLE_EQ(d.azimuth[k], sky.azimuth);
        EXPECT_DOUBLE_EQ(d.elevation[k], sky.elevation);
    }
}

TEST(DetectionWorker, InterlacedEntriesTakeTheFieldsInOrder) {
    struct Case {
        int32_t interlace;
        bool oddFirst;
    };
    // 1: odd rows first; 2: even rows first; any other value is taken as 2.
    for (Case c : {Case{1, true}, Case{2, false}, Case{3, false}}) {
        auto p = fixture::SearchParameters();
        p.interlace = c.interlace;
        CandidateFile f(p);
        detect::TakeCandidate(f.t.w, &f.s, f.Candidate(), 41);
        ASSERT_EQ(f.s.count, 1);
        const detect::MeteorDetection& d = f.s.table[0];
        ASSERT_EQ(d.segments, 6) << c.interlace;
        detect::FillSkyPositions(&f.s.table[0], *f.cal, f.s.jFile);
        const double frames[6] = {40, 40.5, 41, 41.5, 42, 42.5};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(d.frame[k], frames[k]);
            bool odd = (k % 2 == 0) == c.oddFirst; // entry from the odd rows
            double col = 10 + 5 * (k / 2) + (odd ? 0.5 : 2.5);
            EXPECT_NEAR(d.column[k], col, 0.3) << c.interlace << " entry " << k;
            EXPECT_NEAR(d.row[k], odd ? 21.0 : 20.0, 0.3);
            EXPECT_EQ(d.intensity[k], odd ? 2 * 180 : 2 * 130);
            auto sky = astro::MeteorPosition(*f.cal, f.s.jFile, frames[k], d.column[k], d.row[k]);
            EXPECT_DOUBLE_EQ(d.ra[k], sky.ra);
        }
    }
}

TEST(DetectionWorker, CandidateNumbersAndDrops) {
    auto p = fixture::SearchParameters();
    p.maxmeteors = 1;
    CandidateFile f(p);
    // One segment only (far from the meteor, nothing around it): dropped without a number.
    detect::TakeCandidate(f.t.w, &f.s, f.Candidate(80), 10);
    EXPECT_EQ(f.t.w->lastSegmentCount, 1);
    EXPECT_EQ(f.s.meteorNumber, 0);
    EXPECT_EQ(f.s.count, 0);
    detect::TakeCandidate(f.t.w, &f.s, f.Candidate(), 41);
    EXPECT_EQ(f.s.count, 1);
    // Over maxmeteors: dropped, but the number is used up.
    detect::TakeCandidate(f.t.w, &f.s, f.Candidate(), 41);
    EXPECT_EQ(f.s.count, 1);
    EXPECT_EQ(f.s.meteorNumber, 2);
    EXPECT_EQ(f.s.table[0].meteor, 1);
}

TEST(DetectionWorker, SegmentThreshold) {
    EXPECT_EQ(detect::SegmentThreshold(30, 1.5, 20), 45);
    EXPECT_EQ(detect::SegmentThreshold(11, 1.5, 20), 20);
    EXPECT_EQ(detect::SegmentThreshold(15, 1.5, 20), 22); // trunc(22.5)
    // A factor beyond 32 bits holds the threshold at the largest value rather than wrapping.
    EXPECT_EQ(detect::SegmentThreshold(255, 1e300, 20), INT32_MAX);
}

// Two-entry detections for the merge.
detect::MeteorDetection Det(double rho, double phi, int32_t seed, double mle, double col) {
    detect::MeteorDetection d = {};
    d.fps = 25.0;
    d.rho = rho;
    d.phi = phi;
    d.seedFrame = seed;
    d.mle = mle;
    d.segments = 2;
    for (int k = 0; k < 2; ++k) {
        d.frame[k] = seed + k;
        d.column[k] = col + 5 * k;
        d.row[k] = 100;
    }
    return d;
}

// The rule that dropped each detection ("" for one to be written); every one dropped is joined.
std::vector<std::string> Merged(std::vector<detect::MeteorDetection> t) {
    detect::MergeDuplicates(t.data(), (int32_t)t.size(), fixture::SearchParameters());
    std::vector<std::string> m;
    for (auto& d : t) {
        EXPECT_EQ(d.verdict == detect::Verdict::Written, d.rule == nullptr);
        EXPECT_TRUE(d.verdict == detect::Verdict::Written || d.verdict == detect::Verdict::Joined);
        m.push_back(d.rule ? d.rule : "");
    }
    return m;
}

using Rules = std::vector<std::string>;
const std::string kLine = detect::kRuleSameLine, kPlace = detect::kRuleSamePlace;

TEST(DetectionWorker, MergeDuplicates) {
    // Same line, seed frames 3 apart at 25 fps with a tolerance of 0.5 s: the smaller mle loses; with
    // equal mle the first in the table loses.
    EXPECT_EQ(Merged({Det(50, 10, 10, 5.0, 100), Det(50, 10, 13, 7.0, 300)}), (Rules{kLine, ""}));
    EXPECT_EQ(Merged({Det(50, 10, 10, 7.0, 100), Det(50, 10, 13, 5.0, 300)}), (Rules{"", kLine}));
    EXPECT_EQ(Merged({Det(50, 10, 10, 6.0, 100), Det(50, 10, 13, 6.0, 300)}), (Rules{kLine, ""}));
    // Seed frames 13 apart (not below 12.5): different meteors.
    EXPECT_EQ(Merged({Det(50, 10, 10, 5.0, 100), Det(50, 10, 23, 7.0, 300)}), (Rules{"", ""}));
    // Different lines but a shared segment position in the same frame: duplicates by the segment test.
    EXPECT_EQ(Merged({Det(50, 10, 10, 5.0, 100), Det(150, 60, 11, 7.0, 106)}), (Rules{kPlace, ""}));
    EXPECT_EQ(Merged({Det(50, 10, 10, 7.0, 100), Det(150, 60, 11, 5.0, 106)}), (Rules{"", kPlace}));
    // Different lines, the same frames, far apart: both stay.
    EXPECT_EQ(Merged({Det(50, 10, 10, 5.0, 100), Det(150, 60, 11, 7.0, 200)}), (Rules{"", ""}));
    // Three of one meteor: the strongest survives (the first loses to the second, the third to it).
    EXPECT_EQ(Merged({Det(50, 10, 10, 5.0, 100), Det(50, 10, 12, 7.0, 300), Det(50, 10, 14, 6.0, 500)}),
              (Rules{kLine, "", kLine}));
}

// ---- The thread ----

TEST(DetectionWorker, ThreadHandsOffAndSignalsDone) {
    // Program folder with the two settings files; a too-small file and a moon-skipped file are handed
    // over in turn, and each ends with detectDoneEvent set.
    std::string folder = fixture::TempFolder() + "thread/";
    platform::MakeFolders(folder);
    std::string src = std::string(KVR_SOURCE_DIR) + "/config/program/";
    platform::CopyFile(src + "LASTSETTINGS.txt", folder + "LASTSETTINGS.txt");
    platform::CopyFile(src + "ReprocessParameters.txt", folder + "ReprocessParameters.txt");

    // The thread lives until the process ends, so its record does too.
    // (Never destroyed: a condition variable must not be destroyed under its waiting thread.)
    static detect::DetectionHandoff& h = *new detect::DetectionHandoff;
    static std::atomic<int32_t> running{1};
    static detect::DetectionLog& log = *new detect::DetectionLog;
    static astro::CalRecord* cal = Cal(360.0).release();
    detect::DetectionHandoffInit(&h);
    std::snprintf(h.programFolder, sizeof h.programFolder, "%s", folder.c_str());
    h.captureRunning = &running;
    h.detectionLog = &log;
    h.detectCal = cal;
    h.meteorCount.store(5);
    ASSERT_TRUE(
        platform::StartThread([] { detect::Thread_ReprocessFFfile(&h); }, platform::ThreadPriority::Idle));

    std::string small = folder + "FF001_20110813_182900_000_0000000.bin";
    WriteBytes(small, 300000);
    std::string moon = FullMoonFile(folder);
    for (const std::string& path : {small, moon}) {
        ASSERT_TRUE(platform::EventWait(h.detectDoneEvent, 10000));
        platform::EventReset(h.detectDoneEvent);
        std::snprintf(h.detectPath, sizeof h.detectPath, "%s", path.c_str());
        platform::EventSet(h.detectStartEvent);
        running.store(0);
    }
    ASSERT_TRUE(platform::EventWait(h.detectDoneEvent, 10000));
    EXPECT_EQ(h.meteorCount.load(), 0); // set to 0 at the thread's start
    std::string corrupt = ReadAll(folder + "FFCorruptFilesLog.txt");
    EXPECT_NE(corrupt.find("Ref file size of 300000 bytes too small"), std::string::npos) << corrupt;
    EXPECT_NE(corrupt.find("Ref file is of size 1228820 bytes for FF001_20110813_183000_000_0000256.bin"),
              std::string::npos)
        << corrupt;
}

} // namespace

namespace {

// The run names the corrupt-log folder during its start-up, after the worker thread has started; the
// worker must take the folder given up to the first hand-off, not whatever it saw at its own start.
TEST(DetectionWorker, CorruptLogFolderSetAfterTheThreadStartedIsUsed) {
    std::string folder = fixture::TempFolder() + "late/";
    std::string logFolder = folder + "logs/";
    platform::MakeFolders(logFolder);
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } remove{folder};
    std::string src = std::string(KVR_SOURCE_DIR) + "/config/program/";
    platform::CopyFile(src + "LASTSETTINGS.txt", folder + "LASTSETTINGS.txt");
    platform::CopyFile(src + "ReprocessParameters.txt", folder + "ReprocessParameters.txt");

    static detect::DetectionHandoff& h = *new detect::DetectionHandoff;
    static astro::CalRecord* cal = Cal(360.0).release();
    detect::DetectionHandoffInit(&h);
    std::snprintf(h.programFolder, sizeof h.programFolder, "%s", folder.c_str());
    h.detectCal = cal;
    h.meteorCount.store(-1);
    ASSERT_TRUE(
        platform::StartThread([] { detect::Thread_ReprocessFFfile(&h); }, platform::ThreadPriority::Idle));
    // The count is set to 0 once the worker has read its settings and is about to wait for a file.
    while (h.meteorCount.load() != 0) platform::SleepMs(1);

    std::snprintf(h.corruptLogFolder, sizeof h.corruptLogFolder, "%s", logFolder.c_str());
    std::string small = folder + "FF001_20110813_182900_000_0000000.bin";
    WriteBytes(small, 300000);
    ASSERT_TRUE(platform::EventWait(h.detectDoneEvent, 10000));
    platform::EventReset(h.detectDoneEvent);
    std::snprintf(h.detectPath, sizeof h.detectPath, "%s", small.c_str());
    platform::EventSet(h.detectStartEvent);
    ASSERT_TRUE(platform::EventWait(h.detectDoneEvent, 60000));
    EXPECT_FALSE(std::filesystem::exists(folder + "FFCorruptFilesLog.txt"));
    EXPECT_NE(ReadAll(logFolder + "FFCorruptFilesLog.txt").find("Ref file size of 300000 bytes too small"),
              std::string::npos);
}

} // namespace
