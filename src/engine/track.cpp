// Track measurement along an examined Hough peak's line: swath rasterisation,
// per-frame exceedance lists, the speed search, mle and bin, the peak-frame
// sums and the shear refinement of the line.
#include "engine/track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/engine_state.h"

namespace engine {

namespace {

// Turns a line given as rho and phi into an ordered pixel list in the shared engine state and
// measures a moving streak along it. Build_Swath sorts exceedances on those pixels into per-frame
// records, Velocity_Search stacks the records into a step and a start offset, and Track_MLE_BIN
// and Track_Magnitude use these two to pick each frame's track pixels. Track_MLE_BIN reads the
// swath left by Build_Swath, so it must run before Track_Magnitude, which rasterises another
// width. Refine_Rho_Phi also overwrites the swath and belongs before Build_Swath. Lines obey rho =
// cos(phi) * (col - colcenter) - sin(phi) * (row - rowcenter).
constexpr float kPiF = 3.1415926f;
constexpr int32_t kVelOrigin = 1120; // histogram index of along coordinate 0 at shift 0
constexpr int32_t kMaxSpeed = 70;    // trial speeds run over -70..70 pixels per frame
constexpr int32_t kAlongSpan = 720;  // the shortest along-line span of the speed search

inline int32_t Along(const EngineState& E, int32_t i) {
    // The coordinate that advances along the line: the row for lines under 45 degrees, the column
    // otherwise. It depends on the latest Line_Swath_Pixels call, which sets swathbyrow.
    return E.swathbyrow ? E.swath[i].row : E.swath[i].col;
}

inline int32_t RingPos(int32_t pos) {
    // The second modulo is needed because % keeps the sign of a negative position: -1 becomes
    // fg_nbuf - 1.
    return ((pos % fg_nbuf) + fg_nbuf) % fg_nbuf;
}

// Ring slot of frame j (0..15) of bank b's accumulation.
inline const uint16_t* FrameOf(const EngineState& E, int32_t bank, int32_t j) {
    // Each pair holds two frames, so frame 5 is pos[1] of pair 2.
    return RingSlot(RingPos(E.pairtable[bank][j >> 1].pos[j & 1]));
}

// The two sheared-profile score at (angle m, column x); columns beyond the
// angle's last one hold nothing.
inline int64_t ShearScore(const EngineState& E, int32_t m, int32_t x, int32_t lastcol, int64_t t) {
    if (x < 0 || x > lastcol) return 0;
    // Taking off t for each contributing cell lets columns built from different numbers of rows be
    // compared: sum 500 over 40 cells with t = 5 scores 300.
    return (int64_t)E.shearsum[m][x] - (int64_t)E.shearcount[m][x] * t;
}

} // namespace

// Steps along the axis nearer to the line and solves for the other coordinate. For phi within
// -90..90 this keeps the divisor (cos or sin) at about 0.7 or more in size and moves the centre by
// at most one pixel per step. The previous swath is replaced, and its order, rising along
// coordinate, is what lets Refine_Rho_Phi take its range from the first and last entries.
int32_t Line_Swath_Pixels(float rho, float phi, int32_t c) {
    EngineState& E = state;
    int32_t n = 0;
    E.swathbyrow = std::fabs(phi) < 45.0f;
    if (!std::isfinite(rho) || !std::isfinite(phi)) {
        E.nswath = 0;
        return 0;
    }
    const float ph = phi * kPiF / 180.0f;
    const float s = std::sin(ph), co = std::cos(ph);
    const int32_t nrow = E.nrow, ncol = E.ncol;
    if (E.swathbyrow) {
        // The line's column at row 0; the added 0.5 makes the integer cast below round to the
        // nearest pixel for non-negative values.
        float m = (rho - E.rowcenter * s) / co + E.colcenter + 0.5f;
        const float dm = s / co;
        for (int32_t j = 0; j < nrow; ++j, m += dm) {
            const int32_t o = (int32_t)m;
            // Clipping also handles a line outside the image: a centre of -5 with half-width 1
            // gives k0 = 0 and k1 = -4, so the inner loop adds nothing.
            const int32_t k0 = o - c < 0 ? 0 : o - c;
            const int32_t k1 = o + c >= ncol ? ncol - 1 : o + c;
            for (int32_t k = k0; k <= k1; ++k) {
                E.swath[n] = {(int16_t)j, (int16_t)k, (int16_t)o};
                E.swathring[n] = j * E.stride + k;
                E.swathimg[n] = j * E.stride + k;
                ++n;
            }
        }
    } else {
        // The same line equation solved for the row at column 0. At phi = 90 the step is
        // practically 0 and the row stays at rowcenter - rho.
        float m = E.rowcenter + 0.5f - (rho + co * E.colcenter) / s;
        const float dm = co / s;
        for (int32_t j = 0; j < ncol; ++j, m += dm) {
            const int32_t o = (int32_t)m;
            const int32_t k0 = o - c < 0 ? 0 : o - c;
            const int32_t k1 = o + c >= nrow ? nrow - 1 : o + c;
            for (int32_t k = k0; k <= k1; ++k) {
                E.swath[n] = {(int16_t)k, (int16_t)j, (int16_t)o};
                E.swathring[n] = k * E.stride + j;
                E.swathimg[n] = k * E.stride + j;
                ++n;
            }
        }
    }
    E.nswath = n;
    return n;
}

// Each filled pair feeds two lists, 2k for pixels brighter in its first frame and 2k + 1 for those
// brighter in its second. Both sources produce the same record form: along coordinate, excess over
// the threshold, threshold.
void Build_Swath(int32_t bank, float rho, float phi) {
    EngineState& E = state;
    const int32_t n = Line_Swath_Pixels(rho, phi, E.velmlelimit);
    // Nearest Hough angle (the first on a tie), for the angle acceptance.
    int32_t best = 0;
    float bestd = std::fabs(E.phideg[0] - phi);
    for (int32_t m = 1; m < E.nphi; ++m) {
        const float dd = std::fabs(E.phideg[m] - phi);
        if (dd < bestd) {
            bestd = dd;
            best = m;
        }
    }
    E.swathphiindex = (int16_t)best;
    // Unfilled pairs are skipped below, so their counts must be cleared here or the speed search
    // would stack records of an earlier line.
    for (int32_t j = 0; j < 16; ++j) E.nframelist[j] = 0;
    // The lists are sized for a whole swath of half-width 1, so no exceedance is
    // ever dropped.
    for (int32_t k = 0; k < 8; ++k) {
        if (!E.pairtable[bank][k].filled) continue;
        EngineState::TrackRecord* earlier = E.framelist[2 * k];
        EngineState::TrackRecord* later = E.framelist[2 * k + 1];
        int32_t ne = 0, nl = 0;
        if (E.settings.velmleflag == 0) {
            const uint16_t* A = RingSlot(RingPos(E.pairtable[bank][k].pos[0]));
            const uint16_t* B = RingSlot(RingPos(E.pairtable[bank][k].pos[1]));
            for (int32_t i = 0; i < n; ++i) {
                const int32_t a = A[E.swathring[i]], b = B[E.swathring[i]];
                const int32_t t = E.thr[E.swathimg[i]];
                // Only a difference strictly above the threshold counts: a = 120, b = 90, t = 20
                // gives an excess of 10 in the earlier list.
                const int32_t w = std::abs(a - b) - t;
                if (w <= 0) continue;
                if (a > b)
                    earlier[ne++] = {Along(E, i), w, t};
                else
                    later[nl++] = {Along(E, i), w, t};
            }
        } else {
            const uint16_t* X = ExcessImage(bank, k);
            const uint64_t* bits = ExcessBitsRow(bank, k, 0);
            const int32_t words = E.excesswords;
            for (int32_t i = 0; i < n; ++i) {
                // Most swath pixels hold no exceedance: their bit says so without a look at the image.
                if (!ExcessBit(bits + E.swath[i].row * words, E.swath[i].col)) continue;
                const int32_t v = X[E.swathimg[i]];
                if (v < 1) continue;
                // Bit 15 tells which frame was brighter and the low 15 bits, doubled, are the
                // excess: 0x8005 becomes 10 in the later list.
                const int32_t w = (v & 0x7FFF) * 2;
                const int32_t t = E.thr[E.swathimg[i]];
                if (v & 0x8000)
                    later[nl++] = {Along(E, i), w, t};
                else
                    earlier[ne++] = {Along(E, i), w, t};
            }
        }
        E.nframelist[2 * k] = ne;
        E.nframelist[2 * k + 1] = nl;
    }
}

// For each trial speed the frames are shifted by speed times frame number and summed into one
// histogram; the right speed piles the streak into a window as wide as one frame's movement. A
// coarse pass is followed by a fine one around its winner. Needs the lists and the swath of
// Build_Swath for the same line.
void Velocity_Search(float rho, float phi) {
    EngineState& E = state;
    int32_t* bins = E.velbins;
    float bestscore = 0.0f;
    // The speed that stands when no trial scores above 0, as with empty lists; minhalflength 2
    // gives 5.
    int32_t o = 2 * E.settings.minhalflength + 1;
    int32_t bestx = kVelOrigin;
    // Along coordinates run over the rows or the columns: the window search covers the longer side,
    // and at least the 720 pixels the search always had.
    const int32_t span = std::max(kAlongSpan, std::max((int32_t)E.nrow, (int32_t)E.ncol));

    auto trial = [&](int32_t e) {
        const int32_t M = std::abs(e);
        // Negative speeds shift frame 15 down by 15 * |e|, at most 1050, so the origin of 1120
        // keeps the lowest index at 70.
        const int32_t lo = e < 0 ? kVelOrigin + 15 * e : kVelOrigin;
        const int32_t hi = e < 0 ? kVelOrigin + span : kVelOrigin + span + 15 * e;
        // Clears M bins past hi as well, because the last windows read beyond the highest bin a
        // record can reach.
        std::memset(bins + lo, 0, sizeof(int32_t) * (size_t)(hi + M - lo));
        for (int32_t j = 0; j < 16; ++j) {
            const EngineState::TrackRecord* r = E.framelist[j];
            const int32_t nr = E.nframelist[j];
            const int32_t base = kVelOrigin + e * j;
            for (int32_t i = 0; i < nr; ++i) bins[base + r[i].along] += r[i].excess;
        }
        int64_t S = 0;
        for (int32_t x = lo; x < lo + M; ++x) S += bins[x];
        int64_t best = S;
        int32_t bx = lo;
        for (int32_t x = lo + 1; x < hi; ++x) {
            // Slides the window by one bin instead of summing it again. At speed 0 the added and
            // removed bin are the same, so the sum stays 0 and that speed cannot win.
            S += (int64_t)bins[x + M - 1] - bins[x - 1];
            if (S > best) {
                best = S;
                bx = x;
            }
        }
        // A wider window collects more background, so its sum is divided by sqrt(M) + 1: 300 at
        // speed 4 scores 100. At speed 1 the divisor of 10000 turns the same sum into 0.03, so it
        // wins only when hardly anything else scores.
        const float score = M >= 2 ? (float)best / (std::sqrt((float)M) + 1.0f) : (float)best / 10000.0f;
        // The strict comparison keeps the speed tried first on a tie.
        if (score > bestscore) {
            bestscore = score;
            o = e;
            bestx = bx;
        }
    };
    // The step grows with the speed: -70, -62, -55, -49, -44, and single steps near 0.
    for (int32_t e = -kMaxSpeed; e <= kMaxSpeed; e += std::abs(e) / 10 + 1) trial(e);
    {
        // The margin covers the gaps left by the coarse steps: a winner of 30 is searched again
        // from 25 to 35.
        const int32_t f = std::abs(o / 10);
        int32_t e0 = o - f - 2, e1 = o + f + 2;
        if (e0 < -kMaxSpeed) e0 = -kMaxSpeed;
        if (e1 > kMaxSpeed) e1 = kMaxSpeed;
        for (int32_t e = e0; e <= e1; ++e) trial(e);
    }
    // A winner at the edge of the range may only be the slope of a peak outside it, so it is
    // turned into speed 0, which leaves every track segment empty.
    const int32_t u = (o == -kMaxSpeed || o == kMaxSpeed) ? 0 : o;
    // From here on a pixel belongs to the track in frame j when 0 <= along + v + j * u < |u|. With
    // u = 5 and v = -180 frame 0 covers 180..184 and frame 1 covers 175..179, so a positive step
    // means a falling along coordinate.
    const int32_t v = kVelOrigin - bestx;
    E.swathstep = (int16_t)u;
    E.swathstart = (int16_t)v;

    const float ph = phi * kPiF / 180.0f;
    const float sn = std::sin(ph), cs = std::cos(ph);
    const bool steep = std::fabs(phi) >= 45.0f;
    // The movement over two frames, converted from the along axis to the line itself and keeping
    // its sign: u = -10 at phi = 60 gives 23.
    E.length = (int16_t)(steep ? (int32_t)(-2.0f * u / sn) : (int32_t)(-2.0f * u / cs));

    // Peak frame: the frame whose track segment holds the largest excess. Without
    // any (always so for a speed of 0) the previous peak's frame stands.
    const int32_t au = std::abs(u);
    int64_t bestsum = 0;
    for (int32_t j = 0; j < 16; ++j) {
        const EngineState::TrackRecord* r = E.framelist[j];
        const int32_t nr = E.nframelist[j];
        const int32_t t = v + j * u;
        int64_t sum = 0;
        for (int32_t i = 0; i < nr; ++i) {
            const int32_t a = r[i].along + t;
            if (a >= 0 && a < au) sum += r[i].excess;
        }
        if (sum > bestsum) {
            bestsum = sum;
            E.peakframe = (int16_t)j;
        }
    }
    const int32_t pf = E.peakframe;
    const EngineState::TrackRecord* r = E.framelist[pf];
    const int32_t nr = E.nframelist[pf];
    int32_t I;
    int32_t peakvalue = 0;
    if (nr == 0) {
        // An empty peak-frame list has no record to point at: the middle of the
        // swath is used.
        I = E.nswath > 0 ? Along(E, E.nswath / 2) : 0;
    } else {
        // Stands, with peakvalue 0, when no record of the peak frame lies inside the track
        // segment.
        I = r[0].along;
        const int32_t t = v + pf * u;
        for (int32_t i = 0; i < nr; ++i) {
            const int32_t a = r[i].along + t;
            if (a >= 0 && a < au && r[i].excess > peakvalue) {
                peakvalue = r[i].excess;
                I = r[i].along;
            }
        }
    }
    E.peakvalue = (int16_t)(peakvalue > 32767 ? 32767 : peakvalue);
    // The signed distance along the line from the point nearest the image centre. Row and column
    // are then computed from rho and Q, so the stored peak lies on the line even if the brightest
    // pixel was beside it.
    const float Q = steep ? (float)(int32_t)(((float)I - E.colcenter - rho * cs) / sn)
                          : (float)(int32_t)(((float)I - E.rowcenter + sn * rho) / cs);
    E.peakpos = (int16_t)Q;
    E.peakrow = (int16_t)(int32_t)(E.rowcenter - (sn * rho - cs * Q));
    E.peakcol = (int16_t)(int32_t)(E.colcenter + (cs * rho + sn * Q));
}

// Compares every track pixel with the same pixel one frame earlier and weights the difference by 1
// / threshold squared, so noisy pixels count less. Works on the swath, step and start left by the
// two preceding stages; a step of 0 selects no pixels and gives -99 for both values.
void Track_MLE_BIN(int32_t bank, float /*phi*/) {
    EngineState& E = state;
    const int32_t u = E.swathstep, v = E.swathstart, au = std::abs(u);
    double W = 0.0, V = 0.0;
    int32_t n = 0, e = 0;
    for (int32_t j = 0; j < 16; ++j) {
        if (!E.pairtable[bank][j >> 1].filled) continue;
        const int32_t t = v + j * u;
        const uint16_t* F = FrameOf(E, bank, j);
        // Adding 15 and masking steps back one frame within the 16; frame 0 is paired with frame
        // 15.
        const uint16_t* P = FrameOf(E, bank, (j + 15) & 15);
        for (int32_t i = 0; i < E.nswath; ++i) {
            const int32_t a = Along(E, i) + t;
            if (a < 0 || a >= au) continue;
            const int32_t th = E.thr[E.swathimg[i]];
            // Such a threshold cannot be used as a divisor below.
            if (th <= 0) continue;
            const int32_t d = (int32_t)F[E.swathring[i]] - (int32_t)P[E.swathring[i]];
            const double inv = 1.0 / ((double)th * (double)th);
            W += inv;
            V += d * inv;
            ++n;
            if (std::abs(d) > th) ++e;
        }
    }
    const double D = V * E.settings.kprimary * 0.25;
    // With 100 pixels, threshold 10, difference 20 and kprimary 4, V is 20, W is 1 and D is 20, so
    // mle is 10 * log10(400 / 100), about 6.02. Fewer than 5 exceedances give -99.
    E.mle = (D != 0.0 && W * n != 0.0 && e >= 5) ? 10.0 * std::log10(D * D / (W * n)) : -99.0;
    // The share of track pixels over their threshold in decibels: 5 of 50 gives -10.
    E.bin = (e >= 5 && n > 0) ? 10.0 * std::log10((double)e / n) : -99.0;
}

// Sums raw pixel values over one and the same set of pixels in both frames, so the two sums can be
// compared directly. Both are 0 when the peak frame's pair is not filled or the step is 0.
void Track_Magnitude(int32_t bank, float rho, float phi) {
    EngineState& E = state;
    Line_Swath_Pixels(rho, phi, E.maginteglimit);
    const int32_t j = E.peakframe;
    int32_t peaksum = 0, prevsum = 0;
    if (E.pairtable[bank][j >> 1].filled) {
        const int32_t t = E.swathstart + j * E.swathstep, au = std::abs(E.swathstep);
        const uint16_t* F = FrameOf(E, bank, j);
        const uint16_t* P = FrameOf(E, bank, (j + 15) & 15);
        for (int32_t i = 0; i < E.nswath; ++i) {
            const int32_t a = Along(E, i) + t;
            if (a < 0 || a >= au) continue;
            peaksum += F[E.swathring[i]];
            prevsum += P[E.swathring[i]];
        }
    }
    E.peaksum = peaksum;
    E.prevsum = prevsum;
}

// Straightens the swath into a profile of along rows and across columns, then shifts its rows by
// each trial angle's offsets and adds them up. A streak slightly tilted against the line lines up
// in one column at the matching angle, which gives the correction to phi and rho.
void Refine_Rho_Phi(int32_t bank, float rho, float phi, float* rhoOut, float* phiOut) {
    EngineState& E = state;
    const int32_t K = E.settings.refineswath;
    const int32_t g =
        E.settings.angleshift < 0 ? 0 : (E.settings.angleshift > 15 ? 15 : E.settings.angleshift);
    const int32_t width = 2 * K + 1;
    const int32_t n = Line_Swath_Pixels(rho, phi, K);
    if (n == 0) {
        *rhoOut = 0.0f;
        *phiOut = 0.0f;
        return;
    }
    // Rows of the profile are grouped by 2^g along coordinates: with g = 2, coordinates 100..103
    // share row 25.
    const int32_t first = Along(E, 0) >> g;
    const int32_t last = Along(E, n - 1) >> g;
    for (int32_t i = first; i <= last; ++i) std::memset(E.profile[i], 0, sizeof(int32_t) * width);
    for (int32_t k = 0; k < 8; ++k) {
        if (!E.pairtable[bank][k].filled) continue;
        const uint16_t* X = ExcessImage(bank, k);
        const uint64_t* bits = ExcessBitsRow(bank, k, 0);
        const int32_t words = E.excesswords;
        for (int32_t i = 0; i < n; ++i) {
            // A pixel without exceedance adds 0: only the set bits are looked at.
            if (!ExcessBit(bits + E.swath[i].row * words, E.swath[i].col)) continue;
            const int32_t v = X[E.swathimg[i]];
            // Values with bit 15 set, brighter in the pair's later frame, are left out of the
            // profile.
            if (v >= 0x8000) continue;
            const int32_t across = (E.swathbyrow ? E.swath[i].col : E.swath[i].row) - E.swath[i].centre;
            E.profile[Along(E, i) >> g][across + K] += 2 * v;
        }
    }
    int64_t total = 0;
    for (int32_t i = first; i <= last; ++i)
        for (int32_t j = 0; j < width; ++j) total += E.profile[i][j];
    // The mean per profile cell, the background level that each column's score is measured
    // against.
    const int64_t t = total / ((int64_t)(last - first + 1) * width);

    const int32_t nangles = E.settings.nangles;
    int32_t bm = 0, bx = 0;
    int64_t bestscore = 0;
    for (int32_t m = 0; m < nangles; ++m) {
        const int32_t lastcol = E.presum[m][last - first] + 2 * K;
        std::memset(E.shearsum[m], 0, sizeof(int32_t) * (lastcol + 1));
        std::memset(E.shearcount[m], 0, sizeof(int32_t) * (lastcol + 1));
        const bool rising = E.angletable[m] >= 0.0;
        for (int32_t i = first; i <= last; ++i) {
            // Falling angles take their offsets from the far end, so shifts stay non-negative and
            // the unshifted row is the last one instead of the first. The choice of the reference
            // pixel further down relies on this.
            const int32_t s = rising ? E.presum[m][i - first] : E.presum[m][last - i];
            int32_t* sums = E.shearsum[m] + s;
            int32_t* counts = E.shearcount[m] + s;
            const int32_t* prof = E.profile[i];
            for (int32_t j = 0; j < width; ++j) {
                sums[j] += prof[j];
                counts[j] += 1;
            }
        }
        for (int32_t x = 0; x <= lastcol; ++x) {
            // Columns near the edges are met by few rows, and one bright pixel could dominate
            // them.
            if (E.shearcount[m][x] <= width) continue;
            const int64_t score = (int64_t)E.shearsum[m][x] - (int64_t)E.shearcount[m][x] * t;
            if (score > bestscore) {
                bestscore = score;
                bm = m;
                bx = x;
            }
        }
    }
    auto lastcolOf = [&](int32_t m) { return E.presum[m][last - first] + 2 * K; };

    // Angle: score-weighted mean of the best angle and its two neighbours at the
    // best column.
    double slant = nangles > 0 ? E.angletable[bm] : 0.0;
    if (nangles > 0) {
        double sw = 0.0, swa = 0.0;
        for (int32_t m = bm - 1; m <= bm + 1; ++m) {
            if (m < 0 || m >= nangles) continue;
            const double sc = (double)ShearScore(E, m, bx, lastcolOf(m), t);
            sw += sc;
            swa += sc * E.angletable[m];
        }
        if (sw != 0.0) slant = swa / sw;
        // Neighbour scores can be negative and push the weighted mean far away; beyond half an
        // angle step the best table angle is used.
        if (std::fabs(slant - E.angletable[bm]) > 0.5 * E.anglestep) slant = E.angletable[bm];
    }
    // Offset: three-point interpolation across the best column.
    double across = (double)bx - K;
    if (nangles > 0) {
        const int32_t lc = lastcolOf(bm);
        const double L = bx >= 1 ? (double)ShearScore(E, bm, bx - 1, lc, t) : 0.0;
        const double C = (double)ShearScore(E, bm, bx, lc, t);
        const double R = bx < lc ? (double)ShearScore(E, bm, bx + 1, lc, t) : 0.0;
        const double den = L + C + R;
        // Scores of 20, 100 and 40 move the column by (40 - 20) / 160 = 0.125. The test below is
        // written so that it also rejects a NaN.
        double f = den != 0.0 ? (R - L) / den : 0.0;
        if (!(f >= -0.5 && f <= 0.5)) f = 0.0;
        across = f + bx - K;
    }

    const double pi = E.pi;
    const double ph = (double)phi * pi / 180.0;
    const double T = std::tan(ph), sn = std::sin(ph), cs = std::cos(ph);
    const double ts = std::tan(slant);
    // The end of the swath whose row was not shifted, where the across offset applies directly.
    const EngineState::SwathPixel& ref = slant < 0.0 ? E.swath[n - 1] : E.swath[0];
    double a, r0, c0;
    if (std::fabs(phi) < 45.0f) {
        // The shift takes tan(slant) off the line's slope in columns per row. In the other branch
        // the slope is in rows per column, 1 / T - ts, whose inverse is T / (1 - T * ts); a zero
        // denominator means 90 degrees.
        a = std::atan(T - ts);
        r0 = ref.row;
        c0 = (rho + sn * (r0 - E.rowcenter)) / cs + across + E.colcenter;
    } else {
        const double den = 1.0 - T * ts;
        a = den != 0.0 ? std::atan(T / den) : pi / 2.0;
        c0 = ref.col;
        r0 = (cs * (c0 - E.colcenter) - rho) / sn + E.rowcenter + across;
    }
    // Rho is computed again for the new angle through the reference point, then held within the
    // range of the rho table.
    double newrho = std::cos(a) * (c0 - E.colcenter) - std::sin(a) * (r0 - E.rowcenter);
    const double rlim = E.rhovalue[E.nrho - 1];
    if (newrho > rlim) newrho = rlim;
    if (newrho < -rlim) newrho = -rlim;
    *rhoOut = (float)newrho;
    *phiOut = (float)(a * 180.0 / pi);
}

} // namespace engine
