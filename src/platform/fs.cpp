// File-system services of the station (see fs.h) over std::filesystem and statvfs.
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace sfs = std::filesystem;

namespace {

// EINVAL and EROFS: this kind of file or file system has nothing to sync.
bool SyncedOrCannotSync(int result) {
    return result == 0 || errno == EINVAL || errno == EROFS;
}

} // namespace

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

namespace {

std::string Reason(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Writes all of n bytes (a short write is continued; an error or a write of nothing is a failure).
bool WriteAll(int fd, const char* data, size_t n, int* error) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            *error = w < 0 ? errno : ENOSPC;
            return false;
        }
        data += w;
        n -= (size_t)w;
    }
    return true;
}

} // namespace

bool CopyFile(const std::string& src, const std::string& dst, std::string* why) {
    std::string reason;
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (why) *why = Reason("cannot read", src, errno);
        return false;
    }
    struct stat from {
    }, to{};
    fstat(in, &from);
    // Copying a file onto itself would empty it.
    if (stat(dst.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
        close(in);
        if (why) *why = src + " and " + dst + " are the same file";
        return false;
    }
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, from.st_mode & 0777);
    if (out < 0) {
        if (why) *why = Reason("cannot create", dst, errno);
        close(in);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    int error = 0;
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = Reason("cannot read", src, errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!WriteAll(out, buffer.data(), (size_t)n, &error)) {
            reason = Reason("cannot write", dst, error);
            ok = false;
            break;
        }
    }
    // On the disk before anyone counts on the copy (the original may be removed after it).
    int result = 0;
    if (ok) {
        do {
            result = fdatasync(out);
        } while (result != 0 && errno == EINTR);
        if (!SyncedOrCannotSync(result)) {
            reason = Reason("cannot write", dst, errno);
            ok = false;
        }
    }
    struct stat written {};
    bool regular = fstat(out, &written) == 0 && S_ISREG(written.st_mode);
    if (close(out) != 0 && ok) {
        reason = Reason("cannot write", dst, errno);
        ok = false;
    }
    close(in);
    if (ok && regular && written.st_size != from.st_size) {
        reason = dst + " holds " + std::to_string((long long)written.st_size) + " bytes instead of " +
                 std::to_string((long long)from.st_size);
        ok = false;
    }
    if (ok && !SyncFolderOf(dst)) {
        reason = Reason("cannot write the folder of", dst, errno);
        ok = false;
    }
    // A partial copy must not pass for the file; a device (as /dev/full) is never removed.
    if (!ok && regular) unlink(dst.c_str());
    if (!ok && why) *why = reason;
    return ok;
}

bool MoveFile(const std::string& src, const std::string& dst, std::string* why) {
    std::error_code ec;
    sfs::rename(src, dst, ec);
    if (!ec) {
        // The new name (and the old one's removal) on the disk.
        if (SyncFolderOf(dst) && SyncFolderOf(src)) return true;
        if (why) *why = Reason("cannot write the folder of", dst, errno);
        return false;
    }
    // Across volumes a rename fails: copy, and delete the original only once the copy is whole.
    if (!CopyFile(src, dst, why)) return false;
    sfs::remove(src, ec);
    if (ec && why) *why = "cannot remove " + src + " after copying it: " + ec.message();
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

bool SyncFile(std::FILE* f) {
    if (f == nullptr) return false;
    if (std::fflush(f) != 0) return false;
    int result;
    do {
        result = fdatasync(fileno(f));
    } while (result != 0 && errno == EINTR);
    return SyncedOrCannotSync(result);
}

bool AppendWhole(std::FILE* f, const std::string& text, std::string* why) {
    if (f == nullptr) return false;
    if (std::fflush(f) != 0) {
        if (why) *why = std::strerror(errno);
        std::clearerr(f);
        return false;
    }
    int fd = fileno(f);
    off_t end = lseek(fd, 0, SEEK_END);
    int error = 0;
    bool ok = end >= 0 && WriteAll(fd, text.data(), text.size(), &error);
    if (ok) {
        int result;
        do {
            result = fdatasync(fd);
        } while (result != 0 && errno == EINTR);
        if (!SyncedOrCannotSync(result)) {
            error = errno;
            ok = false;
        }
    }
    if (!ok) {
        if (end >= 0 && ftruncate(fd, end) == 0) fdatasync(fd);
        if (why) *why = std::strerror(error ? error : errno);
    }
    // The stream's idea of its position follows what was written underneath it.
    std::fseek(f, 0, SEEK_END);
    return ok;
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
