// The simulated sky camera's picture generator (see sim_sky.h).
//
// Everything that does not change from frame to frame (sky, fixed pattern, hot pixels, per-pixel noise
// scale, star stamps, a table of normal deviates) is made once by SimSkyInit. A frame is then one pass
// of table-driven noise over the static sky plus the few thousand pixels of stars, satellites and
// meteors. Random numbers come from a counter hash (splitmix64) keyed by seed, purpose and frame or
// time chunk, never from the C library, so frames do not depend on each other or on other threads.
//
// The real-noise sky (SimSkyOptions::realNoise) has a background and noise pass of its own, drawn from
// the figures measured on real compressed video (RealSkyInit, RealNoiseBase below); its stars, meteors
// and satellites are drawn as the plain sky's.
//
// Meteors are drawn per chunk of 64 frames (a Poisson count, then each meteor's start, duration, speed,
// direction, position and brightness); a meteor lasts at most 60 frames, so frame n only needs the
// meteors of its own chunk and the one before. Satellites likewise per chunk of 1024 frames, lasting at
// most 3000 frames.
#include "platform/sim_sky.h"

#include "platform/sim_noise_figures.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

constexpr int64_t kMeteorChunk = 64;
constexpr int64_t kMeteorMaxFrames = 200; // the hard sky's longest meteor (the plain sky's last 60)
constexpr int64_t kSatChunk = 1024;
constexpr int64_t kSatMaxFrames = 3000;
constexpr double kReadNoise = 2.2;    // grey levels
constexpr double kShotPerDN = 0.25;   // variance added per grey level of signal (4 electrons per level)
constexpr double kStreakSigma = 0.85; // point-spread of a moving object, pixels
constexpr double kPi = 3.14159265358979323846;

enum : uint64_t {
    kTagSky = 1,
    kTagStars,
    kTagNoise,
    kTagObjects,
    kTagMeteorChunk,
    kTagSatChunk,
    kTagPlaneChunk,
    kTagHard,
    kTagRealSky,
    kTagRealTile,
};

inline uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A counter-hash generator: the stream is fixed by its key alone.
struct Rng {
    uint64_t s;
    uint64_t Next() {
        s += 0x9e3779b97f4a7c15ULL;
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double U() { return (double)(Next() >> 11) * 0x1p-53; } // [0, 1)
    double Normal() {
        double u1 = 1.0 - U(), u2 = U();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }
    int64_t Poisson(double lambda) {
        if (lambda <= 0) return 0;
        if (lambda > 30) {
            double v = std::floor(lambda + std::sqrt(lambda) * Normal() + 0.5);
            return v < 0 ? 0 : (int64_t)v;
        }
        double l = std::exp(-lambda), p = 1.0;
        int64_t k = 0;
        for (;;) {
            p *= U();
            if (p <= l) return k;
            ++k;
        }
    }
};

Rng RngFor(uint64_t seed, uint64_t tag, int64_t index) {
    return Rng{Mix(Mix(seed) ^ Mix(tag * 0x100000001b3ULL) ^ (uint64_t)index * 0xd6e8feb86659fd93ULL)};
}

// One drawn object with what rendering needs beyond the truth record.
struct Drawn {
    SimMeteor m;
    double amp;      // amplitude parameter before the light curve
    double peakFrac; // where in its life the light curve peaks
    // A fireball's flares: frame offsets and their added brightness (factor of amp).
    int64_t flareAt[2];
    double flareGain[2];
    int32_t blinkPhase; // an aeroplane's light: frame of its first blink within the period
    // A curved track: the sky's unit vectors of its middle and of its motion there, the angle it moves a
    // frame (radians), and the fisheye's centre and pixels per radian.
    double mid[3], along[3], omega, cx, cy, scale;
};

// Where an object is k frames (fractional) after the start of its first frame.
void TrackAt(const Drawn& d, double k, double* x, double* y) {
    if (!d.m.curved) {
        *x = d.m.x0 + d.m.dx * k;
        *y = d.m.y0 + d.m.dy * k;
        return;
    }
    const double half = 0.5 * (double)(d.m.lastFrame - d.m.firstFrame + 1);
    const double a = d.omega * (k - half), c = std::cos(a), s = std::sin(a);
    double p[3];
    for (int i = 0; i < 3; ++i) p[i] = d.mid[i] * c + d.along[i] * s;
    const double zenith = std::acos(std::clamp(p[2], -1.0, 1.0)), az = std::atan2(p[1], p[0]);
    *x = d.cx + d.scale * zenith * std::cos(az);
    *y = d.cy + d.scale * zenith * std::sin(az);
}

// The sky's unit vector seen at pixel (x, y) through the fisheye.
void FisheyeVector(const Drawn& d, double x, double y, double* v) {
    const double zenith = std::hypot(x - d.cx, y - d.cy) / d.scale, az = std::atan2(y - d.cy, x - d.cx);
    v[0] = std::sin(zenith) * std::cos(az);
    v[1] = std::sin(zenith) * std::sin(az);
    v[2] = std::cos(zenith);
}

// Turns a drawn straight track into the great circle through its middle in its direction there.
void CurveOnFisheye(const SimSky& sky, Drawn* d) {
    const int64_t dur = d->m.lastFrame - d->m.firstFrame + 1;
    const double half = 0.5 * (double)dur;
    double mx = d->m.x0 + d->m.dx * half, my = d->m.y0 + d->m.dy * half;
    const double speed = std::hypot(d->m.dx, d->m.dy);
    d->cx = 0.5 * (sky.width - 1);
    d->cy = 0.5 * (sky.height - 1);
    d->scale = 0.5 * std::min(sky.width, sky.height) / (0.5 * kPi); // the horizon on the circle
    // The middle in the sky, at most 80 degrees from the zenith (the picture's corners lie below the
    // horizon).
    const double off = std::hypot(mx - d->cx, my - d->cy), limit = d->scale * 80.0 * kPi / 180.0;
    if (off > limit) mx = d->cx + (mx - d->cx) * limit / off, my = d->cy + (my - d->cy) * limit / off;
    double ahead[3];
    FisheyeVector(*d, mx, my, d->mid);
    FisheyeVector(*d, mx + d->m.dx / speed, my + d->m.dy / speed, ahead);
    const double dot = ahead[0] * d->mid[0] + ahead[1] * d->mid[1] + ahead[2] * d->mid[2];
    double norm = 0;
    for (int i = 0; i < 3; ++i) d->along[i] = ahead[i] - dot * d->mid[i], norm += d->along[i] * d->along[i];
    norm = std::sqrt(norm);
    if (norm <= 0) return; // a track of no length stays straight
    for (double& a : d->along) a /= norm;
    // A fireball crosses at most about 100 degrees of the sky.
    d->omega = std::min(speed / d->scale, 100.0 * kPi / 180.0 / (double)dur);
    d->m.curved = true;
    TrackAt(*d, 0.0, &d->m.x0, &d->m.y0);
    TrackAt(*d, half, &d->m.xMid, &d->m.yMid);
}

constexpr int64_t kBlinkPeriod = 30; // an aeroplane's light blinks once a second at 30 frames per second
constexpr int64_t kBlinkFrames = 3;

double LightCurve(double u, double peakFrac) {
    double w = u < peakFrac ? 0.5 * u / peakFrac : 0.5 + 0.5 * (u - peakFrac) / (1.0 - peakFrac);
    double s = std::sin(kPi * w);
    return s * std::sqrt(s);
}

double AmplitudeAt(const Drawn& d, int64_t n) {
    if (d.m.aeroplane) {
        // A steady dim light and a bright flash for a few frames of every period.
        int64_t k = (n - d.m.firstFrame + d.blinkPhase) % kBlinkPeriod;
        return k < kBlinkFrames ? d.amp * 6.0 : d.amp;
    }
    if (d.m.satellite) return d.amp;
    int64_t dur = d.m.lastFrame - d.m.firstFrame + 1;
    double a = d.amp * LightCurve(((double)(n - d.m.firstFrame) + 0.5) / (double)dur, d.peakFrac);
    if (d.m.fireball)
        for (int i = 0; i < 2; ++i) {
            double t = (double)(n - d.m.firstFrame - d.flareAt[i]);
            a += d.amp * d.flareGain[i] * std::exp(-0.5 * t * t);
        }
    return a;
}

// The hard sky's drifting cloud edge in frame n: a straight, soft edge crossing the field at 0.4 pixels
// a frame, again and again. Distance(x, y) is the signed distance of a point ahead of the edge, in
// pixels (above 20 clear sky, below -20 full cloud).
struct CloudEdge {
    double ca, sa, diag, across, pos;
    double Distance(double x, double y) const { return (x * ca + y * sa) * diag / across - pos; }
};

CloudEdge CloudEdgeAt(const SimSky& sky, int64_t n) {
    const double w = sky.width, ht = sky.height;
    const double diag = std::sqrt(w * w + ht * ht), span = diag + 160.0;
    const double ca = std::cos(0.6), sa = std::sin(0.6);
    return CloudEdge{ca, sa, diag, w * ca + ht * sa, std::fmod(0.4 * (double)n, span) - 80.0};
}

// Share of the light that passes the cloud at that distance: behind the edge a third of it.
double CloudTransmission(double s) {
    if (s > 20.0) return 1.0;
    const double t = s < -20.0 ? 0.0 : (s + 20.0) / 40.0;
    return 0.35 + 0.65 * t;
}

void FinishTrack(const SimSky& sky, Drawn& d) {
    int64_t dur = d.m.lastFrame - d.m.firstFrame + 1;
    d.m.x1 = d.m.x0 + d.m.dx * (double)dur;
    d.m.y1 = d.m.y0 + d.m.dy * (double)dur;
    if (d.m.curved) {
        TrackAt(d, (double)dur, &d.m.x1, &d.m.y1);
        d.m.dx = (d.m.x1 - d.m.x0) / (double)dur;
        d.m.dy = (d.m.y1 - d.m.y0) / (double)dur;
    }
    double best = -1, recorded = 0.0;
    for (int64_t n = d.m.firstFrame; n <= d.m.lastFrame; ++n) {
        double a = AmplitudeAt(d, n);
        if (a > best) best = a, d.m.peakFrame = n;
        const double k = (double)(n - d.m.firstFrame) + 0.5;
        double x, y;
        TrackAt(d, k, &x, &y);
        if (x < 0.0 || y < 0.0 || x >= sky.width || y >= sky.height) continue;
        if (sky.options.hard.on && sky.options.hard.clouds)
            a *= CloudTransmission(CloudEdgeAt(sky, n).Distance(x, y));
        if (a > recorded) recorded = a, d.m.recordedPeakFrame = n;
    }
    d.m.peakDN = best;
    d.m.peakSigma = best / sky.skySigma;
    d.m.recordedPeakSigma = recorded / sky.skySigma;
}

// The hard sky's meteor (firstFrame already drawn): speed 1 to 40 pixels a frame (even in the logarithm),
// 4 to 200 frames, its middle anywhere in the field, some of them saturating fireballs with flares.
void DrawHardMeteor(const SimSky& sky, Rng& r, Drawn* d) {
    const SimSkyOptions& o = sky.options;
    double w = sky.width, h = sky.height;
    double speed = std::pow(40.0, r.U());
    double uDur = r.U();
    int64_t dur = 4 + (int64_t)(196.0 * uDur * uDur);
    // A meteor rarely crosses more than the field's diagonal: the long ones are the slow ones.
    double maxLen = std::sqrt(w * w + h * h);
    if (speed * (double)dur > maxLen) dur = std::max<int64_t>(4, (int64_t)(maxLen / speed));
    double theta = 2.0 * kPi * r.U();
    d->m.dx = speed * std::cos(theta);
    d->m.dy = speed * std::sin(theta);
    double mx = r.U() * w, my = r.U() * h;
    d->m.x0 = mx - d->m.dx * (double)dur * 0.5;
    d->m.y0 = my - d->m.dy * (double)dur * 0.5;
    d->m.lastFrame = d->m.firstFrame + dur - 1;
    d->m.fireball = r.U() < o.hard.fireballShare;
    // Faint (2 sigma) to bright (80 sigma); a fireball 40 to 200 grey levels, so it saturates.
    d->amp = d->m.fireball ? (40.0 + 160.0 * r.U()) : 2.0 * std::pow(40.0, r.U()) * sky.skySigma;
    d->peakFrac = 0.2 + 0.6 * r.U();
    for (int i = 0; i < 2; ++i) {
        d->flareAt[i] = (int64_t)(r.U() * (double)dur);
        d->flareGain[i] = 0.5 + 1.5 * r.U();
    }
    if (o.hard.fisheyeFireballs && d->m.fireball) CurveOnFisheye(sky, d);
}

// Calls f(Drawn) for every meteor starting in the given chunk.
template <class F> void ForMeteorChunk(const SimSky& sky, int64_t chunk, F&& f) {
    const SimSkyOptions& o = sky.options;
    Rng r = RngFor(o.seed, kTagMeteorChunk, chunk);
    double lambda = o.meteorsPerHour / 3600.0 * (double)kMeteorChunk / o.rate;
    int64_t count = r.Poisson(lambda);
    double w = sky.width, h = sky.height;
    double maxLen = 0.8 * std::sqrt(w * w + h * h);
    for (int64_t i = 0; i < count; ++i) {
        Drawn d{};
        d.m.satellite = false;
        d.m.firstFrame = chunk * kMeteorChunk + (int64_t)(r.U() * kMeteorChunk);
        if (o.hard.on) {
            DrawHardMeteor(sky, r, &d);
            FinishTrack(sky, d);
            f(d);
            continue;
        }
        double uDur = r.U();
        int64_t dur = 4 + (int64_t)(57.0 * uDur * uDur);
        double speed = 3.0 * std::pow(40.0 / 3.0, r.U());
        if (speed * (double)dur > maxLen) dur = std::max<int64_t>(4, (int64_t)(maxLen / speed));
        if (speed * (double)dur > maxLen) speed = maxLen / (double)dur;
        double theta = 2.0 * kPi * r.U();
        d.m.dx = speed * std::cos(theta);
        d.m.dy = speed * std::sin(theta);
        double mx = 20.0 + r.U() * std::max(1.0, w - 40.0);
        double my = 20.0 + r.U() * std::max(1.0, h - 40.0);
        d.m.x0 = mx - d.m.dx * (double)dur * 0.5;
        d.m.y0 = my - d.m.dy * (double)dur * 0.5;
        d.m.lastFrame = d.m.firstFrame + dur - 1;
        d.amp = 2.5 * std::pow(32.0, r.U()) * sky.skySigma; // faint (2.5 sigma) to bright (80 sigma)
        d.peakFrac = 0.35 + 0.4 * r.U();
        FinishTrack(sky, d);
        f(d);
    }
}

// Calls f(Drawn) for every satellite starting in the given chunk.
template <class F> void ForSatelliteChunk(const SimSky& sky, int64_t chunk, F&& f) {
    const SimSkyOptions& o = sky.options;
    Rng r = RngFor(o.seed, kTagSatChunk, chunk);
    double lambda = o.satellitesPerHour / 3600.0 * (double)kSatChunk / o.rate;
    int64_t count = r.Poisson(lambda);
    double w = sky.width, h = sky.height;
    for (int64_t i = 0; i < count; ++i) {
        Drawn d{};
        d.m.satellite = true;
        d.m.firstFrame = chunk * kSatChunk + (int64_t)(r.U() * kSatChunk);
        // Enters at an edge and heads for a point inside the field.
        double sx, sy, edge = r.U() * 4.0, along = r.U();
        if (edge < 1)
            sx = along * w, sy = 0;
        else if (edge < 2)
            sx = w - 1, sy = along * h;
        else if (edge < 3)
            sx = along * w, sy = h - 1;
        else
            sx = 0, sy = along * h;
        double tx = w * (0.25 + 0.5 * r.U()) - sx, ty = h * (0.25 + 0.5 * r.U()) - sy;
        double len = std::max(1.0, std::sqrt(tx * tx + ty * ty));
        double speed = 0.3 + 1.2 * r.U();
        d.m.dx = speed * tx / len;
        d.m.dy = speed * ty / len;
        // Frames until it leaves the field on the far side.
        double tExit = 1e9;
        if (d.m.dx > 0) tExit = std::min(tExit, (w - sx) / d.m.dx);
        if (d.m.dx < 0) tExit = std::min(tExit, -sx / d.m.dx);
        if (d.m.dy > 0) tExit = std::min(tExit, (h - sy) / d.m.dy);
        if (d.m.dy < 0) tExit = std::min(tExit, -sy / d.m.dy);
        int64_t dur = std::clamp<int64_t>((int64_t)tExit, 4, kSatMaxFrames);
        d.m.x0 = sx;
        d.m.y0 = sy;
        d.m.lastFrame = d.m.firstFrame + dur - 1;
        d.amp = (2.0 + 8.0 * r.U()) * sky.skySigma;
        d.peakFrac = 0.5;
        FinishTrack(sky, d);
        f(d);
    }
}

// Calls f(Drawn) for every aeroplane of the hard sky starting in the given chunk: a slow straight track
// across the field (0.5 to 3 pixels a frame) with a steady light and a bright blink once a second.
template <class F> void ForPlaneChunk(const SimSky& sky, int64_t chunk, F&& f) {
    const SimSkyOptions& o = sky.options;
    if (!o.hard.on || o.hard.aeroplanesPerHour <= 0) return;
    Rng r = RngFor(o.seed, kTagPlaneChunk, chunk);
    int64_t count = r.Poisson(o.hard.aeroplanesPerHour / 3600.0 * (double)kSatChunk / o.rate);
    double w = sky.width, h = sky.height;
    for (int64_t i = 0; i < count; ++i) {
        Drawn d{};
        d.m.satellite = true;
        d.m.aeroplane = true;
        d.m.firstFrame = chunk * kSatChunk + (int64_t)(r.U() * kSatChunk);
        double theta = 2.0 * kPi * r.U(), speed = 0.5 + 2.5 * r.U();
        d.m.dx = speed * std::cos(theta);
        d.m.dy = speed * std::sin(theta);
        double mx = w * (0.2 + 0.6 * r.U()), my = h * (0.2 + 0.6 * r.U());
        int64_t dur = std::min<int64_t>(kSatMaxFrames, (int64_t)(std::sqrt(w * w + h * h) / speed));
        d.m.x0 = mx - d.m.dx * (double)dur * 0.5;
        d.m.y0 = my - d.m.dy * (double)dur * 0.5;
        d.m.lastFrame = d.m.firstFrame + dur - 1;
        d.amp = (3.0 + 6.0 * r.U()) * sky.skySigma;
        d.blinkPhase = (int32_t)(r.U() * kBlinkPeriod);
        FinishTrack(sky, d);
        f(d);
    }
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

template <class F> void ForObjects(const SimSky& sky, int64_t first, int64_t last, bool satellites, F&& f) {
    int64_t c0 = std::max<int64_t>(0, FloorDiv(first - kMeteorMaxFrames + 1, kMeteorChunk));
    int64_t c1 = FloorDiv(last, kMeteorChunk);
    for (int64_t c = c0; c <= c1; ++c)
        ForMeteorChunk(sky, c, [&](const Drawn& d) {
            if (d.m.lastFrame >= first && d.m.firstFrame <= last) f(d);
        });
    if (!satellites) return;
    c0 = std::max<int64_t>(0, FloorDiv(first - kSatMaxFrames + 1, kSatChunk));
    c1 = FloorDiv(last, kSatChunk);
    for (int64_t c = c0; c <= c1; ++c)
        ForSatelliteChunk(sky, c, [&](const Drawn& d) {
            if (d.m.lastFrame >= first && d.m.firstFrame <= last) f(d);
        });
    for (int64_t c = c0; c <= c1; ++c)
        ForPlaneChunk(sky, c, [&](const Drawn& d) {
            if (d.m.lastFrame >= first && d.m.firstFrame <= last) f(d);
        });
}

inline void AddSignal(uint8_t* px, double s, float z) {
    double v = (double)*px + s + std::sqrt(s * kShotPerDN) * (double)z + 0.5;
    *px = v <= 0 ? 0 : v >= 255 ? 255 : (uint8_t)v;
}

// Draws a streak from (ax, ay) to (bx, by); rows of parity `rows` only (0 even, 1 odd, -1 all).
void DrawStreak(const SimSky& sky, double amp, double ax, double ay, double bx, double by, int rows,
                uint8_t* grey, Rng& r) {
    double reach = 3.0 * kStreakSigma;
    int x0 = std::max(0, (int)std::floor(std::min(ax, bx) - reach));
    int x1 = std::min(sky.width - 1, (int)std::ceil(std::max(ax, bx) + reach));
    int y0 = std::max(0, (int)std::floor(std::min(ay, by) - reach));
    int y1 = std::min(sky.height - 1, (int)std::ceil(std::max(ay, by) + reach));
    double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
    double inv2s2 = 1.0 / (2.0 * kStreakSigma * kStreakSigma), reach2 = reach * reach;
    for (int y = y0; y <= y1; ++y) {
        if (rows >= 0 && (y & 1) != rows) continue;
        uint8_t* row = grey + (size_t)y * (size_t)sky.width;
        for (int x = x0; x <= x1; ++x) {
            double px = x - ax, py = y - ay;
            double t = len2 > 0 ? std::clamp((px * ex + py * ey) / len2, 0.0, 1.0) : 0.0;
            double qx = px - t * ex, qy = py - t * ey, d2 = qx * qx + qy * qy;
            if (d2 > reach2) continue;
            uint64_t bits = r.Next();
            AddSignal(row + x, amp * std::exp(-d2 * inv2s2), sky.gaussTable[bits & 0xffff]);
        }
    }
}

// Draws the streak that an object leaves during frame n.
void DrawObject(const SimSky& sky, const Drawn& d, int64_t n, uint8_t* grey, Rng& r) {
    double amp = AmplitudeAt(d, n);
    if (amp <= 0.05) return;
    double k = (double)(n - d.m.firstFrame);
    const bool fields = sky.options.hard.on && sky.options.hard.interlaced;
    // Interlaced video: each field exposes half the frame time, the odd rows the later half.
    const double part = fields ? 0.5 : 1.0;
    for (int field = 0; field < (fields ? 2 : 1); ++field) {
        double ax = d.m.x0 + d.m.dx * (k + part * field), ay = d.m.y0 + d.m.dy * (k + part * field);
        double bx = ax + d.m.dx * part, by = ay + d.m.dy * part;
        if (d.m.curved) {
            TrackAt(d, k + part * field, &ax, &ay);
            TrackAt(d, k + part * (field + 1), &bx, &by);
        }
        DrawStreak(sky, amp, ax, ay, bx, by, fields ? field : -1, grey, r);
    }
}

// The hard sky's troubles of frame n, over the drawn frame: switching hot pixels, a drifting cloud
// edge, and the 8 x 8 block quantisation of compressed video.
void HardSkyTroubles(const SimSky& sky, int64_t n, uint8_t* grey) {
    const SimSkyOptions::Hard& h = sky.options.hard;
    const int32_t w = sky.width, ht = sky.height;
    for (int64_t p : sky.blinkingHotPixels) {
        // Each switches state at random, held for runs of 8 frames.
        if (Mix(sky.options.seed ^ Mix((uint64_t)p) ^ (uint64_t)(n >> 3)) & 1) grey[p] = 255;
    }
    if (h.clouds) {
        // A straight, soft edge crossing the field at 0.4 pixels a frame, again and again; behind it
        // the sky and stars dim to a third and the cloud glows faintly.
        const CloudEdge edge = CloudEdgeAt(sky, n);
        for (int32_t y = 0; y < ht; ++y) {
            uint8_t* row = grey + (size_t)y * (size_t)w;
            for (int32_t x = 0; x < w; ++x) {
                const double s = edge.Distance(x, y);
                if (s > 20.0) continue; // ahead of the edge: clear sky
                double t = s < -20.0 ? 0.0 : (s + 20.0) / 40.0;
                double v = (double)row[x] * CloudTransmission(s) + 6.0 * (1.0 - t);
                row[x] = (uint8_t)std::min(255.0, v + 0.5);
            }
        }
    }
    if (h.blockArtefacts) {
        // Each 8 x 8 block keeps its mean and only coarse steps of its detail.
        for (int32_t by = 0; by + 8 <= ht; by += 8)
            for (int32_t bx = 0; bx + 8 <= w; bx += 8) {
                int32_t sum = 0;
                for (int32_t y = by; y < by + 8; ++y)
                    for (int32_t x = bx; x < bx + 8; ++x) sum += grey[(size_t)y * w + x];
                const int32_t mean = (sum + 32) / 64;
                for (int32_t y = by; y < by + 8; ++y)
                    for (int32_t x = bx; x < bx + 8; ++x) {
                        uint8_t& px = grey[(size_t)y * w + x];
                        int32_t d = (int32_t)px - mean;
                        d = (d >= 0 ? (d + 3) / 6 : -((-d + 3) / 6)) * 6;
                        px = (uint8_t)std::clamp(mean + d, 0, 255);
                    }
            }
    }
}

// The plain sky's background, fixed pattern, hot pixels and noise (SimSkyInit's part for it).
void PlainSkyInit(SimSky& sky) {
    const SimSkyOptions& options = sky.options;
    const int32_t w = options.width, h = options.height;
    const size_t npix = (size_t)w * (size_t)h;
    // Sky: horizon glow toward the bottom, a slight east-west gradient, vignetting; then the camera's
    // fixed pattern (pixel and column offsets) and hot pixels.
    Rng r = RngFor(options.seed, kTagSky, 0);
    sky.sky.assign(npix, 0.0f);
    std::vector<float> column((size_t)w);
    for (float& c : column) c = (float)(0.5 * r.Normal());
    double sum = 0;
    for (int32_t y = 0; y < h; ++y) {
        double fy = (double)y / h;
        for (int32_t x = 0; x < w; ++x) {
            double fx = (double)x / w;
            double rx = 2.0 * fx - 1.0, ry = 2.0 * fy - 1.0;
            double vignette = 1.0 - 0.09 * (rx * rx + ry * ry);
            double level = (26.0 + 12.0 * fy * fy + 2.0 * fx) * vignette;
            // Moonlight: the sky brightens strongly toward one corner.
            if (options.hard.on && options.hard.moonlight) level += 45.0 * (0.6 * fx + 0.4 * (1.0 - fy));
            sum += level;
            sky.sky[(size_t)y * w + x] = (float)(level + 0.7 * r.Normal() + column[(size_t)x]);
        }
    }
    size_t hot = npix / 5000 + 1;
    for (size_t i = 0; i < hot; ++i) {
        size_t p = (size_t)(r.U() * (double)npix);
        double u = r.U();
        sky.sky[p] += (float)(20.0 + 200.0 * u * u * u);
    }
    double meanSky = sum / (double)npix;
    sky.skySigma = std::sqrt(kReadNoise * kReadNoise + kShotPerDN * meanSky);
    sky.skyNoise.resize(npix);
    for (size_t i = 0; i < npix; ++i)
        sky.skyNoise[i] = (float)std::sqrt(kReadNoise * kReadNoise + kShotPerDN * std::max(0.0f, sky.sky[i]));
}

// ---- The real-noise sky ----
//
// Drawn from the figures measured on real compressed recordings (kRealNoiseFigures): the sky's level,
// vignetting and ground glow, the noise's growth with the level, the twinkle of stars and the key-frame
// period are taken as measured; the other drawing parameters below are fitted so that blocks of this
// sky, folded as the peer folds, show the measured excess tail, frame-of-maximum clusters and deviation
// spread (bench_sky_noise_real prints both, sim_noise_figures_test checks them). They describe the
// simulated camera only: no threshold of the detection may be set from them.
//
// What the measures say of real compressed video: a pixel's maximum stands only about 1.3 deviations
// above its mean (a pixel of white noise over 256 frames: about 3), so most of its variation is slow,
// refreshed every second or so rather than every frame; neighbouring pixels often peak in the same frame,
// inside one 8 x 8 tile more often than across a tile's edge; yet over the picture the frames of the
// maxima spread evenly, so the refreshes come at different times in different parts of the picture; the
// noise builds up towards each key frame; and a heavy tail of bright pixels, many of them alone. So a
// pixel's noise here is a slow part (deviates at knots, interpolated between) whose knots fall at a
// time that drifts slowly across the picture, a little fast noise with a heavy tail, a deviate per tile
// and picture, the tile's own share of detail, and now and then a block artefact on a tile.
struct RealNoiseDraw {
    double knotSeconds = 1.5;     // time between a pixel's knots of slow variation
    double slowWeight = 1.0;      // the slow part's share of the noise (amplitude)
    double fastWeight = 0.2;      // the fast part's
    double tileWeight = 0.05;     // a deviate shared by the pixel's 8 x 8 tile, per frame
    double centreWeight = 0.5;    // a pixel's own deviates in its 2 x 2 neighbourhood (codec blur):
    double neighbourWeight = 0.6; // the three neighbours' weight each
    int32_t phaseTiles = 4;       // the knots' time is shared by squares of this many tiles a side
    double noiseGain = 1.4;       // the noise drawn over the deviation measured (a few knots a block)
    double gainMin = 0.5;         // each tile keeps its detail by a factor drawn evenly in gainMin..gainMax
    double gainMax = 1.5;
    double rampSigma = 0.02;    // level rise just before a key frame, in deviations
    double burstChance = 0.004; // chance that a tile carries a block artefact in a frame
    double burstSigma = 0.8;    // its smallest amplitude, deviations; Pareto tail of index:
    double burstIndex = 6.0;
    double spikeChance = 2e-4; // chance that a pixel spikes alone in a frame
    double spikeSigma = 1.5;   // its smallest amplitude, deviations; Pareto tail of index:
    double spikeIndex = 6.0;
    double skewShare = 1.0;   // the slow part: this much skewed, the rest the normal deviate itself
    double skewFloor = -2.0;  // the slow part's normal deviate is held above this before it is skewed
    double starShare = 0.5;   // of the plain sky's number of stars
    double groundRows = 0.25; // the ground glow rises over the bottom quarter of the rows
    double slope = 0.6;       // the sky brightens towards the bottom: level x (1 + slope (y/h - 1/2))
};
constexpr RealNoiseDraw kRealDraw;
constexpr int32_t kRealTile = 8;
constexpr int32_t kMaxWidth = 4096;
constexpr int32_t kSkewSteps = 256; // steps of the skew table per deviation

// The real-noise sky's background and tables (SimSkyInit's part for it).
void RealSkyInit(SimSky& sky) {
    const NoiseFigures& f = kRealNoiseFigures;
    const int32_t w = sky.width, h = sky.height;
    const size_t npix = (size_t)w * (size_t)h;
    Rng r = RngFor(sky.options.seed, kTagRealSky, 0);
    // Vignetting: level falls as 1 - v d^2 (d from the centre, 1 at a corner); the corners' median
    // (d^2 about 0.87) over the middle's gives v.
    const double v = (1.0 - f.cornerToMiddle) / 0.87;
    // The ground glow: rises as the square of the distance into the bottom rows; the bottom twentieth's
    // median lies at nine tenths of the way (0.81 of the rise).
    const double glow = f.bottomMeanRise / 0.81;
    const double groundStart = (1.0 - kRealDraw.groundRows) * h;
    // The level at the middle that gives the measured median (about half the pixels lie beyond d^2 0.45).
    const double middle = f.skyMeanP50 / (1.0 - 0.45 * v);
    sky.sky.assign(npix, 0.0f);
    sky.skyNoise.resize(npix);
    const double cx = 0.5 * (w - 1), cy = 0.5 * (h - 1), r2 = cx * cx + cy * cy;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2;
            double level =
                middle * (1.0 - v * d2) * (1.0 + kRealDraw.slope * ((double)y / h - 0.5)) + 0.3 * r.Normal();
            if (y > groundStart) {
                const double u = (y - groundStart) / (h - groundStart);
                level += glow * u * u;
            }
            const size_t i = (size_t)y * w + x;
            sky.sky[i] = (float)level;
            sky.skyNoise[i] =
                (float)kRealDraw.noiseGain *
                (float)std::sqrt(std::max(0.25, f.varAtZero + f.varPerLevel * std::max(0.0, level)));
        }
    sky.skySigma = std::sqrt(std::max(0.25, f.varAtZero + f.varPerLevel * f.skyMeanP50));

    // A lone pixel's spikes: amplitudes of the Pareto tail, in deviations; then the slow part's
    // deviates: of zero mean and unit variance, skewed downwards (one less an exponential deviate).
    sky.realTable.resize(65536 + 16 * kSkewSteps);
    for (size_t k = 0; k < 65536; ++k) {
        const double u = ((double)k + 0.5) / 65536.0;
        sky.realTable[k] = (float)(kRealDraw.spikeSigma * std::pow(1.0 - u, -1.0 / kRealDraw.spikeIndex));
    }
    // A normal deviate g maps to 1 + log(Phi(g)): one less an exponential deviate.
    for (int32_t k = 0; k < 16 * kSkewSteps; ++k) {
        const double g = std::max(kRealDraw.skewFloor, -8.0 + ((double)k + 0.5) / kSkewSteps);
        sky.realTable[65536 + (size_t)k] =
            (float)(1.0 + std::log(std::max(1e-300, 0.5 * std::erfc(-g / std::sqrt(2.0)))));
    }
    sky.knotFrames = std::max(2, (int32_t)std::lround(kRealDraw.knotSeconds * sky.options.rate));
    const int32_t tx = (w + kRealTile - 1) / kRealTile, ty = (h + kRealTile - 1) / kRealTile;
    sky.tileGain.resize((size_t)tx * ty);
    sky.tilePhase.resize((size_t)tx * ty);
    const double start = r.U();
    // The knots' time: shared by squares of tiles, each square's its own, so that neighbouring tiles
    // mostly share it and the whole picture covers every time alike.
    for (int32_t j = 0; j < ty; ++j)
        for (int32_t i = 0; i < tx; ++i) {
            const size_t t = (size_t)j * tx + i;
            sky.tileGain[t] = (float)(kRealDraw.gainMin + (kRealDraw.gainMax - kRealDraw.gainMin) * r.U());
            const uint64_t square =
                (uint64_t)(j / kRealDraw.phaseTiles) * 65536u + (uint64_t)(i / kRealDraw.phaseTiles);
            // Spread evenly over the knot period (the golden ratio's multiples), from a seeded start.
            double u = start + 0.6180339887498949 * (double)(square % 65536u * 7u + square / 65536u * 3u);
            u -= std::floor(u);
            sky.tilePhase[t] = (int32_t)(u * sky.knotFrames);
        }
    sky.basis.resize(16 * 64);
    for (int b = 0; b < 16; ++b)
        for (int j = 0; j < 64; ++j)
            sky.basis[(size_t)b * 64 + j] = (float)(std::cos((2 * (j % 8) + 1) * (b % 4) * kPi / 16.0) *
                                                    std::cos((2 * (j / 8) + 1) * (b / 4) * kPi / 16.0));
    sky.gopFrames = std::max(1, (int32_t)std::lround(f.gopSeconds * sky.options.rate));
}

// What a tile shows in frame n.
struct RealTile {
    int64_t knot;    // the slow part's knot before frame n
    float t;         // how far frame n lies towards the next knot (0..1)
    float offset;    // level offset, deviations (the key frame's build-up and the tile's deviate)
    float gain;      // the tile's share of detail
    float burst;     // artefact amplitude, deviations (0: none)
    int32_t pattern; // its cosine pattern
};

// The picture-wide level offset of frame n, in deviations: the build-up towards the next key frame. (A
// slow drift of the whole picture's level was tried: it gathers the maxima of every pixel into the
// brighter seconds, far more than the real files show.)
double RealLevelOffset(const SimSky& sky, int64_t n) {
    const double phase = (double)(n % sky.gopFrames) / (double)sky.gopFrames;
    return kRealDraw.rampSigma * phase * phase * phase * phase;
}

void RealTileRow(const SimSky& sky, int64_t n, int32_t tileRow, int32_t tilesX, RealTile* out) {
    const double ramp = RealLevelOffset(sky, n);
    for (int32_t t = 0; t < tilesX; ++t) {
        const size_t tile = (size_t)tileRow * (size_t)tilesX + (size_t)t;
        const int64_t shifted = n + sky.tilePhase[tile];
        RealTile& o = out[t];
        o.knot = shifted / sky.knotFrames;
        o.t = (float)(shifted % sky.knotFrames) / (float)sky.knotFrames;
        Rng r = RngFor(sky.options.seed, kTagRealTile, (int64_t)((uint64_t)n * 0x100000ULL ^ tile));
        o.offset = (float)(ramp + kRealDraw.tileWeight * r.Normal());
        o.gain = sky.tileGain[tile];
        o.burst = 0.0f;
        o.pattern = 0;
        if (r.U() < kRealDraw.burstChance) {
            o.burst = (float)(kRealDraw.burstSigma * std::pow(1.0 - r.U(), -1.0 / kRealDraw.burstIndex));
            o.pattern = (int32_t)(r.Next() & 15);
        }
    }
}

// The pixels' own deviates of one row: the slow part (normal, interpolated between the knots), the fast
// part (normal, this frame's), and a lone spike where one falls (deviations, mostly 0).
struct RealRow {
    float slow[kMaxWidth + 1];
    float fast[kMaxWidth + 1];
    float spike[kMaxWidth + 1];
};

void RealDeviateRow(const SimSky& sky, int64_t n, int32_t y, const RealTile* tiles, RealRow* out) {
    const float* gt = sky.gaussTable.data();
    const float* spikes = sky.realTable.data();
    const uint64_t slowKey = Mix(sky.options.seed ^ 0x5157a11eULL);
    const uint64_t fastKey = Mix(Mix(sky.options.seed ^ 0xfa57ULL) ^ (uint64_t)n);
    const uint64_t spike = (uint64_t)(kRealDraw.spikeChance * 4294967296.0);
    for (int32_t x = 0; x < sky.width; ++x) {
        const RealTile& t = tiles[x / kRealTile];
        const uint64_t pix = ((uint64_t)y * (uint64_t)sky.width + (uint64_t)x) * 0xbf58476d1ce4e5b9ULL;
        const uint64_t k0 = (uint64_t)t.knot * 0xd6e8feb86659fd93ULL;
        const float a = gt[Mix(slowKey ^ k0 ^ pix) & 0xffff];
        const float b = gt[Mix(slowKey ^ (k0 + 0xd6e8feb86659fd93ULL) ^ pix) & 0xffff];
        out->slow[x] = (1.0f - t.t) * a + t.t * b;
        const uint64_t fast = Mix(fastKey ^ pix);
        out->fast[x] = gt[fast & 0xffff];
        out->spike[x] = (fast >> 32) < spike ? spikes[(fast >> 16) & 0xffff] : 0.0f;
    }
    out->slow[sky.width] = out->slow[sky.width - 1];
    out->fast[sky.width] = out->fast[sky.width - 1];
}

// The real-noise sky's background and noise of frame n. Working rows live on the stack: nothing is
// allocated per frame.
void RealNoiseBase(const SimSky& sky, int64_t n, uint8_t* grey) {
    const int32_t w = sky.width, h = sky.height;
    const int32_t tilesX = (w + kRealTile - 1) / kRealTile;
    RealTile tiles[2][kMaxWidth / kRealTile + 1];
    RealRow rows[2];
    const float* base = sky.sky.data();
    const float* sig = sky.skyNoise.data();
    const float* basis = sky.basis.data();
    const float* skew = sky.realTable.data() + 65536;
    const float c = (float)kRealDraw.centreWeight, nb = (float)kRealDraw.neighbourWeight;
    const float ws = (float)kRealDraw.slowWeight, wf = (float)kRealDraw.fastWeight;
    const float norm = 1.0f / std::sqrt(c * c + 3.0f * nb * nb); // the blurred deviates' variance to one
    const float skewShare = (float)kRealDraw.skewShare;
    RealTileRow(sky, n, 0, tilesX, tiles[0]);
    RealDeviateRow(sky, n, 0, tiles[0], &rows[0]);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t ty = y / kRealTile, y1 = std::min(h - 1, y + 1), ty1 = y1 / kRealTile;
        if (ty1 != ty) RealTileRow(sky, n, ty1, tilesX, tiles[ty1 & 1]);
        RealDeviateRow(sky, n, y1, tiles[ty1 & 1], &rows[(y + 1) & 1]);
        const RealRow& a = rows[y & 1];
        const RealRow& b = rows[(y + 1) & 1];
        const RealTile* row = tiles[ty & 1];
        uint8_t* out = grey + (size_t)y * w;
        for (int32_t x = 0; x < w; ++x) {
            const RealTile& t = row[x / kRealTile];
            const size_t i = (size_t)y * w + x;
            // Both parts blurred over the 2 x 2 neighbourhood; the slow one then skewed downwards
            // (kSkewSteps per deviation over -8..8).
            const float g = norm * (c * a.slow[x] + nb * (a.slow[x + 1] + b.slow[x] + b.slow[x + 1]));
            const float f = norm * (c * a.fast[x] + nb * (a.fast[x + 1] + b.fast[x] + b.fast[x + 1]));
            const int32_t k = std::clamp((int32_t)((g + 8.0f) * kSkewSteps), 0, 16 * kSkewSteps - 1);
            float z = ws * (skewShare * skew[k] + (1.0f - skewShare) * g) + wf * f + a.spike[x];
            if (t.burst > 0.0f)
                z += t.burst * basis[t.pattern * 64 + (y % kRealTile) * kRealTile + x % kRealTile];
            z = t.gain * z + t.offset;
            const float v = base[i] + sig[i] * z + 0.5f;
            out[x] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : (uint8_t)v;
        }
    }
}

// The plain sky with read and shot noise: four deviates from each 64-bit draw.
void PlainNoiseBase(const SimSky& sky, int64_t n, uint8_t* grey) {
    const size_t npix = (size_t)sky.width * (size_t)sky.height;
    const float* base = sky.sky.data();
    const float* sig = sky.skyNoise.data();
    const float* gt = sky.gaussTable.data();
    Rng r = RngFor(sky.options.seed, kTagNoise, n);
    size_t i = 0;
    for (; i + 4 <= npix; i += 4) {
        uint64_t bits = r.Next();
        for (size_t j = 0; j < 4; ++j) {
            float v = base[i + j] + sig[i + j] * gt[(bits >> (16 * j)) & 0xffff] + 0.5f;
            grey[i + j] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : (uint8_t)v;
        }
    }
    for (; i < npix; ++i) {
        float v = base[i] + sig[i] * gt[r.Next() & 0xffff] + 0.5f;
        grey[i] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : (uint8_t)v;
    }
}

} // namespace

bool SimSkyParseOptions(const std::string& text, SimSkyOptions* o, std::string* error) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            *error = "sim option \"" + item + "\" has no value (key=value)";
            return false;
        }
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        const char* v = value.c_str();
        char* rest = nullptr;
        auto bad = [&](const char* why) {
            *error = "sim option " + key + "=" + value + ": " + why;
            return false;
        };
        auto number = [&](double lo, double hi, double* out) {
            errno = 0;
            double d = std::strtod(v, &rest);
            if (rest == v || *rest != '\0' || errno != 0 || !std::isfinite(d)) return false;
            if (d < lo || d > hi) return false;
            *out = d;
            return true;
        };
        if (key == "seed") {
            errno = 0;
            unsigned long long s = std::strtoull(v, &rest, 10);
            if (rest == v || *rest != '\0' || errno != 0 || value[0] == '-') return bad("not a whole number");
            o->seed = s;
        } else if (key == "size") {
            long wv = std::strtol(v, &rest, 10);
            if (rest == v || (*rest != 'x' && *rest != 'X')) return bad("expected WIDTHxHEIGHT");
            const char* hs = rest + 1;
            long hv = std::strtol(hs, &rest, 10);
            if (rest == hs || *rest != '\0') return bad("expected WIDTHxHEIGHT");
            if (wv < 16 || hv < 16 || wv > 4096 || hv > 4096) return bad("size must lie in 16x16..4096x4096");
            o->width = (int32_t)wv;
            o->height = (int32_t)hv;
            o->sizeGiven = true;
        } else if (key == "rate") {
            if (!number(1, 1000, &o->rate)) return bad("frames per second must lie in 1..1000");
            o->rateGiven = true;
        } else if (key == "speed") {
            if (!number(0.01, 1000, &o->speed)) return bad("speed factor must lie in 0.01..1000");
        } else if (key == "meteors") {
            if (!number(0, 100000, &o->meteorsPerHour)) return bad("meteors per hour must lie in 0..100000");
        } else if (key == "satellites") {
            if (!number(0, 10000, &o->satellitesPerHour))
                return bad("satellites per hour must lie in 0..10000");
        } else if (key == "truth") {
            if (value.empty()) return bad("empty path");
            o->truth = value;
        } else if (key == "stars") {
            if (!SimSkyReadStarsFile(value, o, error)) return false;
        } else if (key == "noise") {
            if (value != "plain" && value != "real") return bad("expected plain or real");
            o->realNoise = value == "real";
        } else if (key == "stall") {
            errno = 0;
            long long s = std::strtoll(v, &rest, 10);
            if (rest == v || *rest != '\0' || errno != 0 || s < 0) return bad("not a frame count >= 0");
            o->stall = s;
        } else if (key == "stopafter") {
            errno = 0;
            long long s = std::strtoll(v, &rest, 10);
            if (rest == v || *rest != '\0' || errno != 0 || s < 1) return bad("not a frame count >= 1");
            o->stopAfter = s;
        } else {
            *error = "unknown sim option \"" + key +
                     "\" (seed, size, rate, speed, meteors, satellites, "
                     "truth, stall, stopafter, stars, noise)";
            return false;
        }
    }
    return true;
}

void SimSkyInit(SimSky& sky, const SimSkyOptions& options) {
    sky.options = options;
    const int32_t w = options.width, h = options.height;
    sky.width = w;
    sky.height = h;
    const size_t npix = (size_t)w * (size_t)h;

    // Normal deviates for the per-pixel noise, from a fixed stream (the same table for every night).
    sky.gaussTable.resize(65536);
    Rng tr{0x5eed};
    for (float& g : sky.gaussTable) g = (float)tr.Normal();

    if (options.realNoise) {
        RealSkyInit(sky);
    } else {
        PlainSkyInit(sky);
    }

    // Stars: a few hundred per 640x480 field, most faint, a few saturated.
    Rng sr = RngFor(options.seed, kTagStars, 0);
    size_t nStars = std::max<size_t>(10, (size_t)(300.0 * (double)npix / (640.0 * 480.0)));
    // The real recordings show about half as many stars standing 15 levels above their sky.
    if (options.realNoise) nStars = std::max<size_t>(10, (size_t)(kRealDraw.starShare * (double)nStars));
    sky.stars.clear();
    sky.stars.reserve(nStars);
    for (size_t i = 0; i < nStars; ++i) {
        SimSky::Star s{};
        double cx = 3.0 + sr.U() * std::max(1.0, w - 7.0), cy = 3.0 + sr.U() * std::max(1.0, h - 7.0);
        double amp = std::min(600.0, 1.5 * sky.skySigma * std::pow(1.0 - sr.U(), -1.0 / 1.1));
        double sig = 0.9 + 0.4 * sr.U();
        s.twinkle = (float)(0.08 + 0.12 * sr.U());
        if (options.hard.on && options.hard.twinkle) s.twinkle = 0.3f + 2.5f * (s.twinkle - 0.08f);
        // The real-noise sky's stars twinkle about as much as the measured median, some less, some more.
        if (options.realNoise)
            s.twinkle = (float)(kRealNoiseFigures.twinkleP50 * (0.6 + 0.8 * (s.twinkle - 0.08f) / 0.12f));
        s.x = (int32_t)std::floor(cx) - 3;
        s.y = (int32_t)std::floor(cy) - 3;
        for (int j = 0; j < 49; ++j) {
            double dx = s.x + j % 7 - cx, dy = s.y + j / 7 - cy;
            s.stamp[j] = (float)(amp * std::exp(-(dx * dx + dy * dy) / (2.0 * sig * sig)));
        }
        sky.stars.push_back(s);
    }
    SimSkyPlaceFixedStars(sky);

    sky.blinkingHotPixels.clear();
    if (options.hard.on && options.hard.blinkingHotPixels) {
        Rng hr = RngFor(options.seed, kTagHard, 0);
        size_t n = npix / 8000 + 1;
        for (size_t i = 0; i < n; ++i) sky.blinkingHotPixels.push_back((int64_t)(hr.U() * (double)npix));
    }
}

void SimSkyFrame(const SimSky& sky, int64_t n, uint8_t* grey) {
    const float* gt = sky.gaussTable.data();

    if (sky.options.realNoise) {
        RealNoiseBase(sky, n, grey);
    } else {
        PlainNoiseBase(sky, n, grey);
    }

    // Stars, each with its own twinkle this frame.
    Rng o = RngFor(sky.options.seed, kTagObjects, n);
    const double seconds = (double)n / (sky.options.rate * sky.options.speed); // the frame's delivery
    for (const SimSky::Star& s : sky.stars) {
        float f = 1.0f + s.twinkle * gt[o.Next() & 0xffff];
        if (f < 0.0f) f = 0.0f;
        int32_t left = s.x, top = s.y;
        float moved[49];
        const float* stamp = s.stamp;
        if (s.moving) {
            SimSkyStarStamp(s.cx + s.vx * seconds, s.cy + s.vy * seconds, s.amplitude, &left, &top, moved);
            stamp = moved;
        }
        for (int j = 0; j < 49; ++j) {
            int x = left + j % 7, y = top + j / 7;
            float a = stamp[j] * f;
            if (a < 0.05f || x < 0 || y < 0 || x >= sky.width || y >= sky.height) continue;
            AddSignal(grey + (size_t)y * (size_t)sky.width + (size_t)x, a, gt[o.Next() & 0xffff]);
        }
    }

    // Satellites and meteors crossing this frame.
    ForObjects(sky, n, n, true, [&](const Drawn& d) { DrawObject(sky, d, n, grey, o); });
    if (sky.options.hard.on) HardSkyTroubles(sky, n, grey);
}

void SimSkyMeteors(const SimSky& sky, int64_t first, int64_t last, std::vector<SimMeteor>* out,
                   bool withSatellites) {
    out->clear();
    if (last < first) return;
    ForObjects(sky, first, last, withSatellites, [&](const Drawn& d) { out->push_back(d.m); });
    std::stable_sort(out->begin(), out->end(),
                     [](const SimMeteor& a, const SimMeteor& b) { return a.firstFrame < b.firstFrame; });
}

const char* SimSkyTruthHeader() {
    return "# utc_first_frame first_frame last_frame x_start y_start x_end y_end peak_frame peak_dn "
           "peak_sigma\n";
}

std::string SimSkyTruthLine(const SimMeteor& m, int64_t utcMicros) {
    int64_t secs = utcMicros >= 0 ? utcMicros / 1000000 : -((-utcMicros + 999999) / 1000000);
    int64_t ms = (utcMicros - secs * 1000000) / 1000;
    time_t t = (time_t)secs;
    struct tm tmv;
    gmtime_r(&t, &tmv);
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%04d-%02d-%02dT%02d:%02d:%02d.%03d %lld %lld %.2f %.2f %.2f %.2f %lld %.1f %.2f\n",
                  tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                  (int)ms, (long long)m.firstFrame, (long long)m.lastFrame, m.x0, m.y0, m.x1, m.y1,
                  (long long)m.peakFrame, m.peakDN, m.peakSigma);
    return buf;
}

} // namespace platform
