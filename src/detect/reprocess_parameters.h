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

constexpr int kReprocessItems = 11;
constexpr int kReprocessLabelSize = 128;

// What a reading saw of each item: whether its value was read, and its label as the file gives it
// (white space around it removed, at most 127 characters), for the messages about it.
struct ReprocessItems {
    bool read[kReprocessItems];
    char label[kReprocessItems][kReprocessLabelSize];
};

// Reads the eleven items from an open text stream. A field whose item does not parse keeps its value.
// Returns the number of items whose value was read; items (when given) receives what was seen of each.
// An integer beyond 32 bits is held at the nearest 32-bit value.
int ParseReprocessParameters(std::FILE* f, ReprocessParameters& p, ReprocessItems* items = nullptr);

// The same over a block of memory (for tests and fuzzing).
int ParseReprocessParametersText(const char* data, size_t size, ReprocessParameters& p,
                                 ReprocessItems* items = nullptr);

// Checks a reading: every item read, and each value one that makes sense for its item (counts within
// what a file can hold, tolerances and factors finite and not negative, interlace 0, 1 or 2, moon
// threshold finite and not negative). On the first failure writes a console line naming the file, the
// item's number and label and the value into message, and returns false.
bool CheckReprocessParameters(const std::string& path, const ReprocessParameters& p,
                              const ReprocessItems& items, char* message, size_t size);

// Reads the file at path into p. A file that cannot be opened, or whose values fail the checks above,
// prints its message and stops the program with status 1 after the operator's answer (does not return).
void ReadReprocessParameters(const std::string& path, ReprocessParameters& p);

} // namespace detect
