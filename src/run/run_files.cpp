// The run's lock on its tree and its capture log (see run_files.h).
#include "run/run_files.h"

#include "platform/exit.h"
#include "platform/file_lock.h"
#include "platform/fs.h"

#include <cstring>

namespace run {

namespace {

int treeLock = -1; // the lock file's descriptor, held to the end of the process

} // namespace

void LockStationTree(const char* rootFolder) {
    std::string orve = std::string(rootFolder) + "ORVE/";
    platform::MakeFolders(orve);
    std::string path = orve + "KVR_station.lock";
    long holder = 0;
    int error = 0;
    treeLock = platform::TakeLockFile(path, &holder, &error);
    if (treeLock >= 0) return;
    if (holder >= 0) {
        char who[48] = "another process";
        if (holder > 0) std::snprintf(who, sizeof who, "process %ld", holder);
        std::printf(" ====> ERROR: Another run (%s) is capturing into %s (it holds %s): this run does not "
                    "start\n",
                    who, orve.c_str(), path.c_str());
        platform::ExitProgram(kExitTreeLocked);
    }
    std::printf(" Cannot take the lock file %s (%s): the night runs without housekeeping\n", path.c_str(),
                std::strerror(error));
}

bool StationTreeLocked() {
    return treeLock >= 0;
}

std::FILE* OpenCaptureLog(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "a+");
    if (!f) return nullptr;
    platform::LockOpenFile(f);
    // A run ended in the middle of a line (a power cut) leaves it cut: the next line starts on its own.
    const bool cut = std::fseek(f, -1, SEEK_END) == 0 && std::fgetc(f) != '\n';
    std::fseek(f, 0, SEEK_END); // a seek between reading and writing the same stream
    if (cut) std::fputc('\n', f);
    return f;
}

} // namespace run
