// Watches the test program's own file syncs: fdatasync and fsync are taken over (then passed on to the
// C library), and each sync is noted with the path it reached and the file's size at that moment. A
// test can then tell whether a log line or an FF file was on the disk when the code said it was.
//
// One source file of a test program defines SYNC_PROBE_DEFINE before including this header: it then
// holds the two C functions (every other file of the program only reads the notes).
#pragma once
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace sync_probe {

struct Sync {
    std::string path; // what the descriptor named
    int64_t size;     // the file's size when it was synced
    bool folder;      // a folder (its entries) rather than a file's data
};

inline std::mutex g_lock;
inline std::vector<Sync> g_syncs;

inline void Note(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    struct stat st {};
    bool haveStat = fstat(fd, &st) == 0;
    std::lock_guard<std::mutex> lk(g_lock);
    g_syncs.push_back({n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string(),
                       haveStat ? static_cast<int64_t>(st.st_size) : -1, haveStat && S_ISDIR(st.st_mode)});
}

// The syncs noted since the last call.
inline std::vector<Sync> Take() {
    std::lock_guard<std::mutex> lk(g_lock);
    std::vector<Sync> out;
    out.swap(g_syncs);
    return out;
}

// The path as the kernel names it (no trailing '/', links resolved), for comparing with Sync::path.
inline std::string Canonical(const std::string& path) {
    std::error_code ec;
    std::string c = std::filesystem::weakly_canonical(path, ec).string();
    while (c.size() > 1 && c.back() == '/') c.pop_back();
    return c;
}

// Position of the first sync of path (a folder when folder) at or after index from; -1 when none.
inline long Find(const std::vector<Sync>& syncs, const std::string& path, bool folder, size_t from = 0) {
    std::string want = Canonical(path);
    for (size_t i = from; i < syncs.size(); ++i)
        if (syncs[i].path == want && syncs[i].folder == folder) return static_cast<long>(i);
    return -1;
}

} // namespace sync_probe

#ifdef SYNC_PROBE_DEFINE
extern "C" int fdatasync(int fd) {
    sync_probe::Note(fd);
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}

extern "C" int fsync(int fd) {
    sync_probe::Note(fd);
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
#endif
