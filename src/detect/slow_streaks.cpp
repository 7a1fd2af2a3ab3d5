// Slow meteors from the FF planes (see slow_streaks.h).
#include "detect/slow_streaks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/four_product.h"
#include "detect/block_before.h"

namespace detect {

namespace {

// The four gatherings (see FindSlowStreaks); Faint and Coherent tracks are both faint tracks.
enum class Pass { Fast, Slow, Faint, Coherent };

// Sums over a group's pixels for the least-squares motion fit (place against maximum frame).
struct GroupSums {
    double n = 0, t = 0, c = 0, r = 0, tt = 0, ct = 0, rt = 0, cc = 0, rr = 0, cr = 0, z = 0;
    int32_t tMin = 255, tMax = 0;
    int32_t coreFirst = 0, coreLast = 0; // the frames left when stray ends are set aside (CoreFrames)
    int64_t brightest = -1;
    double brightestExcess = -1, brightestSigmas = 0;
    void Add(int64_t i, int32_t col, int32_t row, int32_t frame, double excess, double sigmas) {
        n += 1;
        t += frame, c += col, r += row;
        tt += (double)frame * frame, ct += (double)col * frame, rt += (double)row * frame;
        cc += (double)col * col, rr += (double)row * row, cr += (double)col * row;
        z += sigmas;
        tMin = std::min(tMin, frame), tMax = std::max(tMax, frame);
        if (excess > brightestExcess) brightestExcess = excess, brightest = i;
        brightestSigmas = std::max(brightestSigmas, sigmas);
    }
};

// The group's least-squares motion: place (mc, mr) at mean frame mt, velocity (vc, vr) pixels a frame,
// from the variance of frame stt and the covariances of column and row with frame sct, srt.
struct Motion {
    double mt, mc, mr, stt, sct, srt, vc, vr;
};

Motion FitMotion(const GroupSums& g) {
    Motion m;
    m.mt = g.t / g.n, m.mc = g.c / g.n, m.mr = g.r / g.n;
    m.stt = g.tt / g.n - m.mt * m.mt;
    m.sct = g.ct / g.n - m.mc * m.mt, m.srt = g.rt / g.n - m.mr * m.mt;
    m.vc = m.stt > 0.0 ? m.sct / m.stt : 0.0;
    m.vr = m.stt > 0.0 ? m.srt / m.stt : 0.0;
    return m;
}

// Marks every pixel whose maximum stands above its mean by `sigmas` of its deviation and by `least` grey
// levels as kSlowWaiting, the others kSlowQuiet. The deviation test is made in quarters of a deviation,
// in integers over the byte planes, so the loop vectorises.
void MarkStandingOut(const PlaneView* ff, int64_t pixels, double sigmas, int32_t least, uint8_t* state) {
    const int32_t quarters = (int32_t)std::lround(4.0 * sigmas);
    const uint8_t *mx = ff->maxPixel, *av = ff->avePixel, *sd = ff->stdPixel;
    static_assert(kSlowQuiet == 0 && kSlowWaiting == 1, "a pixel's mark is its test");
    for (int64_t i = 0; i < pixels; ++i) {
        const int32_t excess = (int32_t)mx[i] - (int32_t)av[i];
        const int32_t dev = sd[i] > 1 ? sd[i] : 1;
        state[i] = (uint8_t)((excess >= least) & (4 * excess >= quarters * dev));
    }
}

// As MarkStandingOut at slowLitSigma, but a pixel holding its maximum in a crowded frame (crowding[t] over
// crowdedFrame) stands out only among the brightest of that frame's pixels in deviations: the deviation
// asked of each crowded frame is raised to the least whole quarter that no more than crowdLitShare of its
// pixels and crowdLitMeteor more reach. perFrame[t] is the number of pixels holding their maximum in frame
// t; count is kSlowFrames x kCrowdQuarters of working space. Returns whether any frame is crowded.
bool MarkStandingOutOverCrowd(const PlaneView* ff, int64_t pixels, const double* crowding,
                              const int64_t* perFrame, int32_t* count, uint8_t* state) {
    constexpr int32_t kQuarters = kCrowdQuarters;
    const int32_t plain = (int32_t)std::lround(4.0 * kThresholds.slowLitSigma);
    int32_t asked[kSlowFrames];
    bool crowded = false;
    for (int32_t t = 0; t < kSlowFrames; ++t) {
        asked[t] = plain;
        if (crowding[t] > kThresholds.crowdedFrame) {
            crowded = true;
            std::memset(count + (int64_t)t * kQuarters, 0, kQuarters * sizeof *count);
        }
    }
    if (!crowded) return false;
    const uint8_t *mx = ff->maxPixel, *av = ff->avePixel, *sd = ff->stdPixel, *mf = ff->maxFrame;
    for (int64_t i = 0; i < pixels; ++i) {
        const int32_t t = mf[i], excess = (int32_t)mx[i] - (int32_t)av[i];
        if (crowding[t] <= kThresholds.crowdedFrame || excess < kThresholds.slowLitMin) continue;
        const int32_t dev = sd[i] > 1 ? sd[i] : 1;
        ++count[(int64_t)t * kQuarters + std::min(kQuarters - 1, 4 * excess / dev)];
    }
    for (int32_t t = 0; t < kSlowFrames; ++t) {
        if (crowding[t] <= kThresholds.crowdedFrame) continue;
        const int32_t* c = count + (int64_t)t * kQuarters;
        const int64_t most =
            (int64_t)(kThresholds.crowdLitShare * (double)perFrame[t]) + kThresholds.crowdLitMeteor;
        int64_t above = 0;
        int32_t q = kQuarters; // none of the frame's pixels when even the brightest quarter holds too many
        while (q > 0 && above + c[q - 1] <= most) above += c[--q];
        asked[t] = std::max(plain, q);
    }
    for (int64_t i = 0; i < pixels; ++i) {
        const int32_t excess = (int32_t)mx[i] - (int32_t)av[i];
        const int32_t dev = sd[i] > 1 ? sd[i] : 1;
        state[i] = (uint8_t)((excess >= kThresholds.slowLitMin) & (4 * excess >= asked[mf[i]] * dev));
    }
    return true;
}

// Leaves marked (kSlowWaiting) only the marked pixels that have a marked neighbour within rowReach rows
// and colReach columns whose maximum frame differs by at most timeGap: a pixel without one is a group of
// its own, and no group of one pixel is a track. Each neighbour offset is one pass over the rows, in byte
// compares that vectorise, so a gathering over most of the image's pixels (the coherent pass marks
// nearly all) starts from the few that can join.
void KeepPixelsInStep(const uint8_t* mf, int32_t nrows, int32_t ncols, int32_t rowReach, int32_t colReach,
                      int32_t timeGap, uint8_t* state, uint8_t* inStep) {
    const int64_t pixels = (int64_t)nrows * ncols;
    std::memset(inStep, 0, (size_t)pixels);
    const uint8_t gap = (uint8_t)timeGap, span = (uint8_t)(2 * timeGap);
    for (int32_t dr = 0; dr <= rowReach; ++dr)
        for (int32_t dc = -colReach; dc <= colReach; ++dc) {
            if (dr == 0 && dc <= 0) continue; // each pair of neighbours once, from its first pixel
            const int64_t off = (int64_t)dr * ncols + dc;
            const int32_t c0 = std::max(0, -dc), c1 = std::min(ncols, ncols - dc);
            for (int32_t r = 0; r + dr < nrows; ++r) {
                const int64_t row = (int64_t)r * ncols;
                const uint8_t *s = state + row, *t = mf + row;
                uint8_t* in = inStep + row;
                // The pair (i, i + off) marks i here and i + off in the second loop, so each loop writes
                // only the pixel it reads at its own index.
                // |a - b| <= gap as one byte compare: a - b + gap wraps round to 0..2 gap only then.
                for (int32_t c = c0; c < c1; ++c) {
                    const uint8_t d = (uint8_t)(t[c] - t[c + off] + gap);
                    in[c] |= (uint8_t)(s[c] & s[c + off] & (d <= span));
                }
                for (int32_t c = c0; c < c1; ++c) {
                    const uint8_t d = (uint8_t)(t[c] - t[c + off] + gap);
                    in[c + off] |= (uint8_t)(s[c] & s[c + off] & (d <= span));
                }
            }
        }
    for (int64_t i = 0; i < pixels; ++i) state[i] &= inStep[i];
}

// The track measured frame by frame from its pixels: in every frame where some of them hold their
// maximum, their summed excess and its centre, over all rows and over each field's rows.
void MeasureTrack(const PlaneView* ff, const int32_t* pixels, int64_t count, const GroupSums& g,
                  SlowStreak* out) {
    struct Sums {
        double s, sr, sc;
    };
    Sums all[kSlowFrames] = {}, odd[kSlowFrames] = {}, even[kSlowFrames] = {};
    const int32_t ncols = ff->ncols;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t i = pixels[k];
        const int32_t t = ff->maxFrame[i], row = (int32_t)(i / ncols), col = (int32_t)(i % ncols);
        const double e = (double)ff->maxPixel[i] - (double)ff->avePixel[i];
        for (Sums* x : {&all[t], (row & 1) ? &odd[t] : &even[t]}) {
            x->s += e;
            x->sr += e * row;
            x->sc += e * col;
        }
    }
    // A frame whose pixels lie off the track's motion holds only stray pixels joined at its side (noise
    // with its maximum a frame after a fast meteor's last, a few grey levels in all): it is no part of the
    // track. A frame's own centre may lie up to a frame's travel off, where its streak is cut short by
    // its neighbours' maxima.
    const Motion fit = FitMotion(g);
    const double offMax = std::max(2.0 * kThresholds.slowMaxSpread, std::hypot(fit.vc, fit.vr));
    out->frames = 0;
    for (int32_t t = g.tMin; t <= g.tMax; ++t) {
        if (all[t].s <= 0.0) continue;
        const double col = all[t].sc / all[t].s, row = all[t].sr / all[t].s;
        if (std::hypot(col - (fit.mc + fit.vc * (t - fit.mt)), row - (fit.mr + fit.vr * (t - fit.mt))) >
            offMax)
            continue;
        MeteorSegment& m = out->segment[out->frames++];
        m.frame = t;
        m.intensity = (int32_t)all[t].s;
        m.row = row;
        m.col = col;
        m.intensityOdd = (int32_t)odd[t].s;
        m.rowOdd = odd[t].s > 0 ? odd[t].sr / odd[t].s : 0.0;
        m.colOdd = odd[t].s > 0 ? odd[t].sc / odd[t].s : 0.0;
        m.intensityEven = (int32_t)even[t].s;
        m.rowEven = even[t].s > 0 ? even[t].sr / even[t].s : 0.0;
        m.colEven = even[t].s > 0 ? even[t].sc / even[t].s : 0.0;
    }
    // A fast track's end, as a fast walk's: a last frame holding under a twentieth of its brightest
    // frame's light, a frame's travel or more inside the field, is a stray noise pixel or two beside the
    // faded meteor's end. The trim stops at the brightest frame (its every frame holds light), so it needs
    // no seed of its own.
    const double speed = std::hypot(fit.vc, fit.vr);
    if (speed >= kThresholds.turnMinStep)
        out->frames = TrimFadedEnd(out->segment, out->frames, 0, ff->nrows, ff->ncols, speed);
}

// Whether a light runs on along the motion beyond frame `end` (step +1 after it, -1 before it): from
// runOnSkipSeconds on, over runOnSeconds inside the field and the block, in half of them or more a
// pixel within one of the motion's place stands out a little (runOnSigma) with its maximum within
// runOnFrameSlack frames of that frame. A meteor fades out; a satellite's light goes on, under the faint
// pass's floor but in step with its motion. Noise lights about one frame in six so. Too few frames left
// to tell is no light running on. The block holds block.framesPerBlock frames.
bool RunsOnInStep(const PlaneView* ff, const BlockContext& block, const Motion& fit, int32_t end,
                  int32_t step) {
    const int32_t ncols = ff->ncols, nrows = ff->nrows;
    const uint8_t *mx = ff->maxPixel, *av = ff->avePixel, *sd = ff->stdPixel, *mf = ff->maxFrame;
    int32_t examined = 0, lit = 0;
    for (int32_t k = block.frames.runOnSkip; examined < block.frames.runOn; ++k) {
        const int32_t t = end + step * k;
        if (t < 0 || t >= block.framesPerBlock) break;
        const int32_t c = (int32_t)std::lround(fit.mc + fit.vc * (t - fit.mt));
        const int32_t r = (int32_t)std::lround(fit.mr + fit.vr * (t - fit.mt));
        if (c < 1 || r < 1 || c >= ncols - 1 || r >= nrows - 1) break;
        ++examined;
        bool found = false;
        for (int32_t dr = -1; dr <= 1 && !found; ++dr)
            for (int32_t dc = -1; dc <= 1 && !found; ++dc) {
                const int64_t i = (int64_t)(r + dr) * ncols + (c + dc);
                const int32_t excess = (int32_t)mx[i] - (int32_t)av[i];
                found = std::abs((int32_t)mf[i] - t) <= kThresholds.runOnFrameSlack &&
                        (double)excess >= kThresholds.runOnSigma * std::max<int32_t>(1, sd[i]);
            }
        lit += found;
    }
    return examined >= kThresholds.runOnMinFrames && 2 * lit >= examined;
}

// The group's candidate as the engine would report it, for a track through (mc, mr) at the group's mean
// frame moving (vc, vr) pixels a frame.
void FillCandidate(const PlaneView* ff, const GroupSums& g, double mc, double mr, double vc, double vr,
                   Pass pass, SlowStreak* out) {
    const int32_t ncols = ff->ncols;
    const int32_t col = (int32_t)(g.brightest % ncols), row = (int32_t)(g.brightest / ncols);
    // The line's normal angle and the signed speed along it as the engine gives them: a track moves
    // (sin phi, cos phi) x half-length per frame in (column, row), phi within -90..90.
    const double speed = std::hypot(vc, vr);
    double phi = std::atan2(vc, vr) * 180.0 / M_PI, h = speed;
    if (phi > 90.0) phi -= 180.0, h = -h;
    if (phi <= -90.0) phi += 180.0, h = -h;
    const double a = phi * M_PI / 180.0;
    const double colCenter = (ncols - 1) * 0.5, rowCenter = (ff->nrows - 1) * 0.5;
    engine::StreakCandidate& cand = out->candidate;
    std::memset(&cand, 0, sizeof cand);
    cand.status = 1;
    cand.phi = (float)phi;
    cand.rho = (float)(std::cos(a) * (mc - colCenter) - std::sin(a) * (mr - rowCenter));
    cand.hnr = -99.0f; // no Hough peak: not formed
    // The track's matched-filter signal-to-noise: its pixels' excesses in deviations, summed, over the
    // noise of that many pixels.
    cand.mle = (float)(20.0 * std::log10(std::max(1e-3, g.z / std::sqrt(g.n))));
    cand.bin = 0.0f; // every pixel of the track stands out
    cand.length = (int16_t)std::lround(2.0 * h);
    if (cand.length == 0) cand.length = h < 0 ? -1 : 1;
    cand.peakrow = (int16_t)row;
    cand.peakcol = (int16_t)col;
    cand.peakvalue = (int16_t)g.brightestExcess;
    out->seedFrame = ff->maxFrame[g.brightest];
    out->significance = g.z / std::sqrt(g.n);
    out->pass = (int32_t)pass;
    out->pixels = (int32_t)g.n;
    out->faint = pass == Pass::Faint || pass == Pass::Coherent;
    cand.framenumber = out->seedFrame;
}

// The group's candidate when its pixels are one line moving steadily: at a slow speed in the slow pass,
// at a fast one in the fast pass, at any in the faint and coherent passes (each pass gathers its groups
// its own way, see FindSlowStreaks). crowding[t] is frame t's share of the file's maximum frames over an
// even share (the coherent pass only); skyDeviation is the sky's typical deviation.
bool SlowTrack(const PlaneView* ff, const BlockContext& block, const GroupSums& g, Pass pass,
               const double* crowding, double skyDeviation, SlowStreak* out) {
    const bool fast = pass == Pass::Fast, faint = pass == Pass::Faint || pass == Pass::Coherent;
    if (faint) {
        // A group as bright as the slow pass asks is checked here too; FindSlowStreaks takes it only as a
        // longer measurement of a track taken before.
        if (g.n < kThresholds.faintMinPixels || g.tMax - g.tMin < 1) return false;
    } else {
        const double minPeak = fast ? kThresholds.fastMinPeakSigma : kThresholds.slowMinPeakSigma;
        const bool brightOverSky =
            !fast && g.brightestExcess >= kThresholds.slowMinPeakSkySigma * skyDeviation;
        if (g.n < kThresholds.slowMinPixels || g.tMax - g.tMin < kThresholds.slowMinFrames ||
            (g.brightestSigmas < minPeak && !brightOverSky))
            return false;
    }
    const Motion fit = FitMotion(g);
    if (!(fit.stt > 0.0)) return false;
    const double mc = fit.mc, mr = fit.mr, stt = fit.stt, sct = fit.sct, srt = fit.srt, vc = fit.vc,
                 vr = fit.vr;
    const double speed = std::hypot(vc, vr);
    if (speed < kThresholds.slowMinSpeed || speed > kThresholds.fastMaxSpeed ||
        (!faint && fast != (speed > kThresholds.slowMaxSpeed)))
        return false;
    if (speed * (double)(g.tMax - g.tMin) < (faint ? kThresholds.faintMinExtent : kThresholds.slowMinExtent))
        return false;
    // A faint track's frames are counted without its stray ends: a flash of one frame with a few noise
    // pixels joined at its sides is no track. Only the faint pass takes tracks of two frames.
    if (faint && g.coreLast - g.coreFirst < kThresholds.faintMinFrames &&
        (pass == Pass::Coherent || speed < kThresholds.twoFrameMinSpeed || g.coreLast == g.coreFirst))
        return false;
    if (faint) {
        if (speed < kThresholds.faintMinSpeed) return false;
        // An end inside the field: a satellite or an aeroplane comes in over the field's edge and
        // leaves over it (or runs on past the block's ends, which the detection search checks). One end
        // may lie at the edge when the other ends inside the field well within the block: a meteor
        // coming in over the edge (or leaving over it) begins or ends where a craft's light runs on.
        const double ends[2] = {(double)g.tMin, (double)g.tMax};
        int32_t atEdge = -1;
        for (int32_t e = 0; e < 2; ++e) {
            const double t = ends[e];
            const double c = mc + vc * (t - fit.mt), r = mr + vr * (t - fit.mt);
            if (c < kThresholds.faintFieldEdge || r < kThresholds.faintFieldEdge ||
                c > ff->ncols - 1 - kThresholds.faintFieldEdge ||
                r > ff->nrows - 1 - kThresholds.faintFieldEdge) {
                if (atEdge >= 0) return false;
                atEdge = e;
            }
        }
        // The track's matched-filter signal: its pixels' deviations summed over the noise of that many. At
        // the field's edge the coherent pass's chance pixels (joined where the faint one would not) stand
        // out no more than noise: a track there needs the faint pass's signal.
        const double minSnr =
            pass == Pass::Coherent && atEdge < 0 ? kThresholds.coherentMinSnr : kThresholds.faintMinSnr;
        if (g.z / std::sqrt(g.n) < minSnr) return false;
        if (atEdge >= 0) {
            const int32_t inside = atEdge == 0 ? g.tMax : g.tMin;
            if (inside < block.frames.edgeTrackBlockMargin ||
                inside > block.framesPerBlock - 1 - block.frames.edgeTrackBlockMargin)
                return false;
            // A satellite's piece crawls.
            if (speed < kThresholds.edgeTrackMinSpeed) return false;
            // A craft's light runs on past where its track stood out, its pixels lit in step.
            if (RunsOnInStep(ff, block, fit, inside, atEdge == 0 ? 1 : -1)) return false;
        }
        if (pass == Pass::Coherent) {
            if (g.coreLast - g.coreFirst + 1 > block.frames.coherentMax) return false;
            // Where the block's maxima crowd into a few frames, chance joins pixels in step.
            double share = 0.0;
            const int32_t from = std::max(0, g.tMin - 1), to = std::min(block.framesPerBlock - 1, g.tMax + 1);
            for (int32_t t = from; t <= to; ++t) share += crowding[t];
            if (share / (to - from + 1) > kThresholds.coherentMaxCrowding) return false;
        }
    }
    const double scc = g.cc / g.n - mc * mc, srr = g.rr / g.n - mr * mr;
    if (pass == Pass::Slow) {
        // Mean squared distance from the fitted motion: variance of place less what the motion explains.
        // Every pixel a frame lights holds that frame as its maximum, so the pixels also spread along the
        // line by a frame's travel (speed^2/12). A short track (maxima in slowShortFrames frames or
        // fewer) is allowed that spread: the engine's velocity search, summing a few frames only, seldom
        // finds it, and a bright short meteor at 3 pixels a frame, its light wide, would fail for its
        // travel alone. A longer one is the engine's to measure, and is kept to the plain spread: there
        // an aeroplane's flash passing for a track joins the pieces of its light into one.
        const double spread = (scc - vc * sct) + (srr - vr * srt);
        const double travel = g.tMax - g.tMin < kThresholds.slowShortFrames ? speed * speed / 12.0 : 0.0;
        if (spread > kThresholds.slowMaxSpread * kThresholds.slowMaxSpread + travel) return false;
    } else {
        // A fast track lights a run of pixels each frame, so its pixels lie on the line but spread along
        // it by a frame's travel: the two directions are checked apart. Across the line the spread is the
        // line's width; along it, what the fit of place against frame leaves over. The faint pass checks
        // all its tracks so: at 3 or 4 pixels a frame a frame's travel spreads them beyond the slow
        // pass's 1.5 pixels (whose bright tracks are kept as they were measured).
        const double scr = g.cr / g.n - mc * mr;
        const double dc = vc / speed, dr = vr / speed;
        const double across = dr * dr * scc + dc * dc * srr - 2.0 * dc * dr * scr;
        if (across > kThresholds.slowMaxSpread * kThresholds.slowMaxSpread) return false;
        const double along = dc * dc * scc + dr * dr * srr + 2.0 * dc * dr * scr;
        const double alongTime = dc * sct + dr * srt;
        const double alongLeft = along - alongTime * alongTime / stt;
        if (alongLeft > kThresholds.fastAlongSlack *
                            (speed * speed / 12.0 + kThresholds.slowMaxSpread * kThresholds.slowMaxSpread))
            return false;
        if (pass == Pass::Coherent) {
            // Mean squared distance in frames between each pixel's maximum frame and the frame the motion
            // passes its place: half a frame at most for a meteor's pixels, more for noise joined in a
            // chain whose frames wander.
            const double timeSpread = stt - 2.0 * alongTime / speed + along / (speed * speed);
            if (timeSpread > kThresholds.coherentTimeSpread * kThresholds.coherentTimeSpread) return false;
        }
    }

    FillCandidate(ff, g, mc, mr, vc, vr, pass, out);
    return true;
}

// The group's core frames: from its first and last frames inwards, a frame holding fewer than
// strayFrameShare of the group's mean pixels per frame is stray noise joined at a fast track's end (or
// a flash of one frame with noise joined at its sides). Sets [*first, *last] to the rest.
void CoreFrames(const uint8_t* mf, const int32_t* queue, int64_t count, int32_t* first, int32_t* last) {
    int32_t perFrame[kSlowFrames] = {};
    for (int64_t k = 0; k < count; ++k) ++perFrame[mf[queue[k]]];
    int32_t a = 0, b = kSlowFrames - 1, lit = 0;
    while (a < b && perFrame[a] == 0) ++a;
    while (b > a && perFrame[b] == 0) --b;
    for (int32_t t = a; t <= b; ++t) lit += perFrame[t] > 0;
    const double least = kThresholds.strayFrameShare * (double)count / std::max(1, lit);
    while (a < b && perFrame[a] < least) ++a;
    while (b > a && perFrame[b] < least) --b;
    *first = a, *last = b;
}

// Drops from the group queue[0..*count) the pixels outside its core frames. Returns whether any were
// dropped.
bool TrimStrayFrames(const uint8_t* mf, int32_t* queue, int64_t* count, const GroupSums& g) {
    if (g.coreFirst == g.tMin && g.coreLast == g.tMax) return false;
    int64_t kept = 0;
    for (int64_t k = 0; k < *count; ++k)
        if (mf[queue[k]] >= g.coreFirst && mf[queue[k]] <= g.coreLast) queue[kept++] = queue[k];
    *count = kept;
    return true;
}

// The sums of the group queue[0..count).
GroupSums SumGroup(const PlaneView* ff, const int32_t* queue, int64_t count) {
    const int32_t ncols = ff->ncols;
    const uint8_t* mf = ff->maxFrame;
    GroupSums g;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t i = queue[k];
        const double excess = (double)ff->maxPixel[i] - (double)ff->avePixel[i];
        g.Add(i, (int32_t)(i % ncols), (int32_t)(i / ncols), mf[i], excess,
              excess / std::max(1.0, (double)ff->stdPixel[i]));
    }
    CoreFrames(mf, queue, count, &g.coreFirst, &g.coreLast);
    return g;
}

// The earlier track of found[0..k) that has the brightest pixel of found[k], or -1.
int32_t TrackWithBrightest(const SlowStreak* found, int32_t k) {
    for (int32_t i = 0; i < k; ++i)
        if (found[i].candidate.peakrow == found[k].candidate.peakrow &&
            found[i].candidate.peakcol == found[k].candidate.peakcol)
            return i;
    return -1;
}

// Frames between a measured track's first and last frame.
int32_t MeasuredSpan(const SlowStreak& t) {
    return t.frames > 0 ? t.segment[t.frames - 1].frame - t.segment[0].frame : 0;
}

// Solves the normal equations of a least-squares quadratic: moments m[k] = sum w x^k (k = 0..4) and
// b[k] = sum w y x^k (k = 0..2) give y = q[0] + q[1] x + q[2] x^2. False when the frames do not fix the
// three terms.
bool SolveQuadratic(const double* m, const double* b, double* q) {
    const double A[3][3] = {{m[0], m[1], m[2]}, {m[1], m[2], m[3]}, {m[2], m[3], m[4]}};
    auto det3 = [](const double M[3][3]) {
        return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
               M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
               M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
    };
    const double det = det3(A);
    if (!(std::fabs(det) > 1e-9 * std::max(1.0, m[4] * m[4] * m[0]))) return false;
    for (int32_t col = 0; col < 3; ++col) {
        double M[3][3];
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j) M[i][j] = j == col ? b[i] : A[i][j];
        q[col] = det3(M) / det;
    }
    return true;
}

// A bright slow track whose lit head is wider than a line: a fireball crawling near its radiant, its head
// saturated and glowing over many pixels, or flaring so that the sky around it brightens. Its group fails
// the line test (its pixels lie across the track as far as the head is wide), but every pixel holds its
// maximum in the frame the head passed nearest, so the pixels of one frame lie across the track at the
// head's place then, and their excess-weighted centre is on the track however wide the head. The group is
// a track when those centres follow one smooth motion (see the kHead constants in slow_streaks.h); it is
// measured frame by frame from them. Returns whether the group is such a track (out then holds it).
bool HeadTrack(const PlaneView* ff, const int32_t* queue, int64_t count, const GroupSums& g,
               SlowStreak* out) {
    struct Sums {
        double s, sc, sr, so, sco, sro;
    };
    Sums at[kSlowFrames] = {};
    const int32_t ncols = ff->ncols;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t i = queue[k];
        const int32_t t = ff->maxFrame[i], col = (int32_t)(i % ncols), row = (int32_t)(i / ncols);
        const double e = (double)ff->maxPixel[i] - (double)ff->avePixel[i];
        at[t].s += e, at[t].sc += e * col, at[t].sr += e * row;
        if (row & 1) at[t].so += e, at[t].sco += e * col, at[t].sro += e * row;
    }
    const double tc = 0.5 * (g.tMin + g.tMax);
    bool used[kSlowFrames] = {};
    int32_t lit = 0;
    for (int32_t t = g.tMin; t <= g.tMax; ++t) lit += used[t] = at[t].s > 0.0;
    // The curve: column and row of the frames' centres against frame, each frame counted once (a flare's
    // frames, holding the light of the whole glow, would otherwise bend it to themselves).
    double qc[3], qr[3];
    auto fit = [&]() {
        double m[5] = {}, bc[3] = {}, br[3] = {};
        for (int32_t t = g.tMin; t <= g.tMax; ++t) {
            if (!used[t]) continue;
            const double x = t - tc, c = at[t].sc / at[t].s, r = at[t].sr / at[t].s;
            double p = 1.0;
            for (int32_t j = 0; j < 5; ++j) m[j] += p, p *= x;
            bc[0] += c, bc[1] += c * x, bc[2] += c * x * x;
            br[0] += r, br[1] += r * x, br[2] += r * x * x;
        }
        return SolveQuadratic(m, bc, qc) && SolveQuadratic(m, br, qr);
    };
    auto colAt = [&](double t) { return qc[0] + (t - tc) * (qc[1] + (t - tc) * qc[2]); };
    auto rowAt = [&](double t) { return qr[0] + (t - tc) * (qr[1] + (t - tc) * qr[2]); };
    auto offCurve = [&](int32_t t) {
        return std::hypot(at[t].sc / at[t].s - colAt(t), at[t].sr / at[t].s - rowAt(t));
    };
    // The head's half-width: the rms distance of the group's pixels from the curve's place in their own
    // maximum frame, weighted by their light.
    auto halfWidth = [&]() {
        double sw = 0.0, sd = 0.0;
        for (int64_t k = 0; k < count; ++k) {
            const int64_t i = queue[k];
            const int32_t t = ff->maxFrame[i];
            const double e = (double)ff->maxPixel[i] - (double)ff->avePixel[i];
            const double dc = (double)(i % ncols) - colAt(t), dr = (double)(i / ncols) - rowAt(t);
            sw += e, sd += e * (dc * dc + dr * dr);
        }
        return std::max(kThresholds.slowMaxSpread, std::sqrt(sd / std::max(1e-9, sw)));
    };
    if (lit < kThresholds.headMinFrames || !fit()) return false;
    // Frames whose centre lies beyond the head's half-width from the curve hold other light joined to the
    // group (a star, the glow of a flare far from the head): the curve is fitted again without them.
    double width = halfWidth();
    int32_t kept = 0;
    for (int32_t t = g.tMin; t <= g.tMax; ++t)
        if (used[t]) kept += used[t] = offCurve(t) <= width;
    if (kept < kThresholds.headMinFrames || (double)kept < kThresholds.headMinKeptShare * lit || !fit())
        return false;
    width = halfWidth();
    double sum = 0.0;
    int32_t first = -1, last = -1;
    for (int32_t t = g.tMin; t <= g.tMax; ++t)
        if (used[t]) {
            sum += offCurve(t) * offCurve(t);
            if (first < 0) first = t;
            last = t;
        }
    const double centreRms = std::sqrt(sum / kept);
    const double length = std::hypot(colAt(last) - colAt(first), rowAt(last) - rowAt(first));
    const double speed = length / std::max(1, last - first);
    const double v0c = qc[1] + 2.0 * qc[2] * (first - tc), v0r = qr[1] + 2.0 * qr[2] * (first - tc);
    const double v1c = qc[1] + 2.0 * qc[2] * (last - tc), v1r = qr[1] + 2.0 * qr[2] * (last - tc);
    const double turn =
        std::fabs(std::remainder(std::atan2(v1r, v1c) - std::atan2(v0r, v0c), 2.0 * M_PI)) * 180.0 / M_PI;
    if (centreRms > kThresholds.headCentreWidths * width ||
        length < kThresholds.headMinLengthWidths * width || turn > kThresholds.headMaxTurnDegrees ||
        speed < kThresholds.slowMinSpeed || speed > kThresholds.slowMaxSpeed)
        return false;
    // The chord's motion is the candidate's; the entries are the kept frames' centres.
    FillCandidate(ff, g, 0.5 * (colAt(first) + colAt(last)), 0.5 * (rowAt(first) + rowAt(last)),
                  (colAt(last) - colAt(first)) / std::max(1, last - first),
                  (rowAt(last) - rowAt(first)) / std::max(1, last - first), Pass::Slow, out);
    out->frames = 0;
    for (int32_t t = first; t <= last; ++t) {
        if (!used[t]) continue;
        const Sums& a = at[t];
        MeteorSegment& m = out->segment[out->frames++];
        m.frame = t;
        m.intensity = (int32_t)std::min(a.s, 2e9);
        m.col = a.sc / a.s;
        m.row = a.sr / a.s;
        const double se = a.s - a.so;
        m.intensityOdd = (int32_t)std::min(a.so, 2e9);
        m.colOdd = a.so > 0 ? a.sco / a.so : 0.0;
        m.rowOdd = a.so > 0 ? a.sro / a.so : 0.0;
        m.intensityEven = (int32_t)std::min(se, 2e9);
        m.colEven = se > 0 ? (a.sc - a.sco) / se : 0.0;
        m.rowEven = se > 0 ? (a.sr - a.sro) / se : 0.0;
    }
    return true;
}

} // namespace

// Leaves marked only the pixels of the sky (work->sky, when the camera has a mask).
void KeepSky(const SlowStreakWork* work, int64_t pixels, uint8_t* state) {
    if (work->sky == nullptr) return;
    for (int64_t i = 0; i < pixels; ++i) state[i] &= work->sky[i];
}

// The six gatherings over the planes ff (see FindSlowStreaks) into out; returns how many tracks. With
// faintOnly, only the faint and coherent gatherings (what the chance test measures).
int32_t Gather(const PlaneView* ff, const BlockContext& block, SlowStreakWork* work, SlowStreak* out,
               bool faintOnly) {
    const int32_t nrows = ff->nrows, ncols = ff->ncols;
    const int64_t pixels = (int64_t)nrows * ncols;
    uint8_t* state = work->state.data();
    int32_t* queue = work->queue.data();
    const uint8_t* mf = ff->maxFrame;
    int32_t found = 0;
    if (!faintOnly) {
        MarkStandingOut(ff, pixels, kThresholds.slowLitSigma, kThresholds.slowLitMin, state);
        KeepSky(work, pixels, state);
    }
    // The sky's typical deviation: the median of the block's deviation plane, 1 at least.
    const double skyDeviation = std::max(1.0, (double)capture::PlaneMedian(ff->stdPixel, (size_t)pixels));
    // Each frame's share of the block's maxima over an even share of the block's own frames: where the sky
    // brightens or darkens through the block most pixels hold their maxima in a few frames. (A block of 64
    // frames shares its maxima among 64: measured against 256, every frame of it would be crowded.)
    int64_t perFrame[kSlowFrames] = {};
    for (int64_t i = 0; i < pixels; ++i) ++perFrame[mf[i]];
    double crowding[kSlowFrames];
    for (int32_t t = 0; t < kSlowFrames; ++t)
        crowding[t] = (double)perFrame[t] * block.framesPerBlock / (double)pixels;
    // Four gatherings, the fast and slow ones made again over the crowd of a block with crowded frames
    // (see slow_streaks.h). The fast pass joins neighbours up to two rows apart: a fast track in interlaced
    // video lights every other row in each field. The slow pass joins only touching pixels: joining rows
    // two apart there let an aeroplane's slow trail through as a meteor. The faint pass takes pixels
    // standing out by less and joins across a one-pixel hole, for a track whose pixels stand out only
    // here and there along it. The coherent pass takes pixels barely above their mean and joins only
    // those whose maximum frames are the same or next to each other, for a short meteor at the noise
    // floor; it needs the block's crowding of maxima per frame.
    struct Gathering {
        Pass pass;
        bool overCrowd;
    };
    constexpr Gathering kGatherings[] = {{Pass::Fast, false}, {Pass::Slow, false},  {Pass::Fast, true},
                                         {Pass::Slow, true},  {Pass::Faint, false}, {Pass::Coherent, false}};
    bool crowded = false;
    for (const Gathering& gathering : kGatherings) {
        const Pass pass = gathering.pass;
        if (faintOnly && pass != Pass::Faint && pass != Pass::Coherent) continue;
        if (gathering.overCrowd && pass == Pass::Fast)
            crowded =
                MarkStandingOutOverCrowd(ff, pixels, crowding, perFrame, work->crowdCount.data(), state);
        if (gathering.overCrowd && pass == Pass::Fast) KeepSky(work, pixels, state);
        if (gathering.overCrowd && !crowded) continue;
        if (pass == Pass::Slow)
            for (int64_t i = 0; i < pixels; ++i)
                state[i] = state[i] == kSlowQuiet ? kSlowQuiet : kSlowWaiting;
        if (pass == Pass::Faint)
            MarkStandingOut(ff, pixels, kThresholds.faintLitSigma, kThresholds.faintLitMin, state);
        if (pass == Pass::Coherent)
            MarkStandingOut(ff, pixels, kThresholds.coherentLitSigma, kThresholds.coherentLitMin, state);
        if (pass == Pass::Faint || pass == Pass::Coherent) KeepSky(work, pixels, state);
        const bool faint = pass == Pass::Faint || pass == Pass::Coherent;
        const int32_t rowReach = pass == Pass::Slow ? 1 : 2, colReach = faint ? 2 : 1;
        const int32_t timeGap = pass == Pass::Faint      ? block.frames.faintTimeGap
                                : pass == Pass::Coherent ? kThresholds.coherentTimeGap
                                                         : block.frames.slowTimeGap;
        const int64_t minPixels = pass == Pass::Faint      ? kThresholds.faintMinPixels
                                  : pass == Pass::Coherent ? kThresholds.coherentMinPixels
                                                           : kThresholds.slowMinPixels;
        if (faint)
            KeepPixelsInStep(mf, nrows, ncols, rowReach, colReach, timeGap, state, work->inStep.data());
        for (int64_t seed = 0; seed < pixels && found < kMaxSlowStreaks; ++seed) {
            if (state[seed] != kSlowWaiting) continue;
            state[seed] = kSlowTaken;
            int64_t head = 0, tail = 0;
            queue[tail++] = (int32_t)seed;
            while (head < tail) {
                const int64_t i = queue[head++];
                const int32_t row = (int32_t)(i / ncols), col = (int32_t)(i % ncols), t = mf[i];
                for (int32_t dr = -rowReach; dr <= rowReach; ++dr)
                    for (int32_t dc = -colReach; dc <= colReach; ++dc) {
                        const int32_t r2 = row + dr, c2 = col + dc;
                        if (r2 < 0 || r2 >= nrows || c2 < 0 || c2 >= ncols) continue;
                        const int64_t j = (int64_t)r2 * ncols + c2;
                        if (state[j] != kSlowWaiting || std::abs((int32_t)mf[j] - t) > timeGap) continue;
                        state[j] = kSlowTaken;
                        queue[tail++] = (int32_t)j;
                    }
            }
            // Most groups are a pixel or two of noise: their sums are not made.
            // The real planes' faint groups' sizes, pixel by pixel: a chance track is judged a piece of
            // a larger structure by them.
            if (faint && work->groupSize != nullptr) {
                uint16_t* size = work->groupSize + (pass == Pass::Faint ? 0 : pixels);
                const uint16_t n = (uint16_t)std::min<int64_t>(tail, 65535);
                for (int64_t k = 0; k < tail; ++k) size[queue[k]] = n;
            }
            if (tail < minPixels) continue;
            GroupSums g = SumGroup(ff, queue, tail);
            bool track = SlowTrack(ff, block, g, pass, crowding, skyDeviation, &out[found]);
            // A faint group that is no track may be one with stray noise at its ends: it is tried once
            // more without them.
            // A bright slow group wider than a line may be a fireball's lit head crawling.
            if (!track && pass == Pass::Slow &&
                (g.brightestSigmas >= kThresholds.slowMinPeakSigma ||
                 g.brightestExcess >= kThresholds.slowMinPeakSkySigma * skyDeviation) &&
                HeadTrack(ff, queue, tail, g, &out[found])) {
                const int32_t before = gathering.overCrowd ? TrackWithBrightest(out, found) : -1;
                if (before < 0) ++found;
                continue;
            }
            if (!track && faint && TrimStrayFrames(mf, queue, &tail, g) && tail >= minPixels) {
                g = SumGroup(ff, queue, tail);
                track = SlowTrack(ff, block, g, pass, crowding, skyDeviation, &out[found]);
            }
            if (!track) continue;
            // A faint group around a track the fast pass took holds that track's brightest pixel too, as
            // a group gathered again over the crowd does a track gathered before: the track is not
            // reported twice.
            const int32_t before = faint || gathering.overCrowd ? TrackWithBrightest(out, found) : -1;
            if (faint && g.brightestSigmas >= kThresholds.slowMinPeakSigma) {
                // Only what the slow pass leaves: a group this bright holds a track of that pass's (or a
                // light that pass turned down), and is not reported again from more of its pixels. But
                // where the slow pass took only a piece of it (a long slow meteor whose light breaks up
                // under that pass's floor), the faint group measures the whole track, and the piece
                // alone would look like a light running on beyond its ends: the group takes its place.
                // (A fast track's group gathers noise at its ends, and is no longer measurement of it.)
                if (before < 0 || std::abs(out[before].candidate.length) > 2.0 * kThresholds.slowMaxSpeed ||
                    g.tMax - g.tMin < kThresholds.longerSpan * MeasuredSpan(out[before]))
                    continue;
                // Measured in the free slot first: frames off the group's motion give no entries, and
                // what is left must still span that much more.
                MeasureTrack(ff, queue, tail, g, &out[found]);
                if (MeasuredSpan(out[found]) < kThresholds.longerSpan * MeasuredSpan(out[before])) continue;
                out[found].faint = true;
                // Judged as the slow track it measures: its light is that pass's.
                out[found].pass = (int32_t)Pass::Slow;
                out[before] = out[found];
                continue;
            }
            if (before >= 0) continue;
            MeasureTrack(ff, queue, tail, g, &out[found++]);
        }
    }
    return found;
}

namespace {

// A fixed pseudo-random sequence (a 64-bit linear congruential generator's high bits): the scramble is
// the same for every run of the same file.
uint32_t NextRandom(uint64_t* x) {
    *x = *x * 6364136223846793005ULL + 1442695040888963407ULL;
    return (uint32_t)(*x >> 33);
}

// The frame-of-maximum plane with each chanceTile x chanceTile tile's frames moved on by one seeded
// random number of frames (modulo the block's length, a power of two): inside a tile everything stays as
// it was, across the tiles' edges the order of the maxima is lost.
void ScrambleFrames(const PlaneView* ff, int32_t run, uint8_t* out) {
    uint64_t x = 0x6b7672u + (uint64_t)run;
    uint8_t shift[kChanceShifts];
    for (int32_t k = 0; k < kChanceShifts; ++k) shift[k] = (uint8_t)NextRandom(&x);
    const uint8_t wrap = (uint8_t)(std::clamp(ff->framesPerBlock, 1, kSlowFrames) - 1);
    const int32_t tilesPerRow = (ff->ncols + kThresholds.chanceTile - 1) / kThresholds.chanceTile;
    for (int32_t r = 0; r < ff->nrows; ++r) {
        const int64_t row = (int64_t)r * ff->ncols;
        const int32_t tileRow = (r / kThresholds.chanceTile) * tilesPerRow;
        for (int32_t c = 0; c < ff->ncols; ++c)
            out[row + c] = (uint8_t)((ff->maxFrame[row + c] +
                                      shift[(tileRow + c / kThresholds.chanceTile) % kChanceShifts]) &
                                     wrap);
    }
}

// The size of the group of the file's own planes (same gathering) that holds a chance track's brightest
// pixel.
int32_t RealGroupSize(const SlowStreakWork* work, const PlaneView& planes, const SlowStreak& t) {
    const int64_t pixels = (int64_t)planes.nrows * planes.ncols;
    const int64_t i = (int64_t)t.candidate.peakrow * planes.ncols + t.candidate.peakcol;
    return work->groupSizes[(size_t)((t.pass == (int32_t)Pass::Faint ? 0 : pixels) + i)];
}

// Whether a chance track's brightest pixel lies on a track of the file's own search.
bool OnTrack(const ChanceTrack& chance, const SlowStreak& track) {
    const double c = chance.col, r = chance.row;
    const double reach = kThresholds.chanceTrackReach + std::abs(track.candidate.length) * 0.5;
    if (std::hypot(c - track.candidate.peakcol, r - track.candidate.peakrow) <= reach) return true;
    for (int32_t m = 0; m < track.frames; ++m)
        if (std::hypot(c - track.segment[m].col, r - track.segment[m].row) <= reach) return true;
    return false;
}

// Whether a chance track is a piece of a track of the file's own search: on it and markedly weaker. A
// meteor's pieces inside tiles are found in the scrambled planes too, and are that meteor, not chance;
// a track found as strong at its own place in the scrambled planes is made by what lies inside its
// tiles alone, as the noise of compressed video is, and counts as chance for the file's other tracks.
// The same for the tracks the engine measured (known: column, row and reach of each place).
bool PieceOfFoundTrack(const ChanceTrack& chance, const SlowStreak* found, int32_t count,
                       const std::vector<float>& known) {
    for (int32_t k = 0; k < count; ++k)
        if (chance.significance < kThresholds.chanceSameShare * found[k].significance &&
            OnTrack(chance, found[k]))
            return true;
    for (size_t k = 0; k + 2 < known.size(); k += 3)
        if (std::hypot(chance.col - known[k], chance.row - known[k + 1]) <= known[k + 2]) return true;
    // A piece of a larger structure of the file's own planes (a cloud's edge, a craft's trail cut at the
    // tiles' edges): in those planes the same gathering joins it into a group many times its size.
    return chance.realGroup > kThresholds.chancePieceGrowth * chance.pixels;
}

// The least significance of a faint gathering's track over that gathering's own least signal (its
// floor: faintMinSnr, coherentMinSnr) for chance to give so high a faint track, of either gathering, in
// no more than chanceFalsePerFile of the files. The chance tracks' significances over their gathering's
// floor are taken as one exponential tail, its scale from their median (one bright meteor's piece does
// not move it) raised by its standard error for the margin, its rate their number per search; none
// found leaves the floors. A track is judged against the chance tracks elsewhere (leaving out its own
// copies): a lone short track within a tile is copied into the scrambled planes whole, and is judged by
// what else the file's noise gives.
double ChanceExcess(const ChanceTrack* chance, int32_t count, const SlowStreak* found, int32_t foundCount,
                    const std::vector<float>& known, const SlowStreak& judged) {
    double excess[kChanceRuns * kMaxSlowStreaks];
    int32_t n = 0;
    for (int32_t k = 0; k < count; ++k) {
        const double floor = chance[k].pass == (int32_t)Pass::Faint      ? kThresholds.faintMinSnr
                             : chance[k].pass == (int32_t)Pass::Coherent ? kThresholds.coherentMinSnr
                                                                         : -1.0;
        if (floor < 0.0 || OnTrack(chance[k], judged) ||
            PieceOfFoundTrack(chance[k], found, foundCount, known))
            continue;
        excess[n++] = std::max(0.0, chance[k].significance - floor);
    }
    if (n == 0) return 0.0;
    std::sort(excess, excess + n);
    const double median = n % 2 ? excess[n / 2] : 0.5 * (excess[n / 2 - 1] + excess[n / 2]);
    const double scale = median / std::log(2.0) * (1.0 + 1.0 / std::sqrt((double)n));
    const double perFile = (double)n / kChanceRuns;
    return scale * std::log(std::max(1.0, perFile / kThresholds.chanceFalsePerFile));
}

} // namespace

int32_t FindSlowStreaks(const BlockContext& block, SlowStreakWork* work) {
    const PlaneView planes = block.planes;
    const int64_t pixels = (int64_t)planes.nrows * planes.ncols;
    if (pixels <= 0) return 0;
    if ((int64_t)work->state.size() < pixels) {
        work->state.resize((size_t)pixels);
        work->queue.resize((size_t)pixels);
        work->inStep.resize((size_t)pixels);
        work->scrambled.resize((size_t)pixels);
    }
    work->crowdCount.resize((size_t)kSlowFrames * kCrowdQuarters);
    SlowStreak* found = work->found;
    if (work->groupSizes.size() < (size_t)(2 * pixels)) work->groupSizes.resize((size_t)(2 * pixels));
    std::memset(work->groupSizes.data(), 0, (size_t)(2 * pixels) * sizeof(uint16_t));
    work->groupSize = work->groupSizes.data();
    int32_t count = Gather(&planes, block, work, found, false);
    work->groupSize = nullptr;
    work->chanceCount = 0;
    bool faint = false;
    for (int32_t k = 0; k < count; ++k)
        faint = faint || found[k].pass == (int32_t)Pass::Faint || found[k].pass == (int32_t)Pass::Coherent;
    // Only a file with faint tracks is searched again: the others have none to judge.
    if (!faint || !work->chanceTest) return count;
    PlaneView chance = planes;
    chance.maxFrame = work->scrambled.data();
    for (int32_t run = 0; run < kChanceRuns; ++run) {
        ScrambleFrames(&planes, run, work->scrambled.data());
        const int32_t n = Gather(&chance, block, work, work->chanceFound, true);
        for (int32_t k = 0; k < n; ++k)
            work->chance[work->chanceCount++] =
                ChanceTrack{work->chanceFound[k].pass,
                            work->chanceFound[k].significance,
                            work->chanceFound[k].candidate.peakcol,
                            work->chanceFound[k].candidate.peakrow,
                            work->chanceFound[k].pixels,
                            RealGroupSize(work, planes, work->chanceFound[k])};
    }
    // Judged first, dropped after: each track's judgement leaves out its own copies, not the others'.
    bool keep[kMaxSlowStreaks];
    for (int32_t k = 0; k < count; ++k) {
        const int32_t pass = found[k].pass;
        const double floor = pass == (int32_t)Pass::Faint      ? kThresholds.faintMinSnr
                             : pass == (int32_t)Pass::Coherent ? kThresholds.coherentMinSnr
                                                               : -1.0;
        keep[k] = floor < 0.0 ||
                  found[k].significance >= floor + ChanceExcess(work->chance, work->chanceCount, found, count,
                                                                work->knownPlaces, found[k]);
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (!keep[k]) continue;
        if (kept != k) found[kept] = found[k];
        ++kept;
    }
    return kept;
}

} // namespace detect
