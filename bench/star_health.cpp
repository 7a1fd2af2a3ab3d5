// The cost of the stars' health check per searched FF file: a 1280 x 720 max plane measured against a
// CAL file's full star table (1000 rows, the most a CAL file holds) of a 4 arcmin/pixel camera.
// On the real FF files of the development set (../shared/data/real/ff, skipped with a message when
// absent): each file calibrated from itself as KVR_Calibrate does, then the stars of the CAL file it
// wrote measured in the file: per file the stars predicted, found, their sharpness and offset, and the
// cost of the measure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "astro/camera_calibration.h"
#include "astro/sky_coords.h"
#include "astro/star_catalogue.h"
#include "capture/fits_ff_file.h"
#include "capture/four_product.h"
#include "capture/peer_ff_name.h"
#include "capture/time_stamp.h"
#include "detect/star_health.h"
#include "real_data.h"

namespace {

void BM_StarHealthPerFile(benchmark::State& state) {
    constexpr int32_t w = 1280, h = 720;
    constexpr double rad = 0.017453292519943295, scale = 4.0 / 60.0 * rad;
    auto cal = std::make_unique<astro::CalRecord>();
    std::strcpy(cal->calName, "CAL001_20261216_220000_000.txt");
    cal->calTime = {2026, 12, 16, 22, 0, 0, 0};
    cal->latitude = 51.0;
    cal->frameRate = 25.0;
    cal->raCenterRad = 100.0 * rad;
    cal->decCenterRad = 50.0 * rad;
    cal->xCenter = w / 2.0;
    cal->yCenter = h / 2.0;
    cal->xiCoef[1] = scale;
    cal->etaCoef[2] = scale;
    cal->fitorder = 3;
    const double jd = capture::JulianDate(cal->calTime);
    int32_t k = 0;
    for (int32_t row = 20; row < h - 20 && k < astro::kMaxStarRows; row += 25)
        for (int32_t col = 20; col < w - 20 && k < astro::kMaxStarRows; col += 37, ++k) {
            double ra, dec;
            astro::StandardToRaDec(scale * (col - cal->xCenter), scale * (cal->yCenter - row),
                                   cal->raCenterRad, cal->decCenterRad, &ra, &dec);
            cal->star[k][4] = ra / rad;
            cal->star[k][5] = dec / rad;
        }
    cal->starIndex = k;
    std::vector<uint8_t> plane((size_t)w * h, 40);
    for (size_t i = 0; i < plane.size(); i += 7) plane[i] = 44;
    for (auto _ : state) {
        detect::StarHealth s = detect::MeasureStarHealth(*cal, jd, plane.data(), w, h);
        benchmark::DoNotOptimize(s);
    }
    state.counters["stars"] = k;
}
BENCHMARK(BM_StarHealthPerFile)->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;

using real_data::MakeStation;

void BM_StarHealthReal(benchmark::State& state) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(real_data::RealFolder() + "ff/", ec))
        if (d.is_directory())
            for (const auto& e : fs::directory_iterator(d.path(), ec))
                // The set's one station site is UK0006's (the other file is of a station without one).
                if (e.path().extension() == ".fits" &&
                    e.path().filename().string().rfind("FF_UK0006_", 0) == 0)
                    paths.push_back(e.path().string());
    if (paths.empty()) {
        state.SkipWithError(("no real FF files in " + real_data::RealFolder() + "ff/").c_str());
        return;
    }
    std::sort(paths.begin(), paths.end());
    const std::string root = real_data::WorkFolder("kvr_star_health_real");
    MakeStation(root);
    // Per file: the catalogue's stars through its own CAL file; then through the CAL file of the night's
    // first file, as a station measures its files against a calibration made earlier; and the star table
    // of that CAL file, the snapshot of the sky at its time (how the measure worked before).
    auto sky = std::make_unique<detect::SkyStars>();
    std::string error;
    if (!detect::LoadSkyStars(astro::kDefaultIndexFolder, sky.get(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::printf("| %-44s | %9s | %5s | %5s | %9s | %10s | %8s | %9s | %-17s | %-17s |\n", "file", "predicted",
                "found", "share", "FWHM (px)", "offset(px)", "cost(ms)", "calib.(s)", "night's first CAL",
                "its star table");
    std::map<std::string, std::unique_ptr<astro::CalRecord>> firstCal; // by night folder
    double costSum = 0;
    int32_t files = 0, predicted = 0, found = 0;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            const std::string name = fs::path(path).filename().string();
            astro::CalibrationRequest q;
            q.ffPaths = {path};
            q.calFolder = root + "ORVE/Cal/";
            q.indexFolder = astro::kDefaultIndexFolder;
            q.reader.readPeer = capture::FourProduct_ReadFITSChecked;
            std::string message;
            if (!capture::ReadCameraMap(root + "cameras.txt", &q.reader.cameras, &message)) continue;
            std::FILE* log = std::fopen((root + name + ".log").c_str(), "w");
            if (!log) continue;
            astro::CalibrationOutcome o = astro::CalibrateCamera(q, log);
            std::fclose(log);
            if (!o.written) {
                std::printf("| %-44s | no CAL file: %s\n", name.c_str(), o.message.c_str());
                continue;
            }
            auto cal = std::make_unique<astro::CalRecord>();
            std::FILE* cf = std::fopen(o.calPath.c_str(), "r");
            const bool ok = cf && astro::ParseCALfile(cf, o.calPath.c_str(), cal.get());
            if (cf) std::fclose(cf);
            fs::remove(o.calPath, ec); // the next file is calibrated from itself alone
            auto ff = std::make_unique<capture::FourProduct>();
            if (!ok ||
                capture::FourProduct_ReadFITSChecked(path.c_str(), 6, ff.get()) != capture::kFFReadOk) {
                capture::FourProduct_MemFree(ff.get());
                continue;
            }
            char station[capture::kStationCodeSize];
            capture::TimeStamp ts = {};
            int32_t frame = 0;
            capture::ParsePeerFFname(name.c_str(), station, &ts, &frame);
            const double jd = detect::BlockMiddle(*cal, capture::JulianDate(ts), ff->framesPerBlock);
            detect::StarHealth h = {};
            constexpr int kRepeats = 50;
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kRepeats; ++i) {
                h = detect::MeasureSkyStarHealth(*cal, *sky, jd, ff->maxPixel[0], ff->ncols, ff->nrows);
                benchmark::DoNotOptimize(h);
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                kRepeats;
            const std::string night = fs::path(path).parent_path().filename().string();
            if (!firstCal.count(night)) firstCal[night] = std::make_unique<astro::CalRecord>(*cal);
            const astro::CalRecord& first = *firstCal[night];
            const double firstJd = detect::BlockMiddle(first, capture::JulianDate(ts), ff->framesPerBlock);
            const detect::StarHealth e =
                detect::MeasureSkyStarHealth(first, *sky, firstJd, ff->maxPixel[0], ff->ncols, ff->nrows);
            const detect::StarHealth t =
                detect::MeasureStarHealth(first, firstJd, ff->maxPixel[0], ff->ncols, ff->nrows);
            char byFirst[64], byTable[64];
            std::snprintf(byFirst, sizeof byFirst, "%d of %d (%.0f%%)", (int)e.found, (int)e.predicted,
                          e.predicted ? 100.0 * e.found / e.predicted : 0.0);
            std::snprintf(byTable, sizeof byTable, "%d of %d (%.0f%%)", (int)t.found, (int)t.predicted,
                          t.predicted ? 100.0 * t.found / t.predicted : 0.0);
            std::printf("| %-44s | %9d | %5d | %4.0f%% | %9.2f | %10.2f | %8.3f | %9.1f | %-17s | %-17s |\n",
                        name.c_str(), (int)h.predicted, (int)h.found,
                        h.predicted ? 100.0 * h.found / h.predicted : 0.0, h.fwhm, h.offset, ms, o.seconds,
                        byFirst, byTable);
            capture::FourProduct_MemFree(ff.get());
            costSum += ms;
            files++;
            predicted += h.predicted;
            found += h.found;
        }
    }
    fs::remove_all(root, ec);
    state.counters["files"] = files;
    state.counters["share_found"] = predicted ? (double)found / predicted : 0.0;
    state.counters["ms_per_file"] = files ? costSum / files : 0.0;
}
BENCHMARK(BM_StarHealthReal)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
