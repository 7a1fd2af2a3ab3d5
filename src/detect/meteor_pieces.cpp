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

} // namespace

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

namespace {

// A smooth motion of low order: position (c[0] + c[1] u + c[2] u^2, r[0] + r[1] u + r[2] u^2) at
// u = t - t0, column and row at frame t.
struct CurvedMotion {
    double t0, c[3], r[3];
};

double CurveColumn(const CurvedMotion& m, double t) {
    const double u = t - m.t0;
    return m.c[0] + u * (m.c[1] + u * m.c[2]);
}
double CurveRow(const CurvedMotion& m, double t) {
    const double u = t - m.t0;
    return m.r[0] + u * (m.r[1] + u * m.r[2]);
}

// Least-squares quadratic of column and row against frame through the entries of a and b; false when
// the entries do not fix three terms (fewer than three distinct frames).
bool FitCurvedMotion(const MeteorDetection& a, const MeteorDetection& b, CurvedMotion* out) {
    const MeteorDetection* parts[] = {&a, &b};
    double n = 0, st = 0;
    for (const MeteorDetection* d : parts)
        for (int32_t k = 0; k < d->segments; ++k) n += 1, st += d->frame[k];
    if (n < 3) return false;
    out->t0 = st / n;
    // Normal equations of the three terms, the same matrix for column and row.
    double s[5] = {0, 0, 0, 0, 0}, yc[3] = {0, 0, 0}, yr[3] = {0, 0, 0};
    for (const MeteorDetection* d : parts)
        for (int32_t k = 0; k < d->segments; ++k) {
            const double u = d->frame[k] - out->t0;
            double p = 1;
            for (int i = 0; i < 5; ++i, p *= u) s[i] += p;
            const double up[3] = {1, u, u * u};
            for (int i = 0; i < 3; ++i) yc[i] += up[i] * d->column[k], yr[i] += up[i] * d->row[k];
        }
    const double A[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
    const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                       A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                       A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    if (std::fabs(det) <= 1e-9 * std::max(1.0, s[4] * s[4] * s[0])) return false;
    auto solve = [&A, det](const double* y, double* x) {
        for (int col = 0; col < 3; ++col) {
            double M[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) M[i][j] = j == col ? y[i] : A[i][j];
            x[col] = (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                      M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                      M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) /
                     det;
        }
    };
    solve(yc, out->c);
    solve(yr, out->r);
    return true;
}

// Root-mean-square distance of d's entries from its own straight motion: how far the measured place
// wanders about the track (a bright head's frame of maximum falls anywhere on its lit disc).
double OwnWander(const MeteorDetection& d) {
    Motion m;
    const MeteorDetection* parts[] = {&d};
    if (d.segments < 3 || !FitMotion(parts, 1, &m)) return 0.0;
    double sum = 0;
    for (int32_t k = 0; k < d.segments; ++k) {
        const double t = d.frame[k];
        const double dc = d.column[k] - (m.c0 + m.cv * t), dr = d.row[k] - (m.r0 + m.rv * t);
        sum += dc * dc + dr * dr;
    }
    return std::sqrt(sum / d.segments);
}

// Whether 4 in 5 of d's entries lie within reach of the curved motion at their frames, and the curve
// passes through d's places as closely as d's own straight motion does, give or take the reach of its
// speed: a track beside d that the curve was bent to meet passes it at a distance, not through it.
bool FollowsCurve(const MeteorDetection& d, const CurvedMotion& m, double reach, double ownReach) {
    int32_t near = 0;
    double sum = 0;
    for (int32_t k = 0; k < d.segments; ++k) {
        const double e =
            std::hypot(d.column[k] - CurveColumn(m, d.frame[k]), d.row[k] - CurveRow(m, d.frame[k]));
        if (e <= reach) ++near;
        sum += e * e;
    }
    return 5 * near >= 4 * d.segments && std::sqrt(sum / d.segments) <= OwnWander(d) + ownReach;
}

} // namespace

bool OneCurvedMeteor(const MeteorDetection& a, const MeteorDetection& b, const FrameThresholds& frames) {
    if (a.segments <= 0 || b.segments <= 0) return false;
    if (std::max(a.segments, b.segments) < kThresholds.curveMinEntries) return false;
    const double gap = std::max(b.frame[0] - a.frame[a.segments - 1], a.frame[0] - b.frame[b.segments - 1]);
    if (gap > frames.pieceGap) return false;
    CurvedMotion m;
    if (!FitCurvedMotion(a, b, &m)) return false;
    // The motion's direction at the first and the last frame of the two: one meteor's track turns
    // gently on the picture, two lights moving anyhow need not.
    const double first = std::min(a.frame[0], b.frame[0]);
    const double last = std::max(a.frame[a.segments - 1], b.frame[b.segments - 1]);
    const double u0 = first - m.t0, u1 = last - m.t0;
    const double vc0 = m.c[1] + 2 * m.c[2] * u0, vr0 = m.r[1] + 2 * m.r[2] * u0;
    const double vc1 = m.c[1] + 2 * m.c[2] * u1, vr1 = m.r[1] + 2 * m.r[2] * u1;
    const double s0 = std::hypot(vc0, vr0), s1 = std::hypot(vc1, vr1);
    if (s0 < kThresholds.curveMinSpeed || s1 < kThresholds.curveMinSpeed) return false;
    if ((vc0 * vc1 + vr0 * vr1) / (s0 * s1) < std::cos(kThresholds.curveMaxTurnDegrees * M_PI / 180.0))
        return false;
    const double wander = std::min(kThresholds.curveMaxWander, std::max(OwnWander(a), OwnWander(b)));
    const double ownReach = PieceReach(std::max(s0, s1));
    const double reach = ownReach + kThresholds.curveWanderSigmas * wander;
    return FollowsCurve(a, m, reach, ownReach) && FollowsCurve(b, m, reach, ownReach);
}

bool OneMeteor(const MeteorDetection& a, const MeteorDetection& b, const FrameThresholds& frames) {
    if (a.segments <= 0 || b.segments <= 0) return false;
    // Time order: the hole between the two pieces (none when they overlap).
    const double gap = std::max(b.frame[0] - a.frame[a.segments - 1], a.frame[0] - b.frame[b.segments - 1]);
    if (gap > frames.pieceGap) return false;
    Motion m;
    const MeteorDetection* parts[] = {&a, &b};
    if (!FitMotion(parts, 2, &m)) return false;
    const double reach = PieceReach(std::hypot(m.cv, m.rv));
    return Follows(a, m, reach) && Follows(b, m, reach);
}

bool CrossingMeteors(const MeteorDetection& a, const MeteorDetection& b) {
    if (a.segments < kThresholds.crossMinEntries || b.segments < kThresholds.crossMinEntries) return false;
    Motion ma, mb;
    const MeteorDetection* pa[] = {&a};
    const MeteorDetection* pb[] = {&b};
    if (!FitMotion(pa, 1, &ma) || !FitMotion(pb, 1, &mb)) return false;
    const double sa = std::hypot(ma.cv, ma.rv), sb = std::hypot(mb.cv, mb.rv);
    if (sa < kThresholds.crossMinSpeed || sb < kThresholds.crossMinSpeed) return false;
    // Directions of motion, not lines: one meteor measured twice moves the same way in both.
    const double cosine = (ma.cv * mb.cv + ma.rv * mb.rv) / (sa * sb);
    if (cosine > std::cos(kThresholds.crossMinDegrees * M_PI / 180.0)) return false;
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
    return MostEntriesNear(piece, whole, kThresholds.onTrackSlackFrames, 0.0, true);
}

bool OnCraftLight(const MeteorDetection& piece, const MeteorDetection& craft, const FrameThresholds& frames) {
    return MostEntriesNear(piece, craft, frames.craftSlack, kThresholds.craftFlashSpread, false);
}

void JoinMeteorPieces(MeteorDetection* t, int32_t m, const FrameThresholds& frames) {
    std::vector<char> taken((size_t)std::max<int32_t>(m, 0), 0);
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t i = 0; i < m; ++i) {
            if (t[i].verdict != Verdict::Written) continue;
            for (int32_t j = 0; j < m && t[i].verdict == Verdict::Written; ++j) {
                // A light already told to be a craft's is no piece of a meteor.
                if (j == i || taken[(size_t)j] || t[j].verdict == Verdict::Craft ||
                    !(OneMeteor(t[i], t[j], frames) || OneCurvedMeteor(t[i], t[j], frames)))
                    continue;
                // Of two written pieces the stronger keeps its figures; a joined one only gives entries.
                int32_t keep = i, give = j;
                if (t[j].verdict == Verdict::Written &&
                    (t[j].mle > t[i].mle || (t[j].mle == t[i].mle && j > i)))
                    keep = j, give = i;
                TakeEntries(&t[keep], t[give]);
                // One already dropped (a duplicate) keeps the name of the rule that dropped it first.
                Drop(&t[give], Verdict::Joined,
                     t[give].verdict == Verdict::Written ? kRulePieceOfAnother : t[give].rule);
                taken[(size_t)give] = 1;
                changed = true;
            }
        }
    }
    // A short detection on a longer one's line within its frames, measured off along the line (a faint
    // stretch of a fast meteor whose pixels kept their maxima a frame late), is a piece of it too. It gives
    // no entries: their frames and places do not agree with the longer one's.
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m && t[i].verdict == Verdict::Written; ++j)
            if (j != i && t[j].verdict == Verdict::Written && t[j].segments > t[i].segments &&
                OnTrackOf(t[i], t[j]))
                Drop(&t[i], Verdict::Joined, kRuleOnLongerTrack);
}

} // namespace detect
