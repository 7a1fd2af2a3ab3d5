// The detection worker: per-file processing of FF files and the thread that runs it during the night
// (see detection_worker.h).
#include "detect/detection_worker.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "astro/cal_file.h"
#include "astro/sky_coords.h"
#include "astro/star_catalogue.h"
#include "astro/sun_moon.h"
#include "capture/time_stamp.h"
#include "detect/blinking_light.h"
#include "detect/detection_log.h"
#include "detect/fireball_head.h"
#include "detect/held_detections.h"
#include "detect/meteor_pieces.h"
#include "detect/meteor_segments.h"
#include "detect/reprocess_parameters.h"
#include "detect/scan_ff_image.h"
#include "detect/sky_mask.h"
#include "detect/steady_light.h"
#include "detect/track_contrast.h"
#include "detect/track_rules.h"
#include "engine/engine_start.h"
#include "engine/engine_state.h"
#include "engine/scan_settings.h"
#include "platform/clock.h"
#include "platform/console_service.h"
#include "platform/fs.h"

namespace detect {

namespace {

constexpr int64_t kMinReferenceSize = 307200; // half-resolution NTSC
const char kCorruptLogName[] = "FFCorruptFilesLog.txt";

// One line to FFCorruptFilesLog.txt and the console. The log line is flushed at once, so the record of
// rejected files survives an ended program.
// A line that is no warning (a camera's reference size) stays off a quiet console.
void CorruptLine(DetectionWorker* w, const char* line, bool warning = true) {
    std::fputs(line, w->corruptLog);
    platform::SyncFile(w->corruptLog); // on the disk: the record of rejected files survives a power cut
    if (!warning && platform::ConsoleQuiet()) return;
    std::fputs(line, stdout);
    std::fflush(stdout);
}

void CopyText(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src);
}

} // namespace

void WorkerNoMemory() {
    std::printf(" ====> ERROR: Memory not allocated in Thread_ReprocessFFfile\n");
    engine::EngineStop();
}

void DetectionHandoffInit(DetectionHandoff* h) {
    platform::EventInit(h->detectStartEvent, false, false);
    platform::EventInit(h->detectDoneEvent, true, true);
}

static DetectionWorker* NewWorkerShell(const char* settingsPath) {
    DetectionWorker* w = new (std::nothrow) DetectionWorker;
    ReprocessParameters* p = new (std::nothrow) ReprocessParameters;
    SlowStreakWork* slow = new (std::nothrow) SlowStreakWork;
    BlocksBefore* before = new (std::nothrow) BlocksBefore;
    HeldDetections* held = new (std::nothrow) HeldDetections;
    if (!w || !p || !slow || !before || !held) WorkerNoMemory();
    std::memset(w, 0, sizeof *w);
    std::memset(p, 0, sizeof *p);
    std::memset(before, 0, sizeof *before);
    std::memset(held, 0, sizeof *held);
    w->params = p;
    w->slow = slow;
    w->before = before;
    w->held = held;
    CopyText(w->settingsPath, sizeof w->settingsPath, settingsPath);
    capture::FourProduct_MemClear(&w->ff);
    w->corruptLog = nullptr;
    w->corruptLogState = kCorruptLogNotOpened;
    // The engine prints nothing of its own while it serves the worker.
    engine::state.verbose = 0;
    return w;
}

DetectionWorker* NewDetectionWorker(const char* programFolder) {
    std::string folder = platform::WithTrailingSlash(programFolder);
    DetectionWorker* w = NewWorkerShell((folder + "LASTSETTINGS.txt").c_str());
    CopyText(w->parameterPath, sizeof w->parameterPath, (folder + "ReprocessParameters.txt").c_str());
    ReadReprocessParameters(w->parameterPath, *w->params);
    return w;
}

DetectionWorker* NewDetectionWorkerWith(const ReprocessParameters& params, const char* settingsPath) {
    DetectionWorker* w = NewWorkerShell(settingsPath);
    *w->params = params;
    return w;
}

bool ReadSkyStars(DetectionWorker* w) {
    if (w->skyState == 0) {
        w->skyState = 2;
        w->sky = new (std::nothrow) SkyStars;
        std::string error = "no memory for the sky's stars";
        if (w->sky && LoadSkyStars(astro::kDefaultIndexFolder, w->sky, &error)) {
            w->skyState = 1;
        } else {
            std::printf(" Star health: %s; each file's stars are those of its CAL file's star table \n",
                        error.c_str());
            std::fflush(stdout);
        }
    }
    return w->skyState == 1;
}

void FreeDetectionWorker(DetectionWorker* w) {
    if (!w) return;
    delete w->sky;
    capture::FourProduct_MemFree(&w->ff);
    if (w->corruptLog) std::fclose(w->corruptLog);
    delete w->params;
    delete w->slow;
    FreeBlocksBefore(w->before);
    delete w->before;
    delete w->held;
    delete w;
}

int32_t SegmentThreshold(int32_t stdMedian, double stdfactor, int32_t minintensity) {
    // Held within 32 bits: a factor that large (or not a number) only means that no segment passes.
    const double t = (double)stdMedian * stdfactor;
    int32_t T = !(t < 2147483647.0) ? INT32_MAX : (t <= -2147483648.0 ? INT32_MIN : (int32_t)t);
    if (minintensity > T) T = minintensity;
    return T;
}

void FillSegmentEntries(MeteorDetection* d, const MeteorSegment* seg, int32_t n, int32_t interlace) {
    // The entry arrays hold two entries per frame of a 256-frame block. A walk that measured more
    // frames than they hold (a threshold of 0 with a seed outside the block) keeps its first frames.
    int32_t perFrame = interlace == 0 ? 1 : 2;
    if (n > kMaxEntries / perFrame) n = kMaxEntries / perFrame;
    int32_t e = 0;
    for (int32_t k = 0; k < n; ++k) {
        const MeteorSegment& s = seg[k];
        if (interlace == 0) {
            d->frame[e] = s.frame;
            d->column[e] = s.col;
            d->row[e] = s.row;
            d->intensity[e] = s.intensity;
            ++e;
            continue;
        }
        // Interlaced: the field that comes first in time is the whole frame, the other half a frame
        // later. 1: odd rows first; 2 (and any other value, which is taken as 2): even rows first.
        bool oddFirst = interlace == 1;
        d->frame[e] = s.frame;
        d->column[e] = oddFirst ? s.colOdd : s.colEven;
        d->row[e] = oddFirst ? s.rowOdd : s.rowEven;
        d->intensity[e] = oddFirst ? s.intensityOdd : s.intensityEven;
        ++e;
        d->frame[e] = s.frame + 0.5;
        d->column[e] = oddFirst ? s.colEven : s.colOdd;
        d->row[e] = oddFirst ? s.rowEven : s.rowOdd;
        d->intensity[e] = oddFirst ? s.intensityEven : s.intensityOdd;
        ++e;
    }
    d->segments = e;
}

void FillSkyPositions(MeteorDetection* d, const astro::CalRecord& cal, double jFile) {
    const int32_t n = d->segments < 0 ? 0 : (d->segments > kMaxEntries ? kMaxEntries : d->segments);
    for (int32_t k = 0; k < n; ++k) {
        astro::MeteorSkyPosition p = astro::MeteorPosition(cal, jFile, d->frame[k], d->column[k], d->row[k]);
        d->xi[k] = p.xi;
        d->eta[k] = p.eta;
        d->ra[k] = p.ra;
        d->dec[k] = p.dec;
        d->azimuth[k] = p.azimuth;
        d->elevation[k] = p.elevation;
    }
}

void TakeCandidate(DetectionWorker* w, FileScan* s, const engine::StreakCandidate& c, int32_t seedFrame) {
    const ReprocessParameters& p = *w->params;
    w->lastSegmentCount =
        KVR_GetMeteorSegments(&w->ff, seedFrame, s->lastFrame, s->threshold, c.peakrow, c.peakcol, c.length,
                              p.maxsegments, s->segments, (double)c.phi);
    TakeMeasuredCandidate(w, s, c, seedFrame, s->segments, w->lastSegmentCount);
}

MeteorDetection* TakeMeasuredCandidate(DetectionWorker* w, FileScan* s, const engine::StreakCandidate& c,
                                       int32_t seedFrame, const MeteorSegment* segments, int32_t n) {
    const ReprocessParameters& p = *w->params;
    if (n <= 1) return nullptr;
    s->meteorNumber += 1;
    // Past maxmeteors a detection is dropped, but it has used up its number.
    if (s->count >= p.maxmeteors) return nullptr;
    MeteorDetection* d = &s->table[s->count++];
    CopyText(d->ffName, sizeof d->ffName, s->ffName);
    CopyText(d->calName, sizeof d->calName, s->cal->calName);
    d->camera = s->camera;
    d->meteor = s->meteorNumber;
    d->fps = s->cal->frameRate;
    d->hnr = c.hnr;
    d->mle = c.mle;
    d->bin = c.bin;
    d->pixelsPerFrame = c.length * 0.5;
    d->rho = c.rho;
    d->phi = c.phi;
    d->seedFrame = seedFrame;
    d->verdict = Verdict::Written;
    d->rule = nullptr;
    FillSegmentEntries(d, segments, n, p.interlace);
    return d;
}

bool SharePlace(const MeteorDetection& a, const MeteorDetection& b, double pixeltolerance) {
    if (b.segments <= 0) return false;
    const double firstB = b.frame[0], lastB = b.frame[b.segments - 1];
    for (int32_t i = 0; i < a.segments; ++i) {
        const double fa = a.frame[i];
        if (fa < firstB || fa > lastB) continue;
        for (int32_t k = 0; k < b.segments; ++k) {
            const double dc = a.column[i] - b.column[k], dr = a.row[i] - b.row[k];
            if (std::fabs(fa - b.frame[k]) < 1.1 && std::sqrt(dc * dc + dr * dr) < pixeltolerance)
                return true;
        }
    }
    return false;
}

void MergeDuplicates(MeteorDetection* t, int32_t m, const ReprocessParameters& p) {
    for (int32_t i = 0; i + 1 < m; ++i) {
        if (t[i].verdict != Verdict::Written) continue;
        for (int32_t j = i + 1; j < m; ++j) {
            if (t[j].verdict != Verdict::Written) continue;
            // Same line at nearly the same time.
            if (std::fabs(t[i].rho - t[j].rho) < p.rhotolerance &&
                std::fabs(t[i].phi - t[j].phi) < p.phitolerance &&
                std::fabs((double)(t[i].seedFrame - t[j].seedFrame)) < t[i].fps * p.timetolerance) {
                if (t[j].mle >= t[i].mle) {
                    Drop(&t[i], Verdict::Joined, kRuleSameLine);
                    continue;
                }
                // j is gone as i's duplicate on its line; its places need no second look (which would
                // name it again).
                Drop(&t[j], Verdict::Joined, kRuleSameLine);
                continue;
            }
            if (t[i].verdict != Verdict::Written) continue;
            // Segments of both at the same place in the same frame, unless the two are meteors that
            // cross there: each runs on along its own line, and the weaker would be lost.
            if (SharePlace(t[i], t[j], p.pixeltolerance) && !CrossingMeteors(t[i], t[j])) {
                if (t[j].mle >= t[i].mle)
                    Drop(&t[i], Verdict::Joined, kRuleSamePlace);
                else
                    Drop(&t[j], Verdict::Joined, kRuleSamePlace);
            }
        }
    }
}

namespace {

// Whether d follows one motion with any of the count detections of table.
bool PieceOfAnother(const MeteorDetection* table, int32_t count, const MeteorDetection& d,
                    const FrameThresholds& frames) {
    for (int32_t k = 0; k < count; ++k)
        if (OneMeteor(d, table[k], frames)) return true;
    return false;
}

// The worker's mask when it fits the file being searched; a mask of another size is not used, and the
// file is named on the console.
const SkyMask* MaskForFile(DetectionWorker* w) {
    if (w->mask == nullptr) return nullptr;
    std::string why;
    if (SkyMaskFits(*w->mask, w->ff.nrows, w->ff.ncols, &why)) return w->mask;
    std::printf(" %s: %s searched without it \n", why.c_str(), w->ff.fileName[0]);
    return nullptr;
}

} // namespace

// The stages of one block's search, in order: the engine's scan with every candidate measured, the tracks
// of the planes, then the rules that join a meteor's pieces and keep crafts' lights, duplicates and the
// sky's noise out of the log. Each detection ends with its verdict, and the rule that decided a dropped one.
static void SearchStages(DetectionWorker* w, FileScan* s) {
    const ReprocessParameters& p = *w->params;
    capture::FourProduct_AveMedian(&w->ff);
    capture::FourProduct_StdMedian(&w->ff);
    s->threshold = SegmentThreshold(w->ff.stdMedian, p.stdfactor, p.minintensity);

    // Engine start, spin-up and frame loop; every candidate goes to TakeCandidate with its seed frame.
    ScanFFImage(w, s);
    // What the stages share: the planes, the block's length and the thresholds' times in its frames at
    // its camera's rate (25 frames a second when the CAL record gives none usable).
    const BlockContext block = MakeBlockContext(&w->ff, s->cal->frameRate);
    // The camera's block before this one, where a light running in over the block's start began.
    PlaneView blockBefore;
    const bool haveBefore = BlockBeforeOf(w->before, &w->ff, &blockBefore);
    // The camera's mask, when it fits the file: its pixels are not searched in the planes, and a track
    // lying mostly on them is not written.
    const SkyMask* mask = MaskForFile(w);
    const RuleBlock rules = MakeRuleBlock(&w->ff, block, haveBefore ? &blockBefore : nullptr, mask, &p);
    w->slow->sky = mask != nullptr ? mask->sky.data() : nullptr;
    // The engine's tracks, whose pieces the planes' chance search finds too.
    w->slow->knownPlaces.clear();
    for (int32_t i = 0; i < s->count; ++i) {
        const MeteorDetection& d = s->table[i];
        const float reach = (float)(kThresholds.chanceTrackReach + 0.5 * std::fabs(d.pixelsPerFrame));
        for (int32_t e = 0; e < d.segments; ++e) {
            w->slow->knownPlaces.push_back((float)d.column[e]);
            w->slow->knownPlaces.push_back((float)d.row[e]);
            w->slow->knownPlaces.push_back(reach);
        }
    }
    // Tracks too slow for the engine's velocity search, found and measured in the planes.
    const int32_t slow = FindSlowStreaks(block, w->slow), engineCount = s->count;
    for (int32_t i = 0; i < slow; ++i) {
        const SlowStreak& t = w->slow->found[i];
        MeteorDetection* d = TakeMeasuredCandidate(w, s, t.candidate, t.seedFrame, t.segment, t.frames);
        if (!d || !t.faint) continue;
        // A faint track of two frames is a short meteor of its own or nothing. One on the motion of
        // another detection of the file is a glimpse of that one's light (a long fireball under cloud
        // standing out for two frames); joined to it across the hole, the two would look like an
        // aeroplane's flashes over its dim light. It is taken back, with its number.
        if (t.frames <= 2 && PieceOfAnother(s->table, s->count - 1, *d, block.frames)) {
            s->count -= 1;
            s->meteorNumber -= 1;
            continue;
        }
        // A faint track whose light is a satellite's or an aeroplane's is not written.
        if (CraftLight(&w->ff, *d, block.frames, rules.blockBefore))
            Drop(d, Verdict::Craft, kRuleFaintCraftLight);
        // Nor one that the engine reported already (the same place in the same frame, or on its track in
        // its frames): the engine's walk measures a track it found more fully than the faint track's few
        // standing-out pixels do.
        for (int32_t k = 0; k < engineCount && d->verdict == Verdict::Written; ++k)
            if (s->table[k].verdict == Verdict::Written &&
                (SharePlace(*d, s->table[k], p.pixeltolerance) || OnTrackOf(*d, s->table[k])))
                Drop(d, Verdict::Joined, kRuleFaintEngineTrack);
    }

    // The rules that join a meteor's pieces and keep duplicates, crafts' lights and the sky's noise out of
    // the log, in their order.
    ApplyDetectionRules(rules, s->table, s->count);
    // This block is the next one's block before. Without memory for it the next block is searched as
    // one without a block before.
    KeepBlock(w->before, &w->ff);
}

void SearchBlock(DetectionWorker* w, FileScan* s, DetectionLog* log, std::atomic<int32_t>* meteorCount) {
    SearchStages(w, s);
    // The block before's detections that were held for this block go first, so that the log keeps its
    // order by file.
    w->held->rules = w->rules;
    ReleaseHeld(w->held, s->camera, &w->ff, log, meteorCount);
    bool holding = false;
    for (int32_t i = 0; i < s->count; ++i) {
        MeteorDetection& d = s->table[i];
        if (d.verdict != Verdict::Written) {
            if (w->rules) CountRule(w->rules, d.rule);
            continue;
        }
        // The sky positions of a meteor that leaves the search (written now or held for the next block):
        // the pieces joined into it carry their entries, not yet their places on the sky.
        FillSkyPositions(&d, *s->cal, s->jFile);
        // A slow light running on over the block's end waits for the camera's next block, and the file's
        // meteors after it wait with it (not to be judged), so that they are written in their order.
        int32_t lit = kHeldUnjudged;
        if ((OverBlockEnd(&w->ff, d, &lit) || holding) &&
            HoldDetection(w->held, &w->ff, d, lit, log, meteorCount)) {
            holding = true;
            continue;
        }
        if (log) WriteDetection(log, d);
        if (meteorCount) meteorCount->fetch_add(1);
    }
}

namespace {

// Opens FFCorruptFilesLog.txt on the first file: in the chosen folder, else in the file's own folder.
void OpenCorruptLog(DetectionWorker* w, const std::string& fileFolder) {
    std::string folder =
        w->corruptLogFolder[0] ? platform::WithTrailingSlash(w->corruptLogFolder) : fileFolder;
    std::string path = w->corruptLogPath[0] ? std::string(w->corruptLogPath) : folder + kCorruptLogName;
    // The night's own log is continued by a run restarted into the same folder; a tool's chosen file
    // is its own to replace (it refuses an existing one unless told to).
    w->corruptLog = std::fopen(path.c_str(), w->corruptLogPath[0] ? "w" : "a");
    if (w->corruptLog) platform::SyncFolderOf(path);
    if (!w->corruptLog) {
        std::printf(" Cannot open FF corrupt log file %s for writing \n", path.c_str());
        engine::EngineStop();
    }
    w->corruptLogState = kCorruptLogOpen;
}

int32_t& ReferenceSize(DetectionWorker* w, int32_t camera) {
    return w->referenceSize[camera >= 0 && camera < kReferenceSlots - 1 ? camera : kReferenceSlots - 1];
}

// The file's size against its camera's reference. Returns kFileProcessed when the file may go on: with
// *isCandidate set when the camera has no reference yet (the file is then a reference candidate).
FileOutcome CheckSize(DetectionWorker* w, const char* path, const char* name, int32_t camera, int32_t* size,
                      bool* isCandidate) {
    char line[640];
    int64_t size64 = platform::FileSize(path);
    if (size64 < 0) {
        std::snprintf(line, sizeof line, "File not found = %s\n", name);
        CorruptLine(w, line);
        return kFileNotFound;
    }
    // The size as the file attributes give it: the low 32 bits.
    *size = (int32_t)(uint32_t)(uint64_t)size64;
    const int32_t reference = ReferenceSize(w, camera);
    *isCandidate = reference == 0;
    if (*isCandidate) {
        if (*size < kMinReferenceSize) {
            std::snprintf(line, sizeof line,
                          "Ref file size of %li bytes too small - less than 1/2res NTSC for %s\n",
                          (long)*size, name);
            CorruptLine(w, line);
            return kFileTooSmall;
        }
        return kFileProcessed;
    }
    if (*size != reference) {
        std::snprintf(line, sizeof line, "Wrong size file at %li bytes for %s\n", (long)*size, name);
        CorruptLine(w, line);
        return kFileWrongSize;
    }
    return kFileProcessed;
}

// Reads the file whole into the worker's FourProduct and checks that the engine can take its image. A
// damaged file (or a damaged header naming a size the engine cannot take) is logged and skipped rather
// than ending the night through the engine stop.
FileOutcome ReadChecked(DetectionWorker* w, const char* path, const char* name) {
    char line[640];
    capture::FFReadResult r = capture::ReadAnyFF(w->reader, path, &w->ff);
    if (r != capture::kFFReadOk) {
        std::snprintf(line, sizeof line, "Unreadable file (%s) for %s\n", capture::FFReadResultText(r), name);
        CorruptLine(w, line);
        return kFileUnreadable;
    }
    if (!engine::EngineTakesImage(w->ff.nrows, w->ff.ncols)) {
        std::snprintf(line, sizeof line,
                      "Unreadable file (has a %li x %li image the detection engine cannot take) for %s\n",
                      (long)w->ff.nrows, (long)w->ff.ncols, name);
        CorruptLine(w, line);
        return kFileUnreadable;
    }
    return kFileProcessed;
}

} // namespace

void LogSkippedFile(DetectionWorker* w, const char* path, const char* reason) {
    const char* slash = std::strrchr(path, '/');
    const std::string folder = slash ? std::string(path, slash + 1) : std::string();
    const char* name = slash ? slash + 1 : path;
    if (w->corruptLogState == kCorruptLogNotOpened) OpenCorruptLog(w, folder);
    char line[640];
    std::snprintf(line, sizeof line, "Skipped file (%s) for %s\n", reason, name);
    CorruptLine(w, line);
}

namespace {

// ProcessFFfile's search of one file. Sets *released once the detections held for the file's camera have
// been released.
FileOutcome SearchFile(DetectionWorker* w, const char* path, const astro::CalRecord& cal, DetectionLog* log,
                       std::atomic<int32_t>* meteorCount, bool* released) {
    const ReprocessParameters& p = *w->params;
    // The file's folder (up to its last '/') and its bare name, which every message uses.
    const char* slash = std::strrchr(path, '/');
    std::string folder = slash ? std::string(path, slash + 1) : std::string();
    const char* name = slash ? slash + 1 : path;

    FileScan s = {};
    s.cal = &cal;
    CopyText(s.ffName, sizeof s.ffName, name);
    capture::TimeStamp ts = {};
    int32_t frameNumber = 0;
    // A peer file whose station has no camera number is read as unreadable (ReadChecked says why).
    capture::ParseAnyFFname(w->reader, name, &s.camera, &ts, &frameNumber);
    s.jFile = capture::JulianDate(ts);

    if (w->corruptLogState == kCorruptLogNotOpened) OpenCorruptLog(w, folder);
    int32_t size = 0;
    bool isCandidate = false;
    FileOutcome outcome = CheckSize(w, path, name, s.camera, &size, &isCandidate);
    if (outcome != kFileProcessed) return outcome;
    if (isCandidate) {
        // Only a file that is read whole becomes the reference: a first file cut short by a full disk
        // must not turn every later, whole file into a wrong-size file.
        outcome = ReadChecked(w, path, name);
        if (outcome != kFileProcessed) return outcome;
        char line[640];
        std::snprintf(line, sizeof line, "Ref file is of size %li bytes for %s\n", (long)size, name);
        CorruptLine(w, line, false);
        ReferenceSize(w, s.camera) = size;
    }

    if (!platform::ConsoleQuiet()) { // quiet: the run prints one line per file instead
        std::printf("\n\n#########################################################\n\n");
        std::printf(" Processing File = %s \n", name);
    }

    if (astro::MoonInField(cal, s.jFile, p.moonthreshold)) return kFileMoon;

    if (!isCandidate) {
        outcome = ReadChecked(w, path, name);
        if (outcome != kFileProcessed) return outcome;
    }
    s.lastFrame = w->ff.framesPerBlock - 1;
    // The catalogue's stars in the field (the CAL file's own table without the catalogue) in the max
    // plane: a fixed table and a few thousand pixel reads. A CAL file without a star table gives none.
    const double starsJd = BlockMiddle(cal, s.jFile, w->ff.framesPerBlock);
    w->stars = StarRows(cal) == 0 ? StarHealth{}
               : ReadSkyStars(w)
                   ? MeasureSkyStarHealth(cal, *w->sky, starsJd, w->ff.maxPixel[0], w->ff.ncols, w->ff.nrows)
                   : MeasureStarHealth(cal, starsJd, w->ff.maxPixel[0], w->ff.ncols, w->ff.nrows);

    // Per-file buffers.
    if (p.maxmeteors < 0 || p.maxsegments < 0) WorkerNoMemory();
    s.table = new (std::nothrow) MeteorDetection[(size_t)p.maxmeteors];
    s.segments = new (std::nothrow) MeteorSegment[2 * (size_t)p.maxsegments + 1];
    if (!s.table || !s.segments) WorkerNoMemory();

    SearchBlock(w, &s, log, meteorCount);
    *released = true;
    delete[] s.table;
    delete[] s.segments;
    return kFileProcessed;
}

} // namespace

FileOutcome ProcessFFfile(DetectionWorker* w, const char* path, const astro::CalRecord& cal,
                          DetectionLog* log, std::atomic<int32_t>* meteorCount) {
    ClearHeldCredits(w->held);
    w->stars = StarHealth{};
    bool released = false;
    const FileOutcome outcome = SearchFile(w, path, cal, log, meteorCount, &released);
    if (!released) {
        // The camera's next block could not be searched: what was held for it is written as it is.
        const char* slash = std::strrchr(path, '/');
        int32_t camera = -1, frameNumber = 0;
        capture::TimeStamp ts = {};
        capture::ParseAnyFFname(w->reader, slash ? slash + 1 : path, &camera, &ts, &frameNumber);
        ReleaseHeld(w->held, camera, nullptr, log, meteorCount);
    }
    return outcome;
}

int32_t FinishHeldDetections(DetectionWorker* w, DetectionLog* log, std::atomic<int32_t>* meteorCount) {
    ClearHeldCredits(w->held);
    return FlushHeld(w->held, log, meteorCount);
}

void Thread_ReprocessFFfile(DetectionHandoff* h) {
    std::string programFolder =
        h->programFolder[0] ? std::string(h->programFolder) : platform::ProgramFolder();
    DetectionWorker* w = NewDetectionWorker(programFolder.c_str());
    h->meteorCount.store(0);
    platform::SetThreadPriority(platform::ThreadPriority::Idle);
    static CameraMasks masks; // one worker thread a run
    bool raised = false;
    for (;;) {
        platform::EventWait(h->detectStartEvent, platform::kWaitInfinite);
        // Once capture is over the worker no longer needs to yield to it (never lowered again). Looked at
        // on waking, so that the first file of the drain already runs above idle: at idle priority a
        // busy machine starves it past the drain's watchdog.
        if (!raised && (!h->captureRunning || h->captureRunning->load() == 0)) {
            platform::SetThreadPriority(platform::ThreadPriority::BelowNormal);
            raised = true;
        }
        // The run sets corruptLogFolder during its start-up, after this thread has started; it is read
        // only after a hand-off, which orders it after the run's write, and before the first file opens
        // the log.
        if (w->corruptLogState == kCorruptLogNotOpened && h->corruptLogFolder[0])
            CopyText(w->corruptLogFolder, sizeof w->corruptLogFolder, h->corruptLogFolder);
        char path[kDetectPathSize];
        CopyText(path, sizeof path, h->detectPath);
        ClearHeldCredits(w->held);
        h->lastStars = StarHealth{};
        if (!path[0]) {
            // No file: the night is over, and the held detections are written.
            FinishHeldDetections(w, h->detectionLog, &h->meteorCount);
            h->lastOutcome.store(kFileProcessed);
        } else if (h->detectCal) {
            int32_t camera = -1, frame = 0;
            capture::TimeStamp ts{};
            capture::ParseFFname(path, &camera, &ts, &frame);
            // Set by the run like corruptLogFolder: read after a hand-off, which orders it after the write.
            w->mask = CameraSkyMask(&masks, h->maskFolder, camera);
            const int64_t start = platform::SteadyMillis();
            h->lastOutcome.store(ProcessFFfile(w, path, *h->detectCal, h->detectionLog, &h->meteorCount));
            h->lastMillis.store(platform::SteadyMillis() - start);
            h->lastStars = w->stars;
        } else {
            h->lastOutcome.store(-1);
            std::printf(" No calibration record for %s: file skipped \n", path);
        }
        // Meteors written for files searched before this one (held for their camera's next block).
        h->credits = w->held->credits;
        for (int32_t i = 0; i < w->held->credits; ++i) h->credit[i] = w->held->credit[i];
        platform::EventSet(h->detectDoneEvent);
    }
}

} // namespace detect
