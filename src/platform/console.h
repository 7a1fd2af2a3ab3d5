// The operator's console: line prompts, single keys without echo, waits that never hang.
//
// While ConsoleRawBegin is in force the terminal is non-canonical and silent, so single keys
// (Ctrl-P is 16) can be polled; ConsoleRawEnd, ExitProgram and the signal paths restore it. When stdin
// is a pipe or a file the same calls work; at end of input a key read or a wait returns at once.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

constexpr int kKeyNone = -1;
constexpr int kKeyEof = -2;
constexpr int kCtrlP = 16;

// Raw (non-canonical, no echo) keyboard mode when stdin is a terminal; a no-op otherwise.
void ConsoleRawBegin();
void ConsoleRawEnd();

// A key if one is waiting (within timeoutMs; 0 polls), kKeyNone when none arrived, kKeyEof at end of
// input.
int ConsoleReadKey(int timeoutMs);

// Reads one whitespace-delimited token from stdin into buf (at most size - 1 characters; a longer
// token is cut and the rest of it skipped). False at end of input with nothing read.
bool ConsoleReadToken(char* buf, size_t size);

// Waits for a carriage return (CR or LF) from the operator. Returns at end of input.
void ConsoleWaitForEnter();

// Sets the terminal's title when stdout is a terminal.
void ConsoleSetTitle(const std::string& title);

// True when stdout is a terminal (progress lines, titles).
bool ConsoleIsTerminal();

} // namespace platform
