// Fitting a camera's plate polynomial to the stars of its image: the sky-to-pixel direction of the
// pixel-to-sky chain, the least-squares fit of the polynomial's xi and eta coefficients, and the
// matcher that pairs the image's stars with catalogue stars, starting near the image centre (where a
// wide-angle lens distorts least) and growing outwards.
//
// A CalRecord used here describes the sky at its own calTime: raCenterRad, decCenterRad is the tangent
// point of the standard coordinates at that time (FieldCenterRa at the calibration time).
#pragma once
#include <cstdint>
#include <vector>

#include "astro/cal_file.h"
#include "astro/star_catalogue.h"
#include "astro/star_finder.h"

namespace astro {

// Standard coordinates of (ra, dec) around the tangent point (a0, d0), all in radians; the inverse of
// StandardToRaDec. False when the direction is 90 degrees or more from the tangent point.
bool RaDecToStandard(double ra, double dec, double a0, double d0, double* xi, double* eta);

// The pixel whose plate polynomial gives (xi, eta), by Newton's method from the first-order solution.
// False when the iteration does not settle (a point far outside the polynomial's field).
bool StandardToPixel(const CalRecord& cal, double xi, double eta, double* x, double* y);

// Right ascension and declination (radians) of a pixel at the record's calTime.
void PixelToRaDec(const CalRecord& cal, double x, double y, double* ra, double* dec);

// The pixel of (ra, dec) (radians) at the record's calTime; false when it cannot be placed.
bool RaDecToPixel(const CalRecord& cal, double ra, double dec, double* x, double* y);

// One image star paired with a catalogue star.
struct PlateStar {
    double x, y, flux;    // image star
    double ra, dec, mag;  // catalogue star, degrees
    double resXi, resEta; // fitted minus catalogue standard coordinates, arcminutes
    double resPixels;     // distance from the catalogue star's fitted pixel, pixels
    bool used;            // kept by the fit (not rejected as an outlier)
};

struct PlateFitReport {
    int32_t found = 0;   // image stars
    int32_t matched = 0; // paired with a catalogue star
    int32_t used = 0;    // kept by the final fit
    int32_t order = 0;   // order of the final fit (kWideLensOrder for a wide lens)
    double rmsPixels = 0, rmsArcmin = 0, sigmaArcmin = 0; // over the used stars
    std::vector<PlateStar> stars;
};

// The fit order of a wide lens: the radial lens model of wide_lens.h (CalRecord::wideLens 2), with the
// third order of the same stars as the record's plate polynomial.
constexpr int32_t kWideLensOrder = 4;

// Least-squares fit of the coefficients of `order` (1..3) to the used pairs around the record's tangent
// point; sets fitorder and zeroes the higher terms. For kWideLensOrder the third order and then the
// radial lens model (fitorder 3, wideLens 2). False when there are too few pairs for the order.
bool FitPlatePolynomial(CalRecord* cal, int32_t order, const std::vector<PlateStar>& pairs);

// Moves the tangent point to the sky position of the plate centre (xCenter, yCenter) and refits, so that
// the polynomial's constant terms stay near zero.
bool RecentrePlate(CalRecord* cal, int32_t order, const std::vector<PlateStar>& pairs);

struct MatchOptions {
    double rotationSearchDeg = 3.0; // the first model's rotation may be off by up to this much
    double scaleSearch = 0.05;      // ... and its scale by up to this fraction
    double shiftSearch = 0.1;       // ... and its centre by up to this fraction of the image width
};

// From the first model in *cal (tangent point, plate centre, at least first-order coefficients), pairs
// the found stars with catalogue stars and fits the polynomial of `order`, growing from the image
// centre outwards and rejecting outliers. An order of 3 becomes kWideLensOrder when the wide-lens terms
// take the residual well below the third order's. True with the fitted record and *report when enough stars
// were paired; false (record unchanged) otherwise.
bool MatchAndFitPlate(CalRecord* cal, int32_t order, int32_t width, int32_t height,
                      const std::vector<FoundStar>& found, const std::vector<CatalogueStar>& catalogue,
                      const MatchOptions& options, PlateFitReport* report);

// The smallest number of paired stars a fit of this order accepts.
int32_t MinStarsForOrder(int32_t order);

} // namespace astro
