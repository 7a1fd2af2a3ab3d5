// The stars as a measure of a camera's health (star_health.h).
#include "detect/star_health.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "astro/plate_fit.h"
#include "astro/sky_coords.h"
#include "astro/star_catalogue.h"
#include "capture/time_stamp.h"

namespace detect {
namespace {

// Turns a calibration record and one 8-bit image plane into counts of the stars expected in the
// frame and the stars seen. Stars come either from the record's own fitted table or from a sky
// list loaded beforehand; both are projected to pixels for the given time, and both feed the same
// measuring step, which adds to a StarHealth and two running sums that are divided into means
// after the loop. Separate functions write and read these figures as a log line, find long runs of
// files with few stars found, and compare the pointing of two calibrations.
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;

// The mean and deviation of the square ring at distance kStarBackgroundRing around (cx, cy), which the
// caller keeps inside the frame.
void RingBackground(const uint8_t* plane, int32_t width, int32_t cx, int32_t cy, double* mean,
                    double* sigma) {
    // Each step of d takes one pixel from each side, and each side stops short of its far corner,
    // so no corner counts twice: a ring at distance 8 gives 64 pixels.
    const int32_t r = kStarBackgroundRing;
    double sum = 0.0, sum2 = 0.0;
    int32_t n = 0;
    for (int32_t d = -r; d < r; d++) {
        const int32_t v[4] = {plane[(cy - r) * width + cx + d], plane[(cy + d) * width + cx + r],
                              plane[(cy + r) * width + cx - d], plane[(cy - d) * width + cx - r]};
        for (int32_t value : v) {
            sum += value;
            sum2 += (double)value * value;
            n++;
        }
    }
    *mean = sum / n;
    // On a flat ring rounding can leave this difference slightly below zero, which the square root
    // must not see.
    double var = sum2 / n - *mean * *mean;
    *sigma = var > 0.0 ? std::sqrt(var) : 0.0;
}

} // namespace

int32_t StarRows(const astro::CalRecord& cal) {
    // A record that is uncalibrated or has a fit order outside 1 to 3 counts as having no stars.
    // The check of starIndex below also bounds the loops over cal.star and the fixed array in
    // VisibleMagnitude.
    if (std::strcmp(cal.calName, "Uncalibrated") == 0 || cal.fitorder < 1 || cal.fitorder > 3) return 0;
    return cal.starIndex > 0 && cal.starIndex <= astro::kMaxStarRows ? cal.starIndex : 0;
}

double BlockMiddle(const astro::CalRecord& cal, double jFile, int32_t framesPerBlock) {
    if (!(cal.frameRate > 0.0) || framesPerBlock <= 0) return jFile;
    // Half the block in seconds, turned into days: 256 frames at 25 a second add 5.12 s, about
    // 0.0000593 day.
    return jFile + 0.5 * framesPerBlock / cal.frameRate / 86400.0;
}

bool StarPlace(const astro::CalRecord& cal, double jd, int32_t k, double* x, double* y) {
    if (k < 0 || k >= StarRows(cal)) return false;
    // Columns 4 and 5 of a table row are right ascension and declination in degrees;
    // VisibleMagnitude reads the magnitude from column 7.
    const double ra = cal.star[k][4] * kRadPerDeg, dec = cal.star[k][5] * kRadPerDeg;
    if (!std::isfinite(ra) || !std::isfinite(dec)) return false;
    // The sky turns under a fixed camera: the field centre's right ascension at the file's time.
    double xi, eta;
    if (!astro::RaDecToStandard(ra, dec, astro::FieldCenterRa(cal, jd), cal.decCenterRad, &xi, &eta))
        return false;
    return astro::StandardToPixel(cal, xi, eta, x, y);
}

bool StarFoundNear(const uint8_t* plane, int32_t width, double x, double y, int32_t* peakX, int32_t* peakY,
                   double* fwhm) {
    // Nothing here checks bounds. The search reaches 4 pixels from this centre, the 5 x 5 sum up
    // to 6 and the ring 8, so the ring sets the margin that MeasureAt keeps.
    const int32_t cx = (int32_t)std::lround(x), cy = (int32_t)std::lround(y);
    double mean, sigma;
    RingBackground(plane, width, cx, cy, &mean, &sigma);
    // Starting below any pixel value makes the first pixel searched set the peak, even in a black
    // window. Among equal pixels the first in row order stays.
    int32_t px = cx, py = cy, peak = -1;
    for (int32_t dy = -kStarSearchRadius; dy <= kStarSearchRadius; dy++) {
        for (int32_t dx = -kStarSearchRadius; dx <= kStarSearchRadius; dx++) {
            const int32_t v = plane[(cy + dy) * width + cx + dx];
            if (v > peak) peak = v, px = cx + dx, py = cy + dy;
        }
    }
    const double top = peak - mean;
    // The floor on the deviation matters on a flat sky: with a mean of 20 and a deviation of 0,
    // the peak must still reach 25. Passing also means top is positive, so the sum below, which
    // includes the peak, cannot be zero.
    if (top < kStarFoundSigma * std::fmax(sigma, kStarMinDeviation)) return false;
    // Sharpness from the share of the star's light in its peak pixel: for a Gaussian image of deviation s
    // the peak holds 1 / (2 pi s^2) of it; the light is summed over 5 x 5 pixels.
    double sum = 0.0;
    // Pixels darker than the background add nothing, so they cannot cancel the star's light.
    for (int32_t dy = -2; dy <= 2; dy++)
        for (int32_t dx = -2; dx <= 2; dx++) sum += std::fmax(plane[(py + dy) * width + px + dx] - mean, 0.0);
    // A peak of 40 in a sum of 160 gives a share of 0.25 and a width of about 1.88 pixels. All the
    // light in one pixel gives 0.94, the smallest width this can report.
    const double share = std::fmin(top / sum, 1.0);
    *fwhm = 2.3548 * std::sqrt(1.0 / (kTwoPi * share));
    *peakX = px;
    *peakY = py;
    return true;
}

void SetSkyStars(SkyStars* sky, const double* raDeg, const double* decDeg, const double* mag, int32_t n) {
    sky->count = 0;
    for (int32_t i = 0; i < n && sky->count < kMaxSkyStars; i++) {
        const double ra = raDeg[i] * kRadPerDeg, dec = decDeg[i] * kRadPerDeg;
        // Skipped entries leave no gap: k counts the stars kept and may fall behind i. Once the
        // table is full, the rest of the input is dropped in its given order.
        if (!std::isfinite(ra) || !std::isfinite(dec) || !std::isfinite(mag[i])) continue;
        const int32_t k = sky->count++;
        sky->ra[k] = ra;
        sky->dec[k] = dec;
        // With unit vectors stored, SkyStarPlace can test the distance from the field centre by a
        // dot product, without trigonometry for each star.
        sky->x[k] = std::cos(dec) * std::cos(ra);
        sky->y[k] = std::cos(dec) * std::sin(ra);
        sky->z[k] = std::sin(dec);
        sky->mag[k] = (float)mag[i];
    }
}

bool LoadSkyStars(const char* indexFolder, SkyStars* sky, std::string* error) {
    const std::string index = astro::DenseIndexFile(indexFolder);
    if (index.empty()) {
        *error = std::string("no star catalogue (index-*.fits) in ") + indexFolder;
        return false;
    }
    std::vector<astro::CatalogueStar> stars;
    // The whole sky: 180 degrees around any point.
    if (!astro::LoadCatalogueStars(index, 0.0, 90.0, 180.0, kSkyStarsMagLimit, &stars, error)) return false;
    std::vector<double> ra, dec, mag;
    for (const astro::CatalogueStar& c : stars) {
        ra.push_back(c.ra);
        dec.push_back(c.dec);
        mag.push_back(c.mag);
    }
    // sky is written only here, after the catalogue has loaded, so a failed load leaves it as it
    // was.
    SetSkyStars(sky, ra.data(), dec.data(), mag.data(), (int32_t)ra.size());
    return true;
}

double VisibleMagnitude(const astro::CalRecord& cal) {
    const int32_t rows = StarRows(cal);
    // Zero stands for no star table, and SkyStarPlace then refuses every star.
    if (rows == 0) return 0.0;
    double mags[astro::kMaxStarRows];
    for (int32_t k = 0; k < rows; k++) mags[k] = cal.star[k][7];
    // The magnitudes are copied first because this reorders them. An even count takes the fainter
    // of the middle two: 3.1, 4.0, 4.6, 5.2 gives 4.6.
    std::nth_element(mags, mags + rows / 2, mags + rows);
    return mags[rows / 2];
}

namespace {

// Adds the star predicted at (x, y) to h when it lies inside the frame away from its border (the
// background ring, and the peak's 5 x 5 sum beyond the search), and whether it was found.
void MeasureAt(const uint8_t* plane, int32_t width, int32_t height, double x, double y, StarHealth* h,
               double* fwhmSum, double* offsetSum) {
    const int32_t border = kStarBackgroundRing + 1;
    // Written as a negated range so that a NaN place is also left out. In a frame 640 wide, x runs
    // from 9 to just under 630, and the ring then reaches column 638 at most.
    if (!(x >= border && x < width - border - 1 && y >= border && y < height - border - 1)) return;
    h->predicted++;
    int32_t px, py;
    double fwhm;
    if (!StarFoundNear(plane, width, x, y, &px, &py, &fwhm)) return;
    h->found++;
    *fwhmSum += fwhm;
    *offsetSum += std::hypot(px - x, py - y);
}

void Finish(StarHealth* h, double fwhmSum, double offsetSum) {
    if (h->found > 0) {
        h->fwhm = fwhmSum / h->found;
        h->offset = offsetSum / h->found;
    }
}

} // namespace

SkyView MakeSkyView(const astro::CalRecord& cal, double jd) {
    SkyView v = {};
    v.limit = VisibleMagnitude(cal);
    v.ra0 = astro::FieldCenterRa(cal, jd);
    v.dec0 = cal.decCenterRad;
    // Only the stars within the field's half diagonal (and a degree more) of its centre are placed.
    double halfDiagonal = 0.5 * std::hypot(cal.fovWidth, cal.fovHeight) * kRadPerDeg;
    // The negated test catches a NaN size as well as zero.
    if (!(halfDiagonal > 0.0)) {
        // No field size given: the plate's scale at its centre (radians a pixel, from its linear terms).
        const double scale =
            std::sqrt(std::fabs(cal.xiCoef[1] * cal.etaCoef[2] - cal.xiCoef[2] * cal.etaCoef[1]));
        // The centre's own coordinates serve as the distance to the corner: 320 and 240 give 400
        // pixels, which at 4 arcmin a pixel is about 26.7 degrees.
        halfDiagonal = scale * std::hypot(cal.xCenter, cal.yCenter);
    }
    // Capped at half a turn, beyond which the cosine would rise again and shrink the reach.
    v.cosReach = std::cos(std::fmin(halfDiagonal + kRadPerDeg, M_PI));
    v.cx = std::cos(v.dec0) * std::cos(v.ra0);
    v.cy = std::cos(v.dec0) * std::sin(v.ra0);
    v.cz = std::sin(v.dec0);
    v.lst = astro::GreenwichSiderealTime(jd, cal.longitude) * kRadPerDeg;
    v.phi = cal.latitude * kRadPerDeg;
    return v;
}

bool SkyStarPlace(const astro::CalRecord& cal, const SkyStars& sky, const SkyView& v, int32_t k, double* x,
                  double* y) {
    // Extinction only dims a star, so one already past the limit is refused before the costlier
    // steps.
    if (v.limit == 0.0 || k < 0 || k >= sky.count || sky.mag[k] > v.limit) return false;
    // A smaller cosine means a larger angle from the field centre.
    if (sky.x[k] * v.cx + sky.y[k] * v.cy + sky.z[k] * v.cz < v.cosReach) return false;
    double az, el;
    astro::RaDecToAzEl(sky.ra[k], sky.dec[k], v.phi, v.lst, &az, &el);
    if (el < kStarMinElevationDeg * kRadPerDeg) return false;
    // At 30 degrees the airmass is 2 and the star loses 0.3 magnitude, so under a limit of 4.5 one
    // of 4.3 is refused. The elevation test above keeps the sine well away from zero.
    if (sky.mag[k] + kExtinctionPerAirmass * (1.0 / std::sin(el) - 1.0) > v.limit) return false;
    double xi, eta;
    if (!astro::RaDecToStandard(sky.ra[k], sky.dec[k], v.ra0, v.dec0, &xi, &eta)) return false;
    return astro::StandardToPixel(cal, xi, eta, x, y);
}

StarHealth MeasureSkyStarHealth(const astro::CalRecord& cal, const SkyStars& sky, double jd,
                                const uint8_t* plane, int32_t width, int32_t height) {
    StarHealth h = {};
    const SkyView v = MakeSkyView(cal, jd);
    double fwhmSum = 0.0, offsetSum = 0.0;
    for (int32_t k = 0; k < sky.count; k++) {
        double x, y;
        if (SkyStarPlace(cal, sky, v, k, &x, &y))
            MeasureAt(plane, width, height, x, y, &h, &fwhmSum, &offsetSum);
    }
    Finish(&h, fwhmSum, offsetSum);
    return h;
}

StarHealth MeasureStarHealth(const astro::CalRecord& cal, double jd, const uint8_t* plane, int32_t width,
                             int32_t height) {
    StarHealth h = {};
    const int32_t rows = StarRows(cal);
    double fwhmSum = 0.0, offsetSum = 0.0;
    for (int32_t k = 0; k < rows; k++) {
        double x, y;
        // Unlike the catalogue's stars, these pass no magnitude or elevation test.
        if (StarPlace(cal, jd, k, &x, &y)) MeasureAt(plane, width, height, x, y, &h, &fwhmSum, &offsetSum);
    }
    Finish(&h, fwhmSum, offsetSum);
    return h;
}

void FormatStarHealthLine(char* line, size_t size, const char* ffName, const StarHealth& h) {
    std::snprintf(line, size, "Star health %s predicted %d found %d fwhm %.2f px offset %.2f px\n", ffName,
                  (int)h.predicted, (int)h.found, h.fwhm, h.offset);
}

bool ParseStarHealthLine(const char* line, char* ffName, size_t nameSize, StarHealth* h) {
    char name[256];
    int predicted = 0, found = 0;
    double fwhm = 0.0, offset = 0.0;
    // The name ends at the first white space, so a name with a space in it fails to match. The
    // outputs are written only when all five values were read.
    if (std::sscanf(line, "Star health %255s predicted %d found %d fwhm %lf px offset %lf px", name,
                    &predicted, &found, &fwhm, &offset) != 5)
        return false;
    std::snprintf(ffName, nameSize, "%s", name);
    h->predicted = predicted;
    h->found = found;
    h->fwhm = fwhm;
    h->offset = offset;
    return true;
}

int32_t FindStarsLost(const StarSample* samples, int32_t n, StarStretch* out, int32_t capacity) {
    int32_t count = 0;
    int32_t start = -1, last = -1, files = 0;
    auto close = [&]() {
        // The length runs from the first lost file's time to the last one's: files 10 s apart need
        // 31 in a row to reach 300 s. Stretches beyond capacity are neither stored nor counted.
        if (start >= 0 && samples[last].seconds - samples[start].seconds >= kStarLostSeconds &&
            count < capacity)
            out[count++] = {samples[start].seconds, samples[last].seconds, files};
        start = -1;
        files = 0;
    };
    for (int32_t i = 0; i < n; i++) {
        const StarSample& s = samples[i];
        if (s.predicted < kStarMinPredicted) continue;
        // With 20 predicted, 9 found is lost and 10 is not.
        if (s.found < kStarLostShare * s.predicted) {
            if (start < 0) start = i;
            last = i;
            files++;
        } else {
            close();
        }
    }
    // A stretch still open at the last sample is ended here.
    close();
    return count;
}

double CalPointingChangeArcmin(const astro::CalRecord& last, const astro::CalRecord& next) {
    double az[2], el[2];
    const astro::CalRecord* cal[2] = {&last, &next};
    for (int i = 0; i < 2; i++) {
        // Each centre is turned to azimuth and elevation at its own calibration time, since a
        // fixed camera's right ascension drifts as the sky turns.
        const double jd = capture::JulianDate(cal[i]->calTime);
        const double lst = astro::GreenwichSiderealTime(jd, cal[i]->longitude) * kRadPerDeg;
        astro::RaDecToAzEl(cal[i]->raCenter * kRadPerDeg, cal[i]->decCenter * kRadPerDeg,
                           cal[i]->latitude * kRadPerDeg, lst, &az[i], &el[i]);
    }
    const double c =
        std::sin(el[0]) * std::sin(el[1]) + std::cos(el[0]) * std::cos(el[1]) * std::cos(az[0] - az[1]);
    // Rounding can push the cosine of two equal pointings just past 1, where acos gives NaN.
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) / kRadPerDeg * 60.0;
}

} // namespace detect
