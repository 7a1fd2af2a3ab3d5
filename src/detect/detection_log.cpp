// The night's detection log: header, meteor blocks, final count (see detection_log.h).
#include "detect/detection_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "detect/meteor_exports.h"
#include "platform/exit.h"
#include "platform/fs.h"

namespace detect {

namespace {

const char kHyphens53[] = "-----------------------------------------------------\n";
const char kHyphens55[] = "-------------------------------------------------------\n";

// Appends printf-formatted text to out, whatever its length.
__attribute__((format(printf, 2, 3))) void AppendF(std::string* out, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        size_t at = out->size();
        out->resize(at + (size_t)n + 1);
        std::vsnprintf(&(*out)[at], (size_t)n + 1, format, again);
        out->resize(at + (size_t)n);
    }
    va_end(again);
}

// A right ascension or an azimuth (0 up to 360 degrees) as the log's two decimals show it: one within
// half a hundredth of 360 is written 000.00, not 360.00, which lies outside the angle's range.
double TwoDecimalTurn(double degrees) {
    return degrees >= 359.995 ? 0.0 : degrees;
}

} // namespace

bool DetectionLogName(char* out, size_t size, const char* archiveFolder, int32_t camera1, int32_t camera2,
                      const capture::TimeStamp& T0) {
    int n = std::snprintf(out, size, "%sKVRdetectinfo_%04li%04li_%04li_%02li_%02li.txt", archiveFolder,
                          (long)camera1, (long)camera2, (long)T0.year, (long)T0.month, (long)T0.day);
    return n >= 0 && (size_t)n < size;
}

bool OpenDetectionLogChecked(DetectionLog* log, const char* path, const char* ffFolder,
                             const char* calFolder) {
    std::lock_guard<std::mutex> lk(log->lock);
    std::FILE* f = std::fopen(path, "w");
    if (!f) return false;
    std::time_t now = std::time(nullptr);
    char when[64];
    if (!ctime_r(&now, when)) when[0] = '\0';
    std::fputs("Meteor Count = 000000\n", f);
    std::fputs(kHyphens53, f);
    std::fprintf(f, "Processed with KVR %3.1lf on %s", kProgramVersion, when);
    std::fputs(kHyphens53, f);
    std::fprintf(f, "FF  folder = %s\n", ffFolder);
    std::fprintf(f, "CAL folder = %s\n", calFolder);
    std::fputs(kHyphens53, f);
    std::fputs("FF  file processed\n", f);
    std::fputs("CAL file processed\n", f);
    std::fputs("Cam# Meteor# #Segments fps hnr mle bin Pix/fm Rho Phi\n", f);
    std::fputs("Per segment:  Frame# Col Row RA Dec Azim Elev Inten\n", f);
    // A new file: its data and its name in the folder reach the disk.
    platform::SyncFile(f);
    platform::SyncFolderOf(path);
    log->file = f;
    platform::ExitRegisterFile(f);
    return true;
}

void OpenDetectionLog(DetectionLog* log, const char* path, const char* ffFolder, const char* calFolder) {
    if (OpenDetectionLogChecked(log, path, ffFolder, calFolder)) return;
    char message[768];
    std::snprintf(message, sizeof message,
                  " Cannot open KVR detection log file %s for writing \n"
                  "\n Enter any number and CR to exit program \n",
                  path);
    platform::FatalWaitExit(message, 1);
}

void WriteDetection(DetectionLog* log, const MeteorDetection& d) {
    std::lock_guard<std::mutex> lk(log->lock);
    std::FILE* f = log->file;
    if (!f) return;
    std::string block = kHyphens55;
    AppendF(&block,
            "%-38s\n%-27s\n%04li %04li %04li %07.2lf %05.1lf %05.1lf %05.1lf %05.1lf %06.1lf %06.1lf\n",
            d.ffName, d.calName, (long)d.camera, (long)d.meteor, (long)d.segments, d.fps, d.hnr, d.mle, d.bin,
            d.pixelsPerFrame, d.rho, d.phi);
    int32_t n = d.segments < 0 ? 0 : (d.segments > kMaxEntries ? kMaxEntries : d.segments);
    for (int32_t k = 0; k < n; ++k)
        AppendF(&block, "%06.1lf %07.2lf %07.2lf %06.2lf %06.2lf %06.2lf %06.2lf %06li\n", d.frame[k],
                d.column[k], d.row[k], TwoDecimalTurn(d.ra[k]), d.dec[k], TwoDecimalTurn(d.azimuth[k]),
                d.elevation[k], (long)d.intensity[k]);
    // Each meteor reaches the disk as soon as it is written: a night's detections must survive an
    // ended program and a power cut. A block the disk cannot take is not left cut in two.
    std::string why;
    if (!platform::AppendWhole(f, block, &why)) {
        ++log->failedWrites;
        std::printf(" ====> ERROR: Cannot write meteor %li of %s to the detection log: %s\n", (long)d.meteor,
                    d.ffName, why.c_str());
    }
    if (log->exports) WriteMeteorExports(log->exports, d);
}

void WriteMeteorCount(DetectionLog* log, int32_t meteorCount) {
    std::lock_guard<std::mutex> lk(log->lock);
    std::FILE* f = log->file;
    if (!f) return;
    std::fflush(f);
    std::fseek(f, 0, SEEK_SET);
    std::fprintf(f, "Meteor Count = %06li\n", (long)meteorCount);
    std::fseek(f, 0, SEEK_END);
    platform::SyncFile(f);
}

void CloseDetectionLog(DetectionLog* log) {
    std::lock_guard<std::mutex> lk(log->lock);
    if (log->exports) {
        CloseMeteorExports(log->exports);
        log->exports = nullptr;
    }
    if (!log->file) return;
    platform::ExitForgetFile(log->file);
    std::fclose(log->file);
    log->file = nullptr;
}

} // namespace detect
