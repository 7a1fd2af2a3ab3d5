// Hough stage: exceedances of each frame pair vote for the lines through nearby
// pixel pairs; once per detection cycle the completed accumulation is
// normalised by the cell statistics, its strongest cells become peaks, and each
// examined peak is measured along its line and accepted or refused.
#pragma once
#include <cstdint>

namespace engine {

// Empties the block table before a pair (occupancy counters and the
// occupied-block list).
void Clear_Block_Table();
// Sorts the current row's exceedance records into the 4 x 4 blocks.
void Hash_Row_Exceedances(int32_t row);
// Writes the current row's exceedances (their signhalf values, 0 elsewhere)
// into the row of the excess image of (bank, slot).
void Store_Excess_Row(int32_t row, int32_t slot, int32_t bank);
// Votes every pair of entries in the same or adjacent blocks into bank b.
void Hough_Vote(int32_t bank);
// Votes the blocks at positions first..end-1 of the occupied-block list into
// bank b. Their forward neighbours (the block row below) must be complete.
void Hough_Vote_Blocks(int32_t bank, int32_t first, int32_t end);
// Adds curbank's accumulator into donebank's.
void Hough_Merge_Banks();
// Builds the peak list of bank b; mode 0 takes the cells above their level,
// mode 1 all cells.
void Hough_Peak_Search(int32_t mode, int32_t bank);
// Sub-cell rho (pixels) and phi (degrees) of the peak at (rhobin, phiindex).
void Hough_Peak_Centroid(int32_t bank, int32_t rhobin, int32_t phiindex, float* rho, float* phi);
// Examines peak d of donebank; an accepted peak becomes a candidate of
// donebank's working list.
void Hough_Detect(int32_t d);

} // namespace engine
