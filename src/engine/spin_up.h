// Filter spin-up and the secondary and tertiary filters.
//
// Before the engine reports streaks its three noise models are trained on the
// file: the primary per-pixel thresholds, the secondary per-cell statistics of
// the Hough accumulator (which turn a raw vote count into a noise-normalised
// value) and the tertiary background levels of mle and bin. One training step
// runs per frame pair while the scan driver reports -1; the sequence takes 141
// calls.
#pragma once
#include <cstdint>

namespace engine {

constexpr int32_t kSpinUpCalls = 141;

// One spin-up step (called by Scan_Frame_Pair while spinning, after the pair is
// stored).
void Filters_Spin_Up();
// Rebuilds bank b's accumulator from the nhough most recent pairs.
void Rebuild_Hough_Bank(int32_t bank);
// One update of every cell's statistics from bank b's accumulator.
void Hough_Cell_Stats_Update(int32_t bank);
// Initial cell statistics from the uniform response and one real accumulation.
void Secondary_Filter_Spin_Up();
// Fills the block table as if every pixel were an exceedance of weight 1.
void Uniform_Exceedances();
// Sets the tertiary background levels to their fixed values.
void Tertiary_Levels_Reset();

} // namespace engine
