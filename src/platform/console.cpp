// The operator's console (see console.h).
//
// Every read goes byte by byte through file descriptor 0, never through stdio's buffer, so that
// prompts answered at start-up and keys typed during capture come from the same stream in order,
// whether stdin is a terminal, a pipe or a file.
#include "platform/console.h"

#include "platform/exit.h"
#include "platform/signals.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex g_termMutex;
bool g_rawActive = false;
termios g_savedTermios;
std::atomic<bool> g_eof{false};
bool g_hookRegistered = false;

void RestoreTerminal() {
    if (g_rawActive) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
        g_rawActive = false;
    }
}

// One byte from stdin within timeoutMs (-1: wait for ever). kKeyNone on time-out, kKeyEof at end.
int ReadByte(int timeoutMs) {
    if (g_eof) return kKeyEof;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r == 0) return kKeyNone;
    if (r < 0) {
        // A stop signal (SIGINT, SIGTERM) ends every wait for the operator as the end of the input
        // would: nobody is going to answer. Other interruptions are polled again by the caller.
        if (SignalStopRequested()) {
            g_eof = true;
            return kKeyEof;
        }
        return kKeyNone;
    }
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n == 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        g_eof = true;
        return kKeyEof;
    }
    return kKeyNone;
}
} // namespace

void ConsoleRawBegin() {
    std::lock_guard<std::mutex> lk(g_termMutex);
    if (g_rawActive || !isatty(STDIN_FILENO)) return;
    if (tcgetattr(STDIN_FILENO, &g_savedTermios) != 0) return;
    termios raw = g_savedTermios;
    raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~(IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    g_rawActive = true;
    if (!g_hookRegistered) {
        g_hookRegistered = true;
        ExitRegisterHook(RestoreTerminal);
    }
}

void ConsoleRawEnd() {
    std::lock_guard<std::mutex> lk(g_termMutex);
    RestoreTerminal();
}

int ConsoleReadKey(int timeoutMs) {
    return ReadByte(timeoutMs);
}

bool ConsoleReadToken(char* buf, size_t size) {
    std::fflush(stdout);
    size_t len = 0;
    int c;
    do {
        c = ReadByte(-1);
        if (c == kKeyEof) break;
    } while (c == kKeyNone || std::isspace(c));
    while (c >= 0 && !std::isspace(c)) {
        if (size > 0 && len + 1 < size) buf[len++] = static_cast<char>(c);
        c = ReadByte(-1);
        while (c == kKeyNone) c = ReadByte(-1);
    }
    if (size > 0) buf[len] = '\0';
    return len > 0;
}

void ConsoleWaitForEnter() {
    std::fflush(stdout);
    for (;;) {
        int c = ReadByte(-1);
        if (c == kKeyEof || c == '\r' || c == '\n') return;
    }
}

void ConsoleSetTitle(const std::string& title) {
    if (!isatty(STDOUT_FILENO)) return;
    std::printf("\033]0;%s\007", title.c_str());
    std::fflush(stdout);
}

bool ConsoleIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

} // namespace platform
