// Sidereal time and the conversions between a camera's standard coordinates, equatorial coordinates
// (right ascension, declination) and horizontal coordinates (azimuth from north through east,
// elevation) at a site.
//
// Angles are radians unless a name or comment says degrees; Julian dates are UT days. Longitudes count
// positive west, so the local sidereal time is the Greenwich sidereal time minus the longitude.
#pragma once

#include "astro/cal_file.h"

namespace astro {

// Mean sidereal time in degrees, [0, 360), at Julian date jd, for longitudeDeg (0 gives Greenwich).
double GreenwichSiderealTime(double jd, double longitudeDeg);

// Right ascension in [0, 2 pi] and declination of standard coordinates (xi, eta) around (a0, d0).
void StandardToRaDec(double xi, double eta, double a0, double d0, double* ra, double* dec);

// Azimuth in (0, 2 pi] and elevation of (ra, dec) at latitude phi and local sidereal time lst.
void RaDecToAzEl(double ra, double dec, double phi, double lst, double* azimuth, double* elevation);

// Angle in [0, pi] between two directions.
double AngularSeparation(double ra1, double dec1, double ra2, double dec2);

// Right ascension of a fixed camera's field centre at Julian date jd (radians): the calibrated centre
// carried along at the sidereal rate.
double FieldCenterRa(const CalRecord& cal, double jd);

// Sky position of one measured meteor point. Angles in degrees (radians times 57.29577951), as the
// detection log keeps them; xi and eta as the plate polynomial gives them.
struct MeteorSkyPosition {
    double xi, eta;
    double ra, dec;
    double azimuth, elevation;
};

// The meteor position chain for the point at column x, row y of frame f (the frame number within the
// block, half-frame offset included) of an FF file whose name gives Julian date jFile.
MeteorSkyPosition MeteorPosition(const CalRecord& cal, double jFile, double f, double x, double y);

} // namespace astro
