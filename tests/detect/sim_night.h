// Synthetic nights as FF files: frames of the simulated sky camera folded by the station's compressor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "capture/four_product.h"
#include "capture/frame_fold.h"
#include "platform/sim_sky.h"

namespace fixture {

struct SimSource {
    const platform::SimSky* sky;
    int64_t next;
    int64_t count;
    int64_t startMicros;
};

inline int ReadSimFrame(void* context, uint8_t* image, int64_t* utcMicros) {
    SimSource* s = static_cast<SimSource*>(context);
    if (s->next >= s->count) return 0;
    platform::SimSkyFrame(*s->sky, s->next, image);
    *utcMicros = s->startMicros + (int64_t)(s->next * 1e6 / s->sky->options.rate);
    s->next++;
    return 1;
}

// Writes blocks whole blocks of 2^N frames of the night as FF files of camera `camera` into folder,
// the first frame at startMicros (UTC). Returns the number of FF files written.
inline int32_t WriteSimNight(const platform::SimSky& sky, int32_t camera, int32_t N, int32_t blocks,
                             const std::string& folder, int64_t startMicros) {
    static capture::FourProduct fp; // large tables: one record, set up anew for each night
    static bool cleared = false;
    if (!cleared) {
        capture::FourProduct_MemClear(&fp);
        cleared = true;
    }
    if (capture::FourProduct_MemSetupCore(&fp, camera, folder.c_str(), sky.height, sky.width, N) !=
        capture::kSetupOk)
        return 0;
    SimSource src{&sky, 0, (int64_t)blocks << N, startMicros};
    std::vector<uint8_t> frame((size_t)sky.width * sky.height);
    capture::FoldReport report = {};
    capture::FoldFramesToFF(&fp, capture::FrameSource{&src, ReadSimFrame}, frame.data(), &report, nullptr);
    capture::FourProduct_MemFree(&fp);
    return report.filesWritten;
}

} // namespace fixture
