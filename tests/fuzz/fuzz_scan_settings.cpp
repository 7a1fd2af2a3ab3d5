// Fuzz target of the engine settings reader: any bytes as LASTSETTINGS.txt. The parse must stay inside
// its fields, keep every text field terminated, and, when it accepts the file, leave a version in
// the accepted range.
#include "engine/scan_settings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::ScanSettings s{};
    bool ok = engine::ParseScanSettingsText(reinterpret_cast<const char*>(data), size, s);
    if (ok && !(s.version >= engine::minsettingsversion && s.version <= engine::engineversion_value))
        std::abort();
    for (const char* text : {s.item69, s.item70, s.outputfolder, s.item72, s.item73})
        if (memchr(text, 0, engine::textsize) == nullptr) std::abort();
    return 0;
}
