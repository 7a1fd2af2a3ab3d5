// Detection on real skies: the development set of real recordings (../shared/data/real beside the
// repository; its README says what each file holds) searched by the station's per-file detection, the
// very function KVR_Reprocess runs (detect::ProcessFFfile), and measured with the comparison of
// KVR_Reprocess --compare (detect/log_compare.h).
//
// ff/: every peer FITS FF file of each folder is searched (uncalibrated, at the file's own frame rate;
// the peer's platepar files are not CAL files, so no sky positions are measured here). The folder's
// FTPdetectinfo list is the reference, restricted to the files present: recall of its confirmed meteors,
// entries per meteor, the share of each meteor's frames measured, other detections per file. A folder
// without a list (the flash file) reports its detections.
//
// clips/: each clip is decoded with the project's own video reading, padded to whole 256-frame blocks
// with copies of its last frame, folded into FF files by the station's compressor (the KVR_Video2FF
// loop), searched, and compared with its .track.txt (the fireball's head frame by frame): the track's
// frames covered, entries per block, other detections.
//
// Under each of the two tables, how many detections each rule kept out of the logs.
//
// Then the time of the whole search (engine and FF planes, the read excluded) of a real 1280 x 720 file.
// KVR_REAL_DATA names another data folder; KVR_REAL_VERBOSE=1 prints every file's comparison and keeps
// the detection logs and folded clips.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "capture/fits_ff_file.h"
#include "capture/four_product.h"
#include "capture/frame_fold.h"
#include "capture/peer_ff_name.h"
#include "capture/time_stamp.h"
#include "detect/detection_log.h"
#include "detect/detection_log_reader.h"
#include "detect/detection_worker.h"
#include "detect/log_compare.h"
#include "detect/meteor_segments.h"
#include "detect/reprocess_parameters.h"
#include "detect/verdict.h"
#include "engine/engine_state.h"
#include "platform/fs.h"
#include "platform/video_file.h"
#include "real_data.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBlock = 256;
// Pixels across the track within which a detection measures a clip's fireball: the fireball's lit head
// is far wider than a meteor's trail. Measured across the track on the folded maximum plane, where the
// excess is at least half its peak, its half-width reaches 12 to 21 pixels over the bright part of both
// clips, and the .track.txt gives the brightest point, good to a few pixels: 20 pixels.
constexpr double kFireballTrackPixels = 20.0;

using real_data::RealFolder;
using real_data::Verbose;

std::string WorkFolder() {
    static const std::string folder = real_data::WorkFolder("kvr_detection_real");
    return folder;
}

std::unique_ptr<detect::ReprocessParameters> g_params;

using real_data::QuietStdout;

using real_data::SearchFiles;
using real_data::ThreadSeconds;

std::vector<detect::LoggedMeteor> ReadLog(const std::string& path) {
    std::vector<detect::LoggedMeteor> m;
    std::string message;
    if (!detect::ReadDetectionLog(path, &m, &message)) std::printf("  %s\n", message.c_str());
    return m;
}

std::string Bare(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// ---- ff/ ----

struct FFFigures {
    int files = 0, listedFiles = 0, meteors = 0, found = 0, entries = 0, referenceFrames = 0, covered = 0;
    int other = 0;           // in the folders with a list
    int otherPlanes = 0;     // of those, found by the FF-plane search (logged with hnr -99)
    int flashDetections = 0; // in the folders without one
    int flashFiles = 0;
    std::vector<double> seconds;
    detect::RuleTally rules; // the detections each rule kept out of the logs
};

FFFigures MeasureFF() {
    FFFigures t;
    const std::string root = RealFolder() + "ff/";
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(root))
        if (e.is_directory()) folders.push_back(e.path().filename().string());
    std::sort(folders.begin(), folders.end());
    // The development set's stations are numbered here by hand; a station's number only files its
    // meteors, and every folder is searched by a fresh worker.
    capture::FFReader reader;
    reader.readPeer = capture::FourProduct_ReadFITSChecked;
    reader.cameras.fixedCamera = 1;
    std::printf("Real FF files (%s), the station's per-file detection, uncalibrated:\n", root.c_str());
    std::printf(" %-28s %5s %6s %5s %7s %8s %8s %11s\n", "folder", "files", "listed", "found", "entries",
                "frames", "other", "cpu s/file");
    for (const std::string& folder : folders) {
        const std::string dir = root + folder + "/";
        std::vector<std::string> files, names;
        for (const std::string& n : platform::ListFiles(dir, "FF_", ".fits"))
            if (capture::IsPeerFFName(n.c_str())) {
                files.push_back(dir + n);
                names.push_back(n);
            }
        if (files.empty()) continue;
        capture::FITSFFHeader h;
        const double fps = capture::ReadFITSFFHeader(files[0].c_str(), &h) && h.fps > 0 ? h.fps : 25.0;
        const std::string logPath = WorkFolder() + folder + ".txt";
        std::vector<double> seconds = SearchFiles(*g_params, files, &reader, fps, logPath, &t.rules);
        t.seconds.insert(t.seconds.end(), seconds.begin(), seconds.end());
        const std::vector<detect::LoggedMeteor> detected = ReadLog(logPath);
        std::vector<detect::LoggedMeteor> reference;
        const std::vector<std::string> lists = platform::ListFiles(dir, "FTPdetectinfo_", ".txt");
        for (const std::string& l : lists) {
            auto one = ReadLog(dir + l);
            reference.insert(reference.end(), one.begin(), one.end());
        }
        const detect::Comparison c = detect::CompareDetections(reference, detected, &names);
        const detect::ComparisonSummary& s = c.summary;
        double mean = 0;
        for (double v : seconds) mean += v / seconds.size();
        t.files += (int)files.size();
        if (lists.empty()) {
            t.flashFiles += (int)files.size();
            t.flashDetections += s.detections;
            std::printf(" %-28s %5zu %6s %5s %7s %8s %8d %11.2f  (no list: all its detections)\n",
                        folder.c_str(), files.size(), "-", "-", "-", "-", s.detections, mean);
        } else {
            t.listedFiles += (int)files.size();
            t.meteors += s.references;
            t.found += s.found;
            t.entries += s.entriesOfFound;
            t.referenceFrames += s.referenceFramesOfFound;
            t.covered += s.coveredFramesOfFound;
            t.other += s.other;
            for (const detect::FileComparison& fc : c.files)
                for (size_t j : fc.others) t.otherPlanes += detected[j].hnr == -99.0;
            char frames[32];
            std::snprintf(frames, sizeof frames, "%d/%d", s.coveredFramesOfFound, s.referenceFramesOfFound);
            std::printf(" %-28s %5zu %6d %5d %7d %8s %8d %11.2f\n", folder.c_str(), files.size(),
                        s.references, s.found, s.entriesOfFound, frames, s.other, mean);
        }
        if (Verbose()) detect::PrintComparison(stdout, c);
    }
    std::printf(
        " confirmed meteors %d, found %d (recall %.1f%%, goal 100%%), %.2f entries per found meteor (goal "
        "1), %.1f%% of their frames measured (goal >= 80%% each), other detections %.2f per file "
        "(goal <= 0.5; %.2f from the FF-plane search, hnr -99), flash file detections %d (goal <= 2)\n",
        t.meteors, t.found, t.meteors ? 100.0 * t.found / t.meteors : 0.0,
        t.found ? (double)t.entries / t.found : 0.0,
        t.referenceFrames ? 100.0 * t.covered / t.referenceFrames : 0.0,
        t.listedFiles ? (double)t.other / t.listedFiles : 0.0,
        t.listedFiles ? (double)t.otherPlanes / t.listedFiles : 0.0, t.flashDetections);
    detect::PrintRuleTally(stdout, t.rules,
                           "Real FF files: detections kept out of the logs, by the rule that dropped them:");
    std::fflush(stdout);
    return t;
}

// ---- clips/ ----

// Frames of a decoded clip, then copies of its last frame up to whole blocks.
struct PaddedClip {
    platform::VideoFileReader reader;
    std::vector<uint8_t> last;
    int64_t frames = 0, start = 0;
    double rate = 25.0;
    bool ended = false;
    std::string error;
};

int ReadPadded(void* context, uint8_t* image, int64_t* utcMicros) {
    PaddedClip* c = static_cast<PaddedClip*>(context);
    if (!c->ended) {
        const int got = platform::VideoFileRead(&c->reader, image, &c->error);
        if (got == 1)
            c->last.assign(image, image + c->last.size());
        else
            c->ended = true;
    }
    if (c->ended) {
        if (c->frames % kBlock == 0 || c->frames == 0) return 0;
        std::copy(c->last.begin(), c->last.end(), image);
    }
    *utcMicros = c->start + (int64_t)(c->frames * 1e6 / c->rate);
    c->frames++;
    return 1;
}

struct ClipFigures {
    std::string name;
    int width = 0, height = 0, blocks = 0, trackFrames = 0, covered = 0, entries = 0, other = 0;
    int blocksWithTrack = 0;
};

std::vector<detect::LoggedMeteor> TrackReference(const std::string& trackPath,
                                                 const std::vector<std::string>& blockNames) {
    std::vector<detect::LoggedMeteor> ref(blockNames.size());
    for (size_t b = 0; b < blockNames.size(); ++b) {
        ref[b].ffName = blockNames[b];
        ref[b].camera = "track";
        ref[b].meteor = 1;
    }
    std::ifstream in(trackPath);
    double f, col, row;
    while (in >> f >> col >> row) {
        const size_t b = (size_t)(f / kBlock);
        if (b >= ref.size()) continue;
        ref[b].frame.push_back(f - (double)b * kBlock);
        ref[b].column.push_back(col);
        ref[b].row.push_back(row);
    }
    std::vector<detect::LoggedMeteor> out;
    for (auto& r : ref)
        if (!r.frame.empty()) out.push_back(r);
    return out;
}

std::vector<ClipFigures> MeasureClips() {
    std::vector<ClipFigures> out;
    detect::RuleTally rules; // the detections each rule kept out of the clips' logs
    const std::string root = RealFolder() + "clips/";
    std::vector<std::string> clips;
    for (const auto& e : fs::directory_iterator(root)) {
        const std::string n = e.path().filename().string();
        if (n.size() > 10 && n.find(".track.txt") == std::string::npos && n != "README.md")
            clips.push_back(n);
    }
    std::sort(clips.begin(), clips.end());
    std::printf("\nReal fireball clips (%s), padded to whole blocks of %d frames with their last frame:\n",
                root.c_str(), kBlock);
    std::printf(" %-34s %9s %6s %6s %12s %8s %7s\n", "clip", "size", "blocks", "track", "frames", "entries",
                "other");
    for (const std::string& clip : clips) {
        const std::string stem = clip.substr(0, clip.rfind('.'));
        const std::string track = root + stem + ".track.txt";
        if (!platform::FileExists(track)) continue;
        static PaddedClip c;
        c = PaddedClip{};
        if (!platform::VideoFileOpen(root + clip, platform::VideoPixels::Grey8, 0, 0, &c.reader, &c.error)) {
            std::printf(" %-34s cannot be decoded: %s\n", clip.c_str(), c.error.c_str());
            continue;
        }
        c.rate = c.reader.frameRate > 0 ? c.reader.frameRate : 25.0;
        c.start = 1577836800LL * 1000000; // 2020-01-01 00:00 UTC: only the names' times
        c.last.assign((size_t)c.reader.width * c.reader.height, 0);
        const std::string folder = WorkFolder() + stem + "/";
        fs::create_directories(folder);
        static capture::FourProduct fp;
        capture::FourProduct_MemClear(&fp);
        ClipFigures f;
        f.name = clip;
        f.width = c.reader.width;
        f.height = c.reader.height;
        if (capture::FourProduct_MemSetupCore(&fp, 1, folder.c_str(), f.height, f.width, 8) !=
            capture::kSetupOk) {
            platform::VideoFileClose(&c.reader);
            continue;
        }
        static std::vector<std::string>* written;
        std::vector<std::string> files;
        written = &files;
        std::vector<uint8_t> frame(c.last.size());
        capture::FoldReport report{};
        capture::FoldFramesToFF(&fp, capture::FrameSource{&c, ReadPadded}, frame.data(), &report,
                                [](const char* path) { written->push_back(path); });
        capture::FourProduct_MemFree(&fp);
        platform::VideoFileClose(&c.reader);
        std::vector<std::string> names;
        for (const std::string& p : files) names.push_back(Bare(p));
        const std::string logPath = WorkFolder() + stem + ".txt";
        SearchFiles(*g_params, files, nullptr, c.rate, logPath, &rules);
        const auto detected = ReadLog(logPath);
        const auto reference = TrackReference(track, names);
        const detect::Comparison cmp =
            detect::CompareDetections(reference, detected, &names, kFireballTrackPixels);
        f.blocks = (int)files.size();
        f.blocksWithTrack = (int)reference.size();
        for (const auto& r : reference) f.trackFrames += (int)r.frame.size();
        f.covered = cmp.summary.coveredFramesOfFound;
        f.entries = cmp.summary.entriesOfFound;
        f.other = cmp.summary.other;
        char size[32], frames[32];
        std::snprintf(size, sizeof size, "%dx%d", f.width, f.height);
        std::snprintf(frames, sizeof frames, "%d/%d %3.0f%%", f.covered, f.trackFrames,
                      f.trackFrames ? 100.0 * f.covered / f.trackFrames : 0.0);
        std::printf(" %-34s %9s %6d %6d %12s %8d %7d\n", clip.c_str(), size, f.blocks, f.blocksWithTrack,
                    frames, f.entries, f.other);
        if (Verbose()) detect::PrintComparison(stdout, cmp);
        out.push_back(f);
    }
    std::printf(" goals: one entry per block the track is in, >= 80%% of the track's frames covered\n");
    detect::PrintRuleTally(
        stdout, rules,
        "Real fireball clips: detections kept out of the logs, by the rule that dropped them:");
    std::fflush(stdout);
    return out;
}

bool g_present = false;

void BM_RealFFFiles(benchmark::State& state) {
    if (!g_present) {
        state.SkipWithError("no real data folder");
        return;
    }
    FFFigures t;
    for (auto _ : state) t = MeasureFF();
    state.counters["meteors"] = t.meteors;
    state.counters["recall"] = t.meteors ? (double)t.found / t.meteors : 0.0;
    state.counters["entries_per_meteor"] = t.found ? (double)t.entries / t.found : 0.0;
    state.counters["frames_measured"] = t.referenceFrames ? (double)t.covered / t.referenceFrames : 0.0;
    state.counters["other_per_file"] = t.listedFiles ? (double)t.other / t.listedFiles : 0.0;
    state.counters["other_planes_per_file"] = t.listedFiles ? (double)t.otherPlanes / t.listedFiles : 0.0;
    state.counters["flash_detections"] = t.flashDetections;
}
BENCHMARK(BM_RealFFFiles)->Unit(benchmark::kSecond)->Iterations(1);

void BM_RealClips(benchmark::State& state) {
    if (!g_present) {
        state.SkipWithError("no real data folder");
        return;
    }
    std::vector<ClipFigures> clips;
    for (auto _ : state) clips = MeasureClips();
    for (const ClipFigures& f : clips) {
        const std::string key = f.name.substr(0, f.name.find('_', f.name.find('_') + 1));
        state.counters[key + "_track_covered"] = f.trackFrames ? (double)f.covered / f.trackFrames : 0.0;
        state.counters[key + "_entries_per_block"] =
            f.blocksWithTrack ? (double)f.entries / f.blocksWithTrack : 0.0;
        state.counters[key + "_other"] = f.other;
    }
}
BENCHMARK(BM_RealClips)->Unit(benchmark::kSecond)->Iterations(1);

// The whole search of one real 1280 x 720 file (engine scan and FF planes), the read excluded.
void BM_SearchReal1280x720(benchmark::State& state) {
    if (!g_present) {
        state.SkipWithError("no real data folder");
        return;
    }
    const std::string dir = RealFolder() + "ff/UK0006_20230421/";
    std::vector<std::string> names = platform::ListFiles(dir, "FF_", ".fits");
    if (names.empty()) {
        state.SkipWithError("no FITS file in ff/UK0006_20230421");
        return;
    }
    const std::string settings = platform::ProgramFolder() + "LASTSETTINGS.txt";
    detect::DetectionWorker* w = detect::NewDetectionWorkerWith(*g_params, settings.c_str());
    if (capture::FourProduct_ReadFITSChecked((dir + names[0]).c_str(), 1, &w->ff) != capture::kFFReadOk) {
        detect::FreeDetectionWorker(w);
        state.SkipWithError("cannot read the FITS file");
        return;
    }
    astro::CalRecord cal{};
    astro::SetUncalibrated(&cal, capture::TimeStamp{2023, 4, 21, 21, 22, 24, 982}, 25.0);
    std::vector<detect::MeteorDetection> table((size_t)g_params->maxmeteors);
    std::vector<detect::MeteorSegment> segments(2 * (size_t)g_params->maxsegments + 1);
    QuietStdout quiet;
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
BENCHMARK(BM_SearchReal1280x720)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    engine::state.verbose = 0;
    g_params.reset(new detect::ReprocessParameters{});
    detect::ReadReprocessParameters(platform::ProgramFolder() + "ReprocessParameters.txt", *g_params);
    g_present =
        platform::FolderExists(RealFolder() + "ff/") || platform::FolderExists(RealFolder() + "clips/");
    if (!g_present)
        std::printf(
            "bench_detection_real: no real data at %s (the development set lives beside the repository "
            "at ../shared/data/real; KVR_REAL_DATA names another): skipped\n",
            RealFolder().c_str());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (Verbose())
        std::printf("logs and folded clips kept in %s\n", WorkFolder().c_str());
    else
        fs::remove_all(WorkFolder(), ec);
    return 0;
}
