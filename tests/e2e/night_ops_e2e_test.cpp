// A simulated night with the operator's housekeeping rule and the night summary: older nights removed
// at the start (each a capture-log line), meteor-free FF files removed after their detection, and the
// summary's numbers checked against what the night left on disk and in its logs.
#include "e2e/run_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;

struct FolderGuard {
    std::string path;
    ~FolderGuard() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A file's detection may wait long for the CPU on a busy machine (and under the sanitizers): the
// watchdogs are lengthened so that only a stuck worker, not a slow one, ends the night.
const std::string kPatientWatchdog = "KVR_WATCHDOG_MS=900000";

// Camera number (1 or 2) of an FF name "FFccc_...".
int CameraOf(const std::string& ff) {
    return std::stoi(ff.substr(2, 3));
}

TEST(NightOpsE2E, HousekeepingAndTheSummaryMatchWhatTheNightLeft) {
    std::string root = e2e::StationRoot("nightops");
    FolderGuard guard{root};
    // Two older nights without meteors; the rule keeps one.
    for (const char* stamp : {"2026_12_01_17_00_00", "2026_12_02_17_00_00"}) {
        fs::create_directories(root + "ORVE/CapturedFiles/" + stamp);
        std::ofstream(root + "ORVE/CapturedFiles/" + stamp + "/FF001_old.bin") << "old";
    }
    std::string truth1 = root + "truth1.txt", truth2 = root + "truth2.txt";
    std::string devices = "sim:speed=4,seed=51,meteors=1500,truth=" + truth1 +
                          ";sim:speed=4,seed=52,meteors=1500,truth=" + truth2;
    e2e::Program p = e2e::RunPiped(e2e::Bin("KVR_CaptureTwoAndDetect"), {"1", "1", "2", "0.006", root},
                                   {"KVR_VIDEO_DEVICES=" + devices, "KVR_DISPLAY=none", kPatientWatchdog,
                                    "KVR_UTC_START=2026-12-15T02:00:00",
                                    "KVR_HOUSEKEEPING=nights=1,meteorfree=1", "KVR_NIGHT_PICTURES=1"},
                                   "", 600000);
    SCOPED_TRACE(p.output.substr(p.output.size() > 4000 ? p.output.size() - 4000 : 0));
    ASSERT_EQ(p.exitCode, 0);
    std::string night = root + "ORVE/CapturedFiles/";
    std::string tonight;
    for (auto& e : fs::directory_iterator(night))
        if (e.path().filename().string() > "2026_12_02_17_00_00") tonight = e.path().string() + "/";
    ASSERT_FALSE(tonight.empty());
    std::string archive = e2e::NightFolder(root, "ArchivedFiles");
    ASSERT_FALSE(archive.empty());

    // Housekeeping: the oldest night is gone, the newer one kept, and the capture log says so.
    EXPECT_FALSE(fs::exists(night + "2026_12_01_17_00_00"));
    EXPECT_TRUE(fs::exists(night + "2026_12_02_17_00_00"));
    std::string captureLog = e2e::ReadFile(tonight + "CaptureStats.log");
    EXPECT_NE(captureLog.find(" Housekeeping removed " + night + "2026_12_01_17_00_00/"), std::string::npos)
        << captureLog.substr(0, 2000);

    // The detection log: meteors per camera, and the FF files that held them.
    std::string logName;
    for (auto& e : fs::directory_iterator(archive))
        if (e.path().filename().string().rfind("KVRdetectinfo_", 0) == 0 && e.path().extension() == ".txt")
            logName = e.path().string();
    ASSERT_FALSE(logName.empty());
    std::vector<std::string> logLines = e2e::Lines(e2e::ReadFile(logName));
    std::map<int, int> meteors;
    std::set<std::string> meteorFiles;
    for (size_t i = 0; i + 1 < logLines.size(); ++i)
        if (logLines[i] == std::string(55, '-')) {
            std::string ff = logLines[i + 1].substr(0, logLines[i + 1].find(' '));
            meteors[CameraOf(ff)] += 1;
            meteorFiles.insert(ff);
        }
    ASSERT_FALSE(meteorFiles.empty());

    // The exports beside the log: a CSV row per measured frame and a JSON line per meteor, in the
    // log's order, each frame's time from its file's start, frame number and frame rate.
    std::string base = logName.substr(0, logName.size() - 4);
    std::vector<std::string> csv = e2e::Lines(e2e::ReadFile(base + ".csv"));
    std::vector<std::string> jsonl = e2e::Lines(e2e::ReadFile(base + ".jsonl"));
    size_t blocks = 0, row = 1;
    for (size_t i = 0; i + 3 < logLines.size(); ++i) {
        if (logLines[i] != std::string(55, '-')) continue;
        ++blocks;
        std::string ff = logLines[i + 1].substr(0, logLines[i + 1].find(' '));
        int cam, met, n;
        double fps;
        ASSERT_EQ(std::sscanf(logLines[i + 3].c_str(), "%d %d %d %lf", &cam, &met, &n, &fps), 4);
        for (int k = 0; k < n; ++k, ++row) {
            ASSERT_LT(row, csv.size());
            double frame;
            ASSERT_EQ(std::sscanf(logLines[i + 4 + k].c_str(), "%lf", &frame), 1);
            int y, mo, d, h, mi, se, ms;
            ASSERT_EQ(
                std::sscanf(ff.c_str(), "FF%*3d_%4d%2d%2d_%2d%2d%2d_%3d", &y, &mo, &d, &h, &mi, &se, &ms), 7);
            std::tm t = {};
            t.tm_year = y - 1900;
            t.tm_mon = mo - 1;
            t.tm_mday = d;
            t.tm_hour = h;
            t.tm_min = mi;
            t.tm_sec = se;
            long long at = static_cast<long long>(timegm(&t)) * 1000 + ms + std::llround(frame * 1000 / fps);
            std::time_t secs = static_cast<std::time_t>(at / 1000);
            std::tm u = {};
            gmtime_r(&secs, &u);
            char utc[96];
            std::snprintf(utc, sizeof utc, ",%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ,", u.tm_year + 1900,
                          u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, at % 1000);
            EXPECT_NE(csv[row].find("," + ff + ","), std::string::npos) << csv[row];
            EXPECT_NE(csv[row].find(utc), std::string::npos) << utc << " in " << csv[row];
        }
        ASSERT_LE(blocks, jsonl.size());
        EXPECT_NE(jsonl[blocks - 1].find("\"ff_file\":\"" + ff + "\""), std::string::npos);
    }
    EXPECT_EQ(row, csv.size());
    EXPECT_EQ(blocks, jsonl.size());
    // And one summary row per meteor.
    EXPECT_EQ(e2e::Lines(e2e::ReadFile(base + "_meteors.csv")).size(), 1 + blocks);

    // Meteor-free files removed: one capture-log line each; every file left held a meteor or was not
    // searched; the files with meteors are all still there.
    std::map<int, int> written;
    std::smatch m;
    std::set<std::string> removed;
    std::regex removedLine(" Housekeeping removed " + tonight + "(FF[0-9_]+\\.bin) \\(no meteor found\\)");
    for (auto it = std::sregex_iterator(captureLog.begin(), captureLog.end(), removedLine);
         it != std::sregex_iterator(); ++it)
        removed.insert((*it)[1].str());
    EXPECT_FALSE(removed.empty());
    for (const std::string& ff : removed) {
        EXPECT_FALSE(fs::exists(tonight + ff)) << ff;
        EXPECT_EQ(meteorFiles.count(ff), 0u) << ff;
        written[CameraOf(ff)] += 1;
    }
    for (const std::string& ff : e2e::FFNames(tonight)) written[CameraOf(ff)] += 1;
    for (const std::string& ff : meteorFiles) EXPECT_TRUE(fs::exists(tonight + ff)) << ff;

    // The summary, on the console and in the archive.
    std::string summary = e2e::ReadFile(archive + "NightSummary.txt");
    ASSERT_FALSE(summary.empty());
    EXPECT_NE(p.output.find(summary), std::string::npos);
    auto Row = [&summary](const std::string& label, long* a, long* b) {
        std::smatch r;
        ASSERT_TRUE(std::regex_search(summary, r, std::regex(" " + label + " +([0-9]+) +([0-9]+)\n")))
            << label;
        *a = std::stol(r[1].str());
        *b = std::stol(r[2].str());
    };
    long v[2], searched[2], skipped[2] = {0, 0}, backlog[2];
    Row("Meteors logged", &v[0], &v[1]);
    EXPECT_EQ(v[0], meteors[1]);
    EXPECT_EQ(v[1], meteors[2]);
    Row("FF files written", &v[0], &v[1]);
    EXPECT_EQ(v[0], written[1]);
    EXPECT_EQ(v[1], written[2]);
    Row("FF files searched", &searched[0], &searched[1]);
    for (const char* why : {"Skipped: moon in the field", "Skipped: missing or wrong size",
                            "Skipped: unreadable", "Skipped: no calibration"}) {
        long a, b;
        Row(why, &a, &b);
        skipped[0] += a;
        skipped[1] += b;
    }
    Row("Not searched at the end", &backlog[0], &backlog[1]);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(searched[k] + skipped[k] + backlog[k], written[k + 1]) << k;
    // Every removed file was searched.
    EXPECT_GE(searched[0] + searched[1], static_cast<long>(removed.size()));
    Row("Dropped frames", &v[0], &v[1]);
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(std::regex_search(
            p.output, m,
            std::regex("\n Camera " + std::to_string(k + 1) + " number of dropped frames = ([0-9]+)\n")));
        EXPECT_EQ(v[k], std::stol(m[1].str()));
    }
    ASSERT_TRUE(
        std::regex_search(summary, m, std::regex(" Disk used by the night ([0-9.]+) MB, free ([0-9.]+) GB")));
    EXPECT_GT(std::stod(m[1].str()), 0.0);
    EXPECT_GT(std::stod(m[2].str()), 0.0);

    // The switch for the night's pictures: written into the archive at the end, one crop per meteor.
    EXPECT_NE(p.output.find(" Night pictures written to " + archive + "pictures/\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(archive + "pictures/night_montage.png"));
    EXPECT_TRUE(fs::exists(archive + "pictures/meteors_per_hour.png"));
    size_t crops = 0;
    for (auto& e : fs::directory_iterator(archive + "pictures/"))
        crops += e.path().filename().string().find("_crop.png") != std::string::npos;
    EXPECT_EQ(crops, blocks);
    // And the night's page in the archive folder, every meteor on it.
    std::string page = e2e::ReadFile(archive + "report.html");
    EXPECT_NE(page.find("<h1>Night "), std::string::npos);
    const std::string count = std::string(" ").append(std::to_string(blocks)).append(" meteor");
    EXPECT_NE(page.find(count), std::string::npos) << page.substr(0, 2000);
}

} // namespace
