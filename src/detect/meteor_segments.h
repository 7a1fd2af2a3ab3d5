// Frame-by-frame measurement of a meteor reported by the streak-detection engine.
//
// KVR_GetMeteorSegments walks along the reported track through the frames of an FF file, from the
// reported frame and point backwards and forwards, predicting the meteor's place in each neighbouring
// frame from its speed and measuring an intensity-weighted centroid there; every frame whose intensity
// passes the threshold is one segment. Each frame is measured three times (all rows, odd rows, even rows)
// so that the two fields of interlaced video can be told apart.
#pragma once
#include <cstdint>

#include "capture/four_product.h"
#include "detect/detection_thresholds.h"

namespace detect {

// One measured frame of a meteor.
struct MeteorSegment {
    double frame;         // frame within the FF block
    int32_t intensity;    // all rows
    double row, col;      // centroid over all rows, pixels
    int32_t intensityOdd; // odd rows (row index odd)
    double rowOdd, colOdd;
    int32_t intensityEven; // even rows
    double rowEven, colEven;
};

enum RowSelector { kAllRows = 0, kOddRows = 1, kEvenRows = 2 };

// The two working images of one frame: the flat-field (excess) image that gives the centroid weights
// and the demeaned image that gives the intensities, nrows x ncols each, in plane order.
struct SegmentImages {
    const int16_t* flat;
    const int16_t* demeaned;
    int32_t nrows;
    int32_t ncols;
};

struct CentroidResult {
    int32_t intensity;
    double row;
    double col;
};

// One measurement: four passes of a window of `window` pixels (odd) first centred at (row, col), each
// pass re-centred on the previous pass's centroid; the window grows once a weight of 255 is met.
CentroidResult SegmentCentroid(const SegmentImages& images, int32_t row, int32_t col, int32_t window,
                               RowSelector rows);

// The walk's thresholds are in detection_thresholds.h. minSegmentWindow: the smallest measurement window,
// pixels on a side.

// turnMinStep: from this speed (pixels a frame) on, a walk stops at a frame whose measured place turns back
// against the step measured just before it: the meteor has ended and the window has found its glow behind it.
// Slower walks keep every frame: their centroids wander by a pixel in noise.

// endFadeShare: from turnMinStep on, the frames at the end of a walk (after its seed) whose light is under
// this share
// of its brightest frame's are dropped: the meteor has ended there, and what the wide window still finds
// is a chance crowd of the sky's noise maxima ahead along its motion. A meteor's start is left as it is
// (its light rises there from nothing, and its first frames are faint but its own), and so is a frame
// measured at the field's edge (the meteor leaving the field, its light cut by the edge).

// Drops the n segments' last frames whose light is under endFadeShare of the brightest frame's and whose
// place lies at least `reach` pixels inside an nrows x ncols field, keeping the one at seedIndex and at
// least one other; returns the new count.
int32_t TrimFadedEnd(const MeteorSegment* table, int32_t n, int32_t seedIndex, int32_t nrows, int32_t ncols,
                     double reach);

// chanceMargin: how many times what chance puts into an empty window a frame's window must hold to count.

// What chance puts into one pixel of a frame's demeaned image, on average over the image: each pixel
// is above its mean in the one frame that holds its maximum, by its maximum less its mean.
double ChanceExcessPerPixel(const capture::FourProduct* ff);

// The intensity threshold a sum over `pixels` pixels of a window must pass: the given threshold, or
// chanceMargin times what chance puts into that many pixels, whichever is larger (a field's sum covers
// half the window's pixels). A threshold of
// 0 or less (keep every frame) stays as it is.
int32_t ThresholdForWindow(int32_t threshold, double pixels, double chancePerPixel);

// Measures the meteor and fills table (room for 2 * maxsegments + 1 segments) with n segments in frame
// order; returns n (at least 1: the seed frame is always stored). Frames other than the seed must pass
// ThresholdForWindow of the threshold over the pixels each of the three measurements sums. ff holds the
// read FF file; seed is the first frame measured, last the highest frame allowed, threshold the intensity
// threshold, (seedrow, seedcol) the first centre, length and phi (degrees) the candidate's track length and
// angle. A failed allocation of the working images ends the program (message, a number from the operator,
// exit code 1).
int32_t KVR_GetMeteorSegments(capture::FourProduct* ff, int32_t seed, int32_t last, int32_t threshold,
                              int32_t seedrow, int32_t seedcol, int32_t length, int32_t maxsegments,
                              MeteorSegment* table, double phi);

} // namespace detect
