// Reader of ReprocessParameters.txt: eleven items, each a free-text label up to '=' and a value, read
// with C formatted input in a fixed order. Labels are read with a bounded width: a label of 128
// characters or more keeps its first 127 and the rest is skipped up to its '=', so the item's value
// still lands in its own field.
#include "detect/reprocess_parameters.h"
#include "engine/scan_settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

namespace detect {
namespace {

constexpr int labelsize = kReprocessLabelSize;

// Reads the label up to its '=' into label (its first 127 characters, white space around them removed).
bool SkipLabel(std::FILE* f, char* label) {
    char raw[labelsize];
    if (std::fscanf(f, "%127[^=]", raw) != 1) return false;
    if (std::fscanf(f, "%*[^=]") == EOF) return false;
    const char* start = raw;
    while (*start && std::isspace((unsigned char)*start)) ++start;
    size_t n = std::strlen(start);
    while (n > 0 && std::isspace((unsigned char)start[n - 1])) --n;
    std::snprintf(label, labelsize, "%.*s", (int)n, start);
    return true;
}

int ReadInteger(std::FILE* f, int32_t& v, char* label) {
    long value = 0;
    if (!SkipLabel(f, label) || std::fscanf(f, "= %ld", &value) != 1) return 0;
    v = (int32_t)std::clamp<long>(value, INT32_MIN, INT32_MAX);
    return 1;
}

int ReadReal(std::FILE* f, double& v, char* label) {
    if (!SkipLabel(f, label)) return 0;
    return std::fscanf(f, "= %lf", &v) == 1 ? 1 : 0;
}

// The items' own names, for an item whose label is empty.
const char* const kItemNames[kReprocessItems] = {
    "maxsegments",    "maxmeteors", "maxpeaks",     "phitolerance", "rhotolerance", "timetolerance",
    "pixeltolerance", "stdfactor",  "minintensity", "interlace",    "moonthreshold"};

// Most detections a file can give: the engine reports at most 41 candidates per cycle of six frame
// pairs, about 900 over a block of 256 frames.
constexpr int32_t kMostMeteors = 1000;
// Most segments on each side of a seed frame: the frames of a block.
constexpr int32_t kMostSegments = 256;
// Most Hough peaks per accumulation that the engine can be asked to examine.
constexpr int32_t kMostPeaks = 1000;

} // namespace

int ParseReprocessParameters(std::FILE* f, ReprocessParameters& p, ReprocessItems* items) {
    ReprocessItems local;
    ReprocessItems& it = items ? *items : local;
    std::memset(&it, 0, sizeof it);
    int k = 0;
    auto integer = [&](int32_t& v) {
        it.read[k] = ReadInteger(f, v, it.label[k]) == 1;
        ++k;
    };
    auto real = [&](double& v) {
        it.read[k] = ReadReal(f, v, it.label[k]) == 1;
        ++k;
    };
    integer(p.maxsegments);
    integer(p.maxmeteors);
    integer(p.maxpeaks);
    real(p.phitolerance);
    real(p.rhotolerance);
    real(p.timetolerance);
    real(p.pixeltolerance);
    real(p.stdfactor);
    integer(p.minintensity);
    integer(p.interlace);
    real(p.moonthreshold);
    int n = 0;
    for (bool r : it.read) n += r ? 1 : 0;
    return n;
}

int ParseReprocessParametersText(const char* data, size_t size, ReprocessParameters& p,
                                 ReprocessItems* items) {
    if (size == 0) {
        if (items) std::memset(items, 0, sizeof *items);
        return 0;
    }
    std::FILE* f = fmemopen(const_cast<char*>(data), size, "r");
    if (!f) {
        if (items) std::memset(items, 0, sizeof *items);
        return 0;
    }
    int n = ParseReprocessParameters(f, p, items);
    std::fclose(f);
    return n;
}

bool CheckReprocessParameters(const std::string& path, const ReprocessParameters& p,
                              const ReprocessItems& items, char* message, size_t size) {
    auto label = [&](int k) { return items.label[k][0] ? items.label[k] : kItemNames[k]; };
    for (int k = 0; k < kReprocessItems; ++k) {
        if (items.read[k]) continue;
        std::snprintf(message, size, " Reprocess parameter file %s: no value can be read for item %d (%s) \n",
                      path.c_str(), k + 1, label(k));
        return false;
    }
    auto badInteger = [&](int k, int32_t v, const char* must) {
        std::snprintf(message, size, " Reprocess parameter file %s: item %d (%s) = %ld must be %s \n",
                      path.c_str(), k + 1, label(k), (long)v, must);
        return false;
    };
    auto badReal = [&](int k, double v, const char* must) {
        std::snprintf(message, size, " Reprocess parameter file %s: item %d (%s) = %g must be %s \n",
                      path.c_str(), k + 1, label(k), v, must);
        return false;
    };
    if (p.maxsegments < 0 || p.maxsegments > kMostSegments) return badInteger(0, p.maxsegments, "0 to 256");
    if (p.maxmeteors < 0 || p.maxmeteors > kMostMeteors) return badInteger(1, p.maxmeteors, "0 to 1000");
    if (p.maxpeaks < 0 || p.maxpeaks > kMostPeaks) return badInteger(2, p.maxpeaks, "0 to 1000");
    const double* reals[] = {&p.phitolerance, &p.rhotolerance, &p.timetolerance, &p.pixeltolerance,
                             &p.stdfactor};
    for (int k = 3; k <= 7; ++k) {
        double v = *reals[k - 3];
        if (!(std::isfinite(v) && v >= 0.0)) return badReal(k, v, "a number, 0 or more");
    }
    if (p.interlace < 0 || p.interlace > 2) return badInteger(9, p.interlace, "0, 1 or 2");
    if (!(std::isfinite(p.moonthreshold) && p.moonthreshold >= 0.0))
        return badReal(10, p.moonthreshold, "a number, 0 or more");
    return true;
}

void ReadReprocessParameters(const std::string& path, ReprocessParameters& p) {
    // A plain read-only open: other readers and writers of the file are not locked out.
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::printf(" Cannot open reprocess parameter file %s for reading \n", path.c_str());
        engine::EngineStop();
    }
    ReprocessItems items;
    ParseReprocessParameters(f, p, &items);
    std::fclose(f);
    // An empty, cut or garbled file, or a value that makes no sense, is refused here rather than
    // leaving the night's detection silently off.
    char message[512];
    if (!CheckReprocessParameters(path, p, items, message, sizeof message)) {
        std::printf("%s", message);
        engine::EngineStop();
    }
}

} // namespace detect
