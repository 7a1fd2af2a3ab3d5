// Ending the program (see exit.h): hooks, then stdio and the registered logs are flushed, then _exit.
#include "platform/exit.h"

#include "platform/console.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {
std::mutex g_exitMutex;
std::vector<std::FILE*> g_files;
std::vector<void (*)()> g_hooks;
std::FILE* g_fatalLog = nullptr;
std::mutex* g_fatalLock = nullptr;
std::atomic<int> g_exitCode{-1};
} // namespace

int ExitCodeInProgress() {
    return g_exitCode.load();
}

void ExitRegisterFile(std::FILE* f) {
    std::lock_guard<std::mutex> lk(g_exitMutex);
    g_files.push_back(f);
}

void ExitForgetFile(std::FILE* f) {
    std::lock_guard<std::mutex> lk(g_exitMutex);
    for (auto it = g_files.begin(); it != g_files.end(); ++it)
        if (*it == f) {
            g_files.erase(it);
            break;
        }
}

void ExitRegisterHook(void (*hook)()) {
    std::lock_guard<std::mutex> lk(g_exitMutex);
    g_hooks.push_back(hook);
}

void ExitProgram(int code) {
    // try_lock: a second thread racing to exit must not deadlock behind the first.
    bool locked = g_exitMutex.try_lock();
    g_exitCode.store(code);
    for (auto h : g_hooks) h();
    std::fflush(stdout);
    std::fflush(stderr);
    for (std::FILE* f : g_files) std::fflush(f);
    if (locked) g_exitMutex.unlock();
    _exit(code);
}

void ExitSetFatalLog(std::FILE* log, std::mutex* lock) {
    std::lock_guard<std::mutex> lk(g_exitMutex);
    g_fatalLog = log;
    if (lock) g_fatalLock = lock; // the lock itself stays known: it outlives the log
}

void FatalWaitExit(const char* message, int code) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::mutex* lock;
    {
        std::lock_guard<std::mutex> lk(g_exitMutex);
        lock = g_fatalLock;
    }
    if (lock) {
        // The message with the lines the thread printed just before it (an engine stop prints its
        // reason first and then only asks for a number).
        char tail[1024];
        ConsoleThreadTail(tail, sizeof tail, 6);
        std::lock_guard<std::mutex> lk(*lock);
        // The log's owner clears it under its lock before closing it: look again now that we hold it.
        std::FILE* log;
        {
            std::lock_guard<std::mutex> lk2(g_exitMutex);
            log = g_fatalLog;
        }
        if (log) {
            std::fputs(tail[0] ? tail : message, log);
            std::fputs("Exiting program.\n", log);
            std::fflush(log);
        }
    }
    if (std::strstr(message, "Enter any number"))
        ConsoleWaitForNumber();
    else
        ConsoleWaitForEnter();
    ExitProgram(code);
}

} // namespace platform
