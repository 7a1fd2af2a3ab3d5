// Where the benchmarks on real skies find the development set, and their shared switches: the folder
// of real recordings beside the repository (or KVR_REAL_DATA), KVR_REAL_VERBOSE, and a work folder of
// the benchmark's own under the system's temporary folder.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

} // namespace real_data
