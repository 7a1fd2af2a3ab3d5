// The star catalogue the calibration matches against: the stars of the plate solver's own Tycho-2
// index files (Debian package astrometry-data-tycho2-10-19), read through the solver's query-starkd
// tool. Nothing is downloaded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace astro {

// The folder the Debian index files are installed in.
constexpr const char* kDefaultIndexFolder = "/usr/share/astrometry";

struct CatalogueStar {
    double ra, dec; // degrees, J2000
    double mag;     // Tycho V magnitude
};

// The index file with the most stars in folder (the largest index-*.fits), or "" when there is none.
std::string DenseIndexFile(const std::string& folder);

// The stars of indexFile within radiusDeg of (raDeg, decDeg) and no fainter than magLimit, brightest
// first. False with *error (naming the file) when the tool cannot be run, reports a failure, or does
// not end by deadlineMs (platform::SteadyMillis; 0: within its own limit) or the station's stop signal.
bool LoadCatalogueStars(const std::string& indexFile, double raDeg, double decDeg, double radiusDeg,
                        double magLimit, std::vector<CatalogueStar>* stars, std::string* error,
                        int64_t deadlineMs = 0);

// The wall-clock limit of a helper program: capMs, or less when deadlineMs (platform::SteadyMillis;
// 0: none) comes first; at least 1 ms (a deadline already passed stops the helper at once).
int64_t HelperLimitMs(int64_t capMs, int64_t deadlineMs);

// Parses query-starkd's text output ("# RA, Dec, MAG_VT" then "ra, dec, mag" lines) into stars no
// fainter than magLimit, brightest first. Lines that do not parse are passed over.
void ParseCatalogueText(const std::string& text, double magLimit, std::vector<CatalogueStar>* stars);

} // namespace astro
