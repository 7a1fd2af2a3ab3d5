// Telling an aeroplane's blinking light from a meteor (see blinking_light.h).
#include "detect/blinking_light.h"

#include <algorithm>

#include "detect/detection_log.h"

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
bool FlashAt(const MeteorDetection& d, int k, Flash* out) {
    const int n = d.segments;
    const bool before = k > 0 && Adjacent(d, k - 1, k);
    double low = d.intensity[k];
    for (int j = k; j < n && d.frame[j] - d.frame[k] < (double)kFlashFrames; ++j) {
        if (j > k && !Adjacent(d, j - 1, j)) break;
        low = std::min(low, (double)d.intensity[j]);
        if (low <= 0.0) return false;
        if (before && (double)d.intensity[k - 1] * kFlashRatio > low) return false;
        const bool after = j + 1 < n && Adjacent(d, j, j + 1);
        if (after && (double)d.intensity[j + 1] * kFlashRatio > low) continue; // still bright: longer run
        *out = {k, j, before || after};
        return true;
    }
    return false;
}

// The faintest frame of a flash.
double Faintest(const MeteorDetection& d, const Flash& f) {
    double low = d.intensity[f.first];
    for (int k = f.first + 1; k <= f.last; ++k) low = std::min(low, (double)d.intensity[k]);
    return low;
}

} // namespace

bool BlinkingLight(const MeteorDetection& d) {
    const int n = d.segments;
    Flash candidates[kMaxEntries];
    int count = 0;
    double top = 0.0;
    for (int k = 0; k < n; ++k) {
        Flash f;
        if (!FlashAt(d, k, &f)) continue;
        candidates[count++] = f;
        top = std::max(top, Faintest(d, f));
        k = f.last;
    }
    // A short run of the dim light between two holes is closed like a flash: flashes are the runs as
    // bright as the brightest one within kFlashRatio.
    Flash flashes[kMaxEntries];
    int flashCount = 0;
    double faintest = top;
    bool besideDim = false;
    for (int i = 0; i < count; ++i) {
        const double low = Faintest(d, candidates[i]);
        if (low * kFlashRatio < top) continue;
        flashes[flashCount++] = candidates[i];
        faintest = std::min(faintest, low);
        besideDim = besideDim || candidates[i].besideDim;
    }
    // One flash on a long measured dim light: the light was followed between two flashes.
    const bool single = flashCount == 1 && besideDim &&
                        n - (flashes[0].last - flashes[0].first + 1) >= kSingleFlashDimEntries;
    // Two flashes between holes only may be two short pieces of one faint meteor.
    if (!single && (flashCount < 2 || (flashCount == 2 && !besideDim))) return false;
    // Everything else is the steady dim light.
    for (int i = 0, k = 0; k < n; ++k) {
        while (i < flashCount && flashes[i].last < k) ++i;
        if (i < flashCount && k >= flashes[i].first) continue;
        if ((double)d.intensity[k] > kDimShare * faintest) return false;
    }
    if (single) return true;
    // One period.
    const double period = d.frame[flashes[1].first] - d.frame[flashes[0].first];
    if (period < kMinFlashSpacing) return false;
    for (int i = 2; i < flashCount; ++i) {
        const double spacing = d.frame[flashes[i].first] - d.frame[flashes[i - 1].first];
        if (spacing < period - kFlashPeriodSlack || spacing > period + kFlashPeriodSlack) return false;
    }
    return true;
}

void DropBlinkingLights(MeteorDetection* table, int count) {
    for (int i = 0; i < count; ++i)
        if (!table[i].merged && BlinkingLight(table[i])) table[i].merged = 2;
}

} // namespace detect
