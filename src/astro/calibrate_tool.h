// The commands of the KVR_Calibrate operator tool, callable with any output streams.
#pragma once
#include <cstdio>

namespace astro {

// Runs one KVR_Calibrate command line (argv[0] is the program name): report to out, usage and errors to
// err. Returns 0 when a CAL file was written (or the stars listed), 1 when the field could not be
// calibrated, 2 for a bad command line.
int CalibrateToolRun(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace astro
