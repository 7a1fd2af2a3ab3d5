// SIGINT, SIGTERM and SIGHUP as the operator's stop: the handler only raises a flag that the capture
// loop and the detection drain poll, so a station run by a service manager, or whose terminal goes
// away, winds down in order. SIGPIPE is ignored: a console that nobody reads any more must not end
// the night (the failed write is harmless).
//
// The tools an operator runs by hand have no such loop: for them SignalsInstallForTool() makes the stop
// signal end the tool as it always did, after stopping the programs it has running (each runs in a
// process group of its own, platform/child_process.h, so neither the terminal's Ctrl-C nor the tool's
// end reaches it, and its time limit was kept by the tool).
#pragma once

namespace platform {

void SignalsInstall();
// True once SIGINT, SIGTERM or SIGHUP has arrived.
bool SignalStopRequested();
// Clears the flag (after the stop it asked for has been acted on).
void SignalStopClear();

// For a tool (not the night run): SIGINT, SIGTERM or SIGHUP sends SIGTERM to the process group of every
// child the tool has running (ChildGroupsTerminate), then ends the tool by that same signal, so that
// whoever started it sees the ending it saw before. A signal the tool was started ignoring (SIGHUP
// under nohup) stays ignored, and a process with the station's own stop handling (SignalsInstall)
// keeps it.
void SignalsInstallForTool();

} // namespace platform
