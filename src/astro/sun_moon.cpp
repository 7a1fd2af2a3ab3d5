// The sun's longitude and its crossings of a twilight altitude, the twilight night window of a capture
// run, the nutation, the moon's position and phase, and the moon-in-field test of the detection worker.
#include "astro/sun_moon.h"

#include <cmath>
#include <cstdio>

#include "astro/series_tables.h"
#include "astro/sky_coords.h"

namespace astro {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

// Into [0, 360) by whole turns (fmod is exact, as repeated addition or subtraction would be).
double Reduce360(double a) {
    if (!std::isfinite(a)) return a;
    a = std::fmod(a, 360.0);
    while (a < 0.0) a += 360.0;
    while (a >= 360.0) a -= 360.0;
    return a;
}

// Into [0, 360] by adding 360 while below 0 and subtracting 360 while above 360.
double Reduce360Closed(double a) {
    if (!std::isfinite(a)) return a;
    a = std::fmod(a, 360.0);
    while (a < 0.0) a += 360.0;
    while (a > 360.0) a -= 360.0;
    return a;
}

// Fraction of a day into [0, 1] by whole days. A value far from the day (only from a site longitude
// far out of range) is first brought near it at once: adding or taking away 1 at a time would never end
// once the value is too large for 1 to change it.
double ReduceDay(double f) {
    if (!std::isfinite(f)) return f;
    if (std::fabs(f) > 4.0) f -= std::floor(f);
    while (f < 0.0) f += 1.0;
    while (f > 1.0) f -= 1.0;
    return f;
}

const char kTwilightRefused[] = " ERROR ===> Twilight calculation does not work above certain latitudes\n";

} // namespace

double SunLongitude(double jd) {
    int32_t year, month, day, hour, minute, second, millisecond;
    capture::CalendarFromJulian(jd, &year, &month, &day, &hour, &minute, &second, &millisecond);
    double t = (jd - 2451545.0) / 36525.0;
    double l0 = Reduce360(280.46645 + 36000.76983 * t + 0.0003032 * t * t);
    double m = Reduce360(357.5291 + 35999.0503 * t - 0.0001559 * t * t - 1.236e-7 * t * t * t);
    double mr = m * kRad;
    double c = (1.9146 - 0.004817 * t - 0.000014 * t * t) * std::sin(mr) +
               (0.019993 - 0.000101 * t) * std::sin(2.0 * mr) + 0.00029 * std::sin(3.0 * mr);
    return Reduce360(l0 + c - 0.01397 * (year - 2000));
}

namespace {

constexpr double kSunDegToRad = 0.017453292522222223;
constexpr double kSunObliquity = 0.4090877234283667; // radians

// The sun's longitude and declination (radians) at 0 h UT of the date, the one moment the crossings of
// a date are computed for.
void SunAtDate(int32_t year, int32_t month, int32_t day, double* lambda, double* declination) {
    double j0 = capture::JulianDate(year, month, day, 0, 0, 0, 0);
    *lambda = SunLongitude(j0) * kSunDegToRad;
    *declination = std::asin(std::sin(kSunObliquity) * std::sin(*lambda));
}

} // namespace

void SunAltitudeRange(int32_t year, int32_t month, int32_t day, double latitudeRad, double* lowestDeg,
                      double* highestDeg) {
    double lambda, declination;
    SunAtDate(year, month, day, &lambda, &declination);
    // At the hour angles pi and 0: sin(altitude) = sin(lat) sin(dec) -/+ cos(lat) cos(dec).
    double a = std::sin(latitudeRad) * std::sin(declination);
    double b = std::cos(latitudeRad) * std::cos(declination);
    *lowestDeg = std::asin(std::fmax(-1.0, std::fmin(1.0, a - b))) / kSunDegToRad;
    *highestDeg = std::asin(std::fmax(-1.0, std::fmin(1.0, a + b))) / kSunDegToRad;
}

SunCrossing SunsetSunrise(int32_t year, int32_t month, int32_t day, double altitudeDeg, double latitudeRad,
                          double longitudeRad, double* sinking, double* rising) {
    const double k = kSunDegToRad;
    double j0 = capture::JulianDate(year, month, day, 0, 0, 0, 0);
    double lambda, declination;
    SunAtDate(year, month, day, &lambda, &declination);
    const double epsilon = kSunObliquity;
    double cosH = (std::sin(altitudeDeg * k) - std::sin(latitudeRad) * std::sin(declination)) /
                  (std::cos(latitudeRad) * std::cos(declination));
    // Where the sun does not reach the altitude the arc cosine has no value: the hour angle is taken at
    // the sun's extreme (0 when it stays below, pi when it stays above), so both crossings fall on that
    // moment and the caller learns which case it is.
    SunCrossing crossing = SunCrossing::Crosses;
    if (cosH > 1.0) {
        crossing = SunCrossing::AlwaysBelow;
        cosH = 1.0;
    } else if (cosH < -1.0) {
        crossing = SunCrossing::AlwaysAbove;
        cosH = -1.0;
    }
    double h = std::acos(cosH);
    double ra = std::atan2(std::sin(lambda) * std::cos(epsilon), std::cos(lambda));
    double b = ra + longitudeRad - GreenwichSiderealTime(j0, 0.0) * k;
    double f1 = ReduceDay((b + h) / k / 360.0);
    double f2 = ReduceDay((b - h) / k / 360.0);
    *sinking = j0 + f1;
    *rising = j0 + f2;
    return crossing;
}

void Nutation(double jde, double* nutationLongitude, double* nutationObliquity) {
    double t = (jde - 2451545.0) / 36525.0;
    double t2 = t * t, t3 = t2 * t;
    double d = Reduce360(297.85036 + 445267.11148 * t - 0.0019142 * t2 + t3 / 189474.0);
    double m = Reduce360(357.52772 + 35999.05034 * t - 0.0001603 * t2 - t3 / 300000.0);
    double mp = Reduce360(134.96298 + 477198.867398 * t + 0.0086972 * t2 + t3 / 56250.0);
    double f = Reduce360(93.27191 + 483202.017538 * t - 0.0036825 * t2 + t3 / 327270.0);
    double om = Reduce360(125.04452 - 1934.136261 * t + 0.0020708 * t2 + t3 / 450000.0);
    const double rad = 4.0 * std::atan(1.0) / 180.0;
    double psi = 0.0, eps = 0.0;
    for (const NutationTerm& r : kNutationTerms) {
        double arg = (r.d * d + r.m * m + r.mp * mp + r.f * f + r.om * om) * rad;
        psi += (r.psi + r.psiRate * t) * std::sin(arg);
        eps += (r.eps + r.epsRate * t) * std::cos(arg);
    }
    *nutationLongitude = psi * 0.0001 / 3600.0;
    *nutationObliquity = eps * 0.0001 / 3600.0;
}

MoonPositionResult MoonPosition(double jde, double nutationLongitude) {
    double t = (jde - 2451545.0) / 36525.0;
    double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    double lp =
        Reduce360Closed(218.3164477 + 481267.88123421 * t - 0.0015786 * t2 + t3 / 538841.0 - t4 / 65194000.0);
    double d =
        Reduce360Closed(297.8501921 + 445267.1114034 * t - 0.0018819 * t2 + t3 / 545868.0 - t4 / 113065000.0);
    double mp =
        Reduce360Closed(134.9633964 + 477198.8675055 * t + 0.0087414 * t2 + t3 / 69699.0 - t4 / 14712000.0);
    double f =
        Reduce360Closed(93.272095 + 483202.0175233 * t - 0.0036539 * t2 - t3 / 3526000.0 + t4 / 863310000.0);
    double m = Reduce360Closed(357.5291092 + 35999.0502909 * t - 0.0001536 * t2 + t3 / 24490000.0);
    double a1 = 119.75 + 131.849 * t;
    double a2 = 53.09 + 479264.29 * t;
    double a3 = 313.45 + 481266.484 * t;
    double e = 1.0 - 0.002516 * t - 0.0000074 * t2;
    auto eFactor = [e](int32_t multiplierM) {
        return (multiplierM == 1 || multiplierM == -1)   ? e
               : (multiplierM == 2 || multiplierM == -2) ? e * e
                                                         : 1.0;
    };

    double sigmaL = 0.0, sigmaR = 0.0, sigmaB = 0.0;
    for (const MoonLongitudeDistanceTerm& r : kMoonLongitudeDistanceTerms) {
        double arg = (r.d * d + r.m * m + r.mp * mp + r.f * f) * kRad;
        double ef = eFactor(r.m);
        sigmaL += ef * r.l * std::sin(arg);
        sigmaR += ef * r.r * std::cos(arg);
    }
    for (const MoonLatitudeTerm& r : kMoonLatitudeTerms) {
        double arg = (r.d * d + r.m * m + r.mp * mp + r.f * f) * kRad;
        sigmaB += eFactor(r.m) * r.b * std::sin(arg);
    }
    sigmaL += 3958.0 * std::sin(a1 * kRad) + 1962.0 * std::sin((lp - f) * kRad) + 318.0 * std::sin(a2 * kRad);
    sigmaB += -2235.0 * std::sin(lp * kRad) + 382.0 * std::sin(a3 * kRad) +
              175.0 * std::sin((a1 - f) * kRad) + 175.0 * std::sin((a1 + f) * kRad) +
              127.0 * std::sin((lp - mp) * kRad) - 115.0 * std::sin((lp + mp) * kRad);

    MoonPositionResult p;
    p.distance = 385000.56 + sigmaR / 1000.0;
    p.longitude = Reduce360Closed(lp + sigmaL / 1000000.0 + nutationLongitude);
    p.latitude = sigmaB / 1000000.0;
    double lambda = p.longitude * kRad, beta = p.latitude * kRad;
    p.x = p.distance * std::cos(beta) * std::cos(lambda);
    p.y = p.distance * std::cos(beta) * std::sin(lambda);
    p.z = p.distance * std::sin(beta);

    double epsilon = (23.4392911 - 0.0130041666 * t - 1.63888889e-7 * t2 + 5.03611111e-7 * t3) * kRad;
    double ra = std::atan2(std::cos(epsilon) * std::sin(lambda) - std::tan(beta) * std::sin(epsilon),
                           std::cos(lambda)) /
                kRad;
    if (ra < 0.0) ra += 360.0;
    if (ra > 360.0) ra -= 360.0;
    p.ra = ra;
    p.dec = std::asin(std::cos(epsilon) * std::sin(beta) +
                      std::sin(lambda) * std::sin(epsilon) * std::cos(beta)) /
            kRad;

    double phase = 180.0 - d - 6.289 * std::sin(mp * kRad) + 2.1 * std::sin(m * kRad) -
                   1.274 * std::sin((2.0 * d - mp) * kRad) - 0.658 * std::sin(2.0 * d * kRad) -
                   0.214 * std::sin(2.0 * mp * kRad) - 0.11 * std::sin(d * kRad);
    if (phase < 0.0) phase += 360.0;
    if (phase > 360.0) phase -= 360.0;
    p.phaseAngle = phase;
    return p;
}

void MoonPositionAndPhase(double jd, double* ra, double* dec, double* fraction) {
    double jde = jd + 0.0007660185185185185;
    double nutationLongitude, nutationObliquity;
    Nutation(jde, &nutationLongitude, &nutationObliquity);
    MoonPositionResult p = MoonPosition(jde, nutationLongitude);
    *ra = p.ra;
    *dec = p.dec;
    *fraction = (1.0 + std::cos(p.phaseAngle * 3.14159265359 / 180.0)) * 0.5;
}

bool MoonInField(const CalRecord& cal, double jFile, double moonThreshold) {
    double ra, dec, fraction;
    MoonPositionAndPhase(jFile, &ra, &dec, &fraction);
    double separation = AngularSeparation(ra * 3.141592654 / 180.0, dec * 3.141592654 / 180.0,
                                          FieldCenterRa(cal, jFile), cal.decCenterRad);
    bool inField = separation < cal.fovHeight * 0.5 * 3.141592654 / 180.0 && fraction > moonThreshold;
    if (inField)
        std::printf("\n The Moon is within the FOV and fraction illuminated %4.2lf > threshold %4.2lf\n"
                    " This file will not be reprocessed for detection - skipping to next FF\n",
                    fraction, moonThreshold);
    return inField;
}

namespace {

// The refusal's second line: what the sun does on that date at that latitude, and a sun altitude that
// would give the date a night (a whole degree strictly between the sun's lowest and highest altitudes,
// below the horizon), or that none does.
void RefusalAdvice(NightWindow* w, const capture::TimeStamp& T0, double sunAltitude, double latitudeRad,
                   SunCrossing crossing) {
    double lowest, highest;
    SunAltitudeRange(T0.year, T0.month, T0.day, latitudeRad, &lowest, &highest);
    w->lowestSunAltitude = lowest;
    w->highestSunAltitude = highest;
    double latitude = latitudeRad / kSunDegToRad;
    char where[64];
    std::snprintf(where, sizeof where, "%04d-%02d-%02d at latitude %.2f %s", T0.year, T0.month, T0.day,
                  std::fabs(latitude), latitude < 0 ? "S" : "N");
    if (crossing == SunCrossing::AlwaysAbove) {
        double works = std::floor(lowest) + 1.0;
        if (works <= -1.0 && works < highest) {
            w->workingAltitude = works;
            std::snprintf(w->advice, sizeof w->advice,
                          " The sun does not sink to %.1f degrees on %s (its lowest is %.1f degrees): a sun "
                          "altitude of %.0f or higher gives a night\n",
                          sunAltitude, where, lowest, works);
        } else {
            std::snprintf(w->advice, sizeof w->advice,
                          " The sun does not sink to %.1f degrees on %s (its lowest is %.1f degrees): no sun "
                          "altitude below the horizon gives a night; run for a set number of hours\n",
                          sunAltitude, where, lowest);
        }
        return;
    }
    double works = std::ceil(highest) - 1.0;
    w->workingAltitude = works;
    std::snprintf(w->advice, sizeof w->advice,
                  " The sun stays below %.1f degrees all day on %s (its highest is %.1f degrees): a sun "
                  "altitude of %.0f or lower gives a night, or run for a set number of hours\n",
                  sunAltitude, where, highest, works);
}

} // namespace

NightWindow ComputeNightWindow(const capture::TimeStamp& T0, double J0, double sunAltitude,
                               double siteLatitude, double siteLongitude) {
    NightWindow w{};
    double s, e;
    SunCrossing crossing =
        SunsetSunrise(T0.year, T0.month, T0.day, sunAltitude, siteLatitude, siteLongitude, &s, &e);
    if (crossing != SunCrossing::Crosses) {
        // Only a date on which the sun really sinks through the altitude and rises through it again has
        // a night to capture: a white night (or a polar day) and a polar night are refused, with what
        // would work.
        w.refuse = true;
        w.message = kTwilightRefused;
        RefusalAdvice(&w, T0, sunAltitude, siteLatitude, crossing);
        return w;
    }
    double nightEnd;
    if (J0 < e - 1.0) {
        nightEnd = e - 1.0;
        while (nightEnd - 1.0 > J0) nightEnd -= 1.0;
    } else {
        nightEnd = e;
        while (nightEnd < J0) nightEnd += 1.0;
    }
    double nightStart = s;
    while (nightStart < nightEnd - 1.0) nightStart += 1.0;
    while (nightStart > nightEnd) nightStart -= 1.0;
    w.nightStart = nightStart;
    w.nightEnd = nightEnd;
    w.durationSeconds = (nightEnd - nightStart) * 86400.0;
    w.waitSeconds = nightStart > J0 ? (nightStart - J0) * 86400.0 : 0.0;
    return w;
}

} // namespace astro
