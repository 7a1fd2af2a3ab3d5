// KVR_Calibrate: a camera's CAL file from the stars of its FF files (astro/calibrate_tool.h).
#include <cstdio>

#include "astro/calibrate_tool.h"

int main(int argc, char** argv) {
    return astro::CalibrateToolRun(argc, argv, stdout, stderr);
}
