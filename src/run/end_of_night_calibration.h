// The wrap-up's calibration of both cameras from the night's stars, when CalibrationSettings.txt in
// the program folder turns it on (astro/night_calibration.h); one capture-log line per camera. It ends
// within the settings' time limit, or at once on the station's stop signal. True when it ran.
#pragma once
#include <string>

#include "astro/cal_file.h"
#include "run/run_state.h"

namespace run {

bool EndOfNightCalibration(RunState& r);

// The angle (arcminutes) between the field centres of last and of the CAL file at newPath; -1 when last
// is uncalibrated or the file cannot be read. Above detect::kCameraMovedArcmin the night's calibration
// writes "Camera NNN moved" to the capture log and the night summary.
double CalFileMovedArcmin(const astro::CalRecord& last, const std::string& newPath);

} // namespace run
