// Clocks of the station (see clock.h): a shiftable UTC clock, a steady clock and sleep.
#include "platform/clock.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace platform {

namespace {
// Microseconds added to the system clock on each UTC read. The setters replace it, while the
// signal handler adds to it, so a later set also discards the steps gathered so far.
std::atomic<int64_t> g_utcOffsetMicros{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "the step handler needs a lock-free offset");
std::atomic<int64_t> g_stepMicros{0};

extern "C" void OnClockStepSignal(int) {
    // Only atomic operations happen here, because a handler can interrupt any thread at any point.
    g_utcOffsetMicros.fetch_add(g_stepMicros.load());
}

int64_t RealUtcMicros() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
} // namespace

int64_t UtcMicros() {
    return RealUtcMicros() + g_utcOffsetMicros.load(std::memory_order_relaxed);
}

int64_t CalendarSeconds() {
    int64_t us = UtcMicros();
    // Rounds down, also before 1970, where plain division would round towards zero: -1 microsecond
    // gives -(1000000 / 1000000) = -1, not 0.
    return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

int64_t SteadyMillis() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ClockSetUtcStart(int64_t epochSeconds) {
    // Keeps the difference from the real clock, not the target itself, so time runs on from
    // epochSeconds.
    g_utcOffsetMicros = epochSeconds * 1000000 - RealUtcMicros();
}

void ClockSetUtcOffset(int64_t micros) {
    g_utcOffsetMicros = micros;
}

// Howard Hinnant's days-from-civil algorithm: exact for the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so the
    // result is 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    // The negative branch makes the division round down, so doe stays within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned dd = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February, which the year below moves
    // on by one.
    const unsigned mm = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (mm <= 2));
    *m = static_cast<int>(mm);
    *d = static_cast<int>(dd);
}

bool ParseIsoUtc(const char* text, int64_t* micros) {
    if (!text) return false;
    int y, mo, d, h, mi, s, n = 0;
    // %n is not counted in sscanf's result; it gives the offset where the fraction or the end must
    // follow.
    if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6) return false;
    int ms = 0;
    const char* rest = text + n;
    // Missing digits count as zeros: ".5" becomes 500 ms. A fourth digit stays unread and fails
    // the end check.
    if (*rest == '.') {
        int digits = 0;
        ++rest;
        while (*rest >= '0' && *rest <= '9' && digits < 3) {
            ms = ms * 10 + (*rest - '0');
            ++rest;
            ++digits;
        }
        if (digits == 0) return false;
        while (digits++ < 3) ms *= 10;
    }
    if (*rest != '\0') return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
        return false;
    int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    *micros = ((days * 86400 + h * 3600 + mi * 60 + s) * 1000 + ms) * 1000;
    return true;
}

void ClockStepOnSignal(int signalNumber, int64_t stepMicros) {
    // Stored before the handler is installed, so the first signal already finds its step.
    g_stepMicros = stepMicros;
    struct sigaction sa {};
    sa.sa_handler = OnClockStepSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signalNumber, &sa, nullptr);
}

bool ClockInitFromEnvironment(const char** bad) {
    const char* step = std::getenv("KVR_UTC_STEP");
    if (step && *step) {
        char* end = nullptr;
        double seconds = std::strtod(step, &end);
        // Trailing text, NaN or a size of 1e9 and above leaves the step off without failing the
        // call; the bound keeps the microseconds within int64_t.
        if (end != step && *end == '\0' && std::fabs(seconds) < 1e9)
            ClockStepOnSignal(SIGUSR1, static_cast<int64_t>(seconds * 1e6));
    }
    const char* v = std::getenv("KVR_UTC_START");
    if (!v || !*v) return true;
    int64_t us;
    if (!ParseIsoUtc(v, &us)) {
        if (bad) *bad = v;
        return false;
    }
    g_utcOffsetMicros = us - RealUtcMicros();
    return true;
}

} // namespace platform
