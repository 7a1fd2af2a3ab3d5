// Constant term tables of the nutation series and of the moon's series (sun_moon.cpp sums them).
//
// Nutation: argument multipliers of D, M, M', F, Omega; longitude coefficient in 0.0001 arcsecond with
// its rate per Julian century; obliquity coefficient with its rate. Moon: multipliers of D, M, M', F;
// longitude in 0.000001 degree, distance in 0.001 km, latitude in 0.000001 degree.
#pragma once
#include <cstdint>

namespace astro {

struct NutationTerm {
    int32_t d, m, mp, f, om;
    int32_t psi;
    double psiRate;
    int32_t eps;
    double epsRate;
};

struct MoonLongitudeDistanceTerm {
    int32_t d, m, mp, f;
    int32_t l; // longitude, 0.000001 degree
    int32_t r; // distance, 0.001 km
};

struct MoonLatitudeTerm {
    int32_t d, m, mp, f;
    int32_t b; // latitude, 0.000001 degree
};

constexpr int kNutationTermCount = 63;
constexpr int kMoonTermCount = 60;

extern const NutationTerm kNutationTerms[kNutationTermCount];
extern const MoonLongitudeDistanceTerm kMoonLongitudeDistanceTerms[kMoonTermCount];
extern const MoonLatitudeTerm kMoonLatitudeTerms[kMoonTermCount];

} // namespace astro
