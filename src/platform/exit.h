// Ending the program: one path that flushes stdio and the open logs, restores the terminal and ends
// the process at once, whatever the other threads are doing.
#pragma once
#include <cstdio>
#include <mutex>

namespace platform {

[[noreturn]] void ExitProgram(int code);

// Files that ExitProgram flushes (and closes) before the process ends. A file closed by its owner
// must be forgotten first.
void ExitRegisterFile(std::FILE* f);
void ExitForgetFile(std::FILE* f);

// A hook run by ExitProgram before the files are flushed (for instance to restore a display).
void ExitRegisterHook(void (*hook)());

// The exit code ExitProgram is ending with, for its hooks; -1 before ExitProgram was called.
int ExitCodeInProgress();

// Prints a message (no line end added) and waits for the operator before ExitProgram(code): the fatal
// path of routines that wait for the operator. A message that asks for "any number" waits for a number
// and Enter, any other for Enter. Never hangs at end of input. Once a fatal log is set, the message
// (with the lines the failing thread printed just before it) also goes there first.
[[noreturn]] void FatalWaitExit(const char* message, int code);

// The unattended record of fatal ends (the night's capture log) and the lock that guards it. Before
// closing the log, its owner calls ExitSetFatalLog(nullptr, nullptr) while holding the lock.
// FatalWaitExit writes to it, then flushes it.
void ExitSetFatalLog(std::FILE* log, std::mutex* lock);

} // namespace platform
