// Scanning one FF image with the streak-detection engine: engine start, spin-up
// and frame loop.
#include "detect/scan_ff_image.h"

#include <cstdio>

#include "detect/detection_worker.h"
#include "detect/reprocess_parameters.h"
#include "engine/engine_start.h"
#include "engine/scan_driver.h"
#include "engine/scan_settings.h"

namespace detect {

namespace {

// The spin-up stops feeding pairs once k passes this frame (at most 455 calls).
constexpr int32_t kSpinUpFrameLimit = 5000;
constexpr int32_t kSpinUpStride = 11;  // k advances this many frames per call
constexpr int32_t kSpinUpPartner = 17; // the pair's second frame is this many frames later
constexpr int32_t kFlushFrames = 8;    // frames without maxima after the block

} // namespace

int32_t ScanFFImageEach(capture::FourProduct* ff, const char* settingsPath, int32_t maxpeaks,
                        const std::function<void(const ScannedCandidate&)>& onCandidate) {
    const int32_t nrows = ff->nrows, ncols = ff->ncols;
    const int32_t F = ff->framesPerBlock;
    // The two frame images of the file; excess values are never negative, so they
    // pass to the engine as unsigned pixels.
    std::vector<int16_t> A((size_t)nrows * ncols), B((size_t)nrows * ncols);
    const uint16_t* a = reinterpret_cast<const uint16_t*>(A.data());
    const uint16_t* b = reinterpret_cast<const uint16_t*>(B.data());

    engine::ResetFrameRing();
    engine::ScanBanner();
    engine::ScanStart((int16_t)nrows, settingsPath, (int16_t)ncols, (int16_t)ncols, maxpeaks);

    // Spin-up on pairs (k, k + 17) modulo the block, k advancing by 11.
    int32_t spin = 0;
    for (int32_t k = 0; k <= kSpinUpFrameLimit; k += kSpinUpStride) {
        capture::FourProduct_ExcessImage(ff, A.data(), k % F);
        capture::FourProduct_ExcessImage(ff, B.data(), (k + kSpinUpPartner) % F);
        if (engine::Scan_Frame_Pair(a, b) >= 0) break;
        spin += 2;
    }

    for (int32_t i = 0; i < F + kFlushFrames; i += 2) {
        capture::FourProduct_ExcessImage(ff, A.data(), i);
        capture::FourProduct_ExcessImage(ff, B.data(), i + 1);
        const int32_t r = engine::Scan_Frame_Pair(a, b);
        for (int32_t j = 0; j < r; ++j) {
            const engine::StreakCandidate& c = engine::Reported_Candidate(j);
            onCandidate({c, c.framenumber - spin - 2});
        }
    }
    return spin;
}

int32_t ScanFFImage(capture::FourProduct* ff, const char* settingsPath, int32_t maxpeaks,
                    std::vector<ScannedCandidate>* out) {
    return ScanFFImageEach(ff, settingsPath, maxpeaks,
                           [out](const ScannedCandidate& c) { out->push_back(c); });
}

void ScanFFImage(DetectionWorker* w, FileScan* s) {
    ScanFFImageEach(&w->ff, w->settingsPath, w->params->maxpeaks,
                    [w, s](const ScannedCandidate& c) { TakeCandidate(w, s, c.candidate, c.seedFrame); });
}

} // namespace detect
