// The commands of the KVR_Calibrate operator tool, callable with any output streams.
#pragma once
#include <cstdio>

#include "capture/peer_ff_name.h"

namespace astro {

// Runs one KVR_Calibrate command line (argv[0] is the program name): report to out, usage and errors to
// err. Returns 0 when a CAL file was written (or the stars listed), 1 when the field could not be
// calibrated, 2 for a bad command line.
int CalibrateToolRun(int argc, char** argv, std::FILE* out, std::FILE* err);
// The same with a reader of the peer network's FITS FF files (capture/fits_ff_file.h), which then come
// with --camera N or --camera-map FILE; the tool's main hands it in, so that only the tool links CFITSIO.
int CalibrateToolRunWithPeer(int argc, char** argv, std::FILE* out, std::FILE* err,
                             capture::PeerFFRead readPeer);

} // namespace astro
