// Time to calibrate one camera from one FF file with KVR_Calibrate's pipeline (star finding, the blind
// solve of the field's centre by astrometry.net, catalogue matching over the whole field, the fit and
// the CAL file), on simulated 640x480 and 1920x1080 fields drawn from the catalogue through a known
// third-order plate; and from a first guess on a fisheye-like field. The residuals are reported as
// counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "astro/camera_calibration.h"
#include "astro/star_catalogue.h"
#include "capture/four_product.h"
#include "platform/sim_sky.h"

namespace {

// The one moment of the whole bench: it dates the FF file through NightClock, and MakeField places
// the plate and the stars at it. If these differed, the sky would have turned between the drawn
// stars and the file's time.
const capture::TimeStamp kNight{2019, 12, 1, 3, 0, 0, 0};

void NightClock(void*, int32_t, capture::TimeStamp* ts) {
    *ts = kNight;
}

struct Field {
    std::string folder, ff;
    astro::PointingGuess guess;
    // Takes the error_code form because a destructor must not throw. The FF file lives in this
    // folder, so the Field has to outlive the timed loop.
    ~Field() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// A field of the catalogue's stars through a third-order plate with radial distortion k.
std::unique_ptr<Field> MakeField(int w, int h, double scaleArcmin, double k) {
    auto f = std::make_unique<Field>();
    // Both 640-pixel fields get the same name in one process, which works because Calibrate
    // removes each on return. The closing slash matters, as file names are appended directly.
    f->folder = (std::filesystem::temp_directory_path() /
                 ("kvr_bench_calibrate_" + std::to_string(getpid()) + "_" + std::to_string(w)))
                    .string() +
                "/";
    std::filesystem::create_directories(f->folder);
    // Latitude, longitude (west positive, so -5.5 is east) and camera number must agree with the
    // ModelFromGuess and MemSetup calls below.
    std::ofstream(f->folder + "CameraSites.txt")
        << "Cam  Lat(deg N)  Lon(deg +W)  Height(m)  Camera file    Code  Station name\n"
           "---  ----------  -----------  ---------  -------------  ----  ------------\n"
           "  1     45.2500      -5.5000      450.0  Camera001.txt  KVA   bench\n";
    std::ofstream(f->folder + "Camera001.txt") << "Camera model = bench\nLens = bench\nFrame rate (Hz) = 25\n"
                                                  "a = 1\nb = 0\nc = 0\nd = 0\ne = 1\nf = 1\ng = 1\nh = 1\n"
                                                  "i = 0\nj = 0\n";
    auto cal = std::make_unique<astro::CalRecord>();
    std::memset(cal.get(), 0, sizeof *cal);
    // The third value is the field's width in degrees: 640 pixels at 6 arcmin give 64.
    f->guess = {40.0, 55.0, w * scaleArcmin / 60.0, 3.0};
    astro::ModelFromGuess(f->guess, 45.25, -5.5, kNight, w, h, cal.get());
    double a = cal->xiCoef[1], b = cal->xiCoef[2], c = cal->etaCoef[1], d = cal->etaCoef[2];
    // Multiplies the linear part by 1 + k r^2: k (a x + b y)(x^2 + y^2) gives k a, k b, k a, k b
    // for x^3, x^2 y, x y^2, y^3. With k = 1e-7 and r = 400 pixels, half a 640x480 diagonal, the
    // stretch is 1.6%.
    double xi[4] = {k * a, k * b, k * a, k * b}, eta[4] = {k * c, k * d, k * c, k * d};
    for (int i = 0; i < 4; ++i) cal->xiCoef[6 + i] = xi[i], cal->etaCoef[6 + i] = eta[i];
    cal->fitorder = 3;
    cal->frameRate = 25;
    std::vector<astro::CatalogueStar> stars;
    std::string error;
    astro::LoadCatalogueStars(astro::DenseIndexFile(astro::kDefaultIndexFolder), cal->raCenter,
                              cal->decCenter, 80.0, 6.0, &stars, &error);
    platform::SimSkyOptions o;
    o.width = w;
    o.height = h;
    o.meteorsPerHour = 0;
    o.satellitesPerHour = 0;
    o.fixedStarsGiven = true;
    for (const astro::StarSpot& s :
         astro::CatalogueStarSpots(*cal, capture::JulianDate(kNight), stars, w, h, 4.0))
        o.fixedStars.push_back({s.x, s.y, s.amplitude});
    auto sky = std::make_unique<platform::SimSky>();
    platform::SimSkyInit(*sky, o);
    auto fp = std::make_unique<capture::FourProduct>();
    capture::FourProduct_MemClear(fp.get());
    // The last argument is a power of two: 1 << 4 = 16 frames, the number the loop below feeds.
    // Height comes before width here.
    capture::FourProduct_MemSetup(fp.get(), 1, f->folder.c_str(), h, w, 4);
    fp->blockClock = NightClock;
    std::vector<uint8_t> frame((size_t)w * h);
    for (int n = 0; n < 16; ++n) {
        platform::SimSkyFrame(*sky, n, frame.data());
        capture::FourProduct_Compress(fp.get(), n, frame.data(), h, w, w);
    }
    // Copies the path out before MemFree; ff stays empty if the write fails.
    if (capture::FourProduct_WriteFFset(fp.get(), fp->fillIndex)) f->ff = fp->fullName[fp->fillIndex];
    capture::FourProduct_MemFree(fp.get());
    return f;
}

void Calibrate(benchmark::State& state, int w, int h, double scale, double k, bool guess) {
    std::unique_ptr<Field> f = MakeField(w, h, scale, k);
    astro::CalibrationRequest q;
    q.ffPaths = {f->ff};
    q.calFolder = f->folder;
    q.indexFolder = astro::kDefaultIndexFolder;
    q.haveGuess = guess;
    q.guess = f->guess;
    // Moves the guess off the true pointing, so a guided run has an error to recover from; its
    // other values stay exact.
    q.guess.elevation -= 10.0;
    q.guess.roll += 5.0;
    std::FILE* sink = std::fopen("/dev/null", "w");
    // Declared outside the loop, so the counters describe the last iteration.
    astro::CalibrationOutcome o;
    for (auto _ : state) {
        o = astro::CalibrateCamera(q, sink);
        if (!o.written) state.SkipWithError(o.message.c_str());
    }
    std::fclose(sink);
    state.counters["stars_used"] = o.report.used;
    state.counters["rms_pixels"] = o.report.rmsPixels;
    state.counters["rms_arcmin"] = o.report.rmsArcmin;
}

void BM_CalibrateBlind640x480(benchmark::State& state) {
    Calibrate(state, 640, 480, 6.0, 1e-7, false);
}
void BM_CalibrateBlind1920x1080(benchmark::State& state) {
    Calibrate(state, 1920, 1080, 3.0, 2e-8, false);
}
// At r = 400 pixels this k stretches the plate by 30%, over a nominal width of 96 degrees.
void BM_CalibrateFisheyeFromGuess640x480(benchmark::State& state) {
    Calibrate(state, 640, 480, 9.0, 1.875e-6, true);
}

// Wall-clock time also counts waiting and work outside the calling thread.
BENCHMARK(BM_CalibrateBlind640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalibrateBlind1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalibrateFisheyeFromGuess640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
