// Telling an aeroplane's blinking light from a meteor (see blinking_light.h).
#include "detect/blinking_light.h"

#include <algorithm>
#include <cmath>

#include "detect/detection_log.h"
#include "detect/steady_light.h"

namespace detect {

namespace {

// Entries a and b (a < b) lie in neighbouring frames (or fields of one frame).
bool Adjacent(const MeteorDetection& d, int a, int b) {
    return d.frame[b] - d.frame[a] <= 1.0;
}

struct Flash {
    int first, last; // entries
    bool besideDim;  // a measured dim entry next to it
};

// The flash that starts at entry k, if any: the shortest run k..j that is closed on both sides.
bool FlashAt(const MeteorDetection& d, int k, const FrameThresholds& frames, Flash* out) {
    const int n = d.segments;
    const bool before = k > 0 && Adjacent(d, k - 1, k);
    double low = d.intensity[k];
    for (int j = k; j < n && d.frame[j] - d.frame[k] < (double)frames.flash; ++j) {
        if (j > k && !Adjacent(d, j - 1, j)) break;
        low = std::min(low, (double)d.intensity[j]);
        if (low <= 0.0) return false;
        if (before && (double)d.intensity[k - 1] * kThresholds.flashRatio > low) return false;
        const bool after = j + 1 < n && Adjacent(d, j, j + 1);
        if (after && (double)d.intensity[j + 1] * kThresholds.flashRatio > low)
            continue; // still bright: longer run
        *out = {k, j, before || after};
        return true;
    }
    return false;
}

// A flash's level: its brightest frame.
double Level(const MeteorDetection& d, const Flash& f) {
    double high = d.intensity[f.first];
    for (int k = f.first + 1; k <= f.last; ++k) high = std::max(high, (double)d.intensity[k]);
    return high;
}

} // namespace

double EntrySpeed(const MeteorDetection& d) {
    const int n = d.segments;
    if (n < 2 || d.frame[n - 1] <= d.frame[0]) return 0.0;
    return std::hypot(d.column[n - 1] - d.column[0], d.row[n - 1] - d.row[0]) / (d.frame[n - 1] - d.frame[0]);
}

bool BlinkingLight(const MeteorDetection& d, const FrameThresholds& frames, int* flashesFound) {
    const int n = d.segments;
    if (EntrySpeed(d) > kThresholds.craftMaxSpeed) return false;
    Flash candidates[kMaxEntries];
    int count = 0;
    double top = 0.0;
    for (int k = 0; k < n; ++k) {
        Flash f;
        if (!FlashAt(d, k, frames, &f)) continue;
        candidates[count++] = f;
        top = std::max(top, Level(d, f));
        k = f.last;
    }
    // A short run of the dim light between two holes is closed like a flash: flashes are the runs as
    // bright as the brightest one within flashRatio.
    Flash flashes[kMaxEntries];
    int flashCount = 0;
    double faintest = top;
    bool besideDim = false;
    for (int i = 0; i < count; ++i) {
        const double level = Level(d, candidates[i]);
        if (level * kThresholds.flashRatio < top) continue;
        // Two flashes within one flash's frames are one flash whose middle frame dips: the FF file keeps
        // each pixel's maximum in only one of the flash's frames, so a slow light's flash can leave fewer
        // pixels to one of them.
        if (flashCount > 0 &&
            d.frame[candidates[i].last] - d.frame[flashes[flashCount - 1].first] < (double)frames.flash) {
            flashes[flashCount - 1].last = candidates[i].last;
            flashes[flashCount - 1].besideDim = flashes[flashCount - 1].besideDim || candidates[i].besideDim;
        } else {
            flashes[flashCount++] = candidates[i];
        }
        faintest = std::min(faintest, level);
        besideDim = besideDim || candidates[i].besideDim;
    }
    // A flash covers its flashFrames frames: an entry in them that the run did not take is a frame of
    // the flash that the FF file left fewer pixels, not the dim light.
    for (int i = 0; i < flashCount; ++i)
        while (flashes[i].last + 1 < n &&
               d.frame[flashes[i].last + 1] < d.frame[flashes[i].first] + (double)frames.flash)
            ++flashes[i].last;
    // One flash on a long measured dim light: the light was followed between two flashes.
    const bool single = flashCount == 1 && besideDim &&
                        n - (flashes[0].last - flashes[0].first + 1) >= kThresholds.singleFlashDimEntries;
    // Two flashes between holes only may be two short pieces of one faint meteor.
    if (!single && (flashCount < 2 || (flashCount == 2 && !besideDim))) return false;
    // Everything else is the steady dim light.
    for (int i = 0, k = 0; k < n; ++k) {
        while (i < flashCount && flashes[i].last < k) ++i;
        if (i < flashCount && k >= flashes[i].first) continue;
        if ((double)d.intensity[k] > kThresholds.dimShare * faintest) return false;
    }
    if (flashesFound) *flashesFound = flashCount;
    if (single) return true;
    // One period: the shortest spacing, every other one a whole number of periods (a flash that the FF
    // file did not keep, where another light was brighter or the walk found no light, leaves a double
    // spacing).
    double period = 1e300;
    for (int i = 1; i < flashCount; ++i)
        period = std::min(period, d.frame[flashes[i].first] - d.frame[flashes[i - 1].first]);
    if (period < frames.minFlashSpacing) return false;
    for (int i = 1; i < flashCount; ++i) {
        const double spacing = d.frame[flashes[i].first] - d.frame[flashes[i - 1].first];
        const double periods = std::max(1.0, std::round(spacing / period));
        if (std::fabs(spacing - periods * period) > kThresholds.flashPeriodSlack) return false;
    }
    return true;
}

bool BlinkingCraftLight(const capture::FourProduct* ff, const MeteorDetection& d,
                        const FrameThresholds& frames, TrackFeatures* features) {
    int flashes = 0;
    if (!BlinkingLight(d, frames, &flashes)) return false;
    if (ff && flashes < 3) {
        TrackFeatures own{};
        const LightTrail& trail = TrackTrail(features ? features : &own, ff, d);
        // Followed to the block's end in a few frames, the light may be a meteor's beyond the block.
        const bool outOfField =
            (trail.beforeOut && !trail.beforeBlockEnd) || (trail.afterOut && !trail.afterBlockEnd);
        const int32_t beyond = trail.before + trail.after;
        const double span = d.frame[d.segments - 1] - d.frame[0];
        if ((beyond < frames.blinkTrail || 2.0 * beyond < span) && !outOfField) return false;
    }
    return true;
}

void DropBlinkingLights(MeteorDetection* table, int count, const FrameThresholds& frames,
                        const capture::FourProduct* ff) {
    for (int i = 0; i < count; ++i)
        if (table[i].verdict == Verdict::Written && BlinkingCraftLight(ff, table[i], frames))
            Drop(&table[i], Verdict::Craft, kRuleBlinkingLight);
}

} // namespace detect
