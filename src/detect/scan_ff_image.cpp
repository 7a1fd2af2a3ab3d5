// Scanning one FF image with the streak-detection engine: engine start, spin-up
// and frame loop.
#include "detect/scan_ff_image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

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
constexpr size_t kSlotsHeld = 32;      // the engine's frame ring slots

// How far each rebuild raised its frame's own pixels above the dither, in the order of the FF record's
// pixelsByFrame: the engine reads a frame's listed pixels from here. Grown to the largest image
// scanned and kept (the engine, like this, runs on one thread).
std::vector<int16_t> raises;

} // namespace

int32_t ScanFFImageEach(capture::FourProduct* ff, const char* settingsPath, int32_t maxpeaks,
                        const std::function<void(const ScannedCandidate&)>& onCandidate) {
    const int32_t nrows = ff->nrows, ncols = ff->ncols;
    const int32_t F = ff->framesPerBlock;

    // A size beyond 16 bits is handed on as the largest one, which the start
    // refuses, rather than wrapped into one it might take.
    const int16_t rows16 = (int16_t)std::min<int32_t>(nrows, INT16_MAX);
    const int16_t cols16 = (int16_t)std::min<int32_t>(ncols, INT16_MAX);
    engine::ResetFrameRing();
    engine::ScanBanner();
    engine::ScanStart(rows16, settingsPath, cols16, cols16, maxpeaks);

    // The frames are rebuilt straight into the engine's frame ring, whose slots
    // hold rows of ncols pixels one after the other as the rebuild writes them;
    // excess values are never negative, so they pass as unsigned pixels.
    // Each ring slot's frame and dither, so that a rebuild into it undoes only that frame's pixels
    // where it can (the slots hold anything at the start of a file).
    struct SlotHeld {
        const uint16_t* slot = nullptr;
        capture::ExcessImageHeld image;
    };
    std::array<SlotHeld, kSlotsHeld> held{};
    // Each rebuild is outlined for the engine: its dither value everywhere except at the pixels whose
    // maximum fell in its frame, so that the engine scans a pair through those pixels.
    uint16_t *a, *b;
    const size_t pixels = (size_t)std::max(nrows, 0) * (size_t)std::max(ncols, 0);
    if (raises.size() < pixels) raises.assign(pixels, 0);
    auto rebuild = [ff, &held, F](uint16_t* slot, int32_t frame) -> engine::SparseFrame {
        SlotHeld* h = nullptr;
        for (SlotHeld& e : held)
            if (e.slot == slot || e.slot == nullptr) {
                h = &e;
                break;
            }
        if (h == nullptr) { // a ring of more slots: those beyond the table are made whole
            capture::FourProduct_ExcessImage(ff, reinterpret_cast<int16_t*>(slot), frame);
            return engine::SparseFrame{};
        }
        h->slot = slot;
        const bool own = frame >= 0 && frame < F;
        int16_t* raise = own ? raises.data() + ff->frameStart[frame] : nullptr;
        capture::FourProduct_ExcessImageOver(ff, reinterpret_cast<int16_t*>(slot), frame, &h->image, raise);
        engine::SparseFrame f{};
        f.described = 1;
        f.base = (uint16_t)h->image.base;
        if (own) {
            f.pixels = ff->pixelsByFrame + ff->frameStart[frame];
            f.count = ff->frameCount[frame];
            f.raise = raise;
        }
        return f;
    };

    // Spin-up on pairs (k, k + 17) modulo the block, k advancing by 11.
    int32_t spin = 0;
    for (int32_t k = 0; k <= kSpinUpFrameLimit; k += kSpinUpStride) {
        engine::Next_Pair_Slots(&a, &b);
        const engine::SparseFrame fa = rebuild(a, k % F);
        const engine::SparseFrame fb = rebuild(b, (k + kSpinUpPartner) % F);
        engine::Describe_Pair_Slots(fa, fb);
        if (engine::Scan_Stored_Pair() >= 0) break;
        spin += 2;
    }

    for (int32_t i = 0; i < F + kFlushFrames; i += 2) {
        engine::Next_Pair_Slots(&a, &b);
        const engine::SparseFrame fa = rebuild(a, i);
        const engine::SparseFrame fb = rebuild(b, i + 1);
        engine::Describe_Pair_Slots(fa, fb);
        const int32_t r = engine::Scan_Stored_Pair();
        for (int32_t j = 0; j < r; ++j) {
            const engine::StreakCandidate& c = engine::Reported_Candidate(j);
            onCandidate({c, c.framenumber - spin - 2});
        }
    }
    // The outlines point into this file's record: a caller that goes on using the engine's ring
    // (writing its slots itself) must not find them.
    engine::Forget_Slot_Outlines();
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
