// The simulated sky camera's picture: a night seen by a monochrome video camera, frame by frame.
//
// A seeded night has a sky background with a horizon glow and vignetting, read and shot noise, a fixed
// pattern with hot pixels, a few hundred stars (Gaussian point-spread function, twinkling), occasional
// satellites (slow, long tracks) and meteors (straight tracks of 3 to 40 pixels per frame lasting 4 to
// 60 frames, with a rising and falling brightness whose peak runs from barely visible to bright).
// Frame n depends only on the seed, the size, the frame rate, the meteor rate and n, so any frame can be
// made on its own, in any order, by any thread (SimSkyFrame only reads the SimSky record).
//
// The same generator drives the `sim` video device (video_kit_sim.cpp) and makes synthetic nights for
// tests and benchmarks without the video kit: SimSkyInit once, then SimSkyFrame for the frames wanted,
// and SimSkyMeteors for the truth of the meteors drawn in a frame range.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Options of a simulated camera, as given in "sim:key=value,key=value".
struct SimSkyOptions {
    uint64_t seed = 1;
    int32_t width = 640;
    int32_t height = 480;
    bool sizeGiven = false;       // `size` was given: the camera then delivers only that size
    double rate = 30.0;           // frames per second of the simulated night
    bool rateGiven = false;       // `rate` was given: a requested frame rate is then ignored
    double speed = 1.0;           // delivery speed factor (frames arrive at rate x speed)
    double meteorsPerHour = 60.0; // mean meteor rate of the night
    double satellitesPerHour = 6.0;
    std::string truth;  // truth file path, empty: none
    int64_t stall = -1; // stop delivering after this many frames; < 0: never
    // Stop the station (as SIGTERM does) once this many frames have been fetched since capture
    // started; < 0: never.
    int64_t stopAfter = -1;

    // Stars at given places instead of the random star field (sim_fixed_stars.cpp): from `stars`, a
    // text file of "column row amplitude" lines (optionally followed by "columns/s rows/s", the star's
    // motion as the sky turns), or set directly by a test.
    struct FixedStar {
        double x, y;      // centre, pixels (at frame 0)
        double amplitude; // peak signal above the sky, grey levels
        double vx = 0.0;  // motion, pixels a second of the station's clock (frame n is delivered
        double vy = 0.0;  // n / (rate x speed) seconds after frame 0)
    };
    std::vector<FixedStar> fixedStars;
    bool fixedStarsGiven = false; // true: fixedStars replace the random stars, even when empty
    std::string starsFile;

    // A harder sky for measuring detection quality (all off by default, so the nights above keep their
    // frames): meteors of 1 to 40 pixels a frame lasting 4 to 200 frames, anywhere in the field (so
    // that many cross its edge or the end of a block), some of them fireballs that saturate and flare;
    // aeroplanes with blinking lights; and the sky's and camera's troubles below.
    struct Hard {
        bool on = false;
        double fireballShare = 0.12;    // share of the meteors that are fireballs
        double aeroplanesPerHour = 0;   // slow tracks with a blinking light
        bool twinkle = false;           // stars scintillate strongly (0.3 to 0.6 per frame)
        bool clouds = false;            // a cloud edge drifts across the field, dimming what it covers
        bool moonlight = false;         // a strong brightness gradient across the field
        bool blinkingHotPixels = false; // hot pixels that switch on and off
        bool interlaced = false;        // analogue video: odd rows show the second half of each frame
        bool blockArtefacts = false;    // 8 x 8 block quantisation of compressed network video
        // A fisheye lens (equidistant, the zenith at the picture's centre, the horizon on the circle
        // of the picture's smaller half-side): a fireball follows a great circle of the sky, which the
        // lens draws as a curve; its truth then gives the track's middle too.
        bool fisheyeFireballs = false;
    } hard;

    // The real-noise sky ("noise=real"; off by default, so the nights above keep their frames): the
    // sky, noise and stars drawn from the figures measured on real compressed recordings
    // (sim_noise_figures.h): noise that grows with the sky's level, mostly slow (refreshed every second
    // or so, at times that differ across the picture) and skewed downwards, correlated between
    // neighbouring pixels, with a heavy tail of lone spikes and 8 x 8 block artefacts; each tile's own
    // share of detail; a slight build-up towards each key frame; vignetting, a glowing bottom edge,
    // fewer stars twinkling as measured.
    bool realNoise = false;
};

// Reads a stars file ("column row amplitude" per line, '#' lines are comments) into options->fixedStars.
// False with *error naming the file or line when it cannot be read.
bool SimSkyReadStarsFile(const std::string& path, SimSkyOptions* options, std::string* error);

// Parses the text after "sim:" (may be empty). Keys: seed, size (WxH), rate, speed, meteors,
// satellites, truth, stall, stopafter, stars, noise (plain or real). False with *error naming the bad item
// when a key is unknown or a value does not parse or lies outside its range (size 16x16..4096x4096,
// rate 1..1000, speed 0.01..1000, meteors 0..100000, satellites 0..10000).
bool SimSkyParseOptions(const std::string& text, SimSkyOptions* options, std::string* error);

// One meteor (or satellite) of the night. Positions are pixel coordinates (x right, y down, pixel
// centres at integer values); during frame k the object moves from x0 + dx*(k - firstFrame) to one step
// further along its track, so the frame shows a streak of length speed.
struct SimMeteor {
    int64_t firstFrame;
    int64_t lastFrame; // inclusive
    double x0, y0;     // position at the start of firstFrame
    double x1, y1;     // position at the end of lastFrame
    double dx, dy;     // pixels per frame
    int64_t peakFrame; // frame of the peak brightness
    double peakDN;     // peak signal above the sky on the track's centre line, in grey levels
    double peakSigma;  // the same in standard deviations of the sky noise (peak signal-to-noise)
    // The peak as the camera records it: over the frames in which the track's middle is in the field,
    // dimmed where a cloud covers it, in standard deviations of the clear sky's noise.
    double recordedPeakSigma = 0.0;
    int64_t recordedPeakFrame = -1; // its frame; -1 when the track's middle is never in the field
    bool satellite;                 // a slow satellite track rather than a meteor
    bool aeroplane = false;         // an aeroplane (its truth is listed with the satellites)
    bool fireball = false;          // a meteor that saturates and flares
    // A curved track (the hard sky's fisheye fireballs): x0, y0 and x1, y1 are its ends, dx, dy the
    // chord's mean step a frame, and xMid, yMid its place halfway through its time.
    bool curved = false;
    double xMid = 0.0, yMid = 0.0;
};

// The precomputed night: static sky, noise scale, stars and tables. Read-only once made.
struct SimSky {
    SimSkyOptions options;
    int32_t width = 0;
    int32_t height = 0;
    double skySigma = 0.0;         // noise standard deviation of the typical sky pixel, grey levels
    std::vector<float> sky;        // background + fixed pattern + hot pixels, per pixel
    std::vector<float> skyNoise;   // noise standard deviation of each pixel of `sky`
    std::vector<float> gaussTable; // 65536 standard normal deviates
    struct Star {
        int32_t x, y;    // top-left pixel of its 7x7 stamp
        float twinkle;   // relative scintillation per frame
        float stamp[49]; // PSF x amplitude, grey levels
        // A moving star (a fixed star with a motion): its stamp is drawn anew each frame at
        // (cx + vx t, cy + vy t), t the frame's delivery time in seconds.
        bool moving;
        double cx, cy, amplitude, vx, vy;
    };
    std::vector<Star> stars;
    std::vector<int64_t> blinkingHotPixels; // pixel indices (the hard sky's switching hot pixels)
    // The real-noise sky's tables (empty otherwise).
    // 65536 amplitudes of lone spikes (the heavy tail), deviations; then 65536 deviates of the slow part
    std::vector<float> realTable;
    std::vector<float> tileGain;    // per 8 x 8 tile (row by row): the share of detail the codec keeps
    std::vector<int32_t> tilePhase; // per tile: frames by which its knots of slow noise are shifted
    int32_t knotFrames = 0;         // frames between the knots of a pixel's slow noise
    std::vector<float> basis;       // 16 patterns of 64: the 8 x 8 cosine patterns of orders 0..3 x 0..3
    int32_t gopFrames = 0;          // frames from one key frame to the next
};

// The 7 x 7 stamp of a star centred at (x, y) of the given peak amplitude, and its top-left pixel.
void SimSkyStarStamp(double x, double y, double amplitude, int32_t* left, int32_t* top, float stamp[49]);

// Puts the fixed stars of options into sky.stars (replacing the random ones) when they were given.
void SimSkyPlaceFixedStars(SimSky& sky);

// Builds the night for the given options (seed, size, rate, meteor and satellite rates).
void SimSkyInit(SimSky& sky, const SimSkyOptions& options);

// Frame n (n >= 0) as width x height bytes of grey, rows top to bottom.
void SimSkyFrame(const SimSky& sky, int64_t n, uint8_t* grey);

// The meteors and satellites that show in at least one frame of first..last (inclusive), ordered by
// first frame. Meteors only unless withSatellites.
void SimSkyMeteors(const SimSky& sky, int64_t first, int64_t last, std::vector<SimMeteor>* out,
                   bool withSatellites = false);

// One truth-file line for a meteor: "<utc> <first> <last> <x0> <y0> <x1> <y1> <peakFrame> <peakDN>
// <peakSigma>", utc as YYYY-MM-DDTHH:MM:SS.mmm of utcMicros (the delivery time of its first frame).
std::string SimSkyTruthLine(const SimMeteor& m, int64_t utcMicros);

// The header line that starts a truth file.
const char* SimSkyTruthHeader();

} // namespace platform
