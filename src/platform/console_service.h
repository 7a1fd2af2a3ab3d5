// The console of a station run as a service: a quiet mode for the system journal and a record of the
// last warning the station gave.
//
// Quiet mode (KVR_QUIET=1) is chosen by the environment rather than by an argument: the station's
// command line is positional (archive flag, cameras, hours, root), and any argument missing is asked
// for on the console, so a leading switch would shift or be taken for one of those values; a service's
// settings already reach the program as environment variables from its defaults file.
//
// In quiet mode the per-file detection chatter is not printed (each FF file gets one line instead) and
// lines holding nothing but blanks are dropped; every other line, warnings and errors included, is
// printed as before. What goes to the capture log does not change.
#pragma once
#include <cstddef>

namespace platform {

// Reads KVR_QUIET ("1" turns quiet mode on; unset, empty or "0" leaves it off). False with a message
// for any other value.
bool ConsoleQuietFromEnvironment(char* message, size_t messageSize);

void ConsoleSetQuiet(bool quiet);
bool ConsoleQuiet();

// Blanks at a line's start that the filter holds at most (more are dropped: a line's indent).
constexpr size_t kConsoleHeldBlanks = 64;

// Quiet mode's blank-line filter over a piece of console output (pieces may end within a line): copies
// what is to be printed to out (room for n + kConsoleHeldBlanks bytes) and returns its length. Outside quiet
// mode it copies the piece unchanged. Called by the console recorder under its own lock.
size_t ConsoleFilterBlankLines(const char* data, size_t n, char* out);

// Looks through text (size bytes, one or more lines) for warnings and errors and keeps the last one found. A
// line is taken as one when it carries the station's warning marks: an arrow ("==>"), ERROR, WARNING,
// Warning, "Cannot"/"cannot", or is one of the detection's rejected-file lines (File not found, Wrong size
// file, Unreadable file, Skipped file).
void ConsoleNoteWarnings(const char* text, size_t size);

// The last warning noted (without its line end, leading blanks removed), within size - 1 bytes; empty
// when there was none.
void ConsoleLastWarning(char* buf, size_t size);

} // namespace platform
