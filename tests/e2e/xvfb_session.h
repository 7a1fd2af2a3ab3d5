// A private X server for display tests: starts Xvfb on a free display number with its screen kept in
// a file, so that a test can take real screenshots of what the windows show, and stops it again.
#pragma once
#include "platform/window_kit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace xvfb {

// Runs a private Xvfb as a child process, points this process's DISPLAY at it and reads its screen
// back from the framebuffer file. Start fills the Session, Screenshot needs its folder while the
// server runs, and Stop uses the rest to end the server, put DISPLAY back and delete the folder. A
// Start that fails after making the folder leaves fbdir set, so Stop is still worth calling: with
// pid and display at -1 it leaves DISPLAY alone and only removes the folder. DISPLAY belongs to
// the whole process, so nested sessions must be stopped in reverse order.
struct Session {
    pid_t pid = -1;
    int display = -1;
    std::string fbdir;
    bool hadDisplay = false; // DISPLAY before Start, put back by Stop
    std::string oldDisplay;
};

inline bool Available() {
    return access("/usr/bin/Xvfb", X_OK) == 0;
}

// Starts Xvfb with one screen of width x height x 24 bits. On success DISPLAY names it.
inline bool Start(Session& s, int width, int height, std::string* why) {
    char dirTemplate[] = "/tmp/kvr_xvfb_XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        *why = "no temporary folder";
        return false;
    }
    s.fbdir = dirTemplate;
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "no pipe";
        return false;
    }
    // The child inherits the pipe's write end under this same number, as pipe() sets no
    // close-on-exec flag.
    std::string fd = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-fbdir",
              s.fbdir.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the closed pipe ends the parent's wait.
        _exit(127);
    }
    // With its own copy of the write end open, the parent would get no end of file from a dead
    // Xvfb and would sit out the whole poll timeout.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        *why = "cannot start Xvfb";
        return false;
    }
    s.pid = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may arrive in pieces ("9", then "9\n" for 99), so only the newline completes it.
    // The 15 s limit holds for each wait, not for the sum.
    while (number.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        *why = "Xvfb did not report its display";
        // A timeout, a failed exec and an early exit all end here. The child is reaped and pid
        // reset, so that a later Stop signals no stale process.
        kill(s.pid, SIGTERM);
        waitpid(s.pid, nullptr, 0);
        s.pid = -1;
        return false;
    }
    s.display = std::atoi(number.c_str());
    const char* old = std::getenv("DISPLAY");
    // An unset DISPLAY and an empty one are different states, which the string alone could not
    // tell apart.
    s.hadDisplay = old != nullptr;
    s.oldDisplay = old != nullptr ? old : "";
    setenv("DISPLAY", (":" + std::to_string(s.display)).c_str(), 1);
    return true;
}

inline void Stop(Session& s) {
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        // Waiting first means the server is gone before its framebuffer file is deleted.
        waitpid(s.pid, nullptr, 0);
    }
    if (s.pid > 0 || s.display >= 0) {
        if (s.hadDisplay)
            setenv("DISPLAY", s.oldDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    s.pid = -1;
    s.display = -1;
    if (!s.fbdir.empty()) {
        std::remove((s.fbdir + "/Xvfb_screen0").c_str());
        rmdir(s.fbdir.c_str());
    }
}

// The screen as an image (blue, green, red, unused per pixel), from Xvfb's framebuffer file (XWD).
inline bool Screenshot(const Session& s, platform::Image& out) {
    std::ifstream f(s.fbdir + "/Xvfb_screen0", std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 100 bytes are the 25 header words, enough for the highest one read below, word 19.
    if (d.size() < 100) return false;
    // Header words are big-endian whatever the pixel order; i counts words, so be32(4) reads bytes
    // 16 to 19.
    auto be32 = [&](size_t i) {
        return (uint32_t(d[4 * i]) << 24) | (uint32_t(d[4 * i + 1]) << 16) | (uint32_t(d[4 * i + 2]) << 8) |
               uint32_t(d[4 * i + 3]);
    };
    uint32_t headerSize = be32(0), width = be32(4), height = be32(5), byteOrder = be32(7);
    uint32_t bpp = be32(11), bytesPerLine = be32(12), redMask = be32(14), greenMask = be32(15),
             blueMask = be32(16), ncolors = be32(19);
    if (bpp != 32 || width == 0 || height == 0) return false;
    // The pixels come after the header and a colour table of 12 bytes an entry.
    size_t data = headerSize + static_cast<size_t>(ncolors) * 12;
    if (d.size() < data + static_cast<size_t>(bytesPerLine) * height) return false;
    // Gives the position of a mask's lowest set bit: 0xff00 gives 8. The test for zero keeps an
    // empty mask from looping for ever.
    auto shiftOf = [](uint32_t mask) {
        int sh = 0;
        while (mask != 0 && (mask & 1u) == 0) {
            mask >>= 1;
            ++sh;
        }
        return sh;
    };
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    out.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Source rows advance by bytesPerLine, which may include padding; the output rows are
            // packed.
            const uint8_t* p = &d[data + static_cast<size_t>(y) * bytesPerLine + 4 * x];
            uint32_t v = byteOrder == 0
                             ? (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                             : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
            uint8_t* o = &out.pixels[(static_cast<size_t>(y) * width + x) * 4];
            o[0] = static_cast<uint8_t>((v & blueMask) >> shiftOf(blueMask));
            o[1] = static_cast<uint8_t>((v & greenMask) >> shiftOf(greenMask));
            o[2] = static_cast<uint8_t>((v & redMask) >> shiftOf(redMask));
        }
    return true;
}

} // namespace xvfb
