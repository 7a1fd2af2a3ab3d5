// Fuzz target of the engine settings reader and of the engine's checks of the settings: any bytes as
// LASTSETTINGS.txt. The parse must stay inside its fields, keep every text field terminated, and, when
// it accepts the file, leave a version in the accepted range. Settings that then pass the per-file
// checks for a 480 x 640 image must be ones the scan can use: a processing window inside the image with
// at least one pixel, a slant angle range inside (0, 90) degrees, and slant offsets within the table
// they index.
#include "engine/dimensions.h"
#include "engine/engine_start.h"
#include "engine/hough_arrays.h"
#include "engine/scan_settings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// What the scan relies on once the checks have passed.
void CheckUsable() {
    const engine::EngineState& e = engine::state;
    const engine::ScanSettings& s = e.settings;
    if (!(s.limittop >= 0 && s.limittop <= s.limitbottom && s.limitbottom < e.nrow)) std::abort();
    if (!(s.limitleft >= 0 && s.limitleft <= s.limitright && s.limitright < e.ncol)) std::abort();
    if (!(s.angledegrees > 0.0 && s.angledegrees < 90.0)) std::abort();
    engine::Preset_Presum();
    // The refinement reads offsets up to the image's extent in steps of 2^shift (shift held to 0..15),
    // and a slant offset plus both swath margins must stay inside its shear sums.
    const int shift = s.angleshift < 0 ? 0 : (s.angleshift > 15 ? 15 : s.angleshift);
    const int used = engine::maxcol >> shift;
    const int largest = engine::EngineState::maxshear - 2 * engine::maxswath - 1;
    for (int m = 0; m < s.nangles && m < engine::maxangles; ++m)
        for (int i = 0; i <= used && i < engine::presumoffsets; ++i)
            if (e.presum[m][i] < 0 || e.presum[m][i] >= largest) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::ScanSettings s{};
    bool ok = engine::ParseScanSettingsText(reinterpret_cast<const char*>(data), size, s);
    if (ok && !(s.version >= engine::minsettingsversion && s.version <= engine::engineversion_value))
        std::abort();
    for (const char* text : {s.item69, s.item70, s.outputfolder, s.item72, s.item73})
        if (memchr(text, 0, engine::textsize) == nullptr) std::abort();
    if (!ok) return 0;

    // The per-file checks for a 480 x 640 image, as the engine start runs them.
    engine::EngineState& e = engine::state;
    e.settings = s;
    e.verbose = 0;
    e.nrow = 480;
    e.ncol = 640;
    e.nframe = 8;
    e.nhough = 8;
    e.noverlap = 2;
    engine::ClampWindows();
    if (engine::ScanDimensionsValidate() == 0) CheckUsable();
    return 0;
}
