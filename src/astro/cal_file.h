// A camera's astrometric calibration (CalRecord), the CAL file it is read from, the lookup of the latest
// CAL file before a run, and the start-up calibration of the run's two cameras.
//
// Angles are degrees unless the field name ends in Rad. Longitudes count positive west. The plate
// polynomial maps pixel offsets from the plate centre to standard coordinates (plate_poly.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "astro/camera_sites.h"
#include "astro/wide_lens.h"
#include "capture/time_stamp.h"

namespace astro {

constexpr int32_t kMaxStarRows = 1000;
constexpr int64_t kMinCalFileSize = 2448;

struct CalRecord {
    char calPath[256];
    char calName[256];          // bare file name, or "Uncalibrated"
    capture::TimeStamp calTime; // UTC
    double longitude;           // degrees, positive west
    double latitude;            // degrees
    double height;
    double fovWidth, fovHeight; // degrees
    double plateScale;          // arcminutes per pixel
    double calAngle9;
    double calValue10;
    double frameRate; // frames per second
    double raCenter, decCenter;
    double calValue14, calValue15;
    double fitValueA[2];
    double fitValueB[2];
    double calAngle9Rad;
    double plateScaleRad; // radians per pixel
    double reserved[2];
    double raCenterRad, decCenterRad;
    double yCenter;     // row of the plate centre
    double xCenter;     // column of the plate centre
    double xiCoef[10];  // terms 1, x, y, xx, xy, yy, xxx, xxy, xyy, yyy
    double etaCoef[10]; // same term order
    int32_t inverseReady;
    double xInvCoef[10];
    double yInvCoef[10];
    double fitResidual, fitResidualSigma; // arcminutes
    int32_t fitorder;                     // 1..3
    int32_t starIndex;                    // index of the last star row read
    double star[kMaxStarRows][16];
    // A wide lens (the CAL file's wide-lens extension): when 1, xiCoef and etaCoef hold the third-order
    // part of the wide-lens fit and these radial terms are added to it: r^4, r^6, dx r^4, dy r^4,
    // dx r^6, dy r^6 with r^2 = dx^2 + dy^2 (pixel offsets as in plate_poly.h). Requires fitorder 3.
    // When 2 (the CAL file's wide-lens radial model, wide_lens.h): xiCoef and etaCoef hold the third-order
    // fit of the same stars, and the pixel-to-sky chain takes the radial lens model of `lens` instead.
    int32_t wideLens;
    double xiWide[6];
    double etaWide[6];
    WideLensModel lens;
};

// The wide-lens extension of a CAL file: a line holding this title after the star table, two lines of
// text, a dashed line, then one row per term (label, xi and eta coefficients) in the order of
// kWideLensTerm: the ten third-order terms followed by those of WideTerms (plate_poly.h).
constexpr const char* kWideLensTitle = "Wide-lens plate polynomial";
constexpr const char* const kWideLensTerm[16] = {"1  ", "x  ", "y  ", "xx ", "xy ", "yy ", "xxx", "xxy",
                                                 "xyy", "yyy", "r4 ", "r6 ", "xr4", "yr4", "xr6", "yr6"};

// The wide-lens radial model of a CAL file (wide_lens.h), after the star table: a line holding this title,
// two lines of text, a dashed line, then one "label = value" line per number in the order of
// kWideLensModelLabel, and a dashed line.
constexpr const char* kWideLensModelTitle = "Wide-lens radial model";
constexpr int kWideLensModelValues = 14;
constexpr const char* const kWideLensModelLabel[kWideLensModelValues] = {
    "Optical centre col     ", "Optical centre row     ", "Axis xi (rad)          ",
    "Axis eta (rad)         ", "L xi per u (rad/pix)   ", "L xi per v (rad/pix)   ",
    "L eta per u (rad/pix)  ", "L eta per v (rad/pix)  ", "k1 (pixel^-2)          ",
    "k2 (pixel^-4)          ", "k3 (pixel^-6)          ", "Zenith x               ",
    "Zenith y               ", "Zenith z               "};

// Looks in folder (ending in '/') for prefix*.txt CAL files named prefix_YYYYMMDD_HHMMSS_mmm.txt and
// picks the latest one at or before referenceJD (or, when all are later, the first in name order).
// Writes the bare name (at most 30 characters) into name. Returns 0 when a file was chosen, 2 when none.
int FindLatestCalFile(const std::string& folder, const char* prefix, double referenceJD, char name[31]);

// Parses an open CAL file into rec (path names it); false when its fitorder is not 1, 2 or 3 (the
// coefficient rows for that order have then been read). A third-order file with a whole wide-lens
// extension is read as a wide lens (wideLens 1, the extension's coefficients); an extension that is
// not whole leaves the file's third-order polynomial in use. A whole wide-lens radial model is read as
// wideLens 2 (it is looked for first, so a file holding both blocks takes the radial model). Never ends the
// program, so it can be run on any input. Does not fit the inverse polynomial.
bool ParseCALfile(std::FILE* f, const char* path, CalRecord* rec);

// Checks the values of a parsed CAL file that the run uses: site, field of view, frame rate, plate centre
// and coefficients must be numbers within their item's range. On the first failure writes a console line
// naming the file, the item and its value into message and returns false.
bool CheckCALvalues(const char* path, const CalRecord& rec, char* message, size_t size);

// Reads the CAL file at path into rec and fits the inverse polynomial. A file that cannot be opened,
// holds an unsupported fitorder or fails CheckCALvalues prints its message, waits for Enter and ends the
// program (exit code 1).
void ReadCALfile(const char* path, CalRecord* rec);

// Fills rec as the record of a camera without a usable CAL file.
void SetUncalibrated(CalRecord* rec, const capture::TimeStamp& T0, double siteFrameRate);

// The run's start-up calibration: settles the Cal folder (asking the operator at the console when
// rootFolder + "ORVE/Cal/" does not exist), reads rootFolder + "ORVE/Cal/CameraSites.txt", and fills
// cal1 and cal2 for camera1 and camera2 from their latest CAL files before T0 (uncalibrated when
// there is none, or when it is too short or its size cannot be read). Fatal failures end the program.
void StartupCalibration(const std::string& rootFolder, int32_t camera1, int32_t camera2,
                        const capture::TimeStamp& T0, std::string* calFolder, CameraSiteTable* sites,
                        CalRecord* cal1, CalRecord* cal2);

} // namespace astro
