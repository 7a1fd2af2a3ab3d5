// The night's detection log: header, meteor blocks, final count (see detection_log.h).
#include "detect/detection_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "detect/meteor_exports.h"
#include "platform/exit.h"
#include "platform/file_lock.h"
#include "platform/fs.h"

namespace detect {

namespace {

// Keeps the night's detections in a text file that a later run can continue. Opening either writes
// a fresh header or reads the existing text back through ReadDetectionLogText and goes on only if
// it is whole; WriteDetection then appends one block per meteor, and WriteMeteorCount overwrites
// the first line in place. The reader checks the very layout the writers produce, so a change to
// the header or block format must be made on both sides. The opening, writing and closing
// functions take log->lock, which guards the file and its counters.
const char kHyphens53[] = "-----------------------------------------------------\n";
const char kHyphens55[] = "-------------------------------------------------------\n";

// Appends printf-formatted text to out, whatever its length.
__attribute__((format(printf, 2, 3))) void AppendF(std::string* out, const char* format, ...) {
    // The text is formatted twice: once to measure it, once into the string. The first pass uses
    // up args, hence the copy. The string is made one byte longer for the terminating zero, which
    // is then cut off.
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
    // 359.997 would print as 360.00 and becomes 0, while 359.99 stays as it is.
    return degrees >= 359.995 ? 0.0 : degrees;
}

} // namespace

bool DetectionLogName(char* out, size_t size, const char* archiveFolder, int32_t camera1, int32_t camera2,
                      const capture::TimeStamp& T0) {
    // The folder is put directly before the name, so it must bring its own separator. Cameras 12
    // and 34 appear as "00120034".
    int n = std::snprintf(out, size, "%sKVRdetectinfo_%04li%04li_%04li_%02li_%02li.txt", archiveFolder,
                          (long)camera1, (long)camera2, (long)T0.year, (long)T0.month, (long)T0.day);
    // snprintf returns the length the whole name needs, so a result of size or more means that the
    // name was cut.
    return n >= 0 && (size_t)n < size;
}

bool OpenDetectionLogChecked(DetectionLog* log, const char* path, const char* ffFolder,
                             const char* calFolder) {
    std::lock_guard<std::mutex> lk(log->lock);
    // "w" empties a file that is already there. OpenOrContinueDetectionLogChecked therefore comes
    // here only after finding the file empty, while OpenDetectionLog starts over whatever the file
    // held.
    std::FILE* f = std::fopen(path, "w");
    if (!f) return false;
    std::time_t now = std::time(nullptr);
    char when[64];
    // The text from ctime_r brings its own newline, which is why the format that prints it has
    // none.
    if (!ctime_r(&now, when)) when[0] = '\0';
    // Six digits from the start, so that a later count takes the same space and can be written
    // over this one.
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
    // The log gets its file only once the header is out; a failed fopen above leaves the log
    // unchanged.
    log->file = f;
    log->earlierMeteors = 0;
    platform::ExitRegisterFile(f);
    return true;
}

DetectionLogText ReadDetectionLogText(const std::string& text) {
    DetectionLogText out;
    std::vector<std::string> lines;
    size_t at = 0;
    bool cutLine = false;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Text after the last newline is a line whose writing was cut short. It is still kept for
        // the counting below, but the log can then no longer be whole.
        if (end == std::string::npos) {
            cutLine = true;
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // The blocks, wherever the header ended: the FF file is the line after the block's hyphens.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] + "\n" == kHyphens55) {
            // Counted before the header is judged, so blocks and ffNames are filled even for a
            // text that is not ours. Hyphens on the last line count as a block without adding a
            // name.
            ++out.blocks;
            if (i + 1 < lines.size())
                out.ffNames.push_back(lines[i + 1].substr(0, lines[i + 1].find_first_of(" \t\r")));
        }
    long count = 0;
    if (!lines.empty() && std::sscanf(lines[0].c_str(), "Meteor Count = %ld", &count) == 1 && count >= 0 &&
        count <= 999999)
        out.count = static_cast<int32_t>(count);
    // The header, as OpenDetectionLogChecked writes it.
    const char* fixed[11] = {nullptr,
                             kHyphens53,
                             nullptr,
                             kHyphens53,
                             nullptr,
                             nullptr,
                             kHyphens53,
                             "FF  file processed\n",
                             "CAL file processed\n",
                             "Cam# Meteor# #Segments fps hnr mle bin Pix/fm Rho Phi\n",
                             "Per segment:  Frame# Col Row RA Dec Azim Elev Inten\n"};
    // For each header line either fixed or starts is set: lines with changing content, such as the
    // folders, are compared by their beginning only, the others in full.
    const char* starts[11] = {"Meteor Count = ", nullptr,         "Processed with KVR ",
                              nullptr,           "FF  folder = ", "CAL folder = ",
                              nullptr,           nullptr,         nullptr,
                              nullptr,           nullptr};
    if (lines.size() < 11) return out;
    for (int i = 0; i < 11; ++i) {
        if (fixed[i] && lines[i] + "\n" != fixed[i]) return out;
        if (starts[i] && lines[i].rfind(starts[i], 0) != 0) return out;
    }
    // "Meteor Count = " has 15 characters and the count 6. With another length, rewriting the line
    // in place would run into the next one or leave old digits behind.
    if (lines[0].size() != 21) return out;
    out.ours = true;
    // The header has been recognised but the end is cut: ours without whole, which the caller's
    // message tells apart from a foreign file.
    if (cutLine) return out;
    // Each block: hyphens, FF file, CAL file, the figures with the number of segments, then as many rows.
    size_t i = 11;
    // A log with a header and no blocks skips this loop and is whole.
    while (i < lines.size()) {
        if (lines[i] + "\n" != kHyphens55 || i + 3 >= lines.size()) return out;
        long camera = 0, meteor = 0, segments = -1;
        // The third figure tells how many rows must follow. The bound keeps a damaged number from
        // being taken as a row count.
        if (std::sscanf(lines[i + 3].c_str(), "%ld %ld %ld", &camera, &meteor, &segments) != 3 ||
            segments < 0 || segments > kMaxEntries)
            return out;
        // Past the four heading lines; a block with 3 segments takes 4 + 3 = 7 lines, and the next
        // line must be hyphens again or the end of the log.
        i += 4;
        for (long k = 0; k < segments; ++k, ++i) {
            double frame = 0;
            if (i >= lines.size() || std::sscanf(lines[i].c_str(), "%lf", &frame) != 1) return out;
        }
    }
    out.whole = true;
    return out;
}

namespace {

// Opens path for reading and writing without truncating it, creating it when missing.
std::FILE* OpenWithoutTruncating(const char* path) {
    // If another run creates the file between the two fopen calls, "w+x" fails and the second
    // round opens that file with "r+". When the path cannot be opened at all, both rounds fail and
    // the result is null.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (std::FILE* f = std::fopen(path, "r+")) return f;
        // Created only when nobody did meanwhile ("x": fails on an existing file).
        if (std::FILE* f = std::fopen(path, "w+x")) return f;
    }
    return nullptr;
}

std::string ReadOpenFile(std::FILE* f) {
    std::string text;
    char buf[65536];
    // Reading leaves the position at the end of the file, so the caller has to seek before it
    // writes.
    std::rewind(f);
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    return text;
}

} // namespace

bool OpenOrContinueDetectionLogChecked(DetectionLog* log, const char* path, const char* ffFolder,
                                       const char* calFolder, char* why, size_t whySize) {
    std::FILE* f = OpenWithoutTruncating(path);
    if (!f) {
        std::snprintf(why, whySize, " Cannot open KVR detection log file %s for writing \n", path);
        return false;
    }
    // Locked before reading, so that another run holding this lock cannot be adding to the text
    // while it is judged.
    if (!platform::LockOpenFile(f)) {
        std::fclose(f);
        std::snprintf(why, whySize, " ====> ERROR: The detection log %s is held by another run\n", path);
        return false;
    }
    std::string text = ReadOpenFile(f);
    if (text.empty()) {
        // A new log (or one created by a run that ended before its header was written).
        std::fclose(f);
        // The new log is opened by path, so f is closed first. The called function takes log->lock
        // itself, and a std::mutex must not be locked twice by one thread; that is why this
        // function locks it only further down.
        if (!OpenDetectionLogChecked(log, path, ffFolder, calFolder)) {
            std::snprintf(why, whySize, " Cannot open KVR detection log file %s for writing \n", path);
            return false;
        }
        platform::LockOpenFile(log->file);
        return true;
    }
    DetectionLogText found = ReadDetectionLogText(text);
    // Nothing has been written up to here, so a refused file keeps its contents.
    if (!found.whole) {
        std::fclose(f);
        std::snprintf(why, whySize,
                      " ====> ERROR: The detection log %s is there already and %s: it is left as it is and "
                      "this run does not start\n",
                      path,
                      found.ours ? "ends in a cut line or meteor block" : "is not one this station wrote");
        return false;
    }
    std::lock_guard<std::mutex> lk(log->lock);
    log->file = f;
    // Taken from the blocks found, not from the count in the header, which lags behind when a run
    // ended before writing its own.
    log->earlierMeteors = found.blocks;
    platform::ExitRegisterFile(f);
    // The earlier blocks counted at once, so that a run ended before its own count leaves it right.
    std::fseek(f, 0, SEEK_SET);
    // Has the same width as the line it replaces, so the header after it stays intact. The seek
    // that follows returns to the end, where the next block belongs.
    std::fprintf(f, "Meteor Count = %06li\n", (long)found.blocks);
    std::fseek(f, 0, SEEK_END);
    platform::SyncFile(f);
    return true;
}

void OpenOrContinueDetectionLog(DetectionLog* log, const char* path, const char* ffFolder,
                                const char* calFolder) {
    char why[640];
    if (OpenOrContinueDetectionLogChecked(log, path, ffFolder, calFolder, why, sizeof why)) return;
    char message[768];
    // The message buffer is 128 bytes larger than why, which leaves room for the prompt even when
    // a long path fills why.
    std::snprintf(message, sizeof message, "%s\n Enter any number and CR to exit program \n", why);
    platform::FatalWaitExit(message, 1);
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
    // Done before the file is checked, so the copies are collected even when no log is open.
    if (log->copies) log->copies->push_back(d);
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
        // A failed write is counted and reported but does not stop the run; the exports below
        // still receive the meteor.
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
    // meteorCount covers this run only; the blocks found at opening are added, so 12 earlier
    // meteors and 5 new ones give 000017.
    std::fprintf(f, "Meteor Count = %06li\n", (long)(log->earlierMeteors + meteorCount));
    // Back to the end, so that a detection written after the count does not land on the header.
    std::fseek(f, 0, SEEK_END);
    platform::SyncFile(f);
}

void CloseDetectionLog(DetectionLog* log) {
    std::lock_guard<std::mutex> lk(log->lock);
    // Handled before the file check, so exports are closed even without an open log. Both pointers
    // are cleared, which makes a second call do nothing.
    if (log->exports) {
        CloseMeteorExports(log->exports);
        log->exports = nullptr;
    }
    if (!log->file) return;
    // Taken off the exit list before fclose, so that an exit in between does not find a closed
    // file there.
    platform::ExitForgetFile(log->file);
    std::fclose(log->file);
    log->file = nullptr;
}

} // namespace detect
