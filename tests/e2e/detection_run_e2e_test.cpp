// A whole night with detection: two simulated cameras with many meteors, archive flag 1. The logged
// meteors must be real ones (the simulator's truth), carry sky positions from the sample station's
// calibration, and their FF files and the capture log must be in the archive.
#include "e2e/run_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

namespace {

struct Truth {
    double utc; // seconds since 1970 of the first frame's delivery
    double x0, y0, x1, y1;
    double seconds; // duration
};

double IsoSeconds(const std::string& s) {
    int y, mo, d, h, mi, se, ms;
    if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d.%d", &y, &mo, &d, &h, &mi, &se, &ms) != 7) return -1;
    std::tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = se;
    return static_cast<double>(timegm(&t)) + ms / 1000.0;
}

// The UTC time (seconds) in an FF file's name; -1 when it has none.
double NameSeconds(const std::string& ffName) {
    int y, mo, d, h, mi, se, ms;
    if (std::sscanf(ffName.c_str(), "FF%*3d_%4d%2d%2d_%2d%2d%2d_%3d", &y, &mo, &d, &h, &mi, &se, &ms) != 7)
        return -1;
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, mo, d, h, mi, se, ms);
    return IsoSeconds(iso);
}

std::vector<Truth> ReadTruth(const std::string& path, double deliveredRate) {
    std::vector<Truth> out;
    for (const std::string& line : e2e::Lines(e2e::ReadFile(path))) {
        if (line.empty() || line[0] == '#') continue;
        char utc[64];
        long long first, last, peak;
        Truth t;
        double dn, sigma;
        if (std::sscanf(line.c_str(), "%63s %lld %lld %lf %lf %lf %lf %lld %lf %lf", utc, &first, &last,
                        &t.x0, &t.y0, &t.x1, &t.y1, &peak, &dn, &sigma) != 10)
            continue;
        t.utc = IsoSeconds(utc);
        t.seconds = (last - first + 1) / deliveredRate;
        out.push_back(t);
    }
    return out;
}

double DistanceToSegment(double px, double py, const Truth& t) {
    double dx = t.x1 - t.x0, dy = t.y1 - t.y0;
    double len2 = dx * dx + dy * dy;
    double u = len2 > 0 ? ((px - t.x0) * dx + (py - t.y0) * dy) / len2 : 0;
    u = std::max(0.0, std::min(1.0, u));
    return std::hypot(px - (t.x0 + u * dx), py - (t.y0 + u * dy));
}

struct Logged {
    std::string ff;
    int camera = 0;
    std::vector<std::array<double, 8>> segments; // frame col row ra dec az el inten
};

std::vector<Logged> ReadDetectionLog(const std::string& text) {
    std::vector<Logged> out;
    std::vector<std::string> lines = e2e::Lines(text);
    for (size_t i = 0; i + 3 < lines.size(); ++i) {
        if (lines[i] != std::string(55, '-')) continue;
        Logged m;
        m.ff = lines[i + 1].substr(0, lines[i + 1].find(' '));
        int meteor, n;
        double rest[7];
        if (std::sscanf(lines[i + 3].c_str(), "%d %d %d %lf %lf %lf %lf %lf %lf %lf", &m.camera, &meteor, &n,
                        &rest[0], &rest[1], &rest[2], &rest[3], &rest[4], &rest[5], &rest[6]) != 10)
            continue;
        for (int k = 0; k < n && i + 4 + k < lines.size(); ++k) {
            std::array<double, 8> s;
            if (std::sscanf(lines[i + 4 + k].c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &s[0], &s[1], &s[2],
                            &s[3], &s[4], &s[5], &s[6], &s[7]) == 8)
                m.segments.push_back(s);
        }
        out.push_back(m);
    }
    return out;
}

TEST(DetectionRunE2E, NightWithMeteorsLogsRealOnesWithSkyPositionsAndArchivesThem) {
    std::string root = e2e::StationRoot("detectnight");
    std::string truth1 = root + "truth1.txt", truth2 = root + "truth2.txt";
    const double speed = 4, deliveredRate = 30 * speed;
    std::string devices = "sim:speed=4,seed=31,meteors=1200,truth=" + truth1 +
                          ";sim:speed=4,seed=32,meteors=1200,truth=" + truth2;
    // The watchdogs are lifted: on a loaded machine (and under the sanitizers) one file's detection
    // can take longer than the station's two minutes, and the watchdogs are not what this test is about.
    e2e::Program p = e2e::RunPiped(
        e2e::Bin("KVR_CaptureTwoAndDetect"), {"1", "1", "2", "0.012", root},
        {"KVR_VIDEO_DEVICES=" + devices, "KVR_DISPLAY=none", "KVR_WATCHDOG_MS=3600000"}, "", 600000);
    SCOPED_TRACE(p.output.substr(p.output.size() > 4000 ? p.output.size() - 4000 : 0));
    ASSERT_EQ(p.exitCode, 0);
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    std::string archive = e2e::NightFolder(root, "ArchivedFiles");
    ASSERT_FALSE(archive.empty());

    std::string logName;
    for (auto& e : std::filesystem::directory_iterator(archive))
        if (e.path().filename().string().rfind("KVRdetectinfo_00010002_", 0) == 0 &&
            e.path().extension() == ".txt")
            logName = e.path().string();
    ASSERT_FALSE(logName.empty());
    std::string logText = e2e::ReadFile(logName);
    std::vector<Logged> meteors = ReadDetectionLog(logText);
    ASSERT_GE(meteors.size(), 3u) << logText.substr(0, 2000);
    char countLine[32];
    std::snprintf(countLine, sizeof countLine, "Meteor Count = %06zu\n", meteors.size());
    EXPECT_EQ(logText.rfind(countLine, 0), 0u) << logText.substr(0, 40);
    EXPECT_TRUE(std::filesystem::exists(archive + "CaptureStats.log"));
    EXPECT_TRUE(std::filesystem::exists(archive + "LASTSETTINGS.txt"));
    EXPECT_TRUE(std::filesystem::exists(archive + "CameraTimeOffsets.txt"));
    EXPECT_NE(e2e::ReadFile(night + "CaptureStats.log").find(" Finishing Detection Processing \n"),
              std::string::npos);

    std::vector<Truth> truth[2] = {ReadTruth(truth1, deliveredRate), ReadTruth(truth2, deliveredRate)};
    std::vector<double> starts[2]; // each camera's block start times, in order
    for (const std::string& name : e2e::FFNames(night)) {
        int camera = 0;
        if (std::sscanf(name.c_str(), "FF%3d_", &camera) == 1 && (camera == 1 || camera == 2))
            starts[camera - 1].push_back(NameSeconds(name));
    }
    for (auto& list : starts) std::sort(list.begin(), list.end());
    int real = 0;
    for (const Logged& m : meteors) {
        SCOPED_TRACE(m.ff);
        // The FF file of every logged meteor is in the archive (copied) and still in the capture folder.
        EXPECT_TRUE(std::filesystem::exists(archive + m.ff));
        EXPECT_TRUE(std::filesystem::exists(night + m.ff));
        ASSERT_FALSE(m.segments.empty());
        for (const auto& s : m.segments) {
            EXPECT_GE(s[3], 0.0);
            EXPECT_LT(s[3], 360.0);
            EXPECT_GE(s[4], -90.0);
            EXPECT_LE(s[4], 90.0);
            EXPECT_GT(s[6], 0.0); // the sample cameras look up: every point is above the horizon
        }
        ASSERT_TRUE(m.camera == 1 || m.camera == 2);
        // The walk measures a few frames on either side of the meteor, so the middle segment (by the
        // seed frame, where the engine saw the streak) is the one that must lie on a drawn track.
        const auto& mid = m.segments[m.segments.size() / 2];
        const double start = NameSeconds(m.ff);
        ASSERT_GE(start, 0) << m.ff;
        // The block's frames span the time to the camera's next block: on a loaded machine the cameras
        // deliver (and the station drops) at their own pace, not at the nominal rate.
        double span = 256 / deliveredRate;
        for (double next : starts[m.camera - 1])
            if (next > start) {
                span = next - start;
                break;
            }
        double when = start + mid[0] / 256 * span;
        bool matched = false;
        for (const Truth& t : truth[m.camera - 1]) {
            if (when < t.utc - 3 || when > t.utc + t.seconds + 3) continue;
            if (DistanceToSegment(mid[1], mid[2], t) < 8) matched = true;
        }
        real += matched;
    }
    // Nearly every logged meteor is one the simulator drew.
    EXPECT_GE(real * 10, static_cast<int>(meteors.size()) * 8) << real << " of " << meteors.size();
}

} // namespace
