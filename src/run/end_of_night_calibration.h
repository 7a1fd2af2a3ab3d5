// The wrap-up's calibration of both cameras from the night's stars, when CalibrationSettings.txt in
// the program folder turns it on (astro/night_calibration.h); one capture-log line per camera.
#pragma once
#include "run/run_state.h"

namespace run {

void EndOfNightCalibration(RunState& r);

} // namespace run
