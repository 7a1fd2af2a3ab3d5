// Sidereal time, standard -> equatorial -> horizontal coordinates, angular separation, and the meteor
// position chain that places every measured meteor point on the sky.
#include "astro/sky_coords.h"

#include <cmath>

#include "astro/plate_poly.h"

namespace astro {

namespace {
constexpr double kSiderealRadPerDay = 6.300387726895508;
constexpr double kSiderealRadPerSecond = 7.292115424647578e-05;
constexpr double kDegPerRad = 57.29577951;
} // namespace

double GreenwichSiderealTime(double jd, double longitudeDeg) {
    double d = jd - 2451545.0;
    double t = d / 36525.0;
    double theta =
        280.46061837 + 360.98564736629 * d + 0.000387933 * t * t - t * t * t / 38710000.0 - longitudeDeg;
    // fmod is exact, so it gives what repeated subtraction would; it also keeps huge dates quick. A value
    // that is not finite is returned as it is (the loops would never end on it).
    if (!std::isfinite(theta)) return theta;
    theta = std::fmod(theta, 360.0);
    while (theta < 0.0) theta += 360.0;
    while (theta >= 360.0) theta -= 360.0;
    return theta;
}

void StandardToRaDec(double xi, double eta, double a0, double d0, double* ra, double* dec) {
    *dec = std::asin((std::sin(d0) + eta * std::cos(d0)) / std::sqrt(1.0 + xi * xi + eta * eta));
    double a = a0 - std::atan2(xi, std::cos(d0) - eta * std::sin(d0));
    if (std::isfinite(a)) {
        a = std::fmod(a, 6.283185308);
        while (a < 0.0) a += 6.283185308;
        while (a > 6.283185308) a -= 6.283185308;
    }
    *ra = a;
}

void RaDecToAzEl(double ra, double dec, double phi, double lst, double* azimuth, double* elevation) {
    double h = lst - ra;
    if (std::isfinite(h)) {
        h = std::remainder(h, 6.28318530718);
        while (h < -3.14159265359) h += 6.28318530718;
        while (h > 3.14159265359) h -= 6.28318530718;
    }
    *azimuth =
        std::atan2(std::sin(h), std::cos(h) * std::sin(phi) - std::tan(dec) * std::cos(phi)) + 3.141592654;
    double x = std::sin(dec) * std::sin(phi) + std::cos(dec) * std::cos(phi) * std::cos(h);
    if (x > 1.0) x = 1.0;
    if (x < -1.0) x = -1.0;
    *elevation = std::asin(x);
}

double AngularSeparation(double ra1, double dec1, double ra2, double dec2) {
    double c = std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    return std::acos(c);
}

double FieldCenterRa(const CalRecord& cal, double jd) {
    return cal.raCenterRad + (jd - capture::JulianDate(cal.calTime)) * kSiderealRadPerDay;
}

MeteorSkyPosition MeteorPosition(const CalRecord& cal, double jFile, double f, double x, double y) {
    MeteorSkyPosition p;
    Polyxy2Standard(cal, &p.xi, &p.eta, x, y);
    double centerRa = FieldCenterRa(cal, jFile) + f * kSiderealRadPerSecond / cal.frameRate;
    double ra, dec;
    StandardToRaDec(p.xi, p.eta, centerRa, cal.decCenterRad, &ra, &dec);
    double lst = GreenwichSiderealTime(jFile + f / cal.frameRate / 86400.0, cal.longitude) / kDegPerRad;
    double az, el;
    RaDecToAzEl(ra, dec, cal.latitude / kDegPerRad, lst, &az, &el);
    p.ra = ra * kDegPerRad;
    p.dec = dec * kDegPerRad;
    p.azimuth = az * kDegPerRad;
    p.elevation = el * kDegPerRad;
    return p;
}

} // namespace astro
