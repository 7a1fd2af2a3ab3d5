// One meteor, one log entry: the engine reports a long or slow meteor several times within one FF file
// (once per detection cycle in which it shows, and a walk along its track ends at a frame where it
// fades for a moment), so the same meteor can come out as pieces that each cover part of its track.
// JoinMeteorPieces makes the pieces one detection whose entries cover the whole measured track.
//
// Two detections are pieces of one meteor when all their entries together follow one straight motion
// at one speed: a least-squares fit of column and row against frame over the entries of both, which
// each piece must follow (most of its entries near the fitted place at their frame). That one test asks
// for the same track line, the right time order along it and the same speed; the frames between the
// pieces may hold a hole of up to pieceGapSeconds. Two meteors that cross, or run along one line at
// different speeds or times, do not fit one motion and stay apart.
#pragma once
#include <cstdint>

#include "detect/detection_thresholds.h"

namespace detect {

struct MeteorDetection;

// The thresholds are in detection_thresholds.h; frames holds their times in frames of the file's rate.

// A straight motion: position (c0 + cv * t, r0 + rv * t), column and row, at frame t.
struct Motion {
    double c0, cv, r0, rv;
};

// Least-squares motion of column and row against frame through the entries of the count detections
// in parts; false when the entries span no time.
bool FitMotion(const MeteorDetection* const* parts, int count, Motion* out);

// Puts the entries of `from` whose frames `to` lacks into `to`, in frame order (at most kMaxEntries).
void TakeEntries(MeteorDetection* to, const MeteorDetection& from);

// Whether a and b follow one straight motion (see above).
bool OneMeteor(const MeteorDetection& a, const MeteorDetection& b, const FrameThresholds& frames);

// Whether a and b follow one smooth curved motion: a least-squares quadratic of column and row against
// frame over the entries of both, which each piece must follow (4 in 5 of its entries near it). A
// fireball's track bends on a fisheye lens (a great circle of the sky is a curve on its picture) and its
// speed changes as it brakes; a bright head's measured place wanders over its lit disc, so the reach
// grows by the pieces' own wander about their straight motions (curveWanderSigmas times its rms, at most
// curveMaxWander pixels). Each piece's rms distance from the curve may exceed its own wander by no more
// than the straight join's reach: a curve bent to meet a track beside the piece passes it at a distance.
// curveMinEntries: the larger piece fixes the curve's three terms a coordinate against the wander;
//   10 entries (0.3-0.4 s at 25-30 frames a second) leave several entries a term.
// curveMinSpeed (pixels a frame, at both ends): slower, the curve's direction is the wander's, not a
//   motion's.
// curveMaxTurnDegrees (the direction's turn over the two pieces' frames): a great circle crossing most of
//   a fisheye's sky turns by up to about 90 degrees on the picture near its edge; one meteor is seen over
//   a short arc of it: 45 degrees, with margin.
// curveMaxWander: a saturated head's lit disc on an all-sky camera measures about 20 pixels across on
//   the maximum plane; the frame of maximum falls within half of it of the track's line.
bool OneCurvedMeteor(const MeteorDetection& a, const MeteorDetection& b, const FrameThresholds& frames);

// Whether a and b are two meteors crossing: each of crossMinEntries entries or more moves at least
// crossMinSpeed along its own straight motion, the two motions' directions differ by more than
// crossMinDegrees, and no more than half the entries of either lie near the other's motion (the reach
// above). Where two such meteors meet, one frame of each may share a place; they are no duplicates.
bool CrossingMeteors(const MeteorDetection& a, const MeteorDetection& b);

// Whether most entries of `piece` (4 in 5) lie on the line of `whole`'s motion, within
// the reach above of it across the line, in frames within onTrackSlackFrames of whole's first and last:
// the same meteor, piece's frames off along the line (a faint track of a fast meteor, whose pixels keep
// their maxima a frame or so late). Along the line the two may differ.
bool OnTrackOf(const MeteorDetection& piece, const MeteorDetection& whole);

// Whether most entries of `piece` (4 in 5) lie where the light of `craft` (a detection told to be a
// satellite's or an aeroplane's) is at their frame: within the reach above of its motion, and a little
// more (an aeroplane's flash spreads wider than its dim light), within craftSlackSeconds of
// craft's first and last. The walk measures an aeroplane's flash along a line of its own when the flash
// stands apart from the dim light; it lies on the craft's place in the craft's time all the same.
bool OnCraftLight(const MeteorDetection& piece, const MeteorDetection& craft, const FrameThresholds& frames);

// Over the m detections of one file, after the duplicate merge: every detection still to be written
// takes in the entries of each other detection (written or joined away as a duplicate, not one already
// told to be a craft's light) that is a piece of the same meteor, frames it already has excepted, and the
// piece is marked joined (kRulePieceOfAnother; a duplicate keeps its rule). Of two pieces that are both
// still to be written, the one with the larger mle keeps its figures (hnr, mle, bin, speed, line, seed,
// number); on equal mle the later one, as in the duplicate merge. Entries stay in frame order and
// within the record's arrays. Then a detection still to be written that lies on the track of another
// with more entries (OnTrackOf) is marked joined (kRuleOnLongerTrack), giving no entries.
void JoinMeteorPieces(MeteorDetection* table, int32_t m, const FrameThresholds& frames);

} // namespace detect
