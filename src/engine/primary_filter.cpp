// Primary filter and exceedance extraction: per-pixel thresholds, the row scan
// of a frame pair and the spin-up of the thresholds.
#include "engine/primary_filter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/engine_state.h"
#include "engine/hough.h"
#include "engine/scan_settings.h"

namespace engine {

namespace {

// Shift counts come from the settings file; a value outside 0..30 would make
// the shifts undefined, so it is held to that range.
inline int32_t ShiftCount(int32_t v) {
    return v < 0 ? 0 : (v > 30 ? 30 : v);
}

// Scaled input of member K: the group form works on four columns with
// shift-and-add, the remainder form one column at a time with a multiply; they
// differ only in rounding for K = 7 and 11.
template <int K> inline int32_t GroupInput(int32_t d) {
    if constexpr (K == 4)
        return d;
    else if constexpr (K == 5)
        return d + (d >> 2);
    else if constexpr (K == 6)
        return d + (d >> 1);
    else if constexpr (K == 7)
        return 2 * d - (d >> 2);
    else if constexpr (K == 8)
        return 2 * d;
    else if constexpr (K == 9)
        return 2 * d + (d >> 2);
    else if constexpr (K == 10)
        return 2 * d + (d >> 1);
    else if constexpr (K == 11)
        return 3 * d - (d >> 2);
    else if constexpr (K == 12)
        return 3 * d;
    else
        return 3 * d + (d >> 2);
}
template <int K> inline int32_t RemainderInput(int32_t d) {
    return (K * d) >> 2;
}

// One pixel's update: a zero difference leaves the pixel as it is.
inline void UpdatePixel(int32_t d, int32_t s, int32_t shift, uint16_t& thr, int32_t& acc) {
    int32_t a = acc + s - (int32_t)thr;
    acc = d != 0 ? a : acc;
    thr = d != 0 ? (uint16_t)(a >> shift) : thr;
}

template <int K>
void RowUpdate(int32_t shift, const uint16_t* in, uint16_t* thr, int32_t* acc, int32_t first, int32_t last) {
    shift = ShiftCount(shift);
    int32_t c = first;
    // Groups of four while the group start lies below last - 2; branch-free so it
    // vectorises.
    int32_t ngroups = last - 2 > first ? (last - 2 - first + 3) / 4 : 0;
    int32_t groupEnd = first + 4 * ngroups;
    for (; c < groupEnd; ++c) {
        int32_t d = in[c];
        UpdatePixel(d, GroupInput<K>(d), shift, thr[c], acc[c]);
    }
    for (; c <= last; ++c) {
        int32_t d = in[c];
        UpdatePixel(d, RemainderInput<K>(d), shift, thr[c], acc[c]);
    }
}

// Exceedances of one row. A first pass, branch-free on unsigned 16-bit values so that it vectorises
// (saturating differences), writes every column's excess over its threshold (0 when it does not
// exceed); a second pass skips runs of four quiet columns at a time and takes the exceeding pixels in
// column order.
template <bool Update> int32_t ExtractRow(int32_t left, int32_t right) {
    EngineState& E = state;
    const uint16_t* a = E.rowA + left;
    const uint16_t* b = E.rowB + left;
    const uint16_t* thr = ThrRow(E.currow) + left;
    uint16_t* absd = AbsDiffRow(E.currow) + left;
    uint16_t* ex = E.rowexcessall;
    const int32_t count = right - left + 1;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t x = a[i], y = b[i], t = thr[i];
        const uint16_t d1 = x > y ? (uint16_t)(x - y) : (uint16_t)0;
        const uint16_t d2 = y > x ? (uint16_t)(y - x) : (uint16_t)0;
        const uint16_t ad = (uint16_t)(d1 | d2);
        if constexpr (Update) absd[i] = ad;
        ex[i] = ad > t ? (uint16_t)(ad - t) : (uint16_t)0;
    }
    for (int32_t i = count; i < count + 4; ++i) ex[i] = 0;

    const uint8_t* rnd = E.randomtable;
    const int32_t thin = E.thinlevel;
    int32_t cursor = E.randomcursor;
    int32_t n = 0;
    for (int32_t i0 = 0; i0 < count; i0 += 4) {
        uint64_t word;
        std::memcpy(&word, ex + i0, sizeof word);
        if (word == 0) continue;
        for (int32_t i = i0; i < i0 + 4 && i < count; ++i) {
            const int32_t excess = ex[i];
            if (excess == 0) continue;
            // Only exceeding pixels draw a random byte; thinlevel 0 drops about one in a hundred.
            if (rnd[cursor++] > thin) {
                // Excess and weight are held in 16 bits; an excess beyond that (only possible with
                // frames outside the excess-image range) is held at the largest value.
                E.rowexc[n].col = (int16_t)(left + i);
                E.rowexc[n].excess = (int16_t)(excess > 32767 ? 32767 : excess);
                E.rowexc[n].signhalf = (uint16_t)((a[i] < b[i] ? 0x8000 : 0) | ((excess >> 1) & 0x7FFF));
                ++n;
            }
        }
    }
    E.randomcursor = cursor;
    E.nrowexc = n;
    return n;
}

inline int32_t RingSlotOf(int32_t pos) {
    return ((pos % fg_nbuf) + fg_nbuf) % fg_nbuf;
}

inline const uint16_t* RingRow(int32_t pos, int32_t row) {
    return RingSlot(RingSlotOf(pos)) + (size_t)row * state.stride;
}

// Whether a row's thresholds hold a 0 anywhere (a pass over one row, branch-free so it vectorises).
void Note_Zero_Thresholds(int32_t row) {
    const uint16_t* thr = ThrRow(row);
    uint16_t least = 0xFFFF;
    for (int32_t c = 0; c < state.ncol; ++c) least = thr[c] < least ? thr[c] : least;
    state.thrzero[row] = least == 0 ? 1 : 0;
}

// ---- Outlined frames (SparseFrame): a pair of them differs by |baseA - baseB| everywhere except at the
// pixels either lists, so a row is worked through those pixels alone wherever that difference neither
// exceeds a threshold nor moves one. ----

// Position in an outlined frame's pixel list, walked row by row.
struct OutlineCursor {
    const SparseFrame* f;
    int32_t k; // next entry of f->pixels
};

OutlineCursor StartOutline(const SparseFrame& f, int32_t row) {
    return {&f, (int32_t)(std::lower_bound(f.pixels, f.pixels + f.count, row * state.stride) - f.pixels)};
}

// Value of an outlined frame at entry k of its list (its raise, else its ring row).
inline uint16_t ListedValue(const SparseFrame& f, int32_t k, const uint16_t* row, int32_t col) {
    return f.raise != nullptr ? (uint16_t)(int16_t)(f.base + f.raise[k]) : row[col];
}

// The columns of row listed by either frame, ascending and once each, those within left..right into
// cols with both frames' values there into va and vb (rowA and rowB: the frames' rows in the ring);
// both cursors move past the row. Returns their number.
int32_t OutlineRowColumns(OutlineCursor& a, OutlineCursor& b, int32_t row, int32_t left, int32_t right,
                          const uint16_t* rowA, const uint16_t* rowB, int16_t* cols, uint16_t* va,
                          uint16_t* vb) {
    const SparseFrame& fa = *a.f;
    const SparseFrame& fb = *b.f;
    const int32_t start = row * state.stride, end = start + state.stride;
    while (a.k < fa.count && fa.pixels[a.k] < start) ++a.k;
    while (b.k < fb.count && fb.pixels[b.k] < start) ++b.k;
    int32_t n = 0;
    for (;;) {
        const int32_t ca = a.k < fa.count && fa.pixels[a.k] < end ? fa.pixels[a.k] - start : INT_MAX;
        const int32_t cb = b.k < fb.count && fb.pixels[b.k] < end ? fb.pixels[b.k] - start : INT_MAX;
        const int32_t c = ca < cb ? ca : cb;
        if (c == INT_MAX) break;
        if (c >= left && c <= right) {
            cols[n] = (int16_t)c;
            va[n] = ca == c ? ListedValue(fa, a.k, rowA, c) : fa.base;
            vb[n] = cb == c ? ListedValue(fb, b.k, rowB, c) : fb.base;
            ++n;
        }
        if (ca == c) ++a.k;
        if (cb == c) ++b.k;
    }
    return n;
}

// ExtractRow over the n listed columns of the current row, the frames' values there in sparsea and
// sparseb: every other column's difference is known not to exceed. The same records, in the same column
// order, with the same random draws.
template <bool Update> int32_t ExtractListed(const int16_t* cols, int32_t n) {
    EngineState& E = state;
    const uint16_t* a = E.sparsea;
    const uint16_t* b = E.sparseb;
    const uint16_t* thr = ThrRow(E.currow);
    uint16_t* diff = E.sparsediff;
    const uint8_t* rnd = E.randomtable;
    const int32_t thin = E.thinlevel;
    int32_t cursor = E.randomcursor;
    int32_t m = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t col = cols[k];
        const uint16_t x = a[k], y = b[k], t = thr[col];
        const uint16_t ad = x > y ? (uint16_t)(x - y) : (uint16_t)(y - x);
        if constexpr (Update) diff[k] = ad;
        if (ad <= t) continue;
        const int32_t excess = (uint16_t)(ad - t);
        if (rnd[cursor++] > thin) {
            E.rowexc[m].col = (int16_t)col;
            E.rowexc[m].excess = (int16_t)(excess > 32767 ? 32767 : excess);
            E.rowexc[m].signhalf = (uint16_t)((x < y ? 0x8000 : 0) | ((excess >> 1) & 0x7FFF));
            ++m;
        }
    }
    E.randomcursor = cursor;
    E.nrowexc = m;
    return m;
}

// Primary_Filter_Row_Update of the current row over left..right where only the n listed columns have a
// nonzero difference (diff[k] of column cols[k]): a zero difference leaves a pixel as it is, so only
// those are updated, each in the form (group or remainder) its column takes in the whole-row update.
void UpdateListed(const int16_t* cols, const uint16_t* diff, int32_t n, int32_t left, int32_t right) {
    EngineState& E = state;
    const int32_t k = E.settings.kprimary;
    const int32_t shift = ShiftCount(E.settings.primaryshift);
    const int32_t ngroups = right - 2 > left ? (right - 2 - left + 3) / 4 : 0;
    const int32_t groupEnd = left + 4 * ngroups;
    uint16_t* thr = ThrRow(E.currow);
    int32_t* acc = ThrAccRow(E.currow);
    uint8_t zero = E.thrzero[E.currow];
    for (int32_t j = 0; j < n; ++j) {
        const int32_t d = diff[j];
        if (d == 0) continue;
        const int32_t c = cols[j];
        UpdatePixel(d, Primary_Filter_Scaled_Input(k, d, c < groupEnd), shift, thr[c], acc[c]);
        if (thr[c] == 0) zero = 1;
    }
    E.thrzero[E.currow] = zero;
}

// Primary_Filter_Row_Update of the current row over left..right where every column's difference is
// baseDiff except at the n listed columns (diff[k] of column cols[k]). With a base difference every
// threshold moves: the row is updated whole with that one difference, branch-free, and the listed
// columns are then put back and updated with their own.
void UpdateOutlinedRow(const int16_t* cols, const uint16_t* diff, int32_t n, int32_t left, int32_t right,
                       int32_t baseDiff) {
    EngineState& E = state;
    if (baseDiff == 0) {
        UpdateListed(cols, diff, n, left, right);
        return;
    }
    uint16_t* thr = ThrRow(E.currow);
    int32_t* acc = ThrAccRow(E.currow);
    uint16_t* keptThr = E.sparsekeptthr;
    int32_t* keptAcc = E.sparsekeptacc;
    for (int32_t j = 0; j < n; ++j) {
        keptThr[j] = thr[cols[j]];
        keptAcc[j] = acc[cols[j]];
    }
    const int32_t k = E.settings.kprimary;
    const int32_t shift = ShiftCount(E.settings.primaryshift);
    const int32_t ngroups = right - 2 > left ? (right - 2 - left + 3) / 4 : 0;
    const int32_t groupEnd = left + 4 * ngroups;
    const int32_t sg = Primary_Filter_Scaled_Input(k, baseDiff, true);
    const int32_t sr = Primary_Filter_Scaled_Input(k, baseDiff, false);
    int32_t c = left;
    for (; c < groupEnd; ++c) {
        const int32_t a = acc[c] + sg - (int32_t)thr[c];
        acc[c] = a;
        thr[c] = (uint16_t)(a >> shift);
    }
    for (; c <= right; ++c) {
        const int32_t a = acc[c] + sr - (int32_t)thr[c];
        acc[c] = a;
        thr[c] = (uint16_t)(a >> shift);
    }
    for (int32_t j = 0; j < n; ++j) {
        thr[cols[j]] = keptThr[j];
        acc[cols[j]] = keptAcc[j];
    }
    UpdateListed(cols, diff, n, left, right);
    Note_Zero_Thresholds(E.currow);
}

inline bool PrimaryMemberKnown() {
    return state.settings.kprimary >= 4 && state.settings.kprimary <= 13;
}

} // namespace

int32_t Primary_Filter_Scaled_Input(int32_t k, int32_t d, bool groupForm) {
    switch (k) {
    case 4:
        return groupForm ? GroupInput<4>(d) : RemainderInput<4>(d);
    case 5:
        return groupForm ? GroupInput<5>(d) : RemainderInput<5>(d);
    case 6:
        return groupForm ? GroupInput<6>(d) : RemainderInput<6>(d);
    case 7:
        return groupForm ? GroupInput<7>(d) : RemainderInput<7>(d);
    case 8:
        return groupForm ? GroupInput<8>(d) : RemainderInput<8>(d);
    case 9:
        return groupForm ? GroupInput<9>(d) : RemainderInput<9>(d);
    case 10:
        return groupForm ? GroupInput<10>(d) : RemainderInput<10>(d);
    case 11:
        return groupForm ? GroupInput<11>(d) : RemainderInput<11>(d);
    case 12:
        return groupForm ? GroupInput<12>(d) : RemainderInput<12>(d);
    case 13:
        return groupForm ? GroupInput<13>(d) : RemainderInput<13>(d);
    default:
        return 0;
    }
}

#define KVR_PRIMARY_MEMBER(K)                                                                                \
    void Primary_Filter_Row_Update##K(int32_t shift, int32_t, const uint16_t* in, uint16_t* thr,             \
                                      int32_t* acc, int32_t first, int32_t last) {                           \
        RowUpdate<K>(shift, in, thr, acc, first, last);                                                      \
    }
KVR_PRIMARY_MEMBER(4)
KVR_PRIMARY_MEMBER(5)
KVR_PRIMARY_MEMBER(6)
KVR_PRIMARY_MEMBER(7)
KVR_PRIMARY_MEMBER(8)
KVR_PRIMARY_MEMBER(9)
KVR_PRIMARY_MEMBER(10)
KVR_PRIMARY_MEMBER(11)
KVR_PRIMARY_MEMBER(12)
KVR_PRIMARY_MEMBER(13)
#undef KVR_PRIMARY_MEMBER

void Primary_Filter_Row_Update(int32_t left, int32_t right) {
    EngineState& E = state;
    const int32_t k = E.settings.kprimary;
    const int32_t n = E.settings.primaryshift;
    const uint16_t* in = AbsDiffRow(E.currow);
    uint16_t* thr = ThrRow(E.currow);
    int32_t* acc = ThrAccRow(E.currow);
    switch (k) {
    case 4:
        Primary_Filter_Row_Update4(n, k, in, thr, acc, left, right);
        break;
    case 5:
        Primary_Filter_Row_Update5(n, k, in, thr, acc, left, right);
        break;
    case 6:
        Primary_Filter_Row_Update6(n, k, in, thr, acc, left, right);
        break;
    case 7:
        Primary_Filter_Row_Update7(n, k, in, thr, acc, left, right);
        break;
    case 8:
        Primary_Filter_Row_Update8(n, k, in, thr, acc, left, right);
        break;
    case 9:
        Primary_Filter_Row_Update9(n, k, in, thr, acc, left, right);
        break;
    case 10:
        Primary_Filter_Row_Update10(n, k, in, thr, acc, left, right);
        break;
    case 11:
        Primary_Filter_Row_Update11(n, k, in, thr, acc, left, right);
        break;
    case 12:
        Primary_Filter_Row_Update12(n, k, in, thr, acc, left, right);
        break;
    case 13:
        Primary_Filter_Row_Update13(n, k, in, thr, acc, left, right);
        break;
    default:
        std::printf(" ====> kprimary must be between 4 and 13 ");
        EngineStop();
    }
    Note_Zero_Thresholds(E.currow);
}

void Mask_Zone_Row(int32_t row) {
    EngineState& E = state;
    const ScanSettings& s = E.settings;
    if (row < s.zonetop || row > s.zonebottom) return;
    uint16_t* thr = ThrRow(row);
    for (int32_t c = s.zoneleft; c <= s.zoneright; ++c) thr[c] = 255;
}

int32_t Exceedance_Row_Scan(int32_t left, int32_t right) {
    return ExtractRow<false>(left, right);
}
int32_t Exceedance_Row_Scan_Update(int32_t left, int32_t right) {
    return ExtractRow<true>(left, right);
}

namespace {

// The row scan of a pair; with Vote, every block row is voted into the bank as soon as the block row
// below it is complete, while its records are still in the cache (the votes of a pair are sums, so
// their order does not matter).
template <bool Vote> int32_t ScanPair(int32_t posA, int32_t posB, int32_t slot, int32_t bank) {
    EngineState& E = state;
    const ScanSettings& s = E.settings;
    E.randomcursor = 0;
    const int32_t cycle = E.nhough - E.noverlap;
    const int32_t first = E.nrow * slot / cycle;
    const int32_t last = E.nrow * (slot + 1) / cycle;
    const bool velmle = s.velmleflag != 0;
    int32_t voted = 0;
    // Two outlined frames: rows whose base difference cannot exceed or move a threshold are worked
    // through their listed pixels only.
    const SparseFrame& fa = E.slotframe[RingSlotOf(posA)];
    const SparseFrame& fb = E.slotframe[RingSlotOf(posB)];
    const bool outlined = fa.described && fb.described && PrimaryMemberKnown();
    const int32_t baseDiff = fa.base > fb.base ? fa.base - fb.base : fb.base - fa.base;
    OutlineCursor ca{}, cb{};
    if (outlined) {
        ca = StartOutline(fa, s.limittop);
        cb = StartOutline(fb, s.limittop);
    }
    for (int32_t row = s.limittop; row <= s.limitbottom; ++row) {
        if constexpr (Vote) {
            if ((row & 3) == 0) {
                // Block rows up to two above this row's have all their forward neighbours.
                const int32_t limit = ((row >> 2) - 1) * maxblkcol;
                int32_t end = voted;
                while (end < E.noccupied && E.occupied[end] < limit) ++end;
                Hough_Vote_Blocks(bank, voted, end);
                voted = end;
            }
        }
        E.currow = row;
        E.rowA = RingRow(posA, row);
        E.rowB = RingRow(posB, row);
        E.nrowexc = 0;
        const bool update = row >= first && row < last;
        bool listed = false;
        int32_t nlisted = 0;
        if (outlined) {
            nlisted = OutlineRowColumns(ca, cb, row, s.limitleft, s.limitright, E.rowA, E.rowB, E.sparsecols,
                                        E.sparsea, E.sparseb);
            // A base difference of 0 exceeds nothing and moves nothing; one of 1 exceeds only a zero
            // threshold and, in an updated row, moves every threshold by the same step.
            listed = baseDiff == 0 || (baseDiff == 1 && E.thrzero[row] == 0);
        }
        if (listed) {
            if (update) {
                ExtractListed<true>(E.sparsecols, nlisted);
                if (velmle) {
                    UpdateOutlinedRow(E.sparsecols, E.sparsediff, nlisted, s.limitleft, s.limitright,
                                      baseDiff);
                    Mask_Zone_Row(row);
                }
            } else {
                ExtractListed<false>(E.sparsecols, nlisted);
            }
        } else if (update) {
            Exceedance_Row_Scan_Update(s.limitleft, s.limitright);
            if (velmle) {
                Primary_Filter_Row_Update(s.limitleft, s.limitright);
                Mask_Zone_Row(row);
            }
        } else {
            Exceedance_Row_Scan(s.limitleft, s.limitright);
        }
        Hash_Row_Exceedances(row);
        if (velmle) Store_Excess_Row(row, slot, bank);
        if (E.randomcursor > 32000) E.randomcursor = 0;
    }
    if constexpr (Vote) Hough_Vote_Blocks(bank, voted, E.noccupied);
    return E.noccupied;
}

} // namespace

int32_t Pair_Row_Scan(int32_t posA, int32_t posB, int32_t slot, int32_t bank) {
    return ScanPair<false>(posA, posB, slot, bank);
}

int32_t Pair_Row_Scan_Vote(int32_t posA, int32_t posB, int32_t slot, int32_t bank) {
    return ScanPair<true>(posA, posB, slot, bank);
}

void Primary_Filter_Spin_Up() {
    EngineState& E = state;
    const int32_t nrow = E.nrow, ncol = E.ncol;
    const int32_t shift = ShiftCount(E.settings.primaryshift);
    const int32_t pow2 = E.primarypower;
    const int64_t k = E.settings.kprimary;
    // D = |newest pair's difference|, kept in absdiff (rewritten by every later
    // update).
    for (int32_t r = 0; r < nrow; ++r) {
        const uint16_t* a = RingRow(E.ringpos - 1, r);
        const uint16_t* b = RingRow(E.ringpos - 2, r);
        uint16_t* d = AbsDiffRow(r);
        for (int32_t c = 0; c < ncol; ++c) {
            int32_t x = (int32_t)a[c] - (int32_t)b[c];
            d[c] = (uint16_t)(x < 0 ? -x : x);
        }
    }
    int32_t* W = E.spinW;
    int32_t* F = E.spinF;
    for (int32_t r = 0; r < nrow; ++r) {
        std::memset(W, 0, sizeof(int32_t) * ncol);
        std::memset(F, 0, sizeof(int32_t) * ncol);
        for (int32_t dr = -3; dr <= 3; ++dr) {
            int32_t rr = r + dr;
            if (rr < 0 || rr >= nrow) continue;
            const uint16_t* d = AbsDiffRow(rr);
            for (int32_t dc = -3; dc <= 3; ++dc) {
                int32_t j = 7 - (dr < 0 ? -dr : dr) - (dc < 0 ? -dc : dc);
                int32_t w = j * j;
                int32_t c0 = dc < 0 ? -dc : 0;
                int32_t c1 = dc > 0 ? ncol - dc : ncol;
                const uint16_t* ds = d + dc;
                for (int32_t c = c0; c < c1; ++c) {
                    int32_t v = ds[c];
                    W[c] += v != 0 ? w : 0;
                    F[c] += w * v;
                }
            }
        }
        uint16_t* thr = ThrRow(r);
        int32_t* acc = ThrAccRow(r);
        for (int32_t c = 0; c < ncol; ++c) {
            // The product can pass 2^31 for large differences; it is formed in 64
            // bits.
            int64_t A = (int64_t)pow2 * k;
            if (W[c] >= 1) A = A * F[c] / W[c];
            int64_t q = A / 4;
            acc[c] = (int32_t)q;
            thr[c] = (uint16_t)(pow2 > 0 ? q / pow2 : (q >> shift));
        }
        Note_Zero_Thresholds(r);
    }
}

void Primary_Filter_Frame_Update() {
    EngineState& E = state;
    const int32_t nrow = E.nrow, ncol = E.ncol;
    const PairEntry& p = E.pairtable[E.curbank][0];
    const SparseFrame& fa = E.slotframe[RingSlotOf(p.pos[0])];
    const SparseFrame& fb = E.slotframe[RingSlotOf(p.pos[1])];
    if (fa.described && fb.described && PrimaryMemberKnown()) {
        // Two outlined frames differ by their bases' difference except at their listed pixels.
        const int32_t baseDiff = fa.base > fb.base ? fa.base - fb.base : fb.base - fa.base;
        OutlineCursor ca = StartOutline(fa, 0), cb = StartOutline(fb, 0);
        for (int32_t r = 0; r < nrow; ++r) {
            const int32_t n = OutlineRowColumns(ca, cb, r, 0, ncol - 1, RingRow(p.pos[0], r),
                                                RingRow(p.pos[1], r), E.sparsecols, E.sparsea, E.sparseb);
            for (int32_t j = 0; j < n; ++j) {
                const int32_t x = E.sparsea[j], y = E.sparseb[j];
                E.sparsediff[j] = (uint16_t)(x < y ? y - x : x - y);
            }
            E.currow = r;
            UpdateOutlinedRow(E.sparsecols, E.sparsediff, n, 0, ncol - 1, baseDiff);
            Mask_Zone_Row(r);
        }
        return;
    }
    for (int32_t r = 0; r < nrow; ++r) {
        const uint16_t* a = RingRow(p.pos[0], r);
        const uint16_t* b = RingRow(p.pos[1], r);
        uint16_t* d = AbsDiffRow(r);
        for (int32_t c = 0; c < ncol; ++c) {
            int32_t x = (int32_t)a[c] - (int32_t)b[c];
            d[c] = (uint16_t)(x < 0 ? -x : x);
        }
        E.currow = r;
        Primary_Filter_Row_Update(0, ncol - 1);
        Mask_Zone_Row(r);
    }
}

} // namespace engine
