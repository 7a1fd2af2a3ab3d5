// Telling a satellite's or an aeroplane's light from a meteor by following it (see steady_light.h).
#include "detect/steady_light.h"

#include <algorithm>
#include <cmath>

#include "capture/four_product.h"
#include "detect/blinking_light.h"
#include "detect/detection_log.h"
#include "detect/meteor_pieces.h"

namespace detect {

namespace {

// How far from the predicted place a find may lie, pixels: the light's own width, and room for the
// prediction's error, which grows with the frames since the last find.
// Each find moves the speed this share of the way towards the speed since the previous find.

// The light near (x, y) in frame t: the excess-weighted centre of the pixels within radius whose maximum
// fell in frame t and stands out, one of them strongly or several weakly. False when there is none.
bool FindLight(const PlaneView& ff, int32_t t, double x, double y, int32_t radius, double* fx, double* fy) {
    const uint8_t* mx = ff.maxPixel;
    const uint8_t* mf = ff.maxFrame;
    const uint8_t* ave = ff.avePixel;
    const uint8_t* sd = ff.stdPixel;
    const PixelWindow w = WindowAround(ff, x, y, radius);
    double s = 0, sc = 0, sr = 0;
    int32_t strong = 0, weak = 0;
    for (int32_t r = w.r0; r <= w.r1; ++r)
        for (int32_t c = w.c0; c <= w.c1; ++c) {
            const int64_t i = (int64_t)r * ff.ncols + c;
            if (mf[i] != t) continue;
            const double excess = (double)mx[i] - (double)ave[i];
            const double dev = std::max(1.0, (double)sd[i]);
            if (excess < kThresholds.trailWeakSigma * dev) continue;
            if (excess >= kThresholds.trailSigma * dev) ++strong;
            ++weak;
            s += excess;
            sc += excess * c;
            sr += excess * r;
        }
    if (s <= 0 || (strong == 0 && weak < kThresholds.trailWeakPixels)) return false;
    *fx = sc / s;
    *fy = sr / s;
    return true;
}

// Frames beyond the entry at frame t0 (position x0, y0) in direction dir where the light is found; *out
// tells whether it was followed out of the field or the block rather than lost, *blockEnd whether out of
// the block, *reach (when given) how many frames from t0 the last find lay (a slow light leaves a pixel's
// maximum only every few frames, so it is found in fewer frames than it was followed through).
int32_t FollowOneWay(const PlaneView& ff, double t0, double x0, double y0, double vx, double vy, int dir,
                     bool* out, bool* blockEnd, double* reach = nullptr) {
    const double speed = std::sqrt(vx * vx + vy * vy);
    // A light of speed v leaves a pixel's maximum about every 1 / v frames.
    const int32_t maxGap = 4 + (int32_t)std::min(16.0, std::ceil(2.0 / std::max(speed, 0.125)));
    int32_t found = 0, misses = 0;
    double tLast = t0, x = x0, y = y0;
    const int32_t F = ff.framesPerBlock;
    int32_t t = dir > 0 ? (int32_t)std::floor(t0) + 1 : (int32_t)std::ceil(t0) - 1;
    *out = false, *blockEnd = false;
    for (;; t += dir) {
        if (t < 0 || t >= F) {
            *out = true, *blockEnd = true;
            break;
        }
        const double dt = (double)t - tLast;
        const double px = x + vx * dt, py = y + vy * dt;
        if (px < 0 || py < 0 || px > ff.ncols - 1 || py > ff.nrows - 1) {
            *out = true;
            break;
        }
        const int32_t radius =
            kThresholds.trailRadius +
            std::min(kThresholds.trailRadiusGrowth, (int32_t)(std::fabs(dt) * kThresholds.speedFollow));
        double fx, fy;
        if (!FindLight(ff, t, px, py, radius, &fx, &fy)) {
            if (++misses > maxGap) break;
            continue;
        }
        vx += kThresholds.speedFollow * ((fx - x) / dt - vx);
        vy += kThresholds.speedFollow * ((fy - y) / dt - vy);
        x = fx, y = fy, tLast = t;
        ++found;
        misses = 0;
    }
    if (reach) *reach = std::fabs(tLast - t0);
    return found;
}

// Follows the detection outwards from its first and last entries along the motion m.
LightTrail Follow(const PlaneView& ff, const MeteorDetection& d, const Motion& m) {
    const double tFirst = d.frame[0], tLast = d.frame[d.segments - 1];
    LightTrail trail;
    trail.before = FollowOneWay(ff, tFirst, m.c0 + m.cv * tFirst, m.r0 + m.rv * tFirst, m.cv, m.rv, -1,
                                &trail.beforeOut, &trail.beforeBlockEnd);
    trail.after = FollowOneWay(ff, tLast, m.c0 + m.cv * tLast, m.r0 + m.rv * tLast, m.cv, m.rv, +1,
                               &trail.afterOut, &trail.afterBlockEnd);
    return trail;
}

// The brightest excess near (x, y) among the pixels whose maximum fell in frame t; 0 when none did.
double LightAt(const PlaneView& ff, int32_t t, double x, double y) {
    const PixelWindow w = WindowAround(ff, x, y, kThresholds.trailRadius);
    double best = 0.0;
    for (int32_t r = w.r0; r <= w.r1; ++r)
        for (int32_t c = w.c0; c <= w.c1; ++c) {
            const int64_t i = (int64_t)r * ff.ncols + c;
            if (ff.maxFrame[i] == t) best = std::max(best, (double)ff.maxPixel[i] - (double)ff.avePixel[i]);
        }
    return best;
}

// Whether pixel i of the planes stands out as a strobe's flash does beside a flash of brightest excess
// `level`: flashAgainSigma deviations and a flashRatio-th of the level above its mean.
bool FlashPixel(const PlaneView& planes, int64_t i, double level) {
    const double excess = (double)planes.maxPixel[i] - (double)planes.avePixel[i];
    return excess >= kThresholds.flashAgainSigma * std::max(1.0, (double)planes.stdPixel[i]) &&
           excess * kThresholds.flashRatio >= level;
}

// The standing-out pixels where a strobe's other flash may lie: in the frames flashAgainMinSeconds to
// flashAgainMaxSeconds from tMid in direction dir, flashAgainSigma deviations and a flashRatio-th of
// `level` above their means. Those where the motion puts the light in their frames (within
// flashAgainRadius and a quarter of a pixel for every frame away) are on the track; the others stray (a
// cloud's edge brightening, another meteor). The planes' frame t is the motion's frame t + shift.
struct FlashPixels {
    int32_t frame[64];
    double excess[64];
    int32_t onTrack = 0, stray = 0;
};

void GatherFlashPixels(const PlaneView& planes, const FrameThresholds& frames, const Motion& m, double shift,
                       double tMid, int dir, double level, FlashPixels* f) {
    const double tNear = tMid + dir * frames.flashAgainMin, tFar = tMid + dir * frames.flashAgainMax;
    // The box that holds the track over those frames, widened by the reach.
    const double reach = kThresholds.flashAgainRadius + 0.25 * frames.flashAgainMax;
    const double c0 = m.c0 + m.cv * (tNear + shift), c1 = m.c0 + m.cv * (tFar + shift);
    const double r0 = m.r0 + m.rv * (tNear + shift), r1 = m.r0 + m.rv * (tFar + shift);
    const int32_t cLo = std::max(0, (int32_t)std::floor(std::min(c0, c1) - reach));
    const int32_t cHi = std::min(planes.ncols - 1, (int32_t)std::ceil(std::max(c0, c1) + reach));
    const int32_t rLo = std::max(0, (int32_t)std::floor(std::min(r0, r1) - reach));
    const int32_t rHi = std::min(planes.nrows - 1, (int32_t)std::ceil(std::max(r0, r1) + reach));
    for (int32_t r = rLo; r <= rHi; ++r)
        for (int32_t c = cLo; c <= cHi; ++c) {
            const int64_t i = (int64_t)r * planes.ncols + c;
            const double t = planes.maxFrame[i], away = std::fabs(t - tMid);
            if ((t - tMid) * dir < 0 || away < frames.flashAgainMin || away > frames.flashAgainMax) continue;
            if (!FlashPixel(planes, i, level)) continue;
            const double excess = (double)planes.maxPixel[i] - (double)planes.avePixel[i];
            const double dc = c - (m.c0 + m.cv * (t + shift)), dr = r - (m.r0 + m.rv * (t + shift));
            if (std::hypot(dc, dr) > kThresholds.flashAgainRadius + 0.25 * away)
                ++f->stray;
            else if (f->onTrack < 64)
                f->frame[f->onTrack] = (int32_t)t, f->excess[f->onTrack++] = excess;
        }
}

// The other flash: the frame of the first of flashAgainPixels pixels on the track within flashAgainSeconds
// of each other, provided they do not stray more than they lie on it; -1 when there is none.
int32_t OtherFlash(const FlashPixels& f, const FrameThresholds& frames) {
    if (f.onTrack < kThresholds.flashAgainPixels || f.stray > f.onTrack) return -1;
    for (int32_t a = 0; a < f.onTrack; ++a) {
        int32_t near = 0;
        for (int32_t b = 0; b < f.onTrack; ++b) near += std::abs(f.frame[a] - f.frame[b]) < frames.flashAgain;
        if (near >= kThresholds.flashAgainPixels) return f.frame[a];
    }
    return -1;
}

// The median of the light on the track where the motion puts it, over frames first, first + dir, ... to
// last (flashAgainMaxSeconds + 1 frames at most); -1 when there are none.
double MedianLightOnTrack(const PlaneView& planes, const FrameThresholds& frames, const Motion& m,
                          double shift, int32_t first, int32_t last, int dir) {
    // At most a block's 256 frames and one: the longest period at a high rate can exceed them.
    constexpr int32_t kMostFrames = 257;
    double light[kMostFrames];
    const int32_t most = std::min(frames.flashAgainMax + 1, kMostFrames);
    int32_t count = 0;
    for (int32_t t = first; (last - t) * dir >= 0 && count < most; t += dir)
        light[count++] = LightAt(planes, t, m.c0 + m.cv * (t + shift), m.r0 + m.rv * (t + shift));
    if (count == 0) return -1.0;
    std::nth_element(light, light + count / 2, light + count);
    return light[count / 2];
}

// Whether the light on the track over those frames is dim beside a flash of brightest excess `level`: its
// median a flashRatio-th of the level at most. A stretch of no frames tells nothing.
bool DimOnTrack(const PlaneView& planes, const FrameThresholds& frames, const Motion& m, double shift,
                int32_t first, int32_t last, int dir, double level) {
    const double median = MedianLightOnTrack(planes, frames, m, shift, first, last, dir);
    return median >= 0.0 && median * kThresholds.flashRatio <= level;
}

} // namespace

bool FlashesOverDimLight(const capture::FourProduct* ff, const MeteorDetection& d,
                         const FrameThresholds& frames) {
    const int n = d.segments;
    if (n < 2 || EntrySpeed(d) > kThresholds.craftMaxSpeed) return false;
    const PlaneView planes = PlanesOf(ff);
    // The bright entries (within flashRatio of the brightest) in runs of at most flashFrames frames;
    // fainter entries around them are the dim light that the walk also measured.
    double top = 0.0;
    for (int k = 0; k < n; ++k) top = std::max(top, (double)d.intensity[k]);
    if (top <= 0.0) return false;
    int runFirst[2] = {-1, -1}, runLast[2] = {-1, -1}, runs = 0;
    for (int k = 0; k < n; ++k) {
        if ((double)d.intensity[k] * kThresholds.flashRatio < top) continue;
        if (runs > 0 && d.frame[k] - d.frame[runFirst[runs - 1]] < (double)frames.flash) {
            runLast[runs - 1] = k;
            continue;
        }
        if (runs == 2) return false; // a third run
        runFirst[runs] = runLast[runs] = k;
        ++runs;
    }
    if (runs != 2) return false;
    // A strobe switches on and off: each run's brightest entry is flashRatio times the entries measured
    // in the frames just before and after the run. A fireball's flare swells and fades over its own light.
    for (int r = 0; r < 2; ++r) {
        double brightest = 0.0;
        for (int k = runFirst[r]; k <= runLast[r]; ++k)
            brightest = std::max(brightest, (double)d.intensity[k]);
        const int before = runFirst[r] - 1, after = runLast[r] + 1;
        if (before >= 0 && d.frame[before] == d.frame[runFirst[r]] - 1 &&
            (double)d.intensity[before] * kThresholds.flashRatio > brightest)
            return false;
        if (after < n && d.frame[after] == d.frame[runLast[r]] + 1 &&
            (double)d.intensity[after] * kThresholds.flashRatio > brightest)
            return false;
    }
    const int split = runFirst[1];
    const double end1 = d.frame[runLast[0]], start2 = d.frame[split];
    if (start2 - end1 < frames.minFlashSpacing) return false;
    // Each run's brightest light, at its entries; the fainter of the two is the flash level.
    double run[2] = {0.0, 0.0};
    for (int r = 0; r < 2; ++r)
        for (int k = runFirst[r]; k <= runLast[r]; ++k)
            run[r] = std::max(run[r], LightAt(planes, (int32_t)d.frame[k], d.column[k], d.row[k]));
    const double flash = std::min(run[0], run[1]);
    if (flash <= 0.0) return false;
    // The light in the hole, on the straight line between the runs: its median over the hole's frames.
    double hole[256];
    int holes = 0;
    const double c1 = d.column[runLast[0]], r1 = d.row[runLast[0]], c2 = d.column[split], r2 = d.row[split];
    for (int32_t t = (int32_t)std::floor(end1) + 1; t < (int32_t)std::ceil(start2) && holes < 256; ++t) {
        const double u = ((double)t - end1) / (start2 - end1);
        hole[holes++] = LightAt(planes, t, c1 + u * (c2 - c1), r1 + u * (r2 - r1));
    }
    if (holes == 0) return false;
    std::nth_element(hole, hole + holes / 2, hole + holes);
    return hole[holes / 2] * kThresholds.flashRatio <= flash;
}

bool FlashesAgain(const capture::FourProduct* ff, const MeteorDetection& d, const FrameThresholds& frames,
                  TrackFeatures* features) {
    const int n = d.segments;
    if (n < 2 || d.frame[n - 1] - d.frame[0] > frames.flashAgainSpan) return false;
    TrackFeatures own{};
    const Motion* fitted = TrackMotion(features ? features : &own, d);
    if (!fitted || std::hypot(fitted->cv, fitted->rv) > kThresholds.craftMaxSpeed) return false;
    const Motion m = *fitted;
    const PlaneView planes = PlanesOf(ff);
    double level = 0.0;
    for (int k = 0; k < n; ++k)
        level = std::max(level, LightAt(planes, (int32_t)d.frame[k], d.column[k], d.row[k]));
    if (level <= 0.0) return false;
    const double tMid = 0.5 * (d.frame[0] + d.frame[n - 1]);
    for (int dir = -1; dir <= 1; dir += 2) {
        FlashPixels f;
        GatherFlashPixels(planes, frames, m, 0.0, tMid, dir, level, &f);
        const int32_t flash = OtherFlash(f, frames);
        if (flash < 0) continue;
        // Between the two the light is dim or gone (its median on the track a flashRatio-th of the
        // detection's at most): a meteor measured in pieces shines on between them.
        const int32_t edge = (int32_t)(dir > 0 ? d.frame[n - 1] : d.frame[0]);
        if (DimOnTrack(planes, frames, m, 0.0, edge + dir, flash - 2 * dir, dir, level)) return true;
    }
    return false;
}

namespace {

// A flash found near a lone flash: the excess-weighted place and the mean frame of its standing-out pixels.
struct SeriesFlash {
    double t, c, r;
    int32_t pixels;
};

// The flash within `radius` pixels of (c, r) whose pixels hold their maxima within flashAgainSeconds
// of frame t: flashAgainPixels or more of them, or none (pixels == 0).
SeriesFlash FlashNear(const PlaneView& planes, const FrameThresholds& frames, double t, double c, double r,
                      double radius, double level) {
    SeriesFlash f = {0.0, 0.0, 0.0, 0};
    double s = 0.0;
    const PixelWindow w = WindowAround(planes, c, r, (int32_t)std::ceil(radius));
    for (int32_t y = w.r0; y <= w.r1; ++y)
        for (int32_t x = w.c0; x <= w.c1; ++x) {
            const int64_t i = (int64_t)y * planes.ncols + x;
            const double ft = planes.maxFrame[i];
            if (std::fabs(ft - t) > frames.flashAgain || std::hypot(x - c, y - r) > radius ||
                !FlashPixel(planes, i, level))
                continue;
            const double e = (double)planes.maxPixel[i] - (double)planes.avePixel[i];
            s += e, f.t += e * ft, f.c += e * x, f.r += e * y, ++f.pixels;
        }
    if (f.pixels < kThresholds.flashAgainPixels) return SeriesFlash{0.0, 0.0, 0.0, 0};
    f.t /= s, f.c /= s, f.r /= s;
    return f;
}

} // namespace

bool FlashesInSeries(const capture::FourProduct* ff, const MeteorDetection& d,
                     const FrameThresholds& frames) {
    const int n = d.segments;
    if (n < 2 || d.frame[n - 1] - d.frame[0] > frames.flashAgainSpan ||
        EntrySpeed(d) > kThresholds.craftMaxSpeed)
        return false;
    const PlaneView planes = PlanesOf(ff);
    // The flash itself: its brightest pixel, and its place and frame weighted by the entries' light.
    double level = 0.0, s = 0.0, t0 = 0.0, c0 = 0.0, r0 = 0.0;
    for (int k = 0; k < n; ++k) {
        level = std::max(level, LightAt(planes, (int32_t)d.frame[k], d.column[k], d.row[k]));
        const double w = std::max(1.0, (double)d.intensity[k]);
        s += w, t0 += w * d.frame[k], c0 += w * d.column[k], r0 += w * d.row[k];
    }
    if (level <= 0.0) return false;
    // The flash's place from its own pixels: the entries' places lie along the motion they measure.
    const SeriesFlash self =
        FlashNear(planes, frames, t0 / s, c0 / s, r0 / s, kThresholds.seriesFlashRadius, level);
    if (self.pixels == 0) return false;
    t0 = self.t, c0 = self.c, r0 = self.r;
    // Other flashes flashAgainMinSeconds to flashAgainMaxSeconds away, wherever a craft no faster
    // than seriesMaxSpeed may have carried the light: up to seriesPixels of their pixels.
    const double reach = kThresholds.flashAgainRadius + kThresholds.seriesMaxSpeed * frames.flashAgainMax;
    const PixelWindow w = WindowAround(planes, c0, r0, (int32_t)std::ceil(reach));
    struct Pixel {
        int32_t t, c, r;
    } found[kThresholds.seriesPixels];
    int32_t count = 0;
    for (int32_t y = w.r0; y <= w.r1 && count < kThresholds.seriesPixels; ++y)
        for (int32_t x = w.c0; x <= w.c1 && count < kThresholds.seriesPixels; ++x) {
            const int64_t i = (int64_t)y * planes.ncols + x;
            const double away = std::fabs((double)planes.maxFrame[i] - t0);
            if (away < frames.flashAgainMin || away > frames.flashAgainMax ||
                std::hypot(x - c0, y - r0) >
                    kThresholds.flashAgainRadius + kThresholds.seriesMaxSpeed * away ||
                !FlashPixel(planes, i, level))
                continue;
            found[count++] = Pixel{(int32_t)planes.maxFrame[i], x, y};
        }
    // A sky that leaves more of them is too busy to tell a strobe's flashes in.
    if (count == kThresholds.seriesPixels) return false;
    const double last = planes.framesPerBlock - 1;
    for (int32_t a = 0; a < count; ++a) {
        // The flash around this pixel, and the strobe it makes with the detection's: one period and one
        // straight motion, which put a third flash a period beyond either of the two.
        const SeriesFlash other = FlashNear(planes, frames, found[a].t, found[a].c, found[a].r,
                                            kThresholds.seriesFlashRadius, level);
        if (other.pixels == 0) continue;
        const double period = other.t - t0;
        if (std::fabs(period) < frames.flashAgainMin) continue;
        const double cv = (other.c - c0) / period, rv = (other.r - r0) / period;
        if (std::hypot(cv, rv) > kThresholds.seriesMaxSpeed) continue;
        const double slack = kThresholds.flashAgainRadius + 0.25 * std::fabs(period);
        // Between the flashes the light on the track is dim: a meteor measured in pieces shines on between
        // them. `from` and `to` are the last frames of the flashes' light that the stretch leaves out.
        const Motion m = {c0 - cv * t0, cv, r0 - rv * t0, rv};
        auto dim = [&](int32_t from, int32_t to) {
            const int dir = to > from ? 1 : -1;
            return DimOnTrack(planes, frames, m, 0.0, from + dir, to - dir, dir, level);
        };
        const int dir = period > 0 ? 1 : -1;
        const int32_t near = (int32_t)(dir > 0 ? d.frame[n - 1] : d.frame[0]);
        const int32_t far = (int32_t)(dir > 0 ? d.frame[0] : d.frame[n - 1]);
        const int32_t otherFrom = (int32_t)std::lround(other.t) - frames.flashAgain * dir;
        const int32_t otherTo = (int32_t)std::lround(other.t) + frames.flashAgain * dir;
        if (!dim(near, otherFrom)) continue;
        for (const double k : {2.0, -1.0}) {
            const double t = t0 + k * period;
            if (t < 0.0 || t > last ||
                FlashNear(planes, frames, t, c0 + k * period * cv, r0 + k * period * rv, slack, level)
                        .pixels == 0)
                continue;
            const int32_t third = (int32_t)std::lround(t) - frames.flashAgain * (k > 0 ? dir : -dir);
            if (!(k > 0 ? dim(otherTo, third) : dim(far, third))) continue;
            // Around a strobe the standing-out pixels lie on its track; around a cloud's edge or in a busy
            // sky they lie everywhere, and flashes at one period on one line may be found there by chance.
            int32_t onTrack = 0;
            for (int32_t b = 0; b < count; ++b) {
                const double away = std::fabs(found[b].t - t0);
                onTrack += std::hypot(found[b].c - (m.c0 + m.cv * found[b].t),
                                      found[b].r - (m.r0 + m.rv * found[b].t)) <=
                           kThresholds.flashAgainRadius + 0.25 * away;
            }
            if (count - onTrack <= onTrack) return true;
        }
    }
    return false;
}

LightTrail FollowLight(const capture::FourProduct* ff, const MeteorDetection& d) {
    TrackFeatures f{};
    return TrackTrail(&f, ff, d);
}

const Motion* TrackMotion(TrackFeatures* f, const MeteorDetection& d) {
    if (f->motionState == 0) {
        const MeteorDetection* parts[] = {&d};
        f->motionState = FitMotion(parts, 1, &f->motion) ? 1 : 2;
    }
    return f->motionState == 1 ? &f->motion : nullptr;
}

const LightTrail& TrackTrail(TrackFeatures* f, const capture::FourProduct* ff, const MeteorDetection& d) {
    if (!f->followed) {
        const Motion* m = TrackMotion(f, d);
        f->trail = m ? Follow(PlanesOf(ff), d, *m) : LightTrail{};
        f->followed = true;
    }
    return f->trail;
}

namespace {

// A light that ran in over the block's start, followed back from the block before's last frame along the
// motion m: it was found there in meteorStartMinFrames to meteorStartSeconds and lost inside the
// field, where a meteor begins. A craft's light goes on back to the field's edge or the block's start; a
// light not found there at all tells nothing (a faint craft's light lost in the noise).
bool BeganInBlockBefore(const PlaneView& before, const Motion& m, const FrameThresholds& frames) {
    bool out = false, blockEnd = false;
    const int32_t found =
        FollowOneWay(before, (double)before.framesPerBlock, m.c0, m.r0, m.cv, m.rv, -1, &out, &blockEnd);
    return !out && found >= kThresholds.meteorStartMinFrames && found <= frames.meteorStart;
}

// A light that ran in over the block's start, followed back from the block before's last frame along the
// motion m through craftBeforeSeconds or more of it (to its last find there).
bool LitLongBefore(const PlaneView& before, const Motion& m, const FrameThresholds& frames) {
    bool out = false, blockEnd = false;
    double reach = 0.0;
    FollowOneWay(before, (double)before.framesPerBlock, m.c0, m.r0, m.cv, m.rv, -1, &out, &blockEnd, &reach);
    return reach >= (double)frames.craftBefore;
}

// Measured from the block's start to its end: a light of the block's whole 8 or 10 seconds.
bool AcrossTheBlock(const capture::FourProduct* ff, const MeteorDetection& d, const FrameThresholds& frames) {
    return d.frame[0] < frames.steadyBlockEdge &&
           d.frame[d.segments - 1] > ff->framesPerBlock - 1 - frames.steadyBlockEdge;
}

// The steady-light rule for a slow detection whose light was followed as trail.
bool SteadyTrail(const capture::FourProduct* ff, const MeteorDetection& d, const LightTrail& trail,
                 const FrameThresholds& frames) {
    if (AcrossTheBlock(ff, d, frames) || (trail.beforeBlockEnd && trail.afterBlockEnd)) return true;
    const int32_t beyond = trail.before + trail.after;
    const double span = d.frame[d.segments - 1] - d.frame[0] + 1.0;
    if (trail.beforeOut && trail.afterOut && span + beyond >= frames.steadyCrossing &&
        ThirdsSpread(d) < kThresholds.steadyCrossingSpread)
        return true;
    if (beyond <= d.segments) return false;
    if (trail.beforeOut && trail.afterOut) return beyond >= frames.steadyEdgeTrail;
    // Followed far beyond a short piece, a light is a craft's even where it is lost in the field (a faint
    // craft fading into the noise).
    if (beyond >= frames.steadyLongTrail && beyond >= kThresholds.steadyLongTrailShare * span) return true;
    return beyond >= frames.steadyTrail && (trail.beforeOut || trail.afterOut);
}

} // namespace

bool SteadyLight(const capture::FourProduct* ff, const MeteorDetection& d, const FrameThresholds& frames,
                 const PlaneView* blockBefore, TrackFeatures* features) {
    TrackFeatures own{};
    TrackFeatures* f = features ? features : &own;
    const Motion* m = TrackMotion(f, d);
    if (!m || std::hypot(m->cv, m->rv) > kThresholds.steadyMaxSpeed) return false;
    // The light is followed only when the measured frames do not already tell.
    if (AcrossTheBlock(ff, d, frames)) return true;
    const LightTrail& trail = TrackTrail(f, ff, d);
    if (trail.beforeBlockEnd && blockBefore && LitLongBefore(*blockBefore, *m, frames)) return true;
    return SteadyTrail(ff, d, trail, frames);
}

bool OverBlockEnd(const capture::FourProduct* ff, const MeteorDetection& d, int32_t* litFrames) {
    Motion m;
    const MeteorDetection* parts[] = {&d};
    if (!FitMotion(parts, 1, &m) || std::hypot(m.cv, m.rv) > kThresholds.steadyMaxSpeed) return false;
    const PlaneView planes = PlanesOf(ff);
    const double tFirst = d.frame[0], tLast = d.frame[d.segments - 1];
    bool out = false, blockEnd = false;
    FollowOneWay(planes, tLast, m.c0 + m.cv * tLast, m.r0 + m.rv * tLast, m.cv, m.rv, +1, &out, &blockEnd);
    if (!blockEnd) return false;
    if (litFrames) {
        double reach = 0.0;
        FollowOneWay(planes, tFirst, m.c0 + m.cv * tFirst, m.r0 + m.rv * tFirst, m.cv, m.rv, -1, &out,
                     &blockEnd, &reach);
        *litFrames = (int32_t)std::lround((double)ff->framesPerBlock - tFirst + reach);
    }
    return true;
}

bool FlashesAgainAfterBlockEnd(const PlaneView& next, const MeteorDetection& d,
                               const FrameThresholds& frames) {
    const int n = d.segments;
    if (n < 2 || d.frame[n - 1] - d.frame[0] > frames.flashAgainSpan) return false;
    // A light still measured in the block's last frames may be a meteor running on into the next block,
    // whose light there drifts off the motion of its few measured frames and reads dark: it is a strobe's
    // only when it flashes once more there, a period after its next flash.
    const bool toEnd = d.frame[n - 1] + frames.flashAgain >= next.framesPerBlock;
    Motion m;
    const MeteorDetection* parts[] = {&d};
    if (!FitMotion(parts, 1, &m) || std::hypot(m.cv, m.rv) > kThresholds.craftMaxSpeed) return false;
    // Frames counted in the next block: the detection's own lie before its frame 0.
    const double shift = (double)next.framesPerBlock;
    const double tMid = 0.5 * (d.frame[0] + d.frame[n - 1]) - shift;
    FlashPixels f;
    GatherFlashPixels(next, frames, m, shift, tMid, +1, 0.0, &f);
    const int32_t flash = OtherFlash(f, frames);
    if (flash < 0) return false;
    // The flash's level: its brightest pixel's excess.
    double level = 0.0;
    for (int32_t a = 0; a < f.onTrack; ++a)
        if (std::abs(f.frame[a] - flash) < frames.flashAgain) level = std::max(level, f.excess[a]);
    // From the next block's start to that flash the light is dim or gone (its median a flashRatio-th of
    // the flash's at most): a meteor running on over the block's end shines on there.
    if (!DimOnTrack(next, frames, m, shift, 0, flash - 2, +1, level)) return false;
    if (!toEnd) return true;
    // The flash measured to the block's end: its brightest entry's frame, counted in the next block.
    int brightest = 0;
    for (int k = 1; k < n; ++k)
        if (d.intensity[k] > d.intensity[brightest]) brightest = k;
    const double period = (double)flash - (d.frame[brightest] - shift);
    FlashPixels g;
    GatherFlashPixels(next, frames, m, shift, (double)flash, +1, 0.0, &g);
    const int32_t third = OtherFlash(g, frames);
    if (third < 0 || std::fabs((double)(third - flash) - period) > 2.0 * frames.flashAgain) return false;
    return DimOnTrack(next, frames, m, shift, flash + frames.flashAgain, third - 2, +1, level);
}

bool CraftAfterBlockEnd(const PlaneView& next, const MeteorDetection& d, int32_t litFrames,
                        const FrameThresholds& frames) {
    Motion m;
    const MeteorDetection* parts[] = {&d};
    if (!FitMotion(parts, 1, &m)) return false;
    if (FlashesAgainAfterBlockEnd(next, d, frames)) return true; // a strobe's next flash
    // Frame -1 of the next block is this block's last frame.
    const double t = (double)(next.framesPerBlock - 1);
    bool out = false, blockEnd = false;
    double reach = 0.0;
    FollowOneWay(next, -1.0, m.c0 + m.cv * t, m.r0 + m.rv * t, m.cv, m.rv, +1, &out, &blockEnd, &reach);
    if (reach >= (double)frames.craftAfter || (double)litFrames + reach >= (double)frames.craftBothBlocks)
        return true;
    return d.segments >= 3 * kThresholds.steadyThirdEntries &&
           ThirdsSpread(d) < kThresholds.steadyCrossingSpread &&
           (double)litFrames + reach >= (double)frames.craftAcrossEnd;
}

double ThirdsSpread(const MeteorDetection& d) {
    const int32_t third = d.segments / 3;
    if (third < 1) return 0.0;
    double sum[3] = {0.0, 0.0, 0.0};
    for (int32_t e = 0; e < d.segments; ++e) sum[std::min(2, e / third)] += d.intensity[e];
    return std::max({sum[0], sum[1], sum[2]}) / std::max(1.0, std::min({sum[0], sum[1], sum[2]}));
}

bool LightChanges(const MeteorDetection& d) {
    const int32_t third = d.segments / 3;
    if (third < 1) return false;
    double first = 0, last = 0;
    for (int32_t e = 0; e < third; ++e) {
        first += d.intensity[e];
        last += d.intensity[d.segments - 1 - e];
    }
    first = std::max(first, 1.0), last = std::max(last, 1.0);
    return std::max(first / last, last / first) >= kThresholds.lightChangeRatio;
}

bool CraftLight(const capture::FourProduct* ff, const MeteorDetection& d, const FrameThresholds& frames,
                const PlaneView* blockBefore) {
    Motion m;
    const MeteorDetection* parts[] = {&d};
    if (!FitMotion(parts, 1, &m) || std::hypot(m.cv, m.rv) > kThresholds.steadyMaxSpeed) return false;
    const LightTrail trail = Follow(PlanesOf(ff), d, m);
    if (trail.beforeOut && trail.afterOut) return true;
    // Begun inside the field and out over the block's end, a steady light measured over steadyTrailSeconds
    // entries or more is left to the camera's next block (held_detections.h), which sees whether it goes on
    // there as a craft's does. A shorter one tells the next block too little; a meteor that began so
    // shortly before the next block is found there as one run in over its start.
    if (trail.afterBlockEnd && !trail.beforeBlockEnd && !trail.beforeOut && d.segments >= frames.steadyTrail)
        return SteadyTrail(ff, d, trail, frames);
    if ((trail.beforeBlockEnd || trail.afterBlockEnd) && !LightChanges(d) &&
        !(trail.beforeBlockEnd && blockBefore && BeganInBlockBefore(*blockBefore, m, frames)))
        return true;
    // A piece of a faint satellite, the light beyond it longer than the piece itself, is told here
    // before it is joined to its neighbouring pieces into one long track (the light followed once).
    return SteadyTrail(ff, d, trail, frames);
}

void DropSteadyLights(const capture::FourProduct* ff, MeteorDetection* table, int count,
                      const FrameThresholds& frames, const PlaneView* blockBefore) {
    for (int i = 0; i < count; ++i) {
        if (table[i].verdict != Verdict::Written) continue;
        // The tests in this order, the first that holds naming the rule.
        const char* rule = SteadyLight(ff, table[i], frames, blockBefore) ? kRuleSteadyLight
                           : FlashesOverDimLight(ff, table[i], frames)    ? kRuleFlashesOverDimLight
                           : FlashesAgain(ff, table[i], frames)           ? kRuleFlashesAgain
                           : FlashesInSeries(ff, table[i], frames)        ? kRuleFlashesInSeries
                                                                          : nullptr;
        if (rule) Drop(&table[i], Verdict::Craft, rule);
    }
}

void DropCraftPieces(MeteorDetection* table, int count, const FrameThresholds& frames) {
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count && table[i].verdict == Verdict::Written; ++j)
            if (j != i && table[j].verdict == Verdict::Craft && OnCraftLight(table[i], table[j], frames))
                Drop(&table[i], Verdict::Craft, kRuleCraftPiece);
}

} // namespace detect
