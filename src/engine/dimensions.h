// The engine's dimension checks and derived per-file values, its numbered error messages, and its
// pseudo-random generator with the random byte table of the thinning stage.
#pragma once
#include <cstdint>

namespace engine {

// Validation and derivation for the image size and settings in state (nrow, ncol, nframe, nhough set,
// windows clamped): sets the error flags, the derived values, the pair tables, the random table and
// the rho grid. Returns the number of failed checks; prints nothing about them. Stops the engine only
// when the random generator cannot be restarted identically.
int ScanDimensionsValidate();

// ScanDimensionsValidate, then every failed check's box and message in number order, the completion
// line and the engine stop. Returns only when every check passed.
void ScanDimensions();

// Prints the error box and message number n with its values.
void ScanErrorReport(int n);

// Uniform integer 0..32767 from the C library's generator (the engine is its only user).
int EngineRand();
// Reseeds the engine's generator.
void EngineSeed(unsigned seed);
// One normally distributed deviate by the polar method (the second deviate is kept for the next call).
float GaussianDraw();

} // namespace engine
