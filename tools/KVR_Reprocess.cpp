// KVR_Reprocess: runs the detection worker's per-file processing, the very code of the night's run,
// over archived FF files, and writes a detection log in the night log's format.
//
//   KVR_Reprocess [options] PATH...
//
// PATH is an FF file or a folder whose FF*.bin files are taken in name order. Options:
//   --cal FILE         one CAL file for every file
//   --cal-folder DIR   for each file, the latest CAL file of its camera at or before the file's time;
//                      CameraSites.txt there (when present) gives an uncalibrated camera its frame rate
//   --fps RATE         frame rate of an uncalibrated camera (default: the station's, 29.97 without
//                      CameraSites.txt)
//   --settings FILE    engine settings (default: LASTSETTINGS.txt in the program's folder)
//   --params FILE      detection parameters (default: ReprocessParameters.txt in the program's folder)
//   --out FILE         the detection log (default: KVRreprocessed_<cams>_<date>.txt in the first PATH's
//                      folder, from the first file's camera(s) and date; never the night log's name)
//   --mask FILE        the camera's sky mask (BMP or PNG of the frame's size, white sky, black ground):
//                      its black pixels are not searched and tracks lying mostly on them not written
//   --force            replace the log and the corrupt-file log when they exist (default: refuse)
//   -j N               N worker processes over the files; one log, in file-name order
//   --shard K/N        only the K-th of N interleaved parts of the file list (default log name gets
//                      ".shardK-of-N" before ".txt"); for a cluster's job array
//   --merge            PATHs are shard logs: merge them into --out FILE (blocks in file-name order);
//                      only whole logs of one run, no meteor twice (see reprocess_jobs.h)
//   --mixed-nights     with --merge: also join logs of different runs (nights, cameras)
//   --camera N         camera number of the peer network's FITS FF files (FF_<station>_....fits)
//   --camera-map FILE  camera numbers of the peer's stations, one "<station> <camera>" a line (for
//                      example "UK0006 6"); it wins over --camera. A FITS file whose station has no
//                      camera number is refused (exit 2) before anything is written.
//   --compare REFLOG   PATHs are detection logs: compare them with the reference log REFLOG (same
//                      layout, e.g. the peer's FTPdetectinfo list); per FF file the reference meteors
//                      found and missed and the other detections, and a summary line
//   --searched DIR     with --compare: only the FF files in DIR (either form) count, each one a file of
//                      the comparison (a reference of a whole night lists other files too)
//   --track-pixels P   with --compare: how far (pixels, across the track) a detection may lie from the
//                      reference's track (default 8, for meteors; a fireball's wide head needs more)
// PATH may also be a peer FITS FF file, and a folder's FF_*.fits files are taken with its FF*.bin files.
// A FITS file's time comes from its name, its frame rate (without --fps, --cal or a CameraSites.txt
// rate) from its header; its meteors are logged under the FITS file's own name.
// Without --cal or --cal-folder the cameras are uncalibrated. The corrupt-file log is written beside the
// detection log, named after it (<log name>_FFCorruptFiles.txt), so that the night's FFCorruptFilesLog.txt
// is never replaced. A file whose frame size the detection engine cannot take is skipped with its
// reason on the console. Exit status: 0 when every file was processed or skipped by the size and moon rules,
// 1 when a file could not be found or read (for --merge: a log not read, not whole, or not joined),
// 2 for a bad command line or an output file that exists.
// With --compare: 0 when the logs were compared (whatever was found or missed), 1 when a log cannot be
// read, 2 for a bad command line.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "astro/camera_sites.h"
#include "capture/fits_ff_file.h"
#include "capture/four_product.h"
#include "capture/frame_size.h"
#include "capture/peer_ff_name.h"
#include "capture/time_stamp.h"
#include "detect/detection_log.h"
#include "detect/detection_worker.h"
#include "detect/log_compare.h"
#include "detect/meteor_exports.h"
#include "detect/reprocess_parameters.h"
#include "detect/sky_mask.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "reprocess_jobs.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

void Usage() {
    std::fprintf(stderr,
                 "Usage: KVR_Reprocess [--cal FILE | --cal-folder DIR] [--fps RATE] [--settings FILE]\n"
                 "                     [--params FILE] [--mask FILE] [--out FILE] [--force]\n"
                 "                     [-j N | --shard K/N] PATH...\n"
                 "       KVR_Reprocess --merge [--mixed-nights] [--force] --out FILE SHARDLOG...\n"
                 "       KVR_Reprocess --compare REFLOG [--searched DIR]... [--track-pixels P] LOG...\n"
                 "  FITS FF files of the peer network need --camera N or --camera-map FILE\n"
                 "  PATH: an FF file, or a folder whose FF*.bin files are taken in name order\n"
                 "  -j N: N worker processes; --shard K/N: the K-th of N interleaved parts of the files\n");
}

[[noreturn]] void BadUsage(const std::string& why) {
    std::fprintf(stderr, "KVR_Reprocess: %s\n", why.c_str());
    Usage();
    std::exit(2);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool IsFFName(const std::string& name) {
    return name.size() > 6 && name.compare(0, 2, "FF") == 0 && name.compare(name.size() - 4, 4, ".bin") == 0;
}

// The FF files of a folder in name order: the station's FF*.bin and the peer's FF_*.fits.
std::vector<std::string> FFFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : platform::ListFiles(folder, "FF", ".bin"))
        if (IsFFName(name)) names.push_back(name);
    for (const std::string& name : platform::ListFiles(folder, "FF_", ".fits"))
        if (capture::IsPeerFFName(name.c_str())) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// --compare: the logs against the reference log, reported on stdout.
int CompareLogs(const std::string& referencePath, const std::vector<std::string>& logs,
                const std::vector<std::string>& searchedFolders, double trackPixels) {
    std::vector<detect::LoggedMeteor> reference, detected;
    std::string message;
    if (!detect::ReadDetectionLog(referencePath, &reference, &message)) {
        std::fprintf(stderr, "KVR_Reprocess: %s\n", message.c_str());
        return 1;
    }
    for (const std::string& path : logs) {
        std::vector<detect::LoggedMeteor> one;
        if (!detect::ReadDetectionLog(path, &one, &message)) {
            std::fprintf(stderr, "KVR_Reprocess: %s\n", message.c_str());
            return 1;
        }
        detected.insert(detected.end(), one.begin(), one.end());
    }
    std::vector<std::string> searched;
    for (const std::string& folder : searchedFolders)
        for (const std::string& name : FFFilesIn(platform::WithTrailingSlash(folder)))
            searched.push_back(name);
    std::printf(" %s compared with the reference %s\n", logs.size() == 1 ? logs[0].c_str() : "the logs",
                referencePath.c_str());
    detect::PrintComparison(stdout, detect::CompareDetections(reference, detected,
                                                              searchedFolders.empty() ? nullptr : &searched,
                                                              trackPixels));
    return 0;
}

// Calibrations read so far, by CAL file path (reading fits the inverse polynomial, so each is read once).
struct CalCache {
    std::map<std::string, std::unique_ptr<astro::CalRecord>> byPath;
    std::unique_ptr<astro::CalRecord> uncalibrated;
};

std::unique_ptr<astro::CalRecord> NewCal() {
    auto rec = std::make_unique<astro::CalRecord>();
    std::memset(rec.get(), 0, sizeof *rec);
    return rec;
}

const astro::CalRecord* CalFile(CalCache* cache, const std::string& path) {
    auto it = cache->byPath.find(path);
    if (it != cache->byPath.end()) return it->second.get();
    auto rec = NewCal();
    astro::ReadCALfile(path.c_str(), rec.get());
    const astro::CalRecord* r = rec.get();
    cache->byPath[path] = std::move(rec);
    return r;
}

// Creates path for this run, refusing one that already exists (unless force): reprocessing must never
// replace a night's log or another run's. A path that cannot be created is left to the writer that
// opens it, which reports it.
void ClaimOutput(const std::string& path, bool force) {
    if (force) return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        close(fd);
        return;
    }
    if (errno == EEXIST) {
        std::fprintf(stderr,
                     "KVR_Reprocess: %s already exists; give --out another name or --force to replace it\n",
                     path.c_str());
        std::exit(2);
    }
}

// The frame rate of an uncalibrated camera as the station gives it: the camera file's rate from
// CameraSites.txt, 29.97 when the camera has none (or there is no table).
struct SiteRates {
    std::unique_ptr<astro::CameraSiteTable> table;
    double Rate(int32_t camera) const {
        if (table && camera >= 0 && camera < astro::kMaxCameraSites) return table->site[camera].siteFrameRate;
        return astro::kDefaultSiteFrameRate;
    }
};

// An uncalibrated camera's frame rate: its CameraSites.txt rate when there is a table, else a peer
// FITS file's own FPS key, else the station's default.
double FrameRateOf(const SiteRates& rates, int32_t camera, const std::string& path) {
    if (!rates.table && capture::IsPeerFFName(path.c_str())) {
        capture::FITSFFHeader h;
        if (capture::ReadFITSFFHeader(path.c_str(), &h) && h.fps > 0) return h.fps;
    }
    return rates.Rate(camera);
}

// The night's exports beside the log (.csv, .jsonl, _meteors.csv), with the station of each camera of the
// files (the first eight) from CameraSites.txt when the CAL folder has one, else empty station fields.
void OpenReprocessExports(detect::MeteorExports* e, detect::DetectionLog* log, const std::string& out,
                          const SiteRates& rates, const std::vector<std::string>& files) {
    for (const std::string& path : files) {
        int32_t camera = -1, frame = 0;
        capture::TimeStamp ts = {};
        capture::ParseFFname(path.c_str(), &camera, &ts, &frame);
        if (!rates.table || camera < 0 || camera >= astro::kMaxCameraSites) continue;
        const astro::CameraSite& site = rates.table->site[camera];
        bool known = !site.listed;
        for (int32_t i = 0; i < e->stationCount && !known; ++i) known = e->station[i].camera == camera;
        if (known || e->stationCount >= detect::kMaxExportStations) continue;
        detect::ExportStation s;
        s.camera = camera;
        std::snprintf(s.code, sizeof s.code, "%.3s", site.stationCode);
        s.latitude = site.siteLatitude * 180 / 3.141592654;
        s.longitudeWest = site.siteLongitude * 180 / 3.141592654;
        s.height = site.siteHeight;
        detect::AddExportStation(e, s);
    }
    if (!detect::OpenMeteorExports(e, out)) {
        std::printf(" Cannot create the meteor exports (.csv, .jsonl, _meteors.csv) beside %s\n",
                    out.c_str());
        return;
    }
    std::lock_guard<std::mutex> lk(log->lock);
    log->exports = e;
}

// The uncalibrated record, dated at the file's own time.
const astro::CalRecord* Uncalibrated(CalCache* cache, const capture::TimeStamp& ts, double fps) {
    if (!cache->uncalibrated) cache->uncalibrated = NewCal();
    astro::SetUncalibrated(cache->uncalibrated.get(), ts, fps);
    return cache->uncalibrated.get();
}

// The reason the engine cannot take the file's frames, from its header; "" when it can or when the
// header cannot be read (the file's own reading then says what is wrong).
std::string FrameSizeRefusalOf(const std::string& path) {
    if (capture::IsPeerFFName(path.c_str())) {
        capture::FITSFFHeader h;
        if (!capture::ReadFITSFFHeader(path.c_str(), &h)) return std::string();
        return capture::FrameSizeRefusal(h.ncols, h.nrows);
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::string();
    uint8_t h[8];
    size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (n != sizeof h) return std::string();
    auto le32 = [&](int at) {
        return (int32_t)((uint32_t)h[at] | (uint32_t)h[at + 1] << 8 | (uint32_t)h[at + 2] << 16 |
                         (uint32_t)h[at + 3] << 24);
    };
    const int32_t rows = le32(0), cols = le32(4);
    if (rows <= 0 || cols <= 0) return std::string(); // a bad header: unreadable, not a frame size
    return capture::FrameSizeRefusal(cols, rows);
}

} // namespace

int main(int argc, char** argv) {
    // Stopping the tool stops the catalogue tool the detection may have running; with -j the workers
    // get the stop signal itself (reprocess_jobs.h) and each then stops its own.
    platform::SignalsInstallForTool();
    std::string calFile, calFolder, settings, params, out, maskFile;
    double fps = 0.0; // 0: the station's rate for the camera
    bool force = false;
    std::vector<std::string> inputs;
    int jobs = 1, shardK = 0, shardN = 0;
    bool merge = false, mixedNights = false;
    capture::FFReader reader;
    reader.readPeer = capture::FourProduct_ReadFITSChecked;
    std::string compareWith;
    std::vector<std::string> searchedFolders;
    double trackPixels = detect::kMatchTrackPixels;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* opt) -> std::string {
            if (i + 1 >= argc) BadUsage(std::string(opt) + " needs a value");
            return argv[++i];
        };
        if (a == "--cal")
            calFile = value("--cal");
        else if (a == "--cal-folder")
            calFolder = platform::WithTrailingSlash(value("--cal-folder"));
        else if (a == "--fps") {
            std::string v = value("--fps");
            char* end = nullptr;
            fps = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || !(fps > 0.0 && fps <= 1000.0))
                BadUsage("bad frame rate " + v);
        } else if (a == "--settings")
            settings = value("--settings");
        else if (a == "--params")
            params = value("--params");
        else if (a == "--out")
            out = value("--out");
        else if (a == "--mask")
            maskFile = value("--mask");
        else if (a == "--force")
            force = true;
        else if (a == "-j" || a == "--jobs" || (a.rfind("-j", 0) == 0 && a.size() > 2)) {
            std::string v = a.size() > 2 && a[1] == 'j' ? a.substr(2) : value("-j");
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || n < 1 || n > 256) BadUsage("bad number of jobs " + v);
            jobs = static_cast<int>(n);
        } else if (a == "--shard") {
            std::string v = value("--shard");
            if (!reprocess::ParseShard(v, &shardK, &shardN))
                BadUsage("bad shard " + v + " (K/N, 1 <= K <= N)");
        } else if (a == "--merge")
            merge = true;
        else if (a == "--mixed-nights")
            mixedNights = true;
        else if (a == "--camera") {
            std::string v = value("--camera");
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || n < 0 || n > 999) BadUsage("bad camera number " + v);
            reader.cameras.fixedCamera = static_cast<int32_t>(n);
        } else if (a == "--camera-map") {
            std::string message;
            if (!capture::ReadCameraMap(value("--camera-map"), &reader.cameras, &message)) BadUsage(message);
        } else if (a == "--compare")
            compareWith = value("--compare");
        else if (a == "--searched")
            searchedFolders.push_back(value("--searched"));
        else if (a == "--track-pixels") {
            std::string v = value("--track-pixels");
            char* end = nullptr;
            trackPixels = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || !(trackPixels > 0.0 && trackPixels <= 10000.0))
                BadUsage("bad track distance " + v);
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a.compare(0, 2, "--") == 0)
            BadUsage("unknown option " + a);
        else
            inputs.push_back(a);
    }
    if (!compareWith.empty()) {
        if (inputs.empty()) BadUsage("--compare needs the detection logs to compare");
        return CompareLogs(compareWith, inputs, searchedFolders, trackPixels);
    }
    if (merge) {
        if (out.empty() || inputs.empty()) BadUsage("--merge needs --out FILE and the shard logs");
        std::string message;
        reprocess::MergeRules rules;
        rules.replace = force;
        rules.mixedRuns = mixedNights;
        reprocess::MergeResult r = reprocess::MergeShardLogs(out, inputs, &message, rules);
        if (r != reprocess::MergeResult::kMerged) {
            std::fprintf(stderr, "KVR_Reprocess: %s\n", message.c_str());
            return r == reprocess::MergeResult::kOutputExists ? 2 : 1;
        }
        std::printf(" %zu shard logs merged into %s\n", inputs.size(), out.c_str());
        return 0;
    }
    if (mixedNights) BadUsage("--mixed-nights goes with --merge");
    if (jobs > 1 && shardN > 0) BadUsage("-j and --shard exclude each other");
    if (inputs.empty()) BadUsage("no FF file or folder given");
    if (!calFile.empty() && !calFolder.empty()) BadUsage("--cal and --cal-folder exclude each other");
    if (!calFolder.empty() && !platform::FolderExists(calFolder)) BadUsage("no CAL folder " + calFolder);

    // The files, in the order given; a folder's FF files in name order.
    std::vector<std::string> files;
    std::string ffFolder;
    for (const std::string& in : inputs) {
        if (platform::FolderExists(in)) {
            std::string folder = platform::WithTrailingSlash(in);
            if (ffFolder.empty()) ffFolder = folder;
            for (const std::string& name : FFFilesIn(folder)) files.push_back(folder + name);
        } else if (platform::FileExists(in)) {
            if (ffFolder.empty()) ffFolder = FolderOf(in);
            files.push_back(in);
        } else {
            BadUsage("no such FF file or folder " + in);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "KVR_Reprocess: no FF files found in %s\n", inputs[0].c_str());
        return 1;
    }

    // A peer FITS file is taken only with a camera number for its station, and refused before any
    // output is written otherwise: a guessed number would file its meteors under another camera.
    for (const std::string& f : files) {
        if (!capture::IsPeerFFName(f.c_str())) continue;
        int32_t camera = -1, frame = 0;
        capture::TimeStamp ts = {};
        if (!capture::ParseAnyFFname(&reader, f.c_str(), &camera, &ts, &frame)) {
            std::fprintf(stderr, "KVR_Reprocess: %s\n", capture::NoCameraMessage(f.c_str()).c_str());
            return 2;
        }
    }

    const std::string programFolder = platform::ProgramFolder();
    if (settings.empty()) settings = programFolder + "LASTSETTINGS.txt";
    if (params.empty()) params = programFolder + "ReprocessParameters.txt";
    if (!platform::FileExists(settings)) BadUsage("no engine settings file " + settings);

    // The log's name from the first file's camera and date, and the first other camera among the files.
    if (out.empty()) {
        int32_t cam1 = 0, cam2 = 0, frame = 0;
        capture::TimeStamp ts = {};
        capture::ParseAnyFFname(&reader, files[0].c_str(), &cam1, &ts, &frame);
        for (const std::string& f : files) {
            int32_t c = cam1;
            capture::TimeStamp t2 = ts;
            capture::ParseAnyFFname(&reader, f.c_str(), &c, &t2, &frame);
            if (c != cam1) {
                cam2 = c;
                break;
            }
        }
        // Named like the night's log but never as it, so that the night's own log stays as it was.
        char name[1024];
        int n = std::snprintf(name, sizeof name, "%sKVRreprocessed_%04li%04li_%04li_%02li_%02li.txt",
                              ffFolder.c_str(), (long)cam1, (long)cam2, (long)ts.year, (long)ts.month,
                              (long)ts.day);
        if (n < 0 || n >= (int)sizeof name) BadUsage("output path too long");
        out = name;
        if (shardN > 0)
            out = out.substr(0, out.size() - 4) + ".shard" + std::to_string(shardK) + "-of-" +
                  std::to_string(shardN) + ".txt";
    }
    const std::string corruptLog = reprocess::CorruptLogPathFor(out);
    if (corruptLog.size() >= 2 * (size_t)detect::kDetectPathSize) BadUsage("output path too long");
    if (!force) {
        const detect::MeteorExportPaths exports = detect::MeteorExportPathsFor(out);
        for (const std::string& path : {out, corruptLog, exports.csv, exports.jsonl, exports.meteors})
            if (platform::FileExists(path)) {
                std::fprintf(
                    stderr,
                    "KVR_Reprocess: %s already exists; give --out another name or --force to replace it\n",
                    path.c_str());
                return 2;
            }
    }
    static detect::SkyMask mask;
    if (!maskFile.empty()) {
        std::string why;
        if (!detect::ReadSkyMask(maskFile, &mask, &why)) {
            std::fprintf(stderr, "KVR_Reprocess: %s\n", why.c_str());
            return 2;
        }
    }
    if (jobs > 1) return reprocess::RunReprocessJobs(argc, argv, jobs, out, corruptLog, files);
    if (shardN > 0) files = reprocess::ShardFiles(files, shardK, shardN);

    // Everything that can refuse the run is read before any output file is created.
    detect::ReprocessParameters p = {};
    detect::ReadReprocessParameters(params, p); // a missing or unusable file ends the program
    SiteRates rates;
    if (!calFolder.empty() && platform::FileExists(calFolder + "CameraSites.txt")) {
        rates.table = std::make_unique<astro::CameraSiteTable>();
        astro::ReadCameraSites(calFolder + "CameraSites.txt", rates.table.get());
    }
    CalCache cache;
    const astro::CalRecord* fixedCal = calFile.empty() ? nullptr : CalFile(&cache, calFile);

    ClaimOutput(out, force);
    ClaimOutput(corruptLog, force);
    detect::DetectionWorker* w = detect::NewDetectionWorkerWith(p, settings.c_str());
    w->reader = &reader;
    if (!maskFile.empty()) w->mask = &mask;
    std::snprintf(w->corruptLogPath, sizeof w->corruptLogPath, "%s", corruptLog.c_str());

    static detect::DetectionLog log;
    std::string calFolderLine = !calFolder.empty() ? calFolder : (!calFile.empty() ? FolderOf(calFile) : "");
    detect::OpenDetectionLog(&log, out.c_str(), ffFolder.c_str(), calFolderLine.c_str());
    static detect::MeteorExports exports;
    OpenReprocessExports(&exports, &log, out, rates, files);

    const bool terminal = platform::ConsoleIsTerminal();
    std::atomic<int32_t> meteorCount{0};
    int counts[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        const astro::CalRecord* cal = fixedCal;
        if (!cal) {
            int32_t camera = 0, frame = 0;
            capture::TimeStamp ts = {};
            capture::ParseAnyFFname(&reader, path.c_str(), &camera, &ts, &frame);
            if (!calFolder.empty()) {
                // The latest CAL file of the file's camera at or before the file's time, as the run's
                // start-up calibration chooses; too short a file leaves the camera uncalibrated.
                char prefix[16], name[31];
                std::snprintf(prefix, sizeof prefix, "CAL%03li", (long)camera);
                if (astro::FindLatestCalFile(calFolder, prefix, capture::JulianDate(ts), name) == 0 &&
                    platform::FileSize(calFolder + name) >= astro::kMinCalFileSize)
                    cal = CalFile(&cache, calFolder + name);
            }
            if (!cal) cal = Uncalibrated(&cache, ts, fps > 0.0 ? fps : FrameRateOf(rates, camera, path));
        }
        if (path.size() >= (size_t)detect::kDetectPathSize) {
            std::printf(" File path too long, skipped: %s\n", path.c_str());
            counts[detect::kFileUnreadable]++;
            continue;
        }
        std::string refusal = FrameSizeRefusalOf(path);
        if (!refusal.empty()) {
            std::printf(" Skipped %s: %s\n", path.c_str(), refusal.c_str());
            detect::LogSkippedFile(w, path.c_str(), refusal.c_str());
            counts[detect::kFileWrongSize]++;
            continue;
        }
        detect::FileOutcome r = detect::ProcessFFfile(w, path.c_str(), *cal, &log, &meteorCount);
        counts[r]++;
        if (terminal) {
            std::printf("\r [%zu of %zu files done, %ld meteors]\n", i + 1, files.size(),
                        (long)meteorCount.load());
            std::fflush(stdout);
        }
    }
    // Detections held for a next block that never came (the last file of each camera) are written now.
    detect::FinishHeldDetections(w, &log, &meteorCount);
    detect::WriteMeteorCount(&log, meteorCount.load());
    detect::CloseDetectionLog(&log);
    detect::FreeDetectionWorker(w);

    std::printf("\n %zu FF files: %d searched, %d skipped by size, %d skipped for the moon, %d not found, "
                "%d unreadable\n %ld meteors written to %s\n",
                files.size(), counts[detect::kFileProcessed],
                counts[detect::kFileTooSmall] + counts[detect::kFileWrongSize], counts[detect::kFileMoon],
                counts[detect::kFileNotFound], counts[detect::kFileUnreadable], (long)meteorCount.load(),
                out.c_str());
    return counts[detect::kFileNotFound] + counts[detect::kFileUnreadable] > 0 ? 1 : 0;
}
