// The capture run of the main thread: start time, disk limit, the wait before capture, the capture
// loop with its stop keys and watchdogs, and the wrap-up.
#pragma once
#include "run/run_state.h"

#include <cstdint>

namespace run {

// Runs from the start time to the end of the program (exit code 0 or a watchdog's code).
[[noreturn]] void CaptureRun(RunState& r);

// The end of the night this run was started for, on the monotonic clock (platform::SteadyMillis): the
// start plus the hours asked for, the twilight window's end, or INT64_MAX for a run until stopped (0
// when a twilight window cannot be computed: the refusal comes at the start time). A network camera
// that is down at start-up is waited for until then.
int64_t NightEndSteadyMillis(RunState& r);

// Seconds of capture that the free disk space allows: freeBytes less 100000000 bytes kept free, in FF
// files of one camera (rows x cols x 4 + 20 bytes), two files per block of time. The limit is the same
// for every archive mode: archiving by copy adds copies of the few files with meteors and never frees
// room, so it must not lengthen the night beyond what the disk holds.
double DiskLimitSeconds(int64_t freeBytes, int32_t rows, int32_t cols, double secondsPerBlock,
                        int32_t archiveFlag);

// Frames dropped by camera k: trunc(rate x seconds) - folded - startOffset, never negative; rate is
// 29.97 when the configured rate is 30.
int32_t DroppedFrames(double configuredRate, double seconds, int32_t folded, int32_t startOffset);

// Dropped frames per minute of a run that lasted seconds; 0 for a run of no length.
double DropsPerMinute(int32_t dropped, double seconds);

// What the capture loop does with a key (Ctrl-P twice stops; another key after the first continues).
enum class KeyAction { None, AskConfirm, Continue, Stop };
KeyAction CaptureKey(int key, int32_t captureRunning);

} // namespace run
