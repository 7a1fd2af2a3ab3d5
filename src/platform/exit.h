// Ending the program: one path that flushes stdio and the open logs, restores the terminal and ends
// the process at once, whatever the other threads are doing.
#pragma once
#include <cstdio>

namespace platform {

[[noreturn]] void ExitProgram(int code);

// Files that ExitProgram flushes (and closes) before the process ends. A file closed by its owner
// must be forgotten first.
void ExitRegisterFile(std::FILE* f);
void ExitForgetFile(std::FILE* f);

// A hook run by ExitProgram before the files are flushed (for instance to restore a display).
void ExitRegisterHook(void (*hook)());

// Prints a message (no line end added) and waits for the operator's Enter before ExitProgram(code):
// the fatal path of routines that wait for the operator. Never hangs at end of input.
[[noreturn]] void FatalWaitExit(const char* message, int code);

} // namespace platform
