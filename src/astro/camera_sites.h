// The station's camera-site table (CameraSites.txt and the camera file of every camera) and the
// CameraTimeOffsets.txt table written at the end of a run.
//
// Latitudes and longitudes are kept in radians, longitude positive west. The table holds one record per
// camera number 0..999; a camera without a row keeps the default frame rate of 29.97 and is not listed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace astro {

constexpr int32_t kMaxCameraSites = 1000;
constexpr double kDefaultSiteFrameRate = 29.97;

struct CameraSite {
    double siteLatitude;  // radians
    double siteLongitude; // radians, positive west
    double siteHeight;    // as written in the file
    double siteFrameRate; // frames per second; 0 while the camera has not been seen
    char stationName[256];
    char stationCode[4];
    char cameraText[2][128]; // the two text values of the camera file
    double cameraValue[4];   // numeric values 2 to 5 of the camera file
    double cameraWeight[4];  // numeric values 6 to 9, each divided by their sum
    double cameraValue10;
    double cameraValue11;
    bool listed;          // a row of the table names this camera
    char cameraFile[256]; // the camera file that row names
};

struct CameraSiteTable {
    int32_t siteCount;
    CameraSite site[kMaxCameraSites];
};

// Why a table could not be read; message holds the console text (without the closing prompt).
enum class CameraSitesStatus {
    Ok,
    CannotOpen,
    OutOfRange,
    Duplicated,
    CannotOpenCameraFile,
    BadRow,
    BadValue
};

struct CameraSitesError {
    CameraSitesStatus status;
    char message[512];
};

// Reads one camera file (two texts, eleven numbers) into a site record.
void ParseCameraFile(std::FILE* f, CameraSite* site);

// Reads the table from an open CameraSites.txt; camera files are opened in folder (which ends in '/').
// Reports the first failure instead of ending the program, so the reader can be exercised on any input.
// A latitude outside -90..90 degrees, a longitude outside -360..360, a height that is not a number, or a
// camera file's frame rate that is not 0 (the default) or a rate above 0 up to 1000 is refused with its
// item's label (BadValue).
bool ParseCameraSites(std::FILE* f, const std::string& folder, CameraSiteTable* table, CameraSitesError* err);

// Reads path into the table; any failure prints its message, waits for a number on the console and ends
// the program with exit code 1.
void ReadCameraSites(const std::string& path, CameraSiteTable* table);

// Writes the two cameras' station codes and names; failure waits for Enter and ends with exit code 1.
void WriteCameraTimeOffsets(const std::string& path, int32_t camera1, int32_t camera2,
                            const CameraSiteTable& table);

} // namespace astro
