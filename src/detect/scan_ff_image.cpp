// Scanning one FF image with the streak-detection engine: engine start, spin-up
// and frame loop.
#include "detect/scan_ff_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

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
    // pass to the engine as unsigned pixels. Memory that cannot be had takes the
    // worker's message and the engine stop rather than an exception nobody catches.
    const size_t pixels = (size_t)nrows * (size_t)ncols;
    std::unique_ptr<int16_t[]> A(new (std::nothrow) int16_t[pixels]);
    std::unique_ptr<int16_t[]> B(new (std::nothrow) int16_t[pixels]);
    if (!A || !B) WorkerNoMemory();
    const uint16_t* a = reinterpret_cast<const uint16_t*>(A.get());
    const uint16_t* b = reinterpret_cast<const uint16_t*>(B.get());

    // A size beyond 16 bits is handed on as the largest one, which the start
    // refuses, rather than wrapped into one it might take.
    const int16_t rows16 = (int16_t)std::min<int32_t>(nrows, INT16_MAX);
    const int16_t cols16 = (int16_t)std::min<int32_t>(ncols, INT16_MAX);
    engine::ResetFrameRing();
    engine::ScanBanner();
    engine::ScanStart(rows16, settingsPath, cols16, cols16, maxpeaks);

    // Spin-up on pairs (k, k + 17) modulo the block, k advancing by 11.
    int32_t spin = 0;
    for (int32_t k = 0; k <= kSpinUpFrameLimit; k += kSpinUpStride) {
        capture::FourProduct_ExcessImage(ff, A.get(), k % F);
        capture::FourProduct_ExcessImage(ff, B.get(), (k + kSpinUpPartner) % F);
        if (engine::Scan_Frame_Pair(a, b) >= 0) break;
        spin += 2;
    }

    for (int32_t i = 0; i < F + kFlushFrames; i += 2) {
        capture::FourProduct_ExcessImage(ff, A.get(), i);
        capture::FourProduct_ExcessImage(ff, B.get(), i + 1);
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
