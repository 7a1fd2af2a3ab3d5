// The one way the station runs another program (the plate solver, its catalogue tool, the night's
// pictures, reprocessing workers). A helper must never hold up or outlive the night that started it:
//  - it is started from an argument vector (posix_spawn, never a shell), so no file name or value can
//    change the command;
//  - it runs in a process group of its own, so that it and everything it starts are stopped together;
//  - it inherits no descriptor but its standard input (/dev/null), output and error: the station's
//    logs and FF files stay with the station;
//  - it has a wall-clock limit, and the station's stop signal (platform/signals.h) stops it: the whole
//    group gets SIGTERM, then SIGKILL after a grace period;
//  - a tool stopped by a signal stops it too (platform/signals.h, SignalsInstallForTool): every child
//    started and not yet reaped is known by its group.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class ChildOutput {
    Capture, // collected into ChildResult::output (at most maxOutput bytes kept)
    Inherit, // the station's own standard output
    Discard, // /dev/null
    File,    // appended to outputPath
};

struct ChildSpec {
    std::vector<std::string> argv; // argv[0]: a path, or a name looked up in PATH
    ChildOutput output = ChildOutput::Capture;
    std::string outputPath;       // for ChildOutput::File
    bool keepErrors = false;      // standard error: the station's own, else /dev/null
    size_t maxOutput = 64u << 20; // for ChildOutput::Capture
    int64_t limitMs = 0;          // wall-clock limit from the start (0: none)
    int64_t graceMs = 2000;       // between SIGTERM and SIGKILL when it is stopped
    bool stopOnSignal = true;     // the station's stop signal stops it
};

struct ChildResult {
    bool started = false;  // false: it could not be started (not installed? no such file?)
    int exitCode = -1;     // its exit status; -1 when it ended on a signal or was stopped
    int signal = 0;        // the signal that ended it, 0 when it exited
    bool timedOut = false; // stopped at its wall-clock limit
    bool stopped = false;  // stopped by the station's stop signal (or not started for it)
    std::string output;    // ChildOutput::Capture
};

// A started child, for callers that run several at once.
struct ChildProcess {
    pid_t pid = -1; // also its process group
    int outFd = -1; // read end of the captured output, -1 when not captured
    int64_t startMs = 0;
    ChildSpec request;
};

// Starts the child. False (with result->started false) when it cannot be started, or when the stop
// signal has already arrived and request.stopOnSignal (then result->stopped is true).
bool ChildStart(const ChildSpec& request, ChildProcess* child, ChildResult* result);

// Waits until the child has ended, its limit has passed or the stop signal arrives (the last two
// stop its whole group), collecting its output. Whatever the child left running in its group is
// stopped too. Fills result; the child is reaped.
void ChildWait(ChildProcess* child, ChildResult* result);

// Stops the child's whole group now (SIGTERM, SIGKILL after the grace period) and reaps it. Nothing
// happens for a child already reaped.
void ChildStop(ChildProcess* child, ChildResult* result);

// ChildStart and ChildWait.
ChildResult RunChild(const ChildSpec& request);

// SIGTERM to the process group of every child started here and not yet reaped. Safe in a signal
// handler (no allocation, no lock). Children beyond the table's 256 at once are not reached.
void ChildGroupsTerminate();

// A short text of how it ended, for messages: "exit status 3", "killed by signal 9", "stopped after
// its time limit of 600 s", "stopped by the station's stop signal", "could not be started".
std::string ChildEnding(const ChildResult& result, const ChildSpec& request);

} // namespace platform
