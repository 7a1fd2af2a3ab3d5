// Joining the pieces of one meteor into one detection (see meteor_pieces.h).
#include "detect/meteor_pieces.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "detect/detection_log.h"

namespace detect {

bool FitMotion(const MeteorDetection* const* parts, int count, Motion* out) {
    double n = 0, st = 0, stt = 0, sc = 0, sct = 0, sr = 0, srt = 0;
    for (int i = 0; i < count; ++i)
        for (int32_t k = 0; k < parts[i]->segments; ++k) {
            const MeteorDetection& d = *parts[i];
            const double t = d.frame[k];
            n += 1;
            st += t;
            stt += t * t;
            sc += d.column[k];
            sct += d.column[k] * t;
            sr += d.row[k];
            srt += d.row[k] * t;
        }
    const double det = n * stt - st * st;
    if (n < 2 || det <= 1e-9) return false;
    out->cv = (n * sct - st * sc) / det;
    out->c0 = (sc - out->cv * st) / n;
    out->rv = (n * srt - st * sr) / det;
    out->r0 = (sr - out->rv * st) / n;
    return true;
}

namespace {

// How far from a motion of the given speed a piece's entries may lie: a few pixels, more for a fast
// meteor, whose measured centre wanders along its streak.
double PieceReach(double speed) {
    return 3.0 + 0.25 * speed;
}

// How many of d's entries lie within reach of the motion at their frames.
int32_t EntriesNear(const MeteorDetection& d, const Motion& m, double reach) {
    int32_t near = 0;
    for (int32_t k = 0; k < d.segments; ++k) {
        const double t = d.frame[k];
        if (std::hypot(d.column[k] - (m.c0 + m.cv * t), d.row[k] - (m.r0 + m.rv * t)) <= reach) ++near;
    }
    return near;
}

// Whether most entries of d lie near the motion at their frames.
bool Follows(const MeteorDetection& d, const Motion& m, double reach) {
    return 5 * EntriesNear(d, m, reach) >= 4 * d.segments;
}

// Puts the entries of `from` whose frames `to` lacks into `to`, in frame order.
void TakeEntries(MeteorDetection* to, const MeteorDetection& from) {
    struct Entry {
        double frame, column, row, xi, eta, ra, dec, azimuth, elevation;
        int32_t intensity;
    };
    std::vector<Entry> all;
    all.reserve((size_t)(to->segments + from.segments));
    auto add = [&all](const MeteorDetection& d, int32_t k) {
        all.push_back({d.frame[k], d.column[k], d.row[k], d.xi[k], d.eta[k], d.ra[k], d.dec[k], d.azimuth[k],
                       d.elevation[k], d.intensity[k]});
    };
    int32_t i = 0, j = 0;
    while (i < to->segments || j < from.segments) {
        if (j >= from.segments || (i < to->segments && to->frame[i] <= from.frame[j])) {
            if (j < from.segments && to->frame[i] == from.frame[j]) ++j; // the frame is already measured
            add(*to, i++);
        } else {
            add(from, j++);
        }
    }
    const int32_t n = (int32_t)std::min<size_t>(all.size(), kMaxEntries);
    for (int32_t k = 0; k < n; ++k) {
        const Entry& e = all[(size_t)k];
        to->frame[k] = e.frame;
        to->column[k] = e.column;
        to->row[k] = e.row;
        to->xi[k] = e.xi;
        to->eta[k] = e.eta;
        to->ra[k] = e.ra;
        to->dec[k] = e.dec;
        to->azimuth[k] = e.azimuth;
        to->elevation[k] = e.elevation;
        to->intensity[k] = e.intensity;
    }
    to->segments = n;
}

} // namespace

bool OneMeteor(const MeteorDetection& a, const MeteorDetection& b) {
    if (a.segments <= 0 || b.segments <= 0) return false;
    // Time order: the hole between the two pieces (none when they overlap).
    const double gap = std::max(b.frame[0] - a.frame[a.segments - 1], a.frame[0] - b.frame[b.segments - 1]);
    if (gap > kPieceGapFrames) return false;
    Motion m;
    const MeteorDetection* parts[] = {&a, &b};
    if (!FitMotion(parts, 2, &m)) return false;
    const double reach = PieceReach(std::hypot(m.cv, m.rv));
    return Follows(a, m, reach) && Follows(b, m, reach);
}

bool CrossingMeteors(const MeteorDetection& a, const MeteorDetection& b) {
    if (a.segments < kCrossMinEntries || b.segments < kCrossMinEntries) return false;
    Motion ma, mb;
    const MeteorDetection* pa[] = {&a};
    const MeteorDetection* pb[] = {&b};
    if (!FitMotion(pa, 1, &ma) || !FitMotion(pb, 1, &mb)) return false;
    const double sa = std::hypot(ma.cv, ma.rv), sb = std::hypot(mb.cv, mb.rv);
    if (sa < kCrossMinSpeed || sb < kCrossMinSpeed) return false;
    // Directions of motion, not lines: one meteor measured twice moves the same way in both.
    const double cosine = (ma.cv * mb.cv + ma.rv * mb.rv) / (sa * sb);
    if (cosine > std::cos(kCrossMinDegrees * M_PI / 180.0)) return false;
    return 2 * EntriesNear(a, mb, PieceReach(sb)) <= a.segments &&
           2 * EntriesNear(b, ma, PieceReach(sa)) <= b.segments;
}

namespace {

// Whether 4 in 5 of piece's entries lie within reach of other's motion (PieceReach of its speed, plus
// extraReach) at their frame, in frames within slack of other's first and last; acrossOnly counts the
// distance across the motion's line only, not along it.
bool MostEntriesNear(const MeteorDetection& piece, const MeteorDetection& other, double slack,
                     double extraReach, bool acrossOnly) {
    if (piece.segments <= 0 || other.segments <= 0) return false;
    Motion m;
    const MeteorDetection* parts[] = {&other};
    if (!FitMotion(parts, 1, &m)) return false;
    const double speed = std::hypot(m.cv, m.rv);
    if (acrossOnly && speed <= 0.0) return false; // no line to measure across
    const double reach = PieceReach(speed) + extraReach;
    const double first = other.frame[0] - slack;
    const double last = other.frame[other.segments - 1] + slack;
    int32_t near = 0;
    for (int32_t k = 0; k < piece.segments; ++k) {
        const double t = piece.frame[k];
        if (t < first || t > last) continue;
        const double dc = piece.column[k] - (m.c0 + m.cv * t), dr = piece.row[k] - (m.r0 + m.rv * t);
        const double distance = acrossOnly ? std::fabs(dc * m.rv - dr * m.cv) / speed : std::hypot(dc, dr);
        if (distance <= reach) ++near;
    }
    return 5 * near >= 4 * piece.segments;
}

} // namespace

bool OnTrackOf(const MeteorDetection& piece, const MeteorDetection& whole) {
    return MostEntriesNear(piece, whole, kOnTrackSlackFrames, 0.0, true);
}

bool OnCraftLight(const MeteorDetection& piece, const MeteorDetection& craft) {
    return MostEntriesNear(piece, craft, kCraftSlackFrames, kCraftFlashSpread, false);
}

void JoinMeteorPieces(MeteorDetection* t, int32_t m) {
    std::vector<char> taken((size_t)std::max<int32_t>(m, 0), 0);
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t i = 0; i < m; ++i) {
            if (t[i].merged) continue;
            for (int32_t j = 0; j < m && !t[i].merged; ++j) {
                // A light already told to be a craft's (merged 2) is no piece of a meteor.
                if (j == i || taken[(size_t)j] || t[j].merged == 2 || !OneMeteor(t[i], t[j])) continue;
                // Of two written pieces the stronger keeps its figures; a merged one only gives entries.
                int32_t keep = i, give = j;
                if (!t[j].merged && (t[j].mle > t[i].mle || (t[j].mle == t[i].mle && j > i)))
                    keep = j, give = i;
                TakeEntries(&t[keep], t[give]);
                t[give].merged = 1;
                taken[(size_t)give] = 1;
                changed = true;
            }
        }
    }
    // A short detection on a longer one's line within its frames, measured off along the line (a faint
    // stretch of a fast meteor whose pixels kept their maxima a frame late), is a piece of it too. It gives
    // no entries: their frames and places do not agree with the longer one's.
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m && !t[i].merged; ++j)
            if (j != i && !t[j].merged && t[j].segments > t[i].segments && OnTrackOf(t[i], t[j]))
                t[i].merged = 1;
}

} // namespace detect
