// The run's one static record and its log helpers.
#include "run/run_state.h"

#include "platform/console_service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace run {

RunState& TheRun() {
    static RunState* run = new RunState(); // never destroyed: worker threads use it until _exit
    return *run;
}

int64_t WatchdogMillis() {
    const char* v = std::getenv("KVR_WATCHDOG_MS");
    if (v && *v) {
        long long ms = std::strtoll(v, nullptr, 10);
        if (ms > 0) return ms;
    }
    return capture::kWatchdogMs;
}

void LogLine(RunState& r, const char* text) {
    platform::ConsoleNoteWarnings(text, std::strlen(text)); // the status file's last warning
    std::lock_guard<std::mutex> lk(r.shared.logLock);
    if (r.shared.captureLog) {
        std::fputs(text, r.shared.captureLog);
        std::fflush(r.shared.captureLog);
    }
}

void ConsoleAndLog(RunState& r, const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    LogLine(r, text);
}

} // namespace run
