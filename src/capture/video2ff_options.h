// The command line of KVR_Video2FF, read into a record, and the span of times an FF name can hold.
// Kept apart from the tool's main so that the reading can be tested and fuzzed: it reports every
// failure to its caller with a message naming the value, and never exits.
#pragma once
#include <cstdint>
#include <string>

namespace capture {

struct Video2FFOptions {
    long cols = 0, rows = 0; // --raw COLSxROWS; 0: the input is a video
    long camera = 1;         // 1..999
    bool minimum = false;    // --min
    bool anySize = false;    // --any-size: fold frames the detection engine cannot take
    long powerof2 = 8;       // 4..8
    double rate = 30.0;      // frames per second, finite and positive
    int64_t startMicros = 0; // UTC of the first frame (the caller's default stays unless --start)
    bool startGiven = false;
    bool rateGiven = false;
    bool help = false; // -h or --help: show the usage and stop
    std::string input, outFolder;
};

enum class Video2FFParse { Run, Help, Error };

// Reads argv[1..argc-1] into o (o->startMicros is the default start). On Error, *error names the bad
// value or what is missing, and *showUsage tells whether the usage text should follow.
Video2FFParse ParseVideo2FFOptions(int argc, const char* const* argv, Video2FFOptions* o, std::string* error,
                                   bool* showUsage);

// The first and last microsecond (UTC, since 1970) whose FF name keeps its four-digit year: years
// 0000 to 9999.
int64_t FFNameFirstMicros();
int64_t FFNameLastMicros();
bool FFNameHoldsTime(int64_t micros);

// The time of frame frameIndex of a recording starting at startMicros with rate frames per second.
// False when that time lies outside what an FF name can hold (or cannot be computed).
bool RecordedFrameMicros(int64_t startMicros, double rate, int64_t frameIndex, int64_t* micros);

// "YYYY-MM-DDTHH:MM:SS.mmm" for micros (for messages).
std::string IsoText(int64_t micros);

} // namespace capture
