// The operator's command after the night (an upload, a sync, a mail): KVR_AFTER_NIGHT names a program
// that is run once the night's files are complete, with the night's archive folder as its one argument
// (the capture folder when the run keeps no archive folder). It is run without a shell, in a process
// group of its own, with no descriptor of the station's but its standard output and error (standard
// input is /dev/null), and stopped with its whole group when its time limit (KVR_AFTER_NIGHT_LIMIT,
// seconds, 1800 by default) passes or the station is told to stop. Its ending is a line on the console
// and in the capture log; it never changes the station's exit code: the night is captured and saved
// whatever becomes of its upload.
#pragma once
#include "run/run_state.h"

#include <cstdint>
#include <string>

namespace run {

struct AfterNightSettings {
    std::string program; // empty: none
    int64_t limitMs = 1800000;
};

struct ProgramRun {
    bool started = false;
    int exitCode = -1;     // -1 when it ended on a signal or was stopped
    int signal = 0;        // the signal that ended it
    bool timedOut = false; // stopped at its time limit
    bool stopped = false;  // stopped by the station's stop signal
};

// Reads KVR_AFTER_NIGHT and KVR_AFTER_NIGHT_LIMIT. False with message for a limit that is no whole
// number of seconds from 1 to 86400.
bool ParseAfterNightSettings(const char* program, const char* limit, AfterNightSettings* s, char* message,
                             int messageSize);

// Runs program with argument folder as described above and waits for it (at most limitMs, then
// SIGTERM to its group and SIGKILL graceMs later). Whatever it left running in its group is stopped
// when it ends.
ProgramRun RunProgramOnFolder(const std::string& program, const std::string& folder, int64_t limitMs,
                              int64_t graceMs);

// A short text of how it ended: "exit status 3", "killed by signal 9", "stopped after its time limit of
// 600 s", "stopped by the station's stop signal", "could not be started".
std::string ProgramEnding(const ProgramRun& run, int64_t limitMs);

// Reads the settings into the run (a bad one: false with message) and warns when the program cannot be
// run as it stands (it is tried at the end all the same: it may be installed during the night).
bool AfterNight_Configure(RunState& r, char* message, int messageSize);

// At the night's end: runs the program, if any, and reports its ending (console, capture log, status).
void AfterNight_Run(RunState& r);

} // namespace run
