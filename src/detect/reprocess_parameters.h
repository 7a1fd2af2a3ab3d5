// The detection pipeline's own parameters, ReprocessParameters.txt in the program folder: eleven
// positional items read once when the detection worker starts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace detect {

struct ReprocessParameters {
    int32_t maxsegments;   // segments measured on each side of a detection's seed frame
    int32_t maxmeteors;    // detections kept per FF file
    int32_t maxpeaks;      // Hough peaks examined per accumulation (engine start)
    double phitolerance;   // degrees, line duplicate test
    double rhotolerance;   // pixels, line duplicate test
    double timetolerance;  // seconds, line duplicate test
    double pixeltolerance; // pixels, segment duplicate test
    double stdfactor;      // segment threshold factor on the median standard deviation
    int32_t minintensity;  // lower bound of the segment threshold
    int32_t interlace;     // 0 progressive, 1 odd rows first, 2 even rows first
    double moonthreshold;  // illuminated fraction above which a moon in the field skips a file
};

// Reads the eleven items from an open text stream. A field whose item does not parse keeps its value.
// Returns the number of items whose value was read.
int ParseReprocessParameters(std::FILE* f, ReprocessParameters& p);

// The same over a block of memory (for tests and fuzzing).
int ParseReprocessParametersText(const char* data, size_t size, ReprocessParameters& p);

// Reads the file at path into p. A file that cannot be opened prints its message and stops the
// program with status 1 after the operator's answer (does not return).
void ReadReprocessParameters(const std::string& path, ReprocessParameters& p);

} // namespace detect
