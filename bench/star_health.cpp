// The cost of the stars' health check per searched FF file: a 1280 x 720 max plane measured against a
// CAL file's full star table (1000 rows, the most a CAL file holds) of a 4 arcmin/pixel camera.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "astro/sky_coords.h"
#include "capture/time_stamp.h"
#include "detect/star_health.h"

namespace {

void BM_StarHealthPerFile(benchmark::State& state) {
    constexpr int32_t w = 1280, h = 720;
    constexpr double rad = 0.017453292519943295, scale = 4.0 / 60.0 * rad;
    auto cal = std::make_unique<astro::CalRecord>();
    std::strcpy(cal->calName, "CAL001_20261216_220000_000.txt");
    cal->calTime = {2026, 12, 16, 22, 0, 0, 0};
    cal->latitude = 51.0;
    cal->frameRate = 25.0;
    cal->raCenterRad = 100.0 * rad;
    cal->decCenterRad = 50.0 * rad;
    cal->xCenter = w / 2.0;
    cal->yCenter = h / 2.0;
    cal->xiCoef[1] = scale;
    cal->etaCoef[2] = scale;
    cal->fitorder = 3;
    const double jd = capture::JulianDate(cal->calTime);
    int32_t k = 0;
    for (int32_t row = 20; row < h - 20 && k < astro::kMaxStarRows; row += 25)
        for (int32_t col = 20; col < w - 20 && k < astro::kMaxStarRows; col += 37, ++k) {
            double ra, dec;
            astro::StandardToRaDec(scale * (col - cal->xCenter), scale * (cal->yCenter - row),
                                   cal->raCenterRad, cal->decCenterRad, &ra, &dec);
            cal->star[k][4] = ra / rad;
            cal->star[k][5] = dec / rad;
        }
    cal->starIndex = k;
    std::vector<uint8_t> plane((size_t)w * h, 40);
    for (size_t i = 0; i < plane.size(); i += 7) plane[i] = 44;
    for (auto _ : state) {
        detect::StarHealth s = detect::MeasureStarHealth(*cal, jd, plane.data(), w, h);
        benchmark::DoNotOptimize(s);
    }
    state.counters["stars"] = k;
}
BENCHMARK(BM_StarHealthPerFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
