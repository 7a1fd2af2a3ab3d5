// Hough stage: block hashing of exceedances, pairwise voting, the peak search
// with its thinning, the sub-cell peak location and the detection rule.
#include "engine/hough.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine_state.h"
#include "engine/track.h"

namespace engine {

void Clear_Block_Table() {
    EngineState& E = state;
    // Only blocks listed as occupied can hold a nonzero counter.
    for (int32_t i = 0; i < E.noccupied; ++i) E.blkcount[E.occupied[i]] = 0;
    E.noccupied = 0;
}

void Hash_Row_Exceedances(int32_t row) {
    EngineState& E = state;
    const int32_t n = E.nrowexc;
    const int32_t blkbase = (row >> 2) * maxblkcol;
    const int16_t key0 = HashKey(row, 0);
    for (int32_t i = 0; i < n; ++i) {
        const ExceedanceRecord& x = E.rowexc[i];
        const int32_t col = x.col;
        const int32_t blk = blkbase + (col >> 2);
        const int32_t cnt = E.blkcount[blk];
        if (cnt == 0) E.occupied[E.noccupied++] = blk;
        E.blkrec[blk].entry[cnt] = {(int16_t)row, (int16_t)col, (int16_t)(key0 + col), x.excess};
        E.blkcount[blk] = (uint8_t)(cnt + 1);
    }
}

// The row becomes the row's exceedances' signhalf values and 0 elsewhere. Only the pixels the row held
// (its set bits) are cleared, and only the new exceedances written, so a sparse row costs little.
void Store_Excess_Row(int32_t row, int32_t slot, int32_t bank) {
    EngineState& E = state;
    uint16_t* img = ExcessImage(bank, slot) + (size_t)row * E.stride;
    uint64_t* bits = ExcessBitsRow(bank, slot, row);
    for (int32_t w = 0; w < E.excesswords; ++w) {
        for (uint64_t x = bits[w]; x != 0; x &= x - 1) img[64 * w + __builtin_ctzll(x)] = 0;
        bits[w] = 0;
    }
    for (int32_t i = 0; i < E.nrowexc; ++i) {
        const ExceedanceRecord& x = E.rowexc[i];
        if (x.signhalf == 0) continue;
        img[x.col] = x.signhalf;
        bits[x.col >> 6] |= (uint64_t)1 << (x.col & 63);
    }
}

void Hough_Vote_Blocks(int32_t bank, int32_t first, int32_t end) {
    EngineState& E = state;
    int32_t* acc = E.hough[bank];
    const int32_t nblkrow = E.nblkrow, nblkcol = E.nblkcol;
    const int16_t* kphi = E.kphi;
    const int32_t bits = E.rhobits;
    for (int32_t i = first; i < end; ++i) {
        const int32_t blk = E.occupied[i];
        const int32_t br = blk / maxblkcol, bc = blk - br * maxblkcol;
        // Forward neighbours: the block itself, then (0,+1), (+1,-1), (+1,0),
        // (+1,+1).
        int32_t nb[5];
        int32_t nnb = 0;
        nb[nnb++] = blk;
        if (bc + 1 < nblkcol) nb[nnb++] = blk + 1;
        if (br + 1 < nblkrow) {
            if (bc >= 1) nb[nnb++] = blk + maxblkcol - 1;
            nb[nnb++] = blk + maxblkcol;
            if (bc + 1 < nblkcol) nb[nnb++] = blk + maxblkcol + 1;
        }
        const int32_t np = E.blkcount[blk];
        for (int32_t p = 0; p < np; ++p) {
            const BlockEntry& ep = E.blkrec[blk].entry[p];
            const int16_t* rowrho = E.rowrho[ep.row];
            const int16_t* colrho = E.colrho[ep.col];
            const int16_t keyp = ep.key;
            const int32_t wp = ep.weight;
            for (int32_t t = 0; t < nnb; ++t) {
                const int32_t q0 = t == 0 ? p + 1 : 0;
                const int32_t nq = E.blkcount[nb[t]];
                const BlockEntry* rq = E.blkrec[nb[t]].entry;
                for (int32_t q = q0; q < nq; ++q) {
                    // Keys wrap in 16 bits on tall images; the difference of two nearby pixels'
                    // keys is their true displacement modulo 2^16, so it is taken in 16 bits.
                    const int32_t m = kphi[hashbase + (int16_t)(uint16_t)(rq[q].key - keyp)];
                    const int32_t rhobin = ((int32_t)rowrho[m] + (int32_t)colrho[m]) >> bits;
                    acc[CellIndex(rhobin, m)] += wp + rq[q].weight;
                }
            }
        }
    }
}

void Hough_Vote(int32_t bank) {
    Hough_Vote_Blocks(bank, 0, state.noccupied);
}

void Hough_Merge_Banks() {
    EngineState& E = state;
    int32_t* dst = E.hough[E.donebank];
    const int32_t* src = E.hough[E.curbank];
    const int32_t n = E.nrho * maxnphi;
    for (int32_t i = 0; i < n; ++i) dst[i] += src[i];
}

void Hough_Peak_Search(int32_t mode, int32_t bank) {
    EngineState& E = state;
    const int32_t* acc = E.hough[bank];
    const int32_t a = E.settings.secondaryscale;
    const int32_t nphi = E.nphi;
    int32_t n = 0;
    for (int32_t r = 0; r < E.nrho; ++r) {
        const float rhoabs = std::fabs(E.rhovalue[r]);
        for (int32_t m = 0; m < nphi; ++m) {
            const int32_t idx = CellIndex(r, m);
            const int32_t c = acc[idx];
            const HoughCellStats& st = E.cellstats[idx];
            if (mode == 0 && !(c > st.level)) continue;
            if (!(rhoabs < E.phiextent[m])) continue;
            double e = (double)(c - st.mean);
            const int32_t spread = st.level - st.mean;
            if (spread >= a) e = (double)a * (double)(c - st.mean) / (double)spread;
            // Kept in decreasing order; among equal values the earlier-found cell
            // stays ahead.
            int32_t pos = n;
            while (pos > 0 && E.peaks[pos - 1].value < e) --pos;
            if (pos >= maxpeaklist) continue;
            int32_t last = n < maxpeaklist ? n : maxpeaklist - 1;
            for (int32_t j = last; j > pos; --j) E.peaks[j] = E.peaks[j - 1];
            E.peaks[pos].rhobin = (int16_t)r;
            E.peaks[pos].phiindex = (int16_t)m;
            E.peaks[pos].value = e;
            if (n < maxpeaklist) ++n;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        Hough_Peak_Centroid(bank, E.peaks[i].rhobin, E.peaks[i].phiindex, &E.peaks[i].rho, &E.peaks[i].phi);

    // Thinning of near-identical peaks: the first two of a cluster survive, later
    // members go while more than the examined number of peaks remain.
    const int32_t examined = 4 * E.peaks_per_call;
    if (n > examined) {
        bool mark[maxpeaklist] = {};
        bool drop[maxpeaklist] = {};
        int32_t remaining = n;
        for (int32_t j = 1; j < n; ++j) {
            for (int32_t k = 0; k < j; ++k) {
                if (drop[k]) continue;
                if (std::fabs(E.peaks[j].rho - E.peaks[k].rho) < 5.0f &&
                    std::fabs(E.peaks[j].phi - E.peaks[k].phi) < 6.0f) {
                    if (mark[k] && remaining > examined) {
                        drop[j] = true;
                        --remaining;
                    }
                    mark[k] = true;
                    mark[j] = true;
                }
            }
        }
        int32_t kept = 0;
        for (int32_t j = 0; j < n; ++j)
            if (!drop[j]) E.peaks[kept++] = E.peaks[j];
        n = kept;
    }
    // A non-positive normalised value (a level below the mean) has no decibel
    // value; it is given the engine's "not formed" value rather than a NaN.
    for (int32_t i = 0; i < n; ++i)
        E.peaks[i].value = E.peaks[i].value > 0.0 ? 20.0 * std::log10(E.peaks[i].value) : -99.0;
    E.npeaks = (int16_t)n;
}

// Peaks near the ends of the grid: the rho window is cut to the grid (the
// peak's own cell always stays in it), and the angle window continues across
// the ends of the angle set, where the line (rho, phi) is the line (-rho, phi
// -/+ 180): a neighbour beyond index nphi - 1 reads index (k - nphi) from the
// mirrored rho row and counts with phideg + 180, one below index 0 reads index
// (k + nphi) from the mirrored row with phideg - 180. With no cell of positive
// weight the peak keeps its own cell's rho and angle.
void Hough_Peak_Centroid(int32_t bank, int32_t rhobin, int32_t phiindex, float* rho, float* phi) {
    EngineState& E = state;
    const int32_t* acc = E.hough[bank];
    const int32_t nrho = E.nrho, nphi = E.nphi;
    double su = 0.0, srho = 0.0, sphi = 0.0;
    for (int32_t i = rhobin - 2; i <= rhobin + 2; ++i) {
        if (i < 0 || i >= nrho) continue;
        for (int32_t k = phiindex - 2; k <= phiindex + 2; ++k) {
            int32_t cellrow = i, m = k;
            double angle;
            if (k < 0) {
                m = k + nphi;
                cellrow = nrho - 1 - i;
                angle = (double)E.phideg[m] - 180.0;
            } else if (k >= nphi) {
                m = k - nphi;
                cellrow = nrho - 1 - i;
                angle = (double)E.phideg[m] + 180.0;
            } else {
                angle = E.phideg[m];
            }
            const int32_t idx = CellIndex(cellrow, m);
            const HoughCellStats& st = E.cellstats[idx];
            const double denom = (double)st.level - (double)st.mean + 1.0;
            if (denom == 0.0) continue;
            const double u = ((double)acc[idx] - (double)st.mean) / denom;
            if (!(u > 0.0)) continue;
            su += u;
            srho += u * E.rhovalue[i];
            sphi += u * angle;
        }
    }
    double r, p;
    if (su > 0.0) {
        r = srho / su;
        p = sphi / su;
    } else {
        r = E.rhovalue[rhobin];
        p = E.phideg[phiindex];
    }
    const double rlim = E.rhovalue[nrho - 1];
    if (r > rlim) r = rlim;
    if (r < -rlim) r = -rlim;
    if (p > 90.0) {
        p -= 180.0;
        r = -r;
    } else if (p < -90.0) {
        p += 180.0;
        r = -r;
    }
    *rho = (float)r;
    *phi = (float)p;
}

void Hough_Detect(int32_t d) {
    EngineState& E = state;
    const ScanSettings& s = E.settings;
    const int32_t b = E.donebank;
    if (d == 0) E.workingcount[b] = 0;
    const double mlethreshold = s.kmle * E.mlespread * 0.5 + E.mlemean;
    const double binthreshold = s.kbin * E.binspread * 0.5 + E.binmean;
    PeakEntry& pk = E.peaks[d];
    float rho = pk.rho, phi = pk.phi;
    if (s.velmleflag != 0) {
        Refine_Rho_Phi(b, rho, phi, &rho, &phi);
        Refine_Rho_Phi(b, rho, phi, &rho, &phi);
        pk.rho = rho;
        pk.phi = phi;
        Build_Swath(b, rho, phi);
    } else {
        Build_Swath(b, rho, phi);
    }
    Velocity_Search(rho, phi);
    Track_MLE_BIN(b, phi);

    bool acceptable;
    if (s.horizontalreject == 0)
        acceptable = true;
    else if (s.horizontalreject == 1) {
        const float nearest = E.phideg[E.swathphiindex];
        acceptable = !(nearest == 90.0f || nearest == -90.0f);
    } else
        acceptable = false;

    const int32_t h = std::abs(E.length / 2);
    const double mle = E.mle, bin = E.bin;
    bool detected = false;
    if (h >= s.minhalflength) {
        if (h >= 4)
            detected = mle > mlethreshold && bin > binthreshold;
        else if (h == 3)
            detected = mle > mlethreshold + 0.5 && bin > binthreshold + 0.5;
        else if (h == 2)
            detected = mle > mlethreshold + 1.5 && bin > binthreshold + 1.5;
        else if (h == 1)
            detected = mle > mlethreshold + 2.0 && bin > binthreshold + 2.0;
        if (!detected && pk.value > s.hnrthreshold && mle > -90.0 && bin > -90.0) {
            detected = true;
            std::printf("            Hough detect hnr = %f \n", pk.value);
        }
    }
    if (E.peakObserver)
        E.peakObserver(PeakReport{E.filecount, rho, phi, (float)pk.value, h, mle, mlethreshold, bin,
                                  binthreshold, E.peakrow, E.peakcol, detected && acceptable});
    if (!detected || !acceptable) return;

    Track_Magnitude(b, rho, phi);
    StreakCandidate& c = E.working[b][E.workingcount[b]];
    std::memset(&c, 0, sizeof c);
    c.status = 1;
    c.rho = rho;
    c.phi = phi;
    c.hnr = (float)pk.value;
    c.mle = (float)mle;
    c.bin = (float)bin;
    c.peaksum = E.peaksum;
    c.prevsum = E.prevsum;
    c.length = E.length;
    c.peakpos = E.peakpos;
    c.swathstart = E.swathstart;
    c.swathstep = E.swathstep;
    c.peakframe = E.peakframe;
    const int32_t j = E.peakframe;
    const int32_t pos = E.pairtable[b][j >> 1].pos[j & 1];
    c.framenumber = E.filecount - ((((E.ringpos - pos) % fg_nbuf) + fg_nbuf) % fg_nbuf);
    c.peakrow = E.peakrow;
    c.peakcol = E.peakcol;
    c.peakvalue = E.peakvalue;
    if (E.workingcount[b] < maxpeaklist) ++E.workingcount[b];
    E.found = 1;
}

} // namespace engine
