// Reader of ReprocessParameters.txt: eleven items, each a free-text label up to '=' and a value, read
// with C formatted input in a fixed order. Labels are read with a bounded width: a label of 128
// characters or more keeps its first 127 and the rest is skipped up to its '=', so the item's value
// still lands in its own field.
#include "detect/reprocess_parameters.h"
#include "engine/scan_settings.h"

namespace detect {
namespace {

constexpr int labelsize = 128;

bool SkipLabel(std::FILE* f) {
    char label[labelsize];
    if (std::fscanf(f, "%127[^=]", label) != 1) return false;
    if (std::fscanf(f, "%*[^=]") == EOF) return false;
    return true;
}

int ReadInteger(std::FILE* f, int32_t& v) {
    long value = 0;
    if (!SkipLabel(f) || std::fscanf(f, "= %ld", &value) != 1) return 0;
    v = (int32_t)value;
    return 1;
}

int ReadReal(std::FILE* f, double& v) {
    if (!SkipLabel(f)) return 0;
    return std::fscanf(f, "= %lf", &v) == 1 ? 1 : 0;
}

} // namespace

int ParseReprocessParameters(std::FILE* f, ReprocessParameters& p) {
    int n = 0;
    n += ReadInteger(f, p.maxsegments);
    n += ReadInteger(f, p.maxmeteors);
    n += ReadInteger(f, p.maxpeaks);
    n += ReadReal(f, p.phitolerance);
    n += ReadReal(f, p.rhotolerance);
    n += ReadReal(f, p.timetolerance);
    n += ReadReal(f, p.pixeltolerance);
    n += ReadReal(f, p.stdfactor);
    n += ReadInteger(f, p.minintensity);
    n += ReadInteger(f, p.interlace);
    n += ReadReal(f, p.moonthreshold);
    return n;
}

int ParseReprocessParametersText(const char* data, size_t size, ReprocessParameters& p) {
    if (size == 0) return 0;
    std::FILE* f = fmemopen(const_cast<char*>(data), size, "r");
    if (!f) return 0;
    int n = ParseReprocessParameters(f, p);
    std::fclose(f);
    return n;
}

void ReadReprocessParameters(const std::string& path, ReprocessParameters& p) {
    // A plain read-only open: other readers and writers of the file are not locked out.
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::printf(" Cannot open reprocess parameter file %s for reading \n", path.c_str());
        engine::EngineStop();
    }
    ParseReprocessParameters(f, p);
    std::fclose(f);
}

} // namespace detect
