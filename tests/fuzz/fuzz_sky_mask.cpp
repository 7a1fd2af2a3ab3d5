// Fuzz target of the sky-mask reader: any bytes as a camera's mask picture (BMP or PNG).
#include "detect/sky_mask.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes a file: the input goes to one of this process's own.
    static const std::string path = [] {
        std::string p = "/tmp/kvr_fuzz_sky_mask_" + std::to_string(getpid()) + ".bmp";
        std::atexit(
            [] { std::remove(("/tmp/kvr_fuzz_sky_mask_" + std::to_string(getpid()) + ".bmp").c_str()); });
        return p;
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        return 0;
    }
    std::fclose(f);
    detect::SkyMask mask;
    std::string error;
    if (detect::ReadSkyMask(path, &mask, &error)) {
        // A mask read is whole: one flag per pixel, each 0 or 1.
        if (mask.nrows <= 0 || mask.ncols <= 0 || mask.sky.size() != (size_t)mask.nrows * mask.ncols)
            std::abort();
        for (uint8_t v : mask.sky)
            if (v > 1) std::abort();
    } else if (error.empty()) {
        std::abort(); // a refusal always says why
    }
    return 0;
}
