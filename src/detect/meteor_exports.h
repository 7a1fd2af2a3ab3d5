// Exports of the night's meteors beside the detection log, for tools that read CSV or JSON rather
// than the log's fixed-width blocks: KVRdetectinfo_....csv (one row per measured frame),
// KVRdetectinfo_....jsonl (one JSON object per meteor) and KVRdetectinfo_..._meteors.csv (one summary row
// per meteor: start, end, duration, peak, and where it started and ended on the image and the sky). They
// are written as each meteor is logged and flushed with it; the detection log itself is not changed by
// them. A camera without calibration (CAL name "Uncalibrated") has no sky position: its sky fields are
// empty in the CSV files and null in the JSON.
//
// Every frame carries its UTC time to the millisecond: the FF file's start time (from its name) plus
// the frame number within the block over the frame rate. Station longitudes count positive west, as
// in the station's own files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "capture/time_stamp.h"

namespace detect {

struct MeteorDetection;

struct ExportStation {
    int32_t camera = 0;
    char code[8] = {};
    double latitude = 0;      // degrees
    double longitudeWest = 0; // degrees, positive west
    double height = 0;        // as in the camera-site table
};

constexpr int32_t kMaxExportStations = 8;

struct MeteorExports {
    std::FILE* csv = nullptr;
    std::FILE* jsonl = nullptr;
    std::FILE* meteors = nullptr; // the per-meteor summary
    ExportStation station[kMaxExportStations];
    int32_t stationCount = 0;
    int32_t failedWrites = 0; // meteors that could not be written to one of the files (a full disk)
};

// Adds the station of a camera (a camera without one gets empty station fields).
void AddExportStation(MeteorExports* e, const ExportStation& s);

// Opens the three files named after the detection log (".txt" replaced by ".csv", ".jsonl" and
// "_meteors.csv"): created (the CSV files with their headers) when missing, continued when this station wrote
// them whole (a run restarted into the same night folder), never truncated. False when any cannot be opened
// or is not one this station wrote whole (nothing stays open, and such a file is left as it is).
bool OpenMeteorExports(MeteorExports* e, const std::string& detectionLogPath);

// The three files' paths for a detection log: .csv, .jsonl, _meteors.csv.
struct MeteorExportPaths {
    std::string csv, jsonl, meteors;
};
MeteorExportPaths MeteorExportPathsFor(const std::string& detectionLogPath);

// Appends the meteor to the three files, each as one whole piece, synced. A file that cannot take it is
// cut back to where it was, counted in failedWrites and named on the console. Nothing happens when they
// are not open.
void WriteMeteorExports(MeteorExports* e, const MeteorDetection& d);

void CloseMeteorExports(MeteorExports* e);

// UTC of a frame of an FF file: the file's start time (from its name) plus frame / fps, written
// "YYYY-MM-DDTHH:MM:SS.mmmZ". False when the name carries no time.
bool FrameTimeText(const char* ffName, double frame, double fps, char* out, size_t size);

} // namespace detect
