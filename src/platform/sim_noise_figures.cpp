// Noise figures of an FF block's planes, the peer-style fold that lets simulated blocks be measured as
// real peer files are, and the figures measured on the real recordings (see sim_noise_figures.h).
#include "platform/sim_noise_figures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace platform {

namespace {

// Side of a tile in pixels. MeasureFrameClusters sorts neighbour pairs by whether they cross a
// tile edge or an edge of two tiles together, and compares a bright pixel with the rest of its
// tile.
constexpr int32_t kTile = 8;

// Mixes the bits of x without any stored state, so a repeated fold of the same frames resolves its
// ties in the same way.
uint64_t TieHash(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Takes the nearest rank, without interpolating: for four values and p = 0.5 the index is
// (size_t)(1.5 + 0.5) = 2, the third smallest. nth_element reorders v, so a caller must not rely
// on its order afterwards. An empty v gives 0.
double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0.0;
    const size_t k = std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + (std::ptrdiff_t)k, v.end());
    return v[k];
}

// A null skip plane leaves nothing out; otherwise a nonzero byte takes that pixel out of the
// figures.
bool Skipped(const NoisePlanes& p, size_t i) {
    return p.skip != nullptr && p.skip[i] != 0;
}

// Height of the maximum above the mean, in deviations. A deviation below 1 counts as 1, which
// avoids a division by zero: max 30, mean 20 and std 0 give 10.
double Excess(const NoisePlanes& p, size_t i) {
    return ((double)p.max[i] - (double)p.mean[i]) / std::max(1.0, (double)p.std[i]);
}

// Median of the plane's values in the (2r+1)^2 neighbourhood of (x, y), the centre left out.
double LocalMedian(const uint8_t* plane, int32_t rows, int32_t cols, int32_t x, int32_t y, int32_t r,
                   std::vector<double>& scratch) {
    scratch.clear();
    // The window is cut at the picture's edges: with r = 2 an inner pixel has 24 neighbours and a
    // corner pixel 8. The skip plane is not consulted here.
    for (int32_t v = std::max(0, y - r); v <= std::min(rows - 1, y + r); ++v)
        for (int32_t u = std::max(0, x - r); u <= std::min(cols - 1, x + r); ++u)
            if (u != x || v != y) scratch.push_back(plane[(size_t)v * cols + u]);
    return Percentile(scratch, 0.5);
}

// Has to run before MeasureStars and MeasureGround, which read the varPerLevel, stdP50 and
// skyMeanP50 set here.
void MeasureStd(const NoisePlanes& p, NoiseFigures* f) {
    const size_t n = (size_t)p.rows * p.cols;
    std::vector<double> v;
    v.reserve(n);
    size_t floor = 0;
    for (size_t i = 0; i < n; ++i)
        if (!Skipped(p, i)) v.push_back(p.std[i]), floor += p.std[i] <= 1;
    // Skipped pixels are in neither count. The divisor is at least 1, so a fully skipped picture
    // gives 0 instead of a division by zero.
    f->stdFloorShare = (double)floor / (double)std::max<size_t>(1, v.size());
    f->stdP10 = Percentile(v, 0.10);
    f->stdP50 = Percentile(v, 0.50);
    f->stdP90 = Percentile(v, 0.90);
    f->stdP99 = Percentile(v, 0.99);
    v.clear();
    for (size_t i = 0; i < n; ++i)
        if (!Skipped(p, i)) v.push_back(p.mean[i]);
    f->skyMeanP10 = Percentile(v, 0.1);
    f->skyMeanP50 = Percentile(v, 0.5);
    f->skyMeanP90 = Percentile(v, 0.9);
    {
        // Distance from the centre in units of the half-diagonal; the middle within 0.3 and the
        // corners beyond 0.86 hold about a tenth of the pixels each.
        std::vector<double> middle, corner;
        // r2 is the squared half-diagonal, so d below is a squared distance and needs no square
        // root: the limits 0.09 and 0.74 stand for 0.3 and about 0.86.
        const double cx = 0.5 * (p.cols - 1), cy = 0.5 * (p.rows - 1), r2 = cx * cx + cy * cy;
        for (int32_t y = 0; y < p.rows; ++y)
            for (int32_t x = 0; x < p.cols; ++x) {
                const size_t i = (size_t)y * p.cols + x;
                // The bottom fifth is left out of both groups: with 720 rows, those from 576 on.
                // The corners compared are therefore the upper ones.
                if (Skipped(p, i) || y >= p.rows - p.rows / 5) continue; // the ground glow apart
                const double d = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2;
                if (d < 0.09) middle.push_back(p.mean[i]);
                if (d > 0.74) corner.push_back(p.mean[i]);
            }
        const double m = Percentile(middle, 0.5);
        f->cornerToMiddle = m > 0 ? Percentile(corner, 0.5) / m : 0.0;
    }
    // Median deviation per mean level, then a weighted line of its square against the level.
    std::vector<std::vector<double>> byLevel(256);
    for (size_t i = 0; i < n; ++i)
        if (!Skipped(p, i)) byLevel[p.mean[i]].push_back(p.std[i]);
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int l = 0; l < 256; ++l) {
        // A level with under a thousandth of the picture's pixels has too shaky a median: at 1280
        // x 720 it needs 922 pixels. The test also passes over empty levels.
        if ((double)byLevel[l].size() < 0.001 * (double)n) continue;
        const double s = Percentile(byLevel[l], 0.5), w = (double)byLevel[l].size();
        // Sums of a least-squares line through (level, squared median deviation), each level
        // weighted by its pixel count.
        sw += w, sx += w * l, sy += w * s * s, sxx += w * l * l, sxy += w * l * s * s;
    }
    const double det = sw * sxx - sx * sx;
    // With a single usable level there is no slope and det is 0, so both figures keep their
    // initial values. Example with equal weights: deviation 2 at level 10 and 3 at level 20 give
    // the points (10, 4) and (20, 9), hence varPerLevel 0.5 and varAtZero -1. A negative varAtZero
    // is a normal result of the fit.
    if (sw > 0 && det > 1e-9) {
        f->varPerLevel = (sw * sxy - sx * sy) / det;
        f->varAtZero = (sy - f->varPerLevel * sx) / sw;
    }
}

void MeasureExcess(const NoisePlanes& p, NoiseFigures* f) {
    const size_t n = (size_t)p.rows * p.cols;
    std::vector<double> e;
    e.reserve(n);
    size_t over[kNoiseExcessLevels] = {};
    for (size_t i = 0; i < n; ++i) {
        if (Skipped(p, i)) continue;
        e.push_back(Excess(p, i));
        // The counts are cumulative: a pixel adds to every level that its excess reaches, not just
        // to the highest one.
        for (int k = 0; k < kNoiseExcessLevels; ++k) over[k] += e.back() >= kNoiseExcessLevel[k];
    }
    for (int k = 0; k < kNoiseExcessLevels; ++k)
        f->excessOver[k] = (double)over[k] / (double)std::max<size_t>(1, e.size());
    f->excessP50 = Percentile(e, 0.5);
    f->excessP99 = Percentile(e, 0.99);
}

// Finds single pixels that differ from their surroundings while their eight neighbours do not: hot
// ones by the mean, flickering ones by the deviation. A star or an edge spreads over several
// pixels and fails the neighbour test.
void MeasureLonePixels(const NoisePlanes& p, NoiseFigures* f) {
    const int32_t rows = p.rows, cols = p.cols;
    std::vector<double> scratch, hotRise, flickerRatio;
    scratch.reserve(32);
    // Local medians on a coarse grid would miss nothing here: every pixel has its own, measured once.
    std::vector<float> meanBg((size_t)rows * cols), stdBg((size_t)rows * cols);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            meanBg[(size_t)y * cols + x] = (float)LocalMedian(p.mean, rows, cols, x, y, 2, scratch);
            stdBg[(size_t)y * cols + x] =
                (float)std::max(1.0, LocalMedian(p.std, rows, cols, x, y, 2, scratch));
        }
    size_t hot = 0, flicker = 0;
    // The outermost rows and columns are passed over, so all eight neighbours of a tested pixel
    // exist.
    for (int32_t y = 1; y + 1 < rows; ++y)
        for (int32_t x = 1; x + 1 < cols; ++x) {
            const size_t i = (size_t)y * cols + x;
            if (Skipped(p, i)) continue;
            const double rise = (double)p.mean[i] - meanBg[i];
            const double ratio = (double)p.std[i] / stdBg[i];
            double neighbourRise = -1e9, neighbourRatio = 0;
            for (int32_t v = -1; v <= 1; ++v)
                for (int32_t u = -1; u <= 1; ++u) {
                    if (!u && !v) continue;
                    const size_t j = i + (std::ptrdiff_t)v * cols + u;
                    // Neighbours are measured against the centre's background, not their own, so
                    // that they compare directly with the centre's rise and ratio.
                    neighbourRise = std::max(neighbourRise, (double)p.mean[j] - meanBg[i]);
                    neighbourRatio = std::max(neighbourRatio, (double)p.std[j] / stdBg[i]);
                }
            // Example: a mean of 40 over a background of 20 with deviation 3 rises by 20, above
            // both 6 and 15; it is hot if no neighbour reaches 25. A hot pixel is not counted as
            // flickering too.
            if (rise > 6.0 && rise > 5.0 * stdBg[i] && neighbourRise < 0.25 * rise) {
                ++hot;
                hotRise.push_back(rise);
            } else if (ratio > 2.5 && p.std[i] >= stdBg[i] + 3.0 && neighbourRatio < 1.5) {
                ++flicker;
                flickerRatio.push_back(ratio);
            }
        }
    // Shares are of the whole picture, with the border and skipped pixels in the divisor.
    const double n = (double)rows * cols;
    f->hotShare = (double)hot / n;
    f->hotRiseP50 = Percentile(hotRise, 0.5);
    f->flickerShare = (double)flicker / n;
    f->flickerStdRatioP50 = Percentile(flickerRatio, 0.5);
}

// Measures how often nearby pixels have their maximum in the same frame, then how the maxima
// spread over the block's frames. Independent noise would agree about as often as agreeChance;
// compressed video agrees more, and differently across block edges.
void MeasureFrameClusters(const NoisePlanes& p, NoiseFigures* f) {
    const int32_t rows = p.rows, cols = p.cols;
    // Pixels with a high maximum are kept out, since a star or a moving light would make
    // neighbours agree for reasons other than noise.
    auto noise = [&](size_t i) { return !Skipped(p, i) && Excess(p, i) < 3.0; };
    size_t same[3] = {}, pairs[3] = {};
    // Example along a row: x = 3 pairs inside a tile (kind 0), x = 7 crosses an edge of 8 (kind
    // 1), and x = 15 crosses an edge of 16 (kind 2).
    auto pair = [&](size_t a, size_t b, int32_t edgeAfter) {
        if (!noise(a) || !noise(b)) return;
        // edgeAfter: the coordinate of a; the pair crosses a tile edge when a is a tile's last.
        const int kind = (edgeAfter % kTile != kTile - 1)             ? 0
                         : (edgeAfter % (2 * kTile) != 2 * kTile - 1) ? 1
                                                                      : 2;
        ++pairs[kind];
        same[kind] += p.frame[a] == p.frame[b];
    };
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const size_t i = (size_t)y * cols + x;
            // Looking only right and down visits each neighbouring pair once.
            if (x + 1 < cols) pair(i, i + 1, x);
            if (y + 1 < rows) pair(i, i + (size_t)cols, y);
        }
    auto share = [](size_t a, size_t b) { return b ? (double)a / (double)b : 0.0; };
    f->agreeInside = share(same[0], pairs[0]);
    f->agreeAcross8 = share(same[1], pairs[1]);
    f->agreeAcross16 = share(same[2], pairs[2]);
    for (int32_t d : {4, 32}) {
        size_t s = 0, n = 0;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x + d < cols; ++x) {
                const size_t i = (size_t)y * cols + x;
                if (!noise(i) || !noise(i + d)) continue;
                ++n;
                s += p.frame[i] == p.frame[i + d];
            }
        (d == 4 ? f->agreeAt4 : f->agreeAt32) = share(s, n);
    }
    // Bright pixels: their neighbours and their tile's frames.
    {
        size_t bright = 0, withNeighbour = 0;
        double tileSame = 0;
        auto isBright = [&](size_t i) { return !Skipped(p, i) && Excess(p, i) >= 6.0; };
        for (int32_t y = 1; y + 1 < rows; ++y)
            for (int32_t x = 1; x + 1 < cols; ++x) {
                const size_t i = (size_t)y * cols + x;
                if (!isBright(i)) continue;
                ++bright;
                bool nb = false;
                for (int32_t v = -1; v <= 1; ++v)
                    for (int32_t u = -1; u <= 1; ++u)
                        if ((u || v) && isBright(i + (std::ptrdiff_t)v * cols + u)) nb = true;
                withNeighbour += nb;
                // Integer division gives the tile's first pixel: x = 13 gives tx = 8. Tiles at the
                // right and bottom edges may be cut short.
                const int32_t tx = x / kTile * kTile, ty = y / kTile * kTile;
                int32_t same = 0, others = 0;
                for (int32_t v = ty; v < std::min(rows, ty + kTile); ++v)
                    for (int32_t u = tx; u < std::min(cols, tx + kTile); ++u) {
                        if (u == x && v == y) continue;
                        ++others;
                        same += p.frame[(size_t)v * cols + u] == p.frame[i];
                    }
                tileSame += others ? (double)same / others : 0.0;
            }
        f->brightNeighbourShare = share(withNeighbour, bright);
        f->brightTileSameFrame = bright ? tileSame / (double)bright : 0.0;
    }

    // Frame numbers are bytes, so at most 256 bins make sense; at least one keeps the divisions
    // below defined.
    const int32_t frames = std::clamp(p.frames, 1, 256);
    std::vector<double> count((size_t)frames, 0.0);
    double total = 0;
    for (size_t i = 0; i < (size_t)rows * cols; ++i)
        if (noise(i) && p.frame[i] < frames) count[p.frame[i]] += 1, total += 1;
    // Without noise pixels the remaining figures keep their initial values; the agreement and
    // bright-pixel figures above are already set.
    if (total <= 0) return;
    for (int32_t k = 0; k < frames; ++k) {
        // Sum of squared shares: the chance that two independent pixels pick the same frame. An
        // even spread over 256 frames gives 1/256, about 0.0039. The += here and below relies on
        // the fields starting at zero.
        f->agreeChance += (count[(size_t)k] / total) * (count[(size_t)k] / total);
        f->frameEighth[k * 8 / frames] += count[(size_t)k] / total;
    }
    const double mean = total / frames;
    // A multiple of the period stands as high (and a little higher by chance): the shortest period
    // whose peak reaches 85% of the highest peak's rise is taken.
    std::vector<double> peakOf((size_t)frames / 2 + 1, 0.0);
    double highest = 1.0;
    // For each period the strongest phase is kept: period 50 with phase 7 averages frames 7, 57,
    // 107, 157 and 207 and divides by the mean count. Stopping at half the block gives each phase
    // at least two frames before frame 0 is dropped. Blocks under 16 frames get no period.
    for (int32_t period = 8; period <= frames / 2; ++period) {
        for (int32_t phase = 0; phase < period; ++phase) {
            double s = 0;
            int32_t n = 0;
            // Frame 0 left out: on the real files it holds more maxima than its share (the block's
            // start), which would pass for a phase of every period.
            for (int32_t k = phase; k < frames; k += period)
                if (k > 0) s += count[(size_t)k], ++n;
            if (n > 0) peakOf[(size_t)period] = std::max(peakOf[(size_t)period], s / n / mean);
        }
        highest = std::max(highest, peakOf[(size_t)period]);
    }
    // With a highest peak of 1.8, the first period reaching 1.68 wins. A perfectly even histogram
    // passes at period 8 with a gopPeak of 1, so gopFrames means little unless gopPeak is clearly
    // above 1.
    for (int32_t period = 8; period <= frames / 2; ++period)
        if (peakOf[(size_t)period] - 1.0 >= 0.85 * (highest - 1.0)) {
            f->gopFrames = period;
            f->gopSeconds = period / std::max(1.0, p.fps);
            f->gopPeak = peakOf[(size_t)period];
            break;
        }
    double var = 0;
    for (double c : count) var += (c - mean) * (c - mean);
    f->frameSpread = std::sqrt(var / frames) / mean;
    // Sorting loses the frame order, so it has to follow the period search and the eighths. The
    // busiest twentieth is then summed, 12 frames of 256.
    std::sort(count.begin(), count.end(), std::greater<double>());
    double busy = 0;
    const int32_t top = std::max(1, frames / 20);
    for (int32_t k = 0; k < top; ++k) busy += count[(size_t)k];
    f->busiestShare = busy / total;
}

// Takes local peaks of the mean that rise at least 15 above the ring around them as stars, and
// measures how much more they vary than noise at their brightness explains.
void MeasureStars(const NoisePlanes& p, NoiseFigures* f) {
    const int32_t rows = p.rows, cols = p.cols, r = 5;
    std::vector<double> ring, twinkle;
    for (int32_t y = r; y + r < rows; ++y)
        for (int32_t x = r; x + r < cols; ++x) {
            const size_t i = (size_t)y * cols + x;
            const uint8_t m = p.mean[i];
            // Near the top of the byte range values may be clipped, which would hide part of the
            // variation.
            if (p.max[i] >= 250 || Skipped(p, i)) continue;
            // A local peak of the mean; of equal neighbours the first in reading order is the peak.
            bool peak = true;
            for (int32_t v = -1; v <= 1; ++v)
                for (int32_t u = -1; u <= 1; ++u) {
                    if (!u && !v) continue;
                    const uint8_t q = p.mean[i + (std::ptrdiff_t)v * cols + u];
                    const bool before = v < 0 || (v == 0 && u < 0);
                    if (q > m || (before && q == m)) peak = false;
                }
            if (!peak) continue;
            // The surrounding sky: the ring at distance r.
            ring.clear();
            double ringStd = 0;
            for (int32_t v = -r; v <= r; ++v)
                for (int32_t u = -r; u <= r; ++u)
                    if (std::max(std::abs(u), std::abs(v)) == r) {
                        const size_t j = i + (std::ptrdiff_t)v * cols + u;
                        ring.push_back(p.mean[j]);
                        ringStd += (double)p.std[j] * p.std[j];
                    }
            ringStd /= (double)ring.size();
            const double rise = (double)m - Percentile(ring, 0.5);
            if (rise < 15.0) continue;
            // Variances add, so the sky's own and the part expected from the star's extra
            // brightness are subtracted. Example: std 6, ring variance 9, slope 0.5 and rise 20
            // leave 36 - 9 - 10 = 17, and sqrt(17) / 20 is about 0.21. A negative remainder counts
            // as no twinkle.
            const double extra = (double)p.std[i] * p.std[i] - ringStd - std::max(0.0, f->varPerLevel) * rise;
            twinkle.push_back(std::sqrt(std::max(0.0, extra)) / rise);
        }
    f->stars = (int32_t)twinkle.size();
    f->twinkleP50 = Percentile(twinkle, 0.5);
}

// Compares the lowest twentieth of the rows (36 of 720, at least one) with the figures MeasureStd
// took over the whole picture, this band included.
void MeasureGround(const NoisePlanes& p, NoiseFigures* f) {
    const int32_t rows = p.rows, cols = p.cols, band = std::max(1, rows / 20);
    std::vector<double> mean, std;
    size_t over = 0;
    for (int32_t y = rows - band; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const size_t i = (size_t)y * cols + x;
            if (Skipped(p, i)) continue;
            mean.push_back(p.mean[i]);
            std.push_back(p.std[i]);
            over += Excess(p, i) >= 5.0;
        }
    f->bottomMeanRise = Percentile(mean, 0.5) - f->skyMeanP50;
    f->bottomStdRatio = f->stdP50 > 0 ? Percentile(std, 0.5) / f->stdP50 : 0.0;
    f->bottomExcessOver5 = (double)over / (double)std::max<size_t>(1, mean.size());
}

} // namespace

void MeasureNoiseFigures(const NoisePlanes& planes, NoiseFigures* out) {
    *out = NoiseFigures{};
    // Smaller pictures have too few tiles and ring positions to measure; the caller gets the
    // initial values.
    if (planes.rows < 16 || planes.cols < 16) return;
    MeasureStd(planes, out);
    MeasureExcess(planes, out);
    MeasureLonePixels(planes, out);
    MeasureFrameClusters(planes, out);
    MeasureStars(planes, out);
    MeasureGround(planes, out);
}

// Sizes the buffers for one picture size and has to come before the first PeerFoldAdd.
// PeerFoldFinish resets the sums itself, so a further block of the same size needs no new call.
void PeerFoldInit(PeerFold& fold, int32_t rows, int32_t cols) {
    const size_t n = (size_t)rows * cols;
    fold.rows = rows;
    fold.cols = cols;
    fold.frames = 0;
    fold.sum.assign(n, 0);
    fold.sumSquares.assign(n, 0);
    fold.top.assign(4 * n, 0);
    fold.topFrame.assign(n, 0);
    fold.ties.assign(n, 0);
    fold.max.assign(n, 0);
    fold.frame.assign(n, 0);
    fold.mean.assign(n, 0);
    fold.std.assign(n, 0);
}

// Adds one frame of rows * cols grey bytes. The fold keeps running sums and the four highest
// values per pixel, so no frame has to be stored. Frames beyond 256 are ignored, because a frame
// number must fit a byte.
void PeerFoldAdd(PeerFold& fold, const uint8_t* grey) {
    if (fold.frames >= 256) return;
    const size_t n = fold.sum.size();
    const uint8_t k = (uint8_t)fold.frames;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = grey[i];
        fold.sum[i] += v;
        // Cannot overflow 32 bits: 256 frames of 255 squared come to 16,646,400.
        fold.sumSquares[i] += (uint32_t)v * v;
        uint8_t* t = &fold.top[4 * i];
        // Ties of the maximum: one of the tied frames at random (each with the same chance).
        if (fold.frames == 0 || v > t[0]) {
            fold.topFrame[i] = k;
            fold.ties[i] = 1;
        } else if (v == t[0]) {
            fold.ties[i] = (uint8_t)std::min(255, fold.ties[i] + 1);
            const uint64_t h = TieHash(i * 0x9e3779b97f4a7c15ULL ^ ((uint64_t)k << 40));
            // The n-th tied frame replaces the choice with chance 1/n. With three ties, the third
            // wins with 1/3 and the second with 1/2 * 2/3 = 1/3, leaving 1/3 for the first.
            // Hashing pixel and frame together lets neighbouring pixels choose differently.
            if (h % fold.ties[i] == 0) fold.topFrame[i] = k;
        }
        // Keeps t in descending order: 6 put into 9, 7, 5, 2 gives 9, 7, 6, 5. During the first
        // four frames the next unused slot is filled, whatever the value.
        if (fold.frames < 4 || v > t[3]) {
            int j = std::min(fold.frames, 3);
            while (j > 0 && t[j - 1] < v) t[j] = t[j - 1], --j;
            t[j] = v;
        }
    }
    ++fold.frames;
}

// Turns the sums into planes and readies the fold for the next block. The returned pointers lead
// into the fold's own vectors: they hold until the next PeerFoldFinish or PeerFoldInit and must
// not outlive the fold.
NoisePlanes PeerFoldFinish(PeerFold& fold) {
    const size_t n = fold.sum.size();
    // The four highest values are left out of mean and deviation, so a brief light does not raise
    // them. Example: 10, 12, 14, 50, 60, 70, 80 keeps three values, giving mean 12, variance 2.67,
    // stored std 2 and max 80. With four frames or fewer the mean is 0 and the std 1.
    const int32_t kept = fold.frames - 4;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* t = &fold.top[4 * i];
        double s = fold.sum[i], q = fold.sumSquares[i];
        for (int j = 0; j < 4; ++j) s -= t[j], q -= (double)t[j] * t[j];
        const double m = kept > 0 ? s / kept : 0.0;
        const double var = kept > 1 ? std::max(0.0, q / kept - m * m) : 0.0;
        fold.max[i] = t[0];
        fold.frame[i] = fold.topFrame[i];
        fold.mean[i] = (uint8_t)std::clamp(m + 0.5, 0.0, 255.0);
        // Never below 1, the value that MeasureStd counts as the floor.
        fold.std[i] = (uint8_t)std::clamp(std::sqrt(var) + 0.5, 1.0, 255.0);
    }
    NoisePlanes p;
    p.rows = fold.rows;
    p.cols = fold.cols;
    p.frames = fold.frames;
    p.max = fold.max.data();
    p.frame = fold.frame.data();
    p.mean = fold.mean.data();
    p.std = fold.std.data();
    // topFrame and ties need no clearing: the first frame of the next block overwrites both for
    // every pixel.
    std::fill(fold.sum.begin(), fold.sum.end(), 0);
    std::fill(fold.sumSquares.begin(), fold.sumSquares.end(), 0);
    std::fill(fold.top.begin(), fold.top.end(), 0);
    fold.frames = 0;
    return p;
}

// Measured by bench_sky_noise_real (KVR_NOISE_RECORD=1 prints these lines) on the eight FF files of
// ../shared/data/real/ff/UK0006_20230421 and UK0006_20220914: one camera, 1280 x 720, 25 frames a second,
// 256-frame blocks in the peer's fold, two nights (sky levels about 20 and 57). Each figure is the median
// over the eight files; the pixels within 15 pixels of each file's confirmed meteor (its FTPdetectinfo
// list) are left out. The flash file is left out: its flash is a sky event, not noise. The lone hot and
// flickering pixels are none: on this compressed video a single pixel does not stand out alone.
const NoiseFigures kRealNoiseFigures = [] {
    NoiseFigures f;
    f.stdP10 = 1.5, f.stdP50 = 3.0, f.stdP90 = 4.5, f.stdP99 = 6.0;
    f.stdFloorShare = 0.108;
    f.varAtZero = -0.08, f.varPerLevel = 0.491;
    f.skyMeanP10 = 14.5, f.skyMeanP50 = 20.0, f.skyMeanP90 = 32.5, f.cornerToMiddle = 0.74;
    // In the order of kNoiseExcessLevel. The values fall because each share includes the pixels of
    // the higher levels.
    const double over[kNoiseExcessLevels] = {0.0946, 0.0334, 0.0134, 0.00604, 0.00169, 0.000697, 0.000114};
    for (int k = 0; k < kNoiseExcessLevels; ++k) f.excessOver[k] = over[k];
    f.excessP50 = 1.33, f.excessP99 = 5.00;
    f.hotShare = 0, f.hotRiseP50 = 0.0;
    f.flickerShare = 0, f.flickerStdRatioP50 = 0.00;
    f.agreeInside = 0.0878, f.agreeAcross8 = 0.0665, f.agreeAcross16 = 0.0613;
    f.agreeAt4 = 0.0147, f.agreeAt32 = 0.0050, f.agreeChance = 0.0044;
    f.brightNeighbourShare = 0.386, f.brightTileSameFrame = 0.136;
    // An even spread would be 0.125 each. As every entry is a median of its own over the files,
    // they need not add up to 1; these come to 1.009.
    const double eighth[8] = {0.131, 0.133, 0.128, 0.118, 0.129, 0.122, 0.118, 0.130};
    for (int k = 0; k < 8; ++k) f.frameEighth[k] = eighth[k];
    f.frameSpread = 0.348, f.busiestShare = 0.081;
    // The two agree at 25 frames a second: 50 / 25 = 2.00 seconds.
    f.gopFrames = 50, f.gopSeconds = 2.00, f.gopPeak = 1.81;
    f.stars = 117, f.twinkleP50 = 0.231;
    f.bottomMeanRise = 16.0, f.bottomStdRatio = 1.33, f.bottomExcessOver5 = 0.0196;
    return f;
}();

} // namespace platform
