// The main thread's side of detection: handing the queued FF files to the detection worker one at a
// time during capture, draining the queue at wrap-up with the final meteor count, and archiving the FF
// files that held meteors.
#pragma once
#include "run/run_state.h"

namespace run {

// One pass of the capture loop: hands the worker the oldest file not yet handed over (never the newest,
// and only once its write has finished) when detection is on, capture has run 2.5 blocks and the
// worker is idle.
void DetectionHandoffPass(RunState& r);

// Wrap-up: log line, end texts of the windows, drain to the newest entry (Ctrl-P or a stop signal end it
// once the file with the worker is finished and collected), final count and closing of the detection
// log.
void DetectionWrapUp(RunState& r);

// Copies (archiveFlag 1) or moves (2) the FF files whose detection raised the meteor count, then copies
// the capture log. A copy or move that fails (a full disk) keeps the captured file, is one line on the
// console and in the capture log, and is counted in r.ops.archiveFailures.
void ArchiveDetections(RunState& r);

// Copies the capture log as it stands into the archive folder (say: with its console line).
void ArchiveCaptureLog(RunState& r, bool say);

} // namespace run
