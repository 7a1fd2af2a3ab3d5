// KVR_Reprocess over a folder of synthetic FF files: the meteors of the simulated sky are found and
// written to a log in the night log's format; progress shows on a terminal only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ff_fixture.h"
#include "log_parse.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"
#include "sim_night.h"

namespace {

using log_test::Detection;
using log_test::ParseLog;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Distance of (x, y) from the track of m.
double TrackDistance(const platform::SimMeteor& m, double x, double y) {
    double vx = m.x1 - m.x0, vy = m.y1 - m.y0;
    double len2 = vx * vx + vy * vy;
    double t = len2 > 0 ? ((x - m.x0) * vx + (y - m.y0) * vy) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    double dx = m.x0 + t * vx - x, dy = m.y0 + t * vy - y;
    return std::sqrt(dx * dx + dy * dy);
}

struct Night {
    std::string folder;
    platform::SimSky sky;
    int32_t files = 0;
    static constexpr int32_t kBlocks = 4;
    Night() {
        folder = fixture::TempFolder() + "night/";
        platform::MakeFolders(folder);
        platform::SimSkyOptions o;
        o.seed = 11;
        o.width = 320;
        o.height = 240;
        o.rate = 25.0;
        o.meteorsPerHour = 1500.0;
        o.satellitesPerHour = 0.0;
        platform::SimSkyInit(sky, o);
        // 2011-08-12 22:30:00 UTC
        files = fixture::WriteSimNight(sky, 3, 8, kBlocks, folder, 1313188200LL * 1000000);
    }
};

int RunCommand(const std::string& command, std::string* output) {
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kTool = std::string(KVR_BIN_DIR) + "/KVR_Reprocess";

// One synthetic night for the tests of this file.
const Night& TheNight() {
    static Night* night = new Night;
    return *night;
}

TEST(ReprocessTool, FindsTheMeteorsOfASyntheticNight) {
    const Night& night = TheNight();
    ASSERT_EQ(night.files, Night::kBlocks);
    std::string log = night.folder + "reprocessed.txt";
    std::string output;
    ASSERT_EQ(RunCommand(kTool + " --out " + log + " " + night.folder + " </dev/null 2>&1", &output), 0)
        << output;
    EXPECT_EQ(output.find("files done"), std::string::npos); // no progress lines without a terminal

    std::string text = ReadAll(log);
    auto detections = ParseLog(text);
    char countLine[32];
    std::snprintf(countLine, sizeof countLine, "Meteor Count = %06d\n", (int)detections.size());
    EXPECT_EQ(text.substr(0, 22), countLine);

    // Truth: the meteors of each block.
    std::vector<std::string> names = platform::ListFiles(night.folder, "FF", ".bin");
    ASSERT_EQ(names.size(), (size_t)Night::kBlocks);
    int matched = 0;
    for (const Detection& d : detections) {
        size_t block = 0;
        while (block < names.size() && names[block] != d.ff) ++block;
        ASSERT_LT(block, names.size()) << d.ff;
        std::vector<platform::SimMeteor> truth;
        platform::SimSkyMeteors(night.sky, block * 256, block * 256 + 255, &truth);
        bool found = false;
        for (const auto& m : truth) {
            bool all = true;
            for (size_t k = 0; k < d.frame.size() && all; ++k)
                all = TrackDistance(m, d.col[k], d.row[k]) < 6.0 &&
                      d.frame[k] + block * 256 >= m.firstFrame - 2 &&
                      d.frame[k] + block * 256 <= m.lastFrame + 2;
            if (all) found = true;
        }
        matched += found;
    }
    // Bright meteors of the night that lie within one block.
    int bright = 0, brightFound = 0;
    for (size_t block = 0; block < names.size(); ++block) {
        std::vector<platform::SimMeteor> truth;
        platform::SimSkyMeteors(night.sky, block * 256, block * 256 + 255, &truth);
        for (const auto& m : truth) {
            if (m.peakSigma < 8.0 || m.firstFrame < (int64_t)block * 256 ||
                m.lastFrame > (int64_t)block * 256 + 255)
                continue;
            ++bright;
            for (const Detection& d : detections)
                if (d.ff == names[block] && TrackDistance(m, d.col[0], d.row[0]) < 6.0) {
                    ++brightFound;
                    break;
                }
        }
    }
    std::printf("detections %zu, matching a simulated meteor %d; bright meteors %d, found %d\n",
                detections.size(), matched, bright, brightFound);
    // Every written detection is in the log's count; most bright meteors are found, and a found one
    // is measured along its own track.
    ASSERT_GT(bright, 5);
    EXPECT_GE(brightFound * 10, bright * 7);
    EXPECT_GT(matched, 0);
}

TEST(ReprocessTool, CalibrationFromACalFolderOrOneCalFile) {
    // The night's first block as camera 1 of the sample station: its CAL file names the meteors and
    // gives them sky positions.
    const Night& night = TheNight();
    std::string folder = fixture::TempFolder() + "calibrated/";
    platform::MakeFolders(folder);
    std::vector<std::string> names = platform::ListFiles(night.folder, "FF", ".bin");
    ASSERT_FALSE(names.empty());
    std::string name = "FF001" + names[0].substr(5);
    platform::CopyFile(night.folder + names[0], folder + name);
    std::string calFolder = std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/";
    const std::string calName = "CAL001_20191201_030000_000.txt";
    int run = 0;
    for (const std::string& option : {"--cal-folder " + calFolder, "--cal " + calFolder + calName}) {
        std::string log = folder + "calibrated" + std::to_string(run++) + ".txt";
        std::string output;
        ASSERT_EQ(
            RunCommand(kTool + " " + option + " --out " + log + " " + folder + " </dev/null 2>&1", &output),
            0)
            << output;
        std::string text = ReadAll(log);
        EXPECT_NE(text.find("CAL folder = " + calFolder + "\n"), std::string::npos) << text.substr(0, 400);
        auto detections = ParseLog(text);
        ASSERT_FALSE(detections.empty()) << option;
        EXPECT_NE(text.find("\n" + calName + "\n"), std::string::npos) << option;
        EXPECT_EQ(text.find("Uncalibrated"), std::string::npos) << option;
    }
}

TEST(ReprocessTool, ProgressOnATerminalAndExitStatus) {
    const Night& night = TheNight();
    std::string folder = fixture::TempFolder() + "progress/";
    platform::MakeFolders(folder);
    std::vector<std::string> names = platform::ListFiles(night.folder, "FF", ".bin");
    ASSERT_FALSE(names.empty());
    platform::CopyFile(night.folder + names[0], folder + names[0]);
    std::string log = folder + "progress.txt";
    std::string output;
    // Under a pseudo terminal a progress line counts the files and the meteors.
    int rc = RunCommand(
        "script -qec \"" + kTool + " --out " + log + " " + folder + "\" /dev/null </dev/null 2>&1", &output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("[1 of 1 files done, "), std::string::npos) << output;
    // A file of the right size that cannot be read makes the status 1; a missing path is a usage error.
    std::string bad = folder + "FF003_20110812_235900_000_0009984.bin";
    std::ofstream(bad, std::ios::binary) << std::string(320 * 240 * 4 + 20, '\0');
    output.clear();
    EXPECT_EQ(RunCommand(kTool + " --out " + folder + "bad.txt " + bad + " </dev/null 2>&1", &output), 1)
        << output;
    EXPECT_NE(output.find("Unreadable file"), std::string::npos) << output;
    output.clear();
    EXPECT_EQ(RunCommand(kTool + " " + folder + "nothing-here </dev/null 2>&1", &output), 2) << output;
}

// A folder of the test's own, removed when the test ends (also when it fails).
struct OwnFolder {
    std::string path;
    explicit OwnFolder(const std::string& name) : path(fixture::TempFolder() + name + "/") {
        platform::MakeFolders(path);
    }
    ~OwnFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// The night's FF files copied into folder; returns their names.
std::vector<std::string> CopyNight(const std::string& folder) {
    const Night& night = TheNight();
    std::vector<std::string> names = platform::ListFiles(night.folder, "FF", ".bin");
    for (const std::string& name : names) platform::CopyFile(night.folder + name, folder + name);
    return names;
}

TEST(ReprocessTool, NeverReplacesTheNightsLogsOrAnyFileUnlessForced) {
    OwnFolder own("own_logs");
    const std::string& folder = own.path;
    std::vector<std::string> names = CopyNight(folder);
    ASSERT_FALSE(names.empty());
    // What the night left in its folders.
    const std::string nightLog = folder + "KVRdetectinfo_00030000_2011_08_12.txt";
    const std::string nightCorrupt = folder + "FFCorruptFilesLog.txt";
    std::ofstream(nightLog) << "the night's own log\n";
    std::ofstream(nightCorrupt) << "the night's own corrupt-file log\n";

    const std::string command = kTool + " " + folder + names[0] + " </dev/null 2>&1";
    std::string output;
    ASSERT_EQ(RunCommand(command, &output), 0) << output;
    EXPECT_EQ(ReadAll(nightLog), "the night's own log\n");
    EXPECT_EQ(ReadAll(nightCorrupt), "the night's own corrupt-file log\n");
    const std::string log = folder + "KVRreprocessed_00030000_2011_08_12.txt";
    const std::string corrupt = folder + "KVRreprocessed_00030000_2011_08_12_FFCorruptFiles.txt";
    std::string first = ReadAll(log);
    EXPECT_EQ(first.substr(0, 15), "Meteor Count = ") << first.substr(0, 100);
    EXPECT_NE(ReadAll(corrupt).find("Ref file is of size"), std::string::npos);

    // A second run refuses to replace either file, whether named by default or with --out...
    std::ofstream(log, std::ios::app) << "marker\n";
    for (const std::string& extra : {std::string(), " --out " + nightLog}) {
        output.clear();
        EXPECT_EQ(RunCommand(kTool + extra + " " + folder + names[0] + " </dev/null 2>&1", &output), 2)
            << extra;
        EXPECT_NE(output.find("already exists"), std::string::npos) << output;
    }
    EXPECT_EQ(ReadAll(log), first + "marker\n");
    EXPECT_EQ(ReadAll(nightLog), "the night's own log\n");
    // ...and replaces them when asked.
    output.clear();
    EXPECT_EQ(RunCommand(kTool + " --force " + folder + names[0] + " </dev/null 2>&1", &output), 0) << output;
    EXPECT_EQ(ReadAll(log).find("marker"), std::string::npos);
}

// KVR_Reprocess writes the night's exports beside its log: per-frame CSV, JSON Lines and one summary row
// per meteor; a camera without calibration gets empty sky fields, a calibrated one its station and sky.
TEST(ReprocessTool, WritesTheNightsExportsBesideItsLog) {
    OwnFolder own("exports");
    const std::string& folder = own.path;
    std::vector<std::string> names = CopyNight(folder); // camera 3, no CAL file anywhere
    ASSERT_FALSE(names.empty());
    // The first block again as camera 1 of the sample station, calibrated.
    const std::string calibrated = folder + "cam1/";
    platform::MakeFolders(calibrated);
    platform::CopyFile(folder + names[0], calibrated + "FF001" + names[0].substr(5));
    const std::string calFolder = std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/";
    struct Case {
        std::string what, args, out;
        bool sky;
    } cases[] = {
        {"uncalibrated", folder, folder + "uncal.txt", false},
        {"calibrated", "--cal-folder " + calFolder + " " + calibrated, folder + "cal.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        ASSERT_EQ(RunCommand(kTool + " --out " + c.out + " " + c.args + " </dev/null 2>&1", &output), 0)
            << output;
        auto detections = ParseLog(ReadAll(c.out));
        ASSERT_FALSE(detections.empty());
        std::string base = c.out.substr(0, c.out.size() - 4);
        std::vector<std::string> frames, meteors, json;
        std::istringstream f(ReadAll(base + ".csv")), m(ReadAll(base + "_meteors.csv")),
            j(ReadAll(base + ".jsonl"));
        for (std::string l; std::getline(f, l);) frames.push_back(l);
        for (std::string l; std::getline(m, l);) meteors.push_back(l);
        for (std::string l; std::getline(j, l);) json.push_back(l);
        size_t entries = 0;
        for (const auto& d : detections) entries += d.frame.size();
        EXPECT_EQ(frames.size(), 1 + entries);
        EXPECT_EQ(json.size(), detections.size());
        ASSERT_EQ(meteors.size(), 1 + detections.size());
        EXPECT_EQ(
            meteors[0].rfind("station_code,camera,meteor,ff_file,cal_file,fps,frames,start_utc,end_utc,", 0),
            0u);
        for (size_t i = 1; i < meteors.size(); ++i) {
            // The last eight fields are the start and end places on the sky.
            const std::string& row = meteors[i];
            EXPECT_EQ(row.size() >= 8 && row.compare(row.size() - 8, 8, ",,,,,,,,") == 0, !c.sky) << row;
            EXPECT_EQ(row.rfind(c.sky ? "KVA,1," : ",3,", 0), 0u) << row;
        }
        EXPECT_EQ(json[0].find("\"ra_deg\":null") == std::string::npos, c.sky) << json[0];
    }
}

TEST(ReprocessTool, UncalibratedFrameRateFollowsTheStation) {
    OwnFolder own("own_rates");
    const std::string& folder = own.path;
    CopyNight(folder);
    // A Cal folder with no CAL file for camera 3 and a camera file that gives it 25 frames per second.
    const std::string cal = folder + "Cal/";
    platform::MakeFolders(cal);
    std::ofstream(cal + "CameraSites.txt") << "Cam Lat Lon Height File Code Name\n---\n"
                                           << "  3  45.25  -5.5  450.0  Camera003.txt  KVT  Test station\n";
    std::string cameraFile = "Model = test\nLens = test\nFrame rate (Hz) = 25.0\n";
    for (int v = 2; v <= 11; ++v) cameraFile += "Value " + std::to_string(v) + " = 1.0\n";
    std::ofstream(cal + "Camera003.txt") << cameraFile;
    struct Case {
        std::string options, fps;
    };
    const Case cases[] = {{"", "0029.97"}, {"--cal-folder " + cal, "0025.00"}, {"--fps 30", "0030.00"}};
    int run = 0;
    for (const Case& c : cases) {
        std::string log = folder + "rates" + std::to_string(run++) + ".txt";
        std::string output;
        ASSERT_EQ(RunCommand(kTool + " " + c.options + " --out " + log + " " + folder + " </dev/null 2>&1",
                             &output),
                  0)
            << output;
        std::string text = ReadAll(log);
        ASSERT_FALSE(ParseLog(text).empty()) << c.options;
        // The figures line of every meteor: camera, meteor, segments, then the frame rate.
        std::stringstream lines(text);
        int meteors = 0;
        for (std::string l; std::getline(lines, l);)
            if (l.size() > 15 && l.compare(0, 5, "0003 ") == 0) {
                ++meteors;
                EXPECT_EQ(l.substr(15, 7), c.fps) << c.options << ": " << l;
            }
        EXPECT_GT(meteors, 0) << c.options;
    }
    // A rate that is not one (it would put inf or nan into every sky position) is a usage error.
    for (const char* bad : {"0", "inf", "nan", "-25"}) {
        std::string output;
        EXPECT_EQ(RunCommand(kTool + " --fps " + bad + " --out " + folder + "bad_rate.txt " + folder +
                                 " </dev/null 2>&1",
                             &output),
                  2)
            << bad << ": " << output;
        EXPECT_FALSE(platform::FileExists(folder + "bad_rate.txt")) << bad;
    }
}

// One FF file damaged in the batch, first by name: cut short by a full disk, or with a header that
// names a size the engine cannot take. Each is logged as unreadable and the batch goes on with the
// whole files, which keep their reference size.
TEST(ReprocessTool, DamagedFirstFilesAreLoggedAndTheBatchGoesOn) {
    OwnFolder own("own_damaged");
    const std::string& folder = own.path;
    std::vector<std::string> names = CopyNight(folder);
    ASSERT_GE(names.size(), 2u);
    // Earlier by name than the night's files: one cut short, one whose header says 960 rows of 80
    // (the same number of pixels, so its length agrees with its header).
    const std::string cut = folder + "FF003_20110812_222900_000_0000000.bin";
    const std::string wild = folder + "FF003_20110812_222910_000_0000000.bin";
    platform::CopyFile(folder + names[0], cut);
    ASSERT_EQ(truncate(cut.c_str(), 307210), 0); // whole: 307220 bytes
    platform::CopyFile(folder + names[0], wild);
    {
        std::fstream f(wild, std::ios::in | std::ios::out | std::ios::binary);
        const int32_t header[2] = {960, 80};
        f.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    const std::string log = folder + "damaged.txt";
    std::string output;
    EXPECT_EQ(RunCommand(kTool + " --out " + log + " " + folder + " </dev/null 2>&1", &output), 1) << output;
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  " %zu FF files: %zu searched, 1 skipped by size, 0 skipped for the moon, 0 not found, 1 "
                  "unreadable\n",
                  names.size() + 2, names.size());
    EXPECT_NE(output.find(summary), std::string::npos) << output;
    std::string corrupt = ReadAll(folder + "damaged_FFCorruptFiles.txt");
    EXPECT_NE(corrupt.find("Unreadable file (has a length that disagrees with its header) for "
                           "FF003_20110812_222900_000_0000000.bin\n"),
              std::string::npos)
        << corrupt;
    // The size in the damaged header is one the station does not take: skipped before the engine starts.
    EXPECT_NE(corrupt.find("Skipped file (80 x 960 frames are narrower than the detection engine takes (at "
                           "least 320 columns)) for FF003_20110812_222910_000_0000000.bin\n"),
              std::string::npos)
        << corrupt;
    EXPECT_EQ(corrupt.find("Wrong size"), std::string::npos) << corrupt;
}

} // namespace
