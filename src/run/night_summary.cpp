// The night summary (see night_summary.h).
#include "run/night_summary.h"

#include "capture/four_product.h"
#include "detect/detection_worker.h"

#include <cstdio>

namespace run {

void TallyFile(NightTally* tally, int32_t index, int32_t outcome, int32_t meteors) {
    if (index < 0 || index >= capture::kFFlistEntries) return;
    tally->outcome[index] = outcome;
    tally->meteors[index] = meteors;
}

void SummariseCameras(const char (*names)[capture::kFFlistEntrySize], int32_t queued, const NightTally& tally,
                      int32_t collected, const int32_t camera[2], const int32_t writeSwitch[2],
                      const int32_t dropped[2], NightSummary* s) {
    for (int k = 0; k < 2; ++k) {
        s->cam[k] = CameraNight{};
        s->cam[k].camera = camera[k];
        s->cam[k].dropped = dropped[k];
    }
    if (queued > capture::kFFlistEntries) queued = capture::kFFlistEntries;
    for (int32_t i = 0; i < queued; ++i) {
        int32_t cam = -1, frame = 0;
        capture::TimeStamp ts = {};
        capture::ParseFFname(names[i], &cam, &ts, &frame);
        int k = cam == camera[0] ? 0 : cam == camera[1] ? 1 : -1;
        if (k < 0 || !writeSwitch[k]) continue;
        CameraNight& c = s->cam[k];
        c.written += 1;
        if (i > collected) {
            c.backlog += 1;
            continue;
        }
        c.meteors += tally.meteors[i];
        switch (tally.outcome[i]) {
        case detect::kFileProcessed:
            c.searched += 1;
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
        default:
            c.backlog += 1;
            break;
        }
    }
}

std::string FormatNightSummary(const NightSummary& s) {
    char buf[2048];
    const CameraNight& a = s.cam[0];
    const CameraNight& b = s.cam[1];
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
    std::string text(buf, n > 0 && n < static_cast<int>(sizeof buf) ? static_cast<size_t>(n) : 0);
    // A night that could not keep everything says so before its closing blank line.
    if (!text.empty() && (s.archiveFailures > 0 || s.writeFailures > 0 || s.ffWriteFailures > 0)) {
        text.pop_back();
        char line[160];
        if (s.ffWriteFailures > 0) {
            std::snprintf(line, sizeof line, " FF files written incompletely %ld\n", (long)s.ffWriteFailures);
            text += line;
        }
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
        text += "\n";
    }
    return text;
}

} // namespace run
