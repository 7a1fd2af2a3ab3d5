// Reading the peer network's FF files in their FITS form into the station's FourProduct record, so that
// the detection worker, the viewer and the calibration take them as they take the station's own files.
//
// Layout of a peer FF file: a primary header unit without data whose keys give NROWS, NCOLS, NBITS (8),
// NFRAMES (the block length), FIRST (the frame number of the name plus the block length), CAMNO (the
// station code) and FPS; then four 8-bit image extensions of NCOLS x NROWS in this order: maximum, frame
// of the maximum, mean, standard deviation. The first stored row is the top of the picture, as in the
// station's planes, so rows are taken as stored.
//
// The peer's mean and deviation leave out the four highest values of each pixel (the station's fold
// leaves out one, the maximum). For a pixel lit for up to four frames the mean and deviation are
// therefore the sky's own, where the station's would be raised by frames two to four; and on the sky
// alone the peer's deviation is somewhat smaller (the upper tail of the noise is cut) and its mean a
// little lower. Excess values (maximum - mean) / deviation from a peer file are thus larger for the same
// sky than from the station's fold, noise included: thresholds set on the station's own files are not
// calibrated for peer files, and a peer file's false rate is measured on peer files. The peer's
// deviation is at least 1.
//
// Only the programs that read peer files link this library (and CFITSIO); the others see peer files
// through capture::FFReader (peer_ff_name.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "capture/four_product.h"

namespace capture {

// The keys of a peer FF file's primary header.
struct FITSFFHeader {
    int32_t nrows = 0, ncols = 0, nframes = 0;
    int64_t first = 0;
    double fps = 0; // 0 when the header has none
};

// Reads the primary header of a peer FF file. False when the file is not FITS or lacks NROWS, NCOLS
// or NFRAMES.
bool ReadFITSFFHeader(const char* path, FITSFFHeader* header);

// Reads a peer FF file into plane set 0 of fp (as FourProduct_ReadFFChecked reads the station's), with
// the given camera number. The block's first frame is the frame number of its name (FIRST less the
// block length when the name gives none). kFFReadBadFITS when the file is not in the layout above:
// keys missing or out of range, fewer than four 8-bit images, or images not NCOLS x NROWS.
FFReadResult FourProduct_ReadFITSChecked(const char* path, int32_t camera, FourProduct* fp);

// The same for a file held in memory (size bytes at data); name stands for its path.
FFReadResult FourProduct_ReadFITSMemory(const void* data, size_t size, const char* name, int32_t camera,
                                        FourProduct* fp);

} // namespace capture
