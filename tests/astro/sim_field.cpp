// Simulated star fields (see sim_field.h).
#include "sim_field.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "astro/camera_calibration.h"
#include "astro/sky_coords.h"
#include "capture/four_product.h"
#include "platform/sim_sky.h"

namespace astro_test {

namespace {

// A camera record and a star list become an FF file on disk here. MakeTruthCal fills the record,
// FieldCatalogue loads the stars around its centre, and RenderStarField turns them into spots and
// hands these to RenderFromOptions, which draws and folds the frames. The time stamp travels
// through this file-level variable, so two renders at once in different threads would overwrite
// each other's date.
capture::TimeStamp gFieldTime;

// Returns the same stamp for each call, which dates the file by the requested time and not by the
// moment the test runs.
void FieldClock(void*, int32_t, capture::TimeStamp* ts) {
    *ts = gFieldTime;
}

} // namespace

std::vector<astro::CatalogueStar> FieldCatalogue(const astro::CalRecord& cal, double radiusDeg,
                                                 double magLimit) {
    std::vector<astro::CatalogueStar> stars;
    std::string error;
    astro::LoadCatalogueStars(astro::DenseIndexFile(astro::kDefaultIndexFolder), cal.raCenter, cal.decCenter,
                              radiusDeg, magLimit, &stars, &error);
    return stars;
}

std::string RenderStarField(const astro::CalRecord& cal, const std::vector<astro::CatalogueStar>& stars,
                            int32_t width, int32_t height, int32_t camera, const std::string& folder,
                            uint64_t seed, double zeroMag) {
    platform::SimSkyOptions o;
    o.seed = seed;
    o.width = width;
    o.height = height;
    o.meteorsPerHour = 0;
    o.satellitesPerHour = 0;
    // Set whatever the length of the list, so an empty catalogue still counts as a given list.
    o.fixedStarsGiven = true;
    // The spots are projected at calTime and the file is dated calTime too. With any other date
    // the stars would not fit the sky positions that cal gives.
    for (const astro::StarSpot& s :
         astro::CatalogueStarSpots(cal, capture::JulianDate(cal.calTime), stars, width, height, zeroMag))
        o.fixedStars.push_back({s.x, s.y, s.amplitude});
    return RenderFromOptions(o, cal.calTime, camera, folder);
}

std::string RenderFromOptions(const platform::SimSkyOptions& o, const capture::TimeStamp& t, int32_t camera,
                              const std::string& folder) {
    auto sky = std::make_unique<platform::SimSky>();
    platform::SimSkyInit(*sky, o);
    const int32_t width = o.width, height = o.height;
    auto fp = std::make_unique<capture::FourProduct>();
    capture::FourProduct_MemClear(fp.get());
    // Height comes before width here and in the compress call, the reverse of the order in this
    // file's own functions.
    capture::FourProduct_MemSetup(fp.get(), camera, folder.c_str(), height, width, 4);
    gFieldTime = t;
    // The clock has to be in place before the first frame is compressed.
    fp->blockClock = FieldClock;
    std::vector<uint8_t> frame((size_t)width * height);
    for (int f = 0; f < 16; ++f) {
        platform::SimSkyFrame(*sky, f, frame.data());
        capture::FourProduct_Compress(fp.get(), f, frame.data(), height, width, width);
    }
    std::string path;
    // The path stays empty when writing fails, which is how callers notice. It is copied before
    // the memory is freed below.
    if (capture::FourProduct_WriteFFset(fp.get(), fp->fillIndex)) path = fp->fullName[fp->fillIndex];
    capture::FourProduct_MemFree(fp.get());
    return path;
}

void MakeTruthCal(int32_t width, int32_t height, double scale, double k, double azimuth, double elevation,
                  double roll, double latitude, double longitudeWest, const capture::TimeStamp& t,
                  astro::CalRecord* cal) {
    std::memset(cal, 0, sizeof *cal);
    // The guess wants the field width in degrees: a scale of 0.0018 over 640 pixels gives 1.152
    // radians, about 66 degrees.
    astro::PointingGuess g{azimuth, elevation, scale * width * 57.29577951, roll};
    astro::ModelFromGuess(g, latitude, longitudeWest, t, width, height, cal);
    // Radial distortion: (xi, eta) = L (dx, dy) (1 + k (dx^2 + dy^2)), L the first-order part.
    double a = cal->xiCoef[1], b = cal->xiCoef[2], c = cal->etaCoef[1], d = cal->etaCoef[2];
    // dx^3, dx^2 dy, dx dy^2, dy^3 terms of L (dx, dy) k (dx^2 + dy^2).
    cal->xiCoef[6] = k * a;
    // Multiplying out (a dx + b dy) k (dx^2 + dy^2) gives k a, k b, k a, k b for the four cubic
    // terms. The first-order part must therefore be filled by ModelFromGuess beforehand.
    cal->xiCoef[7] = k * b;
    cal->xiCoef[8] = k * a;
    cal->xiCoef[9] = k * b;
    cal->etaCoef[6] = k * c;
    cal->etaCoef[7] = k * d;
    cal->etaCoef[8] = k * c;
    cal->etaCoef[9] = k * d;
    // Without order 3 the polynomial would ignore the cubic coefficients just set.
    cal->fitorder = 3;
    cal->frameRate = 25.0;
    cal->height = 100.0;
}

} // namespace astro_test
