// Comparing a detection log with a reference log of the same layout (the peer's confirmed list, an
// operator's checked log, another run's log): per FF file the reference meteors found and missed and
// the other detections, with how many entries measured each found meteor and how much of it.
//
// A detection matches a reference meteor when
//   - both are of the same block: the FF names' time and frame stems agree (capture::FFBlockStem), so
//     that the peer's FITS name and the station's .bin name of one block match; two names of the same
//     form must agree whole (the same camera or station);
//   - they overlap in time: the detection has entries within kMatchFrames of the reference's first to
//     last frame;
//   - the detection lies on the reference's track: the median distance of those entries from the
//     reference's track (the polyline through its entries, its ends prolonged) is at most
//     kMatchTrackPixels. Across the track two measures of one trail agree to about its half-width;
//     along it they differ by up to a frame's motion, which the distance across the track ignores.
// A detection that matches several reference meteors goes to the one it shares the most entries with.
// Reference meteors without a match are missed; detections without one are other detections.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "detect/detection_log_reader.h"

namespace detect {

// Frames by which a detection's entries may lie outside the reference's span and still overlap it:
// the peer lists frame times with a fraction of a frame added, and the station writes the second field
// of an interlaced frame half a frame on. One frame (40 ms at 25 frames a second) holds both.
constexpr double kMatchFrames = 1.0;
// Pixels across the track: the trails of the brightest meteors of a 1280 x 720 camera are up to about
// ten pixels wide, so two centroid measures agree to about five; the peer's listed points scatter one
// or two pixels about their line. Eight pixels keeps a margin over both while an unrelated track rarely
// runs that close along the reference's for its whole overlap.
constexpr double kMatchTrackPixels = 8.0;

// One reference meteor's result.
struct ReferenceMatch {
    long meteor = 0; // its number in the reference
    double firstFrame = 0, lastFrame = 0;
    int entries = 0;         // detections matched to it
    int referenceFrames = 0; // its segment lines
    int coveredFrames = 0;   // of those, the ones whose frame a matched detection measured
};

struct FileComparison {
    std::string ffName; // the reference's name of the file when it has one, else the log's
    std::string stem;   // capture::FFBlockStem of it
    int references = 0, found = 0, missed = 0, other = 0;
    int detections = 0;         // detections of the log in this file
    std::vector<size_t> others; // the other detections: their places in the detected list
    std::vector<ReferenceMatch> meteors;
};

struct ComparisonSummary {
    int files = 0, references = 0, found = 0, missed = 0, other = 0, detections = 0;
    int entriesOfFound = 0;         // detections matched to found meteors
    int referenceFramesOfFound = 0; // segment lines of the found meteors
    int coveredFramesOfFound = 0;   // of those, covered
};

struct Comparison {
    std::vector<FileComparison> files; // in file-name stem order
    ComparisonSummary summary;
};

// Compares detected with reference. When searched (FF file names of either form) is given, only the
// blocks of those files count, each one a file of the comparison even when neither log lists it: the
// blocks the detection run looked at, where a reference of a whole night lists others too.
// trackPixels replaces kMatchTrackPixels for references whose trails are wider (a fireball's lit head
// spans tens of pixels; the caller says why its width is what it is).
Comparison CompareDetections(const std::vector<LoggedMeteor>& reference,
                             const std::vector<LoggedMeteor>& detected,
                             const std::vector<std::string>* searched = nullptr,
                             double trackPixels = kMatchTrackPixels);

// Whether two logged FF names are of one block (see above).
bool SameBlock(const std::string& a, const std::string& b);

// Median distance in pixels of d's entries within kMatchFrames of r's frames from r's track; a negative
// value when d has no such entry.
double TrackDistance(const LoggedMeteor& r, const LoggedMeteor& d);

// The report: one line per file (name, reference meteors, found, missed, other), one line per reference
// meteor (its frames, entries, frames covered), and the summary line.
void PrintComparison(std::FILE* out, const Comparison& c);

} // namespace detect
