// Where the benchmarks on real skies find the development set, and their shared switches: the folder
// of real recordings beside the repository (or KVR_REAL_DATA), KVR_REAL_VERBOSE, a work folder of the
// benchmark's own under the system's temporary folder, the peer station's folder, and a quiet console.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "capture/peer_ff_name.h"
#include "capture/time_stamp.h"
#include "detect/detection_log.h"
#include "detect/detection_worker.h"
#include "detect/reprocess_parameters.h"
#include "detect/verdict.h"
#include "platform/fs.h"

namespace real_data {

inline std::string RealFolder() {
    const char* env = std::getenv("KVR_REAL_DATA");
    return platform::WithTrailingSlash(env && *env ? env
                                                   : std::string(KVR_SOURCE_DIR) + "/../shared/data/real");
}

inline bool Verbose() {
    const char* v = std::getenv("KVR_REAL_VERBOSE");
    return v && *v && *v != '0';
}

// <temporary folder>/<name>_<pid>/, made on first use and the same for the whole run.
inline std::string WorkFolder(const char* name) {
    namespace fs = std::filesystem;
    std::string f =
        (fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()))).string() + "/";
    fs::create_directories(f);
    return f;
}

// A station folder ORVE/Cal under root holding the site, the camera file and the camera map of the peer
// station of the set; returns the Cal folder.
inline std::string MakeStation(const std::string& root) {
    std::string cal = root + "ORVE/Cal/";
    std::filesystem::create_directories(cal);
    std::ofstream(cal + "CameraSites.txt")
        << "Cam  Lat(deg N)  Lon(deg +W)  Height(m)  Camera file    Code  Station name\n"
        << "---  ----------  -----------  ---------  -------------  ----  ----------------------------\n"
        << "  6     51.8831       1.30616      80.0  Camera006.txt  UKA   peer station UK0006\n";
    std::ofstream(cal + "Camera006.txt") << "Camera model          = peer 1280x720\n"
                                         << "Lens                  = about 89 x 47 degrees\n"
                                         << "Frame rate (Hz)       = 25.0\n";
    std::ofstream(root + "cameras.txt") << "UK0006 6\n";
    return cal;
}

// The detection's console lines (a banner per file) are kept out of the tables while one lives.
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

// CPU seconds of the calling thread: a file's search runs on it, and a busy machine does not lengthen it.
inline double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// Runs ProcessFFfile with params over files (one camera, in order) into a detection log at logPath, each file
// uncalibrated at fps, counting in rules the detections each rule kept out of the log; returns the CPU
// seconds each file took (its read included).
inline std::vector<double> SearchFiles(const detect::ReprocessParameters& params,
                                       const std::vector<std::string>& files, const capture::FFReader* reader,
                                       double fps, const std::string& logPath, detect::RuleTally* rules) {
    const std::string settings = platform::ProgramFolder() + "LASTSETTINGS.txt";
    detect::DetectionWorker* w = detect::NewDetectionWorkerWith(params, settings.c_str());
    w->reader = reader;
    w->rules = rules;
    std::snprintf(w->corruptLogPath, sizeof w->corruptLogPath, "%s",
                  (logPath + "_FFCorruptFiles.txt").c_str());
    static detect::DetectionLog log;
    std::vector<double> seconds;
    std::atomic<int32_t> count{0};
    {
        QuietStdout quiet;
        detect::OpenDetectionLogChecked(&log, logPath.c_str(), "", "");
        astro::CalRecord cal{};
        for (const std::string& f : files) {
            int32_t camera = 0, frame = 0;
            capture::TimeStamp ts{};
            capture::ParseAnyFFname(reader, f.c_str(), &camera, &ts, &frame);
            astro::SetUncalibrated(&cal, ts, fps);
            const double t0 = ThreadSeconds();
            detect::ProcessFFfile(w, f.c_str(), cal, &log, &count);
            seconds.push_back(ThreadSeconds() - t0);
        }
        detect::FinishHeldDetections(w, &log, &count);
        detect::CloseDetectionLog(&log);
    }
    detect::FreeDetectionWorker(w);
    return seconds;
}

} // namespace real_data
