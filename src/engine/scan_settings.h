// The engine's settings file LASTSETTINGS.txt (79 positional items, read with C formatted input into
// ScanSettings) and the engine stop shared by the engine and the detection pipeline.
#pragma once
#include "engine/engine_state.h"
#include <cstddef>
#include <cstdio>
#include <string>

namespace engine {

// Accepted settings versions, both limits included (compared as 32-bit reals).
constexpr float minsettingsversion = 2.8f;

// Parses the 79 items from an open text stream into s. version is set to 0 first; every other field
// keeps its value when its item does not parse (and reading goes on where the failing read stopped).
// Returns false when the version is unreadable or out of range, after reading item 1 only.
bool ParseScanSettings(std::FILE* f, ScanSettings& s);

// The same over a block of memory (for tests and fuzzing).
bool ParseScanSettingsText(const char* data, size_t size, ScanSettings& s);

// Checks a reading against what the engine takes for frames of nrow x ncol, so that a station can refuse
// at start-up what the per-file start or the scanning would stop on (or read out of bounds with) at its
// first FF file: kprimary 4 to 13, an input mode that runs unattended (not 0, which asks the console,
// nor 3 to 7), the band count, refine swath, slant angles and their largest angle within the engine's
// tables, and a processing window that keeps a row and a column once clamped to the frame. On the first
// failure writes a console line naming the file, the item's number and field and the value into
// message, and returns false.
bool CheckScanSettings(const std::string& path, const ScanSettings& s, int32_t nrow, int32_t ncol,
                       char* message, size_t size);

// Reads the settings file into state.settings. A missing file or a wrong version prints its message
// and stops the engine (does not return).
void ReadScanSettings(const std::string& path);

// The engine stop: asks for a number and Enter, then ends the whole process with status 1.
[[noreturn]] void EngineStop();

} // namespace engine
