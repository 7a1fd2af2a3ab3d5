// Calibrating a camera from the stars of its FF files: stack the files' mean planes, find the stars,
// get a first model of the field (an existing CAL file, the operator's first guess, or a blind solve of
// the image centre by astrometry.net), pair the stars with catalogue stars over the whole field, fit
// the plate polynomial and write the CAL file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "astro/plate_fit.h"
#include "astro/star_finder.h"
#include "capture/peer_ff_name.h"

namespace astro {

// The operator's first guess of where the camera looks.
struct PointingGuess {
    double azimuth = 0, elevation = 0; // of the image centre, degrees (azimuth from north through east)
    double fovWidth = 0;               // degrees across the image
    double roll = 0; // degrees from the image's up direction to the vertical, toward the image's right
};

// The limits a fit must meet before its CAL file is written. A star finder centroids a star to a few
// tenths of a pixel, so a right fit leaves well under a pixel rms; a third-order plate has ten terms
// per axis, and forty stars leave four measurements for every term. The stars must also cover the field:
// each quarter of the image (about its centre) holds at least minQuarterStars used stars, and in each
// quarter the farthest used star lies at least minCornerReach of the way from the centre to that
// quarter's corner, since a polynomial is not trusted beyond the stars it was fitted to.
struct FitLimits {
    double maxRmsPixels = 1.0;   // pixels
    int32_t minStars = 40;       // stars used by the fit
    int32_t minQuarterStars = 5; // used stars in each quarter of the image
    double minCornerReach = 0.6; // fraction of the centre-to-corner distance, in each quarter
};

// How the used stars of a fit spread over the image: per quarter (0 top left, 1 top right, 2 bottom
// left, 3 bottom right) their number and the reach of the farthest one toward that quarter's corner.
struct FieldSpread {
    int32_t quarterStars[4] = {};
    double cornerReach[4] = {};
};
FieldSpread MeasureSpread(const PlateFitReport& report, int32_t width, int32_t height);

// "" when the fit meets the limits, else the limits it fails, named with the measured values.
std::string FailedLimits(const PlateFitReport& report, const FieldSpread& spread, const FitLimits& limits);

struct CalibrationRequest {
    std::vector<std::string> ffPaths;
    std::string calFolder;        // holds CameraSites.txt; the CAL file is written here (ends in '/')
    int32_t camera = -1;          // -1: from the first FF file's name
    int32_t order = 3;            // 1..3
    std::string indexFolder;      // the solver's index files
    double magLimit = 6.0;        // faintest catalogue stars used
    double maxResidualArcmin = 0; // > 0: also refuse a fit whose rms residual is larger (arcminutes)
    FitLimits limits;
    bool haveGuess = false;
    PointingGuess guess;
    std::string startCal; // an existing CAL file to start from, "" none
    StarFinderOptions finder;
    int32_t solverCpuSeconds = 20;
    int64_t deadlineMs = 0; // platform::SteadyMillis by which every helper program must have ended
    // How the FF files are read: with a peer reader the peer's FITS files are taken too, each with the
    // camera its station is given (camera, when set, stands for every station without a line).
    capture::FFReader reader;
};

struct CalibrationOutcome {
    bool written = false;
    std::string calPath; // the CAL file written
    std::string message; // why nothing was written
    int32_t width = 0, height = 0;
    PlateFitReport report;
    double seconds = 0; // time taken
};

// Runs the whole calibration, printing progress and the report to out. The CAL file is written only
// when the fit succeeds and meets the limits (and maxResidualArcmin); the FF files must all be of one
// camera.
CalibrationOutcome CalibrateCamera(const CalibrationRequest& request, std::FILE* out);

// The first model of a field from a pointing guess at the given site and time: a first-order plate of
// the guessed width and roll around the guessed centre, plate centre at (width / 2, height / 2).
void ModelFromGuess(const PointingGuess& guess, double latitudeDeg, double longitudeWestDeg,
                    const capture::TimeStamp& t, int32_t width, int32_t height, CalRecord* cal);

// Right ascension and declination (radians) of azimuth, elevation (radians) at latitude phi and local
// sidereal time lst (radians); the inverse of RaDecToAzEl.
void AzElToRaDec(double azimuth, double elevation, double phi, double lst, double* ra, double* dec);

// Where the catalogue's stars fall in the image of a camera calibrated by cal at Julian date jd: one
// "column row amplitude" per star inside the width x height image, the amplitude (grey levels above
// the sky) from the magnitude (magnitude zeroMag gives 100 levels).
struct StarSpot {
    double x, y, amplitude, mag;
};
std::vector<StarSpot> CatalogueStarSpots(const CalRecord& cal, double jd,
                                         const std::vector<CatalogueStar>& catalogue, int32_t width,
                                         int32_t height, double zeroMag);

} // namespace astro
