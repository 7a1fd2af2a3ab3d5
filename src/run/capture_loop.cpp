// The capture run of the main thread (see capture_loop.h).
#include "run/capture_loop.h"

#include "astro/sun_moon.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "platform/video_kit.h"
#include "run/after_night.h"
#include "run/detection_handoff.h"
#include "run/end_of_night_calibration.h"
#include "run/night_ops.h"
#include "run/status_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace run {

double DiskLimitSeconds(int64_t freeBytes, int32_t rows, int32_t cols, double secondsPerBlock,
                        int32_t archiveFlag) {
    (void)archiveFlag;
    int64_t fileBytes = static_cast<int64_t>(rows) * cols * 4 + 20;
    int32_t files = static_cast<int32_t>((freeBytes - 100000000LL) / fileBytes);
    return secondsPerBlock * (0.5 * files);
}

int32_t DroppedFrames(double configuredRate, double seconds, int32_t folded, int32_t startOffset) {
    double rate = configuredRate == 30 ? 29.97 : configuredRate;
    int64_t d = static_cast<int64_t>(rate * seconds) - folded - startOffset;
    return d < 0 ? 0 : static_cast<int32_t>(d);
}

double DropsPerMinute(int32_t dropped, double seconds) {
    // A run stopped before any time passed (a signal during device set-up) dropped nothing per minute.
    return seconds > 0 ? dropped * 60 / seconds : 0.0;
}

KeyAction CaptureKey(int key, int32_t captureRunning) {
    if (key < 0) return KeyAction::None;
    if (key == platform::kCtrlP) return captureRunning ? KeyAction::AskConfirm : KeyAction::Stop;
    return captureRunning ? KeyAction::None : KeyAction::Continue;
}

namespace {

// Waits until camera k reports a frame, fetches it and turns it into its grey frame. A camera that
// stays silent for the watchdog's time is left as it is (its last grey frame stays).
void FetchLiveFrame(RunState& r, int k) {
    int64_t start = platform::SteadyMillis();
    while (!capture::CaptureDevice_FrameReady(&r.device[k])) {
        if (platform::SteadyMillis() - start > r.watchdogMs) return;
        platform::SleepMs(1);
    }
    capture::CaptureDevice_GrabFrame(&r.device[k]);
    capture::CaptureDevice_GreenPlane(r.device[k].ringPos, r.device[k], r.grey[k].data());
}

[[noreturn]] void StopBeforeCapture(RunState& r) {
    platform::ConsoleRawEnd();
    ConsoleAndLog(r, "\n Stopped by signal before capture started\n");
    StatusFile_Update(r, NightState::Done);
    platform::ExitProgram(0);
}

void StartTime(RunState& r) {
    CaptureTiming& t = r.timing;
    t.durationSeconds = r.cfg.durationSeconds;
    // Time spent at set-up waiting for a network camera that was down comes off the night, which still
    // ends when it was going to.
    const double waited = platform::streamStartupWaitedMs() / 1000.0;
    double J0 = r.folders.J0;
    if (waited > 0) {
        capture::TimeStamp now;
        capture::GetUTCTimeStamp(&now);
        J0 = capture::JulianDate(now);
        if (t.durationSeconds > 0) t.durationSeconds = std::max(t.durationSeconds - waited, 1.0);
    }
    t.nightStart = t.durationSeconds == 0 ? 0 : r.folders.J0;
    if (t.durationSeconds < 0) {
        const astro::CameraSite& site = r.sites.site[r.cfg.camera1];
        astro::NightWindow w = astro::ComputeNightWindow(r.folders.T0, r.folders.J0, r.cfg.sunAltitude,
                                                         site.siteLatitude, site.siteLongitude);
        if (w.refuse) {
            ConsoleAndLog(
                r, w.message ? w.message
                             : " ERROR ===> Twilight calculation does not work above certain latitudes\n");
            if (w.advice[0] != '\0') ConsoleAndLog(r, w.advice);
            std::lock_guard<std::mutex> lk(r.shared.logLock);
            platform::ExitSetFatalLog(nullptr, nullptr);
            platform::ExitForgetFile(r.shared.captureLog);
            std::fclose(r.shared.captureLog);
            r.shared.captureLog = nullptr;
            platform::ExitProgram(27);
        }
        t.nightStart = w.nightStart;
        t.nightEnd = w.nightEnd;
        t.durationSeconds = w.durationSeconds;
        // Started inside the night, capture ends when the night ends, not a whole night's length later
        // in daylight.
        if (t.nightStart < J0) t.durationSeconds = (t.nightEnd - J0) * 86400;
        capture::TimeStamp a, b;
        capture::CalendarFromJulian(t.nightStart, &a);
        capture::CalendarFromJulian(t.nightEnd, &b);
        std::printf(" Night with the sun below %.1lf degrees: %04d-%02d-%02d %02d:%02d:%02d to "
                    "%04d-%02d-%02d %02d:%02d:%02d UTC, %.2lf hours\n",
                    r.cfg.sunAltitude, a.year, a.month, a.day, a.hour, a.minute, a.second, b.year, b.month,
                    b.day, b.hour, b.minute, b.second, t.durationSeconds / 3600);
    }
}

} // namespace

int64_t NightEndSteadyMillis(RunState& r) {
    const int64_t now = platform::SteadyMillis();
    if (r.cfg.durationSeconds == 0) return INT64_MAX;
    if (r.cfg.durationSeconds > 0) return now + static_cast<int64_t>(r.cfg.durationSeconds * 1000);
    const astro::CameraSite& site = r.sites.site[r.cfg.camera1];
    astro::NightWindow w = astro::ComputeNightWindow(r.folders.T0, r.folders.J0, r.cfg.sunAltitude,
                                                     site.siteLatitude, site.siteLongitude);
    if (w.refuse) return 0;
    capture::TimeStamp t;
    capture::GetUTCTimeStamp(&t);
    return now + static_cast<int64_t>((w.nightEnd - capture::JulianDate(t)) * 86400000.0);
}

namespace {

// refuse: a disk without room for one block ends the run (exit 31); else it is left for the check after
// housekeeping, which may free the room, and false is returned.
bool DiskLimit(RunState& r, bool refuse) {
    CaptureTiming& t = r.timing;
    // The configured rate, or the measured one when the settings file gave none.
    double rate = r.grabConfig.useDefaults ? 0 : r.grabConfig.frameRate;
    if (rate <= 0) rate = r.device[0].fps;
    if (rate <= 0) rate = 30;
    t.frameRate = rate;
    t.secondsPerBlock = r.fourProduct[0].framesPerBlock / rate;
    int64_t freeBytes = platform::FreeBytes(r.cfg.rootFolder);
    double limit =
        DiskLimitSeconds(freeBytes, r.device[0].rows, r.device[0].cols, t.secondsPerBlock, r.cfg.archiveFlag);
    if ((freeBytes < 0 || limit < t.secondsPerBlock) && !refuse) return false;
    if (freeBytes < 0 || limit < t.secondsPerBlock) {
        // Not even one block of each camera fits beside the 100 MB kept free: refused, rather than a
        // night of a negative duration reported as a success.
        char line[640];
        int64_t need = 100000000LL + 2 * (static_cast<int64_t>(r.device[0].rows) * r.device[0].cols * 4 + 20);
        if (freeBytes < 0)
            std::snprintf(line, sizeof line, " ====> ERROR: The free disk space of %s cannot be read\n",
                          r.cfg.rootFolder);
        else
            std::snprintf(line, sizeof line,
                          " ====> ERROR: Not enough free disk space on %s for one block of FF files: %.1lf MB"
                          " free, %.1lf MB needed (100 MB are kept free)\n",
                          r.cfg.rootFolder, freeBytes / 1e6, need / 1e6);
        ConsoleAndLog(r, line);
        std::lock_guard<std::mutex> lk(r.shared.logLock);
        platform::ExitSetFatalLog(nullptr, nullptr);
        platform::ExitForgetFile(r.shared.captureLog);
        std::fclose(r.shared.captureLog);
        r.shared.captureLog = nullptr;
        platform::ExitProgram(kExitDiskFull);
    }
    if (t.durationSeconds > limit || t.durationSeconds == 0) {
        t.durationSeconds = limit;
        char line[128];
        std::snprintf(line, sizeof line, " Disk space will limit this collection duration to %lf hours\n",
                      limit / 3600);
        ConsoleAndLog(r, line);
    }
    return true;
}

void WaitBeforeCapture(RunState& r) {
    CaptureTiming& t = r.timing;
    for (int k = 0; k < 2; ++k) {
        FetchLiveFrame(r, k);
        LiveDisplay_FirstFrame(r.display, k + 1, r.grey[k].data());
    }
    if (t.nightStart > r.folders.J0) {
        std::fputs("\nWAITING for sun to drop lower before capture start\n", stdout);
        std::fflush(stdout);
        for (;;) {
            capture::TimeStamp now;
            capture::GetUTCTimeStamp(&now);
            double jdNow = capture::JulianDate(now);
            if (t.nightStart <= jdNow) break;
            // 15 s between looks at the sun, in short steps so that a stop signal is seen at once.
            for (int i = 0; i < 150; ++i) {
                if (platform::SignalStopRequested()) StopBeforeCapture(r);
                platform::SleepMs(100);
            }
            for (int k = 0; k < 2; ++k) {
                FetchLiveFrame(r, k);
                LiveDisplay_ShowGrey(r.display, k + 1, r.grey[k].data());
            }
            StatusFile_Update(r, NightState::Waiting);
        }
    }
    if (t.nightStart == 0) {
        std::fputs(" Enter CR when ready to start capture \n\n", stdout);
        std::fflush(stdout);
        platform::ConsoleRawBegin();
        for (;;) {
            if (platform::SignalStopRequested()) StopBeforeCapture(r);
            int key = platform::ConsoleReadKey(0);
            // At the end of the input nobody can press Enter any more: start rather than wait for ever.
            if (key == 13 || key == 10 || key == platform::kKeyEof) break;
            for (int k = 0; k < 2; ++k) {
                FetchLiveFrame(r, k);
                LiveDisplay_LiveFrame(r.display, k + 1, r.grey[k].data());
            }
        }
    }
}

void CaptureStart(RunState& r) {
    CaptureTiming& t = r.timing;
    for (int k = 0; k < 2; ++k) {
        capture::FourProduct& fp = r.fourProduct[k];
        capture::CaptureDevice_GreenPlane(r.device[k].ringPos, r.device[k], fp.avePixel[0]);
        std::memcpy(fp.avePixel[1], fp.avePixel[0], static_cast<size_t>(fp.nrows) * fp.ncols);
    }
    std::fputs(" CAPTURE STARTED \n\n\n", stdout);
    platform::SetThreadPriority(platform::ThreadPriority::Normal);
    LiveDisplay_CaptureStarted(r.display);
    std::fputs(" Enter CTRL-P twice anytime to stop capture \n\n", stdout);
    std::fflush(stdout);
    for (int k = 0; k < 2; ++k) {
        t.fetchedFrames[k] = 0;
        r.channel[k].frameCounter = 0;
    }
    t.startOffset[0] = 0;
    t.startOffset[1] = r.fourProduct[0].framesPerBlock / 2;
    platform::captureStarted();
    t.captureStartMs = platform::SteadyMillis();
    t.lastFrameMs[0] = t.lastFrameMs[1] = t.captureStartMs;
    StatusFile_Update(r, NightState::Capturing);
    platform::ConsoleRawBegin();
}

// Steps 3 to 5 of the frame hand-off of camera k: wait for the previous fold, display duty, signal.
void HandOverFrame(RunState& r, int k) {
    capture::CaptureChannel& ch = r.channel[k];
    if (!platform::EventWait(ch.frameCompressedEvent, r.watchdogMs)) {
        char l1[64];
        std::snprintf(l1, sizeof l1, "Capture thread %d timed out after 2 minutes\n", k + 1);
        const char* lines[] = {l1, "   during capture/compress which prevented\n",
                               "   next capture to proceed in main.\n", "Exiting program.\n"};
        capture::LogAndExit(&r.shared, lines, 4, k == 0 ? 3 : 4);
    }
    capture::FourProduct& fp = r.fourProduct[k];
    int32_t m = (ch.frameCounter + 1) % fp.framesPerBlock;
    LiveDisplay_FrameDuty(r.display, k + 1, m, fp.avePixel[fp.writeIndex], fp.fileName[fp.writeIndex]);
    ch.frameSlot = capture::CaptureDevice_Slot(r.device[k], r.device[k].ringPos);
    platform::EventSet(ch.frameGrabbedEvent);
}

void CaptureLoop(RunState& r) {
    CaptureTiming& t = r.timing;
    const int64_t silenceMs = r.watchdogMs;
    t.elapsedSeconds = (platform::SteadyMillis() - t.captureStartMs) / 1000.0;
    if (t.elapsedSeconds > t.durationSeconds) return;
    for (;;) {
        // 1. Keyboard; SIGINT and SIGTERM are the operator's confirmed stop.
        if (platform::SignalStopRequested()) {
            // Acted on here: a further signal during the detection drain stops the drain.
            platform::SignalStopClear();
            std::fputs("\n Stop requested by signal\n\n", stdout);
            break;
        }
        int key = platform::ConsoleReadKey(0);
        KeyAction action = CaptureKey(key == platform::kKeyEof ? -1 : key, r.captureRunning);
        if (action == KeyAction::AskConfirm) {
            std::fputs(" Are you sure?  Enter CTRL-P again to verify stop capture\n", stdout);
            std::fputs("                Else any other key to continue capturing\n\n", stdout);
            std::fflush(stdout);
            r.captureRunning = 0;
        } else if (action == KeyAction::Stop) {
            break;
        } else if (action == KeyAction::Continue) {
            std::fputs(" Continuing with video capture,  enter CTRL-P to halt\n\n", stdout);
            std::fflush(stdout);
            r.captureRunning = 1;
        }
        // 2, 3. Ask both cameras; wait for one of them, at most the watchdog's time. Between empty polls
        // the loop pauses for a millisecond: a frame is fetched within a millisecond of its arrival (the
        // kit keeps it), and the main thread does not take a whole core from capture and detection.
        int64_t passStart = platform::SteadyMillis();
        bool newFrame[2];
        newFrame[0] = capture::CaptureDevice_FrameReady(&r.device[0]);
        newFrame[1] = capture::CaptureDevice_FrameReady(&r.device[1]);
        while (!newFrame[0] && !newFrame[1]) {
            if (platform::SteadyMillis() - passStart > silenceMs) break;
            if (platform::SignalStopRequested()) break;
            platform::SleepMs(1);
            newFrame[0] = capture::CaptureDevice_FrameReady(&r.device[0]);
            newFrame[1] = capture::CaptureDevice_FrameReady(&r.device[1]);
        }
        if (platform::SignalStopRequested() && !newFrame[0] && !newFrame[1]) continue;
        int64_t now = platform::SteadyMillis();
        if (!newFrame[0] && !newFrame[1] && now - passStart > silenceMs) {
            const char* l1 = " ====> No frame grab complete signal on all cameras for 2 minutes\n";
            const char* l2 = "\n Stopping capture\n";
            ConsoleAndLog(r, l1);
            ConsoleAndLog(r, l2);
        }
        // 4.
        if (now - passStart > silenceMs) break;
        // 5. Per-camera silence.
        for (int k = 0; k < 2; ++k) {
            if (newFrame[k]) {
                t.lastFrameMs[k] = now;
            } else if (now - t.lastFrameMs[k] > silenceMs) {
                char line[96];
                std::snprintf(line, sizeof line,
                              " ====> No frame grab complete signal on camera %li for 2 minutes\n",
                              static_cast<long>(r.fourProduct[k].cameraNumber));
                LogLine(r, line);
                t.lastFrameMs[k] = now;
            }
        }
        // 6. Fetch both, then 7. hand over both.
        for (int k = 0; k < 2; ++k)
            if (newFrame[k]) {
                capture::CaptureDevice_GrabFrame(&r.device[k]);
                t.fetchedFrames[k] += 1;
            }
        for (int k = 0; k < 2; ++k)
            if (newFrame[k] && t.fetchedFrames[k] > t.startOffset[k]) HandOverFrame(r, k);
        // 8. Detection.
        DetectionHandoffPass(r);
        StatusFile_Update(r, NightState::Capturing);
        // 9.
        t.elapsedSeconds = (platform::SteadyMillis() - t.captureStartMs) / 1000.0;
        if (!(t.elapsedSeconds <= t.durationSeconds)) break;
    }
}

[[noreturn]] void WrapUp(RunState& r) {
    CaptureTiming& t = r.timing;
    // 1. The capture threads and writers finish what they were given. A block whose last frame was the
    // last one folded has its name queued but its write not started (that happens at the next frame,
    // which never comes): start it here so the block is written like every other.
    for (int k = 0; k < 2; ++k) {
        if (!platform::EventWait(r.channel[k].frameCompressedEvent, r.watchdogMs)) {
            char l1[64];
            std::snprintf(l1, sizeof l1, "Capture thread %d timed out after 2 minutes\n", k + 1);
            const char* lines[] = {l1, "   during capture/compress wrap up.\n", "Exiting program.\n"};
            capture::LogAndExit(&r.shared, lines, 3, k == 0 ? 5 : 6);
        }
        capture::StartPendingWrite(&r.channel[k]);
    }
    for (int k = 0; k < 2; ++k) {
        if (!platform::EventWait(r.channel[k].writeDoneEvent, r.watchdogMs)) {
            char l1[64];
            std::snprintf(l1, sizeof l1, "Writing thread %d timed out after 2 minutes\n", k + 1);
            const char* lines[] = {l1, "   during writing FF file wrap up.\n", "Exiting program.\n"};
            capture::LogAndExit(&r.shared, lines, 3, k == 0 ? 7 : 8);
        }
    }
    // 2, 3.
    LogLine(r, " Capture/Writing Threads Completed \n");
    r.captureRunning = 0;
    platform::SetThreadPriority(platform::ThreadPriority::Normal);
    // 4. The time actually captured.
    t.durationSeconds = (platform::SteadyMillis() - t.captureStartMs) / 1000.0;
    // 5. Dropped frames.
    for (int k = 0; k < 2; ++k) {
        t.droppedFrames[k] =
            DroppedFrames(t.frameRate, t.durationSeconds, r.channel[k].frameCounter, t.startOffset[k]);
        std::printf("\n Camera %li number of dropped frames = %li\n Equivalent to %9.2lf drop/minute\n\n",
                    static_cast<long>(k + 1), static_cast<long>(t.droppedFrames[k]),
                    DropsPerMinute(t.droppedFrames[k], t.durationSeconds));
    }
    std::fflush(stdout);
    StatusFile_Update(r, NightState::Draining);
    // 6. Detection drain, final count.
    if (r.cfg.archiveFlag >= 0) DetectionWrapUp(r);
    // 7.
    for (int k = 0; k < 2; ++k) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "\n Camera %li Number of dropped frames = %li   equivalent to %9.2lf drop/minute\n\n",
                      static_cast<long>(k + 1), static_cast<long>(t.droppedFrames[k]),
                      DropsPerMinute(t.droppedFrames[k], t.durationSeconds));
        LogLine(r, line);
    }
    // 8. Archive, first of the wrap-up's steps: the night's meteors are in the archive before any
    // helper program runs.
    if (r.cfg.archiveFlag >= 1) ArchiveDetections(r);
    // 9. The cameras' stations.
    astro::WriteCameraTimeOffsets(std::string(r.folders.archiveFolder) + "CameraTimeOffsets.txt",
                                  r.cfg.camera1, r.cfg.camera2, r.sites);
    // The night's stars, when the settings ask for it: a new CAL file for the next night, within its
    // time limit. Its lines reach the archive's copy of the capture log too. It picks its files among
    // the meteor-free ones, so it runs before they may be removed.
    if (EndOfNightCalibration(r) && r.cfg.archiveFlag >= 1) ArchiveCaptureLog(r, false);
    NightOps_AfterDetection(r);
    NightOps_EndOfNight(r);
    StatusFile_Update(r, NightState::Done);
    AfterNight_Run(r);
    // 10. Release. The worker is idle here (the drain waited for it), so its buffers may go.
    capture::FourProduct_MemFree(&r.workerFourProduct);
    for (int k = 0; k < 2; ++k) {
        capture::FourProduct_MemFree(&r.fourProduct[k]);
        platform::closeDevice(r.device[k].deviceIndex);
        capture::CaptureDevice_Free(&r.device[k]);
    }
    if (r.displayOpen) LiveDisplay_Close(r.display);
    {
        std::lock_guard<std::mutex> lk(r.shared.logLock);
        platform::ExitSetFatalLog(nullptr, nullptr);
        platform::ExitForgetFile(r.shared.captureLog);
        std::fclose(r.shared.captureLog);
        r.shared.captureLog = nullptr;
    }
    platform::ConsoleRawEnd();
    // 11.
    std::fputs(" Done with Processing \n", stdout);
    // A night whose files could not all be kept (a full disk) does not end as a success.
    const int32_t failures = r.ops.archiveFailures + r.ops.writeFailures + r.detectionLog.failedWrites +
                             r.ops.exports.failedWrites + r.shared.FFwriteFailures;
    platform::ExitProgram(failures > 0 ? kExitDiskFull : 0);
}

} // namespace

void CaptureRun(RunState& r) {
    StatusFile_Update(r, NightState::Waiting, true);
    StartTime(r);
    const double asked = r.timing.durationSeconds;
    // A station whose housekeeping frees room (free=, nights=) is judged full only once it has run: a
    // full disk would otherwise refuse every night before housekeeping could make room.
    const bool housekeeping = r.ops.housekeeping.keepNights > 0 || r.ops.housekeeping.minFreeGB > 0;
    const bool judged = DiskLimit(r, !housekeeping);
    WaitBeforeCapture(r);
    // Housekeeping only when the night is sure to capture (a start that failed earlier removed nothing);
    // the space it freed may lengthen the night.
    if (NightOps_StartOfNight(r) > 0 || !judged) {
        r.timing.durationSeconds = asked;
        DiskLimit(r, true);
    }
    CaptureStart(r);
    CaptureLoop(r);
    WrapUp(r);
}

} // namespace run
