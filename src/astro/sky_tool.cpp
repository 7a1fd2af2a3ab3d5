// The commands of KVR_Sky, the station's astronomy for an operator: the twilight crossings of a day at a
// site, the moon's position and phase, and where a pixel of a calibrated camera points. Times are UTC,
// written YYYY-MM-DDTHH:MM:SS[.mmm].
#include "astro/sky_tool.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "astro/cal_file.h"
#include "astro/sky_coords.h"
#include "astro/sun_moon.h"
#include "capture/time_stamp.h"
#include "platform/clock.h"

namespace astro {

namespace {

// Printed in two ways: Usage sends it to err after a bad command line, and the help command sends
// it to out. The operands shown here must agree with the argc test at the top of each command.
const char kUsage[] =
    "Usage:\n"
    "  KVR_Sky night DATE LAT LON ALT\n"
    "      when the sun sinks through altitude ALT and when it rises through it, within the UT day DATE\n"
    "      (YYYY-MM-DD); LAT, LON in degrees, longitude positive west; ALT in degrees (e.g. -12)\n"
    "  KVR_Sky moon TIME\n"
    "      the moon's right ascension and declination (degrees) and illuminated fraction at TIME\n"
    "  KVR_Sky pixel CALFILE TIME COL ROW\n"
    "      xi and eta (standard coordinates), right ascension, declination, azimuth and elevation\n"
    "      (degrees) of pixel COL, ROW of the camera calibrated by CALFILE at TIME\n"
    "Times are UTC: YYYY-MM-DDTHH:MM:SS[.mmm]\n";

// Returns the exit status 2 so that a command can complain and leave in one statement. A null
// problem prints the usage text alone, as when no command was given.
int Usage(std::FILE* err, const char* problem) {
    if (problem != nullptr) std::fprintf(err, "KVR_Sky: %s\n", problem);
    std::fprintf(err, "%s", kUsage);
    return 2;
}

// *value is written only on success.
bool ParseNumber(const char* text, double low, double high, double* value) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // strtod stops at the first character it can't use: end == text means there was no number at
    // all, and a character left at end means trailing text, as in "12x". The isfinite test is
    // needed because a NaN would pass both range comparisons.
    if (end == text || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    *value = v;
    return true;
}

// *ts may already be filled when this returns false, so callers must go by the result.
bool ParseTime(const char* text, capture::TimeStamp* ts) {
    int64_t micros;
    if (!platform::ParseIsoUtc(text, &micros)) return false;
    capture::TimeStampFromMicros(micros, ts);
    // A day that the month does not have (2011-02-30) is refused rather than moved into the next month.
    int year, month, day;
    // The date is read again as typed and compared with the one that came back from the
    // microseconds; a difference means that the conversion moved the day.
    return std::sscanf(text, "%4d-%2d-%2d", &year, &month, &day) == 3 && year == ts->year &&
           month == ts->month && day == ts->day;
}

// Writes no newline, so that Night can put two times on one line.
void PrintTime(std::FILE* out, double jd) {
    capture::TimeStamp t;
    capture::CalendarFromJulian(jd, &t);
    std::fprintf(out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                 t.second, t.millisecond);
}

int Night(int argc, char** argv, std::FILE* out, std::FILE* err) {
    // The count includes the program name and the command itself: 2 plus four operands.
    if (argc != 6) return Usage(err, "night takes DATE LAT LON ALT");
    // A bare date is the UT day that starts at its 0 h; a full time names the same day.
    std::string date = argv[2];
    // Ten characters is the length of YYYY-MM-DD. Text of another length goes to ParseTime
    // unchanged, which accepts or refuses it.
    if (date.size() == 10) date += "T00:00:00";
    capture::TimeStamp day;
    if (!ParseTime(date.c_str(), &day)) {
        std::fprintf(err, "KVR_Sky: bad date \"%s\" (expected YYYY-MM-DD)\n", argv[2]);
        return 2;
    }
    double lat, lon, alt;
    if (!ParseNumber(argv[3], -90.0, 90.0, &lat)) {
        std::fprintf(err, "KVR_Sky: bad latitude \"%s\" (degrees, -90 to 90)\n", argv[3]);
        return 2;
    }
    // The range takes both ways of writing a longitude: 350 and -10 name the same meridian.
    if (!ParseNumber(argv[4], -360.0, 360.0, &lon)) {
        std::fprintf(err, "KVR_Sky: bad longitude \"%s\" (degrees, positive west, -360 to 360)\n", argv[4]);
        return 2;
    }
    if (!ParseNumber(argv[5], -90.0, 90.0, &alt)) {
        std::fprintf(err, "KVR_Sky: bad sun altitude \"%s\" (degrees, -90 to 90)\n", argv[5]);
        return 2;
    }
    // SunsetSunrise wants the latitude and longitude in radians but the altitude in degrees, so
    // alt is passed without this factor.
    const double k = 3.141592654 / 180.0;
    double sinking, rising;
    SunCrossing crossing =
        SunsetSunrise(day.year, day.month, day.day, alt, lat * k, lon * k, &sinking, &rising);
    // The command line was good but there is no crossing, hence status 1 and not 2. The two times
    // are filled even then, with the moment of the sun's extreme, and must not be printed as
    // crossings.
    if (crossing == SunCrossing::AlwaysAbove) {
        std::fprintf(out, "The sun stays above %g degrees all day\n", alt);
        return 1;
    }
    if (crossing == SunCrossing::AlwaysBelow) {
        std::fprintf(out, "The sun stays below %g degrees all day\n", alt);
        return 1;
    }
    // Each crossing is brought into the UT day on its own, so the rising can be earlier than the
    // sinking: day fractions 0.75 and 0.2 print as 18:00 and then 04:48 of the same date.
    PrintTime(out, sinking);
    std::fprintf(out, " ");
    PrintTime(out, rising);
    std::fprintf(out, "\n");
    return 0;
}

int Moon(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (argc != 3) return Usage(err, "moon takes TIME");
    capture::TimeStamp t;
    if (!ParseTime(argv[2], &t)) {
        std::fprintf(err, "KVR_Sky: bad time \"%s\" (expected YYYY-MM-DDTHH:MM:SS[.mmm])\n", argv[2]);
        return 2;
    }
    double ra, dec, fraction;
    // The right ascension and declination come back in degrees, unlike most angles in
    // sky_coords.h, so they are printed unconverted.
    MoonPositionAndPhase(capture::JulianDate(t), &ra, &dec, &fraction);
    std::fprintf(out, "%.6f %.6f %.6f\n", ra, dec, fraction);
    return 0;
}

// The operands are checked before the calibration file is opened, so a bad time or pixel gives
// status 2 whether or not the file exists; trouble with the file gives 1.
int Pixel(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (argc != 6) return Usage(err, "pixel takes CALFILE TIME COL ROW");
    capture::TimeStamp t;
    if (!ParseTime(argv[3], &t)) {
        std::fprintf(err, "KVR_Sky: bad time \"%s\" (expected YYYY-MM-DDTHH:MM:SS[.mmm])\n", argv[3]);
        return 2;
    }
    double col, row;
    // Fractions of a pixel are accepted, and the value is not compared with the image size.
    if (!ParseNumber(argv[4], -1e6, 1e6, &col)) {
        std::fprintf(err, "KVR_Sky: bad column \"%s\"\n", argv[4]);
        return 2;
    }
    if (!ParseNumber(argv[5], -1e6, 1e6, &row)) {
        std::fprintf(err, "KVR_Sky: bad row \"%s\"\n", argv[5]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[2], "r");
    if (f == nullptr) {
        std::fprintf(err, "KVR_Sky: cannot open calibration file %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    auto cal = std::make_unique<CalRecord>();
    bool ok = ParseCALfile(f, argv[2], cal.get());
    // Closed before the result is looked at, so the failure return below leaves no open file.
    std::fclose(f);
    if (!ok) {
        std::fprintf(err, "KVR_Sky: calibration file %s has fitorder %ld; only 1, 2 and 3 are supported\n",
                     argv[2], (long)cal->fitorder);
        return 1;
    }
    // MeteorPosition divides by the frame rate even for frame 0, where a rate of 0 would give 0/0
    // and turn the sky angles into NaN. Written as a negation, the test also catches a rate that
    // is itself NaN.
    if (!(cal->frameRate > 0.0)) {
        std::fprintf(err, "KVR_Sky: calibration file %s gives no frame rate\n", argv[2]);
        return 1;
    }
    // TIME is taken as the exact moment, so the frame number is 0 and adds nothing to it.
    MeteorSkyPosition p = MeteorPosition(*cal, capture::JulianDate(t), 0.0, col, row);
    std::fprintf(out, "%.6f %.6f %.6f %.6f %.6f %.6f\n", p.xi, p.eta, p.ra, p.dec, p.azimuth, p.elevation);
    return 0;
}

} // namespace

// Picks the command by argv[1], which exists only once argc has been tested, and passes on the
// command's exit status.
int SkyToolRun(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (argc < 2) return Usage(err, nullptr);
    std::string command = argv[1];
    if (command == "night") return Night(argc, argv, out, err);
    if (command == "moon") return Moon(argc, argv, out, err);
    if (command == "pixel") return Pixel(argc, argv, out, err);
    if (command == "-h" || command == "--help" || command == "help") {
        std::fprintf(out, "%s", kUsage);
        return 0;
    }
    std::string problem = "unknown command \"" + command + "\"";
    return Usage(err, problem.c_str());
}

} // namespace astro
