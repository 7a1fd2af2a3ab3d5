// The engine's image-sized tables: the frame ring, the per-pixel thresholds with their accumulators, the
// newest pair's differences and the excess images of both Hough banks. They are sized for the image of
// the file being started and kept while files of that size follow, so a night of one camera size sizes
// them once; a file of another size makes them anew.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/engine_state.h"
#include "engine/scan_settings.h"

namespace engine {
namespace {

// Owners of the memory that the state's pointers show.
struct ImageTables {
    std::vector<uint16_t> ring, thr, absdiff, excess;
    std::vector<int32_t> thracc;
    std::vector<uint64_t> excessbits;
};
ImageTables tables;

} // namespace

void SizeImageTables() {
    EngineState& e = state;
    if (e.sizedrows == e.nrow && e.sizedcols == e.ncol && e.fgring) return;
    const size_t pixels = (size_t)e.nrow * (size_t)e.ncol;
    const int32_t words = (e.ncol + 63) / 64;
    try {
        // The old tables go first, so that both sizes never take memory at once.
        tables = ImageTables();
        tables.ring.assign((size_t)fg_nbuf * pixels, 0);
        tables.thr.assign(pixels, 0);
        tables.thracc.assign(pixels, 0);
        tables.absdiff.assign(pixels, 0);
        tables.excess.assign(2 * (size_t)maxframe * pixels, 0);
        tables.excessbits.assign(2 * (size_t)maxframe * (size_t)e.nrow * (size_t)words, 0);
    } catch (const std::bad_alloc&) {
        tables = ImageTables();
        e.fgring = e.thr = e.absdiff = e.excessimage = nullptr;
        e.thracc = nullptr;
        e.excessbits = nullptr;
        e.sizedrows = e.sizedcols = 0;
        std::printf(" Not enough memory for the engine's tables of a %i x %i image \n", e.ncol, e.nrow);
        EngineStop();
    }
    e.fgring = tables.ring.data();
    e.thr = tables.thr.data();
    e.thracc = tables.thracc.data();
    e.absdiff = tables.absdiff.data();
    e.excessimage = tables.excess.data();
    e.excessbits = tables.excessbits.data();
    e.excesswords = words;
    e.stride = e.ncol;
    e.slotpixels = (int32_t)pixels;
    e.sizedrows = e.nrow;
    e.sizedcols = e.ncol;
}

// Only the pixels whose bits are set can be nonzero, so only those are cleared: a few per row instead
// of the whole image.
void ClearExcessImage(int32_t bank, int32_t slot) {
    EngineState& e = state;
    if (!e.excessimage) return;
    uint16_t* img = ExcessImage(bank, slot);
    uint64_t* bits = ExcessBitsRow(bank, slot, 0);
    for (int32_t row = 0; row < e.nrow; ++row, img += e.stride, bits += e.excesswords) {
        for (int32_t w = 0; w < e.excesswords; ++w) {
            for (uint64_t x = bits[w]; x != 0; x &= x - 1) img[64 * w + __builtin_ctzll(x)] = 0;
            bits[w] = 0;
        }
    }
}

void CopyExcessImage(int32_t fromBank, int32_t fromSlot, int32_t toBank, int32_t toSlot) {
    EngineState& e = state;
    if (!e.excessimage) return;
    ClearExcessImage(toBank, toSlot);
    const uint16_t* src = ExcessImage(fromBank, fromSlot);
    uint16_t* dst = ExcessImage(toBank, toSlot);
    const uint64_t* sbits = ExcessBitsRow(fromBank, fromSlot, 0);
    uint64_t* dbits = ExcessBitsRow(toBank, toSlot, 0);
    for (int32_t row = 0; row < e.nrow; ++row, src += e.stride, dst += e.stride) {
        for (int32_t w = 0; w < e.excesswords; ++w, ++sbits, ++dbits) {
            for (uint64_t x = *sbits; x != 0; x &= x - 1) {
                const int32_t col = 64 * w + __builtin_ctzll(x);
                dst[col] = src[col];
            }
            *dbits = *sbits;
        }
    }
}

void ClearExcessImages() {
    for (int32_t bank = 0; bank < 2; ++bank)
        for (int32_t slot = 0; slot < maxframe; ++slot) ClearExcessImage(bank, slot);
}

} // namespace engine
