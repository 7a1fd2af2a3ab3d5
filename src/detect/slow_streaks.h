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

#include "detect/detection_thresholds.h"
#include "detect/meteor_segments.h"
#include "engine/engine_state.h"

namespace capture {
struct FourProduct;
}

namespace detect {

// The passes' thresholds are in the record of detection_thresholds.h (kThresholds), its times converted to
// the block's frames once per file (BlockContext).
//
// The slow pass takes a group as a track when it is slowMinPixels pixels or more, its maxima span
// slowMinFrames frames or more, its brightest pixel stands slowMinPeakSigma of its own deviations (or
// slowMinPeakSkySigma of the sky's typical deviations) up, and it moves slowMinSpeed to slowMaxSpeed pixels
// a frame within slowMaxSpread of one line. A bright slow group wider than a line (see HeadTrack in
// slow_streaks.cpp) is a fireball's lit head crawling when the centres of its frames' pixels follow one
// smooth curve (a quadratic of column and row against frame):
// - headMinFrames frames or more hold its pixels (measurements, not a time: the quadratic's three terms a
//   coordinate are fixed by several centres each), and headMinKeptShare of them or more have their
//   centre within the head's half-width of the curve (the head's half-width: the rms distance of the
//   group's pixels from the curve's place in their own maximum frame, weighted by their light); on the
//   real fireball clips all (a 320 x 240 all-sky camera) and 0.82 to 0.86 (an 884 x 904 fisheye, where
//   the burnt-in text and the flare's glow join the group) of them;
// - the kept frames' centres lie within headCentreWidths of that half-width of the curve (rms): on the
//   clips 0.22 (all-sky, the head's half-width 4.3 pixels) and 0.44 (fisheye, 15 to 16 pixels); a glow or
//   a cloud lit unevenly has no such centre;
// - the curve runs headMinLengthWidths half-widths or more from its first kept frame to its last: a
//   cloud's edge drifting over the field lights its pixels in order too, but its front is as long across
//   as its motion is along, so its centres move less than it is wide; the real fireballs ran 17 (all-sky)
//   and 18 to 19 (fisheye) of theirs, a margin of two;
// - it turns by at most headMaxTurnDegrees (as the curved join of a meteor's pieces allows,
//   meteor_pieces.h: a great circle across most of a fisheye's field turns less) and moves slowMinSpeed to
//   slowMaxSpeed pixels a frame along its chord, as a slow track does.
// Fast faint tracks (faster than slowMaxSpeed, up to fastMaxSpeed): the engine finds most of them, but one
// a little above the noise whose Hough peak is shared with the field's stars and cloud can be lost there
// while its pixels still stand out in the planes as a thin line whose maximum frames run along it. Along
// the line, a fast track's pixels scatter about the fitted motion by the distance covered in one frame
// (every pixel a frame lights holds that frame as its maximum): a uniform spread of speed^2/12, plus the
// line's own width; a group scattered by more than fastAlongSlack times that is no steady motion.
//
// Faint tracks: a meteor a little above the noise leaves few pixels past slowLitSigma, but along its
// line nearly every pixel holds its maximum in the frame the meteor passed, the same frame as its
// neighbours' or a frame or so after, where chance joins no more than a few noise pixels so. Such a track
// is checked across and along its line as a fast one is, its brightest pixel below the slow pass's floor
// (or that of a track the slow pass took as a piece of it, see longerSpan) and not the brightest of a
// track the fast pass took, and is taken only when both its ends lie inside the field (faintFieldEdge): a
// satellite or an aeroplane of the same brightness comes in over the field's edge and runs on for
// minutes. One end may lie at the edge when the other's frame is edgeTrackBlockMarginSeconds or more from
// the block's ends, the track moves edgeTrackMinSpeed or faster with the faint pass's signal at least
// (even from the coherent pass: slower pieces at the edge are mostly satellites', which come in over it),
// and its light does not run on beyond that other end (see RunsOnInStep in slow_streaks.cpp). A faint
// light crawling slower than faintMinSpeed is far more often a satellite than a meteor: a satellite's
// piece followed on beyond its ends is lost in the noise before it reaches the field's edge. The
// detection search then drops a faint track when its light runs on beyond the block or the field
// (steady_light.h, CraftLight).
// A faint group as bright as the slow pass asks is that pass's to take; but where that pass took only a
// piece of it (a long slow meteor whose light dips under its floor here and there, the piece holding the
// group's brightest pixel) and the group, measured frame by frame, spans longerSpan times the piece's
// frames or more, the group measures the whole track and takes the piece's place. The piece alone, the
// meteor's light running on beyond its ends, looks like a craft's. (Only a slow piece: a fast track's
// faint group holds noise joined at its ends, no more of the track.)
// Short meteors at the noise floor (the coherent gathering): a pixel counts when its maximum is
// coherentLitSigma deviations and coherentLitMin grey levels above its mean, far too little alone, and
// joins neighbours (as the faint pass does) whose maximum frames differ by at most coherentTimeGap (one).
// A group is a track as a faint one is, and also:
// - its matched-filter signal (faintMinSnr's measure) is at least coherentMinSnr;
// - its maxima, stray ends set aside, lie in 3 frames to coherentMaxSeconds: a longer faint track is far
//   more often a satellite's piece, and two frames of noise pixels in step are too common;
// - each pixel's maximum frame lies within coherentTimeSpread frames (rms) of the frame the fitted motion
//   passes it: a meteor lights its pixels in order, noise joined in a chain wanders in time;
// - the block's maxima do not crowd into its frames (coherentMaxCrowding times an even share of the
//   block's own frames or less): where the sky brightens or darkens through the block, or in a block cut
//   short at the night's end, most pixels hold their maxima in a few frames and chance joins them in step.
// A crowded frame holds more than crowdedFrame times an even share of the block's maxima; in the
// gatherings made again over the crowd, a pixel holding its maximum there stands out only when it is among
// that frame's brightest in deviations (and stands out as slowLitSigma asks): the brightest crowdLitShare
// of its pixels, and crowdLitMeteor more, as many as a bright fast meteor lights in a frame. A crowded
// frame marking so few of its pixels leaves the crowd's marks too far apart to join.
constexpr int32_t kCrowdQuarters = 256; // the crowded frames' deviation counts, in quarters up to 64
// A fast track may hold its maxima in two frames only: a short meteor's first and last frames are too
// faint to stand out. Two frames of a steady line give its speed as well as more do once a frame's
// travel is long (twoFrameMinSpeed), and a light moving that fast in two frames is no star, craft or
// noise. Noise pixels next to a fast track's last (or first) frame hold their maxima a frame or so after
// it and join its group, pulling its motion fit off the line: a frame at the group's ends holding fewer
// pixels than strayFrameShare of the group's mean per frame is such stray noise and is dropped.
//
// Chance tracks: real compressed video's noise (the codec's blocks brightening together, neighbouring
// blocks in the next frames, flickering hot pixels, twinkling, the ground's glow) makes short faint groups
// in step that the faint and coherent gatherings take for tracks. So a faint track is written only when
// it stands out against what those gatherings find in the same file's planes with each tile's maximum
// frames moved on by one seeded random number of frames: everything inside a tile is kept, the order of
// the maxima across tiles (any motion) is lost. The tile (chanceTile pixels a side) is the codec's
// transform block (8 x 8 in the MPEG family and its successors), so a block's own noise is kept whole,
// and a meteor of ten pixels or more crosses a tile's edge. A chance track on a track of the file, under
// chanceSameShare of its significance, is a piece of it (a meteor's part inside one tile), not chance; a
// chance track gathered in the file's own planes into a group of more than chancePieceGrowth times its
// pixels is a piece of a larger structure cut at the tiles' edges. The chance rate chosen
// (chanceFalsePerFile): a faint track as significant as chance gives in one file of twenty; with the
// margin on the tail's scale (its standard error), the measured rate lies below this.
constexpr int32_t kChanceShifts = 4096; // random shifts drawn, reused over the tiles beyond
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
// searched again on its scrambled planes (chanceTile) and its faint tracks kept only above what chance
// gives there (chanceFalsePerFile).
// block is the read FF file's context (detection_thresholds.h): its planes, length and time thresholds.
int32_t FindSlowStreaks(const BlockContext& block, SlowStreakWork* work);

} // namespace detect
