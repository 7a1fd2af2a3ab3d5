// Frame-pair scan driver: frame ring, the six-pair detection cycle over the two
// Hough banks, and the candidate lists.
#include "engine/scan_driver.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/hough.h"
#include "engine/primary_filter.h"
#include "engine/spin_up.h"

namespace engine {

namespace {

void CopyFrame(const uint16_t* src, int32_t slot) {
    EngineState& E = state;
    E.slotframe[slot] = SparseFrame{};
    uint16_t* dst = RingSlot(slot);
    const size_t bytes = sizeof(uint16_t) * (size_t)E.ncol;
    for (int32_t r = 0; r < E.nrow; ++r)
        std::memcpy(dst + (size_t)r * E.stride, src + (size_t)r * E.width, bytes);
}

void ExaminePeaks(int32_t firstPeak) {
    EngineState& E = state;
    for (int32_t j = 0; j < E.peaks_per_call; ++j) {
        const int32_t d = firstPeak + j;
        if (d >= E.npeaks) break;
        Hough_Detect(d);
    }
}

// The shared pairs: the first two pairs of a cycle also complete the previous accumulation as its
// slots 6 and 7. Their pair-table entries go over, and with velmleflag their excess images too, which
// the track measurement and the refinement read for those slots; without them those slots would show
// the spin-up's images or zeros instead of the frames the entries name.
void Share_Pair_Slot(int32_t fromSlot, int32_t toSlot) {
    EngineState& E = state;
    E.pairtable[E.donebank][toSlot] = E.pairtable[E.curbank][fromSlot];
    if (E.settings.velmleflag != 0) CopyExcessImage(E.curbank, fromSlot, E.donebank, toSlot);
}

} // namespace

const StreakCandidate& Reported_Candidate(int32_t j) {
    return state.output[state.donebank][j];
}

void Process_Frame_Pair(int32_t bank, int32_t slot) {
    EngineState& E = state;
    PairEntry& p = E.pairtable[bank][slot];
    p.pos[0] = E.ringpos - 2;
    p.pos[1] = E.ringpos - 1;
    Clear_Block_Table();
    Pair_Row_Scan_Vote(p.pos[0], p.pos[1], slot, bank);
    p.filled = 1;
}

void Suppress_Duplicate_Candidates(int32_t bank) {
    EngineState& E = state;
    StreakCandidate* w = E.working[bank];
    const int32_t n = E.workingcount[bank];
    for (int32_t i = 1; i < n; ++i) {
        for (int32_t j = 0; j < i; ++j) {
            if (w[i].status != 1) break;
            if (w[j].status != 1) continue;
            const bool samePoint =
                std::abs(w[i].peakrow - w[j].peakrow) < 15 && std::abs(w[i].peakcol - w[j].peakcol) < 15;
            const bool sameLine =
                std::fabs(w[i].rho - w[j].rho) < 10.0f && std::fabs(w[i].phi - w[j].phi) < 10.0f;
            if (!samePoint && !sameLine) continue;
            if (w[j].mle < w[i].mle)
                w[j].status = 0;
            else
                w[i].status = 0;
        }
    }
}

void Reset_Scan_Stages() {
    EngineState& E = state;
    E.nswath = 0;
    E.nrowexc = 0;
    // The peak frame carries from peak to peak within a file; each file starts
    // from 0 so that a file gives the same candidates whatever was scanned before
    // it.
    E.peakframe = 0;
    std::memset(E.nframelist, 0, sizeof E.nframelist);
    // Between pairs only the listed blocks are cleared, so a new file starts from
    // an empty grid.
    std::memset(E.blkcount, 0, sizeof E.blkcount);
    E.noccupied = 0;
    // The outlines of the file before point into its frames; thresholds are unknown until the spin-up.
    Forget_Slot_Outlines();
    std::memset(E.thrzero, 1, sizeof E.thrzero);
    // Rows outside the processing window are never written by a pair scan; a file
    // with a narrower window must not see the excess images of the file before.
    if (E.settings.velmleflag != 0) ClearExcessImages();
}

void Next_Pair_Slots(uint16_t** frameA, uint16_t** frameB) {
    const int32_t slotA = state.ringpos % fg_nbuf;
    const int32_t slotB = (slotA + 1) % fg_nbuf;
    state.slotframe[slotA] = SparseFrame{};
    state.slotframe[slotB] = SparseFrame{};
    *frameA = RingSlot(slotA);
    *frameB = RingSlot(slotB);
}

namespace {

// An outline is taken only when its list is what the scan relies on: offsets within the slot, strictly
// ascending. Any other is ignored and the slot scanned whole.
SparseFrame CheckedOutline(const SparseFrame& f) {
    if (!f.described || f.count < 0 || (f.count > 0 && f.pixels == nullptr)) return SparseFrame{};
    int32_t prev = -1;
    for (int32_t k = 0; k < f.count; ++k) {
        if (f.pixels[k] <= prev || f.pixels[k] >= state.slotpixels) return SparseFrame{};
        prev = f.pixels[k];
    }
    return f;
}

} // namespace

void Describe_Pair_Slots(const SparseFrame& frameA, const SparseFrame& frameB) {
    const int32_t slotA = state.ringpos % fg_nbuf;
    state.slotframe[slotA] = CheckedOutline(frameA);
    state.slotframe[(slotA + 1) % fg_nbuf] = CheckedOutline(frameB);
}

void Forget_Slot_Outlines() {
    for (SparseFrame& f : state.slotframe) f = SparseFrame{};
}

int32_t Scan_Frame_Pair(const uint16_t* frameA, const uint16_t* frameB) {
    const int32_t slotA = state.ringpos % fg_nbuf;
    CopyFrame(frameA, slotA);
    CopyFrame(frameB, (slotA + 1) % fg_nbuf);
    return Scan_Stored_Pair();
}

int32_t Scan_Stored_Pair() {
    EngineState& E = state;
    E.ringpos = (E.ringpos % fg_nbuf + 2) % fg_nbuf;
    E.filecount += 2;

    if (E.spinning) {
        Filters_Spin_Up();
        E.pairphase = (int16_t)(E.noverlap - E.nhough);
        return -1;
    }
    const int32_t ppc = E.peaks_per_call;
    const int32_t cb = E.curbank;
    if (E.pairphase < 0) {
        Process_Frame_Pair(cb, E.pairphase + (E.nhough - E.noverlap));
        ++E.pairphase;
        return 0;
    }
    switch (E.pairphase) {
    case 0: {
        Hough_Cell_Stats_Update(E.donebank);
        Tertiary_Levels_Reset();
        E.curbank = (int16_t)(1 - E.curbank);
        E.donebank = (int16_t)(1 - E.donebank);
        std::memset(E.hough[E.curbank], 0, sizeof(int32_t) * (size_t)E.nrho * maxnphi);
        Process_Frame_Pair(E.curbank, 0);
        Share_Pair_Slot(0, 6);
        E.pairphase = 1;
        return 0;
    }
    case 1:
        Process_Frame_Pair(cb, 1);
        Share_Pair_Slot(1, 7);
        E.pairphase = 2;
        return 0;
    case 2:
        Hough_Merge_Banks();
        Hough_Peak_Search(0, E.donebank);
        E.found = 0;
        ExaminePeaks(0);
        Process_Frame_Pair(cb, 2);
        E.pairphase = 3;
        return 0;
    case 3:
    case 4:
        ExaminePeaks((E.pairphase - 2) * ppc);
        Process_Frame_Pair(cb, E.pairphase);
        ++E.pairphase;
        return 0;
    default: {
        ExaminePeaks(3 * ppc);
        int32_t result = 0;
        const int32_t db = E.donebank;
        if (E.found) {
            Suppress_Duplicate_Candidates(db);
            for (int32_t i = 0; i < E.workingcount[db]; ++i)
                if (E.working[db][i].status != 0) E.output[db][result++] = E.working[db][i];
        }
        E.outputcount[db] = (int16_t)result;
        Process_Frame_Pair(cb, 5);
        E.pairphase = 0;
        return result;
    }
    }
}

} // namespace engine
