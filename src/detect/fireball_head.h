// A fireball's lit head: one meteor, however many tracks the search measures across it.
//
// A bright meteor's head saturates and glows over many pixels (on an all-sky or fisheye camera its lit
// disc on the maximum plane is 10 to 30 pixels across), and the engine's walks, seeded at different
// places of that disc, measure several tracks along and across it in the fireball's own frames. Each
// such track lies, frame by frame, inside the head of the fireball at that frame: it is part of that
// meteor, not a meteor of its own. A second meteor crossing the fireball's path shares at most a frame
// or two of place with it, and runs on outside the head.
//
// The head's radius is measured on the FF planes at each entry of the fireball: the pixels around the
// entry whose maximum falls in the entry's frame are the head's light then (a slow head's pixels lie
// across the track, a fast one's along it too), and their excess-weighted rms distance across the
// track's direction, doubled, is the radius of a disc lit evenly (its rms across is half its radius).
// A head widens as the fireball brightens and flares, so each entry has its own. A thin meteor's is a
// pixel or two, so for it the rule asks little more than the duplicate merge asks already.
#pragma once
#include <cstdint>

#include "detect/block_before.h"
#include "detect/detection_thresholds.h"

namespace detect {

struct MeteorDetection;

// The rule's thresholds (detection_thresholds.h):
// headMinEntries, the entries a detection needs before its head is measured: a track of fewer is no fireball
// to lie in, and its direction (from its neighbouring entries) is too short to tell across from along.
// headSearchRadius, the pixels around an entry searched for the head's light: the real fisheye clip's head
// (the widest of the development set) measures 25 pixels across by this rule, median, and 24 to 42 where its
// light stands at half its peak; a window 49 pixels square holds it. headMinRadius, the least radius a head
// is given, pixels: the walk's measured place and the duplicate merge's tolerance beside a thin track.
// headSmoothEntries, the entries on either side whose radii are taken with an entry's (their median): one
// frame's pixels may be few, or hold a star's. headInsideShare, the share of a track's entries that must lie
// inside the fireball's head at their frames: within the head's width (its diameter, twice the radius
// measured at the fireball's entry nearest in time) of the fireball's place then, which is taken between its
// entries around a frame it has no entry for. The fireball's measured place wanders over its lit disc (the
// frame of maximum falls anywhere on it), so two places on one head lie up to a diameter apart. Half: a walk
// seeded on the glow beside the head runs its first entries there before it falls in with the head (on the
// real fisheye clip 4 of 10 and 6 of 17 entries). The entries outside the head must all lie at one end of the
// track (where the walk began, or ran on in the glow): a second meteor crossing the fireball's path enters
// the head and leaves it again, outside at both its ends, however many of its frames it spends inside.

// The head's radius at each entry of d (see above) on the planes ff, into radii[0..d.segments).
void HeadRadii(const PlaneView& ff, const MeteorDetection& d, double* radii);

// Whether every frame of `track`'s entries lies within the frames of `fireball`, headInsideShare of
// them lie inside its head (radii: HeadRadii of fireball), and those outside lie at one end of the track.
// each[k], when given, tells whether entry k lies inside.
bool InsideHead(const MeteorDetection& track, const MeteorDetection& fireball, const double* radii,
                bool* each = nullptr);

// Marks (Joined, kRuleFireballHead) every detection still to be written that lies inside the head of a larger
// one (more entries, headMinEntries or more) of table[0..count); its entries inside the head in frames the
// larger one lacks are given to it.
void MergeHeadTracks(const PlaneView& ff, MeteorDetection* table, int count);

} // namespace detect
