// SIGINT, SIGTERM and SIGHUP as the operator's stop: the handler only raises a flag that the capture
// loop and the detection drain poll, so a station run by a service manager, or whose terminal goes
// away, winds down in order. SIGPIPE is ignored: a console that nobody reads any more must not end
// the night (the failed write is harmless).
#pragma once

namespace platform {

void SignalsInstall();
// True once SIGINT, SIGTERM or SIGHUP has arrived.
bool SignalStopRequested();
// Clears the flag (after the stop it asked for has been acted on).
void SignalStopClear();

} // namespace platform
