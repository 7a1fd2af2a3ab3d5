// Detection quality of the whole detection pipeline on synthetic nights: FF files folded from the
// simulated sky camera's hard sky (meteors of 1 to 40 pixels a frame lasting 4 to 200 frames, fireballs,
// tracks across the field's edge and the block's end, aeroplanes with blinking lights, satellites,
// twinkling stars, cloud edges, moonlight, hot pixels, interlaced and compressed video) are searched as
// the detection worker searches them (engine scan, segment measurement of every candidate, merging), and
// the detections that would go to the log are matched against the simulator's truth.
//
// Tables per frame size (640 x 480, 1280 x 720 and 1920 x 1080, with the same goals): recall by the
// meteors' peak signal-to-noise as the camera records it (in the field, dimmed where a cloud covers the
// meteor), and for meteors peaking at 6 sigma or more by speed and by duration (those that a cloud hides
// from their FF file altogether, holding no pixel's maximum at their peak, counted apart),
// with log entries per meteor and file, the share of the meteor's frames its entries cover, and
// segments measured after the meteor's end; false detections on the meteor nights and per meteor-free
// file, and how many detections each rule kept out of the log. Then the timing benchmark of one file's
// search.
//
// The settings are LASTSETTINGS.txt and ReprocessParameters.txt beside the program (the shipped
// config/program copies) unless KVR_QUALITY_SETTINGS or KVR_QUALITY_PARAMS name others; the FF files are
// made once into KVR_QUALITY_CACHE (default /tmp/kvr_detection_quality/) and reused while they are there.
// KVR_QUALITY_SIZES=640x480,1280x720 limits the sizes, KVR_QUALITY_NIGHTS=quiet (or a trouble's letters)
// the nights; KVR_QUALITY_SEED_OFFSET=k adds k to every night's seed: nights of the same kinds that the
// detection was never tuned on, to see how its figures hold on skies it has not seen;
// KVR_QUALITY_VERBOSE=1 lists every meteor and detection and the missed meteors, 3 also the
// candidates that the checks took out, 4 also every Hough peak that the engine examined.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "capture/four_product.h"
#include "capture/frame_fold.h"
#include "capture/time_stamp.h"
#include "detect/detection_log.h"
#include "detect/detection_worker.h"
#include "detect/meteor_segments.h"
#include "detect/reprocess_parameters.h"
#include "detect/steady_light.h"
#include "detect/verdict.h"
#include "engine/engine_state.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBlockPower = 8, kBlock = 1 << kBlockPower;
constexpr double kRate = 30.0;

// One simulated night: its troubles are switched on by the letters of `troubles`: t twinkle, c clouds,
// m moonlight, h blinking hot pixels, i interlaced video, b block artefacts.
struct Night {
    const char* name;
    int width, height;
    uint64_t seed;
    double meteorsPerHour, satellitesPerHour, aeroplanesPerHour;
    const char* troubles;
    int files;
};

// For each size meteor nights with different troubles and meteor-free nights with satellites and
// aeroplanes, one of them with a cloud edge (40 files at 640 x 480 for the false-alarm goal of one per 40
// files); the larger sizes have fewer files, as their searches take longer.
const Night kNights[] = {
    {"meteors", 640, 480, 1401, 1500.0, 30.0, 20.0, "tmh", 24},
    {"meteors", 640, 480, 1402, 1500.0, 30.0, 20.0, "cib", 24},
    {"quiet", 640, 480, 1403, 0.0, 400.0, 300.0, "tch", 20},
    {"quiet", 640, 480, 1404, 0.0, 400.0, 300.0, "mib", 20},
    {"meteors", 1280, 720, 1411, 2400.0, 30.0, 20.0, "tcmh", 16},
    {"quiet", 1280, 720, 1412, 0.0, 400.0, 300.0, "tib", 10},
    {"meteors", 1920, 1080, 1421, 3000.0, 30.0, 20.0, "tmhb", 10},
    {"quiet", 1920, 1080, 1422, 0.0, 400.0, 300.0, "tmb", 6},
};

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* s = std::getenv(name);
    return s ? s : fallback;
}

std::string SettingsPath() {
    return EnvOr("KVR_QUALITY_SETTINGS", platform::ProgramFolder() + "LASTSETTINGS.txt");
}
std::string ParamsPath() {
    return EnvOr("KVR_QUALITY_PARAMS", platform::ProgramFolder() + "ReprocessParameters.txt");
}
// KVR_QUALITY_VERBOSE's level: 0 when unset, 1 when set to anything but a number.
int VerboseLevel() {
    const char* v = std::getenv("KVR_QUALITY_VERBOSE");
    if (!v) return 0;
    const int level = std::atoi(v);
    return level > 0 ? level : 1;
}

bool Verbose() {
    return VerboseLevel() > 0;
}

// The night's seed, moved by KVR_QUALITY_SEED_OFFSET when set.
uint64_t SeedOf(const Night& n) {
    const char* v = std::getenv("KVR_QUALITY_SEED_OFFSET");
    return n.seed + (v ? std::strtoull(v, nullptr, 10) : 0);
}

std::string CacheFolder(const Night& n) {
    std::string root = EnvOr("KVR_QUALITY_CACHE", "/tmp/kvr_detection_quality/");
    if (root.back() != '/') root += '/';
    return root + "hard_" + n.name + "_" + std::to_string(n.width) + "x" + std::to_string(n.height) + "_" +
           std::to_string(SeedOf(n)) + "_" + n.troubles + "/";
}

platform::SimSkyOptions OptionsOf(const Night& n) {
    platform::SimSkyOptions o;
    o.seed = SeedOf(n);
    o.width = n.width;
    o.height = n.height;
    o.rate = kRate;
    o.meteorsPerHour = n.meteorsPerHour;
    o.satellitesPerHour = n.satellitesPerHour;
    o.hard.on = true;
    o.hard.aeroplanesPerHour = n.aeroplanesPerHour;
    const std::string t = n.troubles;
    o.hard.twinkle = t.find('t') != std::string::npos;
    o.hard.clouds = t.find('c') != std::string::npos;
    o.hard.moonlight = t.find('m') != std::string::npos;
    o.hard.blinkingHotPixels = t.find('h') != std::string::npos;
    o.hard.interlaced = t.find('i') != std::string::npos;
    o.hard.blockArtefacts = t.find('b') != std::string::npos;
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
    std::unique_ptr<capture::FourProduct> fp(new capture::FourProduct);
    capture::FourProduct_MemClear(fp.get());
    capture::FourProduct_MemSetup(fp.get(), 1, folder.c_str(), n.height, n.width, kBlockPower);
    SimSource src{&sky, 0, (int64_t)n.files * kBlock};
    capture::FrameSource fsrc{&src, ReadSimFrame};
    std::vector<uint8_t> frame((size_t)n.width * n.height);
    capture::FoldReport report{};
    if (!capture::FoldFramesToFF(fp.get(), fsrc, frame.data(), &report, nullptr)) {
        std::fprintf(stderr, "cannot write %s\n", report.failedPath);
        std::exit(1);
    }
    capture::FourProduct_MemFree(fp.get());
    return ListFF(folder);
}

// Where the meteor's streak of frame f is centred (block frames counted from the night's start).
void TruthAt(const platform::SimMeteor& m, double f, double* x, double* y) {
    const double k = f - (double)m.firstFrame + 0.5;
    *x = m.x0 + m.dx * k;
    *y = m.y0 + m.dy * k;
}

bool InField(double x, double y, int w, int h) {
    return x >= 0 && y >= 0 && x <= w - 1 && y <= h - 1;
}

// Whether meteor m's light at its recorded peak (a frame of the file starting at frame `start`) holds
// the maximum of a pixel within a pixel of its place, from within a frame of the peak (a few more for a
// slow meteor, whose light lies on a pixel for several frames).
bool PeakHeld(const capture::FourProduct& ff, const platform::SimMeteor& m, int64_t start) {
    const int64_t peak = m.recordedPeakFrame - start;
    double x, y;
    TruthAt(m, (double)m.recordedPeakFrame, &x, &y);
    const int reach = 1 + (int)std::ceil(3.0 / std::max(0.1, std::hypot(m.dx, m.dy)));
    const int cx = (int)std::lround(x), cy = (int)std::lround(y);
    for (int r = cy - 1; r <= cy + 1; ++r)
        for (int c = cx - 1; c <= cx + 1; ++c) {
            if (r < 0 || c < 0 || r >= ff.nrows || c >= ff.ncols) continue;
            const int f = ff.maxFrame[0][(size_t)r * (size_t)ff.ncols + (size_t)c];
            if (std::abs(f - peak) <= reach) return true;
        }
    return false;
}

// Entries of detection d that lie on meteor m: at their frame, within a few pixels (more for a fast
// meteor, whose centroid runs along its streak) of the truth's place.
int EntriesOn(const detect::MeteorDetection& d, int64_t blockStart, const platform::SimMeteor& m) {
    const double speed = std::hypot(m.dx, m.dy), reach = 6.0 + 0.6 * speed;
    int on = 0;
    for (int k = 0; k < d.segments; ++k) {
        const double f = (double)blockStart + d.frame[k];
        if (f < (double)m.firstFrame - 1 || f > (double)m.lastFrame + 1) continue;
        double x, y;
        TruthAt(m, std::floor(f), &x, &y);
        if (std::hypot(d.column[k] - x, d.row[k] - y) <= reach) ++on;
    }
    return on;
}

// A meteor is judged only where it is in the field in two frames or more: the log measures a meteor by
// its places in at least two frames (one place gives no motion), so one that crosses the field's corner
// within a single frame cannot be written by any search.
constexpr int kMinMeasurableFrames = 2;

struct Band {
    const char* label;
    double lo, hi;
};
const Band kSnrBands[] = {{"2 - 4", 0, 4},     {"4 - 6", 4, 6},     {"6 - 10", 6, 10},
                          {"10 - 20", 10, 20}, {"20 - 40", 20, 40}, {">= 40", 40, 1e9}};
const Band kSpeedBands[] = {{"1 - 3", 0, 3},     {"3 - 7", 3, 7},     {"7 - 12", 7, 12},
                            {"12 - 17", 12, 17}, {"17 - 25", 17, 25}, {"25 - 40", 25, 1e9}};
const Band kDurationBands[] = {{"4 - 9", 0, 10},
                               {"10 - 24", 10, 25},
                               {"25 - 49", 25, 50},
                               {"50 - 99", 50, 100},
                               {"100 - 200", 100, 1e9}};

// One meteor over the files it shows in.
struct MeteorResult {
    platform::SimMeteor m;
    bool found = false;
    int pieces = 0;      // (file, visible) pairs: files in which the meteor shows in the field
    int entries = 0;     // log entries on it, over all its files
    int foundPieces = 0; // files in which it has at least one entry
    int visible = 0;     // frames in which it is in the field
    int covered = 0;     // of those, frames that an entry on it measures
    int pastEnd = 0;     // segments of its entries after its last frame
    bool fireball = false;
    // Its recorded peak falls in one of the night's files. A meteor that runs past the night's first or
    // last file is judged on its peak only when the night holds it: a faint start in the last file of a
    // meteor that peaks after it is no miss at its later peak.
    bool peakInNight = false;
    // At its recorded peak its light holds a pixel's maximum in the file. A meteor that a cloud dims
    // below the brightest values the sky itself reaches in the block's clear frames is not in the FF
    // file at all: no search of the file can find it.
    bool peakHeld = true;
};

struct Tally {
    std::map<std::pair<int64_t, double>, MeteorResult> meteors; // by first frame and start column
    int falseMeteorNight = 0, falseQuietNight = 0, onSatellites = 0, onAeroplanes = 0;
    int meteorFiles = 0, quietFiles = 0, detections = 0;
    std::map<std::string, int> falseByNight;
    detect::RuleTally rules; // the detections each rule kept out of the log
};

std::unique_ptr<detect::ReprocessParameters> g_params;

// Level 4 lists every Hough peak that the engine examined, with the detection rule's values.
std::string g_peakLabel;
void PrintPeak(const engine::PeakReport& r) {
    std::printf("  %s peak frame %d rho %.1f phi %.1f hnr %.1f h %d mle %.1f/%.1f bin %.1f/%.1f at %d,%d%s\n",
                g_peakLabel.c_str(), r.filecount, r.rho, r.phi, r.hnr, r.halfLength, r.mle, r.mleThreshold,
                r.bin, r.binThreshold, r.peakcol, r.peakrow, r.detected ? " DETECTED" : "");
}

// One file of a night, with its part of the truth, while the night's written detections are matched.
struct FileTruth {
    int64_t start = 0;
    std::vector<platform::SimMeteor> truth;
    std::vector<MeteorResult*> results;     // this file's part of every meteor (null: none here)
    std::vector<std::vector<bool>> covered; // per meteor, its frames of this block an entry measures
    std::vector<int> entriesHere, pastEndHere;
    int falseHere = 0;
};

// Matches one written detection against the truth of the file it was found in.
void MatchWritten(const Night& n, FileTruth& ft, const detect::MeteorDetection& d,
                  const capture::FourProduct* ff, Tally* t) {
    ++t->detections;
    int best = -1, bestOn = 0;
    for (size_t i = 0; i < ft.truth.size(); ++i) {
        int on = EntriesOn(d, ft.start, ft.truth[i]);
        if (on > bestOn) best = (int)i, bestOn = on;
    }
    const bool matched = best >= 0 && 2 * bestOn >= d.segments;
    if (matched && !ft.truth[(size_t)best].satellite) {
        const platform::SimMeteor& m = ft.truth[(size_t)best];
        MeteorResult& r = *ft.results[(size_t)best];
        if (ft.entriesHere[(size_t)best] == 0) ++r.foundPieces;
        r.found = true;
        ++r.entries;
        ++ft.entriesHere[(size_t)best];
        for (int e = 0; e < d.segments; ++e) {
            const int64_t f = ft.start + (int64_t)d.frame[e];
            if (f > m.lastFrame) ++r.pastEnd, ++ft.pastEndHere[(size_t)best];
            // Only frames where the meteor is in the field count, as for its visible frames.
            double x, y;
            TruthAt(m, (double)f, &x, &y);
            if (f >= m.firstFrame && f <= m.lastFrame && d.frame[e] >= 0 && d.frame[e] < kBlock &&
                InField(x, y, n.width, n.height))
                ft.covered[(size_t)best][(size_t)d.frame[e]] = true;
        }
    } else {
        ++ft.falseHere;
        if (matched) (ft.truth[(size_t)best].aeroplane ? t->onAeroplanes : t->onSatellites) += 1;
    }
    if (Verbose()) {
        // The light's trail is followed in the file's own planes: those of a detection written late (held
        // for its camera's next block) are gone.
        const detect::LightTrail trail = ff ? detect::FollowLight(ff, d) : detect::LightTrail{};
        std::printf("  %s %s det %d seed %d segs %d frames %.0f..%.0f rho %.1f phi %.1f mle %.1f ppf "
                    "%.1f trail %d%s+%d%s %s%s\n",
                    n.troubles, d.ffName, d.meteor, d.seedFrame, d.segments, d.frame[0],
                    d.frame[d.segments - 1], d.rho, d.phi, d.mle, d.pixelsPerFrame, trail.before,
                    trail.beforeOut ? "o" : "", trail.after, trail.afterOut ? "o" : "",
                    !matched                           ? "FALSE"
                    : ft.truth[(size_t)best].aeroplane ? "AEROPLANE"
                    : ft.truth[(size_t)best].satellite ? "SATELLITE"
                                                       : "meteor",
                    ff ? "" : " (held for the next block)");
    }
    if (VerboseLevel() == 2)
        for (int e = 0; e < d.segments; ++e)
            std::printf("      %.1f %.1f %.1f %d\n", d.frame[e], d.column[e], d.row[e], d.intensity[e]);
}

// Searches a night's files one after the other with the station's own search of a block (SearchBlock: a
// light running on over a file's end is held and judged with the camera's next block, as in the run), and
// matches what it writes against the simulator's truth of the file each detection was found in.
void SearchNight(const Night& n, Tally* t) {
    platform::SimSky sky;
    platform::SimSkyInit(sky, OptionsOf(n));
    std::vector<std::string> files = NightFiles(n, sky);
    const std::string settings = SettingsPath();
    detect::DetectionWorker* w = detect::NewDetectionWorkerWith(*g_params, settings.c_str());
    w->rules = &t->rules;
    astro::CalRecord cal{};
    astro::SetUncalibrated(&cal, capture::TimeStamp{2025, 12, 16, 0, 0, 0, 0}, kRate);
    std::vector<detect::MeteorDetection> table((size_t)g_params->maxmeteors);
    std::vector<detect::MeteorSegment> segments(2 * (size_t)g_params->maxsegments + 1);
    std::vector<detect::MeteorDetection> written;
    detect::DetectionLog log;
    log.copies = &written;
    std::map<std::string, FileTruth> byFile;
    // Matches the detections written since the last call; ff: the planes of the file being searched.
    auto matchWritten = [&](const char* current, const capture::FourProduct* ff) {
        for (const detect::MeteorDetection& d : written) {
            auto it = byFile.find(d.ffName);
            if (it == byFile.end()) continue;
            MatchWritten(n, it->second, d, std::strcmp(d.ffName, current) == 0 ? ff : nullptr, t);
        }
        written.clear();
    };
    for (size_t fileIndex = 0; fileIndex < files.size(); ++fileIndex) {
        const std::string& path = files[fileIndex];
        detect::FileScan s = {};
        s.cal = &cal;
        std::snprintf(s.ffName, sizeof s.ffName, "%s", fs::path(path).filename().c_str());
        int32_t frameNumber = 0;
        capture::TimeStamp ts{};
        capture::ParseFFname(s.ffName, &s.camera, &ts, &frameNumber);
        s.jFile = capture::JulianDate(ts);
        capture::FourProduct_ReadFF(path.c_str(), &w->ff);
        s.lastFrame = w->ff.framesPerBlock - 1;
        s.table = table.data();
        s.segments = segments.data();

        // This file's part of every meteor, set before the search writes anything of it.
        const int64_t start = frameNumber;
        FileTruth& ft = byFile[s.ffName];
        ft.start = start;
        platform::SimSkyMeteors(sky, start, start + kBlock - 1, &ft.truth, true);
        ft.results.assign(ft.truth.size(), nullptr);
        ft.covered.assign(ft.truth.size(), std::vector<bool>());
        ft.entriesHere.assign(ft.truth.size(), 0);
        ft.pastEndHere.assign(ft.truth.size(), 0);
        for (size_t i = 0; i < ft.truth.size(); ++i) {
            const platform::SimMeteor& m = ft.truth[i];
            if (m.satellite) continue;
            MeteorResult& r = t->meteors[{m.firstFrame, m.x0}];
            r.m = m;
            r.fireball = m.fireball;
            ft.covered[i].assign(kBlock, false);
            int visibleHere = 0;
            for (int64_t f = std::max<int64_t>(m.firstFrame, start);
                 f <= std::min<int64_t>(m.lastFrame, start + kBlock - 1); ++f) {
                double x, y;
                TruthAt(m, (double)f, &x, &y);
                if (InField(x, y, n.width, n.height)) ++visibleHere;
            }
            r.visible += visibleHere;
            if (m.recordedPeakFrame >= start && m.recordedPeakFrame < start + kBlock) {
                r.peakInNight = true;
                r.peakHeld = PeakHeld(w->ff, m, start);
            }
            if (visibleHere > 0) ++r.pieces;
            ft.results[i] = &r;
        }

        g_peakLabel = std::string(n.troubles) + " " + s.ffName;
        if (VerboseLevel() >= 4) engine::state.peakObserver = PrintPeak;
        detect::SearchBlock(w, &s, &log, nullptr);
        engine::state.peakObserver = nullptr;
        // Level 3 also lists the candidates that the checks took out, with their verdict (1 duplicate or
        // piece, 2 satellite or aeroplane, 3 sky noise) and the rule that dropped them.
        if (VerboseLevel() >= 3)
            for (int32_t k = 0; k < s.count; ++k) {
                const detect::MeteorDetection& d = table[(size_t)k];
                if (d.verdict == detect::Verdict::Written) continue;
                std::printf("  %s %s cand %d merged %d (%s) seed %d segs %d frames %.0f..%.0f rho %.1f phi "
                            "%.1f mle %.1f ppf %.1f\n",
                            n.troubles, s.ffName, d.meteor, (int)d.verdict, d.rule ? d.rule : "?",
                            d.seedFrame, d.segments, d.frame[0], d.frame[d.segments - 1], d.rho, d.phi, d.mle,
                            d.pixelsPerFrame);
            }
        matchWritten(s.ffName, &w->ff);
    }
    // The night's end writes what is still held.
    detect::FinishHeldDetections(w, &log, nullptr);
    matchWritten("", nullptr);

    for (size_t fileIndex = 0; fileIndex < files.size(); ++fileIndex) {
        const std::string name = fs::path(files[fileIndex]).filename().string();
        FileTruth& ft = byFile[name];
        for (size_t i = 0; i < ft.truth.size(); ++i) {
            if (!ft.results[i]) continue;
            for (int f = 0; f < kBlock; ++f) ft.results[i]->covered += ft.covered[i][(size_t)f];
            if (Verbose()) {
                const platform::SimMeteor& m = ft.truth[i];
                std::printf(
                    "  %s %s truth frames %lld..%lld speed %.1f peak %.1f sigma%s, %d entries here%s\n",
                    n.troubles, name.c_str(), (long long)(m.firstFrame - ft.start),
                    (long long)(m.lastFrame - ft.start), std::hypot(m.dx, m.dy), m.recordedPeakSigma,
                    m.fireball ? " fireball" : "", ft.entriesHere[i], ft.pastEndHere[i] ? ", PAST END" : "");
            }
        }
        t->falseByNight[std::string(n.name) + " night " + n.troubles] += ft.falseHere;
        if (n.meteorsPerHour > 0) {
            ++t->meteorFiles;
            t->falseMeteorNight += ft.falseHere;
        } else {
            ++t->quietFiles;
            t->falseQuietNight += ft.falseHere;
        }
    }
    detect::FreeDetectionWorker(w);
}

template <class Key>
void PrintBands(const char* title, const Band* bands, int nb, const Tally& t, double minSigma, Key key) {
    std::printf("%-14s %7s %6s %7s %13s %9s %9s\n", title, "meteors", "found", "recall", "entries/piece",
                "coverage", "past end");
    for (int b = 0; b < nb; ++b) {
        int meteors = 0, found = 0, entries = 0, pieces = 0, visible = 0, covered = 0, pastEnd = 0;
        for (const auto& [k, r] : t.meteors) {
            if (r.m.recordedPeakSigma < minSigma || r.visible == 0 ||
                (minSigma > 0.0 && (!r.peakInNight || !r.peakHeld || r.visible < kMinMeasurableFrames)))
                continue;
            const double v = key(r);
            if (v < bands[b].lo || v >= bands[b].hi) continue;
            ++meteors;
            found += r.found;
            if (r.found) {
                entries += r.entries;
                pieces += r.foundPieces;
                visible += r.visible;
                covered += r.covered;
            }
            pastEnd += r.pastEnd;
        }
        std::printf("%-14s %7d %6d %6.0f%% %13.2f %8.0f%% %9d\n", bands[b].label, meteors, found,
                    meteors ? 100.0 * found / meteors : 0.0, pieces ? (double)entries / pieces : 0.0,
                    visible ? 100.0 * covered / visible : 0.0, pastEnd);
    }
}

void PrintQualityTable(int width, int height) {
    Tally t;
    const char* only = std::getenv("KVR_QUALITY_NIGHTS"); // e.g. "quiet" or "cib": nights whose name or
                                                          // troubles hold it
    for (const Night& n : kNights)
        if (n.width == width && n.height == height &&
            (!only || std::string(n.name).find(only) != std::string::npos ||
             std::string(n.troubles).find(only) != std::string::npos))
            SearchNight(n, &t);
    std::printf("\nDetection quality at %d x %d (settings %s, parameters %s)\n", width, height,
                SettingsPath().c_str(), ParamsPath().c_str());
    int dimmed = 0; // meteors at 6 sigma or more above the clouds and out of the field, below it recorded
    for (const auto& [k, r] : t.meteors)
        dimmed += r.visible > 0 && r.m.peakSigma >= 6.0 && r.m.recordedPeakSigma < 6.0;
    std::printf(
        "All meteors in the field, by recorded peak signal-to-noise (sigma; %d peak at 6 or more only "
        "outside the field or above a cloud):\n",
        dimmed);
    PrintBands("peak S/N", kSnrBands, 6, t, 0.0, [](const MeteorResult& r) { return r.m.recordedPeakSigma; });
    int peakOutside = 0; // meteors at 6 sigma or more whose recorded peak lies outside the night's files
    int hidden = 0, hiddenFound = 0; // ... in them, but holding no pixel's maximum at their peak
    int glimpses = 0;                // ... in the field in a single frame
    for (const auto& [k, r] : t.meteors) {
        if (r.visible == 0 || r.m.recordedPeakSigma < 6.0) continue;
        peakOutside += !r.peakInNight;
        hidden += r.peakInNight && !r.peakHeld;
        hiddenFound += r.peakInNight && !r.peakHeld && r.found;
        glimpses += r.peakInNight && r.peakHeld && r.visible < kMinMeasurableFrames;
    }
    std::printf(
        "Meteors peaking at 6 sigma or more in the night's files (goal: recall >= 95%% in every band; "
        "%d more peak before or after them; %d more (%d of them found) are not in their file: at their "
        "peak no pixel of their place holds its maximum, a cloud dims them below the sky's brightest of "
        "the block; %d more cross the field's corner in one frame), by speed (pixels a frame):\n",
        peakOutside, hidden, hiddenFound, glimpses);
    PrintBands("speed", kSpeedBands, 6, t, 6.0,
               [](const MeteorResult& r) { return std::hypot(r.m.dx, r.m.dy); });
    std::printf("... by duration (frames):\n");
    PrintBands("duration", kDurationBands, 5, t, 6.0,
               [](const MeteorResult& r) { return (double)(r.m.lastFrame - r.m.firstFrame + 1); });
    std::printf("... fireballs:\n");
    PrintBands("fireball", kSnrBands + 2, 4, t, 6.0,
               [](const MeteorResult& r) { return r.fireball ? r.m.recordedPeakSigma : -1.0; });
    std::printf(
        "false detections: meteor nights %d in %d files; meteor-free nights %d in %d files (%.2f per 40 "
        "files, goal <= 1), of them on satellites %d, on aeroplanes %d; detections written %d\n\n",
        t.falseMeteorNight, t.meteorFiles, t.falseQuietNight, t.quietFiles,
        t.quietFiles ? 40.0 * t.falseQuietNight / t.quietFiles : 0.0, t.onSatellites, t.onAeroplanes,
        t.detections);
    if (Verbose())
        for (const auto& [k, r] : t.meteors)
            if (!r.found && r.visible > 0 && r.m.recordedPeakSigma >= 6.0 && r.peakInNight)
                std::printf("  %s: frames %lld..%lld (%d in the field) speed %.1f peak %.1f sigma%s at "
                            "%.0f,%.0f to %.0f,%.0f\n",
                            r.peakHeld ? "missed" : "not in its file", (long long)r.m.firstFrame,
                            (long long)r.m.lastFrame, r.visible, std::hypot(r.m.dx, r.m.dy),
                            r.m.recordedPeakSigma, r.fireball ? " fireball" : "", r.m.x0, r.m.y0, r.m.x1,
                            r.m.y1);
    for (const auto& [night, count] : t.falseByNight)
        std::printf("  false detections, %s: %d\n", night.c_str(), count);
    char title[96];
    std::snprintf(title, sizeof title,
                  "Detections kept out of the log at %d x %d, by the rule that dropped them:", width, height);
    detect::PrintRuleTally(stdout, t.rules, title);
    std::printf("\n");
    std::fflush(stdout);
}

// Time of one file's whole search (read excluded) on the first file of the first meteor night.
void BM_SearchOneFile(benchmark::State& state) {
    const Night& n = kNights[0];
    platform::SimSky sky;
    platform::SimSkyInit(sky, OptionsOf(n));
    std::vector<std::string> files = NightFiles(n, sky);
    const std::string settings = SettingsPath();
    detect::DetectionWorker* w = detect::NewDetectionWorkerWith(*g_params, settings.c_str());
    capture::FourProduct_ReadFF(files[0].c_str(), &w->ff);
    astro::CalRecord cal{};
    astro::SetUncalibrated(&cal, capture::TimeStamp{2025, 12, 16, 0, 0, 0, 0}, kRate);
    std::vector<detect::MeteorDetection> table((size_t)g_params->maxmeteors);
    std::vector<detect::MeteorSegment> segments(2 * (size_t)g_params->maxsegments + 1);
    for (auto _ : state) {
        detect::FileScan s = {};
        s.cal = &cal;
        s.lastFrame = w->ff.framesPerBlock - 1;
        s.table = table.data();
        s.segments = segments.data();
        w->ff.tieCursor = 0; // the excess images' dither draws restart as after a fresh read
        detect::SearchBlock(w, &s, nullptr, nullptr);
        benchmark::DoNotOptimize(s.count);
    }
    detect::FreeDetectionWorker(w);
}
BENCHMARK(BM_SearchOneFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    engine::state.verbose = 0;
    g_params.reset(new detect::ReprocessParameters{});
    detect::ReadReprocessParameters(ParamsPath(), *g_params);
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
