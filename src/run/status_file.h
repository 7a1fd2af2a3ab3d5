// The station's live status for a web page or a monitoring tool: a small JSON file rewritten about
// each minute during the night (and at its start and end) with the night's state, each camera's state
// and figures, and the last warning. The file is replaced whole (a temporary file renamed over it), so
// a reader never sees half of one.
//
// Turned on by KVR_STATUS_FILE: "1" writes <root>/ORVE/status.json, any other value is the file's path.
#pragma once
#include "run/run_state.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace run {

// Ended: the program ended before its night was done (a refusal, a fatal fault); the file then also
// holds the exit code.
enum class NightState { Waiting, Capturing, Draining, Done, Ended };

struct CameraStatus {
    int32_t camera = 0;
    const char* state = "waiting"; // waiting, running, silent, stopped
    int32_t filesWritten = 0;
    int32_t meteors = 0;
    int32_t droppedFrames = 0;
};

struct StationStatus {
    std::string station; // station code of the first camera's site
    std::string time;    // UTC, 2026-12-15T02:00:00Z
    NightState state = NightState::Waiting;
    std::string archiveFolder;
    int32_t filesWritten = 0;
    int32_t meteors = 0;
    int32_t droppedFrames = 0;
    CameraStatus camera[2];
    std::string lastWarning;
    bool afterNightRan = false; // the after-night program has ended: its lines follow
    std::string afterNightProgram;
    int afterNightExit = -1;
    std::string afterNightEnding;
    int exitCode = -1; // the program's exit code once it has ended; -1 while it runs
};

const char* NightStateName(NightState s);

// Appends s (n bytes) to out as a JSON string with its quotes: quote, backslash and control characters
// escaped, valid UTF-8 kept, and every byte that is not part of valid UTF-8 written as U+FFFD, so that
// a file name or message in another encoding still makes a file every JSON reader takes.
void AppendJsonString(std::string* out, const char* s, size_t n);

// The status as one JSON object (with a final line end).
std::string StatusJson(const StationStatus& s);

// Writes text to path + ".tmp" and renames it over path. False with error naming the file and cause;
// then path is left as it was.
bool ReplaceFileAtomically(const std::string& path, const std::string& text, std::string* error);

// Reads KVR_STATUS_FILE (after the run's configuration is settled: the root is known). From then on,
// however the program ends, the file is written a last time with its exit code: a night that ended on
// a fault never stays "capturing" for a monitoring tool.
void StatusFile_Configure(const RunState& r);

// Records the night's state and rewrites the file when the state changed, when now is set, or when a
// minute has passed since the last write. Call from the main thread only. A file that cannot be written
// is reported once (console and capture log) and tried again at the next write.
void StatusFile_Update(RunState& r, NightState state, bool now = false);

// The after-night program's ending, shown from the next write on (which this makes at once).
void StatusFile_AfterNight(RunState& r, const std::string& program, int exitCode, const std::string& ending);

} // namespace run
