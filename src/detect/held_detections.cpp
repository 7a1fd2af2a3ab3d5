// Detections held for the camera's next block (see held_detections.h).
#include "detect/held_detections.h"

#include <cstdio>
#include <cstring>

#include "capture/four_product.h"
#include "detect/block_before.h"
#include "detect/steady_light.h"

namespace detect {

namespace {

void Credit(HeldDetections* h, const char* ffName, int32_t meteors) {
    if (meteors <= 0) return;
    for (int32_t i = 0; i < h->credits; ++i)
        if (std::strcmp(h->credit[i].ffName, ffName) == 0) {
            h->credit[i].meteors += meteors;
            return;
        }
    // One slot's release credits one file, so the list has room for every slot released in one call.
    if (h->credits >= kHeldSlots) return;
    HeldCredit& c = h->credit[h->credits++];
    std::snprintf(c.ffName, sizeof c.ffName, "%s", ffName);
    c.meteors = meteors;
}

// Writes the slot's detections (all of them without a next block, else those it shows to be no craft's) and
// frees the slot.
int32_t Release(HeldDetections* h, HeldBlock& b, const PlaneView* next, DetectionLog* log,
                std::atomic<int32_t>* meteorCount) {
    int32_t written = 0;
    // The slot's detections come from one file and share its camera's frame rate.
    const FrameThresholds frames = ThresholdsInFrames(b.count > 0 ? b.d[0].fps : 0.0);
    for (int32_t i = 0; i < b.count; ++i) {
        if (next && b.litFrames[i] != kHeldUnjudged &&
            CraftAfterBlockEnd(*next, b.d[i], b.litFrames[i], frames)) {
            Drop(&b.d[i], Verdict::Craft, kRuleCraftOverBlockEnd);
            if (h->rules) CountRule(h->rules, b.d[i].rule);
            continue;
        }
        if (log) WriteDetection(log, b.d[i]);
        if (meteorCount) meteorCount->fetch_add(1);
        ++written;
    }
    if (b.count > 0) Credit(h, b.d[0].ffName, written);
    b.count = 0;
    return written;
}

} // namespace

bool HoldDetection(HeldDetections* h, const capture::FourProduct* ff, const MeteorDetection& d,
                   int32_t litFrames, DetectionLog* log, std::atomic<int32_t>* meteorCount) {
    HeldBlock* s = nullptr;
    for (HeldBlock& b : h->slot)
        if (b.count > 0 && b.camera == d.camera) s = &b;
    if (s && (s->firstFrame != ff->firstFrame || std::strcmp(s->d[0].ffName, d.ffName) != 0)) {
        // Left from an earlier block of the camera (a file searched out of order): written as it is.
        Release(h, *s, nullptr, log, meteorCount);
    }
    if (!s) {
        // A free slot, else the one unused longest, whose camera's detections are written as they are.
        s = &h->slot[0];
        for (HeldBlock& b : h->slot)
            if (b.count == 0 || b.lastUse < s->lastUse) {
                s = &b;
                if (b.count == 0) break;
            }
        if (s->count > 0) Release(h, *s, nullptr, log, meteorCount);
    }
    if (s->count >= kHeldPerBlock) return false;
    if (s->count == 0) {
        s->camera = d.camera;
        s->firstFrame = ff->firstFrame;
        s->nrows = ff->nrows, s->ncols = ff->ncols, s->framesPerBlock = ff->framesPerBlock;
    }
    s->lastUse = ++h->uses;
    s->litFrames[s->count] = litFrames;
    s->d[s->count++] = d;
    return true;
}

int32_t ReleaseHeld(HeldDetections* h, int32_t camera, const capture::FourProduct* next, DetectionLog* log,
                    std::atomic<int32_t>* meteorCount) {
    for (HeldBlock& b : h->slot) {
        if (b.count == 0 || b.camera != camera) continue;
        // The next block tells only when it follows on from the held one.
        const bool follows = next && next->nrows == b.nrows && next->ncols == b.ncols &&
                             next->framesPerBlock == b.framesPerBlock &&
                             (int64_t)b.firstFrame + b.framesPerBlock == (int64_t)next->firstFrame;
        const PlaneView planes = follows ? PlanesOf(next) : PlaneView{};
        return Release(h, b, follows ? &planes : nullptr, log, meteorCount);
    }
    return 0;
}

int32_t FlushHeld(HeldDetections* h, DetectionLog* log, std::atomic<int32_t>* meteorCount) {
    int32_t written = 0;
    for (HeldBlock& b : h->slot) written += Release(h, b, nullptr, log, meteorCount);
    return written;
}

void ClearHeldCredits(HeldDetections* h) {
    h->credits = 0;
}

} // namespace detect
