// Advisory file locks (see file_lock.h).
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The id written in a lock file, 0 when there is none.
long ReadHolder(int fd) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* end = nullptr;
    long id = std::strtol(text, &end, 10);
    return end != text && id > 0 ? id : 0;
}

} // namespace

int TakeLockFile(const std::string& path, long* holder, int* error) {
    *holder = -1;
    *error = 0;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno;
        if (errno == EWOULDBLOCK) *holder = ReadHolder(fd);
        close(fd);
        return -1;
    }
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    // The id is for the one refused; a lock whose id could not be written still holds.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(n), 0) != n) *error = errno;
    (void)fsync(fd);
    return fd;
}

void ReleaseLockFile(int fd) {
    if (fd >= 0) close(fd);
}

bool LockOpenFile(std::FILE* f) {
    if (!f) return false;
    int fd = fileno(f);
    // A log opened by fopen is inherited by a child program unless marked.
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool FileLockedByOther(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

} // namespace platform
