// The night's detection log (KVRdetectinfo): a header, then one block per meteor with its detection
// figures and its per-frame positions in pixels and on the sky. Downstream tools read this file, so
// every line keeps its layout.
//
// The run opens the log at start-up, the detection worker appends meteors, and the run writes the final
// count into the first line and closes the log. Every meteor block is flushed to the file as soon as it
// is written, so an ended program (a stop, a crash, a power cut) keeps the meteors written so far.
// A lock guards the file, so a late meteor from the worker never meets a log being closed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "capture/time_stamp.h"
#include "detect/verdict.h"

namespace detect {

constexpr int32_t kMaxEntries = 512;    // per-segment entries of one meteor (two per frame of a block)
constexpr double kProgramVersion = 1.3; // printed in the log's header

// One detected meteor as written to the detection log.
struct MeteorDetection {
    char ffName[256];  // bare name of the FF file
    char calName[256]; // calName of the camera's calibration
    int32_t camera;
    int32_t meteor;   // number of the detection within its file, 1, 2, ...
    int32_t segments; // valid entries in the per-segment arrays
    double fps;
    double hnr, mle, bin;
    double pixelsPerFrame;
    double rho, phi;
    double frame[kMaxEntries]; // frame within the block (+0.5 for the second field)
    double column[kMaxEntries];
    double row[kMaxEntries];
    double xi[kMaxEntries], eta[kMaxEntries]; // standard coordinates (not written)
    double ra[kMaxEntries], dec[kMaxEntries]; // degrees
    double azimuth[kMaxEntries], elevation[kMaxEntries];
    int32_t intensity[kMaxEntries];
    int32_t seedFrame; // frame where the segment measurement started
    // Not written to the log: what the search decided of the detection, and the name of the rule that
    // kept it out of the log (verdict.h; null while it is to be written).
    Verdict verdict;
    const char* rule;
};

// Marks d as not to be written, with the verdict and the name of the rule that decided it.
inline void Drop(MeteorDetection* d, Verdict verdict, const char* rule) {
    d->verdict = verdict;
    d->rule = rule;
}

struct MeteorExports;

struct DetectionLog {
    std::FILE* file = nullptr;
    std::mutex lock;
    // Meteor blocks already in a log that a run continues (a restart into the same night folder): the
    // count line counts them with the run's own.
    int32_t earlierMeteors = 0;
    // CSV and JSON Lines copies of every meteor written (optional; closed with the log).
    MeteorExports* exports = nullptr;
    int32_t failedWrites = 0; // meteor blocks the disk could not take (a full disk)
    // When set, a copy of every meteor written (with or without a file): how a benchmark or a test sees
    // what the station's search writes.
    std::vector<MeteorDetection>* copies = nullptr;
};

// Bare-or-full name "<archiveFolder>KVRdetectinfo_<cam1><cam2>_<yyyy>_<mm>_<dd>.txt" for the start time
// T0 (UTC). False when it does not fit out.
bool DetectionLogName(char* out, size_t size, const char* archiveFolder, int32_t camera1, int32_t camera2,
                      const capture::TimeStamp& T0);

// Creates (truncates) path and writes the header. False when the file cannot be created.
bool OpenDetectionLogChecked(DetectionLog* log, const char* path, const char* ffFolder,
                             const char* calFolder);
// As OpenDetectionLogChecked; a file that cannot be created prints its message, waits for the operator
// and ends the program with exit code 1.
void OpenDetectionLog(DetectionLog* log, const char* path, const char* ffFolder, const char* calFolder);

// What a detection log (the night's, or KVR_Reprocess's in the same format) holds, read back.
struct DetectionLogText {
    bool ours = false;                // starts with the eleven header lines this station writes
    bool whole = false;               // ours, and every line and every meteor block complete
    int32_t blocks = 0;               // meteor blocks begun (a block cut short counts)
    int32_t count = 0;                // the count line's figure
    std::vector<std::string> ffNames; // the FF file of each block begun, in the log's order
};
DetectionLogText ReadDetectionLogText(const std::string& text);

// The night's log: created with its header when missing or empty; an existing log that this station
// wrote whole (a run restarted into the same folder) is continued after its last block, never
// truncated, its blocks counted in the count line. A log held by another run, or not written whole by
// this station, is refused and left as it is. False with why naming the file and the reason.
bool OpenOrContinueDetectionLogChecked(DetectionLog* log, const char* path, const char* ffFolder,
                                       const char* calFolder, char* why, size_t whySize);
// As OpenOrContinueDetectionLogChecked; a refusal prints its reason, waits for the operator and ends the
// program with exit code 1, as a log that cannot be created does.
void OpenOrContinueDetectionLog(DetectionLog* log, const char* path, const char* ffFolder,
                                const char* calFolder);

// Appends one meteor block and flushes it. Nothing happens when the log is not open.
void WriteDetection(DetectionLog* log, const MeteorDetection& d);

// Rewrites the first line with the count (plus the blocks of a continued log); the rest of the file stays
// as it is.
void WriteMeteorCount(DetectionLog* log, int32_t meteorCount);

// Closes the log; later writes are ignored.
void CloseDetectionLog(DetectionLog* log);

} // namespace detect
