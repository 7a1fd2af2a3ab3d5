// Detections held for the camera's next block. A slow light that runs on over a block's end may be an
// aeroplane or a satellite that entered the field in the block's last seconds: within the block it looks
// like a meteor crossing the field's edge and the block's end, and only the next block, where a craft's
// light goes on and on, tells the two apart (OverBlockEnd and CraftAfterBlockEnd, steady_light.h).
//
// The worker holds such a detection instead of writing it. When it reads the camera's next block it
// releases the held ones: those that the next block shows to be a craft's are dropped, the rest are written
// to the log before any of the next block's own meteors, so the log keeps its order by file. The file's
// meteors that come after a held one in its order wait with it, unjudged, so that they too keep their
// order. A next file that does not follow on (a gap, a skipped or unreadable file) and the night's end write
// them as they are: nothing detected is lost for want of a next block.
//
// A meteor written late belongs to the file it was found in, not to the file being searched: every
// release records how many meteors it wrote for which file (a credit), so that the run archives the right
// FF file and counts its meteors where they were found.
#pragma once
#include <atomic>
#include <cstdint>

#include "detect/detection_log.h"

namespace capture {
struct FourProduct;
}

namespace detect {

// One slot per camera (the run has two; reprocessing may meet more, and the camera unused longest is
// then released as it is). A block holds at most kHeldPerBlock detections; any more are written at once
// (out of their order).
constexpr int32_t kHeldSlots = 4;
constexpr int32_t kHeldPerBlock = 16;
// The litFrames of a detection held only to keep the file's order (written whatever the next block shows).
constexpr int32_t kHeldUnjudged = -1;

struct HeldBlock {
    int32_t camera;
    int32_t count; // detections held; 0: the slot is free
    // The block they came from: the next block must have the same size and length and begin at
    // firstFrame + framesPerBlock.
    int32_t firstFrame, nrows, ncols, framesPerBlock;
    uint32_t lastUse;
    MeteorDetection d[kHeldPerBlock];
    int32_t litFrames[kHeldPerBlock]; // how long each one's light shone in its block (OverBlockEnd)
};

// Meteors written for a file other than the one being searched.
struct HeldCredit {
    char ffName[256];
    int32_t meteors;
};

struct HeldDetections {
    HeldBlock slot[kHeldSlots];
    uint32_t uses;
    // The credits of the last call that released detections (ClearHeldCredits starts a new list).
    HeldCredit credit[kHeldSlots];
    int32_t credits;
    RuleTally* rules; // when set, counts the held detections that a next block drops (verdict.h)
};

// Holds d, found in the block ff where its light shone for litFrames (OverBlockEnd, or kHeldUnjudged), for
// the camera's next block. False when the block's slot is full (d is then to be written at once). Releases
// (writes as they are) another camera's detections when every slot is taken.
bool HoldDetection(HeldDetections* h, const capture::FourProduct* ff, const MeteorDetection& d,
                   int32_t litFrames, DetectionLog* log, std::atomic<int32_t>* meteorCount);

// Releases the detections held for camera: with next, the camera's next block as read (or nullptr when it
// could not be read), those that it shows to be a craft's (CraftAfterBlockEnd) are dropped when it follows
// on from their block; every other one is written to log and counted in meteorCount (either may be null).
// Returns the meteors written.
int32_t ReleaseHeld(HeldDetections* h, int32_t camera, const capture::FourProduct* next, DetectionLog* log,
                    std::atomic<int32_t>* meteorCount);

// Writes every held detection as it is (the end of the night or of a reprocessing). Returns the meteors
// written.
int32_t FlushHeld(HeldDetections* h, DetectionLog* log, std::atomic<int32_t>* meteorCount);

void ClearHeldCredits(HeldDetections* h);

} // namespace detect
