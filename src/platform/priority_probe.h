// Whether this process may raise a thread's priority above normal: root, or the capability
// CAP_SYS_NICE (for a service: AmbientCapabilities=CAP_SYS_NICE), or a nice limit that allows it. The
// capture threads ask for a raised priority and quietly keep the normal one when refused, so the run
// asks once at start-up and says so.
#pragma once

namespace platform {

// Tries the capture threads' raised priority on a short-lived thread of its own. True when granted.
bool CanRaiseThreadPriority();

} // namespace platform
