// Frame-pair scan driver: the one entry through which the detection worker
// feeds the streak-detection engine. Each call stores two consecutive frames in
// the engine's frame ring, advances the filters by one pair and, once per
// detection cycle of six pairs, reports the streak candidates the Hough stage
// found.
#pragma once
#include <cstdint>

#include "engine/engine_state.h"

namespace engine {

// frameA and frameB: nrow rows of ncol unsigned 16-bit pixels, rows `width`
// pixels apart (as given to the per-file start). Returns -1 while the filters
// spin up, 0 when nothing is reported, N > 0 when N candidates are reported
// (entries 0..N-1 of Reported_Candidate, valid until the next call).
int32_t Scan_Frame_Pair(const uint16_t* frameA, const uint16_t* frameB);

// For a caller that builds its frames in place rather than copying them in:
// the two ring slots that the next pair goes into (nrow rows of ncol pixels,
// rows ncol pixels apart, valid until the next call), and the call that then
// takes the pair stored there. Scan_Frame_Pair is the copy followed by
// Scan_Stored_Pair.
void Next_Pair_Slots(uint16_t** frameA, uint16_t** frameB);
int32_t Scan_Stored_Pair();
// Optional, between Next_Pair_Slots and Scan_Stored_Pair: tells the engine that the frame just built
// into each slot is its base value everywhere except, at most, at its listed pixels (ascending offsets
// row * ncol + col; the lists must stay unchanged while the slots hold these frames). The scan then
// works through those pixels where it can, with the same result. A list that is not strictly ascending
// within the slot is ignored. Next_Pair_Slots and Scan_Frame_Pair forget the outlines of the slots they
// hand out or fill, and every per-file start forgets them all.
void Describe_Pair_Slots(const SparseFrame& frameA, const SparseFrame& frameB);
void Forget_Slot_Outlines();

// Entry j of the candidates reported by the last call (donebank's output list).
const StreakCandidate& Reported_Candidate(int32_t j);

// Scans the newest pair into slot k of bank b and votes it.
void Process_Frame_Pair(int32_t bank, int32_t slot);

// Marks duplicates in bank b's working list (status 0 for the weaker of each
// duplicate pair).
void Suppress_Duplicate_Candidates(int32_t bank);

// Puts the scanning stages' own work areas back to their start values; part of
// the per-file engine start (called from ResetScanState).
void Reset_Scan_Stages();

} // namespace engine
