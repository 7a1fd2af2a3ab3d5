// Aeroplanes: a slow straight track with a light that flashes for a few frames about once a second.
// The engine and the segment walk take such a track for a slow meteor, but a meteor's brightness along
// its track rises and falls without switching on and off again and again. BlinkingLight tells the two
// apart from a detection's own per-frame intensities, after its pieces have been joined.
//
// A flash is a run of at most flashFrames frames of entries whose every intensity is at least
// flashRatio times that of the entry measured in the frame just before and just after it (a frame
// without an entry, or the detection's end, also closes a flash: the light was below the threshold
// there), and whose level (its brightest frame) is within flashRatio of the brightest flash's; two such
// runs within flashFrames frames are one flash whose middle frame dips (the FF file keeps each pixel's
// maximum in one frame only, and a slow light's flash may leave fewer pixels to one of its frames), and a
// flash covers every entry within flashFrames frames of its start. A
// detection is a blinking light when every entry outside its flashes is at most dimShare of the
// faintest flash's level (a steady dim light), the flashes come at one period (the shortest spacing of their
// starts, at least minFlashSpacingSeconds; every spacing within flashPeriodSlack frames of a whole number
// of periods, as a flash that the FF file did not keep leaves a double spacing), and there are three flashes
// or more, or two of which one stands out of a measured dim light (two short pieces of a faint meteor joined
// across a hole are no blinking light), or a single flash beside a dim light measured in at least
// singleFlashDimEntries entries (the walk followed the light from one flash towards the next). A meteor's
// flare does not pass for a flash: it adds to a light that is already there and never triples it against the
// frames beside it. Nor does a light faster than craftMaxSpeed.
#pragma once
#include "detect/detection_thresholds.h"

namespace capture {
struct FourProduct;
}

namespace detect {

struct MeteorDetection;

// An aeroplane crosses the field at a few pixels a frame. A light moving faster than craftMaxSpeed
// pixels a frame (from its first entry to its last) is no aeroplane's, whatever its flashes: a fast
// fireball's flares over its own light look like them.
// The detection's speed in pixels a frame from its first entry to its last; 0 with one frame only.
double EntrySpeed(const MeteorDetection& d);

// *flashesFound (when given) is set to the flashes of a blinking light.
// frames: the thresholds' times in frames of the detection's file (detection_thresholds.h).
bool BlinkingLight(const MeteorDetection& d, const FrameThresholds& frames, int* flashesFound = nullptr);

// Marks every detection still to be written that is a blinking light as not to be written (Craft).
// With the read FF file ff, a light of one or two flashes is an aeroplane's only when its light goes on
// beyond the detection along its track (followed as in steady_light.h): in at least blinkTrailSeconds
// and half as many as the detection spans, or out of the field (a light followed to the block's end in
// fewer frames may be a meteor that began or ends beyond the block). A fireball flaring twice over its own
// fainter light shows two such flashes too, but its light fades within a few frames of where the walk ended
// (a fireball's faint tail, which the walk left, is short beside its bright body); an aeroplane crosses the
// field.
struct TrackFeatures;
// features (steady_light.h): the track's motion and light followed, measured once for all its rules.
bool BlinkingCraftLight(const capture::FourProduct* ff, const MeteorDetection& d,
                        const FrameThresholds& frames, TrackFeatures* features = nullptr);
void DropBlinkingLights(MeteorDetection* table, int count, const FrameThresholds& frames,
                        const capture::FourProduct* ff = nullptr);

} // namespace detect
