// Fuzz target of the CAL file reader: whatever a CAL file holds, the reader reports an unsupported fit
// order or fills the record, and the inverse fit and the sky position of a pixel then run, without
// reading or writing out of bounds and without hanging.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "astro/cal_file.h"
#include "astro/plate_poly.h"
#include "astro/sky_coords.h"

namespace {
astro::CalRecord g_rec;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The decomposition's warning would flood the fuzzer's output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0; // an empty memory stream cannot be opened
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) return 0;
    std::memset(&g_rec, 0, sizeof g_rec);
    bool ok = astro::ParseCALfile(f, "/cal/CAL001_20110812_031500_250.txt", &g_rec);
    std::fclose(f);
    if (!ok) return 0;
    astro::Compute_Inverse_Poly(&g_rec);
    double jd = capture::JulianDate(g_rec.calTime) + 1.5;
    astro::MeteorPosition(g_rec, jd, 10.0, 100.0, 200.0);
    return 0;
}
