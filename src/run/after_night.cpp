// The operator's command after the night (see after_night.h).
#include "run/after_night.h"

#include "platform/clock.h"
#include "platform/signals.h"
#include "run/status_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace run {

namespace {

AfterNightSettings g_settings;

// Waits up to ms for pid to end; true when it was reaped (status filled).
bool WaitUpTo(pid_t pid, int64_t ms, int* status) {
    const int64_t end = platform::SteadyMillis() + ms;
    for (;;) {
        pid_t w = waitpid(pid, status, WNOHANG);
        if (w == pid) return true;
        if (w < 0 && errno != EINTR) return true; // not ours any more: nothing to wait for
        if (platform::SteadyMillis() >= end) return false;
        platform::SleepMs(20);
    }
}

} // namespace

bool ParseAfterNightSettings(const char* program, const char* limit, AfterNightSettings* s, char* message,
                             int messageSize) {
    *s = AfterNightSettings();
    if (program) s->program = program;
    if (limit && *limit) {
        char* end = nullptr;
        errno = 0;
        long long seconds = std::strtoll(limit, &end, 10);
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
    ProgramRun run;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Standard input from /dev/null; no other descriptor of the station's (capture log, FF files).
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A group of its own (stopped as a whole), default signal handling for what the station ignores
    // (SIGPIPE) or handles, and no signal blocked.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string arg0 = program, arg1 = folder;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    std::fflush(stdout);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return run;
    run.started = true;
    const int64_t start = platform::SteadyMillis();
    int status = 0;
    bool ended = false;
    while (!ended) {
        ended = WaitUpTo(pid, 100, &status);
        if (ended) break;
        const bool late = platform::SteadyMillis() - start >= limitMs;
        if (late || platform::SignalStopRequested()) {
            run.timedOut = late;
            run.stopped = !late;
            kill(-pid, SIGTERM);
            if (!WaitUpTo(pid, graceMs, &status)) {
                kill(-pid, SIGKILL);
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
            ended = true;
        }
    }
    // What it started and left behind in its group goes with it (nothing happens when the group is
    // empty: its number is not given to another process while any member lives).
    kill(-pid, SIGKILL);
    if (WIFEXITED(status) && !run.timedOut && !run.stopped) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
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
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder = r.folders.captureFolder;
    char line[1400];
    std::snprintf(line, sizeof line, " After the night: running %.600s %.600s\n", g_settings.program.c_str(),
                  folder.c_str());
    ConsoleAndLog(r, line);
    ProgramRun run = RunProgramOnFolder(g_settings.program, folder, g_settings.limitMs, 2000);
    std::string ending = ProgramEnding(run, g_settings.limitMs);
    const bool fine = run.started && run.exitCode == 0;
    std::snprintf(line, sizeof line, " %sAfter-night program %.600s: %s\n",
                  fine ? "" : "====> WARNING: ", g_settings.program.c_str(), ending.c_str());
    ConsoleAndLog(r, line);
    StatusFile_AfterNight(r, g_settings.program, run.exitCode, ending);
}

} // namespace run
