// The station's camera-site table: CameraSites.txt with one row per camera, the camera file each row
// names, and the CameraTimeOffsets.txt table written at the end of every run.
#include "astro/camera_sites.h"

#include <cmath>
#include <cstring>

#include "astro/operator_wait.h"
#include "platform/exit.h"

namespace astro {

namespace {

void SkipLine(std::FILE* f) {
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') {
    }
}

// Copies a text read to the end of its line; a carriage return left by a file written with CR LF line
// ends is not part of the text.
void CopyText(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src);
    size_t n = std::strlen(dst);
    if (n > 0 && dst[n - 1] == '\r') dst[n - 1] = '\0';
}

} // namespace

void ParseCameraFile(std::FILE* f, CameraSite* site) {
    char label[256];
    char text[2][128] = {{0}, {0}};
    for (auto& t : text) std::fscanf(f, "%255[^=]= %127[^\n]\n", label, t);
    double value[11] = {0};
    for (double& v : value) std::fscanf(f, "%255[^=]= %lf", label, &v);

    CopyText(site->cameraText[0], sizeof site->cameraText[0], text[0]);
    CopyText(site->cameraText[1], sizeof site->cameraText[1], text[1]);
    site->siteFrameRate = value[0];
    for (int i = 0; i < 4; i++) site->cameraValue[i] = value[1 + i];
    // Four weights that sum to 0 cannot be normalised; they are kept as 0 (nothing in the run reads them).
    double sum = value[5] + value[6] + value[7] + value[8];
    for (int i = 0; i < 4; i++) site->cameraWeight[i] = sum != 0.0 ? value[5 + i] / sum : 0.0;
    site->cameraValue10 = value[9];
    site->cameraValue11 = value[10];
}

bool ParseCameraSites(std::FILE* f, const std::string& folder, CameraSiteTable* table,
                      CameraSitesError* err) {
    std::memset(table, 0, sizeof *table);
    err->status = CameraSitesStatus::Ok;
    err->message[0] = '\0';
    SkipLine(f);
    SkipLine(f);

    int32_t j = 0;
    while (j < kMaxCameraSites && !std::feof(f)) {
        int number = -1;
        double latitude = 0, longitude = 0, height = 0;
        char cameraFile[256] = "", code[4] = "", name[256] = "";
        int n = std::fscanf(f, "%d %lf %lf %lf %255s %3s %255[^\n]\n", &number, &latitude, &longitude,
                            &height, cameraFile, code, name);
        if (n == EOF) break; // only white space after the last row
        if (n < 1) {
            // A row without a camera number would otherwise be taken for the previous camera again.
            err->status = CameraSitesStatus::BadRow;
            std::snprintf(err->message, sizeof err->message,
                          " Row %li of the CameraSites file does not start with a camera number \n",
                          (long)j + 1);
            return false;
        }
        if (number < 0 || number >= kMaxCameraSites) {
            err->status = CameraSitesStatus::OutOfRange;
            std::snprintf(err->message, sizeof err->message,
                          " Camera number %li in CameraSites file is out of range 0 to %li \n", (long)number,
                          (long)kMaxCameraSites);
            return false;
        }
        CameraSite& site = table->site[number];
        if (site.siteFrameRate != 0.0) {
            err->status = CameraSitesStatus::Duplicated;
            std::snprintf(err->message, sizeof err->message,
                          " Camera number %li in CameraSites file is duplicated \n", (long)number);
            return false;
        }
        // Values that make no sense for their item are refused here: a latitude or longitude far out
        // of range would send the night window's sun computation on a search without end.
        const char* badLabel = nullptr;
        double badValue = 0.0;
        const char* must = "";
        if (!(latitude >= -90.0 && latitude <= 90.0)) {
            badLabel = "latitude";
            badValue = latitude;
            must = "-90 to 90 degrees";
        } else if (!(longitude >= -360.0 && longitude <= 360.0)) {
            badLabel = "longitude";
            badValue = longitude;
            must = "-360 to 360 degrees";
        } else if (!std::isfinite(height)) {
            badLabel = "height";
            badValue = height;
            must = "a number";
        }
        if (badLabel != nullptr) {
            err->status = CameraSitesStatus::BadValue;
            std::snprintf(err->message, sizeof err->message,
                          " Camera number %li in CameraSites file: %s = %g must be %s \n", (long)number,
                          badLabel, badValue, must);
            return false;
        }
        site.siteLatitude = latitude * 3.141592654 / 180.0;
        site.siteLongitude = longitude * 3.141592654 / 180.0;
        site.siteHeight = height;
        CopyText(site.stationCode, sizeof site.stationCode, code);
        CopyText(site.stationName, sizeof site.stationName, name);
        CopyText(site.cameraFile, sizeof site.cameraFile, cameraFile);
        site.listed = true;

        std::FILE* cf = nullptr;
        if (cameraFile[0] != '\0') {
            std::string path = folder;
            if (path.empty() || path.back() != '/') path += '/';
            path += cameraFile;
            cf = std::fopen(path.c_str(), "r");
        }
        if (cf == nullptr) {
            err->status = CameraSitesStatus::CannotOpenCameraFile;
            std::snprintf(err->message, sizeof err->message, " Cannot open the camera file %s for reading \n",
                          cameraFile);
            return false;
        }
        ParseCameraFile(cf, &site);
        std::fclose(cf);
        if (!(site.siteFrameRate >= 0.0 && site.siteFrameRate <= 1000.0)) {
            err->status = CameraSitesStatus::BadValue;
            std::snprintf(
                err->message, sizeof err->message,
                " Camera file %s: frame rate = %g must be 0 (for the default) or a rate up to 1000 \n",
                cameraFile, site.siteFrameRate);
            return false;
        }
        j += 1;
    }
    table->siteCount = j;
    for (CameraSite& site : table->site)
        if (site.siteFrameRate == 0.0) site.siteFrameRate = kDefaultSiteFrameRate;
    return true;
}

void ReadCameraSites(const std::string& path, CameraSiteTable* table) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        std::printf(" Cannot open the %s file for reading \n", path.c_str());
        WaitForNumberAndExit();
    }
    std::string folder = path.substr(0, path.find_last_of('/') + 1);
    if (folder.empty()) folder = "./";
    CameraSitesError err;
    bool ok = ParseCameraSites(f, folder, table, &err);
    std::fclose(f);
    if (!ok) {
        std::printf("%s", err.message);
        WaitForNumberAndExit();
    }
}

void WriteCameraTimeOffsets(const std::string& path, int32_t camera1, int32_t camera2,
                            const CameraSiteTable& table) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    bool ok = f != nullptr;
    if (ok) {
        std::fprintf(f, "Cam#  DeltaT(sec)  Code  Station Name    \n");
        std::fprintf(f, "----  -----------  ----  ----------------\n");
        for (int32_t camera : {camera1, camera2}) {
            // A camera number without a row in the table has no station to name.
            bool known = camera >= 0 && camera < kMaxCameraSites;
            const char* code = known ? table.site[camera].stationCode : "";
            const char* name = known ? table.site[camera].stationName : "";
            std::fprintf(f, "%-3d   +0.00        %4.4s  %s\n", camera, code, name);
        }
        ok = !std::ferror(f);
        ok = (std::fclose(f) == 0) && ok;
    }
    if (!ok) {
        // A file that could be created but not written (a full disk) ends the same way as one that
        // could not be created.
        char message[600];
        std::snprintf(message, sizeof message,
                      " Cannot open the %s file for writing \n\n Enter CR to exit program \n", path.c_str());
        platform::FatalWaitExit(message, 1);
    }
}

} // namespace astro
