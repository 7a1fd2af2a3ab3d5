// The radial model of a wide lens: a pixel's angle from the lens's optical axis as an odd polynomial of
// its distance from the optical centre, the axis's place on the sky, and the least-squares fit of the
// model to paired stars.
//
// A wide lens bends a star's image toward or away from the optical centre by an amount that grows
// with the distance from it, the same in every direction. A polynomial in the pixel offsets from the
// image centre must build that from many terms, which agree only where the stars hold them and part
// beyond them (the corners); this model has eleven numbers, each with a meaning, and holds out to the
// corners what the stars inside tell. The angle from the axis is taken rather than the tangent plane,
// because a lens of 80 degrees or more draws angles nearly evenly and the tangent of 50 degrees is
// already 1.2 times the angle: the polynomial then carries only the small part of the lens's drawing.
//
// Pixel (x, y) (column, row) to standard coordinates (xi, eta) around the record's tangent point:
//   u = x - centreX, v = centreY - y                         pixels, v upwards
//   g = 1 + k1 r^2 + k2 r^4 + k3 r^6, r^2 = u^2 + v^2        radial factor
//   (P, Q) = L (u g, v g)                                    L: 2 x 2, radians per pixel
//   theta = |(P, Q)|, (p, q) = (P, Q) tan(theta) / theta     tangent plane of the optical axis
//   (xi, eta): (p, q) carried from the axis's tangent plane to the record's by the rotation that takes
//   the record's tangent point to the axis, (axisXi, axisEta) in the record's standard coordinates,
//   and lowered by the refraction at its elevation (the model maps a pixel to the place the air shows,
//   the catalogue gives the true place). Near the horizon the refraction bends faster than any smooth
//   lens term can follow: 10 arcminutes at 5 degrees up, 5 at 10, 2.6 at 20, 1.1 at 42; a camera whose
//   field reaches a few degrees above the horizon otherwise misses its bottom corners by 20 arcminutes.
#pragma once
#include <cstdint>
#include <vector>

namespace astro {

struct WideLensModel {
    double centreX, centreY; // optical centre, column and row
    double axisXi, axisEta;  // the optical axis in standard coordinates around the tangent point (radians)
    double linear[4];        // L: P = linear[0] u g + linear[1] v g, Q = linear[2] u g + linear[3] v g
    double radial[3];        // k1 (pixel^-2), k2 (pixel^-4), k3 (pixel^-6)
    // The zenith as a unit vector in the tangent point's frame (x toward xi, y toward eta, z the tangent
    // point), from the site and the calibration time; all zero: no refraction. A fixed camera's tangent
    // point is carried with the sky so that it keeps its azimuth and elevation, and so does this vector.
    double zenith[3];
};

// Refraction (radians) of a star seen at the apparent elevation (radians): a standard atmosphere.
double Refraction(double apparentElevation);

// Standard coordinates (radians) of column x, row y under the model.
void WideLensToStandard(const WideLensModel& m, double x, double y, double* xi, double* eta);

// A star for the fit: its pixel and its catalogue place in standard coordinates (radians).
struct LensPoint {
    double x, y, xi, eta;
};

// Least-squares fit of the model's numbers to the points, starting from *m (Levenberg-Marquardt), with
// the first radialTerms (0..3) of k1, k2, k3 free and the others zero. normRadius (pixels, the image's
// half diagonal) scales the numbers so the fit is well conditioned. The optical centre is held toward
// (priorX, priorY) by priorSigma pixels (see wide_lens.cpp). False when there are too few points or the
// fit ends in numbers that are not finite; *m is then unchanged.
bool FitWideLens(WideLensModel* m, const std::vector<LensPoint>& points, int radialTerms, double normRadius,
                 double priorX, double priorY, double priorSigma);

} // namespace astro
