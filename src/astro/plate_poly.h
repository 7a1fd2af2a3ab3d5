// The plate polynomial of a CAL file (pixel position -> standard coordinates) and its least-squares
// inverse (standard coordinates -> pixel offsets).
//
// Pixel offsets are dx = x - xCenter (columns, to the right) and dy = yCenter - y (rows count
// downwards, dy upwards). Standard coordinates are tangent-plane coordinates in radians at the plate
// centre, xi growing toward smaller right ascension. Terms: 1, u, v, uu, uv, vv, uuu, uuv, uvv, vvv;
// a wide lens (CalRecord::wideLens 1) adds the radial terms of WideTerms; a record of wideLens 2 takes the
// radial lens model of wide_lens.h instead of the polynomial.
#pragma once

#include "astro/cal_file.h"

namespace astro {

// Standard coordinates of column x, row y (with the wide-lens terms when the record has them). A fitorder
// outside 1..3 prints its message, waits for Enter and ends the program with exit code 1.
void Polyxy2Standard(const CalRecord& cal, double* xi, double* eta, double x, double y);

// Fits xInvCoef and yInvCoef over an 11 x 11 grid spanning twice the plate centre and sets inverseReady.
// A fitorder outside 1..3 prints its message, waits for Enter and ends the program with exit code 1.
void Compute_Inverse_Poly(CalRecord* cal);

// The ten terms of a plate polynomial at (u, v), in the order of the CAL file's coefficients:
// 1, u, v, u^2, uv, v^2, u^3, u^2 v, u v^2, v^3.
void PlateTerms(double u, double v, double t[10]);

// The radial terms a wide lens adds, in the order of the CAL file's wide-lens extension: r^4, r^6,
// u r^4, v r^4, u r^6, v r^6 with r^2 = u^2 + v^2. The odd ones carry the lens's radial distortion
// beyond the third order, the even ones the same distortion about an optical centre a little off the
// plate centre.
constexpr int kWideTerms = 6;
void WideTerms(double u, double v, double t[kWideTerms]);

// One-sided Jacobi decomposition of the n x n matrix a (n <= 10): w = a v with mutually orthogonal
// columns, s their squared lengths, v the accumulated rotations. Prints a warning when the sweep limit
// was reached. Returns the number of sweeps run.
int SingularValueDecomposition(const double a[][10], double w[][10], double s[10], double v[][10], int n);

} // namespace astro
