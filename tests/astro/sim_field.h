// Simulated star fields for the calibration tests: the catalogue's stars drawn by the simulated sky
// camera through a known CAL record, folded into an FF file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "astro/star_catalogue.h"
#include "platform/sim_sky.h"

namespace astro_test {

// The catalogue stars (to magLimit) around the record's field at its calTime.
std::vector<astro::CatalogueStar> FieldCatalogue(const astro::CalRecord& cal, double radiusDeg,
                                                 double magLimit);

// Draws 16 frames of the simulated camera (seeded noise, no meteors) with the given stars through cal
// at its calTime, folds them into an FF file of camera `camera` in folder and returns its path.
std::string RenderStarField(const astro::CalRecord& cal, const std::vector<astro::CatalogueStar>& stars,
                            int32_t width, int32_t height, int32_t camera, const std::string& folder,
                            uint64_t seed, double zeroMag = 4.0);

// Draws 16 frames of the simulated camera with the given options, folds them into an FF file dated t
// in folder and returns its path.
std::string RenderFromOptions(const platform::SimSkyOptions& options, const capture::TimeStamp& t,
                              int32_t camera, const std::string& folder);

// A third-order CAL record: scale (radians per pixel at the centre), radial distortion k (xi, eta grow
// by 1 + k r^2, r in pixels from the centre), roll (degrees) pointing at azimuth/elevation from the
// site at time t; plate centre at the image centre.
void MakeTruthCal(int32_t width, int32_t height, double scale, double k, double azimuth, double elevation,
                  double roll, double latitude, double longitudeWest, const capture::TimeStamp& t,
                  astro::CalRecord* cal);

} // namespace astro_test
