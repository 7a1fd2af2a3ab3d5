// Pictures of a night for the operator, from a detection log or a night folder (its detection log):
// per meteor a PNG crop of the maximum plane with the track marked beside the streak (never on it) and
// an animated GIF of its rebuilt frames; a montage of all meteors; and a plot of meteors per hour and
// per camera.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ffview {

struct LoggedMeteor {
    std::string ff; // bare FF name
    long camera = 0, number = 0;
    double fps = 0;
    std::vector<double> frame, col, row;
    std::vector<long> intensity; // summed intensity of each measured frame (0 when the log has none)
    std::string entry;           // the meteor's block of the log, as written
};

// The meteor blocks of a detection log, and its "FF  folder" line. False with error on a bad log.
// A meteor whose FF name has a folder part (it would lead the reading and the pictures out of their
// folders), or whose frame rate or a segment's frame, column or row is not a number or lies beyond
// kFarValue, is left out, with a line saying why in skipped.
constexpr double kFarValue = 1e6; // pictures are a few thousand pixels, blocks 256 frames at most
bool ReadLogMeteors(const std::string& logPath, std::vector<LoggedMeteor>* meteors, std::string* ffFolder,
                    std::string* error, std::vector<std::string>* skipped);

// Why meteor m cannot be drawn on an FF image of ncols x nrows pixels and frames frames ("" when it
// can): a segment outside the picture (by more than a pixel) or outside the block.
std::string OutsidePicture(const LoggedMeteor& m, int32_t ncols, int32_t nrows, int32_t frames);

struct Box {
    int32_t x0 = 0, y0 = 0, width = 0, height = 0;
};

// The part of an ncols x nrows image shown for a meteor: its track with a margin on every side (at
// least 64 x 64 where the image allows), inside the image.
Box CropAround(const LoggedMeteor& m, int32_t ncols, int32_t nrows);

// The mark beside a track measured at points (x[k], y[k]) in a crop of width x height: a line parallel
// to the track's chord (first to last point), kMarkOffset pixels beyond the farthest point on its side
// (the side that fits in the crop), with ticks at its ends pointing away from the track.
constexpr double kMarkOffset = 8.0;
struct MarkLine {
    int32_t x0, y0, x1, y1;
};
std::vector<MarkLine> MarkBeside(const std::vector<double>& x, const std::vector<double>& y, int32_t width,
                                 int32_t height);

// The grey levels a crop is stretched between: its median (the sky background, most of a crop's
// pixels, turns black) and its 99.5th percentile (a track covers more than 0.5% of a crop at least 64
// pixels on a side, so that level lies on the track: a faint track turns white, only the cores of
// bright meteors and stars, fewer pixels, saturate). The span is kept at kMinStretchSpan levels at
// least, so that a crop of flat sky is not blown up into its 8-bit steps (gain at most 255/16, a step
// of one level becomes at most 16).
constexpr int32_t kMinStretchSpan = 16;
struct Stretch {
    int32_t low = 0, high = 255;
};
Stretch StretchLimits(const std::vector<uint8_t>& values);
uint8_t Stretched(uint8_t v, const Stretch& s);

// The montage's grid for a night of n meteors: columns about the square root of n (at most
// kMaxMontageColumns) and tiles from 256 pixels (a few meteors) down to 152 (eight columns), so that the
// picture stays at most some 1300 pixels wide; at most kMaxMontageTiles tiles (the rest are left out,
// named).
constexpr int32_t kMaxMontageColumns = 8, kMaxMontageTiles = 240;
struct MontageGrid {
    int32_t columns = 1, rows = 1, tile = 256, shown = 0;
};
MontageGrid MontageLayout(int32_t n);

// A meteor is faint when its track (the maximum plane at its measured points, their median) stands
// less than kFaintDeviations temporal deviations (the crop's median of the deviation plane, at least one
// grey level) above the crop's median on the maximum plane. The maximum plane's background is itself the
// brightest of a block's frames, which scatters by about one deviation from pixel to pixel: a track
// within a few deviations of it is lost in that speckle, while on the deviation plane the frames a meteor
// crossed stand out. Such a meteor gets the deviation view beside its maximum.
constexpr double kFaintDeviations = 4.0;
bool IsFaint(const LoggedMeteor& m, const uint8_t* maxPlane, const uint8_t* stdPlane, int32_t ncols,
             int32_t nrows, const Box& b);

// UTC seconds of a meteor's first frame (file start from its name plus frame / fps); -1 when unknown.
double MeteorTime(const LoggedMeteor& m);
// Duration from the start of the first measured frame to the end of the last, in seconds (0 unknown).
double MeteorDuration(const LoggedMeteor& m);
// The largest summed intensity of its frames.
long MeteorPeak(const LoggedMeteor& m);

// True when path names a night's detection log or a folder (not an FF file).
bool IsNightInput(const std::string& path);

// Writes the night's pictures into outFolder. Returns the exit code: 0 when every picture was written,
// 1 when the log or a picture could not be read or written, or a meteor was left out (the others are
// still written).
// With report, also the night's page report.html (night_report.h) in the log's folder (in outFolder
// when the log's folder cannot be written).
int NightPictures(const std::string& input, const std::string& outFolder, bool report = false);

} // namespace ffview
