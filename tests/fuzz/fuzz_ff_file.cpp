// libFuzzer target for the FF file reader: arbitrary bytes are written to an FF-named file and read
// with the reporting reader; a file it accepts is then rebuilt frame by frame, turned into excess images
// and reduced to medians, all of which must stay within the record's buffers.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "capture/four_product.h"

namespace {

capture::FourProduct g_record;
bool g_ready = false;
std::string g_path;
std::vector<int16_t> g_image;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_ready) {
        capture::FourProduct_MemClear(&g_record);
        g_path = "/tmp/kvr_fuzz_ff_" + std::to_string(getpid()) + "_FF001_20110812_223015_123_0000256.bin";
        g_ready = true;
    }
    // Bound the planes so that a valid header cannot ask for more than a few MB per run.
    if (size > (1u << 22)) return 0;
    std::FILE* f = std::fopen(g_path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    capture::FFReadResult r = capture::FourProduct_ReadFFChecked(g_path.c_str(), &g_record);
    std::remove(g_path.c_str());
    if (r != capture::kFFReadOk) return 0;
    const size_t pixels = static_cast<size_t>(g_record.nrows) * static_cast<size_t>(g_record.ncols);
    g_image.resize(pixels);
    for (int32_t frame = -1; frame <= g_record.framesPerBlock; ++frame) {
        capture::FourProduct_RebuildFrame(&g_record, frame);
        capture::FourProduct_MeanRemovedFrame(&g_record, g_image.data());
        capture::FourProduct_ExcessImage(&g_record, g_image.data(), frame);
    }
    capture::FourProduct_AveMedian(&g_record);
    capture::FourProduct_StdMedian(&g_record);
    return 0;
}
