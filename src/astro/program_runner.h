// Running a helper program of the station (the plate solver and its catalogue tool) as a child
// process: the arguments go to it as an argument vector, never through a shell, so no file name or
// value can change the command.
#pragma once
#include <string>
#include <vector>

namespace astro {

struct ProgramResult {
    bool started = false; // false: the program could not be started (not installed?)
    int exitCode = -1;    // exit status, or -1 when it ended on a signal
    std::string output;   // what it wrote to its standard output (at most maxOutput bytes kept)
};

// Runs argv[0] (looked up in PATH) with argv, its standard input from /dev/null and its standard error
// discarded unless keepErrors; collects its standard output. Waits for it to end.
ProgramResult RunProgram(const std::vector<std::string>& argv, bool keepErrors = false,
                         size_t maxOutput = 64u << 20);

} // namespace astro
