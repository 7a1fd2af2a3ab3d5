// Filter spin-up: the 141-step training sequence, bank rebuilds, and the
// secondary (Hough cell) and tertiary (mle and bin background) filters.
#include "engine/spin_up.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/dimensions.h"
#include "engine/engine_state.h"
#include "engine/hough.h"
#include "engine/primary_filter.h"
#include "engine/scan_settings.h"

namespace engine {

namespace {

// The clamp keeps the shift defined in 32-bit arithmetic, since a negative count or one of 32 or
// more has no defined result; a setting of -3 acts as 0 and one of 40 as 30.
inline int32_t ShiftCount(int32_t v) {
    return v < 0 ? 0 : (v > 30 ? 30 : v);
}

// Gives the root rounded down, and 0 for zero or negative input. The double root can land one off
// for large x, so the two loops settle it exactly.
inline int64_t ISqrt(int64_t x) {
    if (x <= 0) return 0;
    int64_t r = (int64_t)std::sqrt((double)x);
    while (r * r > x) --r;
    while ((r + 1) * (r + 1) <= x) ++r;
    return r;
}

void ClearBank(int32_t bank) {
    EngineState& E = state;
    std::memset(E.hough[bank], 0, sizeof(int32_t) * (size_t)E.nrho * maxnphi);
}

} // namespace

// Runs at the end of the spin-up and again at phase 0 of each detection cycle, so no level carries
// over from one cycle to the next.
void Tertiary_Levels_Reset() {
    EngineState& E = state;
    E.mlemean = -10.0;
    E.mlespread = 1.0;
    E.binmean = -15.0;
    E.binspread = 1.0;
}

// Slot 0 takes the newest pair and slot i the one 2i frames earlier: with ringpos 4, slot 3 gets
// positions -4 and -3, which the scan reduces modulo the ring. Each slot also updates its row
// band's thresholds, so a rebuild advances the primary filter too.
void Rebuild_Hough_Bank(int32_t bank) {
    EngineState& E = state;
    ClearBank(bank);
    for (int32_t i = 0; i < E.nhough; ++i) {
        PairEntry& p = E.pairtable[bank][i];
        p.pos[0] = E.ringpos - 2 - 2 * i;
        p.pos[1] = E.ringpos - 1 - 2 * i;
        Clear_Block_Table();
        Pair_Row_Scan_Vote(p.pos[0], p.pos[1], i, bank);
        p.filled = 1;
    }
}

// The level settles at the mean plus a times the mean absolute deviation. With S = 4, a = 3, mean
// 100 (meanacc 1600), level 130 (levelacc 2080) and c = 116, diff is 16, the mean becomes 1616 >>
// 4 = 101 and the level (2080 + 48 + 116 - 130) >> 4 = 132. Cells without votes keep their
// statistics.
void Hough_Cell_Stats_Update(int32_t bank) {
    EngineState& E = state;
    const int32_t S = ShiftCount(E.settings.secondaryshift);
    const int32_t a = E.settings.secondaryscale;
    const int32_t* acc = E.hough[bank];
    const int32_t n = E.nrho * maxnphi;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = acc[i];
        if (c <= 0) continue;
        HoughCellStats& st = E.cellstats[i];
        const int32_t diff = c - st.mean;
        st.meanacc += diff;
        st.mean = st.meanacc >> S;
        st.levelacc += a * (diff < 0 ? -diff : diff) + c - st.level;
        st.level = st.levelacc >> S;
    }
}

void Uniform_Exceedances() {
    EngineState& E = state;
    std::memset(E.blkcount, 0, sizeof E.blkcount);
    E.noccupied = 0;
    for (int32_t row = 0; row < E.nrow; ++row) {
        for (int32_t col = 0; col < E.ncol; ++col) {
            const int32_t blk = (row >> 2) * maxblkcol + (col >> 2);
            const int32_t cnt = E.blkcount[blk];
            // A block is listed once, at its first pixel; its 4 x 4 pixels then fill entries 0 to
            // 15 row by row, so pixel (5, 10) becomes entry 6.
            if (cnt == 0) E.occupied[E.noccupied++] = blk;
            E.blkrec[blk].entry[cnt] = {(int16_t)row, (int16_t)col, HashKey(row, col), 1};
            E.blkcount[blk] = (uint8_t)(cnt + 1);
        }
    }
}

void Secondary_Filter_Spin_Up() {
    EngineState& E = state;
    const int32_t b = E.curbank;
    const int32_t n = E.nrho * maxnphi;
    const int64_t p2 = E.secondarypower;
    const int64_t a = E.settings.secondaryscale;
    HoughCellStats* cs = E.cellstats;
    int32_t* hb = E.hough[b];

    // Uniform response U: the geometry's share of every cell. It depends only on the image size, so
    // a file of the size of the one before takes it from there.
    if (E.uniformrows != E.nrow || E.uniformcols != E.ncol) {
        Uniform_Exceedances();
        ClearBank(b);
        Hough_Vote(b);
        std::memcpy(E.uniformresponse, hb, sizeof(int32_t) * (size_t)n);
        Clear_Block_Table();
        E.uniformrows = E.nrow;
        E.uniformcols = E.ncol;
    }
    // Until the last loop, level holds the uniform response and not a detection level.
    for (int32_t i = 0; i < n; ++i) cs[i].level = E.uniformresponse[i];

    // Real accumulation R of the 8 most recent pairs.
    Rebuild_Hough_Bank(b);
    const int32_t* R = E.hough[b];
    int32_t umax = 0;
    for (int32_t i = 0; i < n; ++i)
        if (cs[i].level > umax) umax = cs[i].level;
    const int64_t su = ISqrt(umax);
    int64_t cnt = 0, sumR = 0;
    for (int32_t i = 0; i < n; ++i)
        if (cs[i].level == umax) {
            ++cnt;
            sumR += R[i];
        }
    // This test must stay ahead of the divisions by cnt, umax and su.
    if (cnt == 0 || umax <= 0) {
        ScanErrorReport(17);
        EngineStop();
    }
    const int64_t e = sumR / cnt;
    int64_t sumDev = 0;
    for (int32_t i = 0; i < n; ++i)
        if (cs[i].level == umax) sumDev += R[i] - e < 0 ? e - R[i] : R[i] - e;
    const int64_t h = sumDev / cnt;
    // Formed in 64 bits, left to right as in 32-bit arithmetic; equal wherever
    // the 32-bit forms fit.
    for (int32_t i = 0; i < n; ++i) {
        // The best-covered cells give mean e and deviation h; other cells scale the mean by x /
        // umax and the deviation by its root. With p2 = 16, a = 3, e = 80, h = 10, umax = 400 and
        // x = 100, the mean is 320 / 16 = 20 and the level 560 / 16 = 35.
        HoughCellStats& st = cs[i];
        const int64_t x = st.level != 0 ? st.level : 1;
        const int64_t meanacc = (p2 * e) * x / umax;
        const int64_t levelacc = meanacc + (ISqrt(x) * a * p2 * h) / su;
        st.meanacc = (int32_t)meanacc;
        st.levelacc = (int32_t)levelacc;
        st.mean = p2 > 0 ? (int32_t)(meanacc / p2) : 0;
        st.level = p2 > 0 ? (int32_t)(levelacc / p2) : 0;
    }
}

// The branches take 1 + 99 + 1 + 39 + 1 = 141 calls, each stage relying on the thresholds or
// statistics trained before it.
void Filters_Spin_Up() {
    EngineState& E = state;
    if (E.primarysteps == 0) {
        Primary_Filter_Spin_Up();
        ++E.primarysteps;
    } else if (E.primarysteps <= 99) {
        PairEntry& p = E.pairtable[E.curbank][0];
        p.pos[0] = E.ringpos - 2;
        p.pos[1] = E.ringpos - 1;
        Primary_Filter_Frame_Update();
        ++E.primarysteps;
    } else if (E.secondarysteps == 0) {
        Secondary_Filter_Spin_Up();
        ++E.secondarysteps;
    } else if (E.secondarysteps <= 39) {
        Rebuild_Hough_Bank(E.curbank);
        Hough_Cell_Stats_Update(E.curbank);
        ++E.secondarysteps;
    } else if (E.tertiarydone == 0) {
        Rebuild_Hough_Bank(E.curbank);
        // This clears the votes of the rebuild before it, but the threshold updates of both
        // remain.
        Rebuild_Hough_Bank(E.curbank);
        Hough_Cell_Stats_Update(E.curbank);
        Tertiary_Levels_Reset();
        E.tertiarydone = 1;
        const size_t bytes = sizeof(uint16_t) * (size_t)E.slotpixels;
        std::memset(E.absdiff, 0, bytes);
        ClearExcessImage(0, 0);
        ClearExcessImage(1, 0);
        E.spinning = 0;
    }
}

} // namespace engine
