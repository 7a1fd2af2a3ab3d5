// KVR_Calibrate: a camera's CAL file from the stars of its FF files (astro/calibrate_tool.h), the
// station's own or the peer network's FITS files.
#include <cstdio>

#include "astro/calibrate_tool.h"
#include "capture/fits_ff_file.h"

int main(int argc, char** argv) {
    return astro::CalibrateToolRunWithPeer(argc, argv, stdout, stderr, capture::FourProduct_ReadFITSChecked);
}
