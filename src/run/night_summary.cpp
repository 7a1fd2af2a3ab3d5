// The night summary (see night_summary.h).
#include "run/night_summary.h"

#include "capture/four_product.h"
#include "detect/detection_worker.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace run {

// Starts an entry afresh: the star figures go back to 0, meaning not measured. TallyStars for the
// same index must therefore come after this call, or its figures are lost.
void TallyFile(NightTally* tally, int32_t index, int32_t outcome, int32_t meteors) {
    if (index < 0 || index >= capture::kFFlistEntries) return;
    tally->outcome[index] = outcome;
    tally->meteors[index] = meteors;
    tally->starsPredicted[index] = 0;
    tally->starsFound[index] = 0;
    tally->starsFwhm[index] = 0.0f;
}

// Adds the star figures to an entry and leaves its outcome and meteors as they are. An index
// outside the queue is ignored, as in TallyFile.
void TallyStars(NightTally* tally, int32_t index, int32_t predicted, int32_t found, double fwhm) {
    if (index < 0 || index >= capture::kFFlistEntries) return;
    tally->starsPredicted[index] = predicted;
    tally->starsFound[index] = found;
    tally->starsFwhm[index] = (float)fwhm;
}

void SummariseCameras(const char (*names)[capture::kFFlistEntrySize], int32_t queued, const NightTally& tally,
                      int32_t collected, const int32_t camera[2], const int32_t writeSwitch[2],
                      const int32_t dropped[2], NightSummary* s) {
    // Both camera records are cleared first, so a second call does not add to the first. The rest
    // of the summary (disk, failures, moved cameras) is left to the caller.
    for (int k = 0; k < 2; ++k) {
        s->cam[k] = CameraNight{};
        s->cam[k].camera = camera[k];
        s->cam[k].dropped = dropped[k];
    }
    // The queue count may exceed the arrays; names and tally end at kFFlistEntries.
    if (queued > capture::kFFlistEntries) queued = capture::kFFlistEntries;
    // Once a night: the files' star figures in time, per camera, for the stretches of lost stars.
    std::vector<detect::StarSample> samples[2];
    // Negative means no measured file yet. Both cameras share this origin, so their times are on
    // one scale.
    double dayStart = -1.0; // Julian date of 0h UTC of the first measured file's date
    for (int32_t i = 0; i < queued; ++i) {
        int32_t cam = -1, frame = 0;
        capture::TimeStamp ts = {};
        capture::ParseFFname(names[i], &cam, &ts, &frame);
        // The camera number in the file name picks the column. An entry of neither camera, or of
        // one whose writeSwitch is off, is not counted at all.
        int k = cam == camera[0] ? 0 : cam == camera[1] ? 1 : -1;
        if (k < 0 || !writeSwitch[k]) continue;
        CameraNight& c = s->cam[k];
        c.written += 1;
        // Beyond the last collected entry the tally is not read: with collected = 9, entries 10
        // and up are backlog. Together with the switch below, each written file lands in exactly
        // one group, so written = searched + skipped + backlog.
        if (i > collected) {
            c.backlog += 1;
            continue;
        }
        // Added whatever the outcome, before the file is sorted into its group.
        c.meteors += tally.meteors[i];
        switch (tally.outcome[i]) {
        case detect::kFileProcessed:
            c.searched += 1;
            // Files without predicted stars stay out of the star totals, the mean FWHM and the
            // search for lost stretches.
            if (tally.starsPredicted[i] > 0) {
                const double jd = capture::JulianDate(ts);
                // Julian days begin at noon, so 0h UTC falls on .5: jd 2460000.75 gives dayStart
                // 2460000.5 and a sample time of 0.25 * 86400 = 21600 s, 06:00. Files after the
                // next midnight go on past 86400 instead of starting again at 0, which keeps times
                // rising through the night.
                if (dayStart < 0.0) dayStart = std::floor(jd - 0.5) + 0.5;
                c.starFiles += 1;
                c.starsPredicted += tally.starsPredicted[i];
                c.starsFound += tally.starsFound[i];
                c.fwhmSum += tally.starsFwhm[i];
                samples[k].push_back(
                    {(jd - dayStart) * 86400.0, tally.starsPredicted[i], tally.starsFound[i]});
            }
            break;
        case detect::kFileMoon:
            c.skippedMoon += 1;
            break;
        case detect::kFileNotFound:
        case detect::kFileTooSmall:
        case detect::kFileWrongSize:
            c.skippedSize += 1;
            break;
        case detect::kFileUnreadable:
            c.skippedUnreadable += 1;
            break;
        case kOutcomeNoCalibration:
            c.skippedNoCal += 1;
            break;
        // Takes kOutcomeNotCollected and any outcome not named above, so no written file drops out
        // of the count.
        default:
            c.backlog += 1;
            break;
        }
    }
    // The samples are passed in queue order. The stretches go straight into the camera's own
    // array, with kMaxStarStretches as its capacity.
    for (int k = 0; k < 2; ++k)
        s->cam[k].starsLostCount = detect::FindStarsLost(samples[k].data(), (int32_t)samples[k].size(),
                                                         s->cam[k].starsLost, CameraNight::kMaxStarStretches);
}

namespace {

// The stars' section: per camera the share of the CAL file's stars found and their sharpness, then the
// stretches when they were lost.
std::string StarSection(const NightSummary& s) {
    std::string text;
    char line[200];
    for (const CameraNight& c : s.cam) {
        // Without a measured file there is nothing to report, and the mean FWHM below would divide
        // by zero.
        if (c.starFiles == 0) continue;
        std::snprintf(
            line, sizeof line,
            " Stars in the field, camera %03ld: %lld of %lld found (%.0f%%) in %ld files, mean FWHM "
            "%.2f px\n",
            (long)c.camera, (long long)c.starsFound, (long long)c.starsPredicted,
            c.starsPredicted > 0 ? 100.0 * c.starsFound / c.starsPredicted : 0.0, (long)c.starFiles,
            c.fwhmSum / c.starFiles);
        text += line;
        for (int32_t i = 0; i < c.starsLostCount; ++i) {
            const detect::StarStretch& st = c.starsLost[i];
            // Rounded to whole seconds before being split, so 59.6 s prints as 00:01:00 and not as
            // second 60. The hours are taken modulo 24 because times run on past midnight: 90061 s
            // prints as 01:01:01.
            const long a = std::lround(st.startSeconds), b = std::lround(st.endSeconds);
            std::snprintf(
                line, sizeof line,
                " Stars lost, camera %03ld: %02ld:%02ld:%02ld to %02ld:%02ld:%02ld UTC (%.1f min, %ld "
                "files): clouded or dewed\n",
                (long)c.camera, a / 3600 % 24, a / 60 % 60, a % 60, b / 3600 % 24, b / 60 % 60, b % 60,
                (st.endSeconds - st.startSeconds) / 60.0, (long)st.files);
            text += line;
        }
    }
    // The explanation follows as soon as one camera has star figures, even if no stretch was lost.
    // It stands before the moved cameras, so a move alone does not bring it up.
    if (!text.empty()) {
        std::snprintf(
            line, sizeof line,
            " (stars lost: under %.0f%% of the predicted stars found in every file for %.0f minutes or "
            "more)\n",
            100.0 * detect::kStarLostShare, detect::kStarLostSeconds / 60.0);
        text += line;
    }
    for (int32_t i = 0; i < s.camerasMovedCount && i < 2; ++i) {
        std::snprintf(
            line, sizeof line,
            " Camera %03ld moved: its new CAL file points %.1f arcmin from the last (limit %.0f arcmin)\n",
            (long)s.camerasMoved[i].camera, s.camerasMoved[i].arcmin, detect::kCameraMovedArcmin);
        text += line;
    }
    // Empty when there are neither star figures nor moved cameras; FormatNightSummary then adds no
    // section.
    return text;
}

} // namespace

std::string FormatNightSummary(const NightSummary& s) {
    char buf[2048];
    const CameraNight& a = s.cam[0];
    const CameraNight& b = s.cam[1];
    // Each table row takes a pair of arguments, first camera first, so a new row needs its pair at
    // the same place in the list. The casts to long match %ld whatever the width of the fields.
    // Sizes are decimal: 1500000000 bytes is 1500.0 MB or 1.5 GB.
    int n = std::snprintf(buf, sizeof buf,
                          "\n Night summary %s (%.2lf hours captured)\n"
                          "                                  camera %03ld  camera %03ld\n"
                          " Meteors logged                   %10ld  %10ld\n"
                          " FF files written                 %10ld  %10ld\n"
                          " FF files searched                %10ld  %10ld\n"
                          " Skipped: moon in the field       %10ld  %10ld\n"
                          " Skipped: missing or wrong size   %10ld  %10ld\n"
                          " Skipped: unreadable              %10ld  %10ld\n"
                          " Skipped: no calibration          %10ld  %10ld\n"
                          " Not searched at the end          %10ld  %10ld\n"
                          " Dropped frames                   %10ld  %10ld\n"
                          " Disk used by the night %.1lf MB, free %.1lf GB\n\n",
                          s.stamp, s.hours, (long)a.camera, (long)b.camera, (long)a.meteors, (long)b.meteors,
                          (long)a.written, (long)b.written, (long)a.searched, (long)b.searched,
                          (long)a.skippedMoon, (long)b.skippedMoon, (long)a.skippedSize, (long)b.skippedSize,
                          (long)a.skippedUnreadable, (long)b.skippedUnreadable, (long)a.skippedNoCal,
                          (long)b.skippedNoCal, (long)a.backlog, (long)b.backlog, (long)a.dropped,
                          (long)b.dropped, s.usedBytes / 1e6, s.freeBytes / 1e9);
    // snprintf returns the length it needed, negative on an error. Unless the whole table fitted
    // the buffer, the text is left empty instead of cut short.
    std::string text(buf, n > 0 && n < static_cast<int>(sizeof buf) ? static_cast<size_t>(n) : 0);
    // A night that could not keep everything says so before its closing blank line.
    const std::string stars = StarSection(s);
    if (!text.empty() &&
        (s.archiveFailures > 0 || s.writeFailures > 0 || s.ffWriteFailures > 0 || !stars.empty())) {
        // The table ends in two newlines. Taking one off lets the extra lines follow the table
        // directly, and the newline added after them restores the closing blank line.
        text.pop_back();
        char line[160];
        if (s.ffWriteFailures > 0) {
            std::snprintf(line, sizeof line, " FF files written incompletely %ld\n", (long)s.ffWriteFailures);
            text += line;
        }
        // Each failure line appears only when its count is above zero, so a night without failures
        // shows none of them.
        if (s.archiveFailures > 0) {
            std::snprintf(line, sizeof line,
                          " Archive copies failed %ld: the captured files stay in CapturedFiles\n",
                          (long)s.archiveFailures);
            text += line;
        }
        if (s.writeFailures > 0) {
            std::snprintf(line, sizeof line, " Meteor log or export writes failed %ld\n",
                          (long)s.writeFailures);
            text += line;
        }
        text += stars;
        text += "\n";
    }
    return text;
}

} // namespace run
