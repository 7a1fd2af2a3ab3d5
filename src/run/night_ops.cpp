// The operator's side of a night (see night_ops.h).
#include "run/night_ops.h"

#include "platform/child_process.h"
#include "platform/fs.h"
#include "run/night_summary.h"
#include "run/run_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace run {

namespace {

// Zero-padded fields from the year down to the second, so stamps compared as text fall in time
// order: 5 March 2024, 04:07:09 gives 2024_03_05_04_07_09.
std::string Stamp(const capture::TimeStamp& t) {
    char s[32];
    std::snprintf(s, sizeof s, "%04d_%02d_%02d_%02d_%02d_%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return s;
}

// Adds up the regular files at every depth. An error of the walk itself ends it and returns what
// was summed so far, so a folder that cannot be opened counts 0.
int64_t FolderBytes(const std::string& folder) {
    int64_t total = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        // A separate error code: a file that vanishes or cannot be sized is left out of the sum,
        // while the loop's own ec stays clear and the walk goes on.
        std::error_code sec;
        if (it->is_regular_file(sec)) {
            auto n = it->file_size(sec);
            if (!sec) total += static_cast<int64_t>(n);
        }
    }
    return total;
}

} // namespace

bool NightOps_Configure(RunState& r, char* message, int messageSize) {
    if (!ParseHousekeepingRule(std::getenv("KVR_HOUSEKEEPING"), &r.ops.housekeeping, message, messageSize))
        return false;
    const char* pictures = std::getenv("KVR_NIGHT_PICTURES");
    // Exactly "1" switches the pictures on; unset, "0" or "yes" leave them off. The null test
    // comes first because strcmp must not get a null pointer.
    r.ops.pictures = pictures && std::strcmp(pictures, "1") == 0;
    return true;
}

void NightOps_OpenExports(RunState& r) {
    const int32_t cameras[2] = {r.cfg.camera1, r.cfg.camera2};
    for (int32_t camera : cameras) {
        const astro::CameraSite& site = r.sites.site[camera];
        detect::ExportStation s;
        s.camera = camera;
        // Copies at most three characters of the station code and always terminates the result.
        std::snprintf(s.code, sizeof s.code, "%.3s", site.stationCode);
        // The site angles are in radians and the export takes degrees: 0.9 rad becomes 51.57. The
        // longitude keeps its sign, so it already counts positive to the west.
        s.latitude = site.siteLatitude * 180 / M_PI;
        s.longitudeWest = site.siteLongitude * 180 / M_PI;
        s.height = site.siteHeight;
        detect::AddExportStation(&r.ops.exports, s);
    }
    if (!detect::OpenMeteorExports(&r.ops.exports, r.detectionLogPath)) {
        std::printf(
            " Cannot create the meteor exports (.csv, .jsonl) beside %s: the night goes on without them\n",
            r.detectionLogPath);
        return;
    }
    // Attached only once the files are open, and under the log's lock, so a thread holding that
    // lock finds either no exports or opened ones. The log keeps a pointer into r, which must
    // therefore stay in place as long as the log is used.
    std::lock_guard<std::mutex> lk(r.detectionLog.lock);
    r.detectionLog.exports = &r.ops.exports;
}

int32_t NightOps_StartOfNight(RunState& r) {
    const HousekeepingRule& rule = r.ops.housekeeping;
    // One limit above zero is enough to go on. The meteor-free rule plays no part here; it acts
    // after detection.
    if (rule.keepNights <= 0 && rule.minFreeGB <= 0) return 0;
    // Without the tree's lock another run may be capturing into it: nothing is removed.
    if (!StationTreeLocked()) return 0;
    return ApplyHousekeeping(r.cfg.rootFolder, Stamp(r.folders.T0), rule,
                             platform::FreeBytes(r.cfg.rootFolder),
                             [&r](const char* line) { ConsoleAndLog(r, line); });
}

void NightOps_AfterDetection(RunState& r) {
    // With a negative archiveFlag nothing is removed; the night summary likewise counts no file as
    // collected then.
    if (!r.ops.housekeeping.removeMeteorFreeFF || r.cfg.archiveFlag < 0) return;
    // Only the files whose detection finished; a file left unsearched by a stopped drain stays.
    std::vector<std::string> names;
    std::vector<int32_t> flags;
    int32_t queued = r.shared.FFlistCount + 2;
    // detectIndex is the last collected entry and is included: 5 covers entries 0 to 5, and -1
    // covers none. The other two bounds keep i inside the queue and the arrays.
    for (int32_t i = 0; i <= r.detectIndex && i < queued && i < capture::kFFlistEntries; ++i) {
        names.emplace_back(r.shared.FFlist[i]);
        // A file the worker skipped (moon, size, unreadable, no calibration) was not searched: kept.
        bool searched = r.ops.tally.outcome[i] == detect::kFileProcessed;
        // Every entry gets a flag, with -1 for an unsearched file, so that names and flags keep
        // matching positions.
        flags.push_back(searched ? r.detectionFlags[i] : -1);
    }
    RemoveMeteorFreeFFfiles(r.folders.captureFolder, names, flags,
                            [&r](const char* line) { ConsoleAndLog(r, line); });
}

namespace {

// KVR_FFView (beside this program) over the night's detection log, into archiveFolder + "pictures/",
// with the night's page report.html in the archive folder.
// A night's pictures take a few seconds per meteor; half an hour only bounds a tool that hangs, so
// that the run still ends (the stop signal ends it at once).
constexpr int64_t kPicturesLimitMs = 30 * 60 * 1000;

// Waits for the child to end, be stopped or reach the limit. A failure is only printed: it changes
// neither the failure counters nor the summary, which is already written.
void WriteNightPictures(RunState& r) {
    platform::ChildSpec request;
    request.argv = {platform::ExecutableFolder() + "KVR_FFView", "--report", r.detectionLogPath,
                    std::string(r.folders.archiveFolder) + "pictures/"};
    request.output = platform::ChildOutput::Inherit;
    request.keepErrors = true;
    request.limitMs = kPicturesLimitMs;
    platform::ChildResult result = platform::RunChild(request);
    if (result.started && result.exitCode == 0)
        std::printf(" Night pictures written to %s\n", request.argv[3].c_str());
    else if (result.timedOut || result.stopped)
        std::printf(" Night pictures not all written (%s %s)\n", request.argv[0].c_str(),
                    platform::ChildEnding(result, request).c_str());
    else
        std::printf(" Night pictures not all written (%s, status %d)\n", request.argv[0].c_str(),
                    result.exitCode);
}

} // namespace

void NightOps_EndOfNight(RunState& r) {
    NightSummary s;
    std::snprintf(s.stamp, sizeof s.stamp, "%s", Stamp(r.folders.T0).c_str());
    s.hours = r.timing.durationSeconds / 3600;
    int32_t cameras[2] = {r.cfg.camera1, r.cfg.camera2};
    // Index of the last entry whose result was collected. With -1 every written file counts as not
    // searched.
    int32_t collected = r.cfg.archiveFlag >= 0 ? r.detectIndex : -1;
    SummariseCameras(r.shared.FFlist, r.shared.FFlistCount + 2, r.ops.tally, collected, cameras,
                     r.cfg.writeSwitch, r.timing.droppedFrames, &s);
    // Sized before the summary file and the pictures are written, so the figure does not include
    // what this function adds.
    s.usedBytes = FolderBytes(r.folders.captureFolder);
    // When captures and archive share one folder it is counted once.
    if (std::strcmp(r.folders.captureFolder, r.folders.archiveFolder) != 0)
        s.usedBytes += FolderBytes(r.folders.archiveFolder);
    s.freeBytes = platform::FreeBytes(r.cfg.rootFolder);
    s.archiveFailures = r.ops.archiveFailures;
    s.camerasMovedCount = r.ops.camerasMovedCount;
    for (int32_t i = 0; i < r.ops.camerasMovedCount && i < 2; ++i) s.camerasMoved[i] = r.ops.camerasMoved[i];
    {
        std::lock_guard<std::mutex> lk(r.shared.logLock);
        s.ffWriteFailures = r.shared.FFwriteFailures;
    }
    // r.ops.writeFailures is left out: this function raises it below, when the summary file itself
    // fails, and by then the text is already made.
    s.writeFailures = r.detectionLog.failedWrites + r.ops.exports.failedWrites;
    std::string text = FormatNightSummary(s);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    std::string path = std::string(r.folders.archiveFolder) + "NightSummary.txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::string why = "cannot be created";
    // Without the console's leading blank line.
    bool written = f && platform::AppendWhole(f, text.substr(1), &why);
    // Buffered text may reach the disk only at fclose, so a full disk can show up here first. The
    // file is closed even when the write before it failed.
    if (f && std::fclose(f) != 0) written = false;
    if (!written) {
        ++r.ops.writeFailures;
        std::printf(" Cannot write the night summary %s (%s)\n", path.c_str(), why.c_str());
    }
    // Last, because the child may take up to its half-hour limit; the summary is already on the
    // console and its file dealt with.
    if (r.ops.pictures && r.cfg.archiveFlag >= 0) WriteNightPictures(r);
}

} // namespace run
