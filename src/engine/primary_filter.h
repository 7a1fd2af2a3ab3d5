// Primary filter and exceedance extraction: the engine's per-pixel noise model.
//
// Every pixel keeps an adaptive threshold `thr` that follows k/4 times the
// running mean of its nonzero absolute frame differences (k = kprimary, time
// constant 2^primaryshift updates). A pixel pair whose absolute difference
// exceeds the threshold is an exceedance; exceedances are all the Hough stage
// sees.
#pragma once
#include <cstdint>

namespace engine {

// Scans one frame pair (ring positions of the earlier and later frame, reduced
// modulo the ring here) into the block table; slot (0..7) chooses the row band
// whose thresholds are updated, bank the excess images written. Returns the
// number of occupied blocks.
int32_t Pair_Row_Scan(int32_t posA, int32_t posB, int32_t slot, int32_t bank);
// Pair_Row_Scan followed by Hough_Vote of the bank, with the votes cast block
// row by block row during the scan; the same accumulation, faster.
int32_t Pair_Row_Scan_Vote(int32_t posA, int32_t posB, int32_t slot, int32_t bank);

// Exceedances of the current row (set up by Pair_Row_Scan) over columns
// left..right into the row list; the second form also writes the row of
// absdiff. Both return the number of records.
int32_t Exceedance_Row_Scan(int32_t left, int32_t right);
int32_t Exceedance_Row_Scan_Update(int32_t left, int32_t right);

// Updates thracc and thr of the current row over left..right from its absdiff
// row (member of kprimary).
void Primary_Filter_Row_Update(int32_t left, int32_t right);

// The members: (shift, k, input row, threshold row, accumulator row, first
// column, last column).
void Primary_Filter_Row_Update4(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                int32_t first, int32_t last);
void Primary_Filter_Row_Update5(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                int32_t first, int32_t last);
void Primary_Filter_Row_Update6(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                int32_t first, int32_t last);
void Primary_Filter_Row_Update7(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                int32_t first, int32_t last);
void Primary_Filter_Row_Update8(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                int32_t first, int32_t last);
void Primary_Filter_Row_Update9(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                int32_t first, int32_t last);
void Primary_Filter_Row_Update10(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                 int32_t first, int32_t last);
void Primary_Filter_Row_Update11(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                 int32_t first, int32_t last);
void Primary_Filter_Row_Update12(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                 int32_t first, int32_t last);
void Primary_Filter_Row_Update13(int32_t shift, int32_t k, const uint16_t* in, uint16_t* thr, int32_t* acc,
                                 int32_t first, int32_t last);

// Holds thr at 255 on the exclusion zone's columns when row lies in the zone.
void Mask_Zone_Row(int32_t row);

// First spin-up step: thresholds from a distance-weighted local mean of the
// newest pair's difference.
void Primary_Filter_Spin_Up();
// Later spin-up steps: every row of the newest pair updates the thresholds.
void Primary_Filter_Frame_Update();

// The member's scaled input for one difference d (group form or remainder
// form); for tests.
int32_t Primary_Filter_Scaled_Input(int32_t k, int32_t d, bool groupForm);

} // namespace engine
