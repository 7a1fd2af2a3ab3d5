// Peer FF names, camera mapping, and reading FF files of either form (see peer_ff_name.h).
#include "capture/peer_ff_name.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace capture {

namespace {

// The result points into path itself, so it stays valid only as long as path does. A path ending
// in '/' gives an empty name.
const char* BareName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The length test comes first because s + n - m would point before the string when tail is the
// longer one.
bool EndsWith(const char* s, const char* tail) {
    const size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && std::strcmp(s + n - m, tail) == 0;
}

// Reads exactly `digits` decimal digits at *p into *value and moves past them.
bool Digits(const char** p, int digits, long* value) {
    long v = 0;
    for (int i = 0; i < digits; ++i) {
        // The terminating zero is not a digit, so a short string stops here before anything past
        // its end is read. On failure neither *p nor *value has changed.
        if (!std::isdigit(static_cast<unsigned char>((*p)[i]))) return false;
        v = v * 10 + ((*p)[i] - '0');
    }
    *p += digits;
    *value = v;
    return true;
}

bool Expect(const char** p, char c) {
    if (**p != c) return false;
    ++*p;
    return true;
}

} // namespace

// Tests just the prefix and the extension, case-sensitively. A name such as FF_x.fits passes here
// and is then refused by ParsePeerFFname.
bool IsPeerFFName(const char* path) {
    const char* name = BareName(path);
    return std::strncmp(name, "FF_", 3) == 0 && EndsWith(name, ".fits");
}

// Scans left to right into locals and fills the outputs after the last check, which is what leaves
// them untouched on failure.
bool ParsePeerFFname(const char* path, char station[kStationCodeSize], TimeStamp* ts, int32_t* frameNumber) {
    if (!IsPeerFFName(path)) return false;
    const char* p = BareName(path) + 3;
    char code[kStationCodeSize];
    int n = 0;
    while (std::isalnum(static_cast<unsigned char>(p[n]))) {
        // Keeps one byte for the terminator: a 15-character code fits, and a sixteenth letter or
        // digit refuses the name.
        if (n >= kStationCodeSize - 1) return false;
        code[n] = p[n];
        ++n;
    }
    if (n == 0) return false;
    code[n] = '\0';
    p += n;
    long y, mo, d, h, mi, s, ms, frame = 0;
    if (!Expect(&p, '_') || !Digits(&p, 4, &y) || !Digits(&p, 2, &mo) || !Digits(&p, 2, &d) ||
        !Expect(&p, '_') || !Digits(&p, 2, &h) || !Digits(&p, 2, &mi) || !Digits(&p, 2, &s) ||
        !Expect(&p, '_') || !Digits(&p, 3, &ms) || !Expect(&p, '_'))
        return false;
    // The frame counter: one to nine digits (the peer writes seven), so that it fits 32 bits.
    int frameDigits = 0;
    while (std::isdigit(static_cast<unsigned char>(p[frameDigits]))) ++frameDigits;
    // Nine digits give at most 999999999, below the 32-bit limit of 2147483647, so the later cast
    // loses nothing.
    if (frameDigits < 1 || frameDigits > 9 || !Digits(&p, frameDigits, &frame)) return false;
    if (std::strcmp(p, ".fits") != 0) return false;
    // A second of 60 is accepted, as a leap second has it.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    std::snprintf(station, kStationCodeSize, "%s", code);
    ts->year = static_cast<int32_t>(y);
    ts->month = static_cast<int32_t>(mo);
    ts->day = static_cast<int32_t>(d);
    ts->hour = static_cast<int32_t>(h);
    ts->minute = static_cast<int32_t>(mi);
    ts->second = static_cast<int32_t>(s);
    ts->millisecond = static_cast<int32_t>(ms);
    *frameNumber = static_cast<int32_t>(frame);
    return true;
}

int32_t MappedCamera(const CameraMap& map, const char* station) {
    for (int32_t i = 0; i < map.count; ++i)
        if (std::strcmp(map.station[i], station) == 0) return map.camera[i];
    return map.fixedCamera;
}

// Entries are added line by line, so those read before a bad line remain in map when this returns
// false.
bool ReadCameraMap(const std::string& path, CameraMap* map, std::string* message) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        *message = "cannot open camera mapping file " + path;
        return false;
    }
    char line[256];
    int lineNumber = 0;
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, f) != nullptr) {
        ++lineNumber;
        const std::string where = path + " line " + std::to_string(lineNumber);
        // A full buffer without a newline means the line goes on. A short last line lacking its
        // newline has set end of file and passes.
        if (std::strchr(line, '\n') == nullptr && !std::feof(f)) {
            *message = "camera mapping file " + where + " is too long";
            ok = false;
            break;
        }
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#') continue;
        // One byte more than a stored code needs: a 16-character code is read whole and refused by
        // the length test, not silently cut to 15.
        char code[kStationCodeSize + 1] = {};
        long camera = -1;
        char extra[2];
        // The third conversion exists to catch trailing text: "UK0006 6" gives 2, while "UK0006 6
        // x" gives 3 and is refused.
        const int got = std::sscanf(p, "%16s %ld %1s", code, &camera, extra);
        bool codeOk = got >= 1 && std::strlen(code) < static_cast<size_t>(kStationCodeSize);
        for (const char* c = code; codeOk && *c; ++c) codeOk = std::isalnum(static_cast<unsigned char>(*c));
        if (got != 2 || !codeOk || camera < 0 || camera > 999) {
            *message = "camera mapping file " + where +
                       " is not \"<station code> <camera 0-999>\" (for example \"UK0006 6\")";
            ok = false;
        } else {
            int32_t i = 0;
            while (i < map->count && std::strcmp(map->station[i], code) != 0) ++i;
            // Repeating a station with the same number is harmless and adds nothing; a different
            // number is an error, also against entries map held before this call.
            if (i < map->count && map->camera[i] != camera) {
                *message =
                    "camera mapping file " + where + " gives station " + code + " a second camera number";
                ok = false;
            } else if (i == map->count) {
                if (map->count >= kMaxMappedStations) {
                    *message = "camera mapping file " + path + " maps more than " +
                               std::to_string(kMaxMappedStations) + " stations";
                    ok = false;
                } else {
                    static_assert(kStationCodeSize == 16, "the precision below keeps the code's room");
                    std::snprintf(map->station[i], kStationCodeSize, "%.15s", code); // checked shorter
                    map->camera[i] = static_cast<int32_t>(camera);
                    map->count++;
                }
            }
        }
    }
    // Errors inside the loop clear ok instead of returning, so the file is closed on every path.
    std::fclose(f);
    return ok;
}

bool ParseAnyFFname(const FFReader* reader, const char* path, int32_t* camera, TimeStamp* ts,
                    int32_t* frameNumber) {
    // Without a peer reader even a peer name goes to ParseFFname, and the result is true whether
    // or not its fields scan.
    if (reader == nullptr || reader->readPeer == nullptr || !IsPeerFFName(path)) {
        ParseFFname(path, camera, ts, frameNumber);
        return true;
    }
    char station[kStationCodeSize];
    // Work on copies, because the name may parse and its station still have no camera; the
    // caller's values must then stay as they were.
    TimeStamp t = *ts;
    int32_t frame = *frameNumber;
    if (!ParsePeerFFname(path, station, &t, &frame)) return false;
    const int32_t c = MappedCamera(reader->cameras, station);
    if (c < 0) return false;
    *camera = c;
    *ts = t;
    *frameNumber = frame;
    return true;
}

FFReadResult ReadAnyFF(const FFReader* reader, const char* path, FourProduct* fp) {
    if (reader == nullptr || reader->readPeer == nullptr || !IsPeerFFName(path))
        return FourProduct_ReadFFChecked(path, fp);
    int32_t camera = -1, frame = 0;
    TimeStamp ts{};
    // Just the camera is used further. A malformed peer name ends here too, with the same result
    // as an unmapped station.
    if (!ParseAnyFFname(reader, path, &camera, &ts, &frame)) return kFFReadNoCamera;
    return reader->readPeer(path, camera, fp);
}

std::string NoCameraMessage(const char* path) {
    char station[kStationCodeSize];
    TimeStamp ts{};
    int32_t frame = 0;
    // Parsing again separates the two causes of kFFReadNoCamera: a name that does not scan, and a
    // station without a number.
    if (!ParsePeerFFname(path, station, &ts, &frame))
        return std::string("FITS file ") + path +
               " is not named FF_<station>_<yyyymmdd>_<hhmmss>_<mmm>_<frame>.fits, which gives its time";
    return std::string("no camera number for FITS file ") + path + " of station " + station +
           ": give --camera N, or --camera-map FILE with a line \"" + station + " N\"";
}

// Counts fields from the end, so the differing starts of the two forms do not matter:
// FF_UK0006_D_T_M_F.fits and FF006_D_T_M_F.bin both give D_T_M_F.
std::string FFBlockStem(const char* name) {
    std::string s = BareName(name);
    const size_t dot = s.rfind('.');
    if (dot != std::string::npos) s.resize(dot);
    size_t at = s.size();
    for (int field = 0; field < 4; ++field) {
        // At zero, at - 1 would wrap round and rfind would search the whole string again.
        if (at == 0) return std::string();
        at = s.rfind('_', at - 1);
        if (at == std::string::npos) return std::string();
    }
    return s.substr(at + 1);
}

} // namespace capture
