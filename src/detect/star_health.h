// The stars as a measure of a camera's health: per FF file, how many of the catalogue's stars the camera
// can show are predicted inside the frame at the file's time (through its CAL file; without the
// catalogue, the stars its CAL file was fitted with), how many show near their predicted places and how
// sharp they are; the stretches of a night when the stars were lost (cloud, dew); and
// whether a new CAL file points elsewhere than the last ("camera moved").
//
// All tables are fixed: nothing is allocated per file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "astro/cal_file.h"

namespace detect {

// A star counts as found when the brightest pixel within kStarSearchRadius pixels of its predicted place
// stands kStarFoundSigma deviations above the local background. The radius: a CAL fit is accepted at
// about 1 pixel rms, the sky turns by at most 0.1 pixel over a file of about 10 s on a 4 arcmin/pixel
// camera, and a star image spreads over 1-2 pixels; 4 pixels keeps a margin of two. 5 deviations:
// with 81 pixels searched per star, pure Gaussian noise passes once in about 40000 stars.
constexpr int32_t kStarSearchRadius = 4;   // pixels
constexpr double kStarFoundSigma = 5.0;    // background deviations
constexpr double kStarMinDeviation = 1.0;  // DN: the floor of the deviation (8-bit quantisation)
constexpr int32_t kStarBackgroundRing = 8; // pixels: the square ring the background is taken from

// The figures of one FF file.
struct StarHealth {
    int32_t predicted; // CAL-table stars inside the frame (away from its border) at the file's time
    int32_t found;     // of those, found near their predicted places
    double fwhm;       // pixels: mean full width at half maximum of the found stars (0 when none)
    double offset;     // pixels: mean distance of the found peaks from their predicted places
};

// Measures plane (width x height, 8 bits, rows top down; the max plane of an FF file) of a file starting
// at Julian date jd against the star table of cal (its inverse need not be ready: the stars are placed by
// Newton's method). A record without a star table gives predicted 0.
StarHealth MeasureStarHealth(const astro::CalRecord& cal, double jd, const uint8_t* plane, int32_t width,
                             int32_t height);

// The time (Julian date) the stars of a block starting at jFile are placed at: its middle. The max plane
// holds each star's short trail over the block (about 10 s, under a pixel on these cameras), and the
// middle is the nearest single time to all of it. jFile when cal has no frame rate.
double BlockMiddle(const astro::CalRecord& cal, double jFile, int32_t framesPerBlock);

// The sky's bright stars for the measure, loaded once for the night (the whole sky: the field sweeps
// over hours of right ascension in a night). A CAL file's star table is a snapshot of the stars in the
// field at its calibration time; hours later most of them have left the field and the few left crowd
// into the part of it nearest the horizon, where haze and extinction dim them. Measured against that
// snapshot, a clear real night falls to 20% found by its end (bench_star_health). The catalogue gives the
// stars in the field at each file's own time instead.
constexpr int32_t kMaxSkyStars = 12000;   // the catalogue has about 4300 stars to V 6.0, 7700 to 6.5
constexpr double kSkyStarsMagLimit = 6.0; // loaded to: the calibration's default faintest stars

struct SkyStars {
    int32_t count;
    double x[kMaxSkyStars], y[kMaxSkyStars], z[kMaxSkyStars]; // unit vectors (J2000)
    double ra[kMaxSkyStars], dec[kMaxSkyStars];               // radians
    float mag[kMaxSkyStars];                                  // V magnitude
};

// Fills sky with stars (ra, dec in degrees, V magnitudes), at most kMaxSkyStars of them.
void SetSkyStars(SkyStars* sky, const double* raDeg, const double* decDeg, const double* mag, int32_t n);

// Reads the sky's stars to kSkyStarsMagLimit from the star catalogue of indexFolder (astro/star_catalogue.h);
// false with *error when it cannot be read.
bool LoadSkyStars(const char* indexFolder, SkyStars* sky, std::string* error);

// The faintest stars the measure expects to see with the camera of cal: the median V magnitude of its
// star table, the stars its calibration matched. Half of those were fainter and were still found by the
// calibration, so a star at the median shows with room to spare (real cameras of the development set
// find 83-93% of the stars of their own table, whose fainter half lies below that margin). 0 without a
// star table.
double VisibleMagnitude(const astro::CalRecord& cal);

// V-band extinction per airmass (magnitudes): 0.2 to 0.3 at lowland sites; the upper value, so that a
// hazy horizon does not count as lost stars. A star counts as predicted when V + k (airmass - 1) is at
// most VisibleMagnitude and it stands at least kStarMinElevationDeg high (below that the airmass and
// the ground's glow and obstacles change from night to night).
constexpr double kExtinctionPerAirmass = 0.3; // magnitudes
constexpr double kStarMinElevationDeg = 10.0; // degrees

// What placing the sky's stars in the field of a CAL record at a time needs, worked out once a file.
struct SkyView {
    double limit;                // VisibleMagnitude
    double ra0, dec0;            // radians: the field centre at the time
    double cx, cy, cz, cosReach; // its unit vector, and the cosine of the reach of the field
    double lst, phi;             // radians: local sidereal time, latitude
};
SkyView MakeSkyView(const astro::CalRecord& cal, double jd);

// The place (column, row) of star k of sky in view v when the camera can show it there (above); false
// when it is out of the field, too faint or too low.
bool SkyStarPlace(const astro::CalRecord& cal, const SkyStars& sky, const SkyView& v, int32_t k, double* x,
                  double* y);

// Measures plane as MeasureStarHealth does, against the stars of sky in the field of cal at jd (the
// block's middle) that it can show (above).
StarHealth MeasureSkyStarHealth(const astro::CalRecord& cal, const SkyStars& sky, double jd,
                                const uint8_t* plane, int32_t width, int32_t height);

// The place (column, row) of row k of cal's star table at Julian date jd; false when it cannot be placed.
bool StarPlace(const astro::CalRecord& cal, double jd, int32_t k, double* x, double* y);

// Whether a star shows near (x, y) in plane as above (the place must lie kStarBackgroundRing + 1 pixels
// inside the frame); fills the peak's column and row and its full width at half maximum (pixels).
bool StarFoundNear(const uint8_t* plane, int32_t width, double x, double y, int32_t* peakX, int32_t* peakY,
                   double* fwhm);

// The number of rows of cal's star table (0 for an uncalibrated record).
int32_t StarRows(const astro::CalRecord& cal);

// The capture-log line of one file, ending in '\n': "Star health <name> predicted N found M fwhm F px
// offset D px". Readers of the capture log that look for other line starts pass over it.
void FormatStarHealthLine(char* line, size_t size, const char* ffName, const StarHealth& h);

// Reads a line written by FormatStarHealthLine; false for any other line.
bool ParseStarHealthLine(const char* line, char* ffName, size_t nameSize, StarHealth* h);

// A stretch of a night is "stars lost" while the found share of the predicted stars stays below
// kStarLostShare in every file for at least kStarLostSeconds. On a clear night nearly every star predicted is
// found (92-99% on the real files of the development set, 100% on the simulated sky); cloud or dew on
// the window dims the whole field, and losing half of them is far outside what single files vary by.
// 5 minutes: an aircraft, a meteor train or a bird hides a part of the field for seconds, not for about 30
// files of 10 s. A file predicting fewer than kStarMinPredicted stars says nothing and breaks no stretch.
constexpr double kStarLostShare = 0.5;
constexpr double kStarLostSeconds = 300.0;
constexpr int32_t kStarMinPredicted = 10;

// One file's figures in time (seconds from any fixed start).
struct StarSample {
    double seconds;
    int32_t predicted, found;
};

struct StarStretch {
    double startSeconds, endSeconds;
    int32_t files;
};

// The "stars lost" stretches of samples (in time order) into out (at most capacity); returns how many.
int32_t FindStarsLost(const StarSample* samples, int32_t n, StarStretch* out, int32_t capacity);

// A camera counts as moved when the field centre of its new CAL file points more than kCameraMovedArcmin
// from the last one's (both taken in azimuth and elevation at their own calibration times). An accepted
// fit places its centre within a fraction of a pixel (about 4 arcmin per pixel on the wide cameras); 10
// arcmin is over two pixels there and several on narrower lenses, while a knocked camera moves by degrees.
constexpr double kCameraMovedArcmin = 10.0;

// The angle (arcminutes) between the field centres of two CAL records.
double CalPointingChangeArcmin(const astro::CalRecord& last, const astro::CalRecord& next);

} // namespace detect
