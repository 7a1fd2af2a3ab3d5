// KVR_Reprocess over a folder of synthetic FF files: the meteors of the simulated sky are found and
// written to a log in the night log's format; progress shows on a terminal only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "ff_fixture.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"
#include "sim_night.h"

namespace {

struct Detection {
    std::string ff;
    std::vector<double> frame, col, row;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The meteor blocks of a detection log.
std::vector<Detection> ParseLog(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    std::vector<Detection> out;
    for (size_t i = 11; i + 3 < lines.size();) {
        if (lines[i] != std::string(55, '-')) break;
        Detection d;
        d.ff = lines[i + 1].substr(0, 37);
        long cam, met, seg;
        std::sscanf(lines[i + 3].c_str(), "%ld %ld %ld", &cam, &met, &seg);
        for (long k = 0; k < seg; ++k) {
            double f, c, r;
            std::sscanf(lines[i + 4 + k].c_str(), "%lf %lf %lf", &f, &c, &r);
            d.frame.push_back(f);
            d.col.push_back(c);
            d.row.push_back(r);
        }
        out.push_back(d);
        i += 4 + seg;
    }
    return out;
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
    for (const std::string& option : {"--cal-folder " + calFolder, "--cal " + calFolder + calName}) {
        std::string log = folder + "calibrated.txt";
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
    EXPECT_EQ(RunCommand(kTool + " --out " + log + " " + bad + " </dev/null 2>&1", &output), 1) << output;
    EXPECT_NE(output.find("Unreadable file"), std::string::npos) << output;
    output.clear();
    EXPECT_EQ(RunCommand(kTool + " " + folder + "nothing-here </dev/null 2>&1", &output), 2) << output;
}

} // namespace
