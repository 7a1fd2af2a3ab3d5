// The block before: the FF planes of a camera's last scanned file, kept by the detection worker so that a
// light running in over the start of a block can be followed back into the block before it. A satellite's
// light goes on there; a slow meteor that began a second before the block's start is found there only in
// its first frames, and ends inside the field.
//
// The worker keeps one block for each of the last kBlockBeforeSlots cameras it scanned; a block is the
// one before the next file of its camera when the camera, the image size and the block length agree and
// its first frame lies one block length before the next file's. A file skipped (moon, damaged) leaves a
// gap, and the file after it has no block before.
#pragma once
#include <cstddef>
#include <cstdint>

namespace capture {
struct FourProduct;
}

namespace detect {

// The four planes of one block, read only.
struct PlaneView {
    const uint8_t* maxPixel;
    const uint8_t* maxFrame;
    const uint8_t* avePixel;
    const uint8_t* stdPixel;
    int32_t nrows, ncols, framesPerBlock;
};

PlaneView PlanesOf(const capture::FourProduct* ff);

// The pixels within radius of (x, y), clipped to the image: columns c0..c1, rows r0..r1.
struct PixelWindow {
    int32_t c0, c1, r0, r1;
};
PixelWindow WindowAround(const PlaneView& ff, double x, double y, int32_t radius);

constexpr int32_t kBlockBeforeSlots = 4;

struct BlockBefore {
    int32_t camera, firstFrame;
    int32_t nrows, ncols, framesPerBlock;
    uint8_t* planes; // the four planes one after another; nullptr while the slot was never used
    size_t capacity; // bytes held at planes
    uint32_t lastUse;
};

struct BlocksBefore {
    BlockBefore slot[kBlockBeforeSlots];
    uint32_t uses;
};

// Keeps the planes of ff (read from a file, the planes of set 0) as its camera's last block. The slot's
// memory is reused; it grows only for a larger image. False when memory runs out (nothing is kept for the
// camera then).
bool KeepBlock(BlocksBefore* b, const capture::FourProduct* ff);

// The kept block that comes right before ff: the same camera, size and block length, ending where ff's
// block begins. False when there is none.
bool BlockBeforeOf(const BlocksBefore* b, const capture::FourProduct* ff, PlaneView* view);

void FreeBlocksBefore(BlocksBefore* b);

} // namespace detect
