// The operator's side of a night, hooked into the run at four points: the rule and switches read with
// the run configuration, housekeeping when capture is about to start, the removal of meteor-free FF files
// after the detection drain, and the night summary (and pictures) at the end.
#pragma once
#include "run/run_state.h"

namespace run {

// Reads KVR_HOUSEKEEPING and KVR_NIGHT_PICTURES. False with message naming a bad value.
bool NightOps_Configure(RunState& r, char* message, int messageSize);

// Opens the CSV and JSON Lines exports beside the open detection log, with both cameras' stations, and
// attaches them to the log. A failure is reported and the night goes on without them.
void NightOps_OpenExports(RunState& r);

// Housekeeping of the ORVE tree by the rule, leaving tonight's folders alone, once the night is about to
// capture and only while this run holds the tree's lock. Each removal is a line on the console and in
// the capture log. Returns the number of folders removed.
int32_t NightOps_StartOfNight(RunState& r);

// After the detection drain: with meteorfree=1, removes the FF files whose detection found no meteor.
void NightOps_AfterDetection(RunState& r);

// The night summary on the console and in archiveFolder + "NightSummary.txt".
void NightOps_EndOfNight(RunState& r);

} // namespace run
