// Satellites and aeroplanes: a slow light that crosses the field for many seconds. The engine and the
// segment walk see a piece of its track (the frames where it is brightest, or a flash of an aeroplane's
// light) and report it as a slow meteor. A meteor's light lasts a few seconds at most and is gone before
// and after; the craft's light goes on along the same track, frame after frame.
//
// FollowLight follows a detection's track beyond its first and last entries through the FF file itself:
// frame by frame outwards, the light is found again when pixels near the predicted place hold their
// maximum in that very frame and stand above their mean: one pixel by trailSigma of its deviation, or
// trailWeakPixels pixels by trailWeakSigma (a dim craft's light, too faint for one pixel to tell, still
// leaves several maxima of the frame together, where chance leaves one pixel in the block's frame count).
// The prediction starts from a straight-line fit of the entries and follows each find, so a slow track
// that bends a little in the fit's error is kept. The trail ends at the field's edge, the block's ends,
// or after a run of frames without a find (longer for slower lights, which leave a pixel's maximum only
// every few frames).
//
// A detection is a steady light when it moves at most steadyMaxSpeed pixels a frame and its light is
// found again in at least steadyTrailSeconds beyond its ends, in more frames than it has entries,
// and followed out of the field or the block at one end at least: a meteor's faint ends add a few frames
// to a walk and fade out in the field, a craft's light adds the rest of its crossing. A light followed out
// at both ends needs only steadyEdgeTrailFrames frames: it runs on over the whole stretch that the field and
// the block let it show, which a meteor slow enough for the check would need seconds to cross, while the walk
// measured less of it than lies beyond (an aeroplane's flash near the field's edge or the block's end).
// A light found again in steadyLongTrailSeconds or more beyond its ends, steadyLongTrailShare
// times the frames the detection spans, is a steady light wherever it was lost: the walk measures most of
// a meteor, whose faint ends add a few frames.
#pragma once
#include <cstdint>

#include "detect/block_before.h"
#include "detect/detection_thresholds.h"
#include "detect/meteor_pieces.h"

namespace capture {
struct FourProduct;
}

namespace detect {

struct MeteorDetection;

// The rules' thresholds are in the record of detection_thresholds.h; their times come in frames of the
// file's rate (frames, FrameThresholds). A slow detection measured within steadyBlockEdgeSeconds of both of
// the block's ends is a steady light too: no meteor lasts a whole block.

// A light followed out of the field or the block at both ends whose whole crossing (its measured frames
// and the light beyond them) lasts steadyCrossingSeconds or more, steady all along (the summed intensities
// of its thirds of entries within steadyCrossingSpread of each other), is a craft's. A meteor that long
// rises and falls over its crossing: from its faint start to its brightest and down again. A light
// followed out of the block at both its start and its end lasted the whole block, which no meteor does.

// Frames beyond a detection's ends where its light is found again.
struct LightTrail {
    int32_t before, after;
    bool beforeOut, afterOut;           // followed out of the field or the block rather than lost
    bool beforeBlockEnd, afterBlockEnd; // ... out of the block
};

// What the rules on one track measure of it, each at most once however many rules ask: its straight
// motion (FitMotion of its entries) and its light followed beyond its ends along that motion (as
// FollowLight). Starts as TrackFeatures{}, for one detection of one block.
struct TrackFeatures {
    int8_t motionState; // 0: not fitted yet; 1: fitted; 2: the entries span no time (no motion)
    bool followed;
    Motion motion;
    LightTrail trail;
};
// The track's motion; null when its entries span no time.
const Motion* TrackMotion(TrackFeatures* f, const MeteorDetection& d);
// Its light followed outwards through the read FF file ff (all zero without a motion).
const LightTrail& TrackTrail(TrackFeatures* f, const capture::FourProduct* ff, const MeteorDetection& d);

// Follows the detection's track outwards through the read FF file. A detection with fewer than two
// distinct frames has no motion to follow: both counts are 0.
LightTrail FollowLight(const capture::FourProduct* ff, const MeteorDetection& d);

// With the camera's block before at hand (block_before.h), a light that runs in over the block's start and
// is followed back through craftBeforeSeconds or more of the block before is a steady light too: it
// shone for over six seconds before this block began, and for the frames it shows in this one, longer
// than a meteor does. (A meteor crossing into the block is found back there for as long as it shone.)
bool SteadyLight(const capture::FourProduct* ff, const MeteorDetection& d, const FrameThresholds& frames,
                 const PlaneView* blockBefore = nullptr, TrackFeatures* features = nullptr);

// A slow light followed out over the block's end: only the camera's next block can tell whether it is a
// craft's that goes on there (an aeroplane or satellite that entered the field in the block's last
// seconds looks, within the block, like a meteor crossing the field's edge and the block's end).
// *litFrames (when given) is how long the light shone in this block: from its first find (the walk's
// first entry, or the light followed back before it) to the block's last frame.
bool OverBlockEnd(const capture::FourProduct* ff, const MeteorDetection& d, int32_t* litFrames = nullptr);

// With the camera's next block at hand, a light that ran on over the block's end (lit for litFrames in its
// own block) is a craft's when it is followed on through craftAfterSeconds or more of the next block
// (to its last find there): a meteor would shine for eight seconds or more after the block's end; or through
// craftBothBlocksSeconds or more of the two blocks together (9.6 seconds; set as eight seconds at 30 frames a
// second, whatever its light does: an aeroplane's flashes over its dim light are no steady light). Or when
// its light is steady (the detection's thirds of entries, each of steadyThirdEntries or more, sum to within
// steadyCrossingSpread of each other) and it shone craftAcrossEndSeconds or more in the two blocks together:
// a meteor that long rises and falls. (On the benchmark's nights with moved seeds the steady meteors running
// over a block's end shone 100 frames at most, the crafts 125 or more.)
bool CraftAfterBlockEnd(const PlaneView& next, const MeteorDetection& d, int32_t litFrames,
                        const FrameThresholds& frames);

// A lone short flash near the block's end whose next flash falls in the camera's next block (FlashesAgain
// sees only its own block): the light on its track flashes again there flashAgainMinSeconds to
// flashAgainMaxSeconds after it (flashAgainPixels pixels within flashAgainSeconds, standing
// flashAgainSigma deviations up, no more beside the track than on it), and from the next block's start to
// that flash the light on the track is dim (its median a flashRatio-th of the flash's brightest pixel at
// most). A flash still measured in the block's last flashAgainSeconds may be a meteor running on into
// the next block: it flashes once more there, within 2 flashAgainSeconds of the same period after
// its next flash, with its light dim between the two. CraftAfterBlockEnd counts such a light a craft's.
bool FlashesAgainAfterBlockEnd(const PlaneView& next, const MeteorDetection& d,
                               const FrameThresholds& frames);

// Two short runs of bright entries (within flashRatio of the brightest, each run at most flashFrames frames
// and switched on and off: its brightest entry flashRatio times the entries measured in the frames
// just before and after it) minFlashSpacingSeconds or more apart, whose light in the hole (on the straight
// line between them, its median over the hole's frames) is at most a flashRatio-th of the fainter run's:
// two flashes of an aeroplane's light with its dim light between them (fainter entries that the walk
// measured of the dim light do not matter). A meteor measured in two pieces has its light between them at
// about their brightness or above: its brightness rises and falls once; a fireball's flares swell and fade
// over its own light for several frames. A light faster than craftMaxSpeed (blinking_light.h) is no
// aeroplane's.
bool FlashesOverDimLight(const capture::FourProduct* ff, const MeteorDetection& d,
                         const FrameThresholds& frames);

// An aeroplane's light flashes about once a second, and between its flashes its dim light may stay under
// what the walk can measure: a lone flash is then a short, slow detection. It is an aeroplane's when the
// light flashes again on its track flashAgainMinSeconds to flashAgainMaxSeconds before or after it
// (a strobe's period at 25 or 30 frames a second): flashAgainPixels pixels or more within flashAgainSeconds
// of each other whose maxima stand flashAgainSigma of their deviations and a flashRatio-th of the
// detection's light above their means, where its motion puts it in their frames (within flashAgainRadius
// pixels and a quarter of a pixel for every frame away, for the error of a few frames' motion), with no more
// such pixels beside the track than on it (a cloud's edge brightening leaves many), and the light on the
// track between the two flashes dim (its median a flashRatio-th of the detection's at most: a meteor
// measured in pieces shines on between them). Chance leaves no pixel's maximum that far above its mean; only
// a short detection (at most flashAgainSpanSeconds, moving at most craftMaxSpeed pixels a frame) is looked
// at.
bool FlashesAgain(const capture::FourProduct* ff, const MeteorDetection& d, const FrameThresholds& frames,
                  TrackFeatures* features = nullptr);

// A slow aeroplane's lone flash moves less in its few frames than its light is wide, so the motion its
// entries measure can be far off and FlashesAgain looks for the next flash in the wrong place. Such a
// short detection (as FlashesAgain's) is an aeroplane's too when flashes lie around it as a strobe's do:
// another flash (flashAgainPixels pixels or more within seriesFlashRadius pixels and flashAgainSeconds,
// standing out as FlashesAgain's do) flashAgainMinSeconds to flashAgainMaxSeconds away,
// where a light moving at most seriesMaxSpeed pixels a frame can be, and a third flash where one period
// and the same straight motion put it, beyond either of the two (within flashAgainRadius pixels and a
// quarter of a pixel for every frame of the period), with the light on that track dim between each two
// of the three flashes, and no more of the standing-out pixels around the detection (up to seriesPixels)
// beside that track than on it. Three flashes at one period on one straight track are no meteor's, nor a
// star's twinkles, which stay in one place; a cloud's edge or a busy sky leaves standing-out pixels
// everywhere, among which such flashes may line up by chance.
bool FlashesInSeries(const capture::FourProduct* ff, const MeteorDetection& d, const FrameThresholds& frames);

// The largest of the summed intensities of the detection's thirds of entries over the smallest; 0 with
// fewer than three entries.
double ThirdsSpread(const MeteorDetection& d);

// The light grows or fades along the detection: the summed intensity of its last third of entries and
// that of its first third differ by lightChangeRatio or more.
bool LightChanges(const MeteorDetection& d);

// A faint track found in the planes (slow_streaks.h) that is a satellite's or an aeroplane's light:
// moving at most steadyMaxSpeed pixels a frame and followed out of the field or the block at both ends,
// however few frames that took (there for the whole block, or crossing the field), or out of the block at one
// end with a steady light. A meteor's light fades out in the field at one end at least unless it crosses the
// whole field, and where one end of it lies beyond the block, its light still rises or falls along the rest;
// a satellite's stays steady until it is gone (into the Earth's shadow). Except a steady light begun inside
// the field (its light lost there, not followed out of the field) that runs out over the block's end, with
// entries or more, as many as steadyTrailSeconds holds frames: a long slow meteor's light may change little
// over the part of it that the block holds, so that one is left to the camera's next block
// (CraftAfterBlockEnd).
//
// With the camera's block before at hand (block_before.h), a light that runs in over the block's start
// with a steady light is a meteor still when its light began in the block before: followed back there, it
// is found there in meteorStartMinFrames frames or more and lost inside the field within meteorStartSeconds.
bool CraftLight(const capture::FourProduct* ff, const MeteorDetection& d, const FrameThresholds& frames,
                const PlaneView* blockBefore = nullptr);

// Marks every detection still to be written that is a steady light, two flashes over a dim light or a
// flash that flashes again, or flashes in series, as not to be written (Craft, named by the first of these
// tests that holds); blockBefore is the camera's block before, when at hand.
void DropSteadyLights(const capture::FourProduct* ff, MeteorDetection* table, int count,
                      const FrameThresholds& frames, const PlaneView* blockBefore = nullptr);

// Marks every detection still to be written that lies on the light of one already told to be a craft's
// (OnCraftLight, meteor_pieces.h) as a craft's too (Craft, kRuleCraftPiece): an aeroplane's flash measured
// apart from the rest of its light.
void DropCraftPieces(MeteorDetection* table, int count, const FrameThresholds& frames);

} // namespace detect
