// Noise figures of an FF file's four planes (maximum, frame of the maximum, mean, deviation): what the
// noise of a night sky looks like once a camera's video has been folded into a block. They are measured
// on real recordings (bench/sky_noise_real.cpp) and the measured values kept in kRealNoiseFigures, from
// which the simulated sky's real-noise option draws (sim_sky.cpp), and against which that option is
// checked: folded the same way (PeerFold), a simulated block must show about the same figures.
//
// PeerFold folds frames as the peer network's files are folded (the mean and deviation leave out each
// pixel's four highest values, the deviation is at least 1), so that simulated blocks and real peer files
// are measured alike. How the peer picks the frame of a maximum reached in several frames is not known;
// the real files show no pile-up of maxima in a block's first frames, as keeping the first of the tied
// frames would give on quantised video, so the fold takes one of them at random.
#pragma once
#include <cstdint>
#include <vector>

namespace platform {

// The four planes of one block, rows x cols bytes each, top row first.
struct NoisePlanes {
    int32_t rows = 0, cols = 0;
    int32_t frames = 256; // frames in the block
    double fps = 25.0;    // frames per second
    const uint8_t* max = nullptr;
    const uint8_t* frame = nullptr;
    const uint8_t* mean = nullptr;
    const uint8_t* std = nullptr;
    // Optional: nonzero marks a pixel left out of every figure (a known meteor's track on a real file).
    const uint8_t* skip = nullptr;
};

// Excess levels (maximum - mean) / deviation at which the tail's share is measured.
constexpr int kNoiseExcessLevels = 7;
constexpr double kNoiseExcessLevel[kNoiseExcessLevels] = {3, 4, 5, 6, 8, 10, 15};

struct NoiseFigures {
    // Deviation plane over the whole picture: percentiles, grey levels; share at the floor of 1.
    double stdP10 = 0, stdP50 = 0, stdP90 = 0, stdP99 = 0;
    double stdFloorShare = 0;
    // Noise against the mean level: variance = varAtZero + varPerLevel x mean, a least-squares line
    // through the median deviation of each mean level (levels with at least 0.1% of the pixels).
    double varAtZero = 0, varPerLevel = 0;
    double skyMeanP10 = 0, skyMeanP50 = 0, skyMeanP90 = 0; // percentiles of the mean plane, grey levels
    // Median of the mean plane in the corners (the 10% of the pixels farthest from the centre) over
    // its median in the middle (the 10% nearest): vignetting.
    double cornerToMiddle = 0;
    // Share of the pixels whose excess (max - mean) / deviation is at least kNoiseExcessLevel[k].
    double excessOver[kNoiseExcessLevels] = {};
    double excessP50 = 0, excessP99 = 0; // percentiles of the excess
    // Hot pixels: a lone pixel whose mean stands above its 5 x 5 neighbourhood's median by more than
    // 6 grey levels and 5 local deviations, its neighbours rising less than a quarter of that.
    double hotShare = 0;   // of all pixels
    double hotRiseP50 = 0; // their median rise, grey levels
    // Flickering pixels: a lone pixel (not hot) whose deviation is above 2.5 times its neighbourhood's
    // median deviation and 3 levels more, its neighbours' deviations less than 1.5 times that median.
    double flickerShare = 0;
    double flickerStdRatioP50 = 0; // their median deviation over the neighbourhood's
    // Frame of the maximum in space: the share of horizontally or vertically neighbouring pixels that
    // hold their maximum in the same frame, for pairs inside one 8 x 8 tile, across an 8-pixel tile
    // edge that is not a 16-pixel one, and across a 16-pixel edge. Pixels of excess below 3 only
    // (noise, not stars or meteors).
    double agreeInside = 0, agreeAcross8 = 0, agreeAcross16 = 0;
    // The same share for pairs 4 and 32 pixels apart (in a row), and what the pixels-per-frame counts
    // alone give by chance (the sum of each frame's share squared).
    double agreeAt4 = 0, agreeAt32 = 0, agreeChance = 0;
    // Pixels of excess 6 or more: the share of them with another such pixel among their 8 neighbours,
    // and the mean share of their 8 x 8 tile's other pixels that hold their maximum in the same frame.
    double brightNeighbourShare = 0, brightTileSameFrame = 0;
    // Share of the noise pixels holding their maximum in each eighth of the block.
    double frameEighth[8] = {};
    // In time: pixels per frame of the maximum; their spread (std / mean over the block's frames) and
    // the share of pixels in the busiest 5% of frames. Excess below 3 only.
    double frameSpread = 0, busiestShare = 0;
    // The period (frames) that orders the pixels-per-frame counts best, within 8 to half the block: the
    // counts folded by phase, the period whose busiest phase stands highest above the mean (the video's
    // group of pictures: noise builds up towards each key frame); and that phase's count over the mean.
    int32_t gopFrames = 0;
    double gopSeconds = 0; // the same in seconds
    double gopPeak = 0;
    // Stars (a local peak of the mean 15 or more levels above the surrounding sky, not saturated):
    // how many, and their median twinkle, the deviation beyond the sky's noise and the star's shot
    // noise relative to the star's rise.
    int32_t stars = 0;
    double twinkleP50 = 0;
    // Ground glow: the bottom twentieth of the rows against the whole picture: the rise of the median
    // mean, the ratio of median deviations, and the share of pixels of excess 5 or more there.
    double bottomMeanRise = 0, bottomStdRatio = 0, bottomExcessOver5 = 0;
};

// Measures the figures of one block. Allocates its working tables: a measuring tool, not per frame.
void MeasureNoiseFigures(const NoisePlanes& planes, NoiseFigures* out);

// The figures of the real recordings, with where each comes from (sim_noise_figures.cpp).
extern const NoiseFigures kRealNoiseFigures;

// A fold of frames into the peer's four planes. Tables are made by PeerFoldInit, never per frame.
struct PeerFold {
    int32_t rows = 0, cols = 0, frames = 0;
    std::vector<uint32_t> sum, sumSquares;
    std::vector<uint8_t> top;      // the four highest values of each pixel, highest first
    std::vector<uint8_t> topFrame; // frame of the highest
    std::vector<uint8_t> ties;     // frames that reached the highest so far
    std::vector<uint8_t> max, frame, mean, std;
};

void PeerFoldInit(PeerFold& fold, int32_t rows, int32_t cols);
// Adds the next frame (rows x cols grey bytes); at most 256 frames a block.
void PeerFoldAdd(PeerFold& fold, const uint8_t* grey);
// Makes the planes of the frames added and starts a new block. Returns the planes' view.
NoisePlanes PeerFoldFinish(PeerFold& fold);

} // namespace platform
