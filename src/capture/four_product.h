// The four-product compressor and its FF image.
//
// A FourProduct folds every block of 2^N consecutive 8-bit grey frames of one camera into four byte
// planes: the per-pixel maximum (or minimum), the frame within the block that gave it, and the mean and
// standard deviation of the block's other values. It keeps two complete plane sets and alternates
// between them block by block, so that one set is filled while the writer writes the other. The same
// record, filled by FourProduct_ReadFF, is the detection worker's in-memory image of an FF file, from
// which approximate frames and excess images are rebuilt.
//
// The FF file operations (names, writing, reading, rebuilding) are implemented in ff_file.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "capture/time_stamp.h"

namespace capture {

constexpr int32_t kTableSize = 65536;
constexpr int32_t kNameSize = 256;
// Length of a bare FF file name: FFccc_yyyymmdd_hhmmss_mmm_fffffff.bin
constexpr int32_t kBareNameLength = 37;
// Frame numbers of minimum-mode names are the frame counter plus this offset.
constexpr int32_t kMinimumModeOffset = 5000000;
// Bytes before the first plane of an FF file.
constexpr int32_t kFFHeaderBytes = 20;

// The clock that dates a block: fills ts with the UTC time of the block whose first frame has counter
// frameCounter. A null clock means the UTC clock at the moment of the fold (the capture run); a
// recorded video sets a clock that returns the video's own times.
typedef void (*BlockClock)(void* clockContext, int32_t frameCounter, TimeStamp* ts);

struct FourProduct {
    char folder[kNameSize];        // prefix of FF file names, ends in '/'; "./" when none was given
    int32_t cameraNumber;          // magnitude of the signed camera number
    int32_t sense;                 // +1 keep the maximum, -1 keep the minimum
    int32_t squares[kTableSize];   // i*i
    uint8_t sqrtTable[kTableSize]; // floor(sqrt(i)), entry 0 is 1
    uint8_t tieTable[kTableSize];  // pseudo-random thresholds of the tie rule
    int32_t tieCursor;             // entry of tieTable last used
    int32_t framecount_powerof2;   // N, 4..8
    int32_t firstFrame;            // frame counter of the first frame of the block being filled
    int32_t framesPerBlock;        // 2^N
    int32_t nrows;
    int32_t ncols;
    uint8_t aveMedian;
    uint8_t stdMedian;
    int32_t fillIndex;  // plane set the current block accumulates into
    int32_t writeIndex; // the other set: the finished block to be written
    char fullName[2][kNameSize];
    char fileName[2][kNameSize];
    uint8_t* maxPixel[2];
    uint8_t* maxFrame[2];
    uint8_t* avePixel[2];
    uint8_t* stdPixel[2];
    uint8_t* tieCount;      // ties of the current maximum; after a read, the rebuilt frame
    uint32_t* sumPixel;     // running sum of the block's values
    uint32_t* sumSquares;   // running sum of their squares
    int32_t* pixelsByFrame; // pixel indices grouped by maxFrame (after a read)
    int32_t* frameCount;    // pixels per maxFrame value (after a read)
    int32_t* frameStart;    // start of each value's run in pixelsByFrame (after a read)

    // Beyond the planes: the clock that dates blocks (see BlockClock; kept by set-up, cleared by
    // FourProduct_MemClear) and the first frame counter of the block held in each plane set, which is
    // what an FF file's header records.
    BlockClock blockClock;
    void* clockContext;
    int32_t setFirstFrame[2];
};

// Marks all buffers absent without releasing anything; once per fresh record before its first set-up.
void FourProduct_MemClear(FourProduct* fp);
// Releases every present buffer and marks all absent.
void FourProduct_MemFree(FourProduct* fp);
// (Re)sizes the record and fills its tables. The sign of signedCamera is the sense; folder may be null.
// N outside 4..8 or a failed allocation prints its message, waits for Enter and ends with exit code 1.
void FourProduct_MemSetup(FourProduct* fp, int32_t signedCamera, const char* folder, int32_t nrows,
                          int32_t ncols, int32_t framecount_powerof2);
// Set-up without the fatal paths (for readers that report failures): one of the SetupResult values.
enum SetupResult { kSetupOk = 0, kSetupNTooSmall, kSetupNTooLarge, kSetupNoMemory, kSetupFolderTooLong };
int FourProduct_MemSetupCore(FourProduct* fp, int32_t signedCamera, const char* folder, int32_t nrows,
                             int32_t ncols, int32_t framecount_powerof2);
// Folds one frame (nrows rows of ncols bytes, row r at image + r * rowPitch) with frame counter >= 0.
void FourProduct_Compress(FourProduct* fp, int32_t frameCounter, const uint8_t* image, int32_t nrows,
                          int32_t ncols, int32_t rowPitch);
// Fills fullName[fillIndex] and fileName[fillIndex] for the block starting at frameCounter.
void FourProduct_BuildFFname(FourProduct* fp, int32_t frameCounter);

// ---- FF files (ff_file.cpp) ----

// Reads camera number, time stamp and frame number (without the minimum-mode offset) out of an FF
// name or path. Fields that do not scan are left unchanged.
void ParseFFname(const char* name, int32_t* cameraNumber, TimeStamp* ts, int32_t* frameNumber);

// Writes the block in set writeIndex to fullName[writeIndex]; a file that cannot be created ends the
// program (message, Enter, exit code 1).
void FourProduct_WriteFF(FourProduct* fp);
// Writes plane set `set` to fullName[set]. False when the file cannot be created or fully written.
bool FourProduct_WriteFFset(const FourProduct* fp, int32_t set);
// As FourProduct_WriteFFset, telling a file that cannot be created from one written incompletely.
enum WriteFFResult { kWriteFFOk = 0, kWriteFFCannotOpen = 1, kWriteFFIncomplete = 2 };
WriteFFResult FourProduct_WriteFFsetResult(const FourProduct* fp, int32_t set);

// Outcome of reading an FF file.
enum FFReadResult {
    kFFReadOk = 0,
    kFFReadCannotOpen,   // the file cannot be opened
    kFFReadShortHeader,  // fewer than 20 bytes
    kFFReadBadHeader,    // rows or columns not positive, or N outside 4..8
    kFFReadSizeMismatch, // the header's dimensions disagree with the file's length
    kFFReadShortPlanes,  // the planes could not all be read
    kFFReadNoMemory,     // the planes could not be allocated
    kFFReadPathTooLong,  // the path does not fit the record's 256-byte name
    kFFReadBadFITS,      // a peer FITS file not in the peer's FF layout (peer_ff_name.h)
    kFFReadNoCamera,     // a peer FITS file whose station has no camera number here
};
// Message text of a read result (no path, no line end).
const char* FFReadResultText(FFReadResult r);

// Reads an FF file into plane set 0 and indexes its pixels by frame; reports failure to the caller.
FFReadResult FourProduct_ReadFFChecked(const char* path, FourProduct* fp);
// Indexes the pixels of plane set 0 by the frame of their maximum (pixelsByFrame, frameCount,
// frameStart), as a read does; for readers of other forms that fill the planes themselves.
void FourProduct_IndexByFrame(FourProduct* fp);
// As FourProduct_ReadFFChecked, but any failure prints its message, waits for Enter and ends the
// program with exit code 1.
void FourProduct_ReadFF(const char* path, FourProduct* fp);

// Operations on a record filled by FourProduct_ReadFF (plane set 0).
void FourProduct_RebuildFrame(FourProduct* fp, int32_t frame);
void FourProduct_MeanRemovedFrame(const FourProduct* fp, int16_t* out);
void FourProduct_ExcessImage(FourProduct* fp, int16_t* out, int32_t frame);
// What an image buffer holds of FourProduct_ExcessImageOver: the frame and dither of the excess image
// last made in it (base -1: anything).
struct ExcessImageHeld {
    int32_t frame = -1;
    int16_t base = -1;
};
// FourProduct_ExcessImage into a buffer that holds the excess image *held describes: when the new
// image's dither is the same, only the pixels of the held frame are reset instead of the whole image
// (about half the memory written by a scan that rebuilds frame after frame into a few buffers). The
// result and the dither draws are those of FourProduct_ExcessImage. Updates *held. With raises, the
// amount each of the frame's own pixels is raised above the dither goes to raises[k] for pixel
// pixelsByFrame[frameStart[frame] + k] (k < frameCount[frame]), for a scan that takes the frame by
// its pixels.
void FourProduct_ExcessImageOver(FourProduct* fp, int16_t* out, int32_t frame, ExcessImageHeld* held,
                                 int16_t* raises = nullptr);
void FourProduct_AveMedian(FourProduct* fp);
void FourProduct_StdMedian(FourProduct* fp);
// The median of a byte plane of n pixels (0 when n is 0).
uint8_t PlaneMedian(const uint8_t* plane, size_t n);

} // namespace capture
