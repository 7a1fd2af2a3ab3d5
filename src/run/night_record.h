// What the run keeps for the operator's side of a night: the housekeeping rule, the outcome of every FF
// file's detection (for the night summary) and the end-of-night switches.
#pragma once
#include "capture/capture_threads.h"
#include "detect/meteor_exports.h"
#include "run/housekeeping.h"

#include <cstdint>

namespace run {

// Outcome of entry i of the block queue, as the detection worker reported it when the main thread
// collected it: a detect::FileOutcome, kOutcomeNoCalibration, or kOutcomeNotCollected.
constexpr int32_t kOutcomeNoCalibration = -1;
constexpr int32_t kOutcomeNotCollected = -2;

struct NightTally {
    int32_t outcome[capture::kFFlistEntries];
    int32_t meteors[capture::kFFlistEntries]; // meteors logged from the file
    // The stars of the file's CAL table predicted in it and found (detect/star_health.h; 0 when not
    // measured), and their mean full width at half maximum in pixels.
    int32_t starsPredicted[capture::kFFlistEntries];
    int32_t starsFound[capture::kFFlistEntries];
    float starsFwhm[capture::kFFlistEntries];
};

// Exit code of a full disk: a night that could not keep everything where it belongs (an archive copy
// or move, a settings copy, a meteor's log or export write or the night summary failed), or a start
// without room for one block. What was captured stays where it was written.
constexpr int kExitDiskFull = 31;

// A camera whose new CAL file points elsewhere than the last (detect::kCameraMovedArcmin).
struct CameraMoved {
    int32_t camera = 0;
    double arcmin = 0;
};

struct NightOps {
    HousekeepingRule housekeeping;
    int32_t archiveFailures = 0; // archive copies and moves (and settings copies) that failed
    int32_t writeFailures = 0;   // other writes of the wrap-up that failed (the night summary)
    bool pictures = false;       // write the night's pictures at the end (KVR_NIGHT_PICTURES=1)
    NightTally tally = {};
    CameraMoved camerasMoved[2]; // from the end-of-night calibration
    int32_t camerasMovedCount = 0;
    detect::MeteorExports exports; // CSV and JSON Lines beside the detection log
};

// Records what the worker made of entry index (called when the main thread collects it).
void TallyFile(NightTally* tally, int32_t index, int32_t outcome, int32_t meteors);

// Records the stars measured in entry index (detect/star_health.h).
void TallyStars(NightTally* tally, int32_t index, int32_t predicted, int32_t found, double fwhm);

} // namespace run
