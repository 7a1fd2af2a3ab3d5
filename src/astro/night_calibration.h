// Calibration at the end of a night: each camera's quietest FF files of the night are calibrated from
// their stars, and a new CAL file is written when the fit's residual is good enough, so the next night
// finds it through the latest-calibration lookup.
//
// The option and its threshold are kept in CalibrationSettings.txt in the program folder (labelled
// lines, read by position); without that file the option is off.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace astro {

struct NightCalibrationSettings {
    int32_t enabled = 0;            // 1: calibrate at the end of the night
    double maxResidualArcmin = 2.0; // a CAL file is written only below this rms residual
    int32_t order = 3;              // polynomial order 1..3
    double magLimit = 6.0;          // faintest catalogue stars
    int32_t filesTried = 3;         // quietest FF files tried, one after the other, until one succeeds
    // Wall-clock time the whole calibration (both cameras) may take, seconds; an optional sixth value.
    // Each try runs the plate solver (at most 20 s of processor time each, two solves) and the
    // catalogue tool; three files of two cameras take about four minutes on a busy 2-core station.
    // Ten minutes leave that a margin of more than two; past it the wrap-up goes on without a new CAL file.
    double timeLimitSeconds = 600;
};

// Reads path into settings. False (settings left off) when the file cannot be opened; values outside
// their ranges turn the option off with *problem naming the value. The time limit may be left out.
bool ReadNightCalibrationSettings(const std::string& path, NightCalibrationSettings* settings,
                                  std::string* problem);

// One camera's result, one capture-log line.
struct NightCalibrationResult {
    bool written = false;
    std::string line;    // the capture-log line, ending in a line break
    std::string calPath; // the CAL file written (empty when none)
};

// Picks the quietest of the camera's FF files (names in captureFolder; files with meteors already left
// out by the caller), calibrates them one after the other until a CAL file is written into calFolder
// (which holds CameraSites.txt), starting from startCal when it is not empty. Progress goes to out.
// Nothing goes on past deadlineMs (platform::SteadyMillis; 0: none) or the station's stop signal: the
// helper programs running then are stopped and no further file is tried.
NightCalibrationResult CalibrateNight(const std::string& captureFolder, const std::vector<std::string>& names,
                                      int32_t camera, const std::string& calFolder,
                                      const std::string& startCal, const NightCalibrationSettings& settings,
                                      std::FILE* out, int64_t deadlineMs = 0);

// The order in which to try a night's FF files: by quietness (the mean of the standard-deviation
// plane, lowest first), looking at no more than 48 files spread evenly over the night. Files that
// cannot be read are left out.
std::vector<std::string> QuietestFiles(const std::string& captureFolder,
                                       const std::vector<std::string>& names, size_t count);

} // namespace astro
