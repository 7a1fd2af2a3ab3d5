// CAL file writing (see cal_writer.h).
#include "astro/cal_writer.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "astro/plate_poly.h"
#include "astro/sky_coords.h"

namespace astro {

namespace {

// Computes the summary numbers of a fitted camera record and prints the record as a CAL file.
// FillCalSummary derives scale, field size, roll and centre direction from the plate coefficients,
// and WriteCALfile prints those fields as they stand, so the summary has to be filled first. Sizes
// and directions go through the record's own pixel-to-sky mapping, which means coefficients, plate
// centre, site and calTime must already be set. The text is built under a temporary name and takes
// its final name only after writing and closing have succeeded.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Keeps a free description to one "label = value" line: an '=' would add a second separator and a
// line break would start a new line. "f=8" becomes "f-8", and an empty text becomes "-" so that
// the value is never blank.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '=' || c == '\n' || c == '\r') c = c == '=' ? '-' : ' ';
    return s.empty() ? "-" : s;
}

// Takes column x and row y and gives radians. The sky position is turned into azimuth and
// elevation at the record's own calTime, so a wrong time or longitude shifts the azimuth even when
// the plate fit is good.
void AzEl(const CalRecord& cal, double x, double y, double* az, double* el) {
    double ra, dec;
    PixelToRaDec(cal, x, y, &ra, &dec);
    double lst = GreenwichSiderealTime(capture::JulianDate(cal.calTime), cal.longitude) / 57.29577951;
    RaDecToAzEl(ra, dec, cal.latitude / 57.29577951, lst, az, el);
}

// Degrees along the great circle between two pixels. Both ends go through the full mapping, so
// lens distortion counts, which pixels times plate scale would miss.
double Separation(const CalRecord& cal, double x1, double y1, double x2, double y2) {
    double ra1, dec1, ra2, dec2;
    PixelToRaDec(cal, x1, y1, &ra1, &dec1);
    PixelToRaDec(cal, x2, y2, &ra2, &dec2);
    return AngularSeparation(ra1, dec1, ra2, dec2) / kDeg;
}

} // namespace

// Zero padding makes name order equal time order for one camera, which the lookup of the latest
// file builds on. Camera 7 at 2024-03-05 04:06:07.089 gives CAL007_20240305_040607_089.txt.
std::string CalFileName(int32_t camera, const capture::TimeStamp& t) {
    char name[64];
    std::snprintf(name, sizeof name, "CAL%03d_%04d%02d%02d_%02d%02d%02d_%03d.txt", (int)camera, (int)t.year,
                  (int)t.month, (int)t.day, (int)t.hour, (int)t.minute, (int)t.second, (int)t.millisecond);
    return name;
}

// Works from the coefficients, not from calValue14 and calValue15, so it also serves a record
// whose summary has not been filled.
void CentreAzEl(const CalRecord& cal, double* azimuthDeg, double* elevationDeg) {
    double az, el;
    AzEl(cal, cal.xCenter, cal.yCenter, &az, &el);
    *azimuthDeg = az / kDeg;
    *elevationDeg = el / kDeg;
}

void FillCalSummary(CalRecord* cal, int32_t width, int32_t height, const PlateFitReport& report) {
    // The determinant of the linear terms is the sky area of one pixel at the plate centre, and
    // its root is the mean pixel side. Rotation leaves it unchanged and a mirrored image only
    // flips its sign, hence the fabs. With 0.001 rad per pixel on both axes and no cross terms,
    // det is 1e-6 and the scale 3.44 arcmin.
    double det = cal->xiCoef[1] * cal->etaCoef[2] - cal->xiCoef[2] * cal->etaCoef[1];
    cal->plateScale = std::sqrt(std::fabs(det)) / kDeg * 60.0;
    cal->plateScaleRad = cal->plateScale / 60.0 / 57.29577951;
    // Measured between the outermost pixels through the plate centre, so 640 columns span 0 to
    // 639.
    cal->fovWidth = Separation(*cal, 0, cal->yCenter, width - 1, cal->yCenter);
    cal->fovHeight = Separation(*cal, cal->xCenter, 0, cal->xCenter, height - 1);
    // Roll: the angle from the image's up direction to the local vertical (toward the zenith), measured
    // toward the right of the image, at the plate centre: a camera turned clockwise (as seen from behind
    // it) has a positive roll.
    double az0, el0, az1, el1;
    AzEl(*cal, cal->xCenter, cal->yCenter, &az0, &el0);
    // Rows count downward, so ten rows less is a short step up the image.
    AzEl(*cal, cal->xCenter, cal->yCenter - 10.0, &az1, &el1);
    // Wraps the step across north: from 359.9 to 0.1 degrees it is 0.2, not -359.8.
    double daz = std::remainder(az1 - az0, 2 * kPi);
    // The cosine turns an azimuth step into an angle on the sky. At 60 degrees elevation 0.2
    // degrees of azimuth are only 0.1 degrees of sky, and without the factor the roll would be
    // wrong away from the horizon.
    cal->calAngle9 = -std::atan2(daz * std::cos(el0), el1 - el0) / kDeg;
    cal->calAngle9Rad = cal->calAngle9 / 57.29577951;
    // Printed as the pixel aspect ratio. Unequal scales in x and y stay in the linear
    // coefficients.
    cal->calValue10 = 1.0;
    cal->calValue14 = az0 / kDeg;
    cal->calValue15 = el0 / kDeg;
    cal->fitResidual = report.rmsArcmin;
    cal->fitResidualSigma = report.sigmaArcmin;
}

bool WriteCALfile(const std::string& path, const CalRecord& cal, const CalFileExtras& x,
                  const PlateFitReport& report, std::string* error) {
    // The temporary file sits in the same folder because a rename cannot cross file systems.
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) {
        *error = "cannot create CAL file " + temp;
        return false;
    }
    const capture::TimeStamp& t = cal.calTime;
    // The photometric zero point with the usual slope of -2.5 per decade of flux.
    double s = 0, ss = 0;
    int n = 0;
    for (const PlateStar& p : report.stars)
        if (p.used && p.flux > 0) {
            // Each star gives its own zero point: magnitude 4.0 with flux 1000 gives 4.0 + 7.5 =
            // 11.5. The logarithm needs the positive flux tested above.
            double z = p.mag + 2.5 * std::log10(p.flux);
            s += z;
            ss += z * z;
            n++;
        }
    double zero = n > 0 ? s / n : 0.0;
    // For nearly equal values rounding can push the variance just below zero, and the square root
    // would then be NaN.
    double zeroSpread = n > 1 ? std::sqrt(std::max(0.0, ss / n - zero * zero)) : 0.0;

    std::fprintf(f, "Camera number          = %d\n", (int)x.camera);
    std::fprintf(f, "Calibration date       = %02d/%02d/%04d\n", (int)t.month, (int)t.day, (int)t.year);
    std::fprintf(f, "Calibration time (UT)  = %02d:%02d:%02d.%03d\n", (int)t.hour, (int)t.minute,
                 (int)t.second, (int)t.millisecond);
    std::fprintf(f, "Longitude +west (deg)  = %.6f\n", cal.longitude);
    std::fprintf(f, "Latitude +north (deg)  = %.6f\n", cal.latitude);
    std::fprintf(f, "Height (m)             = %.1f\n", cal.height);
    std::fprintf(f, "FOV width x height     = %.2f x %.2f\n", cal.fovWidth, cal.fovHeight);
    std::fprintf(f, "Plate scale (arcmin)   = %.4f\n", cal.plateScale);
    std::fprintf(f, "Roll angle (deg)       = %.3f\n", cal.calAngle9);
    std::fprintf(f, "Pixel aspect ratio     = %.4f\n", cal.calValue10);
    std::fprintf(f, "Frame rate (Hz)        = %.3f\n", cal.frameRate);
    std::fprintf(f, "RA at center (deg)     = %.9f\n", cal.raCenter);
    std::fprintf(f, "Dec at center (deg)    = %.9f\n", cal.decCenter);
    std::fprintf(f, "Azim at center (deg)   = %.6f\n", cal.calValue14);
    std::fprintf(f, "Elev at center (deg)   = %.6f\n", cal.calValue15);
    std::fprintf(f, "X center (col)         = %.3f\n", cal.xCenter);
    std::fprintf(f, "Y center (row)         = %.3f\n", cal.yCenter);
    std::fprintf(f, "Fit order              = %2d\n", (int)cal.fitorder);
    std::fprintf(f, "Camera description     = %s\n", OneLine(x.cameraText).c_str());
    std::fprintf(f, "Lens description       = %s\n", OneLine(x.lensText).c_str());
    std::fprintf(f, "Image columns          = %d\n", (int)x.width);
    std::fprintf(f, "Image rows             = %d\n", (int)x.height);
    std::fprintf(f, "Interlaced (0/1)       = 0\n");
    std::fprintf(f, "Stars used in fit      = %d\n", (int)report.used);
    std::fprintf(f, "Magnitude limit        = %.1f\n", x.magLimit);
    std::fprintf(f, "Mean FWHM (pixels)     = %.1f\n", 0.0);
    std::fprintf(f, "Saturation level       = %.0f\n", x.saturation);
    std::fprintf(f, "Background level       = %.0f\n", x.background);
    std::fprintf(f, "Noise sigma (counts)   = %.1f\n", x.noise);
    std::fprintf(f, "Flat field applied     = 0\n");
    std::fprintf(f, "------------------------------------------------------------------\n");
    std::fprintf(f, "Plate polynomial: pixel offsets dx (col - X center), dy (Y center - row)\n");
    std::fprintf(f, "to standard coordinates xi, eta (radians at the plate center)\n");
    std::fprintf(f, "Term   xi coefficient       eta coefficient\n");
    std::fprintf(f, "------------------------------------------------------------------\n");
    static const char* const kTerm[10] = {"1  ", "x  ", "y  ", "xx ", "xy ",
                                          "yy ", "xxx", "xxy", "xyy", "yyy"};
    // Terms are stored by rising degree, so the first 3, 6 or 10 form the whole polynomial of
    // order 1, 2 or 3.
    int rows = cal.fitorder >= 3 ? 10 : cal.fitorder == 2 ? 6 : 3;
    for (int k = 0; k < rows; ++k)
        std::fprintf(f, " %s  %+.12e  %+.12e\n", kTerm[k], cal.xiCoef[k], cal.etaCoef[k]);
    std::fprintf(f, "------------------------------------------------------------------\n\n");
    std::fprintf(f, "Astrometric residual   = %.3f +-%.3f arcmin\n\n", cal.fitResidual, cal.fitResidualSigma);
    std::fprintf(f, "Photometric fit\n");
    std::fprintf(f, "Magnitude offset       = %.3f\n", zero);
    std::fprintf(f, "Magnitude slope        = %.3f\n", -2.5);
    std::fprintf(f, "Photometric residual (magnitudes)\n");
    std::fprintf(f, "------------------------------------------------------------------\n");
    std::fprintf(f, "Mean residual (mag)    = %.3f\n", 0.0);
    std::fprintf(f, "Residual spread (mag)  = %.3f\n", zeroSpread);
    std::fprintf(f, "------------------------------------------------------------------\n");
    std::fprintf(f, "Star table\n");
    std::fprintf(f, "  #    col      row      RA (deg)    Dec (deg)   Vmag   Imag    Log sum   dRA (')  dDec "
                    "(')  dAz (')  dEl (')  Res (')\n");
    std::fprintf(f, "------------------------------------------------------------------\n");
    // The reader stops at row 999 at the latest; the residuals in azimuth and elevation are not split
    // out here and are written as 0.
    int k = 0;
    for (const PlateStar& p : report.stars) {
        if (!p.used || k >= kMaxStarRows - 1) continue;
        ++k;
        // A star without flux gets 0 here, so its computed magnitude below is the zero point
        // itself. With zero 11.5 and a log sum of 3 the column shows 4.0.
        double logSum = p.flux > 0 ? std::log10(p.flux) : 0.0;
        std::fprintf(f, "%4d %8.2f %8.2f %11.5f %11.5f %6.2f %6.2f %9.4f %8.3f %9.3f %8.3f %8.3f %8.3f\n", k,
                     p.x, p.y, p.ra, p.dec, p.mag, zero - 2.5 * logSum, logSum, -p.resXi, p.resEta, 0.0, 0.0,
                     std::hypot(p.resXi, p.resEta));
    }
    if (cal.fitorder == 3 && cal.wideLens == 2) {
        // The radial model after the star table, where readers of third-order files stop; the plate
        // polynomial above is the third-order fit of the same stars.
        const WideLensModel& m = cal.lens;
        // Values pair with kWideLensModelLabel by index, so a change to one list's order needs the
        // same change in the other.
        const double v[kWideLensModelValues] = {
            m.centreX,   m.centreY,   m.axisXi,    m.axisEta,   m.linear[0], m.linear[1], m.linear[2],
            m.linear[3], m.radial[0], m.radial[1], m.radial[2], m.zenith[0], m.zenith[1], m.zenith[2]};
        std::fprintf(f, "%s\n", kWideLensModelTitle);
        std::fprintf(f,
                     "replaces the plate polynomial above: the angle from the optical axis grows with the\n");
        std::fprintf(
            f,
            "distance r from the optical centre as r (1 + k1 r^2 + k2 r^4 + k3 r^6); refraction (README)\n");
        std::fprintf(f, "------------------------------------------------------------------\n");
        for (int k = 0; k < kWideLensModelValues; ++k)
            std::fprintf(f, "%s= %+.12e\n", kWideLensModelLabel[k], v[k]);
        std::fprintf(f, "------------------------------------------------------------------\n");
    }
    bool ok = std::ferror(f) == 0;
    // fclose writes out the last buffered text, so a full disk may show only here. It stands
    // before the && so that the file is closed even after an earlier error.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        // A failed write leaves no partial file behind, and a CAL file already at path keeps its
        // old content.
        std::remove(temp.c_str());
        *error = "cannot write CAL file " + path;
        return false;
    }
    return true;
}

} // namespace astro
