// KVR_FFView over a night (a folder with its detection log): per meteor a crop of the maximum plane
// that holds the whole track with the mark beside it, never on it, and an animated GIF; the montage and
// the per-hour plot; a log whose FF files are gone; a damaged or hostile log (values that are no
// numbers or lie outside the picture, FF names with folders) costs only its bad meteors.
#include "e2e/run_harness.h"

#include "capture/four_product.h"
#include "detect/sim_night.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"
#include "platform/window_kit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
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

struct Meteor {
    std::string ff;
    long number = 0;
    std::vector<double> col, row;
};

std::vector<Meteor> LogMeteors(const std::string& text) {
    std::vector<std::string> lines = e2e::Lines(text);
    std::vector<Meteor> out;
    for (size_t i = 0; i + 3 < lines.size(); ++i) {
        if (lines[i] != std::string(55, '-')) continue;
        Meteor m;
        m.ff = lines[i + 1].substr(0, lines[i + 1].find(' '));
        long cam, n;
        std::sscanf(lines[i + 3].c_str(), "%ld %ld %ld", &cam, &m.number, &n);
        for (long k = 0; k < n; ++k) {
            double f, c, r;
            std::sscanf(lines[i + 4 + k].c_str(), "%lf %lf %lf", &f, &c, &r);
            m.col.push_back(c);
            m.row.push_back(r);
        }
        out.push_back(m);
    }
    return out;
}

// Distance of (x, y) from the polyline of the measured track.
double TrackDistance(const Meteor& m, double x, double y) {
    double best = 1e9;
    for (size_t k = 0; k < m.col.size(); ++k) {
        size_t j = k + 1 < m.col.size() ? k + 1 : k;
        double ax = m.col[k], ay = m.row[k], dx = m.col[j] - ax, dy = m.row[j] - ay;
        double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
        t = std::max(0.0, std::min(1.0, t));
        best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
    }
    return best;
}

TEST(FFViewNight, CropsHoldTheTrackWithTheMarkBesideItAndTheNightPicturesAreWritten) {
    std::string root = e2e::TempFolder("ffview_night");
    FolderGuard guard{root};
    std::string night = root + "night/";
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
    std::string log = night + "KVRdetectinfo_00030000_2025_12_16.txt";
    e2e::Program rep = e2e::RunPiped(e2e::Bin("KVR_Reprocess"), {"--out", log, night}, {}, "", 300000);
    ASSERT_EQ(rep.exitCode, 0) << rep.output;
    std::vector<Meteor> meteors = LogMeteors(e2e::ReadFile(log));
    ASSERT_FALSE(meteors.empty()) << e2e::ReadFile(log);

    std::string out = root + "pictures/";
    e2e::Program p = e2e::RunPiped(e2e::Bin("KVR_FFView"), {night, out}, {}, "", 300000);
    ASSERT_EQ(p.exitCode, 0) << p.output;
    static capture::FourProduct ff;
    capture::FourProduct_MemClear(&ff);
    for (const Meteor& m : meteors) {
        SCOPED_TRACE(m.ff + " meteor " + std::to_string(m.number));
        char number[16];
        std::snprintf(number, sizeof number, "_meteor%02ld", m.number);
        std::string base = out + m.ff.substr(0, m.ff.size() - 4) + number;
        std::smatch at;
        ASSERT_TRUE(std::regex_search(
            p.output, at, std::regex(base + "_crop\\.png \\(crop at column ([0-9]+), row ([0-9]+)\\)")))
            << p.output;
        const int x0 = std::stoi(at[1].str()), y0 = std::stoi(at[2].str());
        // The crop's contrast is stretched between the two grey levels its unmarked copy names.
        ASSERT_TRUE(std::regex_search(
            p.output, at, std::regex(base + "_clean\\.png \\(unmarked, grey ([0-9]+) to ([0-9]+) ")))
            << p.output;
        const int low = std::stoi(at[1].str()), high = std::stoi(at[2].str());
        ASSERT_GE(high - low, 16);
        auto stretched = [&](int v) {
            return v <= low ? 0 : v >= high ? 255 : (v - low) * 255 / (high - low);
        };
        platform::Image crop;
        std::string error;
        ASSERT_TRUE(platform::ImageReadPNG(base + "_crop.png", crop, &error)) << error;
        ASSERT_EQ(capture::FourProduct_ReadFFChecked((night + m.ff).c_str(), &ff), capture::kFFReadOk);
        // The whole track is inside the crop, with room around it where the image has it.
        for (size_t k = 0; k < m.col.size(); ++k) {
            double x = m.col[k], y = m.row[k];
            EXPECT_GE(x - x0, std::min(8.0, x));
            EXPECT_GE(y - y0, std::min(8.0, y));
            EXPECT_LE(x - x0, crop.width - std::min(8.0, ff.ncols - 1 - x));
            EXPECT_LE(y - y0, crop.height - std::min(8.0, ff.nrows - 1 - y));
        }
        // Near the track every pixel is the maximum plane's own, stretched; the mark is there, all of it
        // away from the track.
        int marked = 0;
        for (int y = 0; y < crop.height; ++y)
            for (int x = 0; x < crop.width; ++x) {
                const uint8_t* px = &crop.pixels[(static_cast<size_t>(y) * crop.width + x) * 4];
                bool isMark = px[2] == 255 && px[1] == 40 && px[0] == 40;
                double d = TrackDistance(m, x0 + x, y0 + y);
                if (isMark) {
                    ++marked;
                    EXPECT_GE(d, 4.0) << "mark at " << x << "," << y;
                }
                // (Below and right of the image's part: the caption strip.)
                if (d <= 3.0 && x0 + x < ff.ncols && y0 + y < ff.nrows) {
                    int v = stretched(ff.maxPixel[0][static_cast<size_t>(y0 + y) * ff.ncols + x0 + x]);
                    ASSERT_TRUE(px[0] == v && px[1] == v && px[2] == v) << "track pixel " << x << "," << y;
                }
            }
        EXPECT_GT(marked, 5);
        std::string gif = e2e::ReadFile(base + ".gif");
        EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    }
    capture::FourProduct_MemFree(&ff);
    platform::Image montage, plot;
    std::string error;
    ASSERT_TRUE(platform::ImageReadPNG(out + "night_montage.png", montage, &error)) << error;
    EXPECT_GE(montage.width, 128);
    ASSERT_TRUE(platform::ImageReadPNG(out + "meteors_per_hour.png", plot, &error)) << error;
    EXPECT_NE(p.output.find("night_montage.png (" + std::to_string(meteors.size()) + " meteors)"),
              std::string::npos);

    // The log alone, its FF files gone: named, and exit 1.
    for (const Meteor& m : meteors) fs::remove(night + m.ff);
    e2e::Program gone = e2e::RunPiped(e2e::Bin("KVR_FFView"), {log, root + "pictures2/"}, {}, "", 60000);
    EXPECT_EQ(gone.exitCode, 1) << gone.output;
    EXPECT_NE(gone.output.find(meteors[0].ff), std::string::npos) << gone.output;
}

// A log block for the FF file ff: meteor number, then its rows (frame, column, row).
std::string Block(const std::string& ff, int meteor, const std::vector<std::array<std::string, 3>>& rows) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-38s\n%-27s\n0003 %04d %04zu 0025.00 034.6 033.9 -04.7 015.5 0015.8 0063.2\n", ff.c_str(),
                  "Uncalibrated", meteor, rows.size());
    std::string t = std::string(55, '-') + "\n" + line;
    for (const auto& r : rows) t += r[0] + " " + r[1] + " " + r[2] + " 000.02 090.00 000.00 000.00 000131\n";
    return t;
}

TEST(FFViewNight, MeteorsWithValuesOutsideThePictureOrNamesWithFoldersAreSkippedWithAMessage) {
    std::string root = e2e::TempFolder("ffview_hostile");
    FolderGuard guard{root};
    std::string night = root + "night/", outside = root + "outside/";
    platform::MakeFolders(night);
    platform::MakeFolders(outside);
    platform::SimSky sky;
    platform::SimSkyOptions o;
    o.seed = 62;
    o.width = 320;
    o.height = 240;
    o.rate = 25.0;
    o.meteorsPerHour = 0.0;
    platform::SimSkyInit(sky, o);
    ASSERT_EQ(fixture::WriteSimNight(sky, 3, 6, 1, night, 1765843200LL * 1000000), 1);
    const std::string ff = e2e::FFNames(night).at(0);
    fs::copy_file(night + ff, outside + ff);
    const std::string good =
        Block(ff, 1, {{"0010.0", "0100.00", "0100.00"}, {"0011.0", "0110.00", "0104.00"}});
    std::string log =
        "Meteor Count = 000009\nFF  folder = " + night + "\nCAL folder = \n" + good +
        Block(ff, 2, {{"0010.0", "nan", "0100.00"}}) +
        Block(ff, 3, {{"0010.0", "0100.00", "inf"}, {"0011.0", "0110.00", "0104.00"}}) +
        Block(ff, 4, {{"0010.0", "1e300", "0100.00"}, {"0011.0", "0110.00", "-1e300"}}) +
        Block(ff, 5, {{"1e12", "0100.00", "0100.00"}}) + Block(ff, 6, {{"0010.0", "0400.00", "0100.00"}}) +
        Block("../outside/" + ff, 7, {{"0010.0", "0100.00", "0100.00"}}) +
        Block("FF003_99991231_235959_000_0000000.bin", 8, {{"0010.0", "0100.00", "0100.00"}}) +
        Block(ff, 9, {{"0010.0", "0100.00", "0100.00"}}) + std::string(55, '-') + "\n" + ff + "\n";
    std::ofstream(night + "KVRdetectinfo_00030000_2025_12_16.txt") << log;

    const std::string out = root + "pictures/";
    e2e::Program p = e2e::RunPiped(e2e::Bin("KVR_FFView"), {night, out}, {}, "", 120000);
    // Bad meteors are named and skipped (exit 1); the good ones and the night's pictures are written.
    EXPECT_EQ(p.exitCode, 1) << p.output;
    const std::string base = out + ff.substr(0, ff.size() - 4);
    EXPECT_TRUE(fs::exists(base + "_meteor01_crop.png")) << p.output;
    EXPECT_TRUE(fs::exists(base + "_meteor09_crop.png")) << p.output;
    for (int bad : {2, 3, 4, 5, 6, 7}) {
        char number[16];
        std::snprintf(number, sizeof number, "meteor %d ", bad);
        EXPECT_NE(p.output.find(number), std::string::npos) << number << p.output;
        std::snprintf(number, sizeof number, "_meteor%02d", bad);
        EXPECT_FALSE(fs::exists(base + number + "_crop.png")) << number;
    }
    // Nothing read or written outside the log's folders.
    EXPECT_NE(p.output.find("../outside/" + ff), std::string::npos) << p.output;
    size_t inOutside = 0;
    for (auto& e : fs::directory_iterator(outside)) inOutside += e.path().filename() != ff;
    EXPECT_EQ(inOutside, 0u);
    EXPECT_TRUE(fs::exists(out + "night_montage.png"));
    EXPECT_TRUE(fs::exists(out + "meteors_per_hour.png")) << p.output;
}

} // namespace
