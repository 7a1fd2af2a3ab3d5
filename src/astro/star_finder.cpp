// Star finding (see star_finder.h): a sky level per 32 x 32 cell (the median), the noise from the
// median absolute deviation, then local maxima above the threshold that have a body of more than one
// pixel, centroided over a 7 x 7 window.
#include "astro/star_finder.h"

#include <algorithm>
#include <cmath>

namespace astro {

namespace {

constexpr int kCell = 32;

// Reorders the caller's vector. For an even count it gives the upper of the two middle values, not
// their mean: the third of four.
float Median(std::vector<float>& v) {
    if (v.empty()) return 0.0f;
    size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + (long)mid, v.end());
    return v[mid];
}

} // namespace

std::vector<FoundStar> FindStars(const float* image, int32_t width, int32_t height,
                                 const StarFinderOptions& o, double* noiseOut) {
    std::vector<FoundStar> stars;
    // This return comes before the noise is known, so *noiseOut is left unwritten.
    if (width < 16 || height < 16) return stars;
    // Rounded up so that the remainder gets a cell of its own: a width of 720 gives 23 cells, the
    // last one 16 pixels wide.
    const int cw = (width + kCell - 1) / kCell, ch = (height + kCell - 1) / kCell;
    std::vector<float> cellSky((size_t)cw * ch);
    std::vector<float> values;
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            values.clear();
            for (int y = cy * kCell; y < std::min(height, (cy + 1) * kCell); ++y)
                for (int x = cx * kCell; x < std::min(width, (cx + 1) * kCell); ++x)
                    values.push_back(image[(size_t)y * width + x]);
            cellSky[(size_t)cy * cw + cx] = Median(values);
        }
    // Sky per pixel: bilinear between cell centres.
    std::vector<float> sky((size_t)width * height);
    for (int y = 0; y < height; ++y) {
        // Position in units of cells, with 0 at the centre of the first: row 39 gives 39.5 / 32 -
        // 0.5 = 0.73, so 27% of the first cell and 73% of the second. The clamp holds the sky
        // constant outside the outermost centres instead of extrapolating.
        double fy = std::clamp((y + 0.5) / kCell - 0.5, 0.0, (double)ch - 1);
        int y0 = std::min((int)fy, ch - 1), y1 = std::min(y0 + 1, ch - 1);
        double ty = fy - y0;
        for (int x = 0; x < width; ++x) {
            double fx = std::clamp((x + 0.5) / kCell - 0.5, 0.0, (double)cw - 1);
            int x0 = std::min((int)fx, cw - 1), x1 = std::min(x0 + 1, cw - 1);
            double tx = fx - x0;
            double top = cellSky[(size_t)y0 * cw + x0] * (1 - tx) + cellSky[(size_t)y0 * cw + x1] * tx;
            double bottom = cellSky[(size_t)y1 * cw + x0] * (1 - tx) + cellSky[(size_t)y1 * cw + x1] * tx;
            sky[(size_t)y * width + x] = (float)(top * (1 - ty) + bottom * ty);
        }
    }
    values.clear();
    // Every third pixel is sampled, which cuts the list for the median to a third.
    for (size_t i = 0; i < sky.size(); i += 3) values.push_back(std::fabs(image[i] - sky[i]));
    // For Gaussian noise 1.4826 times the median absolute deviation is the standard deviation: a
    // median of 2 gives 2.97. The floor keeps the detection level above 0 on a flat image, where
    // every pixel would otherwise reach it.
    double noise = std::max(0.05, 1.4826 * (double)Median(values));
    if (noiseOut != nullptr) *noiseOut = noise;

    // At least 2 pixels stay masked because the 5 x 5 test below reads neighbours without a bounds
    // check. Border and text bands overlap and don't add up: a border of 8 with textTop 20 masks
    // 20 rows.
    const int x0 = std::max(o.border, 2), x1 = width - std::max(o.border, 2);
    const int y0 = std::max({o.border, o.textTop, 2}), y1 = height - std::max({o.border, o.textBottom, 2});
    const double level = o.threshold * noise;
    // Does no bounds check; the caller must keep x and y inside the image.
    auto signal = [&](int x, int y) {
        size_t i = (size_t)y * width + x;
        return (double)image[i] - sky[i];
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double s = signal(x, y);
            if (s < level) continue;
            bool isMax = true;
            int body = 0;
            // The break below leaves only the inner loop, so isMax is tested here too.
            for (int dy = -2; dy <= 2 && isMax; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    double t = signal(x + dx, y + dy);
                    // Ties go to the first pixel in reading order.
                    if (t > s || (t == s && (dy < 0 || (dy == 0 && dx < 0)))) {
                        isMax = false;
                        break;
                    }
                    // Counts the eight nearest neighbours that reach half the level: at level 10 a
                    // neighbour needs 5, and two such are required.
                    if (std::abs(dx) <= 1 && std::abs(dy) <= 1 && t >= 0.5 * level) body++;
                }
            // A lone bright pixel is a hot pixel, not a star.
            if (!isMax || body < 2) continue;
            // Compares the raw grey level, not the signal: a signal of 225 on a sky of 30 makes
            // 255 and is left out at the default 250.
            if (image[(size_t)y * width + x] >= o.saturation) continue;
            double sum = 0, sx = 0, sy = 0;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    // This window reaches 3 pixels while the mask may be only 2, so it needs its
                    // own bounds check.
                    if (x + dx < 0 || y + dy < 0 || x + dx >= width || y + dy >= height) continue;
                    double t = signal(x + dx, y + dy);
                    // Pixels below the sky would act as negative weights and could push the
                    // centroid out of the window.
                    if (t <= 0) continue;
                    sum += t;
                    sx += t * dx;
                    sy += t * dy;
                }
            if (sum <= 0) continue;
            // The centroid is the peak pixel plus the mean offset weighted by signal: 10 at the
            // peak and 5 one column to the right give x + 0.33.
            stars.push_back({x + sx / sum, y + sy / sum, sum, s});
        }
    std::sort(stars.begin(), stars.end(),
              [](const FoundStar& a, const FoundStar& b) { return a.flux > b.flux; });
    // Cutting after the sort drops the faintest. A negative maxStars gives an empty list instead
    // of wrapping to a huge size.
    if ((int)stars.size() > o.maxStars) stars.resize((size_t)std::max(0, o.maxStars));
    return stars;
}

} // namespace astro
