// The run's shared objects: everything the main thread sets up at start-up and keeps to the end of
// the night, in one record with one static instance. The worker threads reach the parts they use
// through the capture channels and the detection hand-off record.
#pragma once
#include "astro/cal_file.h"
#include "astro/camera_sites.h"
#include "capture/capture_device.h"
#include "capture/capture_threads.h"
#include "capture/four_product.h"
#include "detect/detection_log.h"
#include "detect/detection_worker.h"
#include "run/live_display.h"
#include "run/night_record.h"
#include "run/run_config.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace run {

// Values of the capture run kept by the main thread.
struct CaptureTiming {
    double nightStart = 0;      // Julian date when capture may start; 0: wait for the operator
    double nightEnd = 0;        // twilight mode: end of the night
    double durationSeconds = 0; // requested, then limited, then the time actually captured
    double secondsPerBlock = 0;
    double frameRate = 30; // frames per second used for block times and dropped frames
    int32_t startOffset[2] = {0, 0};
    int32_t fetchedFrames[2] = {0, 0};
    // Durations and silences are measured on the monotonic clock (milliseconds), so a step of the wall
    // clock (an NTP correction) neither ends nor lengthens the night; UTC only names and stamps.
    int64_t captureStartMs = 0;
    int64_t lastFrameMs[2] = {0, 0};
    double elapsedSeconds = 0;
    int32_t droppedFrames[2] = {0, 0};
};

struct RunState {
    RunConfig cfg;
    RunFolders folders;
    capture::CaptureShared shared;
    capture::CaptureChannel channel[2];
    capture::FourProduct fourProduct[2];    // cameras 1 and 2
    capture::FourProduct workerFourProduct; // the third compressor record of the start-up
    capture::CaptureDevice device[2] = {};
    capture::FrameGrabConfig grabConfig = {};
    std::vector<uint8_t> grey[2];
    std::atomic<int32_t> captureRunning{0};
    detect::DetectionHandoff handoff;
    detect::DetectionLog detectionLog;
    char detectionLogPath[kPathSize] = {};
    int32_t detectIndex = -2;
    int32_t detectionFlags[capture::kFFlistEntries] = {};
    int32_t savedMeteorCount = 0;
    astro::CameraSiteTable sites;
    astro::CalRecord cal[2];
    LiveDisplay display;
    bool displayOpen = false;
    CaptureTiming timing;
    int64_t watchdogMs = capture::kWatchdogMs;
    NightOps ops; // housekeeping rule, detection outcomes for the night summary
};

// The one run of this process.
RunState& TheRun();

// The watchdog of every wait for another thread: 120000 ms, or KVR_WATCHDOG_MS for tests.
int64_t WatchdogMillis();

// Writes text to the console and, under logLock, to the capture log.
void ConsoleAndLog(RunState& r, const char* text);
// Writes text to the capture log under logLock.
void LogLine(RunState& r, const char* text);

} // namespace run
