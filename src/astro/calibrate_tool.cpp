// KVR_Calibrate's command line (see calibrate_tool.h).
#include "astro/calibrate_tool.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "astro/camera_calibration.h"
#include "astro/plate_fit.h"
#include "astro/sky_coords.h"
#include "astro/star_catalogue.h"
#include "platform/clock.h"

namespace astro {

namespace {

// Turns the command line into one of two jobs. A first argument of "stars" leads to Stars, which
// reads a CAL file and lists where catalogue stars fall in its image at a given time; otherwise
// options and FF paths are gathered into a CalibrationRequest that CalibrateCamera carries out.
// Results go to the out stream and complaints about the command line to err. The exit code is 0 on
// success, 1 when the work itself failed and 2 for a wrong command line.
const char kUsage[] =
    "Usage:\n"
    "  KVR_Calibrate --cal-folder DIR [options] FFFILE...\n"
    "      finds the stars of the FF files (their mean planes stacked), solves the field, fits the plate\n"
    "      polynomial and writes CALccc_YYYYMMDD_HHMMSS_mmm.txt into DIR (which holds CameraSites.txt)\n"
    "    --order N           polynomial order 1, 2 or 3 (default 3)\n"
    "    --guess AZ,EL,FOV,ROLL  first guess: azimuth and elevation of the centre, field width and roll\n"
    "                        (degrees) for fields a blind solve cannot do\n"
    "    --start-cal FILE    start from an existing CAL file of the camera\n"
    "    --camera N          camera number (default: from the FF file name)\n"
    "    --camera-map FILE   camera numbers of the peer network's stations for its FITS FF files\n"
    "                        (FF_<station>_....fits), one \"<station> <camera>\" a line\n"
    "    --mag M             faintest catalogue stars used (default 6.0)\n"
    "    --max-residual A    write no CAL file when the rms residual is above A arcminutes\n"
    "    --max-rms P         write no CAL file when the rms residual is above P pixels (default 1)\n"
    "    --min-stars N       ... when the fit uses fewer than N stars (default 40)\n"
    "    --min-quarter N     ... when a quarter of the image holds fewer than N of them (default 5)\n"
    "    --min-reach F       ... when in a quarter they reach less than F of the way to its corner\n"
    "                        (default 0.6)\n"
    "    --border N          pixels masked along the edges (default 8)\n"
    "    --text-top N, --text-bottom N  rows of burnt-in text masked at the top and bottom\n"
    "    --index-folder DIR  the plate solver's index files (default /usr/share/astrometry)\n"
    "  KVR_Calibrate stars CALFILE TIME [--mag M] [--zero M0] [--size WxH] [--motion]\n"
    "      lists \"column row amplitude\" of the catalogue stars in the field of CALFILE at TIME\n"
    "      (YYYY-MM-DDTHH:MM:SS[.mmm] UTC), for the simulated camera's stars= option; --motion adds\n"
    "      each star's motion as the sky turns (columns and rows a second)\n"
    "      (magnitude M0, default 4, is drawn 100 grey levels above the sky)\n";

// Returns the exit code 2 so that callers can print and leave in one statement. An empty problem
// prints the usage text alone.
int Usage(std::FILE* err, const std::string& problem) {
    if (!problem.empty()) std::fprintf(err, "KVR_Calibrate: %s\n", problem.c_str());
    std::fprintf(err, "%s", kUsage);
    return 2;
}

// Accepts the text only when all of it is one finite number within low to high, both ends
// included. "6.5x", "" and "nan" fail, and a failure leaves *v alone, so a default already there
// survives.
bool Number(const char* text, double low, double high, double* v) {
    char* end = nullptr;
    double d = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(d) || d < low || d > high) return false;
    *v = d;
    return true;
}

// argv[2] is the CAL file, argv[3] the time, and options start at argv[4].
int Stars(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (argc < 4) return Usage(err, "stars takes CALFILE TIME");
    int64_t micros;
    if (!platform::ParseIsoUtc(argv[3], &micros))
        return Usage(err, std::string("bad time \"") + argv[3] + "\"");
    capture::TimeStamp t;
    capture::TimeStampFromMicros(micros, &t);
    double mag = 6.0, zero = 4.0;
    // Zero stands for "no --size given" and is replaced once the CAL file has been read.
    int width = 0, height = 0;
    std::string indexFolder = kDefaultIndexFolder;
    bool motion = false;
    for (int i = 4; i < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--motion") {
            motion = true;
            // The loop steps by two for an option and its value, so a lone switch steps back one:
            // from 6 to 5, and then on to 7.
            --i; // a switch without a value
            continue;
        }
        if (i + 1 >= argc) return Usage(err, k + " needs a value");
        const char* v = argv[i + 1];
        // A value out of range fails the condition, falls through the other tests and ends at the
        // "bad option" message below.
        if (k == "--mag" && Number(v, -2, 20, &mag)) continue;
        if (k == "--zero" && Number(v, -5, 20, &zero)) continue;
        if (k == "--index-folder") {
            indexFolder = v;
            continue;
        }
        if (k == "--size" && std::sscanf(v, "%dx%d", &width, &height) == 2 && width >= 16 && height >= 16 &&
            width <= 8192 && height <= 8192)
            continue;
        return Usage(err, "bad option " + k + " " + v);
    }
    // The star table alone takes 1000 x 16 doubles, 128,000 bytes, so the record lives on the
    // heap.
    auto cal = std::make_unique<CalRecord>();
    std::FILE* f = std::fopen(argv[2], "r");
    // ParseCALfile only reports failure, whereas ReadCALfile would wait for Enter and end the
    // program.
    bool ok = f != nullptr && ParseCALfile(f, argv[2], cal.get());
    if (f != nullptr) std::fclose(f);
    if (!ok) {
        std::fprintf(err, "KVR_Calibrate: cannot read CAL file %s\n", argv[2]);
        return 1;
    }
    if (width == 0) {
        // Takes the plate centre as the middle of the image: a centre at 320, 240 gives 640 x 480.
        // A camera whose centre lies elsewhere needs --size.
        width = (int)std::lround(2 * cal->xCenter);
        height = (int)std::lround(2 * cal->yCenter);
    }
    double jd = capture::JulianDate(t);
    std::vector<CatalogueStar> catalogue;
    std::string error;
    const std::string index = DenseIndexFile(indexFolder);
    // The camera stands still while the sky turns, so the right ascension of its centre is worked
    // out for TIME, while the declination is used as stored. The factor turns radians into
    // degrees.
    double ra = FieldCenterRa(*cal, jd) * 57.29577951;
    // The empty test comes first, so the loader is not called without an index file; error is then
    // still empty, and the message below names the folder instead.
    if (index.empty() || !LoadCatalogueStars(index, ra, cal->decCenter, 89.0, mag, &catalogue, &error)) {
        std::fprintf(err, "KVR_Calibrate: %s\n",
                     index.empty() ? ("no index files in " + indexFolder).c_str() : error.c_str());
        return 1;
    }
    if (!motion) {
        std::fprintf(out, "# column row amplitude (catalogue stars to V %.1f through %s at %s)\n", mag,
                     argv[2], argv[3]);
        for (const StarSpot& s : CatalogueStarSpots(*cal, jd, catalogue, width, height, zero))
            std::fprintf(out, "%.3f %.3f %.2f\n", s.x, s.y, s.amplitude);
        return 0;
    }
    // The motion over the minute after TIME: the sky turns by 15 arcmin a minute, so over an hour the
    // straight line strays from the star's arc by under a pixel on cameras of a few arcmin a pixel.
    std::fprintf(out,
                 "# column row amplitude columns/s rows/s (catalogue stars to V %.1f through %s at %s)\n",
                 mag, argv[2], argv[3]);
    constexpr double kStepSeconds = 60.0;
    // RaDecToPixel takes no time, so the later moment has to sit in the record: this copy differs
    // from cal only in the right ascension of its centre.
    auto later = std::make_unique<CalRecord>(*cal);
    later->raCenterRad = FieldCenterRa(*cal, jd + kStepSeconds / 86400.0);
    for (const CatalogueStar& c : catalogue) {
        // Stars go in one at a time because the returned spots do not say which star they belong
        // to. A star without a spot is left out of the list.
        const std::vector<StarSpot> spot = CatalogueStarSpots(*cal, jd, {c}, width, height, zero);
        double x2, y2;
        if (spot.empty() ||
            !RaDecToPixel(*later, c.ra / 57.29577951308232, c.dec / 57.29577951308232, &x2, &y2))
            continue;
        // The rate is the pixel shift over the step divided by its seconds: 5 columns in 60 s
        // print as 0.08333.
        std::fprintf(out, "%.3f %.3f %.2f %.5f %.5f\n", spot[0].x, spot[0].y, spot[0].amplitude,
                     (x2 - spot[0].x) / kStepSeconds, (y2 - spot[0].y) / kStepSeconds);
    }
    return 0;
}

} // namespace

int CalibrateToolRun(int argc, char** argv, std::FILE* out, std::FILE* err) {
    // Without a peer reader the request carries a null readPeer.
    return CalibrateToolRunWithPeer(argc, argv, out, err, nullptr);
}

int CalibrateToolRunWithPeer(int argc, char** argv, std::FILE* out, std::FILE* err,
                             capture::PeerFFRead readPeer) {
    if (argc >= 2 && std::strcmp(argv[1], "stars") == 0) return Stars(argc, argv, out, err);
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fprintf(out, "%s", kUsage);
        return 0;
    }
    CalibrationRequest q;
    q.indexFolder = kDefaultIndexFolder;
    q.reader.readPeer = readPeer;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        // Anything not starting with "--" counts as an FF path, so paths and options may be mixed
        // in any order.
        if (k.rfind("--", 0) != 0) {
            q.ffPaths.push_back(k);
            continue;
        }
        if (i + 1 >= argc) return Usage(err, k + " needs a value");
        // The value is consumed whatever it looks like, so a guess may begin with a minus sign.
        const char* v = argv[++i];
        double d = 0;
        if (k == "--cal-folder") {
            q.calFolder = v;
            // The folder is kept with a closing slash, as FindLatestCalFile expects, so a file
            // name can be appended directly.
            if (!q.calFolder.empty() && q.calFolder.back() != '/') q.calFolder += '/';
        } else if (k == "--order" && Number(v, 1, 3, &d) && d == std::floor(d)) {
            // The floor test lets whole numbers through only: 2 is taken, while 2.5 ends at "bad
            // option".
            q.order = (int32_t)d;
        } else if (k == "--guess") {
            PointingGuess& g = q.guess;
            char extra;
            // The trailing %c catches leftover text: "180,45,60,0" converts four items,
            // "180,45,60,0x" five and is refused. The ranges are written as negated comparisons so
            // that NaN, which fails every comparison, is refused too.
            if (std::sscanf(v, "%lf,%lf,%lf,%lf%c", &g.azimuth, &g.elevation, &g.fovWidth, &g.roll, &extra) !=
                    4 ||
                !(g.elevation >= -5 && g.elevation <= 90) || !(g.fovWidth > 0.5 && g.fovWidth < 180) ||
                !std::isfinite(g.azimuth) || !std::isfinite(g.roll))
                return Usage(err, std::string("bad first guess \"") + v + "\" (AZ,EL,FOV,ROLL in degrees)");
            q.haveGuess = true;
        } else if (k == "--start-cal") {
            q.startCal = v;
        } else if (k == "--camera" && Number(v, 0, 999, &d) && d == std::floor(d)) {
            // At most 999, which fits the three camera digits of the CAL file name.
            q.camera = (int32_t)d;
        } else if (k == "--mag" && Number(v, -2, 20, &d)) {
            q.magLimit = d;
        } else if (k == "--max-residual" && Number(v, 0, 1e4, &d)) {
            q.maxResidualArcmin = d;
        } else if (k == "--max-rms" && Number(v, 0.01, 1e4, &d)) {
            q.limits.maxRmsPixels = d;
        } else if (k == "--min-stars" && Number(v, 0, 1e6, &d) && d == std::floor(d)) {
            q.limits.minStars = (int32_t)d;
        } else if (k == "--min-quarter" && Number(v, 0, 1e6, &d) && d == std::floor(d)) {
            q.limits.minQuarterStars = (int32_t)d;
        } else if (k == "--min-reach" && Number(v, 0, 1, &d)) {
            q.limits.minCornerReach = d;
        } else if (k == "--border" && Number(v, 0, 4096, &d)) {
            q.finder.border = (int32_t)d;
        } else if (k == "--text-top" && Number(v, 0, 4096, &d)) {
            q.finder.textTop = (int32_t)d;
        } else if (k == "--text-bottom" && Number(v, 0, 4096, &d)) {
            q.finder.textBottom = (int32_t)d;
        } else if (k == "--index-folder") {
            q.indexFolder = v;
        } else if (k == "--camera-map") {
            std::string message;
            // The map is read during parsing, so an unreadable one stops the run before any
            // calibration work.
            if (!capture::ReadCameraMap(v, &q.reader.cameras, &message)) return Usage(err, message);
        } else {
            // Reached by unknown options and by known ones whose value failed its check.
            return Usage(err, "bad option " + k + " " + v);
        }
    }
    // Required items are tested after the loop, since they may stand anywhere on the command line.
    if (q.calFolder.empty()) return Usage(err, "--cal-folder is needed");
    if (q.ffPaths.empty()) return Usage(err, "no FF file given");
    CalibrationOutcome o = CalibrateCamera(q, out);
    std::fprintf(out, "Time taken: %.2f s\n", o.seconds);
    // Success means that a CAL file was written; a run that ends without one returns 1, so scripts
    // can tell the difference.
    return o.written ? 0 : 1;
}

} // namespace astro
