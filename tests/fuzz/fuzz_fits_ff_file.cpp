// libFuzzer target for the reader of the peer's FITS FF files: arbitrary bytes are read as a FITS file
// held in memory; a file it accepts is then rebuilt frame by frame, turned into excess images and
// reduced to medians, all of which must stay within the record's buffers.
#include <cstdint>
#include <vector>

#include "capture/fits_ff_file.h"
#include "capture/four_product.h"

namespace {

capture::FourProduct g_record;
bool g_ready = false;
std::vector<int16_t> g_image;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_ready) {
        capture::FourProduct_MemClear(&g_record);
        g_ready = true;
    }
    // Four planes must fit the input, so a few MB of input bound what a header can ask for.
    if (size > (1u << 22)) return 0;
    capture::FFReadResult r = capture::FourProduct_ReadFITSMemory(
        data, size, "FF_UK0006_20230421_212224_982_0115712.fits", 6, &g_record);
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
