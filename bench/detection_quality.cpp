// Detection quality of the engine on synthetic nights: FF files folded from the simulated sky camera
// (a night with meteors from faint to bright, and a meteor-free night with satellites) are scanned the
// way the detection worker scans them, and the candidates are matched against the simulator's truth.
// Prints recall by the meteors' peak signal-to-noise and false detections per file for each frame size
// (640 x 480, 1280 x 720 and 1920 x 1080, with the same goals), then runs the timing benchmark of one
// file's scan.
//
// The settings file is LASTSETTINGS.txt beside the program (the shipped config/program copy) unless
// KVR_QUALITY_SETTINGS names another; the FF files are made once into KVR_QUALITY_CACHE (default
// /tmp/kvr_detection_quality/) and reused while they are there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "capture/four_product.h"
#include "capture/frame_fold.h"
#include "detect/scan_ff_image.h"
#include "engine/engine_state.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBlockPower = 8, kBlock = 1 << kBlockPower;
// Hough peaks examined per accumulation: the shipped ReprocessParameters.txt value, or
// KVR_QUALITY_MAXPEAKS.
int MaxPeaks() {
    const char* s = std::getenv("KVR_QUALITY_MAXPEAKS");
    return s ? std::atoi(s) : 10;
}

struct Night {
    const char* name;
    int width, height;
    uint64_t seed;
    double meteorsPerHour;
    double satellitesPerHour;
    int files;
};

// For each size a meteor night (two to five meteors per file) and meteor-free nights with satellites
// crossing most files; the larger sizes have fewer, busier files, as their scans take longer.
const Night kNights[] = {
    {"meteors", 640, 480, 101, 900.0, 6.0, 26}, {"quiet", 640, 480, 202, 0.0, 300.0, 24},
    {"quiet", 640, 480, 303, 0.0, 300.0, 24},   {"meteors", 1280, 720, 111, 1800.0, 6.0, 16},
    {"quiet", 1280, 720, 212, 0.0, 300.0, 12},  {"meteors", 1920, 1080, 121, 1800.0, 6.0, 12},
    {"quiet", 1920, 1080, 222, 0.0, 300.0, 10},
};

std::string SettingsPath() {
    const char* s = std::getenv("KVR_QUALITY_SETTINGS");
    return s ? s : platform::ProgramFolder() + "LASTSETTINGS.txt";
}

std::string CacheFolder(const Night& n) {
    const char* c = std::getenv("KVR_QUALITY_CACHE");
    std::string root = c ? c : "/tmp/kvr_detection_quality/";
    if (root.back() != '/') root += '/';
    return root + n.name + "_" + std::to_string(n.width) + "x" + std::to_string(n.height) + "_" +
           std::to_string(n.seed) + "/";
}

platform::SimSkyOptions OptionsOf(const Night& n) {
    platform::SimSkyOptions o;
    o.seed = n.seed;
    o.width = n.width;
    o.height = n.height;
    o.meteorsPerHour = n.meteorsPerHour;
    o.satellitesPerHour = n.satellitesPerHour;
    return o;
}

struct SimSource {
    const platform::SimSky* sky;
    int64_t next;
    int64_t end;
};

int ReadSimFrame(void* context, uint8_t* image, int64_t* utcMicros) {
    SimSource* s = static_cast<SimSource*>(context);
    if (s->next >= s->end) return 0;
    platform::SimSkyFrame(*s->sky, s->next, image);
    *utcMicros = 1765843200000000LL + (int64_t)((double)s->next * 1e6 / s->sky->options.rate);
    ++s->next;
    return 1;
}

std::vector<std::string> ListFF(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".bin") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The night's FF files, made from the simulator when the cache does not hold them all.
std::vector<std::string> NightFiles(const Night& n, const platform::SimSky& sky) {
    const std::string folder = CacheFolder(n);
    std::vector<std::string> files = ListFF(folder);
    if ((int)files.size() == n.files) return files;
    fs::remove_all(folder);
    fs::create_directories(folder);
    capture::FourProduct* fp = new capture::FourProduct;
    capture::FourProduct_MemClear(fp);
    capture::FourProduct_MemSetup(fp, 1, folder.c_str(), n.height, n.width, kBlockPower);
    SimSource src{&sky, 0, (int64_t)n.files * kBlock};
    capture::FrameSource fsrc{&src, ReadSimFrame};
    std::vector<uint8_t> frame((size_t)n.width * n.height);
    capture::FoldReport report{};
    if (!capture::FoldFramesToFF(fp, fsrc, frame.data(), &report, nullptr)) {
        std::fprintf(stderr, "cannot write %s\n", report.failedPath);
        std::exit(1);
    }
    capture::FourProduct_MemFree(fp);
    delete fp;
    return ListFF(folder);
}

// Shortest distance from (x, y) to the segment (x0, y0)-(x1, y1).
double SegmentDistance(double x, double y, double x0, double y0, double x1, double y1) {
    double dx = x1 - x0, dy = y1 - y0, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / l2, 0.0, 1.0) : 0.0;
    return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
}

// A candidate belongs to a drawn object when its brightest point lies on the object's track and its
// seed frame falls within the object's frames; for tracks longer than 40 pixels its line must also run
// the track's way (within 15 degrees). A shorter track has no direction to speak of: any line through
// it finds it.
bool Matches(const detect::ScannedCandidate& c, int64_t blockStart, const platform::SimMeteor& m) {
    const int64_t seed = blockStart + c.seedFrame;
    if (seed < m.firstFrame - 4 || seed > m.lastFrame + 4) return false;
    if (SegmentDistance(c.candidate.peakcol, c.candidate.peakrow, m.x0, m.y0, m.x1, m.y1) > 12.0)
        return false;
    if (std::hypot(m.x1 - m.x0, m.y1 - m.y0) < 40.0) return true;
    double truthPhi = m.dy == 0.0 ? 90.0 : std::atan(m.dx / m.dy) * 180.0 / M_PI;
    double d = std::fmod(std::fabs(truthPhi - c.candidate.phi), 180.0);
    return std::min(d, 180.0 - d) < 15.0;
}

struct Tally {
    static constexpr int kBins = 6;
    static constexpr double kEdges[kBins + 1] = {0, 4, 6, 10, 20, 40, 1e9};
    // Every meteor once, even when it spans two files: found when either file's scan found it.
    std::map<std::tuple<int64_t, double, double>, std::pair<double, bool>> seen;
    int meteors[kBins] = {}, found[kBins] = {};
    int falseMeteorNight = 0, falseQuietNight = 0, satelliteHits = 0;
    int meteorFiles = 0, quietFiles = 0, candidates = 0;
};

void ScanNight(const Night& n, Tally* t) {
    platform::SimSky sky;
    platform::SimSkyInit(sky, OptionsOf(n));
    std::vector<std::string> files = NightFiles(n, sky);
    capture::FourProduct* ff = new capture::FourProduct;
    capture::FourProduct_MemClear(ff);
    const std::string settings = SettingsPath();
    for (const std::string& path : files) {
        int32_t camera = 0, frameNumber = 0;
        capture::TimeStamp ts{};
        capture::ParseFFname(path.c_str(), &camera, &ts, &frameNumber);
        const int64_t start = frameNumber;
        capture::FourProduct_ReadFF(path.c_str(), ff);
        std::vector<detect::ScannedCandidate> cands;
        detect::ScanFFImage(ff, settings.c_str(), MaxPeaks(), &cands);
        t->candidates += (int)cands.size();
        std::vector<platform::SimMeteor> truth;
        platform::SimSkyMeteors(sky, start, start + kBlock - 1, &truth, true);
        std::vector<bool> used(cands.size(), false);
        for (const platform::SimMeteor& m : truth) {
            bool hit = false;
            for (size_t i = 0; i < cands.size(); ++i)
                if (Matches(cands[i], start, m)) {
                    used[i] = true;
                    hit = true;
                }
            if (std::getenv("KVR_QUALITY_VERBOSE"))
                std::printf("  %s truth %s frames %lld..%lld (%.0f,%.0f)->(%.0f,%.0f) speed %.1f peak %lld "
                            "%.1f sigma %s\n",
                            fs::path(path).filename().c_str(), m.satellite ? "satellite" : "meteor",
                            (long long)(m.firstFrame - start), (long long)(m.lastFrame - start), m.x0, m.y0,
                            m.x1, m.y1, std::hypot(m.dx, m.dy), (long long)(m.peakFrame - start), m.peakSigma,
                            hit ? "found" : "MISSED");
            if (m.satellite) {
                t->satelliteHits += hit;
                continue;
            }
            auto& entry = t->seen[{m.firstFrame, m.x0, m.y0}];
            entry.first = m.peakSigma;
            entry.second = entry.second || hit;
        }
        int unmatched = 0;
        for (size_t i = 0; i < cands.size(); ++i) {
            bool satellite = false;
            for (const platform::SimMeteor& m : truth)
                if (m.satellite && Matches(cands[i], start, m)) satellite = true;
            if (!used[i] || satellite) ++unmatched;
            if (std::getenv("KVR_QUALITY_VERBOSE")) {
                const auto& c = cands[i].candidate;
                std::printf("  %s seed %d rho %.1f phi %.1f hnr %.1f mle %.2f bin %.2f len %d step %d at "
                            "(%d,%d) %s\n",
                            fs::path(path).filename().c_str(), cands[i].seedFrame, c.rho, c.phi, c.hnr, c.mle,
                            c.bin, c.length, c.swathstep, c.peakrow, c.peakcol,
                            satellite ? "SATELLITE" : (used[i] ? "meteor" : "FALSE"));
            }
        }
        if (n.meteorsPerHour > 0) {
            ++t->meteorFiles;
            t->falseMeteorNight += unmatched;
        } else {
            ++t->quietFiles;
            t->falseQuietNight += unmatched;
        }
    }
    capture::FourProduct_MemFree(ff);
    delete ff;
}

void PrintQualityTable(int width, int height) {
    Tally t;
    for (const Night& n : kNights)
        if (n.width == width && n.height == height) ScanNight(n, &t);
    for (const auto& [key, value] : t.seen) {
        int b = 0;
        while (b + 1 < Tally::kBins && value.first >= Tally::kEdges[b + 1]) ++b;
        ++t.meteors[b];
        t.found[b] += value.second;
    }
    std::printf("\nDetection quality at %d x %d (settings %s)\n", width, height, SettingsPath().c_str());
    std::printf("%-22s %8s %8s %8s\n", "peak S/N (sigma)", "meteors", "found", "recall");
    int m6 = 0, f6 = 0, mAll = 0, fAll = 0;
    for (int b = 0; b < Tally::kBins; ++b) {
        char label[40];
        if (b + 1 < Tally::kBins)
            std::snprintf(label, sizeof label, "%g - %g", Tally::kEdges[b], Tally::kEdges[b + 1]);
        else
            std::snprintf(label, sizeof label, ">= %g", Tally::kEdges[b]);
        std::printf("%-22s %8d %8d %7.0f%%\n", label, t.meteors[b], t.found[b],
                    t.meteors[b] ? 100.0 * t.found[b] / t.meteors[b] : 0.0);
        mAll += t.meteors[b];
        fAll += t.found[b];
        if (Tally::kEdges[b] >= 6) {
            m6 += t.meteors[b];
            f6 += t.found[b];
        }
    }
    std::printf("%-22s %8d %8d %7.0f%%\n", "all", mAll, fAll, mAll ? 100.0 * fAll / mAll : 0.0);
    std::printf("%-22s %8d %8d %7.0f%%\n", ">= 6 (goal 90%)", m6, f6, m6 ? 100.0 * f6 / m6 : 0.0);
    std::printf("false detections: meteor night %d in %d files (%.2f per file); meteor-free night %d in %d "
                "files (%.2f per 20 files, goal <= 1); satellites detected %d\n\n",
                t.falseMeteorNight, t.meteorFiles,
                t.meteorFiles ? (double)t.falseMeteorNight / t.meteorFiles : 0.0, t.falseQuietNight,
                t.quietFiles, t.quietFiles ? 20.0 * t.falseQuietNight / t.quietFiles : 0.0, t.satelliteHits);
    std::fflush(stdout);
}

// Time of one file's whole scan (read excluded) on the first file of the meteor night.
void BM_ScanOneFile(benchmark::State& state) {
    const Night& n = kNights[0];
    platform::SimSky sky;
    platform::SimSkyInit(sky, OptionsOf(n));
    std::vector<std::string> files = NightFiles(n, sky);
    capture::FourProduct* ff = new capture::FourProduct;
    capture::FourProduct_MemClear(ff);
    capture::FourProduct_ReadFF(files[0].c_str(), ff);
    const std::string settings = SettingsPath();
    std::vector<detect::ScannedCandidate> cands;
    cands.reserve(64);
    for (auto _ : state) {
        cands.clear();
        ff->tieCursor = 0; // the excess images' dither draws restart as after a fresh read
        detect::ScanFFImage(ff, settings.c_str(), MaxPeaks(), &cands);
        benchmark::DoNotOptimize(cands.data());
    }
    capture::FourProduct_MemFree(ff);
    delete ff;
}
BENCHMARK(BM_ScanOneFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    engine::state.verbose = 0;
    // KVR_QUALITY_SIZES=640x480,1280x720 limits the sizes (default: all three).
    const char* sizes = std::getenv("KVR_QUALITY_SIZES");
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        if (!sizes || std::string(sizes).find(size) != std::string::npos) PrintQualityTable(w, h);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
