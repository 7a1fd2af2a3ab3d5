// Track contrast (see track_contrast.h).
#include "detect/track_contrast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "capture/four_product.h"
#include "detect/detection_log.h"

namespace detect {

namespace {

// Pixels within contrastRadius of (x, y) holding their maximum in frame t or next to it and standing
// contrastSigma deviations up; *peak rises to the largest excess, in deviations, of those in frame t.
int32_t LitNear(const PlaneView& ff, double x, double y, int32_t t, double* peak = nullptr,
                double* peakExcess = nullptr) {
    // The caller passes places off the track too, so the window is taken from WindowAround and its
    // bounds are inclusive at both ends.
    const PixelWindow w = WindowAround(ff, x, y, kThresholds.contrastRadius);
    int32_t n = 0;
    for (int32_t r = w.r0; r <= w.r1; ++r)
        for (int32_t c = w.c0; c <= w.c1; ++c) {
            const int64_t i = (int64_t)r * ff.ncols + c;
            // A pixel keeps only the one frame of its maximum, so a neighbouring frame counts as
            // well: for t = 40, maxima in frames 39, 40 and 41 pass.
            if (std::abs((int32_t)ff.maxFrame[i] - t) > 1) continue;
            const double excess = (double)ff.maxPixel[i] - (double)ff.avePixel[i];
            // The floor of 1 keeps a pixel with no deviation from dividing by zero below, and a
            // nearly constant pixel from standing out by a grey level or so.
            const double dev = std::max(1.0, (double)ff.stdPixel[i]);
            if (excess >= kThresholds.contrastSigma * dev) ++n;
            // The peaks take frame t alone, and also pixels under contrastSigma, so a peak can be
            // above 0 where the count is 0.
            if (peak && ff.maxFrame[i] == t) *peak = std::max(*peak, excess / dev);
            if (peakExcess && ff.maxFrame[i] == t) *peakExcess = std::max(*peakExcess, excess);
        }
    return n;
}

} // namespace

TrackContrast MeasureTrackContrast(const PlaneView& ff, const MeteorDetection& d, double skyDeviation) {
    TrackContrast tc{0.0, 0.0, 0.0, 0.0, false};
    const int n = d.segments;
    if (n < 1) return tc;
    double dx = d.column[n - 1] - d.column[0], dy = d.row[n - 1] - d.row[0];
    const double len = std::hypot(dx, dy);
    // The sides lie across the line from the first entry to the last (any line for one place).
    if (len < 1e-6)
        dx = 1.0, dy = 0.0;
    else
        dx /= len, dy /= len;
    // The unit direction turned by a right angle and scaled: a track along the columns, (1, 0),
    // gives (0, contrastOffset), so its sides lie that many rows away.
    const double nx = -dy * kThresholds.contrastOffset, ny = dx * kThresholds.contrastOffset;
    // Holds one value per entry, so d.segments must not exceed kMaxEntries.
    double peaks[kMaxEntries], excesses[kMaxEntries];
    for (int k = 0; k < n; ++k) {
        const int32_t t = (int32_t)d.frame[k];
        peaks[k] = excesses[k] = 0.0;
        tc.on += LitNear(ff, d.column[k], d.row[k], t, &peaks[k], &excesses[k]);
        // Halving the two sides' sum makes beside comparable with on: 3 pixels on one side and 4
        // on the other add 3.5.
        tc.beside += 0.5 * (LitNear(ff, d.column[k] + nx, d.row[k] + ny, t) +
                            LitNear(ff, d.column[k] - nx, d.row[k] - ny, t));
    }
    // For an even n this takes the upper of the two middle values (the third smallest of 4). It
    // reorders the array, so peaks[k] no longer belongs to entry k afterwards.
    std::nth_element(peaks, peaks + n / 2, peaks + n);
    tc.peak = peaks[n / 2];
    std::nth_element(excesses, excesses + n / 2, excesses + n);
    tc.peakSky = skyDeviation > 0.0 ? excesses[n / 2] / std::max(1.0, skyDeviation) : 0.0;
    const double frames = d.frame[n - 1] - d.frame[0];
    // Comparing with the speed times the frames avoids a division; a track whose first and last
    // entries share a frame is not slow.
    tc.slow = n >= 3 && frames > 0.0 && len <= kThresholds.contrastSlowSpeed * frames;
    return tc;
}

bool SkyNoise(const TrackContrast& tc) {
    return tc.beside >= kThresholds.contrastMinBeside && tc.on < kThresholds.contrastRatio * tc.beside &&
           tc.peak < kThresholds.contrastFaintPeak &&
           !(tc.slow && tc.peakSky >= kThresholds.contrastBrightSky);
}

bool SlowGlimpse(const MeteorDetection& d) {
    if (d.segments != 2) return false;
    // Two entries in the same frame give 0 here and are no glimpse, since no speed can be told
    // from them.
    const double frames = std::fabs(d.frame[1] - d.frame[0]);
    const double travel = std::hypot(d.column[1] - d.column[0], d.row[1] - d.row[0]);
    return frames > 0.0 && travel < kThresholds.glimpseMinSpeed * frames;
}

void DropSkyNoise(const PlaneView& ff, MeteorDetection* table, int count) {
    bool any = false;
    // With nothing left to judge, the median over the whole deviation plane is not computed.
    for (int i = 0; i < count; ++i) any = any || table[i].verdict == Verdict::Written;
    if (!any) return;
    // The sky's typical deviation, as the planes' search measures it.
    const double sky =
        std::max(1.0, (double)capture::PlaneMedian(ff.stdPixel, (size_t)ff.nrows * (size_t)ff.ncols));
    for (int i = 0; i < count; ++i) {
        if (table[i].verdict != Verdict::Written) continue;
        if (SlowGlimpse(table[i]))
            Drop(&table[i], Verdict::Noise, kRuleSlowGlimpse);
        else if (SkyNoise(MeasureTrackContrast(ff, table[i], sky)))
            Drop(&table[i], Verdict::Noise, kRuleSkyNoise);
    }
}

} // namespace detect
