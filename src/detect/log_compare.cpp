// Comparing a detection log with a reference log (see log_compare.h).
#include "detect/log_compare.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "capture/peer_ff_name.h"

namespace detect {

namespace {

// Scores a detection log against a reference log in several passes over the two lists. A detection
// is first given to at most one reference meteor: SameBlock, OverlapEntries and TrackDistance must
// all accept the pair, and an owner list records the choice by index. Later passes read that list
// to file the detections, to rate the reference meteors as found or missed and to count their
// covered frames. The results gather in a map keyed by block stem, which is then totalled and
// moved into the Comparison that PrintComparison writes out.
std::string WithoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Distance of (x, y) from the segment a-b; prolonged beyond a when openA, beyond b when openB.
double SegmentDistance(double x, double y, double ax, double ay, double bx, double by, bool openA,
                       bool openB) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    // t places the foot of the perpendicular along a-b, 0 at a and 1 at b. For a = (0, 0), b =
    // (10, 0) and the point (13, 4), t is 1.3: with openB the distance is 4; without it t is
    // clamped to 1 and the distance is 5. When a and b coincide there is no direction, and the
    // result is the plain distance from a.
    double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.0;
    if (!openA && t < 0) t = 0;
    if (!openB && t > 1) t = 1;
    if (len2 == 0) t = 0;
    const double px = ax + t * dx - x, py = ay + t * dy - y;
    return std::sqrt(px * px + py * py);
}

// Distance of (x, y) from the polyline of r's entries, its two ends prolonged.
double PolylineDistance(const LoggedMeteor& r, double x, double y) {
    const size_t n = r.column.size();
    if (n == 0) return INFINITY;
    if (n == 1) return std::hypot(x - r.column[0], y - r.row[0]);
    double best = INFINITY;
    // Only the track's outer ends are open, so with two entries the single segment is open at
    // both. Inner joints stay closed: a prolonged inner segment could pass close to a point that
    // is far from the track itself.
    for (size_t k = 0; k + 1 < n; ++k)
        best = std::min(best, SegmentDistance(x, y, r.column[k], r.row[k], r.column[k + 1], r.row[k + 1],
                                              k == 0, k + 2 == n));
    return best;
}

double MinFrame(const LoggedMeteor& m) {
    return m.frame.empty() ? 0.0 : *std::min_element(m.frame.begin(), m.frame.end());
}
double MaxFrame(const LoggedMeteor& m) {
    return m.frame.empty() ? 0.0 : *std::max_element(m.frame.begin(), m.frame.end());
}

// Entries of d within kMatchFrames of r's span.
int OverlapEntries(const LoggedMeteor& r, const LoggedMeteor& d) {
    // For reference frames 10 to 20 and kMatchFrames 1, entries from 9 to 21 count, both limits
    // included. TrackDistance uses the same window; keep the two alike, so that the entries
    // counted are those measured. A reference without frames gets the window -1 to 1 here, but
    // TrackDistance then returns -1 and the pair is refused.
    const double lo = MinFrame(r) - kMatchFrames, hi = MaxFrame(r) + kMatchFrames;
    int n = 0;
    for (double f : d.frame)
        if (f >= lo && f <= hi) ++n;
    return n;
}

} // namespace

bool SameBlock(const std::string& a, const std::string& b) {
    const std::string sa = capture::FFBlockStem(a.c_str()), sb = capture::FFBlockStem(b.c_str());
    // Two names without a stem would compare equal, so an empty stem is refused before the
    // comparison.
    if (sa.empty() || sa != sb) return false;
    // When just one name is of the peer's form, the names cannot agree whole and the equal stems
    // decide. Two names of one form must agree in everything but the extension.
    if (capture::IsPeerFFName(a.c_str()) != capture::IsPeerFFName(b.c_str())) return true;
    return WithoutExtension(a) == WithoutExtension(b);
}

double TrackDistance(const LoggedMeteor& r, const LoggedMeteor& d) {
    if (r.frame.empty()) return -1;
    const double lo = MinFrame(r) - kMatchFrames, hi = MaxFrame(r) + kMatchFrames;
    std::vector<double> distances;
    for (size_t k = 0; k < d.frame.size(); ++k)
        if (d.frame[k] >= lo && d.frame[k] <= hi)
            distances.push_back(PolylineDistance(r, d.column[k], d.row[k]));
    if (distances.empty()) return -1;
    // nth_element puts the median in place with nothing larger before it. For an even count the
    // lower middle value is the largest of that front part: distances 1, 2, 5, 9 give mid = 2, so
    // 5 and 2 average to 3.5.
    const size_t mid = distances.size() / 2;
    std::nth_element(distances.begin(), distances.begin() + mid, distances.end());
    double median = distances[mid];
    if (distances.size() % 2 == 0) {
        const double below = *std::max_element(distances.begin(), distances.begin() + mid);
        median = 0.5 * (median + below);
    }
    return median;
}

Comparison CompareDetections(const std::vector<LoggedMeteor>& reference,
                             const std::vector<LoggedMeteor>& detected,
                             const std::vector<std::string>* searched, double trackPixels) {
    std::vector<std::string> searchedStems;
    if (searched)
        for (const std::string& name : *searched) searchedStems.push_back(capture::FFBlockStem(name.c_str()));
    auto counts = [&](const std::string& name) {
        if (!searched) return true;
        const std::string stem = capture::FFBlockStem(name.c_str());
        return std::find(searchedStems.begin(), searchedStems.end(), stem) != searchedStems.end();
    };
    // Files by stem, in stem order (the stems begin with the date and time).
    std::map<std::string, FileComparison> files;
    // The first name passed for a block becomes its listed name, so the reference meteors have to
    // be filed before the searched files and the detections. A name without a stem is its own key.
    // The returned reference outlives later insertions, because a std::map does not move its
    // elements.
    auto fileOf = [&](const std::string& name) -> FileComparison& {
        std::string stem = capture::FFBlockStem(name.c_str());
        if (stem.empty()) stem = name;
        FileComparison& f = files[stem];
        if (f.ffName.empty()) {
            f.ffName = name;
            f.stem = stem;
        }
        return f;
    };
    // Every file searched is a file of the comparison, with or without meteors in either log; listed
    // under the reference's name when the reference has the block.
    std::vector<int> owner(detected.size(), -1); // reference meteor each detection matched
    // Indexes of the reference meteors that count; the passes below go through this list, so
    // meteors outside the searched blocks are neither matched nor reported as missed.
    std::vector<size_t> refs;
    for (size_t i = 0; i < reference.size(); ++i)
        if (counts(reference[i].ffName)) {
            refs.push_back(i);
            fileOf(reference[i].ffName);
        }
    if (searched)
        for (const std::string& name : *searched) fileOf(name);
    for (size_t j = 0; j < detected.size(); ++j) {
        if (!counts(detected[j].ffName)) continue;
        // Candidates without overlap are skipped below, so the first accepted one beats this 0 and
        // sets bestDistance before it is ever compared.
        int bestOverlap = 0;
        double bestDistance = 0;
        for (size_t i : refs) {
            const LoggedMeteor& r = reference[i];
            if (!SameBlock(r.ffName, detected[j].ffName)) continue;
            const int overlap = OverlapEntries(r, detected[j]);
            if (overlap == 0) continue;
            const double distance = TrackDistance(r, detected[j]);
            // Written as a negation so that a NaN distance is refused too, along with the -1 that
            // stands for no distance.
            if (!(distance >= 0 && distance <= trackPixels)) continue;
            // More shared entries win; on a tie the nearer track does. With 6 entries at 3 pixels,
            // 6 at 2 and 4 at 1, the second is chosen. If both values are equal the earlier
            // reference meteor keeps the detection.
            if (overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
                bestOverlap = overlap;
                bestDistance = distance;
                owner[j] = static_cast<int>(i);
            }
        }
    }
    for (size_t j = 0; j < detected.size(); ++j) {
        if (!counts(detected[j].ffName)) continue;
        // A detection in a file the reference does not list is filed under the reference's name when
        // it has one for that block, else under its own.
        FileComparison* f = nullptr;
        for (size_t i : refs)
            if (SameBlock(reference[i].ffName, detected[j].ffName)) {
                f = &fileOf(reference[i].ffName);
                break;
            }
        if (!f) f = &fileOf(detected[j].ffName);
        f->detections++;
        // The unmatched detections are kept by their index in detected, so a caller can look them
        // up there as long as that list is unchanged.
        if (owner[j] < 0) {
            f->other++;
            f->others.push_back(j);
        }
    }
    for (size_t i : refs) {
        const LoggedMeteor& r = reference[i];
        ReferenceMatch m;
        m.meteor = r.meteor;
        m.firstFrame = MinFrame(r);
        m.lastFrame = MaxFrame(r);
        m.referenceFrames = static_cast<int>(r.frame.size());
        // A reference entry is covered when a matched detection measured its frame: the whole frame
        // numbers agree (the peer adds a fraction of a frame for the time within it, the station half a
        // frame for the second field).
        std::vector<bool> covered(r.frame.size(), false);
        for (size_t j = 0; j < detected.size(); ++j) {
            if (owner[j] != static_cast<int>(i)) continue;
            // Counts whole detections, not their measured frames: a trail logged in two pieces
            // gives 2.
            m.entries++;
            // A reference frame 12.3 is covered by a measurement at 12.5, but not by one at 13.0.
            // The flags make a frame measured by several detections count once.
            for (size_t k = 0; k < r.frame.size(); ++k)
                for (double f : detected[j].frame)
                    if (std::floor(f) == std::floor(r.frame[k])) covered[k] = true;
        }
        m.coveredFrames = static_cast<int>(std::count(covered.begin(), covered.end(), true));
        FileComparison& f = fileOf(r.ffName);
        f.references++;
        if (m.entries > 0)
            f.found++;
        else
            f.missed++;
        f.meteors.push_back(m);
    }
    Comparison c;
    // The totals are taken before the file's record is moved out, since the move leaves it without
    // dependable content.
    for (auto& [stem, f] : files) {
        ComparisonSummary& s = c.summary;
        s.files++;
        s.references += f.references;
        s.found += f.found;
        s.missed += f.missed;
        s.other += f.other;
        s.detections += f.detections;
        // Missed meteors are left out of these three sums, so entries per meteor and covered
        // frames describe only what was found.
        for (const ReferenceMatch& m : f.meteors)
            if (m.entries > 0) {
                s.entriesOfFound += m.entries;
                s.referenceFramesOfFound += m.referenceFrames;
                s.coveredFramesOfFound += m.coveredFrames;
            }
        c.files.push_back(std::move(f));
    }
    return c;
}

void PrintComparison(std::FILE* out, const Comparison& c) {
    std::fprintf(out, " %-46s %5s %5s %6s %5s\n", "FF file", "ref", "found", "missed", "other");
    for (const FileComparison& f : c.files) {
        std::fprintf(out, " %-46s %5d %5d %6d %5d\n", f.ffName.c_str(), f.references, f.found, f.missed,
                     f.other);
        for (const ReferenceMatch& m : f.meteors) {
            if (m.entries == 0) {
                std::fprintf(out, "   meteor %ld (frames %.1f-%.1f): missed\n", m.meteor, m.firstFrame,
                             m.lastFrame);
                continue;
            }
            std::fprintf(
                out, "   meteor %ld (frames %.1f-%.1f): found, %d entr%s, %d of its %d frames (%.0f%%)\n",
                m.meteor, m.firstFrame, m.lastFrame, m.entries, m.entries == 1 ? "y" : "ies", m.coveredFrames,
                m.referenceFrames, m.referenceFrames > 0 ? 100.0 * m.coveredFrames / m.referenceFrames : 0.0);
        }
    }
    // Ratios with a zero divisor are printed as 0, so an empty comparison still gives a full
    // summary line. The casts and the 100.0 keep the divisions from being cut to whole numbers.
    const ComparisonSummary& s = c.summary;
    std::fprintf(
        out,
        " Summary: %d files, %d reference meteors, %d found (%.1f%%), %d missed, %d other detections "
        "(%.2f per file), %.2f entries per found meteor, %.1f%% of the found meteors' frames covered\n",
        s.files, s.references, s.found, s.references > 0 ? 100.0 * s.found / s.references : 0.0, s.missed,
        s.other, s.files > 0 ? (double)s.other / s.files : 0.0,
        s.found > 0 ? (double)s.entriesOfFound / s.found : 0.0,
        s.referenceFramesOfFound > 0 ? 100.0 * s.coveredFramesOfFound / s.referenceFramesOfFound : 0.0);
}

} // namespace detect
