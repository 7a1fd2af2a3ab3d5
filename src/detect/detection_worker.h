// The detection worker: the thread that searches the run's finished FF files for meteors, one file at a
// time, and the per-file processing it runs (also used by KVR_Reprocess over archived files).
//
// The main thread owns one DetectionHandoff for the run. It creates the two events, sets
// captureRunning, detectionLog and the optional folders, starts Thread_ReprocessFFfile with a pointer
// to the record, and from then on talks to the worker only through detectPath, detectCal and the two
// events: it writes detectPath and detectCal while detectDoneEvent is reset and before it sets
// detectStartEvent; the worker reads them between its wake-up and its setting of detectDoneEvent, and
// raises meteorCount by one for every meteor it writes to the detection log.
//
// Per-file processing (ProcessFFfile): the size rules with FFCorruptFilesLog.txt, the moon-in-field
// skip, reading the file, the engine scan, the segment measurement of every candidate, the sky
// positions, the duplicate merge and the detection log writes.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "capture/four_product.h"
#include "capture/peer_ff_name.h"
#include "detect/block_before.h"
#include "detect/held_detections.h"
#include "detect/slow_streaks.h"
#include "detect/star_health.h"
#include "platform/sync.h"

namespace astro {
struct CalRecord;
}
namespace engine {
struct StreakCandidate;
}

namespace detect {

struct ReprocessParameters;
struct DetectionLog;
struct MeteorDetection;
struct MeteorSegment;
struct SkyMask;

constexpr int32_t kDetectPathSize = 256;

// The run's hand-off record between the main thread and the detection worker.
struct DetectionHandoff {
    platform::Event detectStartEvent; // auto-reset, created unsignalled: a file is in detectPath
    platform::Event detectDoneEvent;  // manual-reset, created signalled: the worker is idle
    // Full path of the FF file to process; empty: no file, write the detections still held for a
    // camera's next block (the night's end).
    char detectPath[kDetectPathSize] = {};
    const astro::CalRecord* detectCal = nullptr;          // calibration of that file's camera
    std::atomic<int32_t> meteorCount{0};                  // meteors written to the detection log so far
    const std::atomic<int32_t>* captureRunning = nullptr; // 0 once capture has stopped (may be null: 0)
    DetectionLog* detectionLog = nullptr; // the night's log, opened by the run before the first hand-off
    // Folder of LASTSETTINGS.txt and ReprocessParameters.txt, ending in '/'; empty: the program's folder.
    char programFolder[kDetectPathSize] = {};
    // Folder of the cameras' sky masks (MASK<ccc>.png or .bmp, sky_mask.h), ending in '/': the run's CAL
    // folder; empty: no masks. May be set after the thread has started, up to the first hand-off.
    char maskFolder[kDetectPathSize] = {};
    // Folder for FFCorruptFilesLog.txt, ending in '/'; empty: the folder of the first file handed over.
    // May be set after the thread has started, up to the first hand-off.
    char corruptLogFolder[kDetectPathSize] = {};
    // What became of the last file (a FileOutcome, or -1 when it had no calibration record); written
    // before detectDoneEvent is set.
    std::atomic<int32_t> lastOutcome{-1};
    // How long the worker took over the last file, in milliseconds; written before detectDoneEvent is set.
    std::atomic<int64_t> lastMillis{0};
    // The stars of the last file searched (star_health.h; predicted 0 when none were measured); written
    // before detectDoneEvent is set.
    StarHealth lastStars = {};
    // Meteors the last hand-off wrote for files handed over before it (detections held for their camera's
    // next block, held_detections.h); written before detectDoneEvent is set.
    HeldCredit credit[kHeldSlots] = {};
    int32_t credits = 0;
};

// Sets up both events as the run needs them (start auto/unsignalled, done manual/signalled).
void DetectionHandoffInit(DetectionHandoff* h);

// The worker thread's body: reads the parameters (a missing file ends the program), then for ever
// waits for detectStartEvent, processes detectPath with detectCal and sets detectDoneEvent. Idle
// priority while capture runs, below normal from the first file it finds captureRunning at 0.
[[noreturn]] void Thread_ReprocessFFfile(DetectionHandoff* h);

// ---- Per-file processing, shared by the thread and KVR_Reprocess ----

// State of FFCorruptFilesLog.txt.
enum CorruptLogState { kCorruptLogNotOpened = 0, kCorruptLogOpen };

// Reference sizes are kept per camera number 0..999; any other number shares the last slot.
constexpr int32_t kReferenceSlots = 1001;

// Worker state that lives for the whole run (or the whole reprocessing). Large: allocate with
// NewDetectionWorker.
struct DetectionWorker {
    char settingsPath[2 * kDetectPathSize];  // LASTSETTINGS.txt
    char parameterPath[2 * kDetectPathSize]; // ReprocessParameters.txt
    ReprocessParameters* params;             // read once at start
    char corruptLogFolder[kDetectPathSize];  // empty: the folder of the first file
    char corruptLogPath[2 *
                        kDetectPathSize]; // full path of the corrupt-file log; empty: FFCorruptFilesLog.txt
    std::FILE* corruptLog;
    int32_t corruptLogState; // CorruptLogState
    // Per camera: the size in bytes of its first file that was read whole and that the engine can take;
    // 0 while the camera has none.
    int32_t referenceSize[kReferenceSlots];
    capture::FourProduct ff;  // the FF file being processed
    int32_t lastSegmentCount; // segments of the last candidate measured (tests)
    SlowStreakWork* slow;     // the slow-track search's working images and its finds
    BlocksBefore* before;     // each camera's last scanned block
    HeldDetections* held;     // detections waiting for their camera's next block
    // How files are named and read: null (the run) takes every file as the station's own; a tool that
    // takes the peer's FITS files sets a reader with their camera numbers (capture/peer_ff_name.h).
    const capture::FFReader* reader;
    // The camera's sky mask (sky_mask.h), kept by the caller; null: every pixel is searched. A file of
    // another size than the mask's is searched whole, with a message.
    const SkyMask* mask;
    StarHealth stars; // the stars of the last file read (predicted 0 when none were measured)
    // The sky's bright stars for the stars' measure, read from the star catalogue at the first file
    // measured (null until then); skyState 0: not tried, 1: read, 2: unreadable (each file is then
    // measured against its CAL file's own star table).
    SkyStars* sky;
    int32_t skyState;
    // Counts, when set (benchmarks), every detection a rule kept out of the log, by the rule's name: those
    // of each file searched and the held ones its camera's next block drops.
    RuleTally* rules;
};

// Reads the sky's stars into w at its first call (a failure is said once); true when they are there.
bool ReadSkyStars(DetectionWorker* w);

// What became of one file.
enum FileOutcome {
    kFileProcessed = 0, // searched; its meteors (if any) are in the log
    kFileNotFound,      // size unreadable (logged)
    kFileTooSmall,      // no reference size yet and below 307200 bytes (logged)
    kFileWrongSize,     // differs from the reference size (logged)
    kFileMoon,          // the moon is in the camera's field (skipped)
    kFileUnreadable,    // its contents cannot be read as an FF file, or its image is one the engine
                        // cannot take (logged)
};

// A worker with the parameters read from programFolder + "ReprocessParameters.txt" (a missing file ends
// the program) and the settings path programFolder + "LASTSETTINGS.txt". programFolder ends in '/'.
DetectionWorker* NewDetectionWorker(const char* programFolder);
// A worker with the given parameters and settings path (tests, KVR_Reprocess with --params).
DetectionWorker* NewDetectionWorkerWith(const ReprocessParameters& params, const char* settingsPath);
void FreeDetectionWorker(DetectionWorker* w);

// Processes one FF file: size rules, moon test, scan, segments, merge, sky positions, log writes.
// meteorCount is raised by one for every meteor written to log.
//
// Size rules, per camera: the first file of at least 307200 bytes that is read whole (its length agrees
// with its own header) and whose image the engine can take gives the camera its reference size; a file
// that fails either check is logged as unreadable and never becomes the reference. Later files of the
// camera must have that size.
// Records a file that is not searched at all (a frame size the station does not take) in the corrupt-file
// log, "Skipped file (<reason>) for <name>", and on the console.
void LogSkippedFile(DetectionWorker* w, const char* path, const char* reason);

FileOutcome ProcessFFfile(DetectionWorker* w, const char* path, const astro::CalRecord& cal,
                          DetectionLog* log, std::atomic<int32_t>* meteorCount);

// Writes every detection still held for a camera's next block (after the last file) and returns how many;
// w->held->credit tells for which files.
int32_t FinishHeldDetections(DetectionWorker* w, DetectionLog* log, std::atomic<int32_t>* meteorCount);

// ---- Steps of the per-file processing (used by ProcessFFfile; exposed for tests) ----

// The worker's memory message and the engine stop, for a per-file buffer that cannot be allocated.
[[noreturn]] void WorkerNoMemory();

// The file being processed: its name, camera, time, threshold and the detections found so far.
struct FileScan {
    const astro::CalRecord* cal;
    char ffName[kDetectPathSize]; // bare name
    int32_t camera;
    double jFile;            // Julian date of the block's start (from the name)
    int32_t lastFrame;       // frame count of the block - 1
    int32_t threshold;       // segment intensity threshold T
    MeteorDetection* table;  // room for params->maxmeteors records
    int32_t count;           // records in table
    int32_t meteorNumber;    // detections accepted in this file (numbers used, kept or not)
    MeteorSegment* segments; // room for 2 * maxsegments + 1
};

// Segment intensity threshold: trunc(stdMedian * stdfactor), raised to minintensity.
int32_t SegmentThreshold(int32_t stdMedian, double stdfactor, int32_t minintensity);

// Measures one engine candidate from seedFrame; with two segments or more it gets the next meteor
// number and, while the table has room, is appended with its entries (its sky positions come when it leaves
// the search, SearchBlock).
void TakeCandidate(DetectionWorker* w, FileScan* s, const engine::StreakCandidate& c, int32_t seedFrame);
// The same for a candidate already measured in n segments (frame order); one segment or none is no
// detection. Returns the appended detection, or null when none was appended.
MeteorDetection* TakeMeasuredCandidate(DetectionWorker* w, FileScan* s, const engine::StreakCandidate& c,
                                       int32_t seedFrame, const MeteorSegment* segments, int32_t n);

// Fills the per-segment entries of d from n measured segments for the interlace mode; sets d->segments.
void FillSegmentEntries(MeteorDetection* d, const MeteorSegment* seg, int32_t n, int32_t interlace);
// Gives each of d's entries its place on the sky (MeteorPosition) for the camera's calibration and the
// Julian date of the block's start.
void FillSkyPositions(MeteorDetection* d, const astro::CalRecord& cal, double jFile);

// The one search of a block, as the station runs it: the FF image read into w->ff is searched for meteors
// (the segment threshold of the file, the engine scan with every candidate measured, the tracks of the
// planes, and the rules that join pieces and drop crafts, duplicates and noise), the detections held for
// the camera's block before are released (those this block shows to be a craft's dropped), and every
// meteor of the block gets its sky positions and goes to log (and meteorCount), or is held for the
// camera's next block when its light runs on over the block's end. log and meteorCount may be null.
// s->table, s->segments, s->cal, s->ffName, s->camera, s->jFile and s->lastFrame are set by the caller;
// afterwards s->table holds s->count detections, those written or held with the verdict Written, each
// other one with its verdict and the name of the rule that dropped it (counted in w->rules when set).
void SearchBlock(DetectionWorker* w, FileScan* s, DetectionLog* log, std::atomic<int32_t>* meteorCount);

// Whether a and b have an entry at the same place (within pixeltolerance) in the same frame.
bool SharePlace(const MeteorDetection& a, const MeteorDetection& b, double pixeltolerance);

// Marks the weaker of every pair of duplicate detections as joined: the same line at nearly the same
// time, or an entry at the same place in the same frame (but not two meteors crossing, CrossingMeteors).
void MergeDuplicates(MeteorDetection* table, int32_t m, const ReprocessParameters& p);

} // namespace detect
