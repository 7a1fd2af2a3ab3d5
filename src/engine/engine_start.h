// Per-file start of the streak-detection engine. The detection worker calls, once per FF file and in
// this order: ResetFrameRing, ScanBanner, ScanStart; then the scan driver.
#pragma once
#include <cstdint>
#include <string>

namespace engine {

// Empties the frame ring: ringpos and filecount to 0 (the ring keeps its fixed size).
void ResetFrameRing();

// Sets engineversion and pi; prints the banner only while the engine's console output is on.
void ScanBanner();

// Restarts the engine for one file: reads the settings at settingsPath, checks the image of nrow x ncol
// (row stride width pixels) against the engine's limits, rebuilds every table and resets the scanning
// state. maxpeaks is the number of Hough peaks per accumulation the caller wants examined. Does not
// return when a check fails (engine stop).
void ScanStart(int16_t nrow, const std::string& settingsPath, int16_t ncol, int16_t width, int32_t maxpeaks);

// Peaks examined per call of the scan driver for a wanted number of peaks per accumulation.
int16_t PeaksPerCall(int32_t maxpeaks);

// The reset of the scanning state of a file, the scanning stages' work areas included (step of
// ScanStart, also used on its own by tests).
void ResetScanState();

// Clamps the processing window and the exclusion zone of the settings to the image size in state, in
// place (step of ScanStart).
void ClampWindows();

// True when an image of nrow x ncol passes the engine's image checks (size within the tables, whole
// 4 x 4 blocks), so that a caller can refuse a file before the engine start would stop the program.
bool EngineTakesImage(int32_t nrow, int32_t ncol);

} // namespace engine
