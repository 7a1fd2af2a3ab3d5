// Probe of the raised thread priority (see priority_probe.h).
#include "platform/priority_probe.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace platform {

bool CanRaiseThreadPriority() {
    bool granted = false;
    // The capture threads' nice value (AboveNormal); tried on a throwaway thread so that the caller's
    // own priority stays as it is.
    std::thread probe([&granted] {
        pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
        granted = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -5) == 0;
    });
    probe.join();
    return granted;
}

} // namespace platform
