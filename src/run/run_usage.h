// The command line's help text and the archive flags the program accepts.
#pragma once
#include <cstdint>
#include <cstdio>

namespace run {

// True for "--help" or "-h".
bool IsHelpArgument(const char* arg);

// Prints the usage of KVR_CaptureTwoAndDetect: the argument forms, the archive flags and the
// environment variables an operator sets.
void PrintUsage(std::FILE* out);

// Returns nullptr for an archive flag of -1, 0, 1 or 2; otherwise message, naming the value. A flag
// outside that range used to act as the nearest one (7 moved the files to the archive), which a typing
// slip should not decide.
const char* RefuseArchiveFlag(int32_t archiveFlag, char* message, int messageSize);

} // namespace run
