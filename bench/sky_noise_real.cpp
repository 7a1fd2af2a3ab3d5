// The noise of real skies against the simulated sky's: the noise figures (platform/sim_noise_figures.h)
// of the real peer FF files of ../shared/data/real/ff (skipped with a message when the folder is absent),
// file by file and their median, which is the record kRealNoiseFigures holds; then the same figures of
// simulated meteor-free blocks folded as the peer folds (PeerFold), for the plain sky and for the sky
// with the real-noise option; and the false rate: simulated meteor-free blocks of each sky written as
// peer FITS FF files and searched by the station's per-file detection (detect::ProcessFFfile, as
// KVR_Reprocess runs it), other detections per file beside those of the real files.
//
// KVR_REAL_DATA names another data folder; KVR_NOISE_FILES=n sets the simulated blocks per sky (8),
// KVR_NOISE_SIZE=WxH their size (1280x720); KVR_NOISE_SIM_ONLY=1 measures the simulated skies alone
// (against the record), KVR_NOISE_NO_SEARCH=1 leaves out the false rate, KVR_NOISE_SEED its nights' seed,
// KVR_NOISE_RECORD=1 prints the real files' medians as the record is written, and KVR_REAL_VERBOSE=1 keeps
// the simulated files and logs.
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
#include "detect/log_compare.h"
#include "detect/reprocess_parameters.h"
#include "engine/engine_state.h"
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
    std::printf("    f.stdP10 = %.1f, f.stdP50 = %.1f, f.stdP90 = %.1f, f.stdP99 = %.1f;\n", f.stdP10,
                f.stdP50, f.stdP90, f.stdP99);
    std::printf("    f.stdFloorShare = %.3f;\n    f.varAtZero = %.2f, f.varPerLevel = %.3f;\n",
                f.stdFloorShare, f.varAtZero, f.varPerLevel);
    std::printf(
        "    f.skyMeanP10 = %.1f, f.skyMeanP50 = %.1f, f.skyMeanP90 = %.1f, f.cornerToMiddle = %.2f;\n",
        f.skyMeanP10, f.skyMeanP50, f.skyMeanP90, f.cornerToMiddle);
    std::printf("    f.excessOver = {");
    for (int k = 0; k < platform::kNoiseExcessLevels; ++k)
        std::printf("%s%.3g", k ? ", " : "", f.excessOver[k]);
    std::printf("};\n    f.excessP50 = %.2f, f.excessP99 = %.2f;\n", f.excessP50, f.excessP99);
    std::printf("    f.hotShare = %.3g, f.hotRiseP50 = %.1f;\n    f.flickerShare = %.3g, "
                "f.flickerStdRatioP50 = %.2f;\n",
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
    std::printf("    f.gopFrames = %d, f.gopSeconds = %.2f, f.gopPeak = %.2f;\n", f.gopFrames, f.gopSeconds,
                f.gopPeak);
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

// ---- False rate ----

using real_data::QuietStdout;

// Writes planes as a peer FF file (the layout of the data README). False when CFITSIO fails.
bool WritePeerFITS(const std::string& path, const platform::NoisePlanes& p, long long first, double fps) {
    fitsfile* f = nullptr;
    int status = 0;
    const std::string name = "!" + path;
    fits_create_file(&f, name.c_str(), &status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    long long rows = p.rows, cols = p.cols, nbits = 8, nframes = p.frames;
    char station[] = "UK0006";
    fits_write_key(f, TLONGLONG, "NROWS", &rows, nullptr, &status);
    fits_write_key(f, TLONGLONG, "NCOLS", &cols, nullptr, &status);
    fits_write_key(f, TLONGLONG, "NBITS", &nbits, nullptr, &status);
    fits_write_key(f, TLONGLONG, "NFRAMES", &nframes, nullptr, &status);
    fits_write_key(f, TLONGLONG, "FIRST", &first, nullptr, &status);
    fits_write_key(f, TSTRING, "CAMNO", station, nullptr, &status);
    fits_write_key(f, TDOUBLE, "FPS", &fps, nullptr, &status);
    const uint8_t* planes[4] = {p.max, p.frame, p.mean, p.std};
    long axes[2] = {p.cols, p.rows};
    for (const uint8_t* plane : planes) {
        fits_create_img(f, BYTE_IMG, 2, axes, &status);
        fits_write_img(f, TBYTE, 1, (LONGLONG)rows * cols, const_cast<uint8_t*>(plane), &status);
    }
    fits_close_file(f, &status);
    return status == 0;
}

// Other detections per file of the station's per-file detection over peer FF files (all of them
// other: the files hold no meteor, or the confirmed ones are left out by the caller).
std::vector<detect::LoggedMeteor> Search(const std::vector<std::string>& files, double fps,
                                         const std::string& logPath) {
    static detect::ReprocessParameters params;
    detect::ReadReprocessParameters(platform::ProgramFolder() + "ReprocessParameters.txt", params);
    capture::FFReader reader;
    reader.readPeer = capture::FourProduct_ReadFITSChecked;
    reader.cameras.fixedCamera = 1;
    real_data::SearchFiles(params, files, &reader, fps, logPath, nullptr);
    std::vector<detect::LoggedMeteor> m;
    std::string message;
    if (!detect::ReadDetectionLog(logPath, &m, &message)) std::printf("  %s\n", message.c_str());
    return m;
}

// The real files' other detections (not matched to a confirmed meteor of the folder's list) per file.
double RealOtherRate(const std::vector<std::string>& files, int* other) {
    *other = 0;
    std::vector<std::string> folders;
    for (const std::string& f : files) {
        const std::string d = f.substr(0, f.find_last_of('/') + 1);
        if (std::find(folders.begin(), folders.end(), d) == folders.end()) folders.push_back(d);
    }
    for (const std::string& d : folders) {
        std::vector<std::string> mine, names;
        for (const std::string& f : files)
            if (f.rfind(d, 0) == 0) mine.push_back(f), names.push_back(f.substr(d.size()));
        const auto detected = Search(mine, 25.0,
                                     real_data::WorkFolder("kvr_sky_noise") + std::to_string(folders.size()) +
                                         "_" + std::to_string(&d - &folders[0]) + ".txt");
        std::vector<detect::LoggedMeteor> reference;
        for (const std::string& l : platform::ListFiles(d, "FTPdetectinfo_", ".txt")) {
            std::vector<detect::LoggedMeteor> one;
            std::string message;
            if (detect::ReadDetectionLog(d + l, &one, &message))
                reference.insert(reference.end(), one.begin(), one.end());
        }
        *other += detect::CompareDetections(reference, detected, &names).summary.other;
    }
    return files.empty() ? 0.0 : (double)*other / (double)files.size();
}

// The false-rate nights' seed: 4401, or KVR_NOISE_SEED.
uint64_t FalseRateSeed() {
    const char* v = std::getenv("KVR_NOISE_SEED");
    return v && *v ? std::strtoull(v, nullptr, 10) : 4401;
}

// Simulated meteor-free blocks of a sky written as peer FF files and searched: detections per file.
double SimFalseRate(bool realNoise, int blocks, uint64_t seed, int* detections, int* fromPlanes) {
    const std::string folder = real_data::WorkFolder("kvr_sky_noise") + (realNoise ? "real/" : "plain/");
    fs::create_directories(folder);
    std::vector<std::string> files;
    const platform::SimSkyOptions o = NightOptions(realNoise, seed);
    ForSimBlocks(o, blocks, [&](const platform::NoisePlanes& p, int b) {
        char name[128];
        // Names of the peer's form, a block every 10.24 s from 21:00:00 of a night.
        const int first = b * 256, ms = first * 40;
        std::snprintf(name, sizeof name, "FF_UK0006_20230421_21%02d%02d_%03d_%07d.fits", ms / 60000,
                      ms / 1000 % 60, ms % 1000, first);
        if (WritePeerFITS(folder + name, p, first + 256, o.rate)) files.push_back(folder + name);
    });
    const std::vector<detect::LoggedMeteor> found = Search(files, o.rate, folder + "log.txt");
    *detections = (int)found.size();
    *fromPlanes = 0;
    for (const detect::LoggedMeteor& m : found) *fromPlanes += m.hnr == -99.0;
    return files.empty() ? 0.0 : (double)*detections / (double)files.size();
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
        PrintTable(
            {"real", "record", "plain sky", "real-noise"},
            {f2.back(), platform::kRealNoiseFigures, SimFigures(false, blocks), SimFigures(true, blocks)});
        if (std::getenv("KVR_NOISE_NO_SEARCH")) continue;
        // The false rate: meteor-free blocks of each sky at the real files' size and rate, their own seed.
        std::printf("\nFalse rate: simulated meteor-free blocks written as peer FF files and searched "
                    "(detect::ProcessFFfile):\n");
        std::printf("  %-12s %6s %10s %9s\n", "sky", "files", "detections", "per file");
        if (!std::getenv("KVR_NOISE_SIM_ONLY")) {
            int other = 0;
            const double rate = RealOtherRate(files, &other);
            std::printf("  %-12s %6zu %10d %9.2f  (other than the confirmed meteors)\n", "real", files.size(),
                        other, rate);
            state.counters["false_per_file_real"] = rate;
        }
        for (bool real : {false, true}) {
            int d = 0, planes = 0;
            const double rate = SimFalseRate(real, blocks, FalseRateSeed(), &d, &planes);
            std::printf("  %-12s %6d %10d %9.2f  (%d from the FF-plane search, hnr -99)\n",
                        real ? "real-noise" : "plain", blocks, d, rate, planes);
            state.counters[real ? "false_per_file_real_noise" : "false_per_file_plain"] = rate;
        }
    }
}
BENCHMARK(BM_SkyNoiseReal)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    engine::state.verbose = 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (real_data::Verbose())
        std::printf("simulated files and logs kept in %s\n", real_data::WorkFolder("kvr_sky_noise").c_str());
    else
        fs::remove_all(real_data::WorkFolder("kvr_sky_noise"), ec);
    return 0;
}
