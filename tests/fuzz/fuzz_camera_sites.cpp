// Fuzz target of the camera-site table reader: whatever CameraSites.txt and the camera file hold, the
// reader ends or reports a failure without reading or writing out of bounds.
//
// The input is split at its first zero byte: before it the table, after it the text of the camera
// file "c" beside the table (a row naming "c" reads it). The camera-file reader is also run on the
// second part alone.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "astro/camera_sites.h"

namespace {

std::string g_folder;
astro::CameraSiteTable g_table;
astro::CameraSite g_site;

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void RemoveFolder() {
    std::remove((g_folder + "CameraSites.txt").c_str());
    std::remove((g_folder + "c").c_str());
    rmdir(g_folder.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/kvr_fuzz_sites_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g_folder = std::string(pattern) + "/";
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t tableSize = zero != nullptr ? static_cast<size_t>(zero - data) : size;
    const uint8_t* camera = zero != nullptr ? zero + 1 : data + size;
    size_t cameraSize = static_cast<size_t>(data + size - camera);

    WriteFile(g_folder + "CameraSites.txt", data, tableSize);
    WriteFile(g_folder + "c", camera, cameraSize);

    std::FILE* f = std::fopen((g_folder + "CameraSites.txt").c_str(), "r");
    if (f != nullptr) {
        astro::CameraSitesError err;
        astro::ParseCameraSites(f, g_folder, &g_table, &err);
        std::fclose(f);
    }
    f = std::fopen((g_folder + "c").c_str(), "r");
    if (f != nullptr) {
        std::memset(&g_site, 0, sizeof g_site);
        astro::ParseCameraFile(f, &g_site);
        std::fclose(f);
    }
    return 0;
}
