// Finding the stars of a camera's image: centroids and brightness of point sources above the sky,
// leaving out the frame's edges, bands of burnt-in text, saturated stars and hot pixels.
#pragma once
#include <cstdint>
#include <vector>

namespace astro {

struct StarFinderOptions {
    int32_t border = 8;        // pixels masked along every edge
    int32_t textTop = 0;       // rows masked at the top (a consumer camera's burnt-in text)
    int32_t textBottom = 0;    // rows masked at the bottom
    double saturation = 250.0; // a star whose peak reaches this level is left out
    double threshold = 5.0;    // detection level, in standard deviations of the sky noise
    int32_t maxStars = 400;    // the brightest this many are kept
};

struct FoundStar {
    double x, y; // centroid, pixels (column, row; pixel centres at integer values)
    double flux; // summed signal above the sky, grey levels
    double peak; // peak signal above the sky
};

// The stars of a width x height image (row by row), brightest first. *noise receives the sky noise's
// standard deviation when not null.
std::vector<FoundStar> FindStars(const float* image, int32_t width, int32_t height,
                                 const StarFinderOptions& options, double* noise = nullptr);

} // namespace astro
