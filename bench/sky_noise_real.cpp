// The noise of real skies against the simulated sky's: the noise figures (platform/sim_noise_figures.h)
// of the real peer FF files of ../shared/data/real/ff (skipped with a message when the folder is absent),
// file by file and their median, which is the record kRealNoiseFigures holds; then the same figures of
// simulated meteor-free blocks folded as the peer folds (PeerFold), for the plain sky and for the sky
// with the real-noise option; and the false rate: simulated meteor-free blocks of each sky written as
// peer FITS FF files and searched by the station's per-file detection (detect::ProcessFFfile, as
// KVR_Reprocess runs it), other detections per file beside those of the real files.
//
// KVR_REAL_DATA names another data folder; KVR_NOISE_FILES=n sets the simulated blocks per sky (8).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "capture/fits_ff_file.h"
#include "capture/four_product.h"
#include "capture/peer_ff_name.h"
#include "capture/time_stamp.h"
#include "detect/detection_log.h"
#include "detect/detection_log_reader.h"
#include "detect/detection_worker.h"
#include "detect/reprocess_parameters.h"
#include "platform/fs.h"
#include "platform/sim_noise_figures.h"
#include "platform/sim_sky.h"
#include "real_data.h"

namespace {

namespace fs = std::filesystem;
using platform::NoiseFigures;

// One row of the figures table: a name and how to take the figure from a record.
struct Column {
    const char* name;
    const char* format;
    std::function<double(const NoiseFigures&)> get;
};

const std::vector<Column>& Columns() {
    static const std::vector<Column> c = {
        {"std10", "%6.1f", [](const NoiseFigures& f) { return f.stdP10; }},
        {"std50", "%6.1f", [](const NoiseFigures& f) { return f.stdP50; }},
        {"std90", "%6.1f", [](const NoiseFigures& f) { return f.stdP90; }},
        {"std99", "%6.1f", [](const NoiseFigures& f) { return f.stdP99; }},
        {"floor", "%6.3f", [](const NoiseFigures& f) { return f.stdFloorShare; }},
        {"var0", "%6.2f", [](const NoiseFigures& f) { return f.varAtZero; }},
        {"var/lv", "%6.3f", [](const NoiseFigures& f) { return f.varPerLevel; }},
        {"mean10", "%6.1f", [](const NoiseFigures& f) { return f.skyMeanP10; }},
        {"mean50", "%6.1f", [](const NoiseFigures& f) { return f.skyMeanP50; }},
        {"mean90", "%6.1f", [](const NoiseFigures& f) { return f.skyMeanP90; }},
        {"vignet", "%6.2f", [](const NoiseFigures& f) { return f.cornerToMiddle; }},
        {"e50", "%6.2f", [](const NoiseFigures& f) { return f.excessP50; }},
        {"e99", "%6.2f", [](const NoiseFigures& f) { return f.excessP99; }},
        {">=3", "%8.2e", [](const NoiseFigures& f) { return f.excessOver[0]; }},
        {">=4", "%8.2e", [](const NoiseFigures& f) { return f.excessOver[1]; }},
        {">=5", "%8.2e", [](const NoiseFigures& f) { return f.excessOver[2]; }},
        {">=6", "%8.2e", [](const NoiseFigures& f) { return f.excessOver[3]; }},
        {">=8", "%8.2e", [](const NoiseFigures& f) { return f.excessOver[4]; }},
        {">=10", "%8.2e", [](const NoiseFigures& f) { return f.excessOver[5]; }},
        {">=15", "%8.2e", [](const NoiseFigures& f) { return f.excessOver[6]; }},
        {"hot", "%8.2e", [](const NoiseFigures& f) { return f.hotShare; }},
        {"hotrise", "%7.1f", [](const NoiseFigures& f) { return f.hotRiseP50; }},
        {"flick", "%8.2e", [](const NoiseFigures& f) { return f.flickerShare; }},
        {"flkrat", "%6.2f", [](const NoiseFigures& f) { return f.flickerStdRatioP50; }},
        {"agrIn", "%7.4f", [](const NoiseFigures& f) { return f.agreeInside; }},
        {"agr8", "%7.4f", [](const NoiseFigures& f) { return f.agreeAcross8; }},
        {"agr16", "%7.4f", [](const NoiseFigures& f) { return f.agreeAcross16; }},
        {"agr@4", "%7.4f", [](const NoiseFigures& f) { return f.agreeAt4; }},
        {"agr@32", "%7.4f", [](const NoiseFigures& f) { return f.agreeAt32; }},
        {"agrChnc", "%7.4f", [](const NoiseFigures& f) { return f.agreeChance; }},
        {"brNb", "%7.3f", [](const NoiseFigures& f) { return f.brightNeighbourShare; }},
        {"brTile", "%7.3f", [](const NoiseFigures& f) { return f.brightTileSameFrame; }},
        {"fr1/8", "%7.3f", [](const NoiseFigures& f) { return f.frameEighth[0]; }},
        {"fr2/8", "%7.3f", [](const NoiseFigures& f) { return f.frameEighth[1]; }},
        {"fr4/8", "%7.3f", [](const NoiseFigures& f) { return f.frameEighth[3]; }},
        {"fr8/8", "%7.3f", [](const NoiseFigures& f) { return f.frameEighth[7]; }},
        {"gop", "%6.0f", [](const NoiseFigures& f) { return (double)f.gopFrames; }},
        {"gopPeak", "%6.2f", [](const NoiseFigures& f) { return f.gopPeak; }},
        {"fspread", "%7.3f", [](const NoiseFigures& f) { return f.frameSpread; }},
        {"busy5%", "%7.3f", [](const NoiseFigures& f) { return f.busiestShare; }},
        {"stars", "%6.0f", [](const NoiseFigures& f) { return (double)f.stars; }},
        {"twinkle", "%7.3f", [](const NoiseFigures& f) { return f.twinkleP50; }},
        {"gndRise", "%7.1f", [](const NoiseFigures& f) { return f.bottomMeanRise; }},
        {"gndStd", "%6.2f", [](const NoiseFigures& f) { return f.bottomStdRatio; }},
        {"gnd>=5", "%8.2e", [](const NoiseFigures& f) { return f.bottomExcessOver5; }},
    };
    return c;
}

// Prints the figures as a table, one column per record, named by `names`.
void PrintTable(std::vector<std::string> names, const std::vector<NoiseFigures>& figures) {
    std::printf("  %-8s", "figure");
    for (const std::string& n : names) std::printf(" %12s", n.c_str());
    std::printf("\n");
    for (const Column& c : Columns()) {
        std::printf("  %-8s", c.name);
        for (const NoiseFigures& f : figures) {
            char cell[64];
            std::snprintf(cell, sizeof cell, c.format, c.get(f));
            std::printf(" %12s", cell);
        }
        std::printf("\n");
    }
}

// The record as sim_noise_figures.cpp writes it (KVR_NOISE_RECORD=1).
void PrintRecord(const NoiseFigures& f) {
    std::printf("    f.stdP10 = %.1f, f.stdP50 = %.1f, f.stdP90 = %.1f, f.stdP99 = %.1f;\n", f.stdP10, f.stdP50,
                f.stdP90, f.stdP99);
    std::printf("    f.stdFloorShare = %.3f;\n    f.varAtZero = %.2f, f.varPerLevel = %.3f;\n", f.stdFloorShare,
                f.varAtZero, f.varPerLevel);
    std::printf("    f.skyMeanP10 = %.1f, f.skyMeanP50 = %.1f, f.skyMeanP90 = %.1f, f.cornerToMiddle = %.2f;\n",
                f.skyMeanP10, f.skyMeanP50, f.skyMeanP90, f.cornerToMiddle);
    std::printf("    f.excessOver = {");
    for (int k = 0; k < platform::kNoiseExcessLevels; ++k) std::printf("%s%.3g", k ? ", " : "", f.excessOver[k]);
    std::printf("};\n    f.excessP50 = %.2f, f.excessP99 = %.2f;\n", f.excessP50, f.excessP99);
    std::printf("    f.hotShare = %.3g, f.hotRiseP50 = %.1f;\n    f.flickerShare = %.3g, f.flickerStdRatioP50 = %.2f;\n",
                f.hotShare, f.hotRiseP50, f.flickerShare, f.flickerStdRatioP50);
    std::printf("    f.agreeInside = %.4f, f.agreeAcross8 = %.4f, f.agreeAcross16 = %.4f;\n", f.agreeInside,
                f.agreeAcross8, f.agreeAcross16);
    std::printf("    f.agreeAt4 = %.4f, f.agreeAt32 = %.4f, f.agreeChance = %.4f;\n", f.agreeAt4, f.agreeAt32,
                f.agreeChance);
    std::printf("    f.brightNeighbourShare = %.3f, f.brightTileSameFrame = %.3f;\n", f.brightNeighbourShare,
                f.brightTileSameFrame);
    std::printf("    f.frameEighth = {");
    for (int k = 0; k < 8; ++k) std::printf("%s%.3f", k ? ", " : "", f.frameEighth[k]);
    std::printf("};\n    f.frameSpread = %.3f, f.busiestShare = %.3f;\n", f.frameSpread, f.busiestShare);
    std::printf("    f.gopFrames = %d, f.gopSeconds = %.2f, f.gopPeak = %.2f;\n", f.gopFrames, f.gopSeconds, f.gopPeak);
    std::printf("    f.stars = %d, f.twinkleP50 = %.3f;\n", f.stars, f.twinkleP50);
    std::printf("    f.bottomMeanRise = %.1f, f.bottomStdRatio = %.2f, f.bottomExcessOver5 = %.3g;\n",
                f.bottomMeanRise, f.bottomStdRatio, f.bottomExcessOver5);
}

// The median of each figure over the records.
NoiseFigures Median(const std::vector<NoiseFigures>& all) {
    NoiseFigures m;
    if (all.empty()) return m;
    auto med = [&](auto get) {
        std::vector<double> v;
        for (const NoiseFigures& f : all) v.push_back(get(f));
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
#define KVR_MEDIAN(field) m.field = med([](const NoiseFigures& f) { return (double)f.field; })
    KVR_MEDIAN(stdP10);
    KVR_MEDIAN(stdP50);
    KVR_MEDIAN(stdP90);
    KVR_MEDIAN(stdP99);
    KVR_MEDIAN(stdFloorShare);
    KVR_MEDIAN(varAtZero);
    KVR_MEDIAN(varPerLevel);
    KVR_MEDIAN(skyMeanP10);
    KVR_MEDIAN(skyMeanP50);
    KVR_MEDIAN(skyMeanP90);
    KVR_MEDIAN(cornerToMiddle);
    for (int k = 0; k < platform::kNoiseExcessLevels; ++k)
        m.excessOver[k] = med([k](const NoiseFigures& f) { return f.excessOver[k]; });
    KVR_MEDIAN(excessP50);
    KVR_MEDIAN(excessP99);
    KVR_MEDIAN(hotShare);
    KVR_MEDIAN(hotRiseP50);
    KVR_MEDIAN(flickerShare);
    KVR_MEDIAN(flickerStdRatioP50);
    KVR_MEDIAN(agreeInside);
    KVR_MEDIAN(agreeAcross8);
    KVR_MEDIAN(agreeAcross16);
    KVR_MEDIAN(agreeAt4);
    KVR_MEDIAN(agreeAt32);
    KVR_MEDIAN(agreeChance);
    KVR_MEDIAN(brightNeighbourShare);
    KVR_MEDIAN(brightTileSameFrame);
    for (int k = 0; k < 8; ++k)
        m.frameEighth[k] = med([k](const NoiseFigures& f) { return f.frameEighth[k]; });
    m.gopFrames = (int32_t)med([](const NoiseFigures& f) { return (double)f.gopFrames; });
    KVR_MEDIAN(gopPeak);
    KVR_MEDIAN(gopSeconds);
    KVR_MEDIAN(frameSpread);
    KVR_MEDIAN(busiestShare);
    m.stars = (int32_t)med([](const NoiseFigures& f) { return (double)f.stars; });
    KVR_MEDIAN(twinkleP50);
    KVR_MEDIAN(bottomMeanRise);
    KVR_MEDIAN(bottomStdRatio);
    KVR_MEDIAN(bottomExcessOver5);
#undef KVR_MEDIAN
    return m;
}

// The peer FF files of the real set's folders that hold confirmed meteors (not the flash file).
std::vector<std::string> RealFiles() {
    std::vector<std::string> files;
    const std::string root = real_data::RealFolder() + "ff/";
    if (!fs::is_directory(root)) return files;
    for (const auto& dir : fs::directory_iterator(root)) {
        if (!dir.is_directory() || dir.path().filename().string().find("flash") != std::string::npos)
            continue;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("FF_", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".fits")
                files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Pixels within this distance of a confirmed meteor's listed track are left out of the noise figures: a
// meteor's trail is at most a few pixels wide, its glow and the list's scatter (a few pixels) included
// well within 15 pixels.
constexpr double kMeteorPixels = 15.0;

// Marks the pixels near the tracks that the folder's FTPdetectinfo list gives for the file.
std::vector<uint8_t> MeteorMask(const std::string& file, int32_t rows, int32_t cols) {
    std::vector<uint8_t> mask((size_t)rows * cols, 0);
    const std::string folder = file.substr(0, file.find_last_of('/') + 1);
    const std::string bare = file.substr(folder.size());
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("FTPdetectinfo", 0) != 0) continue;
        std::vector<detect::LoggedMeteor> list;
        std::string message;
        if (!detect::ReadDetectionLog(e.path().string(), &list, &message)) continue;
        for (const detect::LoggedMeteor& m : list) {
            if (m.ffName != bare) continue;
            for (size_t k = 0; k < m.column.size(); ++k) {
                const size_t k1 = std::min(k + 1, m.column.size() - 1);
                const double ax = m.column[k], ay = m.row[k], bx = m.column[k1], by = m.row[k1];
                const int32_t x0 = (int32_t)std::max(0.0, std::min(ax, bx) - kMeteorPixels);
                const int32_t x1 = (int32_t)std::min(cols - 1.0, std::max(ax, bx) + kMeteorPixels);
                const int32_t y0 = (int32_t)std::max(0.0, std::min(ay, by) - kMeteorPixels);
                const int32_t y1 = (int32_t)std::min(rows - 1.0, std::max(ay, by) + kMeteorPixels);
                const double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
                for (int32_t y = y0; y <= y1; ++y)
                    for (int32_t x = x0; x <= x1; ++x) {
                        const double px = x - ax, py = y - ay;
                        const double t = len2 > 0 ? std::clamp((px * ex + py * ey) / len2, 0.0, 1.0) : 0.0;
                        const double qx = px - t * ex, qy = py - t * ey;
                        if (qx * qx + qy * qy <= kMeteorPixels * kMeteorPixels)
                            mask[(size_t)y * cols + x] = 1;
                    }
            }
        }
    }
    return mask;
}

// Simulated blocks per sky (KVR_NOISE_FILES, default 8) and their size (KVR_NOISE_SIZE, the real
// files' 1280x720 by default).
int SimBlocks() {
    const char* v = std::getenv("KVR_NOISE_FILES");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 8;
}
void SimSize(int32_t* w, int32_t* h) {
    *w = 1280, *h = 720;
    const char* v = std::getenv("KVR_NOISE_SIZE");
    if (v) std::sscanf(v, "%dx%d", w, h);
}

// A meteor-free simulated night at the real files' frame rate, the real-noise sky or the plain one.
platform::SimSkyOptions NightOptions(bool realNoise, uint64_t seed) {
    platform::SimSkyOptions o;
    o.seed = seed;
    SimSize(&o.width, &o.height);
    o.rate = 25.0;
    o.meteorsPerHour = 0;
    o.satellitesPerHour = 0;
    o.realNoise = realNoise;
    return o;
}

// Folds `blocks` blocks of 256 frames of the night as the peer folds and calls f(planes, block) for each.
void ForSimBlocks(const platform::SimSkyOptions& o, int blocks,
                  const std::function<void(const platform::NoisePlanes&, int)>& f) {
    static platform::SimSky sky;
    platform::SimSkyInit(sky, o);
    static platform::PeerFold fold;
    platform::PeerFoldInit(fold, sky.height, sky.width);
    std::vector<uint8_t> grey((size_t)sky.width * sky.height);
    for (int b = 0; b < blocks; ++b) {
        for (int k = 0; k < 256; ++k) {
            platform::SimSkyFrame(sky, (int64_t)b * 256 + k, grey.data());
            platform::PeerFoldAdd(fold, grey.data());
        }
        platform::NoisePlanes p = platform::PeerFoldFinish(fold);
        p.fps = o.rate;
        f(p, b);
    }
}

NoiseFigures SimFigures(bool realNoise, int blocks) {
    std::vector<NoiseFigures> all;
    ForSimBlocks(NightOptions(realNoise, 3301), blocks, [&](const platform::NoisePlanes& p, int) {
        NoiseFigures nf;
        platform::MeasureNoiseFigures(p, &nf);
        all.push_back(nf);
    });
    return Median(all);
}

void BM_SkyNoiseReal(benchmark::State& state) {
    for (auto _ : state) {
        // KVR_NOISE_SIM_ONLY=1: the simulated skies against the record alone.
        const std::vector<std::string> files =
            std::getenv("KVR_NOISE_SIM_ONLY") ? std::vector<std::string>{""} : RealFiles();
        if (files.empty()) {
            state.SkipWithError(("no real FF files under " + real_data::RealFolder() +
                                 "ff/ (the development set beside the repository): nothing to measure")
                                    .c_str());
            return;
        }
        std::vector<NoiseFigures> figures;
        std::vector<std::string> names;
        static capture::FourProduct fp;
        for (const std::string& f : files) {
            if (f.empty()) {
                figures.push_back(platform::kRealNoiseFigures);
                names.push_back("record");
                continue;
            }
            capture::FourProduct_MemClear(&fp);
            if (capture::FourProduct_ReadFITSChecked(f.c_str(), 0, &fp) != capture::kFFReadOk) {
                std::printf("  %s cannot be read\n", f.c_str());
                continue;
            }
            platform::NoisePlanes p;
            p.rows = fp.nrows;
            p.cols = fp.ncols;
            p.frames = fp.framesPerBlock;
            capture::FITSFFHeader header;
            if (capture::ReadFITSFFHeader(f.c_str(), &header) && header.fps > 0) p.fps = header.fps;
            p.max = fp.maxPixel[0];
            p.frame = fp.maxFrame[0];
            p.mean = fp.avePixel[0];
            p.std = fp.stdPixel[0];
            const std::vector<uint8_t> mask = MeteorMask(f, p.rows, p.cols);
            p.skip = mask.data();
            NoiseFigures nf;
            platform::MeasureNoiseFigures(p, &nf);
            figures.push_back(nf);
            const std::string bare = f.substr(f.find_last_of('/') + 1);
            names.push_back(bare.substr(10, 8) + bare.substr(19, 4));
            capture::FourProduct_MemFree(&fp);
        }
        std::printf("\nNoise figures of the real FF files (%s):\n",
                    (real_data::RealFolder() + "ff/").c_str());
        std::vector<std::string> n2 = names;
        std::vector<NoiseFigures> f2 = figures;
        n2.push_back("median");
        f2.push_back(Median(figures));
        PrintTable(n2, f2);
        if (std::getenv("KVR_NOISE_RECORD")) PrintRecord(f2.back());
        const int blocks = SimBlocks();
        std::printf("\nThe same figures of %d simulated meteor-free blocks per sky, folded as the peer folds "
                    "(medians):\n",
                    blocks);
        PrintTable({"real", "record", "plain sky", "real-noise"},
                   {f2.back(), platform::kRealNoiseFigures, SimFigures(false, blocks), SimFigures(true, blocks)});
    }
}
BENCHMARK(BM_SkyNoiseReal)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
