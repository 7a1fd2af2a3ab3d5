// Threads, events and locks of the run.
//
// An Event is the run's hand-off signal: auto-reset (one wait consumes it) or manual-reset (stays set
// until Reset), with an initial state, Set, Reset and a timed Wait. Locks are plain std::mutex.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

constexpr int64_t kWaitInfinite = -1;

struct Event {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
    bool manualReset = false;
};

void EventInit(Event& e, bool manualReset, bool initiallySet);
void EventSet(Event& e);
void EventReset(Event& e);
// True when the event was signalled within ms (kWaitInfinite waits for ever); an auto-reset event is
// reset by the wait that returns true.
bool EventWait(Event& e, int64_t ms);

enum class ThreadPriority { Idle, BelowNormal, Normal, AboveNormal };

// Starts a detached thread that runs body at the given priority. Threads are never joined: they end
// with the process. False when the thread cannot be started.
// name (at most 15 characters) shows in top and /proc, so each thread's share can be measured.
bool StartThread(std::function<void()> body, ThreadPriority priority, const char* name = nullptr);

// Sets the calling thread's priority; failure without privileges is ignored.
void SetThreadPriority(ThreadPriority priority);

} // namespace platform
