// The night summary: per camera the meteors logged, FF files written, searched, skipped (and why), the
// frames dropped and the files left unsearched at the end, with the disk the night used and the space
// left. Printed at the end of a run and written as NightSummary.txt in the archive folder.
#pragma once
#include "detect/star_health.h"
#include "run/night_record.h"

#include <cstdint>
#include <string>

namespace run {

struct CameraNight {
    int32_t camera = 0;
    int32_t meteors = 0;
    int32_t written = 0;
    int32_t searched = 0;
    int32_t skippedMoon = 0;
    int32_t skippedSize = 0;       // missing, too small or of the wrong size (FFCorruptFilesLog.txt)
    int32_t skippedUnreadable = 0; // right size, unreadable contents
    int32_t skippedNoCal = 0;
    int32_t backlog = 0; // written but not searched when the run ended
    int32_t dropped = 0;
    // The stars in the field (detect/star_health.h) over the files measured, and the stretches of the
    // night when they were lost (seconds from 0h UTC of the night's first file's date).
    int32_t starFiles = 0;
    int64_t starsPredicted = 0;
    int64_t starsFound = 0;
    double fwhmSum = 0;
    static constexpr int32_t kMaxStarStretches = 8;
    detect::StarStretch starsLost[kMaxStarStretches] = {};
    int32_t starsLostCount = 0;
};

struct NightSummary {
    char stamp[32] = {};
    double hours = 0;
    CameraNight cam[2];
    int64_t usedBytes = 0;
    int64_t freeBytes = 0;
    int32_t archiveFailures = 0; // archive copies or moves that failed (shown only when not 0)
    int32_t writeFailures = 0;   // meteors that the detection log or an export could not take (idem)
    int32_t ffWriteFailures = 0; // FF files written incompletely (idem)
    CameraMoved camerasMoved[2]; // new CAL files pointing elsewhere (idem)
    int32_t camerasMovedCount = 0;
};

// Fills cam[0..1] from the queue's names (entries 0..queued-1), the tally of the entries collected
// (0..collected), the cameras' numbers, write switches and dropped frames.
void SummariseCameras(const char (*names)[capture::kFFlistEntrySize], int32_t queued, const NightTally& tally,
                      int32_t collected, const int32_t camera[2], const int32_t writeSwitch[2],
                      const int32_t dropped[2], NightSummary* s);

// The summary as printed and written. The stars' section is added only when some file was measured.
std::string FormatNightSummary(const NightSummary& s);

} // namespace run
