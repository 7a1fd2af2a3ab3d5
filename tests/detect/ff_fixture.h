// Small FF images built in the tests: planes set pixel by pixel, written as an FF file and read back
// into a FourProduct the way the detection worker reads them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "capture/four_product.h"
#include "detect/block_before.h"
#include "detect/reprocess_parameters.h"
#include "temp_cleanup.h"

namespace fixture {

struct FFPlanes {
    int32_t nrows, ncols, N;
    std::vector<uint8_t> maxPixel, maxFrame, avePixel, stdPixel;
};

// A quiet image: every pixel's maximum equals its mean (no excess anywhere), all in frame 0.
inline FFPlanes QuietPlanes(int32_t nrows, int32_t ncols, int32_t N, uint8_t ave = 20, uint8_t sd = 10) {
    FFPlanes p{nrows, ncols, N, {}, {}, {}, {}};
    size_t n = (size_t)nrows * ncols;
    p.maxPixel.assign(n, ave);
    p.maxFrame.assign(n, 0);
    p.avePixel.assign(n, ave);
    p.stdPixel.assign(n, sd);
    return p;
}

// The planes as the detection reads a block (without writing a file).
inline detect::PlaneView ViewOf(const FFPlanes& p) {
    return detect::PlaneView{p.maxPixel.data(), p.maxFrame.data(), p.avePixel.data(), p.stdPixel.data(),
                             p.nrows,           p.ncols,           1 << p.N};
}

inline void Put(FFPlanes& p, int32_t r, int32_t c, int32_t frame, uint8_t value) {
    size_t i = (size_t)r * p.ncols + c;
    p.maxPixel[i] = value;
    p.maxFrame[i] = (uint8_t)frame;
}

inline std::string TempFolder() {
    std::string f = std::string(::testing::TempDir()) + "kvr_detect_" + std::to_string(getpid()) + "/";
    std::string cmd = "mkdir -p '" + f + "'";
    if (std::system(cmd.c_str()) != 0) return "/tmp/";
    return temp_cleanup::RemoveAtExit(f);
}

// first: the frame counter of the block's first frame, in the header.
inline std::string WriteFF(const FFPlanes& p, const std::string& folder, const std::string& name,
                           int32_t first = 0) {
    std::string path = folder + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    int32_t camera = 1;
    std::sscanf(name.c_str(), "FF%3d", &camera);
    int32_t header[5] = {p.nrows, p.ncols, p.N, first, camera};
    std::fwrite(header, 4, 5, f);
    std::fwrite(p.maxPixel.data(), 1, p.maxPixel.size(), f);
    std::fwrite(p.maxFrame.data(), 1, p.maxFrame.size(), f);
    std::fwrite(p.avePixel.data(), 1, p.avePixel.size(), f);
    std::fwrite(p.stdPixel.data(), 1, p.stdPixel.size(), f);
    std::fclose(f);
    return path;
}

struct FFRecord {
    capture::FourProduct fp;
    FFRecord() { capture::FourProduct_MemClear(&fp); }
    ~FFRecord() { capture::FourProduct_MemFree(&fp); }
};

inline std::unique_ptr<FFRecord> ReadBack(const std::string& path) {
    auto r = std::make_unique<FFRecord>();
    if (capture::FourProduct_ReadFFChecked(path.c_str(), &r->fp) != capture::kFFReadOk) return nullptr;
    return r;
}

// A track moving (vx, vy) pixels a frame from (x0, y0) at frame `first`, lit until `last`, `across`
// pixels wide, its maximum rising to `peak` in the middle of its life and falling again.
struct Track {
    double x0, y0, vx, vy;
    int first, last;
    int peak = 200; // the quiet sky's mean is 20 and its deviation 10
    int across = 2;
    int rowStep = 1; // 2: one field of interlaced video, every other row lit
};

inline void DrawTrack(FFPlanes& p, const Track& t) {
    // Several places a frame, so a track faster than a pixel a frame has no holes.
    const int steps = std::max(4, (int)std::ceil(2.0 * std::hypot(t.vx, t.vy)));
    for (int f = t.first; f <= t.last; ++f) {
        const double u = (f - t.first + 0.5) / (t.last - t.first + 1);
        const int v = 20 + (int)((t.peak - 20) * (0.4 + 0.6 * std::sin(M_PI * u)));
        for (int s = 0; s < steps; ++s) {
            const double k = (f - t.first) + (double)s / steps;
            const int c = (int)std::lround(t.x0 + t.vx * k), r = (int)std::lround(t.y0 + t.vy * k);
            for (int a = 0; a < t.across; ++a)
                if (c >= 0 && c < p.ncols && r + a >= 0 && r + a < p.nrows && (r + a) % t.rowStep == 0)
                    Put(p, r + a, c, f, (uint8_t)v);
        }
    }
}

// The search's parameters as the tests set them: small tables, the shipped tolerances.
inline detect::ReprocessParameters SearchParameters() {
    detect::ReprocessParameters p = {};
    p.maxsegments = 20;
    p.maxmeteors = 50;
    p.maxpeaks = 10;
    p.phitolerance = 5.0;
    p.rhotolerance = 10.0;
    p.timetolerance = 0.5;
    p.pixeltolerance = 3.0;
    p.stdfactor = 1.5;
    p.minintensity = 20;
    p.interlace = 0;
    p.moonthreshold = 0.5;
    return p;
}

} // namespace fixture
