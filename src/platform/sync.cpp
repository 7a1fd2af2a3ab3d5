// Threads, events and priorities of the run (see sync.h).
#include "platform/sync.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform {

// Builds a waitable signal from a flag, a mutex and a condition variable, and starts detached
// threads that set their own priority before running their body. EventSet raises the flag and
// wakes waiters; EventWait sleeps until it is up and, for an auto-reset event, lowers it again.
// The flag changes only under the event's mutex, so a set that comes before the wait is not lost.
void EventInit(Event& e, bool manualReset, bool initiallySet) {
    std::lock_guard<std::mutex> lk(e.m);
    e.manualReset = manualReset;
    e.signalled = initiallySet;
}

void EventSet(Event& e) {
    {
        std::lock_guard<std::mutex> lk(e.m);
        e.signalled = true;
    }
    if (e.manualReset)
        e.cv.notify_all();
    else
        e.cv.notify_one();
}

void EventReset(Event& e) {
    std::lock_guard<std::mutex> lk(e.m);
    e.signalled = false;
}

bool EventWait(Event& e, int64_t ms) {
    std::unique_lock<std::mutex> lk(e.m);
    // Any negative ms waits without limit, not just kWaitInfinite; 0 only polls the flag.
    if (ms < 0) {
        e.cv.wait(lk, [&] { return e.signalled; });
    } else if (!e.cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return e.signalled; })) {
        return false;
    }
    // Still under the lock, so two waiters cannot both consume one set.
    if (!e.manualReset) e.signalled = false;
    return true;
}

void SetThreadPriority(ThreadPriority priority) {
    int nice = 0;
    switch (priority) {
    case ThreadPriority::Idle:
        nice = 19;
        break;
    case ThreadPriority::BelowNormal:
        nice = 5;
        break;
    case ThreadPriority::Normal:
        nice = 0;
        break;
    case ThreadPriority::AboveNormal:
        nice = -5;
        break;
    }
    // Raising a priority needs privileges; without them the thread keeps the one it has.
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

bool StartThread(std::function<void()> body, ThreadPriority priority, const char* name) {
    try {
        // Only the name's pointer is captured, so the text must outlive this call; a string
        // literal does.
        std::thread t([body = std::move(body), priority, name] {
            if (name) pthread_setname_np(pthread_self(), name);
            SetThreadPriority(priority);
            body();
        });
        t.detach();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace platform
