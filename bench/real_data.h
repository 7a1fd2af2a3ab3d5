// Where the benchmarks on real skies find the development set, and their shared switches: the folder
// of real recordings beside the repository (or KVR_REAL_DATA), KVR_REAL_VERBOSE, a work folder of the
// benchmark's own under the system's temporary folder, the peer station's folder, and a quiet console.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

} // namespace real_data
