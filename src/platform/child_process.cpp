// Child programs through posix_spawn, in their own process group, with a limit (see child_process.h).
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/signals.h"

extern char** environ;

namespace platform {

namespace {

// How often a wait looks at the clock and the stop flag when the child is silent: a stop signal also
// interrupts the wait at once, so this only bounds how late a limit is noticed.
constexpr int kPollMs = 50;

// The process groups of the children started and not yet reaped, for a stop-signal handler: a fixed
// table of lock-free slots (a handler may neither allocate nor lock), 0 for a free slot. A child's entry
// is cleared before it is reaped: until then its pid, and so its group's id, cannot be another's.
constexpr int kTrackedGroups = 256;
static_assert(std::atomic<pid_t>::is_always_lock_free);
std::atomic<pid_t> g_groups[kTrackedGroups];

void TrackGroup(pid_t pid) {
    for (std::atomic<pid_t>& slot : g_groups) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) return;
    }
}

void ForgetGroup(pid_t pid) {
    for (std::atomic<pid_t>& slot : g_groups) {
        pid_t mine = pid;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

enum class Leader { Running, Ended, Gone };

// Whether the child has ended, without reaping it: while it is unreaped its pid (and so its process
// group's id) cannot be taken by another process, so the group can still be signalled safely. Gone:
// it is not our child any more (reaped elsewhere), and its group must not be signalled.
Leader LeaderState(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        int rc = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0) return info.si_pid == pid ? Leader::Ended : Leader::Running;
        if (errno != EINTR) return Leader::Gone;
    }
}

// SIGKILL to whatever is left of the child's group, unless the child is gone.
void KillGroup(pid_t pid) {
    if (LeaderState(pid) != Leader::Gone) kill(-pid, SIGKILL);
}

void Reap(ChildProcess* c, ChildResult* result) {
    ForgetGroup(c->pid);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(c->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == c->pid) {
        if (WIFEXITED(status)) {
            result->exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result->signal = WTERMSIG(status);
        }
    }
    c->pid = -1;
}

void ReadAvailable(ChildProcess* c, ChildResult* result, int timeoutMs) {
    if (c->outFd < 0) {
        if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
        return;
    }
    pollfd p{c->outFd, POLLIN, 0};
    int n = poll(&p, 1, timeoutMs);
    if (n <= 0) return; // time-out, or a signal: the caller looks at the flag
    char buffer[65536];
    ssize_t got = read(c->outFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        close(c->outFd);
        c->outFd = -1;
        return;
    }
    size_t room =
        c->request.maxOutput > result->output.size() ? c->request.maxOutput - result->output.size() : 0;
    result->output.append(buffer, (size_t)got < room ? (size_t)got : room);
}

// What is left in the pipe once every writer is gone (bounded, should a writer have escaped the group).
void DrainOutput(ChildProcess* c, ChildResult* result) {
    const int64_t until = SteadyMillis() + 1000;
    while (c->outFd >= 0 && SteadyMillis() < until) ReadAvailable(c, result, kPollMs);
    if (c->outFd >= 0) close(c->outFd);
    c->outFd = -1;
}

// SIGTERM to the whole group, SIGKILL to what is left after the grace period, then the child reaped.
void StopGroup(ChildProcess* c, ChildResult* result) {
    if (LeaderState(c->pid) != Leader::Gone) kill(-c->pid, SIGTERM);
    const int64_t until = SteadyMillis() + c->request.graceMs;
    while (LeaderState(c->pid) == Leader::Running && SteadyMillis() < until) ReadAvailable(c, result, 20);
    KillGroup(c->pid);
    DrainOutput(c, result);
    Reap(c, result);
}

} // namespace

bool ChildStart(const ChildSpec& request, ChildProcess* child, ChildResult* result) {
    *result = ChildResult{};
    *child = ChildProcess{};
    child->request = request;
    if (request.argv.empty()) return false;
    if (request.stopOnSignal && SignalStopRequested()) {
        result->stopped = true;
        return false;
    }
    int pipeFd[2] = {-1, -1};
    if (request.output == ChildOutput::Capture && pipe2(pipeFd, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    switch (request.output) {
    case ChildOutput::Capture:
        posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
        break;
    case ChildOutput::Inherit:
        break;
    case ChildOutput::Discard:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        break;
    case ChildOutput::File:
        posix_spawn_file_actions_addopen(&actions, 1, request.outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        break;
    }
    if (!request.keepErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Every other descriptor of the station (logs, FF files, sockets) stays out of the child, whether
    // or not it was opened close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The station ignores SIGPIPE and handles the stop signals; the child starts with the defaults.
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<char*> args;
    for (const std::string& a : request.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Output of the station still in its buffers must not come after the child's.
    std::fflush(stdout);
    std::fflush(stderr);
    // The stop signals wait while the child is started and entered in the table, so that a tool's stop
    // (platform/signals.h) cannot come between the two and miss it.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    if (rc == 0) TrackGroup(pid);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFd[1] >= 0) close(pipeFd[1]);
    if (rc != 0) {
        if (pipeFd[0] >= 0) close(pipeFd[0]);
        return false;
    }
    child->pid = pid;
    child->outFd = pipeFd[0];
    child->startMs = SteadyMillis();
    result->started = true;
    return true;
}

void ChildWait(ChildProcess* c, ChildResult* result) {
    if (c->pid <= 0) return;
    for (;;) {
        if (LeaderState(c->pid) != Leader::Running) {
            // Whatever it left behind in its group goes with it.
            KillGroup(c->pid);
            DrainOutput(c, result);
            Reap(c, result);
            return;
        }
        if (c->request.stopOnSignal && SignalStopRequested()) {
            result->stopped = true;
            StopGroup(c, result);
            return;
        }
        int64_t wait = kPollMs;
        if (c->request.limitMs > 0) {
            int64_t left = c->startMs + c->request.limitMs - SteadyMillis();
            if (left <= 0) {
                result->timedOut = true;
                StopGroup(c, result);
                return;
            }
            if (left < wait) wait = left;
        }
        ReadAvailable(c, result, (int)wait);
    }
}

void ChildStop(ChildProcess* c, ChildResult* result) {
    if (c->pid <= 0) return;
    result->stopped = true;
    StopGroup(c, result);
}

ChildResult RunChild(const ChildSpec& request) {
    ChildProcess child;
    ChildResult result;
    if (ChildStart(request, &child, &result)) ChildWait(&child, &result);
    return result;
}

void ChildGroupsTerminate() {
    for (std::atomic<pid_t>& slot : g_groups) {
        const pid_t pid = slot.load();
        if (pid > 0) kill(-pid, SIGTERM);
    }
}

std::string ChildEnding(const ChildResult& r, const ChildSpec& request) {
    char text[128];
    if (r.timedOut)
        std::snprintf(text, sizeof text, "stopped after its time limit of %.0f s", request.limitMs / 1000.0);
    else if (r.stopped)
        std::snprintf(text, sizeof text, "stopped by the station's stop signal");
    else if (!r.started)
        std::snprintf(text, sizeof text, "could not be started");
    else if (r.signal != 0)
        std::snprintf(text, sizeof text, "killed by signal %d", r.signal);
    else
        std::snprintf(text, sizeof text, "exit status %d", r.exitCode);
    return text;
}

} // namespace platform
