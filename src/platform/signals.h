// SIGINT and SIGTERM as the operator's stop: the handler only raises a flag that the capture loop
// and the detection drain poll, so a station run by a service manager winds down in order.
#pragma once

namespace platform {

void SignalsInstall();
// True once SIGINT or SIGTERM has arrived.
bool SignalStopRequested();
// Clears the flag (after the stop it asked for has been acted on).
void SignalStopClear();

} // namespace platform
