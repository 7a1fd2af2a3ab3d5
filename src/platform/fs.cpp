// File-system services of the station (see fs.h) over std::filesystem and statvfs.
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace sfs = std::filesystem;

int64_t FileSize(const std::string& path) {
    std::error_code ec;
    if (!sfs::is_regular_file(path, ec)) return -1;
    auto n = sfs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && sfs::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return sfs::is_regular_file(path, ec);
}

bool MakeFolders(const std::string& path) {
    std::error_code ec;
    sfs::create_directories(path, ec);
    return FolderExists(path);
}

bool CopyFile(const std::string& src, const std::string& dst) {
    std::error_code ec;
    sfs::copy_file(src, dst, sfs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool MoveFile(const std::string& src, const std::string& dst) {
    std::error_code ec;
    sfs::rename(src, dst, ec);
    if (!ec) return true;
    // Across volumes a rename fails: copy, and delete the original only once the copy is whole.
    if (!CopyFile(src, dst)) return false;
    sfs::remove(src, ec);
    return !ec;
}

int64_t FreeBytes(const std::string& path) {
    // The folder itself may not exist yet: walk up to the nearest existing ancestor.
    sfs::path p = path.empty() ? sfs::path(".") : sfs::path(path);
    std::error_code ec;
    while (!p.empty() && !sfs::exists(p, ec)) {
        sfs::path parent = p.parent_path();
        if (parent == p) break;
        p = parent;
    }
    if (p.empty()) p = ".";
    struct statvfs st;
    if (statvfs(p.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    sfs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string n = it->path().filename().string();
        if (n.size() < prefix.size() + suffix.size()) continue;
        if (n.compare(0, prefix.size(), prefix) != 0) continue;
        if (n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ProgramFolder() {
    // An installed station keeps its settings in a folder the operator names.
    const char* named = std::getenv("KVR_PROGRAM_DIR");
    if (named && named[0]) return WithTrailingSlash(named);
    std::string exeFolder = ExecutableFolder();
    // Installed under a prefix without the variable: the settings installed in <prefix>/etc/kvr.
    if (!FileExists(exeFolder + "LASTSETTINGS.txt") && FileExists(exeFolder + "../etc/kvr/LASTSETTINGS.txt"))
        return exeFolder + "../etc/kvr/";
    return exeFolder;
}

std::string ExecutableFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    buf[n] = '\0';
    std::string p(buf);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

std::string WithTrailingSlash(const std::string& folder) {
    if (!folder.empty() && folder.back() == '/') return folder;
    return folder + "/";
}

namespace {

// EINVAL and EROFS: this kind of file or file system has nothing to sync.
bool SyncedOrCannotSync(int result) {
    return result == 0 || errno == EINVAL || errno == EROFS;
}

} // namespace

bool SyncFile(std::FILE* f) {
    if (f == nullptr) return false;
    if (std::fflush(f) != 0) return false;
    int result;
    do {
        result = fdatasync(fileno(f));
    } while (result != 0 && errno == EINTR);
    return SyncedOrCannotSync(result);
}

bool SyncFolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder this user may write in but not read cannot be synced; its files were still written.
    if (fd < 0) return errno == EACCES || errno == EPERM;
    int result;
    do {
        result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    bool ok = SyncedOrCannotSync(result);
    close(fd);
    return ok;
}

} // namespace platform
