// The main thread's side of detection (see detection_handoff.h).
#include "run/detection_handoff.h"

#include "platform/console.h"
#include "platform/console_service.h"
#include "platform/exit.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "run/status_file.h"

#include <cstdio>
#include <cstring>

namespace run {

namespace {

// Steps c to e of a hand-off: the path, the calibration of the file's camera, the start signal.
void HandOver(RunState& r, int32_t entry) {
    const char* name = r.shared.FFlist[entry];
    std::snprintf(r.handoff.detectPath, sizeof r.handoff.detectPath, "%s%s", r.folders.captureFolder, name);
    int32_t camera = -1, frame = 0;
    capture::TimeStamp ts = {};
    capture::ParseFFname(name, &camera, &ts, &frame);
    if (camera == r.cfg.camera1)
        r.handoff.detectCal = &r.cal[0];
    else if (camera == r.cfg.camera2)
        r.handoff.detectCal = &r.cal[1];
    platform::EventSet(r.handoff.detectStartEvent);
}

[[noreturn]] void DrainTimeout(RunState& r);

// Meteors that the last hand-off wrote for earlier files (held for their camera's next block) go to those
// files: each is archived and counted as a file with meteors. Returns how many there were.
int32_t CollectCredits(RunState& r, int32_t before) {
    int32_t credited = 0;
    for (int32_t c = 0; c < r.handoff.credits; ++c) {
        const detect::HeldCredit& k = r.handoff.credit[c];
        credited += k.meteors;
        for (int32_t i = before - 1; i >= 0; --i)
            if (i < capture::kFFlistEntries && std::strcmp(r.shared.FFlist[i], k.ffName) == 0) {
                r.detectionFlags[i] = 1;
                r.ops.tally.meteors[i] += k.meteors;
                break;
            }
    }
    r.handoff.credits = 0;
    return credited;
}

// Records whether the meteor count rose for entry H's own meteors while it was with the worker.
void Collect(RunState& r, int32_t H) {
    const int32_t count = r.handoff.meteorCount.load();
    const int32_t own = count - r.savedMeteorCount - CollectCredits(r, H);
    TallyFile(&r.ops.tally, H, r.handoff.lastOutcome.load(), own);
    // The stars of the file's CAL table found in it: one line a file, and the tally for the summary.
    const detect::StarHealth& stars = r.handoff.lastStars;
    if (r.handoff.lastOutcome.load() == detect::kFileProcessed && stars.predicted > 0 && H >= 0 &&
        H < capture::kFFlistEntries) {
        const char* slash = std::strrchr(r.shared.FFlist[H], '/');
        char line[400];
        detect::FormatStarHealthLine(line, sizeof line, slash ? slash + 1 : r.shared.FFlist[H], stars);
        LogLine(r, line);
        TallyStars(&r.ops.tally, H, stars.predicted, stars.found, stars.fwhm);
    }
    r.detectionFlags[H] = own > 0 ? 1 : 0;
    r.savedMeteorCount = count;
}

// Has the worker write the detections it still holds for a camera's next block, and credits them to
// their files.
void FinishHeld(RunState& r) {
    r.handoff.detectPath[0] = '\0';
    platform::EventReset(r.handoff.detectDoneEvent);
    platform::EventSet(r.handoff.detectStartEvent);
    if (!platform::EventWait(r.handoff.detectDoneEvent, r.watchdogMs)) DrainTimeout(r);
    CollectCredits(r, r.detectIndex + 1);
    r.savedMeteorCount = r.handoff.meteorCount.load();
}

void DoneLine(RunState& r, const capture::TimeStamp& t, const char* name) {
    char line[128];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03d FF detection done for  %s\n", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.millisecond, name);
    LogLine(r, line);
}

// Quiet mode's one console line for entry H once collected: name, what came of it, the worker's time.
void FileLine(RunState& r, int32_t H) {
    if (!platform::ConsoleQuiet() || H < 0 || H >= capture::kFFlistEntries) return;
    const int32_t outcome = r.ops.tally.outcome[H];
    char what[48];
    switch (outcome) {
    case detect::kFileProcessed:
        std::snprintf(what, sizeof what, "%ld meteor%s", static_cast<long>(r.ops.tally.meteors[H]),
                      r.ops.tally.meteors[H] == 1 ? "" : "s");
        break;
    case detect::kFileNotFound:
        std::snprintf(what, sizeof what, "not found");
        break;
    case detect::kFileTooSmall:
        std::snprintf(what, sizeof what, "too small");
        break;
    case detect::kFileWrongSize:
        std::snprintf(what, sizeof what, "wrong size");
        break;
    case detect::kFileMoon:
        std::snprintf(what, sizeof what, "skipped, moon in the field");
        break;
    case detect::kFileUnreadable:
        std::snprintf(what, sizeof what, "unreadable");
        break;
    default:
        std::snprintf(what, sizeof what, "skipped, no calibration");
        break;
    }
    std::printf(" %s: %s, %.2f s\n", r.shared.FFlist[H], what, r.handoff.lastMillis.load() / 1000.0);
    std::fflush(stdout);
}

[[noreturn]] void DrainTimeout(RunState& r) {
    const char* lines[] = {"Processing thread timed out after 2 minutes\n",
                           "   during FF file detection wrap up.\n", "Exiting program.\n"};
    capture::LogAndExit(&r.shared, lines, 3, 9);
}

} // namespace

void DetectionHandoffPass(RunState& r) {
    if (r.cfg.archiveFlag < 0) return;
    if (!(r.timing.elapsedSeconds > 2.5 * r.timing.secondsPerBlock)) return;
    if (!platform::EventWait(r.handoff.detectDoneEvent, 0)) return;
    bool collected = false;
    int32_t collectedIndex = -1;
    capture::TimeStamp when = {};
    char doneName[capture::kFFlistEntrySize] = {};
    {
        std::lock_guard<std::mutex> lk(r.shared.queueLock);
        int32_t H = r.detectIndex + 1;
        // Entry H + 1 goes to the worker once its file has been written: the blocks of the two cameras
        // can end within a frame of each other, so the entry before the newest may still be unwritten.
        if (H < r.shared.FFlistCount && capture::FFlistEntryWritten(&r.shared, H + 1)) {
            platform::EventReset(r.handoff.detectDoneEvent);
            r.detectIndex = H;
            if (H >= 0) {
                capture::GetUTCTimeStamp(&when);
                std::memcpy(doneName, r.shared.FFlist[H], sizeof doneName);
                Collect(r, H);
                collected = true;
                collectedIndex = H;
            }
            HandOver(r, H + 1);
        }
    }
    if (collected) {
        DoneLine(r, when, doneName);
        FileLine(r, collectedIndex);
    }
}

void DetectionWrapUp(RunState& r) {
    LogLine(r, " Finishing Detection Processing \n");
    if (r.displayOpen) {
        LiveDisplay_WrapUp(r.display, 1, r.grey[0].data());
        LiveDisplay_WrapUp(r.display, 2, r.grey[1].data());
    }
    // Every writer has finished here, so the queue drains to its newest entry: the night's last FF
    // file is searched like the others. Entry detectIndex + 1 is with the worker once a hand-off has
    // happened (detectIndex >= -1); the newest entry is FFlistCount + 1.
    const int32_t newest = r.shared.FFlistCount + 1;
    const int32_t collected = r.detectIndex < -1 ? -1 : r.detectIndex;
    if (newest > collected) {
        std::printf(" Finishing detection of %li queued FF files, enter CTRL-P to stop\n",
                    static_cast<long>(newest - collected));
        std::fflush(stdout);
    }
    while (newest > r.detectIndex) {
        int key = platform::ConsoleReadKey(0);
        if (key == platform::kCtrlP || platform::SignalStopRequested()) {
            // The file with the worker (if any) is let finish within the watchdog and its result is
            // collected, so that the log's meteors and the archived files agree; nothing more is
            // handed over.
            if (r.detectIndex >= -1) {
                if (!platform::EventWait(r.handoff.detectDoneEvent, r.watchdogMs)) DrainTimeout(r);
                int32_t H = r.detectIndex + 1;
                r.detectIndex = H;
                capture::TimeStamp now;
                capture::GetUTCTimeStamp(&now);
                DoneLine(r, now, r.shared.FFlist[H]);
                Collect(r, H);
                FileLine(r, H);
            }
            break;
        }
        if (!platform::EventWait(r.handoff.detectDoneEvent, r.watchdogMs)) DrainTimeout(r);
        platform::EventReset(r.handoff.detectDoneEvent);
        int32_t H = r.detectIndex + 1;
        r.detectIndex = H;
        if (H >= 0) {
            capture::TimeStamp now;
            capture::GetUTCTimeStamp(&now);
            DoneLine(r, now, r.shared.FFlist[H]);
            Collect(r, H);
            FileLine(r, H);
        }
        if (H == newest) break;
        HandOver(r, H + 1);
        StatusFile_Update(r, NightState::Draining);
    }
    // The worker is idle here (every hand-off collected), unless it was never handed a file.
    if (r.detectIndex >= 0) FinishHeld(r);
    detect::WriteMeteorCount(&r.detectionLog, r.handoff.meteorCount.load());
    detect::CloseDetectionLog(&r.detectionLog);
}

void ArchiveDetections(RunState& r) {
    for (int32_t i = 0; i <= r.detectIndex && i < capture::kFFlistEntries; ++i) {
        if (r.detectionFlags[i] != 1) continue;
        const char* name = r.shared.FFlist[i];
        if (!platform::ConsoleQuiet())
            std::printf(r.cfg.archiveFlag == 1 ? " Copying %s file to archive\n"
                                               : " Moving %s file to archive\n",
                        name);
        std::string src = std::string(r.folders.captureFolder) + name;
        std::string dst = std::string(r.folders.archiveFolder) + name;
        std::string why;
        bool done =
            r.cfg.archiveFlag == 1 ? platform::CopyFile(src, dst, &why) : platform::MoveFile(src, dst, &why);
        if (!done) {
            // The captured file stays where it was written; the run ends with kExitDiskFull.
            ++r.ops.archiveFailures;
            std::string line = " ====> ERROR: " + std::string(name) + " not archived (" + why +
                               "); it stays in " + r.folders.captureFolder + "\n";
            ConsoleAndLog(r, line.c_str());
        }
    }
    ArchiveCaptureLog(r, true);
}

void ArchiveCaptureLog(RunState& r, bool say) {
    if (say) std::fputs(" Copying capture_stats.log file to archive\n", stdout);
    std::fflush(stdout);
    {
        std::lock_guard<std::mutex> lk(r.shared.logLock);
        if (r.shared.captureLog) std::fflush(r.shared.captureLog);
    }
    std::string why;
    if (!platform::CopyFile(std::string(r.folders.captureFolder) + "CaptureStats.log",
                            std::string(r.folders.archiveFolder) + "CaptureStats.log", &why)) {
        ++r.ops.archiveFailures;
        std::string line = " ====> ERROR: CaptureStats.log not archived (" + why + "); it stays in " +
                           r.folders.captureFolder + "\n";
        ConsoleAndLog(r, line.c_str());
    }
}

} // namespace run
