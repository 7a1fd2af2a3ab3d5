// The night's page opened in a real browser: KVR_FFView --report over a small simulated night (FF
// files, their detection log, a night summary, a capture log with markup in a line, the meteor export),
// then headless Chromium loads report.html: the page holds every meteor's caption, the browser's
// console shows no error (a line of the capture log that is a script would raise one if it were not
// escaped), and every picture and link of the page names a file that exists.
#include "e2e/run_harness.h"

#include "detect/sim_night.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"
#include "platform/window_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;

struct FolderGuard {
    std::string path;
    ~FolderGuard() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string Chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(p, X_OK) == 0) return p;
    return std::string();
}

// URL path back to a file path (the page percent-encodes names).
std::string Unescape(const std::string& url) {
    std::string out;
    for (size_t i = 0; i < url.size(); ++i)
        if (url[i] == '%' && i + 2 < url.size()) {
            out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (url.compare(i, 5, "&amp;") == 0) {
            out += '&';
            i += 4;
        } else {
            out += url[i];
        }
    return out;
}

TEST(NightReportE2E, TheMorningPageLoadsInABrowserWithEveryMeteorCaptionedAndEveryLinkResolved) {
    const std::string chromium = Chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    std::string root = e2e::TempFolder("night_report");
    FolderGuard guard{root};
    std::string night = root + "ArchivedFiles/2025_12_16_00_00_00/";
    platform::MakeFolders(night);
    platform::SimSky sky;
    platform::SimSkyOptions o;
    o.seed = 61;
    o.width = 320;
    o.height = 240;
    o.rate = 25.0;
    o.meteorsPerHour = 2500.0;
    o.satellitesPerHour = 0.0;
    platform::SimSkyInit(sky, o);
    ASSERT_EQ(fixture::WriteSimNight(sky, 3, 8, 4, night, 1765843200LL * 1000000), 4);
    // Cameras 3 and 4 this night; camera 4 saw nothing.
    std::string log = night + "KVRdetectinfo_00030004_2025_12_16.txt";
    e2e::Program rep = e2e::RunPiped(e2e::Bin("KVR_Reprocess"), {"--out", log, night}, {}, "", 300000);
    ASSERT_EQ(rep.exitCode, 0) << rep.output;
    std::ofstream(night + "NightSummary.txt") << "Night summary 2025_12_16_00_00_00 (0.01 hours captured)\n";
    std::ofstream(night + "CaptureStats.log")
        << " Night calibration: camera 3, 40 stars, residual 0.5 pixels\n"
        << " ====> No frame grab complete signal on camera 4 <script>notAFunction()</script> for 2 minutes\n";
    std::ofstream(night + "KVRdetectinfo_00030004_2025_12_16.csv")
        << "station_code,station_latitude_deg,station_longitude_west_deg,station_height,ff_file,cal_file,"
           "camera,meteor\nKVR,50.1,-14.4,300.0,x.bin,,3,1\n";

    std::string out = night + "pictures/";
    e2e::Program p = e2e::RunPiped(e2e::Bin("KVR_FFView"), {"--report", night, out}, {}, "", 300000);
    ASSERT_EQ(p.exitCode, 0) << p.output;
    ASSERT_TRUE(fs::exists(night + "report.html")) << p.output;
    std::string page = e2e::ReadFile(night + "report.html");

    // Every meteor of the log with its caption: station, camera, time of its first frame to the second.
    std::vector<std::string> lines = e2e::Lines(e2e::ReadFile(log));
    std::vector<std::string> captions;
    for (size_t i = 0; i + 4 < lines.size(); ++i) {
        if (lines[i] != std::string(55, '-')) continue;
        std::string ff = lines[i + 1].substr(0, lines[i + 1].find(' '));
        double fps = 0, frame = 0;
        long cam = 0, number = 0, segments = 0;
        std::sscanf(lines[i + 3].c_str(), "%ld %ld %ld %lf", &cam, &number, &segments, &fps);
        std::sscanf(lines[i + 4].c_str(), "%lf", &frame);
        // FF003_20251216_HHMMSS_mmm_...
        double t = std::stoi(ff.substr(15, 2)) * 3600 + std::stoi(ff.substr(17, 2)) * 60 +
                   std::stoi(ff.substr(19, 2)) + std::stoi(ff.substr(22, 3)) / 1000.0 + frame / fps;
        long s = static_cast<long>(std::floor(t));
        char caption[96];
        std::snprintf(caption, sizeof caption, "KVR, camera 003, 2025-12-16 %02ld:%02ld:%02ld UTC", s / 3600,
                      s / 60 % 60, s % 60);
        captions.push_back(caption);
        captions.push_back(ff + " meteor " + std::to_string(number));
    }
    ASSERT_GE(captions.size(), 2u) << e2e::ReadFile(log);

    // Every src and href of the page names an existing file, relative to the page.
    std::regex attr("(src|href)=\"([^\"]*)\"");
    int links = 0, pictures = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), attr), end; it != end; ++it) {
        std::string url = (*it)[2].str();
        EXPECT_EQ(url.find(':'), std::string::npos) << "not a relative link: " << url;
        EXPECT_TRUE(fs::is_regular_file(night + Unescape(url))) << url;
        ++links;
        pictures += (*it)[1].str() == "src";
    }
    EXPECT_GE(pictures, static_cast<int>(captions.size() / 2) + 1); // the crops and the plot
    EXPECT_GT(links, pictures);
    EXPECT_EQ(page.find("<script"), std::string::npos);

    // The per-hour plot names camera 4 too (its legend in its colour), though it saw no meteor.
    platform::Image plot;
    std::string error;
    ASSERT_TRUE(platform::ImageReadPNG(out + "meteors_per_hour.png", plot, &error)) << error;
    int orange = 0;
    for (size_t i = 0; i + 3 < plot.pixels.size(); i += 4)
        orange += plot.pixels[i + 2] > 200 && plot.pixels[i + 1] > 110 && plot.pixels[i + 1] < 180 &&
                  plot.pixels[i] < 90;
    EXPECT_GT(orange, 10);

    std::string profile = root + "browser/";
    platform::MakeFolders(profile);
    e2e::Program b = e2e::RunPiped(chromium,
                                   {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                    "--no-first-run", "--disable-background-networking",
                                    "--disable-dev-shm-usage", "--disable-component-update", "--disable-sync",
                                    "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
                                    "--dump-dom", "file://" + fs::absolute(night + "report.html").string()},
                                   {}, "", 120000);
    ASSERT_EQ(b.exitCode, 0) << b.output;
    size_t from = b.output.find("<html"), to = b.output.rfind("</html>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << b.output;
    std::string dom = b.output.substr(from, to - from);
    for (const std::string& c : captions) EXPECT_NE(dom.find(c), std::string::npos) << c;
    EXPECT_NE(dom.find("Cameras 003, 004"), std::string::npos);
    EXPECT_NE(dom.find("Night calibration: camera 3"), std::string::npos);
    for (const std::string& l : e2e::Lines(b.output))
        if (l.find(":CONSOLE") != std::string::npos || l.find("Uncaught") != std::string::npos ||
            l.find("Failed to load") != std::string::npos)
            ADD_FAILURE() << "browser console: " << l;
}

} // namespace
