// CAL files: the lookup of a camera's latest calibration before a run, the reader that fills a
// CalRecord, the uncalibrated record, and the run's start-up calibration of its two cameras.
#include "astro/cal_file.h"

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "astro/plate_poly.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/fs.h"

namespace astro {

static_assert(std::is_same_v<int32_t, int>, "calendar fields are scanned with %d");

namespace {

// One line skipped. The white space before it (the end of the previous line, blank lines) goes first,
// so a skip that follows a value on its line skips the next line rather than the empty rest of that one.
void SkipLine(std::FILE* f) {
    std::fscanf(f, " %*[^\n]");
}

// A labelled number: everything up to the next "=" is the label.
void ScanValue(std::FILE* f, double* value) {
    std::fscanf(f, "%*[^=]= %lf", value);
}

void CopyCut(char* dst, size_t size, const char* src, size_t maxLength) {
    size_t n = std::strlen(src);
    if (n > maxLength) n = maxLength;
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

const char* const kCoefficientRow[10] = {" 1   %le%le", " x   %le%le", " y   %le%le", " xx  %le%le",
                                         " xy  %le%le", " yy  %le%le", " xxx %le%le", " xxy %le%le",
                                         " xyy %le%le", " yyy %le%le"};

// The star row slots that the twelve numbers of a CAL star row fill, in order.
const int kStarSlot[12] = {0, 1, 4, 5, 7, 8, 9, 10, 12, 13, 14, 6};

// The wide-lens extension, looked for from the start of the file: its title line, three lines, then the
// sixteen term rows. Every line is read into a bounded buffer; the record becomes a wide lens only when
// all rows are there with their labels and numbers.
void ReadWideLensExtension(std::FILE* f, CalRecord* rec) {
    rec->wideLens = 0;
    std::memset(rec->xiWide, 0, sizeof rec->xiWide);
    std::memset(rec->etaWide, 0, sizeof rec->etaWide);
    if (rec->fitorder != 3 || std::fseek(f, 0, SEEK_SET) != 0) return;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr)
        found = std::strncmp(line, kWideLensTitle, std::strlen(kWideLensTitle)) == 0;
    for (int i = 0; found && i < 3; ++i) found = std::fgets(line, sizeof line, f) != nullptr;
    if (!found) return;
    double xi[16], eta[16];
    for (int k = 0; k < 16; ++k) {
        char label[8];
        if (std::fgets(line, sizeof line, f) == nullptr ||
            std::sscanf(line, " %7s %le %le", label, &xi[k], &eta[k]) != 3)
            return;
        std::string expected = kWideLensTerm[k];
        expected.erase(expected.find_last_not_of(' ') + 1);
        if (expected != label) return;
    }
    for (int k = 0; k < 16; ++k) {
        (k < 10 ? rec->xiCoef[k] : rec->xiWide[k - 10]) = xi[k];
        (k < 10 ? rec->etaCoef[k] : rec->etaWide[k - 10]) = eta[k];
    }
    rec->wideLens = 1;
}

// The wide-lens radial model, looked for from the start of the file: its title line, three lines, then
// one labelled value per number. The record takes the model only when every line is there with its
// label and a finite number; otherwise it is left as it was.
bool ReadWideLensModel(std::FILE* f, CalRecord* rec) {
    if (rec->fitorder != 3 || std::fseek(f, 0, SEEK_SET) != 0) return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr)
        found = std::strncmp(line, kWideLensModelTitle, std::strlen(kWideLensModelTitle)) == 0;
    for (int i = 0; found && i < 3; ++i) found = std::fgets(line, sizeof line, f) != nullptr;
    if (!found) return false;
    double v[kWideLensModelValues];
    for (int k = 0; k < kWideLensModelValues; ++k) {
        const char* label = kWideLensModelLabel[k];
        const size_t n = std::strlen(label);
        if (std::fgets(line, sizeof line, f) == nullptr || std::strncmp(line, label, n) != 0 ||
            std::sscanf(line + n, " = %le", &v[k]) != 1 || !std::isfinite(v[k]))
            return false;
    }
    WideLensModel& m = rec->lens;
    m.centreX = v[0];
    m.centreY = v[1];
    m.axisXi = v[2];
    m.axisEta = v[3];
    for (int i = 0; i < 4; ++i) m.linear[i] = v[4 + i];
    m.radial[0] = v[8];
    m.radial[1] = v[9];
    m.radial[2] = v[10];
    for (int i = 0; i < 3; ++i) m.zenith[i] = v[11 + i];
    rec->wideLens = 2;
    return true;
}

} // namespace

int FindLatestCalFile(const std::string& folder, const char* prefix, double referenceJD, char name[31]) {
    std::vector<std::string> files = platform::ListFiles(folder, prefix, ".txt");
    bool chosen = false;
    std::string choice;
    double d = 0.0;
    for (const std::string& file : files) {
        long year, month, day, hour, minute, second, millisecond;
        int consumed = 0;
        int n = std::sscanf(file.c_str(), "%*[^_]_%4ld%2ld%2ld_%2ld%2ld%2ld_%3ld.txt%n", &year, &month, &day,
                            &hour, &minute, &second, &millisecond, &consumed);
        // A name that does not carry a whole calibration time (a note or a copy beside the CAL files)
        // has no time to compare and is passed over.
        if (n != 7 || consumed != static_cast<int>(file.size())) continue;
        double j = capture::JulianDate(static_cast<int32_t>(year), static_cast<int32_t>(month),
                                       static_cast<int32_t>(day), static_cast<int32_t>(hour),
                                       static_cast<int32_t>(minute), static_cast<int32_t>(second),
                                       static_cast<int32_t>(millisecond));
        double dNew = referenceJD - j;
        if (!chosen) {
            chosen = true;
            choice = file;
            d = dNew;
        } else if (std::fabs(d) >= std::fabs(dNew) && j <= referenceJD) {
            choice = file;
            d = dNew;
        }
    }
    if (!chosen) {
        std::printf(" FindFirstFile: Invalid handle returned searching for %s files\n No %s* file found with "
                    "valid time\n",
                    prefix, prefix);
        return 2;
    }
    CopyCut(name, 31, choice.c_str(), 30);
    if (std::strstr(prefix, "CAL") != nullptr)
        std::printf(" Latest cal filename is %s \n", name);
    else
        std::printf(" Latest fov filename is %s \n", name);
    return 0;
}

bool ParseCALfile(std::FILE* f, const char* path, CalRecord* rec) {
    CopyCut(rec->calPath, sizeof rec->calPath, path, sizeof rec->calPath - 1);
    const char* c = std::strrchr(path, 'C');
    if (c == nullptr) {
        const char* slash = std::strrchr(path, '/');
        c = slash != nullptr ? slash + 1 : path;
    }
    CopyCut(rec->calName, sizeof rec->calName, c, 30);

    int unused;
    double ignored;
    capture::TimeStamp& t = rec->calTime;
    std::fscanf(f, "%*[^=]= %d", &unused);
    std::fscanf(f, "%*[^=]= %2d/%2d/%4d", &t.month, &t.day, &t.year);
    std::fscanf(f, "%*[^=]= %2d:%2d:%2d.%3d", &t.hour, &t.minute, &t.second, &t.millisecond);
    ScanValue(f, &rec->longitude);
    ScanValue(f, &rec->latitude);
    ScanValue(f, &rec->height);
    std::fscanf(f, "%*[^=]= %lf x %lf", &rec->fovWidth, &rec->fovHeight);
    ScanValue(f, &rec->plateScale);
    ScanValue(f, &rec->calAngle9);
    ScanValue(f, &rec->calValue10);
    ScanValue(f, &rec->frameRate);
    ScanValue(f, &rec->raCenter);
    ScanValue(f, &rec->decCenter);
    ScanValue(f, &rec->calValue14);
    ScanValue(f, &rec->calValue15);
    ScanValue(f, &rec->xCenter);
    ScanValue(f, &rec->yCenter);
    std::fscanf(f, "%*[^=]= %2d\n", &rec->fitorder);
    std::fscanf(f, "%*[^=]= %*[^\n]\n");
    std::fscanf(f, "%*[^=]= %*[^\n]\n");
    for (int i = 0; i < 9; i++) ScanValue(f, &ignored);
    std::fscanf(f, "%*[^=]= %lf\n", &ignored);
    for (int i = 0; i < 5; i++) SkipLine(f);

    int rows = rec->fitorder >= 3 ? 10 : rec->fitorder >= 2 ? 6 : rec->fitorder >= 1 ? 3 : 0;
    for (int i = 0; i < rows; i++) std::fscanf(f, kCoefficientRow[i], &rec->xiCoef[i], &rec->etaCoef[i]);
    if (rec->fitorder < 1 || rec->fitorder > 3) return false;

    SkipLine(f);
    std::fscanf(f, "%*[^=]= %lf +-%lf arcmin\n\n", &rec->fitResidual, &rec->fitResidualSigma);
    SkipLine(f);
    ScanValue(f, &rec->fitValueA[0]);
    ScanValue(f, &rec->fitValueA[1]);
    SkipLine(f);
    SkipLine(f);
    ScanValue(f, &rec->fitValueB[0]);
    ScanValue(f, &rec->fitValueB[1]);
    for (int i = 0; i < 4; i++) SkipLine(f);

    for (int k = 1; !std::feof(f); k++) {
        int index = 0;
        double v[12] = {0};
        int n = std::fscanf(f, "%d%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf", &index, &v[0], &v[1], &v[2], &v[3],
                            &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]);
        if (n == EOF || n == 0) break; // only white space after the last row, or the extension's text
        rec->starIndex = index;
        for (int i = 0; i < 12; i++) rec->star[k - 1][kStarSlot[i]] = v[i];
        if (index != k || index >= kMaxStarRows) break;
    }

    std::memset(&rec->lens, 0, sizeof rec->lens);
    if (!ReadWideLensModel(f, rec)) ReadWideLensExtension(f, rec);
    rec->calAngle9Rad = rec->calAngle9 / 57.29577951;
    rec->plateScaleRad = rec->plateScale / 60.0 / 57.29577951;
    rec->reserved[0] = 0.0;
    rec->reserved[1] = 0.0;
    rec->raCenterRad = rec->raCenter / 57.29577951;
    rec->decCenterRad = rec->decCenter / 57.29577951;
    return true;
}

bool CheckCALvalues(const char* path, const CalRecord& rec, char* message, size_t size) {
    struct Item {
        const char* label;
        int line;
        double value, low, high;
        bool lowIncluded; // false: the value must lie above low
        const char* must;
    };
    const Item items[] = {
        {"longitude", 4, rec.longitude, -360.0, 360.0, true, "-360 to 360 degrees"},
        {"latitude", 5, rec.latitude, -90.0, 90.0, true, "-90 to 90 degrees"},
        {"field of view height", 7, rec.fovHeight, 0.0, 360.0, true, "0 to 360 degrees"},
        {"frame rate", 11, rec.frameRate, 0.0, 1000.0, false, "above 0, at most 1000 frames per second"},
        {"plate centre right ascension", 12, rec.raCenter, -360.0, 720.0, true, "-360 to 720 degrees"},
        {"plate centre declination", 13, rec.decCenter, -90.0, 90.0, true, "-90 to 90 degrees"},
        {"plate centre column", 16, rec.xCenter, -1e6, 1e6, true, "a number of pixels"},
        {"plate centre row", 17, rec.yCenter, -1e6, 1e6, true, "a number of pixels"},
    };
    for (const Item& it : items) {
        bool ok = (it.lowIncluded ? it.value >= it.low : it.value > it.low) && it.value <= it.high;
        if (ok) continue; // a value that is not a number fails both comparisons
        std::snprintf(message, size, " Calibration file %s: %s (line %d) = %g must be %s \n", path, it.label,
                      it.line, it.value, it.must);
        return false;
    }
    static const int kTerms[4] = {0, 3, 6, 10};
    const int terms = rec.fitorder >= 1 && rec.fitorder <= 3 ? kTerms[rec.fitorder] : 0;
    for (int i = 0; i < terms; ++i) {
        if (std::isfinite(rec.xiCoef[i]) && std::isfinite(rec.etaCoef[i])) continue;
        std::snprintf(message, size,
                      " Calibration file %s: plate coefficients of term %d = %g %g must be numbers \n", path,
                      i + 1, rec.xiCoef[i], rec.etaCoef[i]);
        return false;
    }
    for (int i = 0; rec.wideLens == 1 && i < 6; ++i) {
        if (std::isfinite(rec.xiWide[i]) && std::isfinite(rec.etaWide[i])) continue;
        std::snprintf(message, size,
                      " Calibration file %s: wide-lens coefficients of term %s = %g %g must be numbers \n",
                      path, kWideLensTerm[10 + i], rec.xiWide[i], rec.etaWide[i]);
        return false;
    }
    return true;
}

void ReadCALfile(const char* path, CalRecord* rec) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        char message[400];
        std::snprintf(message, sizeof message,
                      " Cannot open calibration file %s for reading \n\n Enter CR to exit program \n", path);
        platform::FatalWaitExit(message, 1);
    }
    bool ok = ParseCALfile(f, path, rec);
    std::fclose(f);
    if (!ok) {
        char message[128];
        std::snprintf(message, sizeof message, " fitorder %li is not implemented in ReadCALfile\n",
                      (long)rec->fitorder);
        platform::FatalWaitExit(message, 1);
    }
    // A frame rate of 0 or a centre that is not a number would put inf and nan into every meteor's
    // sky position; the file is refused before the night relies on it.
    char why[600];
    if (!CheckCALvalues(path, *rec, why, sizeof why - 32)) {
        std::strcat(why, "\n Enter CR to exit program \n");
        platform::FatalWaitExit(why, 1);
    }
    Compute_Inverse_Poly(rec);
}

void SetUncalibrated(CalRecord* rec, const capture::TimeStamp& T0, double siteFrameRate) {
    std::snprintf(rec->calName, sizeof rec->calName, "Uncalibrated");
    rec->calTime = T0;
    rec->frameRate = siteFrameRate;
    rec->fitorder = 1;
    rec->wideLens = 0;
    rec->longitude = 0.0;
    rec->latitude = 0.0;
    rec->plateScale = 3.0;
    rec->raCenter = 0.0;
    rec->decCenter = 90.0;
    rec->raCenterRad = 0.0;
    rec->decCenterRad = 1.5707963267948966;
    rec->xCenter = 1.0;
    rec->yCenter = 1.0;
    for (int i = 0; i < 3; i++) {
        rec->xiCoef[i] = 0.0;
        rec->etaCoef[i] = 0.0;
    }
}

namespace {

// The folder dialog of a desktop station becomes a console prompt for a folder path. Returns false
// when the operator gives none (end of input), or a path that is not an existing folder or is too long.
bool AskForCalFolder(std::string* folder) {
    platform::ConsoleSetTitle("KVR Console Window");
    std::printf(" Navigate to the Calibration files folder: ");
    std::fflush(stdout);
    char answer[4096];
    if (!platform::ConsoleReadToken(answer, sizeof answer)) return false;
    std::string chosen = platform::WithTrailingSlash(answer);
    if (chosen.size() > 255 || !platform::FolderExists(chosen)) return false;
    *folder = chosen;
    return true;
}

void CalibrateCamera(int32_t camera, const std::string& calFolder, const capture::TimeStamp& T0, double J0,
                     const CameraSiteTable& sites, CalRecord* rec) {
    double siteFrameRate =
        camera >= 0 && camera < kMaxCameraSites ? sites.site[camera].siteFrameRate : kDefaultSiteFrameRate;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "CAL%03li", (long)camera);
    char name[31];
    if (FindLatestCalFile(calFolder, prefix, J0, name) == 2) {
        std::printf(" =========> MISSING Cal file for camera %li\n\n", (long)camera);
        SetUncalibrated(rec, T0, siteFrameRate);
        return;
    }
    std::string path = calFolder + name;
    int64_t size = platform::FileSize(path);
    if (size < 0) {
        // A record left all zero would carry fitorder 0, which ends the program at the first meteor;
        // the camera runs uncalibrated instead, as with a missing file.
        std::printf(" =========> Cannot read the size of Cal file %s for camera %li\n\n", path.c_str(),
                    (long)camera);
        SetUncalibrated(rec, T0, siteFrameRate);
        return;
    }
    if (size < kMinCalFileSize) {
        std::printf(" =========> CORRUPT Cal file size for camera %li\n\n", (long)camera);
        SetUncalibrated(rec, T0, siteFrameRate);
        return;
    }
    ReadCALfile(path.c_str(), rec);
}

} // namespace

void StartupCalibration(const std::string& rootFolder, int32_t camera1, int32_t camera2,
                        const capture::TimeStamp& T0, std::string* calFolder, CameraSiteTable* sites,
                        CalRecord* cal1, CalRecord* cal2) {
    const std::string root = platform::WithTrailingSlash(rootFolder);
    *calFolder = root + "ORVE/Cal/";
    if (!platform::FolderExists(*calFolder)) {
        std::printf(" ERROR ==> The CAL folder %s does not exist\n\n", calFolder->c_str());
        std::printf("           Navigate to the Calibration folder\n\n");
        if (!AskForCalFolder(calFolder)) std::printf(" ERROR getting CAL files folder pathname \n");
    }
    *calFolder = platform::WithTrailingSlash(*calFolder);

    // The site table stays under the root folder whatever Cal folder was chosen.
    ReadCameraSites(root + "ORVE/Cal/CameraSites.txt", sites);

    double J0 = capture::JulianDate(T0);
    CalibrateCamera(camera1, *calFolder, T0, J0, *sites, cal1);
    CalibrateCamera(camera2, *calFolder, T0, J0, *sites, cal2);
}

} // namespace astro
