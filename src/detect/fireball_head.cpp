// A fireball's lit head (see fireball_head.h).
#include "detect/fireball_head.h"

#include <algorithm>
#include <cmath>

#include "detect/detection_log.h"
#include "detect/meteor_pieces.h"

namespace detect {

namespace {

// The fireball's place at frame t: its entry there, or the place between its entries around t. False
// when t lies outside its frames.
bool PlaceAt(const MeteorDetection& d, double t, double* col, double* row) {
    const int32_t n = d.segments;
    if (n <= 0 || t < d.frame[0] - 0.5 || t > d.frame[n - 1] + 0.5) return false;
    int32_t k = 0;
    while (k + 1 < n && d.frame[k + 1] <= t) ++k;
    if (k + 1 >= n || d.frame[k] >= t) {
        *col = d.column[k], *row = d.row[k];
        return true;
    }
    const double u = (t - d.frame[k]) / std::max(1e-9, d.frame[k + 1] - d.frame[k]);
    *col = d.column[k] + u * (d.column[k + 1] - d.column[k]);
    *row = d.row[k] + u * (d.row[k + 1] - d.row[k]);
    return true;
}

} // namespace

void HeadRadii(const PlaneView& ff, const MeteorDetection& d, double* radii) {
    const int32_t n = d.segments;
    double own[kMaxEntries];
    for (int32_t k = 0; k < n; ++k) {
        own[k] = kThresholds.headMinRadius;
        // The track's direction here, from the entries on either side.
        const int32_t a = std::max(0, k - 2), b = std::min(n - 1, k + 2);
        double dc = d.column[b] - d.column[a], dr = d.row[b] - d.row[a];
        const double len = std::hypot(dc, dr);
        if (len < 1e-6) continue;
        dc /= len, dr /= len;
        const int32_t t = (int32_t)d.frame[k];
        const PixelWindow w = WindowAround(ff, d.column[k], d.row[k], kThresholds.headSearchRadius);
        double sw = 0.0, sa = 0.0;
        for (int32_t r = w.r0; r <= w.r1; ++r)
            for (int32_t c = w.c0; c <= w.c1; ++c) {
                const int64_t i = (int64_t)r * ff.ncols + c;
                if (ff.maxFrame[i] != t) continue;
                const double e = (double)ff.maxPixel[i] - (double)ff.avePixel[i];
                if (e <= 0.0) continue;
                const double across = (c - d.column[k]) * dr - (r - d.row[k]) * dc;
                sw += e, sa += e * across * across;
            }
        if (sw > 0.0) own[k] = std::max(kThresholds.headMinRadius, 2.0 * std::sqrt(sa / sw));
    }
    // The median of each entry's and its neighbours' (headSmoothEntries on either side): one frame's
    // pixels may be few, or hold a star's.
    for (int32_t k = 0; k < n; ++k) {
        double near[2 * kThresholds.headSmoothEntries + 1];
        int32_t m = 0;
        for (int32_t j = std::max(0, k - kThresholds.headSmoothEntries);
             j <= std::min(n - 1, k + kThresholds.headSmoothEntries); ++j)
            near[m++] = own[j];
        std::nth_element(near, near + m / 2, near + m);
        radii[k] = near[m / 2];
    }
}

bool InsideHead(const MeteorDetection& track, const MeteorDetection& fireball, const double* radii,
                bool* each) {
    if (track.segments <= 0 || fireball.segments <= 0) return false;
    int32_t inside = 0, firstInside = -1, lastInside = -1;
    for (int32_t k = 0; k < track.segments; ++k) {
        double c, r;
        if (!PlaceAt(fireball, track.frame[k], &c, &r)) return false;
        // The head's radius at the fireball's entry nearest in time.
        int32_t near = 0;
        for (int32_t j = 1; j < fireball.segments; ++j)
            if (std::fabs(fireball.frame[j] - track.frame[k]) <
                std::fabs(fireball.frame[near] - track.frame[k]))
                near = j;
        const bool in = std::hypot(track.column[k] - c, track.row[k] - r) <= 2.0 * radii[near];
        if (each) each[k] = in;
        inside += in;
        if (in && firstInside < 0) firstInside = k;
        if (in) lastInside = k;
    }
    // A track outside the head at both its ends crossed it.
    if (inside == 0 || (firstInside > 0 && lastInside < track.segments - 1)) return false;
    return inside >= kThresholds.headInsideShare * track.segments;
}

void MergeHeadTracks(const PlaneView& ff, MeteorDetection* table, int count) {
    static thread_local double radii[kMaxEntries];
    static thread_local bool each[kMaxEntries];
    static thread_local MeteorDetection inHead;
    for (int i = 0; i < count; ++i) {
        if (table[i].verdict != Verdict::Written || table[i].segments < kThresholds.headMinEntries) continue;
        bool measured = false; // the head is measured when a track could lie in it
        for (int j = 0; j < count; ++j) {
            if (j == i || table[j].verdict != Verdict::Written || table[j].segments >= table[i].segments)
                continue;
            if (table[j].frame[0] < table[i].frame[0] - 0.5 ||
                table[j].frame[table[j].segments - 1] > table[i].frame[table[i].segments - 1] + 0.5)
                continue;
            if (!measured) HeadRadii(ff, table[i], radii);
            measured = true;
            if (!InsideHead(table[j], table[i], radii, each)) continue;
            // Its entries inside the head in frames the fireball's own measurement missed are the
            // fireball's light measured there.
            inHead = table[j];
            inHead.segments = 0;
            for (int32_t k = 0; k < table[j].segments; ++k) {
                if (!each[k]) continue;
                const int32_t e = inHead.segments++;
                inHead.frame[e] = table[j].frame[k], inHead.column[e] = table[j].column[k];
                inHead.row[e] = table[j].row[k], inHead.xi[e] = table[j].xi[k],
                inHead.eta[e] = table[j].eta[k];
                inHead.ra[e] = table[j].ra[k], inHead.dec[e] = table[j].dec[k];
                inHead.azimuth[e] = table[j].azimuth[k], inHead.elevation[e] = table[j].elevation[k];
                inHead.intensity[e] = table[j].intensity[k];
            }
            const int32_t before = table[i].segments;
            TakeEntries(&table[i], inHead);
            if (table[i].segments != before) measured = false; // its entries, and their radii, changed
            Drop(&table[j], Verdict::Joined, kRuleFireballHead);
        }
    }
}

} // namespace detect
