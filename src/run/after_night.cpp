// The operator's command after the night (see after_night.h).
#include "run/after_night.h"

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "run/status_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace run {

namespace {

// Runs one operator-chosen program on the night's folder once the night is over, and reports how
// it ended. AfterNight_Configure reads the environment into g_settings, and AfterNight_Run later
// takes the program and its limit from there, so configuring has to come first. The run's result
// is turned into one sentence that serves the console, the log and the status file alike.
AfterNightSettings g_settings;

} // namespace

// Resets *s before reading anything, so nothing of an earlier call survives. A null or empty limit
// keeps the default; message is written only when the result is false.
bool ParseAfterNightSettings(const char* program, const char* limit, AfterNightSettings* s, char* message,
                             int messageSize) {
    *s = AfterNightSettings();
    if (program) s->program = program;
    if (limit && *limit) {
        char* end = nullptr;
        // strtoll sets errno on overflow but never clears it, so an old error would otherwise
        // reject a good number.
        errno = 0;
        long long seconds = std::strtoll(limit, &end, 10);
        // The whole text must be a number: "90" gives 90000 ms, while "90s" stops at the s and is
        // refused.
        if (errno || end == limit || *end || seconds < 1 || seconds > 86400) {
            std::snprintf(
                message, static_cast<size_t>(messageSize),
                " ====> ERROR: KVR_AFTER_NIGHT_LIMIT=%.40s is not a number of seconds from 1 to 86400\n",
                limit);
            return false;
        }
        s->limitMs = seconds * 1000;
    }
    return true;
}

ProgramRun RunProgramOnFolder(const std::string& program, const std::string& folder, int64_t limitMs,
                              int64_t graceMs) {
    // The station's one way of running another program (platform/child_process.h): no shell, its own
    // group, standard input /dev/null and no other descriptor of the station's, the time limit and the
    // stop signal, and whatever it left running in its group stopped when it ends.
    platform::ChildSpec request;
    // The folder is one argument of its own, so spaces in its path do not split it.
    request.argv = {program, folder};
    request.output = platform::ChildOutput::Inherit;
    request.keepErrors = true;
    request.limitMs = limitMs;
    request.graceMs = graceMs;
    // The child writes to the same output; text still buffered here would otherwise appear after
    // the child's.
    std::fflush(stdout);
    platform::ChildResult result = platform::RunChild(request);
    ProgramRun run;
    run.started = result.started;
    run.timedOut = result.timedOut;
    // A timeout takes precedence over a stop, and either one clears the signal and sets the exit
    // code to -1.
    run.stopped = result.stopped && !result.timedOut;
    run.signal = result.timedOut || result.stopped ? 0 : result.signal;
    run.exitCode = result.timedOut || result.stopped ? -1 : result.exitCode;
    return run;
}

std::string ProgramEnding(const ProgramRun& run, int64_t limitMs) {
    char s[96];
    if (!run.started)
        std::snprintf(s, sizeof s, "could not be started");
    else if (run.timedOut)
        std::snprintf(s, sizeof s, "stopped after its time limit of %lld s",
                      static_cast<long long>(limitMs / 1000));
    else if (run.stopped)
        std::snprintf(s, sizeof s, "stopped by the station's stop signal");
    else if (run.signal)
        std::snprintf(s, sizeof s, "killed by signal %d", run.signal);
    else
        std::snprintf(s, sizeof s, "exit status %d", run.exitCode);
    return s;
}

bool AfterNight_Configure(RunState& r, char* message, int messageSize) {
    // A bad limit fails the configuration even when no program is set.
    if (!ParseAfterNightSettings(std::getenv("KVR_AFTER_NIGHT"), std::getenv("KVR_AFTER_NIGHT_LIMIT"),
                                 &g_settings, message, messageSize))
        return false;
    (void)r;
    if (g_settings.program.empty()) return true;
    struct stat st;
    if (g_settings.program[0] != '/' || stat(g_settings.program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(g_settings.program.c_str(), X_OK) != 0)
        std::printf(" ====> WARNING: KVR_AFTER_NIGHT=%s is not an executable file given by its full path:"
                    " it is tried at the night's end all the same\n",
                    g_settings.program.c_str());
    return true;
}

void AfterNight_Run(RunState& r) {
    if (g_settings.program.empty()) return;
    std::string folder = r.folders.archiveFolder;
    struct stat st;
    // Without an archive directory the program gets the capture folder, which is not checked here.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder = r.folders.captureFolder;
    char line[1400];
    std::snprintf(line, sizeof line, " After the night: running %.600s %.600s\n", g_settings.program.c_str(),
                  folder.c_str());
    ConsoleAndLog(r, line);
    ProgramRun run = RunProgramOnFolder(g_settings.program, folder, g_settings.limitMs, 2000);
    std::string ending = ProgramEnding(run, g_settings.limitMs);
    // A timed-out or stopped run carries exit code -1, so it is reported as a warning.
    const bool fine = run.started && run.exitCode == 0;
    std::snprintf(line, sizeof line, " %sAfter-night program %.600s: %s\n",
                  fine ? "" : "====> WARNING: ", g_settings.program.c_str(), ending.c_str());
    ConsoleAndLog(r, line);
    StatusFile_AfterNight(r, g_settings.program, run.exitCode, ending);
}

} // namespace run
