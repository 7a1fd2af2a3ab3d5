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

// Reads the settings file into state.settings. A missing file or a wrong version prints its message
// and stops the engine (does not return).
void ReadScanSettings(const std::string& path);

// The engine stop: asks for a number and Enter, then ends the whole process with status 1.
[[noreturn]] void EngineStop();

} // namespace engine
