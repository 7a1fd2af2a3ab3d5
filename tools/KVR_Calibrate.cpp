// KVR_Calibrate: a camera's CAL file from the stars of its FF files (astro/calibrate_tool.h), the
// station's own or the peer network's FITS files.
#include <cstdio>

#include "astro/calibrate_tool.h"
#include "capture/fits_ff_file.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    // Stopping the tool stops the plate solver or catalogue tool it has running.
    platform::SignalsInstallForTool();
    return astro::CalibrateToolRunWithPeer(argc, argv, stdout, stderr, capture::FourProduct_ReadFITSChecked);
}
