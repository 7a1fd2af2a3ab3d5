// FF files: their names, writing a finished block, reading a file back into a FourProduct, and the
// frames, mean-removed frames, excess images and medians rebuilt from a read file.
//
// An FF file is a 20-byte little-endian header (nrows, ncols, N, first frame, camera number) followed by
// the maxPixel, maxFrame, avePixel and stdPixel planes, each nrows x ncols bytes, row after row.
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "capture/four_product.h"
#include "platform/exit.h"
#include "platform/fs.h"

namespace capture {

namespace {

void PutLE32(uint8_t* out, int32_t value) {
    uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetLE32(const uint8_t* in) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

// Start of the bare name inside a path: the character before its last 'F' (the first 'F' of "FF").
// A string whose only 'F' is its first character starts there; one without any 'F' has no name.
const char* BareNameStart(const char* path) {
    const char* f = std::strrchr(path, 'F');
    if (f == nullptr) return nullptr;
    return f > path ? f - 1 : f;
}

size_t Pixels(const FourProduct* fp) {
    if (fp->nrows <= 0 || fp->ncols <= 0) return 0;
    return static_cast<size_t>(fp->nrows) * static_cast<size_t>(fp->ncols);
}

} // namespace

void FourProduct_BuildFFname(FourProduct* fp, int32_t frameCounter) {
    TimeStamp ts;
    if (fp->blockClock != nullptr)
        fp->blockClock(fp->clockContext, frameCounter, &ts);
    else
        GetUTCTimeStamp(&ts);
    long frameNumber = fp->sense > 0 ? static_cast<long>(frameCounter)
                                     : static_cast<long>(frameCounter) + kMinimumModeOffset;
    const int32_t k = fp->fillIndex;
    // Formatted apart from the record (the folder lives in it too), then copied; set-up keeps the folder
    // short enough for the whole name to fit.
    char full[2 * kNameSize];
    std::snprintf(full, sizeof full, "%sFF%03li_%04li%02li%02li_%02li%02li%02li_%03li_%07li.bin", fp->folder,
                  static_cast<long>(fp->cameraNumber), static_cast<long>(ts.year),
                  static_cast<long>(ts.month), static_cast<long>(ts.day), static_cast<long>(ts.hour),
                  static_cast<long>(ts.minute), static_cast<long>(ts.second),
                  static_cast<long>(ts.millisecond), frameNumber);
    std::snprintf(fp->fullName[k], kNameSize, "%.*s", kNameSize - 1, full);
    // The bare name runs from its "FF" to the end: 37 characters while the frame number has seven
    // digits, and whole (never cut) should a longer number occur.
    const char* start = BareNameStart(fp->fullName[k]);
    std::snprintf(fp->fileName[k], kNameSize, "%s", start != nullptr ? start : fp->fullName[k]);
}

void ParseFFname(const char* name, int32_t* cameraNumber, TimeStamp* ts, int32_t* frameNumber) {
    const char* start = BareNameStart(name);
    if (start == nullptr) return;
    char buffer[kNameSize];
    std::snprintf(buffer, sizeof buffer, "%.*s", static_cast<int>(kBareNameLength), start);
    long v[9] = {*cameraNumber, ts->year,   ts->month,       ts->day,     ts->hour,
                 ts->minute,    ts->second, ts->millisecond, *frameNumber};
    int n = std::sscanf(buffer, "FF%3ld_%4ld%2ld%2ld_%2ld%2ld%2ld_%3ld_%7ld.bin", &v[0], &v[1], &v[2], &v[3],
                        &v[4], &v[5], &v[6], &v[7], &v[8]);
    if (n < 0) n = 0;
    int32_t* out[9] = {cameraNumber, &ts->year,   &ts->month,       &ts->day,   &ts->hour,
                       &ts->minute,  &ts->second, &ts->millisecond, frameNumber};
    for (int i = 0; i < n; ++i) *out[i] = static_cast<int32_t>(v[i]);
    if (n == 9 && *frameNumber >= kMinimumModeOffset) *frameNumber -= kMinimumModeOffset;
}

// 0: written; 1: the file cannot be created; 2: it was created but not completely written.
static int WriteSet(const FourProduct* fp, int32_t set) {
    std::FILE* f = std::fopen(fp->fullName[set], "wb");
    if (f == nullptr) return 1;
    // The header records the block's own first frame counter (the frame number of its name without the
    // minimum-mode offset), whenever the writer runs.
    uint8_t header[kFFHeaderBytes];
    PutLE32(header + 0, fp->nrows);
    PutLE32(header + 4, fp->ncols);
    PutLE32(header + 8, fp->framecount_powerof2);
    PutLE32(header + 12, fp->setFirstFrame[set]);
    PutLE32(header + 16, fp->cameraNumber);
    size_t r = Pixels(fp);
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    const uint8_t* planes[4] = {fp->maxPixel[set], fp->maxFrame[set], fp->avePixel[set], fp->stdPixel[set]};
    for (const uint8_t* plane : planes) ok = ok && std::fwrite(plane, 1, r, f) == r;
    // On the disk, with its name in the folder, before anyone is told the block is written.
    ok = ok && platform::SyncFile(f);
    ok = (std::fclose(f) == 0) && ok;
    ok = ok && platform::SyncFolderOf(fp->fullName[set]);
    return ok ? 0 : 2;
}

bool FourProduct_WriteFFset(const FourProduct* fp, int32_t set) {
    return WriteSet(fp, set & 1) == 0;
}

WriteFFResult FourProduct_WriteFFsetResult(const FourProduct* fp, int32_t set) {
    return static_cast<WriteFFResult>(WriteSet(fp, set & 1));
}

void FourProduct_WriteFF(FourProduct* fp) {
    const int32_t set = fp->writeIndex;
    int result = WriteSet(fp, set);
    if (result == 1) {
        char message[kNameSize + 64];
        std::snprintf(message, sizeof message, " Cannot open output file %s for writing \n",
                      fp->fullName[set]);
        platform::FatalWaitExit(message, 1);
    }
    // A short write (full disk) is reported but does not stop the capture: the following blocks may
    // still be written once space is freed, and nothing already written is lost.
    if (result == 2) std::printf(" Incomplete write of FF file %s \n", fp->fullName[set]);
}

const char* FFReadResultText(FFReadResult r) {
    switch (r) {
    case kFFReadOk:
        return "read";
    case kFFReadCannotOpen:
        return "cannot be opened";
    case kFFReadShortHeader:
        return "is shorter than its header";
    case kFFReadBadHeader:
        return "has a header with bad dimensions or block length";
    case kFFReadSizeMismatch:
        return "has a length that disagrees with its header";
    case kFFReadShortPlanes:
        return "ended before its planes were read";
    case kFFReadNoMemory:
        return "cannot be held in memory";
    case kFFReadPathTooLong:
        return "has a path too long";
    case kFFReadBadFITS:
        return "is not an FF file in the peer's FITS layout";
    case kFFReadNoCamera:
        return "has no camera number (give --camera N or --camera-map FILE)";
    }
    return "cannot be read";
}

// Counting sort of the pixels by the frame of their maximum. A pixel whose frame is not in the block
// (only in a damaged file) belongs to no frame's run: rebuilt frames show its mean.
void FourProduct_IndexByFrame(FourProduct* fp) {
    const int32_t frames = fp->framesPerBlock;
    const size_t r = Pixels(fp);
    const uint8_t* mf = fp->maxFrame[0];
    for (int32_t f = 0; f < frames; ++f) fp->frameCount[f] = 0;
    for (size_t i = 0; i < r; ++i)
        if (mf[i] < frames) fp->frameCount[mf[i]]++;
    fp->frameStart[0] = 0;
    for (int32_t f = 1; f < frames; ++f) fp->frameStart[f] = fp->frameStart[f - 1] + fp->frameCount[f - 1];
    for (int32_t f = 0; f < frames; ++f) fp->frameCount[f] = 0;
    for (size_t i = 0; i < r; ++i) {
        int32_t f = mf[i];
        if (f >= frames) continue;
        fp->pixelsByFrame[fp->frameStart[f] + fp->frameCount[f]++] = static_cast<int32_t>(i);
    }
}

// The reader checks what it must to stay within its buffers: the header's dimensions and block length,
// and that the file's length is exactly the header plus four planes of those dimensions. A damaged file
// is reported instead of being read past its end or allocated from a wild header.
FFReadResult FourProduct_ReadFFChecked(const char* path, FourProduct* fp) {
    if (std::strlen(path) >= static_cast<size_t>(kNameSize)) return kFFReadPathTooLong;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return kFFReadCannotOpen;
    uint8_t header[kFFHeaderBytes];
    if (std::fread(header, 1, sizeof header, f) != sizeof header) {
        std::fclose(f);
        return kFFReadShortHeader;
    }
    const int32_t nrows = GetLE32(header + 0);
    const int32_t ncols = GetLE32(header + 4);
    const int32_t n = GetLE32(header + 8);
    const int32_t first = GetLE32(header + 12);
    int32_t camera = GetLE32(header + 16);
    if (nrows <= 0 || ncols <= 0 || n < 4 || n > 8) {
        std::fclose(f);
        return kFFReadBadHeader;
    }
    const int64_t planeBytes = static_cast<int64_t>(nrows) * ncols;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    // Compared by division: 4 x rows x cols of a wild header does not fit 64 bits.
    const bool lengthFits = length >= kFFHeaderBytes && (length - kFFHeaderBytes) % 4 == 0 &&
                            (length - kFFHeaderBytes) / 4 == planeBytes;
    if (!lengthFits || std::fseek(f, kFFHeaderBytes, SEEK_SET) != 0) {
        std::fclose(f);
        return kFFReadSizeMismatch;
    }

    // The camera number comes from the name when it scans (the header's otherwise); its magnitude is
    // used, so a read record always keeps the maximum sense.
    TimeStamp ts{};
    int32_t frameNumber = 0;
    ParseFFname(path, &camera, &ts, &frameNumber);
    if (camera < 0) camera = camera == INT32_MIN ? INT32_MAX : -camera;

    char folder[kNameSize];
    const char* start = BareNameStart(path);
    size_t folderLength = start != nullptr ? static_cast<size_t>(start - path) : 0;
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(folderLength), path);
    if (FourProduct_MemSetupCore(fp, camera, folderLength > 0 ? folder : nullptr, nrows, ncols, n) !=
        kSetupOk) {
        // Only memory can fail here (N was checked; a folder cut from a path under 256 bytes is
        // shortened to fit by retrying without it).
        if (FourProduct_MemSetupCore(fp, camera, nullptr, nrows, ncols, n) != kSetupOk) {
            std::fclose(f);
            return kFFReadNoMemory;
        }
    }
    fp->firstFrame = first;
    fp->setFirstFrame[0] = first;
    std::snprintf(fp->fullName[0], kNameSize, "%s", path);
    std::snprintf(fp->fileName[0], kNameSize, "%s", start != nullptr ? start : path);

    const size_t r = static_cast<size_t>(planeBytes);
    uint8_t* planes[4] = {fp->maxPixel[0], fp->maxFrame[0], fp->avePixel[0], fp->stdPixel[0]};
    bool ok = true;
    for (uint8_t* plane : planes) ok = ok && std::fread(plane, 1, r, f) == r;
    std::fclose(f);
    if (!ok) {
        FourProduct_MemFree(fp);
        fp->nrows = 0;
        fp->ncols = 0;
        return kFFReadShortPlanes;
    }
    FourProduct_IndexByFrame(fp);
    return kFFReadOk;
}

void FourProduct_ReadFF(const char* path, FourProduct* fp) {
    FFReadResult r = FourProduct_ReadFFChecked(path, fp);
    if (r == kFFReadOk) return;
    char message[600];
    if (r == kFFReadCannotOpen)
        std::snprintf(message, sizeof message, " Cannot open input file %.400s for reading \n", path);
    else
        std::snprintf(message, sizeof message, " FF file %.400s %s \n", path, FFReadResultText(r));
    platform::FatalWaitExit(message, 1);
}

void FourProduct_RebuildFrame(FourProduct* fp, int32_t frame) {
    const size_t r = Pixels(fp);
    if (r == 0) return;
    std::memcpy(fp->tieCount, fp->avePixel[0], r);
    if (frame < 0 || frame >= fp->framesPerBlock) return;
    const int32_t* run = fp->pixelsByFrame + fp->frameStart[frame];
    const uint8_t* mx = fp->maxPixel[0];
    for (int32_t k = 0; k < fp->frameCount[frame]; ++k) fp->tieCount[run[k]] = mx[run[k]];
}

void FourProduct_MeanRemovedFrame(const FourProduct* fp, int16_t* out) {
    const size_t r = Pixels(fp);
    const uint8_t* rebuilt = fp->tieCount;
    const uint8_t* ave = fp->avePixel[0];
    for (size_t i = 0; i < r; ++i) out[i] = static_cast<int16_t>(rebuilt[i] - ave[i]);
}

namespace {

// Sets n pixels to v. The image is far larger than the caches and only a few of its pixels are touched
// again before the next image goes over it, so it is written past the caches where the machine can.
void FillPixels(int16_t* out, size_t n, int16_t v) {
    size_t i = 0;
#if defined(__SSE2__)
    while (i < n && ((uintptr_t)(out + i) & 15) != 0) out[i++] = v;
    const __m128i x = _mm_set1_epi16(v);
    for (; i + 8 <= n; i += 8) _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), x);
    _mm_sfence();
#endif
    for (; i < n; ++i) out[i] = v;
}

// Every pixel of the image at base, then the frame's own pixels raised by their excess.
void ExcessImageFrom(FourProduct* fp, int16_t* out, int32_t frame, int16_t base, const ExcessImageHeld* held,
                     int16_t* raises) {
    const size_t r = Pixels(fp);
    if (held != nullptr && held->base == base) {
        // Only the held frame's pixels differ from base.
        if (held->frame >= 0 && held->frame < fp->framesPerBlock) {
            const int32_t* run = fp->pixelsByFrame + fp->frameStart[held->frame];
            for (int32_t k = 0; k < fp->frameCount[held->frame]; ++k) out[run[k]] = base;
        }
    } else {
        FillPixels(out, r, base);
    }
    if (frame < 0 || frame >= fp->framesPerBlock) return;
    const int32_t* run = fp->pixelsByFrame + fp->frameStart[frame];
    const uint8_t* mx = fp->maxPixel[0];
    const uint8_t* ave = fp->avePixel[0];
    const uint8_t* sd = fp->stdPixel[0];
    for (int32_t k = 0; k < fp->frameCount[frame]; ++k) {
        const int32_t i = run[k];
        const int diff = mx[i] > ave[i] ? mx[i] - ave[i] : ave[i] - mx[i];
        // A deviation of 0 (only in a damaged file) counts as 1, the smallest the compressor writes.
        const int s = sd[i] != 0 ? sd[i] : 1;
        const int16_t raise = static_cast<int16_t>((128 * diff) / s);
        out[i] = static_cast<int16_t>(out[i] + raise);
        if (raises != nullptr) raises[k] = raise;
    }
}

} // namespace

void FourProduct_ExcessImage(FourProduct* fp, int16_t* out, int32_t frame) {
    fp->tieCursor = (fp->tieCursor + 1) & (kTableSize - 1);
    ExcessImageFrom(fp, out, frame, static_cast<int16_t>(fp->tieTable[fp->tieCursor] & 1), nullptr, nullptr);
}

void FourProduct_ExcessImageOver(FourProduct* fp, int16_t* out, int32_t frame, ExcessImageHeld* held,
                                 int16_t* raises) {
    fp->tieCursor = (fp->tieCursor + 1) & (kTableSize - 1);
    const int16_t base = static_cast<int16_t>(fp->tieTable[fp->tieCursor] & 1);
    ExcessImageFrom(fp, out, frame, base, held, raises);
    held->frame = frame;
    held->base = base;
}

uint8_t PlaneMedian(const uint8_t* plane, size_t n) {
    size_t histogram[256] = {0};
    for (size_t i = 0; i < n; ++i) histogram[plane[i]]++;
    size_t running = 0;
    for (int v = 0; v < 256; ++v) {
        running += histogram[v];
        if (running > n / 2) return static_cast<uint8_t>(v);
    }
    return 0;
}

void FourProduct_AveMedian(FourProduct* fp) {
    fp->aveMedian = PlaneMedian(fp->avePixel[0], Pixels(fp));
}

void FourProduct_StdMedian(FourProduct* fp) {
    fp->stdMedian = PlaneMedian(fp->stdPixel[0], Pixels(fp));
}

} // namespace capture
