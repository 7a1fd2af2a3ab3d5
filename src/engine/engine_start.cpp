// Per-file start of the streak-detection engine: the frame ring reset, the banner values and ScanStart,
// which reads the settings, checks the image against the engine's limits, rebuilds every table and
// resets the scanning state before the first frame pair of a file.
#include "engine/engine_state.h"

namespace engine {

EngineState state;

// The engine talks on the console until its user turns that off; every other field starts at zero.
static const int verbose_at_load = (state.verbose = 1);

} // namespace engine
