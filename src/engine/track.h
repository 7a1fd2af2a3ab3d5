// Track measurement: for an examined Hough peak, the streak is followed along
// its line over the 16 frames of the accumulation: a swath of pixels along the
// line, per-frame exceedance lists, the along-line speed that best stacks them,
// the track's length, peak frame and brightest point, and the two statistics
// that decide the detection (mle, bin). An optional shear search refines the
// line first.
#pragma once
#include <cstdint>

namespace engine {

// Rasterises the line (rho pixels, phi degrees) with the given half-width into
// the swath list, ordered along the line; only pixels inside the image are
// kept. Returns the count.
int32_t Line_Swath_Pixels(float rho, float phi, int32_t halfwidth);
// Fills the 16 per-frame exceedance lists of bank b along the line: from the
// frames and thresholds, or, when velmleflag is set, from the stored excess
// images.
void Build_Swath(int32_t bank, float rho, float phi);
// Speed search over the per-frame lists: length, peakpos, swathstart,
// swathstep, peakframe, peakrow, peakcol, peakvalue.
void Velocity_Search(float rho, float phi);
// mle and bin of the track (-99 when not formed).
void Track_MLE_BIN(int32_t bank, float phi);
// peaksum and prevsum of the track pixels in the peak frame and the frame
// before it.
void Track_Magnitude(int32_t bank, float rho, float phi);
// Shear search over the excess images of bank b: the refined line.
void Refine_Rho_Phi(int32_t bank, float rho, float phi, float* rhoOut, float* phiOut);

} // namespace engine
