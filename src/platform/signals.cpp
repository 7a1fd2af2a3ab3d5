// The stop signals and SIGPIPE (see signals.h).
#include "platform/signals.h"

#include <cerrno>
#include <csignal>

#include "platform/child_process.h"

namespace platform {

namespace {
volatile std::sig_atomic_t g_stop = 0;
extern "C" void OnStopSignal(int) {
    g_stop = 1;
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The tool's stop: its children's groups first (they would otherwise run on as orphans, with no one
// left to keep their time limits), then the default action of the signal. The signal is blocked while
// this runs, so the one raised here ends the process as soon as the handler returns.
extern "C" void OnToolStopSignal(int s) {
    const int saved = errno;
    ChildGroupsTerminate();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(s, &dfl, nullptr);
    raise(s);
    errno = saved;
}
} // namespace

void SignalsInstall() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking poll returns so the loop sees the flag
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void SignalsInstallForTool() {
    struct sigaction sa {};
    sa.sa_handler = OnToolStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kStopSignals) sigaddset(&sa.sa_mask, s); // one stop at a time
    sa.sa_flags = 0;
    for (int s : kStopSignals) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) != 0) continue;
        if (now.sa_handler == SIG_IGN || now.sa_handler == OnStopSignal) continue;
        sigaction(s, &sa, nullptr);
    }
}

bool SignalStopRequested() {
    return g_stop != 0;
}

void SignalStopClear() {
    g_stop = 0;
}

} // namespace platform
