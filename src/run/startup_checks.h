// The checks of the night's start-up, made before the wait for dusk rather than found hours later: a
// camera number without a row in CameraSites.txt, settings values the detection would stop on at its
// first FF file, a camera file or CAL file whose frame rate is not the device's, and a camera that runs
// without calibration. Refusals end the program with exit code 1 after waiting for the operator, as the
// readers of those files do; warnings go to the console and the capture log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "astro/camera_sites.h"

namespace run {

struct RunState;

// A camera number whose frame-rate file disagrees with its device by more than this share has its
// meteors' times drift within every FF file: at 1% and 256 frames a block the last frame's time is off
// by about 0.1 s (2.5 frames at 25 fps), while 29.97 against 30 fps (0.1%) stays under 10 ms.
constexpr double kFrameRateTolerance = 0.01;

// False, with a console line naming the file, the camera number and what is missing in message, when
// the table has no row for the camera (its site would be taken as latitude 0, longitude 0).
bool CheckCameraRow(const astro::CameraSiteTable& sites, int32_t camera, const std::string& sitesPath,
                    char* message, size_t size);

// True, with the warning line in message, when fileRate (the rate the night's meteor times are computed
// with, from the named file) differs from the device's rate by more than kFrameRateTolerance of the
// device's. The line says how far the last frame of a block of framesPerBlock frames is shifted.
// A device rate of 0 (not known) gives no warning.
bool FrameRateWarning(int32_t camera, const char* fileName, double fileRate, int32_t device,
                      double deviceRate, int32_t framesPerBlock, char* message, size_t size);

// Step 12 of the start-up, after the camera-site table is read: refuses a camera number without a row.
void StartupChecks_CameraRows(RunState& r);

// After the devices and compressors are set up, before the night window and the wait: refuses engine
// and detection settings the detection would stop on (when the night detects), warns on frame rates
// that differ and on cameras without calibration.
void StartupChecks_BeforeCapture(RunState& r);

} // namespace run
