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

// Makes sure file descriptor 0 is open: when the program was started with its standard input closed,
// /dev/null takes its place (an empty input), so that no file the program opens later becomes fd 0 and
// is read as the console. Call first thing at start-up.
void ConsoleEnsureInput();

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

// Waits until the operator enters a number followed by a carriage return ("Enter any number and CR");
// other input is read and ignored. Returns at end of input.
void ConsoleWaitForNumber();

// Routes stdout through a small recorder that writes everything to file descriptor 1 at once (no
// buffering) and keeps, per thread, the last lines that thread printed, so that a fatal end can repeat
// its message in the capture log. Call once at start-up, before other threads print.
void ConsoleTeeInstall();

// The last lines (at most `lines`, within size - 1 bytes) that the calling thread printed since
// ConsoleTeeInstall; empty without it.
void ConsoleThreadTail(char* buf, size_t size, int lines);

// Sets the terminal's title when stdout is a terminal.
void ConsoleSetTitle(const std::string& title);

// True when stdout is a terminal (progress lines, titles).
bool ConsoleIsTerminal();

} // namespace platform
