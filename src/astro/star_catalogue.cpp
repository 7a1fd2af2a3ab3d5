// Catalogue stars from the plate solver's index files (see star_catalogue.h).
#include "astro/star_catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/child_process.h"
#include "platform/clock.h"

namespace astro {

// File size stands in for the number of stars. Equal sizes are settled by the smaller path, so the
// choice does not depend on the order in which the folder is listed.
std::string DenseIndexFile(const std::string& folder) {
    std::error_code ec;
    std::string best;
    std::uintmax_t bestSize = 0;
    // With ec given, a folder that can't be opened yields no entries, and the result stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("index-", 0) != 0 || name.size() < 5 || name.substr(name.size() - 5) != ".fits")
            continue;
        std::uintmax_t size = entry.file_size(ec);
        // An entry whose size can't be read is passed over; the search goes on.
        if (ec) continue;
        if (size > bestSize || (size == bestSize && entry.path().string() < best)) {
            bestSize = size;
            best = entry.path().string();
        }
    }
    return best;
}

void ParseCatalogueText(const std::string& text, double magLimit, std::vector<CatalogueStar>* stars) {
    stars->clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline still counts: end becomes the text size, and pos then lies
        // past it, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        CatalogueStar s;
        // A blank in the format matches any run of blanks or none, so "12.5,3,9.1" and "12.5, 3,
        // 9.1" both parse.
        if (std::sscanf(line.c_str(), "%lf , %lf , %lf", &s.ra, &s.dec, &s.mag) != 3) continue;
        // Magnitudes grow as stars get fainter, so the limit drops the larger values.
        if (s.mag > magLimit || s.dec < -90.0 || s.dec > 90.0) continue;
        stars->push_back(s);
    }
    // A stable sort keeps stars of equal magnitude in the order of the text.
    std::stable_sort(stars->begin(), stars->end(),
                     [](const CatalogueStar& a, const CatalogueStar& b) { return a.mag < b.mag; });
}

// With a cap of 300000, a deadline 20000 ms ahead gives 20000, and one that passed 5000 ms ago
// gives -5000, raised to 1.
int64_t HelperLimitMs(int64_t capMs, int64_t deadlineMs) {
    if (deadlineMs <= 0) return capMs;
    return std::max<int64_t>(1, std::min(capMs, deadlineMs - platform::SteadyMillis()));
}

// query-starkd reads a part of one index file: a few seconds on any machine. Five minutes only bounds
// one that hangs (a damaged file, a stalled disk).
constexpr int64_t kCatalogueLimitMs = 300000;

// *stars is replaced only on success; a failure leaves it as it was and sets *error.
bool LoadCatalogueStars(const std::string& indexFile, double raDeg, double decDeg, double radiusDeg,
                        double magLimit, std::vector<CatalogueStar>* stars, std::string* error,
                        int64_t deadlineMs) {
    char ra[32], dec[32], radius[32];
    std::snprintf(ra, sizeof ra, "%.6f", raDeg);
    std::snprintf(dec, sizeof dec, "%.6f", decDeg);
    // 180 degrees already covers the whole sky.
    std::snprintf(radius, sizeof radius, "%.6f", std::min(radiusDeg, 180.0));
    platform::ChildSpec request;
    request.argv = {"query-starkd", "-T", "-r", ra, "-d", dec, "-R", radius, indexFile};
    request.limitMs = HelperLimitMs(kCatalogueLimitMs, deadlineMs);
    platform::ChildResult r = platform::RunChild(request);
    // Tested first, so that a run cut short is reported as such and not as a failed start or a bad
    // exit code.
    if (r.timedOut || r.stopped) {
        *error =
            "query-starkd " + platform::ChildEnding(r, request) + " reading the star catalogue " + indexFile;
        return false;
    }
    if (!r.started) {
        *error = "cannot run query-starkd (package astrometry.net) for the star catalogue " + indexFile;
        return false;
    }
    if (r.exitCode != 0) {
        *error = "query-starkd could not read the star catalogue " + indexFile;
        return false;
    }
    // The request carries only a position and a radius, so the magnitude limit is applied here.
    ParseCatalogueText(r.output, magLimit, stars);
    return true;
}

} // namespace astro
