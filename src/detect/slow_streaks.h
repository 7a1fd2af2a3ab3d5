// Slow meteors straight from the FF file's planes. The engine's velocity search measures no track slower
// than about two pixels a frame (a trial speed under two along-line pixels scores next to nothing), so a
// meteor crawling across the field at one pixel a frame - a long fireball near the radiant - is never
// reported however bright it is.
//
// Such a meteor leaves its own mark in the planes: a thin line of pixels whose maxima stand well above
// their means, and whose maximum frames run along the line, each pixel a frame or so after its
// neighbour. FindSlowStreaks gathers the standing-out pixels into groups of neighbours whose maximum
// frames lie close together, and reports as a candidate every group that is one line moving steadily
// (a least-squares fit of place against frame leaves the pixels within a pixel or so of it) at a speed
// the engine measures poorly or not at all (under four pixels a frame its detection rule also asks
// 0.5 to 2 dB more of a track, and a long track of 3 to 4 pixels a frame at HD sizes may never win a
// Hough peak of its own). Twinkling stars (their maxima fall in random frames), hot pixels (alone) and
// cloud edges (wide, not a line) do not pass; satellites and aeroplanes do, and are told from meteors
// afterwards as the engine's slow candidates are (steady_light.h, blinking_light.h).
//
// A second gathering finds fast tracks a little above the noise that the engine can lose when their
// Hough peak is shared with the field's stars and cloud: the same line of standing-out pixels, joined
// across a skipped row (one field of interlaced video), checked across the line for its width and along
// it for the spread a frame's travel gives. A third gathering finds tracks of any speed too faint for the
// first two: pixels standing out by less, joined across a one-pixel hole where their maximum frames run
// on together. A fourth, the coherent gathering, finds short meteors at the noise floor by the order of
// their maximum frames alone: pixels barely above their means, joined only where their maximum frames
// are the same or next to each other, which chance seldom gives over a line of a dozen pixels.
//
// Where the sky brightens through part of the block (a lit cloud drifting in, the dawn), nearly every
// pixel holds its maximum in those few frames, a few deviations above its mean, and the standing-out
// pixels there are so many that a meteor's line joins their crowd and no gathering tells it apart. So in
// a block with such crowded frames the fast and slow gatherings are made once more, a pixel holding its
// maximum in a crowded frame standing out only among the brightest of that frame's pixels.
#pragma once
#include <cstdint>
#include <vector>

#include "detect/meteor_segments.h"
#include "engine/engine_state.h"

namespace capture {
struct FourProduct;
}

namespace detect {

// A pixel stands out: maximum above mean by this many deviations (a whole number of quarters).
constexpr double kSlowLitSigma = 4.0;
constexpr int32_t kSlowLitMin = 10;    // ... and by at least this many grey levels
constexpr int32_t kSlowTimeGap = 4;    // neighbours whose maximum frames differ by more are not joined
constexpr int32_t kSlowMinPixels = 10; // a group smaller than this is no track
// Frames between the group's first and last maximum: 2, maxima in 3 frames. A short meteor's first and
// last frames are often too faint to stand out, so a bright 4-frame meteor leaves 3.
constexpr int32_t kSlowMinFrames = 2;
constexpr double kSlowMaxSpeed = 4.0;  // faster tracks are the engine's
constexpr double kSlowMinSpeed = 0.2;  // pixels a frame
constexpr double kSlowMaxSpread = 1.5; // rms distance of the pixels from the fitted motion, pixels
constexpr double kSlowMinExtent = 5.0; // pixels between the track's first and last place
// A slow track whose maxima lie in this many frames or fewer is a short one: its pixels may spread along
// the line by a frame's travel too.
constexpr int32_t kSlowShortFrames = 4;
// The brightest pixel of the track, in deviations above its mean: a slow track fainter than this is far
// more often a satellite than a meteor, and is left to the engine.
constexpr double kSlowMinPeakSigma = 9.0;
// A slow track lingers on its pixels for frames, and its own light swells their deviations: the brighter
// it is, the less its maxima stand above them (a pixel lit in 4 of the block's 256 frames stands 8 of its
// deviations above its mean however bright the light). So a slow track whose brightest pixel stands this
// many of the sky's typical deviations (the block's median deviation) above its mean is bright enough too.
constexpr double kSlowMinPeakSkySigma = 18.0;
// A bright slow group wider than a line (see HeadTrack in slow_streaks.cpp) is a fireball's lit head
// crawling when the centres of its frames' pixels follow one smooth curve (a quadratic of column and row
// against frame):
// - kHeadMinFrames frames or more hold its pixels (measurements, not a time: the quadratic's three terms a
//   coordinate are fixed by several centres each), and kHeadMinKeptShare of them or more have their
//   centre within the head's half-width of the curve (the head's half-width: the rms distance of the
//   group's pixels from the curve's place in their own maximum frame, weighted by their light); on the
//   real fireball clips all (a 320 x 240 all-sky camera) and 0.82 to 0.86 (an 884 x 904 fisheye, where
//   the burnt-in text and the flare's glow join the group) of them;
// - the kept frames' centres lie within kHeadCentreWidths of that half-width of the curve (rms): on the
//   clips 0.22 (all-sky, the head's half-width 4.3 pixels) and 0.44 (fisheye, 15 to 16 pixels); a glow or
//   a cloud lit unevenly has no such centre;
// - the curve runs kHeadMinLengthWidths half-widths or more from its first kept frame to its last: a cloud's
//   edge drifting over the field lights its pixels in order too, but its front is as long across as its
//   motion is along, so its centres move less than it is wide; the real fireballs ran 17 (all-sky) and 18
//   to 19 (fisheye) of theirs, a margin of two;
// - it turns by at most kHeadMaxTurnDegrees (as the curved join of a meteor's pieces allows, meteor_pieces.h:
//   a great circle across most of a fisheye's field turns less) and moves kSlowMinSpeed to kSlowMaxSpeed
//   pixels a frame along its chord, as a slow track does.
constexpr int32_t kHeadMinFrames = 8;
constexpr double kHeadMinKeptShare = 0.75;
constexpr double kHeadCentreWidths = 0.75;
constexpr double kHeadMinLengthWidths = 8.0;
constexpr double kHeadMaxTurnDegrees = 45.0;
// Fast faint tracks (faster than kSlowMaxSpeed): the engine finds most of them, but one a little above
// the noise whose Hough peak is shared with the field's stars and cloud can be lost there while its
// pixels still stand out in the planes as a thin line whose maximum frames run along it.
constexpr double kFastMaxSpeed = 60.0;    // pixels a frame; faster is no meteor of this field
constexpr double kFastMinPeakSigma = 7.0; // a fast track is a line across the field, rarely noise
// Along the line, a fast track's pixels scatter about the fitted motion by the distance covered in one
// frame (every pixel a frame lights holds that frame as its maximum): a uniform spread of speed^2/12,
// plus the line's own width. A group scattered by more than this slack times that is no steady motion.
constexpr double kFastAlongSlack = 2.0;

// Faint tracks: a meteor a little above the noise leaves few pixels past kSlowLitSigma, but along its
// line nearly every pixel holds its maximum in the frame the meteor passed, the same frame as its
// neighbours' or a frame or so after, where chance joins no more than a few noise pixels so. Such a track
// is checked across and along its line as a fast one is, its brightest pixel below the slow pass's floor
// (or that of a track the slow pass took as a piece of it, see kLongerSpan) and not the brightest of a
// track the fast pass took, and is taken only when both its ends lie inside
// the field: a satellite or an aeroplane of the same brightness comes in over the field's edge and runs on
// for minutes. (A track with one end at the edge is taken on the conditions below, kEdgeTrackBlockMargin
// on.) The detection search then drops it when its light runs on beyond the block or the field
// (steady_light.h, CraftLight).
constexpr double kFaintLitSigma = 2.5;
constexpr int32_t kFaintLitMin = 6;     // grey levels
constexpr int32_t kFaintTimeGap = 3;    // frames between joined neighbours' maxima
constexpr int32_t kFaintMinPixels = 12; // pixels in the group
constexpr int32_t kFaintMinFrames = 2;  // frames between the first and the last maximum: maxima in 3
constexpr double kFaintMinExtent = 5.0; // pixels between the track's first and last place
constexpr double kFaintMinSnr = 15.0;   // summed deviations over the noise of that many pixels
// A faint group as bright as the slow pass asks is that pass's to take; but where that pass took only a
// piece of it (a long slow meteor whose light dips under its floor here and there, the piece holding the
// group's brightest pixel) and the group, measured frame by frame, spans this many times the piece's
// frames or more, the group measures the whole track and takes the piece's place. The piece alone, the
// meteor's light running on beyond its ends, looks like a craft's. (Only a slow piece: a fast track's
// faint group holds noise joined at its ends, no more of the track.)
constexpr int32_t kLongerSpan = 2;
constexpr double kFaintFieldEdge = 8.0; // pixels from the field's edges where its ends may not lie
// ... but one end may lie there when the other's frame is this many frames or more from the block's ends.
constexpr int32_t kEdgeTrackBlockMargin = 16;
// ... and when it moves this fast or faster (pixels a frame) with the faint pass's signal at least (even
// from the coherent pass): slower pieces at the edge are mostly satellites', which come in over it.
constexpr double kEdgeTrackMinSpeed = 1.6;
// ... and when its light does not run on beyond that other end (see RunsOnInStep in slow_streaks.cpp).
constexpr int32_t kRunOnSkipFrames = 4; // frames beyond the end where a meteor's light may still fade
constexpr int32_t kRunOnFrames = 24;    // frames looked at
constexpr int32_t kRunOnMinFrames = 8;  // fewer left in the field and the block tell nothing
constexpr int32_t kRunOnFrameSlack = 2; // frames between a pixel's maximum and the motion's
constexpr double kRunOnSigma = 1.5;     // deviations a pixel's maximum stands above its mean
// A faint light crawling slower than this is far more often a satellite than a meteor: a satellite's
// piece followed on beyond its ends is lost in the noise before it reaches the field's edge.
constexpr double kFaintMinSpeed = 0.75;
// Short meteors at the noise floor (the coherent gathering): a pixel counts when its maximum is this many
// deviations and grey levels above its mean, far too little alone, and joins neighbours (as the faint
// pass does) whose maximum frames differ by at most one. A group is a track as a faint one is, and
// also:
// - its matched-filter signal (kFaintMinSnr's measure) is at least kCoherentMinSnr;
// - its maxima, stray ends set aside, lie in 3 to kCoherentMaxFrames frames: a longer faint track is far
//   more often a satellite's piece, and two frames of noise pixels in step are too common;
// - each pixel's maximum frame lies within kCoherentTimeSpread frames (rms) of the frame the fitted motion
//   passes it: a meteor lights its pixels in order, noise joined in a chain wanders in time;
// - the block's maxima do not crowd into its frames (kCoherentMaxCrowding times an even share or less):
//   where the sky brightens or darkens through the block, or in a short block at the night's end, most
//   pixels hold their maxima in a few frames and chance joins them in step.
constexpr double kCoherentLitSigma = 1.5;
constexpr int32_t kCoherentLitMin = 3;
constexpr int32_t kCoherentTimeGap = 1;
constexpr int32_t kCoherentMinPixels = 12;
constexpr double kCoherentMinSnr = 10.5;
constexpr int32_t kCoherentMaxFrames = 24;
constexpr double kCoherentTimeSpread = 0.75;
constexpr double kCoherentMaxCrowding = 1.1;
// A crowded frame holds more than this many times an even share of the block's maxima; in the gatherings
// made again over the crowd, a pixel holding its maximum there stands out only when it is among that
// frame's brightest in deviations (and stands out as kSlowLitSigma asks): the brightest kCrowdLitShare of
// its pixels, and kCrowdLitMeteor more, as many as a bright fast meteor lights in a frame. A crowded frame
// marking so few of its pixels leaves the crowd's marks too far apart to join.
constexpr double kCrowdedFrame = 2.0;
constexpr double kCrowdLitShare = 0.003;
constexpr int32_t kCrowdLitMeteor = 64;
constexpr int32_t kCrowdQuarters = 256; // the crowded frames' deviation counts, in quarters up to 64
// A fast track may hold its maxima in two frames only: a short meteor's first and last frames are too
// faint to stand out. Two frames of a steady line give its speed as well as more do once a frame's
// travel is long, and a light moving that fast in two frames is no star, craft or noise.
constexpr double kTwoFrameMinSpeed = 6.0; // pixels a frame
// Noise pixels next to a fast track's last (or first) frame hold their maxima a frame or so after it
// and join its group, pulling its motion fit off the line. A frame at the group's ends holding fewer
// pixels than this share of the group's mean per frame is such stray noise and is dropped.
constexpr double kStrayFrameShare = 0.25;

// Chance tracks: real compressed video's noise (the codec's blocks brightening together, neighbouring
// blocks in the next frames, flickering hot pixels, twinkling, the ground's glow) makes short faint groups
// in step that the faint and coherent gatherings take for tracks. So a faint track is written only when
// it stands out against what those gatherings find in the same file's planes with each tile's maximum
// frames moved on by one seeded random number of frames: everything inside a tile is kept, the order of
// the maxima across tiles (any motion) is lost.
// The tile's side in pixels: the codec's transform block (8 x 8 in the MPEG family and its successors),
// so a block's own noise is kept whole, and a meteor of ten pixels or more crosses a tile's edge.
constexpr int32_t kChanceTile = 8;
constexpr int32_t kChanceShifts = 4096; // random shifts drawn, reused over the tiles beyond
// A chance track on a track of the file, under this share of its significance, is a piece of it (a
// meteor's part inside one tile), not chance. A meteor's piece holds a part of its pixels and its
// significance grows as the root of their number: half its pixels give 0.71, so 0.8 leaves out the
// pieces and keeps as chance a track copied whole (a share near 1).
constexpr double kChanceSameShare = 0.8;
// Pixels beyond half a frame's travel within which a chance track lies on a track: the track's width
// and the gatherings' reach of two pixels.
constexpr double kChanceTrackReach = 4.0;
// A chance track whose place in the file's own planes is gathered (by the same gathering) into a group of
// more than this many times its pixels is a piece of that larger structure cut at the tiles' edges.
constexpr double kChancePieceGrowth = 2.0;
// The chance rate chosen: a faint track as significant as chance gives in one file of twenty. With the
// margin on the tail's scale (its standard error), the measured rate lies below this.
constexpr double kChanceFalsePerFile = 0.05;
// Scrambled searches a file's faint tracks are judged on: two gave 6 to 32 chance tracks on each real
// 1280 x 720 file of the development set, enough for the median of their tail, at the cost of two faint
// and coherent gatherings (about 0.1 s there).
constexpr int32_t kChanceRuns = 2;

// One chance track: its gathering (Pass), significance and brightest pixel.
struct ChanceTrack {
    int32_t pass;
    double significance;
    int32_t col, row;
    int32_t pixels, realGroup; // its group's pixels, and the file's own group's there (same gathering)
};

constexpr uint8_t kSlowQuiet = 0, kSlowWaiting = 1, kSlowTaken = 2;
constexpr int32_t kMaxSlowStreaks = 32; // slow tracks taken from one file
constexpr int32_t kSlowFrames = 256;    // frames a track can span: a maximum frame is one byte

// One slow track found: the candidate as the engine would report it, its brightest frame, and its
// measurement frame by frame from its own pixels. The segment walk is not used for these tracks: it ends
// at the first frame with one field empty, and a slow track moving along the columns lights one row a
// frame, so the walk would measure a few frames of a long fireball and leave the rest for a satellite's
// trail.
struct SlowStreak {
    engine::StreakCandidate candidate;
    int32_t seedFrame;
    bool faint;     // from the faint or coherent pass: the detection search checks its light for a craft's
    int32_t frames; // measured frames in segment, in frame order
    double significance; // its pixels' summed deviations over the noise of that many pixels
    int32_t pixels;      // pixels of its group
    int32_t pass;        // the gathering that found it (fast, slow, faint, coherent)
    MeteorSegment segment[kSlowFrames];
};

// Working images, kept from file to file (they grow only when the image does), and the finds.
struct SlowStreakWork {
    std::vector<uint8_t> state;      // per pixel: kSlowQuiet, kSlowWaiting (stands out) or kSlowTaken
    std::vector<int32_t> queue;      // pixels of the group being gathered
    std::vector<uint8_t> inStep;     // per pixel: a marked neighbour within the join's reach and time gap
    std::vector<int32_t> crowdCount; // per crowded frame and quarter deviation (kCrowdQuarters): pixels
    std::vector<uint8_t> scrambled;  // the frame-of-maximum plane scrambled tile by tile
    const uint8_t* sky = nullptr;    // per pixel 1 sky, 0 masked (the camera's mask); null: all sky
    bool chanceTest = true;          // faint tracks judged against the file's chance tracks
    int32_t chanceCount = 0;         // chance tracks found in the last file's scrambled searches
    SlowStreak chanceFound[kMaxSlowStreaks]; // one scrambled search's finds
    // Places (column, row, reach in pixels) of the tracks the engine measured in the file, set by the
    // caller before the search: a chance track on one of them is a piece of that track, not chance.
    std::vector<float> knownPlaces;
    // Per pixel, the size of the file's own faint (first plane) and coherent (second) group holding it.
    std::vector<uint16_t> groupSizes;
    uint16_t* groupSize = nullptr; // set while the file's own planes are gathered
    ChanceTrack chance[kChanceRuns * kMaxSlowStreaks];
    SlowStreak found[kMaxSlowStreaks];
};

// Finds the slow tracks of the read FF file into work->found; returns how many (at most kMaxSlowStreaks).
// Pixels that work->sky masks are never marked. With work->chanceTest, a file with faint tracks is
// searched again on its scrambled planes (kChanceTile) and its faint tracks kept only above what chance
// gives there (kChanceFalsePerFile).
int32_t FindSlowStreaks(const capture::FourProduct* ff, SlowStreakWork* work);

} // namespace detect
