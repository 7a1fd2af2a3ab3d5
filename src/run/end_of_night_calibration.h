// The wrap-up's calibration of both cameras from the night's stars, when CalibrationSettings.txt in
// the program folder turns it on (astro/night_calibration.h); one capture-log line per camera. It ends
// within the settings' time limit, or at once on the station's stop signal. True when it ran.
#pragma once
#include "run/run_state.h"

namespace run {

bool EndOfNightCalibration(RunState& r);

} // namespace run
