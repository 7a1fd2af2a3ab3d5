// Ending the program (see exit.h): hooks, then stdio and the registered logs are flushed, then _exit.
#include "platform/exit.h"

#include "platform/console.h"

#include <unistd.h>

#include <mutex>
#include <vector>

namespace platform {

namespace {
std::mutex g_exitMutex;
std::vector<std::FILE*> g_files;
std::vector<void (*)()> g_hooks;
} // namespace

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
    for (auto h : g_hooks) h();
    std::fflush(stdout);
    std::fflush(stderr);
    for (std::FILE* f : g_files) std::fflush(f);
    if (locked) g_exitMutex.unlock();
    _exit(code);
}

void FatalWaitExit(const char* message, int code) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    ConsoleWaitForEnter();
    ExitProgram(code);
}

} // namespace platform
