// Track contrast: whether a detection's track stands out from the sky beside it in the same frames.
//
// Where the sky brightens or dims over a block (a cloud edge passing, the moon's light on haze), many
// pixels hold their maximum in the same few frames, most often the block's first or last: the block's
// noise crowds there, and a chance alignment of it passes the engine's detection rule. Such a track is no
// brighter than the sky beside it: the pixels near its entries that hold their maximum in the entry's
// frame (or the next to it) and stand contrastSigma deviations up are about as many as those
// contrastOffset pixels to either side. A meteor's track holds many times more than its sides, however
// crowded the frames.
//
// A detection is sky noise when the pixels beside its track number at least contrastMinBeside (summed
// over its entries, the mean of the two sides), its track holds fewer than contrastRatio times as many,
// and its light is faint: the median over the entries of the brightest pixel's excess under
// contrastFaintPeak deviations. A fireball's glow fills the sides too, and it is far brighter: in grey
// levels. A slow fireball lingers on its pixels for frames and swells their deviations, so that its
// maxima stand no more than a noise track's above them (a pixel lit in 40 of the block's 256 frames
// stands about 2.3 of its deviations up however bright); a track whose median brightest excess reaches
// contrastBrightSky of the sky's typical deviations (the median of the block's deviation plane) is
// no noise when it is slow (3 entries or more, contrastSlowSpeed pixels a frame or less from its first
// to its last: the slow pass's fastest), as a slow track that bright stands out in the planes' own search
// (slowMinPeakSkySigma). A fast track lights each pixel in a frame or two, so its deviations tell; and a
// flare lighting the whole sky for a frame gives the engine fast tracks across it that bright.
#pragma once
#include <cstdint>

#include "detect/block_before.h"
#include "detect/detection_thresholds.h"

namespace detect {

struct MeteorDetection;

// The rule's thresholds are in detection_thresholds.h.
struct TrackContrast {
    double on;      // lit pixels near the entries
    double beside;  // the same, contrastOffset pixels to either side of the track (mean of the two sides)
    double peak;    // median over the entries of the brightest pixel's excess in the entry's frame,
                    // in deviations
    double peakSky; // the same in the sky's typical deviations (skyDeviation given to the measure)
    bool slow;      // 3 entries or more moving contrastSlowSpeed pixels a frame or less
};

// skyDeviation: the sky's typical deviation (DropSkyNoise measures it); 0 leaves peakSky 0.
TrackContrast MeasureTrackContrast(const PlaneView& ff, const MeteorDetection& d, double skyDeviation = 0.0);

bool SkyNoise(const TrackContrast& tc);

// A slow glimpse: a detection of two entries whose light moved under glimpseMinSpeed pixels a frame
// between them. Two places a few pixels apart tell a meteor from a star's twinkle, a craft's flash or
// the noise no better than one does (the slow passes take no such track either, slow_streaks.h); a
// meteor that slow lights more frames than two.
bool SlowGlimpse(const MeteorDetection& d);

// Marks every detection still to be written that is a slow glimpse, or whose track is sky noise, as not
// to be written (Noise, kRuleSlowGlimpse or kRuleSkyNoise).
void DropSkyNoise(const PlaneView& ff, MeteorDetection* table, int count);

} // namespace detect
