// KVR_CaptureTwoAndDetect: one night of a two-camera meteor station.
#include "run/run_main.h"

int main(int argc, char** argv) { return run::RunMain(argc, argv); }
