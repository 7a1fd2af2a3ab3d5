// End-of-night calibration (see end_of_night_calibration.h).
#include "run/end_of_night_calibration.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "astro/night_calibration.h"
#include "platform/clock.h"

namespace run {

bool EndOfNightCalibration(RunState& r) {
    astro::NightCalibrationSettings settings;
    std::string problem;
    const std::string path = std::string(r.folders.programFolder) + "CalibrationSettings.txt";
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
            std::lock_guard<std::mutex> lk(r.shared.queueLock);
            for (int32_t i = 0; i < r.shared.FFlistCount + 2 && i < capture::kFFlistEntries; ++i) {
                if (i <= r.detectIndex && r.detectionFlags[i] == 1) continue; // a meteor: not quiet
                int camera = -1;
                if (std::sscanf(r.shared.FFlist[i], "FF%3d_", &camera) == 1 && camera == cameras[k])
                    names.push_back(r.shared.FFlist[i]);
            }
        }
        const astro::CalRecord& cal = r.cal[k];
        std::string startCal = std::strcmp(cal.calName, "Uncalibrated") != 0 ? cal.calPath : "";
        astro::NightCalibrationResult result =
            astro::CalibrateNight(r.folders.captureFolder, names, cameras[k], r.folders.calFolder, startCal,
                                  settings, stdout, deadline);
        ConsoleAndLog(r, result.line.c_str());
    }
    return true;
}

} // namespace run
