// End-of-night calibration (see end_of_night_calibration.h).
#include "run/end_of_night_calibration.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "astro/night_calibration.h"
#include "detect/star_health.h"
#include "platform/clock.h"

namespace run {

// Both sides must be calibrated for an angle to exist, so an uncalibrated last record, an empty
// path, a file that won't open and one that won't parse all give -1. The file is closed before the
// parse result is tested, so the failing path doesn't leave it open.
double CalFileMovedArcmin(const astro::CalRecord& last, const std::string& newPath) {
    if (std::strcmp(last.calName, "Uncalibrated") == 0 || newPath.empty()) return -1.0;
    std::FILE* f = std::fopen(newPath.c_str(), "r");
    if (!f) return -1.0;
    auto next = std::make_unique<astro::CalRecord>();
    const bool parsed = astro::ParseCALfile(f, newPath.c_str(), next.get());
    std::fclose(f);
    if (!parsed) return -1.0;
    return detect::CalPointingChangeArcmin(last, *next);
}

namespace {

// Says in the capture log (and the summary) when the night's new CAL file shows the camera moved.
void CheckCameraMoved(RunState& r, int32_t camera, const astro::CalRecord& last, const std::string& newPath) {
    const double arcmin = CalFileMovedArcmin(last, newPath);
    // The negated test also returns when the angle is NaN; an angle exactly at the limit doesn't
    // count as moved either.
    if (!(arcmin > detect::kCameraMovedArcmin)) return;
    char line[400];
    std::snprintf(
        line, sizeof line,
        " Camera %03d moved: the field centre of the new CAL file points %.1f arcmin from that of %s "
        "(limit %.0f arcmin)\n",
        (int)camera, arcmin, last.calName, detect::kCameraMovedArcmin);
    ConsoleAndLog(r, line);
    // The list for the summary takes two entries at most, while the log line above is written
    // regardless.
    if (r.ops.camerasMovedCount < 2) r.ops.camerasMoved[r.ops.camerasMovedCount++] = {camera, arcmin};
}

} // namespace

bool EndOfNightCalibration(RunState& r) {
    astro::NightCalibrationSettings settings;
    std::string problem;
    const std::string path = std::string(r.folders.programFolder) + "CalibrationSettings.txt";
    // A failed read ends the step without a log line; a problem text from a successful read is
    // logged before giving up.
    if (!astro::ReadNightCalibrationSettings(path, &settings, &problem)) return false;
    if (!problem.empty()) {
        ConsoleAndLog(r, (" Night calibration is off: " + problem + "\n").c_str());
        return false;
    }
    if (settings.enabled != 1) return false;
    // One limit for both cameras: the wrap-up after it (summary, pictures) must still run.
    const int64_t deadline = platform::SteadyMillis() + (int64_t)(settings.timeLimitSeconds * 1000);
    const int32_t cameras[2] = {r.cfg.camera1, r.cfg.camera2};
    for (int k = 0; k < 2; ++k) {
        std::vector<std::string> names;
        {
            // The lock covers only the copying of the names, so the long calibration below doesn't
            // hold up other users of the queue.
            std::lock_guard<std::mutex> lk(r.shared.queueLock);
            for (int32_t i = 0; i < r.shared.FFlistCount + 2 && i < capture::kFFlistEntries; ++i) {
                // Flags past detectIndex are not consulted, so files beyond it stay in the list
                // whatever their flag holds.
                if (i <= r.detectIndex && r.detectionFlags[i] == 1) continue; // a meteor: not quiet
                int camera = -1;
                // The number is read as decimal with up to three digits, so "FF012_" gives camera
                // 12; an empty entry matches nothing and is skipped.
                if (std::sscanf(r.shared.FFlist[i], "FF%3d_", &camera) == 1 && camera == cameras[k])
                    names.push_back(r.shared.FFlist[i]);
            }
        }
        const astro::CalRecord& cal = r.cal[k];
        // An empty startCal tells CalibrateNight that this camera has no earlier calibration to
        // name.
        std::string startCal = std::strcmp(cal.calName, "Uncalibrated") != 0 ? cal.calPath : "";
        astro::NightCalibrationResult result =
            astro::CalibrateNight(r.folders.captureFolder, names, cameras[k], r.folders.calFolder, startCal,
                                  settings, stdout, deadline);
        ConsoleAndLog(r, result.line.c_str());
        // The comparison is with the record this run holds in r.cal, and only when a new CAL file
        // was actually written.
        if (result.written) CheckCameraMoved(r, cameras[k], cal, result.calPath);
    }
    return true;
}

} // namespace run
