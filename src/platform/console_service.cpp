// The console of a station run as a service (see console_service.h).
#include "platform/console_service.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> g_quiet{false};

// Blank-line filter state: shared by all threads (they write to one console).
bool g_atLineStart = true;
char g_pendingBlanks[kConsoleHeldBlanks];
size_t g_pendingCount = 0;

std::mutex g_warningMutex;
char g_lastWarning[512] = {};

bool IsWarningLine(const char* line, size_t n) {
    static const char* const kMarks[] = {
        "==>",    "ERROR",          "WARNING",         "Warning",         "Cannot",
        "cannot", "File not found", "Wrong size file", "Unreadable file", "Skipped file"};
    for (const char* mark : kMarks) {
        size_t m = std::strlen(mark);
        for (size_t i = 0; i + m <= n; ++i)
            if (std::memcmp(line + i, mark, m) == 0) return true;
    }
    return false;
}

} // namespace

bool ConsoleQuietFromEnvironment(char* message, size_t messageSize) {
    const char* v = std::getenv("KVR_QUIET");
    if (!v || !*v || std::strcmp(v, "0") == 0) {
        ConsoleSetQuiet(false);
        return true;
    }
    if (std::strcmp(v, "1") == 0) {
        ConsoleSetQuiet(true);
        return true;
    }
    std::snprintf(message, messageSize, " ====> ERROR: KVR_QUIET=%.60s is not 0 or 1\n", v);
    return false;
}

void ConsoleSetQuiet(bool quiet) {
    g_quiet = quiet;
}

bool ConsoleQuiet() {
    return g_quiet;
}

size_t ConsoleFilterBlankLines(const char* data, size_t n, char* out) {
    if (!g_quiet) {
        std::memcpy(out, data, n);
        return n;
    }
    // Blanks at the start of a line are held until the line shows something (then given back) or ends
    // (then dropped with it). At most kConsoleHeldBlanks are held: more are dropped, so that out never
    // needs more than n + kConsoleHeldBlanks bytes.
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (g_atLineStart && (c == ' ' || c == '\t' || c == '\r')) {
            if (g_pendingCount < sizeof g_pendingBlanks) g_pendingBlanks[g_pendingCount++] = c;
            continue;
        }
        if (g_atLineStart && c == '\n') {
            g_pendingCount = 0; // a line of blanks only: dropped with its line end
            continue;
        }
        if (g_atLineStart && g_pendingCount > 0) {
            std::memcpy(out + len, g_pendingBlanks, g_pendingCount);
            len += g_pendingCount;
            g_pendingCount = 0;
        }
        out[len++] = c;
        g_atLineStart = c == '\n';
    }
    return len;
}

void ConsoleNoteWarnings(const char* text, size_t size) {
    const char* line = text;
    const char* stop = text + size;
    while (line < stop) {
        const char* end = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(stop - line)));
        size_t n = end ? static_cast<size_t>(end - line) : static_cast<size_t>(stop - line);
        if (IsWarningLine(line, n)) {
            size_t skip = 0;
            while (skip < n && (line[skip] == ' ' || line[skip] == '\t')) ++skip;
            size_t keep = n - skip < sizeof g_lastWarning - 1 ? n - skip : sizeof g_lastWarning - 1;
            std::lock_guard<std::mutex> lk(g_warningMutex);
            std::memcpy(g_lastWarning, line + skip, keep);
            g_lastWarning[keep] = '\0';
        }
        if (!end) break;
        line = end + 1;
    }
}

void ConsoleLastWarning(char* buf, size_t size) {
    if (size == 0) return;
    std::lock_guard<std::mutex> lk(g_warningMutex);
    std::snprintf(buf, size, "%s", g_lastWarning);
}

} // namespace platform
