// The operator's console (see console.h).
//
// Every read goes byte by byte through file descriptor 0, never through stdio's buffer, so that
// prompts answered at start-up and keys typed during capture come from the same stream in order,
// whether stdin is a terminal, a pipe or a file.
#include "platform/console.h"

#include "platform/console_service.h"
#include "platform/exit.h"
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // A descriptor that is not open or not readable can never deliver a key.
    if (p.revents & POLLNVAL) {
        g_eof = true;
        return kKeyEof;
    }
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    // End of input, and a read error other than an interruption (EBADF, EIO from a lost terminal,
    // EISDIR, ...): nobody can answer any more, so it is taken as the end of the input rather than as
    // "no key", which would leave a wait for the operator spinning for ever.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN) || (p.revents & (POLLHUP | POLLERR))) {
        g_eof = true;
        return kKeyEof;
    }
    return kKeyNone;
}
} // namespace

void ConsoleEnsureInput() {
    if (fcntl(STDIN_FILENO, F_GETFD) != -1 || errno != EBADF) return;
    int fd = open("/dev/null", O_RDONLY);
    // open returns the lowest free descriptor: 0 here. Anything else is not the console: let it go.
    if (fd > STDIN_FILENO) close(fd);
}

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

void ConsoleWaitForNumber() {
    std::fflush(stdout);
    char token[64];
    // Tokens that are not numbers are read and ignored; end of input ends the wait.
    while (ConsoleReadToken(token, sizeof token)) {
        char* end = nullptr;
        (void)std::strtod(token, &end);
        if (end != token) break;
    }
}

namespace {

constexpr size_t kTailSize = 2048;
thread_local char t_tail[kTailSize];
thread_local size_t t_tailLength = 0;

void RecordTail(const char* data, size_t n) {
    if (n >= kTailSize) {
        data += n - kTailSize / 2;
        n = kTailSize / 2;
    }
    if (t_tailLength + n > kTailSize) {
        // Keep the newer half (or what leaves room) of what is recorded.
        size_t keep = kTailSize - n < t_tailLength / 2 ? kTailSize - n : t_tailLength / 2;
        std::memmove(t_tail, t_tail + t_tailLength - keep, keep);
        t_tailLength = keep;
    }
    std::memcpy(t_tail + t_tailLength, data, n);
    t_tailLength += n;
}

void WriteAll(const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(STDOUT_FILENO, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break; // a console nobody reads (EPIPE) or a full disk: the output is lost, no more
        done += static_cast<size_t>(w);
    }
}

std::mutex g_filterMutex;

ssize_t TeeWrite(void*, const char* data, size_t n) {
    RecordTail(data, n);
    ConsoleNoteWarnings(data, n);
    if (!ConsoleQuiet()) {
        WriteAll(data, n);
        return static_cast<ssize_t>(n);
    }
    // Quiet mode: blank lines dropped, in pieces through a buffer on the stack.
    constexpr size_t kPiece = 1024;
    char out[kPiece + kConsoleHeldBlanks];
    std::lock_guard<std::mutex> lk(g_filterMutex);
    for (size_t off = 0; off < n; off += kPiece) {
        size_t k = n - off < kPiece ? n - off : kPiece;
        WriteAll(out, ConsoleFilterBlankLines(data + off, k, out));
    }
    return static_cast<ssize_t>(n);
}

} // namespace

void ConsoleTeeInstall() {
    cookie_io_functions_t io = {};
    io.write = TeeWrite;
    std::fflush(stdout);
    std::FILE* f = fopencookie(nullptr, "w", io);
    if (!f) return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    stdout = f;
}

void ConsoleThreadTail(char* buf, size_t size, int lines) {
    if (size == 0) return;
    size_t end = t_tailLength;
    size_t start = end;
    // Back over `lines` line ends (a final line end belongs to the last line).
    int seen = 0;
    while (start > 0) {
        if (t_tail[start - 1] == '\n' && start != end && ++seen >= lines) break;
        --start;
    }
    if (end - start > size - 1) start = end - (size - 1);
    std::memcpy(buf, t_tail + start, end - start);
    buf[end - start] = '\0';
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
