// Reading KVR_Video2FF's command line, and the span of times an FF name holds.
#include "capture/video2ff_options.h"

#include "capture/time_stamp.h"
#include "platform/clock.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace capture {

namespace {

// Turns the command line into a Video2FFOptions record and computes which times an FF name can
// hold. ParseVideo2FFOptions walks the arguments once and stops at the first bad one with a
// message; what spans the whole line, such as the two positional arguments, is checked after the
// loop. The record must arrive with its defaults set, since options not given leave their fields
// alone. The start time and the frame times of RecordedFrameMicros are held to the same limits
// through FFNameHoldsTime.
bool ParseLong(const char* text, long* value) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an older error
    // would otherwise refuse a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // No digits at all leave end at text, and trailing characters as in "12x" leave *end non-zero;
    // both are refused and *value stays untouched.
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = v;
    return true;
}

} // namespace

int64_t FFNameFirstMicros() {
    return platform::DaysFromCivil(0, 1, 1) * 86400LL * 1000000LL;
}

int64_t FFNameLastMicros() {
    // One microsecond before year 10000 begins, so the limit itself still belongs to the span.
    return platform::DaysFromCivil(10000, 1, 1) * 86400LL * 1000000LL - 1;
}

bool FFNameHoldsTime(int64_t micros) {
    return micros >= FFNameFirstMicros() && micros <= FFNameLastMicros();
}

bool RecordedFrameMicros(int64_t startMicros, double rate, int64_t frameIndex, int64_t* micros) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(rate > 0) || !std::isfinite(rate)) return false;
    // In floating point first: a tiny rate puts later frames beyond any integer.
    double t = static_cast<double>(startMicros) + static_cast<double>(frameIndex) * 1e6 / rate;
    if (!(t >= static_cast<double>(FFNameFirstMicros()) && t <= static_cast<double>(FFNameLastMicros())))
        return false;
    // Only the offset goes through a double; the start is added as an integer, because doubles
    // hold every integer only up to 2^53. Frame 1 at 30 frames per second adds 33333 microseconds.
    int64_t v = startMicros + std::llround(static_cast<double>(frameIndex) * 1e6 / rate);
    // The test above compares rounded limits: as a double, the last microsecond of year 9999
    // becomes the first of year 10000. This one is exact.
    if (!FFNameHoldsTime(v)) return false;
    *micros = v;
    return true;
}

// Microseconds below a full millisecond are dropped, not rounded: 1999 ends in .001.
std::string IsoText(int64_t micros) {
    TimeStamp ts;
    TimeStampFromMicros(micros, &ts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", ts.year, ts.month, ts.day, ts.hour,
                  ts.minute, ts.second, ts.millisecond);
    return text;
}

Video2FFParse ParseVideo2FFOptions(int argc, const char* const* argv, Video2FFOptions* o, std::string* error,
                                   bool* showUsage) {
    *showUsage = false;
    const char* positional[2] = {nullptr, nullptr};
    int npositional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = nullptr;
        // Advances i past the value, so the loop does not read it as an argument of its own.
        // Whatever comes next is taken, even text beginning with '-': in "--rate --min" the rate
        // is "--min", which then fails as a number.
        auto takeValue = [&](const char* option) {
            if (i + 1 >= argc) {
                *error = std::string("missing value after ") + option;
                return false;
            }
            v = argv[++i];
            return true;
        };
        if (a == "--raw") {
            if (!takeValue("--raw")) return Video2FFParse::Error;
            char x = 0, extra = 0;
            long cols = 0, rows = 0;
            // The last %c is there to catch trailing text: "640x480" converts three items,
            // "640x480p" four and "640x" two.
            if (std::sscanf(v, "%ld%c%ld%c", &cols, &x, &rows, &extra) != 3 || (x != 'x' && x != 'X') ||
                cols <= 0 || rows <= 0) {
                *error = std::string("bad frame size '") + v + "' (expected COLSxROWS, e.g. 640x480)";
                return Video2FFParse::Error;
            }
            // Each side and the area have their own limit: 16384x16384 is exactly 2^28 and passes,
            // while 65536x4097 keeps to the side limit and is refused for its area.
            if (cols > 65536 || rows > 65536 || cols * rows > (1L << 28)) {
                *error = std::string("frame size '") + v + "' is too large";
                return Video2FFParse::Error;
            }
            o->cols = cols;
            o->rows = rows;
        } else if (a == "--camera") {
            if (!takeValue("--camera")) return Video2FFParse::Error;
            // The number goes straight into the record before its range is checked, so after an
            // Error the record may hold a refused value.
            if (!ParseLong(v, &o->camera) || o->camera < 1 || o->camera > 999) {
                *error = std::string("bad camera number '") + v + "' (expected 1 to 999)";
                return Video2FFParse::Error;
            }
        } else if (a == "--min") {
            o->minimum = true;
        } else if (a == "--any-size") {
            o->anySize = true;
        } else if (a == "--powerof2") {
            if (!takeValue("--powerof2")) return Video2FFParse::Error;
            if (!ParseLong(v, &o->powerof2) || o->powerof2 < 4 || o->powerof2 > 8) {
                *error = std::string("bad --powerof2 '") + v + "' (expected 4 to 8)";
                return Video2FFParse::Error;
            }
        } else if (a == "--start") {
            if (!takeValue("--start")) return Video2FFParse::Error;
            if (!platform::ParseIsoUtc(v, &o->startMicros)) {
                *error = std::string("bad start time '") + v + "' (expected YYYY-MM-DDTHH:MM:SS[.mmm], UTC)";
                return Video2FFParse::Error;
            }
            if (!FFNameHoldsTime(o->startMicros)) {
                *error = std::string("start time '") + v +
                         "' is outside what an FF name can hold (years 0000 to 9999)";
                return Video2FFParse::Error;
            }
            o->startGiven = true;
        } else if (a == "--rate") {
            if (!takeValue("--rate")) return Video2FFParse::Error;
            char* end = nullptr;
            o->rate = std::strtod(v, &end);
            // strtod also reads "inf" and "nan", and NaN would pass the comparison with zero,
            // hence the isfinite test.
            if (end == v || *end != '\0' || !std::isfinite(o->rate) || o->rate <= 0.0) {
                *error = std::string("bad frame rate '") + v + "' (expected a positive number)";
                return Video2FFParse::Error;
            }
            o->rateGiven = true;
        } else if (a == "-h" || a == "--help") {
            o->help = true;
            // Later arguments are not looked at, so help wins over mistakes after it but not over
            // those before it.
            return Video2FFParse::Help;
        } else if (a.size() > 1 && a[0] == '-') {
            *showUsage = true;
            *error = "unknown option '" + a + "'";
            return Video2FFParse::Error;
        } else {
            // A lone "-" arrives here as well, since the option test above asks for more than one
            // character.
            if (npositional == 2) {
                *showUsage = true;
                *error = "too many arguments";
                return Video2FFParse::Error;
            }
            positional[npositional++] = argv[i];
        }
    }
    if (npositional != 2) {
        *showUsage = true;
        *error = "INPUT and OUTFOLDER are required";
        return Video2FFParse::Error;
    }
    o->input = positional[0];
    o->outFolder = positional[1];
    // Checked only after the loop, because --raw may follow the "-" on the command line.
    if (o->cols == 0 && o->input == "-") {
        *showUsage = true;
        *error = "--raw COLSxROWS is required for standard input";
        return Video2FFParse::Error;
    }
    return Video2FFParse::Run;
}

} // namespace capture
