// Scanning one FF image with the streak-detection engine, as the detection
// worker does it: the engine start, the spin-up on frame pairs (k, k + 17), and
// the frame loop over the block's excess images, with every reported candidate
// and the seed frame it points at.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/four_product.h"
#include "engine/engine_state.h"

namespace detect {

struct DetectionWorker;
struct FileScan;

// One engine candidate and the frame of the block it points at (framenumber -
// spin - 2).
struct ScannedCandidate {
    engine::StreakCandidate candidate;
    int32_t seedFrame;
};

// Scans the FF image in ff (filled by FourProduct_ReadFF): restarts the engine
// with the settings at settingsPath and maxpeaks peaks per accumulation, spins
// its filters up and feeds it the block's frames (and eight more without
// maxima, which finish its last cycles). Appends every reported candidate in
// report order to *out and returns the spin count (frames fed during the
// spin-up). Any engine check that fails ends the program (engine stop).
int32_t ScanFFImage(capture::FourProduct* ff, const char* settingsPath, int32_t maxpeaks,
                    std::vector<ScannedCandidate>* out);

// The same scan, handing each candidate to onCandidate as soon as the engine reports it, inside the
// frame loop: a measurement made there draws its excess images between the engine's frame pairs, as
// the worker's does, so the engine sees the same images the worker's scan gives it.
int32_t ScanFFImageEach(capture::FourProduct* ff, const char* settingsPath, int32_t maxpeaks,
                        const std::function<void(const ScannedCandidate&)>& onCandidate);

// The detection worker's scan of its current file: every candidate goes to
// TakeCandidate with its seed frame, in report order.
void ScanFFImage(DetectionWorker* w, FileScan* s);

} // namespace detect
