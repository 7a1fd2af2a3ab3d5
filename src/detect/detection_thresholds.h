// Every threshold of the meteor detection in one record, grouped by the stage that uses it, each with its
// unit, what it separates and where its value comes from. The rules themselves are described beside the
// stages (slow_streaks.h, steady_light.h, blinking_light.h, meteor_pieces.h, fireball_head.h,
// track_contrast.h, meteor_segments.h); this record holds their numbers.
//
// Times are in seconds, so that a threshold means the same on a camera of 25, 30 or 50 frames a second.
// The search converts them to frames of the file's own rate once per block (BlockContext). The values
// were first set as counts of frames (some on the simulated sky's 30 frames a second); each time here is
// that count over 25, the rate of the real recordings the station is judged on, so at 25 frames a second
// every threshold gives exactly the frame count it had.
//
// What stays counted in frames or entries is about the sampling itself, not a duration: a number of
// measurements a fit or a vote needs, "the same or the next frame", and a slack of a frame or two for the
// quantisation of a measured frame. Speeds stay in pixels a frame: the engine's velocity search and the
// FF planes (one maximum frame per pixel) sample motion frame by frame, and a light moving v pixels a
// frame leaves a pixel's maximum every 1/v frames whatever the rate.
//
// Beside each value, in brackets: its unit, and where it comes from. "By hand" is short for "set by hand
// during development; margin unknown": the value was chosen while the rule was developed (on the
// development recordings and on the simulated sky) and no measured distribution stands behind it yet; so
// was every value whose brackets give its unit alone.
#pragma once
#include <cstdint>

#include "detect/block_before.h"

namespace capture {
struct FourProduct;
}

namespace detect {

struct DetectionThresholds {
    // ---- The FF planes' search (slow_streaks.h) ----
    // A pixel stands out in the slow and fast passes: maximum above mean by this many of its deviations
    // (a whole number of quarters) ... [deviations; separates a track's pixels from the sky's noise; set
    // by hand during development; margin unknown]
    double slowLitSigma = 4.0;
    int32_t slowLitMin = 10; // ... and by this many grey levels [DN; the 8-bit quantisation's floor; by hand]
    // Neighbours whose maximum frames lie further apart are not joined (slow and fast passes) [s; 4 frames
    // at 25 fps; by hand]
    double slowTimeGapSeconds = 0.16;
    int32_t slowMinPixels = 10; // a group smaller is no track [pixels; by hand; margin unknown]
    // Frames between the group's first and last maximum: 2, maxima in 3 frames. A short meteor's first and
    // last frames are often too faint to stand out, so a bright 4-frame meteor leaves 3. [frames: samples
    // of the motion; by hand]
    int32_t slowMinFrames = 2;
    double slowMaxSpeed = 4.0; // faster tracks are the engine's [pixels a frame: the engine's velocity grid]
    double slowMinSpeed = 0.2; // [pixels a frame; by hand]
    // Rms distance of the pixels from the fitted motion [pixels: a line a pixel or two wide; by hand]
    double slowMaxSpread = 1.5;
    double slowMinExtent = 5.0; // pixels between the track's first and last place [pixels; by hand]
    // A slow track whose maxima lie in this many frames or fewer is a short one: its pixels may spread along
    // the line by a frame's travel too. [frames: the few frames the engine's velocity search sums]
    int32_t slowShortFrames = 4;
    // The brightest pixel of a slow track, in deviations above its mean: a slow track fainter than this is
    // far more often a satellite than a meteor, and is left to the engine. [deviations; by hand]
    double slowMinPeakSigma = 9.0;
    // A slow track lingers on its pixels for frames and its own light swells their deviations (a pixel lit
    // in 4 of 256 frames stands 8 of its deviations up however bright the light): one whose brightest
    // pixel stands this many of the sky's typical deviations (the block's median deviation) above its
    // mean is bright enough too. [deviations of the sky; by hand]
    double slowMinPeakSkySigma = 18.0;
    // A fireball's lit head crawling (HeadTrack in slow_streaks.cpp): headMinFrames frames or more hold its
    // pixels [frames: measurements, the quadratic's three terms a coordinate fixed by several centres
    // each], headMinKeptShare of them [share] with their centre within the head's half-width of the
    // curve (on the real fireball clips all, and 0.82 to 0.86 on the 884 x 904 fisheye);
    int32_t headMinFrames = 8;
    double headMinKeptShare = 0.75;
    // the kept centres within headCentreWidths of that half-width of the curve, rms [half-widths; on the
    // clips 0.22 (all-sky) and 0.44 (fisheye)];
    double headCentreWidths = 0.75;
    // the curve runs headMinLengthWidths half-widths or more [half-widths: a cloud's edge moves less than
    // it is wide; the real fireballs ran 17 and 18 to 19, a margin of two];
    double headMinLengthWidths = 8.0;
    // and turns by at most this [degrees: a great circle over most of a fisheye's field turns less].
    double headMaxTurnDegrees = 45.0;
    double fastMaxSpeed = 60.0;    // faster is no meteor of this field [pixels a frame; by hand]
    double fastMinPeakSigma = 7.0; // a fast track is a line across the field, rarely noise [deviations]
    // Along the line a fast track's pixels scatter by a frame's travel (speed^2/12) plus the line's width:
    // a group scattered by more than this times that is no steady motion. [factor; by hand]
    double fastAlongSlack = 2.0;
    // The faint pass: a pixel stands out by this many deviations [deviations; by hand] ...
    double faintLitSigma = 2.5;
    int32_t faintLitMin = 6; // ... and grey levels [DN]
    // Frames between joined neighbours' maxima [s; 3 frames at 25 fps; by hand]
    double faintTimeGapSeconds = 0.12;
    int32_t faintMinPixels = 12; // pixels in the group [pixels; by hand]
    // Frames between the first and the last maximum: maxima in 3 [frames: samples of the motion]
    int32_t faintMinFrames = 2;
    double faintMinExtent = 5.0; // pixels between the track's first and last place [pixels]
    // Summed deviations over the noise of that many pixels (matched filter) [sigma; the chance test,
    // slow_streaks.h, raises it by what the file's own noise gives]
    double faintMinSnr = 15.0;
    // A faint group spanning this many times a slow piece's frames measures the whole track [ratio]
    int32_t longerSpan = 2;
    double faintFieldEdge = 8.0; // pixels from the field's edges where a faint track's ends may not lie
    // ... but one end may lie there when the other's frame is this far from the block's ends [s; 16 frames
    // at 25 fps; by hand]
    double edgeTrackBlockMarginSeconds = 0.64;
    // ... and when it moves this fast or faster: slower pieces at the edge are mostly satellites'
    // [pixels a frame; by hand]
    double edgeTrackMinSpeed = 1.6;
    // ... and when its light does not run on beyond that other end (RunsOnInStep): from this long beyond the
    // end, where a meteor's light may still fade [s; 4 frames at 25 fps; by hand] ...
    double runOnSkipSeconds = 0.16;
    double runOnSeconds = 0.96; // ... over this long [s; 24 frames at 25 fps; by hand] ...
    // ... at least this many frames left in the field and the block, or it tells nothing [frames: the
    // vote's samples (noise lights one frame in six)]
    int32_t runOnMinFrames = 8;
    int32_t runOnFrameSlack = 2; // frames between a pixel's maximum and the motion's [frames: quantisation]
    double runOnSigma = 1.5;     // deviations a pixel's maximum stands above its mean [deviations]
    // A faint light crawling slower is far more often a satellite than a meteor [pixels a frame; by hand]
    double faintMinSpeed = 0.75;
    // The coherent pass: a pixel counts at this many deviations and grey levels above its mean ...
    double coherentLitSigma = 1.5;
    int32_t coherentLitMin = 3;
    // ... and joins neighbours whose maximum frames are the same or next [frames: the sampling's step]
    int32_t coherentTimeGap = 1;
    int32_t coherentMinPixels = 12; // [pixels]
    double coherentMinSnr = 10.5;   // matched-filter signal [sigma]
    // A coherent track's maxima lie in at most this long: a longer faint track is far more often a
    // satellite's piece [s; 24 frames at 25 fps; by hand]
    double coherentMaxSeconds = 0.96;
    // Each pixel's maximum frame within this many frames (rms) of the motion's [frames: half a frame's
    // quantisation and a little more; by hand]
    double coherentTimeSpread = 0.75;
    // The block's maxima crowd no more than this many times an even share of the block's own frames
    // around the track [ratio; by hand]
    double coherentMaxCrowding = 1.1;
    // A crowded frame holds more than this many times an even share of the block's maxima [ratio] ...
    double crowdedFrame = 2.0;
    // ... and over the crowd, a pixel there stands out only among that frame's brightest crowdLitShare of
    // its pixels [share] and crowdLitMeteor more [pixels: as many as a bright fast meteor lights a frame].
    double crowdLitShare = 0.003;
    int32_t crowdLitMeteor = 64;
    // A fast track in two frames only is a meteor at this speed or more [pixels a frame: a frame's travel
    // long enough to give the speed]
    double twoFrameMinSpeed = 6.0;
    // A frame at a group's ends with fewer pixels than this share of its mean per frame is stray noise
    // [share; by hand]
    double strayFrameShare = 0.25;
    // The chance test: the tile's side [pixels: the codec's 8 x 8 transform block] ...
    int32_t chanceTile = 8;
    // ... a chance track on a track, under this share of its significance, is a piece of it [share: half a
    // meteor's pixels give 0.71 of its significance, a copy whole 1] ...
    double chanceSameShare = 0.8;
    // ... lies on a track within this many pixels beyond half a frame's travel [pixels: the track's width
    // and the gatherings' reach of two] ...
    double chanceTrackReach = 4.0;
    // ... is a piece of a larger structure when its place is gathered into a group of more than this many
    // times its pixels [ratio; by hand] ...
    double chancePieceGrowth = 2.0;
    // ... and a faint track is written when chance gives one as significant in no more than this share of
    // files [files: one in twenty; the margin is the tail's standard error].
    double chanceFalsePerFile = 0.05;

    // ---- Following a light (steady_light.h) ----
    double trailSigma = 2.5;     // a find: one pixel this many deviations up ... [deviations; by hand]
    double trailWeakSigma = 1.0; // ... or trailWeakPixels pixels this many [deviations; by hand]
    int32_t trailWeakPixels = 2; // [pixels]
    int32_t trailRadius = 2; // a find lies within this of the predicted place ... [pixels: the light's width]
    int32_t trailRadiusGrowth = 2; // ... and this more as frames pass since the last find [pixels]
    double speedFollow = 0.3;      // each find moves the speed this share of the way [share; by hand]
    // ---- Steady lights: satellites and aeroplanes (steady_light.h) ----
    // A steady light moves at most this fast [pixels a frame; by hand]
    double steadyMaxSpeed = 5.0;
    // Its light is found again beyond its ends in at least this long [s; 16 frames at 25 fps; by hand] ...
    double steadyTrailSeconds = 0.64;
    // ... or in this many frames when followed out at both ends [frames: finds of the light, each a pixel
    // holding its maximum in the very frame predicted on the track, which chance gives a pixel in one frame
    // of the block's; eight such finds in a row along a line is evidence no noise gives, at any frame rate;
    // by hand. Counted in seconds (8 frames at 25 fps, 10 at 30) it wrote 1 aeroplane of the simulated
    // meteor-free nights at 640 x 480 that 8 frames keep out] ...
    int32_t steadyEdgeTrailFrames = 8;
    // ... or this long and steadyLongTrailShare times the detection's span, wherever lost [s; 48 frames at
    // 25 fps; by hand]
    double steadyLongTrailSeconds = 1.92;
    double steadyLongTrailShare = 4.0; // [ratio]
    // Measured within this long of both of the block's ends: no meteor lasts a whole block [s; 8 frames
    // at 25 fps; by hand]
    double steadyBlockEdgeSeconds = 0.32;
    // A light followed out at both ends whose whole crossing lasts this long or more, steady all along
    // (its thirds' light within steadyCrossingSpread of each other), is a craft's: a meteor that long
    // rises and falls [s; 100 frames at 25 fps; by hand] ...
    double steadyCrossingSeconds = 4.0;
    double steadyCrossingSpread = 1.45; // [ratio of the thirds' summed intensities; by hand]
    // Followed back through the block before this long or more: a craft's [s; 160 frames at 25 fps;
    // written when the simulator's 30 fps was the rate, "over five seconds"; by hand] ...
    double craftBeforeSeconds = 6.4;
    // Followed on through the next block this long or more after the block's end [s; 200 frames at 25
    // fps; "well over six seconds" at 30; by hand] ...
    double craftAfterSeconds = 8.0;
    // ... or through both blocks together this long [s; 240 frames at 25 fps; "eight seconds at 30 frames
    // a second" when it was set; by hand] ...
    double craftBothBlocksSeconds = 9.6;
    // ... or this long when its light is steady [s; 112 frames at 25 fps: on the simulated nights with
    // moved seeds the steady meteors over a block's end shone 100 frames at most, the crafts 125 or more
    // (at 30 fps); margin unknown on real skies]
    double craftAcrossEndSeconds = 4.48;
    int32_t steadyThirdEntries = 3; // entries a third holds at least [entries: samples of the light]
    // The light grows or fades along the detection: its last and first thirds differ by this [ratio]
    double lightChangeRatio = 1.5;
    // A light run in over the block's start is a meteor's when followed back it is found in at least
    // meteorStartMinFrames frames [frames: finds, the evidence] and lost inside the field within
    // meteorStartSeconds [s; 64 frames at 25 fps; by hand].
    int32_t meteorStartMinFrames = 3;
    double meteorStartSeconds = 2.56;

    // ---- Blinking lights and strobes (blinking_light.h, steady_light.h) ----
    // A flash lights at most this many frames [frames: a strobe's flash lasts far less than a frame at any
    // video rate, so it lights one frame, or two when it falls on their border, and a slow light's pixels
    // may keep their maxima a frame or two on; the limit counts the sampling, not the flash's time; by hand.
    // Counted in seconds (4 frames at 25 fps, 5 at 30) it wrote 1 aeroplane of the simulated meteor-free
    // nights at 640 x 480 that 4 frames keep out]
    int32_t flashFrames = 4;
    double flashRatio = 3.0; // a flash switches on and off: this many times the frames beside it [ratio]
    double dimShare = 0.5;   // the dim light between flashes at most this share of a flash [share]
    // Flashes come at least this far apart [s; 8 frames at 25 fps; by hand]
    double minFlashSpacingSeconds = 0.32;
    // Every spacing within this of a whole number of periods [frames: each flash's start is quantised to a
    // frame, and a flash the FF file kept only in part moves by another]
    double flashPeriodSlack = 2.0;
    int32_t singleFlashDimEntries = 12; // a single flash beside a dim light measured in this many entries
    // A light faster than this is no aeroplane's [pixels a frame; by hand]
    double craftMaxSpeed = 8.0;
    // A light of one or two flashes is an aeroplane's only when it goes on beyond the detection this long
    // [s; 8 frames at 25 fps; by hand]
    double blinkTrailSeconds = 0.32;
    // A strobe's next flash lies this long to flashAgainMaxSeconds away [s; 15 and 48 frames at 25 fps,
    // set as a strobe's period at 25 or 30 frames a second; by hand] ...
    double flashAgainMinSeconds = 0.6;
    double flashAgainMaxSeconds = 1.92;
    int32_t flashAgainPixels = 2; // ... in this many pixels or more [pixels] ...
    // ... whose maxima lie within this long of each other [s; 3 frames at 25 fps; by hand] ...
    double flashAgainSeconds = 0.12;
    double flashAgainSigma = 5.0;  // ... standing this many deviations up [deviations] ...
    double flashAgainRadius = 3.0; // ... within this of the motion's place [pixels] ...
    // ... for a detection lasting at most this long [s; 8 frames at 25 fps: a lone flash]
    double flashAgainSpanSeconds = 0.32;
    double seriesMaxSpeed = 3.0;    // flashes in series: a craft no faster [pixels a frame; by hand]
    double seriesFlashRadius = 4.0; // a flash's pixels lie within this [pixels]
    int32_t seriesPixels = 512;     // more standing-out pixels around: a sky too busy to tell [pixels]

    // ---- One meteor from pieces (meteor_pieces.h) ----
    // Largest hole between two pieces of one meteor [s; 45 frames at 25 fps; by hand]
    double pieceGapSeconds = 1.8;
    int32_t curveMinEntries = 10; // the curve's larger piece [entries: several a term of the quadratic]
    double curveMinSpeed = 0.3;   // [pixels a frame: slower, the curve's direction is the wander's]
    // A great circle crossing most of a fisheye's sky turns by up to about 90 degrees near its edge; one
    // meteor is seen over a short arc of it [degrees: 45, with margin]
    double curveMaxTurnDegrees = 45.0;
    // A saturated head's lit disc on an all-sky camera measures about 20 pixels across [pixels: half]
    double curveMaxWander = 10.0;
    double curveWanderSigmas = 2.0; // [rms of the wander]
    int32_t crossMinEntries = 3;    // two meteors crossing: entries each [entries]
    double crossMinSpeed = 0.5;     // [pixels a frame]
    double crossMinDegrees = 20.0;  // their directions differ by more [degrees; by hand]
    // A piece's frames within this of the whole's [frames: a faint track's pixels keep their maxima a
    // frame or so late]
    double onTrackSlackFrames = 2.0;
    // A craft's flash measured apart lies within this long of the craft's frames [s; 8 frames at 25 fps;
    // by hand] ...
    double craftSlackSeconds = 0.32;
    double craftFlashSpread = 2.0; // ... and this much wider than its dim light [pixels]

    // ---- A fireball's head (fireball_head.h) ----
    int32_t headMinEntries = 10; // [entries: fewer is no fireball to lie in]
    // Pixels around an entry searched for the head's light [pixels: the real fisheye clip's head measures
    // 25 across, median, and 24 to 42 at half its peak; a window 49 square holds it]
    int32_t headSearchRadius = 24;
    double headMinRadius = 2.0;    // [pixels: the walk's place and the duplicate merge's tolerance]
    int32_t headSmoothEntries = 2; // entries on either side whose radii are taken with an entry's
    // Share of a track's entries inside the head [share: on the real fisheye clip 4 of 10 and 6 of 17
    // lay outside, at the walk's start]
    double headInsideShare = 0.5;

    // ---- Track contrast and glimpses (track_contrast.h) ----
    int32_t contrastRadius = 2;      // the 5 x 5 pixels around each entry [pixels]
    int32_t contrastOffset = 10;     // the sides lie this far beside the track [pixels]
    double contrastSigma = 1.5;      // a lit pixel [deviations; by hand]
    double contrastMinBeside = 2.0;  // [pixels summed over the entries]
    double contrastRatio = 3.0;      // a track holds this many times its sides [ratio; by hand]
    double contrastFaintPeak = 8.0;  // [deviations; by hand]
    double contrastBrightSky = 18.0; // [sky deviations: slowMinPeakSkySigma]
    double contrastSlowSpeed = 4.0;  // [pixels a frame: slowMaxSpeed]
    double glimpseMinSpeed = 6.0;    // two entries slower are no meteor [pixels a frame: twoFrameMinSpeed]

    // ---- The segment walk (meteor_segments.h) ----
    int32_t minSegmentWindow = 9; // the smallest measurement window [pixels on a side]
    double turnMinStep = 4.0;     // [pixels a frame: slower walks' centroids wander by a pixel in noise]
    double endFadeShare = 0.05;   // [share of the brightest frame's light; by hand]
    double chanceMargin = 2.0;    // a frame's window holds this many times chance [ratio; by hand]

    // ---- The camera's mask (sky_mask.h) ----
    // More than this share of a track's places on masked pixels: not written [share: a meteor seen
    // against the sky for most of its track is kept though it ends behind a roof]
    double maskedTrackShare = 0.5;
};

// The station's thresholds.
inline constexpr DetectionThresholds kThresholds{};

// The rate of a file whose frame rate is missing or absurd (0 or less, or over 1000 frames a second):
// that of the real recordings the thresholds were set on.
constexpr double kFallbackFrameRate = 25.0;

// fps when it is a usable frame rate, else kFallbackFrameRate.
double UsableFrameRate(double fps);

// seconds as a whole number of frames at fps (a usable rate), rounded to the nearest.
int32_t FramesIn(double seconds, double fps);

// The time thresholds of the record in frames of one rate (names as in the record, less "Seconds").
struct FrameThresholds {
    int32_t slowTimeGap, faintTimeGap, edgeTrackBlockMargin, runOnSkip, runOn, coherentMax;
    int32_t steadyTrail, steadyEdgeTrail, steadyLongTrail, steadyBlockEdge, steadyCrossing;
    int32_t craftBefore, craftAfter, craftBothBlocks, craftAcrossEnd, meteorStart;
    int32_t flash, minFlashSpacing, blinkTrail, flashAgainMin, flashAgainMax, flashAgain, flashAgainSpan;
    int32_t pieceGap, craftSlack;
};

// The record's times in frames at fps (UsableFrameRate of it).
FrameThresholds ThresholdsInFrames(double fps, const DetectionThresholds& t = kThresholds);

// What the stages of one block's search share, computed once per file: its planes, its frame rate, its
// length in frames and the time thresholds in its frames.
struct BlockContext {
    PlaneView planes;
    double fps;             // usable (UsableFrameRate)
    int32_t framesPerBlock; // the block's own length, 1 to 256
    FrameThresholds frames;
};

// The context of the read FF file ff at the frame rate fps (its camera's; a missing one falls back).
BlockContext MakeBlockContext(const capture::FourProduct* ff, double fps);

} // namespace detect
