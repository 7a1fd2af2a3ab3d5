// The plate solver: astrometry.net's solve-field, run locally as a child process on a list of star
// positions (an xylist, a FITS table this file writes) with the Tycho-2 index files; its answer, a TAN
// world coordinate system, is read back from the FITS header it writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "astro/star_finder.h"

namespace astro {

// The solver's tangent-plane solution in FITS terms: pixel (crpix1, crpix2) (1-based, x = column + 1,
// y = row + 1) is at (crval1, crval2) degrees; cd maps pixel offsets to degrees of the tangent plane
// (east and north).
struct WcsSolution {
    double crval1 = 0, crval2 = 0;
    double crpix1 = 0, crpix2 = 0;
    double cd11 = 0, cd12 = 0, cd21 = 0, cd22 = 0;
};

// Writes stars as an xylist (columns X, Y, FLUX; 1-based pixel positions) for an image of the given
// size. False with *error naming the file when it cannot be written.
bool WriteXylist(const std::string& path, const std::vector<FoundStar>& stars, int32_t width, int32_t height,
                 std::string* error);

// Reads the TAN solution out of a FITS header file. False when a key is missing.
bool ReadWcsHeader(const std::string& path, WcsSolution* wcs);

struct SolverOptions {
    std::string indexFolder; // the folder of the index files
    double fovLowDeg = 0;    // range of the image width in degrees; 0: not known
    double fovHighDeg = 0;
    int32_t cpuLimitSeconds = 20; // the solver gives up after this much processor time
    std::string workFolder;       // an existing private folder for the solver's files
    int64_t deadlineMs = 0;       // platform::SteadyMillis by which it must have ended (0: none)
};

// Solves the field of the given stars (brightest first) of a width x height image. True with *wcs when
// solved; false with *error (no solution, the solver could not be run, or it was stopped at its limit,
// at the deadline or by the station's stop signal).
bool SolveField(const std::vector<FoundStar>& stars, int32_t width, int32_t height,
                const SolverOptions& options, WcsSolution* wcs, std::string* error);

} // namespace astro
