// Folding a stream of recorded 8-bit grey frames into FF files with the station's compressor.
//
// The frames come from a FrameSource (raw frames from a file or a pipe, or a decoded video), each with
// its UTC time; every whole block of 2^N frames becomes one FF file named with the time of its first
// frame. A trailing partial block is counted and not written. This is the loop behind KVR_Video2FF.
#pragma once
#include <cstdint>

#include "capture/four_product.h"

namespace capture {

struct FrameSource {
    void* context;
    // Reads the next frame (nrows x ncols bytes, row after row) into image and its UTC time in
    // microseconds since 1970 into utcMicros. Returns 1 for a whole frame, 0 at the end of the input,
    // -1 when the input ended (or failed) inside a frame.
    int (*readFrame)(void* context, uint8_t* image, int64_t* utcMicros);
};

struct FoldReport {
    int64_t frames;         // whole frames read
    int32_t filesWritten;   // FF files written
    int32_t leftoverFrames; // frames of a trailing partial block, not written
    bool partialFrame;      // the input ended inside a frame
    bool writeFailed;       // an FF file could not be written: failedPath names it
    bool counterLimit;      // stopped: the next block's frame number would need more than seven digits
    char failedPath[kNameSize];
};

// Largest frame counter that may start a block of a record of the given sense: its name's frame
// number keeps seven digits.
int32_t MaxBlockStartCounter(int32_t sense);

// Folds every frame of src into fp (set up by the caller with the frame size, camera, sense, N and
// output folder), writing one FF file per whole block right after the block's last frame. frame is
// the caller's buffer of nrows x ncols bytes. onFile, when given, is told every path written. Returns
// false when an FF file could not be written (the report says which); frames folded before stay written.
bool FoldFramesToFF(FourProduct* fp, const FrameSource& src, uint8_t* frame, FoldReport* report,
                    void (*onFile)(const char* path));

} // namespace capture
