// Child processes through posix_spawnp with an argument vector (see program_runner.h).
#include "astro/program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Runs one program to its end and collects its standard output through a pipe, with standard input
// empty. The output is drained before the exit status is collected, and a failure before the
// program starts returns the result as initialised.
extern char** environ;

namespace astro {

ProgramResult RunProgram(const std::vector<std::string>& argv, bool keepErrors, size_t maxOutput) {
    ProgramResult result;
    if (argv.empty()) return result;
    int pipeFd[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy made on descriptor 1
    // stays open.
    if (pipe2(pipeFd, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    if (!keepErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read would never report end of file.
    close(pipeFd[1]);
    if (rc != 0) {
        close(pipeFd[0]);
        return result;
    }
    result.started = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(pipeFd[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the limit the loop still reads but appends nothing, so the child cannot block on a
        // full pipe.
        size_t room = maxOutput - result.output.size();
        result.output.append(buffer, (size_t)n < room ? (size_t)n : room);
    }
    close(pipeFd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace astro
