// The detection worker's memory of each camera's last block (see block_before.h).
#include "detect/block_before.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "capture/four_product.h"

namespace detect {

// Copies the four planes of each camera's latest block into a few reusable slots and finds the
// copy that directly precedes a given block. Look up a file's predecessor with BlockBeforeOf
// before passing that file to KeepBlock, which overwrites the camera's slot. The view found points
// into the slot, so it lasts only until the slot is refilled or freed. BlocksBefore must start
// zeroed, as KeepBlock reads and frees the slots' pointers, and nothing here locks.
PlaneView PlanesOf(const capture::FourProduct* ff) {
    return PlaneView{ff->maxPixel[0], ff->maxFrame[0], ff->avePixel[0],   ff->stdPixel[0],
                     ff->nrows,       ff->ncols,       ff->framesPerBlock};
}

// When the centre lies farther outside the image than radius, a lower bound exceeds its upper one
// and the window is empty.
PixelWindow WindowAround(const PlaneView& ff, double x, double y, int32_t radius) {
    const int32_t c = (int32_t)std::lround(x), r = (int32_t)std::lround(y);
    return PixelWindow{std::max(0, c - radius), std::min(ff.ncols - 1, c + radius), std::max(0, r - radius),
                       std::min(ff.nrows - 1, r + radius)};
}

bool KeepBlock(BlocksBefore* b, const capture::FourProduct* ff) {
    // The camera's own slot, else the one unused longest.
    BlockBefore* s = nullptr;
    for (BlockBefore& k : b->slot)
        if (k.planes && k.camera == ff->cameraNumber) s = &k;
    if (!s) {
        s = &b->slot[0];
        for (BlockBefore& k : b->slot)
            if (!k.planes || k.lastUse < s->lastUse) {
                s = &k;
                if (!k.planes) break;
            }
    }
    const size_t plane = (size_t)ff->nrows * (size_t)ff->ncols;
    // The old contents are about to be overwritten, so nothing is carried over. A failed malloc
    // leaves a null pointer and zero capacity, which makes the slot count as unused.
    if (s->capacity < 4 * plane) {
        std::free(s->planes);
        s->planes = (uint8_t*)std::malloc(4 * plane);
        s->capacity = s->planes ? 4 * plane : 0;
        if (!s->planes) return false;
    }
    std::memcpy(s->planes, ff->maxPixel[0], plane);
    std::memcpy(s->planes + plane, ff->maxFrame[0], plane);
    std::memcpy(s->planes + 2 * plane, ff->avePixel[0], plane);
    std::memcpy(s->planes + 3 * plane, ff->stdPixel[0], plane);
    s->camera = ff->cameraNumber;
    s->firstFrame = ff->firstFrame;
    s->nrows = ff->nrows, s->ncols = ff->ncols, s->framesPerBlock = ff->framesPerBlock;
    s->lastUse = ++b->uses;
    return true;
}

bool BlockBeforeOf(const BlocksBefore* b, const capture::FourProduct* ff, PlaneView* view) {
    for (const BlockBefore& k : b->slot) {
        // The sum is taken in 64 bits so that it cannot overflow. A block of 256 frames starting
        // at 1000 precedes only one starting at 1256.
        if (!k.planes || k.camera != ff->cameraNumber || k.nrows != ff->nrows || k.ncols != ff->ncols ||
            k.framesPerBlock != ff->framesPerBlock ||
            (int64_t)k.firstFrame + k.framesPerBlock != (int64_t)ff->firstFrame)
            continue;
        const size_t plane = (size_t)k.nrows * (size_t)k.ncols;
        *view = PlaneView{k.planes, k.planes + plane, k.planes + 2 * plane, k.planes + 3 * plane,
                          k.nrows,  k.ncols,          k.framesPerBlock};
        return true;
    }
    return false;
}

void FreeBlocksBefore(BlocksBefore* b) {
    for (BlockBefore& k : b->slot) {
        std::free(k.planes);
        // With the pointer cleared, a second call frees nothing and KeepBlock can fill the slot
        // again.
        k.planes = nullptr;
        k.capacity = 0;
    }
}

} // namespace detect
