// The commands of the KVR_Sky operator tool, callable with any output streams.
#pragma once
#include <cstdio>

namespace astro {

// Runs one KVR_Sky command line (argv[0] is the program name): results to out, usage and errors to err.
// Returns the exit status: 0 done, 1 no result (the sun never crosses the altitude, an unreadable CAL
// file), 2 a bad command line.
int SkyToolRun(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace astro
