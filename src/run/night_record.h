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
};

struct NightOps {
    HousekeepingRule housekeeping;
    bool pictures = false; // write the night's pictures at the end (KVR_NIGHT_PICTURES=1)
    NightTally tally = {};
    detect::MeteorExports exports; // CSV and JSON Lines beside the detection log
};

// Records what the worker made of entry index (called when the main thread collects it).
void TallyFile(NightTally* tally, int32_t index, int32_t outcome, int32_t meteors);

} // namespace run
