// The calibration of one camera from its FF files (see camera_calibration.h).
#include "astro/camera_calibration.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "astro/astrometry_solver.h"
#include "astro/cal_writer.h"
#include "astro/camera_sites.h"
#include "astro/plate_poly.h"
#include "astro/sky_coords.h"
#include "astro/star_catalogue.h"
#include "capture/four_product.h"

namespace astro {

namespace {

// Turns the stacked mean planes of one camera's FF files into a plate model and writes it as a CAL
// file. CalibrateCamera runs the steps in a fixed order: stack, site lookup, star search, first
// model, catalogue, match and fit, time correction, limits, write. One heap-allocated CalRecord
// carries the model through: a first model fills it, the fit refines it in place and the summary
// completes it. Failures go through Fail and leave before the write, so a CAL file appears only at
// the very end. Angles inside the formulas are radians, while requests, catalogue positions and
// printed values are degrees.
constexpr double kPi = 3.14159265358979323846;
// Multiplying by this turns degrees into radians and dividing by it turns radians into degrees;
// both uses occur below.
constexpr double kDeg = kPi / 180.0;
// The Earth's turn against the stars in radians per second, about 15.04 arcseconds of right
// ascension each second.
constexpr double kSiderealRadPerSecond = 7.292115424647578e-05;

// A private folder for the solver's files, removed with everything in it when the calibration ends.
struct WorkFolder {
    // Stays empty when the folder could not be made; the solver branch tests this before it
    // starts, and the destructor then removes nothing.
    std::string path;
    WorkFolder() {
        std::error_code ec;
        std::string base = std::filesystem::temp_directory_path(ec).string() + "/kvr_calibrate_XXXXXX";
        // mkdtemp writes the chosen letters over the X's in place, so it needs a writable buffer
        // with its own terminating zero.
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) path = name.data();
    }
    ~WorkFolder() {
        // The error_code form keeps a failed removal from throwing out of a destructor, which
        // would end the program.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// The averaged image, with what is needed later from the files: camera, time and block length are
// those of the first file, and the other files must agree with its camera and size.
struct Stack {
    int32_t width = 0, height = 0;
    std::vector<float> mean;
    capture::TimeStamp time{};
    int32_t camera = -1;
    int32_t framesPerBlock = 1; // of the first file
};

// Adds up the mean planes of all files and divides once at the end, so each file weighs the same.
// One FourProduct is reused for every file, and each way out after its setup has to call
// FourProduct_MemFree, since unique_ptr releases only the struct itself. On false, error is set
// and the stack may be half filled.
bool ReadStack(const std::vector<std::string>& paths, const capture::FFReader& reader, Stack* s,
               std::string* error) {
    auto fp = std::make_unique<capture::FourProduct>();
    capture::FourProduct_MemClear(fp.get());
    int files = 0;
    for (const std::string& path : paths) {
        capture::FFReadResult r = capture::ReadAnyFF(&reader, path.c_str(), fp.get());
        if (r == capture::kFFReadNoCamera) {
            *error = capture::NoCameraMessage(path.c_str());
            capture::FourProduct_MemFree(fp.get());
            return false;
        }
        if (r != capture::kFFReadOk) {
            *error = "cannot read FF file " + path + ": " + capture::FFReadResultText(r);
            capture::FourProduct_MemFree(fp.get());
            return false;
        }
        // The parser's result is not tested here: where it sets nothing, camera stays -1 and the
        // time stays zero, and CalibrateCamera's later checks on date and camera number turn those
        // away.
        int32_t camera = -1, frame = 0;
        capture::TimeStamp time{};
        capture::ParseAnyFFname(&reader, path.c_str(), &camera, &time, &frame);
        if (files == 0) {
            s->width = fp->ncols;
            s->height = fp->nrows;
            // The cast comes before the multiplication, so that the product is formed in size_t
            // and not in 32 bits.
            s->mean.assign((size_t)s->width * s->height, 0.0f);
            s->camera = camera;
            // The file stores the exponent of the frame count: 8 gives 1 << 8 = 256 frames.
            s->framesPerBlock = 1 << fp->framecount_powerof2;
            s->time = time;
        } else if (camera != s->camera) {
            // Two cameras' skies stacked would show each star twice, at two places.
            *error = "FF file " + path + " is of camera " + std::to_string(camera) +
                     ", the first file of camera " + std::to_string(s->camera) +
                     ": the files of two cameras cannot be calibrated together";
            capture::FourProduct_MemFree(fp.get());
            return false;
        } else if (fp->ncols != s->width || fp->nrows != s->height) {
            *error = "FF file " + path + " is not the size of the first file";
            capture::FourProduct_MemFree(fp.get());
            return false;
        }
        // Reads the plane as one run of width * height values, which holds only because the size
        // check above has passed for this file.
        for (size_t i = 0; i < s->mean.size(); ++i) s->mean[i] += fp->avePixel[0][i];
        files++;
    }
    capture::FourProduct_MemFree(fp.get());
    if (files == 0) {
        *error = "no FF file given";
        return false;
    }
    for (float& v : s->mean) v /= (float)files;
    return true;
}

// The first model from the solver's tangent-plane solution, plate centre moved to the image centre.
void ModelFromWcs(const WcsSolution& w, int32_t width, int32_t height, CalRecord* cal) {
    cal->raCenter = w.crval1;
    cal->decCenter = w.crval2;
    cal->raCenterRad = w.crval1 * kDeg;
    cal->decCenterRad = w.crval2 * kDeg;
    double a = -w.cd11 * kDeg, b = w.cd12 * kDeg, c = w.cd21 * kDeg, d = -w.cd22 * kDeg;
    cal->xCenter = width / 2.0;
    cal->yCenter = height / 2.0;
    // The offset of the image centre from the solver's reference pixel, right and up. With width
    // 1280 and crpix1 601, dx = 640 - 600 = 40 pixels.
    double dx = cal->xCenter - (w.crpix1 - 1.0), dy = (w.crpix2 - 1.0) - cal->yCenter;
    std::memset(cal->xiCoef, 0, sizeof cal->xiCoef);
    std::memset(cal->etaCoef, 0, sizeof cal->etaCoef);
    // The tangent point stays at crval, so the constant terms hold where the image centre lies on
    // that plane. Leaving them out would shift the whole field by dx, dy.
    cal->xiCoef[0] = a * dx + b * dy;
    cal->etaCoef[0] = c * dx + d * dy;
    cal->xiCoef[1] = a;
    cal->xiCoef[2] = b;
    cal->etaCoef[1] = c;
    cal->etaCoef[2] = d;
    cal->fitorder = 1;
}

// Angular radius (degrees) from the plate centre to the farthest image corner under the model.
double FieldRadius(const CalRecord& cal, int32_t width, int32_t height) {
    double r = 0, ra0, dec0;
    // The centre goes through the model too instead of being taken from raCenterRad, because
    // non-zero constant terms put the image centre away from the tangent point.
    PixelToRaDec(cal, cal.xCenter, cal.yCenter, &ra0, &dec0);
    const double corners[4][2] = {
        {0, 0}, {(double)width, 0}, {0, (double)height}, {(double)width, (double)height}};
    for (const auto& c : corners) {
        double ra, dec;
        PixelToRaDec(cal, c[0], c[1], &ra, &dec);
        r = std::max(r, AngularSeparation(ra0, dec0, ra, dec) / kDeg);
    }
    return r;
}

// Records the reason in the outcome and prints it; written is left at its default false. The
// caller still has to return finish() itself, as this does not end the calibration.
std::string Fail(CalibrationOutcome* o, const std::string& message, std::FILE* out) {
    o->message = message;
    std::fprintf(out, "KVR_Calibrate: %s; no CAL file written\n", message.c_str());
    return message;
}

} // namespace

// Counts only stars the fit kept, so rejected pairs cannot make a field look covered. Reach is the
// plain distance from the centre over the centre-to-corner distance. In a 1280 x 720 image a star
// at (100, 100) is 599 of 734 pixels out, giving quarter 0 a reach of 0.82.
FieldSpread MeasureSpread(const PlateFitReport& report, int32_t width, int32_t height) {
    FieldSpread f;
    const double cx = width / 2.0, cy = height / 2.0, corner = std::hypot(cx, cy);
    for (const PlateStar& p : report.stars) {
        if (!p.used) continue;
        // Right adds 1 and bottom adds 2, matching the order of kQuarter in FailedLimits; a star
        // exactly on a centre line counts as right or bottom.
        int q = (p.x < cx ? 0 : 1) + (p.y < cy ? 0 : 2);
        f.quarterStars[q]++;
        f.cornerReach[q] = std::max(f.cornerReach[q], std::hypot(p.x - cx, p.y - cy) / corner);
    }
    return f;
}

// Collects every failed limit rather than stopping at the first, so the operator sees them
// together. An empty result is the pass signal that CalibrateCamera tests.
std::string FailedLimits(const PlateFitReport& report, const FieldSpread& spread, const FitLimits& limits) {
    std::string failed;
    char text[160];
    auto add = [&](const char* t) { failed += (failed.empty() ? "" : ", ") + std::string(t); };
    // Written as a negated <= so that a residual that is not a number fails as well; a plain >
    // would let it pass.
    if (!(report.rmsPixels <= limits.maxRmsPixels)) {
        std::snprintf(text, sizeof text, "residual %.2f pixels rms above the limit %.2f", report.rmsPixels,
                      limits.maxRmsPixels);
        add(text);
    }
    if (report.used < limits.minStars) {
        std::snprintf(text, sizeof text, "%d stars used, fewer than the limit %d", (int)report.used,
                      (int)limits.minStars);
        add(text);
    }
    static const char* const kQuarter[4] = {"top left", "top right", "bottom left", "bottom right"};
    for (int q = 0; q < 4; ++q) {
        // A quarter short of stars is reported for its count alone; its reach is looked at only
        // once the count is met.
        if (spread.quarterStars[q] < limits.minQuarterStars) {
            std::snprintf(text, sizeof text, "%d stars in the %s quarter, fewer than the limit %d",
                          (int)spread.quarterStars[q], kQuarter[q], (int)limits.minQuarterStars);
            add(text);
        } else if (spread.cornerReach[q] < limits.minCornerReach) {
            std::snprintf(text, sizeof text,
                          "stars reach %.2f of the way to the %s corner, less than the limit %.2f",
                          spread.cornerReach[q], kQuarter[q], limits.minCornerReach);
            add(text);
        }
    }
    return failed;
}

// The usual horizon-to-equator rotation: declination from its sine, then the hour angle h, then
// right ascension as lst - h. Due east on the horizon (azimuth 90, elevation 0) gives declination
// 0 and h = -90 degrees, so a right ascension 90 degrees ahead of the sidereal time.
void AzElToRaDec(double azimuth, double elevation, double phi, double lst, double* ra, double* dec) {
    // Rounding can carry this sum just past 1 near the pole, where asin would give NaN, hence the
    // clamp on the next line.
    double sd = std::sin(phi) * std::sin(elevation) + std::cos(phi) * std::cos(elevation) * std::cos(azimuth);
    *dec = std::asin(std::max(-1.0, std::min(1.0, sd)));
    // atan2 keeps the quadrant, with h between -pi and pi. The 4 * kPi added below keeps the
    // argument of fmod positive, since fmod keeps the sign of its input.
    double h = std::atan2(-std::sin(azimuth) * std::cos(elevation),
                          std::cos(phi) * std::sin(elevation) -
                              std::sin(phi) * std::cos(elevation) * std::cos(azimuth));
    *ra = std::fmod(lst - h + 4 * kPi, 2 * kPi);
}

// Finds where "up" points on the tangent plane by converting a second point slightly higher in the
// sky, then turns that direction by the roll and scales it to radians per pixel. It sets only the
// fields assigned here, so the caller must clear the rest of the record first.
void ModelFromGuess(const PointingGuess& g, double latitudeDeg, double longitudeWestDeg,
                    const capture::TimeStamp& t, int32_t width, int32_t height, CalRecord* cal) {
    double lst = GreenwichSiderealTime(capture::JulianDate(t), longitudeWestDeg) * kDeg;
    double phi = latitudeDeg * kDeg;
    double ra, dec, raUp, decUp;
    AzElToRaDec(g.azimuth * kDeg, g.elevation * kDeg, phi, lst, &ra, &dec);
    AzElToRaDec(g.azimuth * kDeg, (g.elevation + 0.1) * kDeg, phi, lst, &raUp, &decUp);
    // Within 0.1 degrees of the zenith the higher point would pass over the top and point the
    // wrong way, so a point 0.1 degrees below the zenith on the north side is used.
    if (g.elevation + 0.1 > 90.0) { // at the zenith "up" is the meridian toward the north
        AzElToRaDec(0.0, (90.0 - 0.1) * kDeg, phi, lst, &raUp, &decUp);
    }
    // Stands when the second point cannot be projected: up is then toward the north celestial
    // pole.
    double ux = 0, uy = 1;
    if (RaDecToStandard(raUp, decUp, ra, dec, &ux, &uy)) {
        // Only the direction matters; the length of the 0.1 degree step is divided out.
        double n = std::hypot(ux, uy);
        ux /= n;
        uy /= n;
    }
    // The image's up direction: the vertical turned by the roll toward the image's left; right is up
    // turned a quarter turn clockwise (the sky seen from below: xi toward the west).
    double rx = uy, ry = -ux;
    // With roll 90 and the vertical at (0, 1), up becomes (-1, 0) and right becomes (0, 1): the
    // vertical then lies along the image's right, as PointingGuess defines roll.
    double c = std::cos(g.roll * kDeg), s = -std::sin(g.roll * kDeg);
    double upx = c * ux + s * rx, upy = c * uy + s * ry;
    double rightx = upy, righty = -upx;
    // Radians per pixel, the same on both axes: 64 degrees across 1280 pixels is 0.05 degrees a
    // pixel. The max avoids a division by zero.
    double scale = g.fovWidth * kDeg / std::max(1, width);
    std::memset(cal->xiCoef, 0, sizeof cal->xiCoef);
    std::memset(cal->etaCoef, 0, sizeof cal->etaCoef);
    // Coefficient 1 goes with pixels to the right and coefficient 2 with pixels up. The constant
    // terms stay zero because the guessed direction is that of the image centre itself.
    cal->xiCoef[1] = scale * rightx;
    cal->xiCoef[2] = scale * upx;
    cal->etaCoef[1] = scale * righty;
    cal->etaCoef[2] = scale * upy;
    cal->fitorder = 1;
    cal->xCenter = width / 2.0;
    cal->yCenter = height / 2.0;
    // This right ascension holds only at time t, so calTime has to be set along with it.
    cal->raCenterRad = ra;
    cal->decCenterRad = dec;
    cal->raCenter = ra / kDeg;
    cal->decCenter = dec / kDeg;
    cal->calTime = t;
    cal->latitude = latitudeDeg;
    cal->longitude = longitudeWestDeg;
}

std::vector<StarSpot> CatalogueStarSpots(const CalRecord& cal, double jd,
                                         const std::vector<CatalogueStar>& catalogue, int32_t width,
                                         int32_t height, double zeroMag) {
    // Works on a copy, since the field centre is moved to the right ascension it has at jd and the
    // caller's record must keep its own. For a camera fixed to the ground that value drifts with
    // the hour.
    auto at = std::make_unique<CalRecord>(cal);
    at->raCenterRad = FieldCenterRa(cal, jd);
    std::vector<StarSpot> spots;
    for (const CatalogueStar& c : catalogue) {
        double x, y;
        if (!RaDecToPixel(*at, c.ra * kDeg, c.dec * kDeg, &x, &y)) continue;
        // Pixel centres run from 0 to width - 1 and height - 1; stars beyond them are dropped.
        if (x < 0 || y < 0 || x > width - 1 || y > height - 1) continue;
        // Five magnitudes are a factor of 100: a star at zeroMag gives 100 levels, one 2.5
        // magnitudes fainter gives 10 and one 5 fainter gives 1.
        spots.push_back({x, y, 100.0 * std::pow(10.0, -0.4 * (c.mag - zeroMag)), c.mag});
    }
    return spots;
}

CalibrationOutcome CalibrateCamera(const CalibrationRequest& q, std::FILE* out) {
    CalibrationOutcome o;
    auto started = std::chrono::steady_clock::now();
    // Every return goes through this, so that seconds is filled for failures as well.
    auto finish = [&]() {
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return o;
    };
    if (q.order < 1 || q.order > 3) {
        Fail(&o, "fit order " + std::to_string(q.order) + " is not 1, 2 or 3", out);
        return finish();
    }
    Stack stack;
    std::string error;
    // --camera names the camera of the peer's FITS files as well as of the station's own.
    capture::FFReader reader = q.reader;
    // A camera already fixed in the reader wins; q.camera only fills the gap, and its own -1
    // leaves it open.
    if (reader.cameras.fixedCamera < 0) reader.cameras.fixedCamera = q.camera;
    if (!ReadStack(q.ffPaths, reader, &stack, &error)) {
        Fail(&o, error, out);
        return finish();
    }
    o.width = stack.width;
    o.height = stack.height;
    // The CAL file is named and dated by the stars' time, which only the FF file's name gives.
    if (stack.time.year < 1900 || stack.time.month < 1 || stack.time.month > 12 || stack.time.day < 1) {
        Fail(&o,
             "no date and time in the name of " + q.ffPaths[0] + " (FFccc_yyyymmdd_hhmmss_mmm_fffffff.bin)",
             out);
        return finish();
    }
    // A camera number in the request overrides the one from the file name. The range check below
    // must precede the use of camera as an index into the site table.
    const int32_t camera = q.camera >= 0 ? q.camera : stack.camera;
    if (camera < 0 || camera >= kMaxCameraSites) {
        Fail(&o, "no camera number (give --camera)", out);
        return finish();
    }

    // The camera's site.
    auto sites = std::make_unique<CameraSiteTable>();
    // The zeroes matter: a camera without a row keeps frame rate 0, which is how the missing row
    // is noticed below. That test also protects the later division by the frame rate.
    std::memset(sites.get(), 0, sizeof *sites);
    const std::string sitesPath = q.calFolder + "CameraSites.txt";
    std::FILE* sf = std::fopen(sitesPath.c_str(), "r");
    if (sf == nullptr) {
        Fail(&o, "cannot open camera site table " + sitesPath, out);
        return finish();
    }
    CameraSitesError siteError{};
    bool sitesOk = ParseCameraSites(sf, q.calFolder, sites.get(), &siteError);
    std::fclose(sf);
    if (!sitesOk) {
        Fail(&o, "camera site table " + sitesPath + " cannot be read: " + siteError.message, out);
        return finish();
    }
    const CameraSite& site = sites->site[camera];
    if (site.siteFrameRate <= 0.0) {
        Fail(&o, "camera " + std::to_string(camera) + " has no row in " + sitesPath, out);
        return finish();
    }
    // The site table holds radians; ModelFromGuess and the CAL record take degrees.
    const double latitude = site.siteLatitude / kDeg, longitude = site.siteLongitude / kDeg;

    // Stars.
    double noise = 0;
    std::vector<FoundStar> found = FindStars(stack.mean.data(), stack.width, stack.height, q.finder, &noise);
    std::fprintf(out, "Stars found: %zu (sky noise %.2f)\n", found.size(), noise);
    // A fit of this order cannot be determined from fewer stars, so the run stops before the
    // costlier solving and matching.
    if ((int32_t)found.size() < MinStarsForOrder(q.order)) {
        Fail(&o,
             "only " + std::to_string(found.size()) + " stars found in " + q.ffPaths[0] +
                 ": too few to calibrate (clouds, daylight or a covered lens?)",
             out);
        return finish();
    }

    // First model.
    auto cal = std::make_unique<CalRecord>();
    std::memset(cal.get(), 0, sizeof *cal);
    MatchOptions match;
    // Three sources for the first model, in order of preference: a CAL file, a guess, a blind
    // solve. Each sets how far the matcher may search, and the vaguer the source the wider the
    // range: 12 degrees of rotation for a guess, 5 for an old CAL file, 2 for a solved field.
    if (!q.startCal.empty()) {
        std::FILE* f = std::fopen(q.startCal.c_str(), "r");
        bool ok = f != nullptr && ParseCALfile(f, q.startCal.c_str(), cal.get());
        if (f != nullptr) std::fclose(f);
        if (!ok) {
            Fail(&o, "cannot read the starting CAL file " + q.startCal, out);
            return finish();
        }
        // The file's right ascension belongs to its own date, so it is carried to the time of
        // these frames. This comes before calTime is overwritten, because the record is the only
        // place that holds the old date.
        cal->raCenterRad = FieldCenterRa(*cal, capture::JulianDate(stack.time));
        cal->raCenter = cal->raCenterRad / kDeg;
        cal->calTime = stack.time;
        match.rotationSearchDeg = 5.0;
        match.scaleSearch = 0.05;
        match.shiftSearch = 0.1;
        std::fprintf(out, "Starting from %s\n", q.startCal.c_str());
    } else if (q.haveGuess) {
        ModelFromGuess(q.guess, latitude, longitude, stack.time, stack.width, stack.height, cal.get());
        match.rotationSearchDeg = 12.0;
        match.scaleSearch = 0.15;
        match.shiftSearch = 0.2;
        std::fprintf(out,
                     "Starting from the first guess: azimuth %.2f, elevation %.2f, width %.2f, roll %.2f\n",
                     q.guess.azimuth, q.guess.elevation, q.guess.fovWidth, q.guess.roll);
    } else {
        // Lives to the end of this branch, so the solver's files are gone before matching starts,
        // and also on the early returns.
        WorkFolder work;
        if (work.path.empty()) {
            Fail(&o, "cannot make a work folder for the plate solver", out);
            return finish();
        }
        // The centre first: a wide-angle lens distorts least there.
        const double cx = stack.width / 2.0, cy = stack.height / 2.0, half = std::hypot(cx, cy);
        SolverOptions so;
        so.indexFolder = q.indexFolder;
        so.workFolder = work.path;
        so.cpuLimitSeconds = q.solverCpuSeconds;
        so.deadlineMs = q.deadlineMs;
        WcsSolution wcs;
        bool solved = false;
        // The solver fits a tangent plane with first-order terms only: on a wide lens the distortion a
        // third of the way out (some 15 degrees from the centre of an 89-degree field) is already a few
        // pixels, beyond what its verification accepts, so the innermost stars are tried first.
        for (double fraction : {0.35, 0.5, 1.01}) {
            std::vector<FoundStar> central;
            for (const FoundStar& s : found)
                if (std::hypot(s.x - cx, s.y - cy) <= fraction * half && central.size() < 80)
                    central.push_back(s);
            // Too few stars for an attempt; the next, wider circle may hold enough.
            if ((int32_t)central.size() < 8) continue;
            std::fprintf(out, "Solving the central %.0f%% of the field with %zu stars\n", fraction * 100,
                         central.size());
            if (SolveField(central, stack.width, stack.height, so, &wcs, &error)) {
                solved = true;
                break;
            }
        }
        if (!solved) {
            Fail(&o,
                 "the field of " + q.ffPaths[0] + " could not be solved (" + error +
                     "); give a first guess (--guess) or a CAL file of the camera (--start-cal)",
                 out);
            return finish();
        }
        ModelFromWcs(wcs, stack.width, stack.height, cal.get());
        cal->calTime = stack.time;
        match.rotationSearchDeg = 2.0;
        match.scaleSearch = 0.03;
        match.shiftSearch = 0.03;
    }
    // From here the three sources are treated alike: time and site values replace whatever a
    // starting CAL file brought with it.
    cal->calTime = stack.time;
    cal->latitude = latitude;
    cal->longitude = longitude;
    cal->height = site.siteHeight;
    cal->frameRate = site.siteFrameRate;
    // A plate centre that is zero or negative counts as not given, and the image centre takes its
    // place.
    if (cal->xCenter <= 0 || cal->yCenter <= 0) {
        cal->xCenter = stack.width / 2.0;
        cal->yCenter = stack.height / 2.0;
    }

    // Catalogue over the whole field and a margin.
    double ra0, dec0;
    PixelToRaDec(*cal, cal->xCenter, cal->yCenter, &ra0, &dec0);
    // The margin keeps catalogue stars available when the first model is somewhat off. A field
    // radius of 45 degrees gives 60.5; 70 would give 93 and is held to 89, since a tangent plane
    // cannot show stars 90 degrees from its centre.
    double radius = std::min(89.0, 1.3 * FieldRadius(*cal, stack.width, stack.height) + 2.0);
    const std::string indexFile = DenseIndexFile(q.indexFolder);
    if (indexFile.empty()) {
        Fail(&o, "no star catalogue (index-*.fits) in " + q.indexFolder, out);
        return finish();
    }
    std::vector<CatalogueStar> catalogue;
    if (!LoadCatalogueStars(indexFile, ra0 / kDeg, dec0 / kDeg, radius, q.magLimit, &catalogue, &error,
                            q.deadlineMs)) {
        Fail(&o, error, out);
        return finish();
    }

    PlateFitReport report;
    // Refines cal in place, starting from the first model, which must therefore be complete by
    // now.
    if (!MatchAndFitPlate(cal.get(), q.order, stack.width, stack.height, found, catalogue, match, &report)) {
        Fail(&o,
             "the stars of " + q.ffPaths[0] + " could not be matched with the catalogue for a fit of order " +
                 std::to_string(q.order),
             out);
        return finish();
    }
    // Kept before the limits are checked, so that a refused fit still hands its figures to the
    // caller.
    o.report = report;
    // The mean plane shows the stars as they stood in the middle of the block, while the CAL file is
    // dated by the block's first frame (the FF file's name): the field centre is carried back by half a
    // block at the sidereal rate (1.3 arcminutes of right ascension over the 5 seconds of a 256-frame
    // block at 25 frames a second).
    const double midBlockSeconds = (stack.framesPerBlock - 1) / 2.0 / site.siteFrameRate;
    cal->raCenterRad =
        std::fmod(cal->raCenterRad - midBlockSeconds * kSiderealRadPerSecond + 2 * kPi, 2 * kPi);
    cal->raCenter = cal->raCenterRad / kDeg;
    // Called once the centre has its final value, so that the summary belongs to the model that is
    // written.
    FillCalSummary(cal.get(), stack.width, stack.height, report);
    std::fprintf(out, "Stars matched: %d, used: %d\n", report.matched, report.used);
    std::fprintf(out, "Residuals: %.3f pixels, %.3f +-%.3f arcmin (rms)\n", report.rmsPixels,
                 report.rmsArcmin, report.sigmaArcmin);
    std::fprintf(out, "Field centre: RA %.4f Dec %.4f, azimuth %.3f elevation %.3f (degrees)\n",
                 cal->raCenter, cal->decCenter, cal->calValue14, cal->calValue15);
    std::fprintf(out, "Field %.2f x %.2f degrees, scale %.4f arcmin/pixel, roll %.3f degrees, order %d%s\n",
                 cal->fovWidth, cal->fovHeight, cal->plateScale, cal->calAngle9, (int)cal->fitorder,
                 cal->wideLens != 0 ? " with the wide-lens terms" : "");
    const FieldSpread spread = MeasureSpread(report, stack.width, stack.height);
    // Printed before the verdict, so that a refused fit shows every measured value beside its
    // limit, including those it met.
    std::fprintf(
        out,
        "Limits: rms %.2f pixels (at most %.2f), stars used %d (at least %d), per quarter %d %d %d %d "
        "(at least %d), reach toward the corners %.2f %.2f %.2f %.2f (at least %.2f)\n",
        report.rmsPixels, q.limits.maxRmsPixels, (int)report.used, (int)q.limits.minStars,
        (int)spread.quarterStars[0], (int)spread.quarterStars[1], (int)spread.quarterStars[2],
        (int)spread.quarterStars[3], (int)q.limits.minQuarterStars, spread.cornerReach[0],
        spread.cornerReach[1], spread.cornerReach[2], spread.cornerReach[3], q.limits.minCornerReach);
    const std::string failed = FailedLimits(report, spread, q.limits);
    if (!failed.empty()) {
        Fail(&o,
             "the fit of " + q.ffPaths[0] + " is not good enough: " + failed +
                 "; try a lower order (--order), a first guess (--guess), a CAL file of the camera "
                 "(--start-cal) or "
                 "clearer frames",
             out);
        return finish();
    }
    // A further limit in arcminutes that applies only when the request sets it above 0; the pixel
    // limit has already been met here.
    if (q.maxResidualArcmin > 0 && report.rmsArcmin > q.maxResidualArcmin) {
        Fail(&o,
             "residual " + std::to_string(report.rmsArcmin) + " arcmin is above the limit " +
                 std::to_string(q.maxResidualArcmin),
             out);
        return finish();
    }

    CalFileExtras extras;
    extras.camera = camera;
    extras.cameraText = site.cameraText[0];
    extras.lensText = site.cameraText[1];
    extras.width = stack.width;
    extras.height = stack.height;
    extras.magLimit = q.magLimit;
    extras.noise = noise;
    extras.saturation = q.finder.saturation;
    // calFolder is joined without a separator, so it must end in '/'. The name comes from the
    // camera number and the first file's time.
    const std::string path = q.calFolder + CalFileName(camera, stack.time);
    if (!WriteCALfile(path, *cal, extras, report, &error)) {
        Fail(&o, error, out);
        return finish();
    }
    // Set only after the write has succeeded, so written and calPath go together.
    o.written = true;
    o.calPath = path;
    std::fprintf(out, "CAL file written: %s\n", path.c_str());
    return finish();
}

} // namespace astro
