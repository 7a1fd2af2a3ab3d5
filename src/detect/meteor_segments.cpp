// Frame-by-frame measurement of a meteor (see meteor_segments.h).
#include "detect/meteor_segments.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/scan_settings.h"

namespace detect {

CentroidResult SegmentCentroid(const SegmentImages& images, int32_t row, int32_t col, int32_t window,
                               RowSelector rows) {
    int32_t half = (window - 1) / 2;
    CentroidResult result = {0, 0.0, 0.0};
    for (int pass = 0; pass < 4; ++pass) {
        int64_t S = 0, Sr = 0, Sc = 0;
        int32_t I = 0;
        bool saturated = false;
        int32_t r0 = row - half, r1 = row + half, c0 = col - half, c1 = col + half;
        if (r0 < 0) r0 = 0;
        if (c0 < 0) c0 = 0;
        if (r1 > images.nrows - 1) r1 = images.nrows - 1;
        if (c1 > images.ncols - 1) c1 = images.ncols - 1;
        // Odd or even rows only: start on the first row of that parity and step over the others.
        int32_t step = 1;
        if (rows != kAllRows) {
            step = 2;
            if ((r0 & 1) != (rows == kOddRows ? 1 : 0)) ++r0;
        }
        for (int32_t r = r0; r <= r1; r += step) {
            const int16_t* flat = images.flat + (int64_t)r * images.ncols;
            const int16_t* dem = images.demeaned + (int64_t)r * images.ncols;
            for (int32_t c = c0; c <= c1; ++c) {
                int32_t v = flat[c];
                if (v > 0) {
                    S += v;
                    Sr += (int64_t)v * r;
                    Sc += (int64_t)v * c;
                    if (v == 255) saturated = true;
                }
                I += dem[c];
            }
        }
        if (S > 0) {
            result.row = (double)Sr / (double)S;
            result.col = (double)Sc / (double)S;
        } else {
            result.row = 0.0;
            result.col = 0.0;
        }
        result.intensity = I;
        // A saturated pixel means the meteor is brighter than the window shows: widen it for the rest.
        if (saturated) half = (3 * window - 3) / 2;
        row = (int32_t)result.row;
        col = (int32_t)result.col;
    }
    return result;
}

namespace {

void MeasureFrame(capture::FourProduct* ff, int16_t* flat, int16_t* demeaned, int32_t frame, int32_t row,
                  int32_t col, int32_t window, MeteorSegment* seg) {
    capture::FourProduct_RebuildFrame(ff, frame);
    capture::FourProduct_ExcessImage(ff, flat, frame);
    capture::FourProduct_MeanRemovedFrame(ff, demeaned);
    SegmentImages images = {flat, demeaned, ff->nrows, ff->ncols};
    CentroidResult all = SegmentCentroid(images, row, col, window, kAllRows);
    CentroidResult odd = SegmentCentroid(images, row, col, window, kOddRows);
    CentroidResult even = SegmentCentroid(images, row, col, window, kEvenRows);
    seg->frame = frame;
    seg->intensity = all.intensity;
    seg->row = all.row;
    seg->col = all.col;
    seg->intensityOdd = odd.intensity;
    seg->rowOdd = odd.row;
    seg->colOdd = odd.col;
    seg->intensityEven = even.intensity;
    seg->rowEven = even.row;
    seg->colEven = even.col;
}

// The thresholds of a window's sums: over all its rows, and over the rows of one field (half of them).
struct WindowThresholds {
    int32_t all, field;
};

bool Passes(const MeteorSegment& s, const WindowThresholds& t) {
    return s.intensity >= t.all && s.intensityOdd >= t.field && s.intensityEven >= t.field;
}

// The step from `prev` to `seg` points against the step from `before` to `prev` (in walk order).
bool TurnsBack(const MeteorSegment& before, const MeteorSegment& prev, const MeteorSegment& seg) {
    const double lastRow = prev.row - before.row, lastCol = prev.col - before.col;
    return (seg.row - prev.row) * lastRow + (seg.col - prev.col) * lastCol < 0.0;
}

bool Inside(int32_t r, int32_t c, int32_t nrows, int32_t ncols) {
    return r >= 0 && r <= nrows - 1 && c >= 0 && c <= ncols - 1;
}

} // namespace

int32_t TrimFadedEnd(const MeteorSegment* table, int32_t n, int32_t seedIndex, int32_t nrows, int32_t ncols,
                     double reach) {
    int32_t brightest = 0;
    for (int32_t k = 0; k < n; ++k)
        if (table[k].intensity > brightest) brightest = table[k].intensity;
    const double faded = kThresholds.endFadeShare * (double)brightest;
    while (n > 2 && n - 1 > seedIndex && (double)table[n - 1].intensity < faded) {
        const MeteorSegment& s = table[n - 1];
        if (s.row < reach || s.col < reach || s.row > nrows - 1 - reach || s.col > ncols - 1 - reach) break;
        --n;
    }
    return n;
}

int32_t ThresholdForWindow(int32_t threshold, double pixels, double chancePerPixel) {
    // A threshold of 0 or less is the user's choice to keep every frame.
    if (threshold <= 0 || !(chancePerPixel > 0.0)) return threshold;
    const double chance = kThresholds.chanceMargin * chancePerPixel * pixels;
    if (!(chance > (double)threshold)) return threshold;
    return chance >= 2147483647.0 ? INT32_MAX : (int32_t)chance;
}

double ChanceExcessPerPixel(const capture::FourProduct* ff) {
    const size_t pixels = (size_t)ff->nrows * (size_t)ff->ncols;
    if (pixels == 0 || ff->framesPerBlock <= 0) return 0.0;
    const uint8_t* mx = ff->maxPixel[0];
    const uint8_t* ave = ff->avePixel[0];
    uint64_t sum = 0;
    for (size_t i = 0; i < pixels; ++i) sum += mx[i] > ave[i] ? (uint64_t)(mx[i] - ave[i]) : 0;
    return (double)sum / (double)pixels / (double)ff->framesPerBlock;
}

int32_t KVR_GetMeteorSegments(capture::FourProduct* ff, int32_t seed, int32_t last, int32_t threshold,
                              int32_t seedrow, int32_t seedcol, int32_t length, int32_t maxsegments,
                              MeteorSegment* table, double phi) {
    const int32_t nrows = ff->nrows, ncols = ff->ncols;
    double h = length * 0.5;
    double phiRad = phi * 3.141592654 / 180.0;
    double dr = h * std::cos(phiRad), dc = h * std::sin(phiRad);
    int32_t window = 2 * (int32_t)std::fabs(h) + 1;
    if (window < kThresholds.minSegmentWindow) window = kThresholds.minSegmentWindow;

    // The two working images are kept from call to call (per thread) and only grow: a night's
    // candidates all have the same image size, and fresh images for every candidate cost more in page
    // faults than the measurement itself.
    size_t pixels = (size_t)nrows * (size_t)ncols;
    thread_local std::vector<int16_t> flatImage, demeanedImage;
    try {
        if (flatImage.size() < pixels) flatImage.resize(pixels);
        if (demeanedImage.size() < pixels) demeanedImage.resize(pixels);
    } catch (const std::bad_alloc&) {
        std::printf(" ====> ERROR: Memory for flat field and demeaned images not allocated for %li x %li "
                    "in KVR_GetMeteorSegments \n",
                    (long)nrows, (long)ncols);
        engine::EngineStop();
    }
    // The demeaned image is positive wherever a pixel's maximum fell in the frame, which happens by
    // chance to one pixel in the block's frame count in every frame, so the sum over an empty window
    // grows with the window's area. A fast meteor's wide window would pass the threshold on that alone
    // and the walk would run on past the meteor's end: the window's threshold is never below a margin
    // over what chance puts into it.
    const double chance = ChanceExcessPerPixel(ff), area = (double)window * (double)window;
    const WindowThresholds windowThreshold = {ThresholdForWindow(threshold, area, chance),
                                              ThresholdForWindow(threshold, 0.5 * area, chance)};
    // A fast meteor's walk ends where the measured place turns back against the motion measured so far:
    // past the meteor's end (or its exit from the field) the wide window finds only the glow left along
    // its track behind it.
    const bool fast = std::fabs(h) >= kThresholds.turnMinStep;
    int16_t* flat = flatImage.data();
    int16_t* demeaned = demeanedImage.data();
    if (maxsegments < 0) maxsegments = 0;

    // Seed in the middle slot, the backward walk fills the slots before it.
    int32_t first = maxsegments;
    MeasureFrame(ff, flat, demeaned, seed, seedrow, seedcol, window, &table[first]);
    for (int32_t f = seed - 1, added = 0; f >= 0 && added < maxsegments; --f, ++added) {
        const MeteorSegment& prev = table[first];
        int32_t r = (int32_t)(prev.row - dr), c = (int32_t)(prev.col - dc);
        if (!Inside(r, c, nrows, ncols)) break;
        MeteorSegment seg;
        MeasureFrame(ff, flat, demeaned, f, r, c, window, &seg);
        if (!Passes(seg, windowThreshold)) break;
        if (fast && added > 0 && TurnsBack(table[first + 1], prev, seg)) break;
        table[--first] = seg;
    }
    const int32_t seedIndex = maxsegments - first;
    int32_t n = maxsegments - first + 1;
    if (first > 0) std::memmove(table, table + first, (size_t)n * sizeof(MeteorSegment));

    for (int32_t f = seed + 1, added = 0; f <= last && added < maxsegments; ++f, ++added) {
        const MeteorSegment& prev = table[n - 1];
        int32_t r = (int32_t)(prev.row + dr), c = (int32_t)(prev.col + dc);
        if (!Inside(r, c, nrows, ncols)) break;
        MeteorSegment seg;
        MeasureFrame(ff, flat, demeaned, f, r, c, window, &seg);
        if (!Passes(seg, windowThreshold)) break;
        if (fast && n - 1 > seedIndex && TurnsBack(table[n - 2], prev, seg)) break;
        table[n++] = seg;
    }
    if (fast) n = TrimFadedEnd(table, n, seedIndex, nrows, ncols, (double)(window / 2));
    return n;
}

} // namespace detect
