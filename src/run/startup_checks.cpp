// The night's start-up checks (see startup_checks.h).
#include "run/startup_checks.h"

#include "astro/operator_wait.h"
#include "engine/scan_settings.h"
#include "platform/fs.h"
#include "platform/video_kit.h"
#include "run/run_state.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace run {

// Checks a night's set-up in two stages while the operator is still there to correct it. The two
// message builders only decide and fill a caller's buffer; the StartupChecks functions take the
// figures from RunState, print or log the line and end the program on a refusal.
// StartupChecks_CameraRows has to run first, because StartupChecks_BeforeCapture indexes the site
// table with the camera numbers and relies on their range having been checked. The second stage
// also needs the devices' sizes and rates and the CAL records filled in.
bool CheckCameraRow(const astro::CameraSiteTable& sites, int32_t camera, const std::string& sitesPath,
                    char* message, size_t size) {
    // The range tests come first, so that a number outside the table is refused before it is used
    // as an index.
    if (camera >= 0 && camera < astro::kMaxCameraSites && sites.site[camera].listed) return true;
    std::snprintf(message, size,
                  " ====> ERROR: Camera number %ld has no row in %s: its site (latitude, longitude), station "
                  "and frame rate are unknown; add its row or give a listed camera number \n",
                  (long)camera, sitesPath.c_str());
    return false;
}

bool FrameRateWarning(int32_t camera, const char* fileName, double fileRate, int32_t device,
                      double deviceRate, int32_t framesPerBlock, char* message, size_t size) {
    // Written as a negated comparison so that a rate that is not a number also counts as unknown
    // and gives no warning.
    if (!(deviceRate > 0.0) || !(fileRate > 0.0)) return false;
    // The limit scales with the device's rate. At 30 fps it is 0.3, so a file saying 29.97 passes
    // and one saying 25 is reported.
    if (std::fabs(fileRate - deviceRate) <= kFrameRateTolerance * deviceRate) return false;
    // The last frame lies framesPerBlock - 1 intervals after the first. A block size of 1 or less
    // still gives one interval, so the shift does not come out as 0 or negative.
    int32_t last = framesPerBlock > 1 ? framesPerBlock - 1 : 1;
    // With 256 frames, a file rate of 25 and a device rate of 30, the last frame is put at 255 /
    // 25 = 10.2 s instead of 8.5 s, a shift of 1.7 s.
    double shift = std::fabs(last / fileRate - last / deviceRate);
    std::snprintf(
        message, size,
        " ====> WARNING: Camera %ld: %s gives %.2f frames per second, video device %ld delivers %.2f: "
        "meteor times within each FF file are off by up to %.2f s; set the file's rate to the "
        "device's \n",
        (long)camera, fileName, fileRate, (long)device, deviceRate, shift);
    return true;
}

void StartupChecks_CameraRows(RunState& r) {
    // The path only names the file in the message; the rows tested are those already in r.sites.
    const std::string sitesPath = platform::WithTrailingSlash(r.cfg.rootFolder) + "ORVE/Cal/CameraSites.txt";
    char message[600];
    for (int32_t camera : {r.cfg.camera1, r.cfg.camera2}) {
        if (CheckCameraRow(r.sites, camera, sitesPath, message, sizeof message)) continue;
        std::fputs(message, stdout);
        astro::WaitForNumberAndExit();
    }
}

namespace {

// The engine settings file as the detection will read it at its first FF file, against both frame sizes.
void CheckEngineSettings(RunState& r) {
    const std::string path = std::string(r.folders.programFolder) + "LASTSETTINGS.txt";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        // The engine's own messages, so that the reason reads the same as it would at the first file.
        std::printf(" ====> Could NOT open %s file ", path.c_str());
        // The parse below uses f, so this call must not return.
        engine::EngineStop();
    }
    // Zeroed first, so the version printed after a failed parse is 0 if the parse did not get as
    // far as setting it.
    engine::ScanSettings s{};
    bool ok = engine::ParseScanSettings(f, s);
    // Closed before ok is looked at, so the refusal path leaves no open file behind.
    std::fclose(f);
    if (!ok) {
        std::printf("\n ===> %s file is NOT version compatible %f \n", path.c_str(), (double)s.version);
        engine::EngineStop();
    }
    char message[600];
    // The settings are tested against the rows and columns of both devices, since the two frame
    // sizes can differ.
    for (int k = 0; k < 2; ++k) {
        if (engine::CheckScanSettings(path, s, r.device[k].rows, r.device[k].cols, message, sizeof message))
            continue;
        std::fputs(message, stdout);
        engine::EngineStop();
    }
}

} // namespace

void StartupChecks_BeforeCapture(RunState& r) {
    // With flag -1 nothing is detected, so the settings file is not even opened and cannot stop a
    // capture-only night.
    const bool detecting = r.cfg.archiveFlag >= 0;
    if (detecting) CheckEngineSettings(r);
    const int32_t cameras[2] = {r.cfg.camera1, r.cfg.camera2};
    char message[700];
    for (int k = 0; k < 2; ++k) {
        const astro::CalRecord& cal = r.cal[k];
        // The start-up calibration marks a camera without a usable CAL file by this name, so the
        // text must stay the same in both places.
        const bool calibrated = std::strcmp(cal.calName, "Uncalibrated") != 0;
        const astro::CameraSite& site = r.sites.site[cameras[k]];
        // The rate the night's meteor times are computed with: the CAL file's, or the camera file's for
        // a camera without one.
        const char* rateFile = calibrated ? cal.calName : site.cameraFile;
        double deviceRate = platform::nominalFrameRate(r.device[k].deviceIndex);
        // The device's own fps steps in only when no nominal rate is known. If that is 0 as well,
        // FrameRateWarning stays silent.
        if (deviceRate <= 0.0) deviceRate = r.device[k].fps;
        if (FrameRateWarning(cameras[k], rateFile, cal.frameRate, k + 1, deviceRate,
                             r.fourProduct[k].framesPerBlock, message, sizeof message))
            ConsoleAndLog(r, message);
        // Independent of the rate warning, so one camera can log both; message may be reused
        // because the first line is already out.
        if (detecting && !calibrated) {
            std::snprintf(
                message, sizeof message,
                " ====> WARNING: Camera %ld has no usable CAL file in %s: tonight its meteors are logged "
                "without sky positions (no right ascension, declination, azimuth or elevation) \n",
                (long)cameras[k], r.folders.calFolder);
            ConsoleAndLog(r, message);
        }
    }
}

} // namespace run
