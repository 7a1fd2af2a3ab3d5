// What a test program makes in the temp folder is removed when the program ends, also after a failed
// assertion: the helpers that name a temp file or folder register it here. A forked child (a death
// test, a program started by a harness) leaves its parent's paths alone.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace temp_cleanup {

// True in a program that gtest started again to run one death test's statement: that child must not
// remove what its parent goes on to read.
inline bool DeathTestChild() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return args.find("--gtest_internal_run_death_test") != std::string::npos;
}

struct Registry {
    pid_t owner = DeathTestChild() ? -1 : getpid();
    std::mutex lock;
    std::vector<std::string> paths;
    ~Registry() {
        if (getpid() != owner) return;
        for (const std::string& p : paths) {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    }
};

inline Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Notes path (a file or a folder, with everything in it) for removal at the end; returns it.
inline std::string RemoveAtExit(const std::string& path) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lk(r.lock);
    if (std::find(r.paths.begin(), r.paths.end(), path) == r.paths.end()) r.paths.push_back(path);
    return path;
}

} // namespace temp_cleanup
