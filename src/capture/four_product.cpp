// The four-product compressor: set-up of the record and its tables, and the per-frame fold.
//
// The fold is the hottest loop of the station (every pixel of both cameras at video rate), so each
// row is folded in chunks by two passes: a branch-free, vectorisable pass that does the comparisons,
// the sums and the new maxima and marks the pixels that tie with their maximum, and a short scalar
// pass over the marked pixels only, which applies the tie rule in pixel order (the tie table's cursor
// advances once per tie, so ties must be taken one after the other). The three kinds of frame (first,
// middle, last) and the two senses are separate loops; nothing is allocated per frame.
#include "capture/four_product.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/exit.h"

namespace capture {

namespace {

// Pixels folded per chunk: the tie marks of one chunk live on the stack and stay in L1 cache.
constexpr int kChunk = 1024;

} // namespace

void FourProduct_MemClear(FourProduct* fp) {
    for (int k = 0; k < 2; ++k) {
        fp->maxPixel[k] = nullptr;
        fp->maxFrame[k] = nullptr;
        fp->avePixel[k] = nullptr;
        fp->stdPixel[k] = nullptr;
    }
    fp->tieCount = nullptr;
    fp->sumPixel = nullptr;
    fp->sumSquares = nullptr;
    fp->pixelsByFrame = nullptr;
    fp->frameCount = nullptr;
    fp->frameStart = nullptr;
    fp->blockClock = nullptr;
    fp->clockContext = nullptr;
}

void FourProduct_MemFree(FourProduct* fp) {
    void* buffers[14] = {fp->maxPixel[0], fp->maxPixel[1], fp->maxFrame[0], fp->maxFrame[1],
                         fp->avePixel[0], fp->avePixel[1], fp->stdPixel[0], fp->stdPixel[1],
                         fp->tieCount,    fp->sumPixel,    fp->sumSquares,  fp->pixelsByFrame,
                         fp->frameCount,  fp->frameStart};
    for (void* b : buffers) std::free(b);
    BlockClock clock = fp->blockClock;
    void* context = fp->clockContext;
    FourProduct_MemClear(fp);
    fp->blockClock = clock;
    fp->clockContext = context;
}

static void FillTables(FourProduct* fp) {
    for (int32_t i = 0; i < kTableSize; ++i) {
        // Entries above 46340 do not fit an int32: they keep the low 32 bits of i*i (the fold only
        // ever squares byte values).
        fp->squares[i] = static_cast<int32_t>(static_cast<uint32_t>(i) * static_cast<uint32_t>(i));
        fp->sqrtTable[i] = static_cast<uint8_t>(static_cast<int32_t>(std::sqrt(static_cast<double>(i))));
    }
    fp->sqrtTable[0] = 1; // a deviation is never 0
    int64_t b = 1;
    for (int32_t i = 0; i < kTableSize; ++i) {
        b = (b * 32719 + 3) % 32749;
        int32_t q = static_cast<int32_t>(32767.0 / static_cast<double>(b + 1));
        fp->tieTable[i] = static_cast<uint8_t>(q & 0xFF);
    }
    fp->tieCursor = 0;
}

// Set-up without the fatal paths: the reader of FF files reports these failures to its caller.
int FourProduct_MemSetupCore(FourProduct* fp, int32_t signedCamera, const char* folder, int32_t nrows,
                             int32_t ncols, int32_t framecount_powerof2) {
    FourProduct_MemFree(fp);
    if (folder == nullptr || folder[0] == '\0') folder = "./";
    // The folder must leave room for the bare name inside fullName.
    if (std::strlen(folder) > static_cast<size_t>(kNameSize - 1 - kBareNameLength))
        return kSetupFolderTooLong;
    std::snprintf(fp->folder, sizeof fp->folder, "%s", folder);
    if (framecount_powerof2 < 4) return kSetupNTooSmall;
    if (framecount_powerof2 > 8) return kSetupNTooLarge;
    fp->framecount_powerof2 = framecount_powerof2;
    fp->framesPerBlock = 1 << framecount_powerof2;
    fp->nrows = nrows;
    fp->ncols = ncols;
    // A camera number of 0 has no sign: it is taken as maximum mode. The magnitude is computed wide so
    // that the most negative int32 does not overflow.
    int64_t magnitude = signedCamera < 0 ? -static_cast<int64_t>(signedCamera) : signedCamera;
    fp->cameraNumber = static_cast<int32_t>(magnitude > INT32_MAX ? INT32_MAX : magnitude);
    fp->sense = signedCamera < 0 ? -1 : 1;

    size_t pixels = (nrows > 0 && ncols > 0) ? static_cast<size_t>(nrows) * static_cast<size_t>(ncols) : 0;
    size_t bytes = pixels > 0 ? pixels : 1;
    uint8_t** bytePlanes[9] = {&fp->maxPixel[0], &fp->maxPixel[1], &fp->maxFrame[0],
                               &fp->maxFrame[1], &fp->avePixel[0], &fp->avePixel[1],
                               &fp->stdPixel[0], &fp->stdPixel[1], &fp->tieCount};
    bool ok = true;
    for (uint8_t** plane : bytePlanes) {
        *plane = static_cast<uint8_t*>(std::calloc(bytes, 1));
        ok = ok && *plane != nullptr;
    }
    fp->sumPixel = static_cast<uint32_t*>(std::calloc(bytes, sizeof(uint32_t)));
    fp->sumSquares = static_cast<uint32_t*>(std::calloc(bytes, sizeof(uint32_t)));
    fp->pixelsByFrame = static_cast<int32_t*>(std::calloc(bytes, sizeof(int32_t)));
    fp->frameCount = static_cast<int32_t*>(std::calloc(fp->framesPerBlock, sizeof(int32_t)));
    fp->frameStart = static_cast<int32_t*>(std::calloc(fp->framesPerBlock, sizeof(int32_t)));
    ok = ok && fp->sumPixel && fp->sumSquares && fp->pixelsByFrame && fp->frameCount && fp->frameStart;
    if (!ok) {
        FourProduct_MemFree(fp);
        return kSetupNoMemory;
    }
    fp->fillIndex = 0;
    fp->writeIndex = 1;
    fp->firstFrame = 0;
    fp->setFirstFrame[0] = 0;
    fp->setFirstFrame[1] = 0;
    fp->aveMedian = 0;
    fp->stdMedian = 0;
    for (int k = 0; k < 2; ++k) {
        fp->fullName[k][0] = '\0';
        fp->fileName[k][0] = '\0';
    }
    FillTables(fp);
    return kSetupOk;
}

void FourProduct_MemSetup(FourProduct* fp, int32_t signedCamera, const char* folder, int32_t nrows,
                          int32_t ncols, int32_t framecount_powerof2) {
    switch (FourProduct_MemSetupCore(fp, signedCamera, folder, nrows, ncols, framecount_powerof2)) {
    case kSetupOk:
        return;
    case kSetupNTooSmall:
        platform::FatalWaitExit(
            " ERROR:  framecount_powerof2 must be greater than 3 in FourProduct_MemSetup\n", 1);
    case kSetupNTooLarge:
        platform::FatalWaitExit(
            " ERROR:  framecount_powerof2 must be no more than 8 in FourProduct_MemSetup\n", 1);
    case kSetupFolderTooLong: {
        char message[400];
        std::snprintf(message, sizeof message,
                      " ERROR:  Folder name too long in FourProduct_MemSetup: %.300s\n", folder);
        platform::FatalWaitExit(message, 1);
    }
    default:
        platform::FatalWaitExit(" ERROR:  Memory not allocated in FourProduct_MemSetup\n", 1);
    }
}

namespace {

void FoldFirst(const uint8_t* __restrict p, uint8_t* __restrict mx, uint8_t* __restrict mf,
               uint8_t* __restrict tc, uint32_t* __restrict sum, uint32_t* __restrict sq, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t v = p[i];
        mx[i] = v;
        mf[i] = 0;
        tc[i] = 1;
        sum[i] = v;
        sq[i] = static_cast<uint16_t>(v * v);
    }
}

// Comparison pass of a middle frame (withSums) or of the last frame: new extremes take the frame, and
// every tie is marked in eq for the tie pass. Written with byte masks so that it vectorises.
template <int Sense, bool withSums>
void FoldCompare(const uint8_t* __restrict p, uint8_t* __restrict mx, uint8_t* __restrict mf,
                 uint8_t* __restrict tc, uint32_t* __restrict sum, uint32_t* __restrict sq,
                 uint8_t* __restrict eq, int n, uint8_t d) {
    for (int i = 0; i < n; ++i) {
        const uint8_t v = p[i];
        const uint8_t m = mx[i];
        const uint8_t better = static_cast<uint8_t>(-static_cast<int>(Sense > 0 ? v > m : v < m));
        eq[i] = v == m;
        mx[i] = Sense > 0 ? (v > m ? v : m) : (v < m ? v : m);
        mf[i] = static_cast<uint8_t>((mf[i] & ~better) | (d & better));
        tc[i] = static_cast<uint8_t>((tc[i] & ~better) | (1 & better));
        if (withSums) {
            sum[i] += v;
            sq[i] += static_cast<uint16_t>(v * v);
        }
    }
}

// A run of consecutive tying pixels that read consecutive table entries (limit[j] for pixel j). In
// 8-bit arithmetic the 256th equal value of a 256-frame block makes the count wrap to 0, which is
// treated as 256: it never passes, so the frame already chosen among the equal ones stays (an 8-bit
// count compared as 0 would always name the block's last frame).
void TieRun(uint8_t* __restrict mf, uint8_t* __restrict tc, const uint8_t* __restrict limit, int len,
            uint8_t d) {
    for (int j = 0; j < len; ++j) {
        const uint8_t count = static_cast<uint8_t>(tc[j] + 1);
        tc[j] = count;
        const bool pass = (count != 0) & (count <= limit[j]);
        mf[j] = pass ? d : mf[j];
    }
}

// Tie rule over the marked pixels, in pixel order; the table cursor advances once per tie. Marks are
// read eight at a time: words without ties are skipped, runs of tying pixels (flat or saturated
// regions) are taken by TieRun over the matching stretch of the table, and scattered ties are found
// bit by bit. The choice of frame is a select, not a branch, since the table makes it unpredictable.
int32_t FoldTies(uint8_t* __restrict mf, uint8_t* __restrict tc, const uint8_t* __restrict eq, int n,
                 uint8_t d, const uint8_t* __restrict tieTable, int32_t cursor) {
    constexpr uint64_t kAllTies = 0x0101010101010101ULL;
    constexpr int32_t kMask = kTableSize - 1;
    int i = 0;
    while (i < n) {
        uint64_t w;
        std::memcpy(&w, eq + i, 8); // eq holds 8 zero bytes after its n marks
        if (w == 0) {
            i += 8;
            continue;
        }
        if (w == kAllTies && cursor < kMask) {
            int end = i + 8;
            for (uint64_t v; end < n; end += 8) {
                std::memcpy(&v, eq + end, 8);
                if (v != kAllTies) break;
            }
            int len = end - i;
            if (len > kMask - cursor) len = kMask - cursor; // the table wraps after entry 65535
            TieRun(mf + i, tc + i, tieTable + cursor + 1, len, d);
            cursor += len;
            i += len;
            continue;
        }
        do {
            const int j = i + (__builtin_ctzll(w) >> 3);
            w &= w - 1;
            cursor = (cursor + 1) & kMask;
            const int count = tc[j] + 1;
            tc[j] = static_cast<uint8_t>(count);
            mf[j] = count <= tieTable[cursor] ? d : mf[j]; // a count of 256 never passes
        } while (w != 0);
        i += 8;
    }
    return cursor;
}

// Mean and deviation of the block's values other than the extreme, at its last frame: the variance
// of each pixel by a vectorisable pass, then the square roots from the table.
void FoldFinish(const uint8_t* __restrict p, const uint8_t* __restrict mx, const uint32_t* __restrict sum,
                const uint32_t* __restrict sq, int n, int n2, uint8_t* __restrict ave, uint8_t* __restrict sd,
                const uint8_t* __restrict sqrtTable) {
    uint16_t var[kChunk];
    for (int i = 0; i < n; ++i) {
        const uint8_t v = p[i];
        const uint8_t m = mx[i];
        const uint8_t a = static_cast<uint8_t>((sum[i] + v - m) >> n2);
        ave[i] = a;
        // Squares of bytes fit 16 bits, so they are taken as 16-bit products.
        const uint32_t vv = static_cast<uint16_t>(v * v), mm = static_cast<uint16_t>(m * m);
        const uint32_t aa = static_cast<uint16_t>(a * a);
        var[i] = static_cast<uint16_t>(((sq[i] + vv - mm) >> n2) - aa);
    }
    for (int i = 0; i < n; ++i) sd[i] = sqrtTable[var[i]];
}

template <int Sense> void FoldFrame(FourProduct* fp, int32_t d, const uint8_t* image, int32_t rowPitch) {
    const int32_t k = fp->fillIndex;
    const int32_t ncols = fp->ncols;
    const bool last = d == fp->framesPerBlock - 1;
    alignas(8) uint8_t eq[kChunk + 8];
    int32_t cursor = fp->tieCursor;
    for (int32_t r = 0; r < fp->nrows; ++r) {
        const size_t row = static_cast<size_t>(r) * static_cast<size_t>(ncols);
        const uint8_t* src = image + static_cast<size_t>(r) * static_cast<size_t>(rowPitch);
        for (int32_t c0 = 0; c0 < ncols; c0 += kChunk) {
            const size_t at = row + static_cast<size_t>(c0);
            const int n = ncols - c0 < kChunk ? static_cast<int>(ncols - c0) : kChunk;
            const uint8_t* p = src + c0;
            uint8_t* mx = fp->maxPixel[k] + at;
            uint8_t* mf = fp->maxFrame[k] + at;
            uint8_t* tc = fp->tieCount + at;
            uint32_t* sum = fp->sumPixel + at;
            uint32_t* sq = fp->sumSquares + at;
            if (d == 0) {
                FoldFirst(p, mx, mf, tc, sum, sq, n);
                continue;
            }
            std::memset(eq + n, 0, 8);
            if (!last) {
                FoldCompare<Sense, true>(p, mx, mf, tc, sum, sq, eq, n, static_cast<uint8_t>(d));
                cursor = FoldTies(mf, tc, eq, n, static_cast<uint8_t>(d), fp->tieTable, cursor);
            } else {
                FoldCompare<Sense, false>(p, mx, mf, tc, sum, sq, eq, n, static_cast<uint8_t>(d));
                cursor = FoldTies(mf, tc, eq, n, static_cast<uint8_t>(d), fp->tieTable, cursor);
                FoldFinish(p, mx, sum, sq, n, fp->framecount_powerof2, fp->avePixel[k] + at,
                           fp->stdPixel[k] + at, fp->sqrtTable);
            }
        }
    }
    fp->tieCursor = cursor;
}

} // namespace

void FourProduct_Compress(FourProduct* fp, int32_t frameCounter, const uint8_t* image, int32_t nrows,
                          int32_t ncols, int32_t rowPitch) {
    if (nrows != fp->nrows || ncols != fp->ncols)
        platform::FatalWaitExit("Mismatch of number of rows or columns in call to FourProduct_Compress \n",
                                1);
    const int32_t d = frameCounter & (fp->framesPerBlock - 1);
    if (d == 0) {
        fp->fillIndex = 1 - fp->fillIndex;
        fp->writeIndex = 1 - fp->writeIndex;
        FourProduct_BuildFFname(fp, frameCounter);
        fp->firstFrame = frameCounter;
        fp->setFirstFrame[fp->fillIndex] = frameCounter;
    }
    if (fp->sense < 0)
        FoldFrame<-1>(fp, d, image, rowPitch);
    else
        FoldFrame<1>(fp, d, image, rowPitch);
}

} // namespace capture
