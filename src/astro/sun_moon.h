// The sun and the moon for the run's two sky decisions: the twilight night window (when capture starts
// and how long it lasts) and the moon-in-field test that skips an FF file when a bright moon stands in
// the camera's field.
//
// The sun comes from a short low-precision series; the moon from the 60-term series for longitude,
// distance and latitude with the 63-term nutation series (series_tables.h). Angles in degrees unless a
// name says radians; Julian dates are UT except the ephemeris dates of Nutation and MoonPosition.
#pragma once
#include <cstdint>

#include "astro/cal_file.h"
#include "capture/time_stamp.h"

namespace astro {

// Geometric longitude of the sun, degrees in [0, 360), referred to the equinox of 2000.
double SunLongitude(double jd);

// Whether the sun crosses the altitude on the day asked for.
enum class SunCrossing {
    Crosses,     // sinks through the altitude and rises through it again
    AlwaysAbove, // never sinks through it: both times are the sun's lowest moment (local midnight)
    AlwaysBelow, // never rises through it: both times are the sun's highest moment (local noon)
};

// The moments, within the UT day that starts at 0 h of year-month-day, when the sun sinks through
// altitudeDeg (*sinking) and rises through it (*rising). Latitude and longitude (positive west) in
// radians. Accurate to minutes.
SunCrossing SunsetSunrise(int32_t year, int32_t month, int32_t day, double altitudeDeg, double latitudeRad,
                          double longitudeRad, double* sinking, double* rising);

// Nutation in longitude and in obliquity, degrees, at Julian ephemeris date jde.
void Nutation(double jde, double* nutationLongitude, double* nutationObliquity);

struct MoonPositionResult {
    double distance;  // km
    double latitude;  // ecliptic latitude
    double longitude; // apparent ecliptic longitude
    double x, y, z;   // geocentric rectangular coordinates, km
    double ra, dec;
    double phaseAngle;
};

// The moon at Julian ephemeris date jde, with the nutation in longitude (degrees) added to its longitude.
MoonPositionResult MoonPosition(double jde, double nutationLongitude);

// Right ascension and declination (degrees) and illuminated fraction (0..1) of the moon at UT date jd.
void MoonPositionAndPhase(double jd, double* ra, double* dec, double* fraction);

// The moon-in-field test of the detection worker for an FF file of Julian date jFile (from its name):
// true when the moon is closer to the camera's field centre than half the field height and brighter
// than moonThreshold (illuminated fraction); the two skip messages are then printed. An uncalibrated
// camera (fovHeight 0) never has the moon in its field.
bool MoonInField(const CalRecord& cal, double jFile, double moonThreshold);

// The sun's lowest and highest altitude (degrees) on the date at the latitude (radians), with the
// declination of 0 h UT of the date that SunsetSunrise uses: the sun sinks through an altitude on that
// date exactly when the altitude lies between the two.
void SunAltitudeRange(int32_t year, int32_t month, int32_t day, double latitudeRad, double* lowestDeg,
                      double* highestDeg);

// The twilight night window of a capture run started at T0 (Julian date J0), for a sun altitude in
// degrees (negative) at camera 1's site (radians, longitude positive west). The night is the one of T0's
// date, at any latitude where the sun sinks through the altitude and rises through it again that day.
struct NightWindow {
    bool refuse;            // the sun does not cross the altitude on that date: print both lines, exit 27
    const char* message;    // console and capture-log line when refused, else nullptr
    char advice[256];       // the line after it when refused: the sun's extreme and an altitude that works
    double workingAltitude; // when refused: a whole-degree sun altitude below the horizon that gives a
                            // night on that date, 0 when none does
    double lowestSunAltitude, highestSunAltitude; // when refused: degrees, on that date
    double nightStart;                            // Julian date when capture starts
    double nightEnd;                              // Julian date when the night ends
    double durationSeconds;                       // length of the night
    double waitSeconds;                           // from J0 to nightStart, 0 when the night has begun
};

NightWindow ComputeNightWindow(const capture::TimeStamp& T0, double J0, double sunAltitude,
                               double siteLatitude, double siteLongitude);

} // namespace astro
